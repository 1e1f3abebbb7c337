/*
 * Dialog component that lists measured audio files in a table and checks each one against a
 * built-in target profile or custom limits. Files arrive from the add button, a drop or a recheck;
 * checkFiles measures them behind a progress window, then merges the results into rows by path.
 * updateProfileContext is the central refresh: it rebuilds currentProfile from the selection or
 * the custom fields, sets limitsValid, the status text and the button states, then refreshes the
 * table and the layout. Cells, tooltips and saved reports all read currentProfile and limitsValid.
 * saveReportTo refuses any target that is one of the listed input files.
 */
#include <qiv_loudness/gui/LoudnessFileCheckDialog.h>

#include <qiv_loudness/filecheck/LoudnessFileCheckMeasurement.h>
#include <qiv_loudness/filecheck/LoudnessFileCheckReports.h>
#include <common/gui/PluginBasicProgressWindow.h>
#include <common/gui/PluginThreadProgressWindow.h>
#include <common/gui/PluginLookAndFeelManager.h>
#include <common/util/PluginPaths.h>
#include <common/util/PluginProgressWindow.h>
#include <common/util/PluginShownText.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace LoudnessFileCheck;

namespace
{
// Column id firstMetricColumn + i shows metricColumns[i]; ids 1 to 3 are File, Result and Seconds.
constexpr std::array<Metric, numMetrics> metricColumns { Integrated, Rms, Lra, SamplePeak, TruePeak };
constexpr int firstMetricColumn = 4;

// One custom-limit editor: its label text, its starting text, and the metric and word used in its
// tooltip. When loudness is set, the metric comes from the loudness box instead of the metric
// field.
struct LimitField
{
    const char* caption;
    const char* initialText;
    bool loudness; ///< follows the selected loudness metric
    Metric metric;
    const char* word;
};

// updateProfileContext reads the editors by index in this order: 0 minimum, 1 maximum, 2 true
// peak, 3 sample peak, 4 LRA. Empty starting text means no limit.
constexpr std::array<LimitField, LoudnessFileCheckDialog::numLimitFields> limitFields { {
    { "Minimum", "-24", true, Integrated, "minimum" },
    { "Maximum", "-22", true, Integrated, "maximum" },
    { "True peak max", "-1", false, TruePeak, "maximum" },
    { "Sample peak max", "", false, SamplePeak, "maximum" },
    { "LRA max", "", false, Lra, "maximum" },
} };

// Matched by index to the buttons array in the constructor: add, recheck, remove, clear, save
// HTML, save CSV.
const char* const buttonTooltips[] { "Add WAV or FLAC files and measure them",
                                     "Measure every listed file again",
                                     "Remove the selected file from the list",
                                     "Remove all files from the list",
                                     "Save a readable report for all listed files",
                                     "Save a spreadsheet summary of all listed files" };

juce::String headerOf (Metric metric)
{
    return metricName (metric) + " (" + metricUnit (metric) + ")";
}

juce::String metricDescription (Metric metric)
{
    switch (metric)
    {
        case Integrated:
            return "BS.1770 gated loudness with channel-layout weighting (LFE excluded); needs at least 400 ms of measurable audio.";
        case Rms: return "Averages all channels, including LFE and silence.";
        case Lra:
            return "EBU Tech 3342 loudness range; needs at least 3 seconds, and below 60 seconds it is provisional and its limit is not evaluated.";
        case SamplePeak: return "Highest absolute sample across channels.";
        case TruePeak: return "Highest reconstructed peak across channels.";
    }
    return {};
}

/** The file's name: the text after the last path separator. */
juce::String fileNameOf (const juce::String& path)
{
    // fromLastOccurrenceOf returns the whole string when no separator is found, so a bare name
    // comes back unchanged.
    return path.fromLastOccurrenceOf (juce::File::getSeparatorString(), false, false);
}

/** Up to six significant digits without forced decimals (44100 prints as 44100). */
juce::String shortNumber (double value)
{
    // %g keeps at most six significant digits: 44100 gives "44100", 88200.5 gives "88200.5" and
    // 1234567 gives "1.23457e+06". 64 bytes hold any double in this form.
    char text[64];
    std::snprintf (text, sizeof (text), "%g", value);
    return text;
}

bool isMetricColumn (int columnId)
{
    // With numMetrics of 5, this is ids 4 to 8; id 9 is not a metric column.
    return columnId >= firstMetricColumn && columnId < firstMetricColumn + numMetrics;
}

Metric metricOfColumn (int columnId)
{
    // Does no bounds check of its own; callers test isMetricColumn first.
    return metricColumns[(std::size_t) (columnId - firstMetricColumn)];
}

/** Files that are one on disk (the same device and inode). */
bool sameFileOnDisk (const juce::String& a, const juce::String& b)
{
    const auto first = takeFileSnapshot (resolvePath (a));
    const auto second = takeFileSnapshot (resolvePath (b));
    // A failed snapshot is all zero, so its zero inode never matches, and two names that cannot be
    // read are treated as different files.
    return first.inode != 0 && first.device == second.device && first.inode == second.inode;
}
} // namespace

LoudnessFileCheckDialog::LoudnessFileCheckDialog (PluginLookAndFeelManager& lookAndFeelManager,
                                                  const std::optional<Profile>& extraProfile)
    : manager (lookAndFeelManager)
{
    titleLabel.setText ("File Check", juce::dontSendNotification);
    titleLabel.setFont (manager.getTextFont (26.0f));
    descriptionLabel.setText ("Check finished audio against selected limits. Drop WAV or FLAC files here.", juce::dontSendNotification);
    targetLabel.setText ("Target", juce::dontSendNotification);
    loudnessLabel.setText ("Loudness", juce::dontSendNotification);

    profileBox.setTitle ("Target");
    profileBox.setTooltip ("Reference target or custom limits used to evaluate each file");
    metricBox.setTitle ("Loudness measurement");
    metricBox.setTooltip ("Measurement the minimum and maximum apply to");

    // A given extra profile goes first, so it becomes the default selection. Item ids are index +
    // 1 because ComboBox reserves id 0 for no selection; Custom limits takes the id after the last
    // profile.
    profiles = builtInProfiles();
    if (extraProfile.has_value())
        profiles.insert (profiles.begin(), *extraProfile);
    for (std::size_t i = 0; i < profiles.size(); ++i)
        profileBox.addItem (profiles[i].name, (int) i + 1);
    profileBox.addItem ("Custom limits", (int) profiles.size() + 1);
    profileBox.setSelectedId (1, juce::dontSendNotification);

    // Ids are Metric + 1, and rebuildLimitTooltips and updateProfileContext cast id - 1 back to
    // Metric, so ids 1 and 2 must equal Integrated + 1 and Rms + 1.
    metricBox.addItem (headerOf (Integrated), 1);
    metricBox.addItem (headerOf (Rms), 2);
    metricBox.setSelectedId (1, juce::dontSendNotification);

    for (std::size_t i = 0; i < limitFields.size(); ++i)
    {
        limitLabels[i].setText (limitFields[i].caption, juce::dontSendNotification);
        limitEditors[i].setFont (manager.getTextFont (13.0f));
        limitEditors[i].setText (limitFields[i].initialText, false);
        limitEditors[i].setTitle (limitFields[i].caption);
        // Every edit re-validates the limits and refreshes the table, so invalid text disables
        // saving at once.
        limitEditors[i].onTextChange = [this] { updateProfileContext(); };
    }
    profileBox.onChange = [this] { updateProfileContext(); };
    metricBox.onChange = [this] { updateProfileContext(); };

    juce::TextButton* const buttons[] { &addButton, &recheckButton, &removeButton, &clearButton, &saveHtmlButton, &saveCsvButton };
    for (std::size_t i = 0; i < std::size (buttons); ++i)
    {
        buttons[i]->setTooltip (buttonTooltips[i]);
        buttons[i]->getProperties().set ("themed", true);
    }
    addButton.onClick = [this] { addFiles(); };
    // Collects every listed path; checkFiles then replaces each row unless that file's new
    // measurement was cancelled.
    recheckButton.onClick = [this] {
        juce::StringArray paths;
        for (const auto& row : rows)
            paths.add (row.path);
        checkFiles (paths);
    };
    removeButton.onClick = [this] { removeSelectedRow(); };
    clearButton.onClick = [this] { clearRows(); };
    saveHtmlButton.onClick = [this] { saveReport (true); };
    saveCsvButton.onClick = [this] { saveReport (false); };

    table.setModel (this);
    table.setTitle ("File check results");
    table.setRowHeight (32);
    auto& header = table.getHeader();
    // Column ids are 1 for File, 2 for Result and 3 for Seconds; cellText and getCellTooltip
    // switch on these numbers.
    header.addColumn ("File", 1, 235, 140, 1600);
    header.addColumn ("Result", 2, 150, 100, 400);
    header.addColumn ("Seconds", 3, 80, 65, 150);
    const auto headerFont = manager.getTextFont (13.0f);
    for (std::size_t i = 0; i < metricColumns.size(); ++i)
    {
        const auto name = headerOf (metricColumns[i]);
        // Header text width plus 12 pixels of padding, at least 80; for example, a header 100.4 px
        // wide gives 113.
        const int width = std::max (80, (int) std::ceil (headerFont.getStringWidthFloat (name)) + 12);
        header.addColumn (name, firstMetricColumn + (int) i, width, width, 240);
    }
    header.setStretchToFitActive (true);

    profileContext.setMultiLine (true, true);
    profileContext.setReadOnly (true);
    profileContext.setCaretVisible (false);
    profileContext.setFont (manager.getTextFontAlt (14.0f));
    profileContext.setTitle ("Profile context");

    for (auto* child : std::initializer_list<juce::Component*> { &titleLabel, &descriptionLabel, &targetLabel, &profileBox,
                                                                 &profileContext, &loudnessLabel, &metricBox })
        addAndMakeVisible (child);
    for (std::size_t i = 0; i < limitFields.size(); ++i)
    {
        addAndMakeVisible (limitLabels[i]);
        addAndMakeVisible (limitEditors[i]);
    }
    for (auto* button : buttons)
        addAndMakeVisible (button);
    addAndMakeVisible (table);
    addAndMakeVisible (statusLabel);

    manager.applyLookAndFeel (this);
    setSize (defaultWidth, defaultHeight);
    // Sets currentProfile, the status text and the button states before any row exists.
    updateProfileContext();
}

LoudnessFileCheckDialog::~LoudnessFileCheckDialog()
{
    // The table outlives this body, since members are destroyed afterwards, so its pointer back to
    // the dialog is cleared first.
    table.setModel (nullptr);
    setLookAndFeel (nullptr);
}

//==============================================================================
void LoudnessFileCheckDialog::lookAndFeelChanged()
{
    const auto colour = findColour (juce::TextEditor::textColourId);
    // The placeholder uses half the text alpha; for example, alpha 255 gives 128 after rounding.
    const auto placeholder = colour.withAlpha ((juce::uint8) std::min (255, (int) std::lround (colour.getAlpha() * 0.5)));
    // With true as the second argument, text typed later also takes the new colour.
    profileContext.applyColourToAllText (colour, true);
    profileContext.repaint();
    for (auto& editor : limitEditors)
    {
        editor.applyColourToAllText (colour, true);
        editor.setTextToShowWhenEmpty ("No limit", placeholder);
        editor.repaint();
    }
    // Makes refreshComponentForCell run again, so the cell labels pick up the new colours.
    table.updateContent();
    repaint();
}

void LoudnessFileCheckDialog::paint (juce::Graphics& g)
{
    g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
}

void LoudnessFileCheckDialog::resized()
{
    // Bands are taken from the top in a fixed order. The custom row gets space only while custom
    // limits are selected; otherwise its controls get empty bounds, besides being hidden by
    // updateProfileContext.
    auto area = getLocalBounds().reduced (20);

    titleLabel.setBounds (area.removeFromTop (36));
    descriptionLabel.setBounds (area.removeFromTop (28));
    area.removeFromTop (10);
    {
        auto row = area.removeFromTop (30);
        targetLabel.setBounds (row.removeFromLeft (60));
        profileBox.setBounds (row.removeFromLeft (390));
    }
    area.removeFromTop (8);
    profileContext.setBounds (area.removeFromTop (70));
    area.removeFromTop (10);

    if (isCustomSelected())
    {
        auto row = area.removeFromTop (54);
        auto first = row.removeFromLeft (175);
        loudnessLabel.setBounds (first.removeFromTop (23));
        metricBox.setBounds (first);
        // Each pass takes the remaining width divided by the fields left, so rounding leftovers go
        // to the last column. For example, with 800 px after the metric box: a 10 px gap, then 790
        // / 5 = 158, then a gap and 622 / 4 = 155.
        for (int left = numLimitFields; left > 0; --left)
        {
            row.removeFromLeft (10);
            auto column = row.removeFromLeft (row.getWidth() / left);
            const auto i = (std::size_t) (numLimitFields - left);
            limitLabels[i].setBounds (column.removeFromTop (23));
            limitEditors[i].setBounds (column);
        }
    }
    else
    {
        loudnessLabel.setBounds ({});
        metricBox.setBounds ({});
        for (std::size_t i = 0; i < limitFields.size(); ++i)
        {
            limitLabels[i].setBounds ({});
            limitEditors[i].setBounds ({});
        }
    }

    area.removeFromTop (16);
    {
        auto row = area.removeFromTop (32);
        for (auto* button : { &addButton, &recheckButton, &removeButton, &clearButton })
        {
            button->setBounds (row.removeFromLeft (112));
            row.removeFromLeft (8);
        }
        // The save buttons are anchored to the right edge, so the space that changes with the
        // width falls between the two button groups.
        saveCsvButton.setBounds (row.removeFromRight (116));
        row.removeFromRight (8);
        saveHtmlButton.setBounds (row.removeFromRight (116));
    }
    area.removeFromTop (12);
    // The status line is taken from the bottom before the table, and the table gets whatever
    // height is left.
    statusLabel.setBounds (area.removeFromBottom (28));
    area.removeFromBottom (8);
    table.setBounds (area);
}

//==============================================================================
bool LoudnessFileCheckDialog::isCustomSelected() const
{
    // Custom limits is the item after all profiles, so its index equals profiles.size(); index -1
    // (nothing selected) is not custom.
    return profileBox.getSelectedItemIndex() == (int) profiles.size();
}

void LoudnessFileCheckDialog::rebuildLimitTooltips()
{
    const auto loudness = (Metric) (metricBox.getSelectedId() - 1);
    for (std::size_t i = 0; i < limitFields.size(); ++i)
    {
        const auto metric = limitFields[i].loudness ? loudness : limitFields[i].metric;
        limitEditors[i].setTooltip (metricName (metric) + " " + limitFields[i].word + " in " + metricUnit (metric)
                                    + ". Leave blank for no limit.");
    }
}

void LoudnessFileCheckDialog::updateProfileContext()
{
    const bool custom = isCustomSelected();
    loudnessLabel.setVisible (custom);
    metricBox.setVisible (custom);
    for (std::size_t i = 0; i < limitFields.size(); ++i)
    {
        limitLabels[i].setVisible (custom);
        limitEditors[i].setVisible (custom);
    }
    // Rebuilt on every refresh because the two loudness fields name whichever metric the loudness
    // box now holds.
    rebuildLimitTooltips();

    // Built-in profiles count as valid; for custom limits, the result of customProfile becomes
    // limitsValid.
    limitsValid = true;
    if (custom)
    {
        CustomFields fields;
        fields.loudnessMetric = (Metric) (metricBox.getSelectedId() - 1);
        fields.minimum = limitEditors[0].getText();
        fields.maximum = limitEditors[1].getText();
        fields.truePeakMaximum = limitEditors[2].getText();
        fields.samplePeakMaximum = limitEditors[3].getText();
        fields.lraMaximum = limitEditors[4].getText();
        limitsValid = customProfile (fields, currentProfile);
    }
    else
    {
        const int index = profileBox.getSelectedItemIndex();
        // With no selection (index -1), the previous currentProfile is kept.
        if (index >= 0 && index < (int) profiles.size())
            currentProfile = profiles[(std::size_t) index];
    }

    profileContext.setText (currentProfile.note, false);

    juce::String status;
    // Invalid limits take priority over the empty-list hint, and the empty-list hint over the file
    // count.
    if (! limitsValid)
        status = "Enter finite numbers, minimum <= maximum, and a nonnegative LRA limit.";
    else if (rows.empty())
        status = "Add or drop WAV or FLAC files to check them.";
    else
        status = juce::String ((int) rows.size()) + " file(s). Hover over a result or value for its limit and status.";
    statusLabel.setText (status, juce::dontSendNotification);

    const bool hasRows = ! rows.empty();
    // Saving needs both valid limits and rows, while recheck, remove and clear need only rows.
    saveHtmlButton.setEnabled (limitsValid && hasRows);
    saveCsvButton.setEnabled (limitsValid && hasRows);
    recheckButton.setEnabled (hasRows);
    removeButton.setEnabled (hasRows);
    clearButton.setEnabled (hasRows);
    addButton.setEnabled (true);

    table.updateContent();
    table.repaint();
    // Lays out again because the custom row may have just appeared or disappeared.
    resized();
}

//==============================================================================
void LoudnessFileCheckDialog::removeSelectedRow()
{
    // Removes only the first selected row; out-of-range or missing selections change nothing.
    const int selected = table.getSelectedRows().isEmpty() ? -1 : table.getSelectedRows()[0];
    if (selected >= 0 && selected < (int) rows.size())
        rows.erase (rows.begin() + selected);
    // Cleared because the row indices after the removed row have shifted.
    table.deselectAllRows();
    updateProfileContext();
}

void LoudnessFileCheckDialog::clearRows()
{
    rows.clear();
    table.deselectAllRows();
    updateProfileContext();
}

void LoudnessFileCheckDialog::addFiles()
{
    juce::FileChooser chooser ("Check finished audio files", juce::File(), "*.wav;*.flac");
    // Returns false when the chooser is cancelled, and then nothing is checked.
    if (! chooser.browseForMultipleFilesToOpen())
        return;
    juce::StringArray paths;
    for (const auto& file : chooser.getResults())
        paths.add (file.getFullPathName());
    checkFiles (paths);
}

int LoudnessFileCheckDialog::findRowFor (const Result& result) const
{
    // Another letter case merges only where it names the same file: on a file system that
    // tells letter case apart, two such names are two files, each with its own row.
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].path == result.path
            || (rows[i].path.equalsIgnoreCase (result.path) && sameFileOnDisk (rows[i].path, result.path)))
            return (int) i;
    // Gives the index of the first matching row, or -1 when the result names a file not yet
    // listed.
    return -1;
}

void LoudnessFileCheckDialog::checkFiles (const juce::StringArray& paths)
{
    // A drop or click that arrives while a check runs is ignored; ScopedValueSetter puts checking
    // back to false on every way out.
    if (paths.isEmpty() || checking)
        return;
    const juce::ScopedValueSetter<bool> busy (checking, true);

    std::vector<Result> results;
    {
        PluginProgressWindow progress ("Checking finished audio ...");
        // The progress window can be of either kind; each gets the dialog's look and feel, one
        // through a pointer and the other through a reference.
        if (auto* window = dynamic_cast<PluginThreadProgressWindow*> (progress.getWindow()))
            manager.applyLookAndFeel (window->getAlertWindow());
        else if (auto* basic = dynamic_cast<PluginBasicProgressWindow*> (progress.getWindow()))
            manager.applyLookAndFeel (&basic->getAlertWindow());
        // After run returns, results hold every file measured so far, including a cancelled one if
        // there was one.
        progress.run ([&paths, &results, &progress] { return runCheck (paths, results, progress); });

        // A new path adds a row, even a cancelled one; a listed path is replaced only by a
        // non-cancelled result, so a cancelled recheck keeps the old values. Rows added earlier in
        // this loop are searched too, so a path given twice ends as one row.
        for (auto& result : results)
        {
            const int row = findRowFor (result);
            if (row < 0)
                rows.push_back (std::move (result));
            else if (result.state != ScanState::Cancelled)
                rows[(std::size_t) row] = std::move (result);
        }

        // Refreshes before selecting, so the table already knows the new row count.
        updateProfileContext();
        if (! rows.empty())
        {
            // Selects and scrolls to the last row, where any newly added file appears.
            table.selectRow ((int) rows.size() - 1);
            table.scrollToEnsureRowIsOnscreen ((int) rows.size() - 1);
        }
    }
}

// Each file's fraction is scaled into its share of the whole bar; for example, file 2 of 4 (i = 1)
// at 0.5 reports (1 + 0.5) / 4 = 0.375. A false from progress cancels the measurement, and the
// loop stops after the first Cancelled result, returning false.
bool LoudnessFileCheckDialog::runCheck (const juce::StringArray& paths, std::vector<Result>& results, PluginProgressWindow& progress)
{
    const int count = paths.size();
    for (int i = 0; i < count; ++i)
    {
        const auto file = resolvePath (paths[i]);
        // The status shows the name and the position, such as "a.wav (2/5)".
        progress.setStatus (fileNameOf (shownPath (file)) + " (" + juce::String (i + 1) + "/" + juce::String (count) + ")");
        results.push_back (measure (file, [&progress, i, count] (double fraction) {
            return progress.progress (((double) i + fraction) / (double) count);
        }));
        if (results.back().state == ScanState::Cancelled)
            return false;
    }
    return true;
}

//==============================================================================
void LoudnessFileCheckDialog::saveReport (bool html)
{
    // Repeats the check behind the save buttons' enabled state.
    if (! limitsValid || rows.empty())
        return;
    const juce::String suffix = html ? "html" : "csv";
    juce::FileChooser chooser ("Save file-check report",
                               juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Qiv File Check." + suffix),
                               "*." + suffix);
    // The chooser does not ask about an existing file itself: an input is refused before any
    // question is asked.
    if (! chooser.browseForFileToSave (false))
        return;
    const auto file = chooser.getResult();
    // The question is passed in rather than asked here, so saveReportTo first refuses input files.
    // With a null callback, an existing file is replaced without asking.
    saveReportTo (file, html, [this, &file] {
        return juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::WarningIcon, "Overwrite?",
                                                   shownText (file.getFileName()) + " already exists. Replace it with the report?", "Replace",
                                                   "Cancel", this);
    });
}

void LoudnessFileCheckDialog::saveReportTo (const juce::File& file, bool html, const std::function<bool()>& confirmOverwrite)
{
    // An empty File, as from a chooser that returned nothing, is ignored.
    if (! limitsValid || rows.empty() || file == juce::File())
        return;

    // As on the command line: names compared as the file system compares them, so a link, a
    // hard link or ".." cannot hide an input.
    const auto target = PluginFileIdentity::of (file);
    // Every listed input blocks the save, whatever its scan state.
    for (const auto& row : rows)
        if (target.isSameFileAs (PluginFileIdentity::of (resolvePath (row.path))))
        {
            statusLabel.setText ("A report cannot overwrite an input audio file.", juce::dontSendNotification);
            return;
        }
    // Asked only after the input check passes, and only when a regular file already exists there.
    if (confirmOverwrite != nullptr && file.existsAsFile() && ! confirmOverwrite())
    {
        statusLabel.setText ("Not saved: " + shownPath (file) + " is kept.", juce::dontSendNotification);
        return;
    }

    // The namespace is needed because the bool parameter named html hides the report function.
    const auto text = html ? LoudnessFileCheck::html (rows, currentProfile) : csv (rows, currentProfile);
    const auto written = writeReportText (file, text);
    statusLabel.setText ((written.wasOk() ? "Saved " : "Could not save ") + shownPath (file), juce::dontSendNotification);
}

//==============================================================================
bool LoudnessFileCheckDialog::isInterestedInFileDrag (const juce::StringArray& files)
{
    // Refusing drags while a check runs keeps a drop from starting a second check; checkFiles
    // guards against this as well.
    return ! files.isEmpty() && ! checking;
}

void LoudnessFileCheckDialog::filesDropped (const juce::StringArray& files, int, int)
{
    checkFiles (files);
}

//==============================================================================
int LoudnessFileCheckDialog::getNumRows()
{
    return (int) rows.size();
}

// Selected rows invert by filling with the text colour; odd rows shift 3% toward the opposite
// colour for striping.
void LoudnessFileCheckDialog::paintRowBackground (juce::Graphics& g, int row, int, int, bool selected)
{
    const auto text = table.findColour (juce::ListBox::textColourId);
    const auto background = table.findColour (juce::ListBox::backgroundColourId);
    auto base = selected ? text : background;
    if (row % 2 != 0)
        base = base.interpolatedWith (selected ? background : text, 0.03f);
    g.fillAll (base);
}

// Every cell is a Label from refreshComponentForCell, so nothing is painted here.
void LoudnessFileCheckDialog::paintCell (juce::Graphics&, int, int, int, int, bool)
{
}

juce::Component* LoudnessFileCheckDialog::refreshComponentForCell (int row, int columnId, bool selected, juce::Component* existing)
{
    // Reuses the label the table hands back and replaces any other kind of component; the table
    // owns what is returned.
    auto* label = dynamic_cast<juce::Label*> (existing);
    if (label == nullptr)
    {
        delete existing;
        label = new juce::Label();
    }

    label->setText (cellText (row, columnId), juce::dontSendNotification);
    label->setTitle (table.getHeader().getColumnName (columnId));
    const auto font = manager.getTextFont (14.0f);
    // The font is set only when it differs from the current one.
    if (label->getFont() != font)
        label->setFont (font);
    // Selected rows swap the colours to match the inverted fill from paintRowBackground.
    label->setColour (juce::Label::textColourId,
                      table.findColour (selected ? juce::ListBox::backgroundColourId : juce::ListBox::textColourId));

    std::optional<Status> status;
    // Only the Result column, with the summary, and the metric columns get a status; with invalid
    // limits nothing is evaluated and no cell is tinted.
    if (limitsValid && row >= 0 && row < (int) rows.size())
    {
        const auto& result = rows[(std::size_t) row];
        if (columnId == 2)
            status = result.summarize (currentProfile);
        else if (isMetricColumn (columnId))
            status = result.evaluate (currentProfile, metricOfColumn (columnId));
    }
    auto tint = juce::Colours::transparentBlack;
    if (status == Status::WithinRange)
        tint = juce::Colour (withinColour);
    else if (status == Status::OutsideRange)
        tint = juce::Colour (outsideColour);
    label->setColour (juce::Label::backgroundColourId, tint);
    // NotEvaluated gets neither a tint nor a description; the other statuses put their name in the
    // description.
    label->setDescription (status.has_value() && *status != Status::NotEvaluated ? statusName (*status) : juce::String());

    label->setBorderSize ({ 0, 8, 0, 8 });
    // Clicks pass through to the table, so rows can still be selected.
    label->setInterceptsMouseClicks (false, false);
    return label;
}

juce::String LoudnessFileCheckDialog::cellText (int row, int columnId) const
{
    if (row < 0 || row >= (int) rows.size())
        return {};
    const auto& result = rows[(std::size_t) row];
    switch (columnId)
    {
        case 1: return fileNameOf (shownText (result.path));
        // Shows "Invalid limits" instead of a verdict while the custom fields do not form a
        // profile.
        case 2: return limitsValid ? resultText (result, currentProfile) : juce::String ("Invalid limits");
        // Duration to three decimals; for example, 132300 frames at 44100 Hz gives "3.000".
        case 3: return result.sampleRate > 0.0 ? juce::String ((double) result.frames / result.sampleRate, 3) : juce::String ("Unavailable");
        default: break;
    }
    if (isMetricColumn (columnId))
        return valueText (result.values[(std::size_t) metricOfColumn (columnId)]);
    return {};
}

juce::String LoudnessFileCheckDialog::metricText (const Result& result, Metric metric) const
{
    const double value = result.values[(std::size_t) metric];
    auto text = metricName (metric) + ": " + valueText (value);
    // A NaN value is shown without its unit.
    if (! std::isnan (value))
        text << " " << metricUnit (metric);
    if (! limitsValid)
        return text + ", invalid limits";
    // A metric the profile sets no limit for is reported as having none instead of being given a
    // status.
    if (! currentProfile.findLimit (metric).has_value())
        return text + ", no limit selected";
    return text + ", " + statusName (result.evaluate (currentProfile, metric)).toLowerCase() + " (limit "
         + limitText (currentProfile, metric) + ")";
}

juce::String LoudnessFileCheckDialog::getCellTooltip (int row, int columnId)
{
    if (row < 0 || row >= (int) rows.size())
        return {};
    const auto& result = rows[(std::size_t) row];
    switch (columnId)
    {
        case 1: return shownText (result.path) + "\nMeasured " + measuredAtText (result);
        case 2:
        {
            auto text = cellText (row, columnId);
            // Each limit of the profile is listed only for a complete result and valid limits;
            // otherwise the tooltip is just the verdict text.
            if (limitsValid && result.state == ScanState::Complete)
                for (const auto& limit : currentProfile.limits)
                    text << "\n"
                         << metricText (result, limit.metric);
            return text;
        }
        case 3:
            // Uses shortNumber, so the rate reads "44100 Hz" and not a fixed number of decimals.
            if (result.sampleRate > 0.0)
                return shortNumber (result.sampleRate) + " Hz, " + juce::String (result.channels) + " channel(s), " + result.layout;
            return cellText (row, columnId);
        default: break;
    }
    if (isMetricColumn (columnId))
        return metricDescription (metricOfColumn (columnId)) + "\n" + metricText (result, metricOfColumn (columnId));
    return {};
}
