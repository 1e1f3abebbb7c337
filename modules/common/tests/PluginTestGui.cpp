/*
 * Shows each test of a run as a table row and drives those rows from the runner's own callbacks,
 * since PluginTestGuiStandard is both the table's model and a PluginTests runner. testQueued
 * appends a row whose index becomes the test's id, and testStarted and testFinished first let the
 * base runner log and record, then set that row's status. Worker threads change rows only under
 * mutex and ask for a refresh; the table is updated later on the message thread by command message
 * 0, so many changes cost one update. rows stays in queue order by id, while order is the shown
 * permutation that sorting rearranges.
 */
#include <common/tests/PluginTestGui.h>

#include <algorithm>
#include <cmath>

PluginTestGuiStandard::PluginTestGuiStandard()
{
    selfReference = this;
    setSize (800, 420);

    addAndMakeVisible (table);
    table.setBounds (getLocalBounds());
    table.toBack();
    table.setModel (this);
    table.setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
    // paintRowBackground and paintCell read the look-and-feel's ListBox colours, not these colours
    // set on the table.
    table.setColour (juce::ListBox::textColourId, juce::Colours::transparentBlack);
    table.setColour (juce::ListBox::backgroundColourId, juce::Colours::transparentBlack);
    table.setOutlineThickness (1);

    auto& header = table.getHeader();
    // Column ids start at 1 because the header uses 0 for no column; sortOrderChanged relies on
    // that.
    header.addColumn ("Test", testColumn, 240, 50, -1);
    header.addColumn ("Subtest", subtestColumn, 400, 50, -1);
    header.addColumn ("Status", statusColumn, 100, 50, -1);
}

PluginTestGuiStandard::~PluginTestGuiStandard()
{
    // The tests still running update their rows while this waits.
    joinPool();
    // The table is declared before rows and order, so it outlives them; detaching the model keeps
    // it from calling back into them during destruction.
    table.setModel (nullptr);
}

void PluginTestGuiStandard::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff323e44));
}

void PluginTestGuiStandard::resized()
{
    table.setBounds (getLocalBounds());
}

void PluginTestGuiStandard::handleCommandMessage (int commandId)
{
    // Clearing the flag before the update means a change made during it posts a fresh message
    // instead of being lost.
    if (commandId != 0 || ! refreshPending.exchange (false))
        return;
    table.updateContent();
    table.repaint();
}

void PluginTestGuiStandard::requestRefresh()
{
    // Only the first change since the last handled refresh posts; 100 status changes between two
    // message-loop turns post one message.
    if (! refreshPending.exchange (true))
        postCommandMessage (0);
}

//==============================================================================
int PluginTestGuiStandard::addRow (std::string suite, std::string test)
{
    const std::lock_guard lock (mutex);
    // Rows are never removed, so each id stays a valid index for setRowStatus.
    const int id = (int) rows.size();
    rows.push_back ({ std::move (suite), std::move (test), "Queued" });
    // A new row goes to the end of the shown order; an earlier sort is not reapplied to it.
    order.push_back (id);
    requestRefresh();
    return id;
}

void PluginTestGuiStandard::setRowStatus (int id, const std::string& status)
{
    const std::lock_guard lock (mutex);
    // An id outside rows, such as -1, changes nothing.
    if (id < 0 || id >= (int) rows.size())
        return;
    rows[(std::size_t) id].status = status;
    requestRefresh();
}

std::vector<PluginTestGuiStandard::Row> PluginTestGuiStandard::getRows()
{
    const std::lock_guard lock (mutex);
    std::vector<Row> shown;
    for (const int id : order)
        shown.push_back (rows[(std::size_t) id]);
    return shown;
}

int PluginTestGuiStandard::testQueued (std::string suite, std::string test)
{
    // The row index replaces the base runner's counter as the test's id.
    return addRow (std::move (suite), std::move (test));
}

void PluginTestGuiStandard::testStarted (std::string suite, std::string test, int id)
{
    // The base call logs the start and arms the thread's crash record before the row shows it
    // running.
    PluginTests::testStarted (std::move (suite), std::move (test), id);
    setRowStatus (id, "Running...");
}

void PluginTestGuiStandard::testFinished (TestResult result)
{
    // Read before the result is moved into the base runner.
    const int id = result.id;
    const bool passed = result.passed;
    PluginTests::testFinished (std::move (result));
    setRowStatus (id, passed ? "Success" : "Failure");
}

//==============================================================================
int PluginTestGuiStandard::getNumRows()
{
    const std::lock_guard lock (mutex);
    return (int) order.size();
}

const std::string& PluginTestGuiStandard::cellText (const Row& row, int columnId)
{
    // A static empty string keeps the returned reference valid for an unknown column.
    static const std::string none;
    switch (columnId)
    {
        case testColumn: return row.suite;
        case subtestColumn: return row.test;
        case statusColumn: return row.status;
        default: return none;
    }
}

void PluginTestGuiStandard::paintRowBackground (juce::Graphics& g, int rowNumber, int width, int height, bool rowIsSelected)
{
    const auto& laf = getLookAndFeel();
    const auto background = laf.findColour (juce::ListBox::backgroundColourId);
    const auto text = laf.findColour (juce::ListBox::textColourId);
    // Selected rows are light blue; odd rows are shifted 3% from the background toward the text
    // colour.
    if (rowIsSelected)
        g.fillAll (juce::Colour (0xffadd8e6));
    else if ((rowNumber % 2) != 0)
        g.fillAll (background.interpolatedWith (text, 0.03f));
    juce::ignoreUnused (width, height);
}

void PluginTestGuiStandard::paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool)
{
    const auto& laf = getLookAndFeel();
    const auto background = laf.findColour (juce::ListBox::backgroundColourId);
    const auto text = laf.findColour (juce::ListBox::textColourId);

    // Statuses change on worker threads while this paints on the message thread.
    const std::lock_guard lock (mutex);
    g.setFont (cellFont);
    // A row number outside order still gets the separator below, but no text.
    if (rowNumber >= 0 && rowNumber < (int) order.size())
    {
        const auto& row = rows[(std::size_t) order[(std::size_t) rowNumber]];
        const auto& cell = cellText (row, columnId);
        auto colour = text;
        if (columnId == statusColumn)
        {
            if (cell.find ("Success") != std::string::npos)
                colour = juce::Colour (0xff00ff00);
            else if (cell.find ("Failure") != std::string::npos)
                colour = juce::Colour (0xffff0000);
        }
        g.setColour (colour);
        g.drawText (juce::String::fromUTF8 (cell.data(), (int) cell.size()), 2, 0, width - 4, height, juce::Justification::centredLeft, true);
    }
    g.setColour (background);
    // A one-pixel separator at each cell's right edge.
    g.fillRect (width - 1, 0, 1, height);
}

void PluginTestGuiStandard::sortOrderChanged (int newSortColumnId, bool)
{
    if (newSortColumnId == 0)
        return;
    const std::lock_guard lock (mutex);
    // Any other column id sorts by status.
    const int column = newSortColumnId == testColumn || newSortColumnId == subtestColumn ? newSortColumnId : statusColumn;
    std::sort (order.begin(), order.end(), [this, column] (int a, int b) {
        // The order is descending in either direction: statuses go Success, Running..., Queued,
        // Failure.
        return cellText (rows[(std::size_t) a], column) > cellText (rows[(std::size_t) b], column);
    });
    // Shown in the new order even when no test changes any more.
    requestRefresh();
}

int PluginTestGuiStandard::getColumnAutoSizeWidth (int columnId)
{
    const std::lock_guard lock (mutex);
    // Starts at the columns' minimum width of 50 and measures every row, whether shown or not.
    int widest = 50;
    for (const auto& row : rows)
    {
        const auto& cell = cellText (row, columnId);
        widest = std::max (widest, (int) std::ceil (cellFont.getStringWidthFloat (juce::String::fromUTF8 (cell.data(), (int) cell.size()))));
    }
    return widest + 8;
}

//==============================================================================
PluginTestGui::PluginTestGui()
{
    addAndMakeVisible (standard);
    setSize (1280, 720);
}

void PluginTestGui::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff505050));
}

void PluginTestGui::resized()
{
    standard.setBounds (getLocalBounds());
}

void PluginTestGui::handleCommandMessage (int commandId)
{
    // A refresh message arriving here reaches the table's component.
    standard.handleCommandMessage (commandId);
}
