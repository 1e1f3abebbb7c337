/*
 * Holds, per measurement set, live pointers to histogram bucket counts and saved copies of them,
 * and moves the saved copies to and from value trees and XML files. setChannelBuckets either only
 * records a live pointer, or captures a copy into the row's owned storage when asked to copy or
 * when the channel is pending. Saved pointers are either null or point into owned. The saved
 * channels of one row share a single bin count. Files pass through a size-limited read and a
 * depth-limited parse before readFromValueTree applies them.
 */
#include <qiv_loudness/engine/LoudnessSnapshots.h>

#include <common/util/PluginUntrustedFile.h>
#include <common/util/PluginUntrustedXml.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
const juce::Identifier snapshotsType ("Snapshots");
const juce::Identifier channelCountId ("channelCount");
const juce::Identifier measurementTypeId ("measurementType");
const juce::Identifier binCountId ("binCount");

juce::Identifier bucketsId (int channel)
{
    // One property per channel, for example channel 2 gives "channel_2_buckets".
    return juce::Identifier ("channel_" + juce::String (channel) + "_buckets");
}

} // namespace

LoudnessSnapshots::LoudnessSnapshots() = default;
LoudnessSnapshots::~LoudnessSnapshots() = default;

const char* LoudnessSnapshots::getSetName (MeasurementType set)
{
    switch (set)
    {
        case MEASUREMENT_TYPE_SOURCE: return "Source";
        case MEASUREMENT_TYPE_NORMAL: return "Normal";
        case MEASUREMENT_TYPE_TARGET: return "Target";
        case MEASUREMENT_TYPE_OUTPUT: return "Output";
        default: return "";
    }
}

const LoudnessSnapshots::MeasurementData& LoudnessSnapshots::getMeasurementData (MeasurementType set) const
{
    static const MeasurementData none;
    return validSet (set) ? rows[(std::size_t) set] : none;
}

void LoudnessSnapshots::resize (int channelCount)
{
    // A negative count is treated as zero channels. Shrinking drops the trailing channels' copies
    // and pointers.
    const auto n = static_cast<std::size_t> (std::max (channelCount, 0));

    for (auto& row : rows)
    {
        // Moving the inner vectors keeps their buffers, so the saved pointers stay valid.
        row.owned.resize (n);
        row.live.channelBuckets.resize (n, nullptr);
        row.saved.channelBuckets.resize (n, nullptr);
        row.pending.resize (n, false);
    }
}

void LoudnessSnapshots::setPending (MeasurementType set, bool on)
{
    if (! validSet (set))
        return;

    auto& row = rows[(std::size_t) set];

    // Turning pending on only marks the channels; the next non-copying setChannelBuckets for each
    // channel captures its live data. Turning it off discards every saved copy of the row.
    if (on)
    {
        std::fill (row.pending.begin(), row.pending.end(), true);
        return;
    }

    for (int c = 0; c < row.getChannelCount(); ++c)
        clearSaved (row, c);

    row.saved.binCount = 0;
    std::fill (row.pending.begin(), row.pending.end(), false);
}

void LoudnessSnapshots::clearSaved (MeasurementData& row, int channel)
{
    row.saved.channelBuckets[(std::size_t) channel] = nullptr;
    row.owned[(std::size_t) channel] = {};
}

void LoudnessSnapshots::capture (MeasurementData& row, int channel, int binCount, const std::int32_t* data)
{
    // Null data or a bin count outside 1..maxBinCount is ignored, leaving both saved and pending
    // as they were.
    if (data == nullptr || binCount <= 0 || binCount > maxBinCount)
        return;

    // Copy first: data may point into this row's own storage.
    std::vector<std::int32_t> counts (data, data + binCount);

    // A capture with a different bin count discards the other channels' copies. For example,
    // channels 0 and 1 saved at 100 bins, then channel 1 captured at 200, leaves only channel 1.
    if (binCount != row.saved.binCount)
        for (int c = 0; c < row.getChannelCount(); ++c)
            if (c != channel && row.saved.channelBuckets[(std::size_t) c] != nullptr)
                clearSaved (row, c);

    row.owned[(std::size_t) channel] = std::move (counts);
    row.saved.channelBuckets[(std::size_t) channel] = row.owned[(std::size_t) channel].data();
    row.saved.binCount = binCount;
    row.pending[(std::size_t) channel] = false;
}

void LoudnessSnapshots::setChannelBuckets (MeasurementType set, int channel, int binCount, const std::int32_t* data, bool copy)
{
    if (! validSet (set))
        return;

    auto& row = rows[(std::size_t) set];

    if (channel < 0 || channel >= row.getChannelCount())
        return;

    // A non-copying call publishes the live pointer and count, and captures only when the channel
    // is pending; the capture clears that flag.
    if (! copy)
    {
        row.live.channelBuckets[(std::size_t) channel] = data;
        row.live.binCount = binCount;

        if (! row.pending[(std::size_t) channel])
            return;
    }

    capture (row, channel, binCount, data);
}

void LoudnessSnapshots::clearLive()
{
    for (auto& row : rows)
    {
        std::fill (row.live.channelBuckets.begin(), row.live.channelBuckets.end(), nullptr);
        row.live.binCount = 0;
    }
}

void LoudnessSnapshots::copySnapshot (MeasurementType from, MeasurementType to)
{
    if (from == to || ! validSet (from) || ! validSet (to))
        return;

    const auto& source = rows[(std::size_t) from];
    // Channels beyond the shorter row are skipped. A source channel without a saved copy leaves
    // the target channel as it is.
    const int channels = std::min (rows[(std::size_t) to].getChannelCount(), static_cast<int> (source.saved.channelBuckets.size()));

    for (int c = 0; c < channels; ++c)
        if (const auto* counts = source.saved.channelBuckets[(std::size_t) c])
            setChannelBuckets (to, c, source.saved.binCount, counts, true);
}

//==============================================================================
juce::ValueTree LoudnessSnapshots::writeRow (MeasurementType set, int channelCount) const
{
    const auto& row = rows[(std::size_t) set];
    juce::ValueTree child (getSetName (set));
    child.setProperty (binCountId, row.saved.binCount, nullptr);

    const int channels = std::min (channelCount, row.getChannelCount());

    for (int c = 0; c < channels; ++c)
    {
        const auto* counts = row.saved.channelBuckets[(std::size_t) c];

        if (counts == nullptr)
            continue;

        // Each count is written as four little-endian bytes, so a stored block reads back the same
        // on any host.
        juce::MemoryBlock block ((std::size_t) row.saved.binCount * sizeof (std::int32_t));
        auto* bytes = static_cast<char*> (block.getData());

        for (int i = 0; i < row.saved.binCount; ++i)
        {
            const auto word = juce::ByteOrder::swapIfBigEndian (static_cast<juce::uint32> (counts[i]));
            std::memcpy (bytes + (std::size_t) i * 4, &word, sizeof (word));
        }

        child.setProperty (bucketsId (c), juce::var (std::move (block)), nullptr);
    }

    // A tree holding only the binCount property means no channel had a copy; the invalid tree
    // tells callers to skip the row.
    return child.getNumProperties() > 1 ? child : juce::ValueTree();
}

juce::ValueTree LoudnessSnapshots::writeToValueTree (int channelCount, MeasurementType set, bool single) const
{
    juce::ValueTree root (snapshotsType);
    root.setProperty (channelCountId, channelCount, nullptr);

    if (single)
    {
        // An invalid set yields a root that carries only channelCount.
        if (! validSet (set))
            return root;

        if (auto child = writeRow (set, channelCount); child.isValid())
            root.appendChild (child, nullptr);

        root.setProperty (measurementTypeId, getSetName (set), nullptr);
        return root;
    }

    for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
        if (auto child = writeRow (static_cast<MeasurementType> (s), channelCount); child.isValid())
            root.appendChild (child, nullptr);

    return root;
}

void LoudnessSnapshots::readRow (const juce::ValueTree& child, MeasurementType set, int channelCount)
{
    if (! child.isValid())
        return;

    const int binCount = child.getProperty (binCountId, 0);

    // A missing binCount reads as 0 and rejects the row, as does a count above maxBinCount.
    if (binCount <= 0 || binCount > maxBinCount || channelCount <= 0)
        return;

    auto& row = rows[(std::size_t) set];
    const auto expectedBytes = (std::size_t) binCount * sizeof (std::int32_t);
    std::vector<std::int32_t> counts;

    // Only blocks of exactly binCount × 4 bytes are accepted; any other size leaves that channel's
    // saved copy as it was. The counts buffer is reused across channels, which works because
    // capture copies it first.
    for (int c = 0; c < std::min (channelCount, row.getChannelCount()); ++c)
    {
        const auto* block = child.getProperty (bucketsId (c)).getBinaryData();

        if (block == nullptr || block->getSize() != expectedBytes)
            continue;

        const auto* bytes = static_cast<const char*> (block->getData());
        counts.resize ((std::size_t) binCount);

        for (int i = 0; i < binCount; ++i)
            counts[(std::size_t) i] = static_cast<std::int32_t> (juce::ByteOrder::littleEndianInt (bytes + (std::size_t) i * 4));

        capture (row, c, binCount, counts.data());
    }
}

void LoudnessSnapshots::readFromValueTree (const juce::ValueTree& tree, MeasurementType set, bool single)
{
    if (! tree.isValid() || ! tree.hasType (snapshotsType))
        return;

    const int declared = tree.getProperty (channelCountId, 0);

    if (single)
    {
        // A single import reads the first child, whatever its name, into the given set, limited to
        // the channels present now, and never resizes. A negative declared count makes readRow
        // return.
        if (validSet (set))
            readRow (tree.getChild (0), set, std::min (getChannelCount(), declared));

        return;
    }

    // A full read resizes to the declared count, so an out-of-range count rejects the whole tree.
    // Rows absent from the tree keep what they held.
    if (declared < 0 || declared > maxChannels)
        return;

    resize (declared);

    for (int s = 0; s < MEASUREMENT_TYPE_COUNT; ++s)
    {
        const auto rowSet = static_cast<MeasurementType> (s);
        readRow (tree.getChildWithName (getSetName (rowSet)), rowSet, declared);
    }
}

//==============================================================================
juce::ValueTree LoudnessSnapshots::treeFromXml (const juce::XmlElement& xml)
{
    // The binary limit passed is the byte size of one full row, maxBinCount × 4.
    return PluginUntrustedXml::toValueTree (xml, static_cast<std::int64_t> (maxBinCount) * 4);
}

bool LoudnessSnapshots::exportToFile (MeasurementType set, const juce::File& file) const
{
    const auto tree = writeToValueTree (getChannelCount(), set, true);

    // Nothing is written when the set is invalid or has no saved channel.
    if (tree.getNumChildren() == 0)
        return false;

    const auto xml = tree.createXml();
    return xml != nullptr && PluginUntrustedFile::replaceWithStream (file, [&xml] (juce::OutputStream& out) { xml->writeTo (out, {}); });
}

juce::ValueTree LoudnessSnapshots::readSnapshotFile (const juce::File& file)
{
    juce::MemoryBlock bytes;
    // Any read result other than ok yields an invalid tree.
    if (PluginUntrustedFile::readRegularFile (file, maxFileBytes, bytes) != PluginUntrustedFile::Read::ok)
        return {};

    const auto xml = PluginUntrustedXml::parse (PluginUntrustedFile::textOf (bytes), maxXmlDepth);

    if (xml == nullptr)
        return {};

    auto tree = treeFromXml (*xml);

    // Only a Snapshots tree with at least one row is returned.
    if (! tree.hasType (snapshotsType) || tree.getNumChildren() == 0)
        return {};

    return tree;
}

// Returns an empty string when the tree can be imported, otherwise the reason as a phrase. Reading
// bins as a double catches fractional or out-of-range values such as 2.5 before any conversion.
juce::String LoudnessSnapshots::checkImport (const juce::ValueTree& tree, int channelCount)
{
    const auto row = tree.getChild (0);
    const double bins = row.getProperty (binCountId, 0);
    if (! (bins >= 1.0 && bins <= (double) maxBinCount) || bins != std::floor (bins))
        return "its snapshot declares " + row.getProperty (binCountId, 0).toString() + " bins (a snapshot holds 1 to "
             + juce::String (maxBinCount) + ").";

    const int channels = std::min (channelCount, (int) tree.getProperty (channelCountId, 0));
    int readable = 0;
    // Channels without a block are skipped, but a block of the wrong size fails the whole check.
    // At least one readable channel is required.
    for (int c = 0; c < channels; ++c)
        if (const auto* block = row.getProperty (bucketsId (c)).getBinaryData())
        {
            if (block->getSize() != (std::size_t) bins * sizeof (std::int32_t))
                return "the counts of channel " + juce::String (c + 1) + " are not as many as its " + juce::String ((int) bins) + " bins.";
            ++readable;
        }
    return readable > 0 ? juce::String() : juce::String ("it holds no counts for the meter's channels.");
}

bool LoudnessSnapshots::importFromFile (MeasurementType set, const juce::File& file)
{
    const auto tree = readSnapshotFile (file);

    if (! tree.isValid())
        return false;

    // Returns true once the file parses, even if readRow rejects every channel; checkImport is
    // where those cases are reported.
    readFromValueTree (tree, set, true);
    return true;
}
