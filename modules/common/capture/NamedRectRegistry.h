// Automatic pan and zoom of one capture format: the rectangles of the controls that were just
// used, each kept for a while after its last report, and a spring-damped view rectangle that
// follows their union (or the whole view when none is held). Not synchronised: records come
// from the message thread, advances from a frame that holds the message-manager lock.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <string>
#include <vector>

class NamedRectRegistry
{
public:
    struct Entry
    {
        std::string name;
        float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
        double remaining = 0.0; ///< seconds left
    };

    bool enabled = false;
    double holdSeconds = 2.0;
    float border = 20.0f;
    float viewMargin = 0.0f;
    float minimumWidth = 256.0f;
    float maximumZoom = 2.0f;
    float springFrequency = 1.0f; ///< cycles per second
    float dampingRatio = 0.9f;
    juce::Rectangle<float> current;
    std::array<float, 4> velocity {};
    std::vector<Entry> entries;

    /** Enabled only, and only rectangles at x, y >= 0 with a positive size: the entry of that
        name (byte for byte) takes the rectangle and a fresh lifetime, or a new one is appended. */
    void record (const char* name, float x, float y, float width, float height);

    /** The view rectangle the held rectangles ask for: their union with the border, grown about
        its centre to the minimum size (the view zoomed in at most maximumZoom times, at least
        minimumWidth wide); the view grown by viewMargin when nothing is held. */
    juce::Rectangle<float> getBounds (float x, float y, float width, float height) const;

    /** One step of dt seconds: lifetimes run down (spent entries go), the target is fitted to
        the aspect (width / height; none when not positive) about its centre, and `current`
        moves toward it as a damped spring. A step that would leave a component not finite
        changes nothing; width and height stay at least 1. Returns `current`. */
    juce::Rectangle<float> advance (double dt, float x, float y, float width, float height, float aspect);
};
