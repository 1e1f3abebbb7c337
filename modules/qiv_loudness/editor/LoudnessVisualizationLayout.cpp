/*
 * Turns display settings for source, target and output loudness measurements into screen geometry.
 * effectiveModes resolves the mode 1 setting against the raster type, and its result drives
 * shownSets, panelCount and panels, which stack one panel per shown measurement down the view.
 * channelRect, splitCombined and drawnChannels then divide each panel, while ComponentMapping and
 * the axis functions convert between render and component coordinates and trim axis bands off the
 * drawing area.
 */
#include <qiv_loudness/editor/LoudnessVisualizationLayout.h>

#include <algorithm>

namespace LoudnessVisualizationLayout
{
bool isDeltaRaster (int rasterType) noexcept
{
    return rasterType == 2 || rasterType == 4 || rasterType == 6;
}

bool isHistogramRaster (int rasterType) noexcept
{
    return rasterType == 1 || rasterType == 2 || rasterType == 5 || rasterType == 6;
}

// Mode 1 is resolved per raster: with a delta raster the source is hidden (0) and the target uses
// mode 2; otherwise the source uses mode 4 and the target is hidden. The output mode passes
// through unchanged.
Modes effectiveModes (int sourceMode, int targetMode, int outputMode, int rasterType) noexcept
{
    const bool delta = isDeltaRaster (rasterType);
    Modes modes { sourceMode, targetMode, outputMode };
    if (modes.source == 1)
        modes.source = delta ? 0 : 4;
    if (modes.target == 1)
        modes.target = delta ? 2 : 0;
    return modes;
}

MeasurementType partnerOf (MeasurementType panelSet, int mode) noexcept
{
    // Only modes 3 and 4 pair a panel with a second set; every other mode keeps the panel on its
    // own set.
    if (mode != 3 && mode != 4)
        return panelSet;
    switch (panelSet)
    {
        case MEASUREMENT_TYPE_SOURCE: return mode == 3 ? MEASUREMENT_TYPE_TARGET : MEASUREMENT_TYPE_OUTPUT;
        case MEASUREMENT_TYPE_TARGET: return mode == 3 ? MEASUREMENT_TYPE_SOURCE : MEASUREMENT_TYPE_OUTPUT;
        case MEASUREMENT_TYPE_OUTPUT: return mode == 3 ? MEASUREMENT_TYPE_SOURCE : MEASUREMENT_TYPE_TARGET;
        default: return panelSet;
    }
}

ShownSets shownSets (const Modes& modes, bool thresholdsShown) noexcept
{
    // Row r, column c set true means set c is drawn for row r; row 1 collects every set shown by
    // any panel.
    ShownSets m {};
    const auto show = [&m] (MeasurementType panel, int mode) {
        if (mode < 2 || mode > 4)
            return;
        const auto partner = partnerOf (panel, mode);
        m[(size_t) panel][(size_t) panel] = true;
        m[(size_t) panel][(size_t) partner] = true;
        m[1][(size_t) panel] = true;
        m[1][(size_t) partner] = true;
    };
    show (MEASUREMENT_TYPE_SOURCE, modes.source);
    show (MEASUREMENT_TYPE_TARGET, modes.target);
    // An output mode of 1 is treated as hidden here, matching panelCount.
    show (MEASUREMENT_TYPE_OUTPUT, modes.output == 1 ? 0 : modes.output);

    if (thresholdsShown)
    {
        m[0][MEASUREMENT_TYPE_SOURCE] = true;
        m[2][MEASUREMENT_TYPE_TARGET] = true;
        m[3][MEASUREMENT_TYPE_OUTPUT] = true;
        m[1][MEASUREMENT_TYPE_SOURCE] = true;
        m[1][MEASUREMENT_TYPE_TARGET] = true;
    }
    return m;
}

int panelCount (const Modes& modes, int rasterType) noexcept
{
    int count = (modes.source != 0 ? 1 : 0) + (modes.target != 0 ? 1 : 0) + (modes.output != 0 && modes.output != 1 ? 1 : 0);
    // A delta raster draws no source panel, so a non-zero source does not add a panel; max keeps
    // the count from going negative.
    if (isDeltaRaster (rasterType) && modes.source != 0)
        count = std::max (count - 1, 0);
    return count;
}

std::vector<Panel> panels (Rect view, const Modes& modes, int rasterType)
{
    std::vector<Panel> result;
    const int count = panelCount (modes, rasterType);
    const bool delta = isDeltaRaster (rasterType);
    const std::pair<MeasurementType, int> candidates[] { { MEASUREMENT_TYPE_SOURCE, modes.source },
                                                         { MEASUREMENT_TYPE_TARGET, modes.target },
                                                         { MEASUREMENT_TYPE_OUTPUT, modes.output } };
    int k = 0;
    for (const auto& [set, mode] : candidates)
    {
        // Only modes 2 to 4 get a panel, and a delta raster skips the source, so k advances only
        // for drawn panels.
        if (mode < 2 || mode > 4 || (delta && set == MEASUREMENT_TYPE_SOURCE))
            continue;
        Rect area;
        // Panels share the view height equally, top to bottom; e.g. a height of 300 with count 3
        // gives h = 100, and k = 1 starts at y + 100. A panel with k at or past count keeps a
        // default Rect.
        if (count > 0 && k < count)
        {
            const float h = view.getHeight() / (float) count;
            area = { view.getX(), view.getY() + (float) k * h, view.getWidth(), h };
        }
        result.push_back ({ set, mode, area });
        ++k;
    }
    return result;
}

Rect channelRect (Rect panel, int channel, int count, bool vertical) noexcept
{
    // An empty count or an out-of-range channel yields an empty Rect rather than a slice outside
    // the panel.
    if (count < 1 || channel < 0 || channel >= count)
        return {};
    if (vertical)
    {
        const float h = panel.getHeight() / (float) count;
        return { panel.getX(), panel.getY() + (float) channel * h, panel.getWidth(), h };
    }
    // E.g. width 200, count 4, channel 2 gives x + 100 and width 50.
    const float w = panel.getWidth() / (float) count;
    return { panel.getX() + (float) channel * w, panel.getY(), w, panel.getHeight() };
}

std::pair<Rect, Rect> splitCombined (Rect panel, bool vertical) noexcept
{
    const float x = panel.getX(), y = panel.getY(), w = panel.getWidth(), h = panel.getHeight();
    if (vertical)
        return { Rect { x, y, w, h / 2.0f }, Rect { x, y + h / 2.0f, w, h / 2.0f } };
    return { Rect { x, y, w / 2.0f, h }, Rect { x + w / 2.0f, y, w / 2.0f, h } };
}

int drawnChannels (int loudnessType, int channelCount) noexcept
{
    // Loudness types 0 to 4, 10 and 13 draw every channel; all others draw at most one. A negative
    // count gives 0.
    const bool perChannel = (loudnessType >= 0 && loudnessType <= 4) || loudnessType == 10 || loudnessType == 13;
    return perChannel ? std::max (channelCount, 0) : std::clamp (channelCount, 0, 1);
}

int histogramChannelType (int channel, int count) noexcept
{
    // Only a two-channel input gets per-channel types 1 and 2; any other count or channel gives 0.
    return count == 2 && channel >= 0 && channel < 2 ? channel + 1 : 0;
}

//==============================================================================
Rect ComponentMapping::toComponent (Rect r) const noexcept
{
    // This undoes toRender and flips Y against renderHeight. Non-positive scales count as 1 to
    // avoid dividing by zero. E.g. with renderHeight 100, no offset and unit scale, y 10 and h 20
    // map to y 70.
    const float x = sx > 0.0f ? sx : 1.0f, y = sy > 0.0f ? sy : 1.0f;
    return { (r.getX() - ox) / x, (renderHeight - (r.getY() + r.getHeight()) - oy) / y, r.getWidth() / x, r.getHeight() / y };
}

Rect ComponentMapping::toRender (Rect r) const noexcept
{
    const float w = r.getWidth() * sx, h = r.getHeight() * sy;
    return { ox + r.getX() * sx, renderHeight - (oy + r.getY() * sy) - h, w, h };
}

AxisSettings axisSettings (int orientation, bool showAxis, bool showAltAxis, bool showAxisLines, bool showAltAxisLines,
                           bool rangePerPanel, bool milkMode) noexcept
{
    AxisSettings s;
    // A vertical orientation moves the primary axis to the bottom and the alternate axis to the
    // side.
    const bool vertical = orientation == 1;
    s.bottomLabels = vertical ? showAxis : showAltAxis;
    s.bottomLines = vertical ? showAxisLines : showAltAxisLines;
    s.sideLabels = vertical ? showAltAxis : showAxis;
    s.sideLines = vertical ? showAltAxisLines : showAxisLines;
    s.rangePerPanel = rangePerPanel;
    s.milkMode = milkMode;
    return s;
}

void layoutAxisAreas (Rect& r, MeasurementType set, const AxisSettings& s, const Metrics& metrics, const ComponentMapping& mapping,
                      std::vector<AxisArea>& areas)
{
    if (s.milkMode)
        return;

    const bool panel = set != MEASUREMENT_TYPE_NORMAL;
    const bool bottomOn = (s.bottomLabels || s.bottomLines) && panel;
    // With per-panel ranges each panel gets its own side axis; otherwise only the NORMAL set gets
    // one.
    const bool sideOn = (s.sideLabels || s.sideLines) && (panel == s.rangePerPanel);
    const float sx = mapping.sx > 0.0f ? mapping.sx : 1.0f;
    const float sy = mapping.sy > 0.0f ? mapping.sy : 1.0f;
    const float labelW = metrics.labelWidth, bandH = metrics.bandHeight;

    // Areas are laid out in component coordinates from the incoming r, while r itself stays in
    // render coordinates and shrinks in place.
    const Rect p = mapping.toComponent (r);

    if (bottomOn)
    {
        auto a = p;
        // With side labels on, the bottom label area stops short of the side label column so the
        // two do not overlap in the corner. band spans the full width and strip spans only the
        // trimmed width.
        if (sideOn && s.sideLabels)
            a.setWidth (std::max (p.getWidth() - labelW, 0.0f));
        AxisArea area;
        area.labelArea = a;
        area.band = { p.getX(), p.getY() + p.getHeight() - bandH, p.getWidth(), bandH };
        area.strip = { a.getX(), a.getY() + a.getHeight() - bandH, a.getWidth(), bandH };
        area.set = set;
        area.labelsAlongX = true;
        if (s.bottomLabels)
            r = { r.getX(), r.getY() + sy * bandH, r.getWidth(), std::max (r.getHeight() - sy * bandH, 0.0f) };
        areas.push_back (area);
    }

    if (sideOn)
    {
        auto a = p;
        if (s.bottomLabels)
            a.setHeight (std::max (p.getHeight() - bandH, 0.0f));
        AxisArea area;
        area.labelArea = a;
        area.band = { p.getX() + p.getWidth() - labelW, p.getY(), labelW, p.getHeight() };
        area.strip = { a.getX() + a.getWidth() - labelW, a.getY(), labelW, a.getHeight() };
        area.set = set;
        area.labelsAlongX = false;
        if (s.sideLabels)
            r.setWidth (std::max (r.getWidth() - sx * labelW, 0.0f));
        areas.push_back (area);
    }
}

Rect contentArea (Rect r, int orientation, bool showAxis, const Metrics& metrics) noexcept
{
    if (! showAxis)
        return r;
    // Orientation 0 gives up a label column on the right. Orientation 1 gives up two label rows of
    // height. Any other orientation leaves r unchanged.
    if (orientation == 0)
        r.setWidth (std::max (r.getWidth() - metrics.labelWidth, 0.0f));
    else if (orientation == 1)
        r.setHeight (std::max (r.getHeight() - 2.0f * metrics.rowHeight, 0.0f));
    return r;
}
} // namespace LoudnessVisualizationLayout
