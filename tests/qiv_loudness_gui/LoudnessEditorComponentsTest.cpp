// The editor's components as the window shows them: painted by the editor where they changed
// and composited over the frame where they lie.
#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <qiv_loudness/gui/LoudnessGui.h>

#include "VisualizationStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace
{
using qiv::test::VisualizationStage;

/** The largest difference of a colour channel between two images of the same size, and where. */
struct ComponentsPixelDifference
{
    int worst = 0;
    juce::Point<int> at;
};

ComponentsPixelDifference componentsDifference (const juce::Image& a, const juce::Image& b)
{
    ComponentsPixelDifference d;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            const int diff = std::max ({ std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                         std::abs (p.getBlue() - q.getBlue()) });
            if (diff > d.worst)
                d = { diff, { x, y } };
        }
    return d;
}

/** The whole window once every change made so far was painted and nothing moves any more: frames
    until two in a row, neither of them animating, leave the same window (what a change posted
    for later, a page's layout or a value shown, is painted in between). */
juce::Image componentsSteadyWindow (VisualizationStage& stage)
{
    std::vector<juce::uint8> last;
    EXPECT_TRUE (qiv::test::waitUntil ([&stage, &last] {
        if (! stage.renderSettledFrame() || stage.frame().animating)
            return false;
        const bool same = stage.frame().window.rgba == last;
        last = stage.frame().window.rgba;
        return same;
    }));
    return stage.readWindow (stage.editor->getLocalBounds());
}

/** The first descendant of a type that shows inside the editor. */
template <typename Type>
Type* firstShowing (juce::Component& editor, juce::Component& parent)
{
    for (auto* child : parent.getChildren())
    {
        if (! child->isShowing() || child->getWidth() < 8)
            continue;
        if (auto* found = dynamic_cast<Type*> (child);
            found != nullptr && editor.getLocalBounds().contains (editor.getLocalArea (child, child->getLocalBounds())))
            return found;
        if (auto* found = firstShowing<Type> (editor, *child))
            return found;
    }
    return nullptr;
}

/** A control of one colour, painted by the toolkit. */
struct SolidComponent : juce::Component
{
    explicit SolidComponent (juce::Colour c) : colour (c) { setInterceptsMouseClicks (false, false); }
    void paint (juce::Graphics& g) override { g.fillAll (colour); }
    juce::Colour colour;
};
} // namespace

TEST (LoudnessEditorComponents, WhatChangedLooksAsIfEveryComponentWerePaintedAnew)
{
    VisualizationStage stage;
    ASSERT_TRUE (stage.contextReady);
    auto& editor = *stage.editor;
    auto& root = stage.root();
    auto* label = firstShowing<juce::Label> (editor, root);
    auto* toggle = firstShowing<juce::ToggleButton> (editor, root);
    ASSERT_NE (label, nullptr);
    ASSERT_NE (toggle, nullptr);
    auto* tabs = root.getPageSet().getTabBar (LoudnessGuiStandard::tabBarMain);

    struct Case
    {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] {
        { "a label's text", [label] { label->setText ("-12.3 LUFS wide text", juce::dontSendNotification); } },
        { "a button toggled", [toggle] { toggle->setToggleState (! toggle->getToggleState(), juce::dontSendNotification); } },
        { "the meter's level",
          [&stage, &root] {
              stage.engine().outputPeakDb = -7.5f;
              stage.engine().outputPeakHoldDb = -2.0f;
              root.tick();
          } },
        { "a page opened", [tabs] { tabs->setCurrentTabIndex (3, true); } },
        { "another page opened", [tabs] { tabs->setCurrentTabIndex (0, true); } },
        { "the label again", [label] { label->setText ("x", juce::dontSendNotification); } },
    };

    auto before = componentsSteadyWindow (stage);
    for (const auto& c : cases)
    {
        c.change();
        const auto painted = componentsSteadyWindow (stage);
        EXPECT_GT (componentsDifference (before, painted).worst, 0) << c.name << ": the change shows";

        editor.invalidateComponents();
        const auto paints = editor.getComponentPaints();
        const auto anew = componentsSteadyWindow (stage);
        EXPECT_GT (editor.getComponentPaints(), paints) << c.name;
        const auto d = componentsDifference (painted, anew);
        EXPECT_EQ (d.worst, 0) << c.name << ": at " << d.at.toString();
        before = anew;
    }
    EXPECT_EQ (editor.getFramesFailed(), 0);
}

TEST (LoudnessEditorComponents, ComponentsShowTheirColoursWhereTheyLieAndNothingElsewhere)
{
    // The plug-in scales its content by a transform at a UI scale other than 100 %.
    for (const char* scale : { (const char*) nullptr, "150%" })
    {
        SCOPED_TRACE (scale != nullptr ? scale : "100%");
        VisualizationStage stage ({}, scale);
        ASSERT_TRUE (stage.contextReady);
        auto& editor = *stage.editor;
        auto& root = stage.root();

        // The frame without components: the content hidden.
        root.setVisible (false);
        const auto bare = componentsSteadyWindow (stage);
        root.setVisible (true);

        // Red and blue differ (a byte order mixed up), the controls lie in the view's upper left
        // (a picture upside down or shifted); one is half transparent.
        const auto view = stage.visualization().getViewRect().toNearestInt();
        const auto topLeft = root.getLocalArea (&stage.visualization(), view).getTopLeft();
        SolidComponent opaque (juce::Colour (0xff2a80d0)), half (juce::Colour (0x80e04018));
        root.addAndMakeVisible (opaque);
        root.addAndMakeVisible (half);
        opaque.setBounds (topLeft.x + 17, topLeft.y + 13, 37, 21);
        half.setBounds (topLeft.x + 83, topLeft.y + 13, 41, 23);
        const auto shown = componentsSteadyWindow (stage);

        const auto inEditor = [&editor] (juce::Component& c) { return editor.getLocalArea (&c, c.getLocalBounds()).reduced (2); };
        const auto opaqueArea = inEditor (opaque), halfArea = inEditor (half);
        int opaqueOff = 0, halfOff = 0;
        for (int y = opaqueArea.getY(); y < opaqueArea.getBottom(); ++y)
            for (int x = opaqueArea.getX(); x < opaqueArea.getRight(); ++x)
                opaqueOff += shown.getPixelAt (x, y) != opaque.colour ? 1 : 0;
        for (int y = halfArea.getY(); y < halfArea.getBottom(); ++y)
            for (int x = halfArea.getX(); x < halfArea.getRight(); ++x)
            {
                const auto expected = bare.getPixelAt (x, y).overlaidWith (half.colour);
                const auto actual = shown.getPixelAt (x, y);
                halfOff += std::abs (actual.getRed() - expected.getRed()) > 1 || std::abs (actual.getGreen() - expected.getGreen()) > 1
                                || std::abs (actual.getBlue() - expected.getBlue()) > 1
                             ? 1
                             : 0;
            }
        EXPECT_EQ (opaqueOff, 0) << "of " << opaqueArea.getWidth() * opaqueArea.getHeight() << " pixels";
        EXPECT_EQ (halfOff, 0) << "of " << halfArea.getWidth() * halfArea.getHeight() << " pixels";

        // Away from them, in the view where no component paints (above the buttons at its foot),
        // the frame as it is without any.
        const auto probe = editor.getLocalArea (
            &stage.visualization(), juce::Rectangle<int> (view.getX() + 160, view.getY() + 60, view.getWidth() / 2, view.getHeight() / 3));
        const auto d = componentsDifference (bare.getClippedImage (probe), shown.getClippedImage (probe));
        EXPECT_EQ (d.worst, 0) << "at " << (d.at + probe.getPosition()).toString();

        // Taken away again, they leave the frame as it was.
        root.removeChildComponent (&opaque);
        root.removeChildComponent (&half);
        const auto after = componentsSteadyWindow (stage);
        EXPECT_EQ (componentsDifference (bare.getClippedImage (opaqueArea), after.getClippedImage (opaqueArea)).worst, 0);
        EXPECT_EQ (componentsDifference (bare.getClippedImage (halfArea), after.getClippedImage (halfArea)).worst, 0);
    }
}

TEST (LoudnessEditorComponents, AnIdleEditorPaintsNothing)
{
    VisualizationStage stage;
    ASSERT_TRUE (stage.contextReady);
    auto& editor = *stage.editor;

    // Quiet once nothing is left to draw and neither a frame nor a paint came for 600 ms (or for
    // twice as long as the last frame took: the frame timer pauses that long after a slow
    // frame); then a second of neither.
    const auto activity = [&editor] { return (std::uint64_t) editor.getFramesRendered() + editor.getComponentPaints(); };
    auto last = activity();
    auto quietSince = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (qiv::test::waitUntil (
        [&] {
            const auto now = juce::Time::getMillisecondCounter();
            if (const auto count = activity(); count != last)
            {
                last = count;
                quietSince = now;
            }
            const auto quietMs = std::max (600.0, 2.0 * editor.getLastFrameMicroseconds() / 1000.0);
            return ! editor.hasPendingUpdates() && ! editor.isComponentFrameOwed() && ! editor.isFrameAnimating()
                && ! stage.visualization().isFrameMoving() && now - quietSince >= quietMs;
        }));
    const auto paints = editor.getComponentPaints();
    const auto frames = editor.getFramesRendered();
    qiv::test::pumpMessages (1000);
    EXPECT_EQ (editor.getComponentPaints(), paints);
    EXPECT_EQ (editor.getFramesRendered(), frames);

    // A repaint of one control paints and draws again.
    stage.root().getPeakMeter().repaint();
    EXPECT_TRUE (qiv::test::waitUntil ([&] { return editor.getComponentPaints() > paints && editor.getFramesRendered() > frames; }));
}
