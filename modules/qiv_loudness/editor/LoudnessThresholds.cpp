#include <qiv_loudness/editor/LoudnessThresholds.h>

#include <qiv_loudness/editor/LoudnessVisualizationComponent.h>

#include <cmath>

LoudnessThresholds::LoudnessThresholds (LoudnessVisualizationComponent& visualization) : owner (visualization) {}

void LoudnessThresholds::trackMouse (const juce::MouseEvent& event)
{
    const auto position = event.getEventRelativeTo (&owner).position;
    owner.setMousePoint ({ std::round (position.x), std::round (position.y) });
}

void LoudnessThresholds::mouseDown (const juce::MouseEvent& event) { trackMouse (event); }
void LoudnessThresholds::mouseDrag (const juce::MouseEvent& event) { trackMouse (event); }
void LoudnessThresholds::mouseDoubleClick (const juce::MouseEvent& event) { trackMouse (event); }

void LoudnessThresholds::mouseUp (const juce::MouseEvent& event)
{
    trackMouse (event);
    dragging = false;
    active = false;
    owner.clearHoverText();
}

void LoudnessThresholds::mouseMove (const juce::MouseEvent& event)
{
    trackMouse (event);
    owner.clearHoverText();
}

void LoudnessThresholds::mouseExit (const juce::MouseEvent&)
{
    owner.setMousePoint ({ LoudnessVisualizationComponent::inf, LoudnessVisualizationComponent::inf });
    active = false;
    owner.clearHoverText();
}

bool LoudnessThresholds::hitTest (juce::Point<float>) const
{
    return false;
}

void LoudnessThresholds::queueMarker (const Marker& marker)
{
    filling.push_back (marker);
}

void LoudnessThresholds::clearFrameList()
{
    filling.clear();
}

void LoudnessThresholds::exchangeLists()
{
    const std::lock_guard guard (lock);
    std::swap (filling, shown);
}

std::vector<LoudnessThresholds::Marker> LoudnessThresholds::getMarkers() const
{
    const std::lock_guard guard (lock);
    return shown;
}

//==============================================================================
LoudnessThresholdOverlayComponent::LoudnessThresholdOverlayComponent (juce::Component* owner) : ownerComponent (owner)
{
    setInterceptsMouseClicks (true, false);
}

LoudnessThresholdOverlayComponent::~LoudnessThresholdOverlayComponent() = default;

bool LoudnessThresholdOverlayComponent::hitTest (int x, int y)
{
    return onHitTest != nullptr && onHitTest ({ (float) x, (float) y });
}

namespace
{
void call (const std::function<void (const juce::MouseEvent&)>& f, const juce::MouseEvent& event)
{
    if (f != nullptr)
        f (event);
}
} // namespace

void LoudnessThresholdOverlayComponent::mouseMove (const juce::MouseEvent& event) { call (onMouseMove, event); }
void LoudnessThresholdOverlayComponent::mouseExit (const juce::MouseEvent& event) { call (onMouseExit, event); }
void LoudnessThresholdOverlayComponent::mouseDown (const juce::MouseEvent& event) { call (onMouseDown, event); }
void LoudnessThresholdOverlayComponent::mouseDrag (const juce::MouseEvent& event) { call (onMouseDrag, event); }
void LoudnessThresholdOverlayComponent::mouseUp (const juce::MouseEvent& event) { call (onMouseUp, event); }
void LoudnessThresholdOverlayComponent::mouseDoubleClick (const juce::MouseEvent& event) { call (onMouseDoubleClick, event); }
