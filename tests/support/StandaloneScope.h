// Makes juce::JUCEApplicationBase::isStandaloneApp() true for the scope's lifetime.
#pragma once

#include <juce_events/juce_events.h>

namespace qiv::test
{
// Swaps JUCEApplicationBase::createInstance for a non-null function that builds no application,
// and keeps the previous pointer to put back on destruction. Copying is deleted, so only one
// object restores it. Nested scopes must end in reverse order.
struct StandaloneScope
{
    juce::JUCEApplicationBase::CreateInstanceFunction saved = juce::JUCEApplicationBase::createInstance;
    StandaloneScope()
    {
        juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    }
    ~StandaloneScope() { juce::JUCEApplicationBase::createInstance = saved; }
    StandaloneScope (const StandaloneScope&) = delete;
    StandaloneScope& operator= (const StandaloneScope&) = delete;
};
} // namespace qiv::test
