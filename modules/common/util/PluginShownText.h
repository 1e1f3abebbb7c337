// File names and messages as a person sees them: in reports, on standard error and in windows.
#pragma once

#include <juce_core/juce_core.h>

/** The text as shown to a person: valid UTF-8 whatever bytes a file name holds. A byte of a
    name that is not part of valid UTF-8, which pathFromBytes carries as U+DC80 to U+DCFF,
    becomes the four characters "\xFF" of its value, so that two names that differ only in
    such bytes stay apart; any other lone surrogate, which stands for no byte, becomes U+FFFD.
    Every other character is kept. Every place that shows a name or a text that may hold one
    goes through here, so a name reads the same in every report and message. */
juce::String shownText (const juce::String& text);

/** shownText of the file's full path. */
juce::String shownPath (const juce::File& file);
