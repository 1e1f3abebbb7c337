// The product's editor: the processor's window content in the plug-ins and in the standalone
// program. It owns the GUI root (in a "--unit-tests" run the self-test table instead, whose
// suites it queues at the end of its construction), is the GUI's interface manager (the eight
// system pointers in their fixed order), sizes itself from the stored editor size and the UI
// scale, opens a dropped audio file, handles the snapshot shortcuts and coalesces refresh
// requests from any thread into at most one plain and one full command message.
//
// It also owns the OpenGL context of the visualization and drives its frame pipeline on the
// context's render thread: each requested frame runs the registered renderers through a fixed
// order of passes into ping-pong render targets, then composites the components over the result
// where they are: the message thread paints them into an image where they changed. The pipeline needs OpenGL 3.2; on an older context, or one without the entry
// points it calls, frames only clear the window and the GUI shows an error text.
//
// Locks: the render thread holds the render lock for a whole frame and the render-list lock
// while it walks the renderers; nothing in a frame takes the message-manager lock, and the
// toolkit takes none for a frame either (it paints no components). The component lock is taken
// after the render lock: the message thread holds it while it paints the components' image
// (the paints take the engine's reader locks under it), the render thread while it copies the
// painted areas out.
#pragma once

#include <qiv_loudness/editor/LoudnessCaptureImages.h>
#include <qiv_loudness/editor/LoudnessGLMesh.h>
#include <qiv_loudness/editor/LoudnessRasterTiles.h>
#include <qiv_loudness/editor/LoudnessShaderProgram.h>
#include <common/capture/NamedRectRegistry.h>
#include <qiv_loudness/interfaces/LoudnessInterfaces.h>
#include <qiv_loudness/processor/LoudnessEditorHandle.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_opengl/juce_opengl.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class LoudnessAudioProcessor;
class LoudnessGui;
class PluginTestGui;

class LoudnessAudioProcessorEditor : public juce::AudioProcessorEditor,
                                     public LoudnessInterfaceManager,
                                     public juce::FileDragAndDropTarget,
                                     public juce::OpenGLRenderer,
                                     public LoudnessEditorHandle
{
public:
    /** A part of the OpenGL frame, driven by the editor on the OpenGL thread. */
    class Renderer
    {
    public:
        virtual ~Renderer() = default;
        /** Draws into the bound render target: unit 2 the meter texture, unit 1 the panel
            texture, unit 0 the raster buffer texture; blending on (source alpha). */
        virtual void drawRasterFX (GLuint meterTexture, GLuint rasterBufferTexture) = 0;
        /** Appends marker geometry to the mesh (addMeshRect) while the threshold program is bound. */
        virtual void beginFrame() = 0;
        /** Draws 2-D content into the frame's overlay image (editor pixels, cleared before the
            first renderer); returns the part of the image it may have drawn into (the overlay is
            composited there only). */
        virtual juce::Rectangle<int> render (juce::Graphics& g) = 0;
        /** An image the pipeline composites under the overlay image by a pass of its own, so
            that the 2-D renderer need not draw it every frame; it is uploaded again only when
            its generation changes. */
        struct Underlay
        {
            const juce::Image* image = nullptr; ///< software ARGB, premultiplied; null for none
            juce::Point<int> origin;            ///< its top left in overlay-image pixels
            std::uint64_t generation = 0;       ///< changes whenever its pixels do
            /** Where it is not transparent (its pixels, not overlapping); null: anywhere. */
            const juce::RectangleList<int>* areas = nullptr;
        };
        /** The image the last render handed over instead of drawing it (only while the editor
            takesUnderlays()); valid until the next render. */
        virtual Underlay getUnderlay() const { return {}; }
        /** A key of what render would draw now, called just before it in every frame: while
            the keys of all renderers stay the same, the pipeline keeps the overlay image as the
            last render left it and calls no render (their last underlays and overlay areas
            stand). 0: unknown, render is called every frame. */
        virtual std::uint64_t getOverlayKey() { return 0; }
        /** Where the last render drew into the overlay image, more closely than the part it
            returned (overlay-image pixels); null when it does not know. */
        virtual const juce::RectangleList<int>* getOverlayAreas() const { return nullptr; }
        /** Not called by the pipeline. */
        virtual void drawOverlay() = 0;
        /** Frees the renderer's own OpenGL objects; called while the context closes. */
        virtual void releaseResources() {}
        virtual void setInfoText (std::string text) = 0;
    };

    static constexpr int defaultWidth = 1024;
    static constexpr int defaultHeight = 576;
    /** Program slots: delta 0-5, raster 0-3, then the single programs. */
    enum ProgramSlot
    {
        firstDeltaProgram = 0,
        numDeltaPrograms = 6,
        firstRasterProgram = 6,
        numRasterPrograms = 4,
        noDeltaProgram = 10,
        nullProgram = 11,
        thresholdProgram = 12,
        overlayProgram = 13,
        panelProgram = 14,
        numPrograms = 15
    };
    /** Rows of the raster buffer one frame can fill. */
    static constexpr int rasterRowCapacity = 64;
    /** How long renderFrameAndWait waits by default. */
    static constexpr int defaultFrameWaitMs = 2000;

    /** width x height: the editor size stored with the processor state (logical pixels). */
    LoudnessAudioProcessorEditor (LoudnessAudioProcessor& processor, int width, int height);
    ~LoudnessAudioProcessorEditor() override;

    //==============================================================================
    void paint (juce::Graphics& g) override;
    void resized() override;
    /** Tab moves the keyboard focus and flags the component it lands on "keyboardFocus" (the
        look-and-feel outlines it while it holds the focus); Space acts on a focused button or
        toggle; with control, the undo and snapshot shortcuts. */
    bool keyPressed (const juce::KeyPress& key) override;
    /** Tab and shift-Tab go round the widgets that lie inside the editor (the ones the pages
        parked out of sight are left out). */
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    /** A widget disabled while it holds the keyboard focus hands it on to the stop Tab would reach
        after it, flagged "keyboardFocus" (the toolkit alone leaves the focus with nothing). */
    void focusOfChildComponentChanged (FocusChangeType cause) override;

    /** The mouse position the shaders get is followed here, over the editor and all its
        children: asking the window system for it from the frame timer would wait for the X
        display lock, which the render thread holds for a whole frame. */
    void mouseMove (const juce::MouseEvent& event) override;
    /** Any click in the editor makes it the one whose look progress windows take. */
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    /** 0 and 1: the coalesced refresh (full when requested); 3: reset of the slot and panel
        selectors; 4: opens the dropped files. */
    void handleCommandMessage (int command) override;

    //==============================================================================
    // Refresh requests (any thread)
    /** How often the message thread posts the requests other threads recorded. */
    static constexpr int deferredUpdatePollMs = 30;
    /** On the message thread: at most one plain and one full command message pending. On any
        other thread, or while a refresh is being delivered: only recorded (atomically), posted
        by the message thread's next poll. */
    void postUpdate (bool full) override;
    void postEditorCommand (int command) override { postCommandMessage (command); }
    /** True while a refresh is recorded or posted and not yet delivered. */
    bool hasPendingUpdates() const noexcept
    {
        return updateFlag.load() || fullUpdateFlag.load() || deferredUpdates.load (std::memory_order_acquire) != 0;
    }

    //==============================================================================
    /** Applies the UI scale and, when given (not -1), the size; (-1, -1) after a scale change
        resets the editor to the default size at the new scale. */
    void updateEditorSize (int width, int height);
    /** The current UI scale (1.0 at 100 %). */
    float getCurrentScale() const noexcept { return currentScale; }
    /** True in the plug-ins: the content is scaled by a transform, not the desktop. */
    bool scalesContent() const noexcept { return ! standalone; }

    /** Publishes the interface pointers to every attached observer, under the render lock. */
    void setInterfaces (Loudness* engine, LoudnessAudioProcessor* processor, LoudnessAudioFile* audioFile,
                        LoudnessAudioProcessorEditor* editor);

    void addRenderer (Renderer* renderer);
    void removeRenderer (Renderer* renderer);

    //==============================================================================
    // Frames (message thread unless noted)
    /** Whether a frame may be asked for now: a context is attached and as long as the last frame
        took has passed since it ended. */
    bool canRequestFrame() const;
    /** Paints the components' invalidated areas and asks the context for one frame, if
        canRequestFrame. True when a frame was asked for. Never in a capture run: its frames
        are the capture's alone, drawn while the render waits for them. */
    bool requestFrame();
    /** Frames that only show the picture moving on (new history values, the history scrolling,
        easing ranges, animated fields) come at most this often: about 30 a second on a GPU; a
        renderer that draws on the CPU pays for every frame with the machine's cores, so it gets
        about 20, a steady three ticks of the 16 ms frame timer apart (a whole number of ticks:
        anything between would alternate two intervals). */
    static constexpr double hardwareMotionIntervalMs = 32.0;
    static constexpr double softwareMotionIntervalMs = 48.0;
    /** The motion interval of the renderer the last context named (any thread). */
    double getMotionIntervalMs() const noexcept { return motionIntervalMs.load(); }
    /** Takes the GL_RENDERER string of a new context and picks the motion interval for it; a
        null string counts as a hardware renderer (any thread). */
    void setRendererName (const char* rendererString);
    juce::String getRendererName() const;
    bool isSoftwareRenderer() const noexcept { return softwareRenderer.load(); }
    /** Overrides the motion interval until the next context names its renderer (benchmarks). */
    void setMotionIntervalMs (double milliseconds) noexcept { motionIntervalMs = milliseconds; }
    /** Components were painted for a frame that could not be asked for yet: the visualization's
        timer asks for it. */
    bool isComponentFrameOwed() const noexcept { return componentFrameOwed.load(); }
    /** Whether the last frame's picture would differ if drawn again with nothing else changed:
        the fade-in after a new context, an animated field (delta field, vibe check, milk mode),
        a capture run, or a frame that could not draw everything (any thread). */
    bool isFrameAnimating() const noexcept { return frameAnimating.load(); }
    /** The pointer as the shaders see it (editor pixels; any thread). */
    juce::Point<float> getMousePosition() const noexcept { return { mouseX.load(), mouseY.load() }; }
    /** The view rectangle and its centre in render pixels (y from the top edge); any thread. */
    void setViewRect (juce::Rectangle<float> area);
    void setViewCentre (juce::Point<float> centre);
    juce::Rectangle<float> getViewRect() const;
    /** Pixel size of the frame: the editor's size times the context's render scale (any thread). */
    int getRenderWidth() const noexcept { return renderWidth.load(); }
    int getRenderHeight() const noexcept { return renderHeight.load(); }

    /** Any thread: whether the last context passed the checks, its version x 10, and how many
        contexts were created so far. */
    bool isOpenGLUsable() const noexcept { return glUsable.load(); }
    int getOpenGLVersion() const noexcept { return glVersion.load(); }
    int getContextsCreated() const noexcept { return contextsCreated.load(); }
    /** Frames rendered, and frames skipped after an error in them. */
    int getFramesRendered() const noexcept { return framesRendered.load(); }
    int getFramesFailed() const noexcept { return framesFailed.load(); }
    /** How often the light target was drawn (a new context, size, panel or meter image). */
    std::uint64_t getLightsDrawn() const noexcept { return lightsDrawn.load(); }
    /** How often the renderers drew the overlay image anew (a frame that kept it adds none). */
    std::uint64_t getOverlaysDrawn() const noexcept { return overlaysDrawn.load(); }
    /** How long the last frame's passes took on the render thread, in microseconds, and when
        they ended (Time::getMillisecondCounterHiRes). */
    double getLastFrameMicroseconds() const noexcept { return lastFrameMicroseconds.load(); }
    double getLastFrameEndMs() const noexcept { return lastFrameEndMs.load(); }
    juce::OpenGLContext& getOpenGLContext() noexcept { return openGLContext; }

    /** One program slot as the last context built it. */
    struct ProgramReport
    {
        juce::String name;
        bool built = false;
        juce::String error;
    };
    std::vector<ProgramReport> getProgramReports() const;
    /** The colour format the render targets were made in ("" before any). */
    juce::String getRenderTargetFormat() const;

    /** What the last closing of a context found after it released its objects. */
    struct ClosingReport
    {
        int closings = 0;
        int objectsReleased = 0;   ///< GL names it deleted
        int objectsStillAlive = 0; ///< of those, names the context still knew afterwards
        GLenum error = 0;          ///< first GL error raised while releasing
    };
    ClosingReport getClosingReport() const;

    //==============================================================================
    // OpenGL thread: inside a frame (render lock held) or while a context is created
    /** Appends a rectangle of render pixels (y up) to the mesh; the threshold pass draws it. */
    void addMeshRect (float x, float y, float width, float height, juce::Colour colour, int textureRow, float bucketCount,
                      float bucketOffset);
    /** Appends the parts of `bounds` outside `hole` (inside it) as up to four white rectangles. */
    void addMeshRing (juce::Rectangle<int> bounds, juce::Rectangle<int> hole);
    /** Uploads a row of the raster buffer and draws the layer; false when nothing was drawn
        (upload without texels, no row left this frame, or its program missing). The layer is
        drawn in tiles (LoudnessRasterTiles): the trace program only near its lines, the fill
        variant of the program inside the fill, nothing where it would draw nothing. In a frame
        that keeps its scene the layer is only prepared here and drawn by the raster pass. */
    bool drawRasterLayer (const LoudnessRasterLayerRequest& request);
    /** Off: every layer is drawn as one rectangle of the trace program, as a reference for the
        tiles (tests and benchmarks); any thread, taking effect with the next layer. */
    void setRasterTiling (bool on) noexcept { rasterTiling = on; }
    /** Off: the direct frame's feedback pass and the overlay composite shade the whole window, as
        a reference for their clipped areas (tests and benchmarks); any thread, taking effect with
        the next frame. */
    void setPassClipping (bool on) noexcept { passClipping = on; }
    /** Off: a direct frame with the panel clears the window, shades the view with the feedback
        pass and draws the panel over all of the window after the layers; on, the background pass
        writes all of that in one go before the layers but the panel's ring around the view (the
        reference for it; tests and benchmarks). Any thread, taking effect with the next frame. */
    void setBackgroundPass (bool on) noexcept { backgroundPassOn = on; }
    /** Whether the last frame drew its background in one pass (a direct frame with the panel). */
    bool drewBackgroundPass() const noexcept { return lastFrameBackgroundPass.load(); }
    /** Whether renderers may hand an image to composite under the overlay to the pipeline
        (Renderer::getUnderlay). Off: they draw it into the overlay image with the toolkit's 2-D
        renderer, as a reference (tests and benchmarks); any thread, taking effect with the next
        frame. */
    /** Off: the overlay image is cleared and drawn anew every frame, as a reference for frames
        that keep it (tests and benchmarks); any thread, taking effect with the next frame. */
    void setOverlayKeeping (bool on) noexcept { overlayKeeping = on; }
    /** Off: a direct frame draws all of the window every frame, as a reference for frames that
        keep the last picture and draw again only where the raster layers' tiles changed (tests
        and benchmarks); any thread, taking effect with the next frame. */
    void setSceneKeeping (bool on) noexcept { sceneKeeping = on; }
    /** Direct frames that kept the picture drew again this many pixels in all; whole ones drew
        all of it (counts since the editor was made). */
    std::uint64_t getScenesDrawnWhole() const noexcept { return scenesDrawnWhole.load(); }
    std::uint64_t getScenesDrawnInPart() const noexcept { return scenesDrawnInPart.load(); }
    std::uint64_t getScenePixelsRedrawn() const noexcept { return scenePixelsRedrawn.load(); }
    bool takesUnderlays() const noexcept { return underlaysTaken.load(); }
    void setUnderlayPass (bool on) noexcept { underlaysTaken = on; }
    /** The uniforms every pass sets after binding its program. */
    void setCommonUniforms (const LoudnessVisualizationUniforms& uniforms, int width, int height, bool shaderParameterSwitch,
                            float themeZ, float themeW, float opacity);
    /** The raster rows used so far in this frame (the row the next layer gets) and the raster
        buffer's generation, which grows whenever the buffer is made anew: a renderer may leave a
        row's texels as they are while both match its last upload. */
    int getRasterRowsUsed() const noexcept { return rasterRowsUsed; }
    std::uint64_t getRasterGeneration() const noexcept { return rasterGeneration; }
    /** The frame's mesh (render-target viewport), for renderers appending geometry. */
    LoudnessGLMesh& getMesh() noexcept { return mesh; }

    //==============================================================================
    // Components (message thread unless noted)
    /** The editor's children are painted here, into a software image of the window's pixels,
        where they were invalidated; the frame composites the image where it is not transparent.
        This marks all of it to be painted anew and asks for a frame. */
    void invalidateComponents();
    /** How often pending areas of the components' image were painted (any thread). */
    std::uint64_t getComponentPaints() const noexcept { return componentPaints.load(); }

    //==============================================================================
    // Capture hooks
    /** Renders one frame and returns when it is done: true when it was, false at once without
        a context, when the wait ran out, the context closed or the editor went meanwhile. On the
        message thread the messages keep being dispatched while it waits. `atFrameEnd`, when
        given, runs on the render thread at the end of the frame that answers this request (the
        components composited, the buffers not yet swapped, the context current): what it reads
        is that frame's, whatever frames the toolkit draws on its own before or after it. It has
        run when this returns true and never runs once this has returned. */
    bool renderFrameAndWait (int timeoutMs = defaultFrameWaitMs, std::function<void()> atFrameEnd = {});
    /** Records a placed widget for the capture's automatic pan and zoom: capture runs only, in
        the registry of every image format the capture renders. */
    void registerCaptureRect (const char* name, float x, float y, float width, float height);
    /** The capture's caption: handed to every renderer. */
    void setCaptureText (std::string text);

    /** How long a capture frame may take (a software renderer at twice the size is slow). */
    static constexpr int captureFrameWaitMs = 30000;
    /** Capture runs: a context exists and passed its checks. */
    bool isCaptureRendererReady() const override;
    bool renderCaptureFrame() override;
    /** Hands the levels to the peak meter, which repaints for the next frame when they show. */
    void setCaptureMeterLevels (float outputPeakDb, float peakHoldDb, float gainDb) override;
    /** The image the last requested frame composed for the format (none when it has none). */
    juce::Image getCaptureImage (int captureType) override;
    /** The automatic pan and zoom of one format (message thread). */
    NamedRectRegistry& getCaptureRegistry (int captureType) { return captureRegistries[(size_t) juce::jlimit (0, CAPTURE_TYPE_COUNT - 1, captureType)]; }

    /** The GUI root; null in a "--unit-tests" run. */
    LoudnessGui* getGuiRoot() const noexcept { return root.get(); }
    /** The self-test table shown in a "--unit-tests" run, else null. */
    PluginTestGui* getTestGui() const noexcept { return testGui.get(); }
    /** What fills the editor: the self-test table or the GUI root. */
    juce::Component& getContent() const;

    /** Gives a progress window of a plug-in the look of the editor the user worked in last (the
        one opened last until a click or a drop says otherwise). Message thread. */
    static void styleProgressWindow (juce::AlertWindow& alert);

    void lookAndFeelChanged() override;
    void visibilityChanged() override;
    void childrenChanged() override;

private:
    //==============================================================================
    // juce::OpenGLRenderer (render thread; closing may also run on the message thread)
    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;

    void renderFrame (bool frameRequested);
    /** The capture images of the frame just composed (Large path, capture runs). */
    void writeCaptureFrame (int compositeWidth, int compositeHeight);
    void createCaptureImages();
    void createRenderTargets();
    void releaseRenderTargets();
    void clearWindow (juce::Colour colour);
    /** Clears a framebuffer of the targets' size, or only the region's rectangles. */
    void clearTarget (GLuint framebuffer, juce::Colour colour, const juce::RectangleList<int>* region);
    /** The bound 2-D texture is clamped at its edges and sampled with the filter (GL_NEAREST or GL_LINEAR). */
    static void setClampedSampling (GLint filter);
    void leaveStateForToolkit();
    /** The scissor as every pass leaves it: cut to shadingLimit, or off when that is empty. */
    void restoreScissor();
    void reportFrameFailure (const char* what);

    // Passes
    struct FrameTextures
    {
        GLuint meter = 0;
        GLuint panel = 0;
        GLuint overlay = 0;
    };
    /** How a frame is drawn: the window, the ping-pong targets, and the path. */
    struct FramePlan
    {
        int windowWidth = 0, windowHeight = 0;
        GLuint window = 0;
        int current = 0, previous = 1; ///< targets written and read
        int deltaType = 0;
        bool delta = false, milk = false, capture = false;
        bool large = false;  ///< composited in targets[2], then copied to the window
        bool direct = false; ///< the layers go straight into the window
    };
    FramePlan planFrame (Loudness& engine) const;
    /** The feedback step and the raster layers, into the window or the current target. */
    void drawLayers (const FramePlan& plan, const FrameTextures& textures, bool panel);
    /** Where the panel pass draws at the targets' size: outside `transparent`, where it is fully
        transparent; and `outer`, the view with the panel's fade around it, outside which the
        panel is the same at every distance from the view. Empty when the view is. */
    struct PanelAreas
    {
        juce::Rectangle<int> transparent, outer;
    };
    PanelAreas panelAreas() const;
    /** A direct frame's window before the layers in one pass, without a clear: the feedback
        step's picture in the outer panel area (opaque), the panel over the background colour
        outside it. False, with nothing drawn, when its programs or the lights are missing. */
    bool backgroundPass (GLuint into, const FrameTextures& textures, const PanelAreas& areas);
    /** A direct frame drawn into the kept scene and copied into the window: the renderers'
        layers, markers and 2-D layer are made first; when nothing but the layers' tiles changed
        since the scene was drawn, every pass draws only where they did (a stencil), else all of
        it. False, with nothing drawn, when the scene cannot be made. */
    bool drawScene (const FramePlan& plan, const FrameTextures& textures, bool panel);
    bool createScene();
    void releaseScene();
    /** What the scene's pixels depend on but the layers' tiles, as made so far in the frame. */
    std::uint64_t sceneInputKey (const FrameTextures& textures, bool panel);
    /** The layers' picture with the panel, markers and 2-D layer over it, into the window. */
    void composeFrame (const FramePlan& plan, const FrameTextures& textures, bool panel);
    /** The feedback step from targets[from] into a framebuffer, and the raster layers over it.
        clipToView: only where the step draws other than the background colour (outside the view
        it writes that colour, which a direct frame's clear has already put there). */
    void feedbackPass (int from, GLuint intoFramebuffer, const FrameTextures& textures, bool delta, int deltaType,
                       bool clipToView = false);
    void rasterPass (GLuint intoFramebuffer, const FrameTextures& textures);
    /** The renderers' 2-D layer; notes where they drew and the underlays they handed over. */
    void overlayImagePass();
    void panelPass (int width, int height);
    /** markers: the mesh the renderers' beginFrame made earlier in the frame; null: made here. */
    void thresholdPass (int width, int height, const FrameTextures& textures, const LoudnessGLMesh* markers = nullptr);
    void overlayCompositePass (int width, int height, const FrameTextures& textures);
    /** The renderers' underlays, each uploaded when it changed and composited where the 2-D
        layer drew. */
    void underlayPass (int width, int height);
    void uploadUnderlay (const Renderer::Underlay& underlay);
    /** A premultiplied texture over the composite (blending on), where it is not transparent
        (areas in the pixels of an image of imageBounds' size; empty: the overlay image's). */
    void compositeLayer (GLuint texture, int width, int height, const juce::RectangleList<int>& areas,
                         juce::Rectangle<int> imageBounds = {});
    void blit (GLuint sourceFramebuffer, GLuint destinationFramebuffer, int width, int height);
    /** The view rectangle in the pixels of a pass of this size (y up). */
    juce::Rectangle<float> viewInPass (int width, int height) const;
    /** The slot's program in use, its PIXEL_LIGHTS variant when `lit` and the light target
        holds this frame's lights; null, logging once that its pass is skipped, when the slot's
        program did not build. */
    LoudnessShaderSlot* useProgram (int slot, const char* pass, bool lit = false);
    /** Draws the light target anew when the panel or meter image or the targets' size changed. */
    void updateLights (const FrameTextures& textures, const juce::Image& panelImage, const juce::Image& meterImage);
    void releaseLights();
    void drawQuad (const LoudnessShaderSlot& program);
    /** A part of a raster layer's rectangle, with the texture coordinates the whole one has there. */
    /** A raster layer as drawRasterLayer prepared it: its row uploaded, its tiles made. */
    struct RasterLayerDraw
    {
        LoudnessRasterLayerRequest request; ///< without texels
        int row = 0, count = 0, variant = 0;
        bool barMode = false, tiled = false;
        std::array<float, 4> traceParam {}, traceLine {};
        std::vector<LoudnessRasterTiles::Tile> tiles;
    };
    void drawPreparedLayer (const RasterLayerDraw& layer);
    void addMeshTile (juce::Rectangle<float> tile, juce::Rectangle<float> whole, juce::Colour colour, int textureRow,
                      float bucketCount, float bucketOffset);

    // Programs
    void loadShaders();
    /** Calls `visit` with every program slot. */
    template <typename Visit>
    void forEachProgramSlot (Visit&& visit)
    {
        std::for_each (programs.begin(), programs.end(), visit);
        std::for_each (rasterFillPrograms.begin(), rasterFillPrograms.end(), visit);
        std::for_each (rasterLinePrograms.begin(), rasterLinePrograms.end(), visit);
        std::for_each (litPrograms.begin(), litPrograms.end(), visit);
        for (auto* slot : { &lightsProgram, &backgroundFeedbackProgram, &backgroundPanelProgram })
            visit (*slot);
    }
    void compileShaderProgram (LoudnessShaderSlot& slot, const juce::String& name, const juce::String& vertexSource,
                               const juce::String& fragmentSource);
    void compileShaderProgramList (int firstSlot, int count, const juce::String& key, const juce::String& vertexSource,
                                   const juce::var& list);
    juce::String translateVertexShader (const juce::String& source) const;
    juce::String translateFragmentShader (const juce::String& source) const;
    void publishProgramReports();

    void applyLookAndFeel();
    void followMouse (const juce::MouseEvent& event);

    LoudnessAudioProcessor& processor;
    const bool standalone;

    std::mutex renderLock;
    std::mutex renderListLock;
    std::list<Renderer*> renderers;
    std::uint64_t renderListChanges = 0; ///< counts adds and removes; under renderListLock

    std::unique_ptr<LoudnessGui> root;
    bool rootAttached = false;
    std::unique_ptr<PluginTestGui> testGui;

    juce::StringArray pendingFiles;
    float currentScale = 1.0f;

    std::atomic<bool> updateFlag { false };
    std::atomic<bool> fullUpdateFlag { false };

    /** Requests of other threads: bit 0 plain, bit 1 full. */
    enum DeferredUpdate : unsigned
    {
        deferredPlain = 1,
        deferredFull = 2
    };
    std::atomic<unsigned> deferredUpdates { 0 };
    /** Message thread: a refresh command is being delivered; when the last one ended and how
        long it took (milliseconds). */
    bool deliveringRefresh = false;
    double lastDeliveryEndMs = 0.0, lastDeliveryCostMs = 0.0;
    void postDeferredUpdates();
    struct DeferredUpdatePoll : juce::Timer
    {
        explicit DeferredUpdatePoll (LoudnessAudioProcessorEditor& e) : editor (e) {}
        void timerCallback() override;
        LoudnessAudioProcessorEditor& editor;
    };
    DeferredUpdatePoll deferredUpdatePoll { *this };

    /** The widget that last held the keyboard focus in the editor, as Tab, clicks and the focus
        coming into the editor left it. */
    juce::Component::SafePointer<juce::Component> focusedWidget;
    /** The standalone window that got this editor's look-and-feel (cleared again on destruction). */
    juce::Component::SafePointer<juce::Component> themedWindow;
    /** Made on the message thread, so posting from other threads only reads the shared pointer. */
    juce::Component::SafePointer<juce::Component> selfReference;

    //==============================================================================
    // Frame requests: shared with the waiting threads, so a wait outlives the editor safely.
    struct FrameWait
    {
        std::atomic<std::uint64_t> requested { 0 }; ///< last frame asked for
        std::atomic<std::uint64_t> completed { 0 }; ///< last frame done (rendered or skipped)
        std::atomic<std::uint64_t> cancelled { 0 }; ///< requests up to here end unanswered
        std::atomic<bool> editorGone { false };
        /** The requests' reads at the end of the frame that answers them (ticket, read); under
            `lock`, added before `requested` reaches their ticket. */
        std::vector<std::pair<std::uint64_t, std::function<void()>>> frameEndReads;
        /** Wakes the waiting threads after one of the above changed. */
        void notify()
        {
            {
                const std::lock_guard guard (lock);
            }
            changed.notify_all();
        }
        std::mutex lock;
        std::condition_variable changed;
    };
    std::shared_ptr<FrameWait> frameWait = std::make_shared<FrameWait>();

    // Written on the message thread, read on the render thread.
    std::atomic<int> frameWidth { 0 }, frameHeight { 0 };
    std::atomic<float> viewX { 0.0f }, viewY { 0.0f }, viewWidth { 0.0f }, viewHeight { 0.0f };
    std::atomic<float> viewCentreX { 0.0f }, viewCentreY { 0.0f };
    std::atomic<float> mouseX { -1.0f }, mouseY { -1.0f };

    // Written on the render thread, read anywhere.
    std::atomic<bool> glUsable { false };
    std::atomic<int> glVersion { 0 };
    std::atomic<int> contextsCreated { 0 };
    std::atomic<int> framesRendered { 0 };
    std::atomic<int> framesFailed { 0 };
    std::atomic<double> lastFrameMicroseconds { 0.0 };
    std::atomic<double> lastFrameEndMs { 0.0 };
    std::atomic<bool> frameAnimating { true };
    std::atomic<int> renderWidth { 0 }, renderHeight { 0 };
    std::atomic<bool> softwareRenderer { false };
    std::atomic<double> motionIntervalMs { hardwareMotionIntervalMs };

    mutable std::mutex reportLock;
    juce::String rendererName;
    std::vector<ProgramReport> programReports;
    juce::String renderTargetFormat;
    ClosingReport closingReport;

    //==============================================================================
    // OpenGL state: render thread only (or the thread that closes the context)
    struct RenderTarget
    {
        GLuint texture = 0;
        GLuint framebuffer = 0;
    };
    GLint maxTextureSize = 0;
    int targetWidth = 0, targetHeight = 0, targetPrecision = 0, targetRenderBPP = 0;
    std::array<RenderTarget, 3> targets;
    int pingPong = 0;
    bool targetsBehind = false; ///< frames went straight into the window: the targets hold an old one
    GLuint rasterBuffer = 0, rasterTexture = 0;
    int rasterRowsUsed = 0;
    std::uint64_t rasterGeneration = 0;
    juce::Image overlayImage;
    LoudnessGLMesh mesh;
    GLuint meshVertexArray = 0, meshVertexBuffer = 0, meshIndexBuffer = 0;
    size_t meshVertexBytes = 0, meshIndexBytes = 0;
    std::array<LoudnessShaderSlot, numPrograms> programs;
    /** The raster programs' fill variants (RASTER_FILL), in the order of the raster slots. */
    std::array<LoudnessShaderSlot, numRasterPrograms> rasterFillPrograms;
    /** Their straight-trace variants (RASTER_LINE), which draw the trace tiles. Both read the
        light target. */
    std::array<LoudnessShaderSlot, numRasterPrograms> rasterLinePrograms;
    /** Each slot's PIXEL_LIGHTS variant (empty for the programs that read no light). */
    std::array<LoudnessShaderSlot, numPrograms> litPrograms;
    LoudnessShaderSlot lightsProgram; ///< null.glsl's LIGHTS_PASS
    /** The background pass's programs: nodelta.glsl's OPAQUE_OUTSIDE and panel.glsl's
        OVER_BACKGROUND, both PIXEL_LIGHTS. */
    LoudnessShaderSlot backgroundFeedbackProgram, backgroundPanelProgram;
    /** The panel and meter textures' light at each pixel of the targets' size (red, green), as
        the passes at that size read it; drawn again only when an image or the size changes. The
        images are held so that a new one never has the address of the old one. */
    GLuint lightTexture = 0, lightFramebuffer = 0;
    bool lightsReady = false;
    bool lightsUnavailable = false; ///< this context cannot render into the light target's format
    int lightsWidth = 0, lightsHeight = 0;
    juce::Image lightsPanelImage, lightsMeterImage;
    std::atomic<std::uint64_t> lightsDrawn { 0 };
    std::vector<float> rasterTexels; ///< what each raster row holds, as last uploaded
    /** This frame's layers (the first rasterLayersUsed); while deferred, drawRasterLayer only
        prepares them and the frame draws them later. */
    std::vector<RasterLayerDraw> rasterLayers;
    size_t rasterLayersUsed = 0;
    bool rasterLayersDeferred = false;
    std::atomic<bool> rasterTiling { true };
    std::atomic<bool> passClipping { true };
    std::atomic<bool> backgroundPassOn { true };
    std::atomic<bool> lastFrameBackgroundPass { false };
    bool backgroundPassDrawn = false; ///< this frame's background pass drew the panel outside its ring
    std::atomic<bool> underlaysTaken { true };
    /** The underlays the renderers handed over in this frame (their images are the renderers':
        used only while the render list is as it was then), and what the texture holds. */
    std::vector<Renderer::Underlay> frameUnderlays;
    std::uint64_t frameUnderlaysListChanges = 0;
    juce::RectangleList<int> overlayAreas; ///< where the renderers drew into the overlay image
    /** The renderers' combined overlay key when they last drew the overlay image (valid only
        while the image holds what they drew then). */
    std::uint64_t overlayKey = 0;
    bool overlayKeyValid = false;
    std::atomic<bool> overlayKeeping { true };
    /** The direct frame's picture, kept between frames (window size, with a stencil). */
    GLuint sceneTexture = 0, sceneStencil = 0, sceneFramebuffer = 0;
    int sceneWidth = 0, sceneHeight = 0;
    bool sceneValid = false; ///< the scene holds the last frame, drawn with sceneKey and sceneTiles
    std::uint64_t sceneKey = 0;
    std::vector<std::vector<LoudnessRasterTiles::Tile>> sceneTiles, frameTiles;
    LoudnessGLMesh markerMesh;
    juce::RectangleList<int> sceneRegion;
    /** While a kept scene is drawn in part, the box the passes' shading is cut to (empty: none). */
    juce::Rectangle<int> shadingLimit;
    std::atomic<bool> sceneKeeping { true };
    std::atomic<std::uint64_t> scenesDrawnWhole { 0 }, scenesDrawnInPart { 0 }, scenePixelsRedrawn { 0 };
    std::atomic<std::uint64_t> overlaysDrawn { 0 };
    struct UnderlayKey
    {
        const void* pixels = nullptr;
        std::uint64_t generation = 0;
        juce::Point<int> origin;
        int width = 0, height = 0;
        bool operator== (const UnderlayKey&) const = default;
    };
    GLuint underlayTexture = 0;
    UnderlayKey uploadedUnderlay;
    float fadeLevel = 0.0f;
    juce::Colour frameAccent;
    int failuresLogged = 0;

    //==============================================================================
    // Capture: images made with the render targets and composed by requested frames; the lock
    // keeps them whole while the capture takes them (taken after the message-manager lock).
    std::array<NamedRectRegistry, CAPTURE_TYPE_COUNT> captureRegistries;
    std::mutex captureImageLock;
    LoudnessCaptureImages captureImages;
    std::vector<std::uint8_t> captureReadBack;
    /** The native frame around the window (message thread writes, frames read). */
    std::atomic<int> windowFrameLeft { 0 }, windowFrameTop { 0 }, windowFrameRight { 0 }, windowFrameBottom { 0 };

    //==============================================================================
    // Components: each child of the editor has a ComponentInvalidation as its cached image,
    // which records where it changed (window pixels) and asks for a frame. The message thread
    // paints those areas into componentImage before a frame is requested; the render thread
    // uploads the painted areas into a texture and composites it over the finished frame where
    // the tile map says the image is not transparent. componentLock guards what both threads
    // read; it is taken last (after renderLock) and nothing is locked while it is held.
    class ComponentInvalidation;
    /** Records an invalidated area (editor coordinates) and paints it soon. */
    void componentsInvalidated (juce::Rectangle<float> editorArea);
    /** Paints the pending areas; true when any were. */
    bool paintPendingComponents();
    void attachComponentInvalidations();
    void detachComponentInvalidations();
    /** Capture runs with a native window frame: the window's own frame and title bar, painted
        for the capture's window image. */
    void paintCaptureDecoration();
    /** Render thread: uploads what changed and composites the image over the window. */
    void componentPass (GLuint window, int width, int height);
    void fallbackComponentPass (GLuint window, int width, int height);
    void releaseComponentTexture();

    struct ComponentPainter : juce::AsyncUpdater
    {
        explicit ComponentPainter (LoudnessAudioProcessorEditor& e) : editor (e) {}
        void handleAsyncUpdate() override;
        LoudnessAudioProcessorEditor& editor;
    };
    ComponentPainter componentPainter { *this };

    static constexpr int componentTileSize = 32;
    juce::RectangleList<int> componentsPending; ///< message thread: invalidated, not painted
    std::atomic<double> componentScale { 1.0 }; ///< the rendering scale the render thread last saw
    /** Set by the render thread: the image must be painted anew (new context, other scale). */
    std::atomic<bool> componentsStale { false };
    std::atomic<std::uint64_t> componentPaints { 0 };
    std::atomic<bool> componentFrameOwed { false };

    std::mutex componentLock;
    juce::Image componentImage;                 ///< software ARGB, premultiplied, window pixels
    double componentImageScale = 0.0;           ///< the rendering scale it was painted at
    juce::RectangleList<int> componentsChanged; ///< painted, not yet uploaded
    std::vector<std::uint8_t> componentTiles;   ///< per tile: any pixel not transparent
    int componentTilesX = 0, componentTilesY = 0;
    juce::RectangleList<int> componentAreas; ///< the tiles that are set, as rectangles
    std::uint64_t componentGeneration = 0;   ///< grows when the image is made anew
    juce::Image captureDecoration;           ///< the capture window image's decoration, or none

    // Render thread
    GLuint componentTexture = 0;
    int componentTextureWidth = 0, componentTextureHeight = 0;
    std::uint64_t componentTextureGeneration = 0;
    std::vector<std::uint32_t> componentStaging;
    juce::RectangleList<int> componentFrameAreas;
    /** A context the pipeline cannot use: the whole image in the toolkit's texture, drawn by the
        toolkit's copy. */
    std::unique_ptr<juce::OpenGLTexture> componentFallback;

    juce::OpenGLContext openGLContext;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessAudioProcessorEditor)
};
