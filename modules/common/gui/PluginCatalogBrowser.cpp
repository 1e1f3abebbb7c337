/*
 * Overlay that lists catalog items by category and search text. show stores the options and
 * callbacks, and setContent rebuilds the categories and then the visible rows. visibleItems maps
 * each item row to an index in items. Changes of selection or hover run updateFooter, which asks
 * getActions again and refreshes the footer buttons and the detail area. Opening an item or
 * running an action copies its callback, closes the browser (which clears every callback) and then
 * calls the copy. The list models forward row counts, painting and clicks back into the browser.
 */
#include <common/gui/PluginCatalogBrowser.h>

#include <common/gui/PluginFonts.h>

#include <algorithm>
#include <climits>

//==============================================================================
void PluginPlainTextEditor::lookAndFeelChanged()
{
    // The base runs first so findColour already returns the new scheme's colour.
    juce::TextEditor::lookAndFeelChanged();
    applyTextColour();
}

void PluginPlainTextEditor::colourChanged()
{
    juce::TextEditor::colourChanged();
    applyTextColour();
}

void PluginPlainTextEditor::applyTextColour()
{
    const auto colour = findColour (juce::TextEditor::textColourId);
    // Repeated notifications with an unchanged colour skip the recolouring and the repaint.
    if (colourApplied && colour == appliedColour)
        return;
    // The text only: a colour of the editor's own would hide the look-and-feel's from then on,
    // so a later scheme would still type in this one's colour.
    applyColourToAllText (colour, false);
    repaint();
    appliedColour = colour;
    colourApplied = true;
}

//==============================================================================
PluginCatalogBrowser::PluginCatalogBrowser()
{
    setVisible (false);
    setWantsKeyboardFocus (true);
    setInterceptsMouseClicks (true, true);

    searchBox.setMultiLine (false);
    // Every keystroke refilters the visible items.
    searchBox.onTextChange = [this] { rebuildVisibleItems(); };
    searchBox.onReturnKey = [this] { openItem (true); };
    searchBox.onEscapeKey = [this] { close(); };
    addAndMakeVisible (searchBox);

    for (auto* list : { &categoryList, &itemList })
    {
        list->setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
        list->setMultipleSelectionEnabled (false);
        list->getViewport()->setSingleStepSizes (20, 20);
        addAndMakeVisible (*list);
    }
    categoryList.setRowHeight (24);
    itemList.setRowHeight (36);
    // Registered for the list's children too (true), so moves over row components are seen.
    itemList.addMouseListener (&hoverTracker, true);

    openButton.onClick = [this] { openItem (true); };
    addAndMakeVisible (openButton);
    footerActionButton.setComponentID ("footer-action");
    footerActionButton.onClick = [this] { runFooterAction(); };
    // Added hidden; updateFooter shows it once a footer action is found.
    addChildComponent (footerActionButton);
    manageButton.onClick = [this] { showManageMenu(); };
    addAndMakeVisible (manageButton);
    closeButton.setButtonText (resolveIconToken ("<close>"));
    closeButton.getProperties().set ("themed", true);
    closeButton.getProperties().set ("symbolic", true);
    closeButton.setTooltip ("Close browser");
    closeButton.onClick = [this] { close(); };
    addAndMakeVisible (closeButton);
}

PluginCatalogBrowser::~PluginCatalogBrowser()
{
    itemList.removeMouseListener (&hoverTracker);
    // Models are cleared so neither list calls back while the browser is taken down.
    categoryList.setModel (nullptr);
    itemList.setModel (nullptr);
}

//==============================================================================
void PluginCatalogBrowser::show (std::vector<Item> newItems, const juce::String& currentId, const Options& newOptions, OpenCallback open,
                                 ActionsCallback actions, ActionCallback action, CloseCallback closed)
{
    options = newOptions;
    onOpen = std::move (open);
    getActions = std::move (actions);
    onAction = std::move (action);
    onClose = std::move (closed);

    setName (options.title.isNotEmpty() ? options.title : juce::String ("Catalog browser"));
    searchBox.setTextToShowWhenEmpty (options.searchPlaceholder, findColour (juce::TextEditor::textColourId).withAlpha ((juce::uint8) 140));
    openButton.setButtonText (options.openText);
    // The Open button is only needed when a single click does not already open.
    openButton.setVisible (onOpen != nullptr && ! options.openOnSingleClick);
    manageButton.setVisible (getActions != nullptr);
    categoryList.setRowHeight (std::max (1, options.categoryRowHeight));
    itemList.setRowHeight (std::max (1, options.itemRowHeight));

    // Passing false sends no change notification, so the list is rebuilt once by setContent rather
    // than also by onTextChange.
    searchBox.setText ({}, false); // also drops the undo history
    // With index 0, the previous category setContent keeps is "All", so every show starts on All.
    selectedCategory = 0;
    hoveredRow = -1;

    setContent (std::move (newItems), currentId);

    setVisible (true);
    toFront (false);
    // Called directly because button visibility changed above while the size may not have.
    resized();
    if (isShowing())
        searchBox.grabKeyboardFocus();
    repaint();
}

void PluginCatalogBrowser::close()
{
    const bool wasVisible = isVisible();
    // Copied before the callbacks are cleared, so a show called from the close callback is not
    // undone here.
    auto closed = onClose;
    setVisible (false);
    onOpen = nullptr;
    getActions = nullptr;
    onAction = nullptr;
    onClose = nullptr;
    // Only a visible browser notifies, so a second close calls nothing.
    if (wasVisible && closed)
        closed();
}

void PluginCatalogBrowser::setContent (std::vector<Item> newItems, const juce::String& currentId)
{
    // The current category's name, so the same category stays selected if the new items still have
    // it.
    const auto previous = juce::isPositiveAndBelow (selectedCategory, (int) categories.size()) ? categories[(size_t) selectedCategory].name
                                                                                               : juce::String();
    items = std::move (newItems);
    currentItemId = currentId;
    rebuildCategories (previous);
    rebuildVisibleItems();
}

void PluginCatalogBrowser::refreshSelection (const juce::String& id)
{
    currentItemId = id;
    for (auto& item : items)
        item.current = item.id == id;
    selectItemById (id);
    updateFooter();
    itemList.repaint();
}

void PluginCatalogBrowser::setPanelBounds (juce::Rectangle<int> bounds)
{
    if (bounds == customPanel)
        return;
    customPanel = bounds;
    resized();
    repaint();
}

//==============================================================================
juce::String PluginCatalogBrowser::getCategoryKey (const Item& item)
{
    // The group wins over the category. A group of spaces alone still wins, trims to empty and
    // gives Uncategorized.
    const auto key = (item.group.isNotEmpty() ? item.group : item.category).trim();
    return key.isEmpty() ? juce::String ("Uncategorized") : key;
}

void PluginCatalogBrowser::rebuildCategories (const juce::String& previousCategory)
{
    categories.clear();
    // "All" stays at index 0 because the sort below starts after it.
    categories.push_back ({ "All", INT_MIN });
    for (const auto& item : items)
    {
        const auto key = getCategoryKey (item);
        auto found = std::find_if (categories.begin() + 1, categories.end(), [&key] (const Category& c) { return c.name == key; });
        if (found != categories.end())
            found->order = std::min (found->order, item.order);
        else
            categories.push_back ({ key, item.order });
    }
    // Sorted by order, then by name ignoring case.
    std::stable_sort (categories.begin() + 1, categories.end(), [] (const Category& a, const Category& b) {
        if (a.order != b.order)
            return a.order < b.order;
        return a.name.compareIgnoreCase (b.name) < 0;
    });

    // Falls back to All when the previous category no longer exists.
    selectedCategory = 0;
    for (size_t i = 0; i < categories.size(); ++i)
        if (categories[i].name == previousCategory)
        {
            selectedCategory = (int) i;
            break;
        }
    categoryList.updateContent();
    // Selecting the row fires selectedRowsChanged, whose call to selectCategory returns early
    // because the index already matches.
    categoryList.selectRow (selectedCategory, true, true);
}

void PluginCatalogBrowser::selectCategory (int index)
{
    // The equal-index guard also stops the loop back from the category list's selection callback.
    if (! juce::isPositiveAndBelow (index, (int) categories.size()) || index == selectedCategory)
        return;
    selectedCategory = index;
    if (categoryList.getSelectedRow() != index)
        categoryList.selectRow (index, true, true);
    rebuildVisibleItems();
}

void PluginCatalogBrowser::rebuildVisibleItems()
{
    juce::String categoryName;
    // Index 0 (All) leaves the name empty, which means no category filter.
    if (selectedCategory > 0 && selectedCategory < (int) categories.size())
        categoryName = categories[(size_t) selectedCategory].name;
    const auto query = searchBox.getText().trim().toLowerCase();

    visibleItems.clear();
    hoveredRow = -1;
    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto& item = items[i];
        if (categoryName.isNotEmpty() && getCategoryKey (item) != categoryName)
            continue;
        if (query.isNotEmpty())
        {
            // The fields are joined with spaces, so a query may span two fields: "pad lead"
            // matches name "Warm Pad" with category "Lead".
            const auto text = (item.name + " " + item.category + " " + item.group + " " + item.tags + " " + item.description).toLowerCase();
            if (! text.contains (query))
                continue;
        }
        visibleItems.push_back ((int) i);
    }

    itemList.updateContent();
    // The current item keeps its selection when visible; otherwise the first row is selected.
    selectItemById (currentItemId);
    if (itemList.getSelectedRow() < 0 && ! visibleItems.empty())
        itemList.selectRow (0);
    updateFooter();
    itemList.repaint();
}

const PluginCatalogBrowser::Item* PluginCatalogBrowser::getVisibleItem (int row) const
{
    if (! juce::isPositiveAndBelow (row, (int) visibleItems.size()))
        return nullptr;
    // Holds an index into items, valid until items is replaced.
    return &items[(size_t) visibleItems[(size_t) row]];
}

const PluginCatalogBrowser::Item* PluginCatalogBrowser::getSelectedItem() const
{
    return getVisibleItem (itemList.getSelectedRow());
}

void PluginCatalogBrowser::selectItemById (const juce::String& id)
{
    for (size_t row = 0; row < visibleItems.size(); ++row)
        if (items[(size_t) visibleItems[row]].id == id)
        {
            itemList.selectRow ((int) row);
            return;
        }
    // An id among no visible row clears the selection.
    itemList.deselectAllRows();
}

void PluginCatalogBrowser::moveSelection (int delta)
{
    const int count = (int) visibleItems.size();
    if (count == 0)
        return;
    // No selection counts as row 0.
    const int current = std::max (0, itemList.getSelectedRow());
    // Wrapping with count 5, current 0 and delta -1 gives 4. The outer + count keeps the result
    // non-negative for larger negative steps. Without wrapping the row clamps, so it stays at 0.
    const int next = options.wrapSelection ? ((count + current + delta) % count + count) % count
                                           : juce::jlimit (0, count - 1, current + delta);
    itemList.selectRow (next);
    itemList.scrollToEnsureRowIsOnscreen (next);
}

void PluginCatalogBrowser::openItem (bool closeFirst)
{
    const auto* item = getSelectedItem();
    const auto id = item != nullptr ? item->id : juce::String();
    if (id.isEmpty() || ! onOpen)
        return;
    // Copied because close clears onOpen.
    auto open = onOpen;
    if (closeFirst)
        close();
    open (id);
}

//==============================================================================
void PluginCatalogBrowser::runAction (const Action& action)
{
    const auto* item = getSelectedItem();
    // Nothing happens when the action is disabled, needs a selection that is missing, or there is
    // no callback.
    if (! action.enabled || (action.needsSelection && item == nullptr) || ! onAction)
        return;
    auto run = onAction;
    const auto id = item != nullptr ? item->id : juce::String();
    // The callback and its arguments are copied before close, which clears every callback.
    const auto chosen = action;
    close();
    run (chosen, id);
}

void PluginCatalogBrowser::runFooterAction()
{
    if (! getActions)
        return;
    const auto* item = getSelectedItem();
    // Actions are asked for the selected id (empty when none), and the footer action is found by
    // its id.
    for (const auto& action : getActions (item != nullptr ? item->id : juce::String()))
        if (action.id == options.footerActionId)
        {
            runAction (action);
            return;
        }
}

void PluginCatalogBrowser::showManageMenu()
{
    const auto* item = getSelectedItem();
    const auto actions = getActions ? getActions (item != nullptr ? item->id : juce::String()) : std::vector<Action>();
    juce::PopupMenu menu;
    for (size_t i = 0; i < actions.size(); ++i)
    {
        const auto& action = actions[i];
        // The footer action has its own button, so it is left out of the menu.
        if (options.footerActionId.isNotEmpty() && action.id == options.footerActionId)
            continue;
        if (action.separatorBefore)
            menu.addSeparator();
        // Menu ids are index + 1 because 0 means dismissed. A skipped footer action leaves a gap,
        // and the result still maps back by index.
        menu.addItem ((int) i + 1, action.label, action.enabled && ! (action.needsSelection && item == nullptr));
    }
    // The browser may be gone when the asynchronous menu returns; the actions are copied into the
    // lambda.
    juce::Component::SafePointer<PluginCatalogBrowser> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&manageButton), [safe, actions] (int result) {
        if (safe != nullptr && result >= 1 && result <= (int) actions.size())
            safe->runAction (actions[(size_t) result - 1]);
    });
}

void PluginCatalogBrowser::updateFooter()
{
    const auto* item = getSelectedItem();
    const auto actions = getActions ? getActions (item != nullptr ? item->id : juce::String()) : std::vector<Action>();
    const Action* footer = nullptr;
    if (options.footerActionId.isNotEmpty())
        for (const auto& action : actions)
            if (action.id == options.footerActionId)
            {
                footer = &action;
                break;
            }

    // Earlier states are kept so the layout is redone only when the footer row changed.
    const bool footerWasVisible = footerActionButton.isVisible();
    const auto footerText = footerActionButton.getButtonText();
    const bool manageWasVisible = manageButton.isVisible();

    footerActionButton.setVisible (footer != nullptr);
    if (footer != nullptr)
    {
        footerActionButton.setButtonText (footer->label);
        footerActionButton.setTooltip (footer->tooltip);
        // Enabled only for an enabled action with its needed selection and an action callback.
        footerActionButton.setEnabled (footer->enabled && (! footer->needsSelection || item != nullptr) && onAction != nullptr);
    }
    openButton.setEnabled (item != nullptr && onOpen != nullptr);

    bool otherAction = false, otherEnabled = false;
    for (const auto& action : actions)
        if (options.footerActionId.isEmpty() || action.id != options.footerActionId)
        {
            otherAction = true;
            otherEnabled = otherEnabled || (action.enabled && (! action.needsSelection || item != nullptr));
        }
    // Manage is shown when some non-footer action exists, or always when there is no footer id. It
    // is enabled when one of those actions is usable.
    manageButton.setVisible (getActions != nullptr && (options.footerActionId.isEmpty() || otherAction));
    manageButton.setEnabled (otherEnabled);

    if (footerWasVisible != footerActionButton.isVisible() || footerText != footerActionButton.getButtonText()
        || manageWasVisible != manageButton.isVisible())
        resized();
    repaint (detailArea);
}

void PluginCatalogBrowser::setHoveredRow (int row)
{
    // Hover is off, or the row is outside the visible rows: -1, no hover.
    if (! options.hoverHighlight || ! juce::isPositiveAndBelow (row, (int) visibleItems.size()))
        row = -1;
    if (row == hoveredRow)
        return;
    hoveredRow = row;
    updateFooter();
    itemList.repaint();
}

//==============================================================================
void PluginCatalogBrowser::mouseDown (const juce::MouseEvent& event)
{
    // A click on the browser outside the panel rectangle closes it.
    if (! panel.contains (event.getPosition()))
        close();
}

bool PluginCatalogBrowser::keyPressed (const juce::KeyPress& key)
{
    // Only when Shift, Ctrl and Alt are all up; otherwise the key is not handled.
    const bool plain = ! key.getModifiers().isShiftDown() && ! key.getModifiers().isCtrlDown() && ! key.getModifiers().isAltDown();
    if (plain && key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        close();
        return true;
    }
    if (plain && key.getKeyCode() == juce::KeyPress::returnKey)
    {
        openItem (true);
        return true;
    }
    return false;
}

bool PluginCatalogBrowser::SearchEditor::keyPressed (const juce::KeyPress& key)
{
    // Up and Down move the item selection while the keyboard focus stays in the search box.
    if (! key.getModifiers().isAnyModifierKeyDown())
    {
        if (key.getKeyCode() == juce::KeyPress::escapeKey)
        {
            browser.close();
            return true;
        }
        if (key.getKeyCode() == juce::KeyPress::upKey)
        {
            browser.moveSelection (-1);
            return true;
        }
        if (key.getKeyCode() == juce::KeyPress::downKey)
        {
            browser.moveSelection (1);
            return true;
        }
    }
    return PluginPlainTextEditor::keyPressed (key);
}

//==============================================================================
void PluginCatalogBrowser::resized()
{
    const int W = getWidth(), H = getHeight();
    // The custom panel is used only when both its sizes are positive.
    if (customPanel.getWidth() > 0 && customPanel.getHeight() > 0)
    {
        panel = customPanel;
    }
    else
    {
        // Centred inside a 24 px margin, at most 620 x 390. For 800 x 600: w 620, h 390, cx 400,
        // cy 300, giving the panel {90, 105, 620, 390}.
        const int w = std::min (std::max (0, W - 48), 620), h = std::min (std::max (0, H - 48), 390);
        const int cx = std::max (0, W - 48) / 2 + 24, cy = std::max (0, H - 48) / 2 + 24;
        panel = { cx - w / 2, cy - h / 2, w, h };
    }

    auto content = panel.reduced (8);
    content.setSize (std::max (0, content.getWidth()), std::max (0, content.getHeight()));

    // Each slice is clamped to the space left, so a tiny panel yields empty areas rather than
    // negative ones.
    auto header = content.removeFromTop (std::min (content.getHeight(), 26));
    // The header fills right to left: close 28, gap 6, the optional tool area and a gap, and the
    // rest goes to the search box.
    closeButton.setBounds (header.removeFromRight (std::min (header.getWidth(), 28)));
    header.removeFromRight (std::min (header.getWidth(), 6));
    toolArea = {};
    if (options.toolAreaWidth > 0)
    {
        toolArea = header.removeFromRight (std::min (header.getWidth(), options.toolAreaWidth));
        header.removeFromRight (std::min (header.getWidth(), 6));
    }
    searchBox.setBounds (header);

    content.removeFromTop (std::min (content.getHeight(), 8));

    optionsArea = {};
    if (options.optionsRowHeight > 0)
    {
        optionsArea = content.removeFromBottom (std::min (content.getHeight(), options.optionsRowHeight));
        content.removeFromBottom (std::min (content.getHeight(), 6));
    }

    if (openButton.isVisible() || footerActionButton.isVisible() || manageButton.isVisible())
    {
        // Buttons are placed right to left in the order open, footer action, manage, so Open ends
        // up rightmost.
        auto footer = content.removeFromBottom (std::min (content.getHeight(), 26));
        content.removeFromBottom (std::min (content.getHeight(), 6));
        for (auto* button : { &openButton, &footerActionButton, &manageButton })
        {
            if (! button->isVisible())
            {
                button->setBounds ({});
                continue;
            }
            button->setBounds (footer.removeFromRight (std::min (footer.getWidth(), getTextButtonWidthForText (*button))));
            footer.removeFromRight (std::min (footer.getWidth(), 8));
        }
    }
    else
    {
        for (auto* button : { &openButton, &footerActionButton, &manageButton })
            button->setBounds ({});
    }

    detailArea = content.removeFromBottom (std::min (content.getHeight(), options.detailHeight));
    content.removeFromBottom (std::min (content.getHeight(), 6));

    // Without a set width, a quarter of the content clamped to 120..170: content 604 wide gives
    // 151.
    int categoryWidth = options.categoryWidth > 0 ? options.categoryWidth : juce::jlimit (120, 170, content.getWidth() / 4);
    categoryWidth = std::min (categoryWidth, content.getWidth());
    categoryList.setBounds (content.removeFromLeft (categoryWidth));
    content.removeFromLeft (std::min (content.getWidth(), 8));
    itemList.setBounds (content);
}

juce::StringArray PluginCatalogBrowser::getDetailText() const
{
    const Item* item = nullptr;
    // With hover highlight, the hovered item's details win over the selection's.
    if (options.hoverHighlight && hoveredRow >= 0)
        item = getVisibleItem (hoveredRow);
    if (item == nullptr)
        item = getSelectedItem();
    // No item gives one line, which paint draws vertically centred.
    if (item == nullptr)
        return { options.emptyText };
    juce::String first = item->category;
    if (item->tags.isNotEmpty())
        first = first.isNotEmpty() ? first + "  |  " + item->tags : item->tags;
    // The first line is category | tags; the second is the description, or the name when it is
    // empty.
    return { first, item->description.isNotEmpty() ? item->description : item->name };
}

void PluginCatalogBrowser::paint (juce::Graphics& g)
{
    if (options.dimBackdrop)
        g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 148));

    auto background = findColour (juce::ComboBox::backgroundColourId);
    auto outline = findColour (juce::ComboBox::outlineColourId);
    const auto text = findColour (juce::ComboBox::textColourId);
    if (background.isTransparent())
        background = juce::Colours::black.withAlpha ((juce::uint8) 240);
    if (outline.isTransparent())
        outline = text.withAlpha ((juce::uint8) 178);

    const auto p = panel.toFloat();
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 82));
    // A shadow offset 2 px down, drawn under the panel.
    g.fillRoundedRectangle (p.translated (0.0f, 2.0f), 6.0f);
    g.setColour (background.withAlpha ((juce::uint8) 250));
    g.fillRoundedRectangle (p, 6.0f);
    g.setColour (outline.withAlpha ((juce::uint8) 245));
    g.drawRoundedRectangle (p.getX() + 0.75f, p.getY() + 0.75f, std::max (0.0f, p.getWidth() - 1.5f), std::max (0.0f, p.getHeight() - 1.5f), 6.0f, 1.5f);
    g.setColour (text.withAlpha ((juce::uint8) 61));
    g.drawRoundedRectangle (p.getX() + 2.0f, p.getY() + 2.0f, std::max (0.0f, p.getWidth() - 4.0f), std::max (0.0f, p.getHeight() - 4.0f), 4.0f, 1.0f);

    // The clip is undone when the function exits, the early return included.
    juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (detailArea);
    g.setColour (text.withAlpha ((juce::uint8) 230));
    g.setFont (13.0f);
    juce::Rectangle<int> area (detailArea.getX() + 8, detailArea.getY() + 3, std::max (0, detailArea.getWidth() - 16),
                               std::max (0, detailArea.getHeight() - 6));
    const auto lines = getDetailText();
    if (lines.size() == 1)
    {
        g.drawText (lines[0], area, juce::Justification::centredLeft, true);
        return;
    }
    g.drawText (lines[0], area.removeFromTop (std::min (14, area.getHeight())), juce::Justification::topLeft, true);
    // At most 3 lines at a minimum horizontal scale of 1.0, so the text is never squashed.
    g.drawFittedText (lines[1], area, juce::Justification::topLeft, 3, 1.0f);
}

//==============================================================================
void PluginCatalogBrowser::paintCategoryRow (int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (! juce::isPositiveAndBelow (row, (int) categories.size()))
        return;
    auto colour = findColour (juce::ListBox::textColourId);
    if (colour.isTransparent())
        colour = findColour (juce::ComboBox::textColourId);
    if (selected)
    {
        g.setColour (colour.withAlpha ((juce::uint8) 46));
        g.fillRoundedRectangle (2.0f, 2.0f, (float) width - 4.0f, (float) height - 4.0f, 4.0f);
    }
    g.setColour (selected ? colour : colour.withAlpha ((juce::uint8) 209));
    g.setFont (juce::Font (13.0f, selected ? juce::Font::bold : juce::Font::plain));
    g.drawText (categories[(size_t) row].name, 8, 0, width - 12, height, juce::Justification::centredLeft, true);
}

void PluginCatalogBrowser::paintItemRow (int row, juce::Graphics& g, int width, int height, bool selected)
{
    const auto* item = getVisibleItem (row);
    if (item == nullptr)
        return;
    auto colour = findColour (juce::ListBox::textColourId);
    if (colour.isTransparent())
        colour = findColour (juce::ComboBox::textColourId);

    const bool hovered = options.hoverHighlight && row == hoveredRow;
    float highlight = 0.0f;
    if (selected)
        highlight = 0.2f;
    else if (item->current)
        highlight = hovered ? 0.14f : 0.11f;
    else if (hovered)
        highlight = 0.14f;
    if (highlight > 0.0f)
    {
        g.setColour (colour.withAlpha ((juce::uint8) juce::roundToInt (highlight * 255.0f)));
        g.fillRoundedRectangle (2.0f, 2.0f, (float) width - 4.0f, (float) height - 4.0f, 4.0f);
    }

    juce::Rectangle<int> area (8, 3, std::max (0, width - 16), std::max (0, height - 6));
    g.setColour (item->current ? colour : colour.withAlpha ((juce::uint8) 235));
    g.setFont (juce::Font (13.5f, item->current ? juce::Font::bold : juce::Font::plain));
    // The name takes the first 17 px; the category and tags line takes the rest.
    g.drawText (item->name, area.removeFromTop (std::min (17, area.getHeight())), juce::Justification::centredLeft, true);

    juce::String second = item->category;
    if (item->tags.isNotEmpty())
        second = second.isNotEmpty() ? second + "  |  " + item->tags : item->tags;
    g.setColour (colour.withAlpha ((juce::uint8) 148));
    g.setFont (11.0f);
    g.drawText (second, area, juce::Justification::centredLeft, true);
}

//==============================================================================
int PluginCatalogBrowser::CategoryListModel::getNumRows()
{
    return (int) browser.categories.size();
}

void PluginCatalogBrowser::CategoryListModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    browser.paintCategoryRow (row, g, width, height, selected);
}

void PluginCatalogBrowser::CategoryListModel::selectedRowsChanged (int lastRowSelected)
{
    // selectCategory ignores a repeat of the current index.
    browser.selectCategory (lastRowSelected);
}

int PluginCatalogBrowser::ItemListModel::getNumRows()
{
    return (int) browser.visibleItems.size();
}

void PluginCatalogBrowser::ItemListModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    browser.paintItemRow (row, g, width, height, selected);
}

void PluginCatalogBrowser::ItemListModel::listBoxItemClicked (int row, const juce::MouseEvent&)
{
    if (! juce::isPositiveAndBelow (row, (int) browser.visibleItems.size()))
        return;
    browser.itemList.selectRow (row);
    // A click always selects, and opens only with openOnSingleClick.
    if (browser.options.openOnSingleClick)
        browser.openItem (true);
}

void PluginCatalogBrowser::ItemListModel::listBoxItemDoubleClicked (int row, const juce::MouseEvent&)
{
    if (juce::isPositiveAndBelow (row, (int) browser.visibleItems.size()))
        browser.openItem (true);
}

void PluginCatalogBrowser::ItemListModel::selectedRowsChanged (int)
{
    // Also runs for selections the code itself makes through selectRow.
    browser.updateFooter();
}

void PluginCatalogBrowser::ItemListModel::returnKeyPressed (int)
{
    browser.openItem (true);
}

void PluginCatalogBrowser::hoverAt (juce::Point<int> position)
{
    int row = -1;
    if (itemList.getLocalBounds().contains (position))
        row = itemList.getRowContainingPosition (position.x, position.y);
    setHoveredRow (row);
}

void PluginCatalogBrowser::ItemHoverTracker::mouseMove (const juce::MouseEvent& event)
{
    // Events come from children as well, so the position is converted to the list's own
    // coordinates.
    browser.hoverAt (event.getEventRelativeTo (&browser.itemList).getPosition());
}

void PluginCatalogBrowser::ItemHoverTracker::mouseExit (const juce::MouseEvent& event)
{
    auto& list = browser.itemList;
    // Leaving a row component that is still inside the list keeps the hover; only leaving the list
    // clears it.
    if (! list.getLocalBounds().contains (event.getEventRelativeTo (&list).getPosition()))
        browser.setHoveredRow (-1);
}
