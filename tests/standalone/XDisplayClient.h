// A client of the test's virtual X server that finds the program's windows by title and acts
// as the user: pointer clicks and key presses through the XTEST extension, and the window
// manager's close request.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include "WaitLimits.h"

#include <functional>
#include <string>

namespace qiv::test
{
class XDisplayClient
{
public:
    /** Connects and makes the window manager's close-protocol atoms exist. */
    explicit XDisplayClient (const std::string& display);
    ~XDisplayClient();

    XDisplayClient (const XDisplayClient&) = delete;
    XDisplayClient& operator= (const XDisplayClient&) = delete;

    bool isOpen() const noexcept { return connection != nullptr; }

    /** A mapped top-level window with this title: 0 when none. */
    unsigned long findWindow (const std::string& title) const;
    bool isMapped (unsigned long window) const;
    /** Mapped windows directly below the root (popup menus included), in stacking order. */
    std::vector<unsigned long> mappedTopLevelWindows() const;
    /** The window's area on the screen. */
    juce::Rectangle<int> screenBounds (unsigned long window) const;

    /** The screen's size. */
    juce::Rectangle<int> screenArea() const;
    /** What the screen shows in an area (the root window's pixels, opaque); empty when the
        area is not on the screen. */
    juce::Image capture (juce::Rectangle<int> screenArea) const;

    /** The mapped top-level windows with their titles and areas, for a failure's message. */
    std::string describeWindows() const;

    void click (juce::Point<int> screenPosition);
    /** Presses and releases a key given by its X keysym name ("Up", "Return"). */
    void pressKey (const std::string& keysymName);
    /** Lets key presses go to the window under the pointer, the X server's focus at its start. */
    void focusFollowPointer();
    /** What a window manager sends when the user closes the window. */
    void requestClose (unsigned long window);

    /** Polls `condition` every 20 ms for at most `timeoutMs`. */
    static bool waitUntil (const std::function<bool()>& condition, int timeoutMs = waitLimitMs);

private:
    void* connection = nullptr;
};
} // namespace qiv::test
