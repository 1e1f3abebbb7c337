// The pictures the editor keeps from frame to frame (the scene, the overlay image, the
// components' image) follow every input a frame is drawn from: each engine parameter moved to
// another value, and back, leaves the window as a frame drawn whole does, and an idle editor asks
// for a frame after it.
#include <common/params/PluginParamCatalogue.h>

#include "ProgrammeSignal.h"
#include "VisualizationStage.h"
#include "WindowPixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <vector>

using qiv::test::VisualizationStage;

namespace
{
/** The window's pixels as the frame the stage asked for last drew them (RGBA, rows bottom up). */
struct Picture
{
    std::vector<juce::uint8> rgba;
    int width = 0, height = 0;

    static Picture of (const VisualizationStage& stage)
    {
        const auto& window = stage.frame().window;
        return { window.rgba, window.width, window.height };
    }
    bool operator== (const Picture& other) const { return width == other.width && rgba == other.rgba; }
    bool operator!= (const Picture& other) const { return ! (*this == other); }

    /** Pixels that differ from another picture's, and the largest difference of a channel. */
    std::pair<int, int> differences (const Picture& other) const
    {
        if (width != other.width || height != other.height)
            return { width * height, 255 };
        int differing = 0, worst = 0;
        for (size_t i = 0; i + 3 < rgba.size() && i + 3 < other.rgba.size(); i += 4)
        {
            int d = 0;
            for (size_t c = 0; c < 3; ++c)
                d = std::max (d, std::abs ((int) rgba[i + c] - (int) other.rgba[i + c]));
            worst = std::max (worst, d);
            differing += d > 0 ? 1 : 0;
        }
        return { differing, worst };
    }
};

/** One input of the frame: its name, and how to move it away from its value and back. */
struct Input
{
    juce::String name;
    std::function<void()> move, restore;
};

enum class Table
{
    bools,
    ints,
    floats
};

/** The parameters of a table, each moved to another value: a bool toggled, an int to its next
    choice, a float across its host range or, without one, to a value well away from its own. */
std::vector<Input> parameterInputs (Loudness& e, Table table, const std::set<juce::String>& skipped)
{
    std::vector<Input> inputs;
    for (int i = 0; table == Table::bools && i < PluginParamCatalogue::getNumBoolParams(); ++i)
    {
        const auto index = (PluginParamBool) i;
        const juce::String id = PluginParamCatalogue::getBoolParamId (i);
        if (skipped.count (id) == 0)
            inputs.push_back ({ "bool " + id, [&e, index] { e.setBool (index, ! e.getBool (index)); },
                                [&e, index] { e.setBool (index, ! e.getBool (index)); } });
    }
    for (int i = 0; table == Table::ints && i < PluginParamCatalogue::getNumIntParams(); ++i)
    {
        const auto index = (PluginParamInt) i;
        const auto& info = PluginParamCatalogue::getIntInfo (i);
        const juce::String id = info.id;
        if (skipped.count (id) != 0)
            continue;
        const int count = info.choiceCount > 0 ? info.choiceCount : info.isHost && info.hostMax > 0 ? info.hostMax + 1
                                                                                                    : 0;
        auto old = std::make_shared<int> (0);
        inputs.push_back ({ "int " + id,
                            [&e, index, count, old] {
                                *old = e.getInt (index);
                                e.setInt (index, count > 0 ? (*old + 1) % count : *old + 1);
                            },
                            [&e, index, old] { e.setInt (index, *old); } });
    }
    for (int i = 0; table == Table::floats && i < PluginParamCatalogue::getNumFloatParams(); ++i)
    {
        const auto index = (PluginParamFloat) i;
        const auto& info = PluginParamCatalogue::getFloatInfo (i);
        const juce::String id = info.id;
        if (skipped.count (id) != 0)
            continue;
        const bool ranged = info.isHost && info.hostMax > info.hostMin;
        const float lo = info.hostMin, hi = info.hostMax;
        auto old = std::make_shared<float> (0.0f);
        inputs.push_back ({ "float " + id,
                            [&e, index, ranged, lo, hi, old] {
                                const float v = e.getFloat (index);
                                *old = v;
                                if (ranged)
                                    e.setFloat (index, v - lo < 0.5f * (hi - lo) ? lo + 0.8f * (hi - lo) : lo + 0.2f * (hi - lo));
                                else
                                    e.setFloat (index, v != 0.0f ? 0.5f * v : 1.0f);
                            },
                            [&e, index, old] { e.setFloat (index, *old); } });
    }
    return inputs;
}

void sweepParameters (Table table)
{
    // A history with its peak line, the markers, the axis lines and the panel: what most
    // parameters change shows. Each input is moved, the frames that keep their pictures are drawn
    // until the picture stands still, and the window is compared with a frame that draws all of
    // it anew (scene, overlay and components); then the same after moving it back.
    VisualizationStage stage ([] (Loudness& e) {
        e.setInt (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 1);
        e.setFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS, 10.0f);
        e.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 3);
        e.setBool (PLUGIN_PARAM_BOOL_SHOW_HISTORY_PEAK, true);
        e.setBool (PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS, true);
        e.setBool (PLUGIN_PARAM_BOOL_SHOW_AXIS_LINES, true);
        e.setFloat (PLUGIN_PARAM_FLOAT_PANEL_PARAM1, 1.0f);
    });
    ASSERT_TRUE (stage.contextReady);
    auto& editor = *stage.editor;
    auto& engine = stage.engine();
    auto& visualization = stage.visualization();
    const auto programme = qiv::test::makeProgramme ((int) (VisualizationStage::sampleRate * 6.0), VisualizationStage::sampleRate, 5);
    std::vector<float> interleaved;
    for (int i = 0; i < programme.getNumSamples(); ++i)
        interleaved.insert (interleaved.end(), { programme.getSample (0, i), programme.getSample (1, i) });

    bool drawn = true;
    const auto drawWhole = [&] {
        editor.setSceneKeeping (false);
        editor.setOverlayKeeping (false);
        editor.invalidateComponents();
        drawn = stage.renderSettledFrame() && drawn;
        editor.setSceneKeeping (true);
        editor.setOverlayKeeping (true);
        return Picture::of (stage);
    };
    // Frames that keep what they can until two in a row are the same (ranges easing, a fade);
    // false when none did. The work a change asked of the engine's worker (storage for the
    // statistics, a history rebuild) is done first: a loaded machine may run the worker only
    // after frames that would stand still without it.
    const auto drawKept = [&] (Picture& last) {
        engine.runDeferredWork();
        for (int frame = 0; frame < 60; ++frame)
        {
            drawn = stage.renderSettledFrame() && drawn;
            auto next = Picture::of (stage);
            const bool same = frame > 0 && next == last;
            last = std::move (next);
            if (same)
                return true;
        }
        return false;
    };
    // The history anew after an input cleared it.
    const auto feed = [&] {
        stage.feed (interleaved, 100);
        Picture picture;
        drawKept (picture);
        return drawWhole();
    };

    // The ranges ease toward new ones for seconds after automatic ranging is switched.
    const std::set<juce::String> skipped { "rangeAuto" };
    const auto inputs = parameterInputs (engine, table, skipped);
    auto baseline = feed();
    int visible = 0;
    for (const auto& input : inputs)
    {
        SCOPED_TRACE (input.name);
        // An idle editor asks for a frame when the hash of the frame's inputs changed.
        const auto inputsBefore = visualization.hashFrameInputs();
        input.move();
        EXPECT_NE (visualization.hashFrameInputs(), inputsBefore) << "an idle editor asks for no frame";
        // Kept frames until the picture stands still (texts a frame publishes show in the next
        // one), then the whole one. The delta field moves with the clock: no frame is the same as
        // the one before.
        if (engine.getBool (PLUGIN_PARAM_BOOL_DELTA_FIELD) || engine.getBool (PLUGIN_PARAM_BOOL_VIBE_CHECK))
        {
            input.restore();
            baseline = feed();
            continue;
        }
        Picture kept;
        EXPECT_TRUE (drawKept (kept)) << "the picture stands still";
        const auto whole = drawWhole();
        const auto [differing, worst] = kept.differences (whole);
        EXPECT_EQ (differing, 0) << "pixels differ; the worst by " << worst;
        const bool changed = whole != baseline;
        input.restore();
        if (changed)
        {
            ++visible;
            Picture back;
            drawKept (back);
            if (back != baseline)
            {
                const auto wholeBack = drawWhole();
                const auto [differingBack, worstBack] = back.differences (wholeBack);
                EXPECT_EQ (differingBack, 0) << "moved back: pixels differ; the worst by " << worstBack;
                baseline = wholeBack == baseline ? wholeBack : feed();
            }
        }
    }
    EXPECT_GT (visible, 0) << "no input changed the picture";
    EXPECT_TRUE (drawn);
    EXPECT_EQ (editor.getFramesFailed(), 0);
}
} // namespace

TEST (LoudnessKeptPictures, EveryBoolParameterMovedAndBackDrawsWhatAWholeFrameDraws)
{
    sweepParameters (Table::bools);
}

TEST (LoudnessKeptPictures, EveryIntParameterMovedAndBackDrawsWhatAWholeFrameDraws)
{
    sweepParameters (Table::ints);
}

TEST (LoudnessKeptPictures, EveryFloatParameterMovedAndBackDrawsWhatAWholeFrameDraws)
{
    sweepParameters (Table::floats);
}
