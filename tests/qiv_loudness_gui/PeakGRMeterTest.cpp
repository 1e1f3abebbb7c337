// The peak and gain-reduction meter: what a paint draws for given values (no display needed),
// the colours it derives, taking latched values over, the tooltip and the click that resets the
// engine's output peak hold.
#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <qiv_loudness/editor/PeakGRMeter.h>
#include <qiv_loudness/gui/LoudnessGui.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using Levels = PeakGRMeter::Levels;
using LedColour = PeakGRMeter::LedColour;
constexpr float inf = std::numeric_limits<float>::infinity();

// Builds the meter's input from the three values these tests vary most; every other Levels field
// keeps the struct's own default, which the limiter and ceiling cases set by hand afterwards.
Levels peak (float outputPeak, float peakHold = -inf, float gainDelta = 0.0f)
{
    Levels levels;
    levels.outputPeak = outputPeak;
    levels.peakHold = peakHold;
    levels.gainDelta = gainDelta;
    return levels;
}

/** The LEDs as letters from the top: '.' off, 'h' hot, 's' source. */
std::string ledString (const PeakGRMeter::Layout& layout)
{
    std::string text;
    // Walks the LEDs in layout order, which the first test shows runs top to bottom (y rising), so
    // the string's first letter is the 0 dB LED.
    for (const auto& led : layout.leds)
        text += led.colour == LedColour::off ? '.' : led.colour == LedColour::hot ? 'h'
                                                                                  : 's';
    return text;
}
} // namespace

TEST (PeakGRMeterLayout, LedsFillFromTheBottomUpToThePeak)
{
    // 172 pixels: 40 LEDs of 1 dB at y = 12, 16, ... 168; the top one stands for 0 dB.
    const auto silent = PeakGRMeter::layout (20, 172, peak (-inf));
    ASSERT_EQ (silent.ledCount, 40);
    EXPECT_FLOAT_EQ (silent.dbPerLed, 1.0f);
    for (int i = 0; i < 40; ++i)
    {
        // Each LED is 12 pixels wide at x = 4 and 2 high on a 4-pixel pitch, so LED i stands for
        // -i dB.
        EXPECT_EQ (silent.leds[(size_t) i].area, juce::Rectangle<int> (4, 12 + 4 * i, 12, 2)) << i;
        EXPECT_FLOAT_EQ (silent.leds[(size_t) i].levelDb, (float) -i) << i;
    }

    struct Case
    {
        float outputPeak;
        std::string leds;
    };
    // LED i lights when the peak reaches its level -i; LEDs 0 to 6 (0 to -6 dB) light hot, the
    // rest in the source colour. -6.5 misses the -6 LED, so 7 stay dark; -39 lights only the
    // bottom LED; -40.5 is below it; NaN reaches nothing; +3 lights all.
    const Case cases[] {
        { -inf, std::string (40, '.') },
        { -6.0f, std::string (6, '.') + "h" + std::string (33, 's') },     // the -6 dB LED is the last hot one
        { -6.5f, std::string (7, '.') + std::string (33, 's') },
        { -0.5f, "." + std::string (6, 'h') + std::string (33, 's') },
        { 0.0f, std::string (7, 'h') + std::string (33, 's') },            // full scale lights every LED
        { 3.0f, std::string (7, 'h') + std::string (33, 's') },
        { -39.0f, std::string (39, '.') + "s" },
        { -40.5f, std::string (40, '.') },
        { std::nanf (""), std::string (40, '.') },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ledString (PeakGRMeter::layout (20, 172, peak (c.outputPeak))), c.leds) << c.outputPeak;
}

TEST (PeakGRMeterLayout, OverStripFollowsTheShownHold)
{
    // With no hold the strip is absent; a hold of 0.01 dB, just over full scale, puts it in the 6
    // pixels above the top LED (y 2 to 8).
    EXPECT_FALSE (PeakGRMeter::layout (20, 172, peak (-3.0f, -inf)).overStrip.has_value());
    const auto held = PeakGRMeter::layout (20, 172, peak (-3.0f, 0.01f));
    ASSERT_TRUE (held.overStrip.has_value());
    EXPECT_EQ (*held.overStrip, juce::Rectangle<int> (4, 2, 12, 6));
}

TEST (PeakGRMeterLayout, GainStripGrowsFromItsEnds)
{
    struct Case
    {
        int height;
        float gainDelta, limiterReduction;
        std::optional<juce::Rectangle<int>> raise, limiter, reduction;
    };
    const int w = 20;
    // 10 dB fills 25 pixels, so 2.5 px per dB; 60 dB is clamped to 100 pixels (40 dB). The yellow
    // raise grows up from y = 108 and the reduction down from y = 2. With a 5 dB limiter part, the
    // non-limiter part of a -10 dB delta is 5 dB (12 px under the limiter's 12 px), and of a +10
    // dB delta it is 15 dB (37 px).
    const Case cases[] {
        { 112, 10.0f, 0.0f, juce::Rectangle<int> (w - 2, 83, 2, 25), {}, {} },
        { 112, -10.0f, 0.0f, {}, {}, juce::Rectangle<int> (w - 2, 2, 2, 25) },
        { 112, -60.0f, 0.0f, {}, {}, juce::Rectangle<int> (w - 2, 2, 2, 100) },  // clamped to 40 dB
        { 112, 60.0f, 0.0f, juce::Rectangle<int> (w - 2, 8, 2, 100), {}, {} },
        { 112, 0.0f, 0.0f, {}, {}, {} },
        // The limiter's part comes first from the top; the rest of the reduction follows it.
        { 112, -10.0f, 5.0f, {}, juce::Rectangle<int> (w - 2, 2, 2, 12), juce::Rectangle<int> (w - 2, 14, 2, 12) },
        { 112, 10.0f, 5.0f, juce::Rectangle<int> (w - 2, 71, 2, 37), juce::Rectangle<int> (w - 2, 2, 2, 12), {} },
    };
    for (const auto& c : cases)
    {
        // Labels each failure with its case, since the three EXPECT_EQs below carry no message of
        // their own.
        SCOPED_TRACE (juce::String (c.gainDelta) + " dB, limiter " + juce::String (c.limiterReduction));
        auto levels = peak (-inf, -inf, c.gainDelta);
        levels.limiterReduction = c.limiterReduction;
        const auto layout = PeakGRMeter::layout (w, c.height, levels);
        EXPECT_EQ (layout.gainRaise, c.raise);
        EXPECT_EQ (layout.limiterStrip, c.limiter);
        EXPECT_EQ (layout.gainReduction, c.reduction);
    }
}

TEST (PeakGRMeterLayout, ShortMetersKeepTheirStripsWithoutLeds)
{
    // 15, 12 and 4 pixels leave no room for one LED, yet the hold above full scale must still show
    // its over strip.
    for (const int height : { 15, 12, 4 })
    {
        const auto layout = PeakGRMeter::layout (20, height, peak (0.0f, 1.0f, 0.0f));
        EXPECT_EQ (layout.ledCount, 0) << height;
        EXPECT_TRUE (layout.leds.empty()) << height;
        EXPECT_TRUE (layout.overStrip.has_value()) << height;
    }
}

TEST (PeakGRMeterLayout, CeilingShadesTheLedsAboveIt)
{
    auto levels = peak (-3.0f);
    levels.ceiling = -6.0f;
    // The ceiling at -6 dB shades the six LEDs above it: 6 × 4 = 24 pixels from the top LED at y =
    // 12, and the line sits at y = 36 across the LEDs' width, x 4 to 16.
    const auto layout = PeakGRMeter::layout (20, 172, levels); // 1 dB per LED, 4 pixels each
    ASSERT_TRUE (layout.ceilingShade.has_value());
    EXPECT_EQ (*layout.ceilingShade, juce::Rectangle<float> (4.0f, 12.0f, 12.0f, 24.0f));
    ASSERT_TRUE (layout.ceilingLine.has_value());
    EXPECT_EQ (layout.ceilingLine->getStart(), juce::Point<float> (4.0f, 36.0f));
    EXPECT_EQ (layout.ceilingLine->getEnd(), juce::Point<float> (16.0f, 36.0f));

    levels.ceiling = 0.0f; // at the top: a line, nothing to shade
    EXPECT_FALSE (PeakGRMeter::layout (20, 172, levels).ceilingShade.has_value());
    EXPECT_TRUE (PeakGRMeter::layout (20, 172, levels).ceilingLine.has_value());
    // -inf, and levels at or below -40 dB (under the bottom LED at -39), draw no ceiling line at
    // all.
    for (const float none : { -inf, -40.0f, -55.0f })
    {
        levels.ceiling = none;
        EXPECT_FALSE (PeakGRMeter::layout (20, 172, levels).ceilingLine.has_value()) << none;
    }
}

TEST (PeakGRMeterColours, DerivedFromTheThemeColours)
{
    const juce::Colour source (0xFF4080C0), normal (0xFF202020), output (100, 150, 200);
    // The hot, over and delta colours take the hues of orange, red and yellow at full saturation,
    // with the source colour's brightness.
    const auto c = PeakGRMeter::deriveColours (source, normal, output);
    const struct
    {
        juce::Colour colour;
        juce::uint32 hueOf;
    } hued[] { { c.hot, 0xFFFFA500 }, { c.over, 0xFFFF0000 }, { c.delta, 0xFFFFFF00 } };
    for (const auto& [colour, hueOf] : hued)
    {
        EXPECT_NEAR (colour.getHue(), juce::Colour (hueOf).getHue(), 0.01f);
        EXPECT_NEAR (colour.getSaturation(), 1.0f, 0.01f);
        EXPECT_NEAR (colour.getBrightness(), source.getBrightness(), 0.01f);
        EXPECT_EQ (colour.getAlpha(), 255);
    }
    // Halfway from normal to output; output 90 % toward normal (to the toolkit's 8-bit rounding).
    const auto close = [] (juce::Colour a, juce::Colour b) {
        return std::abs (a.getRed() - b.getRed()) <= 1 && std::abs (a.getGreen() - b.getGreen()) <= 1
            && std::abs (a.getBlue() - b.getBlue()) <= 1 && a.getAlpha() == b.getAlpha();
    };
    // Off: halfway from (32,32,32) to (100,150,200) is (66,91,116). Frame: 32 + 0.1 × (68,118,168)
    // gives (38.8,43.8,48.8), hence (39,44,49).
    EXPECT_TRUE (close (c.off, juce::Colour (66, 91, 116))) << c.off.toDisplayString (true);
    EXPECT_TRUE (close (c.frame, juce::Colour (39, 44, 49))) << c.frame.toDisplayString (true);
    // Brighter by 0.2: each channel 255 - (255 - c) / 1.2, truncated.
    EXPECT_EQ (c.ceilingLine, juce::Colour (125, 167, 209));
    // Alpha 102 of 255 is 40 % black over the shaded LEDs; the line above is output brightened:
    // 255 - 155 / 1.2 = 125.8, truncated to 125.
    EXPECT_EQ (c.ceilingShade, juce::Colour (0, 0, 0).withAlpha ((juce::uint8) 102));
}

//==============================================================================
namespace
{
// Members are destroyed in reverse order, so the editor goes before the processor that created it;
// the meter reference stays valid for the whole test.
struct MeterFixture : ::testing::Test
{
    LoudnessAudioProcessor processor { "QivLoudnessMeter" };
    std::unique_ptr<LoudnessAudioProcessorEditor> editor {
        dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor())
    };
    PeakGRMeter& meter = editor->getGuiRoot()->getPeakMeter();
};
} // namespace

// setLevels takes the latched values over and returns true only when they differ from the shown
// ones by more than 0.01, so a repaint is asked for only on a visible change.
TEST_F (MeterFixture, TakesLatchedValuesOverOnlyOnVisibleChanges)
{
    ASSERT_NE (editor, nullptr);
    EXPECT_FALSE (meter.setLevels()) << "nothing latched yet";

    meter.latchLevels (peak (-12.0f, 0.0f, 3.0f));
    EXPECT_TRUE (meter.setLevels());
    EXPECT_FLOAT_EQ (meter.getShownLevels().outputPeak, -12.0f);
    EXPECT_EQ (meter.getShownLevels().peakHold, -inf) << "a hold not above 0 dBFS is not shown";
    EXPECT_FLOAT_EQ (meter.getShownLevels().gainDelta, 3.0f);
    EXPECT_FALSE (meter.setLevels()) << "the second tick without a new latch";

    // -12.005 and 3.009 are within 0.01 of the shown -12 and 3, and the -inf hold equals the shown
    // one, so nothing changes.
    meter.latchLevels (peak (-12.005f, -inf, 3.009f));
    EXPECT_FALSE (meter.setLevels()) << "within 0.01 of what is shown";
    EXPECT_FLOAT_EQ (meter.getShownLevels().outputPeak, -12.0f);

    meter.latchLevels (peak (-12.0f, 0.01f, 3.0f));
    EXPECT_TRUE (meter.setLevels());
    EXPECT_FLOAT_EQ (meter.getShownLevels().peakHold, 0.01f);

    // NaN against the shown -12 counts as a change; NaN against a shown NaN does not, so a silent
    // engine does not repaint on every tick.
    meter.latchLevels (peak (std::nanf (""), 0.01f, 3.0f));
    EXPECT_TRUE (meter.setLevels());
    meter.latchLevels (peak (std::nanf (""), 0.01f, 3.0f));
    EXPECT_FALSE (meter.setLevels()) << "NaN again is no change";
}

TEST_F (MeterFixture, TheTimerTickLatchesTheEnginesValues)
{
    auto& engine = *processor.getLoudness();
    engine.outputPeakDb = -7.0f;
    engine.outputPeakHoldDb = 1.5f;
    engine.gainDb = -4.0f;
    // With only these three fields set, the ceiling reads -inf and the limiter reduction 0, the
    // values that draw no ceiling line and no limiter segment.
    const auto read = PeakGRMeter::readEngineLevels (engine);
    EXPECT_FLOAT_EQ (read.outputPeak, -7.0f);
    EXPECT_FLOAT_EQ (read.peakHold, 1.5f);
    EXPECT_EQ (read.ceiling, -inf);
    EXPECT_FLOAT_EQ (read.gainDelta, -4.0f);
    EXPECT_FLOAT_EQ (read.limiterReduction, 0.0f);

    // One tick of the GUI root both latches and takes the values over; the 1.5 dB hold is above 0
    // dBFS, so it is shown.
    editor->getGuiRoot()->tick();
    EXPECT_FLOAT_EQ (meter.getShownLevels().outputPeak, -7.0f);
    EXPECT_FLOAT_EQ (meter.getShownLevels().peakHold, 1.5f);
    EXPECT_FLOAT_EQ (meter.getShownLevels().gainDelta, -4.0f);
}

TEST_F (MeterFixture, IdentifiesItselfAndExplainsItsParts)
{
    EXPECT_EQ (meter.getComponentID(), "PeakGRMeter");
    EXPECT_STREQ (meter.getObserverName(), "PeakGRMeter");
    EXPECT_TRUE (meter.isOpaque());
    EXPECT_EQ (meter.getTooltip(), "Peak / gain reduction meter\n"
                                   "Main LEDs: output peak\n"
                                   "Red hold: peak hold (click to reset)\n"
                                   "Yellow strip: non-limiter gain delta\n"
                                   "Orange segment: gain reduction caused by the built-in limiter\n"
                                   "Bright output line when shown: limiter ceiling");
    EXPECT_EQ (meter.getLoudness(), processor.getLoudness());
    EXPECT_EQ (meter.getEditor(), editor.get());
}

TEST_F (MeterFixture, AClickResetsTheEnginesOutputPeakHold)
{
    auto& engine = *processor.getLoudness();
    auto& peaks = engine.history.getOutputPeaks();
    {
        // The history is filled under the engine's history lock, as the engine's other users of it
        // take it.
        const std::lock_guard lock (engine.historyMutex);
        peaks.resize (100, 2);
        peaks.pushMax (-3.0f, 0);
        peaks.pushMax (1.0f, 1);
    }
    ASSERT_FALSE (peaks.isEmpty (0));

    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    // A right-button press at (5, 5) on the meter: the reset does not need the left button.
    const juce::MouseEvent click (source, { 5.0f, 5.0f }, juce::ModifierKeys::rightButtonModifier, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                  &meter, &meter, now, { 5.0f, 5.0f }, now, 1, false);
    meter.mouseDown (click);
    // The reset empties both windows of the output-peak history, so the longer window's extremum
    // falls back to -inf.
    EXPECT_TRUE (peaks.isEmpty (0));
    EXPECT_TRUE (peaks.isEmpty (1));
    EXPECT_EQ (peaks.getWindowExtremum (1), -inf);
}
