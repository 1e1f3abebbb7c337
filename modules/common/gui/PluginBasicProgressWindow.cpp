#include <common/gui/PluginBasicProgressWindow.h>

#include <chrono>
#include <exception>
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
    progress.store (juce::jlimit (0.0, 1.0, fraction));
}

void PluginBasicProgressWindow::showPending()
{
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
    alert->setMessage (message);
}

bool PluginBasicProgressWindow::runTask (std::function<bool()> task)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* messageManager = juce::MessageManager::getInstance();

    std::atomic<bool> finished { false };
    bool result = false;
    std::exception_ptr failure;

    cancelled = false;
    showPending();
    alert->enterModalState (true);
    showing = true;

    std::thread worker ([&] {
        try
        {
            result = task();
        }
        catch (...)
        {
            failure = std::current_exception();
        }
        finished = true;
    });

    while (! finished)
    {
        // A quit request ends the dispatch loop at once: the task is asked to stop and the
        // wait goes on without dispatching.
        if (messageManager->hasStopMessageBeenSent())
        {
            cancelled = true;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        else
        {
            messageManager->runDispatchLoopUntil (10);
        }
        showPending();
        if (! alert->isCurrentlyModal (false))
        {
            cancelled = true;
            showing = false;
        }
    }
    worker.join();

    if (alert->isCurrentlyModal (false))
        alert->exitModalState (0);
    alert->setVisible (false);
    showing = false;

    if (failure)
        std::rethrow_exception (failure);
    return result && ! cancelled;
}
