// The histograms, the grid and the threshold markers on the virtual display's Mesa driver: a
// two-level tone read back as bars at the bins of its levels (mono centred, stereo mirrored), the
// grid image drawn once for an unchanged layout, and a target-range marker dragged, reset and
// undone with mouse events through the host parameters.
#include <qiv_loudness/editor/LoudnessVisualizationComponent.h>
#include <qiv_loudness/settings/LoudnessUserSettings.h>

#include "TextRows.h"
#include "VisualizationStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

using qiv::test::VisualizationStage;

namespace
{
/** A fixed range of -60 .. 0 (drawn as -66 .. 6 with its margins), markers off. */
void fixedRange (Loudness& e)
{
    e.setInt (PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2, 1);
    e.setFloat (PLUGIN_PARAM_FLOAT_HISTORY_LENGTH_SECS, 10.0f);
    e.setInt (PLUGIN_PARAM_INT_LAYOUT_SOURCE_MODE, 2); // Source only
    e.setBool (PLUGIN_PARAM_BOOL_RANGE_AUTO, false);
    e.setFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MIN, -60.0f);
    e.setFloat (PLUGIN_PARAM_FLOAT_LOUDNESS_MAX, 0.0f);
    e.setBool (PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS, false);
}

/** The fixed range with the momentary loudness and its target-range band of lo .. hi shown. */
std::function<void (Loudness&)> targetBand (float lo, float hi)
{
    return [lo, hi] (Loudness& e) {
        fixedRange (e);
        e.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 3);
        e.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_MOMENTARY_LINKED);
        e.setInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE, 0);
        e.setBool (PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS, true);
        e.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS, lo);
        e.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS, hi);
    };
}

/** The fixed range with the histograms (raster type 1) of one loudness type; then `more`. */
std::function<void (Loudness&)> histogramsOf (int loudnessType, std::function<void (Loudness&)> more = {})
{
    return [loudnessType, more] (Loudness& e) {
        fixedRange (e);
        e.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 1);
        e.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, loudnessType);
        if (more)
            more (e);
    };
}

/** Where a loudness lies in the panel, from its bottom. */
float place (float value)
{
    return (value + 66.0f) / 72.0f;
}

int distance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue()) });
}

/** The panel's picture; a pixel is drawn where it differs from the panel's top row (+4 dB, empty). */
struct Picture
{
    juce::Image image;

    int rowAt (float fromBottom) const { return juce::jlimit (0, image.getHeight() - 1, (int) ((1.0f - fromBottom) * (float) image.getHeight())); }
    bool drawn (int x, int y) const
    {
        return distance (image.getPixelAt (x, y), image.getPixelAt (x, rowAt (0.98f))) > 30;
    }
    /** The drawn pixels of a row near a place, the widest within 3 pixels of it. */
    int widestRow (float fromBottom, int from = 0, int to = -1) const
    {
        const int end = to < 0 ? image.getWidth() : to;
        int widest = 0;
        for (int y = rowAt (fromBottom) - 3; y <= rowAt (fromBottom) + 3; ++y)
        {
            int count = 0;
            for (int x = from; x < end; ++x)
                count += drawn (x, juce::jlimit (0, image.getHeight() - 1, y)) ? 1 : 0;
            widest = std::max (widest, count);
        }
        return widest;
    }
};

juce::MouseEvent mouseAt (juce::Component& component, juce::Point<float> position, juce::ModifierKeys modifiers, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), position, modifiers, juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY, &component, &component, now, position, now, clicks, false };
}
} // namespace

//==============================================================================
TEST (LoudnessVisualizationHistograms, AKnownHistogramShowsItsBarsAtTheBinsOfItsLevels)
{
    // 6 s at -20 LUFS and 3 s at -32 LUFS: the -20 bin holds twice the blocks of the -32 bin.
    struct Case
    {
        int loudnessType;
        bool stereo;
    };
    for (const auto& c : { Case { LOUDNESS_TYPE_MOMENTARY_LINKED, false }, Case { LOUDNESS_TYPE_MOMENTARY, true } })
    {
        SCOPED_TRACE (c.stereo ? "stereo" : "linked");
        VisualizationStage stage (histogramsOf (c.loudnessType));
        ASSERT_TRUE (stage.contextReady);
        stage.feed (qiv::test::steppedTone (VisualizationStage::sampleRate, 3.0, { -20.0, -20.0, -32.0 }));
        ASSERT_TRUE (stage.renderFrame());
        const auto report = stage.frame().report;
        EXPECT_EQ (report.histogramLayers, c.stereo ? 2 : 1);
        EXPECT_GT (report.histogramPeak, 0.0f);

        const Picture picture { stage.readWindow (stage.panelInEditor (MEASUREMENT_TYPE_SOURCE)) };
        const int width = picture.image.getWidth();
        ASSERT_GT (width, 100);
        if (std::getenv ("QIV_KEEP_PICTURES") != nullptr)
            juce::PNGImageFormat().writeImageToStream (picture.image, *juce::File ("/tmp/histogram-" + juce::String (c.stereo ? "stereo" : "linked") + ".png")
                                                                           .createOutputStream());

        // The -20 bar spans the peak's 1 / 1.1 of the width, the -32 bar half of that; between
        // and away from them the panel is empty.
        const float full = (float) width / 1.1f;
        EXPECT_NEAR ((float) picture.widestRow (place (-20.0f)), full, 0.08f * (float) width);
        EXPECT_NEAR ((float) picture.widestRow (place (-32.0f)), 0.5f * full, 0.08f * (float) width);
        for (const float empty : { -50.0f, -40.0f, -26.0f, -10.0f })
            EXPECT_LT (picture.widestRow (empty), width / 20) << empty;

        // Mono bars are centred; a stereo pair grows away from the line between its channels.
        const int y = picture.rowAt (place (-32.0f));
        int drawnNearCentre = 0, drawnNearEdges = 0;
        for (int dy = -3; dy <= 3; ++dy)
        {
            drawnNearCentre += picture.drawn (width / 2 + (c.stereo ? 3 : 0), y + dy) ? 1 : 0;
            drawnNearCentre += picture.drawn (width / 2 - (c.stereo ? 3 : 0), y + dy) ? 1 : 0;
            drawnNearEdges += picture.drawn (width / 20, y + dy) ? 1 : 0;
            drawnNearEdges += picture.drawn (width - width / 20, y + dy) ? 1 : 0;
        }
        EXPECT_GT (drawnNearCentre, 0);
        EXPECT_EQ (drawnNearEdges, 0);
        if (c.stereo)
        {
            // Each half holds its channel's bar, against the centre line.
            const int left = picture.widestRow (place (-32.0f), 0, width / 2);
            const int right = picture.widestRow (place (-32.0f), width / 2, width);
            EXPECT_NEAR ((float) left, 0.5f * full / 2.0f, 0.06f * (float) width);
            EXPECT_NEAR ((float) right, 0.5f * full / 2.0f, 0.06f * (float) width);
        }
        EXPECT_EQ (stage.editor->getFramesFailed(), 0);
    }
}

TEST (LoudnessVisualizationHistograms, AStoredSnapshotIsDrawnUnderTheLiveHistogramWhileShown)
{
    VisualizationStage stage (histogramsOf (LOUDNESS_TYPE_MOMENTARY_LINKED, [] (Loudness& e) { e.setBool (PLUGIN_PARAM_BOOL_SNAPSHOT_SHOW_SRC, false); }));
    ASSERT_TRUE (stage.contextReady);
    auto& e = stage.engine();
    stage.feed (qiv::test::steppedTone (VisualizationStage::sampleRate, 3.0, { -20.0 }));
    ASSERT_TRUE (stage.renderFrame());
    EXPECT_EQ (stage.frame().report.histogramLayers, 1);

    // Enabling arms a capture that the next frame takes from the live buckets.
    e.setBool (PLUGIN_PARAM_BOOL_SNAPSHOT_ENABLE_SRC, true);
    ASSERT_TRUE (stage.renderFrame());
    const float peakWithout = stage.frame().report.histogramPeak;
    stage.feed (qiv::test::steppedTone (VisualizationStage::sampleRate, 6.0, { -32.0 }));
    ASSERT_TRUE (stage.renderFrame());
    EXPECT_EQ (stage.frame().report.histogramLayers, 1) << "enabled but not shown";

    e.setBool (PLUGIN_PARAM_BOOL_SNAPSHOT_SHOW_SRC, true);
    for (const bool fill : { true, false })
    {
        e.setBool (PLUGIN_PARAM_BOOL_SNAPSHOT_FILL_SRC, fill);
        ASSERT_TRUE (stage.renderFrame());
        const auto report = stage.frame().report;
        EXPECT_EQ (report.histogramLayers, 2) << fill;
        // The live -32 bin (6 s) is the common peak, about twice the stored -20 bin (3 s; the
        // steady parts and where the bin edges fall decide the exact ratio).
        EXPECT_GT (report.histogramPeak, 1.5f * peakWithout);
        EXPECT_LT (report.histogramPeak, 2.5f * peakWithout);
        const Picture picture { stage.readWindow (stage.panelInEditor (MEASUREMENT_TYPE_SOURCE)) };
        const int width = picture.image.getWidth();
        EXPECT_NEAR ((float) picture.widestRow (place (-32.0f)), (float) width / 1.1f, 0.08f * (float) width);
        EXPECT_NEAR ((float) picture.widestRow (place (-20.0f)), 0.5f * (float) width / 1.1f, 0.08f * (float) width);
    }
    EXPECT_EQ (stage.editor->getFramesFailed(), 0);
}

TEST (LoudnessVisualizationHistograms, HoveringABinCaptionsItsRange)
{
    VisualizationStage stage (histogramsOf (LOUDNESS_TYPE_MOMENTARY_LINKED));
    ASSERT_TRUE (stage.contextReady);
    stage.feed (qiv::test::steppedTone (VisualizationStage::sampleRate, 3.0, { -20.0 }));
    ASSERT_TRUE (stage.renderFrame());
    auto& visualization = stage.visualization();
    const auto panel = stage.frame().panels[(size_t) MEASUREMENT_TYPE_SOURCE];
    const float y = panel.getBottom() - place (-20.0f) * panel.getHeight();
    visualization.mouseMove (mouseAt (visualization, { panel.getCentreX(), std::round (y) }, {}));
    ASSERT_TRUE (stage.renderFrame());
    const auto lines = stage.frame().hoverLines;
    ASSERT_EQ (lines.size(), 1);
    // "source: [lo LUFS, hi LUFS)" around -20.
    EXPECT_TRUE (lines[0].startsWith ("source: [")) << lines[0];
    const float lo = lines[0].fromFirstOccurrenceOf ("[", false, false).getFloatValue();
    const float hi = lines[0].fromFirstOccurrenceOf (", ", false, false).getFloatValue();
    EXPECT_GT (hi, lo);
    EXPECT_LT (hi - lo, 1.0f);
    EXPECT_LE (lo, -19.0f);
    EXPECT_GE (hi, -21.0f);
}

TEST (LoudnessVisualizationGrid, TheGridImageIsDrawnAnewOnlyWhenItsLayoutChanges)
{
    VisualizationStage stage (fixedRange);
    ASSERT_TRUE (stage.contextReady);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (stage.renderFrame());
    const auto first = stage.frame().report;
    ASSERT_GT (first.gridRedraws, 0u);

    // Audio and frames with a fixed range: the same image.
    stage.feed (qiv::test::steppedTone (VisualizationStage::sampleRate, 1.0, { -20.0 }), 10);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (stage.renderFrame());
    EXPECT_EQ (stage.frame().report.gridRedraws, first.gridRedraws);
    EXPECT_EQ (stage.frame().report.gridHash, first.gridHash);

    // Another axis setting: once more, then steady again.
    // The setting reaches the editor through the message thread, which a loaded machine may
    // serve only after a few frames: frames until the new grid shows, then three more once the
    // page has laid itself out again (its new view marks the grid for drawing anew).
    stage.engine().setBool (PLUGIN_PARAM_BOOL_SHOW_ALT_AXIS, true);
    for (int i = 0; i < 300 && stage.frame().report.gridHash == first.gridHash; ++i)
        ASSERT_TRUE (stage.renderFrame());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (stage.renderSettledFrame());
    const auto changed = stage.frame().report;
    EXPECT_NE (changed.gridHash, first.gridHash);
    EXPECT_GT (changed.gridRedraws, first.gridRedraws);
    ASSERT_TRUE (stage.renderFrame());
    EXPECT_EQ (stage.frame().report.gridRedraws, changed.gridRedraws);

    // The dB labels are drawn in the right-hand band: pixels of the text colour beside the panel.
    const auto panel = stage.panelInEditor (MEASUREMENT_TYPE_SOURCE);
    const auto band = stage.readWindow ({ panel.getRight() + 2, panel.getY(), 60, panel.getHeight() });
    const auto text = stage.manager().getColour (3);
    int textPixels = 0;
    for (int y = 0; y < band.getHeight(); ++y)
        for (int x = 0; x < band.getWidth(); ++x)
            textPixels += distance (band.getPixelAt (x, y), text) < 60 ? 1 : 0;
    EXPECT_GT (textPixels, 50);
    EXPECT_EQ (stage.editor->getFramesFailed(), 0);
}

namespace
{
/** The height of the dB labels' glyphs in the right-hand band of the Source panel (editor
    pixels): the median height of the runs of rows that hold pixels of the text colour. */
int labelGlyphHeight (VisualizationStage& stage, float expectedScale)
{
    const auto panel = stage.panelInEditor (MEASUREMENT_TYPE_SOURCE);
    const auto band = stage.readWindow ({ panel.getRight() + 2, panel.getY(), juce::roundToInt (50.0f * expectedScale), panel.getHeight() });
    const auto text = stage.manager().getColour (3);
    return qiv::test::medianTextHeight (band, band.getBounds(), [text] (juce::Colour c) { return distance (c, text) < 60; });
}
} // namespace

TEST (LoudnessVisualizationGrid, TheLabelsTakeTheUiScaleOnceAndTheAxisScale)
{
    struct Case
    {
        const char* ui;
        const char* axis;
        float scale;
    };
    int reference = 0;
    for (const auto& c : { Case { "100%", "100%", 1.0f }, Case { "70%", "100%", 0.7f }, Case { "150%", "100%", 1.5f },
                           Case { "100%", "150%", 1.5f } })
    {
        SCOPED_TRACE (juce::String ("UI ") + c.ui + ", axis " + c.axis);
        int height = 0;
        {
            VisualizationStage stage (fixedRange, c.ui);
            // The axis scale back to 100 % before the engine goes: it saves the settings it
            // finds, and the next engine reads them from the file.
            struct AxisReset
            {
                ~AxisReset() { LoudnessUserSettings::access()->scaleFactorAxis = "100%"; }
            } axisReset;
            ASSERT_TRUE (stage.contextReady);
            // After the engine has read the settings file; the next frame measures the font anew.
            LoudnessUserSettings::access()->scaleFactorAxis = c.axis;
            ASSERT_TRUE (stage.renderSettledFrame());
            ASSERT_TRUE (stage.renderFrame());
            height = labelGlyphHeight (stage, c.scale);
        }
        if (reference == 0)
        {
            reference = height;
            ASSERT_GE (reference, 6) << "the labels at 100 % are found";
            continue;
        }
        EXPECT_NEAR ((float) height / (float) reference, c.scale, 0.15f) << height << " pixels against " << reference;
    }
}

//==============================================================================
TEST (LoudnessVisualizationMarkers, DraggingTheTargetRangeWritesItsParametersUndoably)
{
    VisualizationStage stage (targetBand (-30.0f, -20.0f));
    ASSERT_TRUE (stage.contextReady);
    auto& e = stage.engine();
    auto& visualization = stage.visualization();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (stage.renderFrame());

    // One marker over the Source panel, with the band of -30 .. -20 drawn in it.
    const auto hits = stage.frame().hits;
    ASSERT_EQ (hits.size(), 1u);
    const auto record = hits[0].record;
    EXPECT_EQ (record.kind, LoudnessThresholds::kindTargetRange);
    EXPECT_EQ (record.value1, -30.0f);
    EXPECT_EQ (record.value2, -20.0f);
    const auto area = record.area;
    const float span = record.scaleMax - record.scaleMin;
    ASSERT_GT (span, 0.0f);
    const auto yOf = [&] (float v) { return area.getBottom() - (v - record.scaleMin) / span * area.getHeight(); };
    EXPECT_NEAR (hits[0].hot.getY(), yOf (-20.0f), 1.0f);
    EXPECT_NEAR (hits[0].hot.getBottom(), yOf (-30.0f), 1.0f);
    {
        const Picture picture { stage.readWindow (stage.panelInEditor (MEASUREMENT_TYPE_SOURCE)) };
        EXPECT_TRUE (picture.drawn (picture.image.getWidth() / 2, picture.rowAt (place (-25.0f))));
        EXPECT_FALSE (picture.drawn (picture.image.getWidth() / 2, picture.rowAt (place (-45.0f))));
    }

    // The overlay takes the mouse over the band only.
    auto* overlay = visualization.findChildWithID ("LoudnessThresholdOverlay");
    ASSERT_NE (overlay, nullptr);
    const juce::Point<float> middle { area.getCentreX(), std::round (yOf (-25.0f)) };
    EXPECT_TRUE (overlay->hitTest ((int) middle.x, (int) middle.y));
    EXPECT_FALSE (overlay->hitTest ((int) middle.x, (int) std::round (yOf (-45.0f))));

    // Hovering captions the marker.
    overlay->mouseMove (mouseAt (*overlay, middle, {}));
    ASSERT_TRUE (stage.renderFrame());
    ASSERT_EQ (stage.frame().hoverLines.size(), 1);
    EXPECT_EQ (stage.frame().hoverLines[0],
               "target range: -30.00 LUFS to -20.00 LUFS (range: 10.00 LU)\ntarget average: -25.00 LUFS");

    // A clean undo history, then the whole band 40 pixels up.
    stage.processor.undoManager.clearUndoHistory();
    stage.processor.lastTransactionMs = 0;
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    const juce::Point<float> moved { middle.x, middle.y - 40.0f };
    overlay->mouseDown (mouseAt (*overlay, middle, left));
    EXPECT_TRUE (visualization.getThresholds().isDragging());
    overlay->mouseDrag (mouseAt (*overlay, { middle.x, middle.y - 20.0f }, left));
    overlay->mouseDrag (mouseAt (*overlay, moved, left));
    overlay->mouseUp (mouseAt (*overlay, moved, {}));
    EXPECT_FALSE (visualization.getThresholds().isDragging());

    const float travel = std::round (40.0f / area.getHeight() * span * 10.0f) / 10.0f;
    EXPECT_NEAR (e.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), -30.0f + travel, 0.011f);
    EXPECT_NEAR (e.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS), -20.0f + travel, 0.011f);
    // The host parameters follow, and the marker on the next frame.
    auto* hostMin = stage.processor.floatParameters[PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS];
    ASSERT_NE (hostMin, nullptr);
    EXPECT_NEAR (hostMin->get(), -30.0f + travel, 0.011f);
    ASSERT_TRUE (stage.renderFrame());
    ASSERT_EQ (stage.frame().hits.size(), 1u);
    EXPECT_NEAR (stage.frame().hits[0].record.value1, -30.0f + travel, 0.011f);

    // One undo puts both ends back.
    EXPECT_TRUE (stage.processor.undo());
    EXPECT_FLOAT_EQ (e.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), -30.0f);
    EXPECT_FLOAT_EQ (e.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS), -20.0f);

    // The lower edge alone, 20 pixels down.
    ASSERT_TRUE (stage.renderFrame());
    const juce::Point<float> lowerEdge { middle.x, std::round (yOf (-30.0f)) - 2.0f };
    overlay->mouseDown (mouseAt (*overlay, lowerEdge, left));
    overlay->mouseDrag (mouseAt (*overlay, { lowerEdge.x, lowerEdge.y + 20.0f }, left));
    overlay->mouseUp (mouseAt (*overlay, { lowerEdge.x, lowerEdge.y + 20.0f }, {}));
    const float down = std::round (20.0f / area.getHeight() * span * 10.0f) / 10.0f;
    EXPECT_NEAR (e.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), -30.0f - down, 0.011f);
    EXPECT_FLOAT_EQ (e.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS), -20.0f);

    // A double click puts the defaults back; the right button does nothing.
    ASSERT_TRUE (stage.renderFrame());
    const juce::Point<float> inside { middle.x, std::round (yOf (-24.0f)) };
    const auto right = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    overlay->mouseDoubleClick (mouseAt (*overlay, inside, right, 2));
    EXPECT_NEAR (e.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), -30.0f - down, 0.011f);
    overlay->mouseDoubleClick (mouseAt (*overlay, inside, left, 2));
    EXPECT_FLOAT_EQ (e.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), stage.processor.getHostFloatDefault (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS, 1.0f));
    EXPECT_FLOAT_EQ (e.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS), stage.processor.getHostFloatDefault (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS, 1.0f));

    // With the markers hidden nothing can be grabbed.
    e.setBool (PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS, false);
    EXPECT_FALSE (overlay->hitTest ((int) middle.x, (int) middle.y));
    EXPECT_EQ (stage.editor->getFramesFailed(), 0);
}

TEST (LoudnessVisualizationMarkers, ANarrowBandPressedInItsMiddleMovesWholeAndCaptionsItsWidthInLu)
{
    VisualizationStage stage (targetBand (-16.0f, -14.0f));
    ASSERT_TRUE (stage.contextReady);
    auto& e = stage.engine();
    auto& visualization = stage.visualization();
    ASSERT_TRUE (stage.renderSettledFrame());
    auto* peer = stage.editor->getPeer();
    ASSERT_NE (peer, nullptr);
    auto time = juce::Time::currentTimeMillis();
    const auto send = [&] (juce::Point<float> inVisualization, juce::ModifierKeys buttons) {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, stage.editor->getLocalPoint (&visualization, inVisualization),
                                buttons, juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time += 40);
    };

    // Bands narrower than the two edges' grab zones together, down to a pixel, pressed in their
    // middle and dragged 30 pixels up through the window as the user does it.
    for (const float pixels : { 10.0f, 4.0f, 1.0f })
    {
        SCOPED_TRACE (pixels);
        auto hits = stage.frame().hits;
        ASSERT_EQ (hits.size(), 1u);
        const auto area = hits[0].record.area;
        const float span = hits[0].record.scaleMax - hits[0].record.scaleMin;
        const float lo = -16.0f, hi = lo + std::max (0.1f, std::round (pixels / area.getHeight() * span * 10.0f) / 10.0f);
        e.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS, lo);
        e.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS, hi);
        ASSERT_TRUE (stage.renderSettledFrame());
        hits = stage.frame().hits;
        ASSERT_EQ (hits.size(), 1u);
        ASSERT_FLOAT_EQ (hits[0].record.value1, lo);
        ASSERT_FLOAT_EQ (hits[0].record.value2, hi);
        const auto yOf = [&] (float v) { return area.getBottom() - (v - hits[0].record.scaleMin) / span * area.getHeight(); };

        const juce::Point<float> middle { area.getCentreX(), yOf (0.5f * (lo + hi)) };
        EXPECT_EQ (LoudnessThresholds::partAt (hits[0], middle.x, middle.y, true), 2) << "the middle grabs the band";
        const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        time += 1000;
        send (middle, {});
        send (middle, left);
        EXPECT_TRUE (visualization.getThresholds().isDragging());
        for (const float up : { 10.0f, 20.0f, 30.0f })
            send ({ middle.x, middle.y - up }, left);
        send ({ middle.x, middle.y - 30.0f }, {});
        EXPECT_FALSE (visualization.getThresholds().isDragging());

        const float travel = std::round (30.0f / area.getHeight() * span * 10.0f) / 10.0f;
        EXPECT_NEAR (e.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), lo + travel, 0.011f);
        EXPECT_NEAR (e.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS), hi + travel, 0.011f) << "the band keeps its width";
    }

    // Its caption gives the width, a difference of two loudness values, in LU.
    e.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS, -16.0f);
    e.setFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS, -14.0f);
    ASSERT_TRUE (stage.renderSettledFrame());
    const auto hits = stage.frame().hits;
    ASSERT_EQ (hits.size(), 1u);
    send (hits[0].hot.getCentre(), {});
    ASSERT_TRUE (stage.renderFrame());
    ASSERT_EQ (stage.frame().hoverLines.size(), 1);
    EXPECT_EQ (stage.frame().hoverLines[0], "target range: -16.00 LUFS to -14.00 LUFS (range: 2.00 LU)\ntarget average: -15.00 LUFS");
    EXPECT_EQ (stage.editor->getFramesFailed(), 0);
}

TEST (LoudnessVisualizationMarkers, ADoubleClickOnTheTargetRangeResetsItAndDoesNothingElse)
{
    VisualizationStage stage (targetBand (-40.0f, -20.0f));
    ASSERT_TRUE (stage.contextReady);
    auto& e = stage.engine();
    auto& visualization = stage.visualization();
    auto& pages = stage.root().getPageSet();
    ASSERT_TRUE (stage.renderSettledFrame());
    const auto hits = stage.frame().hits;
    ASSERT_EQ (hits.size(), 1u);
    const float lo = stage.processor.getHostFloatDefault (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS, 1.0f);
    const float hi = stage.processor.getHostFloatDefault (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS, 1.0f);
    ASSERT_FALSE (juce::approximatelyEqual (lo, -40.0f));

    // A double click of the mouse, through the window as the user gives it.
    auto* peer = stage.editor->getPeer();
    ASSERT_NE (peer, nullptr);
    auto time = juce::Time::currentTimeMillis();
    const auto doubleClickAt = [&] (juce::Point<float> inVisualization) {
        const auto point = stage.editor->getLocalPoint (&visualization, inVisualization);
        const auto send = [&] (juce::ModifierKeys buttons) {
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, point, buttons, juce::MouseInputSource::defaultPressure,
                                    juce::MouseInputSource::defaultOrientation, time += 40);
        };
        time += 1000; // no double click with an earlier one
        send ({});
        for (int click = 0; click < 2; ++click)
        {
            send (juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
            send ({});
        }
    };

    // On the band: the band is back at its defaults, the view keeps its size, and the caption
    // tells the new values.
    doubleClickAt (hits[0].hot.getCentre());
    EXPECT_FLOAT_EQ (e.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), lo);
    EXPECT_FLOAT_EQ (e.getFloat (PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS), hi);
    EXPECT_FALSE (pages.isVisualizationMaximised());
    ASSERT_TRUE (stage.renderFrame());
    const auto caption = LoudnessThresholds::captionLines ("target range: ", LoudnessThresholds::kindTargetRange, lo, hi, " LUFS");
    const auto lines = stage.frame().hoverLines;
    ASSERT_FALSE (lines.isEmpty());
    for (const auto& line : lines)
        EXPECT_EQ (line, caption.joinIntoString ("\n"));

    // Away from the band the double click is the view's.
    doubleClickAt ({ hits[0].record.area.getCentreX(), hits[0].record.area.getBottom() - 4.0f });
    EXPECT_TRUE (pages.isVisualizationMaximised());
    EXPECT_EQ (stage.editor->getFramesFailed(), 0);
}

TEST (LoudnessVisualizationMarkers, AThresholdIsDrawnAndCaptionedInItsUnit)
{
    VisualizationStage stage ([] (Loudness& e) {
        fixedRange (e);
        e.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 3);
        e.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_PEAK_LINKED);
        e.setInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE, 1);
        e.setBool (PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS, true);
        e.setFloat (PLUGIN_PARAM_FLOAT_THRESHOLD_DBFS, -18.0f);
        e.setFloat (PLUGIN_PARAM_FLOAT_THRESHOLD_LUFS, -40.0f);
    });
    ASSERT_TRUE (stage.contextReady);
    auto& visualization = stage.visualization();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (stage.renderFrame());

    // The dBFS threshold of the peak types, a thin line at -18; none at the LUFS one.
    const Picture picture { stage.readWindow (stage.panelInEditor (MEASUREMENT_TYPE_SOURCE)) };
    EXPECT_GT (picture.widestRow (place (-18.0f)), picture.image.getWidth() * 9 / 10);
    EXPECT_LT (picture.widestRow (place (-40.0f)), picture.image.getWidth() / 20);
    EXPECT_LT (picture.widestRow (place (-12.0f)), picture.image.getWidth() / 20);

    // The threshold parameters are not published to the host: the line cannot be grabbed.
    EXPECT_TRUE (stage.frame().hits.empty());
    EXPECT_FALSE (stage.processor.hasFloatParameter (PLUGIN_PARAM_FLOAT_THRESHOLD_DBFS));

    // Hovering it captions it in dBFS.
    const auto panel = stage.frame().panels[(size_t) MEASUREMENT_TYPE_SOURCE];
    const float y = std::floor (panel.getBottom() - place (-18.0f) * panel.getHeight());
    juce::StringArray lines;
    for (const float dy : { 0.0f, -1.0f, 1.0f })
    {
        visualization.mouseMove (mouseAt (visualization, { panel.getCentreX(), y + dy }, {}));
        ASSERT_TRUE (stage.renderFrame());
        lines = stage.frame().hoverLines;
        if (! lines.isEmpty())
            break;
    }
    ASSERT_EQ (lines.size(), 1);
    EXPECT_EQ (lines[0], "threshold: -18.00 dBFS to -18.00 dBFS (range: 0.00 dB)");
    EXPECT_EQ (stage.editor->getFramesFailed(), 0);
}
