// Path helpers shared by the command-line options.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

/** A path starting with "/" or "~" is taken as it is ("~" is the home folder); any other
    path is taken relative to the current working directory. */
juce::File resolvePath (const juce::String& path);

/** The full path with symbolic links and "." / ".." resolved as far as the path exists;
    the part that does not exist yet is appended as it stands, except that a link to a
    missing target is followed to where a file written through it would land. */
juce::String canonicalPath (const juce::File& file);

/** The text of a file-system name given as bytes. Valid UTF-8 is decoded; every byte that is
    not part of valid UTF-8 becomes the code point U+DC00 + byte (U+DC80 to U+DCFF), so that
    systemPath gives back the same bytes: any name the file system accepts can be carried as
    text and opened again. */
juce::String pathFromBytes (const char* bytes, std::size_t length);

/** The bytes of a path for system calls: UTF-8, except that U+DC80 to U+DCFF stand for the
    single bytes 0x80 to 0xFF (the inverse of pathFromBytes). */
std::string systemPath (const juce::String& path);
