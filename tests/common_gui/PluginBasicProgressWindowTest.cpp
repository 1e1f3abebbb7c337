// The plain progress window on a private virtual display: the task on a worker thread behind a
// modal alert, status and progress shown on the message thread, Cancel (or a dismissed alert)
// asking the task to stop and waiting for it, and a task's exception passed on.
#include <common/gui/PluginBasicProgressWindow.h>

#include "GuiTestEnvironment.h"
#include "ProgressTaskWaits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace
{
[[maybe_unused]] static auto* const progressDisplay = ::testing::AddGlobalTestEnvironment (new qiv::test::GuiTestEnvironment);

using namespace std::chrono_literals;
using qiv::test::waitFor;
using qiv::test::Watcher;
} // namespace

TEST (PluginBasicProgressWindow, TheTaskRunsOnAWorkerWhileTheAlertShowsItsStatus)
{
    PluginBasicProgressWindow window ("Working ...");
    EXPECT_FALSE (window.isShowing());

    std::atomic<bool> statusSeen { false }, progressSeen { false };
    Watcher watcher ([&] {
        if (window.getShownStatus() == "step 2")
            statusSeen = true;
        if (window.getShownProgress() == 0.5)
            progressSeen = true;
    });

    std::thread::id taskThread;
    bool modalDuringTask = false;
    const bool result = window.runTask ([&] {
        taskThread = std::this_thread::get_id();
        modalDuringTask = window.isShowing();
        window.setStatusMessage ("step 2");
        window.setProgress (0.5);
        return waitFor ([&] { return statusSeen.load() && progressSeen.load(); });
    });

    EXPECT_TRUE (result) << "the message thread showed the status and the progress";
    EXPECT_NE (taskThread, std::this_thread::get_id());
    EXPECT_TRUE (modalDuringTask);
    EXPECT_FALSE (window.isShowing());
    EXPECT_FALSE (window.getAlertWindow().isVisible());
    EXPECT_FALSE (window.threadShouldExit());

    // Progress is kept between 0 and 1; a task's false is the result.
    window.setProgress (7.0);
    EXPECT_FALSE (window.runTask ([&] { return false; }));
    EXPECT_EQ (window.getShownProgress(), 1.0);
}

TEST (PluginBasicProgressWindow, DismissingTheAlertCancelsAndWaitsForTheTask)
{
    PluginBasicProgressWindow window ("Working ...");
    std::atomic<bool> started { false }, finished { false };
    Watcher watcher ([&] {
        if (started && window.getAlertWindow().isCurrentlyModal (false))
            window.getAlertWindow().exitModalState (0); // what Cancel and a quit request do
    });

    const bool result = window.runTask ([&] {
        started = true;
        const bool stopped = waitFor ([&] { return window.threadShouldExit(); });
        std::this_thread::sleep_for (50ms); // the task still has work to finish
        finished = stopped;
        return true;
    });
    EXPECT_FALSE (result) << "cancelled";
    EXPECT_TRUE (finished) << "the window waited for the task to stop";
    EXPECT_TRUE (window.threadShouldExit());
    EXPECT_FALSE (window.isShowing());
}

TEST (PluginBasicProgressWindow, ATasksExceptionReachesTheCaller)
{
    PluginBasicProgressWindow window ("Working ...");
    EXPECT_THROW (window.runTask ([]() -> bool { throw std::runtime_error ("task failed"); }), std::runtime_error);
    EXPECT_FALSE (window.isShowing());
}

TEST (PluginBasicProgressWindow, InstalledItIsTheWindowOfEveryProgressWindow)
{
    PluginBasicProgressWindow::install();
    {
        PluginProgressWindow progress ("Checking ...");
        ASSERT_NE (dynamic_cast<PluginBasicProgressWindow*> (progress.getWindow()), nullptr);
        std::thread::id taskThread;
        EXPECT_TRUE (progress.run ([&] {
            taskThread = std::this_thread::get_id();
            return progress.progress (0.25);
        }));
        EXPECT_NE (taskThread, std::this_thread::get_id());
    }
    PluginProgressWindow::setFactory ({});
    PluginProgressWindow none ("Checking ...");
    EXPECT_EQ (none.getWindow(), nullptr);
}
