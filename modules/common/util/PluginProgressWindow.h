// A long task behind a modal progress window. The window itself is made by the GUI through an
// installed factory; without one, and always in "--test" and capture runs, there is no window
// and the task runs on the calling thread.
#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class PluginProgressWindow
{
public:
    /** What a task and its caller see of a progress window on screen. */
    class Window
    {
    public:
        virtual ~Window() = default;

        /** Shows the window modally and runs the task on its worker thread; returns once the task
            has ended or was cancelled, with the task's result (false when cancelled first). */
        virtual bool runTask (std::function<bool()> task) = 0;

        virtual void setStatusMessage (const juce::String& message) = 0;
        /** 0 to 1. */
        virtual void setProgress (double fraction) = 0;
        /** True once the user pressed Cancel. */
        virtual bool threadShouldExit() const = 0;
        /** True while the window's alert is on screen. */
        virtual bool isShowing() const = 0;

        /** Returns once the alert is off screen or Cancel was pressed; an implementation calls
            dismissalChanged() after either changes. Not on the message thread. */
        void waitUntilDismissed();

    protected:
        /** Wakes waitUntilDismissed to look at isShowing() and threadShouldExit() again. */
        void dismissalChanged();

    private:
        std::mutex dismissalLock;
        std::condition_variable dismissal;
    };

    using Factory = std::function<std::unique_ptr<Window> (const juce::String& title)>;

    /** Installs the factory that builds progress windows (the GUI does this once on the message
        thread); an empty factory removes it. */
    static void setFactory (Factory factory);

    /** Builds the window through the installed factory, unless "--test" or a capture run is on. */
    explicit PluginProgressWindow (const juce::String& title);
    ~PluginProgressWindow();

    PluginProgressWindow (const PluginProgressWindow&) = delete;
    PluginProgressWindow& operator= (const PluginProgressWindow&) = delete;

    /** Null when there is no window. */
    Window* getWindow() const noexcept { return window.get(); }

    /** With a window: runs the task in it; without: calls the task here. */
    bool run (const std::function<bool()>& task);

    /** The usual progress rule: false once Cancel was pressed, else shows the fraction and returns
        true; always true without a window. */
    bool progress (double fraction);

    /** Cancel pressed (never without a window). */
    bool shouldExit() const;

    void setStatus (const juce::String& message);

    /** Shows "Error: " and the message, then waits while the window is on screen and Cancel has
        not been pressed (returns at once without a window). Always false. */
    bool reportError (const juce::String& message);

private:
    std::unique_ptr<Window> window;
};
