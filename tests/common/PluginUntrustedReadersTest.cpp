// The readers of files from outside: the text rule of well-formed UTF-8, the XML and JSON
// checks that run before JUCE's recursive parsers, the bounded reading of regular files only,
// the list of input paths, and link resolution of paths a report would be written to.
#include <common/util/PluginCommandLine.h>
#include <common/util/PluginJsonKeys.h>
#include <common/util/PluginPaths.h>
#include <common/util/PluginPendingFile.h>
#include <common/util/PluginQuitSignals.h>
#include <common/util/PluginShownText.h>
#include <common/util/PluginUntrustedFile.h>
#include <common/util/PluginUntrustedJson.h>
#include <common/util/PluginUntrustedText.h>
#include <common/util/PluginUntrustedXml.h>

#include "FileSizeLimit.h"
#include "HostileInputs.h"
#include "Mutator.h"
#include "NoCoreFiles.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using qiv::test::TempFolder;

juce::String repeated (const char* text, int times)
{
    return juce::String::repeatedString (text, times);
}

juce::String attributes (int count)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string (i) + "=\"1\"";
    return text;
}
} // namespace

namespace
{
/** A string holding the bytes as they are, as JUCE makes one from outside bytes. */
juce::String rawString (const std::string& bytes)
{
    return juce::String (juce::CharPointer_UTF8 (bytes.data()), juce::CharPointer_UTF8 (bytes.data() + bytes.size()));
}

std::string bytesOf (const juce::String& text)
{
    return text.toRawUTF8();
}

/** Writes the text into the temporary file as a writer does: through its descriptor. */
bool writeThrough (const PluginUntrustedFile::Temporary& temporary, const char* text)
{
    PluginUntrustedFile::FileStream out (temporary);
    return out.openedOk() && out.write (text, std::strlen (text)) && out.complete();
}
} // namespace

// Malformed UTF-8 is taken by no reader: JUCE's conversions of such a string overrun their
// buffers (a state whose preset name held one corrupted the heap when it was saved).
TEST (PluginUntrustedText, OnlyWellFormedUtf8IsTakenAndMalformedPartsAreReplaced)
{
#define R "\xef\xbf\xbd"
    struct Case
    {
        const char* what;
        std::string bytes;
        bool wellFormed;
        std::string replaced;
    };
    const Case cases[] = {
        { "ASCII", "abc", true, "abc" },
        { "two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5", true, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5" },
        { "the ends of the ranges", "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", true,
          "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf" },
        { "overlong zero", "\xc0\x80", false, R R },
        { "overlong slash", "\xc1\xaf", false, R R },
        { "overlong three bytes", "\xe0\x9f\xbf", false, R R R },
        { "overlong four bytes", "\xf0\x8f\xbf\xbf", false, R R R R },
        { "surrogate", "\xed\xa0\x80", false, R R R },
        { "beyond U+10FFFF", "\xf4\x90\x80\x80", false, R R R R },
        { "0xff", "a\xff"
                  "b",
          false, "a" R "b" },
        { "0xf5", "\xf5\x80", false, R R },
        { "lone continuation", "\x80"
                               "a",
          false, R "a" },
        { "three bytes cut short", "a\xe2\x82", false, "a" R },
        { "four bytes cut short before a character", "\xf0\x9f\x8e"
                                                     "a",
          false, R "a" },
        { "the preset name", "Live \xff\xc0\x80 Mon - Qiv Default", false, "Live " R R R " Mon - Qiv Default" },
    };
#undef R
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (PluginUntrustedText::isWellFormedUtf8 (c.bytes.data(), c.bytes.size()), c.wellFormed);
        const auto text = PluginUntrustedText::fromUtf8 (c.bytes.data(), c.bytes.size());
        EXPECT_EQ (bytesOf (text), c.replaced);
        EXPECT_TRUE (PluginUntrustedText::isWellFormedUtf8 (text.toRawUTF8(), c.replaced.size()));

        // Every reader refuses a string that holds the bytes as they are.
        const auto raw = rawString (c.bytes);
        EXPECT_EQ (PluginUntrustedXml::parse ("<a x=\"" + raw + "\">" + raw + "</a>", 4) != nullptr, c.wellFormed);
        EXPECT_EQ (PluginUntrustedXml::parseElements ("<a x=\"" + raw + "\"/>", {}) != nullptr, c.wellFormed);
        EXPECT_EQ (PluginUntrustedJson::isSafeToParse ("[\"" + raw + "\"]"), c.wellFormed);

        // A state block holding them is read with the malformed parts replaced.
        const std::string xml = "<a x=\"" + c.bytes + "\"/>";
        juce::MemoryBlock block ("VC2!", 4);
        const auto count = juce::ByteOrder::swapIfBigEndian ((juce::uint32) xml.size());
        block.append (&count, 4);
        block.append (xml.data(), xml.size());
        const auto parsed = PluginUntrustedXml::parseBinary (block.getData(), (int) block.getSize(), 4);
        ASSERT_NE (parsed, nullptr);
        EXPECT_EQ (bytesOf (parsed->getStringAttribute ("x")), c.replaced);
    }
    EXPECT_EQ (bytesOf (PluginUntrustedText::fromUtf8 ("a\0\xff", 3)), "a") << "a zero byte ends the text";

    // Files: UTF-16 after its mark, UTF-8 after its optional mark, else Windows-1252 as the
    // toolkit reads them.
    const std::pair<std::string, std::string> files[] = {
        { "\xef\xbb\xbf"
          "caf\xc3\xa9",
          "caf\xc3\xa9" },
        { "caf\xe9", "caf\xc3\xa9" },
        { "\xc0\x80"
          "a",
          "\xc3\x80\xe2\x82\xac"
          "a" },
        { std::string ("\xff\xfe"
                       "a\0\x3c\xd8\xb5\xdf\x3c\xd8"
                       "b\0",
                       12),
          "a\xf0\x9f\x8e\xb5\xef\xbf\xbd"
          "b" },
        { std::string ("\xfe\xff\xdc\x00\0a", 6), "\xef\xbf\xbd"
                                                  "a" },
    };
    for (const auto& [bytes, text] : files)
    {
        juce::MemoryBlock block (bytes.data(), bytes.size());
        EXPECT_EQ (bytesOf (PluginUntrustedFile::textOf (block)), text) << juce::String::toHexString (bytes.data(), (int) bytes.size());
    }
}

TEST (PluginUntrustedXml, OnlyOneCompleteElementWithinTheBoundsParses)
{
    constexpr int depth = 4;
    struct Case
    {
        juce::String text;
        bool parses;
    };
    const Case cases[] = {
        { "<a/>", true },
        { "<?xml version=\"1.0\"?>\r\n<!-- <b> --><a x=\"1\" y = '>2'><b/><!-- </a> --><![CDATA[</a>]]>t&amp;<c></c ></a>\r\n", true },
        { "<a><b><c><d/></c></b></a>", true },
        { "<a><b><c><d><e/></d></c></b></a>", false }, // five levels
        { "", false },
        { "plain text", false },
        { "<a x=\"1\"", false },            // cut in the start tag
        { "<a x=\"1\" y=\"", false },       // cut in a value
        { "<a x=\"1\">", false },           // no end tag
        { "<a><b/>", false },
        { "<a><b></a>", false },            // end tags out of order
        { "<a></b>", false },
        { "<a></ab>", false },
        { "<a/><b/>", false },              // two roots
        { "<a/>text", false },
        { "<a x=1/>", false },              // unquoted value
        { "<a x=\"1\"y=\"2\"/>", false },   // no space between attributes
        { "<a x=\"1\" x=\"2\"/>", false },  // a repeated attribute: JUCE's tree would keep both
        { "<a x/>", false },
        { "<!DOCTYPE a><a/>", false },
        { "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", false },
        { "<a><!-- </a>", false },          // unterminated comment
        { "<a><![CDATA[ </a>", false },     // unterminated CDATA section
        { "<?xml version=\"1.0\"", false },
        { "<a><?pi?></a>", false },
        { "<a><!x></a>", false },
        { "<a x=\"&AMP;&lt;&#65;&#x10FFFF;\u00ff\">&quot;&apos;&gt;</a>", true },
        { "<a>&bogus;</a>", false },        // the parser would hand the name back as text...
        { "<a>&<b><b><b><b><b>;</a>", false }, // ...and parse it as elements when it starts with "<"
        { "<a x=\"&\"/>", false },
        { "<a x=\"&#0;\"/>", false },
        { "<a x=\"&#x110000;\"/>", false },
        { "<a x=\"&#xD800;\"/>", false },
        { "<a x=\"&#12345678;\"/>", false },
        { "<a\u00ff/>", false },              // a name beyond ASCII: the parser's end of it depends on the locale
        { "<a x\u00ff=\"1\"/>", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (PluginUntrustedXml::parse (c.text, depth) != nullptr, c.parses);
    }

    const auto parsed = PluginUntrustedXml::parse (cases[1].text, depth);
    ASSERT_NE (parsed, nullptr);
    EXPECT_EQ (parsed->getStringAttribute ("y"), ">2");
    EXPECT_EQ (parsed->getNumChildElements(), 4) << "b, CDATA text, text, c";

    // The count bounds, at and one past each.
    using namespace PluginUntrustedXml;
    const int deep = 100000;
    struct Bound
    {
        const char* what;
        juce::String atBound, pastBound;
    };
    const Bound bounds[] = {
        { "attributes", "<a" + attributes (maxAttributesPerElement) + "/>", "<a" + attributes (maxAttributesPerElement + 1) + "/>" },
        { "elements", "<a>" + repeated ("<b/>", maxElements - 1) + "</a>", "<a>" + repeated ("<b/>", maxElements) + "</a>" },
        { "entities", "<a x=\"" + repeated ("&amp;", maxEntityReferences / 2) + "\">" + repeated ("&lt;", maxEntityReferences / 2) + "</a>",
          "<a x=\"" + repeated ("&amp;", maxEntityReferences / 2) + "\">" + repeated ("&lt;", maxEntityReferences / 2 + 1) + "</a>" },
        { "depth", repeated ("<a>", 32) + repeated ("</a>", 32), repeated ("<a>", deep) + repeated ("</a>", deep) },
    };
    for (const auto& b : bounds)
    {
        SCOPED_TRACE (b.what);
        EXPECT_NE (parse (b.atBound, 32), nullptr);
        EXPECT_EQ (parse (b.pastBound, 32), nullptr);
    }
}

// Our own reader of elements and attributes: the same decisions, the same elements and
// attribute values as JUCE's parser, and references decoded in time linear in their number.
TEST (PluginUntrustedXml, ElementReaderBuildsWhatTheParserWouldWithoutTheText)
{
    const juce::String sound = "<?xml version=\"1.0\"?><!-- c --><a x=\"&amp;&LT;&#65;&#x10FFFF;\u00ff&quot;\" y='\">&apos;'>"
                               "t&gt;<b z=\"1\"/><![CDATA[<c/>]]><c><d e=\"&#10;\"/></c></a>";
    const auto ours = PluginUntrustedXml::parseElements (sound, {});
    const auto theirs = PluginUntrustedXml::parse (sound, 32);
    ASSERT_NE (ours, nullptr);
    ASSERT_NE (theirs, nullptr);
    theirs->deleteAllTextElements();
    EXPECT_TRUE (ours->isEquivalentTo (theirs.get(), false)) << ours->toString() << theirs->toString();

    for (const char* refused : { "<a x=\"1\" x=\"2\"/>", "<a><b></a>", "<a x=\"&bogus;\"/>", "<a/><b/>", "<a>" })
        EXPECT_EQ (PluginUntrustedXml::parseElements (refused, {}), nullptr) << refused;

    PluginUntrustedXml::Bounds bounds;
    bounds.maxDepth = 3;
    bounds.maxAttributes = 2;
    EXPECT_NE (PluginUntrustedXml::parseElements ("<a x=\"1\"><b y=\"2\"><c/></b></a>", bounds), nullptr);
    EXPECT_EQ (PluginUntrustedXml::parseElements ("<a><b><c><d/></c></b></a>", bounds), nullptr);
    EXPECT_EQ (PluginUntrustedXml::parseElements ("<a x=\"1\"><b y=\"2\" z=\"3\"/></a>", bounds), nullptr);

    bounds = {};
    bounds.maxEntityReferences = std::numeric_limits<int>::max();
    const auto flood = PluginUntrustedXml::parseElements ("<a x=\"" + repeated ("&quot;", 1000000) + "\"/>", bounds);
    ASSERT_NE (flood, nullptr);
    EXPECT_EQ (flood->getStringAttribute ("x"), repeated ("\"", 1000000));
}

TEST (PluginUntrustedXml, BinaryFramingFollowsTheDeclaredCount)
{
    const auto block = qiv::test::hostile::stateBlock ("<a x=\"1\"/>");
    EXPECT_NE (PluginUntrustedXml::parseBinary (block.getData(), (int) block.getSize(), 4), nullptr);

    auto topBit = block;
    static_cast<char*> (topBit.getData())[7] = (char) 0x80;
    EXPECT_EQ (PluginUntrustedXml::parseBinary (topBit.getData(), (int) topBit.getSize(), 4), nullptr) << "a negative count";

    // A count beyond the block takes the rest of it; a complete element there still parses.
    auto longer = block;
    static_cast<char*> (longer.getData())[5] = 1;
    EXPECT_NE (PluginUntrustedXml::parseBinary (longer.getData(), (int) longer.getSize(), 4), nullptr);
    longer.setSize (longer.getSize() - 4);
    EXPECT_EQ (PluginUntrustedXml::parseBinary (longer.getData(), (int) longer.getSize(), 4), nullptr) << "cut in the element";
}

TEST (PluginUntrustedJson, NestingIsCheckedBeforeTheParser)
{
    struct Case
    {
        juce::String text;
        bool sound;
        bool parses;
    };
    const Case cases[] = {
        { "[]", true, true },
        { " [[[\"a\"]]] \n", true, true },
        { "[[[[\"a\"]]]]", false, false },          // four levels, three allowed
        { "{\"a\": [1, {\"b\": 2}]}", true, true },
        { "[\"]]]\", \"[[[[[\"]", true, true },     // brackets inside strings do not count
        { "[\"a\\\"]]]]\"]", true, true },          // nor after an escaped quote
        { "[\"a\\\\\"]", true, true },             // an escaped backslash ends before the quote
        { "[}", false, false },
        { "[", false, false },
        { "[\"a]", false, false },                  // unterminated string
        { "[\"a\\", false, false },
        { "[] []", false, false },                  // text after the outermost array
        { "[\"a\"] x", false, false },
        { repeated ("[", 100000) + repeated ("]", 100000), false, false },
        { repeated ("{\"a\":", 100000), false, false },
        { "[123456789012345678, -1.5e-123456789, 0.12345678901234567890123]", true, true },
        { "[1234567890123456789]", false, false },   // the parser would overflow adding up the digits
        { "[-1234567890123456789.5]", false, false },
        { "[1e1234567890]", false, false },
        { "[1E+1234567890]", false, false },
        { "[\"12345678901234567890\"]", true, true }, // digits in a string are text
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.substring (0, 40));
        EXPECT_EQ (PluginUntrustedJson::isSafeToParse (c.text, 3), c.sound);
        juce::var result ("left over");
        EXPECT_EQ (PluginUntrustedJson::parse (c.text, result, 3).wasOk(), c.parses);
        if (! c.sound)
        {
            EXPECT_TRUE (result.isVoid());
        }
    }
}

// Writers that escape everything beyond ASCII give a character past the first 65536 as two
// escapes; each half read alone would name another file or preset.
TEST (PluginUntrustedJson, EscapedSurrogatePairsAreReadAsTheirCharacter)
{
    const auto emoji = juce::String::charToString ((juce::juce_wchar) 0x1f600);
    const auto pair = juce::String ("\\ud83d\\ude00");
    struct Case
    {
        juce::String text;
        juce::String value;
    };
    const Case cases[] = {
        { "[\"/a/e" + pair + ".wav\"]", "/a/e" + emoji + ".wav" },
        { "[\"" + pair.toUpperCase().replace ("\\U", "\\u") + pair + "\"]", emoji + emoji },
        { "[\"\\u0041\\u00e9\"]", "A" + juce::String::charToString ((juce::juce_wchar) 0xe9) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        juce::var result;
        ASSERT_TRUE (PluginUntrustedJson::parse (c.text, result).wasOk());
        EXPECT_EQ (result[0].toString(), c.value);
    }
    juce::var escapedBackslash; // then a lone half, read as before
    ASSERT_TRUE (PluginUntrustedJson::parse ("[\"\\\\ud83d\\ude00\"]", escapedBackslash).wasOk());
    EXPECT_TRUE (escapedBackslash[0].toString().startsWith ("\\ud83d"));
    EXPECT_FALSE (escapedBackslash[0].toString().contains (emoji));

    juce::var keyed;
    ASSERT_TRUE (PluginUntrustedJson::parse ("{\"" + pair + "\": 1}", keyed).wasOk());
    EXPECT_EQ ((int) keyed.getProperty (juce::Identifier (emoji), 0), 1);
    EXPECT_FALSE (PluginJsonKeys::findRepeatedKey ("{\"" + pair + "\": 1, \"\\ud83d\\ude01\": 2}").has_value()) << "two characters, two keys";
}

// A JSON document from a file is UTF-8 (after an optional mark) or no text at all: read in
// another encoding, every other character that is not ASCII would change ("\xc3\xa9" of a name
// would become two characters). Before, one stray byte made the whole file Windows-1252.
TEST (PluginUntrustedJson, AFileIsUtf8TextOrRefusedAtItsFirstBadByte)
{
    struct Case
    {
        std::string bytes;
        std::string text;
        const char* problem;
    };
    const Case cases[] = {
        { "[\"caf\xc3\xa9.wav\"]", "[\"caf\xc3\xa9.wav\"]", "" },
        { "\xef\xbb\xbf[\"caf\xc3\xa9.wav\"]", "[\"caf\xc3\xa9.wav\"]", "" },
        { "", "", "" },
        { "[\"caf\xc3\xa9.wav\", \"caf\xe9.wav\"]", "", "not UTF-8 text (bad byte at offset 18)" },
        { "\xef\xbb\xbf[\"\xff\"]", "", "not UTF-8 text (bad byte at offset 5)" },
        { std::string ("\xff\xfe[\0]\0", 6), "", "not UTF-8 text (bad byte at offset 0)" },
        { "[\"\xc0\xae\"]", "", "not UTF-8 text (bad byte at offset 2)" },           // overlong "."
        { "[\"\xed\xb3\xbf\"]", "", "not UTF-8 text (bad byte at offset 2)" },       // a surrogate
        { "[\"a\xc3", "", "not UTF-8 text (bad byte at offset 3)" },                 // cut short
        { std::string ("[\"a.wav\"]\0[\"b\"]", 15), "", "not JSON text (a zero byte at offset 9)" },
        { std::string ("[\"a\0\xff\"]", 7), "", "not JSON text (a zero byte at offset 3)" },
    };
    TempFolder folder;
    const auto file = folder.file ("list.json");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::toHexString (c.bytes.data(), (int) c.bytes.size()));
        ASSERT_TRUE (file.deleteFile() && file.create().wasOk() && file.appendData (c.bytes.data(), c.bytes.size()));
        const auto read = PluginUntrustedJson::readText (file, 1024);
        EXPECT_EQ (read.read, PluginUntrustedFile::Read::ok);
        EXPECT_EQ (read.problem, c.problem);
        EXPECT_EQ (read.isText(), *c.problem == 0);
        EXPECT_EQ (bytesOf (read.text), c.text);
        EXPECT_EQ (readInputListJson (file).isArray(), *c.problem == 0 && ! c.text.empty());
    }

    // What is not read says why, and holds no text.
    ASSERT_TRUE (file.replaceWithText ("[\"a.wav\"]"));
    EXPECT_EQ (PluginUntrustedJson::readText (file, 8).read, PluginUntrustedFile::Read::tooLarge);
    EXPECT_FALSE (PluginUntrustedJson::readText (file, 8).isText());
    EXPECT_EQ (PluginUntrustedJson::readText (folder.file ("missing.json"), 1024).read, PluginUntrustedFile::Read::missing);
}

TEST (PluginUntrustedFile, OnlyRegularFilesWithinTheSizeAreRead)
{
    using Read = PluginUntrustedFile::Read;
    TempFolder folder;
    const auto file = [&folder] (const char* name) { return folder.file (name); };
    ASSERT_TRUE (file ("ten").replaceWithText ("0123456789"));
    ASSERT_TRUE (file ("eleven").replaceWithText ("0123456789A"));
    ASSERT_TRUE (file ("empty").create().wasOk());
    ASSERT_TRUE (file ("folder").createDirectory().wasOk());
    ASSERT_EQ (::mkfifo (file ("fifo").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::symlink ("ten", file ("link").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("nothing", file ("dangling").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("fifo", file ("fifo-link").getFullPathName().toRawUTF8()), 0);

    struct Case
    {
        juce::File file;
        Read read;
        juce::String text;
    };
    const Case cases[] = {
        { file ("ten"), Read::ok, "0123456789" },
        { file ("link"), Read::ok, "0123456789" },
        { file ("empty"), Read::ok, "" },
        { file ("eleven"), Read::tooLarge, "" },
        { file ("missing"), Read::missing, "" },
        { file ("dangling"), Read::missing, "" },
        { file ("ten").getChildFile ("below"), Read::missing, "" },
        { juce::File(), Read::missing, "" },
        { file ("folder"), Read::folder, "" },
        { file ("fifo"), Read::notRegular, "" },        // without a writer: would block a plain read
        { file ("fifo-link"), Read::notRegular, "" },
        { juce::File ("/dev/zero"), Read::notRegular, "" }, // would never end
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFullPathName());
        juce::MemoryBlock block ("stale", 5);
        EXPECT_EQ (PluginUntrustedFile::readRegularFile (c.file, 10, block), c.read);
        EXPECT_EQ (PluginUntrustedFile::textOf (block), c.text);
    }

    if (::geteuid() != 0) // the superuser reads any file
    {
        ASSERT_TRUE (file ("locked").replaceWithText ("x"));
        ASSERT_EQ (::chmod (file ("locked").getFullPathName().toRawUTF8(), 0), 0);
        juce::MemoryBlock block;
        EXPECT_EQ (PluginUntrustedFile::readRegularFile (file ("locked"), 10, block), Read::unreadable);
    }

    // What a report may replace: nothing there yet, or a regular file.
    const std::pair<const char*, bool> replaceables[] = { { "ten", true }, { "link", true }, { "missing", true }, { "dangling", true }, { "folder", false }, { "fifo", false }, { "fifo-link", false } };
    for (const auto& [name, replaceable] : replaceables)
        EXPECT_EQ (PluginUntrustedFile::isReplaceableAsFile (file (name)), replaceable) << name;
    EXPECT_FALSE (PluginUntrustedFile::isReplaceableAsFile (juce::File ("/dev/zero")));
}

// A replacement under 16 KiB stays in the stream's buffer until the end: a disk that fills then
// loses the file's end without the stream keeping an error. Neither a cut-short write nor a
// failing one may replace the file.
TEST (PluginUntrustedFile, AReplacementWhoseEndCannotBeWrittenLeavesTheFileAsItWas)
{
    TempFolder folder;
    const auto target = folder.file ("report.csv");
    ASSERT_TRUE (target.replaceWithText ("earlier report"));
    const auto text = repeated ("0123456789", 400);
    const auto produce = [&text] (juce::OutputStream& out) { out << text; };

    for (const rlim_t limit : { (rlim_t) text.length() - 1, (rlim_t) 0 })
    {
        bool replaced = true;
        {
            const qiv::test::FileSizeLimitScope full (limit);
            replaced = PluginUntrustedFile::replaceWithStream (target, produce);
        }
        EXPECT_FALSE (replaced) << "limit " << limit;
        EXPECT_EQ (target.loadFileAsString(), "earlier report") << "limit " << limit;
        EXPECT_EQ (folder.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "limit " << limit << ": no temporary file left";
    }

    ASSERT_TRUE (PluginUntrustedFile::replaceWithStream (target, produce));
    EXPECT_EQ (target.loadFileAsString(), text);
}

// A write larger than the stream's buffer goes to the system at once; the system cuts it short
// where the disk fills, and the rest must fail the replacement, not vanish from the count.
TEST (PluginUntrustedFile, AReplacementCutShortAnywhereLeavesTheFileAsItWas)
{
    TempFolder folder;
    const auto target = folder.file ("traits.json");
    ASSERT_TRUE (target.replaceWithText ("earlier traits"));
    const std::string bytes (200000, 'x');
    struct Case
    {
        const char* what;
        std::size_t piece;
        rlim_t limit;
    };
    const Case cases[] = {
        { "one write, cut in the middle", bytes.size(), 100000 },
        { "one write, cut before its last byte", bytes.size(), bytes.size() - 1 },
        { "writes of 20000 bytes, the last one cut", 20000, bytes.size() - 1 },
        { "writes of 70000 bytes, the second one cut", 70000, 100000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        bool replaced = true;
        {
            const qiv::test::FileSizeLimitScope full (c.limit);
            replaced = PluginUntrustedFile::replaceWithStream (target, [&bytes, &c] (juce::OutputStream& out) {
                for (std::size_t at = 0; at < bytes.size(); at += c.piece)
                    out.write (bytes.data() + at, std::min (c.piece, bytes.size() - at));
            });
        }
        EXPECT_FALSE (replaced);
        EXPECT_EQ (target.loadFileAsString(), "earlier traits");
        EXPECT_EQ (folder.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no temporary file left";
    }
    ASSERT_TRUE (PluginUntrustedFile::replaceWithBytes (target, bytes.data(), bytes.size()));
    EXPECT_EQ (target.getSize(), (juce::int64) bytes.size());
}

// A link named as an output: the file it points to is written through a temporary file in that
// file's folder, and the link stays a link. A link to something no file may replace, or that
// cannot be followed to a place, is refused and nothing changes.
TEST (PluginUntrustedFile, WritersWriteThroughLinksAndNeverReplaceThem)
{
    TempFolder folder;
    const auto file = [&folder] (const juce::String& name) { return folder.file (name); };
    const auto path = [&file] (const juce::String& name) { return file (name).getFullPathName().toStdString(); };
    ASSERT_TRUE (file ("sub").createDirectory().wasOk());
    ASSERT_TRUE (file ("sub/target.json").replaceWithText ("old target"));
    ASSERT_TRUE (file ("open.txt").replaceWithText ("old open"));
    ASSERT_TRUE (file ("deleted.txt").replaceWithText ("old deleted"));
    ASSERT_EQ (::mkfifo (path ("fifo").c_str(), 0600), 0);
    const int openFd = ::open (path ("open.txt").c_str(), O_RDONLY | O_CLOEXEC);
    const int deletedFd = ::open (path ("deleted.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE (openFd, 0);
    ASSERT_GE (deletedFd, 0);
    ASSERT_EQ (::unlink (path ("deleted.txt").c_str()), 0);
    const std::pair<const char*, std::string> links[] = {
        { "link.json", "sub/target.json" },
        { "chain.json", "link.json" },
        { "dangling.json", "sub/../new.json" },
        { "fifo-link", "fifo" },
        { "device-link", "/dev/null" },
        { "folder-link", "sub" },
        { "nowhere-link", "missing-folder/x.json" },
        { "loop-a", "loop-b" },
        { "loop-b", "loop-a" },
        { "fd-link", "/proc/self/fd/" + std::to_string (openFd) },       // as /dev/stdout is
        { "deleted-link", "/proc/self/fd/" + std::to_string (deletedFd) }, // no name to write
    };
    for (const auto& [name, target] : links)
        ASSERT_EQ (::symlink (target.c_str(), path (name).c_str()), 0) << name;

    struct Case
    {
        const char* link;
        const char* written; ///< the file that gets the bytes, nullptr when refused
    };
    const Case cases[] = {
        { "link.json", "sub/target.json" },
        { "chain.json", "sub/target.json" },
        { "dangling.json", "new.json" },
        { "fd-link", "open.txt" },
        { "fifo-link", nullptr },
        { "device-link", nullptr },
        { "folder-link", nullptr },
        { "nowhere-link", nullptr },
        { "loop-a", nullptr },
        { "deleted-link", nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.link);
        const auto before = folder.folder.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, true);
        const juce::String text = juce::String ("written through ") + c.link;
        EXPECT_EQ (PluginUntrustedFile::isReplaceableAsFile (file (c.link)), c.written != nullptr);
        EXPECT_EQ (PluginUntrustedFile::replaceWithBytes (file (c.link), text.toRawUTF8(), text.getNumBytesAsUTF8()), c.written != nullptr);
        if (c.written != nullptr)
        {
            EXPECT_EQ (file (c.written).loadFileAsString(), text);
        }
        struct stat info {};
        ASSERT_EQ (::lstat (path (c.link).c_str(), &info), 0);
        EXPECT_TRUE (S_ISLNK (info.st_mode)) << "the link stays";
        EXPECT_EQ (folder.folder.findChildFiles (juce::File::findFilesAndDirectories, true).size(),
                   before.size() + (c.written != nullptr && ! before.contains (file (c.written)) ? 1 : 0))
            << "no temporary file left";
    }
    EXPECT_FALSE (file ("deleted.txt").exists());
    EXPECT_FALSE (file ("deleted.txt (deleted)").exists());
    EXPECT_EQ (::access (path ("missing-folder").c_str(), F_OK), -1);
    ::close (openFd);
    ::close (deletedFd);
}

// Wherever the target's name and path fit, the temporary file's fit too.
TEST (PluginUntrustedFile, TargetsOfTheLongestNamesAndPathsAreWritten)
{
    TempFolder folder;
    std::vector<juce::File> targets;
    for (int length = 250; length <= 255; ++length)
        targets.push_back (folder.file (repeated ("n", length - 5) + ".json"));
    targets.push_back (folder.file ("a"));

    // Folders of 200-byte names down to a path of exactly 4095 bytes (the longest one taken).
    auto deep = folder.folder;
    while (deep.getFullPathName().getNumBytesAsUTF8() + 1 + 200 + 1 + 20 < 4095)
        deep = deep.getChildFile (repeated ("d", 200));
    ASSERT_TRUE (deep.createDirectory().wasOk());
    const auto rest = 4095 - (int) deep.getFullPathName().getNumBytesAsUTF8() - 1;
    targets.push_back (deep.getChildFile (repeated ("p", rest - 4) + ".csv"));
    ASSERT_EQ (targets.back().getFullPathName().getNumBytesAsUTF8(), (size_t) 4095);

    for (const auto& target : targets)
    {
        SCOPED_TRACE (target.getFileName().getNumBytesAsUTF8());
        for (const char* text : { "first", "second" }) // new, then replaced
        {
            ASSERT_TRUE (PluginUntrustedFile::replaceWithBytes (target, text, std::strlen (text)));
            EXPECT_EQ (target.loadFileAsString(), text);
        }
        EXPECT_EQ (target.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"),
                   target.getParentDirectory() == folder.folder ? (int) (&target - targets.data()) + 2 : 1)
            << "no temporary file left";
    }
}

// A file written in place (a log) is opened only where it is a regular file of one name, or
// nothing yet: never through a link, never into a file another name shares.
TEST (PluginUntrustedFile, FilesWrittenInPlaceRefuseLinksAndFilesOfOtherNames)
{
    TempFolder folder;
    const auto file = [&folder] (const char* name) { return folder.file (name); };
    const auto path = [&file] (const char* name) { return file (name).getFullPathName().toStdString(); };
    ASSERT_TRUE (file ("other").replaceWithText ("another file"));
    ASSERT_TRUE (file ("old.log").replaceWithText ("an earlier log"));
    ASSERT_EQ (::symlink ("other", path ("link.log").c_str()), 0);
    ASSERT_EQ (::symlink ("nothing", path ("dangling.log").c_str()), 0);
    ASSERT_EQ (::link (path ("other").c_str(), path ("hard.log").c_str()), 0);

    struct Case
    {
        const char* name;
        juce::String refusal;
    };
    const Case cases[] = {
        { "new.log", {} },
        { "old.log", {} },
        { "link.log", "a link" },
        { "dangling.log", "a link" },
        { "hard.log", "a file with other names" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (PluginUntrustedFile::refusalToWriteInPlace (file (c.name)), c.refusal);
        PluginUntrustedFile::RunFiles files;
        files.addOutput (file (c.name), "The log", "the log", true);
        EXPECT_EQ (files.check(), c.refusal.isEmpty() ? juce::String() : "The log is " + c.refusal + ", refused: " + file (c.name).getFullPathName());
        const int fd = PluginUntrustedFile::openGrowingFile (file (c.name));
        EXPECT_EQ (fd >= 0, c.refusal.isEmpty());
        if (fd >= 0)
        {
            EXPECT_EQ (::write (fd, "log", 3), 3);
            ::close (fd);
            EXPECT_EQ (file (c.name).loadFileAsString(), "log");
        }
    }
    EXPECT_EQ (file ("other").loadFileAsString(), "another file");
    EXPECT_FALSE (file ("nothing").exists());
}

// A finished temporary file is moved over its target only while the rule still allows it: an
// empty folder or a FIFO that took the name meanwhile stays (the toolkit's own move removes an
// empty folder and replaces a FIFO).
TEST (PluginUntrustedFile, ATemporaryFileReplacesNoFolderOrFifoThatAppearedMeanwhile)
{
    TempFolder folder;
    for (const bool fifo : { false, true })
    {
        const auto target = folder.file (fifo ? "fifo.out" : "folder.out");
        PluginUntrustedFile::Temporary temporary (target);
        ASSERT_TRUE (writeThrough (temporary, "written"));
        if (fifo)
            ASSERT_EQ (::mkfifo (target.getFullPathName().toRawUTF8(), 0600), 0);
        else
            ASSERT_TRUE (target.createDirectory().wasOk());
        EXPECT_FALSE (PluginUntrustedFile::commitTemporary (temporary)) << target.getFileName();
        struct stat info {};
        ASSERT_EQ (::lstat (target.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_TRUE (fifo ? S_ISFIFO (info.st_mode) : S_ISDIR (info.st_mode)) << target.getFileName();
    }
    const auto target = folder.file ("new.out");
    PluginUntrustedFile::Temporary temporary (target);
    ASSERT_TRUE (writeThrough (temporary, "written"));
    EXPECT_TRUE (PluginUntrustedFile::commitTemporary (temporary));
    EXPECT_EQ (target.loadFileAsString(), "written");
}

// A temporary file that is to go should a signal end the process is registered from before it
// exists to after it is gone: children making and dropping such files without pause, ended by
// SIGUSR1 (the fatal path: registered files removed, the signal raised again) at moments spread
// over their loop, leave nothing behind (made first and registered afterwards, files were left by
// about 40 % of the runs).
TEST (PluginUntrustedFile, ATemporaryRemovedOnAFatalSignalIsNeverLeftBehind)
{
    TempFolder folder;
    const auto target = folder.file ("rows.csv");
    juce::Random random (7);
    int leftBehind = 0;
    for (int run = 0; run < 200; ++run)
    {
        int ready[2] = { -1, -1 };
        ASSERT_EQ (::pipe (ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            ::close (ready[0]);
            {
                const PluginUntrustedFile::Temporary first (target); // the handlers are in place
            }
            [[maybe_unused]] const auto written = ::write (ready[1], "r", 1);
            for (;;)
            {
                const PluginUntrustedFile::Temporary temporary (target);
                if (temporary.getFile() == juce::File())
                    ::_exit (3);
            }
        }
        ::close (ready[1]);
        char byte = 0;
        ASSERT_EQ (::read (ready[0], &byte, 1), 1);
        ::close (ready[0]);
        std::this_thread::sleep_for (std::chrono::microseconds (random.nextInt (2000)));
        ASSERT_EQ (::kill (child, SIGUSR1), 0);
        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        ASSERT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGUSR1) << "status " << status;
        const auto files = folder.folder.findChildFiles (juce::File::findFiles, false, "*");
        leftBehind += files.size();
        for (const auto& file : files)
            file.deleteFile();
    }
    EXPECT_EQ (leftBehind, 0) << "temporary files left by 200 runs ended by a signal";
}

namespace
{
/** What the removals of the test below saw: the names removed, and those that changed while they
    were being removed. */
std::atomic<int> namesRemoved { 0 }, namesChangedWhileRemoved { 0 };

void removeSlowly (const char* path) noexcept
{
    namesRemoved.fetch_add (1);
    // Read as the system would, byte by byte, again and again: another thread may write it.
    const volatile char* name = path;
    char first[128] {};
    for (std::size_t i = 0; i + 1 < sizeof (first) && name[i] != 0; ++i)
        first[i] = name[i];
    for (int look = 0; look < 2000; ++look)
        for (std::size_t i = 0; i < sizeof (first) && (i == 0 || first[i - 1] != 0); ++i)
            if (name[i] != first[i])
            {
                namesChangedWhileRemoved.fetch_add (1);
                return;
            }
}
} // namespace

// The removal of the registered files (a signal handler's) reads a name while another thread
// may unregister it and register another into the freed place: the name it removes is the one
// that was registered, never one being written over it. Before, a place was freed and rewritten
// while its name was being removed (a half-written name could be removed).
TEST (PluginPendingFile, ANameIsNeverRewrittenWhileItIsRemoved)
{
    TempFolder folder;
    const auto a = folder.file ("aaaaaaaaaaaaaaaa/first.csv"), b = folder.file ("b/second-name-of-another-length.csv");
    // Both made once, and registered as made again and again (the removal below removes nothing).
    struct Made
    {
        juce::File file;
        int folder = -1;
        struct stat info {};
    } made[2] { { a }, { b } };
    for (auto& entry : made)
    {
        ASSERT_TRUE (entry.file.getParentDirectory().createDirectory().wasOk() && entry.file.replaceWithText ("made"));
        entry.folder = ::open (entry.file.getParentDirectory().getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE (entry.folder, 0);
        ASSERT_EQ (::stat (entry.file.getFullPathName().toRawUTF8(), &entry.info), 0);
    }
    std::atomic<bool> done { false };
    std::atomic<int> registrations { 0 };
    std::thread owner ([&] {
        for (int round = 0; ! done.load(); ++round)
        {
            const auto& entry = made[round & 1];
            PluginPendingFile pending (entry.folder, entry.file, PluginPendingFile::Kind::file);
            pending.made ((std::uint64_t) entry.info.st_dev, (std::uint64_t) entry.info.st_ino);
            // Counted once registered, and held for a while (some thousands of loads), so that
            // the removal that follows finds it registered and it is unregistered while the
            // removal reads its name.
            registrations.fetch_add (1);
            for (int wait = 0; wait < 20000 && ! done.load(); ++wait)
            {
            }
        }
    });
    namesRemoved = 0;
    namesChangedWhileRemoved = 0;
    while (namesRemoved.load() < 1000 && namesChangedWhileRemoved.load() == 0)
    {
        // Each removal meets the owner at work.
        for (const int seen = registrations.load(); registrations.load() < seen + 2;)
            std::this_thread::yield();
        PluginPendingFile::removeAll (removeSlowly);
    }
    done = true;
    owner.join();
    for (const auto& entry : made)
        ::close (entry.folder);
    EXPECT_EQ (namesChangedWhileRemoved.load(), 0) << "of " << namesRemoved.load() << " names removed";
}

namespace
{
/** The name the removal below is to take, and whether it came to it. */
std::atomic<const char*> awaitedName { nullptr };
std::atomic<bool> awaitedNameRemoved { false };

void removeAndNote (const char* path) noexcept
{
    ::unlink (path);
    if (const char* awaited = awaitedName.load(); awaited != nullptr && std::strcmp (path, awaited) == 0)
        awaitedNameRemoved = true;
}
} // namespace

// A file registered before it is made, as every writer makes its temporary files: a signal that
// ends the process on another thread meanwhile removes the name only once the file is made, so
// that a file made right after the removal is not left. Before, the removal went first and the
// file made after it stayed. (The file is made once the removal came to its name, or after half
// a second, as the removal then waits for it.)
TEST (PluginPendingFile, AFileBeingMadeOnAnotherThreadIsRemovedOnceMade)
{
    TempFolder folder;
    const auto file = folder.file ("made.csv");
    const auto path = file.getFullPathName().toStdString();
    awaitedName = path.c_str();
    awaitedNameRemoved = false;
    const int held = ::open (folder.folder.getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE (held, 0);
    PluginPendingFile pending (held, file, PluginPendingFile::Kind::file);
    ASSERT_TRUE (pending.isRegistered());
    std::atomic<bool> removed { false };
    std::thread handler ([&removed] {
        PluginPendingFile::removeAll (removeAndNote);
        removed = true;
    });
    const auto window = std::chrono::steady_clock::now() + std::chrono::milliseconds (500);
    while (! awaitedNameRemoved.load() && std::chrono::steady_clock::now() < window)
        std::this_thread::yield();
    const int fd = ::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    EXPECT_GE (fd, 0);
    struct stat info {};
    EXPECT_EQ (::fstat (fd, &info), 0);
    pending.made ((std::uint64_t) info.st_dev, (std::uint64_t) info.st_ino);
    handler.join();
    if (fd >= 0)
        ::close (fd);
    ::close (held);
    awaitedName = nullptr;
    EXPECT_TRUE (removed.load());
    EXPECT_FALSE (file.exists()) << "the file made after the removal began was left";
}

namespace
{
bool entryExists (const std::string& path)
{
    struct stat info {};
    return ::lstat (path.c_str(), &info) == 0;
}

/** Makes an empty file or folder `name` in the folder open on `folder`. */
bool makeEntry (int folder, const char* name, PluginPendingFile::Kind kind)
{
    if (kind == PluginPendingFile::Kind::folder)
        return ::mkdirat (folder, name, 0700) == 0;
    const int fd = ::openat (folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return fd >= 0 && ::close (fd) == 0;
}
} // namespace

// A signal's ending removes only what the process made and still is that: a folder or file whose
// folder was moved aside for a link to another's folder holding the same name, or whose name
// another's of its kind took, stays, and what was made goes where it is. Before, the name was
// removed as it stood: another's empty folder or file went through the link.
TEST (PluginPendingFile, TheRemovalTakesOnlyWhatWasMadeWhateverTheNameLeadsToNow)
{
    using Kind = PluginPendingFile::Kind;
    enum Change
    {
        none,
        folderLinked, ///< the folder that holds it moved aside, a link to another's folder in its place
        nameTaken     ///< it moved aside within its folder, another's of its kind at its name
    };
    TempFolder folder;
    const auto base = folder.folder.getFullPathName().toStdString();
    int round = 0;
    for (const auto kind : { Kind::file, Kind::folder })
        for (const auto change : { none, folderLinked, nameTaken })
        {
            const auto root = base + "/" + std::to_string (round++);
            SCOPED_TRACE (std::string (kind == Kind::folder ? "a folder" : "a file") + ", change " + std::to_string (change));
            const auto made = root + "/run/c", aside = root + "/aside/c", others = root + "/others/c";
            ASSERT_EQ (::mkdir (root.c_str(), 0700), 0);
            ASSERT_EQ (::mkdir ((root + "/run").c_str(), 0700), 0);
            ASSERT_EQ (::mkdir ((root + "/others").c_str(), 0700), 0);
            const int run = ::open ((root + "/run").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE (run, 0);
            {
                PluginPendingFile pending (run, juce::File (made), kind);
                ASSERT_TRUE (pending.isRegistered());
                ASSERT_TRUE (makeEntry (run, "c", kind));
                struct stat info {};
                ASSERT_EQ (::fstatat (run, "c", &info, AT_SYMLINK_NOFOLLOW), 0);
                pending.made ((std::uint64_t) info.st_dev, (std::uint64_t) info.st_ino);
                if (change == folderLinked)
                {
                    ASSERT_EQ (::rename ((root + "/run").c_str(), (root + "/aside").c_str()), 0);
                    ASSERT_EQ (::symlink ("others", (root + "/run").c_str()), 0);
                }
                if (change == nameTaken)
                {
                    ASSERT_EQ (::rename (made.c_str(), (root + "/run/moved").c_str()), 0);
                }
                const auto theirs = change == nameTaken ? made : others;
                const int theirFolder = ::open (theirs.substr (0, theirs.size() - 2).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                ASSERT_GE (theirFolder, 0);
                EXPECT_TRUE (makeEntry (theirFolder, "c", kind));
                ::close (theirFolder);
                PluginPendingFile::removeAll();
                EXPECT_TRUE (entryExists (theirs)) << "another's removed";
                if (change != nameTaken)
                {
                    EXPECT_FALSE (entryExists (change == none ? made : aside)) << "what was made is left";
                }
            }
            ::close (run);
        }
}

// The outputs of one run: each one refused for the first reason that applies, in the order they
// were named; names compared as the file system compares them. A folder that its writer would
// have to make is seen to be makeable, and is not left behind.
TEST (PluginUntrustedFile, RunFilesRefuseOutputsThatAreInputsEachOtherOrNoRegularFile)
{
    TempFolder folder;
    const auto file = [&folder] (const char* name) { return folder.file (name); };
    ASSERT_TRUE (file ("in.wav").replaceWithText ("input"));
    ASSERT_TRUE (file ("sub").createDirectory().wasOk());
    ASSERT_EQ (::link (file ("in.wav").getFullPathName().toRawUTF8(), file ("hard.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("later.csv", file ("later-link.txt").getFullPathName().toRawUTF8()), 0);
    const auto path = [&file] (const char* name) { return file (name).getFullPathName(); };

    struct Case
    {
        std::vector<const char*> outputs;
        juce::String refusal;
    };
    const Case cases[] = {
        { { "out.wav", "rows.csv" }, {} },
        { { "hard.wav" }, "Output A is an input file, refused: " + path ("hard.wav") },
        { { "sub/../in.wav" }, "Output A is an input file, refused: " + path ("in.wav") },
        { { "out.wav", "sub/../out.wav" }, "Output B is the file A, refused: " + path ("out.wav") },
        { { "later.csv", "later-link.txt" }, "Output B is the file A, refused: " + path ("later-link.txt") },
        { { "out.wav", "sub" }, "Output B is not a regular file, refused: " + path ("sub") },
        { { "in.wav/x" }, "Output A cannot be written: " + path ("in.wav/x") },
        { { "new/deeper/out.wav", "new/rows.csv" }, {} },
        { { "out.wav", "/proc/qiv-no-such/rows.csv" }, "Output B cannot be written: /proc/qiv-no-such/rows.csv" },
        { { "/proc/self/out.wav" }, "Output A cannot be written: /proc/self/out.wav" },
    };
    for (const auto& c : cases)
    {
        PluginUntrustedFile::RunFiles files;
        files.addInput (file ("in.wav"));
        char letter = 'A';
        for (const auto* output : c.outputs)
        {
            files.addOutput (file (output), juce::String ("Output ") + letter, juce::String ("the file ") + letter);
            ++letter;
        }
        EXPECT_EQ (files.check(), c.refusal) << c.outputs.front();
    }
    EXPECT_FALSE (file ("new").exists());

    PluginUntrustedFile::RunFiles tooLong;
    const auto longPath = folder.folder.getFullPathName() + "/" + repeated ("n", 300);
    tooLong.addOutput (juce::File (longPath), "Output", "the output");
    EXPECT_EQ (tooLong.check(), "Output is a path the system cannot take, refused: " + longPath);
}

namespace
{
/** The names in the folder, sorted. */
std::vector<std::string> namesIn (const juce::File& folder)
{
    std::vector<std::string> names;
    if (DIR* listing = ::opendir (folder.getFullPathName().toRawUTF8()))
    {
        while (const dirent* entry = ::readdir (listing))
            if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                names.emplace_back (entry->d_name);
        ::closedir (listing);
    }
    std::sort (names.begin(), names.end());
    return names;
}

/** The hidden names in the folder: the temporary files being written there. */
std::vector<std::string> hiddenNames (const juce::File& folder)
{
    auto names = namesIn (folder);
    names.erase (std::remove_if (names.begin(), names.end(), [] (const std::string& name) { return name.front() != '.'; }), names.end());
    return names;
}

mode_t modeOf (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_mode : 0;
}
} // namespace

// A file replaced keeps its mode, owner and group (the set-user and set-group bits with them);
// a new file gets the umask's default; the temporary file is the owner's alone while it is
// written. Before, every replaced file became a 0644 file of the writer's.
TEST (PluginUntrustedFile, AReplacedFileKeepsItsModeOwnerAndGroup)
{
    TempFolder folder;
    const auto target = folder.file ("report.json");
    const auto path = target.getFullPathName().toStdString();
    const auto produce = [&folder] (juce::OutputStream& out) {
        const auto names = hiddenNames (folder.folder);
        ASSERT_EQ (names.size(), 1u);
        EXPECT_EQ (modeOf (folder.file (names.front())) & 077, 0u) << "while written, the owner's alone";
        out << "new report";
    };
    for (const mode_t mode : { 0600, 0640, 0755, 0444, 02640 })
    {
        SCOPED_TRACE (mode);
        ASSERT_TRUE (target.replaceWithText ("earlier"));
        ASSERT_EQ (::chmod (path.c_str(), mode), 0);
        ASSERT_TRUE (PluginUntrustedFile::replaceWithStream (target, produce));
        EXPECT_EQ (target.loadFileAsString(), "new report");
        EXPECT_EQ (modeOf (target) & 07777, mode);
    }

    // Only the superuser may give a file to another owner.
    if (::geteuid() == 0)
    {
        ASSERT_EQ (::chown (path.c_str(), 4321, 4322), 0);
        ASSERT_EQ (::chmod (path.c_str(), 06750), 0);
        ASSERT_TRUE (PluginUntrustedFile::replaceWithStream (target, produce));
        struct stat info {};
        ASSERT_EQ (::stat (path.c_str(), &info), 0);
        EXPECT_EQ (info.st_uid, 4321u);
        EXPECT_EQ (info.st_gid, 4322u);
        EXPECT_EQ (info.st_mode & 07777, 06750u);
    }

    const auto previous = ::umask (022);
    for (const mode_t mask : { 022, 027, 077 })
    {
        ::umask (mask);
        const auto fresh = folder.file ("new-" + juce::String (mask) + ".json");
        EXPECT_TRUE (PluginUntrustedFile::replaceWithBytes (fresh, "x", 1));
        EXPECT_EQ (modeOf (fresh) & 07777, 0644 & ~mask) << "umask " << mask;
    }
    ::umask (previous);
    EXPECT_TRUE (hiddenNames (folder.folder).empty());
}

// The file written is the file moved: a name put in the temporary file's place while it is
// written (a FIFO, another file, a link) is never moved over the target, and the write fails.
// Before, the writer wrote to the file it had opened and moved whatever held the name then.
TEST (PluginUntrustedFile, OnlyTheFileWrittenIsMovedOverItsTarget)
{
    TempFolder folder;
    const auto target = folder.file ("report.json");
    const auto path = [&folder] (const std::string& name) { return folder.file (name).getFullPathName().toStdString(); };
    const std::pair<const char*, std::function<void (const std::string&)>> intruders[] = {
        { "FIFO", [] (const std::string& at) { ::mkfifo (at.c_str(), 0600); } },
        { "file", [] (const std::string& at) { juce::File (at).replaceWithText ("intruder"); } },
        { "link", [&path] (const std::string& at) { ::symlink (path ("elsewhere").c_str(), at.c_str()); } },
    };
    for (const auto& [what, make] : intruders)
    {
        SCOPED_TRACE (what);
        ASSERT_TRUE (target.replaceWithText ("earlier"));
        const bool replaced = PluginUntrustedFile::replaceWithStream (target, [&] (juce::OutputStream& out) {
            const auto names = hiddenNames (folder.folder);
            ASSERT_EQ (names.size(), 1u);
            make (path ("intruder"));
            ASSERT_EQ (::rename (path ("intruder").c_str(), path (names.front()).c_str()), 0);
            out << "new report";
        });
        EXPECT_FALSE (replaced);
        ASSERT_TRUE (S_ISREG (modeOf (target))) << "no FIFO or link in the report's place";
        EXPECT_EQ (target.loadFileAsString(), "earlier");
        const auto left = hiddenNames (folder.folder);
        ASSERT_EQ (left.size(), 1u) << "the intruder stays where it was put";
        ::unlink (path (left.front()).c_str());
    }
}

// While a run that has checked its files lives, no move replaces one of its inputs (a link
// named as an output re-pointed at an input or a hard link of it after the check), nor a file
// moved into place for another of its outputs; its outputs are moved all or none. Before, the
// check at the start was all there was: the move replaced the input.
// A run's outputs are moved into place as one set: a signal that ends the process while they
// are moved (sent by a thread of the process itself as soon as the first one is in place, so it
// lands between the moves where it can) waits until the last is moved. Every run ends by the
// signal with both files new, or, had the signal come first, both as they were. SIGQUIT too,
// which ends the process as its default action does: before, it ended it at once, the second
// output as it was and its temporary file left.
TEST (PluginUntrustedFile, ASignalWhileARunsOutputsAreMovedFindsThemAllMovedOrNone)
{
    TempFolder folder;
    const qiv::test::NoCoreFilesScope noCoreFiles;
    for (const int signal : { SIGUSR1, SIGQUIT })
    {
        SCOPED_TRACE (strsignal (signal));
        int split = 0;
        for (int run = 0; run < 60; ++run)
        {
            for (const char* name : { "a.json", "b.json" })
                ASSERT_TRUE (folder.file (name).replaceWithText ("earlier"));
            const pid_t child = ::fork();
            ASSERT_GE (child, 0);
            if (child == 0)
            {
                PluginUntrustedFile::RunFiles files;
                files.addOutput (folder.file ("a.json"), "Output A", "the file A");
                files.addOutput (folder.file ("b.json"), "Output B", "the file B");
                if (files.check().isNotEmpty() || ! files.write (folder.file ("a.json"), [] (juce::OutputStream& out) { out << "new"; })
                    || ! files.write (folder.file ("b.json"), [] (juce::OutputStream& out) { out << "new"; }))
                    ::_exit (3);
                const int watch = ::inotify_init1 (IN_CLOEXEC);
                if (watch < 0 || ::inotify_add_watch (watch, systemPath (folder.folder.getFullPathName()).c_str(), IN_MOVED_TO) < 0)
                    ::_exit (4);
                std::thread signaller ([watch, signal] {
                    alignas (inotify_event) char events[4096];
                    for (;;)
                    {
                        const auto got = ::read (watch, events, sizeof (events));
                        for (auto offset = 0; got > 0 && offset < got;)
                        {
                            const auto* event = reinterpret_cast<const inotify_event*> (events + offset);
                            if (event->len > 0 && std::string (event->name) == "a.json")
                                ::kill (::getpid(), signal);
                            offset += (int) (sizeof (inotify_event) + event->len);
                        }
                    }
                });
                signaller.detach();
                if (files.commit().isNotEmpty())
                    ::_exit (5);
            // Not reached where the signal came meanwhile; otherwise it is about to come.
                for (;;)
                    ::pause();
            }
            int status = 0;
            ASSERT_EQ (::waitpid (child, &status, 0), child);
            ASSERT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == signal) << "status " << status;
            const auto a = folder.file ("a.json").loadFileAsString(), b = folder.file ("b.json").loadFileAsString();
            EXPECT_EQ (a, b) << "run " << run;
            split += a != b ? 1 : 0;
            const auto left = hiddenNames (folder.folder);
            EXPECT_TRUE (left.empty()) << "run " << run;
            for (const auto& name : left)
                folder.file (juce::String (name)).deleteFile();
        }
        EXPECT_EQ (split, 0) << "runs of 60 that left one output new and the other as it was";
    }
}

// The ending a Defer scope held back runs on the thread that ends the scope, outside a handler:
// a second signal that came to that thread meanwhile began a second ending inside the first,
// which waits for ever on a name the first holds while it removes it. Here the first ending
// waits for a child being started on another thread; the second signal comes meanwhile.
TEST (PluginQuitSignals, ASecondSignalBeginsNoEndingInsideTheOneADeferHeldBack)
{
    int ending[2], sent[2];
    ASSERT_EQ (::pipe (ending), 0);
    ASSERT_EQ (::pipe (sent), 0);
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        std::atomic<bool> reserved { false };
        std::thread starter ([&] {
            const PluginQuitSignals::Hold hold;
            {
                const PluginQuitSignals::Child reservation; // the ending waits until it is given up
                reserved = true;
                while (! PluginQuitSignals::isEnding())
                    ::sched_yield();
                char byte = 'e';
                if (::write (ending[1], &byte, 1) != 1 || ::read (sent[0], &byte, 1) != 1)
                    ::_exit (3);
            }
            for (;;)
                ::pause();
        });
        starter.detach();
        while (! reserved)
            ::sched_yield();
        {
            const PluginQuitSignals::Defer defer;
            ::raise (SIGUSR1);
        }
        ::_exit (4);
    }
    char byte = 0;
    ASSERT_EQ (::read (ending[0], &byte, 1), 1);
    ASSERT_EQ (::kill (child, SIGTERM), 0);
    ASSERT_EQ (::write (sent[1], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGUSR1) << "status " << status << ": ended by the second signal's ending";
    for (const int fd : { ending[0], ending[1], sent[0], sent[1] })
        ::close (fd);
}

namespace
{
/** Makes the file `name` in the folder open on `folder` and returns its identity. */
bool makeFile (int folder, const char* name, struct stat& info)
{
    const int fd = ::openat (folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    return fd >= 0 && ::fstat (fd, &info) == 0 && ::close (fd) == 0;
}

/** The wait status of a forked process that ends within a minute; one still running then is
    killed, and nullopt returned. */
std::optional<int> statusOnceEnded (pid_t process)
{
    int status = 0;
    pid_t ended = 0;
    for (const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (60);
         (ended = ::waitpid (process, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < limit;)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    if (ended != 0)
        return status;
    ::kill (process, SIGKILL);
    ::waitpid (process, &status, 0);
    return std::nullopt;
}

/** The forked process ends by SIGUSR1 within a minute; `hang` says what waited when it does not. */
void expectEndedBySignal (pid_t process, const char* hang)
{
    if (const auto status = statusOnceEnded (process))
        EXPECT_TRUE (WIFSIGNALED (*status) && WTERMSIG (*status) == SIGUSR1) << "status " << *status;
    else
        ADD_FAILURE() << hang << " (60 s)";
}

/** Run on the thread that calls renameat next, inside the call: every move of a temporary file
    into place renames it while the writers' lock is held. */
std::atomic<void (*)()> insideNextRenameat { nullptr };
} // namespace

extern "C" int renameat (int fromFolder, const char* from, int toFolder, const char* to) noexcept
{
    using Rename = int (*) (int, const char*, int, const char*);
    static const auto system = reinterpret_cast<Rename> (::dlsym (RTLD_NEXT, "renameat"));
    if (const auto step = insideNextRenameat.exchange (nullptr))
        step();
    return system (fromFolder, from, toFolder, to);
}

// A thread that holds a place the ending waits for (a file it makes again or makes, a child it
// starts) and then meets the ending at a second registration waits for the end there: it gives
// back what it holds first, or the ending waits for it for ever (as a self test's state save did:
// the fixture made again, the save's temporary registered). The file made before goes with the
// ending; nothing else is taken.
TEST (PluginQuitSignals, AThreadThatMeetsTheEndingHoldsNoPlaceItWaitsFor)
{
    enum Place
    {
        remadeFile, ///< made, and being made again
        newFile,    ///< being made
        child       ///< a child being started
    };
    const struct
    {
        Place held, next;
    } cases[] = { { remadeFile, newFile }, { remadeFile, child }, { child, newFile }, { newFile, remadeFile } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("held " + std::to_string (c.held) + ", then " + std::to_string (c.next));
        TempFolder folder;
        const int held = ::open (folder.folder.getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE (held, 0);
        struct stat madeBefore[2] {};
        ASSERT_TRUE (makeFile (held, "first", madeBefore[0]) && makeFile (held, "second", madeBefore[1]));
        const pid_t process = ::fork();
        ASSERT_GE (process, 0);
        if (process == 0)
        {
            // A place of each kind, taken as the case says: a remade file is registered as made
            // beforehand, and made again when its place is taken.
            std::optional<PluginPendingFile> files[2];
            std::optional<PluginQuitSignals::Child> children[2];
            const auto prepare = [&] (Place place, int index) {
                if (place != remadeFile)
                    return;
                files[index].emplace (held, folder.file (index == 0 ? "first" : "second"), PluginPendingFile::Kind::file);
                files[index]->made ((std::uint64_t) madeBefore[index].st_dev, (std::uint64_t) madeBefore[index].st_ino);
            };
            const auto take = [&] (Place place, int index) {
                if (place == child)
                    children[index].emplace();
                else if (place == newFile)
                    files[index].emplace (held, folder.file (index == 0 ? "first" : "second"), PluginPendingFile::Kind::file);
                else
                    files[index]->remaking();
            };
            prepare (c.held, 0);
            prepare (c.next, 1);
            std::atomic<bool> taken { false };
            std::thread maker ([&] {
                const PluginQuitSignals::Hold hold;
                take (c.held, 0);
                taken = true;
                while (! PluginQuitSignals::isEnding())
                    ::sched_yield();
                take (c.next, 1);
                ::_exit (3); // not reached: the end is waited for above
            });
            maker.detach();
            while (! taken)
                ::sched_yield();
            ::raise (SIGUSR1);
            ::_exit (4);
        }
        expectEndedBySignal (process, "the ending waited for a place of the thread that waits for the end");
        // The ending takes what was made before and is being made again; nothing else.
        EXPECT_EQ (folder.file ("first").exists(), c.held != remadeFile);
        EXPECT_EQ (folder.file ("second").exists(), c.next != remadeFile);
        ::close (held);
    }
}

// A file saved over (made again, its new identity awaited by the ending) is moved into place under
// the writers' lock. A signal handled on a thread that holds that lock is handled once it is
// released: the save goes through, and the ending takes the new file. (Handled inside, the ending
// waited for the save, and the save for the lock, for ever.)
TEST (PluginQuitSignals, ASignalOnTheThreadHoldingTheWritersLockLetsTheSaveItWaitsForThrough)
{
    TempFolder folder;
    const int held = ::open (folder.folder.getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE (held, 0);
    struct stat madeBefore {};
    ASSERT_TRUE (makeFile (held, "fixture", madeBefore));
    // What the child saw, for the parent: the save's progress.
    auto* saved = static_cast<std::atomic<bool>*> (::mmap (nullptr, sizeof (std::atomic<bool>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE (saved, MAP_FAILED);
    new (saved) std::atomic<bool> (false);
    const pid_t process = ::fork();
    ASSERT_GE (process, 0);
    if (process == 0)
    {
        PluginPendingFile fixture (held, folder.file ("fixture"), PluginPendingFile::Kind::file);
        fixture.made ((std::uint64_t) madeBefore.st_dev, (std::uint64_t) madeBefore.st_ino);
        static std::atomic<bool> lockHeld { false };
        static juce::File watched;
        watched = folder.folder;
        std::thread saver ([&] {
            while (! lockHeld)
                ::sched_yield();
            // As a state test saves over its fixture: made again until the new one is known, its
            // temporary made, then moved into place under the lock.
            fixture.remaking();
            if (! PluginUntrustedFile::replaceWithBytes (folder.file ("fixture"), "saved", 5))
                ::_exit (5);
            saved->store (true);
            struct stat now {};
            if (::fstatat (held, "fixture", &now, AT_SYMLINK_NOFOLLOW) != 0)
                ::_exit (6);
            fixture.made ((std::uint64_t) now.st_dev, (std::uint64_t) now.st_ino);
            for (;;)
                ::pause();
        });
        saver.detach();
        insideNextRenameat = [] {
            lockHeld = true;
            // The saver's temporary is made beside this one's: it registers nothing more before
            // it waits for the lock.
            while (hiddenNames (watched).size() < 2)
                ::sched_yield();
            ::pthread_kill (::pthread_self(), SIGUSR1);
        };
        PluginUntrustedFile::replaceWithBytes (folder.file ("other"), "other", 5);
        for (;;)
            ::pause();
    }
    expectEndedBySignal (process, "the ending waited for a save that waited for the lock the ending's thread held");
    EXPECT_TRUE (saved->load()) << "the save did not go through before the end";
    // The saved file went with the ending, and no temporary is left; the other file was moved into
    // place before the signal was handled.
    EXPECT_EQ (namesIn (folder.folder), std::vector<std::string> { "other" });
    ::munmap (saved, sizeof (std::atomic<bool>));
    ::close (held);
}

// A thread whose place the ending waits for may wait for something the thread the handler
// interrupted holds (a lock of any kind). The ending waits only so long: the process ends by the
// signal, a file made before and being made again goes as it is, and nothing else is touched.
TEST (PluginQuitSignals, TheEndingWaitsForAPlaceOnlySoLongWhateverItsThreadWaitsFor)
{
    enum Place
    {
        remadeFile,
        newFile,
        child
    };
    for (const auto place : { remadeFile, newFile, child })
    {
        SCOPED_TRACE ("place " + std::to_string (place));
        TempFolder folder;
        const int held = ::open (folder.folder.getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE (held, 0);
        struct stat madeBefore {};
        ASSERT_TRUE (makeFile (held, "kept", madeBefore) && makeFile (held, "file", madeBefore));
        const pid_t process = ::fork();
        ASSERT_GE (process, 0);
        if (process == 0)
        {
            std::optional<PluginPendingFile> file;
            std::optional<PluginQuitSignals::Child> starting;
            if (place == remadeFile)
            {
                file.emplace (held, folder.file ("file"), PluginPendingFile::Kind::file);
                file->made ((std::uint64_t) madeBefore.st_dev, (std::uint64_t) madeBefore.st_ino);
            }
            static std::mutex mutex;
            static std::atomic<bool> taken { false };
            std::unique_lock lock (mutex);
            std::thread waiter ([&] {
                if (place == remadeFile)
                    file->remaking();
                else if (place == newFile)
                    file.emplace (held, folder.file ("new"), PluginPendingFile::Kind::file);
                else
                    starting.emplace();
                taken = true;
                const std::lock_guard waited (mutex);
                ::_exit (3); // not reached: the lock is never released
            });
            waiter.detach();
            while (! taken)
                ::sched_yield();
            ::raise (SIGUSR1);
            ::_exit (4);
        }
        expectEndedBySignal (process, "the ending waited for ever for a thread that waits for the handler's thread");
        const std::vector<std::string> left = place == remadeFile ? std::vector<std::string> { "kept" } : std::vector<std::string> { "file", "kept" };
        EXPECT_EQ (namesIn (folder.folder), left);
        ::close (held);
    }
}

TEST (PluginUntrustedFile, WhileARunLivesNoMoveReplacesItsInputsOrOtherOutputs)
{
    TempFolder folder;
    const auto file = [&folder] (const char* name) { return folder.file (name); };
    const auto path = [&file] (const char* name) { return file (name).getFullPathName().toStdString(); };
    const auto point = [&path] (const char* link, const char* at) {
        ::unlink (path (link).c_str());
        ASSERT_EQ (::symlink (at, path (link).c_str()), 0);
    };
    ASSERT_TRUE (file ("in.wav").replaceWithText ("input"));
    ASSERT_EQ (::link (path ("in.wav").c_str(), path ("hard.wav").c_str()), 0);
    point ("a.link", "a.json");
    point ("b.link", "b.json");
    {
        PluginUntrustedFile::RunFiles run;
        run.addInput (file ("in.wav"));
        run.addOutput (file ("a.link"), "Output A", "the file A");
        run.addOutput (file ("b.link"), "Output B", "the file B");
        ASSERT_EQ (run.check(), "");

        for (const char* input : { "in.wav", "hard.wav" })
        {
            point ("b.link", input);
            EXPECT_FALSE (PluginUntrustedFile::replaceWithBytes (file ("b.link"), "report", 6)) << input;
            ASSERT_TRUE (run.write (file ("a.link"), [] (juce::OutputStream& out) { out << "a"; }));
            ASSERT_TRUE (run.write (file ("b.link"), [] (juce::OutputStream& out) { out << "b"; }));
            EXPECT_EQ (run.commit(), "Output B is an input file, refused: " + file ("b.link").getFullPathName()) << input;
            EXPECT_FALSE (file ("a.json").exists()) << "all or none";
        }

        // Both re-pointed at one file, then one at the file moved into place for the other.
        point ("b.link", "a.json");
        ASSERT_TRUE (run.write (file ("a.link"), [] (juce::OutputStream& out) { out << "a"; }));
        ASSERT_TRUE (run.write (file ("b.link"), [] (juce::OutputStream& out) { out << "b"; }));
        EXPECT_EQ (run.commit(), "Output B is the file A, refused: " + file ("b.link").getFullPathName());
        EXPECT_FALSE (file ("a.json").exists());
        ASSERT_TRUE (run.write (file ("a.link"), [] (juce::OutputStream& out) { out << "a"; }));
        EXPECT_EQ (run.commit(), "");
        EXPECT_EQ (file ("a.json").loadFileAsString(), "a");
        EXPECT_FALSE (PluginUntrustedFile::replaceWithBytes (file ("b.link"), "b", 1));
        EXPECT_EQ (file ("a.json").loadFileAsString(), "a");
        EXPECT_TRUE (PluginUntrustedFile::replaceWithBytes (file ("a.link"), "A", 1)) << "an output may be written again";
    }
    EXPECT_EQ (file ("in.wav").loadFileAsString(), "input");
    EXPECT_TRUE (hiddenNames (folder.folder).empty());

    // The inputs are the run's only while it lives.
    point ("b.link", "in.wav");
    EXPECT_TRUE (PluginUntrustedFile::replaceWithBytes (file ("b.link"), "report", 6));
}

// Folders named in bytes that are no UTF-8 are made and written in as they are named. Before,
// the folder made was another one, named in the bytes of the replacement character's code.
TEST (PluginPaths, NamesThatAreNoUtf8KeepTheirBytes)
{
    TempFolder folder;
    const auto base = folder.folder.getFullPathName().toStdString();
    const auto bytes = base + "/new\xff/deeper\xfe/r.json";
    const auto target = juce::File (pathFromBytes (bytes.data(), bytes.size()));
    PluginUntrustedFile::MadeFolders made;
    ASSERT_TRUE (PluginUntrustedFile::makeFolders (target.getParentDirectory(), made));
    made.keep();
    ASSERT_TRUE (PluginUntrustedFile::replaceWithBytes (target, "report", 6));
    struct stat info {};
    EXPECT_EQ (::stat (bytes.c_str(), &info), 0);

    // Through a link named in such bytes, and from a working folder named in them.
    ASSERT_EQ (::symlink ((base + "/new\xff").c_str(), (base + "/link\xff").c_str()), 0);
    const auto throughLink = base + "/link\xff/deeper\xfe/other.json";
    EXPECT_EQ (systemPath (canonicalPath (juce::File (pathFromBytes (throughLink.data(), throughLink.size())))),
               systemPath (canonicalPath (target.getSiblingFile ("other.json"))));
    const auto previous = juce::File::getCurrentWorkingDirectory();
    ASSERT_EQ (::chdir ((base + "/new\xff").c_str()), 0);
    const auto relative = systemPath (resolvePath ("x.json").getFullPathName());
    previous.setAsCurrentWorkingDirectory();
    EXPECT_EQ (relative, base + "/new\xff/x.json");
    EXPECT_EQ (systemPath (resolvePath (pathFromBytes ("~/x\xff", 4)).getFullPathName()), std::string (std::getenv ("HOME")) + "/x\xff");
    const auto names = [&base] (const std::string& at) {
        std::vector<std::string> found;
        if (DIR* listing = ::opendir ((base + at).c_str()))
        {
            while (const auto* entry = ::readdir (listing))
                if (entry->d_name[0] != '.')
                    found.emplace_back (entry->d_name);
            ::closedir (listing);
        }
        std::sort (found.begin(), found.end());
        return found;
    };
    EXPECT_EQ (names (""), (std::vector<std::string> { "link\xff", "new\xff" }));
    EXPECT_EQ (names ("/new\xff"), std::vector<std::string> { "deeper\xfe" });
    ::unlink (bytes.c_str());
    ::unlink ((base + "/link\xff").c_str());
    ::rmdir ((base + "/new\xff/deeper\xfe").c_str());
    ::rmdir ((base + "/new\xff").c_str());
}

TEST (PluginCommandLine, HostileInputListsContributeNothing)
{
    TempFolder folder;
    const auto audio = folder.file ("a.wav");
    ASSERT_TRUE (audio.replaceWithText ("not measured here"));
    qiv::test::hostile::writeInputLists (folder.folder, audio.getFullPathName().toStdString());

    juce::StringArray names { "fifo.json", "folder.json", "missing.json", "/dev/zero" };
    for (const auto& c : qiv::test::hostile::inputListCases (audio.getFullPathName().toStdString()))
        names.add (c.name + ".json");
    for (const auto& name : names)
    {
        SCOPED_TRACE (name);
        EXPECT_TRUE (readInputListJson (folder.file (name)).isVoid());
        juce::StringArray paths { "kept" };
        readInputPathsFile (paths, folder.file (name));
        EXPECT_EQ (paths, juce::StringArray ("kept"));
    }

    // A sound list of many paths, repeats skipped (exact text).
    juce::Array<juce::var> list;
    for (int i = 0; i < 60000; ++i)
        list.add ("f" + juce::String (i % 50000) + ".wav");
    list.add ("F1.wav");
    ASSERT_TRUE (folder.file ("many.json").replaceWithText (juce::JSON::toString (list)));
    juce::StringArray paths { "f7.wav" };
    readInputPathsFile (paths, folder.file ("many.json"));
    ASSERT_EQ (paths.size(), 50001);
    EXPECT_EQ (paths[0], "f7.wav");
    EXPECT_EQ (paths[1], "f0.wav");
    EXPECT_EQ (paths[50000], "F1.wav");
}

TEST (PluginCommandLine, MutatedInputListsNeverFault)
{
    TempFolder folder;
    const auto file = folder.file ("list.json");
    const std::vector<std::string> seeds { "[\"a.wav\", \"sub/b.flac\", \"../c d.wav\"]", "{\"a.wav\": 1, \"b.wav\": [2]}",
                                           "[\"\\u00e9\\n\", \" x \", \"\\\"q\\\"\"]" };
    qiv::test::Mutator mutator (20, { "[", "]", "{", "}", "\"", "\\", ",", ":", "\\u0000", "\\ud800", "null", "1e999", "[\"", "\xff" });

    const int runs = qiv::test::mutationRuns (2000);
    int accepted = 0;
    for (int run = 0; run < runs; ++run)
    {
        const auto text = mutator.mutate (seeds[(std::size_t) run % seeds.size()]);
        ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
        const auto parsed = readInputListJson (file);
        if (! parsed.isVoid())
        {
            ++accepted;
            ASSERT_TRUE (PluginUntrustedJson::isSafeToParse (PluginUntrustedFile::textOf (juce::MemoryBlock (text.data(), text.size()))))
                << "run " << run;
        }
        juce::StringArray paths;
        readInputPathsFile (paths, file);
        auto unique = paths;
        unique.removeDuplicates (false);
        ASSERT_EQ (unique.size(), paths.size()) << "run " << run;
    }
    std::cout << "[ mutation ] input lists: " << runs << " runs, " << accepted << " parsed\n";
    EXPECT_GT (accepted, 0) << "the mutations keep some lists sound";
}

// One pass over the arguments finds the first named option given with two values; a repeat with
// the same value, and any option not named (file lists, automation), may repeat.
TEST (PluginCommandLine, AnOptionGivenTwiceWithDifferentValuesIsNamed)
{
    const juce::StringArray single { "--out", "--rate" };
    const struct
    {
        juce::StringArray arguments;
        const char* conflict;
    } cases[] = {
        { { "--out=a", "--out=b" }, "Option --out is given more than once with different values: a, b" },
        { { "--out=a", "--in=x", "--in=y", "--rate=1", "--out=a", "--rate=2" }, "Option --rate is given more than once with different values: 1, 2" },
        { { "--out", "a", "--out=b" }, "Option --out is given more than once with different values: a, b" },
        { { "--out=a", "--out" }, "Option --out is given more than once with different values: a, " },
        { { "--out=a", "--out=a", "--out", "a", "--in=x", "--in=y" }, "" },
        { { "--outer=a", "--out=b", "--output=c" }, "" },
        { { "--rate", "--out=a", "--rate" }, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (findConflictingRepeat (juce::ArgumentList ("qiv", c.arguments), single), juce::String (c.conflict))
            << c.arguments.joinIntoString (" ");
}

TEST (PluginPaths, CanonicalPathsFollowLinksToFilesNotWrittenYet)
{
    TempFolder folder;
    const auto path = [&folder] (const char* name) { return folder.file (name).getFullPathName(); };
    ASSERT_TRUE (folder.file ("sub").createDirectory().wasOk());
    ASSERT_EQ (::symlink ("report.json", path ("link.csv").toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("link.csv", path ("link2.csv").toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("../report.json", path ("sub/up.csv").toRawUTF8()), 0);
    ASSERT_EQ (::symlink (path ("gone/report.json").toRawUTF8(), path ("absolute.csv").toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("loop-b", path ("loop-a").toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("loop-a", path ("loop-b").toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("caf\xe9.json", path ("latin1.csv").toRawUTF8()), 0); // a target named in another encoding

    const auto canonical = [&folder] (const char* name) { return canonicalPath (folder.file (name)); };
    const auto report = canonical ("report.json");
    EXPECT_TRUE (report.endsWith ("/report.json"));
    EXPECT_EQ (canonical ("link.csv"), report);
    EXPECT_EQ (canonical ("link2.csv"), report);
    EXPECT_EQ (canonical ("sub/up.csv"), report);
    EXPECT_EQ (canonical ("absolute.csv"), canonical ("gone/report.json"));
    EXPECT_TRUE (canonical ("loop-a").isNotEmpty()) << "a loop of links ends";
    EXPECT_EQ (canonical ("sub/../new.csv"), canonical ("new.csv"));
    const auto latin1 = canonicalPath (folder.folder.getChildFile (pathFromBytes ("caf\xe9.json", 9)));
    EXPECT_EQ (canonical ("latin1.csv"), latin1);
    EXPECT_EQ (systemPath (latin1), systemPath (canonicalPath (folder.folder)) + "/caf\xe9.json");
}

// A name's bytes that are not UTF-8 are shown as "\xFF" escapes: the text is valid UTF-8, and names
// that differ only in such bytes still read differently. Before, the carried U+DCFF went out as the
// three bytes ED B3 BF (no UTF-8, and naming no file) or as a lone "\udcff" escape in JSON.
TEST (PluginShownText, BytesOfANameThatAreNotUtf8ShowAsEscapes)
{
    const auto fromBytes = [] (const std::string& bytes) { return pathFromBytes (bytes.data(), bytes.size()); };
    const std::pair<juce::String, std::string> cases[] = {
        { fromBytes ("/tmp/a b.wav"), "/tmp/a b.wav" },
        { fromBytes ("/tmp/caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5.wav"), "/tmp/caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5.wav" },
        { fromBytes ("/tmp/\xff\xfe.wav"), "/tmp/\\xFF\\xFE.wav" },
        { fromBytes ("/tmp/\xfe\xff.wav"), "/tmp/\\xFE\\xFF.wav" },
        { fromBytes ("caf\xe9 \x80\xc3"), "caf\\xE9 \\x80\\xC3" },
        { fromBytes ("\xed\xb3\xbf"), "\\xED\\xB3\\xBF" }, // the bytes of an encoded surrogate are three bytes
        { juce::String::charToString (0xd800) + "a" + juce::String::charToString (0xdc7f), "\xef\xbf\xbd"
                                                                                           "a"
                                                                                           "\xef\xbf\xbd" }, // stand for no byte
    };
    for (const auto& [text, shown] : cases)
    {
        SCOPED_TRACE (shown);
        const auto result = shownText (text);
        EXPECT_EQ (bytesOf (result), shown);
        EXPECT_TRUE (PluginUntrustedText::isWellFormedUtf8 (result.toRawUTF8(), result.getNumBytesAsUTF8()));
    }
    EXPECT_EQ (shownPath (juce::File (fromBytes ("/tmp/\xff"))), "/tmp/\\xFF");
}
