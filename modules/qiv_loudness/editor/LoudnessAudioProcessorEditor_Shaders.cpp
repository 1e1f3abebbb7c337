// The editor's shader programs: building them from the built-in "shaders" document, the
// uniforms every pass sets, and the two drawing services of the renderers (a marker rectangle
// and a raster layer).
#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <qiv_loudness/engine/Loudness.h>
#include <qiv_loudness/params/LoudnessClock.h>
#include <common/gui/PluginLookAndFeelManager.h>

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace juce::gl;

namespace
{
// Prefixes every visualization message with the same label, so program build failures can be found
// together in the JUCE log.
void logPrograms (const juce::String& text)
{
    juce::Logger::writeToLog ("OpenGL visualization: " + text);
}
} // namespace

//==============================================================================
void LoudnessAudioProcessorEditor::loadShaders()
{
    // Clearing every visited slot first matters because the lit, lights, background, fill and line
    // variants below are only compiled when their source exists; without this a slot could keep a
    // program from an earlier load.
    forEachProgramSlot ([] (LoudnessShaderSlot& slot) { slot.reset(); });

    // The text never changes after the engine is built; the parsed copy belongs to this thread.
    auto* engine = getLoudness();
    // With no engine the document is an empty var, so every lookup below yields an empty value:
    // the listed and single programs record the missing-source error, and the conditional variants
    // are skipped.
    const auto document = engine != nullptr ? juce::JSON::parse (engine->getDocuments().shadersText) : juce::var();
    const auto shaders = document.getProperty ("shaders", {});
    // One vertex source is shared by every program; if it is empty, each compileShaderProgram call
    // records the missing-source error instead of compiling.
    const auto vertex = shaders.getProperty ("vertexShader", {}).toString();

    // Each slot in the delta range is compiled, and an index past the end of the JSON array gets
    // an empty source, so that slot still gets a name and an error.
    compileShaderProgramList (firstDeltaProgram, numDeltaPrograms, "deltaShaders", vertex, shaders.getProperty ("deltaShaders", {}));
    compileShaderProgramList (firstRasterProgram, numRasterPrograms, "rasterShaders", vertex,
                              shaders.getProperty ("rasterShaders", {}));
    // Pairs each single program's slot index with its document key; the same table drives the lit
    // variants below.
    const std::pair<int, const char*> singles[] { { noDeltaProgram, "nodeltaShader" },
                                                  { nullProgram, "nullShader" },
                                                  { thresholdProgram, "thresholdShader" },
                                                  { overlayProgram, "overlayShader" },
                                                  { panelProgram, "panelShader" } };
    for (const auto& [slot, key] : singles)
        compileShaderProgram (programs[(size_t) slot], key, vertex, shaders.getProperty (key, {}).toString());

    // The variants that read the light target; a pass uses the plain program without them.
    const auto lit = [&] (int slot, const juce::String& key, const juce::String& source) {
        // An empty source leaves the lit slot as it was reset at the start, so a pass falls back
        // to the plain program.
        if (source.isNotEmpty())
            compileShaderProgram (litPrograms[(size_t) slot], key + " (lit)", vertex, "#define PIXEL_LIGHTS 1\n" + source);
    };
    const auto litList = [&] (int firstSlot, int count, const char* key) {
        const auto list = shaders.getProperty (key, {});
        // Stops at the smaller of count and the array length, and does nothing when the key is not
        // an array; for example, count 4 with a two-entry array builds lit variants only for the
        // first two slots.
        for (int i = 0; i < count && list.isArray() && i < list.size(); ++i)
            lit (firstSlot + i, juce::String (key) + "[" + juce::String (i) + "]", list[i].toString());
    };
    litList (firstDeltaProgram, numDeltaPrograms, "deltaShaders");
    litList (firstRasterProgram, numRasterPrograms, "rasterShaders");
    // The null and overlay programs get no lit variant.
    for (const auto& [slot, key] : singles)
        if (slot != nullProgram && slot != overlayProgram)
            lit (slot, key, shaders.getProperty (key, {}).toString());
    // The lights pass reuses the null shader's source, switched by the prepended LIGHTS_PASS
    // define.
    if (const auto null = shaders.getProperty ("nullShader", {}).toString(); null.isNotEmpty())
        compileShaderProgram (lightsProgram, "nullShader (lights)", vertex, "#define LIGHTS_PASS 1\n" + null);
    // The background pass's: without them the frame clears the window and draws the panel after the layers.
    if (const auto source = shaders.getProperty ("nodeltaShader", {}).toString(); source.isNotEmpty())
        compileShaderProgram (backgroundFeedbackProgram, "nodeltaShader (background)", vertex,
                              "#define OPAQUE_OUTSIDE 1\n#define PIXEL_LIGHTS 1\n" + source);
    // Like the feedback background above, this variant is only built when the panel source exists.
    if (const auto source = shaders.getProperty ("panelShader", {}).toString(); source.isNotEmpty())
        compileShaderProgram (backgroundPanelProgram, "panelShader (background)", vertex,
                              "#define OVER_BACKGROUND 1\n#define PIXEL_LIGHTS 1\n" + source);

    // The tiles' fill and straight-trace variants: a raster layer draws without them, only dearer.
    const auto rasters = shaders.getProperty ("rasterShaders", {});
    // Fill and line variants come from the same raster entry with different defines; indices past
    // the array end stay as reset and are never ready.
    for (int i = 0; i < numRasterPrograms; ++i)
    {
        if (rasters.isArray() && i < rasters.size())
        {
            compileShaderProgram (rasterFillPrograms[(size_t) i], "rasterShaders[" + juce::String (i) + "] (fill)", vertex,
                                  "#define RASTER_FILL 1\n#define PIXEL_LIGHTS 1\n" + rasters[i].toString());
            compileShaderProgram (rasterLinePrograms[(size_t) i], "rasterShaders[" + juce::String (i) + "] (line)", vertex,
                                  "#define RASTER_LINE 1\n#define PIXEL_LIGHTS 1\n" + rasters[i].toString());
        }
    }
}

// Every slot in the range goes through compileShaderProgram even when the list is not an array, so
// each one gets a name for the reports.
void LoudnessAudioProcessorEditor::compileShaderProgramList (int firstSlot, int count, const juce::String& key,
                                                             const juce::String& vertexSource, const juce::var& list)
{
    for (int i = 0; i < count; ++i)
    {
        const auto source = list.isArray() && i < list.size() ? list[i].toString() : juce::String();
        compileShaderProgram (programs[(size_t) (firstSlot + i)], key + "[" + juce::String (i) + "]", vertexSource, source);
    }
}

// Leaves the slot either ready, with program, attributes and uniforms, or holding an error; the
// build is logged only on failure.
void LoudnessAudioProcessorEditor::compileShaderProgram (LoudnessShaderSlot& slot, const juce::String& name,
                                                         const juce::String& vertexSource, const juce::String& fragmentSource)
{
    // Resetting first means a failed build never leaves an earlier program in the slot.
    slot.reset();
    slot.name = name;

    if (vertexSource.isEmpty() || fragmentSource.isEmpty())
    {
        slot.error = "its source is missing from the shader document";
    }
    else
    {
        auto program = std::make_unique<juce::OpenGLShaderProgram> (openGLContext);
        // The && chain short-circuits: the fragment shader is added only if the vertex shader
        // compiled, and link runs only if both were added.
        if (program->addVertexShader (translateVertexShader (vertexSource))
            && program->addFragmentShader (translateFragmentShader (fragmentSource)) && program->link())
        {
            // Attribute and uniform lookups are built from the linked program while the local
            // pointer still owns it; moving the unique_ptr afterwards does not move the program
            // object.
            slot.attributes = std::make_unique<LoudnessShaderAttributes> (*program);
            slot.uniforms = std::make_unique<LoudnessVisualizationUniforms> (*program);
            slot.program = std::move (program);
            // Returning here skips the failure log below.
            return;
        }
        // Both failure paths end at the log line with slot.error set: the missing-source text or
        // the trimmed GL error.
        slot.error = program->getLastError().trim();
    }
    logPrograms ("program " + name + " did not build: " + slot.error);
}

juce::String LoudnessAudioProcessorEditor::translateVertexShader (const juce::String& source) const
{
    // At a version value of 30 or more, the source goes through JUCE's V3 translator; otherwise it
    // is used unchanged.
    return glVersion.load() >= 30 ? juce::OpenGLHelpers::translateVertexShaderToV3 (source) : source;
}

juce::String LoudnessAudioProcessorEditor::translateFragmentShader (const juce::String& source) const
{
    return glVersion.load() >= 30 ? juce::OpenGLHelpers::translateFragmentShaderToV3 (source) : source;
}

// Only the main programs array is reported; the lit, lights, background, fill and line slots are
// not. The vector is built outside the lock, so readers wait only for the move.
void LoudnessAudioProcessorEditor::publishProgramReports()
{
    std::vector<ProgramReport> reports;
    for (const auto& slot : programs)
        reports.push_back ({ slot.name, slot.isReady(), slot.error });
    const std::lock_guard lock (reportLock);
    programReports = std::move (reports);
}

//==============================================================================
void LoudnessAudioProcessorEditor::setCommonUniforms (const LoudnessVisualizationUniforms& u, int width, int height,
                                                      bool shaderParameterSwitch, float themeZ, float themeW, float opacity)
{
    using U = LoudnessVisualizationUniforms;
    auto* engine = getLoudness();
    auto* manager = getLookAndFeelManager();
    // Without an engine or look-and-feel manager no uniform is set, and the program keeps whatever
    // values it held before.
    if (engine == nullptr || manager == nullptr)
        return;

    // Clamping to 1 keeps the sx and sy divisions finite for a zero-sized pass.
    const float w = (float) std::max (1, width);
    const float h = (float) std::max (1, height);
    const float rw = (float) targetWidth;
    const float rh = (float) targetHeight;
    // sx and sy are the render-target size over the pass size; the HUD rectangle is divided by
    // them, so with a 2048-wide target and a 1024-wide pass, viewX 100 becomes 50.
    const float sx = rw / w;
    const float sy = rh / h;
    // t is in milliseconds and ts in seconds; the animated terms below use ts.
    const double t = getCurrentTimeMs (*engine);
    const double ts = t / 1000.0;

    // The z component swings between -1 and 1 with a period of 6π seconds, about 18.8 s.
    u.set (U::resolution, w, h, (float) std::sin (ts / 3.0), (float) (0.5 + 0.5 * std::sin (t)));
    u.set (U::hud, viewX.load() / sx, viewY.load() / sy, viewWidth.load() / sx, viewHeight.load() / sy);
    u.set (U::center, viewCentreX.load(), viewCentreY.load());
    // 1024×576 is the same reference size drawRasterLayer uses for its scale s.
    u.set (U::themeParam, 1024.0f, 576.0f, themeZ, themeW);
    u.set (U::background, manager->getAccentColour().withAlpha (1.0f));

    const bool preferDark = engine->getBool (PLUGIN_PARAM_BOOL_PREFER_DARK);
    const float panel2 = engine->getFloat (PLUGIN_PARAM_FLOAT_PANEL_PARAM2);
    const float panel3 = engine->getFloat (PLUGIN_PARAM_FLOAT_PANEL_PARAM3);
    // Maps panel2 to a colour index: [0, 0.25) gives 1, [0.25, 0.5) gives 0, [0.5, 0.75) gives 2,
    // and the rest gives 3; for example, 0.3 picks colour 0.
    const int chosenType = panel2 < 0.25f ? 1 : panel2 < 0.5f ? 0
                                          : panel2 < 0.75f    ? 2
                                                              : 3;
    // The foreground goes from colour 3 toward the chosen colour. With preferDark off, panel3 0.2
    // gives 0.8 toward the chosen colour.
    const float towardChosen = preferDark ? panel3 : 1.0f - panel3;
    u.set (U::foreground, manager->getColour (3).interpolatedWith (manager->getColour (chosenType), towardChosen).withAlpha (1.0f));

    // Fixed texture units 0 to 3; a pass must bind its source, panel, meter and light textures to
    // those units.
    u.setSampler (U::sourceTexture, 0);
    u.setSampler (U::panelTexture, 1);
    u.setSampler (U::meterTexture, 2);
    u.setSampler (U::lightTexture, 3);

    const bool vibeCheck = engine->getBool (PLUGIN_PARAM_BOOL_VIBE_CHECK);
    // vibe check forces the delta field on, and the weight follows fadeLevel.
    const bool deltaOn = engine->getBool (PLUGIN_PARAM_BOOL_DELTA_FIELD) || vibeCheck;
    u.set (U::deltaFieldWeight, deltaOn ? fadeLevel : 0.0f);

    // s and c vary between 0.75 and 1.25 over a 2π-second cycle, a quarter-turn apart.
    const float s = 1.0f + 0.25f * (float) std::sin (ts);
    const float c = 1.0f + 0.25f * (float) std::cos (ts);
    // The engine publishes no breathing value yet: the field keeps its full strength with "breath".
    const float k = vibeCheck ? 0.25f * engine->getFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION) : 1.0f;
    // The time term is also scaled by sx, so it follows the render-target-to-pass ratio.
    u.set (U::deltaFieldParam, s * engine->getFloat (PLUGIN_PARAM_FLOAT_DELTA_X),
           c * engine->getFloat (PLUGIN_PARAM_FLOAT_DELTA_Y),
           sx * s * engine->getFloat (PLUGIN_PARAM_FLOAT_DELTA_T), k);

    const bool milk = engine->getBool (PLUGIN_PARAM_BOOL_MILK_MODE);
    // The switch zeroes the second parameter, opacity scales the third, and the fourth is a 0/1
    // milk-mode flag.
    u.set (U::shaderParam, engine->getFloat (PLUGIN_PARAM_FLOAT_SHADER_PARAM1) * fadeLevel,
           shaderParameterSwitch ? 0.0f : engine->getFloat (PLUGIN_PARAM_FLOAT_SHADER_PARAM2),
           opacity * engine->getFloat (PLUGIN_PARAM_FLOAT_SHADER_PARAM3), milk ? 1.0f : 0.0f);
    u.set (U::panelParam, engine->getFloat (PLUGIN_PARAM_FLOAT_PANEL_PARAM1), panel2, towardChosen, milk ? 1.0f : 0.0f);

    // The editor size is clamped like the pass size, so the mouse mapping below never divides by
    // zero.
    const float editorWidth = (float) std::max (1, frameWidth.load());
    const float editorHeight = (float) std::max (1, frameHeight.load());
    const float mx = std::round (mouseX.load());
    const float my = std::round (mouseY.load());
    // Maps editor pixels to render-target pixels with y flipped; for example, an 800×450 editor, a
    // 1600×900 target and the mouse at (200, 100) give (400, 700).
    u.set (U::mousePos, mx * rw / editorWidth, rh - my * rh / editorHeight, 0.0f, 0.0f);
}

//==============================================================================
void LoudnessAudioProcessorEditor::addMeshRing (juce::Rectangle<int> bounds, juce::Rectangle<int> hole)
{
    // Degenerate pieces are skipped; a hole touching the top edge, for example, yields no top
    // band.
    const auto add = [this] (int x, int y, int w, int h) {
        if (w > 0 && h > 0)
            addMeshRect ((float) x, (float) y, (float) w, (float) h, juce::Colours::white, 0, 0.0f, 0.0f);
    };
    // Top and bottom bands span the full width; the two side strips below cover only the hole's
    // height, so the four pieces never overlap.
    add (bounds.getX(), bounds.getY(), bounds.getWidth(), hole.getY() - bounds.getY());
    add (bounds.getX(), hole.getBottom(), bounds.getWidth(), bounds.getBottom() - hole.getBottom());
    add (bounds.getX(), hole.getY(), hole.getX() - bounds.getX(), hole.getHeight());
    add (hole.getRight(), hole.getY(), bounds.getRight() - hole.getRight(), hole.getHeight());
}

// Texture u runs from 1 at the left edge to 0 at the right, and v runs from 0 at y to 1 at the
// bottom; every vertex also carries the whole rectangle and the row and bucket data.
void LoudnessAudioProcessorEditor::addMeshRect (float x, float y, float width, float height, juce::Colour colour, int textureRow,
                                                float bucketCount, float bucketOffset)
{
    const LoudnessGLMesh::Rect rect { x, y, x + width, y + height };
    const auto base = mesh.addVertex (x, y + height, colour, 1.0f, 1.0f, rect, textureRow, bucketCount, bucketOffset);
    mesh.addVertex (x + width, y + height, colour, 0.0f, 1.0f, rect, textureRow, bucketCount, bucketOffset);
    mesh.addVertex (x + width, y, colour, 0.0f, 0.0f, rect, textureRow, bucketCount, bucketOffset);
    mesh.addVertex (x, y, colour, 1.0f, 0.0f, rect, textureRow, bucketCount, bucketOffset);
    // The two triangles share the diagonal from base to base + 2.
    mesh.addTriangle (base, base + 1, base + 2);
    mesh.addTriangle (base, base + 2, base + 3);
}

bool LoudnessAudioProcessorEditor::drawRasterLayer (const LoudnessRasterLayerRequest& request)
{
    // Asking for an upload without data fails before any row is taken.
    if (request.upload && request.texels == nullptr)
        return false;
    // Each call takes the next texture-buffer row; the row number is the counter's value before
    // the increment.
    const int row = rasterRowsUsed++;
    if (row >= rasterRowCapacity || rasterBuffer == 0)
        return false;

    // A row holds one texel per render-target column: longer data would run into the next row.
    const int count = juce::jlimit (0, targetWidth, (int) request.texelCount);
    // Rows are targetWidth texels apart, each texel four floats.
    float* rowTexels = rasterTexels.data() + (size_t) row * (size_t) targetWidth * 4;
    if (request.upload && count > 0)
    {
        // Sixteen bytes per texel, four floats. The CPU copy feeds the dot, order and tiling
        // checks below; without an upload, those checks read whatever the row last held.
        std::memcpy (rowTexels, request.texels, (size_t) count * 16);
        glBindBuffer (GL_TEXTURE_BUFFER, rasterBuffer);
        glBufferSubData (GL_TEXTURE_BUFFER, (GLintptr) row * targetWidth * 16, (GLsizeiptr) count * 16, request.texels);
        glBindBuffer (GL_TEXTURE_BUFFER, 0);
    }

    // Bit 0 marks vertical and bit 1 marks delta; for example, a vertical delta layer uses variant
    // 3.
    const int variant = (request.vertical ? 1 : 0) + (request.notDelta ? 0 : 2);
    if (! programs[(size_t) (firstRasterProgram + variant)].isReady())
    {
        // useProgram is called here only for its one-time skip log.
        useProgram (firstRasterProgram + variant, "raster", true); // logs the skip once
        return false;
    }

    // The layer list only grows; entries are reused across calls, counted by rasterLayersUsed.
    if (rasterLayersUsed >= rasterLayers.size())
        rasterLayers.emplace_back();
    auto& layerDraw = rasterLayers[rasterLayersUsed++];
    layerDraw.request = request;
    // Later drawing, including deferred drawing, reads the row copy, never the caller's pointer.
    layerDraw.request.texels = nullptr;
    layerDraw.row = row;
    layerDraw.count = count;
    layerDraw.variant = variant;

    auto* engine = getLoudness();
    const bool barMode = engine != nullptr && engine->getBool (PLUGIN_PARAM_BOOL_BAR_MODE);
    layerDraw.barMode = barMode;
    // What the line program takes from the CPU, in render pixels: the newest sample's dot as the
    // program places it from the row's last texel, and the bottom line where every bucket of the
    // row, in order, has the same bottom.
    const auto span = request.vertical ? juce::Rectangle<float> (request.overscan.getY(), request.overscan.getX(),
                                                                 request.overscan.getHeight(), request.overscan.getWidth())
                                       : request.overscan;
    // A count of zero is treated as one bucket so the division stays finite.
    const float bucketLength = 1.0f / (float) std::max (count, 1);
    const auto mainPixel = [&] (float index) {
        // Gives a bucket centre's position along the main axis, shifted by scroll and mirrored for
        // delta layers; for example, with count 4, index 3 and scroll 0 the fraction is 0.875, and
        // for delta 0.125, which is 100 px into an 800-px span at x 0.
        float fraction = (index + 0.5f) * bucketLength - request.scroll;
        if (! request.notDelta)
            fraction = 1.0f - fraction;
        return span.getX() + fraction * span.getWidth();
    };
    juce::Point<float> dot;
    // A flat bottom needs at least two texels.
    bool inOrder = true, flatBottom = count >= 2;
    if (count > 0)
    {
        const float* newest = rowTexels + (size_t) (count - 1) * 4;
        const float main = mainPixel (newest[0]), cross = span.getY() + newest[1] * span.getHeight();
        dot = request.vertical ? juce::Point<float> (cross, main) : juce::Point<float> (main, cross);
        // inOrder requires each texel's first value to equal its index; flatBottom requires every
        // third value to equal the first texel's and every fourth value to be positive. The loop
        // stops at the first out-of-order texel.
        for (int i = 0; i < count && inOrder; ++i)
        {
            const float* t = rowTexels + (size_t) i * 4;
            inOrder = t[0] == (float) i;
            flatBottom = flatBottom && t[2] == rowTexels[2] && t[3] > 0.0f;
        }
    }
    flatBottom = flatBottom && inOrder;
    // How far the rings reach, as the program computes them (with a pixel to spare).
    const float s = std::min ((float) targetWidth / 1024.0f, (float) targetHeight / 576.0f);
    const float thickness = request.opacity * (engine != nullptr ? engine->getFloat (PLUGIN_PARAM_FLOAT_SHADER_PARAM3) : 1.0f) * 15.0f * s;
    const float halo = std::max (2.0f * s, 1.25f * thickness);
    const float line = std::max (1.25f * s, 0.58f * thickness);
    const float lineReach = std::max (halo, line + 0.5f) + 1.0f;
    // Lines beyond the second neighbour of a fragment's bucket lie at least 1.5 buckets away.
    const int near = inOrder && 1.5f * span.getWidth() * bucketLength >= lineReach ? 2 : 3;
    // Without a flat bottom its line lies far off.
    layerDraw.traceParam = { request.traceDot ? 1.0f : 0.0f, dot.x, dot.y, flatBottom ? 0.0f : 1.0f };
    // Holds the neighbour count, the bottom line's y, and the main-axis extent between the first
    // and last bucket centres; min and max are needed because delta layers run mirrored.
    layerDraw.traceLine = { (float) near, flatBottom ? span.getY() + rowTexels[2] * span.getHeight() : -1.0e6f,
                            std::min (mainPixel (0.0f), mainPixel ((float) (count - 1))),
                            std::max (mainPixel (0.0f), mainPixel ((float) (count - 1))) };

    // The tiles know the straight trace without a band; otherwise, or without the fill program,
    // the trace program draws the whole rectangle.
    layerDraw.tiled = rasterTiling.load() && ! request.bandOn && ! barMode && ! request.dotted
                   && rasterFillPrograms[(size_t) variant].isReady() && rasterLinePrograms[(size_t) variant].isReady() && lightsReady;
    layerDraw.tiles.clear();
    if (layerDraw.tiled)
    {
        LoudnessRasterTiles::Layer layer;
        layer.texels = rowTexels;
        layer.count = count;
        layer.scroll = request.scroll;
        layer.overscan = request.overscan;
        layer.inner = request.inner;
        layer.outer = request.outer;
        layer.rotate = request.vertical;
        layer.flip = ! request.notDelta;
        layer.lineReach = lineReach;
        layer.traceDot = request.traceDot;
        layer.dotReach = halo + s + 1.5f;
        layer.shadeWidth = std::max (1.0f, std::floor (4.0f * s));
        layer.near = near;
        layer.bottomLines = ! flatBottom;
        LoudnessRasterTiles::make (layer, layerDraw.tiles);
    }
    // When deferred, the prepared entry is drawn later by drawPreparedLayer; either way the layer
    // counts as accepted.
    if (! rasterLayersDeferred)
        drawPreparedLayer (layerDraw);
    return true;
}

void LoudnessAudioProcessorEditor::drawPreparedLayer (const RasterLayerDraw& layerDraw)
{
    using U = LoudnessVisualizationUniforms;
    const auto& request = layerDraw.request;
    const int row = layerDraw.row, count = layerDraw.count;
    // The theme z and w slots carry bar mode and dotted as 0/1 flags.
    const auto setUniforms = [&] (const LoudnessShaderSlot& target) {
        setCommonUniforms (*target.uniforms, targetWidth, targetHeight, request.shaderParameterSwitch, layerDraw.barMode ? 1.0f : 0.0f,
                           request.dotted ? 1.0f : 0.0f, request.opacity);
        const auto& u = *target.uniforms;
        const auto setRect = [&u] (int id, juce::Rectangle<float> r) { u.set (id, r.getX(), r.getY(), r.getWidth(), r.getHeight()); };
        setRect (U::rectOverscan, request.overscan);
        setRect (U::rectInner, request.inner);
        // An empty outer rectangle falls back to the inner one.
        setRect (U::rectOuter, request.outer.getWidth() > 0.0f && request.outer.getHeight() > 0.0f ? request.outer : request.inner);
        u.set (U::bandBounds, request.bandLow, request.bandHigh, request.bandOn ? 1.0f : 0.0f, 0.0f);
        // With the band off, the colour is transparent black.
        u.set (U::bandColor, request.bandOn ? request.bandColour : juce::Colour());
        const auto& t = layerDraw.traceParam;
        const auto& l = layerDraw.traceLine;
        u.set (U::traceParam, t[0], t[1], t[2], t[3]);
        u.set (U::traceLine, l[0], l[1], l[2], l[3]);
    };

    const auto& whole = request.overscan;
    // Untiled layers draw one quad over the overscan rectangle with the plain raster program.
    if (! layerDraw.tiled)
    {
        auto* slot = useProgram (firstRasterProgram + layerDraw.variant, "raster", true);
        if (slot == nullptr)
            return;
        setUniforms (*slot);
        mesh.clear (false);
        addMeshRect (whole.getX(), whole.getY(), whole.getWidth(), whole.getHeight(), request.colour, row, (float) count, request.scroll);
        mesh.draw (meshVertexBuffer, meshIndexBuffer, meshVertexBytes, meshIndexBytes, *slot->attributes);
        return;
    }

    // The mesh is rebuilt per batch and drawn only when at least one tile matches.
    const auto drawTiles = [&] (const LoudnessShaderSlot& target, const auto& wanted) {
        mesh.clear (false);
        int added = 0;
        for (const auto& tile : layerDraw.tiles)
            if (wanted (tile))
            {
                addMeshTile (tile.area, whole, request.colour, row, (float) count, request.scroll);
                ++added;
            }
        if (added > 0)
            mesh.draw (meshVertexBuffer, meshIndexBuffer, meshVertexBytes, meshIndexBytes, *target.attributes);
    };
    auto& fillProgram = rasterFillPrograms[(size_t) layerDraw.variant];
    auto& lineProgram = rasterLinePrograms[(size_t) layerDraw.variant];
    // The trace tiles in batches by the neighbours they read and whether a bottom line reaches them.
    lineProgram.program->use();
    setUniforms (lineProgram);
    const auto& t = layerDraw.traceParam;
    const auto& l = layerDraw.traceLine;
    const int near = (int) l[0];
    const bool flatBottom = t[3] == 0.0f;
    // Trace tiles are drawn in batches of one neighbour count and one bottom-line flag, so each
    // batch reads only the neighbours it needs; a non-flat layer with near 2 gives up to four
    // batches.
    for (int tileNear = 1; tileNear <= near; ++tileNear)
        for (const bool bottomLines : { false, true })
        {
            if (bottomLines && flatBottom)
                continue;
            const auto wanted = [&] (const LoudnessRasterTiles::Tile& tile) {
                return tile.kind == LoudnessRasterTiles::Kind::trace && tile.near == tileNear && tile.bottomLines == bottomLines;
            };
            if (std::none_of (layerDraw.tiles.begin(), layerDraw.tiles.end(), wanted))
                continue;
            // These per-batch values override what setUniforms set for the whole layer.
            lineProgram.uniforms->set (U::traceParam, t[0], t[1], t[2], bottomLines ? 1.0f : 0.0f);
            lineProgram.uniforms->set (U::traceLine, (float) tileNear, l[1], l[2], l[3]);
            drawTiles (lineProgram, wanted);
        }
    // Fill tiles are drawn after all trace batches, with their own program and uniforms.
    fillProgram.program->use();
    setUniforms (fillProgram);
    drawTiles (fillProgram, [] (const LoudnessRasterTiles::Tile& tile) { return tile.kind == LoudnessRasterTiles::Kind::fill; });
}

void LoudnessAudioProcessorEditor::addMeshTile (juce::Rectangle<float> tile, juce::Rectangle<float> whole, juce::Colour colour,
                                                int textureRow, float bucketCount, float bucketOffset)
{
    // The texture coordinates the whole rectangle has at the tile's corners (addMeshRect's).
    const auto u = [&whole] (float x) { return 1.0f - (x - whole.getX()) / whole.getWidth(); };
    const auto v = [&whole] (float y) { return (y - whole.getY()) / whole.getHeight(); };
    // Vertices carry the whole rectangle's bounds, not the tile's, so the shader sees the same
    // rectangle as in an untiled draw.
    const LoudnessGLMesh::Rect rect { whole.getX(), whole.getY(), whole.getRight(), whole.getBottom() };
    const float x0 = tile.getX(), x1 = tile.getRight(), y0 = tile.getY(), y1 = tile.getBottom();
    const auto base = mesh.addVertex (x0, y1, colour, u (x0), v (y1), rect, textureRow, bucketCount, bucketOffset);
    mesh.addVertex (x1, y1, colour, u (x1), v (y1), rect, textureRow, bucketCount, bucketOffset);
    mesh.addVertex (x1, y0, colour, u (x1), v (y0), rect, textureRow, bucketCount, bucketOffset);
    mesh.addVertex (x0, y0, colour, u (x0), v (y0), rect, textureRow, bucketCount, bucketOffset);
    mesh.addTriangle (base, base + 1, base + 2);
    mesh.addTriangle (base, base + 2, base + 3);
}
