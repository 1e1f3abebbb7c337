/*
 * Checks the two ways PluginProgressWindow can run. Without a window, the task runs on the calling
 * thread and reporting calls return at once. This happens when no factory is installed, or when
 * one is installed but the run has "--test" or "--capture". With a window from the installed
 * factory, the window runs the task, and statuses and progress reach it. FakeWindow runs each task
 * on a worker thread that it joins, records what it was shown, and lets a test cancel it or hide
 * it. FactoryScope installs the factory and a command-line override for one test and removes both
 * when it is destroyed.
 */
#include <common/util/PluginProgressWindow.h>
#include <common/util/PluginRunFlags.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
/** A window that runs its task on a worker thread and records what the task showed. */
struct FakeWindow : PluginProgressWindow::Window
{
    juce::StringArray statuses;
    std::vector<double> progress;
    std::atomic<bool> cancelled { false };
    std::atomic<bool> showing { true };
    std::thread::id taskThread;

    // Joining the worker makes run() synchronous for the caller while the task still runs off the
    // calling thread, which taskThread lets the test prove.
    bool runTask (std::function<bool()> task) override
    {
        bool result = false;
        // Capturing by reference is only sound because the worker is joined before these locals go
        // out of scope.
        std::thread worker ([&] { taskThread = std::this_thread::get_id(); result = task(); });
        worker.join();
        return result;
    }
    void setStatusMessage (const juce::String& m) override { statuses.add (m); }
    void setProgress (double f) override { progress.push_back (f); }
    bool threadShouldExit() const override { return cancelled.load(); }
    bool isShowing() const override { return showing.load(); }
    // Sets the flag before calling dismissalChanged(), so anything that call triggers already
    // reads threadShouldExit() as true.
    void cancel()
    {
        cancelled = true;
        dismissalChanged();
    }
};

struct FactoryScope
{
    // Points at the window the factory made last; the PluginProgressWindow owns it, so it is valid
    // only while that object lives.
    FakeWindow* made = nullptr;
    explicit FactoryScope (std::vector<std::string> arguments = {})
    {
        PluginRunFlags::overrideCommandLineForTesting (std::move (arguments));
        PluginProgressWindow::setFactory ([this] (const juce::String&) {
            auto window = std::make_unique<FakeWindow>();
            made = window.get();
            return window;
        });
    }
    ~FactoryScope()
    {
        // An empty factory and std::nullopt put back the real command line and the no-window state
        // for later tests.
        PluginProgressWindow::setFactory ({});
        PluginRunFlags::overrideCommandLineForTesting (std::nullopt);
    }
};
} // namespace

TEST (PluginProgressWindow, WithoutAWindowTheTaskRunsHere)
{
    // The empty case installs no factory at all; "--test" and "--capture" install one that must
    // still go unused.
    for (auto arguments : { std::vector<std::string> {}, std::vector<std::string> { "--test" }, std::vector<std::string> { "--capture" } })
    {
        // Without a factory there is never a window; with one, "--test" and capture runs still have none.
        std::unique_ptr<FactoryScope> scope;
        if (! arguments.empty())
            scope = std::make_unique<FactoryScope> (arguments);

        PluginProgressWindow progress ("work ...");
        EXPECT_EQ (progress.getWindow(), nullptr);
        std::thread::id ranOn;
        EXPECT_TRUE (progress.run ([&] { ranOn = std::this_thread::get_id(); return true; }));
        EXPECT_EQ (ranOn, std::this_thread::get_id());
        EXPECT_TRUE (progress.progress (0.5));
        EXPECT_FALSE (progress.shouldExit());
        // A bound of one second catches a reportError that waits for a user who is never coming.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE (progress.reportError ("no window"));
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (1));
    }
}

TEST (PluginProgressWindow, AnInstalledWindowRunsTheTaskAndShowsItsProgress)
{
    FactoryScope scope;
    PluginProgressWindow progress ("work ...");
    ASSERT_NE (progress.getWindow(), nullptr);
    auto& window = *scope.made;

    EXPECT_FALSE (progress.run ([&] {
        progress.setStatus ("step");
        EXPECT_TRUE (progress.progress (0.25));
        // Recorded as 1.0 further down, so a fraction above one is clamped.
        EXPECT_TRUE (progress.progress (2.0));
        // Once cancelled, progress() returns false and the 0.5 is never forwarded to the window.
        window.cancelled = true;
        EXPECT_FALSE (progress.progress (0.5));
        EXPECT_TRUE (progress.shouldExit());
        return false;
    }));
    EXPECT_NE (window.taskThread, std::this_thread::get_id());
    EXPECT_EQ (window.statuses, juce::StringArray ("step"));
    EXPECT_EQ (window.progress, (std::vector<double> { 0.25, 1.0 }));
}

TEST (PluginProgressWindow, AnErrorStaysOnScreenUntilCancel)
{
    FactoryScope scope;
    PluginProgressWindow progress ("work ...");
    auto& window = *scope.made;

    // The user cancels a while later; the report must not have returned before that.
    std::atomic<bool> cancelling { false };
    // reportError() must block until this thread cancels 100 ms later, which is why cancelling is
    // already true when it returns.
    std::thread user ([&] {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        cancelling = true;
        window.cancel();
    });
    EXPECT_FALSE (progress.reportError ("Failed to read file"));
    EXPECT_TRUE (cancelling.load());
    user.join();
    EXPECT_EQ (window.statuses, juce::StringArray ("Error: Failed to read file"));

    // A window that is gone no longer holds the task.
    window.cancelled = false;
    // A hidden window ends the wait without a cancel; otherwise this call would never return.
    window.showing = false;
    EXPECT_FALSE (progress.reportError ("again"));
}
