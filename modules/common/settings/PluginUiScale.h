// The process-wide user-interface scale, kept as its settings text ("100%") under one lock.
#pragma once

#include <juce_core/juce_core.h>

class PluginUiScale
{
public:
    static constexpr int minimumPercent = 70;
    static constexpr int maximumPercent = 150;

    /** Keeps the number before "%" when it lies in 70..150, otherwise 100; stores it rounded, as "N%". */
    static void storeScale (const juce::String& text);

    /** The current scale text, copied under the lock. */
    static juce::String getScale();

    /** The text storeScale would keep for this input. */
    static juce::String normaliseScale (const juce::String& text);
};
