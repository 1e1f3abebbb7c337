// Geometry of one visualization frame, apart from any drawing: the effective layout modes of the
// three panels, which measurement sets each panel shows, the panel, channel and half-panel
// rectangles, the axis label bands and the content area without them.
//
// Render rectangles are in render pixels with y up from the bottom edge (OpenGL); component
// rectangles in the visualization's own coordinates with y down.
#pragma once

#include <common/params/PluginParamIds.h>

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <utility>
#include <vector>

namespace LoudnessVisualizationLayout
{
using Rect = juce::Rectangle<float>;

/** Raster types 2, 4 and 6 show deltas. */
bool isDeltaRaster (int rasterType) noexcept;
/** Raster types 1, 2, 5 and 6 draw histograms. */
bool isHistogramRaster (int rasterType) noexcept;

/** Layout modes: 0 none, 1 auto, 2 the panel's set only, 3 and 4 with a partner underneath. */
struct Modes
{
    int source = 0;
    int target = 0;
    int output = 0;

    bool operator== (const Modes&) const = default;
};

/** "Auto" resolved: Source 0 for delta rasters and 4 otherwise, Target 2 for delta rasters and 0
    otherwise; the output mode as stored. */
Modes effectiveModes (int sourceMode, int targetMode, int outputMode, int rasterType) noexcept;

/** The set drawn underneath a panel's own set in mode 3 or 4; the panel's set otherwise. */
MeasurementType partnerOf (MeasurementType panelSet, int mode) noexcept;

/** M[r][s]: panel row r (0 Source, 2 Target, 3 Output, 1 every panel) draws set s. Thresholds
    shown add Source, Target and Output to their own rows and Source and Target to row 1. */
using ShownSets = std::array<std::array<bool, MEASUREMENT_TYPE_COUNT>, 4>;
ShownSets shownSets (const Modes& modes, bool thresholdsShown) noexcept;

/** Panels that share the view: Source and Target unless mode 0, Output in modes 2 to 4; one less
    for the delta rasters when the Source mode asks for a panel (delta rasters have none). */
int panelCount (const Modes& modes, int rasterType) noexcept;

struct Panel
{
    MeasurementType set;
    int mode;
    Rect area; ///< render pixels, y up
};
/** The shown panels in visiting order (Source, Target, Output; Source never for delta rasters),
    stacked from the bottom of the view, each view.h / count high. */
std::vector<Panel> panels (Rect view, const Modes& modes, int rasterType);

/** Channel j of n: stacked when vertical, side by side otherwise; empty for n < 1 or j outside. */
Rect channelRect (Rect panel, int channel, int count, bool vertical) noexcept;

/** The histogram half (first) and the history half (second) of a combined raster's panel: the
    lower and upper half when vertical, the left and right half otherwise. */
std::pair<Rect, Rect> splitCombined (Rect panel, bool vertical) noexcept;

/** Channels drawn: every channel for the per-channel loudness types (0 to 4, 10 and 13), at most
    one for the linked ones. */
int drawnChannels (int loudnessType, int channelCount) noexcept;

/** Histogram channel type: 1 and 2 for the channels of a stereo layout, 0 otherwise. */
int histogramChannelType (int channel, int count) noexcept;

//==============================================================================
/** Sizes of the label bands, from the visualization's font. */
struct Metrics
{
    float rowHeight = 0.0f;   ///< font height + 6
    float labelWidth = 0.0f;  ///< width of " - -140.00 "
    float bandHeight = 0.0f;  ///< two rows
};

/** Which bands exist, from the axis parameters of the orientation. */
struct AxisSettings
{
    bool bottomLabels = false, bottomLines = false;
    bool sideLabels = false, sideLines = false;
    bool rangePerPanel = false;
    bool milkMode = false;
};
/** Orientation 0: the side band follows showAxis, the bottom band showAltAxis; orientation 1
    the other way round. */
AxisSettings axisSettings (int orientation, bool showAxis, bool showAltAxis, bool showAxisLines, bool showAltAxisLines,
                           bool rangePerPanel, bool milkMode) noexcept;

struct AxisArea
{
    Rect labelArea;     ///< component pixels: what the grid lines span
    Rect band;          ///< the full label band
    Rect strip;         ///< the band cut to the label area
    MeasurementType set = MEASUREMENT_TYPE_NORMAL;
    bool labelsAlongX = false; ///< a bottom band
    bool dbAxis = true;
};

/** Where the component lies in the frame: render pixel = origin + component pixel x scale, y
    measured from the top; renderHeight flips y. */
struct ComponentMapping
{
    float sx = 1.0f, sy = 1.0f;
    float ox = 0.0f, oy = 0.0f;
    float renderHeight = 0.0f;

    /** A render rectangle (y up) in component pixels (y down). */
    Rect toComponent (Rect r) const noexcept;
    /** A component rectangle (y down) in render pixels (y up). */
    Rect toRender (Rect r) const noexcept;
};

/** Reserves the label bands of a rectangle (render pixels, narrowed in place) and appends their
    areas. The whole view is laid out with set Normal, then each panel with its set: the bottom
    band belongs to the panels, the side band to the view unless ranges are per panel. */
void layoutAxisAreas (Rect& area, MeasurementType set, const AxisSettings& settings, const Metrics& metrics,
                      const ComponentMapping& mapping, std::vector<AxisArea>& areas);

/** A rectangle without its label band: orientation 0 with the axis shown loses the label width
    on the right, orientation 1 two rows at the bottom; never below zero. */
Rect contentArea (Rect r, int orientation, bool showAxis, const Metrics& metrics) noexcept;
} // namespace LoudnessVisualizationLayout
