// A plain modal progress window for PluginProgressWindow: an alert window with the status
// line, a progress bar and a Cancel button. The task runs on a worker thread while the message
// thread keeps dispatching; Cancel (or any dismissal of the alert, a quit request included)
// asks the task to stop, and the window waits for it to return.
#pragma once

#include <common/util/PluginProgressWindow.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <mutex>

class PluginBasicProgressWindow : public PluginProgressWindow::Window
{
public:
    /** The alert is built with the default look-and-feel. Message thread. */
    explicit PluginBasicProgressWindow (const juce::String& title);
    ~PluginBasicProgressWindow() override;

    /** Makes PluginProgressWindow build these. */
    static void install();

    /** Message thread: shows the alert modally until the task has returned. False when the task
        returned false or the user cancelled; an exception of the task is thrown again here. */
    bool runTask (std::function<bool()> task) override;

    // Any thread.
    void setStatusMessage (const juce::String& message) override;
    void setProgress (double fraction) override;
    bool threadShouldExit() const override { return cancelled.load(); }
    bool isShowing() const override { return showing.load(); }

    /** The alert (to style it or, in tests, to dismiss it). */
    juce::AlertWindow& getAlertWindow() noexcept { return *alert; }
    /** The status and progress the alert shows now. Message thread. */
    const juce::String& getShownStatus() const noexcept { return shownStatus; }
    double getShownProgress() const noexcept { return shownProgress; }

private:
    /** Copies status and progress into the alert. Message thread. */
    void showPending();
    /** Sets both flags and wakes a waiting reportError. */
    void setFlags (bool nowCancelled, bool nowShowing);

    std::unique_ptr<juce::AlertWindow> alert;
    double shownProgress = 0.0; ///< read by the progress bar on the message thread
    juce::String shownStatus;
    std::atomic<double> progress { 0.0 };
    std::atomic<bool> cancelled { false }, showing { false };

    std::mutex statusLock;
    juce::String status;
    bool statusChanged = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginBasicProgressWindow)
};
