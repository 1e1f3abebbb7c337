// Preset and theme exchange files: round trip, and malformed files rejected whole.
#include <qiv_loudness/settings/LoudnessBuiltinDocuments.h>
#include <qiv_loudness/settings/LoudnessPresetExchange.h>

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace qiv::test;

namespace
{
juce::Array<juce::var> builtInEntries (const char* document)
{
    // Parses the named built-in document and takes the array stored under the key of the same
    // name; it relies on that property being an array, because the pointer from getArray is
    // dereferenced without a check.
    return *LoudnessBuiltinDocuments::parse (document).getProperty (document, {}).getArray();
}
} // namespace

TEST (LoudnessPresetExchange, FactoryPresetsAndThemesSurviveARoundTrip)
{
    TempFolder folder;
    for (const auto* document : { "presets", "themes" })
    {
        SCOPED_TRACE (document);
        const auto entries = builtInEntries (document);
        // More than 20 entries makes the round trip cover a broad set of factory entries rather
        // than one or two.
        ASSERT_GT (entries.size(), 20);

        // Picks the extension from the kind, so "presets" is written to all.preset and "themes" to
        // all.theme.
        const auto file = folder.file (juce::String ("all.") + (juce::String (document) == "presets" ? "preset" : "theme"));
        ASSERT_TRUE (LoudnessPresetExchange::writeFile (file, entries).wasOk());
        // The written file must parse on its own as a bare JSON array, not as an object wrapping
        // one.
        EXPECT_TRUE (juce::JSON::parse (file).isArray()) << "a plain JSON array";

        juce::Array<juce::var> read;
        const auto result = LoudnessPresetExchange::readFile (file, read);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        ASSERT_EQ (read.size(), entries.size());
        // Entries are compared as single-line JSON text, so any changed, lost or reordered key or
        // value in any entry fails the check.
        for (int i = 0; i < entries.size(); ++i)
            EXPECT_EQ (juce::JSON::toString (read[i], true), juce::JSON::toString (entries[i], true)) << i;
    }

    // A user preset with every exchange key.
    const auto preset = juce::JSON::parse (R"({"name": "Mine", "category": "User", "categoryOrder": 900,
        "tags": ["a", "b"], "description": "text", "options": {"version": 2, "scaleLookahead": true},
        "parametersInt": {"meterTypeV2": 4}, "parametersFloat": {"lookaheadMsV2": 0.25}, "parametersBool": {"rangeAuto": true}})");
    juce::Array<juce::var> read;
    // Goes through toText and fromText with no file, so the user preset is checked on the
    // in-memory path with every exchange key present.
    ASSERT_TRUE (LoudnessPresetExchange::fromText (LoudnessPresetExchange::toText ({ preset }), read).wasOk());
    ASSERT_EQ (read.size(), 1);
    EXPECT_EQ (juce::JSON::toString (read[0], true), juce::JSON::toString (preset, true));
}

TEST (LoudnessPresetExchange, MalformedFilesAreRejectedWhole)
{
    struct Case
    {
        const char* text;
        const char* error;
    };
    // Each case pairs a malformed input with a fragment its error must contain: empty, truncated
    // or trailing text, a lone object, non-object entries, and names that are missing, not
    // strings, empty, or only whitespace (including no-break and ideographic spaces).
    const Case cases[] = {
        { "", "list of presets" },
        { "not json at all", "not valid JSON" },
        { R"([{"name": "A"}, {"name": )", "not valid JSON" },
        { R"([{"name": "A"}] trailing)", "not valid JSON" },
        { R"({"name": "A"})", "list of presets" },
        { R"([{"name": "A"}, 5])", "Entry 2 of 2 is not a preset object" },
        { R"([{"name": "A"}, ["x"]])", "Entry 2 of 2 is not a preset object" },
        { R"([{"name": "A"}, {"category": "x"}])", "Entry 2 of 2 has no name" },
        { R"([{"name": 7}])", "Entry 1 of 1 has no name" },
        { R"([{"name": ""}])", "Entry 1 of 1 has no name" },
        { R"([{"name": "A"}, {"name": " \t\r\n"}])", "Entry 2 of 2 has no name" },
        { R"([{"name": "\u00a0\u3000"}])", "Entry 1 of 1 has no name" },
    };

    TempFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // The output starts non-empty so the test proves a failed read clears it rather than
        // leaving earlier contents in place.
        juce::Array<juce::var> entries { juce::var ("left over") };
        const auto result = LoudnessPresetExchange::fromText (c.text, entries);
        EXPECT_TRUE (result.failed());
        EXPECT_TRUE (result.getErrorMessage().contains (c.error)) << result.getErrorMessage();
        EXPECT_TRUE (entries.isEmpty()) << "nothing is imported from a malformed file";

        // The same text is also read from disk to check that the file path reports it in the same
        // way.
        const auto file = folder.file ("bad.preset");
        file.replaceWithText (c.text);
        // Refilled because the fromText call above has already emptied it.
        entries.add ("left over");
        const auto fromFile = LoudnessPresetExchange::readFile (file, entries);
        // Parse errors read from a file begin with the file's name and ": ", not its full path.
        EXPECT_TRUE (fromFile.getErrorMessage().startsWith ("bad.preset: ")) << fromFile.getErrorMessage();
        EXPECT_TRUE (entries.isEmpty());
    }

    // Nesting beyond the parser's stack is refused before parsing; special files are not read.
    juce::Array<juce::var> deep;
    // 100000 levels of nesting must come back as invalid JSON instead of being handed to the
    // recursive parser.
    const auto nested = juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000);
    EXPECT_TRUE (LoudnessPresetExchange::fromText (nested, deep).getErrorMessage().contains ("not valid JSON"));
    // mkfifo returns 0 on success; the FIFO stands where a regular file would, and reading it
    // could block.
    ASSERT_EQ (::mkfifo (folder.file ("fifo.preset").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (folder.file ("folder.preset").createDirectory().wasOk());
    {
        juce::FileOutputStream large (folder.file ("large.preset"));
        // Seeking to maxFileBytes and writing one byte gives a file exactly one byte over the
        // limit, so the size check is exercised at its edge.
        ASSERT_TRUE (large.openedOk() && large.setPosition (LoudnessPresetExchange::maxFileBytes));
        large.writeByte (']');
    }
    // A FIFO, a directory, a device and an oversized file are refused before any read, and so is a
    // missing file; /dev/zero would never reach end of file.
    const std::pair<juce::File, const char*> unread[] = {
        { folder.file ("fifo.preset"), "not a regular file" },
        { folder.file ("folder.preset"), "not a regular file" },
        { juce::File ("/dev/zero"), "not a regular file" },
        { folder.file ("large.preset"), "larger than 16 MiB" },
        { folder.file ("missing.preset"), "no such file" },
    };
    // These refusals name the full path, not the short name used for parse errors, and end with a
    // full stop.
    for (const auto& [special, why] : unread)
        EXPECT_EQ (LoudnessPresetExchange::readFile (special, deep).getErrorMessage(),
                   "Cannot read " + special.getFullPathName() + ": " + why + ".");

    // A file is written where a regular file may be, and a refusal says why.
    const juce::Array<juce::var> one { juce::JSON::parse (R"({"name": "A"})") };
    // Writing over a FIFO or a directory is refused with the same "not a regular file" reason.
    for (const auto& special : { folder.file ("fifo.preset"), folder.file ("folder.preset") })
        EXPECT_EQ (LoudnessPresetExchange::writeFile (special, one).getErrorMessage(),
                   "Cannot write " + special.getFullPathName() + ": not a regular file.");
    // The refused write must leave the existing directory in place.
    EXPECT_TRUE (folder.file ("folder.preset").isDirectory());
    // Into a folder that does not exist: said so (before: "Cannot write <path>." alone).
    const auto unplaced = folder.file ("no-such/deeper/x.preset");
    // When the parent is missing, the message names that folder.
    EXPECT_EQ (LoudnessPresetExchange::writeFile (unplaced, one).getErrorMessage(),
               "The folder " + unplaced.getParentDirectory().getFullPathName() + " does not exist.");
    // writeFile does not create missing parent folders.
    EXPECT_FALSE (folder.file ("no-such").exists());

    // An empty list is a valid file with nothing in it; a missing file is an error.
    juce::Array<juce::var> entries;
    // "[ ]" is an empty list, so it succeeds with no entries, unlike a missing file.
    EXPECT_TRUE (LoudnessPresetExchange::fromText ("[ ]", entries).wasOk());
    EXPECT_TRUE (entries.isEmpty());
    EXPECT_TRUE (LoudnessPresetExchange::readFile (folder.file ("missing.theme"), entries).failed());
}

// A refusal gives its true reason, in words of what the file should hold.
TEST (LoudnessPresetExchange, ARefusalSaysWhatIsWrongInWordsOfTheKindRead)
{
    using Kind = LoudnessPresetExchange::Kind;
    struct Case
    {
        const char* text;
        // One message per case; for themes every "preset" is replaced, so "presets" becomes
        // "themes" and "preset object" becomes "theme object".
        const char* presets; // the message reading presets; "preset" becomes "theme" reading themes
    };
    // Text after an array gets the exchange's own wording, while text after an object, and other
    // syntax errors, pass on the JSON parser's message after the common prefix.
    const Case cases[] = {
        { R"([{"name": "x"}] garbage)", "x.exchange: The file is not valid JSON: unexpected text after the list of presets." },
        { " [{\"name\": \"x\"}]\n[]", "x.exchange: The file is not valid JSON: unexpected text after the list of presets." },
        { R"({"name": "x"} garbage)", "x.exchange: The file is not valid JSON: Text after the end of the document" },
        { R"([{"name": "x"})", "x.exchange: The file is not valid JSON: Brackets, braces or quotes unbalanced" },
        { R"([{"name": "x}])", "x.exchange: The file is not valid JSON: Brackets, braces or quotes unbalanced" },
        { "[1234567890123456789]", "x.exchange: The file is not valid JSON: A number too long" },
        { R"({"name": "x"})", "x.exchange: The file does not hold a list of presets: a JSON array of preset objects was expected." },
        { "", "x.exchange: The file does not hold a list of presets: a JSON array of preset objects was expected." },
        { R"([5, {"name": "x"}])", "x.exchange: Entry 1 of 2 is not a preset object." },
        { R"([{"name": "x"}, []])", "x.exchange: Entry 2 of 2 is not a preset object." },
        { R"([{"name": "x"}, {}])", "x.exchange: Entry 2 of 2 has no name." },
    };

    TempFolder folder;
    const auto file = folder.file ("x.exchange");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        ASSERT_TRUE (file.replaceWithText (c.text));
        // The same file is read as each kind, so only the noun in the message may change.
        for (const auto kind : { Kind::presets, Kind::themes })
        {
            const auto expected = kind == Kind::presets ? juce::String (c.presets) : juce::String (c.presets).replace ("preset", "theme");
            juce::Array<juce::var> entries { juce::var ("left over") };
            EXPECT_EQ (LoudnessPresetExchange::readFile (file, entries, kind).getErrorMessage(), expected);
            EXPECT_TRUE (entries.isEmpty());
        }
    }
    juce::Array<juce::var> deep;
    // Forty levels exceed the limit of 32 given in the message; fromText has no file, so no name
    // prefix is added.
    EXPECT_EQ (LoudnessPresetExchange::fromText (juce::String::repeatedString ("[", 40) + juce::String::repeatedString ("]", 40), deep, Kind::themes)
                   .getErrorMessage(),
               "The file is not valid JSON: Nested more than 32 deep");
}

// An exchange file is UTF-8 text: one that is not is refused whole with the offset of its first
// bad byte, never read in another encoding that would change every name that is not ASCII.
TEST (LoudnessPresetExchange, AFileThatIsNotUtf8IsRefusedWithTheOffsetOfItsFirstBadByte)
{
    struct Case
    {
        std::string bytes;
        const char* error; // empty: read, with the name "Caf\xc3\xa9"
    };
    // In the third case the offset is the index of the byte: the first entry fills bytes 0 to 18
    // (é is the two bytes at 14 and 15), ", " is 18 and 19, and the second entry starts at 20,
    // putting the lone byte after "Caf" at 33. The second case shows that a leading three-byte
    // UTF-8 byte-order mark is accepted.
    const Case cases[] = {
        { "[{\"name\": \"Caf\xc3\xa9\"}]", "" },
        { "\xef\xbb\xbf[{\"name\": \"Caf\xc3\xa9\"}]", "" },
        { "[{\"name\": \"Caf\xc3\xa9\"}, {\"name\": \"Caf\xe9\"}]", "x.theme: The file is not UTF-8 text (bad byte at offset 33)." },
        { std::string ("\xff\xfe[\0]\0", 6), "x.theme: The file is not UTF-8 text (bad byte at offset 0)." },
        { std::string ("[{\"name\": \"A\"}]\0", 16), "x.theme: The file is not JSON text (a zero byte at offset 15)." },
    };
    TempFolder folder;
    const auto file = folder.file ("x.theme");
    for (const auto& c : cases)
    {
        // The trace shows the bytes in hex, since they may hold zeros or invalid UTF-8 that would
        // not print.
        SCOPED_TRACE (juce::String::toHexString (c.bytes.data(), (int) c.bytes.size()));
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));
        juce::Array<juce::var> entries { juce::var ("left over") };
        const auto result = LoudnessPresetExchange::readFile (file, entries);
        EXPECT_EQ (result.getErrorMessage(), juce::String (c.error));
        // An empty expected error marks a case that must read successfully.
        if (*c.error == 0)
        {
            ASSERT_EQ (entries.size(), 1);
            EXPECT_EQ (entries[0]["name"].toString(), juce::String::fromUTF8 ("Caf\xc3\xa9"));
        }
        else
        {
            EXPECT_TRUE (entries.isEmpty());
        }
    }
}
