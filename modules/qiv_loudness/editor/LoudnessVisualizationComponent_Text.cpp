// The visualization's 2-D layer: the dB grid with its labels (a cached image drawn anew only
// when its layout hash changes), the hover highlight, the status lines at the top of the view
// and the hover captions beside the mouse, each a text box in the monospace font.
#include <qiv_loudness/editor/LoudnessVisualizationComponent.h>

#include <qiv_loudness/editor/LoudnessAxisGrid.h>
#include <qiv_loudness/engine/Loudness.h>

#include <common/gui/PluginLookAndFeelManager.h>
#include <common/util/PluginRunFlags.h>

#include <algorithm>
#include <cmath>

namespace
{
/** Where an ARGB image is not transparent, in rectangles that do not overlap: per row the runs
    of pixels with alpha (gaps shorter than 32 pixels bridged, ends on 8-pixel steps), rows with
    the same runs joined. */
juce::RectangleList<int> opaqueAreas (const juce::Image& image)
{
    // Runs separated by more than 32 columns stay apart, so at most 31 transparent pixels are
    // bridged; runs are widened to 8-pixel steps so that nearby rows tend to produce equal runs
    // and can be joined.
    constexpr int gap = 32, step = 8;
    juce::RectangleList<int> areas;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    // `runs` holds the current row's runs; `open` holds the runs shared by every row since
    // `openFrom`, which are not yet emitted.
    std::vector<juce::Range<int>> runs, open;
    int openFrom = 0;
    // Emits one rectangle per open run, covering rows `openFrom` up to but not including `y`; an
    // empty `open` emits nothing.
    const auto close = [&] (int y) {
        for (const auto& run : open)
            areas.addWithoutMerging ({ run.getStart(), openFrom, run.getLength(), y - openFrom });
    };
    for (int y = 0; y < data.height; ++y)
    {
        runs.clear();
        // Reads each row as PixelARGB, which matches the ARGB format prepareOverlay creates the
        // grid image with.
        const auto* pixels = reinterpret_cast<const juce::PixelARGB*> (data.getLinePointer (y));
        int start = -1, last = -1;
        const auto addRun = [&] {
            // The start rounds down and the end rounds up past `last`, clamped to the width. For
            // example, start 13 and last 40 give the range 8 to 48.
            runs.emplace_back (start / step * step, std::min ((last / step + 1) * step, data.width));
        };
        for (int x = 0; x < data.width; ++x)
        {
            if (pixels[x].getAlpha() == 0)
                continue;
            // A gap is measured from the last opaque pixel. With last 10 and x 43, the difference
            // 33 exceeds 32, so the run is closed and x starts a new one.
            if (start >= 0 && x - last > gap)
            {
                addRun();
                start = -1;
            }
            if (start < 0)
                start = x;
            last = x;
        }
        if (start >= 0)
            addRun();
        // A row whose runs differ from the open band ends that band at this row. Consecutive fully
        // transparent rows give equal empty vectors and add nothing.
        if (runs != open)
        {
            close (y);
            open = runs;
            openFrom = y;
        }
    }
    // Flushes the last band so that it reaches the image's bottom edge.
    close (data.height);
    return areas;
}
} // namespace

void LoudnessVisualizationComponent::prepareOverlay (juce::Rectangle<float> view)
{
    // Font metrics are refreshed on each call, before the layout hash and the grid drawing read
    // them.
    font = updateFontMetrics();

    // The grid image, in component pixels like the 2-D layer's drawing. It is a software image: a
    // second OpenGL graphics context opened inside the layer's would take over the vertex
    // buffers and framebuffer state the layer's context relies on.
    const auto& geometry = frameGeometry;
    // Clamped to at least 1 so that the image stays valid while the geometry is zero or not set.
    const int imageWidth = std::max ((int) geometry.width, 1), imageHeight = std::max ((int) geometry.height, 1);
    // Taking and clearing the flag in one step means a request raised after this point stays set
    // for the next frame.
    if (gridStale.exchange (false))
        gridValid = false;
    // A size change makes a new image, already cleared to transparent, and forces a redraw.
    if (! gridImage.isValid() || gridImage.getWidth() != imageWidth || gridImage.getHeight() != imageHeight)
    {
        gridImage = juce::Image (juce::Image::ARGB, imageWidth, imageHeight, true, juce::SoftwareImageType());
        gridValid = false;
    }
    // The hash covers what the grid drawing depends on, so an unchanged hash on a valid image
    // means the cached pixels still hold.
    const auto hash = computeLayoutHash (view);
    if (! gridValid || hash != gridHash)
    {
        // The image is cleared first because drawing only composites, so old lines and labels
        // would otherwise remain.
        gridImage.clear (gridImage.getBounds());
        juce::Graphics ig (gridImage);
        // Clips the grid to the view, with the float view rect rounded to whole pixels.
        ig.reduceClipRegion (juce::Rectangle<int> (juce::roundToInt (view.getX()), juce::roundToInt (view.getY()),
                                                   juce::roundToInt (view.getWidth()), juce::roundToInt (view.getHeight())));
        drawGrid (ig);
        // The opaque rectangles let the editor upload only the parts of the underlay that carry
        // pixels.
        gridAreas = opaqueAreas (gridImage);
        gridHash = hash;
        gridValid = true;
        // The counter versions the image's content: it feeds the overlay key and the underlay
        // record built in render.
        ++gridRedraws;
        // The report is shared under `reportLock`, so both values are written together.
        const std::lock_guard lock (reportLock);
        report.gridRedraws = gridRedraws;
        report.gridHash = gridHash;
    }
}

std::uint64_t LoudnessVisualizationComponent::getOverlayKey()
{
    // Everything render reads: the view and geometry, the font, the grid image's drawing, the
    // colours, the pointer and the highlight, and the published texts.
    std::uint64_t key = 0xcbf29ce484222325ull;
    const auto add = [&key] (const void* data, size_t bytes) {
        for (size_t i = 0; i < bytes; ++i)
            key = (key ^ static_cast<const unsigned char*> (data)[i]) * 0x100000001b3ull;
    };
    // Hashes a value's raw bytes, so floats go in as bit patterns (for example, 0.0 and -0.0 give
    // different keys).
    const auto addValue = [&add] (const auto& value) { add (&value, sizeof (value)); };
    const auto addRect = [&addValue] (juce::Rectangle<float> r) {
        for (const float v : { r.getX(), r.getY(), r.getWidth(), r.getHeight() })
            addValue (v);
    };
    // The byte count goes in before the text, so splitting the same characters differently between
    // lines gives a different key.
    const auto addText = [&add, &addValue] (const juce::String& text) {
        const auto bytes = text.getNumBytesAsUTF8();
        addValue (bytes);
        add (text.toRawUTF8(), bytes);
    };

    // Stores the view for render, which draws with exactly the view this key was taken of.
    const auto view = getViewRect();
    overlayView = view;
    addRect (view);
    // An empty or NaN view returns a key of the view alone and skips prepareOverlay; render then
    // draws nothing for it.
    if (! (view.getWidth() > 0.0f) || ! (view.getHeight() > 0.0f))
        return key;
    // Prepares the grid before hashing, because a redraw here increments `gridRedraws`, which is
    // added below.
    prepareOverlay (view);

    const auto& geometry = frameGeometry;
    for (const float v : { geometry.width, geometry.height, geometry.editorScaleX, geometry.editorScaleY, geometry.editorX, geometry.editorY,
                           geometry.mapping.sx, geometry.mapping.sy, geometry.mapping.ox, geometry.mapping.oy, geometry.mapping.renderHeight })
        addValue (v);
    addValue (geometry.renderWidth);
    addValue (geometry.renderHeight);

    addText (font.toString());
    // The typeface is hashed by pointer identity as well as by description, so a swapped typeface
    // object changes the key.
    addValue (font.getTypefacePtr().get());
    for (const float v : { font.getHeight(), font.getHorizontalScale(), font.getExtraKerningFactor(), rowHeight.load(), labelWidth.load(),
                           bandHeight.load() })
        addValue (v);
    addRect (getContentArea (view));

    // Stands for the grid image's pixels, whose content would be too costly to hash.
    addValue (gridRedraws);
    addValue (editor.takesUnderlays());
    addValue (editor.isOpenGLUsable());
    addValue (isCaptureRun());
    // These are the colours read by render's drawing: colour 1 for box fills and grid lines,
    // colour 3 for text, and the accent for the fallback fill.
    if (auto* manager = getLookAndFeelManager())
        for (const auto colour : { manager->getColour (1), manager->getColour (3), manager->getAccentColour() })
            addValue (colour.getARGB());

    const auto mouse = getMousePoint();
    addValue (mouse.x);
    addValue (mouse.y);
    addRect (highlight);
    addValue (crossX);
    addValue (crossY);
    addValue (highlightColour.getARGB());

    // Holds the same lock that drawOverlayTexts takes, so the hashed texts form one consistent
    // set.
    const std::lock_guard lock (textLock);
    for (const auto* lines : { &publishedStatus, &publishedHover })
    {
        addValue (lines->size());
        for (const auto& line : *lines)
            addText (line);
    }
    addValue (publishedX);
    addValue (publishedY);
    addRect (publishedAnchor);
    // 0 is the pipeline's "unknown".
    return key != 0 ? key : 1;
}

juce::Rectangle<int> LoudnessVisualizationComponent::render (juce::Graphics& g)
{
    // Per-frame outputs are reset, so an early return leaves no underlay and no overlay areas.
    underlay = {};
    overlayAreas.clear();
    drawnInOverlay.clear();
    // The view, font and grid image that this frame's key was taken of (getOverlayKey comes
    // just before).
    const auto view = overlayView;
    // Draws nothing and returns an empty rectangle when the view is empty; the report keeps its
    // previous underlay flag.
    if (! (view.getWidth() > 0.0f) || ! (view.getHeight() > 0.0f))
        return {};

    // The layer is in editor pixels; the drawing below in this component's, inside the view.
    const auto geometry = frameGeometry;
    // Restores the transform and clip on every return path.
    const juce::Graphics::ScopedSaveState state (g);
    // Maps component pixels to layer (editor) pixels by scaling and then translating. With a scale
    // of 2 and editorX 10, component x 5 maps to layer x 20.
    const auto toLayer = juce::AffineTransform::scale (geometry.editorScaleX, geometry.editorScaleY).translated (geometry.editorX, geometry.editorY);
    const juce::Rectangle<int> clip (juce::roundToInt (view.getX()), juce::roundToInt (view.getY()), juce::roundToInt (view.getWidth()),
                                     juce::roundToInt (view.getHeight()));
    g.addTransform (toLayer);
    g.reduceClipRegion (clip);

    // Where the grid image's pixels are the layer's (no scaling, whole-pixel offset) the editor
    // composites it under the layer and uploads it only after it was drawn anew; otherwise the
    // layer's context draws it.
    if (! g.getClipBounds().isEmpty())
    {
        // Exact comparisons: any scale or fractional offset sends the grid through the layer's
        // context instead.
        const bool pixelForPixel = geometry.editorScaleX == 1.0f && geometry.editorScaleY == 1.0f
                                && geometry.editorX == std::round (geometry.editorX) && geometry.editorY == std::round (geometry.editorY);
        if (pixelForPixel && editor.takesUnderlays())
        {
            // The underlay record holds the image, its whole-pixel offset in the layer, the redraw
            // count as its version, and the opaque areas to upload.
            underlay = { &gridImage, { (int) geometry.editorX, (int) geometry.editorY }, gridRedraws, &gridAreas };
        }
        else
        {
            g.drawImageAt (gridImage, 0, 0);
            // Drawn here, the whole view counts as overlay content.
            drawnInOverlay.add (clip.toFloat());
        }
    }
    {
        const std::lock_guard lock (reportLock);
        report.gridUnderlay = underlay.image != nullptr;
    }

    // Only drawing done between these two lines is recorded by noteDrawn.
    recordingOverlay = true;
    drawHighlight (g, geometry);
    drawOverlayTexts (view, g);
    recordingOverlay = false;
    // The view's bounds in layer pixels, widened to whole pixels; every overlay area is clipped to
    // them.
    const auto bounds = clip.toFloat().transformedBy (toLayer).getSmallestIntegerContainer();
    for (const auto& area : drawnInOverlay)
        overlayAreas.add (area.transformedBy (toLayer).getSmallestIntegerContainer().getIntersection (bounds));
    return bounds;
}

// Drawing code calls this with component-pixel rectangles; outside render's recording window it
// does nothing.
void LoudnessVisualizationComponent::noteDrawn (juce::Rectangle<float> area)
{
    // A margin for the edges' antialiasing and the glyphs' overhang.
    if (recordingOverlay)
        drawnInOverlay.add (area.expanded (4.0f));
}

//==============================================================================
LoudnessVisualizationComponent::AxisRange LoudnessVisualizationComponent::axisRange (const LoudnessVisualizationLayout::AxisArea& area) const
{
    AxisRange r;
    // `true` selects the range with margins and `false` selects the shown range; the tick step is
    // derived from the margin range.
    const auto margin = ranges.getRange (true, area.set);
    const auto shown = ranges.getRange (false, area.set);
    r.lo = margin.min;
    r.hi = margin.max;
    r.a = shown.min;
    r.b = shown.max;
    r.step = LoudnessDisplayRanges::tickSpacing (margin, frameTickCapacity);
    return r;
}

std::uint32_t LoudnessVisualizationComponent::computeLayoutHash (juce::Rectangle<float> view)
{
    auto* engine = getLoudness();
    auto* manager = getLookAndFeelManager();
    LoudnessAxisGrid::LayoutInputs in;
    in.renderWidth = frameGeometry.renderWidth;
    in.renderHeight = frameGeometry.renderHeight;
    in.view = view;
    in.rowHeight = rowHeight.load();
    in.labelWidth = labelWidth.load();
    in.bandHeight = bandHeight.load();
    // Gathers the inputs the grid drawing uses, so that any change to them changes the hash and
    // redraws the image.
    in.lineAlpha = lineAlpha;
    // Without a manager or an engine, those fields keep the defaults of LayoutInputs.
    if (manager != nullptr)
    {
        in.normal = manager->getColour (1).getARGB();
        in.source = manager->getColour (0).getARGB();
        in.target = manager->getColour (2).getARGB();
        in.output = manager->getColour (3).getARGB();
    }
    if (engine != nullptr)
    {
        in.orientation = engine->getInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION);
        in.showAxis = engine->getBool (PLUGIN_PARAM_BOOL_SHOW_AXIS);
        in.showAltAxis = engine->getBool (PLUGIN_PARAM_BOOL_SHOW_ALT_AXIS);
        in.showAxisLines = engine->getBool (PLUGIN_PARAM_BOOL_SHOW_AXIS_LINES);
        in.showAltAxisLines = engine->getBool (PLUGIN_PARAM_BOOL_SHOW_ALT_AXIS_LINES);
        in.fftScaleType = engine->getInt (PLUGIN_PARAM_INT_FFT_SCALE_TYPE_V2);
    }
    in.openGLUsable = editor.isOpenGLUsable();
    std::vector<LoudnessAxisGrid::LayoutInputs::AreaRanges> areaRanges;
    areaRanges.reserve (axisAreas.size());
    for (const auto& area : axisAreas)
    {
        const auto r = axisRange (area);
        // The shown range enters the hash in its rounded form.
        const auto [lo2, hi2] = LoudnessAxisGrid::roundedShownRange (r.a, r.b);
        areaRanges.push_back ({ r.lo, r.hi, lo2, hi2, r.step });
    }
    return LoudnessAxisGrid::layoutHash (in, axisAreas, areaRanges);
}

void LoudnessVisualizationComponent::drawGrid (juce::Graphics& g)
{
    auto* manager = getLookAndFeelManager();
    auto* engine = getLoudness();
    // Without a manager or an engine the image stays as prepareOverlay cleared it, which is fully
    // transparent.
    if (manager == nullptr || engine == nullptr)
        return;
    // Set here because drawAxisLabels and drawTextBox take their text colour from this member.
    textColour = manager->getColour (3);
    const int orientation = engine->getInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION);
    const auto axis = LoudnessVisualizationLayout::axisSettings (orientation, engine->getBool (PLUGIN_PARAM_BOOL_SHOW_AXIS),
                                                                 engine->getBool (PLUGIN_PARAM_BOOL_SHOW_ALT_AXIS),
                                                                 engine->getBool (PLUGIN_PARAM_BOOL_SHOW_AXIS_LINES),
                                                                 engine->getBool (PLUGIN_PARAM_BOOL_SHOW_ALT_AXIS_LINES), false, false);
    for (const auto& area : axisAreas)
    {
        const auto& a = area.labelArea;
        // Areas with an empty label area or strip are skipped entirely, including their band.
        if (! (a.getWidth() > 0.0f && a.getHeight() > 0.0f && area.strip.getWidth() > 0.0f && area.strip.getHeight() > 0.0f))
            continue;
        // The band behind the labels is filled only when labels are shown for that direction.
        const bool labels = area.labelsAlongX ? axis.bottomLabels : axis.sideLabels;
        if (labels)
        {
            g.setColour (manager->getColour (1));
            g.fillRect (area.band);
        }
        const auto r = axisRange (area);
        for (const auto& tick : LoudnessAxisGrid::ticks (r.lo, r.hi, r.a, r.b, r.step))
            drawAxisLabels (g, area, a, r.lo, r.hi, area.strip.getRight() - 3.0f, tick.value, true);
    }
    // Without usable OpenGL, the accent colour covers the whole clip over everything drawn above.
    if (! editor.isOpenGLUsable())
    {
        g.setColour (manager->getAccentColour());
        g.fillRect (g.getClipBounds());
    }
}

void LoudnessVisualizationComponent::drawAxisLabels (juce::Graphics& g, const LoudnessVisualizationLayout::AxisArea& area,
                                                     juce::Rectangle<float> A, float lo, float hi, float xRight, float v, bool major)
{
    // Guards against NaN, infinite and empty or reversed ranges before dividing.
    const float span = hi - lo;
    if (! std::isfinite (span) || ! (span > 0.0f))
        return;
    // The value's fraction of the range. With lo -60, hi 0 and v -15, f is 0.75. Values up to
    // 0.0001 outside the range still draw, clamped onto the edge.
    float f = (v - lo) / span;
    if (f < -0.0001f || f > 1.0001f)
        return;
    f = std::clamp (f, 0.0f, 1.0f);

    auto* engine = getLoudness();
    auto* manager = getLookAndFeelManager();
    if (engine == nullptr || manager == nullptr)
        return;
    const auto axis = LoudnessVisualizationLayout::axisSettings (engine->getInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION),
                                                                 engine->getBool (PLUGIN_PARAM_BOOL_SHOW_AXIS),
                                                                 engine->getBool (PLUGIN_PARAM_BOOL_SHOW_ALT_AXIS),
                                                                 engine->getBool (PLUGIN_PARAM_BOOL_SHOW_AXIS_LINES),
                                                                 engine->getBool (PLUGIN_PARAM_BOOL_SHOW_ALT_AXIS_LINES), false, false);
    const bool labels = area.labelsAlongX ? axis.bottomLabels : axis.sideLabels;
    const bool lines = area.labelsAlongX ? axis.bottomLines : axis.sideLines;
    // Line alpha is `lineAlpha` when PREFER_DARK is set and 0.09 otherwise.
    const float a = engine->getBool (PLUGIN_PARAM_BOOL_PREFER_DARK) ? lineAlpha : 0.09f;
    // Converts a float alpha to a byte, clamping at 0 and 255 and rounding in between.
    const auto alpha = [] (juce::Colour c, float value) {
        return c.withAlpha (value <= 0.0f ? (juce::uint8) 0 : value >= 1.0f ? (juce::uint8) 255
                                                                            : (juce::uint8) std::lround (value * 255.0f));
    };
    const auto normal = manager->getColour (1), output = manager->getColour (3), target = manager->getColour (2);
    const float bandH = bandHeight.load();

    if (area.labelsAlongX)
    {
        // Labels along X place the tick from left to right across the label area.
        const float x = A.getX() + f * A.getWidth();
        if (major && labels)
        {
            // The tick mark is a "'" text box centred on x, at the band's top.
            drawTextBox (A, g, "'", x, A.getY() + A.getHeight() - bandH, 2, false, false, false, {});
            const auto text = LoudnessAxisGrid::label (v, true);
            // Half the label box width, including its 6 px padding.
            const float half = (font.getStringWidthFloat (text) + 6.0f) / 2.0f;
            const auto& strip = area.strip;
            // Labels at either end always draw; the others draw only when their box fits inside
            // the strip, so clipped labels are left out.
            const bool end = std::abs (f) < 1.0e-6f || std::abs (f - 1.0f) < 1.0e-6f;
            if (end || (strip.getX() <= x - half && strip.getRight() >= x + half))
                drawTextBox (strip, g, text, x, A.getY() + A.getHeight() - bandH + font.getHeight() + 6.0f, 2, false, true, false, {});
        }
        if (lines)
        {
            // With labels shown, the lines stop at the band instead of crossing it.
            const float reserve = labels ? bandH : 0.0f;
            const float height = A.getHeight() - reserve;
            // Each grid line is three 1 px lines: colour 1 at twice the alpha in the middle of the
            // pixel before, then colour 3 and colour 2 at the base alpha.
            g.setColour (alpha (normal, 2.0f * a));
            g.fillRect (juce::Rectangle<float> (x - 1.0f, A.getY(), 1.0f, height));
            g.setColour (alpha (output, a));
            g.fillRect (juce::Rectangle<float> (x, A.getY(), 1.0f, height));
            g.setColour (alpha (target, a));
            g.fillRect (juce::Rectangle<float> (x + 1.0f, A.getY(), 1.0f, height));
        }
        return;
    }

    // The Y fraction is inverted, so the top of the range sits at the top of the area (f 1 gives
    // A.getY()).
    const float y = A.getY() + (1.0f - f) * A.getHeight();
    if (major && labels)
    {
        // The tick: a short line at the band's inner edge, where a "-" would read as a sign.
        g.setColour (textColour);
        // The tick is at least 3 px long, or 0.3 of the font height when that is longer, and it
        // sits on a whole-pixel row.
        g.fillRect (juce::Rectangle<float> (area.strip.getX() + 3.0f, std::round (y), std::max (3.0f, 0.3f * font.getHeight()), 1.0f));
        // Anchor 6 right-aligns the label at xRight and centres it vertically on y.
        drawTextBox (A, g, LoudnessAxisGrid::label (v, false), xRight, y, 6, false, false, false, {});
    }
    if (lines)
    {
        // Side lines stop short of the label column when labels are shown.
        const float reserve = labels ? labelWidth.load() : 0.0f;
        const float width = A.getWidth() - reserve;
        g.setColour (alpha (normal, 2.0f * a));
        g.fillRect (juce::Rectangle<float> (A.getX(), y - 1.0f, width, 1.0f));
        g.setColour (alpha (output, a));
        g.fillRect (juce::Rectangle<float> (A.getX(), y, width, 1.0f));
        g.setColour (alpha (target, a));
        g.fillRect (juce::Rectangle<float> (A.getX(), y + 1.0f, width, 1.0f));
    }
}

void LoudnessVisualizationComponent::drawOverlayTexts (juce::Rectangle<float> frame, juce::Graphics& g)
{
    auto area = getContentArea (frame);
    // An 8 px inset on every side, with the size kept at zero or more.
    area = { area.getX() + 8.0f, area.getY() + 8.0f, std::max (area.getWidth() - 16.0f, 0.0f), std::max (area.getHeight() - 16.0f, 0.0f) };
    auto* manager = getLookAndFeelManager();
    if (manager == nullptr)
        return;
    textColour = manager->getColour (3);

    // The published texts are read under `textLock`, the same lock getOverlayKey holds while
    // hashing them.
    if (editor.isOpenGLUsable())
    {
        const std::lock_guard lock (textLock);
        drawTextLists (area, g);
        return;
    }

    // The fallback fill covers the whole clip and is recorded as overlay content.
    g.setColour (manager->getAccentColour());
    g.fillRect (g.getClipBounds());
    noteDrawn (g.getClipBounds().toFloat());
    const auto output = textColour;
    // The error colour takes the hue of red and the saturation, brightness and alpha of colour 3.
    textColour = juce::Colour::fromHSV (juce::Colours::red.getHue(), output.getSaturation(), output.getBrightness(), output.getFloatAlpha());
    drawTextBox (area, g, "Error: Incompatible OpenGL. Unable to draw visualization", area.getRight(), area.getY() + 12.0f, 5, true,
                 true, false, {});
}

void LoudnessVisualizationComponent::drawTextLists (juce::Rectangle<float> area, juce::Graphics& g)
{
    auto* manager = getLookAndFeelManager();
    float statusOffset = 0.0f, hoverOffset = 0.0f;
    // Status lines run from right to left: each advance is the box width plus 12. A first box 100
    // px wide puts the next right edge at area.getRight() - 112.
    for (const auto& line : publishedStatus)
    {
        textColour = manager->getColour (3);
        statusOffset += drawTextBox (area, g, line.trimEnd(), area.getRight() - statusOffset, area.getY() + 12.0f, 8, true, true,
                                     false, {})
                      + 12.0f;
    }

    for (const auto& line : publishedHover)
    {
        textColour = manager->getColour (3);
        // A non-finite published point means "follow the mouse". Such lines are skipped during
        // capture runs or when the mouse point is not finite.
        juce::Point<float> point { publishedX, publishedY };
        if (! std::isfinite (point.x) || ! std::isfinite (point.y))
        {
            const auto mouse = getMousePoint();
            if (isCaptureRun() || ! std::isfinite (mouse.x) || ! std::isfinite (mouse.y))
                continue;
            point = mouse;
        }
        // Hover boxes step leftwards by their width plus 12 and stay clear of `publishedAnchor`.
        hoverOffset += drawTextBox (area, g, line, point.x - hoverOffset, point.y, 10, true, true, true, publishedAnchor) + 12.0f;
    }
}

namespace
{
/** The lines of a text box: one, or for multi-line text its lines without the empty ones at the end. */
juce::StringArray textBoxLines (const juce::String& text, bool multiline)
{
    juce::StringArray lines;
    if (multiline)
    {
        lines.addLines (text);
        // Trailing empty lines are removed, but one line is always kept.
        while (lines.size() > 1 && lines[lines.size() - 1].isEmpty())
            lines.remove (lines.size() - 1);
    }
    // Single-line mode, or multi-line text that yields no lines, uses the whole text as one line.
    if (lines.isEmpty())
        lines.add (text);
    return lines;
}

/** Where a box of w x h lands for the anchor at (x, y): its left edge and its bottom. */
juce::Point<float> textBoxLeftBottom (int anchor, float x, float y, float w, float h, float fontHeight, juce::Rectangle<float> area)
{
    // The returned y is the bottom edge; drawTextBox subtracts the box height to get the top. For
    // example, anchor 2 centres the box on x and hangs it below y, and anchor 3 puts its right
    // edge at x above y.
    switch (anchor)
    {
        case 0:
            return { x, y + h };
        case 1:
            // With x at the area's right edge, x - (areaWidth/2 + w/2) centres the box across the
            // area.
            return { x - (area.getWidth() / 2.0f + w / 2.0f), y + h };
        case 2:
            return { x - w / 2.0f, y + h };
        case 3:
            return { x - w, y - h };
        case 4:
            return { x, y - h / 2.0f };
        case 5:
            return { x - (area.getWidth() / 2.0f + w / 2.0f), y + area.getHeight() / 2.0f - h / 2.0f };
        case 6:
            return { x - w, y + fontHeight / 2.0f + 6.0f };
        case 8:
            return { x - (area.getWidth() / 2.0f + w / 2.0f), y + 2.5f * h };
        case 9:
            return { x - w, y };
        case 10:
            return { x - w / 2.0f, y - 10.0f };
        // Anchor 7 and any unlisted anchor put the bottom-left corner at (x, y).
        default:
            return { x, y };
    }
}

/** The box moved (and if need be shrunk) into the area. */
juce::Rectangle<float> textBoxInside (juce::Rectangle<float> area, juce::Rectangle<float> b)
{
    // Shrinks the box first so that the clamp limits below stay in order; std::clamp requires the
    // low limit not to exceed the high one.
    b.setWidth (std::min (b.getWidth(), area.getWidth()));
    b.setHeight (std::min (b.getHeight(), area.getHeight()));
    b.setPosition (std::clamp (b.getX(), area.getX(), area.getX() + std::max (area.getWidth() - b.getWidth(), 0.0f)),
                   std::clamp (b.getY(), area.getY(), area.getY() + std::max (area.getHeight() - b.getHeight(), 0.0f)));
    return b;
}

/** Of the box where it is and moved to each side of `avoid` (grown by 12 px), the one that
    overlaps it least, then the nearest; the box itself when it does not overlap. */
juce::Rectangle<float> textBoxAvoiding (juce::Rectangle<float> area, juce::Rectangle<float> r, juce::Rectangle<float> avoid,
                                        bool keepInside)
{
    auto grown = avoid.expanded (12.0f);
    // The grown rectangle's size is kept at zero or more and clipped to the area, so only visible
    // parts of `avoid` count.
    grown = grown.withSize (std::max (grown.getWidth(), 0.0f), std::max (grown.getHeight(), 0.0f)).getIntersection (area);
    if (! (grown.getWidth() > 0.0f && grown.getHeight() > 0.0f && r.intersects (grown)))
        return r;

    // Five candidates: as it is, then 12 px beyond the grown rectangle to the right, left, below
    // and above.
    const juce::Rectangle<float> candidates[] { r,
                                                r.withX (grown.getRight() + 12.0f),
                                                r.withX (grown.getX() - 12.0f - r.getWidth()),
                                                r.withY (grown.getBottom() + 12.0f),
                                                r.withY (grown.getY() - 12.0f - r.getHeight()) };
    const auto centre = r.getCentre();
    auto best = candidates[0];
    // Candidate 0 always becomes the first best, so these starting values are only placeholders.
    bool bestOverlaps = true;
    float bestOverlap = 0.0f, bestDistance = 0.0f;
    for (int i = 0; i < 5; ++i)
    {
        const auto candidate = keepInside ? textBoxInside (area, candidates[i]) : candidates[i];
        const auto overlap = candidate.getIntersection (grown);
        const bool overlaps = ! overlap.isEmpty();
        const float overlapArea = overlap.getWidth() * overlap.getHeight();
        const float distance = candidate.getCentre().getDistanceSquaredFrom (centre);
        // A candidate without overlap beats one with overlap; between overlapping candidates a
        // smaller overlap area wins; otherwise the centre nearer the original wins.
        bool better = i == 0;
        if (! better)
        {
            if (overlaps != bestOverlaps)
                better = ! overlaps;
            else if (overlaps && overlapArea != bestOverlap)
                better = overlapArea < bestOverlap;
            else
                better = distance < bestDistance;
        }
        if (better)
        {
            best = candidate;
            bestOverlaps = overlaps;
            bestOverlap = overlapArea;
            bestDistance = distance;
        }
    }
    return best;
}
} // namespace

float LoudnessVisualizationComponent::drawTextBox (juce::Rectangle<float> area, juce::Graphics& g, const juce::String& text, float x, float y,
                                                   int anchor, bool box, bool keepInside, bool multiline, juce::Rectangle<float> avoid)
{
    const auto lines = textBoxLines (text, multiline);
    const int n = lines.size();

    float textWidth = 0.0f;
    for (const auto& line : lines)
        textWidth = std::max (textWidth, font.getStringWidthFloat (line));
    const float fontHeight = font.getHeight();
    // Lines are 2 px apart only when there are two or more.
    const float gap = n >= 2 ? 2.0f : 0.0f;
    float w = textWidth + 6.0f;
    // For example, three lines at font height 12 give 2*2 + 3*12 + 6 = 46. A framed box adds 4 to
    // the width and 3 to the height.
    float h = (float) std::max (n - 1, 0) * gap + (float) n * fontHeight + 6.0f;
    const float boxW = w + 4.0f, boxH = h + 3.0f;
    if (box)
    {
        w = boxW;
        h = boxH;
    }
    // A non-finite position draws nothing but still returns the advance width.
    if (! std::isfinite (x) || ! std::isfinite (y))
        return w;

    const auto corner = textBoxLeftBottom (anchor, x, y, w, h, fontHeight, area);
    // The rectangle always has the framed box size, while its placement uses w and h, which are
    // the framed sizes only when `box` is set.
    juce::Rectangle<float> r { std::round (corner.x), std::round (corner.y) - boxH, boxW, boxH };
    if (keepInside)
        r = textBoxInside (area, r);
    // Only hover boxes (anchor 10) move out of the way of `avoid`.
    if (anchor == 10 && ! avoid.isEmpty())
        r = textBoxAvoiding (area, r, avoid, keepInside);

    // Rounded to whole pixels so that the frame and the text edges stay sharp; noteDrawn adds its
    // margin around this rectangle.
    const juce::Rectangle<float> drawn { std::round (r.getX()), std::round (r.getY()), std::round (r.getWidth()), std::round (r.getHeight()) };
    noteDrawn (drawn);
    if (box)
        drawTextBoxFrame (g, drawn);
    g.setFont (font);
    g.setColour (textColour);
    if (n == 1)
    {
        // Text is inset 5 px, and `true` shortens a line that does not fit with an ellipsis.
        g.drawText (lines[0], drawn.translated (5.0f, 5.0f), juce::Justification::topLeft, true);
    }
    else
    {
        // Each line row is rounded to whole pixels, with steps of the font height plus the gap.
        for (int i = 0; i < n; ++i)
            g.drawText (lines[i],
                        juce::Rectangle<float> (drawn.getX() + 5.0f, std::round (drawn.getY() + 5.0f + (float) i * (fontHeight + gap)),
                                                drawn.getWidth(), std::round (fontHeight + gap)),
                        juce::Justification::topLeft, true);
    }
    // Returns the width used for placement, which callers use as the advance to the next box.
    return w;
}

void LoudnessVisualizationComponent::drawTextBoxFrame (juce::Graphics& g, juce::Rectangle<float> drawn)
{
    // Without a manager only the outline is drawn; the fill uses colour 1 at 95% of its alpha.
    if (auto* manager = getLookAndFeelManager())
    {
        const auto normal = manager->getColour (1);
        g.setColour (normal.withAlpha (std::min (normal.getFloatAlpha() * 0.95f, 1.0f)));
        g.fillRoundedRectangle (drawn, 8.0f);
    }
    g.setColour (textColour);
    g.drawRoundedRectangle (drawn, 8.0f, 1.0f);
}

void LoudnessVisualizationComponent::drawHighlight (juce::Graphics& g, const Geometry& geometry)
{
    if (auto* manager = getLookAndFeelManager())
        textColour = manager->getColour (3);
    const auto mouse = getMousePoint();
    // Nothing is drawn during capture runs or without a finite mouse point.
    if (! std::isfinite (mouse.x) || ! std::isfinite (mouse.y) || isCaptureRun())
        return;

    // Render pixels (y from the top) to component pixels.
    const auto& m = geometry.mapping;
    // A scale of zero or less falls back to 1, so the divisions below stay finite.
    const float sx = m.sx > 0.0f ? m.sx : 1.0f, sy = m.sy > 0.0f ? m.sy : 1.0f;
    // Render pixels to component pixels via (v - offset) / scale. With ox 10 and sx 2, render x 50
    // becomes component x 20.
    const juce::Rectangle<float> h { (highlight.getX() - m.ox) / sx, (highlight.getY() - m.oy) / sy, highlight.getWidth() / sx,
                                     highlight.getHeight() / sy };

    // The crosshair draws when either coordinate is known; a missing one takes the mouse position.
    if (std::isfinite (crossX) || std::isfinite (crossY))
    {
        const float cx = std::round (std::isfinite (crossX) ? (crossX - m.ox) / sx : mouse.x);
        const float cy = std::round (std::isfinite (crossY) ? (crossY - m.oy) / sy : mouse.y);
        // The vertical line spans the highlight's height at cx and the horizontal line spans its
        // width at cy; each is drawn only when that extent is positive.
        const auto lines = [&] (float offset, juce::uint8 alpha) {
            g.setColour (highlightColour.withAlpha (alpha));
            if (h.getHeight() > 0.0f)
            {
                const juce::Rectangle<float> line (cx + offset, h.getY(), 1.0f, h.getHeight());
                g.fillRect (line);
                noteDrawn (line);
            }
            if (h.getWidth() > 0.0f)
            {
                const juce::Rectangle<float> line (h.getX(), cy + offset, h.getWidth(), 1.0f);
                g.fillRect (line);
                noteDrawn (line);
            }
        };
        // A 0x66 centre line with faint 0x1A lines one pixel to each side.
        lines (0.0f, 0x66);
        lines (-1.0f, 0x1A);
        lines (1.0f, 0x1A);
    }

    // An outer 1 px outline at 0x66 and a 0x1A outline inset by one pixel, whose size stays at
    // zero or more.
    if (h.getWidth() > 0.0f && h.getHeight() > 0.0f)
    {
        noteDrawn (h);
        g.setColour (highlightColour.withAlpha ((juce::uint8) 0x66));
        g.drawRect (h, 1.0f);
        g.setColour (highlightColour.withAlpha ((juce::uint8) 0x1A));
        g.drawRect (juce::Rectangle<float> (h.getX() + 1.0f, h.getY() + 1.0f, std::max (h.getWidth() - 2.0f, 0.0f),
                                            std::max (h.getHeight() - 2.0f, 0.0f)),
                    1.0f);
    }
}
