// State files: one processor state block per file, byte for byte, and the start-up options
// of the standalone program that load and save them.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Reads the whole file into `block`; fails when the file is missing (or a folder), unreadable or empty. */
juce::Result readStateFile (const juce::File& file, juce::MemoryBlock& block);

namespace PluginStateFile
{
/** Hands the file's bytes to the processor; a failed read leaves the processor untouched. */
juce::Result loadProcessorState (juce::AudioProcessor& processor, const juce::File& file);

/** Writes the processor's state block; refuses an empty block and a missing parent folder. */
juce::Result saveProcessorState (juce::AudioProcessor& processor, const juce::File& file);
} // namespace PluginStateFile

/** "--loadPreset": loads the state file at `path` (resolved against the working directory) into
    the processor after checking that it is a state of the same type. Returns an empty text on
    success, otherwise a message ending with a line feed. */
juce::String loadPresetFile (const juce::String& path, juce::AudioProcessor* processor);

/** "--savePreset": writes the processor's state to `path`. Empty on success, otherwise a
    message ending with a line feed. */
juce::String savePresetFile (const juce::String& path, juce::AudioProcessor* processor);
