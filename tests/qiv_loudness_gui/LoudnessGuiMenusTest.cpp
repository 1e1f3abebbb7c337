// The visualizer and snapshot menus built from the parameter values, the statistics table's text
// and snapshot files read through the checked reader. Menus are read as entry lists (no screen).
#include <qiv_loudness/engine/Loudness.h>
#include <qiv_loudness/gui/LoudnessGuiPageParts.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Flattens only the top level of a menu into its entry texts, writing each separator as "---", so
// a whole menu can be checked against one StringArray; submenu contents are not included.
juce::StringArray texts (const LoudnessMenuEntry& menu)
{
    juce::StringArray result;
    for (const auto& entry : menu.entries)
        result.add (entry.separator ? juce::String ("---") : entry.text);
    return result;
}

// Collects the texts of the ticked top-level entries in menu order; an empty result means nothing
// at that level is ticked.
juce::StringArray tickedTexts (const LoudnessMenuEntry& menu)
{
    juce::StringArray result;
    for (const auto& entry : menu.entries)
        if (entry.ticked)
            result.add (entry.text);
    return result;
}

// A failed assertion here returns from this helper only, so the calling test keeps running after a
// null entry or an entry without an action.
void choose (const LoudnessMenuEntry* entry)
{
    ASSERT_NE (entry, nullptr);
    ASSERT_TRUE (entry->action);
    entry->action();
}

// Owns a processor and a reference to the engine inside it; the reference is bound in declaration
// order, so the processor must stay declared first.
struct Engine
{
    LoudnessAudioProcessor processor { "QivLoudnessMeter" };
    Loudness& engine = *processor.getLoudness();
};
} // namespace

// Checks each parameter combination against the visualizer menu's layout, the ticks in its
// submenus and its toggles.
TEST (LoudnessGuiMenus, VisualizerMenuFollowsTheParameters)
{
    struct Case
    {
        int raster, source, orientation;
        bool thresholds, peakMeter, historyPeak;
        int expectedEntries;
        const char* tickedSource;       // "" when none
        const char* tickedRaster;
        const char* tickedOrientation;
        juce::StringArray tickedToggles;
        bool resetEnabled;              // only read with history entries
    };
    // The rows with raster types 3 and 6 expect 13 entries and the rows with 0 and 2 expect 11, so
    // only those two raster types add the two history-peak entries. Reset is expected enabled only
    // where the history peak is shown.
    const Case cases[] {
        { 0, 1, 0, false, false, false, 11, "Auto", "None", "Vertical", {}, false },
        { 2, 4, 1, true, false, false, 11, "Source over Output", "Histogram: delta", "Horizontal", { "Show thresholds" }, false },
        { 3, 0, 0, false, true, false, 13, "None", "History: loudness", "Vertical", { "Show peak meter" }, false },
        { 6, 2, 1, false, false, true, 13, "Source only", "Combined: delta", "Horizontal", { "Show history peak" }, true },
    };
    for (const auto& c : cases)
    {
        // The raster type differs in every row, so it is enough to tell the rows apart in a
        // failure.
        SCOPED_TRACE (c.raster);
        Engine e;
        auto& engine = e.engine;
        engine.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, c.raster, 0);
        engine.setInt (PLUGIN_PARAM_INT_LAYOUT_SOURCE_MODE, c.source, 0);
        engine.setInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION, c.orientation, 0);
        engine.setBool (PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS, c.thresholds, 0);
        engine.setBool (PLUGIN_PARAM_BOOL_SHOW_PEAK_METER, c.peakMeter, 0);
        // These toggles are switched off so that the only ticked top-level entries are the ones
        // each row lists in tickedToggles.
        engine.setBool (PLUGIN_PARAM_BOOL_SHOW_STATS, false, 0);
        engine.setBool (PLUGIN_PARAM_BOOL_SHOW_AXIS, false, 0);
        engine.setBool (PLUGIN_PARAM_BOOL_SHOW_AXIS_LINES, false, 0);
        engine.setBool (PLUGIN_PARAM_BOOL_SHOW_PARAM_CONTEXT, false, 0);
        engine.setBool (PLUGIN_PARAM_BOOL_SHOW_HISTORY_PEAK, c.historyPeak, 0);

        // An empty reset callback is enough here, because this test never chooses an entry.
        const auto menu = LoudnessGuiMenus::buildVisualizerMenu (engine, {});
        // On a wrong count the message lists the texts actually built, joined with "|".
        ASSERT_EQ ((int) menu.entries.size(), c.expectedEntries) << texts (menu).joinIntoString ("|");
        juce::StringArray expected { "Source panel", "Target panel", "Output panel", "Raster type", "Raster orientation", "Show thresholds",
                                     "Show peak meter", "Show statistics", "Show axis labels", "Show axis lines" };
        // The history entries come after the axis toggles and before "Show param context", which
        // is always last.
        if (c.expectedEntries == 13)
            expected.addArray (juce::StringArray { "Show history peak", "Reset history peak" });
        expected.add ("Show param context");
        EXPECT_EQ (texts (menu), expected);

        // A missing submenu gives "?", so the comparison fails instead of dereferencing null;
        // several ticked entries are joined with "|", and none gives "".
        const auto ticked = [] (const LoudnessMenuEntry* sub) { return sub != nullptr ? tickedTexts (*sub).joinIntoString ("|") : juce::String ("?"); };
        EXPECT_EQ (ticked (menu.find ("Source panel")), c.tickedSource);
        EXPECT_EQ (ticked (menu.find ("Raster type")), c.tickedRaster);
        EXPECT_EQ (ticked (menu.find ("Raster orientation")), c.tickedOrientation);
        // The Target panel choices are expected to be the same for every row, whatever the
        // parameter values are.
        EXPECT_EQ (texts (*menu.find ("Target panel")),
                   (juce::StringArray { "None", "Auto", "Target only", "Target over Source", "Target over Output" }));
        // Submenu headers are not ticked themselves, so only the toggles set in the row show up at
        // this level.
        EXPECT_EQ (tickedTexts (menu), c.tickedToggles);
        if (auto* reset = menu.find ("Reset history peak"))
        {
            EXPECT_EQ (reset->enabled, c.resetEnabled);
        }
    }
}

// Chooses entries from a menu built once, then reads back the parameter each entry writes.
TEST (LoudnessGuiMenus, VisualizerEntriesSetTheirParameter)
{
    Engine e;
    auto& engine = e.engine;
    engine.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 3, 0);
    engine.setBool (PLUGIN_PARAM_BOOL_SHOW_HISTORY_PEAK, false, 0);
    // Output mode starts at 9, so reading 4 afterwards shows that the entry writes its own value
    // and does not step from the old one.
    engine.setInt (PLUGIN_PARAM_INT_LAYOUT_OUTPUT_MODE, 9, 0);
    int resets = 0;
    // The reset callback only counts calls; both history-peak entries are expected to call it.
    const auto menu = LoudnessGuiMenus::buildVisualizerMenu (engine, [&resets] { ++resets; });

    // Raster type 3 was set above so that the history-peak entries exist; without it, the later
    // finds of those entries would return null.
    choose (menu.find ("Output panel")->find ("Output over Target"));
    EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_LAYOUT_OUTPUT_MODE), 4);
    choose (menu.find ("Raster type")->find ("Combined: loudness"));
    EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_RASTER_TYPE), 5);
    choose (menu.find ("Raster orientation")->find ("Horizontal"));
    EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION), 1);

    // A toggle flips the value current when chosen, and "Show history peak" also resets.
    choose (menu.find ("Show history peak"));
    EXPECT_TRUE (engine.getBool (PLUGIN_PARAM_BOOL_SHOW_HISTORY_PEAK));
    EXPECT_EQ (resets, 1);
    choose (menu.find ("Show history peak"));
    EXPECT_FALSE (engine.getBool (PLUGIN_PARAM_BOOL_SHOW_HISTORY_PEAK));
    EXPECT_EQ (resets, 2);
    choose (menu.find ("Reset history peak"));
    EXPECT_EQ (resets, 3);
    // The value is read just before choosing, so the check holds whichever default the statistics
    // toggle has.
    const bool stats = engine.getBool (PLUGIN_PARAM_BOOL_SHOW_STATS);
    choose (menu.find ("Show statistics"));
    EXPECT_EQ (engine.getBool (PLUGIN_PARAM_BOOL_SHOW_STATS), ! stats);

    // The popup menu carries the same entries.
    const auto popup = LoudnessGuiMenus::toPopupMenu (menu);
    // Raster type 3 gives 13 top-level entries, and the popup is expected to have the same number
    // of items.
    EXPECT_EQ (popup.getNumItems(), 13);
}

// With the user's "History: delta" and a loaded file showing "History: loudness" in its place,
// choosing the ticked "History: loudness" is the user's choice: the file's close keeps it.
TEST (LoudnessGuiMenus, ChoosingTheRasterALoadedFileShowsMakesItTheUsers)
{
    Engine e;
    auto& engine = e.engine;
    // User value 4, then temporary value 3 on top of it. The menu must tick the temporary value,
    // while the choice must land in the user value.
    engine.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 4, 0);
    engine.setTemporaryInt (PLUGIN_PARAM_INT_RASTER_TYPE, 3); // as a loaded file shows it
    const auto menu = LoudnessGuiMenus::buildVisualizerMenu (engine, {});
    ASSERT_EQ (tickedTexts (*menu.find ("Raster type")), juce::StringArray ("History: loudness"));

    choose (menu.find ("Raster type")->find ("History: loudness"));
    // The user value is checked here, which is what a file's close goes back to.
    EXPECT_EQ (engine.getUserInt (PLUGIN_PARAM_INT_RASTER_TYPE), 3);
    engine.restoreUserValues(); // the file closes
    EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_RASTER_TYPE), 3);
}

// Mixes the three snapshot flags across the three sets, so the entries of each set show different
// labels and ticks.
TEST (LoudnessGuiMenus, SnapshotMenuFollowsTheFlagsAndWritesTheirOpposite)
{
    Engine e;
    auto& engine = e.engine;
    engine.setSnapshotEnable (MEASUREMENT_TYPE_TARGET, true);
    engine.setSnapshotFill (MEASUREMENT_TYPE_SOURCE, true);
    engine.setSnapshotShow (MEASUREMENT_TYPE_OUTPUT, false);
    // Each dialog request is recorded as 'i' for import or 'e' for export, together with the set's
    // integer value.
    std::vector<std::pair<char, int>> dialogs;
    const auto menu = LoudnessGuiMenus::buildSnapshotMenu (
        engine, [&] (MeasurementType set) { dialogs.push_back ({ 'i', (int) set }); },
        [&] (MeasurementType set) { dialogs.push_back ({ 'e', (int) set }); });

    EXPECT_EQ (texts (menu), (juce::StringArray { "Snapshot: Source", "Snapshot: Target", "Snapshot: Output" }));
    const auto& source = *menu.find ("Snapshot: Source");
    const auto& target = *menu.find ("Snapshot: Target");
    const auto& output = *menu.find ("Snapshot: Output");
    EXPECT_EQ (texts (source), (juce::StringArray { "Save snapshot", "Fill snapshot", "Show snapshot", "Copy snapshot to target",
                                                    "Copy snapshot to output", "---", "Import snapshot ...", "Export snapshot ..." }));
    // Target has its snapshot enabled, so its first entry reads "Clear snapshot" where Source, not
    // enabled, reads "Save snapshot". The copy entries name the other two sets in Source, Target,
    // Output order.
    EXPECT_EQ (texts (target)[0], "Clear snapshot");
    EXPECT_EQ (texts (target)[3], "Copy snapshot to source");
    EXPECT_EQ (texts (target)[4], "Copy snapshot to output");
    EXPECT_EQ (texts (output)[3], "Copy snapshot to source");
    EXPECT_EQ (texts (output)[4], "Copy snapshot to target");
    EXPECT_TRUE (source.find ("Fill snapshot")->ticked);
    EXPECT_FALSE (output.find ("Show snapshot")->ticked);

    // Choosing clear writes the opposite of the flag read at build time, which is false.
    choose (target.find ("Clear snapshot"));
    EXPECT_FALSE (engine.getSnapshotEnable (MEASUREMENT_TYPE_TARGET));
    // Written from the value read when the menu was built: chosen again it is not flipped back.
    choose (target.find ("Clear snapshot"));
    EXPECT_FALSE (engine.getSnapshotEnable (MEASUREMENT_TYPE_TARGET));

    // Output's enable starts false, so the copy below visibly switches it on.
    ASSERT_FALSE (engine.getSnapshotEnable (MEASUREMENT_TYPE_OUTPUT));
    choose (source.find ("Copy snapshot to output"));
    EXPECT_TRUE (engine.getSnapshotEnable (MEASUREMENT_TYPE_OUTPUT)) << "even without a saved Source snapshot";

    choose (output.find ("Import snapshot ..."));
    choose (target.find ("Export snapshot ..."));
    // Only the dialog callbacks run, in the order chosen; the test expects 3 for Output and 2 for
    // Target.
    EXPECT_EQ (dialogs, (std::vector<std::pair<char, int>> { { 'i', 3 }, { 'e', 2 } }));
}

// Calls formatTable with a loudness type, a meter type, an 11-value row and a loudness range.
TEST (LoudnessGuiStatistics, TableLinesValuesAndUnits)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Loudness type 1 (short term), meter type 8 (PSR).
    const std::array<float, 11> row { -23.04f, -22.5f, -20.0f, -inf, nan, 1000.0f, 999.99f, -999.99f, 9.5f, 3.0f, 12.0f };
    // In the table below, -inf, NaN and 1000 print as "-", while 999.99 and -999.99 still print.
    // Values are right-aligned with two decimals, and the unit follows after two spaces.
    const auto lines = juce::StringArray::fromLines (LoudnessGuiStatistics::formatTable (1, 8, row, 4.25f));
    const juce::StringArray expected {
        "Integrated (LUFS): -23.04  LUFS",
        "History Average:   -22.50  LUFS",
        "History Peak:      -20.00  LUFS",
        "History Min:          -    LUFS",
        "Global Average:       -    LUFS",
        "Global Peak:          -    LUFS",
        "Global Min:        999.99  LUFS",
        "Source:           -999.99  LUFS",
        "PSR:                 9.50  dB",
        "LRA:                 4.25  LU",
    };
    EXPECT_EQ (lines, expected);

    // True peak units, Crest selected, no loudness range yet.
    const auto peak = juce::StringArray::fromLines (LoudnessGuiStatistics::formatTable (3, 10, row, -inf));
    ASSERT_EQ (peak.size(), 10);
    EXPECT_EQ (peak[1], "History Average:   -22.50  dBTP");
    EXPECT_EQ (peak[8], "Crest:              12.00  dB");
    // A loudness range of -inf prints "Unavailable" in place of a number.
    EXPECT_EQ (peak[9], "LRA:              Unavailable");
    // Only the integrated value is changed to -inf. With that, even a finite range of 0 is
    // expected to print "Unavailable".
    std::array<float, 11> silent = row;
    silent[0] = -inf;
    EXPECT_EQ (juce::StringArray::fromLines (LoudnessGuiStatistics::formatTable (1, 8, silent, 0.0f))[9], "LRA:              Unavailable")
        << "no range without an integrated loudness, as the file check answers";
    // Meter type 0 drops the ratio line, leaving 9 lines. The integrated line stays in LUFS while
    // the history lines switch to dBFS for loudness type 7.
    const auto rms = juce::StringArray::fromLines (LoudnessGuiStatistics::formatTable (7, 0, row, 0.0f));
    EXPECT_EQ (rms.size(), 9) << "no ratio line for a non-ratio meter type";
    EXPECT_TRUE (rms[2].endsWith (" dBFS"));
    EXPECT_TRUE (rms[0].endsWith (" LUFS"));
}

// Feeds a known signal through the processor, then checks that each value printed in the table
// matches the engine's held values.
TEST (LoudnessGuiStatistics, TheTableShowsTheEnginesMeterValues)
{
    Engine e;
    auto& engine = e.engine;
    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_SHORT_TERM, 0);
    engine.setBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING, true, 0);
    engine.setBool (PLUGIN_PARAM_BOOL_SHOW_STATS, true, 0);
    engine.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0);
    engine.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, 480.0f);
    engine.editorOpen = true; // as with an editor on screen: the engine measures
    // 500 blocks of 480 samples at 48 kHz give 240000 samples, or five seconds of audio. That is
    // longer than the three-second short-term window.
    e.processor.prepareToPlay (48000.0, 480);
    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    // -23 dB as a linear amplitude: 10^(-23/20) ≈ 0.0708.
    const double amplitude = std::pow (10.0, -23.0 / 20.0);
    for (int block = 0; block < 500; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 480; ++i)
                buffer.setSample (c, i, (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (block * 480 + i) / 48000.0)));
        e.processor.processBlock (buffer, midi);
    }
    const auto row = engine.getPeakHolds (LOUDNESS_TYPE_SHORT_TERM);
    const auto lines = juce::StringArray::fromLines (LoudnessGuiStatistics::formatTable (engine));
    // Nine lines is the same count the format test expects when there is no ratio line.
    ASSERT_EQ (lines.size(), 9);
    // The short-term value of a -23 dBFS stereo 1 kHz sine is -23 LUFS.
    EXPECT_NEAR (row[7], -23.0f, 0.1f);
    // Row index k is compared with table line k for the first eight lines, which are the ones
    // taken straight from the row.
    for (int k = 0; k < 8; ++k)
    {
        // Takes the text between the colon and the unit, for example "-23.04" from "Integrated
        // (LUFS): -23.04  LUFS".
        const auto value = lines[k].fromFirstOccurrenceOf (":", false, false).trim().upToFirstOccurrenceOf (" ", false, false);
        if (LoudnessGuiStatistics::isShown (row[(size_t) k]))
            EXPECT_NEAR (value.getFloatValue(), row[(size_t) k], 0.006f) << lines[k];
        else
            EXPECT_EQ (value, "-") << lines[k];
    }
}

// Each malformed file must be refused without touching the set's enable flag.
TEST (LoudnessSnapshotFiles, AMalformedFileChangesNothing)
{
    qiv::test::TempFolder folder;
    Engine e;
    auto& engine = e.engine;
    // The flag starts false, so any import that wrongly succeeded would show up as true.
    engine.setSnapshotEnable (MEASUREMENT_TYPE_SOURCE, false);

    // The cases are: empty, not XML, a DOCTYPE with an entity, a wrong root element, and deep
    // nesting. A null content marks the file built in the loop.
    const std::pair<const char*, const char*> files[] {
        { "empty.xml", "" },
        { "text.xml", "not xml at all" },
        { "doctype.xml", "<!DOCTYPE Snapshots [<!ENTITY x \"y\">]><Snapshots channels=\"1\"><Row binCount=\"4\"/></Snapshots>" },
        { "other.xml", "<Other/>" },
        { "deep.xml", nullptr },
    };
    for (const auto& [name, content] : files)
    {
        SCOPED_TRACE (name);
        const auto file = folder.file (name);
        if (content != nullptr)
            file.replaceWithText (content);
        else
        {
            juce::String deep;
            // Writes 200 nested, never-closed Snapshots elements.
            for (int i = 0; i < 200; ++i)
                deep << "<Snapshots>";
            file.replaceWithText (deep);
        }
        EXPECT_FALSE (engine.importSnapshotFile (MEASUREMENT_TYPE_SOURCE, file));
        EXPECT_FALSE (engine.getSnapshotEnable (MEASUREMENT_TYPE_SOURCE)) << "the enable flag is left alone";
    }
    // A file that does not exist is refused as well.
    EXPECT_FALSE (engine.importSnapshotFile (MEASUREMENT_TYPE_SOURCE, folder.file ("missing.xml")));
    // Source has no saved snapshot, so the export is expected to fail without creating the file.
    EXPECT_FALSE (engine.exportSnapshotFile (MEASUREMENT_TYPE_SOURCE, folder.file ("out.xml"))) << "nothing saved";
    EXPECT_FALSE (folder.file ("out.xml").exists());
}

TEST (LoudnessSnapshotFiles, AnExportedSnapshotImportsIntoAnotherSet)
{
    qiv::test::TempFolder folder;
    Engine e;
    auto& engine = e.engine;
    // prepareToPlay is what gives the snapshots at least one channel, as the assertion below
    // requires.
    e.processor.prepareToPlay (48000.0, 480);
    const std::int32_t counts[] { 3, 0, 7, 11 };
    {
        // The snapshots are changed directly, so the engine's snapshot mutex is held while doing
        // it.
        std::lock_guard lock (engine.snapshotMutex);
        ASSERT_GE (engine.snapshots.getChannelCount(), 1);
        engine.snapshots.setChannelBuckets (MEASUREMENT_TYPE_SOURCE, 0, 4, counts, true);
    }
    const auto file = folder.file ("source.xml");
    ASSERT_TRUE (engine.exportSnapshotFile (MEASUREMENT_TYPE_SOURCE, file));

    engine.setSnapshotEnable (MEASUREMENT_TYPE_OUTPUT, false);
    // The file was exported from Source and is imported into Output, and the import is expected to
    // switch Output's enable flag on.
    ASSERT_TRUE (engine.importSnapshotFile (MEASUREMENT_TYPE_OUTPUT, file));
    EXPECT_TRUE (engine.getSnapshotEnable (MEASUREMENT_TYPE_OUTPUT));
    // This lock is held to the end of the test while the saved data is read.
    std::lock_guard lock (engine.snapshotMutex);
    const auto& saved = engine.snapshots.getMeasurementData (MEASUREMENT_TYPE_OUTPUT).saved;
    ASSERT_EQ (saved.binCount, 4);
    ASSERT_NE (saved.channelBuckets[0], nullptr);
    EXPECT_EQ (std::vector<std::int32_t> (saved.channelBuckets[0], saved.channelBuckets[0] + 4), std::vector<std::int32_t> (counts, counts + 4));
}

TEST (LoudnessSnapshotFiles, AFailedExportOrARefusedImportSaysWhy)
{
    qiv::test::TempFolder folder;
    Engine e;
    auto& engine = e.engine;
    e.processor.prepareToPlay (48000.0, 480);

    // Nothing has been saved yet, so the export fails and its message says why.
    const auto nothing = engine.exportSnapshotFile (MEASUREMENT_TYPE_SOURCE, folder.file ("out.xml"));
    EXPECT_TRUE (nothing.failed());
    EXPECT_TRUE (nothing.getErrorMessage().contains ("no saved snapshot to export")) << nothing.getErrorMessage();

    const std::int32_t counts[] { 3, 0, 7, 11 };
    {
        std::lock_guard lock (engine.snapshotMutex);
        engine.snapshots.setChannelBuckets (MEASUREMENT_TYPE_SOURCE, 0, 4, counts, true);
    }
    // A directory stands where the file should go, so writing it fails with a "could not be
    // written" message.
    const auto unwritable = folder.file ("a folder");
    ASSERT_TRUE (unwritable.createDirectory().wasOk());
    const auto notWritten = engine.exportSnapshotFile (MEASUREMENT_TYPE_SOURCE, unwritable);
    EXPECT_TRUE (notWritten.failed());
    EXPECT_TRUE (notWritten.getErrorMessage().contains ("could not be written")) << notWritten.getErrorMessage();

    const auto exported = folder.file ("source.xml");
    ASSERT_TRUE (engine.exportSnapshotFile (MEASUREMENT_TYPE_SOURCE, exported).wasOk());
    const auto text = exported.loadFileAsString();
    // This exact attribute text is the anchor that the damaged copies below replace.
    ASSERT_TRUE (text.contains ("binCount=\"4\""));

    // A row that cannot be read whole is refused, saying what is wrong, and changes nothing.
    const std::pair<const char*, const char*> damaged[] { { "99999999", "99999999 bins" }, { "5", "channel 1" } };
    // 99999999 bins is refused with a message naming that count. 5, one more than the four stored
    // counts, is refused with a message naming channel 1.
    for (const auto& [binCount, words] : damaged)
    {
        SCOPED_TRACE (binCount);
        const auto file = folder.file (juce::String ("bins ") + binCount + ".xml");
        ASSERT_TRUE (file.replaceWithText (text.replace ("binCount=\"4\"", juce::String ("binCount=\"") + binCount + "\"")));
        // Each import starts with Output disabled, so a refused import must leave the flag false.
        engine.setSnapshotEnable (MEASUREMENT_TYPE_OUTPUT, false);
        const auto refused = engine.importSnapshotFile (MEASUREMENT_TYPE_OUTPUT, file);
        EXPECT_TRUE (refused.failed());
        EXPECT_TRUE (refused.getErrorMessage().contains (words)) << refused.getErrorMessage();
        EXPECT_FALSE (engine.getSnapshotEnable (MEASUREMENT_TYPE_OUTPUT));
    }
}
