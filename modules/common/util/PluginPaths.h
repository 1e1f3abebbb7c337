// Path helpers shared by the command-line options.
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string>

/** A path starting with "/" or "~" is taken as it is ("~" is the home folder); any other
    path is taken relative to the current working directory. */
juce::File resolvePath (const juce::String& path);

/** True when the path names a folder (links followed), asked with the path's own bytes. */
bool isFolder (const juce::File& file);

/** The full path with symbolic links and "." / ".." resolved as far as the path exists;
    the part that does not exist yet is appended as it stands, except that a link to a
    missing target is followed to where a file written through it would land. */
juce::String canonicalPath (const juce::File& file);

/** What names a file on disk: its device and inode when it exists (links followed), else the
    canonical path where it would be written. */
struct PluginFileIdentity
{
    bool exists = false;
    std::uint64_t device = 0, inode = 0;
    juce::String canonical;

    static PluginFileIdentity of (const juce::File& file);
    /** As the file system compares names: one file on disk (hard links, links and letter case
        on a file system that ignores it included), or one canonical path, letter case counting,
        for files that do not exist yet. */
    bool isSameFileAs (const PluginFileIdentity& other) const;
};

/** The text of a file-system name given as bytes. Valid UTF-8 is decoded; every byte that is
    not part of valid UTF-8 becomes the code point U+DC00 + byte (U+DC80 to U+DCFF), so that
    systemPath gives back the same bytes: any name the file system accepts can be carried as
    text and opened again. */
juce::String pathFromBytes (const char* bytes, std::size_t length);

/** The bytes of a path for system calls: UTF-8, except that U+DC80 to U+DCFF stand for the
    single bytes 0x80 to 0xFF (the inverse of pathFromBytes). */
std::string systemPath (const juce::String& path);
