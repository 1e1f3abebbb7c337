// Path helpers shared by the command-line options.
#pragma once

#include <juce_core/juce_core.h>

/** A path starting with "/" or "~" is taken as it is ("~" is the home folder); any other
    path is taken relative to the current working directory. */
juce::File resolvePath (const juce::String& path);

/** The full path with symbolic links and "." / ".." resolved as far as the path exists;
    the part that does not exist yet is appended as it stands, except that a link to a
    missing target is followed to where a file written through it would land. */
juce::String canonicalPath (const juce::File& file);
