// The self-test table: a row per queued test whose status follows the test, refreshes coalesced
// into one message, sorting by a column (the greater text first) that keeps every test's status
// on its own row, and the columns' automatic width.
#include <common/tests/PluginTestGui.h>

#include "GuiTestEnvironment.h"
#include "TempFolder.h"
#include "TestRunnerSupport.h"
#include "WaitLimits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace
{
// Registers the GUI test environment, as for the look-and-feel tests.
[[maybe_unused]] static auto* const testTableDisplay = ::testing::AddGlobalTestEnvironment (new qiv::test::GuiTestEnvironment);

/** The table with a count of the refresh messages it receives and a flag for the run's end. */
struct WatchedTable : PluginTestGuiStandard
{
    // Counts each command message before the base class handles it; the tests read this as the
    // number of refreshes.
    void handleCommandMessage (int commandId) override
    {
        ++refreshMessages;
        PluginTestGuiStandard::handleCommandMessage (commandId);
    }

    // finished is set only after the base handler returns, so a test that sees it true also sees
    // the table's end-of-run state.
    void allTestsFinished() override
    {
        PluginTestGuiStandard::allTestsFinished();
        finished = true;
    }

    int refreshMessages = 0;
    // Atomic because one test polls it while sleeping without pumping messages, so the end of the
    // run is reported on another thread there.
    std::atomic<bool> finished { false };
};

/** The table's options: `threads` workers, the report in a folder of its own. */
struct TableOptions
{
    // Builds a command line that enables the unit tests, sets the worker count and puts the JUnit
    // report in the temporary folder. The folder is declared first, so it exists before this path
    // is formed.
    explicit TableOptions (int threads)
        : options ({ "--unit-tests", "--test-thread-count=" + std::to_string (threads),
                     "--test-junit-path=" + folder.file ("report.xml").getFullPathName().toStdString() })
    {
    }
    qiv::test::TempFolder folder;
    qiv::test::CommandLineScope options;
};

// Runs the message loop in 5 ms slices until the condition holds. It returns false once timeoutMs
// has passed; the unsigned subtraction still works if the millisecond counter wraps.
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = qiv::test::waitLimitMs)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() - start > (juce::uint32) timeoutMs)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

// One field of each row, in the table's current row order.
std::vector<std::string> column (const std::vector<PluginTestGuiStandard::Row>& rows, std::string PluginTestGuiStandard::Row::* field)
{
    std::vector<std::string> texts;
    for (const auto& row : rows)
        texts.push_back (row.*field);
    return texts;
}

using Texts = std::vector<std::string>;
} // namespace

// With one worker, the blocking test freezes the four statuses in place while the table is sorted.
TEST (PluginTestGui, RowsFollowTheirTestsAndSortingKeepsEachStatusOnItsRow)
{
    const TableOptions options (1);
    WatchedTable table;
    std::atomic<bool> blockerRunning { false }, release { false };
    table.queueTest ("Suite", "a passes", [] {});
    table.queueTest ("Suite", "b fails", [] { throw std::runtime_error ("failed"); });
    // Holds the only worker until release is set, so "d later" stays queued.
    table.queueTest ("Suite", "c blocks", [&] {
        blockerRunning = true;
        while (! release)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    });
    table.queueTest ("Suite", "d later", [] {});
    table.setTestsQueued();

    ASSERT_TRUE (pumpUntil ([&] { return blockerRunning.load(); }));
    EXPECT_EQ (table.getNumRows(), 4);
    EXPECT_EQ (column (table.getRows(), &PluginTestGuiStandard::Row::status), (Texts { "Success", "Failure", "Running...", "Queued" }));

    // The greater status text first, whichever the direction.
    for (const bool forwards : { true, false })
    {
        table.sortOrderChanged (PluginTestGuiStandard::statusColumn, forwards);
        // Descending text order: "Success" > "Running..." > "Queued" > "Failure" gives a, c, d, b.
        EXPECT_EQ (column (table.getRows(), &PluginTestGuiStandard::Row::test), (Texts { "a passes", "c blocks", "d later", "b fails" }));
    }

    release = true;
    ASSERT_TRUE (pumpUntil ([&] { return table.finished.load(); }));
    const auto rows = table.getRows();
    // The rows keep the sorted order while their statuses move on to the final results.
    EXPECT_EQ (column (rows, &PluginTestGuiStandard::Row::test), (Texts { "a passes", "c blocks", "d later", "b fails" }));
    EXPECT_EQ (column (rows, &PluginTestGuiStandard::Row::status), (Texts { "Success", "Success", "Success", "Failure" }));

    table.sortOrderChanged (PluginTestGuiStandard::subtestColumn, true);
    // Subtest names also sort greater first: d, c, b, a.
    EXPECT_EQ (column (table.getRows(), &PluginTestGuiStandard::Row::test), (Texts { "d later", "c blocks", "b fails", "a passes" }));
}

// With two workers and 300 tests, every status change before the message loop runs is folded into
// a single refresh message.
TEST (PluginTestGui, ManyStatusChangesCostOneRefreshUntilItIsHandled)
{
    const TableOptions options (2);
    WatchedTable table;
    constexpr int count = 300;
    for (int i = 0; i < count; ++i)
        table.queueTest ("Suite", "Test " + std::to_string (i), [] {});
    table.setTestsQueued();

    // No message is handled while the tests run: 900 changes, one message.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (qiv::test::waitLimitMs);
    // Sleeps instead of pumping, so no refresh message is handled before the run ends.
    while (! table.finished && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    ASSERT_TRUE (table.finished.load());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (table.refreshMessages, 1);
    EXPECT_EQ (table.getNumRows(), count);
    for (const auto& status : column (table.getRows(), &PluginTestGuiStandard::Row::status))
        ASSERT_EQ (status, "Success");

    // A later change posts again, and so does a sort after the run.
    table.setRowStatus (0, "Failure");
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (table.refreshMessages, 2);
    table.sortOrderChanged (PluginTestGuiStandard::subtestColumn, true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_EQ (table.refreshMessages, 3);
}

// A column's automatic width is its widest text in a 13-point font, rounded up, plus 8 pixels,
// never less than 58. An unknown column id also gets 58.
TEST (PluginTestGui, ColumnsAutoSizeToTheirWidestTextAndNeverBelow58)
{
    const TableOptions options (1);
    WatchedTable table;
    const std::string longSuite = "A suite whose name is far longer than the first column of the table can show";
    table.queueTest (longSuite, "x", [] {});
    table.queueTest ("S", "y", [] {});
    table.setTestsQueued();
    ASSERT_TRUE (pumpUntil ([&] { return table.finished.load(); }));

    const juce::Font font (13.0f);
    EXPECT_EQ (table.getColumnAutoSizeWidth (PluginTestGuiStandard::testColumn), (int) std::ceil (font.getStringWidthFloat (longSuite)) + 8);
    EXPECT_EQ (table.getColumnAutoSizeWidth (PluginTestGuiStandard::subtestColumn), 58);
    EXPECT_EQ (table.getColumnAutoSizeWidth (99), 58);
}

// The window content defaults to 1280 by 720. The standard view and its table fill it, with three
// named columns and a subtest column 400 pixels wide.
TEST (PluginTestGui, TheWindowContentHoldsTheTable)
{
    const TableOptions options (1);
    PluginTestGui gui;
    EXPECT_EQ (gui.getBounds(), juce::Rectangle<int> (0, 0, 1280, 720));
    EXPECT_EQ (gui.getStandard().getBounds(), gui.getLocalBounds());
    EXPECT_EQ (gui.getStandard().getTable().getBounds(), gui.getLocalBounds());
    const auto& header = gui.getStandard().getTable().getHeader();
    ASSERT_EQ (header.getNumColumns (true), 3);
    EXPECT_EQ (header.getColumnName (1), "Test");
    EXPECT_EQ (header.getColumnName (2), "Subtest");
    EXPECT_EQ (header.getColumnName (3), "Status");
    EXPECT_EQ (header.getColumnWidth (2), 400);
    // Marks queueing as finished with no tests queued.
    gui.getTests().setTestsQueued();
}
