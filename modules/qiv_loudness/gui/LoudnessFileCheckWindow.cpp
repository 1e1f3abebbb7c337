/*
 * Builds the file-check window around its dialog, which the window owns as content, and hides the
 * window instead of destroying it when closed. show creates the window on first use in the
 * caller's pointer and raises it on every call, so the dialog's rows persist between openings.
 */
#include <qiv_loudness/gui/LoudnessFileCheckWindow.h>

#include <common/gui/PluginLookAndFeelManager.h>

LoudnessFileCheckWindow::LoudnessFileCheckWindow (PluginLookAndFeelManager& manager,
                                                  const std::optional<LoudnessFileCheck::Profile>& extraProfile)
    : juce::DocumentWindow ("Qiv File Check", juce::Colours::black, juce::DocumentWindow::closeButton, true)
{
    // The look-and-feel's window background applies, not a colour of the window's own.
    removeColour (juce::ResizableWindow::backgroundColourId);
    setUsingNativeTitleBar (false);
    setResizable (true, false);
    dialog = new LoudnessFileCheckDialog (manager, extraProfile);
    setContentOwned (dialog, true);
    manager.applyLookAndFeel (this);
    // The width and height here are the size the owned dialog gave the window, so the dialog's
    // initial size is also the smallest size allowed.
    setResizeLimits (getWidth(), getHeight(), maximumWidth, maximumHeight);
    centreWithSize (getWidth(), getHeight());
}

LoudnessFileCheckWindow::~LoudnessFileCheckWindow()
{
    clearContentComponent();
    setLookAndFeel (nullptr);
}

void LoudnessFileCheckWindow::closeButtonPressed()
{
    // Modal use ends the modal loop with result 0; otherwise the window only hides.
    if (isCurrentlyModal (false))
        exitModalState (0);
    else
        setVisible (false);
}

LoudnessFileCheckWindow& LoudnessFileCheckWindow::show (std::unique_ptr<LoudnessFileCheckWindow>& window, PluginLookAndFeelManager& manager)
{
    if (window == nullptr)
        window = std::make_unique<LoudnessFileCheckWindow> (manager, std::nullopt);
    window->setVisible (true);
    window->toFront (true);
    return *window;
}
