// Widget drawing against the palette: each widget kind is drawn into an image in its states, in
// every variant, in the light scheme and made dark, and a few pixels per case are compared with
// the colours the palette and the drawing formulas give (composited over the backdrop the
// widget is drawn on). Textures are left out here (no slot images), so the dark surfaces are
// their gradients; the texture test at the end loads them.
#include "WidgetStage.h"

#include "GuiTestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Checks that widgets and look-and-feel drawing calls put the palette's colours on screen, first
// in the light scheme and then in the dark one, for variants 0 to 3. widgetTable builds Case rows
// that each pair a widget factory with a state and a probe function. runCase builds the widget,
// gives it the manager's look-and-feel, and puts it on the shared stage. It then applies the
// state, renders the widget over the variant's accentColour, and compares the probes. directTable
// does the same for drawing calls made straight into an image. Registering the GUI environment
// globally sets it up once, before any test in the run.
[[maybe_unused]] static auto* const drawingDisplay = ::testing::AddGlobalTestEnvironment (new qiv::test::GuiTestEnvironment);

namespace
{
using juce::Colour;
using juce::Point;
using juce::Rectangle;
namespace Colours = juce::Colours;
using qiv::test::gradientAt;
using qiv::test::threeStops;

/** One expected pixel. */
struct Probe
{
    // Pixel coordinates in the rendered image, read with getPixelAt, so they must lie inside the
    // widget's size.
    int x, y;
    // Built with the same compositing steps the drawing is expected to take, ending over the
    // backdrop.
    Colour expected;
    // Shown in the failure message with the context string.
    const char* what;
    // Largest channelDistance still accepted; only the highlighted combo ring raises it, to 4.
    int tolerance = 3;
};

/** The colour a layer leaves on what lies below it, for a layer covering the given share of the pixel. */
Colour blend (Colour below, Colour layer, float coverage = 1.0f)
{
    // Scaling the layer's alpha by the coverage models antialiased partial pixels: a 1 px stroke
    // centred on a pixel edge covers half of the edge row (0.5), and a 1.5 px stroke covers three
    // quarters of it (0.75). For example, a layer at alpha 0.3 with coverage 0.5 is laid over the
    // pixel at 0.15.
    return below.overlaidWith (layer.withMultipliedAlpha (coverage));
}

// Takes alpha as a byte from 0 to 255 rather than a fraction, so an expected alpha such as 107
// lands on exactly that byte.
Colour withAlphaByte (Colour c, int alpha)
{
    return c.withAlpha ((juce::uint8) alpha);
}

Point<float> centreOf (int x, int y)
{
    // Gradients are evaluated at the pixel's centre, so probe (60, 4) reads the gradient at (60.5,
    // 4.5).
    return { (float) x + 0.5f, (float) y + 0.5f };
}

// Over, down and on act only on buttons, through their button state or toggle state. Hover moves
// the mouse, focus gives keyboard focus, and disabled works on any widget.
enum class State
{
    normal,
    over,
    down,
    disabled,
    on,
    hover,
    focus
};

// Builds the state's part of the failure context; "?" covers a value outside the enum.
const char* stateName (State s)
{
    switch (s)
    {
        case State::normal: return "normal";
        case State::over: return "over";
        case State::down: return "down";
        case State::disabled: return "disabled";
        case State::on: return "on";
        case State::hover: return "hover";
        case State::focus: return "focus";
    }
    return "?";
}

/** One row of the table: a widget kind in one state, with the probes its formulas give. */
struct Case
{
    // Widget kind, used only in failure messages.
    const char* widget;
    State state;
    // Called once per run, so each variant and scheme draws a freshly built widget.
    std::function<std::unique_ptr<juce::Component>()> make;
    // Called after drawing, with the look-and-feel the widget was given; the slider probes need
    // the widget to read its layout.
    std::function<std::vector<Probe> (const PluginLookAndFeel& v, Colour backdrop, juce::Component& widget)> probes;
    /** Where the mouse goes for State::hover (local point). */
    Point<int> hoverAt { 0, 0 };
};

// Over, down and on are ignored for anything that is not a Button. Hover and focus are set later
// by runCase, because they need the widget to be on the stage first. The toggle is set without
// notification, so no listener runs while the state is built.
void applyState (juce::Component& widget, State state)
{
    if (state == State::disabled)
        widget.setEnabled (false);
    if (auto* button = dynamic_cast<juce::Button*> (&widget))
    {
        if (state == State::over)
            button->setState (juce::Button::buttonOver);
        if (state == State::down)
            button->setState (juce::Button::buttonDown);
        if (state == State::on)
            button->setToggleState (true, juce::dontSendNotification);
    }
}

/** The tone of the light-scheme button helpers: valueColour for the normal variant, else the variant's colour. */
Colour variantTone (const PluginLookAndFeel& v)
{
    // Every index other than 1 (so 0, 2 and 3) takes variantColour.
    return v.getVariantIndex() == 1 ? v.valueColour : v.variantColour;
}

// The size must stay 120 x 28, because the probe coordinates below are fixed to it.
// Clicking-toggles only makes the button toggleable; the on state itself is set by applyState.
std::unique_ptr<juce::Component> themedButton (bool toggleable, int connected = 0)
{
    auto b = std::make_unique<juce::TextButton>();
    b->getProperties().set ("themed", true);
    b->setClickingTogglesState (toggleable);
    b->setConnectedEdges (connected);
    b->setSize (120, 28);
    return b;
}

//==============================================================================
// Text buttons, 120 x 28, no text.
std::vector<Probe> plainButtonProbes (const PluginLookAndFeel& v, Colour backdrop, State state)
{
    // Focus counts as hot, so a focused button gets the hover tint and the side bar as well.
    const bool enabled = state != State::disabled;
    const bool focused = state == State::focus;
    const bool hot = state == State::over || state == State::down || focused;
    const bool down = state == State::down;
    const bool on = state == State::on;
    if (v.isLightScheme())
    {
        const auto tone = variantTone (v);
        // A disabled button keeps 42% of the alpha of both its fill and its outline.
        const float m = enabled ? 1.0f : 0.42f;
        // On takes priority over hot: an on button gets the mark tint whether or not the mouse is
        // over it.
        auto fill = on ? v.markColour.interpolatedWith (tone, 0.035f) : hot ? v.paleColour.interpolatedWith (tone, 0.055f)
                                                                            : v.paleColour;
        // Pressing is applied after the hot tint is chosen, so a pressed button is the hot fill
        // moved a further 5.5% toward ink.
        if (down)
            fill = fill.interpolatedWith (v.inkColour, 0.055f);
        fill = fill.withMultipliedAlpha (m);
        const auto outline = (on ? withAlphaByte (tone, 107) : hot ? tone.withAlpha (0.3f)
                                                                   : withAlphaByte (v.inkColour, 38))
                                 .withMultipliedAlpha (m);
        // Row 4 at x 60 lies well inside the body, clear of the outline and of any bar.
        const auto inside = blend (backdrop, fill);
        std::vector<Probe> probes { { 60, 4, inside, "fill" } };
        if (focused) // 1.5 px outline: the edge row is covered by three quarters
            probes.push_back ({ 60, 0, blend (inside, outline, 0.75f), "focus outline" });
        else
            probes.push_back ({ 60, 0, blend (inside, outline, 0.5f), "outline (half pixel)" });
        // With no connected edge, an on button keeps its plain fill along the bottom, which shows
        // that no on-bar is drawn.
        if (on)
            probes.push_back ({ 60, 25, inside, "no on-bar without a connected edge" });
        return probes;
    }

    // Dark plain look: radial gradient from the top-left corner; a source-coloured side bar when hot.
    auto b = on ? v.inkColour : v.accentColour;
    if (hot && ! on)
        b = b.interpolatedWith (v.sourceColour, 0.045f);
    // The alpha is scaled before recede or emphasize is applied. Only over and down change the
    // brightness: focus is hot but gets neither change.
    if (! enabled)
        b = b.withMultipliedAlpha (0.55f);
    if (down)
        b = v.recede (b, 0.15f);
    else if (state == State::over)
        b = v.emphasize (b, 0.02f);
    // The body rectangle is the 120 x 28 bounds inset by half a pixel, so its strokes fall on
    // whole pixels.
    const Rectangle<float> r (0.5f, 0.5f, 119.0f, 27.0f);
    // The gradient runs from the top-left to the bottom-right of r, with its middle colour at
    // 0.55; the probes read it through gradientAt.
    const auto body = threeStops (v.emphasize (b, 0.05f), r.getTopLeft(), v.recede (b, 0.25f), r.getBottomRight(), 0.55, v.recede (b, 0.1f), true);
    std::vector<Probe> probes { { 60, 4, blend (backdrop, gradientAt (body, centreOf (60, 4))), "fill" } };
    if (hot)
    {
        // At the left edge, or at the right edge while the button has the keyboard focus.
        const int x = focused ? 117 : 2;
        // The bar is built as two layers over the gradient: a glow at 0.18 × 0.92, about 0.166
        // alpha, and then the bar itself at 0.92.
        auto bar = blend (backdrop, gradientAt (body, centreOf (x, 14)));
        bar = blend (bar, v.sourceColour.withAlpha (0.18f * 0.92f));
        probes.push_back ({ x, 14, blend (bar, v.sourceColour.withAlpha (0.92f)), "hover side bar" });
        // The opposite edge must show only the body gradient over the backdrop.
        const int other = focused ? 2 : 117;
        probes.push_back ({ other, 14, blend (backdrop, gradientAt (body, centreOf (other, 14))), "no side bar at the other edge" });
    }
    if (on)
    {
        // Row 26 sits inside the inset body, so the indicator's glow (0.3) and core (0.65) are
        // composited over the gradient there.
        auto indicator = blend (backdrop, gradientAt (body, centreOf (60, 26)));
        indicator = blend (blend (indicator, v.variantColour.withAlpha (0.3f)), v.variantColour.withAlpha (0.65f));
        probes.push_back ({ 60, 26, indicator, "on indicator" });
    }
    return probes;
}

// The middle button of a connected row (connected left and right), toggleable.
std::vector<Probe> segmentedButtonProbes (const PluginLookAndFeel& v, Colour backdrop, State state)
{
    // Only on and over are told apart; every other state draws like normal.
    const bool on = state == State::on;
    const bool hot = state == State::over;
    if (v.isLightScheme())
    {
        const auto tone = variantTone (v);
        // Segments use fieldColour where the plain button uses paleColour; the on and hover tints
        // match the plain button's.
        const auto fill = on ? v.markColour.interpolatedWith (tone, 0.035f) : hot ? v.fieldColour.interpolatedWith (tone, 0.055f)
                                                                                  : v.fieldColour;
        const auto outline = on ? withAlphaByte (tone, 107) : hot ? tone.withAlpha (0.3f)
                                                                  : withAlphaByte (v.inkColour, 38);
        const auto inside = blend (backdrop, fill);
        std::vector<Probe> probes { { 60, 4, inside, "fill" },
                                    { 0, 14, blend (blend (inside, outline, 0.5f), v.inkColour.withAlpha (0.1f)), "divider at the left edge" } };
        if (on)
            probes.push_back ({ 60, 25, blend (inside, withAlphaByte (tone, 224)), "on-bar along the bottom" });
        return probes;
    }

    const auto tone = v.variantColour;
    // The dark base is accent darkened by 0.2; on brightens it and adds 7% tone, while over only
    // brightens it, by 0.03.
    auto b = v.accentColour.darker (0.2f);
    if (on)
        b = b.brighter (0.08f).interpolatedWith (tone, 0.07f);
    else if (hot)
        b = b.brighter (0.03f);
    // k is the lighting amount: 0 unlit, 0.55 hot, 1 on. For example, at k 0.55 the stops become
    // emphasize 0.146, recede 0.445 and recede 0.257.
    const float k = on ? 1.0f : (hot ? 0.55f : 0.0f);
    const Rectangle<float> r (0.5f, 0.5f, 119.0f, 27.0f);
    // Exact float comparison holds, because k is assigned the literal 0 when the segment is
    // neither on nor hot.
    if (k == 0.0f)
    {
        // The unlit segment uses a gradient running from top to bottom, with its middle stop at
        // 0.45.
        const auto body = threeStops (v.recede (b, 0.55f), r.getTopLeft(), v.emphasize (b, 0.06f), r.getBottomLeft(), 0.45, v.recede (b, 0.35f), false);
        return { { 60, 14, blend (backdrop, gradientAt (body, centreOf (60, 14))), "unlit fill" } };
    }
    // A lit segment's gradient starts 20% across and 10% down, and ends at the bottom-right.
    const auto body = threeStops (v.emphasize (b, 0.08f + 0.12f * k), { r.getX() + 0.2f * r.getWidth(), r.getY() + 0.1f * r.getHeight() },
                                  v.recede (b, 0.28f + 0.3f * k), r.getBottomRight(), 0.55, v.recede (b, 0.18f + 0.14f * k), true);
    std::vector<Probe> probes { { 60, 20, blend (backdrop, gradientAt (body, centreOf (60, 20))), "lit fill" } };
    if (on)
    {
        // The on-bar is a 0.28 glow and then a 0.9 core over the gradient at row 25.
        const auto below = blend (backdrop, gradientAt (body, centreOf (60, 25)));
        probes.push_back ({ 60, 25, blend (blend (below, tone.withAlpha (0.28f)), tone.withAlpha (0.9f)), "on-bar along the bottom" });
    }
    return probes;
}

//==============================================================================
// Toggle buttons, 160 x 24, no text; tick box at (6, 4, 15.4, 15.4).
std::vector<Probe> toggleButtonProbes (const PluginLookAndFeel& v, Colour backdrop, State state)
{
    const bool enabled = state != State::disabled;
    const bool on = state == State::on;
    const bool hot = state == State::over || state == State::down;
    if (v.isLightScheme())
    {
        // The light toggle's tone is the source colour darkened by 0.08; a disabled toggle keeps
        // 55% of the box's alpha.
        const auto tone = v.sourceColour.darker (0.08f);
        const float m = enabled ? 1.0f : 0.55f;
        // Down pulls the box toward ink, by 10% when on and 4% when off. Hover without on tints an
        // unticked box 5.5% toward the tone.
        auto box = on ? tone : v.paleColour;
        if (state == State::down)
            box = box.interpolatedWith (v.inkColour, on ? 0.1f : 0.04f);
        else if (hot && ! on)
            box = box.interpolatedWith (tone, 0.055f);
        // A hover or pressed toggle lays a tint (4.5% or 7.5%) across the whole button. The probe
        // at (150, 3), far right of the tick box, checks that the tint covers the whole width, and
        // that nothing covers that point when the toggle is not hot.
        auto behind = backdrop;
        if (hot)
            behind = blend (backdrop, tone.withAlpha (state == State::down ? 0.075f : 0.045f));
        // (13, 17) lies inside the tick box, which spans x 6 to 21.4 and y 4 to 19.4. The disabled
        // multiplier reaches the box but not the hover backdrop.
        return { { 13, 17, blend (behind, box.withMultipliedAlpha (m)), "tick box" }, { 150, 3, behind, "hover box behind the button" } };
    }

    const auto tone = v.variantColour;
    // The dark body is accent moved 18% toward black, with the same disabled, down and hover
    // adjustments as the buttons.
    auto b = v.accentColour.interpolatedWith (Colours::black, 0.18f);
    if (! enabled)
        b = b.withMultipliedAlpha (0.55f);
    if (state == State::down)
        b = b.darker (0.1f);
    else if (hot)
        b = b.brighter (0.02f);
    const Rectangle<float> r (0.5f, 0.5f, 159.0f, 23.0f);
    // The tone share grows with on and hot. With these states it is at most 0.02 + 0.06 + 0.02 =
    // 0.10, so the 0.12 cap is never reached.
    const float share = std::min (0.02f + (on ? 0.06f : 0.0f) + (hot ? 0.02f : 0.0f), 0.12f);
    // The gradient runs from 18% across the top edge to 82% across the bottom edge, with its
    // middle stop at 0.55.
    const auto body = threeStops (v.emphasize (b, 0.1f), { r.getX() + 0.18f * r.getWidth(), r.getY() }, v.recede (b, 0.42f),
                                  { r.getX() + 0.82f * r.getWidth(), r.getBottom() }, 0.55, b.interpolatedWith (tone, share).darker (0.1f), false);
    // (100, 21) is near the bottom edge, where an on and enabled toggle draws its strip with a
    // 0.26 glow and a 0.85 core.
    auto bottom = blend (backdrop, gradientAt (body, centreOf (100, 21)));
    if (on && enabled)
        bottom = blend (blend (bottom, tone.withAlpha (0.26f)), tone.withAlpha (0.85f));
    return { { 100, 21, bottom, on && enabled ? "on strip" : "box gradient" } };
}

//==============================================================================
// Horizontal linear slider, 200 x 30, no text box, range 0..10 at 5.
std::vector<Probe> linearSliderProbes (const PluginLookAndFeel& v, Colour backdrop, juce::Component& widget, State state)
{
    // A reference cast throws on a mismatch; the table gives this probe function only the linear
    // slider.
    auto& slider = dynamic_cast<juce::Slider&> (widget);
    const bool enabled = state != State::disabled;
    // The layout comes from the widget's own look-and-feel. EXPECT rather than ASSERT lets the
    // colour probes still run if the bounds differ.
    const auto bounds = slider.getLookAndFeel().getSliderLayout (slider).sliderBounds;
    EXPECT_EQ (bounds, Rectangle<int> (20, 0, 160, 30)) << "toolkit layout narrowed by 8 on each side";
    // The thumb probes follow the toolkit's placement of value 5 instead of a fixed x.
    const int pos = juce::roundToInt (slider.getPositionOfValue (5.0));

    if (v.isLightScheme())
    {
        // The track at x 170, right of the middle value, must be bare track. The fill at x 40
        // starts from the minimum. The thumb is a 10% black shadow under raisedColour, all scaled
        // by the disabled multiplier.
        const float alphaMul = enabled ? 1.0f : 0.42f;
        const auto value = variantTone (v).withMultipliedAlpha (alphaMul);
        const auto track = blend (backdrop, v.trackColour.withMultipliedAlpha (alphaMul));
        return { { 170, 14, track, "track" },
                 { 40, 14, blend (track, value), "fill from the minimum" },
                 { pos, 8, blend (blend (backdrop, Colours::black.withAlpha (0.1f * alphaMul)), v.raisedColour.withMultipliedAlpha (alphaMul)),
                   "thumb body" } };
    }

    if (! enabled)
        return {}; // the grip test below covers the disabled dark slider
    // Hover changes all three groove stops, giving a stronger emphasize and smaller recedes.
    const bool hf = state == State::hover;
    const auto accent = v.accentColour;
    // Groove I = (14.5, 8.5, 171, 11): right of the thumb only the groove's gradient.
    const Rectangle<float> groove (14.5f, 8.5f, 171.0f, 11.0f);
    const auto grooveFill = threeStops (v.emphasize (accent, hf ? 0.1f : 0.06f), { groove.getX() + 0.15f * groove.getWidth(), groove.getY() + 0.1f * groove.getHeight() },
                                        v.recede (accent, hf ? 1.18f : 1.43f), { groove.getX() + 0.5f * groove.getWidth(), groove.getY() + 1.15f * groove.getHeight() },
                                        0.4, v.recede (accent, hf ? 0.58f : 0.72f), true);
    // Thumb H = (pos - 6, 2, 12, 24) with its highlight.
    const Rectangle<float> thumb ((float) pos - 6.0f, 2.0f, 12.0f, 24.0f);
    // The thumb uses a two-stop gradient starting 3 px right of and 2.4 px below its top-left
    // corner, and ending at its bottom centre.
    const juce::ColourGradient thumbFill (v.emphasize (accent, 0.1f), { thumb.getX() + 3.0f, thumb.getY() + 2.4f }, v.recede (accent, 1.15f),
                                          { thumb.getCentreX(), thumb.getBottom() }, true);
    // The highlight is a 10% white layer over the thumb gradient at (pos - 3, 20), before both are
    // laid over the backdrop.
    const auto highlight = blend (gradientAt (thumbFill, centreOf (pos - 3, 20)), Colours::white.withAlpha (0.1f));
    // x 165 lies right of the thumb, so only the groove and the backdrop meet there.
    auto grooveAt = blend (backdrop, gradientAt (grooveFill, centreOf (165, 14)));
    if (hf) // the widest stroke of the inner glow reaches this row
        grooveAt = blend (grooveAt, v.inkColour.interpolatedWith (v.accentColour, 0.6f).withAlpha (0.06f * 0.55f));
    std::vector<Probe> probes { { 165, 14, grooveAt, "groove" } };
    // The hover case checks only the groove.
    if (! hf)
        probes.push_back ({ pos - 3, 20, blend (backdrop, highlight), "thumb highlight" });
    return probes;
}

//==============================================================================
// Rotary slider, 100 x 100, no text box, range -12..12 (bipolar) at 6; dial centre (50, 50),
// radius 44, arc radius 41.08, knob radius 35.03.
std::vector<Probe> rotaryProbes (const PluginLookAndFeel& v, Colour backdrop, State state)
{
    const bool enabled = state != State::disabled;
    const bool hf = state == State::hover;
    const float alphaMul = enabled ? 1.0f : 0.42f;
    // For variant 1 the value colour is valueColour in the light scheme and sourceColour in the
    // dark scheme; other variants use variantColour. Hover mixes 20% ink into it.
    auto value = (v.getVariantIndex() == 1 ? (v.isLightScheme() ? v.valueColour : v.sourceColour) : v.variantColour).withMultipliedAlpha (alphaMul);
    if (hf)
        value = value.interpolatedWith (v.inkColour, 0.2f);
    // The knob and the background arc share the disabled multiplier of 0.42. The background arc's
    // ink alpha is 0.13 in the light scheme and 0.11 in the dark one.
    const auto knob = (v.isLightScheme() ? v.raisedColour : v.accentColour.interpolatedWith (v.inkColour, 0.08f)).withMultipliedAlpha (alphaMul);
    const auto background = v.inkColour.withAlpha (alphaMul * (v.isLightScheme() ? 0.13f : 0.11f));
    // The probes are placed by their distance from the centre (50, 50). (50, 80) is 30 out, inside
    // the knob's radius of 35.03. (74, 16) is about 41.6 out, on the arc, in the upper right,
    // between zero at the top and the value 6. (10, 37) is about 42.1 out, on the left side of the
    // arc, beyond the value, so it shows only the background arc.
    return { { 50, 80, blend (backdrop, knob), "knob" },
             { 74, 16, blend (blend (backdrop, background), value), "value arc from zero toward the value" },
             { 10, 37, blend (backdrop, background), "background arc" } };
}

//==============================================================================
// Combo box, 200 x 24, empty; body R1 = (0, 0, 199, 23), arrow area from x 179.
std::vector<Probe> comboProbes (const PluginLookAndFeel& v, Colour backdrop, juce::Component& widget, State state)
{
    const bool enabled = state != State::disabled;
    // Focus draws like hover. The "highlight" property chooses the source-tinted look.
    const bool hover = state == State::hover || state == State::focus;
    const bool highlight = widget.getProperties()["highlight"];
    const auto colour = v.paleColour;
    if (v.isLightScheme())
    {
        const float m = enabled ? 1.0f : 0.42f;
        const auto tone = highlight ? v.sourceColour.darker (0.08f) : variantTone (v);
        const auto base = colour.interpolatedWith (v.paleColour, 0.82f);
        // The body is tinted 3.5% toward the tone on hover. A disabled combo keeps 42% of the
        // alpha.
        const auto fill = blend (backdrop, (hover ? base.interpolatedWith (tone, 0.035f) : base).withMultipliedAlpha (m));
        // At x 179, where the arrow area begins, an 8% ink separator covers the body.
        return { { 100, 4, fill, "body" }, { 179, 12, blend (fill, v.inkColour.withAlpha (0.08f * m)), "arrow-area separator" } };
    }

    // The dark body is paleColour moved 22% toward black, then faded when disabled and brightened
    // when hovered.
    auto c = colour.interpolatedWith (Colours::black, 0.22f);
    if (! enabled)
        c = c.withMultipliedAlpha (0.55f);
    if (hover)
        c = c.brighter (0.02f);
    // The gradient runs from x 67.66 on the top edge to x 131.34 on the bottom edge (0.34 and 0.66
    // of 199).
    const auto body = threeStops (v.emphasize (c, 0.07f), { 0.34f * 199.0f, 0.0f }, v.recede (c, 0.32f), { 0.66f * 199.0f, 23.0f }, 0.55,
                                  c.interpolatedWith (v.variantColour, highlight ? 0.06f : 0.03f).darker (0.08f), false);
    // Row 15 is below the gloss, so only the body gradient shows there.
    std::vector<Probe> probes { { 100, 15, blend (backdrop, gradientAt (body, centreOf (100, 15))), "body below the gloss" } };
    if (highlight && enabled)
    {
        // Top edge row: bevel strokes at half coverage, the 2.5 px halo in full and the 1.5 px ring at 3/4.
        const auto ring = v.sourceColour.interpolatedWith (v.inkColour, 0.5f);
        // Each step lays one more layer on the top row. First come two black bevel strokes at
        // alpha bytes 82 and 51, each at half coverage, then the halo at full coverage and the
        // ring at 0.75. Focus raises the halo from 0.1 to 0.14 and the ring from 0.24 to 0.3.
        // Tolerance 4 allows for the extra rounding of six layers.
        auto edge = blend (backdrop, gradientAt (body, centreOf (100, 0)));
        edge = blend (edge, withAlphaByte (Colours::black, 82), 0.5f);
        edge = blend (edge, withAlphaByte (Colours::black, 51), 0.5f);
        edge = blend (edge, ring.withAlpha (hover ? 0.14f : 0.1f));
        edge = blend (edge, ring.withAlpha (hover ? 0.3f : 0.24f), 0.75f);
        probes.push_back ({ 100, 0, edge, "source-tinted ring", 4 });
    }
    return probes;
}

//==============================================================================
// Themed label, 120 x 24, no text.
std::vector<Probe> labelProbes (const PluginLookAndFeel& v, Colour backdrop, juce::Component& widget, State state)
{
    const bool enabled = state != State::disabled;
    const bool hf = state == State::hover;
    const bool highlight = widget.getProperties()["highlight"];
    // noshadow is checked before highlight, so "label without field" shows the bare backdrop
    // although it is also highlighted.
    if (widget.getProperties()["noshadow"])
        return { { 60, 12, backdrop, "no field" } };
    if (v.isLightScheme())
    {
        const float a = enabled ? 1.0f : 0.45f;
        // The light field is markColour when highlighted and paleColour otherwise. Hover moves it
        // 3.5% toward valueColour, and a disabled label keeps 45% of the alpha.
        const auto field = (highlight ? v.markColour : v.paleColour).interpolatedWith (v.valueColour, hf ? 0.035f : 0.0f).withMultipliedAlpha (a);
        return { { 60, 12, blend (backdrop, field), "field" } };
    }
    auto base = v.accentColour;
    if (! enabled)
        base = base.withMultipliedAlpha (0.55f);
    // The dark field ignores highlight and hover. Its gradient runs from top to bottom over the 24
    // px height, with its middle stop at 0.45.
    const auto field = threeStops (v.recede (base, 0.65f), { 0.0f, 0.0f }, v.emphasize (base, 0.06f), { 0.0f, 24.0f }, 0.45, v.recede (base, 0.4f), false);
    return { { 60, 12, blend (backdrop, gradientAt (field, centreOf (60, 12))), "field gradient" } };
}

//==============================================================================
// Text editor, 150 x 28, empty.
std::vector<Probe> editorProbes (const PluginLookAndFeel& v, Colour backdrop, State state)
{
    const bool enabled = state != State::disabled;
    const bool hf = state == State::focus;
    // The base is pale moved toward black: 1.2% in the light scheme, 28% in the dark scheme. A
    // disabled editor keeps 55% of the alpha.
    auto c = v.paleColour.interpolatedWith (Colours::black, v.isLightScheme() ? 0.012f : 0.28f);
    if (! enabled)
        c = c.withMultipliedAlpha (0.55f);
    if (v.isLightScheme())
    {
        // In the light scheme the base is pulled 78% back toward pale; focus adds a 2.5%
        // valueColour tint.
        const auto fill = blend (backdrop, c.interpolatedWith (v.paleColour, 0.78f).interpolatedWith (v.valueColour, hf ? 0.025f : 0.0f));
        // The outline is valueColour at alpha byte 102 when focused and ink at 46 otherwise, and
        // is scaled by 0.42 when disabled. Row 0 is probed at full coverage.
        auto outline = hf ? withAlphaByte (v.valueColour, 102) : withAlphaByte (v.inkColour, 46);
        if (! enabled)
            outline = outline.withMultipliedAlpha (0.42f);
        return { { 75, 20, fill, "fill" }, { 75, 0, blend (fill, outline), "outline" } };
    }
    // The drop shadow's seven layers all cover the inside; a disabled editor's fill lets it show.
    auto below = backdrop;
    // The shadow alpha is 0.42, or 0.25 when disabled. base is 80% of its alpha byte, rounded and
    // clamped to 255, as a fraction.
    const auto shadow = v.accentColour.interpolatedWith (Colours::black, 0.42f).withAlpha (enabled ? 0.42f : 0.25f);
    const float base = (float) std::min (juce::roundToInt ((float) shadow.getAlpha() * 0.8f), 255) / 255.0f;
    // Layers n = 6 down to 0 carry (1 - n/6)² of base: n 6 adds nothing, n 3 adds 0.25 × base, and
    // n 0 adds the full base. All seven lie under the probe.
    for (int n = 6; n >= 0; --n)
        below = blend (below, shadow.withAlpha ((1.0f - (float) n / 6.0f) * (1.0f - (float) n / 6.0f) * base));
    const Rectangle<float> b (0.0f, 0.0f, 149.0f, 27.0f);
    const auto fill = threeStops (v.emphasize (c, 0.1f), { 0.18f * b.getWidth(), 0.0f }, v.recede (c, 0.42f), { 0.82f * b.getWidth(), b.getBottom() }, 0.55,
                                  c.interpolatedWith (v.variantColour, 0.04f).darker (0.1f), false);
    // Row 20 is below the gloss; the fill gradient matches the dark toggle's, with a 4% variant
    // tint in the middle stop.
    return { { 75, 20, blend (below, gradientAt (fill, centreOf (75, 20))), "fill below the gloss" } };
}

//==============================================================================
std::vector<Case> widgetTable()
{
    // Returns a factory that captures the flags by value, so each row makes its own button.
    const auto button = [] (bool toggleable, int connected) { return [=] { return themedButton (toggleable, connected); }; };
    const auto toggle = [] {
        // Each factory's size matches the comment over its probe function, because the probe
        // coordinates depend on it.
        auto t = std::make_unique<juce::ToggleButton>();
        t->setSize (160, 24);
        return std::unique_ptr<juce::Component> (std::move (t));
    };
    const auto linear = [] {
        auto s = std::make_unique<juce::Slider> (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        s->setSize (200, 30);
        s->setRange (0.0, 10.0);
        s->setValue (5.0);
        return std::unique_ptr<juce::Component> (std::move (s));
    };
    const auto rotary = [] {
        auto s = std::make_unique<juce::Slider> (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        s->setSize (100, 100);
        s->setRange (-12.0, 12.0);
        s->setValue (6.0);
        return std::unique_ptr<juce::Component> (std::move (s));
    };
    const auto combo = [] (bool highlight) {
        return [=] {
            auto c = std::make_unique<juce::ComboBox>();
            c->setSize (200, 24);
            if (highlight)
                c->getProperties().set ("highlight", true);
            return std::unique_ptr<juce::Component> (std::move (c));
        };
    };
    const auto label = [] (std::initializer_list<const char*> flags) {
        // The names are copied into a vector, because an initializer_list does not own its
        // elements; capturing the list itself would leave them dangling once the call returns.
        std::vector<const char*> names (flags);
        return [names] {
            auto l = std::make_unique<juce::Label>();
            for (auto* name : names)
                l->getProperties().set (name, true);
            // The outline colour is made fully transparent, so an outline drawn in it adds nothing
            // to the pixels probed.
            l->setColour (juce::Label::outlineColourId, Colours::transparentBlack);
            l->setSize (120, 24);
            return std::unique_ptr<juce::Component> (std::move (l));
        };
    };
    const auto editor = [] {
        auto e = std::make_unique<juce::TextEditor>();
        e->setSize (150, 28);
        return std::unique_ptr<juce::Component> (std::move (e));
    };

    std::vector<Case> cases;
    // The plain button has no on row here; the toggleable row below covers on.
    for (auto s : { State::normal, State::over, State::down, State::disabled, State::focus })
        cases.push_back ({ "text button", s, button (false, 0), [s] (auto& v, auto bd, auto&) { return plainButtonProbes (v, bd, s); } });
    cases.push_back ({ "toggleable text button", State::on, button (true, 0), [] (auto& v, auto bd, auto&) { return plainButtonProbes (v, bd, State::on); } });
    // Connected on all four edges: the segmented look with square corners, the on-bar along the bottom.
    cases.push_back ({ "toggleable button connected all round", State::on,
                       button (true, juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight | juce::Button::ConnectedOnTop
                                         | juce::Button::ConnectedOnBottom),
                       [] (auto& v, auto bd, auto&) { return segmentedButtonProbes (v, bd, State::on); } });
    // hoverAt is set only for rows that can be in State::hover, at a point over the part being
    // probed; other rows leave it at (0, 0).
    for (auto s : { State::normal, State::over, State::on })
        cases.push_back ({ "segmented button", s, button (true, juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight),
                           [s] (auto& v, auto bd, auto&) { return segmentedButtonProbes (v, bd, s); } });
    for (auto s : { State::normal, State::on, State::over, State::down, State::disabled })
        cases.push_back ({ "toggle button", s, toggle, [s] (auto& v, auto bd, auto&) { return toggleButtonProbes (v, bd, s); } });
    for (auto s : { State::normal, State::hover, State::disabled })
        cases.push_back ({ "linear slider", s, linear, [s] (auto& v, auto bd, auto& w) { return linearSliderProbes (v, bd, w, s); }, { 150, 15 } });
    for (auto s : { State::normal, State::hover, State::disabled })
        cases.push_back ({ "rotary slider", s, rotary, [s] (auto& v, auto bd, auto&) { return rotaryProbes (v, bd, s); }, { 50, 50 } });
    for (auto s : { State::normal, State::hover, State::disabled })
        cases.push_back ({ "combo box", s, combo (false), [s] (auto& v, auto bd, auto& w) { return comboProbes (v, bd, w, s); }, { 100, 12 } });
    for (auto s : { State::normal, State::focus })
        cases.push_back ({ "highlighted combo box", s, combo (true), [s] (auto& v, auto bd, auto& w) { return comboProbes (v, bd, w, s); } });
    for (auto s : { State::normal, State::hover, State::disabled })
        cases.push_back ({ "themed label", s, label ({ "themed" }), [s] (auto& v, auto bd, auto& w) { return labelProbes (v, bd, w, s); }, { 60, 12 } });
    cases.push_back ({ "highlighted label", State::normal, label ({ "themed", "highlight" }),
                       [] (auto& v, auto bd, auto& w) { return labelProbes (v, bd, w, State::normal); } });
    cases.push_back ({ "label without field", State::normal, label ({ "themed", "noshadow", "highlight" }),
                       [] (auto& v, auto bd, auto& w) { return labelProbes (v, bd, w, State::normal); } });
    for (auto s : { State::normal, State::focus, State::disabled })
        cases.push_back ({ "text editor", s, editor, [s] (auto& v, auto bd, auto&) { return editorProbes (v, bd, s); } });
    // The table holds 34 rows, so with 4 variants and 2 schemes the test makes 272 runs.
    return cases;
}

// EXPECT rather than ASSERT reports every failing probe in a case, not just the first.
void expectProbes (const juce::Image& image, const std::vector<Probe>& probes, const juce::String& context)
{
    for (const auto& p : probes)
    {
        const auto actual = image.getPixelAt (p.x, p.y);
        EXPECT_LE (qiv::test::channelDistance (actual, p.expected), p.tolerance)
            << context << ": " << p.what << " at (" << p.x << ", " << p.y << ") is " << actual.toDisplayString (true) << ", expected "
            << p.expected.toDisplayString (true);
    }
}

class WidgetDrawing : public ::testing::Test
{
protected:
    /** Draws the case's widget in the variant and checks its probes. */
    void runCase (const Case& c, int variant, bool dark)
    {
        // The variant index gives both the look-and-feel used for the probes and the widget's
        // "lookAndFeelKey" property, so both refer to the same variant.
        auto widget = c.make();
        auto* lf = manager.getLookAndFeel (variant);
        widget->getProperties().set ("lookAndFeelKey", variant);
        manager.applyLookAndFeel (widget.get());
        // The widget is shown before its state is applied, because hover and focus need it on the
        // stage.
        stage.show (*widget);
        applyState (*widget, c.state);
        if (c.state == State::hover)
            stage.hover (*widget, c.hoverAt);
        if (c.state == State::focus)
        {
            // ASSERT_TRUE ends this call if the stage cannot give the widget focus.
            ASSERT_TRUE (stage.focus (*widget));
        }

        // The same backdrop is given to the renderer and to the probes, so expected colours are
        // composited over what the widget really covers.
        const auto backdrop = lf->accentColour;
        const auto image = qiv::test::renderWidget (*widget, backdrop);
        expectProbes (image, c.probes (*lf, backdrop, *widget),
                      juce::String (dark ? "dark " : "light ") + c.widget + ", " + stateName (c.state) + ", variant " + juce::String (variant));
        // Mouse position, focus and children are reset in this order, so the next case starts on
        // an empty, unhovered stage. The look-and-feel is cleared before the widget is destroyed
        // at the end of scope.
        stage.moveMouseAway();
        juce::Component::unfocusAllComponents();
        stage.removeAllChildren();
        widget->setLookAndFeel (nullptr);
    }

    // The manager owns the look-and-feels for every variant; applyTheme switches their scheme.
    PluginLookAndFeelManager manager;
    qiv::test::WidgetStage stage;
};
} // namespace

// The ASSERT stops the run if the theme switch did not make variant 1 match the expected scheme,
// since every probe branches on that.
TEST_F (WidgetDrawing, EveryWidgetKindStateAndVariantDrawsThePaletteColoursInBothSchemes)
{
    const auto table = widgetTable();
    for (const bool dark : { false, true })
    {
        qiv::test::applyTheme (manager, dark);
        ASSERT_EQ (manager.getLookAndFeel (1)->isLightScheme(), ! dark);
        for (const auto& c : table)
            for (int variant = 0; variant < 4; ++variant)
                runCase (c, variant, dark);
    }
}

//==============================================================================
// Operations the toolkit calls with a component for context (tabs, windows, tooltips, groups,
// table headers, popup menus), drawn straight into an image over the backdrop.
namespace
{
struct DirectCase
{
    // The image is width × height, filled with the backdrop before draw runs.
    const char* name;
    int width, height;
    // Draws into a Graphics on the image; the probes are computed afterwards from the
    // look-and-feel and the backdrop alone.
    std::function<void (PluginLookAndFeel& v, juce::Graphics& g)> draw;
    std::function<std::vector<Probe> (const PluginLookAndFeel& v, Colour backdrop)> probes;
};

/** A tab bar of three tabs, 300 x 30, with the variant and the second tab in front. */
struct TabBar
{
    // The look-and-feel is set before the tabs are added, and the destructor clears it before the
    // bar is destroyed. Tab 1, "Two", is made the front tab.
    explicit TabBar (PluginLookAndFeel& v, juce::TabbedButtonBar::Orientation orientation = juce::TabbedButtonBar::TabsAtTop) : bar (orientation)
    {
        bar.setLookAndFeel (&v);
        for (auto name : { "One", "Two", "Three" })
            bar.addTab (name, {}, -1);
        bar.setCurrentTabIndex (1);
        bar.setSize (300, 30);
    }
    ~TabBar() { bar.setLookAndFeel (nullptr); }
    juce::TabbedButtonBar bar;
};

/** R of the tab drawing: the active area less 2 at the sides and 2.5 along the bar. */
Rectangle<float> tabBody (juce::TabBarButton& tab)
{
    // For an active area w wide, the body is w - 4 wide and 5 px shorter than the area.
    const auto a = tab.getActiveArea().toFloat();
    return { a.getX() + 2.0f, a.getY() + 2.5f, a.getWidth() - 4.0f, a.getHeight() - 5.0f };
}

std::vector<DirectCase> directTable()
{
    std::vector<DirectCase> cases;

    cases.push_back ({ "tab bar line (tabs at the top)", 300, 30,
                       [] (auto& v, auto& g) { TabBar t (v); v.drawTabbedButtonBarBackground (t.bar, g); },
                       [] (auto& v, Colour bd) {
                           // The line is the bar's last row (29), in ink at alpha byte 26 in the
                           // light scheme and 20 in the dark one; the row above must stay bare.
                           return std::vector<Probe> { { 150, 29, blend (bd, withAlphaByte (v.inkColour, v.isLightScheme() ? 26 : 20)), "line" },
                                                       { 150, 28, bd, "nothing above the line" } };
                       } });
    cases.push_back ({ "tab bar line (tabs at the left)", 30, 300,
                       [] (auto& v, auto& g) {
                           // With tabs at the left the bar is made 30 wide, and the line moves to
                           // column 29.
                           TabBar t (v, juce::TabbedButtonBar::TabsAtLeft);
                           t.bar.setSize (30, 300);
                           v.drawTabbedButtonBarBackground (t.bar, g);
                       },
                       [] (auto& v, Colour bd) {
                           return std::vector<Probe> { { 29, 150, blend (bd, withAlphaByte (v.inkColour, v.isLightScheme() ? 26 : 20)), "line" },
                                                       { 0, 150, bd, "nothing at the far side" } };
                       } });
    for (const bool hover : { false, true })
        cases.push_back ({ hover ? "tab, front and hovered" : "tab, front", 300, 30,
                           [hover] (auto& v, auto& g) {
                               TabBar t (v);
                               v.drawTabButton (*t.bar.getTabButton (1), g, hover, false);
                           },
                           [] (auto& v, Colour bd) {
                               // The probe builds its own bar, because the drawing's bar is gone
                               // by then. The const_cast is needed because TabBar gives the bar
                               // the look-and-feel.
                               TabBar t (const_cast<PluginLookAndFeel&> (v));
                               const auto r = tabBody (*t.bar.getTabButton (1));
                               const auto accent = v.isLightScheme() ? v.valueColour : v.sourceColour;
                               // The front tab shows its indicator on the body's last row and no
                               // hover fill near its top, even when hovered.
                               return std::vector<Probe> { { (int) r.getCentreX(), (int) r.getBottom() - 1, blend (bd, withAlphaByte (accent, 235)), "front indicator" },
                                                           { (int) r.getCentreX(), (int) r.getY() + 3, bd, "no hover fill on the front tab" } };
                           } });
    for (const bool down : { false, true })
        cases.push_back ({ down ? "tab, pressed" : "tab, hovered", 300, 30,
                           [down] (auto& v, auto& g) {
                               TabBar t (v);
                               // Tab 0 is not the front tab. It is always hovered, and down
                               // chooses pressed, which raises the ink fill from 5% to 8%.
                               v.drawTabButton (*t.bar.getTabButton (0), g, true, down);
                           },
                           [down] (auto& v, Colour bd) {
                               TabBar t (const_cast<PluginLookAndFeel&> (v));
                               const auto r = tabBody (*t.bar.getTabButton (0));
                               const auto fill = blend (bd, v.inkColour.withAlpha (down ? 0.08f : 0.05f));
                               return std::vector<Probe> { { (int) r.getCentreX(), (int) r.getY() + 3, fill, "hover fill" },
                                                           { (int) r.getCentreX(), (int) r.getBottom() - 2, fill, "no indicator behind the front" } };
                           } });

    cases.push_back ({ "window border", 100, 60,
                       [] (auto& v, auto& g) {
                           juce::ResizableWindow window ("w", false);
                           v.drawResizableWindowBorder (g, 100, 60, {}, window);
                       },
                       [] (auto& v, Colour bd) {
                           // The light fill is accent with 1.8% source tint; the dark fill is
                           // plain accent. It reaches the corner pixel, so the border is filled
                           // too.
                           const auto fill = v.isLightScheme() ? v.accentColour.interpolatedWith (v.sourceColour, 0.018f) : v.accentColour;
                           return std::vector<Probe> { { 50, 30, blend (bd, fill), "fill" }, { 0, 0, blend (bd, fill), "the border too" } };
                       } });
    cases.push_back ({ "document title bar", 300, 26,
                       [] (auto& v, auto& g) {
                           juce::DocumentWindow window ("T", v.accentColour, 0, false);
                           window.setLookAndFeel (&v);
                           v.drawDocumentWindowTitleBar (window, g, 300, 26, 0, 300, nullptr, false);
                           window.setLookAndFeel (nullptr);
                       },
                       [] (auto& v, Colour bd) {
                           // The dark title bar draws nothing at (295, 3); the light one fills
                           // there and draws an ink line at alpha byte 41 on its last row.
                           if (! v.isLightScheme())
                               return std::vector<Probe> { { 295, 3, bd, "no fill of its own" } };
                           const auto fill = blend (bd, v.accentColour.interpolatedWith (Colours::white, 0.24f).interpolatedWith (v.sourceColour, 0.018f));
                           return std::vector<Probe> { { 295, 3, fill, "fill" }, { 295, 25, blend (fill, withAlphaByte (v.inkColour, 41)), "bottom line" } };
                       } });
    cases.push_back ({ "tooltip", 200, 40, [] (auto& v, auto& g) { v.drawTooltip (g, "Tip", 200, 40); },
                       [] (auto& v, Colour bd) {
                           const auto fill = blend (bd, v.paleColour);
                           // The outline on column 0 is inkMidColour over the fill.
                           return std::vector<Probe> { { 190, 35, fill, "background" }, { 0, 20, blend (fill, v.inkMidColour), "square outline" } };
                       } });
    for (const bool enabled : { true, false })
        cases.push_back ({ enabled ? "group without text" : "disabled group without text", 200, 30,
                           [enabled] (auto& v, auto& g) {
                               juce::GroupComponent group;
                               group.setEnabled (enabled);
                               v.drawGroupComponentOutline (g, 200, 30, {}, juce::Justification::left, group);
                           },
                           [enabled] (auto& v, Colour bd) {
                               // The line's ink alpha is 0.1 in the light scheme and 0.08 in the
                               // dark one, halved when disabled. Column 1 stays bare, because the
                               // line starts at x 2.
                               const auto line = v.inkColour.withAlpha ((v.isLightScheme() ? 0.1f : 0.08f) * (enabled ? 1.0f : 0.5f));
                               return std::vector<Probe> { { 100, 15, blend (bd, line), "line through the middle" }, { 1, 15, bd, "line starts at x 2" } };
                           } });
    cases.push_back ({ "titled group with divider", 200, 60,
                       [] (auto& v, auto& g) {
                           juce::GroupComponent group ({}, "Range");
                           group.setLookAndFeel (&v);
                           group.getProperties().set ("groupDivider", true);
                           v.drawGroupComponentOutline (g, 200, 60, "Range", juce::Justification::left, group);
                           group.setLookAndFeel (nullptr);
                       },
                       [] (auto& v, Colour bd) {
                           const auto line = v.inkColour.withAlpha (v.isLightScheme() ? 0.1f : 0.08f);
                           // With the divider property only a line on the left edge is drawn, with
                           // no frame on the right or along the bottom.
                           return std::vector<Probe> { { 0, 30, blend (bd, line), "divider on the left edge" }, { 199, 30, bd, "no frame" }, { 100, 59, bd, "no frame at the bottom" } };
                       } });
    for (const int mouse : { 0, 1, 2 })
        cases.push_back ({ mouse == 0 ? "table header column" : mouse == 1 ? "table header column, hovered"
                                                                           : "table header column, pressed",
                           120, 24,
                           [mouse] (auto& v, auto& g) {
                               juce::TableHeaderComponent header;
                               header.setLookAndFeel (&v);
                               v.drawTableHeaderColumn (g, header, {}, 1, 120, 24, mouse == 1, mouse == 2, 0);
                               header.setLookAndFeel (nullptr);
                           },
                           [mouse] (auto& v, Colour bd) {
                               // mouse 0 is idle, 1 hovered and 2 pressed; the tint is
                               // sourceTintColour at 0.625 or full alpha.
                               const auto fill = mouse == 0 ? bd : blend (bd, v.sourceTintColour.withMultipliedAlpha (mouse == 1 ? 0.625f : 1.0f));
                               return std::vector<Probe> { { 60, 12, fill, "highlight" } };
                           } });

    for (const bool embedded : { false, true })
        cases.push_back ({ embedded ? "embedded popup menu" : "desktop popup menu", 200, 100,
                           [embedded] (auto& v, auto& g) {
                               juce::Component parent;
                               // A parent component makes the menu embedded. Embedded menus fill
                               // edge to edge; desktop menus leave a 2 px transparent margin
                               // around the panel.
                               v.drawPopupMenuBackgroundWithOptions (g, 200, 100,
                                                                     embedded ? juce::PopupMenu::Options().withParentComponent (&parent) : juce::PopupMenu::Options());
                           },
                           [embedded] (auto& v, Colour bd) {
                               const bool light = v.isLightScheme();
                               const float inset = embedded ? 0.0f : 2.0f;
                               const Rectangle<float> p (inset, inset, 200.0f - 2.0f * inset, 100.0f - 2.0f * inset);
                               // The panel base is accent brightened (0.24 light, 0.05 dark) with
                               // a 2% variant tint. Its gradient starts 20% across and 10% down
                               // the panel.
                               const auto b = v.accentColour.brighter (light ? 0.24f : 0.05f).interpolatedWith (v.variantColour, 0.02f);
                               const Point<float> from { p.getX() + 0.2f * p.getWidth(), p.getY() + 0.1f * p.getHeight() };
                               const auto panel = light ? threeStops (b.brighter (0.03f), from, b.darker (0.14f), p.getBottomRight(), 0.55, b.darker (0.06f), true)
                                                        : threeStops (v.emphasize (b, 0.1f), from, v.recede (b, 0.35f), p.getBottomRight(), 0.55, v.recede (b, 0.18f), true);
                               const auto under = embedded ? blend (bd, v.accentColour.brighter (light ? 0.2f : 0.04f)) : bd;
                               return std::vector<Probe> { { 0, 0, under, embedded ? "accent fill edge to edge" : "transparent margin" },
                                                           { 100, 50, blend (under, gradientAt (panel, centreOf (100, 50))), "panel" } };
                           } });
    for (const bool active : { true, false })
        cases.push_back ({ active ? "highlighted popup item" : "highlighted inactive popup item", 200, 26,
                           [active] (auto& v, auto& g) { v.drawPopupMenuItem (g, { 0, 0, 200, 26 }, false, active, true, false, false, {}, {}, nullptr, nullptr); },
                           [active] (auto& v, Colour bd) {
                               const Rectangle<float> r (3.0f, 1.0f, 194.0f, 24.0f);
                               if (v.isLightScheme())
                               {
                                   // An active light item is tinted 13% toward the darkened source
                                   // and has a side bar at x 4 with 0.82 alpha. An inactive one is
                                   // a 48% mix of accent toward that fill, with no bar.
                                   const auto t = v.sourceColour.darker (0.08f);
                                   const auto h = v.accentColour.interpolatedWith (Colours::white, 0.58f).interpolatedWith (t, active ? 0.13f : 0.05f);
                                   const auto fill = blend (bd, active ? h : v.accentColour.interpolatedWith (h, 0.48f));
                                   return std::vector<Probe> { { 100, 13, fill, "fill" }, { 4, 13, active ? blend (fill, t.withAlpha (0.82f)) : fill, "side bar" } };
                               }
                               // The dark item's base is accent brightened by 0.06 with a 10%
                               // variant tint, faded to 60% when inactive. Only active items get
                               // the glow bar at x 5, at alpha bytes 89 and 204.
                               auto j = v.accentColour.brighter (0.06f).interpolatedWith (v.variantColour, 0.1f);
                               if (! active)
                                   j = j.withMultipliedAlpha (0.6f);
                               const auto fill = threeStops (v.emphasize (j, 0.1f), { r.getX() + 0.2f * r.getWidth(), r.getY() + 0.1f * r.getHeight() },
                                                             v.recede (j, 0.34f), r.getBottomRight(), 0.55, v.recede (j, 0.18f), true);
                               auto bar = blend (bd, gradientAt (fill, centreOf (5, 13)));
                               if (active)
                                   bar = blend (blend (bar, withAlphaByte (v.variantColour, 89)), withAlphaByte (v.variantColour, 204));
                               return std::vector<Probe> { { 100, 13, blend (bd, gradientAt (fill, centreOf (100, 13))), "fill" }, { 5, 13, bar, "glow bar" } };
                           } });
    // The first true marks a separator. The light scheme draws one 10% black line on row 4. The
    // dark scheme draws a 35% black line on row 4 and a light line at alpha byte 13 on row 5.
    cases.push_back ({ "popup separator", 200, 8, [] (auto& v, auto& g) { v.drawPopupMenuItem (g, { 0, 0, 200, 8 }, true, true, false, false, false, {}, {}, nullptr, nullptr); },
                       [] (auto& v, Colour bd) {
                           if (v.isLightScheme())
                               return std::vector<Probe> { { 100, 4, blend (bd, Colours::black.withAlpha (0.1f)), "line" }, { 100, 5, bd, "one line only" } };
                           return std::vector<Probe> { { 100, 4, blend (bd, Colours::black.withAlpha (0.35f)), "dark line" },
                                                       { 100, 5, blend (bd, withAlphaByte (Colours::white, 13)), "light line below" } };
                       } });
    return cases;
}
} // namespace

TEST_F (WidgetDrawing, TabsWindowsTooltipsGroupsHeadersAndMenusDrawThePaletteColoursInBothSchemes)
{
    const auto table = directTable();
    for (const bool dark : { false, true })
    {
        qiv::test::applyTheme (manager, dark);
        for (const auto& c : table)
            for (int variant = 0; variant < 4; ++variant)
            {
                auto& v = *manager.getLookAndFeel (variant);
                const auto backdrop = v.accentColour;
                // A cleared ARGB software image is made for each run, so nothing carries over
                // between cases.
                juce::Image image (juce::Image::ARGB, c.width, c.height, true, juce::SoftwareImageType());
                {
                    // The inner scope ends the Graphics context before the pixels are read.
                    juce::Graphics g (image);
                    g.fillAll (backdrop);
                    c.draw (v, g);
                }
                expectProbes (image, c.probes (v, backdrop), juce::String (dark ? "dark " : "light ") + c.name + ", variant " + juce::String (variant));
            }
    }
}
