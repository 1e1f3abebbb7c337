/*
 * Turns lists of preset or theme objects into JSON text and back, and moves that text to and from
 * files. readFile reads bounded text through PluginUntrustedJson::readText, passes it to fromText,
 * and puts the file name in front of any failure. fromText parses with a depth bound and checks
 * every entry before copying any into the caller's array. writeFile refuses an unsuitable path or
 * a missing folder, then replaces the file through a stream with what toText gives. Every function
 * reports failure as a juce::Result whose message uses the words entryWord gives for the kind.
 */
#include <qiv_loudness/settings/LoudnessPresetExchange.h>

#include <qiv_loudness/settings/LoudnessGlobals.h>
#include <common/util/PluginPaths.h>
#include <common/util/PluginShownText.h>
#include <common/util/PluginUntrustedFile.h>
#include <common/util/PluginUntrustedJson.h>

namespace LoudnessPresetExchange
{
juce::String entryWord (Kind kind, int count)
{
    // Any count other than 1, including 0 and negatives, takes the plural: entryWord
    // (Kind::themes, 0) gives "themes".
    return juce::String (kind == Kind::themes ? "theme" : "preset") + (count == 1 ? "" : "s");
}

juce::String toText (const juce::Array<juce::var>& entries)
{
    // false asks for multi-line output rather than one line; 15 is the most decimal places written
    // for a double.
    return juce::JSON::toString (juce::var (entries), false, 15);
}

juce::Result fromText (const juce::String& text, juce::Array<juce::var>& entries, Kind kind)
{
    // Cleared first so that every failure return leaves entries empty.
    entries.clear();
    const auto entry = entryWord (kind, 1), plural = entryWord (kind, 2);

    juce::var parsed;
    auto unsafe = PluginUntrustedJson::Unsafe::none;
    const auto parse = PluginUntrustedJson::parse (text, parsed, PluginUntrustedJson::maxDepth, &unsafe);
    // When the parser reports text after a value and the text begins with an array, the message
    // speaks of the list rather than passing on the parser's wording.
    if (unsafe == PluginUntrustedJson::Unsafe::textAfter && text.trimStart().startsWithChar ('['))
        return juce::Result::fail ("The file is not valid JSON: unexpected text after the list of " + plural + ".");
    if (parse.failed())
        return juce::Result::fail ("The file is not valid JSON: " + parse.getErrorMessage());

    const auto* list = parsed.getArray();
    if (list == nullptr)
        return juce::Result::fail ("The file does not hold a list of " + plural + ": a JSON array of " + entry + " objects was expected.");

    // Every entry is checked before any is handed out: one bad entry fails the whole text and
    // entries stays empty.
    for (int i = 0; i < list->size(); ++i)
    {
        const auto& item = list->getReference (i);
        // Positions count from 1, so index 1 of a three-element array reads "Entry 2 of 3".
        const auto position = "Entry " + juce::String (i + 1) + " of " + juce::String (list->size());
        if (item.getDynamicObject() == nullptr)
            return juce::Result::fail (position + " is not a " + entry + " object.");
        const auto name = item.getProperty ("name", {});
        // A missing name, a name that is not a string, or one LoudnessGlobals::isNoName rejects
        // fails the entry.
        if (! name.isString() || LoudnessGlobals::isNoName (name.toString()))
            return juce::Result::fail (position + " has no name.");
    }

    // Reached only when every entry passed; an empty array is accepted and gives no entries.
    entries = *list;
    return juce::Result::ok();
}

juce::Result writeFile (const juce::File& file, const juce::Array<juce::var>& entries)
{
    const auto cannotWrite = "Cannot write " + shownPath (file);
    // The checks run in this order: refusal of the path, then the parent folder's existence, then
    // the write itself.
    if (const auto refusal = PluginUntrustedFile::refusalToWrite (file); refusal.isNotEmpty())
        return juce::Result::fail (cannotWrite + ": " + refusal + ".");
    if (const auto folder = file.getParentDirectory(); ! isFolder (folder))
        return juce::Result::fail ("The folder " + shownPath (folder) + " does not exist.");
    // Written as UTF-8 with no byte-order mark and with CRLF line endings.
    if (! PluginUntrustedFile::replaceWithStream (file, [&entries] (juce::OutputStream& out) { out.writeText (toText (entries), false, false, "\r\n"); }))
        return juce::Result::fail (cannotWrite + ".");
    return juce::Result::ok();
}

juce::Result readFile (const juce::File& file, juce::Array<juce::var>& entries, Kind kind)
{
    using Read = PluginUntrustedFile::Read;
    entries.clear();
    const auto why = [] (Read read) -> juce::String {
        switch (read)
        {
            case Read::missing: return "no such file";
            case Read::folder:
            case Read::notRegular: return "not a regular file";
            // With maxFileBytes at 16 MiB this reads "larger than 16 MiB"; the integer division
            // drops any remainder.
            case Read::tooLarge: return "larger than " + juce::String (maxFileBytes / (1024 * 1024)) + " MiB";
            case Read::unreadable:
            case Read::ok: break;
        }
        // Only failed reads reach why, so Read::ok shares this generic wording with unreadable.
        return "it cannot be read";
    };
    const auto read = PluginUntrustedJson::readText (file, maxFileBytes);
    if (read.read != Read::ok)
        return juce::Result::fail ("Cannot read " + shownPath (file) + ": " + why (read.read) + ".");
    if (! read.isText())
        return juce::Result::fail (shownText (file.getFileName()) + ": The file is " + read.problem + ".");

    const auto result = fromText (read.text, entries, kind);
    if (result.failed())
        return juce::Result::fail (shownText (file.getFileName()) + ": " + result.getErrorMessage());
    return result;
}
} // namespace LoudnessPresetExchange
