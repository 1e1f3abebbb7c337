// The system's temporary folder (TMPDIR) replaced for a scope, for the code that makes its
// temporary files there and for the processes started meanwhile; and what a folder holds.
#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace qiv::test
{
struct TemporaryFolderScope
{
    explicit TemporaryFolderScope (const juce::File& folder)
    {
        if (const char* old = std::getenv ("TMPDIR"))
            previous = old;
        ::setenv ("TMPDIR", folder.getFullPathName().toRawUTF8(), 1);
    }
    ~TemporaryFolderScope()
    {
        if (previous.has_value())
            ::setenv ("TMPDIR", previous->c_str(), 1);
        else
            ::unsetenv ("TMPDIR");
    }
    TemporaryFolderScope (const TemporaryFolderScope&) = delete;
    TemporaryFolderScope& operator= (const TemporaryFolderScope&) = delete;

    std::optional<std::string> previous;
};

/** Every file and folder below `folder` (links not followed), as paths relative to it, sorted,
    but for those whose name begins with `except` (when it is not empty). */
inline std::vector<std::string> namesBelow (const juce::File& folder, const juce::String& except = {})
{
    std::vector<std::string> names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::no))
        if (except.isEmpty() || ! entry.getFile().getFileName().startsWith (except))
            names.push_back (entry.getFile().getRelativePathFrom (folder).toStdString());
    std::sort (names.begin(), names.end());
    return names;
}
} // namespace qiv::test
