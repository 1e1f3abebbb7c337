// The Meters, Loudness and Visualization pages in an editor: the range sliders' grab zones,
// drags and pair constraints, the loudness type box and channel link, the statistics overlay of
// a known signal and a menu entry changing its parameter.
#include "LoudnessGuiFixture.h"
#include "TempFolder.h"
#include "TestAudioFiles.h"

#include <qiv_loudness/filecheck/LoudnessFileCheckMeasurement.h>
#include <qiv_loudness/gui/LoudnessGuiPageParts.h>
#include <qiv_loudness/gui/LoudnessGuiRanges.h>

#include <gtest/gtest.h>

#include <cmath>

using qiv::test::EditorFixture;
using qiv::test::pumpMessages;
using qiv::test::pumpUntil;

namespace
{
// The same default-size editor as in the page set tests, plus direct access to the page set's
// range sliders.
struct PagesFixture : EditorFixture
{
    PagesFixture()
    {
        editor->setSize (LoudnessAudioProcessorEditor::defaultWidth, LoudnessAudioProcessorEditor::defaultHeight);
        pumpMessages();
    }
    void selectMainTab (int index)
    {
        pages().getTabBar (LoudnessGuiStandard::tabBarMain)->setCurrentTabIndex (index, true);
        pumpMessages (10);
    }
    LoudnessGuiRanges& ranges() { return pages().getRanges(); }
};

// Builds a single-click event with the left button added to the given modifiers. down is the press
// position, so a handler can work out the drag offset as position minus down.
juce::MouseEvent mouseAt (juce::Component& on, juce::Point<float> position, juce::ModifierKeys mods, juce::Point<float> down)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (source, position, mods.withFlags (juce::ModifierKeys::leftButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                             &on, &on, now, down, now, 1, false);
}

/** Presses at x, drags by (dx, dy) with the modifiers, and lets the asynchronous sets arrive. */
void drag (LoudnessGuiRanges::RangeSlider& slider, float x, float dx, float dy, juce::ModifierKeys mods = {})
{
    const juce::Point<float> down (x, 10.0f);
    slider.mouseDown (mouseAt (slider, down, mods, down));
    slider.mouseDrag (mouseAt (slider, down + juce::Point<float> (dx, dy), mods, down));
    pumpMessages (20);
}

/** A slider 1000 pixels wide with the pair (min, max) stored. */
LoudnessGuiRanges::RangeSlider& prepared (PagesFixture& f, LoudnessGuiRanges::SliderId id, float min, float max)
{
    auto& slider = *f.ranges().getSlider (id);
    f.engine().setFloat ((PluginParamFloat) slider.getMinIndex(), min, 0);
    f.engine().setFloat ((PluginParamFloat) slider.getMaxIndex(), max, 0);
    pumpMessages (20);
    slider.setBounds (0, 0, 1000, 22);
    return slider;
}

// Reads the pair from the engine, not from the slider, so the checks see what was actually
// written.
std::pair<float, float> stored (PagesFixture& f, const LoudnessGuiRanges::RangeSlider& slider)
{
    return { f.engine().getFloat ((PluginParamFloat) slider.getMinIndex()), f.engine().getFloat ((PluginParamFloat) slider.getMaxIndex()) };
}
} // namespace

TEST (LoudnessGuiRanges, GrabZones)
{
    using R = LoudnessGuiRanges;
    struct Case
    {
        int x, minPos, maxPos;
        bool shiftOrControl;
        R::GrabZone zone;
    };
    // Traced for thumbs at 100 and 200 without a modifier: x from 94 to 105 grabs the min thumb,
    // 106 to 194 the band, and 195 to 206 the max thumb. Anything further out grabs nothing. When
    // both thumbs sit at 100, the whole range from 94 to 106 grabs both.
    const Case cases[] {
        { 95, 100, 200, false, R::grabMin },  // 5 pixels left of the min thumb
        { 94, 100, 200, false, R::grabMin },  // 6 pixels left: still the min thumb
        { 93, 100, 200, false, R::grabNone }, // 7 pixels left
        { 105, 100, 200, false, R::grabMin },
        { 106, 100, 200, false, R::grabBand },
        { 150, 100, 200, false, R::grabBand },
        { 194, 100, 200, false, R::grabBand },
        { 195, 100, 200, false, R::grabMax },
        { 206, 100, 200, false, R::grabMax },
        { 207, 100, 200, false, R::grabNone },
        { 94, 100, 100, false, R::grabBoth },
        { 93, 100, 100, false, R::grabNone },
        { 106, 100, 100, false, R::grabBoth },
        { 107, 100, 100, false, R::grabNone },
        // Thumbs 10 pixels apart with shift: the band from 6 left of one to 6 right of the other.
        { 94, 100, 110, true, R::grabBand },
        { 116, 100, 110, true, R::grabBand },
        { 117, 100, 110, true, R::grabNone },
        { 93, 100, 110, true, R::grabNone },
        { 100, 100, 110, false, R::grabMin },
        // Wider than 12 pixels: shift changes nothing.
        { 100, 100, 200, true, R::grabMin },
    };
    for (const auto& c : cases)
        EXPECT_EQ (R::getGrabZone (c.x, c.minPos, c.maxPos, c.shiftOrControl), c.zone) << c.x << " " << c.minPos << " " << c.maxPos;
}

TEST (LoudnessGuiRanges, DragsWriteThePairInTenthsAndNeverAnEmptyOrInvertedOne)
{
    PagesFixture f;
    // Automatic ranging is switched off first, because when it is on the display range slider
    // ignores the mouse, as the end of this test shows.
    f.engine().setBool (PLUGIN_PARAM_BOOL_RANGE_AUTO, false, 0);
    pumpMessages (20);
    struct Case
    {
        const char* what;
        LoudnessGuiRanges::SliderId slider;
        float min, max;
        // Where the press lands: on the min thumb's position, on the max thumb's position, or
        // halfway between them.
        enum Grab
        {
            atMin,
            atMax,
            inBand
        } grab;
        // unitsRight is turned into pixels before the drag. pixelsDown is a vertical offset, used
        // with control held to widen the band.
        float unitsRight, pixelsDown;
        juce::ModifierKeys mods;
        float expectedMin, expectedMax;
    };
    // Traced rows: a band drag of 2.34 units shifts both ends by 2.3, because written values keep
    // tenths. Control with 10 pixels down widens each end by 1.0. Moving the min thumb 40 units,
    // from -50 to -10, would pass the max at -20, so nothing is written.
    const Case cases[] {
        { "band by 2.34 units moves both by 2.3", LoudnessGuiRanges::loudness, -50.0f, -20.0f, Case::inBand, 2.34f, 0.0f, {}, -47.7f, -17.7f },
        { "min thumb left", LoudnessGuiRanges::loudness, -50.0f, -20.0f, Case::atMin, -5.0f, 0.0f, {}, -55.0f, -20.0f },
        { "max thumb right", LoudnessGuiRanges::loudness, -50.0f, -20.0f, Case::atMax, 3.0f, 0.0f, {}, -50.0f, -17.0f },
        { "control and 10 pixels down widens by 1.0", LoudnessGuiRanges::loudness, -50.0f, -20.0f, Case::inBand, 0.0f, 10.0f,
          juce::ModifierKeys (juce::ModifierKeys::ctrlModifier), -51.0f, -19.0f },
        { "min thumb onto the max thumb is not written", LoudnessGuiRanges::loudness, -50.0f, -20.0f, Case::atMin, 40.0f, 0.0f, {}, -50.0f, -20.0f },
        { "target LUFS band", LoudnessGuiRanges::targetLufs, -30.0f, -10.0f, Case::inBand, -4.0f, 0.0f, {}, -34.0f, -14.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto& slider = prepared (f, c.slider, c.min, c.max);
        ASSERT_TRUE (slider.isEnabled());
        // For a slider whose range is 100 units long, this gives 0.1 units per pixel. A drag of
        // 2.34 units then becomes round(23.4) = 23 pixels, which is 2.3 units.
        const double unitsPerPixel = slider.getRange().getLength() / slider.getWidth();
        const float minX = (float) slider.getThumbPosition (c.min), maxX = (float) slider.getThumbPosition (c.max);
        const float x = c.grab == Case::atMin ? minX : c.grab == Case::atMax ? maxX
                                                                             : (minX + maxX) / 2.0f;
        drag (slider, x, (float) std::round (c.unitsRight / unitsPerPixel), c.pixelsDown, c.mods);
        const auto [min, max] = stored (f, slider);
        EXPECT_NEAR (min, c.expectedMin, 0.001f);
        EXPECT_NEAR (max, c.expectedMax, 0.001f);
        // The slider's shown values must come back equal to the stored pair, so the slider follows
        // the engine rather than its own drag state.
        EXPECT_NEAR (slider.getMinValue(), min, 0.001) << "the slider shows the stored pair";
        EXPECT_NEAR (slider.getMaxValue(), max, 0.001);
    }

    // A double click on the band restores the default pair.
    auto& loudness = prepared (f, LoudnessGuiRanges::loudness, -50.0f, -20.0f);
    // The press point is the band's midpoint in pixels, between the thumbs at -50 and -20.
    const juce::Point<float> band ((float) (loudness.getThumbPosition (-50.0) + loudness.getThumbPosition (-20.0)) / 2.0f, 10.0f);
    loudness.mouseDoubleClick (mouseAt (loudness, band, {}, band));
    pumpMessages (20);
    // A double click on the band restores this slider's defaults, -70 and 0.
    EXPECT_NEAR (stored (f, loudness).first, -70.0f, 0.001f);
    EXPECT_NEAR (stored (f, loudness).second, 0.0f, 0.001f);

    // With "rangeAuto" on, the display range sliders are disabled and ignore the mouse.
    f.engine().setBool (PLUGIN_PARAM_BOOL_RANGE_AUTO, true, 0);
    pumpMessages (20);
    EXPECT_FALSE (loudness.isEnabled());
    EXPECT_TRUE (f.ranges().getSlider (LoudnessGuiRanges::targetLufs)->isEnabled());
    drag (loudness, band.x, 100.0f, 0.0f);
    EXPECT_NEAR (stored (f, loudness).first, -70.0f, 0.001f);
    EXPECT_NEAR (stored (f, loudness).second, 0.0f, 0.001f);
}

TEST (LoudnessGuiRanges, TheTooltipNamesTheThumbLastDraggedOrHovered)
{
    PagesFixture f;
    auto& slider = prepared (f, LoudnessGuiRanges::targetLufs, -30.0f, -10.0f);
    // The cast reaches getTooltip through the slider's TooltipClient side, the way a tooltip
    // window would ask for it.
    auto& client = static_cast<juce::TooltipClient&> (slider);
    const auto lower = juce::String::fromUTF8 (PluginParams::getFloatParamDescription (slider.getMinIndex()));
    const auto upper = juce::String::fromUTF8 (PluginParams::getFloatParamDescription (slider.getMaxIndex()));
    ASSERT_TRUE (lower.startsWith ("Lower bound") && upper.startsWith ("Upper bound"));
    const auto hover = [&slider] (double value) {
        const juce::Point<float> at ((float) slider.getThumbPosition (value), 10.0f);
        slider.mouseMove (mouseAt (slider, at, {}, at));
    };

    // Before any mouse activity, the tooltip names the lower bound.
    EXPECT_EQ (client.getTooltip(), lower);
    drag (slider, (float) slider.getThumbPosition (-10.0), 20.0f, 0.0f);
    EXPECT_EQ (client.getTooltip(), upper) << "right after the upper thumb was dragged";
    hover (-30.0);
    EXPECT_EQ (client.getTooltip(), lower);
    // After the drag, the max thumb is no longer at -10, so -20 lies in the band between the
    // thumbs. The last hover therefore uses the slider's current max value.
    hover (-20.0);
    EXPECT_EQ (client.getTooltip(), lower) << "the band keeps the thumb last named";
    hover (slider.getMaxValue());
    EXPECT_EQ (client.getTooltip(), upper);
}

TEST (LoudnessGuiRanges, TheLoudnessTypeChoosesTheLufsOrDbfsPair)
{
    PagesFixture f;
    auto& engine = f.engine();
    auto& ranges = f.ranges();
    // The sliders of a type's unit hold the engine's pairs for it once the type change arrived.
    const auto holdsPairsOf = [&engine, &ranges] (int type) {
        const auto same = [] (double a, float b) { return std::abs ((float) a - b) <= 0.001f; };
        const auto* source = ranges.getSourceSlider (type);
        const auto* target = ranges.getTargetSlider (type);
        return same (source->getMinValue(), engine.getSourceMin (type)) && same (source->getMaxValue(), engine.getSourceMax (type))
            && same (target->getMinValue(), engine.getTargetMin (type)) && same (target->getMaxValue(), engine.getTargetMax (type));
    };
    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_SHORT_TERM, 0);
    pumpUntil ([&] { return holdsPairsOf (LOUDNESS_TYPE_SHORT_TERM); });
    // The LUFS source pair is remembered after the short-term switch. The true peak type, which
    // uses the dBFS sliders, must leave that pair untouched.
    const auto lufsSource = std::make_pair (ranges.getSlider (LoudnessGuiRanges::sourceLufs)->getMinValue(),
                                            ranges.getSlider (LoudnessGuiRanges::sourceLufs)->getMaxValue());

    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_TRUE_PEAK, 0);
    pumpUntil ([&] { return holdsPairsOf (LOUDNESS_TYPE_TRUE_PEAK); });
    auto* sourceDbfs = ranges.getSlider (LoudnessGuiRanges::sourceDbfs);
    auto* targetDbfs = ranges.getSlider (LoudnessGuiRanges::targetDbfs);
    EXPECT_NEAR ((float) sourceDbfs->getMinValue(), engine.getSourceMin (LOUDNESS_TYPE_TRUE_PEAK), 0.001f);
    EXPECT_NEAR ((float) sourceDbfs->getMaxValue(), engine.getSourceMax (LOUDNESS_TYPE_TRUE_PEAK), 0.001f);
    EXPECT_NEAR ((float) targetDbfs->getMinValue(), engine.getTargetMin (LOUDNESS_TYPE_TRUE_PEAK), 0.001f);
    EXPECT_NEAR ((float) targetDbfs->getMaxValue(), engine.getTargetMax (LOUDNESS_TYPE_TRUE_PEAK), 0.001f);
    EXPECT_EQ (std::make_pair (ranges.getSlider (LoudnessGuiRanges::sourceLufs)->getMinValue(),
                               ranges.getSlider (LoudnessGuiRanges::sourceLufs)->getMaxValue()),
               lufsSource)
        << "the LUFS sliders keep their values";

    // The Meters page's target row holds the slider of the type's unit.
    f.selectMainTab (0);
    // On the Meters page, the true peak type places the dBFS target slider and parks the LUFS one.
    // After the switch to integrated and a new layout, the roles reverse.
    pumpUntil ([&] { return targetDbfs->getX() >= 0; });
    EXPECT_GE (targetDbfs->getX(), 0) << "placed";
    EXPECT_LT (ranges.getSlider (LoudnessGuiRanges::targetLufs)->getRight(), 0) << "parked";
    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_INTEGRATED, 0);
    pumpUntil ([&] { return holdsPairsOf (LOUDNESS_TYPE_INTEGRATED); });
    f.pages().layoutCurrentPage();
    pumpUntil ([&] { return ranges.getSlider (LoudnessGuiRanges::targetLufs)->getX() >= 0; });
    EXPECT_GE (ranges.getSlider (LoudnessGuiRanges::targetLufs)->getX(), 0);
    EXPECT_LT (targetDbfs->getRight(), 0);
}

TEST (LoudnessGuiMetersPage, TypeBoxAndChannelLinkSwitchTheLoudnessType)
{
    PagesFixture f;
    auto& engine = f.engine();
    f.selectMainTab (1);
    auto* box = f.pages().getLoudnessTypeBox();
    auto* link = f.pages().getChannelLinkButton();
    ASSERT_NE (box, nullptr);
    ASSERT_NE (link, nullptr);
    // The box holds six loudness kinds.
    EXPECT_EQ (box->getNumItems(), 6);

    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_MOMENTARY_LINKED, 0);
    pumpMessages (20);
    // Each item ID is the algorithm plus one, because JUCE reserves ComboBox ID 0 for no
    // selection. Choosing RMS while momentary linked is set gives RMS linked. Clicking the link
    // button then drops the linked state.
    box->setSelectedId ((int) LOUDNESS_ALGORITHM_RMS + 1, juce::sendNotificationSync);
    EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), LOUDNESS_TYPE_RMS_LINKED) << "the linked state is kept";
    link->triggerClick();
    pumpMessages (20);
    EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), LOUDNESS_TYPE_RMS);
    // After a new layout, the box still shows RMS and the link button is off, so both widgets
    // follow the engine.
    f.pages().layoutCurrentPage();
    EXPECT_EQ (box->getSelectedId(), (int) LOUDNESS_ALGORITHM_RMS + 1);
    EXPECT_FALSE (link->getToggleState());
}

TEST (LoudnessGuiMetersPage, TheStatisticsOverlayShowsTheEnginesValuesOfAKnownSignal)
{
    PagesFixture f;
    auto& engine = f.engine();
    engine.setBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING, true, 0);
    engine.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0);
    engine.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, 480.0f);
    engine.setInt (PLUGIN_PARAM_INT_METER_TYPE_V2, 9); // PLR
    engine.setBool (PLUGIN_PARAM_BOOL_SHOW_STATS, true, 0);
    engine.editorOpen = true;
    // 480-sample blocks at 48 kHz make 100 blocks per second, which is the factor in run's seconds
    // * 100.
    f.processor.prepareToPlay (48000.0, 480);
    f.selectMainTab (0);

    // Stereo 1 kHz sine at -23 dBFS: -23 LUFS integrated and short term, no loudness range.
    const double amplitude = std::pow (10.0, -23.0 / 20.0);
    juce::AudioBuffer<float> buffer (2, 480);
    juce::MidiBuffer midi;
    // Sets the loudness kind and feeds seconds * 100 blocks of the same sine to both channels. The
    // phase uses the running sample index block * 480 + i, so there is no jump at block edges.
    // Twelve seconds makes 1200 blocks.
    const auto run = [&] (LoudnessWindowType type, int seconds) {
        engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, type, 0);
        pumpMessages (20);
        for (int block = 0; block < seconds * 100; ++block)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 480; ++i)
                    buffer.setSample (c, i, (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (block * 480 + i) / 48000.0)));
            f.processor.processBlock (buffer, midi);
            if (block == 0)
                engine.runDeferredWork(); // storage for the newly selected kind, as the worker adds it between blocks
        }
    };
    auto& label = f.pages().getLabel ("StatisticsOverlay", "");
    // The overlay's text is refreshed on a timer, so the pump comes before the text is read and
    // split into lines.
    const auto shownLines = [&] {
        pumpMessages (250); // more than two ticks of the 100 ms timer
        return juce::StringArray::fromLines (label.getText());
    };
    // For a line made of a name, a colon, padding, a number, a space and a unit, this returns the
    // number. A line with no colon yields 0.
    const auto valueOf = [] (const juce::String& line) {
        return line.fromFirstOccurrenceOf (":", false, false).trim().upToFirstOccurrenceOf (" ", false, false).getFloatValue();
    };

    run (LOUDNESS_TYPE_SHORT_TERM, 12);
    auto lines = shownLines();
    EXPECT_TRUE (label.isShowing() || label.getParentComponent() != nullptr);
    EXPECT_GE (label.getX(), 0) << "placed over the visualization";
    EXPECT_TRUE ((bool) label.getProperties()["multiline"]);
    // The ten lines are the engine's own table, with integrated first, the selected kind's value
    // at index 7, PLR at index 8 and LRA last.
    ASSERT_EQ (lines.size(), 10) << label.getText();
    EXPECT_EQ (lines, juce::StringArray::fromLines (LoudnessGuiStatistics::formatTable (engine))) << "the engine's values";
    EXPECT_TRUE (lines[8].startsWith ("PLR:"));
    EXPECT_NEAR (valueOf (lines[7]), -23.0f, 0.1f) << "short term: " << lines[7];
    EXPECT_NEAR (valueOf (lines[0]), -23.0f, 0.1f) << "integrated: " << lines[0];
    EXPECT_TRUE (lines[9].startsWith ("LRA:"));
    // The loudness range line is checked only when isShown accepts the short-term peak-hold value.
    if (LoudnessGuiStatistics::isShown (engine.getPeakHoldLatest (LOUDNESS_TYPE_SHORT_TERM)))
    {
        EXPECT_NEAR (valueOf (lines[9]), 0.0f, 0.1f) << "a steady tone has no loudness range";
    }

    run (LOUDNESS_TYPE_TRUE_PEAK, 2);
    lines = shownLines();
    EXPECT_EQ (lines, juce::StringArray::fromLines (LoudnessGuiStatistics::formatTable (engine)));
    EXPECT_TRUE (lines[7].endsWith ("dBTP")) << lines[7];
    // The true peak row of the same -23 dBFS sine is held to a looser tolerance of 0.3.
    EXPECT_NEAR (valueOf (lines[7]), -23.0f, 0.3f) << "true peak: " << lines[7];

    // Off: the overlay is not laid out again.
    engine.setBool (PLUGIN_PARAM_BOOL_SHOW_STATS, false, 0);
    pumpMessages (50);
    f.pages().layoutCurrentPage();
    EXPECT_LT (label.getRight(), 0);
}

TEST (LoudnessGuiMetersPage, ShownStatisticsSitBesideTheViewAndHideNoneOfIt)
{
    PagesFixture f;
    auto& engine = f.engine();
    f.selectMainTab (0);
    auto* visualization = f.pages().getVisualization();
    ASSERT_NE (visualization, nullptr);
    auto& label = f.pages().getLabel ("StatisticsOverlay", "");
    // Lays the page out again, then maps the view rectangle from the visualization's coordinates
    // into the editor's. The label's bounds are mapped the same way below, so both are compared in
    // one coordinate system.
    const auto viewInEditor = [&] {
        f.pages().layoutCurrentPage();
        return f.editor->getLocalArea (visualization, visualization->getViewRect());
    };

    // Histogram, history and combined rasters, horizontal and vertical: the first columns and
    // the lowest levels are where the statistics used to sit.
    for (const int raster : { 1, 3, 5 })
        for (const int orientation : { 0, 1 })
        {
            SCOPED_TRACE ("raster " + std::to_string (raster) + ", orientation " + std::to_string (orientation));
            engine.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, raster, 0);
            engine.setInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION, orientation, 0);
            engine.setBool (PLUGIN_PARAM_BOOL_SHOW_STATS, false, 0);
            pumpMessages (20);
            // The view with the statistics hidden is the visualization's whole area for this
            // raster and orientation.
            const auto whole = viewInEditor();
            engine.setBool (PLUGIN_PARAM_BOOL_SHOW_STATS, true, 0);
            pumpMessages (20);
            const auto view = viewInEditor();
            ASSERT_TRUE (label.isVisible());
            const auto statistics = f.editor->getLocalArea (label.getParentComponent(), label.getBounds()).toFloat();

            // Shown statistics must not overlap the view, must lie inside the whole area, and may
            // take only a column on the left. The view must keep more than half the whole width.
            EXPECT_FALSE (statistics.intersects (view)) << statistics.toString() << " over " << view.toString();
            EXPECT_TRUE (whole.contains (statistics)) << "in the visualization's area: " << whole.toString();
            EXPECT_EQ (view.withLeft (whole.getX()), whole) << "the view gives up only the statistics' column";
            EXPECT_GT (view.getWidth(), whole.getWidth() / 2.0f);

            engine.setBool (PLUGIN_PARAM_BOOL_SHOW_STATS, false, 0);
            pumpMessages (20);
            // Hiding the statistics again must give exactly the first rectangle back.
            EXPECT_EQ (viewInEditor(), whole) << "hidden statistics give the column back";
        }
}

TEST (LoudnessGuiMetersPage, ASilentProgrammeHasTheFileChecksAnswerForItsLoudnessRange)
{
    // Four seconds of stereo silence, through the meter and through the file check.
    juce::AudioBuffer<float> silence (2, 48000 * 4);
    silence.clear();
    qiv::test::TempFolder folder ("qiv-silent-lra");
    const auto file = folder.file ("silent.wav");
    ASSERT_TRUE (qiv::test::writeAudioFile (file, silence, 48000.0));
    // The file check must finish its scan. Its formatted LRA value is the text the meter's table
    // has to end with.
    const auto checked = LoudnessFileCheck::measure (file);
    ASSERT_EQ (checked.state, LoudnessFileCheck::ScanState::Complete);
    const auto expected = LoudnessFileCheck::valueText (checked.values[LoudnessFileCheck::Lra]);

    PagesFixture f;
    auto& engine = f.engine();
    engine.setBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING, true, 0);
    engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_SHORT_TERM_LINKED, 0);
    f.processor.prepareToPlay (48000.0, 480);
    juce::AudioBuffer<float> block (2, 480);
    juce::MidiBuffer midi;
    for (int i = 0; i < silence.getNumSamples() / 480; ++i)
    {
        block.clear();
        f.processor.processBlock (block, midi);
        if (i == 0)
            engine.runDeferredWork();
    }
    const auto lines = juce::StringArray::fromLines (LoudnessGuiStatistics::formatTable (engine));
    ASSERT_FALSE (lines.isEmpty());
    // The last line of the table is the LRA label, its fixed padding, and the file check's text
    // for the same silence.
    EXPECT_EQ (lines[lines.size() - 1], "LRA:              " + expected);
}

TEST (LoudnessGuiMetersPage, AMenuEntryChangesItsParameter)
{
    PagesFixture f;
    auto& engine = f.engine();
    engine.setBool (PLUGIN_PARAM_BOOL_SHOW_PEAK_METER, false, 0);
    engine.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 1, 0);
    // The visualizer menu is built from the engine and turned into a PopupMenu. The iterator's
    // second argument makes it walk submenus too.
    const auto popup = LoudnessGuiMenus::toPopupMenu (LoudnessGuiMenus::buildVisualizerMenu (engine, {}));
    int found = 0;
    for (juce::PopupMenu::MenuItemIterator it (popup, true); it.next();)
    {
        auto& item = it.getItem();
        if (item.text == "Show peak meter" || item.text == "History: delta")
        {
            // Each matched entry must carry an action, which is run directly without opening a
            // menu. Show peak meter goes from false to true, and the history entry sets raster
            // type 4, starting from 1.
            ASSERT_TRUE (item.action);
            item.action();
            ++found;
        }
    }
    EXPECT_EQ (found, 2);
    EXPECT_TRUE (engine.getBool (PLUGIN_PARAM_BOOL_SHOW_PEAK_METER));
    EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_RASTER_TYPE), 4);

    // The page set's widgets follow, and the new raster type brings the snapshot button.
    f.selectMainTab (0);
    // Raster type 2 is set so the next layout places the two visualizer buttons.
    f.engine().setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 2, 0);
    pumpMessages (30);
    f.pages().layoutCurrentPage();
    EXPECT_GE (f.pages().getButton ("<layers>", "viz").getX(), 0);
    EXPECT_GE (f.pages().getButton ("<settings>", "viz").getX(), 0);
    // The peak meter strip stands at the right of the view rectangle.
    auto& meter = f.pages().getVisualization()->getPeakMeter();
    EXPECT_EQ (meter.getWidth(), 20);
    // The view rectangle is float while the meter's bounds are int, hence the one-pixel tolerance.
    EXPECT_NEAR ((float) meter.getX(), f.pages().getVisualization()->getViewRect().getRight(), 1.0f);
}

TEST (LoudnessGuiLoudnessPage, TheWindowDurationPopupHostsTheSliderAndGivesItBack)
{
    PagesFixture f;
    // The editor goes on the desktop and is made visible, so the popup can open and the isShowing
    // checks below can pass.
    f.editor->addToDesktop (0);
    f.editor->setVisible (true);
    // The momentary type is set so the row shows the momentaryTimer button.
    f.engine().setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_MOMENTARY, 0);
    pumpMessages (20);
    f.selectMainTab (1);
    auto& pages = f.pages();
    auto& button = pages.getButton ("<timer>", "momentaryTimer");
    ASSERT_GE (button.getX(), 0) << "placed in the loudness window row";
    EXPECT_EQ (button.getTooltip(), "Set momentary window duration");
    auto* slider = pages.getParameterWidgets().getFloatWidget (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS);
    ASSERT_EQ (slider->getParentComponent(), &pages);

    // The click opens the popup asynchronously. The wait ends once the slider is showing under a
    // parent other than the page set. There it is 300 by 26 and its text ends in " ms".
    button.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return slider->isShowing() && slider->getParentComponent() != &pages; }));
    EXPECT_EQ (slider->getWidth(), 300);
    EXPECT_EQ (slider->getHeight(), 26);
    EXPECT_TRUE (slider->getTextFromValue (slider->getValue()).endsWith (" ms"));
    // The caption is found by the parameter's short name with the "windowDuration" suffix. It sits
    // above the slider on screen.
    auto& caption = pages.getLabel (PluginParams::getFloatParamShortName (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS), "windowDuration");
    EXPECT_LT (caption.getScreenY(), slider->getScreenY()) << "the caption above the slider";

    // dismissAllActiveMenus returns true only if a menu was open. Once the popup is gone, the
    // slider and the caption return to the page set, and a new layout shows the slider again.
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    ASSERT_TRUE (pumpUntil ([&] { return slider->getParentComponent() == &pages; }));
    EXPECT_EQ (caption.getParentComponent(), &pages);
    f.pages().layoutCurrentPage();
    EXPECT_TRUE (slider->isVisible());
}

TEST (LoudnessGuiMetersPage, ARightClickInsideTheViewOpensTheVisualizerMenu)
{
    PagesFixture f;
    f.editor->addToDesktop (0);
    f.editor->setVisible (true);
    f.selectMainTab (0);
    auto& pages = f.pages();
    auto* viz = pages.getVisualization();
    const auto view = viz->getViewRect();
    ASSERT_FALSE (view.isEmpty());
    // Sends a right-button press to the page set with the visualization as the event component, at
    // a point in its coordinates. Whether a menu window opened is read back by dismissing all
    // menus.
    const auto click = [&] (juce::Point<float> at) {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        pages.mouseDown (juce::MouseEvent (source, at, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier), 0.0f, 0.0f, 0.0f, 0.0f,
                                           0.0f, viz, viz, now, at, now, 1, false));
        // The menu window exists as soon as the call returns (it opens asynchronously).
        const bool opened = juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages (20);
        return opened;
    };
    // Three pixels up and to the left of the view's corner is still inside the visualization's
    // bounds but outside the view, so no menu opens there.
    EXPECT_FALSE (click (view.getTopLeft() - juce::Point<float> (3.0f, 3.0f))) << "outside the view rectangle";
    EXPECT_TRUE (click (view.getCentre()));
    pumpMessages (20);
}

namespace
{
/** One second of a stereo tone at 48 kHz, for a file to load. */
bool writeStereoTone (const juce::File& file)
{
    // Amplitude 0.1, with the same samples on both channels.
    juce::AudioBuffer<float> tone (2, 48000);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (channel, i, 0.1f * std::sin (0.13f * (float) i));
    return qiv::test::writeAudioFile (file, tone, 48000.0);
}
} // namespace

TEST (LoudnessGuiMetersPage, WhileAFileIsLoadedTheTypeBoxAndChannelLinkFollowOneRuleOnBothPagesAndSayWhy)
{
    qiv::test::TempFolder folder;
    const auto file = folder.file ("tone.wav");
    ASSERT_TRUE (writeStereoTone (file));

    PagesFixture f;
    auto& engine = f.engine();
    // The flag is set to false before the file opens, so the first pass starts with only one
    // loudness kind analysed.
    engine.setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, false, 0);
    ASSERT_TRUE (f.processor.openAudioFiles ({ file.getFullPathName() }));
    for (const bool analyzeAll : { false, true })
    {
        engine.setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, analyzeAll, 0);
        // Tabs 0, 1 and back to 0 check both pages, and that the rule still holds after leaving a
        // page and returning.
        for (const int tab : { 0, 1, 0 })
        {
            SCOPED_TRACE (juce::String (analyzeAll ? "every type analysed, tab " : "one type analysed, tab ") + juce::String (tab));
            f.selectMainTab (tab);
            f.pages().layoutCurrentPage();
            pumpMessages (10);
            auto* box = f.pages().getLoudnessTypeBox();
            auto* link = f.pages().getChannelLinkButton();
            ASSERT_NE (box, nullptr);
            ASSERT_NE (link, nullptr);
            // While a file is loaded, the box and the link button are enabled only when every kind
            // is analysed. Their tooltips mention "audio file" exactly when they are disabled.
            EXPECT_EQ (box->isEnabled(), analyzeAll);
            EXPECT_EQ (link->isEnabled(), analyzeAll);
            for (const auto& tip : { box->getTooltip(), link->getTooltip() })
                EXPECT_EQ (tip.contains ("audio file"), ! analyzeAll) << tip;
        }
    }
    f.processor.closeAudioFile();
}

TEST (LoudnessGuiMetersPage, CloseFileFreesTheWindowButtonsTheFilesAnalysisLocked)
{
    // A loaded file's analysis holds the loudness windows: the window-duration button (and the
    // integrated reset) is disabled on both pages that show it. "Close file" frees it again.
    qiv::test::TempFolder folder;
    const auto file = folder.file ("tone.wav");
    ASSERT_TRUE (writeStereoTone (file));

    struct Case
    {
        int loudnessType;
        const char* button;
        const char* suffix;
    };
    // Each row sets a loudness kind whose row shows the named button, found by its caption and
    // suffix.
    const Case cases[] { { LOUDNESS_TYPE_MOMENTARY_LINKED, "<timer>", "momentaryTimer" },
                         { LOUDNESS_TYPE_SHORT_TERM, "<timer>", "rmsTimer" },
                         { LOUDNESS_TYPE_INTEGRATED_LINKED, "<reset>", "integratedReset" } };
    PagesFixture f;
    auto& pages = f.pages();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.suffix);
        f.engine().setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, c.loudnessType, 0);
        // The file is opened again for each row, because each row ends by closing it.
        ASSERT_TRUE (f.processor.openAudioFiles ({ file.getFullPathName() }));
        auto& button = pages.getButton (c.button, c.suffix);
        for (const int tab : { 1, 0 })
        {
            f.selectMainTab (tab);
            pages.layoutCurrentPage();
            EXPECT_FALSE (button.isEnabled()) << "while the file is loaded, tab " << tab;
        }

        auto& close = pages.getButton ("Close file", "");
        ASSERT_TRUE (close.isVisible() && close.getX() >= 0) << "on the Meters page";
        close.triggerClick();
        // Closing takes effect asynchronously, so the wait lasts until the file state reads 0.
        // Only then are the buttons checked on both pages.
        ASSERT_TRUE (pumpUntil ([&] { return f.processor.getAudioFile().getFileState() == 0; }));
        for (const int tab : { 0, 1 })
        {
            f.selectMainTab (tab);
            pages.layoutCurrentPage();
            EXPECT_TRUE (button.isEnabled()) << "after Close file, tab " << tab;
        }
    }
}
