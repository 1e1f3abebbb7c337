// The content of the standalone program's "Batch Export" window: the export folder (chosen with
// "Browse...") and the file-name pattern, stored in the global settings on "OK" ("Reset" stores
// the default pattern at once).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class LoudnessGlobals;

class LoudnessAudioFileExportDialog : public juce::Component, public juce::Button::Listener
{
public:
    static constexpr const char* defaultPattern = "%filename%-optimized";

    explicit LoudnessAudioFileExportDialog (LoudnessGlobals& globals);
    ~LoudnessAudioFileExportDialog() override;

    void resized() override;
    void buttonClicked (juce::Button* button) override;

    /** The children, for the window's owner and the tests. */
    juce::TextEditor& getDirectoryField() noexcept { return directoryField; }
    juce::TextEditor& getPatternField() noexcept { return patternField; }
    juce::TextButton& getBrowseButton() noexcept { return browseButton; }
    juce::TextButton& getResetButton() noexcept { return resetButton; }
    juce::TextButton& getOkButton() noexcept { return okButton; }
    juce::TextButton& getCancelButton() noexcept { return cancelButton; }

private:
    void endModal (int result);

    LoudnessGlobals& globals;
    juce::Label directoryLabel { {}, "Export Directory:" };
    juce::Label patternLabel { {}, "Filename Pattern:" };
    juce::TextEditor directoryField;
    juce::TextEditor patternField;
    juce::Label noteLabel { {}, "Note: Enter %filename% for input filename" };
    juce::TextButton browseButton { "Browse..." };
    juce::TextButton resetButton { "Reset" };
    juce::TextButton okButton { "OK" };
    juce::TextButton cancelButton { "Cancel" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessAudioFileExportDialog)
};
