/*
 * Exercises a registry that, while enabled, holds named rectangles for a limited lifetime and
 * derives a bordered, minimum-sized box around them. It then eases a view rectangle toward that
 * box with a spring stepped once per frame. record places or refreshes an entry, advance counts
 * lifetimes down and steps the view (fitted to an aspect ratio when one is given), and getBounds
 * reads the target box directly. The tests drive advance with fixed 1/60 s steps over a 1000 × 600
 * view.
 */
#include <common/capture/NamedRectRegistry.h>

#include <gtest/gtest.h>

namespace
{
// Each field is compared on its own, so one wrong coordinate still lets the others report.
void expectRect (juce::Rectangle<float> actual, float x, float y, float width, float height, float tolerance = 1.0e-3f)
{
    EXPECT_NEAR (actual.getX(), x, tolerance);
    EXPECT_NEAR (actual.getY(), y, tolerance);
    EXPECT_NEAR (actual.getWidth(), width, tolerance);
    EXPECT_NEAR (actual.getHeight(), height, tolerance);
}

/** Steps until the spring has settled on the target. */
juce::Rectangle<float> settle (NamedRectRegistry& registry, float aspect)
{
    juce::Rectangle<float> current;
    // 1200 steps of 1/60 s simulate 20 s, long enough for the spring to come to rest on its target
    // within the 0.01 tolerance the callers use.
    for (int step = 0; step < 1200; ++step)
        current = registry.advance (1.0 / 60.0, 0.0f, 0.0f, 1000.0f, 600.0f, aspect);
    return current;
}
} // namespace

TEST (NamedRectRegistry, BoundsFollowTheHeldRectanglesWithBorderAndMinimumSize)
{
    NamedRectRegistry registry;
    registry.enabled = true;
    // With nothing held, the bounds are the whole view.
    expectRect (registry.getBounds (0.0f, 0.0f, 1000.0f, 600.0f), 0.0f, 0.0f, 1000.0f, 600.0f);

    // Minimum width max (1000 / 2, 256), minimum height 300, about the bordered rectangle's centre.
    registry.record ("targetMaxLUFS", 10.0f, 10.0f, 100.0f, 50.0f);
    // The next case shows a 20-unit border, so (10,10,100,50) becomes (−10,−10,140,90) with centre
    // (60,35). Widening that to 500 and raising it to 300 about the centre gives x = 60 − 250 =
    // −190 and y = 35 − 150 = −115.
    expectRect (registry.getBounds (0.0f, 0.0f, 1000.0f, 600.0f), -190.0f, -115.0f, 500.0f, 300.0f);

    // A large union keeps its own size: the bordered union of both.
    registry.record ("b", 600.0f, 400.0f, 300.0f, 150.0f);
    // The union spans (10,10) to (900,550). The border grows it to (−10,−10) to (920,570), which
    // is 930 × 580 and already above the 500 × 300 minimum.
    expectRect (registry.getBounds (0.0f, 0.0f, 1000.0f, 600.0f), -10.0f, -10.0f, 930.0f, 580.0f);
}

TEST (NamedRectRegistry, RecordsOnlyWhenEnabledAndOnlyPlacedRectangles)
{
    NamedRectRegistry registry;
    registry.record ("a", 1.0f, 1.0f, 10.0f, 10.0f);
    EXPECT_TRUE (registry.entries.empty()) << "disabled";

    registry.enabled = true;
    // Zero width, negative x, negative y and negative height are each rejected, so nothing is
    // stored.
    for (const auto& [x, y, w, h] : { std::tuple (0.0f, 0.0f, 0.0f, 5.0f), std::tuple (-1.0f, 0.0f, 5.0f, 5.0f),
                                      std::tuple (0.0f, -1.0f, 5.0f, 5.0f), std::tuple (0.0f, 0.0f, 5.0f, -2.0f) })
        registry.record ("a", x, y, w, h);
    EXPECT_TRUE (registry.entries.empty());

    registry.record ("a", 1.0f, 1.0f, 10.0f, 10.0f);
    // Half a second of lifetime is used up first, so that the re-record below visibly restores it.
    registry.advance (0.5, 0.0f, 0.0f, 1000.0f, 600.0f, 0.0f);
    registry.record ("a", 5.0f, 6.0f, 7.0f, 8.0f);
    // Recording an existing name replaces its rectangle instead of adding a second entry.
    ASSERT_EQ (registry.entries.size(), 1u);
    EXPECT_EQ (registry.entries[0].x, 5.0f);
    EXPECT_EQ (registry.entries[0].height, 8.0f);
    EXPECT_EQ (registry.entries[0].remaining, registry.holdSeconds) << "a fresh lifetime";
}

TEST (NamedRectRegistry, HeldRectanglesExpireAfterTheirLifetime)
{
    NamedRectRegistry registry;
    registry.enabled = true;
    registry.record ("a", 1.0f, 1.0f, 10.0f, 10.0f);
    // After 119 frames the entry is still held. The two further frames below take the total past
    // its lifetime.
    for (int step = 0; step < 119; ++step)
        registry.advance (1.0 / 60.0, 0.0f, 0.0f, 1000.0f, 600.0f, 0.0f);
    EXPECT_EQ (registry.entries.size(), 1u);
    registry.advance (1.0 / 60.0, 0.0f, 0.0f, 1000.0f, 600.0f, 0.0f);
    registry.advance (1.0 / 60.0, 0.0f, 0.0f, 1000.0f, 600.0f, 0.0f);
    EXPECT_TRUE (registry.entries.empty()) << "2 s of frames at 60 per second";
}

TEST (NamedRectRegistry, TheViewSettlesOnTheTargetFittedToTheAspect)
{
    NamedRectRegistry fitted;
    fitted.enabled = true;
    // The long lifetime keeps the entry alive through settle's 20 simulated seconds.
    fitted.holdSeconds = 1000.0;
    fitted.record ("a", 10.0f, 10.0f, 100.0f, 50.0f);
    // The target (-190, -115, 500, 300) grown to 16:9 about its centre (60, 35).
    expectRect (settle (fitted, 16.0f / 9.0f), 60.0f - 800.0f / 3.0f, -115.0f, 1600.0f / 3.0f, 300.0f, 0.01f);

    NamedRectRegistry unfitted;
    unfitted.enabled = true;
    unfitted.holdSeconds = 1000.0;
    unfitted.record ("a", 10.0f, 10.0f, 100.0f, 50.0f);
    // An aspect of zero leaves the target as it is: the 500 × 300 box, which is 5:3 rather than
    // 16:9.
    expectRect (settle (unfitted, 0.0f), -190.0f, -115.0f, 500.0f, 300.0f, 0.01f);

    // Nothing held: the whole view, reached from the start without moving.
    NamedRectRegistry idle;
    // With no entries, the first step already returns the whole view, so there is nothing to ease
    // toward.
    expectRect (idle.advance (1.0 / 60.0, 0.0f, 0.0f, 1000.0f, 600.0f, 1000.0f / 600.0f), 0.0f, 0.0f, 1000.0f, 600.0f);
}

TEST (NamedRectRegistry, SizesStayAtLeastOnePixelAndANonFiniteStepChangesNothing)
{
    NamedRectRegistry registry;
    registry.current = { 0.0f, 0.0f, 2.0f, 2.0f };
    // One long step overshoots far below zero.
    const auto stepped = registry.advance (1.0, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    EXPECT_EQ (stepped.getWidth(), 1.0f);
    EXPECT_EQ (stepped.getHeight(), 1.0f);
    EXPECT_EQ (registry.velocity[2], 0.0f);
    EXPECT_EQ (registry.velocity[3], 0.0f);

    registry.current = { 3.0f, 4.0f, 50.0f, 60.0f };
    const auto before = registry.velocity;
    // A step of 1e30 s drives the stepping out of finite range. The result must equal current
    // exactly, with zero tolerance, and the velocity must stay untouched.
    const auto unchanged = registry.advance (1.0e30, 0.0f, 0.0f, 1000.0f, 600.0f, 0.0f);
    expectRect (unchanged, 3.0f, 4.0f, 50.0f, 60.0f, 0.0f);
    EXPECT_EQ (registry.velocity, before);
}
