// The visualization component on the message thread: construction and registration, the 16 ms
// timer, the mouse, the view rectangle and where the component lies in the frame.
#include <qiv_loudness/editor/LoudnessVisualizationComponent.h>

#include <qiv_loudness/audiofile/LoudnessAudioFile.h>
#include <qiv_loudness/engine/Loudness.h>
#include <common/gui/PluginLookAndFeelManager.h>
#include <common/settings/PluginUiScale.h>
#include <qiv_loudness/settings/LoudnessUserSettings.h>

#include <qiv_loudness/params/LoudnessClock.h>
#include <common/params/PluginParamKind.h>
#include <common/util/PluginRunFlags.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Packs the raw bits of x into the high 32 bits and y into the low 32, so a point fits in one
// std::uint64_t atomic and is stored and loaded as a single unit with no lock. memcpy copies the
// bit patterns, so infinities and NaNs survive unchanged.
std::uint64_t packPoint (juce::Point<float> p) noexcept
{
    std::uint32_t x = 0, y = 0;
    std::memcpy (&x, &p.x, sizeof (x));
    std::memcpy (&y, &p.y, sizeof (y));
    return ((std::uint64_t) x << 32) | y;
}

// Reverses packPoint bit for bit. A point stored as (inf, inf) comes back as (inf, inf), which is
// how the constructor marks that no pointer is present.
juce::Point<float> unpackPoint (std::uint64_t v) noexcept
{
    const auto x = (std::uint32_t) (v >> 32), y = (std::uint32_t) (v & 0xFFFFFFFFu);
    juce::Point<float> p;
    std::memcpy (&p.x, &x, sizeof (x));
    std::memcpy (&p.y, &y, sizeof (y));
    return p;
}

/** FNV-1a over the bytes of plain values. */
struct InputHash
{
    // This is the 64-bit FNV-1a offset basis, and the multiplier below is the 64-bit FNV prime.
    // Each byte is XORed in and then multiplied, so both the values and the order in which they
    // are added shape the result.
    std::uint64_t value = 14695981039346656037ull;

    template <typename T>
    void add (const T& v) noexcept
    {
        // Hashes the object's bytes rather than its value. 0.0f and -0.0f therefore hash
        // differently, while a NaN always hashes the same way. That is enough to detect change,
        // because a false difference only costs one extra frame.
        unsigned char bytes[sizeof (T)];
        std::memcpy (bytes, &v, sizeof (T));
        for (const auto b : bytes)
            value = (value ^ b) * 1099511628211ull;
    }
    // Loads each atomic with relaxed order. The hash only needs some recent value of each
    // parameter to notice change; it does not need ordering against other data.
    template <typename Values>
    void addAll (const Values& values) noexcept
    {
        for (const auto& v : values)
            add (v.load (std::memory_order_relaxed));
    }
};

/** t^2 (3 - 2t) with t = (x - e0) / (e1 - e0) clamped to 0..1. */
float fadeStep (float e0, float e1, float x) noexcept
{
    // When both edges are equal the fade becomes a hard step at e1. Worked example: fadeStep
    // (2600, 3000, 2800) gives t = 0.5, so the result is 0.25 * (3 - 1) = 0.5.
    float t = e0 == e1 ? (x >= e1 ? 1.0f : 0.0f) : (x - e0) / (e1 - e0);
    t = std::clamp (t, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}
} // namespace

LoudnessVisualizationComponent::LoudnessVisualizationComponent (LoudnessAudioProcessorEditor& owner)
    : LoudnessInterfaceObserver ("LoudnessVisualizationComponent"),
      editor (owner),
      thresholds (*this),
      overlay (this),
      peakMeter (owner),
      mousePoint (packPoint ({ inf, inf }))
{
    // Registers for interfacesWillChange, interfacesChanged and managerDetached. The destructor
    // undoes this last, after the renderer is removed.
    editor.attachObserver (this);

    // Not opaque: the component paints nothing, the OpenGL frame shows through it, and an opaque
    // child would keep its parent from painting the area it covers.
    setOpaque (false);
    setComponentID ("LoudnessVisualizationComponent");
    setName ("LoudnessVisualizationComponent");

    // From here on, the editor's frames call into this component on the OpenGL thread, so
    // everything the frame reads must already be initialised.
    editor.addRenderer (this);

    overlay.setComponentID ("LoudnessThresholdOverlay");
    // The overlay only takes the mouse where thresholds.hitTest finds a marker. Events elsewhere
    // fall through to this component, whose own mouse handlers forward to thresholds as well.
    overlay.onHitTest = [this] (juce::Point<float> point) { return thresholds.hitTest (point); };
    overlay.onMouseDown = [this] (const juce::MouseEvent& e) { thresholds.mouseDown (e); };
    overlay.onMouseDrag = [this] (const juce::MouseEvent& e) { thresholds.mouseDrag (e); };
    overlay.onMouseUp = [this] (const juce::MouseEvent& e) { thresholds.mouseUp (e); };
    overlay.onMouseDoubleClick = [this] (const juce::MouseEvent& e) { markerDoubleClick (e); };
    overlay.onMouseMove = [this] (const juce::MouseEvent& e) {
        thresholds.mouseMove (e);
        // After the move has been handled, the overlay copies this component's cursor, so whatever
        // cursor the move produced also shows while the pointer is over the overlay.
        overlay.setMouseCursor (getMouseCursor());
    };
    overlay.onMouseExit = [this] (const juce::MouseEvent& e) {
        thresholds.mouseExit (e);
        overlay.setMouseCursor (juce::MouseCursor::NormalCursor);
    };
    addAndMakeVisible (overlay);

    startTimer (frameIntervalMs);
    updateFontMetrics(); // the sizes only: the font object belongs to the OpenGL thread
}

LoudnessVisualizationComponent::~LoudnessVisualizationComponent()
{
    // Stopping the timer first means no tick can request a frame while the renderer and observer
    // registrations are being torn down.
    stopTimer();
    // Waits for a frame that walks the renderers; no call reaches this object afterwards.
    editor.removeRenderer (this);
    editor.detachObserver (this);
}

//==============================================================================
void LoudnessVisualizationComponent::interfacesWillChange()
{
    // Leaves the old engine before the interfaces swap. Clearing listeningTo lets
    // interfacesChanged register again even if the same engine comes back.
    if (listeningTo != nullptr)
        listeningTo->removeListener (static_cast<LoudnessListener*> (this));
    listeningTo = nullptr;
}

void LoudnessVisualizationComponent::interfacesChanged()
{
    // Every change bumps this counter, and the counter is part of the input hash, so a frame
    // follows each change even when the engine pointer stays the same.
    ++engineEvents;
    // Adds the listener only when the engine differs, so repeated notifications never register it
    // twice.
    if (auto* engine = getLoudness(); engine != nullptr && listeningTo != engine)
    {
        engine->addListener (static_cast<LoudnessListener*> (this));
        listeningTo = engine;
    }
}

void LoudnessVisualizationComponent::managerDetached (LoudnessInterfaceManager*)
{
    interfacesWillChange();
}

//==============================================================================
void LoudnessVisualizationComponent::latchMeterLevels()
{
    // A capture run hands the meter the levels of the blocks each frame shows
    // (LoudnessAudioProcessorEditor::setCaptureMeterLevels), never those of the moment.
    if (isCaptureRun())
        return;
    if (auto* engine = getLoudness())
        peakMeter.latchLevels (PeakGRMeter::readEngineLevels (*engine));
}

void LoudnessVisualizationComponent::tick()
{
    latchMeterLevels();
    peakMeter.setLevels (false);

    // The captions name the channels; the frame reads the names from here.
    if (auto* engine = getLoudness(); engine != nullptr && engine->getChannelTypes() != latchedChannelTypes)
    {
        latchedChannelTypes = engine->getChannelTypes();
        juce::StringArray names;
        for (const int type : latchedChannelTypes)
            names.add (juce::AudioChannelSet::getChannelTypeName ((juce::AudioChannelSet::ChannelType) type).toLowerCase());
        const std::lock_guard lock (textLock);
        channelNames = names;
    }

    // The render size follows the editor's frames: keep the published view in step with it.
    followGeometry();

    // Nothing changed and nothing moving: no frame, so an idle editor costs nothing.
    const auto inputs = hashFrameInputs();
    auto* engine = getLoudness();
    const auto history = engine != nullptr ? engine->history.getChangeCount() : 0;
    const double now = juce::Time::getMillisecondCounterHiRes();
    // The picture is moving if the history has advanced since the last request, the frame reports
    // motion, or the editor is animating.
    const bool moving = history != requestedHistory || frameMoving.load() || editor.isFrameAnimating();
    // The timer's ticks are not exact: a tick a little early still counts as the second.
    const bool motionDue = now - lastRequestMs >= getMotionIntervalMs() - 0.5 * frameIntervalMs;
    // A frame is due in four cases: no frame has ever been requested, the inputs changed, motion
    // is due, or the editor owes this component a frame.
    const bool due = ! anyFrameRequested || inputs != requestedInputs || (moving && motionDue)
                  || editor.isComponentFrameOwed();
    // The meter repaints with a frame of the picture, or on a motion tick of its own while the
    // picture stands still; its repaint is painted into the frame asked for here. Nothing
    // repaints while frames are paused for a slow renderer, so the meter never brings frames
    // of its own.
    const bool meterRepaints = peakMeter.isRepaintDue() && (due || motionDue);
    if (! (due || meterRepaints))
        return;
    // The requested inputs, history and time are left as they were, so the next tick sees the same
    // difference and tries again. Frames held back are counted only while a context is attached.
    if (! editor.canRequestFrame())
    {
        if (editor.getOpenGLContext().isAttached())
            ++framesHeldBack;
    }
    else
    {
        // The meter repaints before the request so its new picture lands in the frame requested
        // just after.
        if (meterRepaints)
            peakMeter.repaintIfChanged();
        editor.requestFrame();
        // These values are recorded only once a request has actually gone out, and they become the
        // baseline the next ticks compare against.
        requestedInputs = inputs;
        requestedHistory = history;
        lastRequestMs = now;
        anyFrameRequested = true;
    }
}

std::uint64_t LoudnessVisualizationComponent::hashFrameInputs() const
{
    InputHash hash;
    hash.add (mousePoint.load());
    hash.add (editor.getMousePosition());
    hash.add (engineEvents.load());
    hash.add (textChanges.load());
    hash.add (getViewRect());
    hash.add (editor.getViewRect());
    hash.add (getGeometry().mapping);
    hash.add (editor.getRenderWidth());
    hash.add (editor.getRenderHeight());
    hash.add (editor.getContextsCreated());
    hash.add (editor.isOpenGLUsable());
    hash.add (thresholds.isDragging());

    auto* engine = getLoudness();
    // Without an engine, only the component's own inputs are hashed.
    if (engine == nullptr)
        return hash.value;
    hash.addAll (engine->floatValues);
    hash.addAll (engine->intValues);
    hash.addAll (engine->boolValues);
    hash.add (engine->selectedParamIndex.load());
    hash.add (engine->selectionStartMs.load());
    hash.add (engine->selectionExpiryMs.load());
    hash.add (engine->getPreparedInputChannels());
    // The theme colours and accent colour are hashed so a colour change redraws even when no
    // parameter moved.
    if (auto* manager = getLookAndFeelManager())
    {
        for (int type = 0; type < PluginLookAndFeelManager::numColourTypes; ++type)
            hash.add (manager->getColour (type).getARGB());
        hash.add (manager->getAccentColour().getARGB());
    }
    if (auto* audioFile = getAudioFile())
        hash.add (audioFile->getFileState());
    return hash.value;
}

void LoudnessVisualizationComponent::resized()
{
    // The overlay covers the whole component, so a marker anywhere in the view can be grabbed
    // through it.
    overlay.setBounds (getLocalBounds());
    followGeometry();
}

void LoudnessVisualizationComponent::moved()
{
    followGeometry();
}

void LoudnessVisualizationComponent::parentHierarchyChanged()
{
    followGeometry();
}

// Re-applies the same view rectangle in component coordinates whenever the mapping changes, so the
// render-pixel rectangle handed to the editor follows the new mapping.
void LoudnessVisualizationComponent::followGeometry()
{
    if (updateGeometry())
        setViewRect (viewX.load(), viewY.load(), viewWidth.load(), viewHeight.load());
}

// Builds the mapping from component coordinates to render pixels. The editor-space origin and
// scale come from mapping two corners, which also catches transforms, and are then multiplied by
// the render-to-editor size ratio. Example: component at (100, 50), unscaled, editor 800 wide,
// render 1600 wide gives sx = 2 and ox = 200.
bool LoudnessVisualizationComponent::updateGeometry()
{
    Geometry g;
    g.width = (float) getWidth();
    g.height = (float) getHeight();
    const float editorWidth = (float) editor.getWidth(), editorHeight = (float) editor.getHeight();
    // When the editor is not an ancestor, or the component has no size, the Geometry's default
    // position and scale are kept.
    if (editor.isParentOf (this) && g.width > 0.0f && g.height > 0.0f)
    {
        const auto origin = editor.getLocalPoint (this, juce::Point<float>());
        const auto corner = editor.getLocalPoint (this, juce::Point<float> (g.width, g.height));
        g.editorX = origin.x;
        g.editorY = origin.y;
        g.editorScaleX = (corner.x - origin.x) / g.width;
        g.editorScaleY = (corner.y - origin.y) / g.height;
    }
    // Before the editor knows a render size (0), the editor's own size stands in, which makes the
    // ratio 1.
    g.renderWidth = editor.getRenderWidth() > 0 ? editor.getRenderWidth() : (int) editorWidth;
    g.renderHeight = editor.getRenderHeight() > 0 ? editor.getRenderHeight() : (int) editorHeight;
    // The ratio defaults to 1 when the editor has no size, avoiding a division by zero.
    const float rx = editorWidth > 0.0f ? (float) g.renderWidth / editorWidth : 1.0f;
    const float ry = editorHeight > 0.0f ? (float) g.renderHeight / editorHeight : 1.0f;
    g.mapping.sx = g.editorScaleX * rx;
    g.mapping.sy = g.editorScaleY * ry;
    g.mapping.ox = g.editorX * rx;
    g.mapping.oy = g.editorY * ry;
    g.mapping.renderHeight = (float) g.renderHeight;

    const std::lock_guard lock (geometryLock);
    const auto& m = sharedGeometry.mapping;
    // Only the mapping and the render width decide whether anything changed; the render height is
    // checked through mapping.renderHeight. The whole geometry is stored either way.
    const bool changed = m.sx != g.mapping.sx || m.sy != g.mapping.sy || m.ox != g.mapping.ox || m.oy != g.mapping.oy
                      || m.renderHeight != g.mapping.renderHeight || sharedGeometry.renderWidth != g.renderWidth;
    sharedGeometry = g;
    return changed;
}

LoudnessVisualizationComponent::Geometry LoudnessVisualizationComponent::getGeometry() const
{
    const std::lock_guard lock (geometryLock);
    return sharedGeometry;
}

//==============================================================================
bool LoudnessVisualizationComponent::setViewRect (float x, float y, float width, float height)
{
    // A relayout that keeps the view keeps the panels the last frame planned in it.
    if (getViewRect() != juce::Rectangle<float> { x, y, width, height })
    {
        viewX = x;
        viewY = y;
        viewWidth = width;
        viewHeight = height;
        const std::lock_guard lock (panelRectLock);
        // The panel rectangles are dropped only when the view moves. The frame plans them again in
        // the new view.
        panelRects = {};
    }
    // The grid is marked stale on every call, even when the view is unchanged, for example after a
    // mapping change.
    gridStale = true;

    // In render pixels with y from the top, as the editor keeps them for the shaders.
    const auto g = getGeometry();
    const auto& m = g.mapping;
    // Example: x = 10 with sx = 2 and ox = 200 lands at render x 220; the width scales by sx
    // alone.
    const juce::Rectangle<float> render { m.ox + x * m.sx, m.oy + y * m.sy, width * m.sx, height * m.sy };
    // The centre is sent before the equality test, so the editor receives it even when the
    // rectangle is already current.
    editor.setViewCentre (render.getCentre());
    if (editor.getViewRect() == render)
        return false;
    editor.setViewRect (render);
    return true;
}

void LoudnessVisualizationComponent::resetViewRect()
{
    // Refreshing the mapping first makes the render rectangle below use the current geometry.
    updateGeometry();
    setViewRect (0.0f, 0.0f, (float) getWidth(), (float) getHeight());
}

juce::Rectangle<float> LoudnessVisualizationComponent::getViewRect() const
{
    return { viewX.load(), viewY.load(), viewWidth.load(), viewHeight.load() };
}

juce::Rectangle<float> LoudnessVisualizationComponent::getContentArea (juce::Rectangle<float> r) const
{
    auto* engine = getLoudness();
    // Without an engine the layout settings cannot be read, so the whole rectangle is the content.
    if (engine == nullptr)
        return r;
    LoudnessVisualizationLayout::Metrics metrics;
    metrics.rowHeight = rowHeight.load();
    metrics.labelWidth = labelWidth.load();
    metrics.bandHeight = bandHeight.load();
    return LoudnessVisualizationLayout::contentArea (r, engine->getInt (PLUGIN_PARAM_INT_RASTER_ORIENTATION),
                                                     engine->getBool (PLUGIN_PARAM_BOOL_SHOW_AXIS), metrics);
}

juce::Rectangle<float> LoudnessVisualizationComponent::getPanelRect (MeasurementType set) const
{
    // An out-of-range set gives an empty rectangle instead of indexing past panelRects.
    if (set < 0 || set >= MEASUREMENT_TYPE_COUNT)
        return {};
    const std::lock_guard lock (panelRectLock);
    return panelRects[(size_t) set];
}

// Resets each channel's maximum to -inf and minimum to inf, so the next sample written sets both.
void LoudnessVisualizationComponent::resetHistoryPeak()
{
    auto* engine = getLoudness();
    if (engine == nullptr)
        return;
    const auto resetWindow = [] (LoudnessHistoryWindow& window) {
        for (int c = 0; c < window.getNumChannels(); ++c)
        {
            auto& channel = window.getChannel (c);
            channel.maximum = -inf;
            channel.minimum = inf;
        }
    };
    // The windows are reset under the history mutex, so no other holder of that mutex sees a
    // half-reset history.
    const std::lock_guard lock (engine->historyMutex);
    auto& history = engine->history;
    for (int set = 0; set < MEASUREMENT_TYPE_COUNT; ++set)
        for (const auto type : loudnessTypeVisitOrder)
            resetWindow (history.getWindow ((MeasurementType) set, type));
    resetWindow (history.getDeltaTargetWindow());
    resetWindow (history.getDeltaOutputWindow());
}

//==============================================================================
void LoudnessVisualizationComponent::setMousePoint (juce::Point<float> point) noexcept
{
    mousePoint = packPoint (point);
}

juce::Point<float> LoudnessVisualizationComponent::getMousePoint() const noexcept
{
    return unpackPoint (mousePoint.load());
}

// Returns full opacity while thresholds are shown. Otherwise a timed float-parameter selection
// fades in over its first 100 ms and fades out between 2600 and 3000 ms of its hold; anything else
// gives 0.
float LoudnessVisualizationComponent::getMarkerOpacity() const
{
    auto* engine = getLoudness();
    if (engine == nullptr)
        return 0.0f;
    if (engine->getBool (PLUGIN_PARAM_BOOL_SHOW_THRESHOLDS))
        return 1.0f;
    const int now = (int) getCurrentTimeMs (*engine);
    const int expiry = engine->selectionExpiryMs.load();
    // An expired selection is cleared here, so this read also writes engine state.
    if (engine->selectedParamIndex.load() != -1 && now >= expiry)
    {
        engine->trackTimedSelection (selectionNone, -1);
        return 0.0f;
    }
    if (engine->selectedParamKind.load() == selectionFloat && engine->selectedParamIndex.load() != -1 && now < expiry)
    {
        // Elapsed time is the hold minus the time remaining. Example: hold 3000 with 200 ms left
        // gives 2800 and a fade-out of 0.5; if it started 500 ms ago the fade-in is 1, so the
        // opacity is 0.5.
        const float elapsed = (float) (engine->selectionHoldMs.load() - (expiry - now));
        const float fadeOut = fadeStep (2600.0f, 3000.0f, elapsed);
        const float fadeIn = fadeStep (0.0f, 100.0f, (float) (now - engine->selectionStartMs.load()));
        return fadeIn * (1.0f - fadeOut);
    }
    return 0.0f;
}

juce::Rectangle<float> LoudnessVisualizationComponent::toComponentRect (juce::Rectangle<float> r) const noexcept
{
    // Uses frameGeometry rather than the shared copy, so every conversion inside one frame uses a
    // single mapping.
    return frameGeometry.mapping.toComponent (r);
}

juce::Rectangle<float> LoudnessVisualizationComponent::toRenderRect (juce::Rectangle<float> r) const noexcept
{
    return frameGeometry.mapping.toRender (r);
}

void LoudnessVisualizationComponent::mouseMove (const juce::MouseEvent& event) { thresholds.mouseMove (event); }
void LoudnessVisualizationComponent::mouseExit (const juce::MouseEvent& event) { thresholds.mouseExit (event); }
void LoudnessVisualizationComponent::mouseDown (const juce::MouseEvent& event) { thresholds.mouseDown (event); }
void LoudnessVisualizationComponent::mouseDrag (const juce::MouseEvent& event) { thresholds.mouseDrag (event); }
void LoudnessVisualizationComponent::mouseUp (const juce::MouseEvent& event) { thresholds.mouseUp (event); }
void LoudnessVisualizationComponent::paint (juce::Graphics& g)
{
    // Once a context was checked and found wanting, the frames only clear the window.
    auto* manager = editor.getLookAndFeelManager();
    // The error is drawn only when there is a look-and-feel manager, at least one context has been
    // created, and OpenGL is not usable.
    if (manager == nullptr || editor.getContextsCreated() == 0 || editor.isOpenGLUsable())
        return;
    const auto output = manager->getColour (3);
    // Keeps the output colour's saturation, brightness and alpha but takes the hue of red.
    g.setColour (juce::Colour::fromHSV (juce::Colours::red.getHue(), output.getSaturation(), output.getBrightness(), output.getFloatAlpha()));
    g.setFont (manager->getTextFont (15.0f));
    g.drawText ("Error: Incompatible OpenGL. Unable to draw visualization", getViewRect().reduced (8.0f).removeFromTop (24.0f),
                juce::Justification::centred, true);
}

void LoudnessVisualizationComponent::mouseDoubleClick (const juce::MouseEvent& event) { markerDoubleClick (event); }

// The event time is recorded only when a marker took the double click. markerTookDoubleClick
// compares against it, so other handlers of the same event can tell it was consumed.
void LoudnessVisualizationComponent::markerDoubleClick (const juce::MouseEvent& event)
{
    if (thresholds.mouseDoubleClick (event))
        markerDoubleClickTime = event.eventTime;
}

bool LoudnessVisualizationComponent::markerTookDoubleClick (const juce::MouseEvent& event) const noexcept
{
    return event.eventTime == markerDoubleClickTime;
}

void LoudnessVisualizationComponent::setHoverText (const juce::String& text, juce::Rectangle<float> area, float x, float y)
{
    // Empty text or a non-finite position clears the hover instead, with the same textChanges
    // bump.
    if (text.isEmpty() || ! std::isfinite (x) || ! std::isfinite (y))
    {
        clearHoverText();
        return;
    }
    const std::lock_guard lock (textLock);
    hoverText = text;
    hoverX = x;
    hoverY = y;
    hoverArea = area;
    // Bumping textChanges changes the input hash, so the next tick requests a frame showing the
    // new text.
    ++textChanges;
}

void LoudnessVisualizationComponent::clearHoverText()
{
    const std::lock_guard lock (textLock);
    hoverText.clear();
    hoverX = hoverY = inf;
    hoverArea = {};
    ++textChanges;
}

void LoudnessVisualizationComponent::setInfoText (std::string text)
{
    const std::lock_guard lock (textLock);
    infoText = std::move (text);
    ++textChanges;
}

juce::StringArray LoudnessVisualizationComponent::getStatusLines() const
{
    // Returns a copy of the published lines taken under textLock, so the caller never reads a list
    // that is being replaced.
    const std::lock_guard lock (textLock);
    return publishedStatus;
}

juce::StringArray LoudnessVisualizationComponent::getHoverLines() const
{
    const std::lock_guard lock (textLock);
    return publishedHover;
}

LoudnessVisualizationComponent::FrameReport LoudnessVisualizationComponent::getFrameReport() const
{
    const std::lock_guard lock (reportLock);
    return report;
}

//==============================================================================
juce::Font LoudnessVisualizationComponent::updateFontMetrics()
{
    auto* manager = getLookAndFeelManager();
    if (manager == nullptr)
        return {};
    // The axis scale: the UI scale reaches this text already through the editor (the desktop's
    // scale, or the plug-in editor's transform).
    float scale = 1.0f;
    {
        // The block ends the settings object's lifetime before the font is measured.
        auto user = LoudnessUserSettings::access();
        scale = PluginUiScale::parseScale (user->scaleFactorAxis);
    }
    auto measured = manager->getTextFont (13.0f * scale);
    float height = measured.getHeight();
    // Falls back to ascent plus descent when the height is not positive; the negated test also
    // catches NaN.
    if (! (height > 0.0f))
        height = measured.getAscent() + measured.getDescent();
    // Example: a measured height of 15 gives rows 21 high and a band 42 high. The label width fits
    // the sample string with its padding spaces.
    rowHeight = height + 6.0f;
    labelWidth = measured.getStringWidthFloat (" - -140.00 ");
    bandHeight = 2.0f * (height + 6.0f);
    return measured;
}
