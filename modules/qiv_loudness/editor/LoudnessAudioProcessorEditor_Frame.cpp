// The editor's OpenGL frame pipeline: the context check, the render targets, the frame with its
// passes, and the release of every object when the context closes.
#include <qiv_loudness/editor/CaptureBackgroundImages.h>
#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <qiv_loudness/editor/LoudnessGLSupport.h>
#include <qiv_loudness/editor/LoudnessRedrawRegion.h>
#include <qiv_loudness/engine/Loudness.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>
#include <common/gui/PluginFonts.h>
#include <common/gui/PluginLookAndFeelManager.h>
#include <qiv_loudness/settings/LoudnessUserSettings.h>
#include <common/util/PluginRunFlags.h>

#include <algorithm>
#include <cstring>

using namespace juce::gl;

namespace
{
// Every message of the pipeline goes to the toolkit's log under one prefix.
void logPipeline (const juce::String& text)
{
    juce::Logger::writeToLog ("OpenGL visualization: " + text);
}

// Returns the GL texture behind an image made as an OpenGL image, or 0 for any other image;
// renderFrame treats 0 as a missing image.
GLuint textureOf (const juce::Image& image)
{
    if (auto* frameBuffer = juce::OpenGLImageType::getFrameBufferFrom (image))
        return frameBuffer->getTextureID();
    return 0;
}

// Leaves that unit active, so callers that go on with plain 2-D binds reset the active unit to 0
// afterwards.
void bindTexture (int unit, GLenum target, GLuint texture)
{
    glActiveTexture ((GLenum) (GL_TEXTURE0 + unit));
    glBindTexture (target, texture);
}

/** Limits the shading to an area of a viewport of this size (pixels, y up, edges rounded
    outward) and to `limit` unless that is empty; false, with the scissor off, when nothing is
    left. */
bool scissorTo (float left, float bottom, float right, float top, int width, int height, juce::Rectangle<int> limit)
{
    // Rounded outward in pass pixels: left 10.4, bottom 5.6, right 100.2 and top 50 give x 10, y
    // 5, width 91 and height 45. The result is then clipped to the viewport and to the limit.
    auto area = juce::Rectangle<int>::leftTopRightBottom ((int) std::floor (left), (int) std::floor (bottom), (int) std::ceil (right),
                                                          (int) std::ceil (top))
                    .getIntersection ({ 0, 0, width, height });
    if (! limit.isEmpty())
        area = area.getIntersection (limit);
    if (area.isEmpty())
    {
        glDisable (GL_SCISSOR_TEST);
        return false;
    }
    glEnable (GL_SCISSOR_TEST);
    glScissor (area.getX(), area.getY(), area.getWidth(), area.getHeight());
    return true;
}
} // namespace

//==============================================================================
void LoudnessAudioProcessorEditor::newOpenGLContextCreated()
{
    // Render thread, once per new context. The version and the entry points decide whether the
    // pipeline runs at all. An unusable context still gets frames, which renderFrame fills with
    // the accent colour.
    const auto* versionText = reinterpret_cast<const char*> (glGetString (GL_VERSION));
    const int version = LoudnessGLSupport::parseVersion (versionText);
    glVersion = version;
    setRendererName (reinterpret_cast<const char*> (glGetString (GL_RENDERER)));

    bool usable = false;
    if (version < LoudnessGLSupport::minimumVersion)
    {
        logPipeline ("OpenGL " + juce::String (versionText != nullptr ? versionText : "(no version)")
                     + " is too old: the visualization needs OpenGL 3.2 (buffer textures, GLSL 1.50)");
    }
    else if (const auto missing = LoudnessGLSupport::findMissingEntryPoints(); ! missing.isEmpty())
    {
        logPipeline ("the OpenGL driver lacks " + missing.joinIntoString (", "));
    }
    else
    {
        usable = true;
    }

    {
        // The same lock that renderFrame and componentPass hold; the usable flag, the programs and
        // the targets change together under it.
        const std::lock_guard lock (renderLock);
        glUsable = usable;
        if (usable)
        {
            // Cleared before the query, so if the query fails 0 stays and createRenderTargets
            // falls back to 16384.
            maxTextureSize = 0;
            glGetIntegerv (GL_MAX_TEXTURE_SIZE, &maxTextureSize);
            // A light target that failed on the last context is tried again on this one.
            lightsUnavailable = false;
            loadShaders();
            createRenderTargets();
        }
        else
        {
            // Reset slots are not ready, so any pass that reaches useProgram skips.
            forEachProgramSlot ([] (LoudnessShaderSlot& slot) { slot.reset(); });
        }
        publishProgramReports();
    }

    // Part of the scene key, so the first scene of a new context is drawn whole.
    ++contextsCreated;
    // The GUI shows an error text while OpenGL is unusable.
    postUpdate (true);
    // The new context's texture is filled from an image painted anew.
    componentsStale = true;
    componentPainter.triggerAsyncUpdate();
}

// Render thread, with the closing context still current. Every object is released here while the
// context can still delete it, and whatever survives is counted into a report.
void LoudnessAudioProcessorEditor::openGLContextClosing()
{
    // Its images are OpenGL images of this context.
    if (auto* manager = getLookAndFeelManager())
        manager->invalidateImages();

    const std::lock_guard lock (renderListLock);
    for (auto* renderer : renderers)
        renderer->releaseResources();

    // Pending errors are drained, so the report's error comes only from the release below.
    while (glGetError() != GL_NO_ERROR)
    {
    }

    // The names this context knew, to check afterwards that none of them is left.
    std::vector<std::pair<GLuint, GLboolean (KHRONOS_APIENTRY*) (GLuint)>> released;
    for (const auto& target : targets)
    {
        released.emplace_back (target.framebuffer, glIsFramebuffer);
        released.emplace_back (target.texture, glIsTexture);
    }
    released.emplace_back (rasterTexture, glIsTexture);
    released.emplace_back (sceneFramebuffer, glIsFramebuffer);
    released.emplace_back (sceneTexture, glIsTexture);
    released.emplace_back (sceneStencil, glIsRenderbuffer);
    released.emplace_back (lightTexture, glIsTexture);
    released.emplace_back (lightFramebuffer, glIsFramebuffer);
    released.emplace_back (underlayTexture, glIsTexture);
    released.emplace_back (componentTexture, glIsTexture);
    released.emplace_back (rasterBuffer, glIsBuffer);
    released.emplace_back (meshVertexArray, glIsVertexArray);
    released.emplace_back (meshVertexBuffer, glIsBuffer);
    released.emplace_back (meshIndexBuffer, glIsBuffer);
    const auto releaseProgram = [&released] (const LoudnessShaderSlot& slot) {
        if (slot.program != nullptr)
            released.emplace_back (slot.program->getProgramID(), glIsProgram);
    };
    forEachProgramSlot (releaseProgram);
    // Names that were never made are 0 and are not checked.
    released.erase (std::remove_if (released.begin(), released.end(), [] (const auto& entry) { return entry.first == 0; }),
                    released.end());

    // A context that failed the checks made no objects and may lack vertex arrays.
    if (glUsable)
    {
        // A program still in use would outlive its deletion and be counted as alive.
        glUseProgram (0);
        glBindVertexArray (0);
    }
    // The overlay image belongs to this context; dropping its key makes the next context redraw
    // it.
    overlayImage = {};
    overlayKeyValid = false;
    {
        // Under the lock that writeCaptureFrame and paintCaptureDecoration take to reach the
        // capture images.
        const std::lock_guard imageLock (captureImageLock);
        captureImages.release();
        captureReadBack = {};
    }
    releaseRenderTargets();
    releaseComponentTexture();
    forEachProgramSlot ([] (LoudnessShaderSlot& slot) { slot.reset(); });
    publishProgramReports();

    ClosingReport report;
    report.error = glGetError();
    report.objectsReleased = (int) released.size();
    // A deleted name answers GL_FALSE, and any other answer counts the object as still alive.
    for (const auto& [name, isAlive] : released)
        if (isAlive (name) != GL_FALSE)
            ++report.objectsStillAlive;
    if (report.error != GL_NO_ERROR || report.objectsStillAlive != 0)
        logPipeline ("closing the context left " + juce::String (report.objectsStillAlive) + " objects, GL error "
                     + juce::String::toHexString ((int) report.error));

    // A waiting capture or test must not wait for a frame of this context.
    frameWait->cancelled = frameWait->requested.load();
    frameWait->notify();

    // closings counts every closing of this editor; the rest of the report describes this closing
    // only.
    const std::lock_guard reportGuard (reportLock);
    report.closings = closingReport.closings + 1;
    closingReport = report;
}

// Deletes everything that depends on the targets' size or format, the scene and lights included,
// and zeroes the names and sizes. Both a targets[0].framebuffer of 0 and a targetRenderBPP of 0
// make createRenderTargets build anew.
void LoudnessAudioProcessorEditor::releaseRenderTargets()
{
    for (auto& target : targets)
    {
        if (target.framebuffer != 0)
            glDeleteFramebuffers (1, &target.framebuffer);
        if (target.texture != 0)
            glDeleteTextures (1, &target.texture);
        target = {};
    }
    releaseScene();
    if (rasterTexture != 0)
        glDeleteTextures (1, &rasterTexture);
    if (rasterBuffer != 0)
        glDeleteBuffers (1, &rasterBuffer);
    rasterTexture = rasterBuffer = 0;
    if (underlayTexture != 0)
        glDeleteTextures (1, &underlayTexture);
    underlayTexture = 0;
    releaseLights();
    // Forgetting the last underlay upload makes the next one upload again into a new texture.
    uploadedUnderlay = {};
    if (meshVertexArray != 0)
        glDeleteVertexArrays (1, &meshVertexArray);
    if (meshVertexBuffer != 0)
        glDeleteBuffers (1, &meshVertexBuffer);
    if (meshIndexBuffer != 0)
        glDeleteBuffers (1, &meshIndexBuffer);
    meshVertexArray = meshVertexBuffer = meshIndexBuffer = 0;
    meshVertexBytes = meshIndexBytes = 0;
    targetWidth = targetHeight = targetPrecision = targetRenderBPP = 0;
}

//==============================================================================
void LoudnessAudioProcessorEditor::renderOpenGL()
{
    // Render thread, once per frame. A frame answers every request made before it started.
    // requested is read once, here, so a request made during the frame waits for the next one.
    auto& wait = *frameWait;
    const auto requested = wait.requested.load();
    const bool frameRequested = requested > wait.completed.load();

    // An exception must not leave the render thread (it would end the process): the frame is
    // skipped and the next one starts afresh.
    try
    {
        const auto start = juce::Time::getHighResolutionTicks();
        // componentPass runs after the frame, so the components end up on top; it receives the
        // window's size in pixels.
        renderFrame (frameRequested);
        const double scale = openGLContext.getRenderingScale();
        componentPass (openGLContext.getFrameBufferID(), (int) (frameWidth.load() * scale), (int) (frameHeight.load() * scale));
        lastFrameMicroseconds = 1.0e6 * juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);
        lastFrameEndMs = juce::Time::getMillisecondCounterHiRes();
        ++framesRendered;
    }
    catch (const std::exception& e)
    {
        reportFrameFailure (e.what());
        leaveStateForToolkit();
    }
    catch (...)
    {
        reportFrameFailure ("unknown exception");
        leaveStateForToolkit();
    }

    // Reads for later requests are kept at the front, and those this frame answers move to the end
    // in their order and run. With reads for requests 3, 5 and 4 and requested at 4, the read for
    // 5 stays, and those for 3 and 4 run in that order.
    if (frameRequested)
    {
        // The reads of the requests this frame answers, before their waits can see it done.
        const std::lock_guard guard (wait.lock);
        auto& reads = wait.frameEndReads;
        const auto answered = std::stable_partition (reads.begin(), reads.end(), [requested] (const auto& read) { return read.first > requested; });
        for (auto it = answered; it != reads.end(); ++it)
            it->second();
        reads.erase (answered, reads.end());
    }

    // Raises completed to requested and never lowers it. A failed exchange reloads done, and the
    // loop ends once done is at least requested.
    auto done = wait.completed.load();
    while (done < requested && ! wait.completed.compare_exchange_weak (done, requested))
    {
    }
    // Waiters are woken only when this frame answered a request.
    if (frameRequested)
        wait.notify();
}

void LoudnessAudioProcessorEditor::reportFrameFailure (const char* what)
{
    const int failures = ++framesFailed;
    // Logs the first ten failures and then every thousandth: 1 to 10, then 1000, 2000 and so on.
    if (failures <= 10 || failures % 1000 == 0)
        logPipeline ("frame skipped after an error (" + juce::String (failures) + " so far): " + juce::String (what));
}

void LoudnessAudioProcessorEditor::leaveStateForToolkit()
{
    // The components' pass and the toolkit draw after the frame from this state: a direct
    // frame's masked alpha, say, would leave what they draw transparent.
    const double scale = openGLContext.getRenderingScale();
    glBindVertexArray (0);
    glBindBuffer (GL_ARRAY_BUFFER, 0);
    glBindBuffer (GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindFramebuffer (GL_FRAMEBUFFER, openGLContext.getFrameBufferID());
    glViewport (0, 0, (GLsizei) (frameWidth.load() * scale), (GLsizei) (frameHeight.load() * scale));
    glUseProgram (0);
    glDisable (GL_BLEND);
    // Cleared along with the scissor, so a later restoreScissor leaves the scissor off.
    shadingLimit = {};
    glDisable (GL_SCISSOR_TEST);
    glDisable (GL_STENCIL_TEST);
    glStencilMask (~0u);
    glColorMask (GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glActiveTexture (GL_TEXTURE0);
}

// Clears a target of the targets' size to an opaque colour, either whole or only in the region's
// rectangles. The rectangles are in pass pixels with y up, as glScissor takes them. The shading
// limit's scissor is restored afterwards.
void LoudnessAudioProcessorEditor::clearTarget (GLuint framebuffer, juce::Colour colour, const juce::RectangleList<int>* region)
{
    glBindFramebuffer (GL_FRAMEBUFFER, framebuffer);
    glViewport (0, 0, targetWidth, targetHeight);
    glClearColor (colour.getFloatRed(), colour.getFloatGreen(), colour.getFloatBlue(), 1.0f);
    if (region == nullptr)
    {
        glClear (GL_COLOR_BUFFER_BIT);
        return;
    }
    // A clear passes the stencil test everywhere: it is cut to the region's rectangles.
    glEnable (GL_SCISSOR_TEST);
    for (const auto& r : *region)
    {
        glScissor (r.getX(), r.getY(), r.getWidth(), r.getHeight());
        glClear (GL_COLOR_BUFFER_BIT);
    }
    restoreScissor();
}

// Puts back the shading limit's scissor, or turns the scissor off when there is no limit. Passes
// call it after setting a scissor of their own.
void LoudnessAudioProcessorEditor::restoreScissor()
{
    if (shadingLimit.isEmpty())
    {
        glDisable (GL_SCISSOR_TEST);
        return;
    }
    glEnable (GL_SCISSOR_TEST);
    glScissor (shadingLimit.getX(), shadingLimit.getY(), shadingLimit.getWidth(), shadingLimit.getHeight());
}

// Clears the window, at the rendering scale, to an opaque colour.
void LoudnessAudioProcessorEditor::clearWindow (juce::Colour colour)
{
    const double scale = openGLContext.getRenderingScale();
    // Also runs on contexts that failed the checks, which may lack framebuffer objects.
    if (glBindFramebuffer != nullptr)
        glBindFramebuffer (GL_FRAMEBUFFER, openGLContext.getFrameBufferID());
    glViewport (0, 0, (GLsizei) (frameWidth.load() * scale), (GLsizei) (frameHeight.load() * scale));
    glClearColor (colour.getFloatRed(), colour.getFloatGreen(), colour.getFloatBlue(), 1.0f);
    glClear (GL_COLOR_BUFFER_BIT);
}

// Render thread, under renderLock. Draws one frame into the window and reports through
// frameAnimating whether another frame is needed soon.
void LoudnessAudioProcessorEditor::renderFrame (bool frameRequested)
{
    const juce::ScopedNoDenormals noDenormals;
    const std::lock_guard lock (renderLock);
    // Until the frame has drawn all it could, the next one may show more.
    frameAnimating = true;
    backgroundPassDrawn = false;
    lastFrameBackgroundPass = false;

    rasterLayersDeferred = false;

    auto* engine = getLoudness();
    auto* manager = getLookAndFeelManager();
    // The opaque accent colour, used for every clear of the frame; black when there is no manager.
    frameAccent = manager != nullptr ? manager->getAccentColour().withAlpha (1.0f) : juce::Colours::black;

    // Only this early return stops the animation. The returns below leave frameAnimating true, so
    // frames keep coming until the engine, the targets and the images are all there.
    if (! glUsable)
    {
        clearWindow (frameAccent);
        frameAnimating = false;
        return;
    }
    if (engine == nullptr || manager == nullptr)
    {
        clearWindow (juce::Colours::black);
        return;
    }

    // Cheap when the targets are current; otherwise they are made anew here, on the frame's
    // thread.
    createRenderTargets();
    if (targets[0].framebuffer == 0) // no colour format could be rendered into
    {
        clearWindow (frameAccent);
        return;
    }

    glBindVertexArray (meshVertexArray);
    glDisable (GL_DEPTH_TEST);
    glDisable (GL_SCISSOR_TEST);

    // Held for the whole frame: the images stay valid even if another thread replaces a slot.
    const auto panelImage = manager->getImage (1, true);
    const auto meterImage = manager->getImage (2, true);
    const FrameTextures textures { textureOf (meterImage), textureOf (panelImage), textureOf (overlayImage) };
    // A slot not backed by an OpenGL image has the manager make its images again, and this frame
    // shows the accent colour.
    if (textures.meter == 0 || textures.panel == 0 || textures.overlay == 0)
    {
        manager->invalidateImages();
        glBindVertexArray (0);
        clearWindow (frameAccent);
        return;
    }

    updateLights (textures, panelImage, meterImage);
    const auto plan = planFrame (*engine);
    // Capture frames start at full fade.
    if (plan.capture)
        fadeLevel = 1.0f;

    if (plan.capture && ! frameRequested)
    {
        // Between requested capture frames the last composite is shown again.
        blit (targets[2].framebuffer, plan.window, plan.windowWidth, plan.windowHeight);
    }
    else
    {
        const bool panel = engine->getFloat (PLUGIN_PARAM_FLOAT_PANEL_PARAM1) > 0.0f;
        // The scene path needs a direct frame with scene keeping on. When it cannot make its
        // target it returns false, and the frame is drawn the layered way instead.
        if (! (plan.direct && sceneKeeping.load() && drawScene (plan, textures, panel)))
        {
            drawLayers (plan, textures, panel);
            composeFrame (plan, textures, panel);
        }
        // The target drawn as current becomes the next frame's previous. With pingPong at 0, this
        // frame draws target 0 and reads target 1; the next draws target 1 and reads target 0.
        pingPong = plan.previous;
    }

    const bool fading = fadeLevel < 1.0f;
    // Fades in by 0.05 a frame, so from 0.5 it takes ten frames to reach 1.
    fadeLevel = std::min (fadeLevel + 0.05f, 1.0f);
    // The delta field moves with the clock and reads the frame before; milk mode draws the
    // layers into the frame the next one starts from.
    frameAnimating = fading || plan.delta || plan.capture || plan.milk;
    lastFrameBackgroundPass = backgroundPassDrawn;
    leaveStateForToolkit();
}

// Window and target sizes are in pixels at the rendering scale, and the delta type is clamped to a
// program that exists.
LoudnessAudioProcessorEditor::FramePlan LoudnessAudioProcessorEditor::planFrame (Loudness& engine) const
{
    FramePlan plan;
    const double scale = openGLContext.getRenderingScale();
    plan.windowWidth = (int) (frameWidth.load() * scale);
    plan.windowHeight = (int) (frameHeight.load() * scale);
    plan.window = openGLContext.getFrameBufferID();
    plan.current = pingPong;
    plan.previous = 1 - pingPong;
    plan.deltaType = juce::jlimit (0, numDeltaPrograms - 1, engine.getInt (PLUGIN_PARAM_INT_DELTA_FIELD_TYPE));
    plan.delta = engine.getBool (PLUGIN_PARAM_BOOL_DELTA_FIELD) || engine.getBool (PLUGIN_PARAM_BOOL_VIBE_CHECK);
    plan.milk = engine.getBool (PLUGIN_PARAM_BOOL_MILK_MODE);
    plan.capture = isCaptureRun();
    // A large frame is composed in targets[2] and then blitted to the window. That covers targets
    // of another size, targets of more than 8 bits, and capture frames, which read the composite
    // back from targets[2].
    plan.large = targetWidth > plan.windowWidth || targetHeight > plan.windowHeight || targetPrecision > 8 || plan.capture;
    // Without a delta field or milk mode no frame reads the one before: the feedback pass and
    // the layers go straight into a window of the targets' size, with no target and no copy.
    plan.direct = ! plan.delta && ! plan.milk && ! plan.large && targetWidth == plan.windowWidth && targetHeight == plan.windowHeight;
    return plan;
}

// Draws the feedback pass and the raster layers. Direct frames draw into the window; the others
// draw into the current target and read the previous one.
void LoudnessAudioProcessorEditor::drawLayers (const FramePlan& plan, const FrameTextures& textures, bool panel)
{
    if (plan.direct)
    {
        // With the panel, the background pass writes every pixel of the window before the layers
        // (the panel pass then draws only its ring around the view, which the layers may reach).
        // Otherwise the window is cleared and the feedback pass shades the view.
        const auto areas = panelAreas();
        backgroundPassDrawn = panel && passClipping.load() && backgroundPassOn.load() && ! areas.outer.isEmpty()
                           && backgroundPass (plan.window, textures, areas);
        if (! backgroundPassDrawn)
            clearWindow (frameAccent);
        // The window keeps an opaque alpha whatever the passes write there.
        glColorMask (GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
        if (! backgroundPassDrawn)
            feedbackPass (plan.previous, plan.window, textures, false, plan.deltaType, true);
        rasterPass (plan.window, textures);
        glColorMask (GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // The next frame that reads its predecessor starts from a cleared target, as after a new
        // context.
        targetsBehind = true;
        return;
    }

    const auto previous = targets[(size_t) plan.previous].framebuffer;
    const auto current = targets[(size_t) plan.current].framebuffer;
    // After direct frames the previous target holds nothing usable, so it is cleared once to the
    // accent colour before it is read.
    if (targetsBehind)
    {
        glBindFramebuffer (GL_FRAMEBUFFER, previous);
        glViewport (0, 0, targetWidth, targetHeight);
        glClearColor (frameAccent.getFloatRed(), frameAccent.getFloatGreen(), frameAccent.getFloatBlue(), 1.0f);
        glClear (GL_COLOR_BUFFER_BIT);
        targetsBehind = false;
    }
    // In milk mode the layers go into the previous target before the feedback pass reads it, so
    // they become part of the feedback. Otherwise they are drawn over the feedback's result.
    if (plan.milk)
    {
        rasterPass (previous, textures);
        feedbackPass (plan.previous, current, textures, plan.delta, plan.deltaType);
    }
    else
    {
        feedbackPass (plan.previous, current, textures, plan.delta, plan.deltaType);
        rasterPass (current, textures);
    }
}

// Adds the panel, thresholds, underlays and 2-D layer over the layers, in a composite that is
// targets[2] for large frames and the window otherwise. A large frame is blitted to the window at
// the end.
void LoudnessAudioProcessorEditor::composeFrame (const FramePlan& plan, const FrameTextures& textures, bool panel)
{
    const GLuint composite = plan.large ? targets[2].framebuffer : plan.window;
    const int width = plan.large ? targetWidth : plan.windowWidth;
    const int height = plan.large ? targetHeight : plan.windowHeight;

    // A direct frame has already drawn its layers into the window.
    if (! plan.direct)
        blit (targets[(size_t) plan.current].framebuffer, composite, width, height);
    glBindFramebuffer (GL_FRAMEBUFFER, composite);
    glViewport (0, 0, width, height);
    if (panel)
        panelPass (width, height);
    thresholdPass (width, height, textures);
    // Redraws or keeps the 2-D layer's image, and gathers the underlays that are composited below.
    overlayImagePass();
    // Drawing the 2-D layer bound its own framebuffer, clip and vertex data.
    glDisable (GL_SCISSOR_TEST);
    glBindFramebuffer (GL_FRAMEBUFFER, composite);
    glViewport (0, 0, width, height);
    glBindVertexArray (meshVertexArray);
    // Underlays come before the 2-D layer, so the layer blends over them.
    underlayPass (width, height);
    overlayCompositePass (width, height, textures);
    // planFrame makes every capture frame large, so the composite read back here is targets[2].
    if (plan.capture)
    {
        const auto& state = processor.getCaptureFrameState();
        if (state.videoWrite || state.screenshot)
            writeCaptureFrame (width, height);
    }
    if (plan.large)
        blit (targets[2].framebuffer, plan.window, plan.windowWidth, plan.windowHeight);
}

//==============================================================================
bool LoudnessAudioProcessorEditor::createScene()
{
    // Makes the scene's colour texture and depth-stencil buffer at the targets' size, or keeps
    // them when the size is unchanged. Returns false, with everything released, when the
    // framebuffer is incomplete or its setup raised an error.
    if (sceneFramebuffer != 0 && sceneWidth == targetWidth && sceneHeight == targetHeight)
        return true;
    releaseScene();
    // Errors left by earlier calls are drained, so the check below sees only these.
    while (glGetError() != GL_NO_ERROR)
    {
    }
    glGenTextures (1, &sceneTexture);
    glBindTexture (GL_TEXTURE_2D, sceneTexture);
    glTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA8, targetWidth, targetHeight, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture (GL_TEXTURE_2D, 0);
    glGenRenderbuffers (1, &sceneStencil);
    glBindRenderbuffer (GL_RENDERBUFFER, sceneStencil);
    // The stencil masks drawScene's partial redraws.
    glRenderbufferStorage (GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, targetWidth, targetHeight);
    glBindRenderbuffer (GL_RENDERBUFFER, 0);
    glGenFramebuffers (1, &sceneFramebuffer);
    glBindFramebuffer (GL_FRAMEBUFFER, sceneFramebuffer);
    glFramebufferTexture2D (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, sceneTexture, 0);
    glFramebufferRenderbuffer (GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, sceneStencil);
    const bool complete = glCheckFramebufferStatus (GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE && glGetError() == GL_NO_ERROR;
    // The window's framebuffer is bound again whichever way the check went.
    glBindFramebuffer (GL_FRAMEBUFFER, openGLContext.getFrameBufferID());
    if (! complete)
    {
        releaseScene();
        return false;
    }
    sceneWidth = targetWidth;
    sceneHeight = targetHeight;
    return true;
}

// Marking the scene invalid makes the next scene draw whole.
void LoudnessAudioProcessorEditor::releaseScene()
{
    if (sceneFramebuffer != 0)
        glDeleteFramebuffers (1, &sceneFramebuffer);
    if (sceneTexture != 0)
        glDeleteTextures (1, &sceneTexture);
    if (sceneStencil != 0)
        glDeleteRenderbuffers (1, &sceneStencil);
    sceneFramebuffer = sceneTexture = sceneStencil = 0;
    sceneWidth = sceneHeight = 0;
    sceneValid = false;
}

namespace
{
/** FNV-1a over the bytes of each value. */
struct KeyHash
{
    // The 64-bit offset basis of FNV-1a; each byte is mixed in with its 64-bit prime.
    std::uint64_t value = 0xcbf29ce484222325ull;
    void bytes (const void* data, size_t size)
    {
        const auto* p = static_cast<const unsigned char*> (data);
        for (size_t i = 0; i < size; ++i)
            value = (value ^ p[i]) * 0x100000001b3ull;
    }
    // Each value's bytes, in the order given, as they lie in memory.
    template <typename... T>
    void add (const T&... values)
    {
        (bytes (&values, sizeof (values)), ...);
    }
    // Rectangles and colours are hashed by their coordinates and ARGB value.
    void add (juce::Rectangle<float> r) { add (r.getX(), r.getY(), r.getWidth(), r.getHeight()); }
    void add (juce::Colour c) { add (c.getARGB()); }
};
} // namespace

// Hashes everything the scene's passes read except the layers' texels, scroll and dot. An equal
// key lets drawScene redraw only where the tiles say so; any other change redraws the whole scene.
std::uint64_t LoudnessAudioProcessorEditor::sceneInputKey (const FrameTextures& textures, bool panel)
{
    KeyHash key;
    auto* engine = getLoudness();
    auto* manager = getLookAndFeelManager();
    // The sizes, switches, view, pointer and images every pass reads, ...
    key.add (targetWidth, targetHeight, frameWidth.load(), frameHeight.load(), openGLContext.getRenderingScale());
    key.add (panel, passClipping.load(), backgroundPassOn.load(), underlaysTaken.load(), fadeLevel);
    // framesFailed is in the key, so the scene after a failed frame is drawn whole.
    key.add (textures.meter, textures.panel, textures.overlay, lightsReady, lightsDrawn.load(), contextsCreated.load(),
             framesFailed.load());
    key.add (viewX.load(), viewY.load(), viewWidth.load(), viewHeight.load(), viewCentreX.load(), viewCentreY.load());
    // The pointer is hashed in whole pixels, so a move within one pixel keeps the key.
    key.add (std::round (mouseX.load()), std::round (mouseY.load()));
    key.add (frameAccent);
    // ... the colours and parameters of the common uniforms, ...
    if (manager != nullptr)
    {
        key.add (manager->getAccentColour());
        for (int colour = 0; colour < 4; ++colour)
            key.add (manager->getColour (colour));
    }
    if (engine != nullptr)
    {
        key.add (engine->getBool (PLUGIN_PARAM_BOOL_PREFER_DARK), engine->getBool (PLUGIN_PARAM_BOOL_BAR_MODE),
                 engine->getBool (PLUGIN_PARAM_BOOL_MILK_MODE));
        for (const auto param : { PLUGIN_PARAM_FLOAT_PANEL_PARAM1, PLUGIN_PARAM_FLOAT_PANEL_PARAM2, PLUGIN_PARAM_FLOAT_PANEL_PARAM3,
                                  PLUGIN_PARAM_FLOAT_SHADER_PARAM1, PLUGIN_PARAM_FLOAT_SHADER_PARAM2, PLUGIN_PARAM_FLOAT_SHADER_PARAM3 })
            key.add (engine->getFloat (param));
    }
    // ... the 2-D layer and its underlays, the markers, ...
    key.add (overlaysDrawn.load(), renderListChanges, rasterGeneration);
    // A redrawn 2-D layer, a change of renderers or new raster storage changes the key. Each
    // underlay counts by its pixel address, generation, origin and the address of its areas.
    for (const auto& underlay : frameUnderlays)
        key.add (underlay.image->getPixelData(), underlay.generation, underlay.origin.x, underlay.origin.y, underlay.areas);
    // The markers count by the bytes of their vertices and indices.
    key.bytes (markerMesh.getVertexData().data(), markerMesh.getVertexData().size() * sizeof (float));
    key.bytes (markerMesh.getIndices().data(), markerMesh.getIndices().size() * sizeof (std::uint32_t));
    // ... and the layers but their texels, scroll and dot.
    key.add (rasterLayersUsed);
    for (size_t k = 0; k < rasterLayersUsed; ++k)
    {
        const auto& layer = rasterLayers[k];
        const auto& r = layer.request;
        key.add (r.overscan);
        key.add (r.inner);
        key.add (r.outer);
        key.add (r.colour);
        key.add (r.bandColour);
        key.add (r.texelCount, r.vertical, r.notDelta, r.shaderParameterSwitch, r.dotted, r.traceDot, r.opacity, r.bandLow, r.bandHigh,
                 r.bandOn);
        key.add (layer.row, layer.variant, layer.barMode, layer.tiled);
    }
    return key.value;
}

// Used for direct frames with scene keeping on. The frame is drawn into the scene target, only
// where tiles changed when the last scene can be reused, and the scene is then copied to the
// window. Returns false only when the scene target cannot be made.
bool LoudnessAudioProcessorEditor::drawScene (const FramePlan& windowPlan, const FrameTextures& textures, bool panel)
{
    if (! createScene())
        return false;
    // Other frames leave the scene as it is; one that fails partway leaves it invalid.
    const bool sceneKept = sceneValid;
    sceneValid = false;
    auto plan = windowPlan;
    // The passes draw into the scene, while windowPlan keeps the window for the copy at the end.
    plan.window = sceneFramebuffer;
    const int width = targetWidth, height = targetHeight;

    // What the renderers draw, in the order of the passes that draw it: the layers (prepared,
    // drawn later), the markers, the 2-D layer.
    glBindFramebuffer (GL_FRAMEBUFFER, sceneFramebuffer);
    glViewport (0, 0, width, height);
    bindTexture (0, GL_TEXTURE_BUFFER, rasterTexture);
    // The renderers prepare their layers and markers now, and rasterPass later draws the prepared
    // layers from rasterLayers.
    rasterRowsUsed = 0;
    rasterLayersUsed = 0;
    rasterLayersDeferred = true;
    {
        const std::lock_guard lock (renderListLock);
        for (auto* renderer : renderers)
            renderer->drawRasterFX (textures.meter, rasterTexture);
        mesh.clear (false);
        for (auto* renderer : renderers)
            renderer->beginFrame();
    }
    bindTexture (0, GL_TEXTURE_BUFFER, 0);
    // A copy, because the mesh is reused by other draws before thresholdPass draws the markers.
    markerMesh = mesh;
    overlayImagePass();
    // Drawing the 2-D layer bound its own framebuffer, clip and vertex data.
    glDisable (GL_SCISSOR_TEST);
    glDisable (GL_STENCIL_TEST);
    glColorMask (GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBindVertexArray (meshVertexArray);

    // Each layer's tiles; the scene is redrawn only in part when every layer reports tiles.
    frameTiles.resize (rasterLayersUsed);
    bool tiled = true;
    for (size_t k = 0; k < rasterLayersUsed; ++k)
    {
        frameTiles[k] = rasterLayers[k].tiles;
        tiled = tiled && rasterLayers[k].tiled;
    }
    const auto key = sceneInputKey (textures, panel);
    // The scene is redrawn in part only when the last scene was finished, every layer is tiled,
    // the key is unchanged and the layer count matches. The region comes from the last scene's
    // tiles and this frame's.
    const bool inPart = sceneKept && tiled && key == sceneKey && frameTiles.size() == sceneTiles.size();
    const juce::RectangleList<int>* region = nullptr;
    if (inPart)
    {
        LoudnessRedrawRegion::between (sceneTiles, frameTiles, { 0, 0, width, height }, sceneRegion);
        region = &sceneRegion;
    }
    glBindFramebuffer (GL_FRAMEBUFFER, sceneFramebuffer);
    glViewport (0, 0, width, height);
    // A region with pixels is marked in the stencil; an empty region means nothing is redrawn.
    if (region != nullptr && ! region->isEmpty())
    {
        // Every pass below draws only where the stencil holds 1.
        auto* slot = useProgram (overlayProgram, "overlay");
        if (slot == nullptr)
        {
            // Without the overlay program the stencil cannot be drawn, so the scene is redrawn
            // whole.
            region = nullptr;
        }
        else
        {
            // The driver skips what lies outside the scissor; the stencil alone is tested pixel
            // by pixel. Outside the box the stencil is left as it was: nothing is drawn there.
            shadingLimit = region->getBounds();
            restoreScissor();
            glStencilMask (0xff);
            glClearStencil (0);
            glClear (GL_STENCIL_BUFFER_BIT);
            glEnable (GL_STENCIL_TEST);
            glStencilFunc (GL_ALWAYS, 1, 0xff);
            glStencilOp (GL_KEEP, GL_KEEP, GL_REPLACE);
            // With colour writes off, the rectangles only set the stencil to 1.
            glColorMask (GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            glDisable (GL_BLEND);
            mesh.clear (false);
            for (const auto& r : *region)
                addMeshRect ((float) r.getX(), (float) r.getY(), (float) r.getWidth(), (float) r.getHeight(), juce::Colours::white, 0, 0.0f,
                             0.0f);
            mesh.draw (meshVertexBuffer, meshIndexBuffer, meshVertexBytes, meshIndexBytes, *slot->attributes);
            glColorMask (GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            // From here on, pixels pass only where the stencil is 1, and the stencil itself stays
            // as it is.
            glStencilFunc (GL_EQUAL, 1, 0xff);
            glStencilOp (GL_KEEP, GL_KEEP, GL_KEEP);
            glStencilMask (0);
        }
    }

    // Drawn when the scene is redrawn whole or the region has pixels.
    if (region == nullptr || ! region->isEmpty())
    {
        // The direct frame's passes as drawLayers and composeFrame draw them, into the scene.
        const auto areas = panelAreas();
        backgroundPassDrawn = panel && passClipping.load() && backgroundPassOn.load() && ! areas.outer.isEmpty()
                           && backgroundPass (plan.window, textures, areas);
        // With a region, only its rectangles are cleared; a null region clears the whole scene.
        if (! backgroundPassDrawn)
            clearTarget (plan.window, frameAccent, region);
        glColorMask (GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
        if (! backgroundPassDrawn)
            feedbackPass (plan.previous, plan.window, textures, false, plan.deltaType, true);
        rasterPass (plan.window, textures);
        glColorMask (GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        targetsBehind = true;

        glBindFramebuffer (GL_FRAMEBUFFER, plan.window);
        glViewport (0, 0, width, height);
        if (panel)
            panelPass (width, height);
        // Uses the markers prepared above, so the renderers' beginFrame is not called a second
        // time.
        thresholdPass (width, height, textures, &markerMesh);
        restoreScissor();
        glBindFramebuffer (GL_FRAMEBUFFER, plan.window);
        glViewport (0, 0, width, height);
        glBindVertexArray (meshVertexArray);
        underlayPass (width, height);
        overlayCompositePass (width, height, textures);
    }
    else
    {
        // Nothing changed: no pass draws, the underlays are left as they were handed over.
        frameUnderlays.clear();
    }
    rasterLayersDeferred = false;
    shadingLimit = {};
    glDisable (GL_SCISSOR_TEST);
    glDisable (GL_STENCIL_TEST);
    glStencilMask (~0u);

    // Statistics: the pixels redrawn, which is the region's area for a partial redraw or the whole
    // scene otherwise.
    std::uint64_t area = 0;
    if (region != nullptr)
        for (const auto& r : *region)
            area += (std::uint64_t) r.getWidth() * (std::uint64_t) r.getHeight();
    if (region != nullptr)
    {
        ++scenesDrawnInPart;
        scenePixelsRedrawn += area;
    }
    else
    {
        ++scenesDrawnWhole;
        scenePixelsRedrawn += (std::uint64_t) width * (std::uint64_t) height;
    }

    // Copied as it is into the window.
    glBindFramebuffer (GL_READ_FRAMEBUFFER, sceneFramebuffer);
    glBindFramebuffer (GL_DRAW_FRAMEBUFFER, windowPlan.window);
    // On a direct frame the scene and the window are the same size, so this copies pixel for
    // pixel.
    glBlitFramebuffer (0, 0, width, height, 0, 0, windowPlan.windowWidth, windowPlan.windowHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer (GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer (GL_DRAW_FRAMEBUFFER, 0);

    // The last scene's tiles become this frame's; frameTiles holds the old ones only until it is
    // refilled.
    sceneTiles.swap (frameTiles);
    sceneKey = key;
    // Valid only once a scene has been drawn and copied through.
    sceneValid = true;
    return true;
}

//==============================================================================
void LoudnessAudioProcessorEditor::createRenderTargets()
{
    // A copy: the lock is not held while images are decoded and targets are made.
    const LoudnessUserSettings settings = *LoudnessUserSettings::access();
    auto* manager = getLookAndFeelManager();

    const double scale = openGLContext.getRenderingScale();
    // Sizes are the editor's at the rendering scale, from 1 up to the largest texture: 1000 wide
    // at 1.5 gives 1500, and 20000 with a limit of 16384 gives 16384.
    const int limit = maxTextureSize > 0 ? (int) maxTextureSize : 16384;
    const int width = juce::jlimit (1, limit, (int) (frameWidth.load() * scale));
    const int height = juce::jlimit (1, limit, (int) (frameHeight.load() * scale));

    // While any image slot is invalid, or no context is current, the targets count as not current
    // and are rebuilt at each call.
    bool imagesReady = manager != nullptr && juce::OpenGLContext::getCurrentContext() != nullptr;
    for (int slot = 0; imagesReady && slot < PluginLookAndFeelManager::numImageSlots; ++slot)
        imagesReady = manager->getImage (slot, true).isValid();

    // Kept when the size, the precision setting and the images are unchanged. Otherwise every
    // size-dependent object is released and rebuilt, the formats of the chosen precision are
    // tried, and the raster buffer and overlay image are made.
    const bool current = imagesReady && width == targetWidth && height == targetHeight && settings.renderBPP == targetRenderBPP
                      && targets[0].framebuffer != 0;
    if (! current)
    {
        releaseRenderTargets();

        // The mesh's vertex array and empty buffers, with the mesh's viewport set to the targets'
        // size.
        glGenVertexArrays (1, &meshVertexArray);
        glGenBuffers (1, &meshVertexBuffer);
        glGenBuffers (1, &meshIndexBuffer);
        glBindVertexArray (meshVertexArray);
        mesh.setViewport (width, height);
        mesh.clear (false);
        glBindBuffer (GL_ARRAY_BUFFER, meshVertexBuffer);
        glBufferData (GL_ARRAY_BUFFER, 0, nullptr, GL_DYNAMIC_DRAW);
        glBindBuffer (GL_ELEMENT_ARRAY_BUFFER, meshIndexBuffer);
        glBufferData (GL_ELEMENT_ARRAY_BUFFER, 0, nullptr, GL_DYNAMIC_DRAW);
        glBindVertexArray (0);
        glBindBuffer (GL_ARRAY_BUFFER, 0);
        glBindBuffer (GL_ELEMENT_ARRAY_BUFFER, 0);

        // The first format of the precision that this driver can render into.
        const auto candidates = LoudnessGLSupport::candidateFormats (settings.renderBPP);
        const LoudnessGLSupport::TargetFormat* chosen = nullptr;
        for (const auto& format : candidates)
        {
            // Each format starts with no pending error, so any failure belongs to that format.
            while (glGetError() != GL_NO_ERROR)
            {
            }
            bool complete = true;
            for (auto& target : targets)
            {
                glGenTextures (1, &target.texture);
                glBindTexture (GL_TEXTURE_2D, target.texture);
                glTexImage2D (GL_TEXTURE_2D, 0, format.internalFormat, width, height, 0, format.format, format.type, nullptr);
                setClampedSampling (GL_LINEAR);
                glGenFramebuffers (1, &target.framebuffer);
                glBindFramebuffer (GL_FRAMEBUFFER, target.framebuffer);
                glFramebufferTexture2D (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture, 0);
                // Every target must be complete, and each is cleared to the opaque accent colour.
                complete = complete && glCheckFramebufferStatus (GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
                glViewport (0, 0, width, height);
                glClearColor (frameAccent.getFloatRed(), frameAccent.getFloatGreen(), frameAccent.getFloatBlue(), 1.0f);
                glClear (GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            }
            glBindTexture (GL_TEXTURE_2D, 0);
            glBindFramebuffer (GL_FRAMEBUFFER, openGLContext.getFrameBufferID());
            // The first format whose targets are all complete with no error is kept; otherwise its
            // objects are deleted and the next format is tried. If none works,
            // targets[0].framebuffer stays 0 and renderFrame clears to the accent colour.
            if (complete && glGetError() == GL_NO_ERROR)
            {
                chosen = &format;
                break;
            }
            for (auto& target : targets)
            {
                glDeleteFramebuffers (1, &target.framebuffer);
                glDeleteTextures (1, &target.texture);
                target = {};
            }
        }

        const juce::String formatName = chosen != nullptr ? chosen->name : "none";
        // Logged whenever the first candidate was not the one chosen, including when none was.
        if (chosen != &candidates.getReference (0))
            logPipeline (juce::String ("render targets of ") + candidates.getReference (0).name + " cannot be rendered into here; "
                         + (chosen != nullptr ? "using " + formatName : juce::String ("no format is renderable")));
        targetWidth = width;
        targetHeight = height;
        targetPrecision = chosen != nullptr ? chosen->precision : 0;
        targetRenderBPP = settings.renderBPP;
        renderWidth = width;
        renderHeight = height;
        {
            const std::lock_guard reportGuard (reportLock);
            renderTargetFormat = formatName;
        }

        glGenBuffers (1, &rasterBuffer);
        glBindBuffer (GL_TEXTURE_BUFFER, rasterBuffer);
        // RGBA32F texels take 16 bytes each, with width texels for each of rasterRowCapacity rows,
        // and the CPU copy holds four floats per texel. At 1500 wide that is 24000 bytes a row.
        glBufferData (GL_TEXTURE_BUFFER, (GLsizeiptr) width * 16 * rasterRowCapacity, nullptr, GL_DYNAMIC_DRAW);
        rasterTexels.assign ((size_t) width * 4 * rasterRowCapacity, 0.0f);
        glGenTextures (1, &rasterTexture);
        glBindTexture (GL_TEXTURE_BUFFER, rasterTexture);
        glTexBuffer (GL_TEXTURE_BUFFER, GL_RGBA32F, rasterBuffer);
        glBindTexture (GL_TEXTURE_BUFFER, 0);
        glBindBuffer (GL_TEXTURE_BUFFER, 0);
        // Part of the scene key: new raster storage means a whole scene.
        ++rasterGeneration;

        overlayKeyValid = false;
        // The 2-D layer's image has the editor's size in logical pixels. compositeLayer scales it
        // to the pass, by 2 at a rendering scale of 2.
        overlayImage = juce::Image (juce::Image::ARGB, std::max (1, frameWidth.load()), std::max (1, frameHeight.load()), true,
                                    juce::OpenGLImageType());
        if (isCaptureRun())
            createCaptureImages();
        // The look-and-feel images of this context stay: they do not depend on the frame's size
        // or precision, and drawing them anew takes hundreds of milliseconds on a software
        // driver, while the toolkit keeps the message thread locked for the frame. Missing ones
        // are made below, broken ones are dropped by the frame.
        postUpdate (true);
    }

    // The toolkit draws the images with the vertex array that is bound, and a core context
    // draws nothing without one.
    GLint boundVertexArray = 0;
    // The vertex array binding is saved before the load and restored after it.
    glGetIntegerv (GL_VERTEX_ARRAY_BINDING, &boundVertexArray);
    glBindVertexArray (meshVertexArray);
    if (manager != nullptr && CaptureBackgroundImages::load (*manager, settings))
        postUpdate (true);
    glBindVertexArray ((GLuint) boundVertexArray);
}

//==============================================================================
LoudnessShaderSlot* LoudnessAudioProcessorEditor::useProgram (int index, const char* pass, bool lit)
{
    // The lit variant is used when it is asked for, the lights are drawn, and both it and the
    // plain program are built; otherwise the plain program is used. A plain program that did not
    // build is logged once for its slot, and callers skip their pass on null.
    if (auto& variant = litPrograms[(size_t) index]; lit && lightsReady && variant.isReady() && programs[(size_t) index].isReady())
    {
        variant.program->use();
        return &variant;
    }
    auto& slot = programs[(size_t) index];
    if (! slot.isReady())
    {
        if (! slot.skipReported)
        {
            slot.skipReported = true;
            logPipeline (juce::String (pass) + " pass skipped: program " + slot.name + " did not build");
        }
        return nullptr;
    }
    slot.program->use();
    return &slot;
}

// Draws the light program into an RG32F texture of the targets' size, which lit programs read on
// unit 3. The texture is kept while the size and the pixel data of the panel and meter images stay
// the same.
void LoudnessAudioProcessorEditor::updateLights (const FrameTextures& textures, const juce::Image& panelImage,
                                                 const juce::Image& meterImage)
{
    if (lightsReady && lightsWidth == targetWidth && lightsHeight == targetHeight
        && lightsPanelImage.getPixelData() == panelImage.getPixelData() && lightsMeterImage.getPixelData() == meterImage.getPixelData())
        return;
    lightsReady = false;
    // A light target that failed stays off for the rest of the context, and useProgram then falls
    // back to the plain programs.
    if (! lightsProgram.isReady() || lightsUnavailable)
        return;

    if (lightTexture == 0 || lightsWidth != targetWidth || lightsHeight != targetHeight)
    {
        releaseLights();
        while (glGetError() != GL_NO_ERROR)
        {
        }
        glGenTextures (1, &lightTexture);
        glBindTexture (GL_TEXTURE_2D, lightTexture);
        glTexImage2D (GL_TEXTURE_2D, 0, GL_RG32F, targetWidth, targetHeight, 0, GL_RG, GL_FLOAT, nullptr);
        setClampedSampling (GL_NEAREST);
        glBindTexture (GL_TEXTURE_2D, 0);
        glGenFramebuffers (1, &lightFramebuffer);
        glBindFramebuffer (GL_FRAMEBUFFER, lightFramebuffer);
        glFramebufferTexture2D (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, lightTexture, 0);
        const bool complete = glCheckFramebufferStatus (GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE && glGetError() == GL_NO_ERROR;
        glBindFramebuffer (GL_FRAMEBUFFER, openGLContext.getFrameBufferID());
        if (! complete)
        {
            // The passes read the textures themselves, as before, for the life of this context.
            releaseLights();
            lightsUnavailable = true;
            return;
        }
        lightsWidth = targetWidth;
        lightsHeight = targetHeight;
    }

    // The light program's own samples, at the pixels the passes of this size shade.
    glBindFramebuffer (GL_FRAMEBUFFER, lightFramebuffer);
    // Unit 3 is unbound, so the light texture is not sampled while it is being drawn into.
    bindTexture (3, GL_TEXTURE_2D, 0);
    bindTexture (2, GL_TEXTURE_2D, textures.meter);
    bindTexture (1, GL_TEXTURE_2D, textures.panel);
    glActiveTexture (GL_TEXTURE0);
    glDisable (GL_BLEND);
    glDisable (GL_SCISSOR_TEST);
    glViewport (0, 0, targetWidth, targetHeight);
    lightsProgram.program->use();
    setCommonUniforms (*lightsProgram.uniforms, targetWidth, targetHeight, false, 0.0f, 0.0f, 1.0f);
    drawQuad (lightsProgram);
    glBindFramebuffer (GL_FRAMEBUFFER, openGLContext.getFrameBufferID());
    // The images are kept so their pixel data can be compared on the next frame.
    lightsPanelImage = panelImage;
    lightsMeterImage = meterImage;
    lightsReady = true;
    ++lightsDrawn;
}

void LoudnessAudioProcessorEditor::releaseLights()
{
    if (lightFramebuffer != 0)
        glDeleteFramebuffers (1, &lightFramebuffer);
    if (lightTexture != 0)
        glDeleteTextures (1, &lightTexture);
    lightFramebuffer = lightTexture = 0;
    lightsWidth = lightsHeight = 0;
    // With lightsReady false, every lit request gets the plain program.
    lightsReady = false;
    lightsPanelImage = {};
    lightsMeterImage = {};
}

// Draws what mesh.clear (true) leaves in the mesh with the slot's attributes; the passes use this
// as their quad over the viewport.
void LoudnessAudioProcessorEditor::drawQuad (const LoudnessShaderSlot& slot)
{
    mesh.clear (true);
    mesh.draw (meshVertexBuffer, meshIndexBuffer, meshVertexBytes, meshIndexBytes, *slot.attributes);
}

// Draws the previous frame's target, bound on unit 0, through the feedback or delta program into a
// target or the window. Blending is off, so every shaded pixel is replaced.
void LoudnessAudioProcessorEditor::feedbackPass (int from, GLuint into, const FrameTextures& textures, bool delta, int deltaType,
                                                 bool clipToView)
{
    glBindFramebuffer (GL_FRAMEBUFFER, into);
    bindTexture (2, GL_TEXTURE_2D, textures.meter);
    bindTexture (1, GL_TEXTURE_2D, textures.panel);
    bindTexture (3, GL_TEXTURE_2D, lightTexture);
    bindTexture (0, GL_TEXTURE_2D, targets[(size_t) from].texture);
    glDisable (GL_BLEND);
    glViewport (0, 0, targetWidth, targetHeight);

    // Delta programs are numbered from firstDeltaProgram, one per type, so type 2 uses
    // firstDeltaProgram + 2.
    if (auto* slot = useProgram (delta ? firstDeltaProgram + deltaType : noDeltaProgram, "feedback", true))
    {
        setCommonUniforms (*slot->uniforms, targetWidth, targetHeight, false, 0.0f, 0.0f, 1.0f);
        bool shaded = true;
        if (clipToView && passClipping.load())
        {
            // The step's own test of the view less its edge (insideHud), a pixel to spare.
            const auto view = viewInPass (targetWidth, targetHeight);
            // The edge is 2 pixels per 1024 of width and per 576 of height. At 2048 by 1152 that
            // is 4 by 4, so a view from x 100 to 900 is scissored from 103 to 897.
            const float ex = 2.0f * (float) targetWidth / 1024.0f, ey = 2.0f * (float) targetHeight / 576.0f;
            shaded = ! view.isEmpty()
                  && scissorTo (view.getX() + ex - 1.0f, view.getY() + ey - 1.0f, view.getRight() - ex + 1.0f, view.getBottom() - ey + 1.0f,
                                targetWidth, targetHeight, shadingLimit);
        }
        if (shaded)
            drawQuad (*slot);
        restoreScissor();
    }
}

// Blends the raster layers into a target or the window, with the raster buffer texture on unit 0;
// the window's framebuffer is bound again afterwards.
void LoudnessAudioProcessorEditor::rasterPass (GLuint into, const FrameTextures& textures)
{
    glBindFramebuffer (GL_FRAMEBUFFER, into);
    bindTexture (2, GL_TEXTURE_2D, textures.meter);
    bindTexture (1, GL_TEXTURE_2D, textures.panel);
    bindTexture (3, GL_TEXTURE_2D, lightTexture);
    bindTexture (0, GL_TEXTURE_BUFFER, rasterTexture);
    glEnable (GL_BLEND);
    glBlendFunc (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glViewport (0, 0, targetWidth, targetHeight);
    if (rasterLayersDeferred)
    {
        // The layers the renderers prepared before the frame's first pass.
        for (size_t k = 0; k < rasterLayersUsed; ++k)
            drawPreparedLayer (rasterLayers[k]);
    }
    else
    {
        // Otherwise the renderers fill the raster rows afresh and draw their layers now.
        rasterRowsUsed = 0;
        rasterLayersUsed = 0;
        const std::lock_guard lock (renderListLock);
        for (auto* renderer : renderers)
            renderer->drawRasterFX (textures.meter, rasterTexture);
    }
    glDisable (GL_BLEND);
    bindTexture (0, GL_TEXTURE_BUFFER, 0);
    glBindFramebuffer (GL_FRAMEBUFFER, openGLContext.getFrameBufferID());
}

// Draws the renderers' 2-D output into the overlay image unless their keys show it would come out
// the same, and gathers their underlays and drawn areas.
void LoudnessAudioProcessorEditor::overlayImagePass()
{
    const std::lock_guard lock (renderListLock);
    frameUnderlays.clear();
    frameUnderlaysListChanges = renderListChanges;

    // The same renderers with the same keys draw the same pixels: the image keeps the last ones.
    auto key = (std::uint64_t) renderListChanges * 0x9e3779b97f4a7c15ull;
    // The key mixes the list's change count with each renderer's key, in order. A renderer
    // answering 0 makes the key unknown, and the image is then drawn on every call.
    bool keyKnown = true;
    for (auto* renderer : renderers)
    {
        const auto rendererKey = renderer->getOverlayKey();
        keyKnown = keyKnown && rendererKey != 0;
        key = (key ^ rendererKey) * 0x100000001b3ull + 0x9e3779b97f4a7c15ull;
    }
    // When the image is kept, only the underlays are gathered again, since the list was cleared
    // above.
    if (keyKnown && overlayKeyValid && key == overlayKey && overlayKeeping.load())
    {
        for (auto* renderer : renderers)
            if (const auto underlay = renderer->getUnderlay(); underlay.image != nullptr && underlay.image->isValid())
                frameUnderlays.push_back (underlay);
        return;
    }

    overlayKeyValid = false;
    // Cleared by the driver: far cheaper than the 2-D renderer filling every pixel.
    if (auto* frameBuffer = juce::OpenGLImageType::getFrameBufferFrom (overlayImage))
        frameBuffer->clear (juce::Colours::transparentBlack);
    {
        juce::Graphics g (overlayImage);
        // An image without a GL framebuffer is cleared by filling it with transparent black,
        // replacing what is there.
        if (juce::OpenGLImageType::getFrameBufferFrom (overlayImage) == nullptr)
        {
            const juce::Graphics::ScopedSaveState state (g);
            g.setColour (juce::Colours::transparentBlack);
            g.getInternalContext().fillRect (overlayImage.getBounds(), true);
        }
        overlayAreas.clear();
        for (auto* renderer : renderers)
        {
            // Each renderer's drawn bounds, clipped to the image, or its own areas within them,
            // are what compositeLayer later shades.
            const auto bounds = renderer->render (g).getIntersection (overlayImage.getBounds());
            if (const auto* areas = renderer->getOverlayAreas())
            {
                for (const auto& area : *areas)
                    overlayAreas.add (area.getIntersection (bounds));
            }
            else
            {
                overlayAreas.add (bounds);
            }
            if (const auto underlay = renderer->getUnderlay(); underlay.image != nullptr && underlay.image->isValid())
                frameUnderlays.push_back (underlay);
        }
    }
    overlayKey = key;
    // After a draw with an unknown key, the next call draws again.
    overlayKeyValid = keyKnown;
    // Part of the scene key, so a redrawn image makes drawScene redraw the whole scene.
    ++overlaysDrawn;
}

// Composites each underlay handed over in this frame and then forgets them all.
void LoudnessAudioProcessorEditor::underlayPass (int width, int height)
{
    // A renderer removed since it handed over its image may have taken the image with it.
    const std::lock_guard lock (renderListLock);
    if (renderListChanges != frameUnderlaysListChanges)
        frameUnderlays.clear();
    for (const auto& underlay : frameUnderlays)
    {
        uploadUnderlay (underlay);
        juce::RectangleList<int> areas;
        // Uses the underlay's own areas, or its whole image, moved by its origin and clipped to
        // the overlay image.
        if (underlay.areas != nullptr)
            for (const auto& area : *underlay.areas)
                areas.addWithoutMerging (area + underlay.origin);
        else
            areas.add (underlay.image->getBounds() + underlay.origin);
        areas.clipTo (overlayImage.getBounds());
        compositeLayer (underlayTexture, width, height, areas);
    }
    frameUnderlays.clear();
}

// Uploads the underlay as a texture laid out like the overlay image. The same pixel address,
// generation, origin and size skip the upload.
void LoudnessAudioProcessorEditor::uploadUnderlay (const Renderer::Underlay& underlay)
{
    const int width = overlayImage.getWidth(), height = overlayImage.getHeight();
    const juce::Image::BitmapData source (*underlay.image, juce::Image::BitmapData::readOnly);
    const UnderlayKey key { source.data, underlay.generation, underlay.origin, width, height };
    if (underlayTexture != 0 && key == uploadedUnderlay)
        return;

    // Laid out as the overlay image's texture: its size, rows bottom up (the composite samples
    // both at the same place).
    std::vector<std::uint32_t> pixels ((size_t) width * (size_t) height, 0);
    const auto area = juce::Rectangle<int> (underlay.origin.x, underlay.origin.y, source.width, source.height)
                          .getIntersection ({ 0, 0, width, height });
    // Rows flip: image row y goes to buffer row height - 1 - y, so in an image 450 high row 0
    // lands in row 449. Pixels outside the underlay stay transparent.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        std::memcpy (&pixels[(size_t) (height - 1 - y) * (size_t) width + (size_t) area.getX()],
                     source.getPixelPointer (area.getX() - underlay.origin.x, y - underlay.origin.y),
                     (size_t) area.getWidth() * sizeof (std::uint32_t));

    if (underlayTexture == 0)
    {
        glGenTextures (1, &underlayTexture);
        glBindTexture (GL_TEXTURE_2D, underlayTexture);
        setClampedSampling (GL_LINEAR);
    }
    glActiveTexture (GL_TEXTURE0);
    glBindTexture (GL_TEXTURE_2D, underlayTexture);
    glPixelStorei (GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei (GL_UNPACK_ROW_LENGTH, 0);
    // The toolkit's ARGB pixels are B, G, R, A in memory.
    glTexImage2D (GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture (GL_TEXTURE_2D, 0);
    uploadedUnderlay = key;
}

// Blends the panel over the composite, lit only at the targets' size. It is drawn as a whole quad
// unless a transparent area can be left out.
void LoudnessAudioProcessorEditor::panelPass (int width, int height)
{
    glEnable (GL_BLEND);
    glBlendFunc (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    bindTexture (3, GL_TEXTURE_2D, lightTexture);
    glActiveTexture (GL_TEXTURE0);
    auto* slot = useProgram (panelProgram, "panel", width == targetWidth && height == targetHeight);
    if (slot == nullptr)
        return;
    setCommonUniforms (*slot->uniforms, width, height, false, 0.0f, 0.0f, 1.0f);

    const auto areas = panelAreas();
    // The mesh is laid out for the targets' size, so a composite of another size gets the whole
    // quad.
    if (areas.transparent.isEmpty() || width != targetWidth || height != targetHeight)
    {
        drawQuad (*slot);
        return;
    }
    // Only the area around the transparent one is drawn, and after the background pass only the
    // ring inside the outer area.
    const auto bounds = backgroundPassDrawn ? areas.outer : juce::Rectangle<int> (0, 0, width, height);
    mesh.clear (false);
    addMeshRing (bounds, areas.transparent);
    mesh.draw (meshVertexBuffer, meshIndexBuffer, meshVertexBytes, meshIndexBytes, *slot->attributes);
}

// The view, in target pixels with y up, is split into a fully transparent inside and the outer
// area the panel's edge can reach. Both are empty when the view is too small.
LoudnessAudioProcessorEditor::PanelAreas LoudnessAudioProcessorEditor::panelAreas() const
{
    // Farther inside the view than its edge width the panel is fully transparent; farther outside
    // it has the panel's colour and alpha at every distance.
    PanelAreas areas;
    const auto view = viewInPass (targetWidth, targetHeight);
    const float edge = std::max (2.0f * (float) targetWidth / 1024.0f, 1.0f);
    // At 1024 wide the edge is 2 and the margin 4. A view of (100, 50, 800, 400) then gives a
    // transparent area from (104, 54) to (896, 446), rounded inward, and an outer area from (96,
    // 46) to (904, 454), rounded outward.
    const float margin = std::ceil (edge) + 2.0f;
    const auto inside = view.reduced (margin);
    if (view.isEmpty() || inside.isEmpty())
        return areas;
    const juce::Rectangle<int> all (0, 0, targetWidth, targetHeight);
    const auto around = view.expanded (margin);
    areas.transparent = juce::Rectangle<int>::leftTopRightBottom ((int) std::ceil (inside.getX()), (int) std::ceil (inside.getY()),
                                                                  (int) std::floor (inside.getRight()), (int) std::floor (inside.getBottom()))
                            .getIntersection (all);
    areas.outer = juce::Rectangle<int>::leftTopRightBottom ((int) std::floor (around.getX()), (int) std::floor (around.getY()),
                                                            (int) std::ceil (around.getRight()), (int) std::ceil (around.getBottom()))
                      .getIntersection (all);
    if (areas.transparent.isEmpty())
        areas = {};
    return areas;
}

// Draws the feedback step's background over the outer area and the panel over the ring around it,
// with blending off, inside any shading limit. Returns false, with nothing drawn, when the lights
// or either program is missing; the caller then clears and runs the feedback pass.
bool LoudnessAudioProcessorEditor::backgroundPass (GLuint into, const FrameTextures& textures, const PanelAreas& areas)
{
    if (! lightsReady || ! backgroundFeedbackProgram.isReady() || ! backgroundPanelProgram.isReady())
        return false;
    const int width = targetWidth, height = targetHeight;
    glBindFramebuffer (GL_FRAMEBUFFER, into);
    bindTexture (2, GL_TEXTURE_2D, textures.meter);
    bindTexture (1, GL_TEXTURE_2D, textures.panel);
    bindTexture (3, GL_TEXTURE_2D, lightTexture);
    glActiveTexture (GL_TEXTURE0);
    glDisable (GL_BLEND);
    restoreScissor();
    glColorMask (GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glViewport (0, 0, width, height);

    // The feedback step's picture over the outer area, ...
    const auto& outer = areas.outer;
    backgroundFeedbackProgram.program->use();
    setCommonUniforms (*backgroundFeedbackProgram.uniforms, width, height, false, 0.0f, 0.0f, 1.0f);
    mesh.clear (false);
    addMeshRect ((float) outer.getX(), (float) outer.getY(), (float) outer.getWidth(), (float) outer.getHeight(), juce::Colours::white, 0,
                 0.0f, 0.0f);
    mesh.draw (meshVertexBuffer, meshIndexBuffer, meshVertexBytes, meshIndexBytes, *backgroundFeedbackProgram.attributes);

    // ... and the panel over the background colour around it.
    backgroundPanelProgram.program->use();
    setCommonUniforms (*backgroundPanelProgram.uniforms, width, height, false, 0.0f, 0.0f, 1.0f);
    mesh.clear (false);
    addMeshRing ({ 0, 0, width, height }, outer);
    mesh.draw (meshVertexBuffer, meshIndexBuffer, meshVertexBytes, meshIndexBytes, *backgroundPanelProgram.attributes);
    return true;
}

// Blends the threshold program over the composite, using the given markers or else the mesh that
// the renderers' beginFrame fill now.
void LoudnessAudioProcessorEditor::thresholdPass (int width, int height, const FrameTextures& textures, const LoudnessGLMesh* markers)
{
    bindTexture (2, GL_TEXTURE_2D, textures.meter);
    bindTexture (1, GL_TEXTURE_2D, textures.panel);
    bindTexture (3, GL_TEXTURE_2D, lightTexture);
    bindTexture (0, GL_TEXTURE_2D, textures.meter);
    glEnable (GL_BLEND);
    glBlendFunc (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (auto* slot = useProgram (thresholdProgram, "threshold", width == targetWidth && height == targetHeight))
    {
        setCommonUniforms (*slot->uniforms, width, height, false, 0.0f, 0.0f, 1.0f);
        if (markers != nullptr)
        {
            markers->draw (meshVertexBuffer, meshIndexBuffer, meshVertexBytes, meshIndexBytes, *slot->attributes);
        }
        else
        {
            mesh.clear (false);
            {
                const std::lock_guard lock (renderListLock);
                for (auto* renderer : renderers)
                    renderer->beginFrame();
            }
            mesh.draw (meshVertexBuffer, meshIndexBuffer, meshVertexBytes, meshIndexBytes, *slot->attributes);
        }
    }
    glDisable (GL_BLEND);
}

void LoudnessAudioProcessorEditor::overlayCompositePass (int width, int height, const FrameTextures& textures)
{
    compositeLayer (textures.overlay, width, height, overlayAreas);
    glDisable (GL_BLEND);
}

// Blends a premultiplied texture over the bound framebuffer in the given areas, which are in image
// pixels with y down. imageBounds is the image's size, or the overlay image's when empty.
void LoudnessAudioProcessorEditor::compositeLayer (GLuint texture, int width, int height, const juce::RectangleList<int>& areas,
                                                   juce::Rectangle<int> imageBounds)
{
    if (imageBounds.isEmpty())
        imageBounds = overlayImage.getBounds();
    bindTexture (2, GL_TEXTURE_2D, texture);
    bindTexture (1, GL_TEXTURE_2D, texture);
    bindTexture (0, GL_TEXTURE_2D, texture);
    glEnable (GL_BLEND);
    glBlendFunc (GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    auto* slot = useProgram (overlayProgram, "overlay");
    if (slot == nullptr)
        return;
    setCommonUniforms (*slot->uniforms, width, height, false, 0.0f, 0.0f, 1.0f);
    if (! passClipping.load())
    {
        drawQuad (*slot);
        return;
    }

    // The rest of the image is transparent and leaves the frame as it is. From image pixels (y
    // down) to the composite's (y up), a pixel to spare on each side for the filtering of a
    // scaled composite (one of the image's size samples each texel at its centre: none); the
    // parts do not overlap, as each pixel is blended once.
    const float sx = (float) width / (float) std::max (1, imageBounds.getWidth());
    const float sy = (float) height / (float) std::max (1, imageBounds.getHeight());
    // In a pass 900 high, area (10, 20, 30, 40) of an image of the same size is shaded from x 10
    // to 40 and y 840 to 880. At twice the size (sx = sy = 2, spare 1), the area expands to (9,
    // 19)-(41, 61) and is shaded from x 17 to 83 and y 777 to 863.
    const float spare = sx == 1.0f && sy == 1.0f ? 0.0f : 1.0f;
    juce::RectangleList<int> shaded;
    for (const auto& area : areas)
    {
        const auto a = area.toFloat().expanded (spare);
        shaded.add (juce::Rectangle<int>::leftTopRightBottom (
            (int) std::floor (a.getX() * sx - spare), (int) std::floor ((float) height - a.getBottom() * sy - spare),
            (int) std::ceil (a.getRight() * sx + spare), (int) std::ceil ((float) height - a.getY() * sy + spare)));
    }
    shaded.clipTo (juce::Rectangle<int> (0, 0, width, height));
    if (shaded.isEmpty())
        return;
    if (width != targetWidth || height != targetHeight)
    {
        // The mesh is laid out for the targets' size: one scissored quad.
        const auto bounds = shaded.getBounds();
        glEnable (GL_SCISSOR_TEST);
        glScissor (bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight());
        drawQuad (*slot);
        glDisable (GL_SCISSOR_TEST);
        return;
    }
    mesh.clear (false);
    for (const auto& r : shaded)
        addMeshRect ((float) r.getX(), (float) r.getY(), (float) r.getWidth(), (float) r.getHeight(), juce::Colours::white, 0, 0.0f, 0.0f);
    mesh.draw (meshVertexBuffer, meshIndexBuffer, meshVertexBytes, meshIndexBytes, *slot->attributes);
}

// The view is held in target pixels with y down and returned in a pass of this size with y up.
// With targets of 1600 by 900 and a pass of 800 by 450, a view from y 100 that is 200 high spans y
// 300 to 400.
juce::Rectangle<float> LoudnessAudioProcessorEditor::viewInPass (int width, int height) const
{
    const float sx = (float) targetWidth / (float) std::max (1, width), sy = (float) targetHeight / (float) std::max (1, height);
    return { viewX.load() / sx, (float) height - (viewY.load() + viewHeight.load()) / sy, viewWidth.load() / sx, viewHeight.load() / sy };
}

// Acts on the 2-D texture bound to the active unit.
void LoudnessAudioProcessorEditor::setClampedSampling (GLint filter)
{
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

// Reads the whole source at the targets' size and scales it to width by height with linear
// filtering.
void LoudnessAudioProcessorEditor::blit (GLuint source, GLuint destination, int width, int height)
{
    glBindFramebuffer (GL_READ_FRAMEBUFFER, source);
    glBindFramebuffer (GL_DRAW_FRAMEBUFFER, destination);
    glBlitFramebuffer (0, 0, targetWidth, targetHeight, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer (GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer (GL_DRAW_FRAMEBUFFER, 0);
}

//==============================================================================
void LoudnessAudioProcessorEditor::createCaptureImages()
{
    // The window frame's border, the render scale and the editor's size go to the capture images,
    // and the read-back buffer gets four bytes per target pixel.
    LoudnessCaptureImages::Frame frame;
    frame.renderScale = (float) openGLContext.getRenderingScale();
    frame.windowFrame = juce::BorderSize<int> (windowFrameTop.load(), windowFrameLeft.load(), windowFrameBottom.load(),
                                               windowFrameRight.load());
    frame.editorSize = { frameWidth.load(), frameHeight.load() };

    const std::lock_guard imageLock (captureImageLock);
    captureImages.create (frame, processor.getCaptureFrameState().captureTypes);
    captureReadBack.assign ((size_t) targetWidth * (size_t) targetHeight * 4, 0);
}

// Builds the capture frame in the window image: the decoration, then the frame read back from
// targets[2], then the components' image on top. Each enabled format is then composed with its
// zoom region. Skipped when normal capture is off or the read-back buffer is smaller than the
// composite.
void LoudnessAudioProcessorEditor::writeCaptureFrame (int compositeWidth, int compositeHeight)
{
    const auto begin = juce::Time::getHighResolutionTicks();
    const auto& state = processor.getCaptureFrameState();

    const std::lock_guard imageLock (captureImageLock);
    if (! captureImages.isEnabled (CAPTURE_TYPE_NORMAL)
        || captureReadBack.size() < (size_t) compositeWidth * (size_t) compositeHeight * 4)
        return;
    const auto frame = captureImages.getFrame();
    const float scale = frame.renderScale;
    auto& windowImage = captureImages.getImage (CAPTURE_TYPE_NORMAL);
    const juce::Point<int> editorOffset ((int) ((float) frame.windowFrame.getLeft() * scale),
                                         (int) ((float) frame.windowFrame.getTop() * scale));

    // Zoom regions: each format's view follows the controls just used.
    std::array<juce::Rectangle<float>, CAPTURE_TYPE_COUNT> regions;
    const float aspect = (float) windowImage.getWidth() / (float) std::max (1, windowImage.getHeight());
    // Each enabled format's region advances by a sixtieth of a second per captured frame, whatever
    // time has actually passed.
    for (int type = 0; type < CAPTURE_TYPE_COUNT; ++type)
        if (state.captureTypes[(size_t) type])
            regions[(size_t) type] = captureRegistries[(size_t) type].advance (1.0 / 60.0, 0.0f, 0.0f, (float) getWidth(),
                                                                               (float) getHeight(), aspect);

    // The window: its own frame and title-bar buttons around the editor (painted on the message
    // thread), ...
    {
        const std::lock_guard lock (componentLock);
        // The decoration is drawn only when it was painted at this window image's size.
        if (captureDecoration.getBounds() == windowImage.getBounds())
            juce::Graphics (windowImage).drawImageAt (captureDecoration, 0, 0);
    }

    // ... the frame as drawn (rows bottom up), ...
    glBindFramebuffer (GL_READ_FRAMEBUFFER, targets[2].framebuffer);
    glUseProgram (0);
    glPixelStorei (GL_PACK_ALIGNMENT, 4);
    glReadPixels (0, 0, compositeWidth, compositeHeight, GL_BGRA, GL_UNSIGNED_BYTE, captureReadBack.data());
    glBindFramebuffer (GL_READ_FRAMEBUFFER, 0);
    // copyReadBack places the bottom-up rows at the editor's offset in the window image.
    LoudnessCaptureImages::copyReadBack (windowImage, captureReadBack.data(), compositeWidth, compositeHeight, editorOffset);

    // ... and the components' image over it, as the window shows it.
    {
        const std::lock_guard lock (componentLock);
        // The components' image is painted at the scale componentPass takes from the context, the
        // same scale as the frame.
        if (componentImage.isValid())
            juce::Graphics (windowImage).drawImageAt (componentImage, editorOffset.x, editorOffset.y);
    }

    if (state.backgroundFrameCount > 0)
    {
        // Numbered background frames replace the formats' backgrounds; the built-in panel image
        // stands in for one that does not load.
        const auto index = (int) (state.frameIndex.load() % (std::uint32_t) state.backgroundFrameCount) + 1;
        const auto file = juce::File::getCurrentWorkingDirectory()
                              .getChildFile (juce::String (state.backgroundDir))
                              .getChildFile (juce::String::formatted ("%0*d.png", 6, index));
        captureImages.showBackgroundFrame (file);
    }

    const float weight = LoudnessCaptureImages::getZoomWeight (state.frameIndex.load(), (unsigned) std::max (0, state.frameCount),
                                                               state.backgroundFrameCount);
    captureImages.composeAll (frameAccent, regions, weight);
    // The compose time and the frame count are added to the capture state's totals.
    processor.getCaptureFrameState().composeSeconds.fetch_add (
        juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - begin));
    processor.getCaptureFrameState().framesComposed.fetch_add (1);
}
