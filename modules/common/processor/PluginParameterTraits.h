// Writes the parameter-traits JSON: every catalogue entry with what the host sees of it.
#pragma once

#include <juce_core/juce_core.h>

class PluginParams;
class PluginAudioProcessor;

/** Writes the traits of `params` and the processor's host parameters to `path` (empty: the
    product identifier followed by "-param-traits.json" in the working directory). */
bool dumpParameterTraits (const PluginParams& params, PluginAudioProcessor& processor, const juce::String& path);

/** The name of a juce::AudioProcessorParameter::Category value, "unknown" for others. */
juce::String getParameterCategoryName (int category);
