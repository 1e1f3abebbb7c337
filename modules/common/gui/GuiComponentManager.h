// Named widgets created once: a component that owns one registry per widget kind (labels, groups,
// buttons, hyperlinks, list boxes), creates a widget on its first request (configured, visible,
// its own child) and hands the same object back on every later request, unchanged. Page layouts
// run on every resize and page switch and ask for their widgets by name each time.
//
// Beside it two layout records: GuiFlexBoxPool, a fixed pool of flex boxes a layout pass takes
// its rows and columns from, and GuiComponentRow, a right-aligned row of components.
//
// Message thread only.
#pragma once

#include <common/gui/PluginHyperlink.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>
#include <string>
#include <vector>

class GuiComponentManager : public juce::Component
{
public:
    /** Kinds told to componentCreated. */
    enum CreatedKind
    {
        createdGroup = 0,
        createdHyperlink = 2,
        createdListBox = 3
    };

    GuiComponentManager() = default;
    ~GuiComponentManager() override;

    /** The font of new labels and hyperlinks: the built-in monospace text font of height 13. */
    virtual juce::Font getDefaultFont();
    /** Told once per new group, hyperlink and list box (labels and buttons carry properties). */
    virtual void componentCreated (juce::Component& component, int kind);

    //==============================================================================
    // Get-or-create: the key names the widget; an existing widget comes back unchanged.
    /** Key text + suffix; a left-justified, non-editable label with the property "themed". */
    juce::Label& getLabel (const char* text, const char* suffix);
    /** Key title + suffix; a group with its title centred. */
    juce::GroupComponent& getGroup (const std::string& title, const std::string& suffix);
    /** Key as given; button name text, tooltip key, properties "themed" (and "symbolic"). */
    juce::TextButton& getIconButton (const juce::String& key, const juce::String& text, bool symbolic);
    /** Key text + suffix; a text starting with "<" is an icon token shown as its glyph. */
    juce::TextButton& getButton (const char* text, const char* suffix);
    /** Key name + suffix; always symbolic, showing the token's glyph. */
    juce::TextButton& getIconButtonForToken (const char* name, const char* token, const char* suffix);
    /** Key text; the default font, underlined only, not resized to the height, centred; it
        shows the keyboard focus outline (PluginHyperlink). */
    juce::HyperlinkButton& getHyperlink (const char* text, const char* url);
    /** Key name. */
    juce::ListBox& getListBox (const char* name, juce::ListBoxModel* model);

    /** The label of text + suffix, given the width (0: its text's width + 4), as a flex item. */
    juce::FlexItem getFittedLabel (float width, const char* text, const char* suffix);

    /** Sets every list box's model to none (before the models go). */
    void clearListBoxModels();
    /** Marks groups that stand right of another group on the same band ("groupDivider"), so the
        look-and-feel draws the two as one band. Run after the groups were placed. */
    void updateGroupDividers();

    /** Read access for tests and layouts. */
    const std::map<std::string, juce::GroupComponent>& getGroups() const noexcept { return groups; }
    bool hasLabel (const std::string& key) const { return labels.count (key) != 0; }
    bool hasButton (const std::string& key) const { return buttons.count (key) != 0; }

private:
    // Destroyed in reverse order: list boxes first, labels last.
    std::map<std::string, juce::Label> labels;
    std::map<std::string, juce::GroupComponent> groups;
    std::map<std::string, juce::TextButton> buttons;
    std::map<std::string, PluginHyperlink> hyperlinks;
    std::map<std::string, juce::ListBox> listBoxes;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuiComponentManager)
};

/** A fixed pool of flex boxes: a layout pass resets the count and takes its rows and columns in
    turn; the boxes stay valid until the next pass, so one box's items may name other boxes. */
class GuiFlexBoxPool
{
public:
    explicit GuiFlexBoxPool (int size) : boxes ((size_t) std::max (1, size)) {}

    /** A fresh box of the direction (juce::FlexBox::Direction: 0 row, 1 row reverse, 2 column,
        3 column reverse); a full pool hands out its last box again, unchanged. */
    juce::FlexBox& push (int direction);
    /** A row holding the component with flex-grow 1. */
    juce::FlexBox& pushItemRow (juce::Component* component);
    /** A row holding the manager's group of that title (empty suffix). */
    juce::FlexBox& pushGroupRow (GuiComponentManager& manager, const char* title);

    void reset() noexcept { count = 0; }
    int getCount() const noexcept { return count; }
    int getSize() const noexcept { return (int) boxes.size(); }

private:
    std::vector<juce::FlexBox> boxes;
    int count = 0;
};

/** A row of components standing right-aligned at y = 5 in its container, 4 pixels apart and 4
    pixels from the right edge, each keeping its own size; a null entry is an extra gap. */
struct GuiComponentRow
{
    juce::Component* container = nullptr;
    std::vector<juce::Component*> components;

    void layout();
};
