// The self-test window content: in a "--unit-tests" run the product editor shows it in place of
// the meter. Its table is at the same time the self-test runner: every queued test becomes a row
// whose status follows it from "Queued" through "Running..." to "Success" or "Failure".
// Destroying it waits until every queued test has run to its end.
#pragma once

#include <common/tests/PluginTests.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <string>
#include <vector>

/** The table of tests and the runner behind it. */
class PluginTestGuiStandard : public juce::Component,
                              public juce::TableListBoxModel,
                              public PluginTests
{
public:
    struct Row
    {
        std::string suite;
        std::string test;
        std::string status; ///< "Queued", "Running...", "Success" or "Failure"
    };

    enum ColumnId
    {
        testColumn = 1,
        subtestColumn = 2,
        statusColumn = 3
    };

    PluginTestGuiStandard();
    ~PluginTestGuiStandard() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    /** 0: the coalesced refresh of the table. */
    void handleCommandMessage (int commandId) override;

    int getNumRows() override;
    void paintRowBackground (juce::Graphics& g, int rowNumber, int width, int height, bool rowIsSelected) override;
    void paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;
    /** Sorts the rows so that the greater text of the column comes first (either direction). */
    void sortOrderChanged (int newSortColumnId, bool isForwards) override;
    int getColumnAutoSizeWidth (int columnId) override;

    int testQueued (std::string suite, std::string test) override;
    void testStarted (std::string suite, std::string test, int id) override;
    void testFinished (TestResult result) override;

    /** Appends a row and returns its index, which is the test's id (message thread). */
    int addRow (std::string suite, std::string test);
    /** The status of the test with this id, wherever its row is shown (any thread). */
    void setRowStatus (int id, const std::string& status);

    /** The rows in the order shown (a copy). */
    std::vector<Row> getRows();
    juce::TableListBox& getTable() noexcept { return table; }

private:
    /** Posts one refresh message for any number of changes until it is handled. */
    void requestRefresh();
    /** The cell text of a row; under `mutex`. */
    static const std::string& cellText (const Row& row, int columnId);

    juce::TableListBox table;
    /** By id, in the order queued; `order` holds the ids in the order shown. Both under `mutex`. */
    std::vector<Row> rows;
    std::vector<int> order;
    juce::Font cellFont { 13.0f };
    std::atomic<bool> refreshPending { false };
    /** Made on the message thread, so that posting from a worker only reads the shared pointer. */
    juce::Component::SafePointer<juce::Component> selfReference;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginTestGuiStandard)
};

/** The editor content of a "--unit-tests" run: the test table on a grey background, 1280 x 720. */
class PluginTestGui : public juce::Component
{
public:
    PluginTestGui();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void handleCommandMessage (int commandId) override;

    /** The runner whose table this shows. */
    PluginTests& getTests() noexcept { return standard; }
    PluginTestGuiStandard& getStandard() noexcept { return standard; }

private:
    PluginTestGuiStandard standard;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginTestGui)
};
