// The content of the file-check window: a profile selector with optional custom limits, the
// action buttons, the results table (one row per file, the dialog is its model) and a status
// line. Files added by chooser or drop are measured behind a progress window and merged into
// the table; the rows can be saved as the HTML or CSV report.
#pragma once

#include <qiv_loudness/filecheck/LoudnessFileCheck.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <optional>
#include <vector>

class PluginLookAndFeelManager;
class PluginProgressWindow;

class LoudnessFileCheckDialog : public juce::Component, public juce::TableListBoxModel, public juce::FileDragAndDropTarget
{
public:
    static constexpr int numLimitFields = 5;
    static constexpr int defaultWidth = 1152;
    static constexpr int defaultHeight = 648;
    /** Tints of judged cells: within and outside the limits. */
    static constexpr juce::uint32 withinColour = 0x592f9e5f;
    static constexpr juce::uint32 outsideColour = 0x59d9483b;

    LoudnessFileCheckDialog (PluginLookAndFeelManager& manager, const std::optional<LoudnessFileCheck::Profile>& extraProfile);
    ~LoudnessFileCheckDialog() override;

    void lookAndFeelChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    // Results table model
    int getNumRows() override;
    void paintRowBackground (juce::Graphics& g, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool selected) override;
    juce::Component* refreshComponentForCell (int row, int columnId, bool selected, juce::Component* existing) override;
    juce::String getCellTooltip (int row, int columnId) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** Measures the files behind a progress window and merges the results into the table. */
    void checkFiles (const juce::StringArray& paths);
    /** The check's task: measures each path in turn into `results`; false when a file was
        cancelled (the remaining paths are then not measured). Worker thread or inline. */
    static bool runCheck (const juce::StringArray& paths, std::vector<LoudnessFileCheck::Result>& results,
                          PluginProgressWindow& progress);

    /** Re-reads the selectors and fields: profile, limits, status line, buttons, table, layout. */
    void updateProfileContext();

    /** The chooser actions. */
    void addFiles();
    void saveReport (bool html);
    /** Saves the report of all rows to `file` (the chooser's choice): refused when it is one of
        the listed audio files; otherwise, when the file exists, `confirmOverwrite` (if given) is
        asked first. The outcome goes to the status line. */
    void saveReportTo (const juce::File& file, bool html, const std::function<bool()>& confirmOverwrite = {});

    /** "Remove": the lowest selected row; "Clear": every row. */
    void removeSelectedRow();
    void clearRows();

    juce::String cellText (int row, int columnId) const;
    juce::String metricText (const LoudnessFileCheck::Result& result, LoudnessFileCheck::Metric metric) const;

    const std::vector<LoudnessFileCheck::Result>& getRows() const noexcept { return rows; }
    const std::vector<LoudnessFileCheck::Profile>& getProfiles() const noexcept { return profiles; }
    const LoudnessFileCheck::Profile& getCurrentProfile() const noexcept { return currentProfile; }
    bool areLimitsValid() const noexcept { return limitsValid; }
    bool isChecking() const noexcept { return checking; }

    juce::Label& getTitleLabel() noexcept { return titleLabel; }
    juce::ComboBox& getProfileBox() noexcept { return profileBox; }
    juce::ComboBox& getMetricBox() noexcept { return metricBox; }
    juce::TextEditor& getProfileContext() noexcept { return profileContext; }
    juce::Label& getLoudnessLabel() noexcept { return loudnessLabel; }
    juce::Label& getLimitLabel (int field) noexcept { return limitLabels[(std::size_t) field]; }
    juce::TextEditor& getLimitEditor (int field) noexcept { return limitEditors[(std::size_t) field]; }
    juce::TextButton& getAddButton() noexcept { return addButton; }
    juce::TextButton& getRecheckButton() noexcept { return recheckButton; }
    juce::TextButton& getRemoveButton() noexcept { return removeButton; }
    juce::TextButton& getClearButton() noexcept { return clearButton; }
    juce::TextButton& getSaveHtmlButton() noexcept { return saveHtmlButton; }
    juce::TextButton& getSaveCsvButton() noexcept { return saveCsvButton; }
    juce::TableListBox& getTable() noexcept { return table; }
    juce::Label& getStatusLabel() noexcept { return statusLabel; }

private:
    bool isCustomSelected() const;
    void rebuildLimitTooltips();
    /** The row of the result's file: the same text, or the same text in other letter case that
        names the same file on disk; -1 when none. */
    int findRowFor (const LoudnessFileCheck::Result& result) const;

    PluginLookAndFeelManager& manager;

    juce::Label titleLabel, descriptionLabel, targetLabel;
    juce::ComboBox profileBox;
    juce::TextEditor profileContext;
    juce::Label loudnessLabel;
    juce::ComboBox metricBox;
    std::array<juce::Label, numLimitFields> limitLabels;
    std::array<juce::TextEditor, numLimitFields> limitEditors;
    juce::TextButton addButton { "Add files ..." }, recheckButton { "Recheck all" }, removeButton { "Remove" },
        clearButton { "Clear" }, saveHtmlButton { "Save HTML ..." }, saveCsvButton { "Save CSV ..." };
    juce::TableListBox table;
    juce::Label statusLabel;

    std::vector<LoudnessFileCheck::Profile> profiles;
    LoudnessFileCheck::Profile currentProfile;
    std::vector<LoudnessFileCheck::Result> rows;
    bool limitsValid = true;
    bool checking = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessFileCheckDialog)
};
