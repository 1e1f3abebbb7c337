// The preset browser: the catalog browser filled with one item per entry of the merged preset
// list as the page set's preset box holds it, with previous, next and "Load Full Reset" buttons
// in its header and the three user-scope load options in its bottom row. Choosing an item
// selects the item of its id in the page set's preset combo box and applies it, as a choice in
// the combo box would. Owned by the page set; message thread only.
#pragma once

#include <common/gui/PluginCatalogBrowser.h>

class LoudnessGuiStandard;

class LoudnessPresetBrowser : public PluginCatalogBrowser
{
public:
    explicit LoudnessPresetBrowser (LoudnessGuiStandard& owner);
    ~LoudnessPresetBrowser() override;

    /** Refreshes the option toggles and the items, then shows the browser. */
    void showBrowser();
    /** One item per entry the page set's preset box was filled from, with the box's ids. */
    std::vector<Item> buildItems() const;
    /** The items of a preset list; the item with id selectedId (decimal) is current. */
    static std::vector<Item> buildItems (const juce::var& presets, int selectedId);
    static juce::String getPresetCategory (const juce::var& entry);
    static int getPresetCategoryOrder (const juce::var& entry);
    static juce::String getPresetTags (const juce::var& entry);

    /** Makes the preset combo box's selection the browser's current item. */
    void syncSelection();
    /** Previous (-1) or next (+1) visible item, opened without closing. */
    void stepItem (int delta);
    /** Selects the first preset of the list (when there is one) and closes. */
    void loadFullReset();

    juce::TextButton& getPreviousButton() noexcept { return previousButton; }
    juce::TextButton& getNextButton() noexcept { return nextButton; }
    juce::TextButton& getResetButton() noexcept { return resetButton; }
    juce::ToggleButton& getResetOnLoadToggle() noexcept { return resetOnLoadToggle; }
    juce::ToggleButton& getVisualsToggle() noexcept { return visualsToggle; }
    juce::ToggleButton& getRangesToggle() noexcept { return rangesToggle; }

    void resized() override;

private:
    PluginCatalogBrowser::Options makeOptions() const;
    juce::String getSelectedIdText() const;
    void openPreset (const juce::String& id);
    void readToggles();

    LoudnessGuiStandard& pageSet;
    juce::TextButton previousButton, nextButton, resetButton;
    juce::ToggleButton resetOnLoadToggle { "Reset on preset load" }, visualsToggle { "Load preset visuals" },
        rangesToggle { "Load preset ranges" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessPresetBrowser)
};
