/*
 * Presents two text fields filled from the shared settings object: a read-only export directory
 * and an editable file-name pattern. Browse fills the directory field from a folder chooser. Reset
 * writes the default pattern into the settings at once. OK copies both fields into the settings.
 * OK and Cancel then close the enclosing dialog window with result 1 or 0. The settings are held
 * by reference, so they must outlive the dialog.
 */
#include <qiv_loudness/audiofile/LoudnessAudioFileExportDialog.h>

#include <qiv_loudness/settings/LoudnessGlobals.h>

LoudnessAudioFileExportDialog::LoudnessAudioFileExportDialog (LoudnessGlobals& g) : globals (g)
{
    // Read-only, so the directory can change only through Browse.
    directoryField.setReadOnly (true);
    directoryField.setText (globals.exportDirectory, false);
    patternField.setText (globals.exportPattern, false);

    // The destructor removes the listener from these same four buttons.
    for (auto* button : { &browseButton, &resetButton, &okButton, &cancelButton })
        button->addListener (this);

    for (juce::Component* child : std::initializer_list<juce::Component*> {
             &browseButton, &resetButton, &directoryLabel, &directoryField, &patternLabel, &patternField, &noteLabel,
             &okButton, &cancelButton })
        addAndMakeVisible (child);

    setSize (600, 140);
}

LoudnessAudioFileExportDialog::~LoudnessAudioFileExportDialog()
{
    for (auto* button : { &browseButton, &resetButton, &okButton, &cancelButton })
        button->removeListener (this);
}

void LoudnessAudioFileExportDialog::resized()
{
    using Item = juce::FlexItem;
    constexpr float rowHeight = 22.0f, labelWidth = 120.0f, gap = 8.0f;

    const auto row = [] (std::initializer_list<Item> items) {
        juce::FlexBox box;
        box.flexDirection = juce::FlexBox::Direction::row;
        for (const auto& item : items)
            box.items.add (item);
        return box;
    };

    auto row1 = row ({ Item (directoryLabel).withWidth (labelWidth), Item().withWidth (gap),
                       Item (directoryField).withFlex (1.0f), Item().withWidth (gap), Item (browseButton).withWidth (labelWidth) });
    auto row2 = row ({ Item (patternLabel).withWidth (labelWidth), Item().withWidth (gap),
                       Item (patternField).withFlex (1.0f), Item().withWidth (gap), Item (resetButton).withWidth (labelWidth) });
    // Empty items of the label and button widths keep the note aligned under the two fields.
    auto row3 = row ({ Item().withWidth (labelWidth), Item().withWidth (gap), Item (noteLabel).withFlex (1.0f),
                       Item().withWidth (gap), Item().withWidth (labelWidth) });
    // The leading flexible spacer pushes OK and Cancel to the right edge.
    auto row4 = row ({ Item().withFlex (1.0f), Item (okButton).withWidth (labelWidth), Item().withWidth (gap),
                       Item (cancelButton).withWidth (labelWidth) });

    juce::FlexBox column;
    column.flexDirection = juce::FlexBox::Direction::column;
    // At 600x140 the content area is 580x120, and the fixed items take 4*22 + 2*8 = 104. The
    // flexible spacer therefore gets 16, which keeps the buttons at the bottom.
    column.items.add (Item (row1).withHeight (rowHeight), Item().withHeight (gap), Item (row2).withHeight (rowHeight),
                      Item().withHeight (gap), Item (row3).withHeight (rowHeight), Item().withFlex (1.0f),
                      Item (row4).withHeight (rowHeight));
    column.performLayout (getLocalBounds().reduced (10));
}

void LoudnessAudioFileExportDialog::buttonClicked (juce::Button* button)
{
    if (button == &browseButton)
    {
        juce::FileChooser chooser ("Select export directory...",
                                   juce::File::getSpecialLocation (juce::File::userHomeDirectory), "*", true);
        // A cancelled chooser leaves the field as it was.
        if (chooser.browseForDirectory())
            directoryField.setText (chooser.getResult().getFullPathName(), false);
    }
    else if (button == &resetButton)
    {
        // Unlike edits typed into the fields, this is stored even if the dialog is later
        // cancelled.
        globals.exportPattern = defaultPattern;
        patternField.setText (globals.exportPattern, false);
    }
    else if (button == &okButton)
    {
        globals.exportDirectory = directoryField.getText();
        globals.exportPattern = patternField.getText();
        endModal (1);
    }
    else if (button == &cancelButton)
    {
        endModal (0);
    }
}

void LoudnessAudioFileExportDialog::endModal (int result)
{
    // Outside a DialogWindow nothing closes and the result is dropped.
    if (auto* window = findParentComponentOfClass<juce::DialogWindow>())
        window->exitModalState (result);
}
