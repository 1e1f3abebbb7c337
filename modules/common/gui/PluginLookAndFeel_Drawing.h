// Small helpers of the look-and-feel's drawing code (used by its .cpp files only).
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>

namespace PluginDrawing
{
/** A bool style switch of the component's properties; a missing one reads as false. */
inline bool hasFlag (const juce::Component& component, const juce::Identifier& name)
{
    const auto* value = component.getProperties().getVarPointer (name);
    return value != nullptr && (bool) *value;
}

/** Where a widget shows the outline of the keyboard focus, in its own coordinates (empty where it
    shows none): around the component that holds the focus, when that got it from the keyboard
    (the flag "keyboardFocus") and is the widget, or the widget is a part of it (a slider's text
    box draws the stretch of the slider's outline that its own drawing covers). */
inline juce::Rectangle<float> keyboardFocusOutline (const juce::Component& widget)
{
    const auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused == nullptr || ! widget.isEnabled() || ! hasFlag (*focused, "keyboardFocus"))
        return {};
    if (focused != &widget && widget.getParentComponent() != focused)
        return {};
    return widget.getLocalArea (focused, focused->getLocalBounds()).toFloat().reduced (1.0f);
}

/** Draws, once the widget drawing in its scope is done, the outline of the keyboard focus in the
    theme's colour where the widget shows it (keyboardFocusOutline). */
class FocusOutlineAfter
{
public:
    FocusOutlineAfter (juce::Graphics& graphics, const juce::Component& widget, juce::Colour colour)
        : g (graphics), area (keyboardFocusOutline (widget)), shown (! area.isEmpty()), tone (colour)
    {
        if (shown)
            g.saveState();
    }
    ~FocusOutlineAfter()
    {
        if (! shown)
            return;
        g.restoreState();
        g.setColour (tone);
        g.drawRoundedRectangle (area, std::min (4.0f, 0.5f * std::min (area.getWidth(), area.getHeight())), 1.5f);
    }
    FocusOutlineAfter (const FocusOutlineAfter&) = delete;
    FocusOutlineAfter& operator= (const FocusOutlineAfter&) = delete;

private:
    juce::Graphics& g;
    const juce::Rectangle<float> area;
    const bool shown;
    const juce::Colour tone;
};

/** The colour with its alpha replaced by the byte. */
inline juce::Colour withAlphaByte (juce::Colour colour, int alpha)
{
    return colour.withAlpha ((juce::uint8) std::clamp (alpha, 0, 255));
}

/** A rectangle whose width and height are not below 0. */
inline juce::Rectangle<float> rect (float x, float y, float w, float h)
{
    return { x, y, std::max (w, 0.0f), std::max (h, 0.0f) };
}

/** A rounded rectangle whose corners stay square where either of their edges is connected. */
inline juce::Path roundedShape (juce::Rectangle<float> r, float corner, bool left = false, bool right = false, bool top = false,
                                bool bottom = false)
{
    juce::Path p;
    p.addRoundedRectangle (r.getX(), r.getY(), r.getWidth(), r.getHeight(), corner, corner, ! (left || top), ! (right || top),
                           ! (left || bottom), ! (right || bottom));
    return p;
}

inline juce::Path roundedShape (const juce::Button& button, juce::Rectangle<float> r, float corner)
{
    return roundedShape (r, corner, button.isConnectedOnLeft(), button.isConnectedOnRight(), button.isConnectedOnTop(),
                         button.isConnectedOnBottom());
}

inline bool isConnected (const juce::Button& button)
{
    return button.isConnectedOnLeft() || button.isConnectedOnRight() || button.isConnectedOnTop() || button.isConnectedOnBottom();
}

/** A linear or radial gradient of three colours with the middle one at the given proportion. */
inline juce::ColourGradient gradient (juce::Colour from, juce::Point<float> p1, juce::Colour to, juce::Point<float> p2, double stop,
                                      juce::Colour middle, bool radial)
{
    juce::ColourGradient grad (from, p1, to, p2, radial);
    grad.addColour (stop, middle);
    return grad;
}

/** A vertical gradient over the rectangle from the colour at its top to fully transparent at
    its bottom, filled inside its own rounded clip. */
inline void fillGloss (juce::Graphics& g, juce::Rectangle<float> r, float corner, juce::Colour top)
{
    if (r.isEmpty())
        return;
    juce::Graphics::ScopedSaveState state (g);
    juce::Path shape;
    shape.addRoundedRectangle (r, corner);
    g.reduceClipRegion (shape);
    g.setGradientFill (juce::ColourGradient (top, r.getX(), r.getY(), top.withAlpha (0.0f), r.getX(), r.getBottom(), false));
    g.fillPath (shape);
}

/** The point at the angle (0 up, clockwise) and radius around the centre. */
inline juce::Point<float> polar (juce::Point<float> centre, float radius, float angle)
{
    return { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
}
} // namespace PluginDrawing
