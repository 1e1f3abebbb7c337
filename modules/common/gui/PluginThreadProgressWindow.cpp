#include <common/gui/PluginThreadProgressWindow.h>

#include <mutex>

namespace
{
std::mutex& stylerMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::function<void (juce::AlertWindow&)>& installedStyler()
{
    static std::function<void (juce::AlertWindow&)> styler;
    return styler;
}
} // namespace

// A negative cancelling time-out: a cancelled worker is waited for, never killed.
PluginThreadProgressWindow::PluginThreadProgressWindow (const juce::String& title)
    : juce::ThreadWithProgressWindow (title, true, true, -1, {}, nullptr)
{
    JUCE_ASSERT_MESSAGE_THREAD
    setStatusMessage ("initializing ...");
    juce::Thread::addListener (this);
}

void PluginThreadProgressWindow::setStatusMessage (const juce::String& text)
{
    {
        const std::lock_guard lock (statusLock);
        status = text;
    }
    juce::ThreadWithProgressWindow::setStatusMessage (text);
}

juce::String PluginThreadProgressWindow::getStatus() const
{
    const std::lock_guard lock (statusLock);
    return status;
}

PluginThreadProgressWindow::~PluginThreadProgressWindow()
{
    stopThread (-1);
    juce::Thread::removeListener (this);
    task = nullptr;
}

void PluginThreadProgressWindow::setShowing (bool onScreen)
{
    showing = onScreen;
    dismissalChanged();
}

void PluginThreadProgressWindow::install (std::function<void (juce::AlertWindow&)> styler)
{
    {
        const std::lock_guard lock (stylerMutex());
        installedStyler() = std::move (styler);
    }
    PluginProgressWindow::setFactory ([] (const juce::String& title) -> std::unique_ptr<PluginProgressWindow::Window> {
        auto window = std::make_unique<PluginThreadProgressWindow> (title);
        std::function<void (juce::AlertWindow&)> style;
        {
            const std::lock_guard lock (stylerMutex());
            style = installedStyler();
        }
        if (style && window->getAlertWindow() != nullptr)
            style (*window->getAlertWindow());
        return window;
    });
}

void PluginThreadProgressWindow::run()
{
    try
    {
        result = task ? task() : false;
    }
    catch (...)
    {
        failure = std::current_exception();
    }
}

void PluginThreadProgressWindow::threadComplete (bool userPressedCancel)
{
    cancelledByUser = userPressedCancel;
    setShowing (false);
    completed = true;
}

bool PluginThreadProgressWindow::runTask (std::function<bool()> newTask)
{
    JUCE_ASSERT_MESSAGE_THREAD
    task = std::move (newTask);
    result = false;
    failure = nullptr;
    cancelledByUser = false;
    completed = false;

    // The window takes the keyboard focus while it is shown and leaves it with nothing when it
    // goes: the component that held it before gets it back then.
    const juce::Component::SafePointer<juce::Component> focused (juce::Component::getCurrentlyFocusedComponent());
    auto* messageManager = juce::MessageManager::getInstance();
    showing = true;
    launchThread();
    // The window's timer ends the run (threadComplete) once the worker is done or Cancel was pressed.
    while (! completed)
    {
        if (messageManager->hasStopMessageBeenSent())
        {
            // No more dispatching: the window's timer would never end the run.
            stopThread (-1);
            if (auto* alert = getAlertWindow())
            {
                if (alert->isCurrentlyModal (false))
                    alert->exitModalState (0);
                alert->setVisible (false);
            }
            cancelledByUser = true;
            setShowing (false);
            break;
        }
        messageManager->runDispatchLoopUntil (5);
    }
    // The worker has ended here (the window waits for it without a time-out).
    stopThread (-1);
    setShowing (false);
    if (const auto* now = juce::Component::getCurrentlyFocusedComponent(); focused != nullptr && focused->isShowing() && (now == nullptr || ! now->isShowing()))
        focused->grabKeyboardFocus();

    if (failure)
    {
        auto thrown = failure;
        failure = nullptr;
        std::rethrow_exception (thrown);
    }
    return result;
}
