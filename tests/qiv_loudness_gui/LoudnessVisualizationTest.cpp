// The visualization on the virtual display's Mesa driver: a level-stepped tone fed through the
// processor and read back from the frames (at two UI scales), the history moving on, its peak
// lines, hover captions, the panels of every raster type, and the audio thread running while
// frames are drawn and the editor opens and closes; an idle editor draws no frame, a moving one
// no more often than its renderer's motion interval allows; layers drawn in
// tiles give the picture of whole ones, and passes clipped to what they change that of whole ones.
#include <qiv_loudness/editor/LoudnessGLSupport.h>
#include <qiv_loudness/editor/LoudnessVisualizationComponent.h>
#include <qiv_loudness/settings/LoudnessUserSettings.h>

#include "ProgrammeSignal.h"
#include "VisualizationStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <set>
#include <thread>
#include <utility>

using qiv::test::VisualizationStage;
using namespace juce::gl;

namespace
{
constexpr double silence = -std::numeric_limits<double>::infinity();

/** 10 s of history: 2 s of a -20 dBFS stereo tone (-20 LUFS), 2 s of silence, and so on. */
void tenSecondHistory (Loudness& e)
{
    e.setInt (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 1);
    e.setFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS, 10.0f);
    e.setInt (PLUGIN_PARAM_INT_LAYOUT_SOURCE_MODE, 2); // Source only
    e.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 3);
    e.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_MOMENTARY_LINKED);
    // The target-range marker would cross the history; the markers are tested on their own.
    e.setBool (PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS, false);
}

const std::vector<double> steps { -20.0, silence, -20.0, silence, -20.0 };

int distance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()) });
}

/** The panel's picture: whether a pixel at a place (fractions of the panel from its left and its
    bottom) differs from the panel's background, the pixel near its top in the same column. */
struct PanelPicture
{
    juce::Image image;
    juce::Colour at (float fromLeft, float fromBottom) const
    {
        const int x = juce::jlimit (0, image.getWidth() - 1, (int) (fromLeft * (float) image.getWidth()));
        const int y = juce::jlimit (0, image.getHeight() - 1, (int) ((1.0f - fromBottom) * (float) image.getHeight()));
        return image.getPixelAt (x, y);
    }
    bool drawn (float fromLeft, float fromBottom) const { return distance (at (fromLeft, fromBottom), at (fromLeft, 0.97f)) > 30; }
};

PanelPicture readPanel (VisualizationStage& stage, MeasurementType set)
{
    return { stage.readWindow (stage.panelInEditor (set)) };
}

GLenum glErrorOf (VisualizationStage& stage)
{
    GLenum error = GL_NO_ERROR;
    stage.editor->getOpenGLContext().executeOnGLThread ([&error] (juce::OpenGLContext&) { error = glGetError(); }, true);
    return error;
}

/** A mouse event at a point of the visualization. */
juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), position, {}, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &component, &component, now, position, now, 0, false };
}
} // namespace

//==============================================================================
TEST (LoudnessVisualization, ASteppedToneDrawsTheSourceColourWhereLoudAndNothingWhereSilent)
{
    // The grid of drawn places at each scale, compared afterwards.
    std::vector<std::vector<bool>> grids;
    for (const char* scale : { "100%", "125%" })
    {
        SCOPED_TRACE (scale);
        VisualizationStage stage (tenSecondHistory, scale);
        ASSERT_TRUE (stage.contextReady);
        ASSERT_TRUE (stage.editor->isOpenGLUsable());
        stage.feed (qiv::test::steppedTone (VisualizationStage::sampleRate, 2.0, steps));
        ASSERT_TRUE (stage.renderFrame());
        const auto picture = readPanel (stage, MEASUREMENT_TYPE_SOURCE);
        ASSERT_GT (picture.image.getWidth(), 100);
        EXPECT_EQ (stage.editor->getWidth(), juce::String (scale) == "100%" ? 1024 : 1280);
        // The shaders' view is the visualization's area in the frame's pixels (the editor's here).
        auto& visualization = stage.visualization();
        EXPECT_EQ (stage.editor->getViewRect(), stage.editor->getLocalArea (&visualization, visualization.getViewRect()));

        // The newest block sits at the left edge, the oldest at the right: t seconds into the
        // signal lies (10 - t) / 10 of the width from the left. -20 LUFS in the panel's range
        // (-60 .. 0 with 10 % margins) reaches (-20 + 66) / 72 = 0.64 of its height.
        const auto source = stage.manager().getColour (0);
        for (const double t : { 1.0, 5.0, 9.0 })
        {
            const float x = (float) ((10.0 - t) / 10.0);
            EXPECT_TRUE (picture.drawn (x, 0.3f)) << "loud at " << t << " s";
            EXPECT_TRUE (picture.drawn (x, 0.55f)) << "loud at " << t << " s";
            EXPECT_FALSE (picture.drawn (x, 0.75f)) << "above -20 LUFS at " << t << " s";
            const auto fill = picture.at (x, 0.3f);
            EXPECT_LT (std::abs (fill.getHue() - source.getHue()), 0.03f) << fill.toDisplayString (false) << " is not of "
                                                                          << source.toDisplayString (false);
            EXPECT_GT (fill.getSaturation(), 0.3f);
        }
        for (const double t : { 3.0, 7.0 })
            for (const float y : { 0.05f, 0.3f, 0.55f })
                EXPECT_FALSE (picture.drawn ((float) ((10.0 - t) / 10.0), y)) << "silent at " << t << " s";

        std::vector<bool> grid;
        for (int row = 1; row < 24; ++row)
            for (int column = 1; column < 40; ++column)
                grid.push_back (picture.drawn ((float) column / 40.0f, (float) row / 24.0f));
        grids.push_back (grid);

        // One more second of silence moves the picture on by a tenth of its width: the newest
        // loud block now lies at 1 s from the left edge.
        stage.feed (qiv::test::steppedTone (VisualizationStage::sampleRate, 1.0, { silence }));
        ASSERT_TRUE (stage.renderFrame());
        const auto moved = readPanel (stage, MEASUREMENT_TYPE_SOURCE);
        EXPECT_FALSE (moved.drawn (0.05f, 0.3f)) << "the newest second is silent";
        EXPECT_TRUE (moved.drawn (0.15f, 0.3f));
        EXPECT_TRUE (moved.drawn (0.95f, 0.3f)) << "the tone from 1 s to 2 s";

        EXPECT_EQ (stage.editor->getFramesFailed(), 0);
        EXPECT_EQ (glErrorOf (stage), (GLenum) GL_NO_ERROR);
    }

    // The same picture at both scales, up to the edges of the blocks.
    ASSERT_EQ (grids.size(), 2u);
    int same = 0;
    for (size_t i = 0; i < grids[0].size(); ++i)
        same += grids[0][i] == grids[1][i] ? 1 : 0;
    EXPECT_GE ((double) same / (double) grids[0].size(), 0.97) << same << " of " << grids[0].size();
}

TEST (LoudnessVisualization, PeakLinesFollowTheHistoryUntilReset)
{
    VisualizationStage stage ([] (Loudness& e) {
        tenSecondHistory (e);
        e.setBool (PLUGIN_PARAM_BOOL_SHOW_HISTORY_PEAK, true);
    });
    ASSERT_TRUE (stage.contextReady);
    stage.feed (qiv::test::steppedTone (VisualizationStage::sampleRate, 2.0, steps));
    ASSERT_TRUE (stage.renderFrame());
    EXPECT_EQ (stage.frame().report.historyLayers, 1);
    EXPECT_EQ (stage.frame().report.peakLines, 1);

    // The line at the highest value (-20 LUFS, 0.64 of the height) crosses the silent columns too.
    const auto rowOfLine = [] (const PanelPicture& picture, float x) {
        int drawnRows = 0;
        for (float y = 0.58f; y <= 0.70f; y += 0.005f)
            drawnRows += picture.drawn (x, y) ? 1 : 0;
        return drawnRows;
    };
    const auto withLine = readPanel (stage, MEASUREMENT_TYPE_SOURCE);
    EXPECT_GT (rowOfLine (withLine, 0.3f), 0) << "silent at 7 s, but under the peak line";
    EXPECT_FALSE (withLine.drawn (0.3f, 0.4f)) << "nothing else in a silent column";

    stage.visualization().resetHistoryPeak();
    ASSERT_TRUE (stage.renderFrame());
    EXPECT_EQ (stage.frame().report.peakLines, 0);
    EXPECT_EQ (rowOfLine (readPanel (stage, MEASUREMENT_TYPE_SOURCE), 0.3f), 0) << "no line after the reset";

    stage.engine().setBool (PLUGIN_PARAM_BOOL_SHOW_HISTORY_PEAK, false);
    stage.feed (qiv::test::steppedTone (VisualizationStage::sampleRate, 1.0, { -20.0 }));
    ASSERT_TRUE (stage.renderFrame());
    EXPECT_EQ (stage.frame().report.peakLines, 0);
    EXPECT_EQ (stage.editor->getFramesFailed(), 0);
}

TEST (LoudnessVisualization, AutomaticRangesComeFromTheEnginesHistograms)
{
    VisualizationStage stage ([] (Loudness& e) {
        tenSecondHistory (e);
        e.setBool (PLUGIN_PARAM_BOOL_RANGE_AUTO, true);
        e.setBool (PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS, false);
    });
    ASSERT_TRUE (stage.contextReady);
    stage.feed (qiv::test::steppedTone (VisualizationStage::sampleRate, 2.0, { -20.0, -14.0, -20.0, -14.0, -20.0 }));
    // Frames until one shows the range settled on its target (the picture no longer moving).
    ASSERT_TRUE (qiv::test::waitUntil ([&stage] { return stage.renderFrame() && ! stage.frame().moving && ! stage.frame().animating; }))
        << "the range kept moving";

    // The panel's range: the histogram's 10th to 95th percentile, widened by 10 % of its span
    // (the target), then by 10 % again as the panel's margin.
    float low = std::numeric_limits<float>::infinity(), high = -std::numeric_limits<float>::infinity();
    {
        auto& engine = stage.engine();
        const std::lock_guard lock (engine.historyMutex);
        engine.history.getLevelHistograms().getPercentileRange (0, LOUDNESS_TYPE_MOMENTARY_LINKED, MEASUREMENT_TYPE_SOURCE, low, high,
                                                                0.1f, 0.95f);
    }
    ASSERT_NEAR (low, -20.0f, 0.2f);
    ASSERT_NEAR (high, -14.0f, 0.2f);
    const float margin = (high - low) * 0.1f;
    const float lo = low - margin, hi = high + margin, span = hi - lo;
    const auto place = [&] (float value) { return (value - (lo - 0.1f * span)) / (1.2f * span); };

    const auto picture = readPanel (stage, MEASUREMENT_TYPE_SOURCE);
    // 5 s (-20 LUFS) and 7 s (-14 LUFS) into the signal; the range moves its ends by whole tick
    // steps only, and the trace's glow reaches a little above its value.
    for (const auto& [x, value] : { std::pair { 0.5f, -20.0f }, std::pair { 0.3f, -14.0f } })
    {
        EXPECT_TRUE (picture.drawn (x, place (value) - 0.06f)) << value;
        EXPECT_FALSE (picture.drawn (x, place (value) + 0.1f)) << value;
    }
    EXPECT_EQ (stage.editor->getFramesFailed(), 0);
}

TEST (LoudnessVisualization, HoveringAColumnCaptionsItsValue)
{
    struct Case
    {
        int loudnessType;
        const char* prefix;
    };
    // Linked types have one history for all channels; per-channel types name the channel.
    for (const auto& c : { Case { LOUDNESS_TYPE_MOMENTARY_LINKED, "source: " }, Case { LOUDNESS_TYPE_MOMENTARY, "left source: " } })
    {
        SCOPED_TRACE (c.prefix);
        VisualizationStage stage ([&c] (Loudness& e) {
            tenSecondHistory (e);
            e.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, c.loudnessType);
        });
        ASSERT_TRUE (stage.contextReady);
        stage.feed (qiv::test::steppedTone (VisualizationStage::sampleRate, 2.0, steps));
        auto& visualization = stage.visualization();
        stage.root().tick(); // the channel names reach the frames through the timer

        // The middle of the tone from 4 s to 6 s, in the left half of the (left) channel.
        const auto panel = stage.frame().panels[(size_t) MEASUREMENT_TYPE_SOURCE];
        const float channelWidth = c.loudnessType == LOUDNESS_TYPE_MOMENTARY ? panel.getWidth() / 2.0f : panel.getWidth();
        const auto point = juce::Point<float> { panel.getX() + 0.5f * channelWidth, panel.getBottom() - 0.2f * panel.getHeight() }.roundToInt().toFloat();
        visualization.mouseMove (mouseAt (visualization, point));
        EXPECT_EQ (visualization.getMousePoint(), point.toInt().toFloat());
        ASSERT_TRUE (stage.renderFrame());
        const auto lines = stage.frame().hoverLines;
        ASSERT_EQ (lines.size(), 1) << lines.joinIntoString ("|");
        EXPECT_TRUE (lines[0].startsWith (c.prefix)) << lines[0];
        EXPECT_TRUE (lines[0].endsWith (" LUFS")) << lines[0];
        // A stereo 1 kHz tone at -20 dBFS is -20 LUFS; a channel of it reads what the engine
        // measures for that channel at the end of the (steady) tone.
        const float expected = c.loudnessType == LOUDNESS_TYPE_MOMENTARY
                                 ? stage.engine().getFirstMeasurement()->getMeasurement (0, LOUDNESS_TYPE_MOMENTARY)
                                 : -20.0f;
        ASSERT_TRUE (std::isfinite (expected));
        EXPECT_NEAR (lines[0].fromLastOccurrenceOf (": ", false, false).getFloatValue(), expected, 0.1f) << lines[0];

        // Over silence there is nothing to caption; outside, nothing is hovered.
        visualization.mouseMove (mouseAt (visualization, { panel.getX() + 0.7f * channelWidth, point.y }));
        ASSERT_TRUE (stage.renderFrame());
        EXPECT_TRUE (stage.frame().hoverLines.isEmpty()) << stage.frame().hoverLines.joinIntoString ("|");
        visualization.mouseMove (mouseAt (visualization, point));
        visualization.mouseExit (mouseAt (visualization, point));
        ASSERT_TRUE (stage.renderFrame());
        EXPECT_TRUE (stage.frame().hoverLines.isEmpty());
        EXPECT_FALSE (std::isfinite (visualization.getMousePoint().x));

        // A marker's hover text wins over the captions.
        visualization.mouseMove (mouseAt (visualization, point));
        visualization.setHoverText ("target range", { 10, 10, 20, 20 }, 15.0f, 15.0f);
        ASSERT_TRUE (stage.renderFrame());
        EXPECT_EQ (stage.frame().hoverLines, juce::StringArray ("target range"));
        visualization.clearHoverText();
        EXPECT_EQ (stage.editor->getFramesFailed(), 0);
    }
}

TEST (LoudnessVisualization, EveryRasterTypeLaysOutItsPanelsAndLayers)
{
    struct Case
    {
        int raster;
        MeasurementType panel; ///< the one panel of the default layout
        int historyLayers;     ///< Source over Output: both sets; delta rasters: the Target rows
    };
    // Histograms are drawn by their own renderer, which is not part of this frame yet.
    const Case cases[] { { 0, MEASUREMENT_TYPE_SOURCE, 0 }, { 1, MEASUREMENT_TYPE_SOURCE, 0 }, { 2, MEASUREMENT_TYPE_TARGET, 0 }, { 3, MEASUREMENT_TYPE_SOURCE, 2 }, { 4, MEASUREMENT_TYPE_TARGET, 1 }, { 5, MEASUREMENT_TYPE_SOURCE, 2 }, { 6, MEASUREMENT_TYPE_TARGET, 1 } };
    VisualizationStage stage ([] (Loudness& e) {
        // Bucket size 1 at the full width: the most columns a raster row takes.
        e.setFloat (PLUGIN_PARAM_FLOAT_BUCKET_SIZE, 1.0f);
        e.setFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS, 10.0f);
    });
    ASSERT_TRUE (stage.contextReady);
    stage.feed (qiv::test::steppedTone (VisualizationStage::sampleRate, 1.0, { -20.0 }));
    auto& visualization = stage.visualization();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.raster);
        stage.engine().setInt (PLUGIN_PARAM_INT_RASTER_TYPE, c.raster);
        stage.engine().runDeferredWork(); // the history rebuild the change asked for
        ASSERT_TRUE (stage.renderSettledFrame()); // planned in the view laid out for the raster
        // The page's range row takes the top of the view for the delta rasters.
        const auto view = visualization.getViewRect();
        for (const auto set : { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT })
        {
            const auto rect = stage.frame().panels[(size_t) set];
            if (set != c.panel)
            {
                EXPECT_TRUE (rect.isEmpty()) << set;
                continue;
            }
            // The whole view but the shared label band on the right.
            EXPECT_EQ (rect.getY(), view.getY());
            EXPECT_EQ (rect.getHeight(), view.getHeight());
            EXPECT_GT (rect.getWidth(), view.getWidth() - 120.0f);
            EXPECT_LT (rect.getWidth(), view.getWidth());
        }
        EXPECT_EQ (stage.frame().report.historyLayers, c.historyLayers);
        // Markers over the Target range, except for the delta rasters and raster type 0.
        const bool markers = c.raster != 0 && c.raster != 2 && c.raster != 4 && c.raster != 6;
        EXPECT_EQ (stage.frame().hits.size(), markers ? 1u : 0u);
    }

    // Every set in its own panel, stacked from the bottom: Source lowest on screen.
    stage.engine().setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 3);
    stage.engine().setInt (PLUGIN_PARAM_INT_LAYOUT_SOURCE_MODE, 2);
    stage.engine().setInt (PLUGIN_PARAM_INT_LAYOUT_TARGET_MODE, 2);
    stage.engine().setInt (PLUGIN_PARAM_INT_LAYOUT_OUTPUT_MODE, 2);
    ASSERT_TRUE (stage.renderSettledFrame());
    const auto view = visualization.getViewRect();
    const auto source = stage.frame().panels[(size_t) MEASUREMENT_TYPE_SOURCE];
    const auto target = stage.frame().panels[(size_t) MEASUREMENT_TYPE_TARGET];
    const auto output = stage.frame().panels[(size_t) MEASUREMENT_TYPE_OUTPUT];
    EXPECT_NEAR (source.getBottom(), view.getBottom(), 0.01f);
    EXPECT_NEAR (target.getBottom(), source.getY(), 0.01f);
    EXPECT_NEAR (output.getBottom(), target.getY(), 0.01f);
    EXPECT_NEAR (output.getY(), view.getY(), 0.01f);
    EXPECT_EQ (stage.frame().report.historyLayers, 3);
    EXPECT_EQ (stage.editor->getFramesFailed(), 0);
    EXPECT_EQ (glErrorOf (stage), (GLenum) GL_NO_ERROR);
}

TEST (LoudnessVisualization, TheCombinedRasterDrawsItsDividerRightAfterARestart)
{
    // The histogram half's inner edge, in the middle of the panel, is shaded darker than the
    // background beside it, in rows a quarter, half and three quarters up.
    const auto dividerDrawn = [] (VisualizationStage& stage) {
        const auto image = stage.readWindow (stage.panelInEditor (MEASUREMENT_TYPE_SOURCE));
        if (image.getWidth() < 100 || image.getHeight() < 100)
            return false;
        const int middle = image.getWidth() / 2;
        for (const int y : { image.getHeight() / 4, image.getHeight() / 2, 3 * image.getHeight() / 4 })
        {
            const auto background = image.getPixelAt (image.getWidth() / 4, y);
            int darkest = 0;
            for (int x = middle - 8; x <= middle + 1; ++x)
                if (image.getPixelAt (x, y).getBrightness() < background.getBrightness())
                    darkest = std::max (darkest, distance (image.getPixelAt (x, y), background));
            if (darkest < 8)
                return false;
        }
        return true;
    };

    juce::MemoryBlock state;
    {
        VisualizationStage stage (tenSecondHistory);
        ASSERT_TRUE (stage.contextReady);
        stage.engine().setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 5);
        stage.engine().runDeferredWork();
        ASSERT_TRUE (stage.renderSettledFrame());
        EXPECT_TRUE (dividerDrawn (stage)) << "chosen";
        stage.processor.getStateInformation (state);
    }

    // A new processor with the saved state and a new editor, before any audio has started.
    VisualizationStage restarted ({}, nullptr, &state);
    ASSERT_TRUE (restarted.contextReady);
    ASSERT_EQ (restarted.engine().getInt (PLUGIN_PARAM_INT_RASTER_TYPE), 5);
    ASSERT_TRUE (restarted.renderSettledFrame());
    EXPECT_TRUE (dividerDrawn (restarted)) << "after the restart";
    EXPECT_EQ (restarted.editor->getFramesFailed(), 0);
}

TEST (LoudnessVisualization, TheAudioThreadRunsOnWhileFramesDrawAndEditorsComeAndGo)
{
    VisualizationStage stage (tenSecondHistory);
    ASSERT_TRUE (stage.contextReady);

    // The audio thread meters a programme at about real time and records its longest block.
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<double> longestMs { 0.0 };
    std::thread audio ([&] {
        const auto programme = qiv::test::steppedTone (VisualizationStage::sampleRate, 0.5, { -20.0, -30.0, silence, -14.0 });
        juce::AudioBuffer<float> buffer (2, VisualizationStage::hostBlock);
        juce::MidiBuffer midi;
        const int frames = (int) programme.size() / 2;
        int start = 0;
        auto next = std::chrono::steady_clock::now();
        while (! stop)
        {
            for (int i = 0; i < VisualizationStage::hostBlock; ++i)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, programme[(size_t) (2 * ((start + i) % frames) + c)]);
            start = (start + VisualizationStage::hostBlock) % frames;
            const auto begin = std::chrono::steady_clock::now();
            stage.processor.processBlock (buffer, midi);
            const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - begin).count();
            if (ms > longestMs.load())
                longestMs = ms;
            ++blocks;
            next += std::chrono::milliseconds (5);
            std::this_thread::sleep_until (next);
        }
    });

    // Frames from the timer and from requests, while editors close and open again.
    for (int round = 0; round < 6; ++round)
    {
        for (int frame = 0; frame < 10; ++frame)
        {
            EXPECT_TRUE (stage.renderFrame());
            qiv::test::pumpMessages (5);
        }
        stage.editor = nullptr;
        qiv::test::pumpMessages (20);
        stage.editor.reset (dynamic_cast<LoudnessAudioProcessorEditor*> (stage.processor.createEditor()));
        stage.editor->addToDesktop (0);
        stage.editor->setTopLeftPosition (0, 0);
        stage.editor->setVisible (true);
        ASSERT_TRUE (qiv::test::waitUntil ([&stage] { return stage.editor->getContextsCreated() > 0; }));
    }
    EXPECT_TRUE (stage.renderFrame());
    stop = true;
    audio.join();

    EXPECT_GT (blocks.load(), 100);
    EXPECT_EQ (stage.editor->getFramesFailed(), 0);
    const auto report = stage.frame().report;
    EXPECT_GT (report.frames, 0u);
    std::printf ("audio blocks %d, longest %.3f ms; the last frame held the history lock %.1f us of %.1f us\n", blocks.load(),
                 longestMs.load(), report.historyLockMicroseconds, report.drawMicroseconds);
}

namespace
{
/** Runs the message loop until nothing is left to draw (no refresh pending, no frame owed, a
    still picture) and no frame came for 600 ms, or for twice as long as the last frame took if
    that is longer (false when that took longer than the wait limit), then the frames drawn over
    the next second. The quiet spans several frame times, and the pause the frame timer makes
    after a slow frame (as long as that frame took, which a loaded machine stretches). */
int framesOverASecondOnceSettled (LoudnessAudioProcessorEditor& editor, bool& settled)
{
    const auto& visualization = editor.getGuiRoot()->getVisualization();
    int last = editor.getFramesRendered();
    auto quietSince = juce::Time::getMillisecondCounter();
    settled = qiv::test::waitUntil (
        [&] {
            const auto now = juce::Time::getMillisecondCounter();
            if (const int frames = editor.getFramesRendered(); frames != last)
            {
                last = frames;
                quietSince = now;
            }
            const auto quietMs = std::max (600.0, 2.0 * editor.getLastFrameMicroseconds() / 1000.0);
            return ! editor.hasPendingUpdates() && ! editor.isComponentFrameOwed() && ! editor.isFrameAnimating()
                && ! visualization.isFrameMoving() && now - quietSince >= quietMs;
        });
    const int before = editor.getFramesRendered();
    qiv::test::pumpMessages (1000);
    return editor.getFramesRendered() - before;
}
} // namespace

TEST (LoudnessVisualization, AnIdleEditorDrawsNoFrameUntilSomethingChanges)
{
    VisualizationStage stage (tenSecondHistory);
    ASSERT_TRUE (stage.contextReady);
    auto& editor = *stage.editor;
    bool settled = false;

    // No signal, no pointer, nothing moving: the frame timer asks for nothing.
    EXPECT_EQ (framesOverASecondOnceSettled (editor, settled), 0);
    EXPECT_TRUE (settled);

    // A parameter, the pointer and audio each bring frames again, and the quiet comes back.
    const auto framesAfter = [&editor] (const std::function<void()>& change) {
        const int before = editor.getFramesRendered();
        change();
        return qiv::test::waitUntil ([&] { return editor.getFramesRendered() > before; });
    };
    EXPECT_TRUE (framesAfter ([&stage] { stage.engine().setBool (PLUGIN_PARAM_BOOL_SHOW_HISTORY_PEAK, ! stage.engine().getBool (PLUGIN_PARAM_BOOL_SHOW_HISTORY_PEAK)); }));
    EXPECT_EQ (framesOverASecondOnceSettled (editor, settled), 0);
    EXPECT_TRUE (framesAfter ([&stage] {
        stage.visualization().setMousePoint (stage.visualization().getLocalBounds().getCentre().toFloat());
    }));
    stage.visualization().setMousePoint ({ LoudnessVisualizationComponent::inf, LoudnessVisualizationComponent::inf });
    EXPECT_EQ (framesOverASecondOnceSettled (editor, settled), 0);

    const auto tone = qiv::test::steppedTone (VisualizationStage::sampleRate, 0.1, { -20.0 });
    EXPECT_TRUE (framesAfter ([&] {
        juce::AudioBuffer<float> buffer (2, VisualizationStage::hostBlock);
        juce::MidiBuffer midi;
        for (int start = 0; start + VisualizationStage::hostBlock <= (int) tone.size() / 2; start += VisualizationStage::hostBlock)
        {
            for (int i = 0; i < VisualizationStage::hostBlock; ++i)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, tone[(size_t) (2 * (start + i) + c)]);
            stage.processor.processBlock (buffer, midi);
        }
    }));
    EXPECT_EQ (framesOverASecondOnceSettled (editor, settled), 0);
    EXPECT_TRUE (settled);

    // An animated field keeps drawing, at no more than the renderer's motion frame rate (every
    // other tick of the 16 ms timer on a GPU, every third on a CPU), however fast the frames are.
    stage.engine().setBool (PLUGIN_PARAM_BOOL_DELTA_FIELD, true);
    qiv::test::pumpMessages (250);
    const int before = editor.getFramesRendered();
    const auto start = std::chrono::steady_clock::now();
    qiv::test::pumpMessages (1000);
    // A loaded machine may draw fewer frames in that second: the count goes on to two.
    qiv::test::waitUntil ([&] { return editor.getFramesRendered() - before >= 2; });
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    const int frames = editor.getFramesRendered() - before;
    EXPECT_GE (frames, 2);
    EXPECT_LE (frames, (int) std::ceil (seconds * 1000.0 / (stage.visualization().getMotionIntervalMs() - 8.0)) + 1);
    EXPECT_EQ (editor.getFramesFailed(), 0);
}

TEST (LoudnessVisualization, ARendererThatDrawsOnTheCpuGetsTheLongerMotionInterval)
{
    // The renderer a new context names picks how often frames that only show motion come: this
    // machine's own context first, then names handed to the editor as a new context would.
    VisualizationStage stage (tenSecondHistory);
    ASSERT_TRUE (stage.contextReady);
    auto& editor = *stage.editor;
    constexpr double hardware = LoudnessAudioProcessorEditor::hardwareMotionIntervalMs;
    constexpr double software = LoudnessAudioProcessorEditor::softwareMotionIntervalMs;
    static_assert (hardware == 32.0 && software > hardware);

    const auto own = editor.getRendererName();
    EXPECT_TRUE (own.isNotEmpty());
    EXPECT_EQ (stage.visualization().getMotionIntervalMs(), LoudnessGLSupport::isSoftwareRenderer (own.toRawUTF8()) ? software : hardware)
        << own;

    const std::pair<const char*, double> cases[] {
        { "llvmpipe (LLVM 15.0.7, 256 bits)", software },
        { "NVIDIA GeForce RTX 3060/PCIe/SSE2", hardware },
        { "Software Rasterizer", software },
        { "AMD Radeon RX 6800 (radeonsi, navi21, LLVM 15.0.7, DRM 3.49, 6.1.0)", hardware },
        { "Gallium 0.4 on softpipe", software },
        { nullptr, hardware },
    };
    for (const auto& [name, interval] : cases)
    {
        editor.setRendererName (name);
        EXPECT_EQ (stage.visualization().getMotionIntervalMs(), interval) << (name != nullptr ? name : "(no name)");
        EXPECT_EQ (editor.isSoftwareRenderer(), interval == software) << (name != nullptr ? name : "(no name)");
    }
}

namespace
{
/** The window's pixels of an area once frames repeat (the newest block older than a block, the
    fade-in done), each frame drawn after `prepare`. */
juce::Image repeatingPicture (VisualizationStage& stage, juce::Rectangle<int> area, const std::function<void()>& prepare)
{
    const auto frame = [&] {
        prepare();
        EXPECT_TRUE (stage.renderSettledFrame());
        return stage.readWindow (area);
    };
    auto reference = frame();
    for (int attempt = 0; attempt < 40; ++attempt)
    {
        const auto again = frame();
        bool same = true;
        for (int y = 0; y < area.getHeight() && same; ++y)
            for (int x = 0; x < area.getWidth() && same; ++x)
                same = again.getPixelAt (x, y) == reference.getPixelAt (x, y);
        reference = again;
        if (same)
            break;
    }
    return reference;
}

/** The stepped tone's history, the pointer over the Source panel (a hover line and caption). */
void feedAndHover (VisualizationStage& stage)
{
    stage.feed (qiv::test::steppedTone (VisualizationStage::sampleRate, 2.0, steps), 100);
    auto& visualization = stage.visualization();
    stage.root().tick();
    const auto panel = stage.frame().panels[(size_t) MEASUREMENT_TYPE_SOURCE];
    visualization.mouseMove (mouseAt (visualization, panel.getRelativePoint (0.5f, 0.8f).roundToInt().toFloat()));
}

/** The render targets' precision for a scope, 8 bits again after it. Declare it after the stage:
    the engine loads the stored precision when it starts and saves the one it finds when it goes. */
struct TargetPrecision
{
    explicit TargetPrecision (int renderBPP) : bits (renderBPP) { LoudnessUserSettings::access()->renderBPP = bits; }
    ~TargetPrecision() { LoudnessUserSettings::access()->renderBPP = 8; }
    TargetPrecision (const TargetPrecision&) = delete;
    TargetPrecision& operator= (const TargetPrecision&) = delete;

    /** The editor's targets were last made in a format of this precision (float above 8 bits). */
    bool inUse (const LoudnessAudioProcessorEditor& editor) const
    {
        const auto format = editor.getRenderTargetFormat();
        return bits == 8 ? format.endsWith ("8") : format.endsWith (juce::String (bits) + "F");
    }
    const int bits;
};

/** Pixels of two pictures of one size whose colours differ by more than `tolerance` steps, and
    the largest difference. */
std::pair<int, int> differingPixels (const juce::Image& a, const juce::Image& b, int tolerance)
{
    int differing = 0, worst = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const int d = distance (a.getPixelAt (x, y), b.getPixelAt (x, y));
            worst = std::max (worst, d);
            differing += d > tolerance ? 1 : 0;
        }
    return { differing, worst };
}
} // namespace

TEST (LoudnessVisualization, TiledRasterLayersDrawTheSamePictureAsWholeOnes)
{
    // A varied programme with peak lines, in both orientations, as a delta raster and beside
    // histograms: each picture drawn with every layer as one rectangle, then in tiles.
    struct Case
    {
        const char* name;
        int rasterType, orientation, loudnessType;
    };
    const Case cases[] {
        { "history", 3, 0, LOUDNESS_TYPE_MOMENTARY_LINKED },
        { "history per channel, vertical", 3, 1, LOUDNESS_TYPE_SHORT_TERM },
        { "delta history", 4, 0, LOUDNESS_TYPE_MOMENTARY_LINKED },
        { "combined raster", 5, 0, LOUDNESS_TYPE_MOMENTARY_LINKED },
    };
    const auto programme = qiv::test::makeProgramme ((int) (VisualizationStage::sampleRate * 6.0), VisualizationStage::sampleRate, 7);
    std::vector<float> interleaved;
    for (int i = 0; i < programme.getNumSamples(); ++i)
        interleaved.insert (interleaved.end(), { programme.getSample (0, i), programme.getSample (1, i) });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VisualizationStage stage ([&c] (Loudness& e) {
            e.setInt (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 1);
            e.setFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS, 10.0f);
            e.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, c.rasterType);
            e.setInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION, c.orientation);
            e.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, c.loudnessType);
            e.setBool (PLUGIN_PARAM_BOOL_SHOW_HISTORY_PEAK, true);
        });
        ASSERT_TRUE (stage.contextReady);
        auto& editor = *stage.editor;
        stage.feed (interleaved, 100);
        auto& visualization = stage.visualization();
        const auto area = editor.getLocalArea (&visualization, visualization.getViewRect()).toNearestInt();
        ASSERT_GT (area.getWidth(), 100);

        const auto reference = repeatingPicture (stage, area, [&editor] { editor.setRasterTiling (false); });
        editor.setRasterTiling (true);
        ASSERT_TRUE (stage.renderSettledFrame());
        const auto [differing, worst] = differingPixels (reference, stage.readWindow (area), 1);
        EXPECT_EQ (differing, 0) << "pixels off by more than one step; the worst by " << worst;
        EXPECT_EQ (editor.getFramesFailed(), 0);
    }
}

TEST (LoudnessVisualization, ClippedPassesDrawTheSameWindowAsWholeOnes)
{
    // The feedback pass of a direct frame shades only the view, the overlay is composited only
    // where the 2-D layer drew: the whole window, components included, is the same as with both
    // shading every pixel. With the hover line and its caption, the status lines and the
    // markers; at a UI scale (the editor's pixels differ from the components'); and with float
    // targets, whose frames are composited in a target.
    struct Case
    {
        const char* name;
        const char* scale;
        int renderBPP;
    };
    const Case cases[] { { "direct", nullptr, 8 }, { "scaled", "125%", 8 }, { "float targets", nullptr, 16 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VisualizationStage stage (
            [] (Loudness& e) {
                tenSecondHistory (e);
                e.setBool (PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS, true);
            },
            c.scale);
        const TargetPrecision precision (c.renderBPP);
        ASSERT_TRUE (stage.contextReady);
        auto& editor = *stage.editor;
        feedAndHover (stage);
        const auto window = editor.getLocalBounds();

        const auto whole = repeatingPicture (stage, window, [&editor] { editor.setPassClipping (false); });
        editor.setPassClipping (true);
        ASSERT_TRUE (stage.renderSettledFrame());
        const auto clipped = stage.readWindow (window);
        const auto [differing, worst] = differingPixels (whole, clipped, 0);
        EXPECT_EQ (differing, 0) << "pixels differ; the worst by " << worst;
        EXPECT_FALSE (stage.frame().hoverLines.isEmpty()) << "a caption is drawn";
        EXPECT_TRUE (precision.inUse (editor)) << editor.getRenderTargetFormat();
        EXPECT_EQ (editor.getFramesFailed(), 0);
    }
}

TEST (LoudnessVisualization, AKeptOverlayShowsWhatTheRenderersWouldDrawAnew)
{
    // A frame whose 2-D layer would draw what the last one drew keeps the overlay image; after
    // each change of what it shows the window is the one an overlay drawn every frame gives:
    // a status line, the pointer moving (the highlight and the caption), the grid drawn into the
    // layer instead of under it, the pointer leaving.
    VisualizationStage stage ([] (Loudness& e) {
        tenSecondHistory (e);
        e.setBool (PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS, true);
    });
    ASSERT_TRUE (stage.contextReady);
    auto& editor = *stage.editor;
    auto& visualization = stage.visualization();
    feedAndHover (stage);
    const auto window = editor.getLocalBounds();
    const auto panel = stage.frame().panels[(size_t) MEASUREMENT_TYPE_SOURCE];

    struct Change
    {
        const char* name;
        std::function<void()> apply;
    };
    const Change changes[] {
        { "unchanged", [] {} },
        { "status line", [&visualization] { visualization.setInfoText ("kept overlay"); } },
        { "pointer moved",
          [&] { visualization.mouseMove (mouseAt (visualization, panel.getRelativePoint (0.3f, 0.6f).roundToInt().toFloat())); } },
        { "grid in the layer", [&editor] { editor.setUnderlayPass (false); } },
        { "pointer gone", [&visualization] { visualization.setMousePoint ({ LoudnessVisualizationComponent::inf, LoudnessVisualizationComponent::inf }); } },
    };
    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.name);
        change.apply();
        const auto kept = repeatingPicture (stage, window, [] {});
        const auto overlays = editor.getOverlaysDrawn();
        ASSERT_TRUE (stage.renderSettledFrame());
        EXPECT_EQ (editor.getOverlaysDrawn(), overlays) << "an unchanged overlay is kept";
        const auto drawnAnew = repeatingPicture (stage, window, [&editor] { editor.setOverlayKeeping (false); });
        EXPECT_GT (editor.getOverlaysDrawn(), overlays);
        editor.setOverlayKeeping (true);
        const auto [differing, worst] = differingPixels (drawnAnew, kept, 0);
        EXPECT_EQ (differing, 0) << "pixels differ; the worst by " << worst;
    }
    EXPECT_EQ (editor.getFramesFailed(), 0);
}

TEST (LoudnessVisualization, AKeptSceneShowsWhatAWholeFrameDraws)
{
    // A scrolling history of a steep, varying programme with its peak line and the markers: each
    // frame that keeps the scene and draws only where the layers' tiles changed leaves the
    // window as a frame drawn whole does, while columns complete and the dot moves, and after
    // changes that make the next frame draw the whole scene.
    VisualizationStage stage ([] (Loudness& e) {
        tenSecondHistory (e);
        e.setBool (PLUGIN_PARAM_BOOL_SHOW_HISTORY_PEAK, true);
        e.setBool (PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS, true);
        e.setFloat (PLUGIN_PARAM_FLOAT_PANEL_PARAM1, 1.0f);
    });
    ASSERT_TRUE (stage.contextReady);
    auto& editor = *stage.editor;
    auto& visualization = stage.visualization();
    const auto programme = qiv::test::makeProgramme ((int) (VisualizationStage::sampleRate * 20.0), VisualizationStage::sampleRate, 11);
    int position = 0;
    juce::AudioBuffer<float> block (2, VisualizationStage::hostBlock);
    juce::MidiBuffer midi;
    const auto feed = [&] (int blocks) {
        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, programme, c, position, VisualizationStage::hostBlock);
            position = (position + VisualizationStage::hostBlock) % (programme.getNumSamples() - VisualizationStage::hostBlock);
            stage.processor.processBlock (block, midi);
        }
    };
    for (int i = 0; i < 100; ++i) // a full history
    {
        feed (10);
        ASSERT_TRUE (editor.renderFrameAndWait (qiv::test::waitLimitMs));
    }
    const auto window = editor.getLocalBounds();
    const auto windowPixels = (std::uint64_t) editor.getRenderWidth() * (std::uint64_t) editor.getRenderHeight();

    // The kept frame, then the same one drawn whole: the two windows. The history scrolls with
    // the clock for a block after its newest values, so kept frames are drawn until one shows it
    // standing still: the whole frame drawn later shows the same moment.
    const auto compareFrames = [&] (const char* what, int frames, int blocksPerFrame) {
        for (int frame = 0; frame < frames; ++frame)
        {
            SCOPED_TRACE (juce::String (what) + ", frame " + juce::String (frame));
            feed (blocksPerFrame);
            ASSERT_TRUE (qiv::test::waitUntil ([&] { return stage.renderSettledFrame() && ! stage.frame().moving; }))
                << "the picture kept moving";
            const auto kept = stage.readWindow (window);
            editor.setSceneKeeping (false);
            ASSERT_TRUE (stage.renderSettledFrame());
            ASSERT_FALSE (stage.frame().moving) << "the whole frame shows another moment";
            const auto whole = stage.readWindow (window);
            editor.setSceneKeeping (true);
            const auto [differing, worst] = differingPixels (whole, kept, 0);
            ASSERT_EQ (differing, 0) << "pixels differ; the worst by " << worst;
        }
    };

    // Steady scrolling: after the first frame only parts of the scene are drawn again.
    compareFrames ("first", 1, 2);
    const auto wholeBefore = editor.getScenesDrawnWhole();
    const auto partBefore = editor.getScenesDrawnInPart();
    const auto pixelsBefore = editor.getScenePixelsRedrawn();
    compareFrames ("scrolling", 40, 2);
    EXPECT_EQ (editor.getScenesDrawnWhole(), wholeBefore) << "nothing but the layers changed";
    // The editor's own timer may draw frames of its own meanwhile.
    const auto partFrames = editor.getScenesDrawnInPart() - partBefore;
    EXPECT_GE (partFrames, 40u);
    EXPECT_LT (editor.getScenePixelsRedrawn() - pixelsBefore, partFrames * windowPixels / 2);
    EXPECT_GT (editor.getScenePixelsRedrawn(), pixelsBefore) << "the traces moved";
    compareFrames ("scrolling a block a frame", 10, 1);

    struct Change
    {
        const char* name;
        std::function<void()> apply;
    };
    const auto panel = stage.frame().panels[(size_t) MEASUREMENT_TYPE_SOURCE];
    auto& engine = stage.engine();
    const Change changes[] {
        { "target range marker moved",
          [&engine] {
              engine.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS, engine.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS) - 4.0f);
              engine.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS, engine.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS) - 4.0f);
          } },
        { "pointer over the layer",
          [&] { visualization.mouseMove (mouseAt (visualization, panel.getRelativePoint (0.4f, 0.7f).roundToInt().toFloat())); } },
        { "pointer gone", [&visualization] { visualization.setMousePoint ({ LoudnessVisualizationComponent::inf, LoudnessVisualizationComponent::inf }); } },
        { "panel off", [&engine] { engine.setFloat (PLUGIN_PARAM_FLOAT_PANEL_PARAM1, 0.0f); } },
        { "resized", [&editor] { editor.setSize (editor.getWidth() - 96, editor.getHeight() - 40); } },
    };
    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.name);
        const auto whole = editor.getScenesDrawnWhole();
        change.apply();
        compareFrames (change.name, 1, 2);
        EXPECT_GT (editor.getScenesDrawnWhole(), whole);
        compareFrames ("after the change", 3, 2);
    }
    EXPECT_EQ (editor.getFramesFailed(), 0);
}

TEST (LoudnessVisualization, TheBackgroundPassDrawsTheSameWindowAsTheClearFeedbackAndPanelPasses)
{
    // A direct frame with the panel writes the window before the layers in one pass, the panel
    // around the view over the background colour by its own arithmetic, and draws only the
    // panel's ring around the view after the layers: the whole window, components included, is
    // the one the clear, the feedback pass and the panel pass over the whole window draw. With
    // the hover line and its caption, the markers crossing the history, a UI scale, and an
    // opaque and a translucent panel (blended by the pipeline, a step of rounding apart).
    struct Case
    {
        const char* name;
        const char* scale;
        float panel;
        int tolerance;
    };
    const Case cases[] {
        { "opaque panel", nullptr, 1.0f, 0 },
        { "scaled", "125%", 1.0f, 0 },
        { "translucent panel", nullptr, 0.45f, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VisualizationStage stage (
            [&c] (Loudness& e) {
                tenSecondHistory (e);
                e.setBool (PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS, true);
                e.setFloat (PLUGIN_PARAM_FLOAT_PANEL_PARAM1, c.panel);
            },
            c.scale);
        ASSERT_TRUE (stage.contextReady);
        auto& editor = *stage.editor;
        feedAndHover (stage);
        const auto window = editor.getLocalBounds();

        const auto separate = repeatingPicture (stage, window, [&editor] { editor.setBackgroundPass (false); });
        EXPECT_FALSE (stage.frame().backgroundPass);
        editor.setBackgroundPass (true);
        ASSERT_TRUE (stage.renderSettledFrame());
        EXPECT_TRUE (stage.frame().backgroundPass);
        const auto merged = stage.readWindow (window);
        const auto [differing, worst] = differingPixels (separate, merged, c.tolerance);
        EXPECT_EQ (differing, 0) << "pixels differ by more than " << c.tolerance << "; the worst by " << worst;
        EXPECT_FALSE (stage.frame().hoverLines.isEmpty()) << "a caption is drawn";
        EXPECT_EQ (editor.getFramesFailed(), 0);
    }
}

TEST (LoudnessVisualization, TheGridCompositedUnderTheLayerDrawsTheSameWindowAsTheLayerDrawingIt)
{
    // The grid image goes to a texture of the editor's when it is drawn anew and is composited
    // under the 2-D layer, instead of the toolkit drawing it into the layer every frame. The
    // whole window is the same, but for rounding where translucent parts of the layer (the
    // history's fill, the hover highlight, texts) lie over grid pixels: they are blended in the
    // other order, each order rounding twice, so the two may differ by up to two steps (seen at
    // the fill's edge, whose colour there moves with the live history); and again after the grid
    // was drawn anew (new ranges). Direct, and in float targets.
    for (const int renderBPP : { 8, 16 })
    {
        SCOPED_TRACE (renderBPP == 8 ? "direct" : "float targets");
        VisualizationStage stage ([] (Loudness& e) {
            tenSecondHistory (e);
            e.setBool (PLUGIN_PARAM_BOOL_RANGE_AUTO, false);
        });
        const TargetPrecision precision (renderBPP);
        ASSERT_TRUE (stage.contextReady);
        auto& editor = *stage.editor;
        feedAndHover (stage);
        const auto window = editor.getLocalBounds();

        for (const float loudnessMin : { -52.0f, -38.0f })
        {
            SCOPED_TRACE (loudnessMin);
            // Counted before the change: a frame of the toolkit's own may draw the new grid at once.
            const auto redrawsBefore = stage.frame().report.gridRedraws;
            stage.engine().setFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN, loudnessMin);
            const auto drawnByLayer = repeatingPicture (stage, window, [&editor] { editor.setUnderlayPass (false); });
            EXPECT_FALSE (stage.frame().report.gridUnderlay);
            EXPECT_GT (stage.frame().report.gridRedraws, redrawsBefore) << "the grid was drawn anew";
            editor.setUnderlayPass (true);
            ASSERT_TRUE (stage.renderSettledFrame());
            EXPECT_TRUE (stage.frame().report.gridUnderlay);
            const auto composited = stage.readWindow (window);
            const auto [differing, worst] = differingPixels (drawnByLayer, composited, 2);
            EXPECT_EQ (differing, 0) << "pixels off by more than two steps; the worst by " << worst;
        }
        EXPECT_FALSE (stage.frame().hoverLines.isEmpty()) << "a caption is drawn";
        EXPECT_TRUE (precision.inUse (editor)) << editor.getRenderTargetFormat();
        EXPECT_EQ (editor.getFramesFailed(), 0);
    }
}

TEST (LoudnessVisualization, ANewMeterImageDrawsTheLightsTheFillsReadAnew)
{
    // The passes read the panel and meter images' lights from a target drawn when an image or
    // the size changes. Frames of an unchanged picture draw no lights; with a meter image of the
    // user's (a dark-to-bright ramp) the window is the one a new context draws from scratch.
    const juce::TemporaryFile ramp (".png");
    {
        juce::Image image (juce::Image::RGB, 256, 64, true);
        for (int x = 0; x < image.getWidth(); ++x)
            for (int y = 0; y < image.getHeight(); ++y)
                image.setPixelAt (x, y, juce::Colour::greyLevel ((float) x / 255.0f));
        auto stream = ramp.getFile().createOutputStream();
        ASSERT_TRUE (stream != nullptr && juce::PNGImageFormat().writeImageToStream (image, *stream));
    }
    struct Restore
    {
        ~Restore()
        {
            auto settings = LoudnessUserSettings::access();
            settings->meterExternal = false;
            settings->meterFilename = {};
        }
    } restore;

    VisualizationStage stage (tenSecondHistory);
    ASSERT_TRUE (stage.contextReady);
    auto& editor = *stage.editor;
    stage.feed (qiv::test::steppedTone (VisualizationStage::sampleRate, 2.0, steps), 100);
    const auto window = editor.getLocalBounds();
    const auto still = [] {};

    const auto before = repeatingPicture (stage, window, still);
    const auto drawn = editor.getLightsDrawn();
    EXPECT_GE (drawn, 1u);
    ASSERT_TRUE (stage.renderSettledFrame());
    EXPECT_EQ (editor.getLightsDrawn(), drawn) << "an unchanged picture draws no lights";

    {
        auto settings = LoudnessUserSettings::access();
        settings->meterExternal = true;
        settings->meterFilename = ramp.getFile().getFullPathName();
    }
    const auto withRamp = repeatingPicture (stage, window, still);
    EXPECT_GT (differingPixels (before, withRamp, 8).first, 1000) << "the fills are lit by the new meter image";

    editor.setVisible (false); // closes the context: the next one draws everything from scratch
    ASSERT_TRUE (qiv::test::showOnDisplay (editor));
    const auto fresh = repeatingPicture (stage, window, still);
    const auto [differing, worst] = differingPixels (withRamp, fresh, 0);
    EXPECT_EQ (differing, 0) << "pixels differ from a new context's; the worst by " << worst;
    EXPECT_EQ (editor.getFramesFailed(), 0);
}

TEST (LoudnessVisualization, TheMeterRepaintsWithTheFramesOfAMovingPicture)
{
    // Each repaint of the peak meter is drawn by a frame. With its values changing at every tick
    // of the 16 ms timer while an animated field moves the picture, it repaints with the frames
    // the timer asks for: no more frames than the motion frame rate allows, however slow the
    // frames are (a loaded machine).
    VisualizationStage stage (tenSecondHistory);
    ASSERT_TRUE (stage.contextReady);
    auto& editor = *stage.editor;
    auto& engine = stage.engine();
    engine.setBool (PLUGIN_PARAM_BOOL_DELTA_FIELD, true);
    struct MovingMeter : juce::Timer
    {
        explicit MovingMeter (Loudness& e) : engine (e) {}
        void timerCallback() override { engine.outputPeakDb = -30.0f + (float) (++step % 20); }
        Loudness& engine;
        int step = 0;
    } meter (engine);
    meter.startTimer (5);
    qiv::test::pumpMessages (250);

    // The values cycle: the meter's shown value is read ten times, so that two readings that
    // happen to meet the same step of the cycle do not pass for a meter that stood still.
    const auto& peakMeter = stage.root().getVisualization().getPeakMeter();
    std::set<float> shown { peakMeter.getShownLevels().outputPeak };
    const int before = editor.getFramesRendered();
    const auto start = std::chrono::steady_clock::now();
    for (int slice = 0; slice < 10; ++slice)
    {
        qiv::test::pumpMessages (100);
        shown.insert (peakMeter.getShownLevels().outputPeak);
    }
    // A loaded machine may draw fewer frames in that second: the readings go on until two came.
    qiv::test::waitUntil ([&] {
        shown.insert (peakMeter.getShownLevels().outputPeak);
        return shown.size() > 1 && editor.getFramesRendered() - before >= 2;
    });
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    const int frames = editor.getFramesRendered() - before;
    EXPECT_GT (shown.size(), 1u) << "the meter moved";
    EXPECT_GE (frames, 2);
    EXPECT_LE (frames, (int) std::ceil (seconds * 1000.0 / (stage.visualization().getMotionIntervalMs() - 8.0)) + 1);
    EXPECT_EQ (editor.getFramesFailed(), 0);
}
