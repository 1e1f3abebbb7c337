// The file-check window: a desktop window titled "Qiv File Check" around the file-check dialog,
// with tooltips. Closing it only hides it, so its rows stay until its owner destroys it.
#pragma once

#include <qiv_loudness/gui/LoudnessFileCheckDialog.h>

#include <memory>

class LoudnessFileCheckWindow : public juce::DocumentWindow
{
public:
    static constexpr int maximumWidth = 2400;
    static constexpr int maximumHeight = 1600;
    static constexpr int tooltipDelayMs = 1500;

    LoudnessFileCheckWindow (PluginLookAndFeelManager& manager, const std::optional<LoudnessFileCheck::Profile>& extraProfile);
    ~LoudnessFileCheckWindow() override;

    void closeButtonPressed() override;

    LoudnessFileCheckDialog& getDialog() noexcept { return *dialog; }

    /** What a "Check files ..." entry does: on the first call creates the window in `window`
        (with the manager and no extra profile), on every call shows it and brings it to front. */
    static LoudnessFileCheckWindow& show (std::unique_ptr<LoudnessFileCheckWindow>& window, PluginLookAndFeelManager& manager);

private:
    juce::TooltipWindow tooltipWindow { this, tooltipDelayMs };
    LoudnessFileCheckDialog* dialog = nullptr; ///< owned as the content

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessFileCheckWindow)
};
