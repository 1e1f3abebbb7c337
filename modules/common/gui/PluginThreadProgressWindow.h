// The progress window of the GUI: the toolkit's thread-with-progress window behind
// PluginProgressWindow. Its alert shows the status line (first "initializing ..."), a progress
// bar and one Cancel button; Escape does not cancel. The task runs on the window's worker thread
// while the message thread keeps dispatching; Cancel asks the task to stop and the window waits
// for it to return, however long it takes: the worker is never killed, so a cancelled task
// always leaves through its own clean-up.
#pragma once

#include <common/util/PluginProgressWindow.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>

class PluginThreadProgressWindow : public PluginProgressWindow::Window,
                                   private juce::ThreadWithProgressWindow,
                                   private juce::Thread::Listener
{
public:
    /** Message thread. */
    explicit PluginThreadProgressWindow (const juce::String& title);
    ~PluginThreadProgressWindow() override;

    /** Makes PluginProgressWindow build these; styler (may be empty) styles each new alert. */
    static void install (std::function<void (juce::AlertWindow&)> styler = {});

    /** Message thread: shows the alert modally until the task has returned, and returns the
        task's own result; an exception of the task is thrown again here. A quit request while
        it runs cancels the task and waits for it without dispatching. The component that held
        the keyboard focus before gets it back once the alert has gone, while it is shown and
        nothing else that is shown took the focus. */
    bool runTask (std::function<bool()> task) override;

    // Any thread.
    void setStatusMessage (const juce::String& text) override;
    void setProgress (double fraction) override { juce::ThreadWithProgressWindow::setProgress (fraction); }
    bool threadShouldExit() const override { return juce::Thread::threadShouldExit(); }
    bool isShowing() const override { return showing.load(); }

    /** The alert (to style it or, in tests, to dismiss it). */
    juce::AlertWindow* getAlertWindow() const { return juce::ThreadWithProgressWindow::getAlertWindow(); }
    /** The status last set (what the alert shows at its next timer tick). */
    juce::String getStatus() const;
    /** True when the last run ended by Cancel. */
    bool wasCancelled() const noexcept { return cancelledByUser; }

private:
    void run() override;
    void threadComplete (bool userPressedCancel) override;
    /** Cancel (or a stop) was signalled: a waiting reportError looks again. */
    void exitSignalSent() override { dismissalChanged(); }
    void setShowing (bool onScreen);

    std::function<bool()> task;
    bool result = false;
    std::exception_ptr failure;
    std::atomic<bool> showing { false }, completed { false };
    mutable std::mutex statusLock;
    juce::String status;
    bool cancelledByUser = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginThreadProgressWindow)
};
