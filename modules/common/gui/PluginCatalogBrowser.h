// A chooser drawn over its parent: a rounded panel with a search box, categories on the left,
// the items of the chosen category on the right, a detail line for the hovered or selected item,
// a footer with the open, action and manage buttons and an optional row of an owner's controls.
// The owner hands it a flat item list, options and callbacks at every show; the browser groups
// the items into categories, filters them by category and search text and reports the chosen
// item by its id. Message thread only.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/** A text editor whose whole text is always drawn in its current text colour. */
class PluginPlainTextEditor : public juce::TextEditor
{
public:
    using juce::TextEditor::TextEditor;

    void lookAndFeelChanged() override;
    void colourChanged() override;

private:
    void applyTextColour();

    bool colourApplied = false;
    juce::Colour appliedColour;
};

class PluginCatalogBrowser : public juce::Component
{
public:
    struct Item
    {
        juce::String id, name, category, group, tags, description;
        /** Orders the categories only (lowest item order first). */
        int order = 0;
        /** The owner's current item, drawn emphasised. */
        bool current = false;
    };

    struct Options
    {
        juce::String title;
        juce::String searchPlaceholder { "Search" };
        juce::String openText { "Open" };
        juce::String emptyText { "No matching items" };
        bool openOnSingleClick = false;
        bool wrapSelection = false;
        bool dimBackdrop = true;
        bool hoverHighlight = false;
        int categoryRowHeight = 24;
        int itemRowHeight = 36;
        int categoryWidth = 154;
        int detailHeight = 56;
        int toolAreaWidth = 0;
        int optionsRowHeight = 0;
        juce::String footerActionId;
    };

    struct Action
    {
        juce::String id, label;
        bool enabled = true;
        bool needsSelection = false;
        bool separatorBefore = false;
        juce::String tooltip;
    };

    using OpenCallback = std::function<void (const juce::String&)>;
    using ActionsCallback = std::function<std::vector<Action> (const juce::String&)>;
    using ActionCallback = std::function<void (const Action&, const juce::String&)>;
    using CloseCallback = std::function<void()>;

    struct Category
    {
        juce::String name;
        int order = 0;
    };

    PluginCatalogBrowser();
    ~PluginCatalogBrowser() override;

    void show (std::vector<Item> items, const juce::String& currentItemId, const Options& options, OpenCallback onOpen,
               ActionsCallback getActions, ActionCallback onAction, CloseCallback onClose);
    /** Hides; the close callback runs only when the browser had been visible. */
    void close();
    void setContent (std::vector<Item> items, const juce::String& currentItemId);
    /** The owner's current item changed while the browser is open. */
    void refreshSelection (const juce::String& id);
    /** Non-positive width or height: the default centred panel. */
    void setPanelBounds (juce::Rectangle<int> bounds);

    const Item* getSelectedItem() const;
    void moveSelection (int delta);
    void openItem (bool closeFirst);
    void selectItemById (const juce::String& id);

    static juce::String getCategoryKey (const Item& item);

    // State for the owner and for tests
    const std::vector<Item>& getItems() const noexcept { return items; }
    const std::vector<Category>& getCategories() const noexcept { return categories; }
    const std::vector<int>& getVisibleItems() const noexcept { return visibleItems; }
    const Options& getOptions() const noexcept { return options; }
    int getSelectedCategory() const noexcept { return selectedCategory; }
    void selectCategory (int index);
    int getHoveredRow() const noexcept { return hoveredRow; }
    /** The mouse is at this point of the item list (outside it: nothing hovered). */
    void hoverAt (juce::Point<int> positionInItemList);
    juce::Rectangle<int> getPanelArea() const noexcept { return panel; }
    juce::Rectangle<int> getDetailArea() const noexcept { return detailArea; }
    juce::Rectangle<int> getToolArea() const noexcept { return toolArea; }
    juce::Rectangle<int> getOptionsArea() const noexcept { return optionsArea; }
    juce::TextEditor& getSearchBox() noexcept { return searchBox; }
    juce::ListBox& getCategoryList() noexcept { return categoryList; }
    juce::ListBox& getItemList() noexcept { return itemList; }
    juce::TextButton& getOpenButton() noexcept { return openButton; }
    juce::TextButton& getFooterActionButton() noexcept { return footerActionButton; }
    juce::TextButton& getManageButton() noexcept { return manageButton; }
    juce::TextButton& getCloseButton() noexcept { return closeButton; }
    /** The text of the detail area as it is drawn (first line, rest). */
    juce::StringArray getDetailText() const;

    void mouseDown (const juce::MouseEvent& event) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

protected:
    void rebuildCategories (const juce::String& previousCategory);
    void rebuildVisibleItems();
    void runAction (const Action& action);
    void runFooterAction();
    void showManageMenu();
    void updateFooter();
    void setHoveredRow (int row);
    void paintCategoryRow (int row, juce::Graphics& g, int width, int height, bool selected);
    void paintItemRow (int row, juce::Graphics& g, int width, int height, bool selected);

private:
    class SearchEditor : public PluginPlainTextEditor
    {
    public:
        explicit SearchEditor (PluginCatalogBrowser& b) : browser (b) {}
        bool keyPressed (const juce::KeyPress& key) override;

    private:
        PluginCatalogBrowser& browser;
    };

    class CategoryListModel : public juce::ListBoxModel
    {
    public:
        explicit CategoryListModel (PluginCatalogBrowser& b) : browser (b) {}
        int getNumRows() override;
        void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
        void selectedRowsChanged (int lastRowSelected) override;

    private:
        PluginCatalogBrowser& browser;
    };

    class ItemListModel : public juce::ListBoxModel
    {
    public:
        explicit ItemListModel (PluginCatalogBrowser& b) : browser (b) {}
        int getNumRows() override;
        void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
        void listBoxItemClicked (int row, const juce::MouseEvent& event) override;
        void listBoxItemDoubleClicked (int row, const juce::MouseEvent& event) override;
        void selectedRowsChanged (int lastRowSelected) override;
        void returnKeyPressed (int lastRowSelected) override;

    private:
        PluginCatalogBrowser& browser;
    };

    class ItemHoverTracker : public juce::MouseListener
    {
    public:
        explicit ItemHoverTracker (PluginCatalogBrowser& b) : browser (b) {}
        void mouseMove (const juce::MouseEvent& event) override;
        void mouseExit (const juce::MouseEvent& event) override;

    private:
        PluginCatalogBrowser& browser;
    };

    const Item* getVisibleItem (int row) const;

    Options options;
    std::vector<Item> items;
    std::vector<Category> categories;
    std::vector<int> visibleItems;
    juce::String currentItemId;
    OpenCallback onOpen;
    ActionsCallback getActions;
    ActionCallback onAction;
    CloseCallback onClose;
    SearchEditor searchBox { *this };
    CategoryListModel categoryModel { *this };
    ItemListModel itemModel { *this };
    ItemHoverTracker hoverTracker { *this };
    juce::ListBox categoryList { "Catalog categories", &categoryModel };
    juce::ListBox itemList { "Catalog items", &itemModel };
    juce::TextButton openButton { "Open" }, footerActionButton, manageButton { "Manage..." }, closeButton;
    juce::Rectangle<int> customPanel, panel, detailArea, toolArea, optionsArea;
    int selectedCategory = 0;
    int hoveredRow = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginCatalogBrowser)
};
