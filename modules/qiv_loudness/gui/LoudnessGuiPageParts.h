// What the Meters, Loudness and Visualization pages build from the parameter set alone, apart
// from components: the statistics table's text and the contents of the visualizer and snapshot
// menus (entries with their ticks, enabled states and actions). The pages turn these into a
// label text and popup menus; tests read them directly.
#pragma once

#include <common/params/PluginParamIds.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

class Loudness;

namespace LoudnessGuiStatistics
{
/** Captions of the eleven meter types. */
const char* getCaption (int meterType) noexcept;
/** A value is shown when finite and within ±999.99. */
bool isShown (float value) noexcept;
/** The table for loudness type t and meter type m: the lines of meter types 0 to 7 and, of the
    ratio types 8 to 10, only m; then the loudness range; lines joined by "\n". */
juce::String formatTable (int loudnessType, int meterType, const std::array<float, 11>& row, float loudnessRange);
/** The same from the engine's current meter table. */
juce::String formatTable (Loudness& engine);
} // namespace LoudnessGuiStatistics

/** One entry of a popup menu: a sub-menu (entries), a separator or an item with its action. */
struct LoudnessMenuEntry
{
    juce::String text;
    bool ticked = false;
    bool enabled = true;
    bool separator = false;
    bool subMenu = false;
    std::function<void()> action;
    std::vector<LoudnessMenuEntry> entries;

    /** The first entry of this level with that text; null when none. */
    const LoudnessMenuEntry* find (const juce::String& entryText) const;
};

namespace LoudnessGuiMenus
{
/** The visualizer menu from the current parameter values; resetHistoryPeak resets the
    visualization's history peak. */
LoudnessMenuEntry buildVisualizerMenu (Loudness& engine, std::function<void()> resetHistoryPeak);
/** The snapshot menu; the two functions open the import and export dialogs of a set. */
LoudnessMenuEntry buildSnapshotMenu (Loudness& engine, std::function<void (MeasurementType)> importSnapshot,
                                     std::function<void (MeasurementType)> exportSnapshot);
/** A popup menu of the entries, each item carrying its own action. */
juce::PopupMenu toPopupMenu (const LoudnessMenuEntry& menu);
} // namespace LoudnessGuiMenus
