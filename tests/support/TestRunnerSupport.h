// For tests of the self-test runner and of what runs on it: the process command line replaced for
// a scope, and a runner with distinct test ids (as the test table gives them) that records the
// order of its tests and tells when its run is complete.
#pragma once

#include <common/tests/PluginTests.h>
#include <common/util/PluginRunFlags.h>

#include "WaitLimits.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qiv::test
{
struct CommandLineScope
{
    explicit CommandLineScope (std::vector<std::string> arguments) { PluginRunFlags::overrideCommandLineForTesting (std::move (arguments)); }
    ~CommandLineScope() { PluginRunFlags::overrideCommandLineForTesting (std::nullopt); }
    CommandLineScope (const CommandLineScope&) = delete;
    CommandLineScope& operator= (const CommandLineScope&) = delete;
};

struct RecordingRunner : PluginTests
{
    struct Queued
    {
        std::string suite, test;
        std::thread::id startedOn;
    };

    ~RecordingRunner() override { joinPool(); }

    int testQueued (std::string suite, std::string test) override
    {
        const std::lock_guard lock (recordMutex);
        queued.push_back ({ std::move (suite), std::move (test), {} });
        return (int) queued.size() - 1;
    }

    void testStarted (std::string suite, std::string test, int id) override
    {
        PluginTests::testStarted (std::move (suite), std::move (test), id);
        const std::lock_guard lock (recordMutex);
        queued[(std::size_t) id].startedOn = std::this_thread::get_id();
    }

    void allTestsFinished() override
    {
        PluginTests::allTestsFinished();
        const std::lock_guard lock (recordMutex);
        finished = true;
        finishedCondition.notify_all();
    }

    bool waitUntilFinished (int timeoutMs = waitLimitMs)
    {
        std::unique_lock lock (recordMutex);
        return finishedCondition.wait_for (lock, std::chrono::milliseconds (timeoutMs), [this] { return finished; });
    }

    bool isFinished()
    {
        const std::lock_guard lock (recordMutex);
        return finished;
    }

    std::vector<Queued> getQueued()
    {
        const std::lock_guard lock (recordMutex);
        return queued;
    }

private:
    std::mutex recordMutex;
    std::condition_variable finishedCondition;
    std::vector<Queued> queued;
    bool finished = false;
};
} // namespace qiv::test
