/*
 * Fills the generic catalog browser with preset items and sends every choice back through the page
 * set's preset combo box. The static buildItems turns each entry of a var array into an Item whose
 * id is the entry's 1-based position, which matches the combo box ids. The category, group, tags
 * and order of each item come from the static helpers. showBrowser rereads the three user-setting
 * toggles and shows the items with the combo box's selected id as the current one. When the
 * browser closes, keyboard focus goes back to the page set. The header buttons move, open and
 * reset through the base class's selection, and resized places them in the base class's tool and
 * options areas.
 */
#include <qiv_loudness/gui/LoudnessPresetBrowser.h>

#include <qiv_loudness/gui/LoudnessGuiStandard.h>
#include <qiv_loudness/settings/LoudnessUserSettings.h>
#include <common/gui/PluginFonts.h>

#include <cstdlib>

LoudnessPresetBrowser::LoudnessPresetBrowser (LoudnessGuiStandard& owner) : pageSet (owner)
{
    // A local record so the three header buttons share one setup loop; it holds a reference, so
    // each pass changes the member button itself.
    struct IconButton
    {
        juce::TextButton& button;
        const char* token;
        const char* tooltip;
    };
    for (const auto& b : { IconButton { previousButton, "<expand_less>", "Load previous preset" },
                           IconButton { nextButton, "<expand_more>", "Load next preset" },
                           IconButton { resetButton, "<reset>", "Load Full Reset" } })
    {
        b.button.setButtonText (resolveIconToken (b.token));
        b.button.getProperties().set ("themed", true);
        b.button.getProperties().set ("symbolic", true);
        b.button.setTooltip (b.tooltip);
    }
    previousButton.onClick = [this] { stepItem (-1); };
    nextButton.onClick = [this] { stepItem (1); };
    resetButton.onClick = [this] { loadFullReset(); };

    resetOnLoadToggle.setTooltip ("Reset parameters before loading ordinary presets, saved with user scope");
    visualsToggle.setTooltip ("Load associated theme and visualization settings when loading a preset, saved with user scope");
    rangesToggle.setTooltip ("Load associated target range when loading a preset (if available), saved with user scope. "
                             "Factory Purpose presets always load their required ranges");
    // Each toggle writes its state straight into the user settings when clicked; readToggles goes
    // the other way with dontSendNotification, so loading the settings never runs these handlers.
    resetOnLoadToggle.onClick = [this] { LoudnessUserSettings::access()->resetOnPresetLoad = resetOnLoadToggle.getToggleState(); };
    visualsToggle.onClick = [this] { LoudnessUserSettings::access()->loadPresetVisuals = visualsToggle.getToggleState(); };
    rangesToggle.onClick = [this] { LoudnessUserSettings::access()->loadPresetRanges = rangesToggle.getToggleState(); };

    for (juce::Component* c : { static_cast<juce::Component*> (&previousButton), static_cast<juce::Component*> (&nextButton),
                                static_cast<juce::Component*> (&resetButton), static_cast<juce::Component*> (&resetOnLoadToggle),
                                static_cast<juce::Component*> (&visualsToggle), static_cast<juce::Component*> (&rangesToggle) })
        addAndMakeVisible (*c);
    // Called at construction so the toggles show the stored settings even before the first
    // showBrowser.
    readToggles();
}

LoudnessPresetBrowser::~LoudnessPresetBrowser() = default;

void LoudnessPresetBrowser::readToggles()
{
    const auto user = LoudnessUserSettings::access();
    resetOnLoadToggle.setToggleState (user->resetOnPresetLoad, juce::dontSendNotification);
    visualsToggle.setToggleState (user->loadPresetVisuals, juce::dontSendNotification);
    rangesToggle.setToggleState (user->loadPresetRanges, juce::dontSendNotification);
}

//==============================================================================
juce::String LoudnessPresetBrowser::getPresetCategory (const juce::var& entry)
{
    // An entry with a blank or whitespace-only category falls back by ownership: category "  "
    // with user true gives "User", with user false gives "Uncategorized".
    const auto category = entry.getProperty ("category", {}).toString().trim();
    if (category.isNotEmpty())
        return category;
    return (bool) entry.getProperty ("user", false) ? "User" : "Uncategorized";
}

int LoudnessPresetBrowser::getPresetCategoryOrder (const juce::var& entry)
{
    // User entries get -1000 whatever categoryOrder they carry.
    if ((bool) entry.getProperty ("user", false))
        return -1000;
    const auto order = entry.getProperty ("categoryOrder", {});
    // Numbers are clamped before the conversion, because a double outside the int range can't be
    // converted to int: 3e9 gives INT_MAX, and 12.7 truncates to 12.
    if (order.isInt() || order.isInt64() || order.isDouble())
    {
        const double value = (double) order;
        if (value >= (double) std::numeric_limits<int>::max())
            return std::numeric_limits<int>::max();
        if (value <= (double) std::numeric_limits<int>::min())
            return std::numeric_limits<int>::min();
        return (int) value;
    }
    // A string is parsed with atoi: "25" gives 25, "7x" gives 7 and "abc" gives 0.
    if (order.isString() && order.toString().isNotEmpty())
        return std::atoi (order.toString().toRawUTF8());
    // Entries with no usable order get 100000.
    return 100000;
}

juce::String LoudnessPresetBrowser::getPresetTags (const juce::var& entry)
{
    const auto* tags = entry.getProperty ("tags", {}).getArray();
    if (tags == nullptr)
        return {};
    // Tags are trimmed and blanks dropped, and only the first copy of a repeated tag is kept:
    // ["loud", " loud ", "", "mix"] gives "loud, mix".
    juce::StringArray seen;
    for (const auto& tag : *tags)
    {
        const auto text = tag.toString().trim();
        if (text.isNotEmpty() && ! seen.contains (text))
            seen.add (text);
    }
    return seen.joinIntoString (", ");
}

std::vector<PluginCatalogBrowser::Item> LoudnessPresetBrowser::buildItems (const juce::var& presets, int selectedId)
{
    std::vector<Item> items;
    const auto* list = presets.getArray();
    // A var that isn't an array yields no items.
    if (list == nullptr)
        return items;
    items.reserve ((size_t) list->size());
    // Ids count from 1, so the entry at array index 0 gets id "1". A selectedId of 0 therefore
    // marks no item as current.
    for (int i = 1; i <= list->size(); ++i)
    {
        const auto& entry = list->getReference (i - 1);
        const bool user = (bool) entry.getProperty ("user", false);
        Item item;
        item.id = juce::String (i);
        item.name = entry.getProperty ("name", {}).toString();
        // Unnamed entries are named by position, for example "Preset 3".
        if (item.name.isEmpty())
            item.name = "Preset " + juce::String (i);
        item.category = getPresetCategory (entry);
        // User entries are grouped under "User" even when they carry a category of their own;
        // other entries are grouped by category.
        item.group = user ? juce::String ("User") : item.category;
        item.tags = getPresetTags (entry);
        item.description = entry.getProperty ("description", {}).toString().trim();
        item.order = getPresetCategoryOrder (entry);
        item.current = i == selectedId;
        items.push_back (std::move (item));
    }
    return items;
}

std::vector<PluginCatalogBrowser::Item> LoudnessPresetBrowser::buildItems() const
{
    // The preset box's entries: an item opened is the box's item of the same id.
    auto* combo = pageSet.getComboBox ("Preset combo box");
    // With no combo box, selectedId is 0 and no item is current.
    return buildItems (juce::var (pageSet.getPresetItems()), combo != nullptr ? combo->getSelectedId() : 0);
}

//==============================================================================
juce::String LoudnessPresetBrowser::getSelectedIdText() const
{
    auto* combo = pageSet.getComboBox ("Preset combo box");
    // Returns an empty string when there is no combo box or it has no selection (id 0).
    return combo != nullptr && combo->getSelectedId() > 0 ? juce::String (combo->getSelectedId()) : juce::String();
}

PluginCatalogBrowser::Options LoudnessPresetBrowser::makeOptions() const
{
    Options o;
    o.title = "Presets";
    o.searchPlaceholder = "Search presets";
    o.openText = "Load Preset";
    o.emptyText = "No matching presets";
    o.openOnSingleClick = true;
    o.wrapSelection = true;
    o.dimBackdrop = false;
    o.hoverHighlight = true;
    o.toolAreaWidth = 92;
    o.optionsRowHeight = 26;
    return o;
}

// The item id is decimal text; a non-numeric id gives 0.
void LoudnessPresetBrowser::openPreset (const juce::String& id)
{
    pageSet.selectPresetComboItem (id.getIntValue());
}

void LoudnessPresetBrowser::showBrowser()
{
    // Rereads the settings first, so a change made elsewhere since the last show is reflected.
    readToggles();
    rangesToggle.setVisible (true);
    // The focus callback may run after the page set is gone, so it holds a SafePointer and does
    // nothing once that is null.
    juce::Component::SafePointer<LoudnessGuiStandard> owner (&pageSet);
    // On close, focus goes to the page set's browser button if it is showing, otherwise to the
    // page set if it is showing, otherwise nowhere.
    show (buildItems(), getSelectedIdText(), makeOptions(), [this] (const juce::String& id) { openPreset (id); }, nullptr, nullptr, [owner] {
              if (owner == nullptr)
                  return;
              if (owner->hasButton ("Presets ...browser"))
              {
                  auto& button = owner->getButton ("Presets ...", "browser");
                  if (button.isShowing())
                  {
                      button.grabKeyboardFocus();
                      return;
                  }
              }
              if (owner->isShowing())
                  owner->grabKeyboardFocus(); });
}

void LoudnessPresetBrowser::syncSelection()
{
    refreshSelection (getSelectedIdText());
}

// Opening the item changes the combo box's selection, so the browser's current item is resynced
// from the combo box afterwards.
void LoudnessPresetBrowser::stepItem (int delta)
{
    moveSelection (delta);
    openItem (false);
    syncSelection();
}

// Combo id 1 is the first entry of the list. With an empty list the browser only closes.
void LoudnessPresetBrowser::loadFullReset()
{
    auto* combo = pageSet.getComboBox ("Preset combo box");
    if (combo != nullptr && combo->getNumItems() > 0)
        pageSet.selectPresetComboItem (1);
    close();
}

//==============================================================================
void LoudnessPresetBrowser::resized()
{
    // The base class lays out first, so the tool and options areas read below are current.
    PluginCatalogBrowser::resized();

    auto tools = getToolArea();
    for (auto* button : { &previousButton, &nextButton, &resetButton })
    {
        // Each button is 28 wide with a 4-pixel gap, clamped to the width left so the bounds never
        // go negative. A 92-pixel area is filled exactly by 28+4+28+4+28, and the last gap is
        // clamped to 0.
        button->setBounds (tools.removeFromLeft (std::min (tools.getWidth(), 28)));
        tools.removeFromLeft (std::min (tools.getWidth(), 4));
    }

    auto row = getOptionsArea();
    row.removeFromLeft (std::min (row.getWidth(), 4));
    const juce::Font font (13.0f);
    for (auto* toggle : { &resetOnLoadToggle, &visualsToggle, &rangesToggle })
    {
        // Each toggle gets its label's width at 13 points plus 36 pixels, and a narrow row cuts
        // the later toggles short.
        const int width = font.getStringWidth (toggle->getButtonText()) + 36;
        toggle->setBounds (row.removeFromLeft (std::min (row.getWidth(), width)));
        row.removeFromLeft (std::min (row.getWidth(), 4));
    }
}
