// The Update page's table of the update feed (product, installed version, latest version,
// download link) and the check that fills it: the request runs on a worker thread behind the
// progress window and can be cancelled there. Only https download addresses become links.
#pragma once

#include <qiv_loudness/update/LoudnessUpdateFeed.h>
#include <common/util/StateMachine.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class PluginLookAndFeelManager;

namespace LoudnessAbout
{
/** The product and its version as the About and Update pages show them. */
constexpr const char* productName = "Qiv Loudness Meter";
constexpr const char* feedProductName = "Loudness Meter";
constexpr const char* version = QIV_PRODUCT_VERSION;
constexpr const char* webSite = "https://www.qivsoftware.example";
constexpr const char* documentationSite = "https://docs.qivsoftware.example";
constexpr const char* legalNotice = "Copyright (C) Qiv Software. All rights reserved.";
} // namespace LoudnessAbout

/** One check: fetches the feed from the configured server (worker thread) and keeps the result. */
class LoudnessUpdateChecker : public StateMachine<UpdateCheckState>
{
public:
    explicit LoudnessUpdateChecker (LoudnessUpdateFeed::FetchOptions options);

    /** The check itself; shouldCancel is polled while the request runs. */
    void run (std::function<bool()> shouldCancel);

    const std::vector<UpdateFeedEntry>& getResults() const noexcept { return results; }
    const juce::String& getError() const noexcept { return error; }

private:
    LoudnessUpdateFeed::FetchOptions options;
    std::vector<UpdateFeedEntry> results;
    juce::String error;
};

class LoudnessUpdateTable : public juce::TableListBoxModel
{
public:
    /** The table; its destructor detaches the model first. A Tab stop of its own: it shows the
        keyboard focus outline as the other widgets do. */
    class UpdateTable : public juce::TableListBox
    {
    public:
        using juce::TableListBox::TableListBox;
        ~UpdateTable() override { setModel (nullptr); }

        void paintOverChildren (juce::Graphics&) override;
        void focusGained (FocusChangeType) override { repaint(); }
        void focusLost (FocusChangeType) override { repaint(); }
    };

    enum ColumnId
    {
        columnProduct = 1,
        columnCurrentVersion = 2,
        columnLatestVersion = 3,
        columnDownload = 4
    };

    explicit LoudnessUpdateTable (PluginLookAndFeelManager* lookAndFeel);
    ~LoudnessUpdateTable() override;

    /** A new table over the same rows (every layout of the page builds one). */
    UpdateTable& makeTable();
    UpdateTable* getTable() const noexcept { return table.get(); }

    const std::vector<UpdateFeedEntry>& getRows() const noexcept { return rows; }
    void setRows (std::vector<UpdateFeedEntry> newRows);
    /** The result of a check: its products, or the single failure row. */
    void showResult (const LoudnessUpdateChecker& checker);

    /** Runs a check against the configured server and shows its result (message thread).
        server is the settings value (empty: nothing is contacted). With a progress window the
        check runs on its worker thread while the window is shown; without one (plug-in hosts
        allow no nested modal loop) on a thread of its own, the result arriving later on the
        message thread. finished runs on the message thread once the result is shown. A check
        asked for while one runs is ignored. */
    void runUpdateCheck (const juce::String& server, std::function<void()> finished = {});
    bool isChecking() const noexcept { return checking; }

    juce::String getUpdateCellText (int row, int columnId) const;

    int getNumRows() override;
    void paintRowBackground (juce::Graphics&, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics&, int row, int columnId, int width, int height, bool selected) override;
    juce::Component* refreshComponentForCell (int row, int columnId, bool selected, juce::Component* existing) override;
    void sortOrderChanged (int columnId, bool forwards) override;
    int getColumnAutoSizeWidth (int columnId) override;
    /** A text that does not fit its cell (a check's failure is long): the whole of it. */
    juce::String getCellTooltip (int row, int columnId) override;

private:
    juce::Font cellFont() const;
    juce::Colour normalColour() const;
    juce::Colour outputColour() const;

    void stopCheck();

    PluginLookAndFeelManager* lookAndFeel;
    std::vector<UpdateFeedEntry> rows;
    std::unique_ptr<UpdateTable> table;

    bool checking = false;
    std::shared_ptr<std::atomic<bool>> cancelCheck;
    std::thread checkThread;

    JUCE_DECLARE_WEAK_REFERENCEABLE (LoudnessUpdateTable)
};
