// The editor's OpenGL frame pipeline: the context check, the render targets, the frame with its
// passes, and the release of every object when the context closes.
#include <qiv_loudness/editor/CaptureBackgroundImages.h>
#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <qiv_loudness/editor/LoudnessGLSupport.h>
#include <qiv_loudness/engine/Loudness.h>
#include <common/gui/PluginLookAndFeelManager.h>
#include <qiv_loudness/settings/LoudnessUserSettings.h>
#include <common/util/PluginRunFlags.h>

#include <algorithm>
#include <cstring>

using namespace juce::gl;

namespace
{
void logPipeline (const juce::String& text)
{
    juce::Logger::writeToLog ("OpenGL visualization: " + text);
}

GLuint textureOf (const juce::Image& image)
{
    if (auto* frameBuffer = juce::OpenGLImageType::getFrameBufferFrom (image))
        return frameBuffer->getTextureID();
    return 0;
}

void bindTexture (int unit, GLenum target, GLuint texture)
{
    glActiveTexture ((GLenum) (GL_TEXTURE0 + unit));
    glBindTexture (target, texture);
}
} // namespace

//==============================================================================
void LoudnessAudioProcessorEditor::newOpenGLContextCreated()
{
    // GL_VERSION is read once per context; the parsed number is kept in glVersion and compared
    // against LoudnessGLSupport::minimumVersion to decide whether the pipeline may run at all.
    const auto* versionText = reinterpret_cast<const char*> (glGetString (GL_VERSION));
    const int version = LoudnessGLSupport::parseVersion (versionText);
    glVersion = version;

    // usable becomes true only if the version is high enough and every needed entry point exists.
    // When the version check fails, the entry points are not looked up.
    bool usable = false;
    if (version < LoudnessGLSupport::minimumVersion)
    {
        // The raw version text is logged when the driver gave one; when glGetString returned null,
        // "(no version)" is logged instead.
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
        // glUsable, the programs and the render targets are also read by renderFrame under
        // renderLock, so they change together here.
        const std::lock_guard lock (renderLock);
        glUsable = usable;
        if (usable)
        {
            // The value is reset before the query so that a query that writes nothing leaves 0.
            // createRenderTargets then falls back to 16384 as the size limit.
            maxTextureSize = 0;
            glGetIntegerv (GL_MAX_TEXTURE_SIZE, &maxTextureSize);
            loadShaders();
            createRenderTargets();
        }
        else
        {
            // On an unusable context no program is kept, so no slot keeps a program object from an
            // earlier context.
            for (auto& slot : programs)
                slot.reset();
            for (auto& slot : rasterFillPrograms)
                slot.reset();
        }
        publishProgramReports();
    }

    // Counts every context this editor has seen, whether usable or not.
    ++contextsCreated;
    // The GUI shows an error text while OpenGL is unusable.
    postUpdate (true);
}

void LoudnessAudioProcessorEditor::openGLContextClosing()
{
    // The look-and-feel images are OpenGL images of this context, so they are dropped before the
    // context goes away.
    if (auto* manager = getLookAndFeelManager())
        manager->invalidateImages();

    // Each renderer frees its own GL objects first, while the context is still current and the
    // renderer list is locked against changes.
    const std::lock_guard lock (renderListLock);
    for (auto* renderer : renderers)
        renderer->releaseResources();

    // Pending errors are drained so that report.error, read after the release below, reflects only
    // errors raised while releasing.
    while (glGetError() != GL_NO_ERROR)
    {
    }

    // The names this context knew, to check afterwards that none of them is left.
    std::vector<std::pair<GLuint, GLboolean (KHRONOS_APIENTRY*) (GLuint)>> released;
    // The names are collected before releaseRenderTargets zeroes the fields. Each name is paired
    // with the glIs* query that matches its kind, so it can be tested after deletion.
    for (const auto& target : targets)
    {
        released.emplace_back (target.framebuffer, glIsFramebuffer);
        released.emplace_back (target.texture, glIsTexture);
    }
    released.emplace_back (rasterTexture, glIsTexture);
    released.emplace_back (rasterBuffer, glIsBuffer);
    released.emplace_back (meshVertexArray, glIsVertexArray);
    released.emplace_back (meshVertexBuffer, glIsBuffer);
    released.emplace_back (meshIndexBuffer, glIsBuffer);
    const auto releaseProgram = [&released] (const LoudnessShaderSlot& slot) {
        if (slot.program != nullptr)
            released.emplace_back (slot.program->getProgramID(), glIsProgram);
    };
    std::for_each (programs.begin(), programs.end(), releaseProgram);
    std::for_each (rasterFillPrograms.begin(), rasterFillPrograms.end(), releaseProgram);
    // Name 0 never denotes an object, so slots that were never created are left out of
    // objectsReleased.
    released.erase (std::remove_if (released.begin(), released.end(), [] (const auto& entry) { return entry.first == 0; }),
                    released.end());

    // A context that failed the checks made no objects and may lack vertex arrays.
    if (glUsable)
    {
        // Unbinding the program and vertex array lets their deletion take effect at once rather
        // than when they are unbound later.
        glUseProgram (0);
        glBindVertexArray (0);
    }
    // The overlay image is backed by a framebuffer of this context, so it is released here while
    // the context is still current.
    overlayImage = {};
    releaseRenderTargets();
    for (auto& slot : programs)
        slot.reset();
    for (auto& slot : rasterFillPrograms)
        slot.reset();
    // The reports now show every program slot as empty.
    publishProgramReports();

    ClosingReport report;
    // Any error raised by the deletions above is recorded. Then every released name that the
    // driver still reports as alive is counted.
    report.error = glGetError();
    report.objectsReleased = (int) released.size();
    for (const auto& [name, isAlive] : released)
        if (isAlive (name) != GL_FALSE)
            ++report.objectsStillAlive;
    if (report.error != GL_NO_ERROR || report.objectsStillAlive != 0)
        logPipeline ("closing the context left " + juce::String (report.objectsStillAlive) + " objects, GL error "
                     + juce::String::toHexString ((int) report.error));

    // A waiting capture or test must not wait for a frame of this context.
    frameWait->cancelled = frameWait->requested.load();

    const std::lock_guard reportGuard (reportLock);
    // closings accumulates over all contexts, whereas every other field of the report describes
    // only this closing.
    report.closings = closingReport.closings + 1;
    closingReport = report;
}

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
    if (rasterTexture != 0)
        glDeleteTextures (1, &rasterTexture);
    if (rasterBuffer != 0)
        glDeleteBuffers (1, &rasterBuffer);
    rasterTexture = rasterBuffer = 0;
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
    // requested and completed are counters. A frame counts as requested when more requests were
    // made than frames have completed, e.g. requested 5 and completed 4.
    auto& wait = *frameWait;
    const auto requested = wait.requested.load();
    const bool frameRequested = requested > wait.completed.load();

    // An exception must not leave the render thread (it would end the process): the frame is
    // skipped and the next one starts afresh.
    try
    {
        const auto start = juce::Time::getHighResolutionTicks();
        renderFrame (frameRequested);
        // The render time in microseconds and the end time in milliseconds are stored only for
        // frames that finished. A skipped frame leaves the previous values in place.
        lastFrameMicroseconds = 1.0e6 * juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start);
        lastFrameEndMs = juce::Time::getMillisecondCounterHiRes();
        ++framesRendered;
    }
    catch (const std::exception& e)
    {
        reportFrameFailure (e.what());
        restoreStateAfterFailure();
    }
    catch (...)
    {
        reportFrameFailure ("unknown exception");
        restoreStateAfterFailure();
    }

    // completed only ever grows to the requested value read at the frame's start. If another
    // thread already raised it to that value or beyond, the loop stops without writing.
    // compare_exchange_weak may fail spuriously, hence the loop.
    auto done = wait.completed.load();
    while (done < requested && ! wait.completed.compare_exchange_weak (done, requested))
    {
    }
}

void LoudnessAudioProcessorEditor::reportFrameFailure (const char* what)
{
    // The first 10 failures are logged, then only every 1000th, so a failure that repeats every
    // frame does not flood the log.
    const int failures = ++framesFailed;
    if (failures <= 10 || failures % 1000 == 0)
        logPipeline ("frame skipped after an error (" + juce::String (failures) + " so far): " + juce::String (what));
}

void LoudnessAudioProcessorEditor::restoreStateAfterFailure()
{
    // These are the default bindings every pass starts from: no vertex array, buffers or program,
    // the context's own framebuffer, blending off and unit 0 active. A frame that threw part way
    // through thus cannot leave state behind for the next one.
    glBindVertexArray (0);
    glBindBuffer (GL_ARRAY_BUFFER, 0);
    glBindBuffer (GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindFramebuffer (GL_FRAMEBUFFER, openGLContext.getFrameBufferID());
    glUseProgram (0);
    glDisable (GL_BLEND);
    glActiveTexture (GL_TEXTURE0);
}

void LoudnessAudioProcessorEditor::clearWindow (juce::Colour colour)
{
    // Window sizes are in logical pixels, while GL viewports are in physical ones. For example,
    // 800 × 600 at scale 2 gives a 1600 × 1200 viewport.
    const double scale = openGLContext.getRenderingScale();
    // Also runs on contexts that failed the checks, which may lack framebuffer objects.
    if (glBindFramebuffer != nullptr)
        glBindFramebuffer (GL_FRAMEBUFFER, openGLContext.getFrameBufferID());
    glViewport (0, 0, (GLsizei) (frameWidth.load() * scale), (GLsizei) (frameHeight.load() * scale));
    glClearColor (colour.getFloatRed(), colour.getFloatGreen(), colour.getFloatBlue(), 1.0f);
    glClear (GL_COLOR_BUFFER_BIT);
}

void LoudnessAudioProcessorEditor::renderFrame (bool frameRequested)
{
    // All GL work of the frame and the state it reads hold renderLock, the same lock that the
    // context setup takes.
    const juce::ScopedNoDenormals noDenormals;
    const std::lock_guard lock (renderLock);

    auto* engine = getLoudness();
    auto* manager = getLookAndFeelManager();
    // The accent colour is made opaque because it fills the window on every early return. Without
    // a look-and-feel manager it is black.
    frameAccent = manager != nullptr ? manager->getAccentColour().withAlpha (1.0f) : juce::Colours::black;
    frameAnimating = false;

    if (! glUsable)
    {
        // An unusable context only shows the accent colour, with the GUI's error text painted over
        // it.
        clearWindow (frameAccent);
        return;
    }
    if (engine == nullptr || manager == nullptr)
    {
        clearWindow (juce::Colours::black);
        return;
    }

    targetsRemade = false;
    // Runs every frame and remakes the targets only when the size, the precision setting or the
    // images have changed; targetsRemade tells whether it did.
    createRenderTargets();
    if (targets[0].framebuffer == 0) // no colour format could be rendered into
    {
        clearWindow (frameAccent);
        return;
    }

    // The mesh's vertex array stays bound through the passes, since a core context draws nothing
    // without one.
    glBindVertexArray (meshVertexArray);
    glDisable (GL_DEPTH_TEST);
    glDisable (GL_SCISSOR_TEST);

    // The delta field type picks one of the delta feedback programs. Clamping keeps
    // firstDeltaProgram + deltaType within those programs even for an out-of-range parameter.
    const int deltaType = juce::jlimit (0, numDeltaPrograms - 1, engine->getInt (PLUGIN_PARAM_INT_DELTA_FIELD_TYPE));
    const bool delta = engine->getBool (PLUGIN_PARAM_BOOL_DELTA_FIELD) || engine->getBool (PLUGIN_PARAM_BOOL_VIBE_CHECK);
    const bool capture = isCaptureRun();

    // Held for the whole frame: the images stay valid even if another thread replaces a slot.
    const auto panelImage = manager->getImage (1, true);
    const auto meterImage = manager->getImage (2, true);
    const FrameTextures textures { textureOf (meterImage), textureOf (panelImage), textureOf (overlayImage) };
    // A texture of 0 means an image has no OpenGL framebuffer behind it. The images are
    // invalidated and the frame is marked animating, so that the next frame, with new images,
    // follows promptly.
    if (textures.meter == 0 || textures.panel == 0 || textures.overlay == 0)
    {
        frameAnimating = true; // the images are made again for the next frame
        manager->invalidateImages();
        glBindVertexArray (0);
        clearWindow (frameAccent);
        return;
    }

    const double scale = openGLContext.getRenderingScale();
    const int windowWidth = (int) (frameWidth.load() * scale);
    const int windowHeight = (int) (frameHeight.load() * scale);
    const GLuint window = openGLContext.getFrameBufferID();
    // targets[current] receives this frame's picture and targets[previous] holds the last one. The
    // two swap roles at the end of a drawn frame.
    const int current = pingPong;
    const int previous = 1 - current;

    clearWindow (frameAccent);

    if (capture)
        fadeLevel = 1.0f;

    // While capturing, the frame is only drawn anew when a capture or test has requested it, so
    // the picture does not change between requests.
    if (capture && ! frameRequested)
    {
        // Between requested capture frames the last composite is shown again.
        blit (targets[2].framebuffer, window, windowWidth, windowHeight);
    }
    else
    {
        const bool panel = engine->getFloat (PLUGIN_PARAM_FLOAT_PANEL_PARAM1) > 0.0f;
        // Without a delta field the feedback pass and the panel draw the same picture every
        // frame: it is kept, and only the layers are drawn over a copy of it.
        const bool milk = engine->getBool (PLUGIN_PARAM_BOOL_MILK_MODE);
        // The still path needs the still panel target to exist. Milk mode, and the delta field (or
        // vibe check), always take the feedback path.
        const bool still = ! delta && ! milk && targets[stillPanelTarget].framebuffer != 0;
        if (still)
        {
            // The cached background is redrawn only when its inputs changed. The raster layers are
            // queued and drawn over a copy of it.
            updateStillBackground (textures, panel);
            rasterPass (current, textures, true);
        }
        else if (milk)
        {
            // In milk mode the rasters go into the previous picture before the feedback pass reads
            // it, so they are fed back into later frames. Otherwise they are drawn over the fresh
            // feedback output.
            rasterPass (previous, textures, false);
            feedbackPass (previous, current, textures, delta, deltaType);
        }
        else
        {
            feedbackPass (previous, current, textures, delta, deltaType);
            rasterPass (current, textures, false);
        }

        // The frame is composited in targets[2] when the targets exceed the window, have more than
        // 8 bits of precision, or a capture runs. The result is then scaled into the window by the
        // final blit. Otherwise it is composited straight into the window.
        const bool large = targetWidth > windowWidth || targetHeight > windowHeight || targetPrecision > 8 || capture;
        const GLuint composite = large ? targets[2].framebuffer : window;
        const int width = large ? targetWidth : windowWidth;
        const int height = large ? targetHeight : windowHeight;

        // The composite starts from this frame's picture. Because blit reads the full target
        // rectangle, a smaller window gets a scaled copy.
        blit (targets[(size_t) current].framebuffer, composite, width, height);
        glBindFramebuffer (GL_FRAMEBUFFER, composite);
        glViewport (0, 0, width, height);
        // The still background already contains the panel, so the panel is drawn here only on the
        // other two paths.
        if (panel && ! still)
            panelPass (width, height);
        thresholdPass (width, height, textures);
        overlayImagePass();
        // Drawing the 2-D layer bound its own framebuffer, clip and vertex data.
        glDisable (GL_SCISSOR_TEST);
        glBindFramebuffer (GL_FRAMEBUFFER, composite);
        glViewport (0, 0, width, height);
        glBindVertexArray (meshVertexArray);
        overlayCompositePass (width, height, textures);
        if (large)
            blit (targets[2].framebuffer, window, windowWidth, windowHeight);

        // The next frame reads this frame's picture as its previous one.
        pingPong = previous;
    }

    // fadeLevel rises by 0.05 per drawn or repeated frame up to 1. From 0 that takes 20 frames,
    // and a capture starts at 1.
    fadeLevel = std::min (fadeLevel + 0.05f, 1.0f);
    // An animating frame asks for another one. A still picture with nothing fading stops
    // requesting frames.
    frameAnimating = fadeLevel < 1.0f || delta || capture || targetsRemade || engine->getBool (PLUGIN_PARAM_BOOL_MILK_MODE);

    // The frame leaves the default bindings that restoreStateAfterFailure also sets, with the
    // viewport covering the window.
    glBindVertexArray (0);
    glBindBuffer (GL_ARRAY_BUFFER, 0);
    glBindBuffer (GL_ELEMENT_ARRAY_BUFFER, 0);
    glBindFramebuffer (GL_FRAMEBUFFER, window);
    glViewport (0, 0, windowWidth, windowHeight);
    glUseProgram (0);
    glActiveTexture (GL_TEXTURE0);
}

//==============================================================================
void LoudnessAudioProcessorEditor::createRenderTargets()
{
    // A copy: the lock is not held while images are decoded and targets are made.
    const LoudnessUserSettings settings = *LoudnessUserSettings::access();
    auto* manager = getLookAndFeelManager();

    const double scale = openGLContext.getRenderingScale();
    // A zero maxTextureSize means the query in newOpenGLContextCreated gave nothing, and 16384 is
    // used as the limit instead. Both sides are clamped to at least 1, so a zero-sized window
    // still gets 1 × 1 targets.
    const int limit = maxTextureSize > 0 ? (int) maxTextureSize : 16384;
    const int width = juce::jlimit (1, limit, (int) (frameWidth.load() * scale));
    const int height = juce::jlimit (1, limit, (int) (frameHeight.load() * scale));

    // Images can only be checked with a current context. When any slot has no valid image, the
    // targets are remade, which also posts an update.
    bool imagesReady = manager != nullptr && juce::OpenGLContext::getCurrentContext() != nullptr;
    for (int slot = 0; imagesReady && slot < PluginLookAndFeelManager::numImageSlots; ++slot)
        imagesReady = manager->getImage (slot, true).isValid();

    // The targets are kept only if the size and precision setting match those they were made with
    // and the first target exists. A failed format choice leaves targets[0] at 0 and forces a
    // retry.
    const bool current = imagesReady && width == targetWidth && height == targetHeight && settings.renderBPP == targetRenderBPP
                      && targets[0].framebuffer != 0;
    if (! current)
    {
        releaseRenderTargets();

        // The mesh gets a new vertex array and empty buffers. The mesh's viewport follows the new
        // target size.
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
            // Old errors are drained so that the check after the loop sees only errors from this
            // format.
            while (glGetError() != GL_NO_ERROR)
            {
            }
            bool complete = true;
            for (auto& target : targets)
            {
                glGenTextures (1, &target.texture);
                glBindTexture (GL_TEXTURE_2D, target.texture);
                glTexImage2D (GL_TEXTURE_2D, 0, format.internalFormat, width, height, 0, format.format, format.type, nullptr);
                glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
                glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
                glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
                glTexParameteri (GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
                glGenFramebuffers (1, &target.framebuffer);
                glBindFramebuffer (GL_FRAMEBUFFER, target.framebuffer);
                glFramebufferTexture2D (GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture, 0);
                complete = complete && glCheckFramebufferStatus (GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
                glViewport (0, 0, width, height);
                glClearColor (frameAccent.getFloatRed(), frameAccent.getFloatGreen(), frameAccent.getFloatBlue(), 1.0f);
                // Each new target starts filled with the accent colour, so the feedback pass never
                // reads uninitialised texels.
                glClear (GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            }
            glBindTexture (GL_TEXTURE_2D, 0);
            glBindFramebuffer (GL_FRAMEBUFFER, openGLContext.getFrameBufferID());
            if (complete && glGetError() == GL_NO_ERROR)
            {
                chosen = &format;
                break;
            }
            // An unusable format leaves no objects behind before the next candidate is tried. Once
            // all fail, every target is 0, which renderFrame checks.
            for (auto& target : targets)
            {
                glDeleteFramebuffers (1, &target.framebuffer);
                glDeleteTextures (1, &target.texture);
                target = {};
            }
        }

        const juce::String formatName = chosen != nullptr ? chosen->name : "none";
        // A log line is written whenever the preferred first format was not taken, including when
        // no format worked.
        if (chosen != &candidates.getReference (0))
            logPipeline (juce::String ("render targets of ") + candidates.getReference (0).name + " cannot be rendered into here; "
                         + (chosen != nullptr ? "using " + formatName : juce::String ("no format is renderable")));
        targetWidth = width;
        targetHeight = height;
        // targetPrecision is 0 when no format worked. In renderFrame, a value above 8 forces
        // compositing in targets[2].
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
        // Each raster row holds width RGBA32F texels of 16 bytes each. For a width of 1000, one
        // row is 16000 bytes, matching the 4000 floats per row in rasterTexels.
        glBufferData (GL_TEXTURE_BUFFER, (GLsizeiptr) width * 16 * rasterRowCapacity, nullptr, GL_DYNAMIC_DRAW);
        rasterTexels.assign ((size_t) width * 4 * rasterRowCapacity, 0.0f);
        glGenTextures (1, &rasterTexture);
        glBindTexture (GL_TEXTURE_BUFFER, rasterTexture);
        glTexBuffer (GL_TEXTURE_BUFFER, GL_RGBA32F, rasterBuffer);
        glBindTexture (GL_TEXTURE_BUFFER, 0);
        glBindBuffer (GL_TEXTURE_BUFFER, 0);
        // The generation changes on every remake, so the still background's key changes and the
        // background is redrawn into the new targets.
        ++rasterGeneration;

        // The overlay image is sized in logical pixels, not in the scaled target size.
        overlayImage = juce::Image (juce::Image::ARGB, std::max (1, frameWidth.load()), std::max (1, frameHeight.load()), true,
                                    juce::OpenGLImageType());
        // The look-and-feel images of this context stay: they do not depend on the frame's size
        // or precision, and drawing them anew takes hundreds of milliseconds on a software
        // driver, while the toolkit keeps the message thread locked for the frame. Missing ones
        // are made below, broken ones are dropped by the frame.
        postUpdate (true);
        targetsRemade = true;
    }

    // The toolkit draws the images with the vertex array that is bound, and a core context
    // draws nothing without one.
    GLint boundVertexArray = 0;
    // The caller's vertex array binding is saved and restored, so that renderFrame's state is
    // unchanged by loading the images.
    glGetIntegerv (GL_VERTEX_ARRAY_BINDING, &boundVertexArray);
    glBindVertexArray (meshVertexArray);
    // load returns true when it made images. The frame then animates and an update is posted, as
    // after a remake.
    if (manager != nullptr && CaptureBackgroundImages::load (*manager, settings))
    {
        postUpdate (true);
        targetsRemade = true;
    }
    glBindVertexArray ((GLuint) boundVertexArray);
}

//==============================================================================
LoudnessShaderSlot* LoudnessAudioProcessorEditor::useProgram (int index, const char* pass)
{
    // A slot whose program did not build makes the pass draw nothing. The skip is logged once per
    // slot, since skipReported stays set.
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

void LoudnessAudioProcessorEditor::drawQuad (const LoudnessShaderSlot& slot)
{
    // The mesh is rebuilt as a full quad and uploaded into the mesh buffers. The byte counts
    // record the buffer sizes for the next draw.
    mesh.clear (true);
    mesh.draw (meshVertexBuffer, meshIndexBuffer, meshVertexBytes, meshIndexBytes, *slot.attributes);
}

void LoudnessAudioProcessorEditor::feedbackPass (int from, int into, const FrameTextures& textures, bool delta, int deltaType)
{
    // The feedback program reads the previous picture on unit 0 and writes into another target.
    // The from and into indices differ on every path in renderFrame.
    glBindFramebuffer (GL_FRAMEBUFFER, targets[(size_t) into].framebuffer);
    bindTexture (2, GL_TEXTURE_2D, textures.meter);
    bindTexture (1, GL_TEXTURE_2D, textures.panel);
    bindTexture (0, GL_TEXTURE_2D, targets[(size_t) from].texture);
    glDisable (GL_BLEND);
    glViewport (0, 0, targetWidth, targetHeight);

    // With the delta field, the program is the delta variant picked by deltaType; without it, the
    // single no-delta program is used.
    if (auto* slot = useProgram (delta ? firstDeltaProgram + deltaType : noDeltaProgram, "feedback"))
    {
        setCommonUniforms (*slot->uniforms, targetWidth, targetHeight, false, 0.0f, 0.0f, 1.0f);
        drawQuad (*slot);
    }
}

void LoudnessAudioProcessorEditor::rasterPass (int into, const FrameTextures& textures, bool stillBackground)
{
    glBindFramebuffer (GL_FRAMEBUFFER, targets[(size_t) into].framebuffer);
    bindTexture (2, GL_TEXTURE_2D, textures.meter);
    bindTexture (1, GL_TEXTURE_2D, textures.panel);
    // Unit 0 holds the raster buffer texture, in which the renderers' rows are sampled by texel
    // index.
    bindTexture (0, GL_TEXTURE_BUFFER, rasterTexture);
    glEnable (GL_BLEND);
    glBlendFunc (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glViewport (0, 0, targetWidth, targetHeight);
    rasterRowsUsed = 0;
    queuedLayers.clear();
    // While the flag is set, raster layers of the renderers end up in queuedLayers instead of
    // being drawn. drawQueuedRasterLayers draws them after the still background has been copied
    // in.
    queueRasterLayers = stillBackground;
    {
        const std::lock_guard lock (renderListLock);
        for (auto* renderer : renderers)
            renderer->drawRasterFX (textures.meter, rasterTexture);
    }
    queueRasterLayers = false;
    if (stillBackground)
    {
        // The renderers bound what they needed for their own work meanwhile.
        bindTexture (2, GL_TEXTURE_2D, textures.meter);
        bindTexture (1, GL_TEXTURE_2D, textures.panel);
        bindTexture (0, GL_TEXTURE_BUFFER, rasterTexture);
        drawQueuedRasterLayers (into);
    }
    glDisable (GL_BLEND);
    // The buffer texture is unbound from unit 0, because later passes bind 2-D textures there.
    bindTexture (0, GL_TEXTURE_BUFFER, 0);
    glBindFramebuffer (GL_FRAMEBUFFER, openGLContext.getFrameBufferID());
}

void LoudnessAudioProcessorEditor::updateStillBackground (const FrameTextures& textures, bool panel)
{
    auto* engine = getLoudness();
    auto* manager = getLookAndFeelManager();
    // Each input's bytes are XORed into the key, which is then multiplied by a constant, so a
    // change in any input almost always changes the key. memcpy copies at most 8 bytes, so
    // narrower values such as bools and floats leave the upper bits 0.
    std::uint64_t key = 14695981039346656037ull;
    const auto add = [&key] (auto value) {
        std::uint64_t bits = 0;
        std::memcpy (&bits, &value, std::min (sizeof (value), sizeof (bits)));
        key = (key ^ bits) * 1099511628211ull;
    };
    for (const auto value : { targetWidth, targetHeight, targetRenderBPP, (int) textures.panel, panel ? 1 : 0 })
        add (value);
    add (rasterGeneration);
    for (const auto value : { viewX.load(), viewY.load(), viewWidth.load(), viewHeight.load(),
                              engine->getFloat (PLUGIN_PARAM_FLOAT_PANEL_PARAM1), engine->getFloat (PLUGIN_PARAM_FLOAT_PANEL_PARAM2),
                              engine->getFloat (PLUGIN_PARAM_FLOAT_PANEL_PARAM3) })
        add (value);
    add (engine->getBool (PLUGIN_PARAM_BOOL_PREFER_DARK));
    add (manager->getAccentColour().getARGB());
    for (int type = 0; type < PluginLookAndFeelManager::numColourTypes; ++type)
        add (manager->getColour (type).getARGB());
    // An unchanged key keeps the cached background, so on the still path the feedback and panel
    // programs run only when an input changes.
    if (key == stillBackgroundKey)
        return;
    stillBackgroundKey = key;

    glBindFramebuffer (GL_FRAMEBUFFER, targets[(size_t) stillTarget].framebuffer);
    bindTexture (2, GL_TEXTURE_2D, textures.meter);
    bindTexture (1, GL_TEXTURE_2D, textures.panel);
    // With unit 0 unbound, the feedback program has no previous picture to read. The background
    // depends only on the images and the parameters hashed above.
    bindTexture (0, GL_TEXTURE_2D, 0);
    glDisable (GL_BLEND);
    glViewport (0, 0, targetWidth, targetHeight);
    if (auto* slot = useProgram (noDeltaProgram, "feedback"))
    {
        setCommonUniforms (*slot->uniforms, targetWidth, targetHeight, false, 0.0f, 0.0f, 1.0f);
        drawQuad (*slot);
    }
    // stillTarget keeps the background without the panel, and stillPanelTarget keeps the same
    // background with the panel drawn over it.
    copyTarget (stillTarget, stillPanelTarget, { 0, 0, targetWidth, targetHeight });
    if (panel)
    {
        glBindFramebuffer (GL_FRAMEBUFFER, targets[(size_t) stillPanelTarget].framebuffer);
        glViewport (0, 0, targetWidth, targetHeight);
        panelPass (targetWidth, targetHeight);
        glDisable (GL_BLEND);
    }
}

void LoudnessAudioProcessorEditor::drawQueuedRasterLayers (int into)
{
    auto* engine = getLoudness();
    const bool panel = engine != nullptr && engine->getFloat (PLUGIN_PARAM_FLOAT_PANEL_PARAM1) > 0.0f;
    const juce::Rectangle<int> all (0, 0, targetWidth, targetHeight);

    // The view (y up) and every layer: there the background goes in without the panel, which is
    // drawn again over the layers. Everywhere else the picture is the kept one.
    const juce::Rectangle<float> view (viewX.load(), (float) targetHeight - viewY.load() - viewHeight.load(), viewWidth.load(),
                                       viewHeight.load());
    const bool hasView = view.getWidth() > 0.0f && view.getHeight() > 0.0f;
    juce::Rectangle<float> drawn = hasView ? view.expanded (2.0f) : juce::Rectangle<float>();
    for (const auto& layer : queuedLayers)
        drawn = drawn.isEmpty() ? layer.request.overscan.expanded (1.0f) : drawn.getUnion (layer.request.overscan.expanded (1.0f));
    const auto area = drawn.getSmallestIntegerContainer().getIntersection (all);

    // The picture with the panel goes in everywhere. Inside the area it is replaced by the
    // background without the panel, so that the layers are drawn under the panel.
    copyTarget (stillPanelTarget, into, all);
    copyTarget (stillTarget, into, area);
    glBindFramebuffer (GL_FRAMEBUFFER, targets[(size_t) into].framebuffer);
    glViewport (0, 0, targetWidth, targetHeight);
    glEnable (GL_BLEND);
    glBlendFunc (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    for (const auto& layer : queuedLayers)
        drawRasterRow (layer.request, layer.row, layer.count, programs[(size_t) (firstRasterProgram + layer.variant)], layer.variant);
    queuedLayers.clear();

    if (! panel || area.isEmpty())
        return;
    // Farther inside the view than the panel's edge width it draws nothing: only the border
    // around that is drawn.
    const float edge = std::max (2.0f * (float) targetWidth / 1024.0f, 1.0f);
    juce::Rectangle<int> clear;
    // The inner rectangle is rounded inward to whole pixels and clipped to the area. When it is
    // empty, the panel is drawn over the whole area.
    if (const auto inside = view.reduced (std::ceil (edge) + 2.0f); hasView && ! inside.isEmpty())
        clear = juce::Rectangle<int>::leftTopRightBottom ((int) std::ceil (inside.getX()), (int) std::ceil (inside.getY()),
                                                         (int) std::floor (inside.getRight()), (int) std::floor (inside.getBottom()))
                    .getIntersection (area);
    mesh.clear (false);
    const auto addRect = [this] (int x, int y, int w, int h) {
        if (w > 0 && h > 0)
            addMeshRect ((float) x, (float) y, (float) w, (float) h, juce::Colours::white, 0, 0.0f, 0.0f);
    };
    if (clear.isEmpty())
    {
        addRect (area.getX(), area.getY(), area.getWidth(), area.getHeight());
    }
    else
    {
        // Four strips cover the area around the inner rectangle: full-width strips above and below
        // it, then the left and right parts beside it. addRect drops strips of zero width or
        // height.
        addRect (area.getX(), area.getY(), area.getWidth(), clear.getY() - area.getY());
        addRect (area.getX(), clear.getBottom(), area.getWidth(), area.getBottom() - clear.getBottom());
        addRect (area.getX(), clear.getY(), clear.getX() - area.getX(), clear.getHeight());
        addRect (clear.getRight(), clear.getY(), area.getRight() - clear.getRight(), clear.getHeight());
    }
    if (auto* slot = useProgram (panelProgram, "panel"))
    {
        setCommonUniforms (*slot->uniforms, targetWidth, targetHeight, false, 0.0f, 0.0f, 1.0f);
        mesh.draw (meshVertexBuffer, meshIndexBuffer, meshVertexBytes, meshIndexBytes, *slot->attributes);
    }
}

void LoudnessAudioProcessorEditor::copyTarget (int from, int into, juce::Rectangle<int> area)
{
    // An empty area copies nothing. Source and destination use the same rectangle, so the copy is
    // texel for texel.
    if (area.isEmpty())
        return;
    const auto& source = targets[(size_t) from];
    const auto& destination = targets[(size_t) into];
    // A copy of the texels where the driver has one; a blit of the same rectangle otherwise.
    if (glCopyImageSubData != nullptr)
    {
        glCopyImageSubData (source.texture, GL_TEXTURE_2D, 0, area.getX(), area.getY(), 0, destination.texture, GL_TEXTURE_2D, 0,
                            area.getX(), area.getY(), 0, area.getWidth(), area.getHeight(), 1);
        return;
    }
    glBindFramebuffer (GL_READ_FRAMEBUFFER, source.framebuffer);
    glBindFramebuffer (GL_DRAW_FRAMEBUFFER, destination.framebuffer);
    // Both rectangles have the same size, so GL_NEAREST copies texels without any filtering.
    glBlitFramebuffer (area.getX(), area.getY(), area.getRight(), area.getBottom(), area.getX(), area.getY(), area.getRight(),
                       area.getBottom(), GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // The read and draw bindings are reset to 0; callers bind their own framebuffer before
    // drawing.
    glBindFramebuffer (GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer (GL_DRAW_FRAMEBUFFER, 0);
}

void LoudnessAudioProcessorEditor::overlayImagePass()
{
    juce::Graphics g (overlayImage);
    {
        const juce::Graphics::ScopedSaveState state (g);
        g.setColour (juce::Colours::transparentBlack);
        // The whole image is filled with transparent black, replacing its contents rather than
        // blending over them, so the renderers paint onto an empty layer each frame.
        g.getInternalContext().fillRect (overlayImage.getBounds(), true);
    }
    const std::lock_guard lock (renderListLock);
    for (auto* renderer : renderers)
        renderer->render (g);
}

void LoudnessAudioProcessorEditor::panelPass (int width, int height)
{
    // Blending is left on when this returns. updateStillBackground disables it afterwards.
    glEnable (GL_BLEND);
    glBlendFunc (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (auto* slot = useProgram (panelProgram, "panel"))
    {
        setCommonUniforms (*slot->uniforms, width, height, false, 0.0f, 0.0f, 1.0f);
        drawQuad (*slot);
    }
}

void LoudnessAudioProcessorEditor::thresholdPass (int width, int height, const FrameTextures& textures)
{
    // The threshold program is given the meter image on both unit 0 and unit 2.
    bindTexture (2, GL_TEXTURE_2D, textures.meter);
    bindTexture (1, GL_TEXTURE_2D, textures.panel);
    bindTexture (0, GL_TEXTURE_2D, textures.meter);
    glEnable (GL_BLEND);
    glBlendFunc (GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (auto* slot = useProgram (thresholdProgram, "threshold"))
    {
        setCommonUniforms (*slot->uniforms, width, height, false, 0.0f, 0.0f, 1.0f);
        // The mesh is emptied, so what the renderers' beginFrame calls add is all that the
        // threshold program draws.
        mesh.clear (false);
        {
            const std::lock_guard lock (renderListLock);
            for (auto* renderer : renderers)
                renderer->beginFrame();
        }
        mesh.draw (meshVertexBuffer, meshIndexBuffer, meshVertexBytes, meshIndexBytes, *slot->attributes);
    }
    glDisable (GL_BLEND);
}

void LoudnessAudioProcessorEditor::overlayCompositePass (int width, int height, const FrameTextures& textures)
{
    // All three units get the overlay texture. The one-and-one-minus-alpha blend is the form for
    // premultiplied colours, which the toolkit's ARGB images hold.
    bindTexture (2, GL_TEXTURE_2D, textures.overlay);
    bindTexture (1, GL_TEXTURE_2D, textures.overlay);
    bindTexture (0, GL_TEXTURE_2D, textures.overlay);
    glEnable (GL_BLEND);
    glBlendFunc (GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    if (auto* slot = useProgram (overlayProgram, "overlay"))
    {
        setCommonUniforms (*slot->uniforms, width, height, false, 0.0f, 0.0f, 1.0f);
        drawQuad (*slot);
    }
    // The toolkit paints the components over the frame once renderOpenGL has returned.
    glDisable (GL_BLEND);
}

void LoudnessAudioProcessorEditor::blit (GLuint source, GLuint destination, int width, int height)
{
    glBindFramebuffer (GL_READ_FRAMEBUFFER, source);
    glBindFramebuffer (GL_DRAW_FRAMEBUFFER, destination);
    // The source rectangle is always the full target size, while the destination takes the given
    // size. A larger or smaller destination therefore gets a linearly filtered scaled copy.
    glBlitFramebuffer (0, 0, targetWidth, targetHeight, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    glBindFramebuffer (GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer (GL_DRAW_FRAMEBUFFER, 0);
}
