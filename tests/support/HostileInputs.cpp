/*
 * Builds hostile and damaged inputs for the program's readers, either as bytes or as files in a
 * folder. State cases come from one good XML text: `split` cuts it around its root element,
 * `Parts::with` reassembles it with extra attributes or content, and `framed` wraps the result in
 * the "VC2!" header with a declared byte count. Settings cases edit a good settings text by
 * replacing or appending VALUE elements. PNG images are put together chunk by chunk with their
 * CRCs. The write functions put each case into a folder next to FIFOs, folders or devices, and
 * `mutateSettingsFile` checks each mutated file is either kept as it is or set aside whole.
 */
#include "HostileInputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qiv::test::hostile
{
namespace
{
juce::String repeated (const juce::String& text, int times)
{
    return juce::String::repeatedString (text, times);
}

// Opens and then closes `levels` elements; for example, nested (2) gives "<a><a></a></a>".
juce::String nested (int levels)
{
    return repeated ("<a>", levels) + repeated ("</a>", levels);
}

/** The good text split around its root element: the start tag without its ">", the content
    and the end tag. */
struct Parts
{
    // The prolog is everything before the root's "<", and `startTag` stops before its ">" so that
    // attributes can still be appended.
    juce::String prolog, startTag, content, endTag;

    // Extra attributes follow the existing ones and `innerFirst` comes before the original
    // content. A self-closing root comes back with an explicit start and end tag.
    juce::String with (const juce::String& attributes, const juce::String& innerFirst = {}) const
    {
        return prolog + startTag + attributes + ">" + innerFirst + content + endTag;
    }
};

Parts split (const juce::String& xml)
{
    Parts parts;
    int rootStart = 0;
    // Skips each "<?" or "<!" (declarations, doctypes, comments) by searching again one character
    // further on. The loop ends at the first other "<", or at -1 when there is none.
    while ((rootStart = xml.indexOfChar (rootStart, '<')) >= 0 && (xml[rootStart + 1] == '?' || xml[rootStart + 1] == '!'))
        ++rootStart;
    jassert (rootStart >= 0);
    const int startEnd = xml.indexOfChar (rootStart, '>');
    // The name runs up to the first space, "/" or ">"; for example, "<STATE a=\"1\">" gives
    // "STATE".
    const auto name = xml.substring (rootStart + 1).initialSectionNotContaining (" />");
    parts.prolog = xml.substring (0, rootStart);
    parts.endTag = "</" + name + ">";
    // For a self-closing root such as `<STATE a="1"/>`, the character before ">" is "/". The start
    // tag then drops it, and the content stays empty.
    if (xml[startEnd - 1] == '/')
    {
        parts.startTag = xml.substring (rootStart, startEnd - 1);
    }
    else
    {
        parts.startTag = xml.substring (rootStart, startEnd);
        // Cutting at the last end tag keeps any nested elements of the same name inside the
        // content.
        parts.content = xml.substring (startEnd + 1, xml.lastIndexOf (parts.endTag));
    }
    return parts;
}

/** The root with the attribute set to `value` (added when missing). */
juce::String withAttribute (const juce::String& xml, const juce::String& name, const juce::String& value)
{
    const auto parts = split (xml);
    // The leading space and the `="` stop a longer name that ends the same way, such as "
    // xblockSize", from matching.
    const auto key = " " + name + "=\"";
    const int at = parts.startTag.indexOf (key);
    if (at < 0)
        return parts.with (key + value + "\"");
    const int valueStart = at + key.length();
    auto changed = parts;
    // Replaces only the text between the opening quote and the next quote. For example,
    // `editorWidth="800"` replaces 3 characters with "-1".
    changed.startTag = parts.startTag.replaceSection (valueStart, parts.startTag.indexOfChar (valueStart, '"') - valueStart, value);
    return changed.with ({});
}

// Layout: "VC2!", the count in little-endian order on any host, then `size` bytes of text. The
// count is given separately so that a case can claim more bytes than follow.
juce::MemoryBlock framed (juce::uint32 declaredCount, const void* text, size_t size)
{
    juce::MemoryBlock block ("VC2!", 4);
    const auto count = juce::ByteOrder::swapIfBigEndian (declaredCount);
    block.append (&count, 4);
    block.append (text, size);
    return block;
}
} // namespace

juce::MemoryBlock stateBlock (const juce::String& xmlText)
{
    const auto size = xmlText.getNumBytesAsUTF8();
    // The count excludes the terminating zero, but the zero is written too, as the frame described
    // in the header expects.
    return framed ((juce::uint32) size, xmlText.toRawUTF8(), size + 1);
}

std::vector<StateCase> stateCases (const juce::String& goodXml, const juce::String& cutAfter)
{
    const auto parts = split (goodXml);
    // Every case starts from this rebuilt text, so a self-closing root has already been expanded
    // to start and end tags.
    const auto good = parts.with ({});
    // For example, "</STATE>" becomes "STATE>" after dropping two characters and then "STATE".
    const auto root = parts.endTag.substring (2).dropLastCharacters (1);
    const auto* utf8 = good.toRawUTF8();
    const auto size = good.getNumBytesAsUTF8();

    std::string attributeList;
    juce::String manyAttributes;
    // Builds the 100000 attributes once. The copy taken at i == 2999 holds the first 3000 of them,
    // x0 to x2999.
    for (int i = 0; i < 100000; ++i)
    {
        attributeList += " x" + std::to_string (i) + "=\"1\"";
        if (i == 2999)
            manyAttributes = attributeList;
    }
    const juce::String tooManyAttributes (attributeList);

    const auto cutKey = " " + cutAfter + "=\"";
    // `cutValue` is the index just after the opening quote of `cutAfter`'s value. `cut` then ends
    // with that value's closing quote.
    const int cutValue = good.indexOf (cutKey) + cutKey.length();
    const auto cut = good.substring (0, good.indexOfChar (cutValue, '"') + 1);

    // Nesting counts include the root: nested (31) inside it makes 32 levels. The truncated and
    // "count-top-bit" cases keep the count of the whole text while giving fewer bytes or setting
    // bit 31. The "oversized" case is a 33 MiB comment.
    std::vector<StateCase> cases {
        { "nested-32", stateBlock (parts.with ({}, nested (31))), true },
        { "nested-33", stateBlock (parts.with ({}, nested (32))), false },
        { "nested-100000", stateBlock (parts.with ({}, nested (100000))), false },
        { "attributes-3000", stateBlock (parts.with (manyAttributes)), true },
        { "attributes-100000", stateBlock (parts.with (tooManyAttributes)), false },
        { "entities-60000", stateBlock (parts.with (" note=\"" + repeated ("&amp;", 60000) + "\"")), true },
        { "entities-200000", stateBlock (parts.with (" note=\"" + repeated ("&amp;", 200000) + "\"")), false },
        { "doctype", stateBlock (parts.prolog + "<!DOCTYPE a>" + good.substring (parts.prolog.length())), false },
        { "truncated-after-attribute", framed ((juce::uint32) size, cut.toRawUTF8(), cut.getNumBytesAsUTF8()), false },
        { "truncated-half", framed ((juce::uint32) size, utf8, size / 2), false },
        { "truncated-before-end-tag", stateBlock (good.dropLastCharacters (parts.endTag.length())), false },
        { "end-tag-misnamed", stateBlock (good.dropLastCharacters (parts.endTag.length()) + "</a>"), false },
        { "text-after-root", stateBlock (good + "<a/>"), false },
        { "count-top-bit", framed (0x80000000u | (juce::uint32) size, utf8, size + 1), false },
        { "arrangement-nested-100000",
          stateBlock (withAttribute (good, "channelArrangementOverride", repeated ("[", 100000) + repeated ("]", 100000))), true },
        { "editor-size-out-of-range", stateBlock (withAttribute (withAttribute (good, "editorWidth", "-1"), "editorHeight", "2147483647")), true },
        { "oversized", stateBlock (parts.with ({}, "<!--" + repeated ("x", 33 * 1024 * 1024) + "-->")), false },
        // Another root, in letter case only: the processor would take nothing from it.
        { "root-in-other-case", stateBlock (good.replace ("<" + root, "<" + root.toLowerCase()).replace ("</" + root + ">", "</" + root.toLowerCase() + ">")), false },
        // XML allows an attribute once; JUCE's tree would keep both, the second one unread.
        { "attribute-repeated", stateBlock (parts.with (" " + cutAfter + "=\"nan\"")), false },
        // Values that are no numbers a parameter can take: dropped one by one, and named.
        { "values-not-numbers", stateBlock (withAttribute (withAttribute (good, "blockSize", "nan"), "historyLength", "1e400")), true },
    };
    return cases;
}

std::vector<ListCase> inputListCases (const std::string& audioPath)
{
    // The JSON form carries the surrounding quotes, so dropping the last character in
    // "list-unterminated-string" removes the closing quote.
    const auto path = juce::JSON::toString (juce::String (audioPath)).toStdString();
    return {
        { "list-nested-100000", std::string (100000, '[') + std::string (100000, ']') },
        { "list-oversized", "[" + path + std::string (4 * 1024 * 1024, ' ') + "]" },
        { "list-trailing-text", "[" + path + "] x" },
        { "list-unterminated-string", "[" + path.substr (0, path.size() - 1) + "]" },
    };
}

std::vector<SettingsCase> settingsCases (const std::string& goodText)
{
    // Appended values go just before the last "</PROPERTIES>".
    const auto end = goodText.rfind ("</PROPERTIES>");
    jassert (end != std::string::npos);
    const auto appended = [&] (const std::string& value) { return goodText.substr (0, end) + value + goodText.substr (end); };
    // The value in place of the file's own value of its name (a key given twice is damage of its own).
    const auto withValue = [&] (const std::string& value) {
        // The name is everything up to and including the second quote; for example, `<VALUE
        // name="presets"`.
        const auto name = value.substr (0, value.find ('"', value.find ('"') + 1) + 1);
        const auto start = goodText.find (name);
        if (start == std::string::npos)
            return appended (value);
        // The replaced span runs to the next "<VALUE " or to the closing root, so an element with
        // children, such as audioSetup, is removed whole.
        const auto next = std::min (goodText.find ("<VALUE ", start + 1), end);
        return goodText.substr (0, start) + value + goodText.substr (next);
    };
    const auto presets = [&] (const std::string& json) {
        // The JSON quotes become &quot; so that the JSON fits inside the val attribute.
        return withValue ("<VALUE name=\"presets\" val=\"" + juce::String (json).replace ("\"", "&quot;").toStdString() + "\"/>");
    };
    const auto times = [] (const std::string& piece, int count) {
        std::string text;
        text.reserve (piece.size() * (std::size_t) count);
        for (int i = 0; i < count; ++i)
            text += piece;
        return text;
    };

    juce::MemoryBlock zipped;
    {
        juce::MemoryOutputStream out (zipped, false);
        juce::GZIPCompressorOutputStream gzip (out);
        gzip.writeInt (0x7fffffff);
        for (int i = 0; i < 1 << 20; ++i)
            gzip.writeString ("k");
    }

    // Cases default to damaged; those marked false must be read with their values kept.
    return {
        // Markup: the toolkit's reader recurses per element, and appends every reference alone.
        { "xml-nested-100000", withValue ("<VALUE name=\"deep\">" + times ("<a>", 100000) + times ("</a>", 100000) + "</VALUE>") },
        { "xml-nested-30", withValue ("<VALUE name=\"deep\">" + times ("<a>", 30) + times ("</a>", 30) + "</VALUE>"), false },
        { "entities-200000", withValue ("<VALUE name=\"exportPattern\" val=\"" + times ("&quot;", 200000) + "\"/>"), false },
        { "json-string-of-200000-quotes", withValue ("<VALUE name=\"presets\" val=\"{&quot;presets&quot;: [{&quot;name&quot;: &quot;" + times ("\\&quot;", 200000) + "&quot;}]}\"/>"),
          false },
        { "xml-value-over-64-kib", withValue ("<VALUE name=\"audioSetup\"><DEVICESETUP deviceType=\"" + std::string (70000, 'x') + "\"/></VALUE>") },
        { "attribute-repeated", withValue ("<VALUE name=\"exportPattern\" val=\"a\" val=\"b\"/>") },
        // One byte that is not UTF-8 would have the whole file read as Windows-1252.
        { "byte-not-utf8", withValue ("<VALUE name=\"exportPattern\" val=\"\xff\"/>") },
        { "truncated-half", goodText.substr (0, goodText.size() / 2) },
        { "doctype", "<!DOCTYPE PROPERTIES>" + goodText },
        { "other-root", "<STATE/>" },
        { "empty", "", false },
        // Values: a stored document that is not JSON would be replaced by the built-in one.
        { "json-nested-100000", withValue ("<VALUE name=\"presets\" val=\"" + std::string (100000, '[') + std::string (100000, ']') + "\"/>") },
        { "json-unterminated", withValue ("<VALUE name=\"themes\" val=\"{&quot;themes&quot;: [\"/>") },
        // Values the parser takes whose user entries the merge would drop unseen.
        { "presets-list-an-object", presets (R"({"presets": {"name": "Mine", "user": true}})") },
        { "presets-key-twice", presets (R"({"presets": [{"name": "Mine", "user": true}], "presets": []})") },
        { "value-given-twice", appended ("<VALUE name=\"presets\" val=\"[]\"/>") },
        { "presets-key-in-several-objects", presets (R"({"presets": [{"name": "Mine", "user": true}, {"name": "Too", "user": true}]})"), false },
        // A list where an object belongs (the toolkit's var calls a list an object too).
        { "presets-entry-a-list", presets (R"({"presets": [{"name": "Mine", "user": true}, [{"name": "Too", "user": true}]]})") },
        { "themes-entry-a-list", withValue ("<VALUE name=\"themes\" val=\"{&quot;themes&quot;: [[]]}\"/>") },
        { "default-preset-a-list", withValue ("<VALUE name=\"defaultPreset\" val=\"[{&quot;name&quot;: &quot;Mine&quot;}]\"/>") },
        { "arrangement-defaults-a-list",
          withValue ("<VALUE name=\"channelArrangementDefaults\" val=\"{&quot;channelArrangementDefaults&quot;: [1]}\"/>") },
        // The toolkit's binary forms: a count it loops over, and a compressed stream.
        { "binary-count-2^31", std::string ("PROP\xff\xff\xff\x7f", 8) },
        { "binary-compressed", "CPRP" + std::string (static_cast<const char*> (zipped.getData()), zipped.getSize()) },
    };
}

std::string bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

int mutateSettingsFile (const juce::File& file, const std::string& good, Mutator& mutator, int runs, const std::function<void()>& open)
{
    const auto aside = file.getSiblingFile (file.getFileName() + ".damaged");
    int damaged = 0;
    for (int run = 0; run < runs; ++run)
    {
        const auto text = mutator.mutate (good);
        if (! file.replaceWithData (text.data(), text.size()))
            ADD_FAILURE() << "run " << run << ": not written";
        open();
        if (aside.exists())
        {
            ++damaged;
            // A file set aside must match the written bytes exactly. It is then deleted so that
            // the next run starts without it.
            EXPECT_TRUE (bytesOf (aside) == text) << "run " << run << ": set aside whole";
            aside.deleteFile();
        }
        else
        {
            EXPECT_TRUE (bytesOf (file) == text) << "run " << run << ": read, not rewritten";
        }
        // Stops at the first run that fails, or when the test already has a failure, so one defect
        // is reported once rather than in every later run.
        if (::testing::Test::HasFailure())
            break;
    }
    return damaged;
}

void makeSpecialSettingsFile (const juce::File& file, SpecialSettings kind)
{
    // The parent folder must exist first, or mkfifo, the directory and open would fail. Their
    // results are not checked.
    file.getParentDirectory().createDirectory();
    const auto path = file.getFullPathName();
    switch (kind)
    {
        case SpecialSettings::fifo: ::mkfifo (path.toRawUTF8(), 0600); break;
        case SpecialSettings::folder: file.createDirectory(); break;
        case SpecialSettings::oversized:
            // Sparse: the size is all a reader sees before it refuses the file.
            if (const int fd = ::open (path.toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600); fd >= 0)
            {
                // Extends the file to 65 MiB without writing data, so the file is sparse.
                [[maybe_unused]] const int truncated = ::ftruncate (fd, (off_t) 65 * 1024 * 1024);
                ::close (fd);
            }
            break;
    }
}

namespace
{
std::uint32_t crc32 (const std::string& bytes)
{
    // Bitwise reflected CRC-32 with polynomial 0xedb88320, as PNG uses. `0u - (crc & 1u)` is all
    // ones when the low bit is set and zero otherwise, so the step needs no branch.
    std::uint32_t crc = 0xffffffffu;
    for (const char c : bytes)
    {
        crc ^= (std::uint8_t) c;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void putBigEndian (std::string& out, std::uint32_t value)
{
    // Most significant byte first, as PNG stores its numbers.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back ((char) (value >> shift));
}

std::string pngChunk (const char* type, const std::string& body)
{
    std::string out;
    // The length counts only the body, while the CRC covers the type and the body.
    putBigEndian (out, (std::uint32_t) body.size());
    const auto typed = std::string (type, 4) + body;
    out += typed;
    putBigEndian (out, crc32 (typed));
    return out;
}
} // namespace

std::string pngImage (int width, int height, int rows)
{
    std::string header;
    putBigEndian (header, (std::uint32_t) width);
    putBigEndian (header, (std::uint32_t) height);
    header += std::string ("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB, no interlace

    juce::MemoryOutputStream compressed;
    {
        juce::GZIPCompressorOutputStream zlib (compressed, 9);
        // Each row is filter byte 0 followed by width × 3 grey bytes; for a width of 64, that is
        // 193 bytes.
        const std::string row = '\0' + std::string ((std::size_t) width * 3, '\x80');
        // A negative `rows` writes every row, and 0 gives an empty stream.
        for (int y = 0; y < (rows < 0 ? height : rows); ++y)
            zlib.write (row.data(), row.size());
    }
    return std::string ("\x89PNG\r\n\x1a\n", 8) + pngChunk ("IHDR", header)
         + pngChunk ("IDAT", std::string (static_cast<const char*> (compressed.getData()), compressed.getDataSize()))
         + pngChunk ("IEND", {});
}

std::vector<ImageCase> damagedImageCases()
{
    std::vector<ImageCase> cases;
    auto wrongCrc = pngImage (64, 64);
    // IEND is 12 bytes (length, type, CRC), so size − 13 is the last byte of the IDAT chunk's CRC.
    wrongCrc[wrongCrc.size() - 13] ^= 0x55; // the last byte of the IDAT chunk's CRC
    cases.push_back ({ "crc-wrong", wrongCrc });
    const auto whole = pngImage (64, 64);
    cases.push_back ({ "cut-short", whole.substr (0, whole.size() / 2) });
    // The header claims 30000 × 30000 × 3 bytes of pixels, but only 4 rows are compressed. The
    // 1000000-wide case still builds a 3 MB row string, although it writes no rows.
    cases.push_back ({ "claims-30000x30000", pngImage (30000, 30000, 4) });
    cases.push_back ({ "claims-1000000x1000000", pngImage (1000000, 1000000, 0) });
    return cases;
}

void writeStateFiles (const juce::File& folder, const juce::String& goodXml, const juce::String& cutAfter)
{
    // Each case goes to "<name>.state"; write failures are not checked.
    for (const auto& c : stateCases (goodXml, cutAfter))
        folder.getChildFile (c.name + ".state").replaceWithData (c.bytes.getData(), c.bytes.getSize());
    ::mkfifo (folder.getChildFile ("fifo.state").getFullPathName().toRawUTF8(), 0600);
}

std::vector<std::string> makeSpecialTargets (const juce::File& folder)
{
    std::vector<std::string> names { "fifo.out", "folder.out" };
    ::mkfifo (folder.getChildFile ("fifo.out").getFullPathName().toRawUTF8(), 0600);
    folder.getChildFile ("folder.out").createDirectory();
    // "device.out" is listed only when mknod succeeds, which needs the privilege to create device
    // nodes.
    if (::mknod (folder.getChildFile ("device.out").getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (1, 3)) == 0)
        names.push_back ("device.out");
    return names;
}

void writeWavClaiming (const juce::File& file, juce::uint32 claimedBytes, int actualBytes)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // 36 is the header bytes after this field: "WAVE", the 8-byte fmt chunk header with its
    // 16-byte body, and the 8-byte data header. The casts keep the bit pattern of large claims.
    out.writeInt ((int) (36 + claimedBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1); // integer PCM
    out.writeShort (2);
    out.writeInt (44100);
    out.writeInt (44100 * 4);
    // A block align of 4 is 2 channels × 2 bytes, and it gives the byte rate of 44100 × 4.
    out.writeShort (4);
    out.writeShort (16);
    out.write ("data", 4);
    out.writeInt ((int) claimedBytes);
    out.writeRepeatedByte (0, (size_t) actualBytes);
    file.getParentDirectory().createDirectory();
    file.replaceWithData (out.getData(), out.getDataSize());
}

juce::File pathOfLength (const juce::File& folder, int length, const juce::String& name)
{
    auto path = folder.getFullPathName();
    // The final path is the folders, then "/", then the name. So the folders must end at `length`
    // − 1 − the name's bytes.
    const int end = length - 1 - (int) name.getNumBytesAsUTF8(); // the folders end here, before "/name"
    for (int remaining = end - (int) path.getNumBytesAsUTF8(); remaining > 0;)
    {
        // "/" and the folder's name; a single byte is never left over for the last one.
        int take = std::min (201, remaining);
        // Each step adds take bytes: "/" plus take − 1 "d"s, so a folder name has at most 200
        // bytes. A leftover of 1 would be a lone "/", so take shrinks; for example, 202 remaining
        // gives 200 then 2 ("/d").
        if (remaining - take == 1)
            --take;
        path << "/" << juce::String::repeatedString ("d", take - 1);
        remaining -= take;
    }
    // A folder path already longer than `end` skips the loop and trips this assertion.
    jassert ((int) path.getNumBytesAsUTF8() == end);
    juce::File (path).createDirectory();
    return juce::File (path + "/" + name);
}

void writeInputLists (const juce::File& folder, const std::string& audioPath)
{
    for (const auto& c : inputListCases (audioPath))
        folder.getChildFile (c.name + ".json").replaceWithData (c.text.data(), c.text.size());
    ::mkfifo (folder.getChildFile ("fifo.json").getFullPathName().toRawUTF8(), 0600);
    folder.getChildFile ("folder.json").createDirectory();
}
} // namespace qiv::test::hostile
