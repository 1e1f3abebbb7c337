/*
 * Produces the statistics table text and the contents of the visualizer and snapshot menus from
 * the engine's parameters, without creating any components. formatTable turns a row of eleven
 * meter values and a loudness range into fixed-width lines. The menu builders return a tree of
 * LoudnessMenuEntry, whose actions capture the engine by reference, so the engine must outlive the
 * menu. toPopupMenu turns that tree into a juce::PopupMenu, recursing into sub-menus.
 */
#include <qiv_loudness/gui/LoudnessGuiPageParts.h>

#include <qiv_loudness/engine/Loudness.h>
#include <qiv_loudness/filecheck/LoudnessFileCheck.h>

#include <cmath>
#include <cstdio>
#include <limits>

//==============================================================================
namespace LoudnessGuiStatistics
{
// Eleven captions, indexed by meter type; an index outside 0 to 10 yields an empty caption.
const char* getCaption (int meterType) noexcept
{
    static const char* const captions[] { "Integrated (LUFS)", "History Average", "History Peak", "History Min", "Global Average",
                                          "Global Peak", "Global Min", "Source", "PSR", "PLR",
                                          "Crest" };
    return meterType >= 0 && meterType < 11 ? captions[meterType] : "";
}

bool isShown (float value) noexcept
{
    // NaN, infinities and values beyond ±999.99 are treated as having nothing to show; the limit
    // keeps a value within the seven-character column.
    return std::isfinite (value) && value >= -999.99f && value <= 999.99f;
}

juce::String formatTable (int t, int m, const std::array<float, 11>& row, float loudnessRange)
{
    const auto type = (LoudnessWindowType) t;
    juce::StringArray lines;
    char caption[128];
    char line[1024];
    for (int k = 0; k <= 10; ++k)
    {
        if (k >= 8 && k != m)
            continue;
        std::snprintf (caption, sizeof (caption), "%s:", getCaption (k));
        const char* unit = PluginParams::getMeterTypeUnitsStr (k, type);
        const float v = row[(size_t) k];
        if (isShown (v))
            std::snprintf (line, sizeof (line), "%-18s%7.2f %s", caption, (double) v, unit);
        else
            std::snprintf (line, sizeof (line), "%-18s    -   %s", caption, unit);
        lines.add (line);
    }
    // As the file check answers: no loudness range without an integrated loudness (nothing
    // above the gates, silence) or before there is one.
    if (isShown (loudnessRange) && isShown (row[0]))
        std::snprintf (line, sizeof (line), "%-18s%7.2f  LU", "LRA:", (double) loudnessRange);
    else
        std::snprintf (line, sizeof (line), "%-18s%s", "LRA:",
                       LoudnessFileCheck::valueText (std::numeric_limits<double>::quiet_NaN()).toRawUTF8());
    lines.add (line);
    // Lines are joined without a trailing newline.
    return lines.joinIntoString ("\n");
}

juce::String formatTable (Loudness& engine)
{
    // Both types are read from the engine at call time, and the row and the range are read for
    // that same loudness type.
    const int t = engine.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    const int m = engine.getInt (PLUGIN_PARAM_INT_METER_TYPE_V2);
    const auto row = engine.getPeakHolds ((LoudnessWindowType) t);
    return formatTable (t, m, row, engine.getPeakHoldLatest ((LoudnessWindowType) t));
}
} // namespace LoudnessGuiStatistics

//==============================================================================
const LoudnessMenuEntry* LoudnessMenuEntry::find (const juce::String& entryText) const
{
    // Only this level is searched; the pointer refers into entries and is valid only while that
    // vector is unchanged.
    for (const auto& entry : entries)
        if (entry.text == entryText)
            return &entry;
    return nullptr;
}

namespace
{
// A plain item; its action is run when the popup item is chosen.
LoudnessMenuEntry item (const juce::String& text, bool ticked, bool enabled, std::function<void()> action)
{
    LoudnessMenuEntry entry;
    entry.text = text;
    entry.ticked = ticked;
    entry.enabled = enabled;
    entry.action = std::move (action);
    return entry;
}

// Sub-menus carry no action; their entries are the children.
LoudnessMenuEntry subMenu (const juce::String& text, std::vector<LoudnessMenuEntry> entries)
{
    LoudnessMenuEntry entry;
    entry.text = text;
    entry.subMenu = true;
    entry.entries = std::move (entries);
    return entry;
}

// Separators carry no text and no action.
LoudnessMenuEntry separator()
{
    LoudnessMenuEntry entry;
    entry.separator = true;
    return entry;
}

/** Choices of an int parameter, ticked at the value read when the menu was built. */
LoudnessMenuEntry choiceMenu (Loudness& engine, const juce::String& text, PluginParamInt index, const juce::StringArray& names)
{
    // The tick is fixed when the menu is built; choosing an entry writes its value with notify tag
    // 0.
    const int current = engine.getInt (index);
    std::vector<LoudnessMenuEntry> entries;
    for (int value = 0; value < names.size(); ++value)
        entries.push_back (item (names[value], value == current, true, [&engine, index, value] { engine.setInt (index, value, 0); }));
    return subMenu (text, std::move (entries));
}

/** Flips the value current when the entry is chosen. */
LoudnessMenuEntry toggle (Loudness& engine, const juce::String& text, PluginParamBool index, std::function<void()> after = {})
{
    // Unlike the choice menus, this reads the value again when chosen, so it flips the value
    // current at that moment; after runs once the new value is written.
    return item (text, engine.getBool (index), true, [&engine, index, after] {
        engine.setBool (index, ! engine.getBool (index), 0);
        if (after)
            after();
    });
}
} // namespace

namespace LoudnessGuiMenus
{
LoudnessMenuEntry buildVisualizerMenu (Loudness& engine, std::function<void()> resetHistoryPeak)
{
    LoudnessMenuEntry menu;
    // Read once: whether the history-peak entries appear depends on the raster type at build time.
    const int raster = engine.getInt (PLUGIN_PARAM_INT_RASTER_TYPE);
    menu.entries.push_back (choiceMenu (engine, "Source panel", PLUGIN_PARAM_INT_LAYOUT_SOURCE_MODE,
                                        { "None", "Auto", "Source only", "Source over Target", "Source over Output" }));
    menu.entries.push_back (choiceMenu (engine, "Target panel", PLUGIN_PARAM_INT_LAYOUT_TARGET_MODE,
                                        { "None", "Auto", "Target only", "Target over Source", "Target over Output" }));
    menu.entries.push_back (choiceMenu (engine, "Output panel", PLUGIN_PARAM_INT_LAYOUT_OUTPUT_MODE,
                                        { "None", "Auto", "Output only", "Output over Source", "Output over Target" }));
    menu.entries.push_back (choiceMenu (engine, "Raster type", PLUGIN_PARAM_INT_RASTER_TYPE,
                                        { "None", "Histogram: loudness", "Histogram: delta", "History: loudness", "History: delta",
                                          "Combined: loudness", "Combined: delta" }));
    menu.entries.push_back (choiceMenu (engine, "Raster orientation", PLUGIN_PARAM_INT_RASTER_ORIENTATION, { "Vertical", "Horizontal" }));
    menu.entries.push_back (toggle (engine, "Show thresholds", PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS));
    menu.entries.push_back (toggle (engine, "Show peak meter", PLUGIN_PARAM_BOOL_SHOW_PEAK_METER));
    menu.entries.push_back (toggle (engine, "Show statistics", PLUGIN_PARAM_BOOL_SHOW_STATS));
    menu.entries.push_back (toggle (engine, "Show axis labels", PLUGIN_PARAM_BOOL_SHOW_AXIS));
    menu.entries.push_back (toggle (engine, "Show axis lines", PLUGIN_PARAM_BOOL_SHOW_AXIS_LINES));
    // Raster types 3 to 6 are the "History" and "Combined" choices listed above; only these get
    // the history-peak entries.
    if (raster >= 3 && raster <= 6)
    {
        // Toggling the history peak also resets it, through the after callback.
        menu.entries.push_back (toggle (engine, "Show history peak", PLUGIN_PARAM_BOOL_SHOW_HISTORY_PEAK, resetHistoryPeak));
        // The reset entry is enabled only when the history peak was shown at build time; an empty
        // callback makes it do nothing.
        menu.entries.push_back (item ("Reset history peak", false, engine.getBool (PLUGIN_PARAM_BOOL_SHOW_HISTORY_PEAK), [resetHistoryPeak] {
            if (resetHistoryPeak)
                resetHistoryPeak();
        }));
    }
    menu.entries.push_back (toggle (engine, "Show param context", PLUGIN_PARAM_BOOL_SHOW_PARAM_CONTEXT));
    return menu;
}

LoudnessMenuEntry buildSnapshotMenu (Loudness& engine, std::function<void (MeasurementType)> importSnapshot,
                                     std::function<void (MeasurementType)> exportSnapshot)
{
    // One sub-menu per set, in Source, Target, Output order; names and copyNames follow the same
    // order.
    const std::array<MeasurementType, 3> sets { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT };
    const char* const names[] { "Source", "Target", "Output" };
    const char* const copyNames[] { "Copy snapshot to source", "Copy snapshot to target", "Copy snapshot to output" };

    LoudnessMenuEntry menu;
    for (size_t s = 0; s < sets.size(); ++s)
    {
        const auto set = sets[s];
        // Read once: each entry writes the opposite of what the menu showed.
        const bool enabled = engine.getSnapshotEnable (set), fill = engine.getSnapshotFill (set), show = engine.getSnapshotShow (set);
        std::vector<LoudnessMenuEntry> entries;
        entries.push_back (item (enabled ? "Clear snapshot" : "Save snapshot", false, true,
                                 [&engine, set, enabled] { engine.setSnapshotEnable (set, ! enabled); }));
        entries.push_back (item ("Fill snapshot", fill, true, [&engine, set, fill] { engine.setSnapshotFill (set, ! fill); }));
        entries.push_back (item ("Show snapshot", show, true, [&engine, set, show] { engine.setSnapshotShow (set, ! show); }));
        // Each set gets copies to the two other sets only: for Source these are "Copy snapshot to
        // target" and "to output".
        for (size_t other = 0; other < sets.size(); ++other)
            if (other != s)
            {
                const auto to = sets[other];
                entries.push_back (item (copyNames[other], false, true, [&engine, set, to] { engine.copySnapshot (set, to); }));
            }
        entries.push_back (separator());
        // The import and export callbacks may be empty; the entries then stay enabled but do
        // nothing.
        entries.push_back (item ("Import snapshot ...", false, true, [importSnapshot, set] {
            if (importSnapshot)
                importSnapshot (set);
        }));
        entries.push_back (item ("Export snapshot ...", false, true, [exportSnapshot, set] {
            if (exportSnapshot)
                exportSnapshot (set);
        }));
        menu.entries.push_back (subMenu (juce::String ("Snapshot: ") + names[s], std::move (entries)));
    }
    return menu;
}

juce::PopupMenu toPopupMenu (const LoudnessMenuEntry& menu)
{
    // Sub-menus are converted recursively; the ticked and enabled flags of a sub-menu entry are
    // not used.
    juce::PopupMenu popup;
    for (const auto& entry : menu.entries)
    {
        if (entry.separator)
            popup.addSeparator();
        else if (entry.subMenu)
            popup.addSubMenu (entry.text, toPopupMenu (entry), true, nullptr, false, 0);
        else
            popup.addItem (entry.text, entry.enabled, entry.ticked, entry.action);
    }
    return popup;
}
} // namespace LoudnessGuiMenus
