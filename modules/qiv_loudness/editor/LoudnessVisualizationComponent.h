// The loudness visualization: panels of the measurement sets with the scrolling loudness history,
// drawn by the editor's OpenGL frame pipeline, beside the peak and gain-reduction meter.
//
// The component paints nothing itself. It registers as a renderer of the editor and works on the
// OpenGL thread when a frame runs: it lays the view out into panels, computes their value ranges,
// folds the engine's history into columns and its histograms into bins and draws them as raster
// layers, queues the markers and captions, and finally draws the dB grid (a cached image), the
// highlight and the status and hover texts into the frame's 2-D layer (which the editor keeps
// while the key of what they are drawn from stays the same). On the
// message thread a 16 ms timer feeds the peak meter and asks for frames, and the mouse keeps the
// point the hover captions follow.
//
// Threads: what the frame reads of the engine's history (rows, percentiles, the newest block's
// time) is copied under the engine's history lock and drawn from the copy afterwards, so the
// audio thread, which takes that lock for every block, never waits for drawing. Values shared
// with the message thread are atomics or live under the text or geometry lock.
#pragma once

#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <qiv_loudness/editor/LoudnessDisplayRanges.h>
#include <qiv_loudness/editor/LoudnessHistogramBins.h>
#include <qiv_loudness/editor/LoudnessHistoryColumns.h>
#include <qiv_loudness/editor/LoudnessThresholds.h>
#include <qiv_loudness/editor/LoudnessVisualizationLayout.h>
#include <qiv_loudness/editor/PeakGRMeter.h>
#include <qiv_loudness/engine/LoudnessListener.h>
#include <qiv_loudness/interfaces/LoudnessInterfaces.h>
#include <common/util/PluginOptionalBase.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

struct LoudnessVisualizationComponentOptimizerFeature;
struct LoudnessVisualizationComponentDetectorEQFeature;

class LoudnessVisualizationComponent : public LoudnessInterfaceObserver,
                                       public LoudnessListener,
                                       public PluginOptionalBaseDisabled<LoudnessVisualizationComponentOptimizerFeature>,
                                       public PluginOptionalBaseDisabled<LoudnessVisualizationComponentDetectorEQFeature>,
                                       public LoudnessAudioProcessorEditor::Renderer,
                                       public juce::Component,
                                       private juce::Timer
{
public:
    static constexpr float inf = std::numeric_limits<float>::infinity();
    static constexpr int frameIntervalMs = 16;
    /** Frames that only show the picture moving on (new history values, the history scrolling,
        easing ranges, animated fields) come at most this often: every other tick on a GPU, every
        third on a renderer that draws on the CPU (the editor picks it per context). A parameter,
        the pointer or the view changing asks for a frame at the next tick. */
    double getMotionIntervalMs() const noexcept { return editor.getMotionIntervalMs(); }
    /** Ticks that wanted a frame while the editor held frames back for a slow renderer's pause:
        each of them delays a frame by a tick. */
    int getFramesHeldBack() const noexcept { return framesHeldBack.load(); }
    /** The last frame would move on if drawn again: the history scrolling toward its next block
        (with the clock, for a block after its newest values), ranges easing, a selection's fade. */
    bool isFrameMoving() const noexcept { return frameMoving.load(); }

    explicit LoudnessVisualizationComponent (LoudnessAudioProcessorEditor& editor);
    ~LoudnessVisualizationComponent() override;

    //==============================================================================
    // Interface pointers: the engine listener follows the engine.
    void interfacesWillChange() override;
    void interfacesChanged() override;
    void managerDetached (LoudnessInterfaceManager*) override;

    //==============================================================================
    // Message thread
    /** One tick of the frame timer: latch the engine's meter values, let the meter take them,
        and ask the context for a frame when what the picture is drawn from changed since the
        last frame asked for, or that frame would move on if drawn again (the history scrolling
        toward its next block, ranges easing, a fade, an animated field). */
    void tick();
    void resized() override;
    void moved() override;
    void parentHierarchyChanged() override;

    /** Only the error text while OpenGL is unusable; the frame shows through otherwise. */
    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    /** Whether a marker took this double click (reset itself): then it is nobody else's. */
    bool markerTookDoubleClick (const juce::MouseEvent& event) const noexcept;

    /** The part of the component the panels use (component coordinates); publishes it to the
        editor in render pixels. True when the published rectangle changed. */
    bool setViewRect (float x, float y, float width, float height);
    /** The view is the whole component. */
    void resetViewRect();
    juce::Rectangle<float> getViewRect() const;

    /** A rectangle without its axis-label band (see LoudnessVisualizationLayout::contentArea). */
    juce::Rectangle<float> getContentArea (juce::Rectangle<float> r) const;

    /** Forgets the running maximum and minimum of every history row (the peak lines). */
    void resetHistoryPeak();

    /** The marker code's caption over a hovered or dragged marker; empty text or an infinite
        point clears it. */
    void setHoverText (const juce::String& text, juce::Rectangle<float> area, float x, float y);
    void clearHoverText();

    /** The mouse point (component coordinates; +inf outside); written by the mouse handlers,
        read by the frame: both coordinates travel in one atomic word. */
    juce::Point<float> getMousePoint() const noexcept;
    void setMousePoint (juce::Point<float> point) noexcept;

    LoudnessAudioProcessorEditor& getEditor() noexcept { return editor; }

    /** How strongly the markers show: 1 with thresholds shown, else fading in within 100 ms of
        a change of a float parameter and out between 2.6 s and 3 s after it (any thread). */
    float getMarkerOpacity() const;

    PeakGRMeter& getPeakMeter() noexcept { return peakMeter; }
    LoudnessThresholds& getThresholds() noexcept { return thresholds; }

    /** Where the last frame drew the panel of a set (component coordinates; empty when none). */
    juce::Rectangle<float> getPanelRect (MeasurementType set) const;

    /** What the last frame published for the 2-D layer (any thread). */
    juce::StringArray getStatusLines() const;
    juce::StringArray getHoverLines() const;

    /** Diagnostics of the last frame (any thread): raster layers it drew, how long it held the
        engine's history lock (the last hold, and the longest of any frame so far), how long its
        part of the frame took and how much of that went into the editor's layer drawing, in
        microseconds. */
    struct FrameReport
    {
        std::uint64_t frames = 0;
        int historyLayers = 0;
        int peakLines = 0;
        double historyLockMicroseconds = 0.0;
        double longestHistoryLockMicroseconds = 0.0;
        double drawMicroseconds = 0.0;
        double layerMicroseconds = 0.0;
        int histogramLayers = 0;       ///< histogram and snapshot layers drawn
        float histogramPeak = 0.0f;    ///< the common peak the histograms were scaled to
        std::uint64_t gridRedraws = 0; ///< times the grid image was drawn anew so far
        std::uint32_t gridHash = 0;    ///< the layout hash of the grid image
        bool gridUnderlay = false;     ///< the last frame handed the grid image to the editor
        float historyPixelsPerBlock = 0.0f; ///< how far the first history row moves a block
        double historyBlockSamples = 0.0;   ///< the history's block spacing in samples
        /** The render size the frame placed its panels for: the one the message thread published
            before the frame (a frame just after a resize may find the targets already larger or
            smaller; the timer publishes the new size for the next one). */
        int renderWidth = 0, renderHeight = 0;
    };
    FrameReport getFrameReport() const;

    //==============================================================================
    // LoudnessListener: any of these may change the picture (any thread).
    void parametersReset (bool, bool, int) override { ++engineEvents; }
    void channelTypesChanged (std::optional<juce::AudioChannelSet>) override { ++engineEvents; }
    void updateRequested() override { ++engineEvents; }
    void rebuildRequested() override { ++engineEvents; }
    void prepared (int, int, double, bool) override { ++engineEvents; }
    void optimizationStateChanged (int, int) override { ++engineEvents; }
    void playbackStateChanged (int, int) override { ++engineEvents; }

    //==============================================================================
    // LoudnessAudioProcessorEditor::Renderer (OpenGL thread, under the editor's render lock)
    void drawRasterFX (GLuint meterTexture, GLuint rasterBufferTexture) override;
    void beginFrame() override;
    std::uint64_t getOverlayKey() override;
    juce::Rectangle<int> render (juce::Graphics& g) override;
    Underlay getUnderlay() const override { return underlay; }
    const juce::RectangleList<int>* getOverlayAreas() const override { return &overlayAreas; }
    void drawOverlay() override {}
    void releaseResources() override;
    void setInfoText (std::string text) override;

    /** Adds a caption of the frame unless it is empty or already there (trailing space removed). */
    void addCaption (const juce::String& caption);

    /** Marks the frame's hover highlight when the mouse lies on a bar (render pixels, y up) of
        an area; mode 0/1 test both axes, 2 the y and 3 the x axis. */
    bool setHighlight (juce::Rectangle<float> bar, juce::Rectangle<float> area, int mode, bool forced);

    /** The display ranges of the last frame (OpenGL thread). */
    const LoudnessDisplayRanges& getRanges() const noexcept { return ranges; }

    // For the markers, inside a frame (OpenGL thread).
    /** The panel the marker being drawn belongs to (render pixels, y up). */
    void setCurrentPanel (juce::Rectangle<float> panel) noexcept { currentPanel = panel; }
    juce::Rectangle<float> getCurrentPanel() const noexcept { return currentPanel; }
    /** The rectangle the hover captions keep clear of (component coordinates). */
    void setHoverAnchor (juce::Rectangle<float> area) noexcept { hoverAnchor = area; }
    /** A render rectangle (y up) in component coordinates (y down), and back. */
    juce::Rectangle<float> toComponentRect (juce::Rectangle<float> r) const noexcept;
    juce::Rectangle<float> toRenderRect (juce::Rectangle<float> r) const noexcept;

    /** A hash of what the picture is drawn from, as far as the message thread can read it: the
        parameters, colours, pointer, texts, view and context. The timer asks for a frame when it
        changed since the last frame it asked for. The history's change count is compared on its
        own: new values are motion. */
    std::uint64_t hashFrameInputs() const;

private:
    void timerCallback() override { tick(); }
    void latchMeterLevels();
    /** A double click for the markers; records it when one took it. */
    void markerDoubleClick (const juce::MouseEvent& event);
    juce::Time markerDoubleClickTime; ///< message thread
    /** Where the component lies in the frame, from the component tree; true when that moved. */
    bool updateGeometry();
    /** Publishes the view again when the component moved in the frame. */
    void followGeometry();
    /** Measures the monospace font at the axis scale and stores the row, label and band sizes. */
    juce::Font updateFontMetrics();
    void publishTexts();

    /** Where this component lies in the frame, set on the message thread. */
    struct Geometry
    {
        LoudnessVisualizationLayout::ComponentMapping mapping;
        float width = 0.0f, height = 0.0f;         ///< component size
        float editorScaleX = 1.0f, editorScaleY = 1.0f; ///< editor pixels per component pixel
        float editorX = 0.0f, editorY = 0.0f;      ///< component origin in editor pixels
        int renderWidth = 0, renderHeight = 0;
    };
    Geometry getGeometry() const;

    //==============================================================================
    // The frame (OpenGL thread)
    /** The parameters a frame reads, once. */
    struct FrameParams
    {
        int loudnessType = 0, rasterType = 0, channelCount = 0, drawnChannels = 0, orientation = 0, meterType = 0;
        bool delta = false, vertical = false, milkMode = false, thresholdsShown = false, showHistoryPeak = false;
        bool rangeAuto = false, rangePerPanel = false, showAxis = false, capture = false, fileReading = false;
        LoudnessVisualizationLayout::Modes modes;
        float bucketSize = 4.0f;
        double nowMs = 0.0;
    };
    /** One history layer of a frame: planned before the engine is read, filled under its lock. */
    struct HistoryJob
    {
        int panel = 0;
        int channel = 0;
        MeasurementType set = MEASUREMENT_TYPE_SOURCE;
        juce::Rectangle<float> channelRect, panelRect; ///< render pixels, y up
        LoudnessHistoryColumns* state = nullptr;
        LoudnessHistoryColumns::Geometry geometry;
        std::int64_t pos = 0;
        bool rowPresent = false;
        float runningMax = -inf, runningMin = inf;
        double blocksSinceNewest = 0.0;
    };
    struct PanelPlan
    {
        MeasurementType set = MEASUREMENT_TYPE_SOURCE;
        int mode = 0;
        juce::Rectangle<float> area; ///< render pixels, y up, without its label bands
    };
    using StateKey = std::tuple<int, int, int, int, int>; ///< channel, set, delta, type, panel set
    /** One histogram of a frame: the buckets copied under the engine's locks, binned and drawn
        after them. The jobs are kept from frame to frame so their arrays are reused. */
    struct HistogramJob
    {
        int panel = 0;
        int channel = 0;
        int channelType = 0;
        MeasurementType set = MEASUREMENT_TYPE_SOURCE;
        juce::Rectangle<float> channelRect, panelRect; ///< render pixels, y up
        bool hasLive = false, hasSaved = false, savedFilled = false;
        std::vector<std::int32_t> live, saved;
        std::vector<float> liveBins, savedBins, texels;
        float liveMax = 0.0f, savedMax = 0.0f;
    };

    void addStatusLines (const FrameParams& p, Loudness& engine);
    void planPanels (const FrameParams& p, juce::Rectangle<float> view, const Geometry& geometry);
    void copyFromEngine (const FrameParams& p, Loudness& engine, LoudnessDisplayRanges::Inputs& inputs);
    void drawPanels (const FrameParams& p, const Geometry& geometry);
    /** Whether the frame just drawn would move on if drawn again: rows still scrolling toward
        their next block, ranges easing, a parameter selection running out (OpenGL thread). */
    void noteFrameMotion (Loudness& engine, const LoudnessDisplayRanges& before);
    void renderHistory (const FrameParams& p, HistoryJob& job, const Geometry& geometry);
    void queueCaption (const FrameParams& p, MeasurementType set, int channel, float value);
    void drawLayer (const LoudnessRasterLayerRequest& request);
    static bool snapshotShown (const Loudness& engine, MeasurementType set);
    void binHistograms (const FrameParams& p);
    void renderHistogram (const FrameParams& p, HistogramJob& job, const Geometry& geometry);
    juce::String layerName (const FrameParams& p, MeasurementType set) const;

    // 2-D layer
    /** The font and the grid image as the 2-D layer draws them; the grid image is drawn anew when
        its layout changed. */
    void prepareOverlay (juce::Rectangle<float> view);
    /** The view getOverlayKey prepared the 2-D layer for; render draws in it. */
    juce::Rectangle<float> overlayView;
    float drawTextBox (juce::Rectangle<float> area, juce::Graphics& g, const juce::String& text, float x, float y, int anchor,
                       bool box, bool keepInside, bool multiline, juce::Rectangle<float> avoid);
    /** A text box's rounded frame on the normal colour, outlined in the text colour. */
    void drawTextBoxFrame (juce::Graphics& g, juce::Rectangle<float> drawn);
    void drawTextLists (juce::Rectangle<float> area, juce::Graphics& g);
    void drawHighlight (juce::Graphics& g, const Geometry& geometry);
    /** Records an area (component pixels) drawn into the overlay while render draws there. */
    void noteDrawn (juce::Rectangle<float> area);
    void drawOverlayTexts (juce::Rectangle<float> frame, juce::Graphics& g);
    std::uint32_t computeLayoutHash (juce::Rectangle<float> view);
    void drawGrid (juce::Graphics& g);
    void drawAxisLabels (juce::Graphics& g, const LoudnessVisualizationLayout::AxisArea& area, juce::Rectangle<float> labelArea,
                         float lo, float hi, float xRight, float value, bool major);
    /** The margin range, the rounded shown range and the tick step of an axis area's row. */
    struct AxisRange
    {
        float lo = 0.0f, hi = 0.0f, a = 0.0f, b = 0.0f, step = 0.0f;
    };
    AxisRange axisRange (const LoudnessVisualizationLayout::AxisArea& area) const;

    LoudnessAudioProcessorEditor& editor;
    LoudnessThresholds thresholds;
    LoudnessThresholdOverlayComponent overlay;
    PeakGRMeter peakMeter;
    Loudness* listeningTo = nullptr;

    // View rectangle (component coordinates) and geometry, from the message thread.
    std::atomic<float> viewX { 0.0f }, viewY { 0.0f }, viewWidth { 0.0f }, viewHeight { 0.0f };
    mutable std::mutex geometryLock;
    Geometry sharedGeometry;

    std::atomic<std::uint64_t> mousePoint;
    // Frame requests (message thread) and what the frames tell them.
    std::uint64_t requestedInputs = 0, requestedHistory = 0;
    double lastRequestMs = 0.0;
    bool anyFrameRequested = false;
    std::atomic<int> framesHeldBack { 0 };
    std::atomic<bool> frameMoving { true };
    std::atomic<std::uint64_t> engineEvents { 0 }, textChanges { 0 };
    /** Set by a new view (message thread): the grid image is drawn anew at the next frame. */
    std::atomic<bool> gridStale { true };
    juce::Array<int> latchedChannelTypes; ///< message thread: the engine's channel types the names were made of

    // Font metrics: the font itself is the OpenGL thread's; the sizes are read anywhere.
    juce::Font font;
    std::atomic<float> rowHeight { 0.0f }, labelWidth { 0.0f }, bandHeight { 0.0f };
    static constexpr float lineAlpha = 0.06f;

    // Text state shared with the message thread.
    mutable std::mutex textLock;
    juce::String hoverText;
    float hoverX = inf, hoverY = inf;
    juce::Rectangle<float> hoverArea;
    juce::StringArray publishedStatus, publishedHover;
    float publishedX = inf, publishedY = inf;
    juce::Rectangle<float> publishedAnchor;
    juce::StringArray channelNames; ///< lower-case channel type names of the engine's layout
    std::string infoText;

    mutable std::mutex panelRectLock;
    std::array<juce::Rectangle<float>, MEASUREMENT_TYPE_COUNT> panelRects;

    mutable std::mutex reportLock;
    FrameReport report;

    //==============================================================================
    // OpenGL thread only
    juce::StringArray statusList, hoverList, captionList, frameChannelNames;
    std::vector<std::function<void()>> markerList;
    juce::Colour textColour;
    juce::Rectangle<float> highlight;
    juce::Colour highlightColour;
    float crossX = inf, crossY = inf;
    juce::Rectangle<float> hoverAnchor;
    juce::Rectangle<float> viewport, frameView;
    std::uint64_t frameCounter = 0;
    std::map<StateKey, LoudnessHistoryColumns> panelCache;
    LoudnessDisplayRanges ranges;
    std::vector<LoudnessVisualizationLayout::AxisArea> axisAreas;
    std::vector<PanelPlan> plannedPanels;
    std::vector<HistoryJob> historyJobs;
    std::vector<float> lineTexels;
    std::vector<HistogramJob> histogramJobs;
    size_t histogramJobCount = 0;
    LoudnessHistogramBins::Geometry histogramGeometry;
    float histogramPeak = 0.0f;
    int histogramLayersDrawn = 0;
    int frameTickCapacity = 0;
    bool historyQueued = false; ///< the last frame left values in the history's queues
    int frameRasterType = 0, frameLoudnessType = 0;
    bool frameRangePerPanel = false;
    juce::Rectangle<float> currentPanel;
    juce::Image gridImage;
    std::uint32_t gridHash = 0;
    bool gridValid = false;
    std::uint64_t gridRedraws = 0;
    Underlay underlay; ///< the grid image, when the editor composites it
    juce::RectangleList<int> gridAreas; ///< where the grid image is not transparent (its pixels)
    /** What the last render drew into the overlay: component pixels while it draws, then the
        overlay image's. */
    juce::RectangleList<float> drawnInOverlay;
    juce::RectangleList<int> overlayAreas;
    bool recordingOverlay = false;
    double layerMicroseconds = 0.0;
    Geometry frameGeometry;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessVisualizationComponent)
};
