// X events that a round trip outside the toolkit's loop read into Xlib's queue reach their
// window once woken.
// GoogleTest comes before the X headers, whose macros (None, Bool) clash with its names.
#include <gtest/gtest.h>

#include <functional>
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
    int pointerEvents = 0;
};


bool dispatchUntil (const std::function<bool()>& condition, int timeoutMs)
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
    // Settled: nothing waits in the queue (the toolkit's own round trips leave events there too).
    ASSERT_TRUE (dispatchUntil ([&] { return ! PluginXEvents::wakeIfQueued (window); }, 10000));
    ASSERT_EQ (window.pointerEvents, 0);

    // Another client moves the pointer into the window (as the user's mouse would) and waits
    // until the server has sent the toolkit the events.
    auto* other = x->xOpenDisplay (nullptr);
    ASSERT_NE (other, nullptr);
    x->xWarpPointer (other, None, windowId, 0, 0, 0, 0, 40, 30);
    x->xSync (other, False);
    x->xCloseDisplay (other);

    // A round trip on the toolkit's connection from another thread, as the OpenGL renderer's
    // buffer swap makes, reads the event into Xlib's queue: the socket has nothing left to wake
    // the toolkit's loop.
    std::thread ([&] {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        x->xSync (display, False);
    }).join();
    ASSERT_GT (queued(), 0);

    EXPECT_TRUE (PluginXEvents::wakeIfQueued (window));
    EXPECT_TRUE (dispatchUntil ([&] { return window.pointerEvents > 0; }, 10000)) << "the pointer's arrival reaches the window";
}
