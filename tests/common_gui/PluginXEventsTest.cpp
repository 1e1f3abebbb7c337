// X events that a round trip outside the toolkit's loop read into Xlib's queue reach their
// window once woken.
// GoogleTest comes before the X headers, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include "WaitLimits.h"

#include <functional>
#include <memory>
#include <thread>

#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <common/gui/PluginXEvents.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
struct PointerCountingWindow : juce::Component
{
    void mouseEnter (const juce::MouseEvent&) override { ++pointerEvents; }
    void mouseMove (const juce::MouseEvent&) override { ++pointerEvents; }
    void mouseExit (const juce::MouseEvent&) override { ++exits; }
    int pointerEvents = 0, exits = 0;
};

bool dispatchUntil (const std::function<bool()>& condition, int timeoutMs = qiv::test::waitLimitMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}
} // namespace

TEST (PluginXEvents, PointerEventsLeftInXlibsQueueReachTheWindowOnceWoken)
{
    auto* x = juce::X11Symbols::getInstance();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    ASSERT_NE (display, nullptr);
    // Another client (as the user's mouse or a window manager) parks the pointer away from where
    // the window is made and shown.
    const std::unique_ptr<::Display, std::function<void (::Display*)>> connection (x->xOpenDisplay (nullptr),
                                                                                   [x] (::Display* d) { x->xCloseDisplay (d); });
    auto* other = connection.get();
    ASSERT_NE (other, nullptr);
    const auto parkPointer = [&] {
        x->xWarpPointer (other, None, x->xRootWindow (other, x->xDefaultScreen (other)), 0, 0, 0, 0, 1000, 700);
        x->xSync (other, False);
    };
    parkPointer();

    PointerCountingWindow window;
    window.setBounds (60, 60, 240, 120);
    window.addToDesktop (0);
    window.setVisible (true);
    ASSERT_NE (window.getPeer(), nullptr);
    const auto windowId = (::Window) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle();
    const auto queued = [&] {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        return x->xEventsQueued (display, QueuedAlready);
    };
    // It waits until the window is on the screen where it belongs and nothing waits in the queue (the toolkit's
    // own round trips leave events there too).
    const auto viewable = [&] {
        XWindowAttributes attributes {};
        if (x->xGetWindowAttributes (other, windowId, &attributes) == 0 || attributes.map_state != IsViewable)
            return false;
        int left = 0, top = 0;
        ::Window child = 0;
        x->xTranslateCoordinates (other, windowId, attributes.root, 0, 0, &left, &top, &child);
        return left == 60 && top == 60;
    };
    ASSERT_TRUE (dispatchUntil ([&] { return viewable() && ! PluginXEvents::wakeIfQueued (window); }));
    ASSERT_EQ (window.pointerEvents, 0);

    // It moves the pointer into the window and waits until the server has sent the toolkit the
    // events.
    x->xWarpPointer (other, None, windowId, 0, 0, 0, 0, 40, 30);
    x->xSync (other, False);

    // A round trip on the toolkit's connection from another thread, as the OpenGL renderer's
    // buffer swap makes, reads the event into Xlib's queue: the socket has nothing left to wake
    // the toolkit's loop.
    std::thread ([&] {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        x->xSync (display, False);
    }).join();
    ASSERT_GT (queued(), 0);

    // Woken as the editor's timer does, on every tick while events wait: the toolkit's own round
    // trips outside its event callback can read the wake-up into the queue as well.
    EXPECT_TRUE (PluginXEvents::wakeIfQueued (window));
    EXPECT_TRUE (dispatchUntil ([&] { return (PluginXEvents::wakeIfQueued (window), window.pointerEvents > 0); }))
        << "the pointer's arrival reaches the window";

    // The pointer leaves again, so that the toolkit does not remember it over a later window.
    parkPointer();
    EXPECT_TRUE (dispatchUntil ([&] { return ! PluginXEvents::wakeIfQueued (window) && window.exits > 0; }));
}
