// The threshold and target-range markers of the visualization's panels, and the transparent child
// that hands the mouse to them where a marker lies.
//
// A frame queues one marker per panel while it draws (the panel, the Target range with its
// margin); the marker pass runs the queue, which adds each marker's band, edges and glow to the
// editor's mesh and records where it lies. The hot zones filled in that frame become the ones the
// mouse code reads, exchanged once per frame under the markers' own lock (taken after the
// engine's locks, and alone on the message thread).
//
// The mouse grabs a marker's lower or upper edge or the whole band; a drag writes the
// threshold or target-range parameters with notify tag 0 (so the host records them), a double
// click puts them back to their defaults. The drag state is the message thread's alone.
#pragma once

#include <common/params/PluginParamIds.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class LoudnessVisualizationComponent;

/** One marker to draw. */
struct LoudnessThresholdDrawSpec
{
    const char* prefix = "";
    float scaleMin = 0.0f, scaleMax = 0.0f; ///< the values at the two ends of the panel
    juce::Colour colour;
    float value1 = 0.0f, value2 = 0.0f;     ///< either order
    float opacity = 1.0f;
    int kind = 0;
    MeasurementType set = MEASUREMENT_TYPE_TARGET;
    int parameter1 = -1, parameter2 = -1;
};

/** What the mouse code knows of a drawn marker (component coordinates, y down). */
struct LoudnessThresholdRecord
{
    int kind = 0; ///< 0 none, 1 threshold, 4 target range
    int set = 1;
    juce::String prefix;
    float scaleMin = 0.0f, scaleMax = 0.0f;
    juce::Rectangle<float> area;      ///< the panel
    float value1 = 0.0f, value2 = 0.0f; ///< ascending
    int parameter1 = -1, parameter2 = -1;
};

struct LoudnessThresholdHit
{
    LoudnessThresholdRecord record;
    juce::Rectangle<float> hot; ///< the band within the panel
};

/** The gesture in progress. */
struct LoudnessThresholdDrag
{
    bool active = false;
    bool ctrlHeld = false;  ///< ctrl at the previous event
    LoudnessThresholdRecord record;
    int part = 0;           ///< 0 none, 1 lower edge, 2 whole band, 3 upper edge
    bool valuesAlongY = true;
    float downX = 0.0f, downY = 0.0f;
    float anchor = 0.0f;    ///< the value under the pointer at mouse down
    float down1 = 0.0f, down2 = 0.0f;
};

class LoudnessThresholds
{
public:
    enum Kind
    {
        kindNone = 0,
        kindThreshold = 1,
        kindTargetRange = 4
    };
    /** A pointer this close (pixels) to an edge grabs the edge, outside the middle zone. */
    static constexpr float edgeGrab = 6.0f;
    /** The band's middle zone (pixels) grabs the whole band however narrow the band is. */
    static constexpr float middleGrab = 6.0f;

    explicit LoudnessThresholds (LoudnessVisualizationComponent& owner);

    //==============================================================================
    // Mouse handlers (message thread), in the visualization's coordinates.
    void mouseDown (const juce::MouseEvent& event);
    void mouseDrag (const juce::MouseEvent& event);
    void mouseUp (const juce::MouseEvent& event);
    /** Puts the marker under the pointer back to its defaults; true when there was one. */
    bool mouseDoubleClick (const juce::MouseEvent& event);
    void mouseMove (const juce::MouseEvent& event);
    void mouseExit (const juce::MouseEvent& event);

    /** Whether a marker lies under the point (component coordinates). */
    bool hitTest (juce::Point<float> point) const;
    /** The topmost marker under a point and the part grabbed there; false when none or while
        markers cannot be grabbed (no engine, milk mode, a file being read, thresholds hidden). */
    bool findMarkerAt (float x, float y, LoudnessThresholdRecord& out, int& part) const;
    /** findMarkerAt for an event in the owner's coordinates, when the left button is down. */
    bool leftClickOnMarker (const juce::MouseEvent& event, LoudnessThresholdRecord& record, int& part) const;
    /** Whether a marker is hovered or dragged: the frame's other highlights then stay off. */
    bool isActive() const noexcept { return active.load(); }
    /** Whether a marker is being dragged (the automatic ranges stand still meanwhile). */
    bool isDragging() const noexcept { return dragging.load(); }

    //==============================================================================
    // OpenGL thread, inside a frame
    /** Queues the marker of a panel for the marker pass (the Target range with its margin). */
    void queuePanelMarker (float scaleMin, float scaleMax, juce::Rectangle<float> panel, std::vector<std::function<void()>>& markerList);
    /** The marker of the panel by the dynamics type: the target range (0) or the threshold (1-5). */
    void drawPanelMarker (float scaleMin, float scaleMax, juce::Rectangle<float> panel);
    /** Adds a marker's mesh to the editor's and records its hot zone. */
    void drawThreshold (const LoudnessThresholdDrawSpec& spec);
    /** Empties the list the frame fills. */
    void clearFrameList();
    /** The frame's list becomes the one the mouse code reads. */
    void exchangeLists();

    /** The hot zones of the last finished frame (any thread). */
    std::vector<LoudnessThresholdHit> getHits() const;

    //==============================================================================
    // Arithmetic of the markers, shared with the tests.
    /** Where a value lies along the record's area: along y from its bottom, along x from its left. */
    static float valueToPosition (const LoudnessThresholdRecord& record, bool alongY, float value) noexcept;
    /** The part of a hot zone under a point: 0 outside (2 pixels of slack); 2 within the
        band's middle (at least middleGrab wide, centred on the band); otherwise 1 or 3 within
        edgeGrab of the lower or upper edge (by the side of the middle the point is on), else 2;
        a threshold always reports 2. */
    static int partAt (const LoudnessThresholdHit& hit, float x, float y, bool alongY) noexcept;
    /** The value under a point at mouse down (the scale minimum where it cannot be told). */
    static float anchorValue (const LoudnessThresholdRecord& record, bool alongY, float x, float y) noexcept;
    /** The two values a drag event asks for: the values at mouse down moved by the pointer's
        travel (rounded to 0.1), by the grabbed part; shift or ctrl on a range's band widens it,
        ctrl holds the pointer still, alt moves a quarter as far. Keeps ctrl's state in the drag. */
    static std::optional<std::pair<float, float>> positionToValue (LoudnessThresholdDrag& drag, juce::Point<float> position,
                                                                   juce::ModifierKeys modifiers) noexcept;
    /** The band of a marker in render pixels (y up) over a panel: not clipped, at least 2 thick. */
    static juce::Rectangle<float> bandRect (float scaleMin, float scaleMax, float value1, float value2, juce::Rectangle<float> panel,
                                            bool vertical) noexcept;
    /** The unit suffix of a loudness type: " dBFS", " dBTP" or " LUFS". */
    static juce::String unitOf (int loudnessType);
    /** The caption lines of a marker's values (lo and hi in either order). */
    static juce::StringArray captionLines (const juce::String& prefix, int kind, float a, float b, const juce::String& unit);
    /** The hover rectangle of values over a record's area: at least 6 pixels thick, within the area. */
    static juce::Rectangle<float> markerRect (const LoudnessThresholdRecord& record, bool alongY, float a, float b) noexcept;

private:
    void trackMouse (const juce::MouseEvent& event);
    bool canGrab() const;
    void showCaption (const LoudnessThresholdRecord& record, float a, float b, juce::Point<float> point);
    /** The record's values as its parameters hold them now (the record is the last frame's). */
    std::pair<float, float> currentValues (const LoudnessThresholdRecord& record) const;
    void writeValues (const LoudnessThresholdRecord& record, float lo, float hi);
    bool writeOne (int index, float value);
    bool hostHasFloat (int index) const;
    int rasterOrientation() const;

    LoudnessVisualizationComponent& owner;
    LoudnessThresholdDrag drag;           ///< message thread
    std::vector<LoudnessThresholdHit> building; ///< OpenGL thread
    mutable std::mutex hitLock;           ///< guards hits and the exchange
    std::vector<LoudnessThresholdHit> hits;
    std::atomic<bool> active { false }, dragging { false };
};

/** A child over the whole visualization that takes the mouse only where a marker lies. */
class LoudnessThresholdOverlayComponent : public juce::Component
{
public:
    explicit LoudnessThresholdOverlayComponent (juce::Component* owner);
    ~LoudnessThresholdOverlayComponent() override;

    bool hitTest (int x, int y) override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;

    juce::Component* ownerComponent;
    std::function<bool (juce::Point<float>)> onHitTest;
    std::function<void (const juce::MouseEvent&)> onMouseDown, onMouseDrag, onMouseUp, onMouseDoubleClick, onMouseMove,
        onMouseExit;
};
