// The catalog browser: categories from the items' keys, filtering by category and search text,
// keyboard moves and opening, closing, the footer and the layout of its panel.
#include <common/gui/PluginCatalogBrowser.h>

#include "WidgetStage.h"

#include <gtest/gtest.h>

namespace
{
using Item = PluginCatalogBrowser::Item;

Item item (const char* id, const char* name, const char* category, int order, const char* tags = "", const char* description = "",
           const char* group = "")
{
    Item i;
    i.id = id;
    i.name = name;
    i.category = category;
    i.group = group;
    i.tags = tags;
    i.description = description;
    i.order = order;
    return i;
}

std::vector<Item> library()
{
    return {
        item ("1", "Full Reset", "Utility", 0, "reset, default"),
        item ("2", "Broadcast", "Purpose", 100, "EBU, speech", "Programme loudness for broadcast"),
        item ("3", "Podcast Mono", "Purpose", 100, "podcast, mono"),
        item ("4", "Spiral", "Visualization", 600, "meter", "History drawn as a spiral"),
        item ("5", "Mine", "Purpose", -1000, "", "", "User"),
        item ("6", "Blank", "  ", 100000),
    };
}

juce::StringArray visibleIds (const PluginCatalogBrowser& browser)
{
    juce::StringArray ids;
    for (const int index : browser.getVisibleItems())
        ids.add (browser.getItems()[(size_t) index].id);
    return ids;
}

juce::StringArray categoryNames (const PluginCatalogBrowser& browser)
{
    juce::StringArray names;
    for (const auto& category : browser.getCategories())
        names.add (category.name);
    return names;
}

juce::String selectedId (const PluginCatalogBrowser& browser)
{
    const auto* selected = browser.getSelectedItem();
    return selected != nullptr ? selected->id : juce::String ("-");
}

struct Stage
{
    Stage()
    {
        parent.setSize (1000, 700);
        parent.addChildComponent (browser);
        browser.setBounds (parent.getLocalBounds());
    }

    void show (PluginCatalogBrowser::Options options = {}, const juce::String& current = {})
    {
        browser.show (library(), current, options, [this] (const juce::String& id) { opened.add (id); }, nullptr, nullptr, [this] { ++closed; });
    }

    /** The text editor announces its change asynchronously. */
    void type (const juce::String& text)
    {
        browser.getSearchBox().setText (text, true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    bool press (int keyCode) { return browser.getSearchBox().keyPressed (juce::KeyPress (keyCode)); }

    juce::Component parent;
    PluginCatalogBrowser browser;
    juce::StringArray opened;
    int closed = 0;
};
} // namespace

TEST (PluginCatalogBrowser, CategoriesFollowTheSmallestItemOrderThenTheName)
{
    Stage s;
    s.show();
    EXPECT_EQ (categoryNames (s.browser), juce::StringArray ({ "All", "User", "Utility", "Purpose", "Visualization", "Uncategorized" }));

    // Three exact keys: A before both; b and B of equal order keep their first items' order.
    s.browser.setContent ({ item ("1", "x", "b", 5), item ("2", "y", "A", 5), item ("3", "z", "B", 5), item ("4", "w", "b", 9) }, {});
    EXPECT_EQ (categoryNames (s.browser), juce::StringArray ({ "All", "A", "b", "B" }));
}

TEST (PluginCatalogBrowser, SearchAndCategoryChooseTheVisibleItems)
{
    Stage s;
    s.show();
    struct Case
    {
        const char* query;
        int category;
        const char* expected;
    };
    const Case cases[] = {
        { "", 0, "1,2,3,4,5,6" },
        { "  PODCAST ", 0, "3" },            // trimmed, case-insensitive, found in the name and tags
        { "speech", 0, "2" },                // tags
        { "spiral", 0, "4" },                // name and description
        { "purpose", 0, "2,3,5" },           // the category field is searched even for a user item
        { "user", 0, "5" },                  // group
        { "4", 0, "" },                      // the id is never searched
        { "mono", 3, "3" },                  // "Purpose" and the text
        { "", 3, "2,3" },                    // "Purpose" holds no user item
        { "", 1, "5" },                      // "User"
        { "", 5, "6" },                      // "Uncategorized"
        { "zzz", 0, "" },
    };
    for (const auto& c : cases)
    {
        s.browser.selectCategory (c.category);
        s.type (c.query);
        EXPECT_EQ (visibleIds (s.browser).joinIntoString (","), c.expected) << "'" << c.query << "' in " << c.category;
        s.browser.selectCategory (0);
    }

    // Nothing visible: no selection and the empty text in the detail area.
    s.type ("zzz");
    EXPECT_EQ (s.browser.getSelectedItem(), nullptr);
    EXPECT_EQ (s.browser.getDetailText(), juce::StringArray ({ "No matching items" }));
}

TEST (PluginCatalogBrowser, KeysMoveTheSelectionOpenAndClose)
{
    struct Case
    {
        bool wrap;
        const char* current;
        int key;
        const char* expected;
    };
    const Case cases[] = {
        { false, "", juce::KeyPress::downKey, "2" },    // nothing current: row 0 is selected first
        { false, "", juce::KeyPress::upKey, "1" },      // stays on the first row
        { true, "", juce::KeyPress::upKey, "6" },       // wraps to the last
        { true, "6", juce::KeyPress::downKey, "1" },    // wraps to the first
        { false, "6", juce::KeyPress::downKey, "6" },
        { false, "3", juce::KeyPress::upKey, "2" },
    };
    for (const auto& c : cases)
    {
        Stage s;
        PluginCatalogBrowser::Options options;
        options.wrapSelection = c.wrap;
        s.show (options, c.current);
        EXPECT_TRUE (s.press (c.key));
        EXPECT_EQ (selectedId (s.browser), c.expected) << "from '" << c.current << "' wrap " << c.wrap;
    }

    // Return opens the selected item, closing first; the callbacks are dropped with the close.
    Stage s;
    s.show ({}, "4");
    EXPECT_EQ (selectedId (s.browser), "4");
    EXPECT_FALSE (s.press ('a')) << "ordinary keys go to the text";
    EXPECT_TRUE (s.browser.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_EQ (s.opened, juce::StringArray ({ "4" }));
    EXPECT_FALSE (s.browser.isVisible());
    EXPECT_EQ (s.closed, 1);
    s.browser.openItem (true);
    EXPECT_EQ (s.opened.size(), 1) << "no callback after closing";

    // Escape closes once; closing a hidden browser calls nothing.
    s.show();
    EXPECT_TRUE (s.press (juce::KeyPress::escapeKey));
    EXPECT_EQ (s.closed, 2);
    s.browser.close();
    EXPECT_EQ (s.closed, 2);

    // Opening without closing (previous and next buttons of an owner).
    s.show ({}, "2");
    s.browser.moveSelection (1);
    s.browser.openItem (false);
    EXPECT_EQ (s.opened[1], "3");
    EXPECT_TRUE (s.browser.isVisible());
}

TEST (PluginCatalogBrowser, CurrentItemAndHoverChooseWhatTheDetailAreaDescribes)
{
    Stage s;
    PluginCatalogBrowser::Options options;
    options.hoverHighlight = true;
    options.itemRowHeight = 36;
    s.show (options, "2");
    EXPECT_EQ (s.browser.getDetailText(), juce::StringArray ({ "Purpose  |  EBU, speech", "Programme loudness for broadcast" }));

    // The owner's choice changes while the browser is open.
    s.browser.refreshSelection ("5");
    EXPECT_EQ (selectedId (s.browser), "5");
    EXPECT_TRUE (s.browser.getItems()[4].current);
    EXPECT_FALSE (s.browser.getItems()[1].current);
    EXPECT_EQ (s.browser.getDetailText(), juce::StringArray ({ "Purpose", "Mine" })) << "no tags, no description: the name";

    // Hovering the fourth row describes it; leaving the list forgets it.
    s.browser.hoverAt ({ 20, 3 * 36 + 10 });
    EXPECT_EQ (s.browser.getHoveredRow(), 3);
    EXPECT_EQ (s.browser.getDetailText()[1], "History drawn as a spiral");
    EXPECT_EQ (selectedId (s.browser), "5") << "hover does not select";
    s.browser.hoverAt ({ -5, -5 });
    EXPECT_EQ (s.browser.getHoveredRow(), -1);
    EXPECT_EQ (s.browser.getDetailText()[1], "Mine");

    // Without hover highlight nothing is hovered.
    s.show ({}, "2");
    s.browser.hoverAt ({ 20, 10 });
    EXPECT_EQ (s.browser.getHoveredRow(), -1);
}

TEST (PluginCatalogBrowser, PanelFooterAndAreasAreLaidOutFromTheOptions)
{
    Stage s;
    s.show();
    EXPECT_EQ (s.browser.getPanelArea(), juce::Rectangle<int> (190, 155, 620, 390));
    EXPECT_EQ (s.browser.getName(), "Catalog browser");
    EXPECT_TRUE (s.browser.getOpenButton().isVisible());
    EXPECT_FALSE (s.browser.getManageButton().isVisible()) << "no actions";
    EXPECT_TRUE (s.browser.getToolArea().isEmpty());
    EXPECT_TRUE (s.browser.getOptionsArea().isEmpty());
    EXPECT_EQ (s.browser.getCategoryList().getWidth(), 154);

    PluginCatalogBrowser::Options options;
    options.title = "Presets";
    options.openOnSingleClick = true;
    options.toolAreaWidth = 92;
    options.optionsRowHeight = 26;
    s.show (options);
    EXPECT_EQ (s.browser.getName(), "Presets");
    EXPECT_FALSE (s.browser.getOpenButton().isVisible()) << "single click opens";
    EXPECT_EQ (s.browser.getToolArea().getWidth(), 92);
    EXPECT_EQ (s.browser.getToolArea().getRight(), 190 + 620 - 8 - 28 - 6);
    EXPECT_EQ (s.browser.getOptionsArea(), juce::Rectangle<int> (198, 155 + 390 - 8 - 26, 604, 26));

    // Actions: the footer button shows the chosen one, the manage button the others.
    std::vector<PluginCatalogBrowser::Action> actions (2);
    actions[0].id = "load";
    actions[0].label = "Load";
    actions[0].needsSelection = true;
    actions[1].id = "import";
    actions[1].label = "Import ...";
    options.footerActionId = "load";
    juce::StringArray ran;
    s.browser.show (library(), "3", options, nullptr, [&] (const juce::String&) { return actions; }, [&] (const PluginCatalogBrowser::Action& action, const juce::String& id) { ran.add (action.id + ":" + id); }, nullptr);
    EXPECT_TRUE (s.browser.getFooterActionButton().isVisible());
    EXPECT_EQ (s.browser.getFooterActionButton().getButtonText(), "Load");
    EXPECT_TRUE (s.browser.getManageButton().isVisible());
    s.browser.getFooterActionButton().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (ran, juce::StringArray ({ "load:3" }));
    EXPECT_FALSE (s.browser.isVisible());

    // A custom panel.
    s.show();
    s.browser.setPanelBounds ({ 10, 20, 300, 200 });
    EXPECT_EQ (s.browser.getPanelArea(), juce::Rectangle<int> (10, 20, 300, 200));
    s.browser.setPanelBounds ({});
    EXPECT_EQ (s.browser.getPanelArea(), juce::Rectangle<int> (190, 155, 620, 390));
}

TEST (PluginCatalogBrowser, TheSearchTextTakesTheColourOfTheCurrentScheme)
{
    PluginLookAndFeelManager manager;
    qiv::test::applyTheme (manager, true);
    Stage stage;
    manager.applyLookAndFeel (&stage.parent);
    stage.show();
    stage.type ("dark");
    auto& search = stage.browser.getSearchBox();
    const auto darkInk = manager.getLookAndFeel (1)->findColour (juce::TextEditor::textColourId);
    EXPECT_EQ (search.findColour (juce::TextEditor::textColourId), darkInk);

    // The scheme changes in place; the owner tells the look-and-feel's users, then shows the
    // browser again.
    qiv::test::applyTheme (manager, false);
    manager.applyPendingColours();
    manager.applyLookAndFeel (&stage.parent);
    stage.show();
    stage.type ("light");
    const auto lightInk = manager.getLookAndFeel (1)->findColour (juce::TextEditor::textColourId);
    ASSERT_NE (lightInk, darkInk);
    EXPECT_EQ (search.findColour (juce::TextEditor::textColourId), lightInk);
    stage.parent.setLookAndFeel (nullptr);
}
