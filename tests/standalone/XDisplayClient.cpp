/*
 * Wraps one Xlib connection, held as an untyped pointer and cast back by asDisplay, through which
 * a test inspects and drives the program's windows. Window lookups walk the root's direct
 * children, keep the viewable ones and compare their WM_NAME; bounds, screen size and pixel
 * capture read window attributes and the root's image. Input is synthesized with XTEST, and each
 * request is flushed at once with short sleeps between steps; the close request is a WM_PROTOCOLS
 * client message. The methods use the connection without checking it, so callers check isOpen
 * first.
 */
#include "XDisplayClient.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace qiv::test
{
namespace
{
Display* asDisplay (void* connection)
{
    return static_cast<Display*> (connection);
}

// Reads WM_NAME as nitems raw bytes rather than up to a terminating zero, frees the value Xlib
// allocated, and gives an empty string when the window has no name or the request fails.
std::string titleOf (Display* display, Window window)
{
    std::string title;
    XTextProperty property {};
    if (XGetWMName (display, window, &property) != 0 && property.value != nullptr)
    {
        title.assign (reinterpret_cast<const char*> (property.value), property.nitems);
        XFree (property.value);
    }
    return title;
}

// The program's windows come and go while the client walks them (a menu closing, a window
// being replaced): a request about a window that has just gone fails instead of ending the test
// process, which is what Xlib's default handler does.
int ignoreVanishedWindows (Display*, XErrorEvent* event)
{
    // Returning 0 lets Xlib carry on after these three errors; any other error prints its text and
    // request code, then aborts.
    if (event->error_code == BadWindow || event->error_code == BadDrawable || event->error_code == BadMatch)
        return 0;
    char text[256] {};
    XGetErrorText (event->display, event->error_code, text, sizeof (text));
    std::fprintf (stderr, "X error: %s (request %d)\n", text, (int) event->request_code);
    std::abort();
}

// Only IsViewable counts, so a window mapped under an unmapped parent (IsUnviewable) is left out;
// a failed attribute request, as for a window that has gone, gives false.
bool isMappedWindow (Display* display, Window window)
{
    XWindowAttributes attributes {};
    return XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}
} // namespace

XDisplayClient::XDisplayClient (const std::string& display)
{
    // The handler is process-wide rather than per connection, and it is set before connecting so
    // that it also covers the constructor's own requests.
    XSetErrorHandler (ignoreVanishedWindows);
    connection = XOpenDisplay (display.c_str());
    // As a window manager would: the close protocol's atoms exist before any program starts
    // (the toolkit only looks them up and offers the close request when they exist).
    if (connection != nullptr)
    {
        XInternAtom (asDisplay (connection), "WM_PROTOCOLS", False);
        XInternAtom (asDisplay (connection), "WM_DELETE_WINDOW", False);
        // XSync makes the server create both atoms before the constructor returns, so a program
        // started afterwards finds them.
        XSync (asDisplay (connection), False);
    }
}

XDisplayClient::~XDisplayClient()
{
    if (connection != nullptr)
        XCloseDisplay (asDisplay (connection));
}

// XQueryTree lists the root's children bottom-most first, and that order is kept; a failed query
// gives an empty list.
std::vector<unsigned long> XDisplayClient::mappedTopLevelWindows() const
{
    std::vector<unsigned long> result;
    auto* display = asDisplay (connection);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
        return result;
    for (unsigned int i = 0; i < count; ++i)
        if (isMappedWindow (display, children[i]))
            result.push_back (children[i]);
    if (children != nullptr)
        XFree (children);
    return result;
}

// Each call queries the server afresh and returns the first match, so with duplicate titles the
// bottom-most window wins.
unsigned long XDisplayClient::findWindow (const std::string& title) const
{
    for (const auto window : mappedTopLevelWindows())
        if (titleOf (asDisplay (connection), window) == title)
            return window;
    return 0;
}

// The origin comes from translating the window's (0, 0) into root coordinates, which stays correct
// for a reparented window; the width and height exclude the border. A failed attribute request
// gives an empty rectangle.
juce::Rectangle<int> XDisplayClient::screenBounds (unsigned long window) const
{
    auto* display = asDisplay (connection);
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (display, window, &attributes) == 0)
        return {};
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0, &x, &y, &child);
    return { x, y, attributes.width, attributes.height };
}

juce::Rectangle<int> XDisplayClient::screenArea() const
{
    auto* display = asDisplay (connection);
    XWindowAttributes attributes {};
    XGetWindowAttributes (display, DefaultRootWindow (display), &attributes);
    // A rectangle at (0, 0) with the root window's size.
    return { attributes.width, attributes.height };
}

juce::Image XDisplayClient::capture (juce::Rectangle<int> wanted) const
{
    auto* display = asDisplay (connection);
    const auto root = DefaultRootWindow (display);
    // Clipping keeps XGetImage within the root: wanted (1900, 0, 100, 50) on a 1920-wide screen
    // becomes (1900, 0, 20, 50).
    const auto area = wanted.getIntersection (screenArea());
    if (area.isEmpty())
        return {};
    auto* pixels = XGetImage (display, root, area.getX(), area.getY(), (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes,
                              ZPixmap);
    if (pixels == nullptr)
        return {};
    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const auto p = XGetPixel (pixels, x, y);
            // Red, green and blue come from bits 23–16, 15–8 and 7–0 of the pixel value, so
            // 0x00ff8000 gives (255, 128, 0).
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) ((p >> 16) & 0xff), (juce::uint8) ((p >> 8) & 0xff), (juce::uint8) (p & 0xff)));
        }
    XDestroyImage (pixels);
    return image;
}

std::string XDisplayClient::describeWindows() const
{
    std::string text;
    for (const auto window : mappedTopLevelWindows())
        text += " [\"" + titleOf (asDisplay (connection), window) + "\" " + screenBounds (window).toString().toStdString() + "]";
    return text;
}

// Screen -1 in the motion request means the current screen. The pointer moves first, then button 1
// is pressed and released, and the 100 ms pauses let the program see each step separately.
void XDisplayClient::click (juce::Point<int> screenPosition)
{
    auto* display = asDisplay (connection);
    XTestFakeMotionEvent (display, -1, screenPosition.x, screenPosition.y, CurrentTime);
    XFlush (display);
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    XTestFakeButtonEvent (display, 1, True, CurrentTime);
    XFlush (display);
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    XTestFakeButtonEvent (display, 1, False, CurrentTime);
    XFlush (display);
}

void XDisplayClient::pressKey (const std::string& keysymName)
{
    auto* display = asDisplay (connection);
    // An unknown name gives NoSymbol, and XKeysymToKeycode then gives keycode 0.
    const auto code = XKeysymToKeycode (display, XStringToKeysym (keysymName.c_str()));
    XTestFakeKeyEvent (display, code, True, CurrentTime);
    XFlush (display);
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    XTestFakeKeyEvent (display, code, False, CurrentTime);
    XFlush (display);
}

bool XDisplayClient::isMapped (unsigned long window) const
{
    return isMappedWindow (asDisplay (connection), window);
}

void XDisplayClient::focusFollowPointer()
{
    auto* display = asDisplay (connection);
    // With PointerRoot focus, key events go to the window under the pointer; RevertToPointerRoot
    // keeps that mode when a focused window goes away.
    XSetInputFocus (display, PointerRoot, RevertToPointerRoot, CurrentTime);
    XFlush (display);
}

void XDisplayClient::requestClose (unsigned long window)
{
    auto* display = asDisplay (connection);
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    // The message follows the ICCCM delete protocol: type WM_PROTOCOLS, format 32, first word the
    // WM_DELETE_WINDOW atom, second word a timestamp.
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    // An empty event mask with propagate False delivers the event to the client that created the
    // window.
    XSendEvent (display, window, False, NoEventMask, &event);
    XFlush (display);
}

// The condition is checked before the clock, so one already true returns true even with a 0 ms
// timeout; false means the last check made before the deadline passed also failed.
bool XDisplayClient::waitUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    return true;
}
} // namespace qiv::test
