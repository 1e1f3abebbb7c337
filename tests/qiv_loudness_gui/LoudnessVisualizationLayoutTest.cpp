// The geometry of a visualization frame, without drawing: effective layout modes, panels per
// layout mode and raster type, channel rectangles, combined halves, label bands and the content
// area.
#include <qiv_loudness/editor/LoudnessVisualizationLayout.h>

#include <gtest/gtest.h>

#include <vector>

namespace Layout = LoudnessVisualizationLayout;
using Rect = Layout::Rect;

namespace
{
// Short names for the measurement sets. The expected panels and the shownSets lookups below use
// them.
constexpr auto S = MEASUREMENT_TYPE_SOURCE;
constexpr auto T = MEASUREMENT_TYPE_TARGET;
constexpr auto O = MEASUREMENT_TYPE_OUTPUT;
constexpr auto N = MEASUREMENT_TYPE_NORMAL;
} // namespace

TEST (LoudnessVisualizationLayout, AutoModesFollowTheRasterType)
{
    struct Case
    {
        int source, target, output, raster;
        Layout::Modes expected;
    };
    // Mode 1 is resolved by raster type. Rasters 1 and 3 give Source mode 4 and no Target panel.
    // Rasters 2 and 6 drop Source and give Target mode 2. Output stays 1 in both cases, and modes
    // other than 1 pass through.
    const Case cases[] {
        { 1, 1, 1, 1, { 4, 0, 1 } }, // level rasters: Source over Output, no Target panel
        { 1, 1, 1, 3, { 4, 0, 1 } },
        { 1, 1, 1, 2, { 0, 2, 1 } }, // delta rasters: no Source panel, Target only
        { 1, 1, 1, 6, { 0, 2, 1 } },
        { 2, 3, 4, 4, { 2, 3, 4 } }, // explicit modes stay
        { 0, 0, 0, 0, { 0, 0, 0 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Layout::effectiveModes (c.source, c.target, c.output, c.raster), c.expected)
            << c.source << c.target << c.output << " raster " << c.raster;
}

TEST (LoudnessVisualizationLayout, PanelsStackFromTheBottomInSourceTargetOutputOrder)
{
    const Rect view { 10.0f, 20.0f, 300.0f, 600.0f };
    struct Expected
    {
        MeasurementType set;
        int mode;
        Rect area;
    };
    struct Case
    {
        const char* name;
        Layout::Modes raw;
        int raster;
        std::vector<Expected> panels;
    };
    // Panels share the view's height equally, from y 20 upwards: three panels at 200 pixels each,
    // or two at 300. An output mode of 1 yields no panel, and raster 0 keeps every panel it is
    // given.
    const Case cases[] {
        { "defaults, history", { 1, 1, 1 }, 3, { { S, 4, view } } },
        { "all three", { 2, 3, 4 }, 3, { { S, 2, { 10, 20, 300, 200 } }, { T, 3, { 10, 220, 300, 200 } }, { O, 4, { 10, 420, 300, 200 } } } },
        { "delta: no Source panel", { 2, 2, 2 }, 4, { { T, 2, { 10, 20, 300, 300 } }, { O, 2, { 10, 320, 300, 300 } } } },
        { "delta defaults", { 1, 1, 1 }, 2, { { T, 2, view } } },
        { "auto output never shows", { 0, 2, 1 }, 1, { { T, 2, view } } },
        { "none", { 0, 0, 0 }, 3, {} },
        { "raster none keeps its panels", { 2, 0, 2 }, 0, { { S, 2, { 10, 20, 300, 300 } }, { O, 2, { 10, 320, 300, 300 } } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto modes = Layout::effectiveModes (c.raw.source, c.raw.target, c.raw.output, c.raster);
        const auto panels = Layout::panels (view, modes, c.raster);
        // panelCount must agree with the number of panels built.
        EXPECT_EQ (Layout::panelCount (modes, c.raster), (int) c.panels.size());
        ASSERT_EQ (panels.size(), c.panels.size());
        for (size_t i = 0; i < panels.size(); ++i)
        {
            EXPECT_EQ (panels[i].set, c.panels[i].set);
            EXPECT_EQ (panels[i].mode, c.panels[i].mode);
            EXPECT_EQ (panels[i].area, c.panels[i].area) << panels[i].area.toString();
        }
    }
}

TEST (LoudnessVisualizationLayout, PartnersAndTheSetsEachRowShows)
{
    // Pairing depends on the mode: 3 pairs Source with Target, 4 pairs the set with Output, and 2
    // returns the set itself.
    EXPECT_EQ (Layout::partnerOf (S, 3), T);
    EXPECT_EQ (Layout::partnerOf (S, 4), O);
    EXPECT_EQ (Layout::partnerOf (T, 3), S);
    EXPECT_EQ (Layout::partnerOf (T, 4), O);
    EXPECT_EQ (Layout::partnerOf (O, 3), S);
    EXPECT_EQ (Layout::partnerOf (O, 4), T);
    EXPECT_EQ (Layout::partnerOf (T, 2), T);

    // Source over Output and Target over Source; thresholds add their own sets.
    const auto m = Layout::shownSets ({ 4, 3, 1 }, false);
    EXPECT_TRUE (m[0][S] && m[0][O] && ! m[0][T]);
    EXPECT_TRUE (m[2][T] && m[2][S] && ! m[2][O]);
    EXPECT_TRUE (m[1][S] && m[1][T] && m[1][O] && ! m[1][N]);
    EXPECT_FALSE (m[3][O]) << "an auto output mode shows nothing";

    // With thresholds on, all-zero modes still show sets in rows 0, 1, 2 and 3.
    const auto withThresholds = Layout::shownSets ({ 0, 0, 0 }, true);
    EXPECT_TRUE (withThresholds[0][S] && withThresholds[2][T] && withThresholds[3][O]);
    EXPECT_TRUE (withThresholds[1][S] && withThresholds[1][T] && ! withThresholds[1][O]);
}

TEST (LoudnessVisualizationLayout, ChannelsSplitAlongTheOrientation)
{
    const Rect panel { 0.0f, 100.0f, 400.0f, 200.0f };
    // Channel 1 of 2 takes the right half when horizontal. Vertically it takes the half at the
    // larger y, 200. A channel index at or past the count, a count of 0 or a negative index gives
    // an empty rectangle.
    EXPECT_EQ (Layout::channelRect (panel, 1, 2, false), Rect (200, 100, 200, 200));
    EXPECT_EQ (Layout::channelRect (panel, 1, 2, true), Rect (0, 200, 400, 100));
    EXPECT_EQ (Layout::channelRect (panel, 0, 1, false), panel);
    EXPECT_TRUE (Layout::channelRect (panel, 2, 2, false).isEmpty());
    EXPECT_TRUE (Layout::channelRect (panel, 0, 0, false).isEmpty());
    EXPECT_TRUE (Layout::channelRect (panel, -1, 2, true).isEmpty());

    // Combined rasters: histogram first, history second; vertical halves from the bottom (y up).
    EXPECT_EQ (Layout::splitCombined (panel, false), std::make_pair (Rect (0, 100, 200, 200), Rect (200, 100, 200, 200)));
    EXPECT_EQ (Layout::splitCombined (panel, true), std::make_pair (Rect (0, 100, 400, 100), Rect (0, 200, 400, 100)));

    struct Count
    {
        int type, channels, drawn;
    };
    // Types 5, 9, 11 and 12 draw a single channel whatever the count. Types 0, 4, 10 and 13 draw
    // all channels, and zero channels draw none.
    for (const auto& c : { Count { 0, 2, 2 }, Count { 4, 6, 6 }, Count { 10, 2, 2 }, Count { 13, 3, 3 }, Count { 5, 2, 1 },
                           Count { 9, 6, 1 }, Count { 11, 2, 1 }, Count { 12, 2, 1 }, Count { 5, 0, 0 } })
        EXPECT_EQ (Layout::drawnChannels (c.type, c.channels), c.drawn) << "type " << c.type;

    // Two channels give types 1 and 2, the stereo-pair values. One or three channels give 0.
    EXPECT_EQ (Layout::histogramChannelType (0, 2), 1);
    EXPECT_EQ (Layout::histogramChannelType (1, 2), 2);
    EXPECT_EQ (Layout::histogramChannelType (0, 1), 0);
    EXPECT_EQ (Layout::histogramChannelType (1, 3), 0);
}

TEST (LoudnessVisualizationLayout, LabelBandsComeOffTheViewOrThePanels)
{
    Layout::Metrics metrics;
    metrics.rowHeight = 20.0f;
    metrics.labelWidth = 80.0f;
    metrics.bandHeight = 40.0f;
    // The component lies at (10, 20) of a frame drawn at twice its size; 600 render pixels high.
    Layout::ComponentMapping mapping;
    mapping.sx = mapping.sy = 2.0f;
    mapping.ox = 20.0f;
    mapping.oy = 40.0f;
    // Component pixels scale by 2 to render pixels. The offsets are 20 and 40, and the frame is
    // 600 render pixels high.
    mapping.renderHeight = 600.0f;

    struct Case
    {
        const char* name;
        Layout::AxisSettings settings;
        MeasurementType set;
        Rect after;          ///< render pixels
        int areas;
        bool firstAlongX;
    };
    const Rect r { 20.0f, 60.0f, 600.0f, 400.0f };
    const auto orientation0 = [] (bool perPanel) { return Layout::axisSettings (0, true, false, false, false, perPanel, false); };
    // The side band is labelWidth * sx = 160 render pixels, taken from the right: 600 - 160 = 440.
    // The bottom band is bandHeight * sy = 80 pixels, raising y from 60 to 140 and cutting the
    // height to 320. The "lines alone" case adds an area but reserves no width.
    const Case cases[] {
        { "shared side band on the view", orientation0 (false), N, { 20, 60, 440, 400 }, 1, false },
        { "no band on a panel while ranges are shared", orientation0 (false), S, r, 0, false },
        { "a side band per panel", orientation0 (true), T, { 20, 60, 440, 400 }, 1, false },
        { "none on the view when per panel", orientation0 (true), N, r, 0, false },
        { "vertical: a bottom band per panel", Layout::axisSettings (1, true, false, false, false, false, false), O, { 20, 140, 600, 320 }, 1, true },
        { "lines alone reserve nothing", Layout::axisSettings (0, false, false, true, false, false, false), N, r, 1, false },
        { "milk mode lays out nothing", Layout::axisSettings (0, true, true, true, true, false, true), N, r, 0, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto area = r;
        std::vector<Layout::AxisArea> areas;
        Layout::layoutAxisAreas (area, c.set, c.settings, metrics, mapping, areas);
        EXPECT_EQ (area, c.after) << area.toString();
        ASSERT_EQ ((int) areas.size(), c.areas);
        if (c.areas > 0)
        {
            EXPECT_EQ (areas[0].labelsAlongX, c.firstAlongX);
            EXPECT_EQ (areas[0].set, c.set);
            // In component coordinates: (r.x - ox) / sx, flipped against the frame's height.
            EXPECT_EQ (areas[0].labelArea.getX(), 0.0f);
            // The area's top in render pixels is 60 + 400 = 460. It is flipped against the height
            // of 600, the offset of 40 is removed, and the result is halved: 50.
            EXPECT_EQ (areas[0].labelArea.getY(), (600.0f - 460.0f - 40.0f) / 2.0f);
        }
    }

    // The side band of a panel with labels at the bottom too stops above the bottom band.
    auto area = r;
    std::vector<Layout::AxisArea> areas;
    // A side band with a bottom band as well takes both: 440 wide and 320 high.
    Layout::layoutAxisAreas (area, S, Layout::axisSettings (0, true, true, false, false, true, false), metrics, mapping, areas);
    ASSERT_EQ (areas.size(), 2u);
    // In component pixels the area is 300 x 200. The side band covers its width less the 80-pixel
    // label width, and the bottom band its height less the 40-pixel band height.
    EXPECT_EQ (areas[0].labelArea.getWidth(), 300.0f - 80.0f);
    EXPECT_EQ (areas[1].labelArea.getHeight(), 200.0f - 40.0f);
    EXPECT_EQ (area, Rect (20, 140, 440, 320));
}

TEST (LoudnessVisualizationLayout, TheContentAreaLosesOnlyItsLabelBand)
{
    Layout::Metrics metrics;
    metrics.rowHeight = 19.0f;
    metrics.labelWidth = 90.0f;
    const Rect r { 5.0f, 6.0f, 300.0f, 200.0f };
    // Orientation 0 removes the label width from the width: 300 - 90 = 210. Orientation 1 removes
    // two rows from the height: 200 - 38 = 162. Orientation 2, or labels off, leaves the rectangle
    // unchanged.
    EXPECT_EQ (Layout::contentArea (r, 0, true, metrics), Rect (5, 6, 210, 200));
    EXPECT_EQ (Layout::contentArea (r, 1, true, metrics), Rect (5, 6, 300, 162));
    EXPECT_EQ (Layout::contentArea (r, 0, false, metrics), r);
    EXPECT_EQ (Layout::contentArea (r, 2, true, metrics), r);
    // Both cuts clamp at zero: 50 - 90 gives a width of 0 and 20 - 38 a height of 0.
    EXPECT_EQ (Layout::contentArea ({ 0, 0, 50, 20 }, 0, true, metrics), Rect (0, 0, 0, 20)) << "never below zero";
    EXPECT_EQ (Layout::contentArea ({ 0, 0, 50, 20 }, 1, true, metrics), Rect (0, 0, 50, 0));
}

TEST (LoudnessVisualizationLayout, ComponentAndRenderRectanglesMapBothWays)
{
    Layout::ComponentMapping mapping;
    mapping.sx = 1.25f;
    mapping.sy = 1.25f;
    mapping.ox = 10.0f;
    mapping.oy = 50.0f;
    mapping.renderHeight = 720.0f;
    const Rect component { 8.0f, 16.0f, 400.0f, 200.0f };
    // Render x is 8 * 1.25 + 10 = 20. Render y is 720 - (16 * 1.25 + 50) - 250 = 400. The size
    // scales to 500 x 250.
    const auto render = mapping.toRender (component);
    EXPECT_EQ (render, Rect (20, 720 - 70 - 250, 500, 250));
    EXPECT_EQ (mapping.toComponent (render), component);
}
