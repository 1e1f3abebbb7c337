/*
 * Fills and draws the Update page's table of feed entries. LoudnessUpdateChecker::run fetches the
 * feed into its results or its error and moves its state to available or back to idle.
 * runUpdateCheck drives one checker, either inside a progress window or on checkThread, and
 * showResult turns the checker into rows: its entries, or a single failure row. The
 * TableListBoxModel overrides read those rows through getUpdateCellText, so painting, tooltips,
 * sorting and autosizing all see the same texts. stopCheck must run before checkThread is
 * reassigned or destroyed, because assigning to or destroying a joinable std::thread terminates
 * the program.
 */
#include <qiv_loudness/gui/LoudnessUpdateTable.h>

#include <common/gui/PluginHyperlink.h>
#include <common/gui/PluginLookAndFeel.h>
#include <common/gui/PluginLookAndFeelManager.h>
#include <common/util/PluginProgressWindow.h>

#include <algorithm>

LoudnessUpdateChecker::LoudnessUpdateChecker (LoudnessUpdateFeed::FetchOptions o) : options (std::move (o))
{
}

void LoudnessUpdateChecker::run (std::function<bool()> shouldCancel)
{
    setState (UPDATE_CHECK_STATE_CHECKING);
    // Results and error are cleared before the fetch, so a failed check never keeps the entries of
    // an earlier one.
    results.clear();
    error.clear();
    // The cancel callback goes into a copy, so the stored options never hold the callback of a
    // finished run.
    auto request = options;
    request.shouldCancel = std::move (shouldCancel);
    auto result = LoudnessUpdateFeed::fetchUpdateFeed (request);
    // The error is copied even on success, so it can hold text while the state is available.
    error = result.error;
    if (result.succeeded())
    {
        results = std::move (result.entries);
        setState (UPDATE_CHECK_STATE_AVAILABLE);
    }
    else
    {
        setState (UPDATE_CHECK_STATE_IDLE);
    }
}

//==============================================================================
void LoudnessUpdateTable::UpdateTable::paintOverChildren (juce::Graphics& g)
{
    juce::TableListBox::paintOverChildren (g);
    if (auto* look = dynamic_cast<PluginLookAndFeel*> (&getLookAndFeel()))
        look->drawKeyboardFocusOutline (g, *this);
}

//==============================================================================
LoudnessUpdateTable::LoudnessUpdateTable (PluginLookAndFeelManager* manager) : lookAndFeel (manager)
{
}

LoudnessUpdateTable::~LoudnessUpdateTable()
{
    // Joining first means the std::thread member is no longer joinable when it is destroyed. The
    // table is then released while this model is still whole, and its own destructor detaches the
    // model.
    stopCheck();
    table = nullptr;
}

void LoudnessUpdateTable::stopCheck()
{
    // The request polls the flag and ends within about a second.
    if (cancelCheck != nullptr)
        cancelCheck->store (true);
    // This blocks the message thread until the worker returns. A worker that sees the flag returns
    // without posting its result.
    if (checkThread.joinable())
        checkThread.join();
    cancelCheck = nullptr;
}

LoudnessUpdateTable::UpdateTable& LoudnessUpdateTable::makeTable()
{
    // Each call replaces the previous table, so a reference returned by an earlier call no longer
    // refers to a live table. The rows are kept, so the new table shows them at once.
    table = std::make_unique<UpdateTable> ("Update table", this);
    table->setOutlineThickness (1);
    table->setColour (juce::ListBox::outlineColourId, outputColour());
    table->setColour (juce::ListBox::textColourId, outputColour());
    // The background is the normal colour at alpha 0x99 of 255, so the page behind shows partly
    // through.
    table->setColour (juce::ListBox::backgroundColourId, normalColour().withAlpha ((juce::uint8) 0x99));
    auto& header = table->getHeader();
    const int flags = juce::TableHeaderComponent::defaultFlags;
    // Default widths are 240, 215, 215 and 290 pixels, with 50 as every column's minimum and -1
    // for no maximum.
    header.addColumn ("Product", columnProduct, 240, 50, -1, flags);
    header.addColumn ("Current Version", columnCurrentVersion, 215, 50, -1, flags);
    header.addColumn ("Latest Version", columnLatestVersion, 215, 50, -1, flags);
    header.addColumn ("Download", columnDownload, 290, 50, -1, flags);
    table->updateContent();
    return *table;
}

void LoudnessUpdateTable::setRows (std::vector<UpdateFeedEntry> newRows)
{
    rows = std::move (newRows);
    if (table != nullptr)
    {
        table->updateContent();
        table->repaint();
    }
}

void LoudnessUpdateTable::showResult (const LoudnessUpdateChecker& checker)
{
    // Any other state, including idle after a failure, yields one row: the failure text, "-" and
    // the web site fill the entry's first three members.
    if (checker.getState() == UPDATE_CHECK_STATE_AVAILABLE)
        setRows (checker.getResults());
    else
        setRows ({ { checker.getError().isEmpty() ? juce::String ("update check failed") : "update check failed: " + checker.getError(), "-",
                     LoudnessAbout::webSite } });
}

void LoudnessUpdateTable::runUpdateCheck (const juce::String& server, std::function<void()> finished)
{
    // checking guards both paths, so a request made while a check runs returns at once and its
    // finished callback never runs.
    if (checking)
        return;
    LoudnessUpdateFeed::FetchOptions options;
    options.url = LoudnessUpdateFeed::feedUrlForServer (server);
    options.addressError = LoudnessUpdateFeed::serverAddressError (server);
    auto checker = std::make_shared<LoudnessUpdateChecker> (options);

    PluginProgressWindow progress ("Checking for updates ...");
    if (progress.getWindow() != nullptr)
    {
        checking = true;
        progress.setStatus ("fetching update info ...");
        // checker and progress are captured by reference because both live until run returns, and
        // run blocks here until the check ends or the user cancels.
        progress.run ([&checker, &progress] {
            checker->run ([&progress] { return progress.shouldExit(); });
            return true;
        });
        checking = false;
        if (checker->getError().isNotEmpty())
            juce::Logger::writeToLog ("Update check: " + checker->getError());
        showResult (*checker);
        if (finished)
            finished();
        return;
    }

    // The path without a window: any earlier worker is cancelled and joined first, so checkThread
    // can be reassigned.
    stopCheck();
    checking = true;
    // Each check gets a fresh flag. An older worker keeps its own shared copy, so starting a new
    // check cannot undo that worker's cancellation.
    cancelCheck = std::make_shared<std::atomic<bool>> (false);
    // The weak reference lets the posted callback see that the table was destroyed before it ran.
    juce::WeakReference<LoudnessUpdateTable> self (this);
    checkThread = std::thread ([self, checker, cancel = cancelCheck, finished] {
        checker->run ([cancel] { return cancel->load(); });
        // A cancelled check posts nothing, so neither showResult nor finished runs for it.
        if (cancel->load())
            return;
        juce::MessageManager::callAsync ([self, checker, finished] {
            if (self == nullptr)
                return;
            self->checking = false;
            if (checker->getError().isNotEmpty())
                juce::Logger::writeToLog ("Update check: " + checker->getError());
            self->showResult (*checker);
            if (finished)
                finished();
        });
    });
}

//==============================================================================
juce::Font LoudnessUpdateTable::cellFont() const
{
    // Each of these three helpers falls back to a fixed JUCE font or colour when no look-and-feel
    // manager was given.
    return lookAndFeel != nullptr ? lookAndFeel->getTextFontAlt (13.0f) : juce::Font (13.0f);
}

juce::Colour LoudnessUpdateTable::normalColour() const
{
    return lookAndFeel != nullptr ? lookAndFeel->getColour (1) : juce::Colours::darkgrey;
}

juce::Colour LoudnessUpdateTable::outputColour() const
{
    return lookAndFeel != nullptr ? lookAndFeel->getColour (3) : juce::Colours::white;
}

juce::String LoudnessUpdateTable::getUpdateCellText (int row, int columnId) const
{
    // A row out of range yields an empty text, which paintCell draws nothing for and
    // getCellTooltip never reports.
    if (row < 0 || row >= (int) rows.size())
        return {};
    const auto& entry = rows[(size_t) row];
    switch (columnId)
    {
        case columnProduct: return entry.name;
        // Only the row whose name equals the feed's product name shows the installed version;
        // every other row shows "-".
        case columnCurrentVersion: return entry.name == LoudnessAbout::feedProductName ? juce::String (LoudnessAbout::version) : "-";
        case columnLatestVersion: return entry.version;
        case columnDownload: return entry.download;
        default: return {};
    }
}

juce::String LoudnessUpdateTable::getCellTooltip (int row, int columnId)
{
    const auto text = getUpdateCellText (row, columnId);
    // As paintCell draws it: 2 pixels in from each side.
    const int room = table != nullptr ? table->getHeader().getColumnWidth (columnId) - 4 : 0;
    // Example: a text 300 pixels wide in a 240-wide column has 236 pixels of room and gets the
    // tooltip. Without a table the room is 0, so any non-empty text gets one, while an empty text
    // never does.
    return cellFont().getStringWidthFloat (text) > (float) room ? text : juce::String();
}

int LoudnessUpdateTable::getNumRows()
{
    return (int) rows.size();
}

void LoudnessUpdateTable::paintRowBackground (juce::Graphics& g, int row, int, int, bool selected)
{
    const auto output = outputColour();
    // Selected rows are filled with the output colour and odd rows with the normal colour blended
    // 10% toward it. Even rows draw nothing and leave the table's translucent background.
    if (selected)
        g.fillAll (output);
    else if ((row % 2) != 0)
        g.fillAll (normalColour().interpolatedWith (output, 0.1f));
}

void LoudnessUpdateTable::paintCell (juce::Graphics& g, int row, int columnId, int width, int height, bool selected)
{
    const auto normal = normalColour();
    const auto output = outputColour();
    g.setFont (cellFont());
    const auto text = getUpdateCellText (row, columnId);
    if (text.isNotEmpty())
    {
        // Selection swaps the two colours, so the text stays readable on the output fill.
        g.setColour (selected ? normal : output);
        g.drawText (text, 2, 1, width - 4, height, juce::Justification::centredLeft, true);
    }
    g.setColour (selected ? output : normal.interpolatedWith (output, 0.1f));
    // A one-pixel line at each cell's right edge separates the columns.
    g.fillRect (width - 1, 0, 1, height);
}

juce::Component* LoudnessUpdateTable::refreshComponentForCell (int row, int columnId, bool selected, juce::Component* existing)
{
    // Only the download column gets a component. For any other column, or a row out of range, the
    // component JUCE passed back is deleted and null is returned, as JUCE expects when a cell
    // needs none.
    if (columnId != columnDownload || row < 0 || row >= (int) rows.size())
    {
        delete existing;
        return nullptr;
    }
    const auto address = rows[(size_t) row].download;
    juce::Component* cell = existing;
    if (LoudnessUpdateFeed::isClickableDownload (address))
    {
        // An existing component of the other kind is deleted and replaced, so a row that switches
        // between link and text keeps no stale widget.
        auto* link = dynamic_cast<PluginHyperlink*> (existing);
        if (link == nullptr)
        {
            delete existing;
            link = new PluginHyperlink();
            link->setFont (cellFont().withStyle (juce::Font::underlined), false, juce::Justification::centredLeft);
        }
        link->setButtonText (address);
        link->setURL (juce::URL (address));
        link->setTooltip (address);
        cell = link;
    }
    else
    {
        // Anything but https is shown as text only: the feed decides nothing a click would run.
        auto* label = dynamic_cast<juce::Label*> (existing);
        if (label == nullptr)
        {
            delete existing;
            label = new juce::Label();
            label->setFont (cellFont());
            label->setJustificationType (juce::Justification::centredLeft);
            // The label ignores clicks, so they reach the row and select it.
            label->setInterceptsMouseClicks (false, false);
        }
        label->setText (address, juce::dontSendNotification);
        label->setColour (juce::Label::textColourId, selected ? normalColour() : outputColour());
        cell = label;
    }
    if (lookAndFeel != nullptr)
        cell->setLookAndFeel (lookAndFeel->getLookAndFeel (selected ? 1 : 3));
    return cell;
}

void LoudnessUpdateTable::sortOrderChanged (int columnId, bool forwards)
{
    // Column ID 0 means there is no sort column, and the rows keep their order.
    if (columnId == 0)
        return;
    std::sort (rows.begin(), rows.end(), [columnId, forwards] (const UpdateFeedEntry& a, const UpdateFeedEntry& b) {
        // This repeats getUpdateCellText's column texts, because the comparator works on entries
        // rather than row indices.
        const auto textOf = [columnId] (const UpdateFeedEntry& e) {
            switch (columnId)
            {
                case columnProduct: return e.name;
                case columnCurrentVersion: return e.name == LoudnessAbout::feedProductName ? juce::String (LoudnessAbout::version) : juce::String ("-");
                case columnLatestVersion: return e.version;
                case columnDownload: return e.download;
                default: return juce::String();
            }
        };
        // The natural, case-insensitive comparison orders "1.9" before "1.10". std::sort is not
        // stable, so rows with equal texts may change places.
        const int order = textOf (a).compareNatural (textOf (b), false);
        return forwards ? order < 0 : order > 0;
    });
    if (table != nullptr)
    {
        table->updateContent();
        table->repaint();
    }
}

int LoudnessUpdateTable::getColumnAutoSizeWidth (int columnId)
{
    const auto font = cellFont();
    float widest = 0.0f;
    for (int row = 0; row < (int) rows.size(); ++row)
        if (const auto text = getUpdateCellText (row, columnId); text.isNotEmpty())
            widest = std::max (widest, font.getStringWidthFloat (text));
    // Example: texts 37.2 pixels wide at most give max(50, 38) + 8 = 58; a widest text of 120.4
    // gives 121 + 8 = 129. A column with no text gets 58.
    return std::max (50, (int) std::ceil (widest)) + 8;
}
