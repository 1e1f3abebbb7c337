// Helpers of the widget-drawing tests: the product's default theme in its light form and made
// dark, the built-in texture images, a desktop window that puts the real mouse pointer and the
// keyboard focus on a widget, and rendering a widget into an image.
#pragma once

#include <common/gui/PluginFonts.h>
#include <common/gui/PluginLookAndFeelManager.h>
#include <common/params/PluginParams.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace qiv::test
{
/** The default theme (source, normal, target, output); "dark" derives the dark palette from it
    as the light/dark switch does. */
inline void applyTheme (PluginLookAndFeelManager& manager, bool dark)
{
    const std::uint32_t colours[4] { 0x3d6882, 0xf1f1f1, 0x728997, 0x4a4f54 };
    PluginParams params;
    for (int t = 0; t < 4; ++t)
        for (int c = 0; c < 3; ++c)
            params.setFloat ((PluginParamFloat) (PLUGIN_PARAM_FLOAT_SOURCE_R + 3 * t + c), (float) ((colours[t] >> (16 - 8 * c)) & 0xff));
    manager.setColoursFromParameters (params, dark);
}

inline void loadBuiltinTextures (PluginLookAndFeelManager& manager)
{
    for (int slot = 0; slot < PluginLookAndFeelManager::numImageSlots; ++slot)
    {
        const auto data = PluginTextures::getBuiltinImageData (slot);
        manager.setImage (slot, {}, PluginTextures::getSlotHeight (slot), data.data(), data.size());
    }
}

/** Paints the component (with its children) over an opaque backdrop. */
inline juce::Image renderWidget (juce::Component& widget, juce::Colour backdrop)
{
    juce::Image image (juce::Image::ARGB, std::max (widget.getWidth(), 1), std::max (widget.getHeight(), 1), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (backdrop);
    widget.paintEntireComponent (g, true);
    return image;
}

/** A window on the virtual display holding one widget at a time, so that the widget can be
    under the real mouse pointer or hold the keyboard focus while it is painted. */
class WidgetStage : public juce::Component
{
public:
    static constexpr int left = 40, top = 40;

    WidgetStage()
    {
        setBounds (left, top, 600, 300);
        setWantsKeyboardFocus (false);
        addToDesktop (0);
        setVisible (true);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    ~WidgetStage() override
    {
        moveMouseAway();
        juce::Component::unfocusAllComponents();
        removeAllChildren();
    }

    void show (juce::Component& widget, juce::Rectangle<int> bounds = { 10, 10, 0, 0 })
    {
        removeAllChildren();
        if (! bounds.isEmpty())
            widget.setBounds (bounds);
        else
            widget.setTopLeftPosition (bounds.getPosition());
        addAndMakeVisible (widget);
    }

    /** Puts the mouse pointer over the widget's local point and tells the toolkit. */
    void hover (juce::Component& widget, juce::Point<int> local)
    {
        const auto inStage = getLocalPoint (&widget, local);
        juce::Desktop::setMousePosition (localPointToGlobal (inStage));
        sendMouseMove (inStage.toFloat());
    }

    void moveMouseAway()
    {
        juce::Desktop::setMousePosition ({ left + getWidth() + 100, top + getHeight() + 100 });
        sendMouseMove ({ (float) getWidth() + 100.0f, (float) getHeight() + 100.0f });
    }

    /** Gives the widget the keyboard focus; false when the window could not take it. */
    bool focus (juce::Component& widget)
    {
        widget.setWantsKeyboardFocus (true);
        for (int attempt = 0; attempt < 50 && ! widget.hasKeyboardFocus (false); ++attempt)
        {
            widget.grabKeyboardFocus();
            if (! widget.hasKeyboardFocus (false))
                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }
        return widget.hasKeyboardFocus (false);
    }

private:
    void sendMouseMove (juce::Point<float> position)
    {
        if (auto* peer = getPeer())
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, juce::ModifierKeys(),
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    juce::Time::currentTimeMillis());
    }
};

//==============================================================================
/** The colour of a gradient at a point, as the toolkit maps points to proportions. */
inline juce::Colour gradientAt (const juce::ColourGradient& gradient, juce::Point<float> p)
{
    const auto p1 = gradient.point1, p2 = gradient.point2;
    double proportion;
    if (gradient.isRadial)
    {
        proportion = p.getDistanceFrom (p1) / p2.getDistanceFrom (p1);
    }
    else
    {
        const auto d = p2 - p1;
        proportion = ((p - p1).x * d.x + (p - p1).y * d.y) / (d.x * d.x + d.y * d.y);
    }
    return gradient.getColourAtPosition (juce::jlimit (0.0, 1.0, proportion));
}

/** A three-stop gradient as the drawing code builds them. */
inline juce::ColourGradient threeStops (juce::Colour from, juce::Point<float> p1, juce::Colour to, juce::Point<float> p2, double stop,
                                        juce::Colour middle, bool radial)
{
    juce::ColourGradient g (from, p1, to, p2, radial);
    g.addColour (stop, middle);
    return g;
}

/** Largest difference of the four channels. */
inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs ((int) a.getRed() - (int) b.getRed()), std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()), std::abs ((int) a.getAlpha() - (int) b.getAlpha()) });
}
} // namespace qiv::test
