// The thread-with-progress window behind PluginProgressWindow, on a private virtual display:
// the task on the window's worker, its status and progress shown, Cancel waiting for the task
// however long it takes (never killing it), so a cancelled operation keeps the state it had.
#include <common/gui/PluginThreadProgressWindow.h>

#include "GuiTestEnvironment.h"
#include "ProgressTaskWaits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{
// Registering at static initialisation puts the GUI environment in place before any test here
// runs; gtest takes ownership of the new environment.
[[maybe_unused]] static auto* const threadProgressDisplay = ::testing::AddGlobalTestEnvironment (new qiv::test::GuiTestEnvironment);

using namespace std::chrono_literals;
using qiv::test::waitFor;
using qiv::test::Watcher;

/** Presses the alert's Cancel button. */
void pressCancel (juce::AlertWindow& alert)
{
    // Clicks every child TextButton labelled Cancel; other buttons and non-button children are
    // passed over.
    for (auto* child : alert.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "Cancel")
            button->triggerClick();
}
} // namespace

// The task waits until the initial status has been seen while showing, then sets a new status and
// waits for that too, so a true result means both states were shown while the window was up.
TEST (PluginThreadProgressWindow, TheTaskRunsOnTheWorkerAndItsOwnResultIsReturned)
{
    PluginThreadProgressWindow window ("Working ...");
    ASSERT_NE (window.getAlertWindow(), nullptr);
    EXPECT_EQ (window.getStatus(), "initializing ...");
    EXPECT_EQ (window.getAlertWindow()->getNumButtons(), 1);

    std::atomic<bool> initialSeen { false }, statusSeen { false };
    // The flags are atomic because the task's thread reads them while this lambda sets them.
    Watcher watcher ([&] {
        if (window.isShowing() && window.getStatus() == "initializing ...")
            initialSeen = true;
        if (window.isShowing() && window.getStatus() == "step 2")
            statusSeen = true;
    });

    std::thread::id taskThread;
    bool showingDuringTask = false;
    const bool result = window.runTask ([&] {
        taskThread = std::this_thread::get_id();
        showingDuringTask = window.isShowing();
        waitFor ([&] { return initialSeen.load(); });
        window.setStatusMessage ("step 2");
        window.setProgress (0.5);
        return waitFor ([&] { return statusSeen.load(); });
    });
    EXPECT_TRUE (result);
    EXPECT_TRUE (initialSeen);
    // A thread id different from the test's own shows the task ran on the worker.
    EXPECT_NE (taskThread, std::this_thread::get_id());
    EXPECT_TRUE (showingDuringTask);
    EXPECT_FALSE (window.isShowing());
    EXPECT_FALSE (window.getAlertWindow()->isVisible());
    EXPECT_FALSE (window.wasCancelled());

    // A false from the task and an exception thrown inside it both reach the caller of runTask
    // unchanged.
    EXPECT_FALSE (window.runTask ([] { return false; })) << "a task's false is the result";
    EXPECT_THROW (window.runTask ([]() -> bool { throw std::runtime_error ("task failed"); }), std::runtime_error);
}

// Cancel is pressed once the task has started and the alert is modal; on threadShouldExit the task
// sleeps 300 ms before returning, so finished shows runTask waited for it and state shows it was
// never replaced.
TEST (PluginThreadProgressWindow, CancelWaitsForTheTaskSoThePreviousStateStaysIntact)
{
    // The state a cancelled operation must leave as it was: it is replaced only by a complete result.
    const std::vector<int> previous { 1, 2, 3 };
    std::vector<int> state = previous;

    PluginThreadProgressWindow window ("Working ...");
    std::atomic<bool> started { false };
    Watcher watcher ([&] {
        if (started && window.getAlertWindow()->isCurrentlyModal (false))
            pressCancel (*window.getAlertWindow());
    });

    std::atomic<bool> finished { false };
    const bool result = window.runTask ([&] {
        std::vector<int> work;
        started = true;
        // A million steps of 1 ms keep the task running far longer than the cancel takes to
        // arrive.
        for (int i = 0; i < 1000000; ++i)
        {
            if (window.threadShouldExit())
            {
                // Longer than any time-out a killing window would allow before it killed us.
                std::this_thread::sleep_for (300ms);
                finished = true;
                return false;
            }
            work.push_back (i);
            std::this_thread::sleep_for (1ms);
        }
        // state is assigned only after the whole loop, so leaving through the cancel branch keeps
        // previous in place.
        state = std::move (work);
        finished = true;
        return true;
    });
    EXPECT_FALSE (result);
    EXPECT_TRUE (finished) << "the worker ran to its own end";
    EXPECT_TRUE (window.wasCancelled());
    EXPECT_EQ (state, previous);
    EXPECT_FALSE (window.isShowing());
}

// A widget holds the focus before the window shows; the focus seen while the alert is up must be
// the alert or one of its children, and afterwards it must be back on the widget.
TEST (PluginThreadProgressWindow, TheComponentThatHeldTheKeyboardFocusGetsItBackOnceTheWindowHasGone)
{
    // The alert takes the focus while it is shown and leaves it with nothing when it goes.
    juce::Component owner;
    juce::TextButton widget ("widget");
    owner.setBounds (0, 0, 200, 100);
    widget.setBounds (10, 10, 80, 24);
    owner.addAndMakeVisible (widget);
    owner.addToDesktop (0);
    owner.setVisible (true);
    // Runs the message loop in 5 ms slices until the newly shown widget accepts the focus.
    ASSERT_TRUE (waitFor ([&] {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        widget.grabKeyboardFocus();
        return widget.hasKeyboardFocus (false);
    }));

    PluginThreadProgressWindow window ("Working ...");
    ASSERT_NE (window.getAlertWindow(), nullptr);
    std::atomic<const juce::Component*> focusedWhileShown { nullptr };
    Watcher watcher ([&] {
        if (window.isShowing() && focusedWhileShown.load() == nullptr)
            focusedWhileShown = juce::Component::getCurrentlyFocusedComponent();
    });
    // The task ends as soon as the watcher has recorded a focused component.
    EXPECT_TRUE (window.runTask ([&] { return waitFor ([&] { return focusedWhileShown.load() != nullptr; }); }));
    const auto* shownFocus = focusedWhileShown.load();
    EXPECT_TRUE (shownFocus == window.getAlertWindow() || window.getAlertWindow()->isParentOf (shownFocus))
        << "the alert had the focus while it was shown";
    EXPECT_FALSE (window.getAlertWindow()->isVisible());
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &widget);
    owner.removeFromDesktop();
}

// After install, a PluginProgressWindow is built on a PluginThreadProgressWindow, the styling
// callback runs once for it, and run calls the task once.
TEST (PluginThreadProgressWindow, InstalledItIsTheStyledWindowOfEveryProgressWindow)
{
    int styled = 0;
    PluginThreadProgressWindow::install ([&styled] (juce::AlertWindow&) { ++styled; });
    {
        PluginProgressWindow progress ("Checking ...");
        ASSERT_NE (dynamic_cast<PluginThreadProgressWindow*> (progress.getWindow()), nullptr);
        EXPECT_EQ (styled, 1);
        std::atomic<int> calls { 0 };
        EXPECT_TRUE (progress.run ([&] {
            ++calls;
            return progress.progress (0.25);
        }));
        EXPECT_EQ (calls.load(), 1);
    }
    // An empty factory is set afterwards so later tests do not get this window.
    PluginProgressWindow::setFactory ({});
}
