#include <common/util/PluginFillProgress.h>

#include "WaitLimits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

TEST (PluginFillProgress, AWaiterWakesWhenTheFillingPassesItsFramesOrWhenToldToStop)
{
    constexpr auto patience = std::chrono::milliseconds (qiv::test::waitLimitMs);
    PluginFillProgress fill;
    EXPECT_EQ (fill.get(), 0);

    // Woken by the filling: not before it has passed the frames waited for.
    std::atomic<bool> waiting { false };
    auto reader = std::async (std::launch::async, [&] {
        waiting = true;
        return fill.waitFor (1000, [] { return false; });
    });
    while (! waiting.load())
        std::this_thread::yield();
    fill.publish (400);
    fill.publish (999);
    EXPECT_EQ (reader.wait_for (std::chrono::milliseconds (50)), std::future_status::timeout);
    fill.publish (1500);
    ASSERT_EQ (reader.wait_for (patience), std::future_status::ready);
    EXPECT_EQ (reader.get(), 1500);

    // Frames already in: no wait.
    EXPECT_EQ (fill.waitFor (1200, [] { return false; }), 1500);

    // A filling that stops: the waiter's own reason to stop, told by wake.
    std::atomic<bool> stop { false };
    auto stopped = std::async (std::launch::async, [&] { return fill.waitFor (5000, [&] { return stop.load(); }); });
    EXPECT_EQ (stopped.wait_for (std::chrono::milliseconds (50)), std::future_status::timeout);
    stop = true;
    fill.wake();
    ASSERT_EQ (stopped.wait_for (patience), std::future_status::ready);
    EXPECT_EQ (stopped.get(), 1500);
}
