// Compiled alone: the X headers' macros (None, Bool, Status, ...) must not reach other sources.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <common/gui/PluginXEvents.h>

#include <juce_gui_basics/juce_gui_basics.h>

bool PluginXEvents::wakeIfQueued (juce::Component& component)
{
#if JUCE_LINUX || JUCE_BSD
    JUCE_ASSERT_MESSAGE_THREAD
    auto* peer = component.getPeer();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (peer == nullptr || display == nullptr)
        return false;

    auto* x = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock lock;
    if (x->xEventsQueued (display, QueuedAlready) == 0)
        return false;

    // An atom of its own: the toolkit ignores client messages of types it does not know.
    static const Atom wakeType = x->xInternAtom (display, "_QIV_WAKE", False);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    event.xclient.message_type = wakeType;
    event.xclient.format = 32;
    x->xSendEvent (display, event.xclient.window, False, NoEventMask, &event);
    x->xFlush (display);
    return true;
#else
    juce::ignoreUnused (component);
    return false;
#endif
}
