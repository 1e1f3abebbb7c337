// The editor opened on the display (the program's virtual one) with its OpenGL context up, and
// the message-loop waits that go with it. For the GUI tests and the frame benchmark.
#pragma once

#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>

#include <juce_events/juce_events.h>

#include <functional>

namespace qiv::test
{
inline void pumpMessages (int ms = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** Runs the message loop until the condition holds; false when timeoutMs passed first. */
inline bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto start = juce::Time::getMillisecondCounter();
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() - start > (juce::uint32) timeoutMs)
            return false;
        pumpMessages (5);
    }
    return true;
}

/** Puts the editor on the desktop at (0, 0) unless it is there already, and shows it; true once
    a new OpenGL context came up for it (within 20 s). Showing a hidden editor again opens a new
    context. */
inline bool showOnDisplay (LoudnessAudioProcessorEditor& editor)
{
    const int before = editor.getContextsCreated();
    if (! editor.isOnDesktop())
    {
        editor.addToDesktop (0);
        editor.setTopLeftPosition (0, 0);
    }
    editor.setVisible (true);
    return waitUntil ([&editor, before] { return editor.getContextsCreated() > before; });
}
} // namespace qiv::test
