/*
 * Computes and paints the peak and gain-reduction meter. Values are stored in the latch under
 * latchLock by latchLevels and taken over by setLevels, which ignores changes below 0.01 and sets
 * the repaint flag. paint then turns the shown values into a Layout through the pure layout
 * function and into colours through deriveColours. A click resets the engine's output peak
 * history.
 */
#include <qiv_loudness/editor/PeakGRMeter.h>

#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <qiv_loudness/engine/Loudness.h>
#include <common/gui/PluginLookAndFeelManager.h>

#include <cmath>

namespace
{
/** Shown values move only by 0.01 or more; NaN stays NaN without a repaint. */
bool unchanged (float a, float b) noexcept
{
    // The a == b test covers equal infinities, whose difference is NaN and would fail the 0.01
    // test.
    return a == b || std::abs (a - b) < 0.01f || (std::isnan (a) && std::isnan (b));
}

// Keeps the hue and saturation of the first colour, takes the brightness of the second, and is
// always opaque.
juce::Colour withBrightnessOf (juce::Colour hue, juce::Colour brightness)
{
    return juce::Colour::fromHSV (hue.getHue(), hue.getSaturation(), brightness.getBrightness(), 1.0f);
}
} // namespace

PeakGRMeter::PeakGRMeter (LoudnessAudioProcessorEditor& editor) : LoudnessInterfaceObserver ("PeakGRMeter"), owner (editor)
{
    owner.attachObserver (this);
    setOpaque (true);
    // The meter takes clicks itself; its children get none.
    setInterceptsMouseClicks (true, false);
    setComponentID ("PeakGRMeter");
    updateTooltip();
}

PeakGRMeter::~PeakGRMeter()
{
    // The editor outlives the components it owns, so it is still there to detach from.
    owner.detachObserver (this);
}

//==============================================================================
void PeakGRMeter::latchLevels (const Levels& levels)
{
    const std::lock_guard lock (latchLock);
    // Unread values are overwritten, so only the newest set is kept.
    latch = levels;
    hasNewValues = true;
}

PeakGRMeter::Levels PeakGRMeter::readEngineLevels (const Loudness& engine) noexcept
{
    Levels levels;
    levels.outputPeak = engine.getOutputPeakDb();
    levels.peakHold = engine.getOutputPeakHoldDb();
    levels.gainDelta = engine.getGainDb();
    // The engine has no ceiling to publish and the visualization reports no limiter reduction.
    levels.ceiling = minusInfinity;
    levels.limiterReduction = 0.0f;
    return levels;
}

bool PeakGRMeter::setLevels (bool repaintNow)
{
    Levels next;
    {
        // The values are copied and the flag cleared under the lock, so the comparison and the
        // repaint run without it. When nothing new is waiting, nothing changes.
        const std::lock_guard lock (latchLock);
        if (! hasNewValues)
            return false;
        next = latch;
        hasNewValues = false;
    }

    // The hold is shown only while it is above 0 dBFS.
    if (! (next.peakHold > 0.0f))
        next.peakHold = minusInfinity;

    // All five must stay within 0.01 for the update to be skipped. Because shown is then kept, a
    // slow drift of 0.004 per update still repaints once it totals 0.01.
    if (unchanged (next.outputPeak, shown.outputPeak) && unchanged (next.peakHold, shown.peakHold)
        && unchanged (next.ceiling, shown.ceiling) && unchanged (next.gainDelta, shown.gainDelta)
        && unchanged (next.limiterReduction, shown.limiterReduction))
        return false;

    shown = next;
    repaintDue = true;
    if (repaintNow)
        repaintIfChanged();
    return true;
}

void PeakGRMeter::repaintIfChanged()
{
    if (! repaintDue)
        return;
    // The flag is cleared first; repaint only queues the paint.
    repaintDue = false;
    repaint();
}

//==============================================================================
PeakGRMeter::Colours PeakGRMeter::deriveColours (juce::Colour source, juce::Colour normal, juce::Colour output)
{
    Colours c;
    c.source = source;
    c.normal = normal;
    // Hot, over and delta are fixed orange, red and yellow at the source colour's brightness. The
    // shade is black at alpha 102.
    c.hot = withBrightnessOf (juce::Colour (0xFFFFA500), source);
    c.over = withBrightnessOf (juce::Colour (0xFFFF0000), source);
    c.delta = withBrightnessOf (juce::Colour (0xFFFFFF00), source);
    c.off = normal.interpolatedWith (output, 0.5f);
    c.frame = output.interpolatedWith (normal, 0.9f);
    c.ceilingLine = output.brighter (0.2f);
    c.ceilingShade = juce::Colours::black.withAlpha ((juce::uint8) 102);
    return c;
}

PeakGRMeter::Layout PeakGRMeter::layout (int w, int h, const Levels& shown)
{
    Layout result;
    // An LED sits every 4 pixels from y 12, each 2 pixels high. For h 172 this gives 40 LEDs at 1
    // dB each. LED i stands for −i dB and is lit when the peak reaches it, so a peak of −3.5
    // lights LEDs 0 to 3, all hot.
    const int ledCount = (h - 12) / 4;
    const int span = h - 12;
    result.ledCount = std::max (0, ledCount);
    result.dbPerLed = ledCount > 0 ? rangeDb / (float) ledCount : 0.0f;

    // setLevels has already made any hold at or below 0 dBFS −inf, so the strip shows only while a
    // hold is above 0 dBFS.
    if (std::isfinite (shown.peakHold))
        result.overStrip = juce::Rectangle<int> (4, 2, w - 8, 6);

    for (int i = 0; i < ledCount; ++i)
    {
        const float level = (float) i * -result.dbPerLed;
        const bool lit = shown.outputPeak >= level;
        const auto colour = ! lit ? LedColour::off : level >= -6.0f ? LedColour::hot
                                                                    : LedColour::source;
        result.leds.push_back ({ { 4, 12 + 4 * i, w - 8, 2 }, level, colour });
    }

    // The ceiling line is placed 4 pixels per LED step, so a ceiling of −1 at 1 dB per LED lands
    // at y 16. With readEngineLevels' −inf ceiling, neither the line nor the shade is laid out.
    if (ledCount > 0 && std::isfinite (shown.ceiling) && shown.ceiling > -rangeDb)
    {
        const float y = 12.0f + -shown.ceiling * (4.0f / result.dbPerLed);
        if (y > 12.0f)
            result.ceilingShade = juce::Rectangle<float> (4.0f, 12.0f, (float) (w - 8), y - 12.0f);
        result.ceilingLine = juce::Line<float> (4.0f, y, (float) (w - 4), y);
    }

    // Strip heights scale with the span of h − 12. For example, reduction 3 and delta −5 give gain
    // −2. On a span of 160 that is a 12-pixel orange part from y 2 and 8 yellow pixels from y 14.
    // The reduction part is capped so both parts fit in the span.
    const float reduction = juce::jlimit (0.0f, rangeDb, std::isnan (shown.limiterReduction) ? 0.0f : shown.limiterReduction);
    const int reductionPixels = (int) (reduction / rangeDb * (float) span);
    const float delta = std::isnan (shown.gainDelta) ? 0.0f : shown.gainDelta;
    const float gain = juce::jlimit (-rangeDb, rangeDb, delta + reduction);
    if (gain > 0.0f)
    {
        const int pixels = (int) (gain / rangeDb * (float) span);
        result.gainRaise = juce::Rectangle<int> (w - 2, h - 4 - pixels, 2, pixels);
    }
    if (reductionPixels > 0)
        result.limiterStrip = juce::Rectangle<int> (w - 2, 2, 2, reductionPixels);
    if (gain < 0.0f)
    {
        const int pixels = std::min (span - reductionPixels, (int) (-gain / rangeDb * (float) span));
        result.gainReduction = juce::Rectangle<int> (w - 2, reductionPixels + 2, 2, pixels);
    }
    return result;
}

//==============================================================================
void PeakGRMeter::paint (juce::Graphics& g)
{
    auto* manager = getLookAndFeelManager();
    if (manager == nullptr)
        return;

    // Colours 0, 1 and 3 serve as the source, normal and output colours. The ceiling shade is
    // drawn over the LEDs.
    const auto colours = deriveColours (manager->getColour (0), manager->getColour (1), manager->getColour (3));
    const int w = getWidth();
    const int h = getHeight();
    const auto drawn = layout (w, h, shown);

    g.fillAll (colours.normal);
    g.setColour (colours.frame);
    g.drawRect (0, 0, w, h, 2);

    if (drawn.overStrip)
    {
        g.setColour (colours.over);
        g.fillRect (*drawn.overStrip);
    }
    for (const auto& led : drawn.leds)
    {
        g.setColour (led.colour == LedColour::hot ? colours.hot : led.colour == LedColour::source ? colours.source
                                                                                                  : colours.off);
        g.fillRect (led.area);
    }
    if (drawn.ceilingShade)
    {
        g.setColour (colours.ceilingShade);
        g.fillRect (*drawn.ceilingShade);
    }
    if (drawn.ceilingLine)
    {
        g.setColour (colours.ceilingLine);
        g.drawLine (*drawn.ceilingLine, 2.0f);
    }
    g.setColour (colours.delta);
    if (drawn.gainRaise)
        g.fillRect (*drawn.gainRaise);
    if (drawn.limiterStrip)
    {
        g.setColour (colours.hot);
        g.fillRect (*drawn.limiterStrip);
        // The delta colour is restored for the reduction part below the limiter strip.
        g.setColour (colours.delta);
    }
    if (drawn.gainReduction)
        g.fillRect (*drawn.gainReduction);
}

void PeakGRMeter::mouseDown (const juce::MouseEvent&)
{
    auto* engine = getLoudness();
    if (engine == nullptr)
        return;
    // The engine's history mutex is held while the output peaks are reset. Until the next latch
    // brings the new values, the repaint only redraws the shown values.
    const std::lock_guard lock (engine->historyMutex);
    engine->history.getOutputPeaks().reset();
    engine->history.noteChange();
    repaint();
}

void PeakGRMeter::updateTooltip()
{
    setTooltip ("Peak / gain reduction meter\n"
                "Main LEDs: output peak\n"
                "Red hold: peak hold (click to reset)\n"
                "Yellow strip: non-limiter gain delta\n"
                "Orange segment: gain reduction caused by the built-in limiter\n"
                "Bright output line when shown: limiter ceiling");
}
