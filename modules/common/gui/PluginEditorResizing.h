// How an editor lets itself be resized.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Marks the editor resizable by the host with the given minimum size (negative counts as 0)
    and no maximum. In the plug-ins the editor gets an 18 x 18 corner resizer at the bottom
    right; in the standalone program, where the window has its own border, it has none. */
void setupEditorResizing (juce::AudioProcessorEditor& editor, int minimumWidth, int minimumHeight);
