/*
 * Draws the target-range or threshold marker over a loudness panel and lets the mouse drag it to
 * change the matching float parameters. Each frame, drawPanelMarker picks the kind from the
 * engine's dynamics type, and drawThreshold emits mesh rectangles to the editor. drawThreshold
 * also appends a hit record to `building`, and exchangeLists swaps that list into `hits` under
 * hitLock, so mouse handling only reads a finished frame's list. A press finds the topmost hit and
 * fills `drag` with the values and anchor at the press. Each drag event maps the position back to
 * values with positionToValue and writes them, clamped and snapped, through writeValues. Captions
 * go out through the owner's hover text.
 */
#include <qiv_loudness/editor/LoudnessThresholds.h>

#include <qiv_loudness/audiofile/LoudnessAudioFile.h>
#include <qiv_loudness/editor/LoudnessVisualizationComponent.h>
#include <qiv_loudness/engine/Loudness.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>
#include <common/gui/PluginLookAndFeelManager.h>

#include <algorithm>
#include <cmath>

namespace
{
// Every conversion between values and positions divides by hi - lo, so both bounds must be finite
// and hi must exceed lo.
bool validScale (float lo, float hi) noexcept
{
    return std::isfinite (lo) && std::isfinite (hi) && hi - lo > 0.0f;
}

// A rectangle with zero or negative width or height counts as empty.
bool hasArea (juce::Rectangle<float> r) noexcept
{
    return r.getWidth() > 0.0f && r.getHeight() > 0.0f;
}

/** Intersection that stays empty (0 x 0) when the two do not overlap. */
juce::Rectangle<float> intersect (juce::Rectangle<float> a, juce::Rectangle<float> b) noexcept
{
    // Example: a = (0, 0, 10, 10) and b = (5, 5, 10, 10) give (5, 5, 5, 5). Rectangles that only
    // touch give x2 == x1 and so stay empty.
    const float x1 = std::max (a.getX(), b.getX()), y1 = std::max (a.getY(), b.getY());
    const float x2 = std::min (a.getRight(), b.getRight()), y2 = std::min (a.getBottom(), b.getBottom());
    if (x2 <= x1 || y2 <= y1)
        return {};
    return { x1, y1, x2 - x1, y2 - y1 };
}

// The alpha is clamped to 0..1 before rounding, e.g. 0.5 gives lround(127.5) = 128.
juce::Colour withAlpha (juce::Colour c, float a) noexcept
{
    const auto byte = a <= 0.0f ? (juce::uint8) 0 : a >= 1.0f ? (juce::uint8) 255
                                                              : (juce::uint8) std::lround (a * 255.0f);
    return c.withAlpha (byte);
}

// For loudness types 3, 4, 8 and 9, drawPanelMarker binds the markers to the DBFS parameters; for
// every other type it uses the LUFS parameters.
bool isDbfsType (int loudnessType) noexcept
{
    return loudnessType == 3 || loudnessType == 4 || loudnessType == 8 || loudnessType == 9;
}
} // namespace

// Only a reference to the owner is kept, so the owner must outlive this object.
LoudnessThresholds::LoudnessThresholds (LoudnessVisualizationComponent& visualization) : owner (visualization) {}

//==============================================================================
float LoudnessThresholds::valueToPosition (const LoudnessThresholdRecord& r, bool alongY, float v) noexcept
{
    // The mapping is linear, with high values toward the top or the right. Example: scale -60..0,
    // area y = 100 and height 200, v = -15 gives t = 0.75 and 300 - 150 = 150. An unusable scale
    // returns the bottom or left edge.
    const auto& a = r.area;
    if (! validScale (r.scaleMin, r.scaleMax))
        return alongY ? a.getY() + a.getHeight() : a.getX();
    const float t = (v - r.scaleMin) / (r.scaleMax - r.scaleMin);
    return alongY ? a.getY() + a.getHeight() - t * a.getHeight() : a.getX() + t * a.getWidth();
}

// Returns 0 for no hit, 1 for the low edge, 2 for the body (moves the whole band) and 3 for the
// high edge.
int LoudnessThresholds::partAt (const LoudnessThresholdHit& hit, float x, float y, bool alongY) noexcept
{
    const auto& hot = hit.hot;
    const auto& r = hit.record;
    if (! hasArea (hot) || ! hasArea (r.area) || ! validScale (r.scaleMin, r.scaleMax))
        return 0;
    // The hot rectangle is grown by 2 pixels on every side, so thin markers can still be caught.
    if (! (x >= hot.getX() - 2.0f && y >= hot.getY() - 2.0f && x < hot.getRight() + 2.0f && y < hot.getBottom() + 2.0f))
        return 0;
    // A threshold has a single value, so any hit on it grabs the body.
    if (r.kind == kindThreshold)
        return 2;
    const float c = alongY ? y : x;
    const float pLow = valueToPosition (r, alongY, r.value1), pHigh = valueToPosition (r, alongY, r.value2);
    const float centre = 0.5f * (pLow + pHigh), half = 0.5f * std::abs (pHigh - pLow);
    // The middle keeps middleGrab pixels whatever the band's width (also beyond the edges of a
    // band narrower than that); the edges take at most edgeGrab of the rest on either side.
    const float fromCentre = std::abs (c - centre);
    if (fromCentre < std::max (half - edgeGrab, 0.5f * middleGrab))
        return 2;
    // A point beyond both edge zones but still inside the grown hot rectangle also grabs the body.
    if (fromCentre > half + edgeGrab)
        return 2;
    // Higher values lie up along y and right along x.
    const bool highSide = alongY ? c < centre : c > centre;
    return highSide ? 3 : 1;
}

// This is the inverse of valueToPosition, giving the value under the pointer at the press, without
// clamping. Example: scale -60..0, area y = 100 and height 200, y = 150 gives -60 + 150/200 × 60 =
// -15. A degenerate area or scale returns scaleMin.
float LoudnessThresholds::anchorValue (const LoudnessThresholdRecord& r, bool alongY, float x, float y) noexcept
{
    const auto& a = r.area;
    const float d = alongY ? a.getHeight() : a.getWidth();
    const float span = r.scaleMax - r.scaleMin;
    if (! (d > 0.0f) || ! (span > 0.0f) || ! std::isfinite (r.scaleMin) || ! std::isfinite (r.scaleMax))
        return r.scaleMin;
    return alongY ? r.scaleMin + (a.getY() + a.getHeight() - y) / d * span : r.scaleMin + (x - a.getX()) / d * span;
}

// Returns the new value pair for the part being dragged, or nullopt when the record, area or part
// is unusable.
std::optional<std::pair<float, float>> LoudnessThresholds::positionToValue (LoudnessThresholdDrag& drag, juce::Point<float> position,
                                                                            juce::ModifierKeys modifiers) noexcept
{
    const auto& r = drag.record;
    if (r.kind == kindNone || ! hasArea (r.area) || ! validScale (r.scaleMin, r.scaleMax))
        return std::nullopt;

    const bool ctrl = modifiers.isCtrlDown();
    // When Ctrl goes down mid-drag, the current point is stored. While Ctrl stays held, the value
    // is read from that frozen point, and only the cross-axis motion measured from it is used.
    if (ctrl && ! drag.ctrlHeld)
    {
        drag.downX = position.x;
        drag.downY = position.y;
    }
    drag.ctrlHeld = ctrl;

    const bool alongY = drag.valuesAlongY;
    const auto& a = r.area;
    const float d = alongY ? a.getHeight() : a.getWidth();
    if (! (d > 0.0f))
        return std::nullopt;
    const juce::Point<float> p = ctrl ? juce::Point<float> (drag.downX, drag.downY) : position;
    // This is the number of pixels from the low end of the scale, counted upward along y or
    // rightward along x.
    const float travelled = alongY ? a.getY() + a.getHeight() - p.y : p.x - a.getX();
    const float span = r.scaleMax - r.scaleMin;
    // The offset is the scale fraction between where the press landed and the grabbed value down1,
    // so the value does not jump at the first drag event. Example: scale -60..0, d = 200, down1 =
    // -20, anchor = -15 gives offset = 5/60. At the press point, travelled = 150 gives (0.75 -
    // 0.0833) × 60 - 60 = -20.
    const float offset = (drag.anchor - r.scaleMin) / span - (drag.down1 - r.scaleMin) / span;
    // The value is rounded to one decimal place.
    const float v = std::round (((travelled / d - offset) * span + r.scaleMin) * 10.0f) / 10.0f;

    float out1 = drag.down1, out2 = drag.down2;
    switch (drag.part)
    {
        // The low edge moves only value1. The body moves both values and keeps their gap. The high
        // edge shifts value2 by the same delta.
        case 1: out1 = v; break;
        case 2:
        {
            out1 = v;
            out2 = drag.down2 - drag.down1 + v;
            if (r.kind == kindTargetRange && (modifiers.isShiftDown() || ctrl))
            {
                // For a target range with Shift or Ctrl held, motion across the value axis widens
                // or narrows the band symmetrically at 0.1 per pixel.
                const float w = 0.1f * (alongY ? position.x - drag.downX : position.y - drag.downY);
                out1 -= w;
                out2 += w;
            }
            break;
        }
        case 3: out2 = drag.down2 + (v - drag.down1); break;
        default: return std::nullopt;
    }

    // Alt scales every change relative to the press values down to a quarter, for fine adjustment.
    if (modifiers.isAltDown())
    {
        out1 = drag.down1 + (out1 - drag.down1) * 0.25f;
        out2 = drag.down2 + (out2 - drag.down2) * 0.25f;
    }

    // This keeps value1 at least 0.001 below value2. A body drag that collapses the band
    // re-centres it as a 0.001-wide band on its mean.
    if (drag.part == 1)
        out1 = std::min (out1, out2 - 0.001f);
    else if (drag.part == 3)
        out2 = std::max (out2, out1 + 0.001f);
    else if (out2 - out1 < 0.001f)
    {
        const float mean = 0.5f * (out1 + out2);
        out1 = mean - 0.0005f;
        out2 = mean + 0.0005f;
    }
    return std::make_pair (out1, out2);
}

// The band is measured in pixels from the panel's left edge (vertical) or top edge (horizontal),
// and is at least 2 pixels thick so a threshold with lo == hi stays visible. Example: scale
// -60..0, height 300, lo = hi = -23 gives pLo = 37/60 × 300 = 185 and size 2.
juce::Rectangle<float> LoudnessThresholds::bandRect (float scaleMin, float scaleMax, float value1, float value2,
                                                     juce::Rectangle<float> panel, bool vertical) noexcept
{
    const float lo = std::min (value1, value2), hi = std::max (value1, value2);
    const float length = vertical ? panel.getWidth() : panel.getHeight();
    const float pLo = (lo - scaleMin) / (scaleMax - scaleMin) * length;
    const float pHi = (hi - scaleMin) / (scaleMax - scaleMin) * length;
    const float size = std::max (2.0f, pHi - pLo);
    return vertical ? juce::Rectangle<float> (panel.getX() + pLo, panel.getY(), size, panel.getHeight())
                    : juce::Rectangle<float> (panel.getX(), panel.getY() + pLo, panel.getWidth(), size);
}

// Loudness types 2, 4, 7 and 9 give dBFS, types 3 and 8 give dBTP, and all others give LUFS. Each
// unit keeps a leading space so it can be appended straight after a number.
juce::String LoudnessThresholds::unitOf (int loudnessType)
{
    if (loudnessType == 2 || loudnessType == 4 || loudnessType == 7 || loudnessType == 9)
        return " dBFS";
    if (loudnessType == 3 || loudnessType == 8)
        return " dBTP";
    return " LUFS";
}

juce::StringArray LoudnessThresholds::captionLines (const juce::String& prefix, int kind, float a, float b, const juce::String& unit)
{
    const float lo = std::min (a, b), hi = std::max (a, b);
    // A difference of two loudness values is in LU, of two levels in dB.
    const auto differenceUnit = unit.trim() == "LUFS" ? juce::String (" LU") : juce::String (" dB");
    juce::StringArray lines;
    lines.add (prefix + juce::String (lo, 2) + unit + " to " + juce::String (hi, 2) + unit + " (range: " + juce::String (hi - lo, 2)
               + differenceUnit + ")");
    if (kind == kindTargetRange)
        lines.add ("target average: " + juce::String ((lo + hi) / 2.0f, 2) + unit);
    return lines;
}

// Gives the band in the record's area coordinates, at least 6 pixels thick and centred on the
// band, then clipped to the area. Returns an empty rectangle for an unusable scale.
juce::Rectangle<float> LoudnessThresholds::markerRect (const LoudnessThresholdRecord& r, bool alongY, float a, float b) noexcept
{
    if (! validScale (r.scaleMin, r.scaleMax))
        return {};
    const float lo = std::min (a, b), hi = std::max (a, b);
    const float p1 = valueToPosition (r, alongY, lo), p2 = valueToPosition (r, alongY, hi);
    float start = std::min (p1, p2), size = std::abs (p2 - p1);
    if (size < 6.0f)
    {
        start = start + size / 2.0f - 3.0f;
        size = 6.0f;
    }
    const auto& area = r.area;
    const auto rect = alongY ? juce::Rectangle<float> (area.getX(), start, area.getWidth(), size)
                             : juce::Rectangle<float> (start, area.getY(), size, area.getHeight());
    return intersect (rect, area);
}

//==============================================================================
int LoudnessThresholds::rasterOrientation() const
{
    // Falls back to orientation 0 (values along y) when there is no engine.
    auto* engine = owner.getLoudness();
    return engine != nullptr ? engine->getInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION) : 0;
}

bool LoudnessThresholds::hostHasFloat (int index) const
{
    auto* processor = owner.getProcessor();
    return processor != nullptr && processor->hasFloatParameter (index);
}

void LoudnessThresholds::queuePanelMarker (float scaleMin, float scaleMax, juce::Rectangle<float> panel,
                                           std::vector<std::function<void()>>& markerList)
{
    // The closure captures `this` and only runs later, so this object must outlive the queued
    // list.
    markerList.push_back ([this, scaleMin, scaleMax, panel] { drawPanelMarker (scaleMin, scaleMax, panel); });
}

void LoudnessThresholds::drawPanelMarker (float scaleMin, float scaleMax, juce::Rectangle<float> panel)
{
    // The panel must be set before drawThreshold runs, because drawThreshold reads it back through
    // getCurrentPanel.
    owner.setCurrentPanel (panel);
    auto* engine = owner.getLoudness();
    auto* manager = owner.getLookAndFeelManager();
    if (engine == nullptr || manager == nullptr)
        return;
    const int dynamicsType = engine->getInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE);
    const int loudnessType = engine->getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    const bool dbfs = isDbfsType (loudnessType);

    LoudnessThresholdDrawSpec spec;
    spec.scaleMin = scaleMin;
    spec.scaleMax = scaleMax;
    spec.colour = manager->getColour (MEASUREMENT_TYPE_TARGET);
    spec.set = MEASUREMENT_TYPE_TARGET;
    // Dynamics type 0 shows the target range, types 1 to 5 show the threshold, and any other type
    // draws no marker and records no hit.
    if (dynamicsType == 0)
    {
        const float a = engine->getTargetMin (13), b = engine->getTargetMax (13);
        spec.prefix = "target range: ";
        spec.value1 = std::min (a, b);
        spec.value2 = std::max (a, b);
        spec.kind = kindTargetRange;
        spec.parameter1 = dbfs ? PLUGIN_PARAM_FLOAT_TARGET_MIN_DBFS : PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS;
        spec.parameter2 = dbfs ? PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS : PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS;
    }
    else if (dynamicsType >= 1 && dynamicsType <= 5)
    {
        const float t = engine->getThreshold();
        spec.prefix = "threshold: ";
        spec.value1 = spec.value2 = t;
        spec.kind = kindThreshold;
        spec.parameter1 = dbfs ? PLUGIN_PARAM_FLOAT_THRESHOLD_DBFS : PLUGIN_PARAM_FLOAT_THRESHOLD_LUFS;
        // -1 means there is no second parameter; drawThreshold and writeValues both check for it.
        spec.parameter2 = -1;
    }
    else
    {
        return;
    }
    drawThreshold (spec);
}

void LoudnessThresholds::drawThreshold (const LoudnessThresholdDrawSpec& spec)
{
    auto* engine = owner.getLoudness();
    if (engine == nullptr)
        return;
    // A fully transparent marker returns here before its hit record is built, so it cannot be
    // grabbed.
    const float alpha = juce::jlimit (0.0f, 1.0f, spec.opacity) * owner.getMarkerOpacity();
    if (alpha <= 0.0f)
        return;
    const auto R = owner.getCurrentPanel();
    if (! hasArea (R) || ! validScale (spec.scaleMin, spec.scaleMax) || ! std::isfinite (spec.value1) || ! std::isfinite (spec.value2))
        return;

    const int orientation = engine->getInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION);
    const bool vertical = orientation == 1;
    const float lo = std::min (spec.value1, spec.value2), hi = std::max (spec.value1, spec.value2);
    const float length = vertical ? R.getWidth() : R.getHeight();
    const auto B = bandRect (spec.scaleMin, spec.scaleMax, lo, hi, R, vertical);
    const float size = vertical ? B.getWidth() : B.getHeight();

    // The hot zone for the mouse, in component coordinates.
    const auto RC = owner.toComponentRect (R);
    const auto hot = intersect (owner.toComponentRect (B), RC);
    // A hit zone is recorded only when the host exposes every parameter the marker would write, so
    // each drag that starts has somewhere to store its values.
    if (spec.kind != kindNone && hostHasFloat (spec.parameter1) && (spec.parameter2 == -1 || hostHasFloat (spec.parameter2))
        && hasArea (RC) && hasArea (hot))
    {
        LoudnessThresholdHit hit;
        hit.record.kind = spec.kind;
        hit.record.set = (int) spec.set;
        hit.record.prefix = spec.prefix;
        hit.record.scaleMin = spec.scaleMin;
        hit.record.scaleMax = spec.scaleMax;
        hit.record.area = RC;
        hit.record.value1 = lo;
        hit.record.value2 = hi;
        hit.record.parameter1 = spec.parameter1;
        hit.record.parameter2 = spec.parameter2;
        hit.hot = hot;
        building.push_back (hit);
    }

    // The caption while the mouse is over the band.
    if (! engine->getBool (PLUGIN_PARAM_BOOL_MILK_MODE) && owner.setHighlight (B, R, orientation != 0 ? 1 : 0, true))
    {
        owner.setHoverAnchor (hot);
        for (const auto& line : captionLines (spec.prefix, spec.kind, lo, hi, unitOf (engine->getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2))))
            owner.addCaption (line);
    }

    // The line width is whole pixels taken from shader parameter 3 × 10, at least 1; for example,
    // 0.25 gives 2.
    const float lw = std::max (std::floor (engine->getFloat (PLUGIN_PARAM_FLOAT_SHADER_PARAM3) * 10.0f), 1.0f);
    // r is the share of the panel length the band covers. The fill alpha 0.25q² + 0.25 runs from
    // 0.5 for a thin band down to 0.25 for a band filling the panel.
    const float r = juce::jlimit (0.0f, 1.0f, size / std::max (length, 1.0f));
    const float q = 1.0f - r;

    auto& editor = owner.getEditor();
    const auto add = [&editor, &R] (juce::Rectangle<float> rect, juce::Colour colour) {
        const auto c = intersect (rect, R);
        if (hasArea (c))
            editor.addMeshRect (c.getX(), c.getY(), c.getWidth(), c.getHeight(), colour, 0, 0.0f, 0.0f);
    };

    const auto fill = spec.colour.withMultipliedSaturation (0.75f).withMultipliedBrightness (1.05f);
    add (B, withAlpha (fill, (0.25f * q * q + 0.25f) * alpha));

    // The edge-line alpha likewise falls from 0.95 for a thin band to 0.7 for a full one.
    const float la = (0.25f * std::sqrt (std::max (q, 0.0f)) + 0.7f) * alpha;
    const auto c1 = spec.colour.interpolatedWith (juce::Colours::white, 0.55f);
    const auto c2 = spec.colour.interpolatedWith (juce::Colours::black, 0.7f);
    const auto c3 = spec.colour.interpolatedWith (juce::Colours::white, 0.8f);
    // Each bar draws a dark halo widened by 0.9 × lw on both sides across its thin direction, then
    // the body in the light tint, then a 1-pixel centre line in the lightest tint.
    const auto bar = [&] (juce::Rectangle<float> e, float s) {
        const float a = s * la;
        const auto c = intersect (e, R);
        if (! hasArea (c))
            return;
        const float g = 0.9f * lw;
        const bool narrow = c.getWidth() < c.getHeight();
        add (narrow ? juce::Rectangle<float> (c.getX() - g, c.getY(), c.getWidth() + 2.0f * g, c.getHeight())
                    : juce::Rectangle<float> (c.getX(), c.getY() - g, c.getWidth(), c.getHeight() + 2.0f * g),
             withAlpha (c2, 0.45f * a));
        add (c, withAlpha (c1, a));
        add (narrow ? juce::Rectangle<float> (c.getX() + c.getWidth() / 2.0f - 0.5f, c.getY(), 1.0f, c.getHeight())
                    : juce::Rectangle<float> (c.getX(), c.getY() + c.getHeight() / 2.0f - 0.5f, c.getWidth(), 1.0f),
             withAlpha (c3, 0.85f * a));
    };

    // For a vertical raster the values run along x. The caps, up to 4 × lw long at 0.16 strength,
    // sit at the band's bottom and top ends. The full-strength edges at the left and right mark
    // the two values. The second cap is limited to the length left over, so the caps never
    // overlap.
    if (vertical)
    {
        const float t1 = std::min (B.getHeight(), 4.0f * lw);
        bar ({ B.getX(), B.getY() + B.getHeight() - t1, B.getWidth(), t1 }, 0.16f);
        const float t2 = std::min (B.getHeight() - t1, 4.0f * lw);
        bar ({ B.getX(), B.getY(), B.getWidth(), t2 }, 0.16f);
        bar ({ B.getX(), B.getY(), lw, B.getHeight() }, 1.0f);
        bar ({ B.getX() + B.getWidth() - lw, B.getY(), lw, B.getHeight() }, 1.0f);
    }
    else
    {
        const float t1 = std::min (B.getWidth(), 4.0f * lw);
        bar ({ B.getX(), B.getY(), t1, B.getHeight() }, 0.16f);
        const float t2 = std::min (B.getWidth() - t1, 4.0f * lw);
        bar ({ B.getX() + B.getWidth() - t2, B.getY(), t2, B.getHeight() }, 0.16f);
        bar ({ B.getX(), B.getY(), B.getWidth(), lw }, 1.0f);
        bar ({ B.getX(), B.getY() + B.getHeight() - lw, B.getWidth(), lw }, 1.0f);
    }
}

// This must run at the start of each frame, before its drawThreshold calls.
void LoudnessThresholds::clearFrameList()
{
    building.clear();
}

// Publishes this frame's hits. `building` then holds the older list until the next clearFrameList.
void LoudnessThresholds::exchangeLists()
{
    const std::lock_guard guard (hitLock);
    std::swap (building, hits);
}

// Returns a copy taken under the lock, so the caller never shares the vector with the swap.
std::vector<LoudnessThresholdHit> LoudnessThresholds::getHits() const
{
    const std::lock_guard guard (hitLock);
    return hits;
}

//==============================================================================
bool LoudnessThresholds::canGrab() const
{
    auto* engine = owner.getLoudness();
    // Grabbing is off in milk mode, when thresholds are hidden, while the audio file's state is 1,
    // or when the marker opacity is zero.
    if (engine == nullptr || engine->getBool (PLUGIN_PARAM_BOOL_MILK_MODE) || ! engine->getBool (PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS))
        return false;
    if (auto* file = owner.getAudioFile(); file != nullptr && file->getFileState() == 1)
        return false;
    return owner.getMarkerOpacity() > 0.0f;
}

bool LoudnessThresholds::findMarkerAt (float x, float y, LoudnessThresholdRecord& out, int& part) const
{
    if (! canGrab())
        return false;
    const bool alongY = rasterOrientation() == 0;
    const std::lock_guard guard (hitLock);
    // Searches newest first, so the marker drawn last, which sits on top, wins.
    for (auto it = hits.rbegin(); it != hits.rend(); ++it)
    {
        const int p = partAt (*it, x, y, alongY);
        if (p != 0)
        {
            out = it->record;
            part = p;
            return true;
        }
    }
    return false;
}

// Reports only whether some marker part lies under the point; the record and part found are
// discarded.
bool LoudnessThresholds::hitTest (juce::Point<float> point) const
{
    LoudnessThresholdRecord record;
    int part = 0;
    return findMarkerAt (point.x, point.y, record, part);
}

void LoudnessThresholds::trackMouse (const juce::MouseEvent& event)
{
    // The mouse point is stored in owner coordinates, rounded to whole pixels.
    const auto position = event.getEventRelativeTo (&owner).position;
    owner.setMousePoint ({ std::round (position.x), std::round (position.y) });
}

void LoudnessThresholds::showCaption (const LoudnessThresholdRecord& record, float a, float b, juce::Point<float> point)
{
    if (! std::isfinite (point.x) || ! std::isfinite (point.y))
        return;
    auto* engine = owner.getLoudness();
    if (engine == nullptr)
        return;
    const auto lines = captionLines (record.prefix, record.kind, a, b, unitOf (engine->getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2)));
    // The record's prefix opens the text: the caption line starts with it already.
    owner.setHoverText (lines.joinIntoString ("\n"), markerRect (record, rasterOrientation() == 0, a, b), point.x, point.y);
}

// Only left-button presses can grab a marker.
bool LoudnessThresholds::leftClickOnMarker (const juce::MouseEvent& event, LoudnessThresholdRecord& record, int& part) const
{
    return event.mods.isLeftButtonDown() && findMarkerAt (event.position.x, event.position.y, record, part);
}

void LoudnessThresholds::mouseDown (const juce::MouseEvent& e)
{
    trackMouse (e);
    const auto event = e.getEventRelativeTo (&owner);
    LoudnessThresholdRecord record;
    int part = 0;
    // A drag starts only from a record whose area and scale allow the conversions between
    // positions and values.
    if (! leftClickOnMarker (event, record, part) || ! hasArea (record.area) || ! validScale (record.scaleMin, record.scaleMax))
        return;

    const bool alongY = rasterOrientation() == 0;
    // Clears every field left over from the last drag before filling in the new one.
    drag = {};
    drag.active = true;
    drag.ctrlHeld = event.mods.isCtrlDown();
    drag.record = record;
    drag.part = part;
    drag.valuesAlongY = alongY;
    drag.downX = event.position.x;
    drag.downY = event.position.y;
    // positionToValue uses the anchor together with down1 so that the grabbed point stays under
    // the pointer.
    drag.anchor = anchorValue (record, alongY, event.position.x, event.position.y);
    drag.down1 = record.value1;
    drag.down2 = record.value2;

    showCaption (record, record.value1, record.value2, event.position);
    active = true;
    dragging = true;
}

void LoudnessThresholds::mouseDrag (const juce::MouseEvent& e)
{
    trackMouse (e);
    if (! drag.active)
        return;
    const auto event = e.getEventRelativeTo (&owner);
    // Values are written live on each drag event, and the caption follows the pointer.
    if (const auto values = positionToValue (drag, event.position, event.mods))
    {
        writeValues (drag.record, values->first, values->second);
        showCaption (drag.record, values->first, values->second, event.position);
    }
}

void LoudnessThresholds::mouseUp (const juce::MouseEvent& event)
{
    trackMouse (event);
    dragging = false;
    owner.clearHoverText();
    // The drag is cleared before mouseMove runs, so mouseMove treats the pointer as hovering and
    // restores the caption and cursor.
    drag = {};
    mouseMove (event);
}

bool LoudnessThresholds::mouseDoubleClick (const juce::MouseEvent& e)
{
    trackMouse (e);
    const auto event = e.getEventRelativeTo (&owner);
    LoudnessThresholdRecord record;
    int part = 0;
    if (! leftClickOnMarker (event, record, part))
        return false;
    auto* engine = owner.getLoudness();
    auto* processor = owner.getProcessor();
    if (engine == nullptr || processor == nullptr)
        return false;
    // Asks the host for the parameter's default, passing the engine's current value as the
    // fallback; an index outside the float range gives 0.
    const auto defaultOf = [engine, processor] (int index) {
        if (index < 0 || index >= PLUGIN_PARAM_FLOAT_COUNT)
            return 0.0f;
        return processor->getHostFloatDefault (index, engine->getFloat ((PluginParamFloat) index));
    };
    const float d1 = defaultOf (record.parameter1);
    // A threshold has one parameter, so both values get d1.
    const float d2 = record.kind == kindThreshold ? d1 : defaultOf (record.parameter2);
    writeValues (record, d1, d2);
    // The values are read back after writing, because writeOne clamps and snaps what it stores.
    const auto [now1, now2] = currentValues (record);
    showCaption (record, now1, now2, event.position);
    return true;
}

std::pair<float, float> LoudnessThresholds::currentValues (const LoudnessThresholdRecord& record) const
{
    auto* engine = owner.getLoudness();
    // Falls back to the record's stored values when there is no engine or the index is invalid,
    // such as -1.
    const auto valueOf = [engine] (int index, float fallback) {
        return engine != nullptr && index >= 0 && index < PLUGIN_PARAM_FLOAT_COUNT ? engine->getFloat ((PluginParamFloat) index) : fallback;
    };
    const float a = valueOf (record.parameter1, record.value1);
    const float b = record.kind == kindThreshold ? a : valueOf (record.parameter2, record.value2);
    return { std::min (a, b), std::max (a, b) };
}

void LoudnessThresholds::mouseMove (const juce::MouseEvent& e)
{
    trackMouse (e);
    const auto event = e.getEventRelativeTo (&owner);
    // The hover text is cleared on every move unless a drag is running, and it is shown again
    // below when the pointer is over a marker.
    if (! drag.active)
        owner.clearHoverText();

    LoudnessThresholdRecord record;
    int part = 0;
    if (! drag.active && findMarkerAt (event.position.x, event.position.y, record, part))
    {
        const auto [a, b] = currentValues (record);
        showCaption (record, a, b, event.position);
        // The body shows a hand cursor. The edges show a resize cursor along the value axis:
        // up-down for orientation 0, left-right otherwise.
        owner.setMouseCursor (part == 2                  ? juce::MouseCursor::DraggingHandCursor
                              : rasterOrientation() == 0 ? juce::MouseCursor::UpDownResizeCursor
                                                         : juce::MouseCursor::LeftRightResizeCursor);
        active = true;
        return;
    }
    owner.setMouseCursor (juce::MouseCursor::NormalCursor);
    // `active` stays true while a drag continues outside every marker.
    active = drag.active;
}

void LoudnessThresholds::mouseExit (const juce::MouseEvent&)
{
    // During a drag, the mouse point and the active state are kept.
    if (! drag.active)
    {
        owner.setMousePoint ({ LoudnessVisualizationComponent::inf, LoudnessVisualizationComponent::inf });
        active = false;
    }
    owner.clearHoverText();
    owner.setMouseCursor (juce::MouseCursor::NormalCursor);
}

//==============================================================================
bool LoudnessThresholds::writeOne (int index, float value)
{
    auto* engine = owner.getLoudness();
    auto* processor = owner.getProcessor();
    if (engine == nullptr || processor == nullptr || ! processor->hasFloatParameter (index) || ! std::isfinite (value))
        return false;
    // The value is clamped to the parameter's range first, then snapped to a legal value of that
    // range.
    const auto& range = processor->floatParameters[(size_t) index]->getNormalisableRange();
    const float v = range.snapToLegalValue (juce::jlimit (range.start, range.end, value));
    engine->setFloat ((PluginParamFloat) index, v, 0, nullptr);
    return true;
}

void LoudnessThresholds::writeValues (const LoudnessThresholdRecord& record, float a, float b)
{
    auto* processor = owner.getProcessor();
    if (owner.getLoudness() == nullptr || processor == nullptr)
        return;
    const float lo = std::min (a, b), hi = std::max (a, b);
    if (record.kind == kindThreshold)
    {
        // For a threshold both values are equal, so the mean is simply the threshold value.
        writeOne (record.parameter1, (lo + hi) / 2.0f);
        return;
    }
    if (record.kind != kindTargetRange || ! processor->hasFloatParameter (record.parameter1)
        || ! processor->hasFloatParameter (record.parameter2))
        return;
    const auto limit = [processor] (int index, float v) {
        const auto& range = processor->floatParameters[(size_t) index]->getNormalisableRange();
        return range.snapToLegalValue (juce::jlimit (range.start, range.end, v));
    };
    // Each value is limited to its own parameter's range, then the pair is reordered so the
    // minimum parameter never receives the larger value.
    const float x = limit (record.parameter1, lo), y = limit (record.parameter2, hi);
    writeOne (record.parameter1, std::min (x, y));
    writeOne (record.parameter2, std::max (x, y));
}

//==============================================================================
LoudnessThresholdOverlayComponent::LoudnessThresholdOverlayComponent (juce::Component* owner) : ownerComponent (owner)
{
    // The overlay takes clicks itself and not through child components.
    setInterceptsMouseClicks (true, false);
}

LoudnessThresholdOverlayComponent::~LoudnessThresholdOverlayComponent()
{
    onMouseExit = nullptr;
    onMouseMove = nullptr;
    onMouseDoubleClick = nullptr;
    onMouseUp = nullptr;
    onMouseDrag = nullptr;
    onMouseDown = nullptr;
    onHitTest = nullptr;
}

bool LoudnessThresholdOverlayComponent::hitTest (int x, int y)
{
    // With no callback set, or when the callback finds no marker, the overlay is transparent to
    // the mouse.
    return onHitTest != nullptr && onHitTest ({ (float) x, (float) y });
}

namespace
{
// Handlers receive the event in the owner's coordinates when an owner is set, and in the overlay's
// own coordinates otherwise.
void call (const std::function<void (const juce::MouseEvent&)>& f, juce::Component* owner, const juce::MouseEvent& event)
{
    if (f != nullptr)
        f (owner != nullptr ? event.getEventRelativeTo (owner) : event);
}
} // namespace

// Each mouse override only forwards to its callback through call().
void LoudnessThresholdOverlayComponent::mouseMove (const juce::MouseEvent& event) { call (onMouseMove, ownerComponent, event); }
void LoudnessThresholdOverlayComponent::mouseExit (const juce::MouseEvent& event) { call (onMouseExit, ownerComponent, event); }
void LoudnessThresholdOverlayComponent::mouseDown (const juce::MouseEvent& event) { call (onMouseDown, ownerComponent, event); }
void LoudnessThresholdOverlayComponent::mouseDrag (const juce::MouseEvent& event) { call (onMouseDrag, ownerComponent, event); }
void LoudnessThresholdOverlayComponent::mouseUp (const juce::MouseEvent& event) { call (onMouseUp, ownerComponent, event); }
void LoudnessThresholdOverlayComponent::mouseDoubleClick (const juce::MouseEvent& event)
{
    call (onMouseDoubleClick, ownerComponent, event);
}
