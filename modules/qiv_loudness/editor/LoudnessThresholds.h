// The threshold markers of the visualization's Target panels, and the transparent child that
// hands the mouse to them where a marker lies.
//
// A frame queues one marker per Target panel while it draws (the panel, the Target range with its
// margin); the marker pass runs the queue and the list filled in that frame becomes the one the
// mouse code reads, exchanged once per frame under the markers' own lock. The mouse handlers keep
// the visualization's mouse point. Marker geometry, hit testing and dragging of the markers are
// not drawn or handled yet: no marker is ever hit, so the overlay lets every event through.
#pragma once

#include <common/params/PluginParamIds.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

class LoudnessVisualizationComponent;

class LoudnessThresholds
{
public:
    /** A marker of one frame: which set's range it shows, over which panel. */
    struct Marker
    {
        MeasurementType set = MEASUREMENT_TYPE_TARGET;
        float rangeMin = 0.0f, rangeMax = 0.0f;   ///< the display range with its margin
        juce::Rectangle<float> panel;             ///< render pixels, y up
    };

    explicit LoudnessThresholds (LoudnessVisualizationComponent& owner);

    // Mouse handlers (message thread), in the visualization's coordinates.
    void mouseDown (const juce::MouseEvent& event);
    void mouseDrag (const juce::MouseEvent& event);
    void mouseUp (const juce::MouseEvent& event);
    void mouseDoubleClick (const juce::MouseEvent& event);
    void mouseMove (const juce::MouseEvent& event);
    void mouseExit (const juce::MouseEvent& event);

    /** Whether a marker lies under the point (component coordinates). */
    bool hitTest (juce::Point<float> point) const;
    /** Whether a marker is hovered or dragged: the frame's highlight then stays off. */
    bool isActive() const noexcept { return active.load(); }
    /** Whether a marker is being dragged (the automatic ranges stand still meanwhile). */
    bool isDragging() const noexcept { return dragging.load(); }

    // OpenGL thread, inside a frame
    /** Queues a marker of the Target set over a panel. */
    void queueMarker (const Marker& marker);
    /** Empties the list the frame fills. */
    void clearFrameList();
    /** The frame's list becomes the one the mouse code reads. */
    void exchangeLists();

    /** The markers of the last finished frame (any thread). */
    std::vector<Marker> getMarkers() const;

private:
    void trackMouse (const juce::MouseEvent& event);

    LoudnessVisualizationComponent& owner;
    std::vector<Marker> filling;   ///< OpenGL thread
    mutable std::mutex lock;       ///< guards shown and the exchange
    std::vector<Marker> shown;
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
