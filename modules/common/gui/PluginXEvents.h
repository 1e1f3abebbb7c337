// Wakes the toolkit's reading of X events that another thread left in Xlib's queue.
#pragma once

namespace juce
{
class Component;
}

/** The toolkit reads X events on the message thread when its display connection's socket turns
    readable. A round trip made on that connection outside that reading (the OpenGL renderer's
    buffer swap on its own thread, the toolkit's own waits for the server) reads the events that
    arrived meanwhile into Xlib's queue, where they wait unseen until the next event reaches the
    socket: a click, a key or a window close could wait for as long as the pointer stands still.
    Called again on every tick of a timer, it brings them out however often a wake-up is itself
    read into the queue that way. */
namespace PluginXEvents
{
/** Message thread: when events wait in Xlib's queue, sends the component's window an empty
    client message so that the socket turns readable and the toolkit reads them all in its own
    loop. Returns whether events were waiting. Cheap when none are (no round trip). */
bool wakeIfQueued (juce::Component& component);
} // namespace PluginXEvents
