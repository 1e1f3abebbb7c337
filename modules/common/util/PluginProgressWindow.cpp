/*
 * Runs a long task behind a progress window that a process-wide factory builds, or directly on the
 * calling thread when there is none. The constructor copies the factory under a mutex, so
 * setFactory may replace it concurrently. Every call then forwards to the window or falls back to
 * a harmless default.
 */
#include <common/util/PluginProgressWindow.h>

#include <common/util/PluginRunFlags.h>

#include <mutex>

namespace
{
std::mutex& factoryMutex()
{
    static std::mutex mutex;
    return mutex;
}

PluginProgressWindow::Factory& installedFactory()
{
    static PluginProgressWindow::Factory factory;
    return factory;
}
} // namespace

void PluginProgressWindow::setFactory (Factory factory)
{
    std::lock_guard lock (factoryMutex());
    installedFactory() = std::move (factory);
}

PluginProgressWindow::PluginProgressWindow (const juce::String& title)
{
    if (isTestRun() || isCaptureRun())
        return;

    // The factory is copied under the lock and called outside it, so a factory that calls
    // setFactory does not deadlock on the non-recursive mutex.
    Factory factory;
    {
        std::lock_guard lock (factoryMutex());
        factory = installedFactory();
    }
    if (factory)
        window = factory (title);
}

PluginProgressWindow::~PluginProgressWindow() = default;

bool PluginProgressWindow::run (const std::function<bool()>& task)
{
    if (window != nullptr)
        return window->runTask (task);
    return task();
}

bool PluginProgressWindow::progress (double fraction)
{
    if (window == nullptr)
        return true;
    // Cancel is checked before the fraction is shown, and fractions are clamped, so 1.2 shows as
    // 1.
    if (window->threadShouldExit())
        return false;
    window->setProgress (juce::jlimit (0.0, 1.0, fraction));
    return true;
}

bool PluginProgressWindow::shouldExit() const
{
    return window != nullptr && window->threadShouldExit();
}

void PluginProgressWindow::setStatus (const juce::String& message)
{
    if (window != nullptr)
        window->setStatusMessage (message);
}

bool PluginProgressWindow::reportError (const juce::String& message)
{
    if (window == nullptr)
        return false;
    window->setStatusMessage ("Error: " + message);
    window->waitUntilDismissed();
    return false;
}

void PluginProgressWindow::Window::waitUntilDismissed()
{
    std::unique_lock lock (dismissalLock);
    // The predicate is checked again under the lock after each wake, so spurious wakeups do not
    // end the wait.
    dismissal.wait (lock, [this] { return ! isShowing() || threadShouldExit(); });
}

void PluginProgressWindow::Window::dismissalChanged()
{
    // Taken and released so that a waiter is either before its check or already waiting.
    {
        const std::lock_guard lock (dismissalLock);
    }
    dismissal.notify_all();
}
