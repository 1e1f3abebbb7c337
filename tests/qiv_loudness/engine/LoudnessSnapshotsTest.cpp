/*
 * Exercises LoudnessSnapshots, which keeps one row per measurement set (Source, Normal, Target,
 * Output). Each row holds live bucket pointers, saved per-channel copies that share one bin count,
 * and per-channel pending flags that let the next live frame be copied. The early tests drive it
 * through setChannelBuckets, setPending, clearLive, copySnapshot and resize, and inspect the rows
 * from getMeasurementData through the saved helper. The later tests round-trip saved data through
 * ValueTree, XML and files. They also feed malformed trees, inconsistent base64 sizes, special
 * files and mutated text, and check that a refused input leaves the earlier snapshots untouched.
 */
#include <gtest/gtest.h>
#include "Mutator.h"
#include "TempFolder.h"

#include <qiv_loudness/engine/LoudnessSnapshots.h>

#include <cstdint>
#include <numeric>
#include <sys/stat.h>
#include <vector>

namespace
{
// Short aliases for the four measurement sets; static_cast<MeasurementType> (4) below lies outside
// them and must be ignored.
constexpr auto SRC = MEASUREMENT_TYPE_SOURCE;
constexpr auto NRM = MEASUREMENT_TYPE_NORMAL;
constexpr auto TRG = MEASUREMENT_TYPE_TARGET;
constexpr auto OUT = MEASUREMENT_TYPE_OUTPUT;

// Returns size consecutive values beginning at start, e.g. ramp (3, 100) gives {100, 101, 102};
// distinct starts make channels easy to tell apart in failures.
std::vector<std::int32_t> ramp (int size, std::int32_t start)
{
    std::vector<std::int32_t> v ((std::size_t) size);
    std::iota (v.begin(), v.end(), start);
    return v;
}

// Copies the saved buckets of one channel into a vector of row.saved.binCount values, or returns
// an empty vector when that channel has no saved pointer. It relies on every saved channel of a
// row holding exactly binCount values.
std::vector<std::int32_t> saved (const LoudnessSnapshots& s, MeasurementType set, int channel)
{
    const auto& row = s.getMeasurementData (set);
    // The channel index is not range-checked here, so callers keep it below the channel count set
    // by resize.
    const auto* p = row.saved.channelBuckets[(std::size_t) channel];
    return p == nullptr ? std::vector<std::int32_t> {} : std::vector<std::int32_t> (p, p + row.saved.binCount);
}

// Serialises each count as four little-endian bytes, the layout ValueTreeLayout expects from
// writeToValueTree, so tests can build binary channel properties by hand. For example 0x01020304
// becomes 04 03 02 01, and -2 becomes fe ff ff ff.
juce::MemoryBlock bytesOf (const std::vector<std::int32_t>& counts)
{
    juce::MemoryBlock block;
    for (auto c : counts)
        for (int shift = 0; shift < 32; shift += 8)
        {
            // Shifting the unsigned bit pattern makes negative counts split into bytes the same
            // way as positive ones.
            const auto byte = static_cast<char> ((static_cast<std::uint32_t> (c) >> shift) & 0xff);
            block.append (&byte, 1);
        }
    return block;
}

using qiv::test::TempFolder;
} // namespace

// clearLive must drop every live pointer and live bin count, while keeping saved copies and
// pending flags for the frames that follow.
TEST (LoudnessSnapshots, ClearingTheLivePointersKeepsSavedCopiesAndPendingCaptures)
{
    LoudnessSnapshots s;
    s.resize (2);
    auto live0 = ramp (8, 100), live1 = ramp (8, 200);
    s.setChannelBuckets (SRC, 0, 8, live0.data(), false);
    // Passing true stores a saved copy at once, as the Target check after clearLive shows.
    s.setChannelBuckets (TRG, 1, 8, live1.data(), true);
    // Arming happens after channel 0's frame, so nothing is captured yet and pending[0] survives
    // until the next frame.
    s.setPending (SRC, true);

    s.clearLive();
    for (auto set : { SRC, TRG })
    {
        const auto& row = s.getMeasurementData (set);
        EXPECT_EQ (row.live.binCount, 0);
        for (const auto* pointer : row.live.channelBuckets)
            EXPECT_EQ (pointer, nullptr);
    }
    EXPECT_EQ (saved (s, TRG, 1), ramp (8, 200));
    EXPECT_TRUE (s.getMeasurementData (SRC).pending[0]);

    // The next frame's pointer is taken as before and feeds the pending capture.
    s.setChannelBuckets (SRC, 0, 8, live0.data(), false);
    // The new frame both sets the live pointer again and completes the pending capture of channel
    // 0.
    EXPECT_EQ (s.getMeasurementData (SRC).live.channelBuckets[0], live0.data());
    EXPECT_EQ (saved (s, SRC, 0), ramp (8, 100));
}

// A live frame only records its pointer and bin count; it is copied into the saved row only while
// that channel is armed, and each capture clears the flag of that channel alone.
TEST (LoudnessSnapshots, LiveFramesCaptureOnlyWhenArmed)
{
    LoudnessSnapshots s;
    s.resize (2);
    auto live0 = ramp (8, 100), live1 = ramp (8, 200);

    s.setChannelBuckets (SRC, 0, 8, live0.data(), false);
    // The test keeps this reference and reads it after later calls, so it expects the same row
    // object to reflect later changes.
    const auto& row = s.getMeasurementData (SRC);
    EXPECT_EQ (row.live.channelBuckets[0], live0.data());
    EXPECT_EQ (row.live.binCount, 8);
    EXPECT_TRUE (saved (s, SRC, 0).empty());

    s.setPending (SRC, true);
    // The set is armed now, so this frame is copied: pending[0] clears, while channel 1 stays
    // armed until its own frame arrives.
    s.setChannelBuckets (SRC, 0, 8, live0.data(), false);
    EXPECT_EQ (saved (s, SRC, 0), ramp (8, 100));
    EXPECT_FALSE (row.pending[0]);
    EXPECT_TRUE (row.pending[1]);

    // The saved copy is independent of the live storage; a later frame of channel 1 leaves channel 0 alone.
    live0[3] = -7;
    // Changing live0 after the capture must not reach the saved copy, which still reads ramp (8,
    // 100) below.
    s.setChannelBuckets (SRC, 0, 8, live0.data(), false);
    // Channel 1 was still armed from the earlier setPending, so this frame captures ramp (8, 200)
    // and clears pending[1].
    s.setChannelBuckets (SRC, 1, 8, live1.data(), false);
    EXPECT_EQ (saved (s, SRC, 0), ramp (8, 100));
    EXPECT_EQ (saved (s, SRC, 1), ramp (8, 200));

    // Re-arming keeps the old snapshot until a frame replaces it.
    s.setPending (SRC, true);
    EXPECT_EQ (saved (s, SRC, 0), ramp (8, 100));
    // After re-arming, this frame replaces the snapshot, so the -7 written into live0 appears in
    // the saved copy.
    s.setChannelBuckets (SRC, 0, 8, live0.data(), false);
    EXPECT_EQ (saved (s, SRC, 0)[3], -7);

    // A capture without data or with an unusable size keeps the capture pending.
    s.setPending (SRC, true);
    // Null data, zero bins and one past maxBinCount are each refused; pending[1] stays set and the
    // previous saved copy stays in place.
    s.setChannelBuckets (SRC, 1, 8, nullptr, false);
    s.setChannelBuckets (SRC, 1, 0, live1.data(), false);
    s.setChannelBuckets (SRC, 1, LoudnessSnapshots::maxBinCount + 1, live1.data(), false);
    EXPECT_TRUE (row.pending[1]);
    EXPECT_EQ (saved (s, SRC, 1), ramp (8, 200));

    // Off clears the row; out-of-range channels and sets are ignored.
    s.setChannelBuckets (SRC, 2, 8, live0.data(), true);
    s.setChannelBuckets (SRC, -1, 8, live0.data(), true);
    s.setChannelBuckets (static_cast<MeasurementType> (4), 0, 8, live0.data(), true);
    // Disarming clears the whole saved row: the channel pointers, the bin count, the pending flags
    // and the owned storage.
    s.setPending (SRC, false);
    EXPECT_TRUE (saved (s, SRC, 0).empty());
    EXPECT_TRUE (saved (s, SRC, 1).empty());
    EXPECT_EQ (row.saved.binCount, 0);
    EXPECT_FALSE (row.pending[1]);
    EXPECT_TRUE (row.owned[0].empty());
}

// All saved channels of a row share one bin count. Saving a channel with a different count drops
// the other channels, so a reader that uses row.saved.binCount never walks past a shorter buffer.
TEST (LoudnessSnapshots, SavedChannelsAlwaysMatchTheRowBinCount)
{
    LoudnessSnapshots s;
    s.resize (3);
    const auto small = ramp (10, 1), large = ramp (20, 1);
    s.setChannelBuckets (TRG, 0, 10, small.data(), true);
    s.setChannelBuckets (TRG, 1, 10, small.data(), true);
    // Another geometry on channel 2: the channels of the old size go, no reader runs past their end.
    s.setChannelBuckets (TRG, 2, 20, large.data(), true);
    EXPECT_TRUE (saved (s, TRG, 0).empty());
    EXPECT_TRUE (saved (s, TRG, 1).empty());
    EXPECT_EQ (saved (s, TRG, 2), large);

    // Copying from the own storage is safe.
    const auto* own = s.getMeasurementData (TRG).saved.channelBuckets[2];
    // The source is the row's own saved buffer for channel 2, so the copy must still give the same
    // 20 values even though source and destination are the same storage.
    s.setChannelBuckets (TRG, 2, 20, own, true);
    EXPECT_EQ (saved (s, TRG, 2), large);
}

// copySnapshot gives the destination set its own copies, does nothing when the source set has
// nothing saved, and resize keeps the saved data of the channels that remain.
TEST (LoudnessSnapshots, ResizeAndCopyBetweenSets)
{
    LoudnessSnapshots s;
    s.resize (2);
    const auto a = ramp (16, 5), b = ramp (16, 50);
    s.setChannelBuckets (SRC, 0, 16, a.data(), true);
    s.setChannelBuckets (SRC, 1, 16, b.data(), true);
    s.setChannelBuckets (OUT, 1, 16, a.data(), true);

    // Copying a set onto itself must leave its data intact.
    s.copySnapshot (SRC, SRC);
    EXPECT_EQ (saved (s, SRC, 0), a);
    s.copySnapshot (SRC, TRG);
    EXPECT_EQ (saved (s, TRG, 0), a);
    EXPECT_EQ (saved (s, TRG, 1), b);
    // Different pointers show that Target received its own buffer instead of sharing Source's.
    EXPECT_NE (s.getMeasurementData (TRG).saved.channelBuckets[0], s.getMeasurementData (SRC).saved.channelBuckets[0]);
    s.copySnapshot (NRM, OUT);   // nothing saved in Normal: Output keeps its data
    EXPECT_EQ (saved (s, OUT, 1), a);

    // Growing moves the inner vectors: the saved pointers still show the same counts.
    s.resize (40);
    for (auto set : { SRC, NRM, TRG, OUT })
    {
        const auto& row = s.getMeasurementData (set);
        EXPECT_EQ (row.pending.size(), 40u);
        EXPECT_EQ (row.live.channelBuckets.size(), 40u);
        EXPECT_EQ (row.saved.channelBuckets.size(), 40u);
    }
    EXPECT_EQ (saved (s, SRC, 1), b);
    EXPECT_EQ (saved (s, TRG, 0), a);
    s.resize (1);
    EXPECT_EQ (s.getChannelCount(), 1);
    EXPECT_EQ (saved (s, SRC, 0), a);
    // A negative channel count clamps to zero channels.
    s.resize (-3);
    EXPECT_EQ (s.getChannelCount(), 0);
}

// writeToValueTree builds a "Snapshots" root with channelCount, plus one child per set that has a
// saved channel, named after the set. Each child carries binCount and one binary channel_N_buckets
// property per saved channel below the requested count.
TEST (LoudnessSnapshots, ValueTreeLayout)
{
    LoudnessSnapshots s;
    s.resize (3);
    const std::vector<std::int32_t> counts { 0x01020304, -2, 0, 7 };
    s.setChannelBuckets (TRG, 0, 4, counts.data(), true);
    s.setChannelBuckets (TRG, 2, 4, counts.data(), true);
    s.setChannelBuckets (SRC, 1, 4, counts.data(), true);

    // Full mode (false) writes every set that has data and omits measurementType.
    const auto tree = s.writeToValueTree (3, SRC, false);
    EXPECT_TRUE (tree.hasType ("Snapshots"));
    EXPECT_EQ ((int) tree.getProperty ("channelCount"), 3);
    EXPECT_FALSE (tree.hasProperty ("measurementType"));
    ASSERT_EQ (tree.getNumChildren(), 2);   // rows without a saved channel are left out
    EXPECT_TRUE (tree.getChild (0).hasType ("Source"));
    EXPECT_TRUE (tree.getChild (1).hasType ("Target"));

    const auto target = tree.getChild (1);
    EXPECT_EQ ((int) target.getProperty ("binCount"), 4);
    // The three properties are binCount plus channels 0 and 2, because channel 1 of Target has
    // nothing saved.
    EXPECT_EQ (target.getNumProperties(), 3);
    EXPECT_FALSE (target.hasProperty ("channel_1_buckets"));
    const auto* block = target.getProperty ("channel_2_buckets").getBinaryData();
    ASSERT_NE (block, nullptr);
    // Each count appears as four little-endian bytes: 0x01020304 gives 4, 3, 2, 1; -2 gives fe ff
    // ff ff; 0 and 7 follow.
    const std::vector<unsigned char> expected { 4, 3, 2, 1, 0xfe, 0xff, 0xff, 0xff, 0, 0, 0, 0, 7, 0, 0, 0 };
    ASSERT_EQ (block->getSize(), expected.size());
    EXPECT_EQ (std::vector<unsigned char> ((const unsigned char*) block->getData(), (const unsigned char*) block->getData() + block->getSize()), expected);

    // Single: one child and the set's name; a smaller channel count leaves channels out.
    const auto single = s.writeToValueTree (1, TRG, true);
    ASSERT_EQ (single.getNumChildren(), 1);
    EXPECT_EQ (single.getProperty ("measurementType").toString(), "Target");
    EXPECT_FALSE (single.getChild (0).hasProperty ("channel_2_buckets"));
    // Output has nothing saved, so the tree has no child but still records the set's name.
    const auto none = s.writeToValueTree (3, OUT, true);
    EXPECT_EQ (none.getNumChildren(), 0);
    EXPECT_EQ (none.getProperty ("measurementType").toString(), "Output");
}

// A full read resizes the target object from 6 channels to the stored 2 and restores Source and
// Output; channels absent from the file stay empty.
TEST (LoudnessSnapshots, StateRoundTripResizesToTheStoredChannelCount)
{
    LoudnessSnapshots original;
    original.resize (2);
    // 9002 bins per channel make binary properties of 36008 bytes each, so the round trip covers
    // large base64 attributes.
    const auto a = ramp (9002, -3), b = ramp (9002, 1000);
    original.setChannelBuckets (SRC, 0, 9002, a.data(), true);
    original.setChannelBuckets (SRC, 1, 9002, b.data(), true);
    original.setChannelBuckets (OUT, 1, 9002, a.data(), true);
    const auto xml = original.writeToValueTree (2, SRC, false).createXml();
    ASSERT_NE (xml, nullptr);

    LoudnessSnapshots restored;
    restored.resize (6);
    const auto other = ramp (9002, 7);
    restored.setChannelBuckets (TRG, 4, 9002, other.data(), true);
    restored.readFromValueTree (LoudnessSnapshots::treeFromXml (*xml), SRC, false);
    EXPECT_EQ (restored.getChannelCount(), 2);
    EXPECT_EQ (saved (restored, SRC, 0), a);
    EXPECT_EQ (saved (restored, SRC, 1), b);
    EXPECT_EQ (saved (restored, OUT, 1), a);
    EXPECT_TRUE (saved (restored, OUT, 0).empty());
    EXPECT_TRUE (saved (restored, TRG, 0).empty());
}

// readFromValueTree checks every part of a tree before using it. A channel is read only when its
// property holds binCount × 4 bytes, and a bad bin count, channel count or root leaves the old
// data as it was.
TEST (LoudnessSnapshots, MalformedTreesAreSkipped)
{
    const auto good = ramp (5, 10), old = ramp (5, 90);

    // Values are juce::var, so cases can pass numbers, text or binary blocks for each property.
    auto makeTree = [] (juce::var channelCount, juce::var binCount, juce::var channel0, juce::var channel1) {
        juce::ValueTree child ("Target");
        child.setProperty ("binCount", binCount, nullptr);
        child.setProperty ("channel_0_buckets", channel0, nullptr);
        child.setProperty ("channel_1_buckets", channel1, nullptr);
        juce::ValueTree root ("Snapshots");
        root.setProperty ("channelCount", channelCount, nullptr);
        root.appendChild (child, nullptr);
        return root;
    };
    // fits holds 5 counts (20 bytes), matching binCount 5; short1 holds 16 bytes and long1 holds
    // 24, so neither fits.
    const juce::var fits (bytesOf (good));
    const juce::var short1 (bytesOf (ramp (4, 10)));
    const juce::var long1 (bytesOf (ramp (6, 10)));

    struct Case
    {
        const char* what;
        juce::ValueTree tree;
        bool single;
        bool channel0Read, channel1Read;
        int channelsAfter;
    };
    // In single mode the Target child is read into Source and the channel count stays 2. A
    // declared count of 9 still reads only the 2 existing channels, a count of 1 reads only
    // channel 0, and a full read with an out-of-range count is refused outright.
    const Case cases[] = {
        { "matching", makeTree (2, 5, fits, fits), true, true, true, 2 },
        { "channel 1 short", makeTree (2, 5, fits, short1), true, true, false, 2 },
        { "channel 1 long", makeTree (2, 5, fits, long1), true, true, false, 2 },
        { "channel 1 text", makeTree (2, 5, fits, "AAAAAAAAAAAAAAAAAAAA"), true, true, false, 2 },
        { "bin count 0", makeTree (2, 0, bytesOf ({}), fits), true, false, false, 2 },
        { "bin count negative", makeTree (2, -5, fits, fits), true, false, false, 2 },
        { "bin count as text", makeTree (2, "five", fits, fits), true, false, false, 2 },
        { "single reads no more than the rows hold", makeTree (9, 5, fits, fits), true, true, true, 2 },
        { "single with one declared channel", makeTree (1, 5, fits, fits), true, true, false, 2 },
        { "negative channel count", makeTree (-1, 5, fits, fits), true, false, false, 2 },
        { "full: channel count too large", makeTree (1 << 30, 5, fits, fits), false, false, false, 2 },
        { "full: negative channel count", makeTree (-4, 5, fits, fits), false, false, false, 2 },
        { "wrong root", juce::ValueTree ("Snapshot").getOrCreateChildWithName ("Target", nullptr), true, false, false, 2 },
        { "invalid tree", juce::ValueTree(), true, false, false, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LoudnessSnapshots s;
        s.resize (2);
        // Both channels start with old, so a channel that was skipped shows up as old instead of
        // good.
        s.setChannelBuckets (SRC, 0, 5, old.data(), true);
        s.setChannelBuckets (SRC, 1, 5, old.data(), true);
        s.readFromValueTree (c.tree, SRC, c.single);
        EXPECT_EQ (s.getChannelCount(), c.channelsAfter);
        EXPECT_EQ (saved (s, SRC, 0), c.channel0Read ? good : old);
        EXPECT_EQ (saved (s, SRC, 1), c.channel1Read ? good : old);
    }

    // A full read keeps a channel whose data does not fit only when its size still matches.
    LoudnessSnapshots s;
    s.resize (2);
    const auto longer = ramp (8, 0);
    s.setChannelBuckets (TRG, 1, 8, longer.data(), true);
    // In this full read Target gets channel 0 from the file. Its existing 8-bin channel 1 is
    // dropped, because the row now has 5 bins and the file's channel 1 does not fit.
    s.readFromValueTree (makeTree (2, 5, fits, short1), SRC, false);
    EXPECT_EQ (saved (s, TRG, 0), good);
    EXPECT_TRUE (saved (s, TRG, 1).empty());
}

// exportToFile writes one set in single mode and fails without creating a file when nothing is
// saved; importFromFile reads into the set it is given and leaves data untouched whenever it
// returns false.
TEST (LoudnessSnapshots, FileExportAndImport)
{
    TempFolder temp;
    LoudnessSnapshots s;
    s.resize (2);

    const auto nothing = temp.file ("nothing.xml");
    EXPECT_FALSE (s.exportToFile (TRG, nothing));
    EXPECT_FALSE (nothing.exists());

    const auto a = ramp (14002, -500), b = ramp (14002, 3);
    s.setChannelBuckets (TRG, 0, 14002, a.data(), true);
    s.setChannelBuckets (TRG, 1, 14002, b.data(), true);
    const auto file = temp.file ("target.xml");
    ASSERT_TRUE (s.exportToFile (TRG, file));
    const auto text = file.loadFileAsString();
    // The export begins with a UTF-8 XML declaration followed by CRLF.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (text.contains ("measurementType=\"Target\""));

    // Exported from Target, imported into Source: the child's type does not matter in single mode.
    LoudnessSnapshots other;
    other.resize (2);
    EXPECT_TRUE (other.importFromFile (SRC, file));
    EXPECT_EQ (saved (other, SRC, 0), a);
    EXPECT_EQ (saved (other, SRC, 1), b);
    EXPECT_TRUE (saved (other, TRG, 0).empty());

    // Files that are not snapshots change nothing.
    struct Bad
    {
        const char* name;
        const char* content;
    };
    // Each bad file must be refused: non-XML bytes, an empty file, the wrong root element, and a
    // DOCTYPE whose entities expand.
    const Bad bad[] = {
        { "binary.xml", "\x01\x02\x03 not xml" },
        { "empty.xml", "" },
        { "other.xml", "<?xml version=\"1.0\"?><Presets channelCount=\"2\"><Target binCount=\"1\" base64:channel_0_buckets=\"4.AQAAAA\"/></Presets>" },
        { "entities.xml", "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
                          "<Snapshots channelCount=\"2\" measurementType=\"&b;\"><Target binCount=\"1\" base64:channel_0_buckets=\"4.AQAAAA\"/></Snapshots>" },
    };
    for (const auto& c : bad)
    {
        SCOPED_TRACE (c.name);
        const auto f = temp.file (c.name);
        f.replaceWithText (c.content);
        EXPECT_FALSE (other.importFromFile (SRC, f));
        EXPECT_EQ (saved (other, SRC, 0), a);
    }

    // Deep nesting would overflow the parser's stack; closing tags hidden in comments or CDATA
    // must not hide it.
    for (const char* hide : { "", "<!-- </a></a></a> -->", "<![CDATA[</a></a></a>]]>", "<x y='</a>'/>" })
    {
        // Each variant opens 200000 <a> elements after the root, with closing tags appearing only
        // inside a comment, CDATA section or attribute value, so the import must refuse the
        // nesting depth without being misled by them.
        SCOPED_TRACE (hide);
        juce::MemoryOutputStream deep;
        deep << "<Snapshots channelCount=\"2\">" << hide;
        for (int i = 0; i < 200000; ++i)
            deep << "<a>";
        const auto f = temp.file ("deep.xml");
        f.replaceWithText (deep.toString());
        EXPECT_FALSE (other.importFromFile (SRC, f));
    }

    // Comments, self-closing elements and a few levels of nesting are fine.
    const auto commented = temp.file ("commented.xml");
    // A comment before the root and unknown nested elements inside Source are accepted; the
    // channel holds the single count 42.
    commented.replaceWithText ("<?xml version=\"1.0\"?>\n<!-- <a><a><a> -->\n<Snapshots channelCount=\"1\">"
                               "<Source binCount=\"1\" base64:channel_0_buckets=\""
                               + bytesOf ({ 42 }).toBase64Encoding() + "\"><x><y/></x></Source></Snapshots>");
    EXPECT_TRUE (other.importFromFile (SRC, commented));
    EXPECT_EQ (saved (other, SRC, 0), std::vector<std::int32_t> { 42 });
    EXPECT_TRUE (saved (other, SRC, 1).empty()) << "another bin count drops the other channel";
    // A file that does not exist returns false and keeps the 42 that was imported just before.
    EXPECT_FALSE (other.importFromFile (SRC, temp.file ("missing.xml")));
    EXPECT_EQ (saved (other, SRC, 0), std::vector<std::int32_t> { 42 });
}

// A channel is read only when the size prefix and the decoded payload both agree with binCount.
// Sizes that are huge, negative, too large, mismatched, followed by extra data, empty or not
// numeric all leave the channel unread.
TEST (LoudnessSnapshots, Base64SizesFromTheFileAreNotTrusted)
{
    TempFolder temp;
    // JUCE's own base64 form: "<size>.<payload>"; the crafted ones lie about the payload's size.
    const auto one = bytesOf ({ 1 }).toBase64Encoding();
    const auto payload = one.fromFirstOccurrenceOf (".", false, false);
    ASSERT_TRUE (one.startsWith ("4."));
    struct Case
    {
        juce::String value;
        bool read;
    };
    const Case cases[] = {
        { one, true },
        { "2000000000." + payload, false },
        { "-1." + payload, false },
        { "18446744073709551615." + payload, false },
        { "8." + payload, false },
        { one + "AAAA", false },
        { "." + payload, false },
        { "4x." + payload, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        const auto f = temp.file ("crafted.xml");
        f.replaceWithText (juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Snapshots channelCount=\"1\" measurementType=\"Source\">"
                                         "<Source binCount=\"1\" base64:channel_0_buckets=\"")
                           + c.value + "\"/></Snapshots>");
        LoudnessSnapshots s;
        s.resize (1);
        // The root and child are sound, so the import succeeds even when the channel itself is
        // skipped; the saved check below tells the two outcomes apart.
        EXPECT_TRUE (s.importFromFile (SRC, f));
        EXPECT_EQ (saved (s, SRC, 0), c.read ? std::vector<std::int32_t> { 1 } : std::vector<std::int32_t> {});
    }

    // The same check guards trees built from any XML, e.g. a processor state.
    juce::XmlElement xml ("Snapshots");
    xml.setAttribute ("channelCount", 1);
    auto* child = xml.createNewChildElement ("Source");
    child->setAttribute ("binCount", 1);
    child->setAttribute ("base64:channel_0_buckets", "3000000000." + payload);
    const auto tree = LoudnessSnapshots::treeFromXml (xml);
    EXPECT_FALSE (tree.getChild (0).hasProperty ("channel_0_buckets"));
    EXPECT_EQ ((int) tree.getChild (0).getProperty ("binCount"), 1);
}

// Import refuses a FIFO, a directory and /dev/zero without reading them. It then imports many
// mutated copies of a real export, each of which must keep three channels, leave Target untouched
// when refused, and keep any saved bin count within range.
TEST (LoudnessSnapshots, ImportReadsOnlyRegularFilesAndSurvivesMutatedFiles)
{
    TempFolder temp;
    LoudnessSnapshots s;
    s.resize (3);
    const auto a = ramp (40, 7), b = ramp (40, -3);
    s.setChannelBuckets (SRC, 0, 40, a.data(), true);
    s.setChannelBuckets (SRC, 2, 40, b.data(), true);
    const auto file = temp.file ("source.xml");
    ASSERT_TRUE (s.exportToFile (SRC, file));

    // Special files are refused without being read (a FIFO would block, /dev/zero never end).
    ASSERT_EQ (::mkfifo (temp.file ("fifo.xml").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (temp.file ("folder.xml").createDirectory().wasOk());
    for (const auto& special : { temp.file ("fifo.xml"), temp.file ("folder.xml"), juce::File ("/dev/zero") })
    {
        EXPECT_FALSE (s.importFromFile (TRG, special)) << special.getFullPathName();
        EXPECT_TRUE (saved (s, TRG, 0).empty());
    }

    const auto seed = file.loadFileAsString().toStdString();
    // The token list holds fragments of the snapshot format plus stray bytes for the mutator to
    // splice into the seed text.
    qiv::test::Mutator mutator (22, { "<Source>", "</Source>", "<a>", "</a>", "<!--", "-->", "\"", "=", " binCount=\"", " channelCount=\"",
                                      " base64:channel_0_buckets=\"", " base64:channel_63_buckets=\"", "160.", "&amp;", "&#0;", "\xff" });
    const auto mutated = temp.file ("mutated.xml");
    const int runs = qiv::test::mutationRuns (2000);
    int imported = 0;
    for (int run = 0; run < runs; ++run)
    {
        const auto text = mutator.mutate (seed);
        ASSERT_TRUE (mutated.replaceWithData (text.data(), text.size()));
        const auto before = saved (s, TRG, 0);
        const bool ok = s.importFromFile (TRG, mutated);
        imported += ok ? 1 : 0;

        const auto& row = s.getMeasurementData (TRG);
        // Importing into a single set must never change the channel count, whatever the file
        // declares.
        ASSERT_EQ (row.getChannelCount(), 3) << "run " << run;
        if (! ok)
        {
            ASSERT_EQ (saved (s, TRG, 0), before) << "run " << run << ": a refused file changes nothing";
        }
        for (int c = 0; c < 3; ++c)
        {
            if (row.saved.channelBuckets[(std::size_t) c] != nullptr)
            {
                // Any saved channel must sit in a row whose bin count lies between 1 and
                // maxBinCount.
                ASSERT_TRUE (row.saved.binCount >= 1 && row.saved.binCount <= LoudnessSnapshots::maxBinCount) << "run " << run;
            }
        }
    }
    std::cout << "[ mutation ] snapshot files: " << runs << " runs, " << imported << " imported\n";
    // At least one mutated file has to import, so the accepting path is covered as well as the
    // refusing one.
    EXPECT_GT (imported, 0) << "the mutations keep some files sound";
}
