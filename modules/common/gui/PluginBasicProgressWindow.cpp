/*
 * Runs a task on a worker thread while the message thread dispatches in 10 ms slices, copying what
 * the task posted into the modal alert between slices. Status crosses threads under statusLock
 * with a changed flag, and progress through an atomic. The task polls cancelled and showing
 * through threadShouldExit and isShowing.
 */
#include <common/gui/PluginBasicProgressWindow.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

PluginBasicProgressWindow::PluginBasicProgressWindow (const juce::String& title)
{
    JUCE_ASSERT_MESSAGE_THREAD
    alert.reset (juce::LookAndFeel::getDefaultLookAndFeel().createAlertWindow (title, {}, "Cancel", {}, {},
                                                                               juce::MessageBoxIconType::NoIcon, 1, nullptr));
    alert->setEscapeKeyCancels (true);
    alert->addProgressBarComponent (shownProgress);
}

PluginBasicProgressWindow::~PluginBasicProgressWindow()
{
    // The alert's progress bar refers to shownProgress, which, declared later, would otherwise be
    // destroyed before the alert.
    alert = nullptr;
}

void PluginBasicProgressWindow::install()
{
    PluginProgressWindow::setFactory ([] (const juce::String& title) -> std::unique_ptr<PluginProgressWindow::Window> {
        return std::make_unique<PluginBasicProgressWindow> (title);
    });
}

void PluginBasicProgressWindow::setStatusMessage (const juce::String& message)
{
    const std::lock_guard lock (statusLock);
    status = message;
    statusChanged = true;
}

void PluginBasicProgressWindow::setProgress (double fraction)
{
    // Clamped to 0..1: 1.5 shows as 1.0 and -0.2 as 0.0.
    progress.store (juce::jlimit (0.0, 1.0, fraction));
}

void PluginBasicProgressWindow::showPending()
{
    // Progress is copied on every call, but the message is only pushed to the alert when it
    // changed.
    shownProgress = progress.load();
    juce::String message;
    {
        const std::lock_guard lock (statusLock);
        if (! statusChanged)
            return;
        message = status;
        statusChanged = false;
    }
    shownStatus = message;
    // setMessage runs outside statusLock, so the worker's setStatusMessage never waits on alert
    // layout.
    alert->setMessage (message);
}

void PluginBasicProgressWindow::setFlags (bool nowCancelled, bool nowShowing)
{
    cancelled = nowCancelled;
    showing = nowShowing;
    dismissalChanged();
}

bool PluginBasicProgressWindow::runTask (std::function<bool()> task)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* messageManager = juce::MessageManager::getInstance();

    // The worker captures these locals by reference; worker.join below runs before they go out of
    // scope.
    std::atomic<bool> finished { false };
    bool result = false;
    std::exception_ptr failure;
    std::mutex finishLock;
    std::condition_variable finishedSignal;

    setFlags (false, true);
    showPending();
    alert->enterModalState (true);

    std::thread worker ([&] {
        try
        {
            result = task();
        }
        catch (...)
        {
            failure = std::current_exception();
        }
        {
            const std::lock_guard lock (finishLock);
            // Set under finishLock so the wait below cannot miss the notification.
            finished = true;
        }
        finishedSignal.notify_all();
    });

    while (! finished)
    {
        // A quit request ends the dispatch loop at once: the task is asked to stop and the
        // wait for it goes on without dispatching.
        if (messageManager->hasStopMessageBeenSent())
        {
            // The dispatch loop would return at once from now on, so this blocks on the worker
            // instead of spinning.
            setFlags (true, showing);
            std::unique_lock lock (finishLock);
            finishedSignal.wait (lock, [&finished] { return finished.load(); });
        }
        else
        {
            messageManager->runDispatchLoopUntil (10);
        }
        showPending();
        // The alert is no longer modal after Cancel, Escape or another dismissal, which counts as
        // a cancel.
        if (! alert->isCurrentlyModal (false))
            setFlags (true, false);
    }
    worker.join();

    if (alert->isCurrentlyModal (false))
        alert->exitModalState (0);
    alert->setVisible (false);
    setFlags (cancelled, false);

    if (failure)
        std::rethrow_exception (failure);
    // A cancelled run returns false even when the task itself returned true.
    return result && ! cancelled;
}
