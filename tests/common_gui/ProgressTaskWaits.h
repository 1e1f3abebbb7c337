// Waiting helpers of the progress-window tests: a bounded wait on the worker, and a timer that
// checks the window on the message thread while a task runs.
#pragma once

#include <juce_events/juce_events.h>

#include "WaitLimits.h"

#include <chrono>
#include <functional>
#include <thread>

namespace qiv::test
{
/** Waits on the worker until `condition` holds (a bounded wait, so a fault fails instead of hanging). */
template <typename Condition>
bool waitFor (Condition condition)
{
    using namespace std::chrono_literals;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (waitLimitMs);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (1ms);
    }
    return true;
}

/** Calls `check` on the message thread every few milliseconds while a task runs. */
struct Watcher : juce::Timer
{
    std::function<void()> check;
    explicit Watcher (std::function<void()> c) : check (std::move (c)) { startTimer (2); }
    ~Watcher() override { stopTimer(); }
    void timerCallback() override { check(); }
};
} // namespace qiv::test
