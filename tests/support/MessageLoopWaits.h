// Waits on the message thread that go on dispatching its messages, up to the wait limit.
#pragma once

#include <juce_events/juce_events.h>

#include "WaitLimits.h"

#include <functional>

namespace qiv::test
{
/** Runs the message loop for a while. */
inline void pumpMessages (int ms = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** Runs the message loop until the condition holds; false when timeoutMs passed first. */
inline bool waitUntil (const std::function<bool()>& condition, int timeoutMs = waitLimitMs)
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
} // namespace qiv::test
