// Frozen copies of displayed histograms, per measurement set and channel: the live pointers
// the visualization shows, the saved copies drawn as overlays, and their "Snapshots" value
// tree for the processor state and the snapshot files.
#pragma once

#include <common/params/PluginParamIds.h>

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <cstdint>
#include <vector>

/** Every non-null saved pointer of a row points at exactly saved.binCount counts: a capture
    with another bin count drops the row's other saved channels. Data read from a tree or a
    file is checked before use (sizes, channel counts, base64 lengths); what does not fit is
    skipped. Not synchronised: callers hold the engine's snapshot mutex. */
class LoudnessSnapshots
{
public:
    struct MeasurementData
    {
        struct Snapshot
        {
            std::vector<const std::int32_t*> channelBuckets;   ///< null where there is nothing
            int binCount = 0;
        };

        std::vector<std::vector<std::int32_t>> owned;   ///< saved counts per channel
        Snapshot live;
        Snapshot saved;
        std::vector<bool> pending;

        int getChannelCount() const noexcept { return static_cast<int> (pending.size()); }
    };

    /** Limits on what a tree or file may ask for. A file of one set with 64 channels of the
        histograms' bin counts stays below 5 MiB. */
    static constexpr int maxChannels = 64;
    static constexpr int maxBinCount = 1 << 20;
    static constexpr std::int64_t maxFileBytes = 16 * 1024 * 1024;
    static constexpr int maxXmlDepth = 32;

    LoudnessSnapshots();
    virtual ~LoudnessSnapshots();

    // The saved pointers refer to the object's own storage.
    LoudnessSnapshots (const LoudnessSnapshots&) = delete;
    LoudnessSnapshots& operator= (const LoudnessSnapshots&) = delete;

    /** Gives every row channelCount channels; new ones are empty, surplus ones dropped. */
    void resize (int channelCount);

    /** On arms a capture on every channel of the row (the saved snapshot stays until replaced);
        off clears the row's saved snapshot and pending bits. */
    void setPending (MeasurementType set, bool on);

    /** Without copy: the live pointer of the channel, then a capture if one is pending. With
        copy: a capture. A capture copies binCount counts from data into the saved snapshot;
        it needs data and a bin count in 1..maxBinCount. */
    void setChannelBuckets (MeasurementType set, int channel, int binCount, const std::int32_t* data, bool copy);

    /** Forgets every row's live pointers. They point into the engine's histograms, which may
        reallocate whenever the history lock is free: a frame drops them before it sets them. */
    void clearLive();

    /** Copies the saved channels of one row into another. */
    void copySnapshot (MeasurementType from, MeasurementType to);

    juce::ValueTree writeToValueTree (int channelCount, MeasurementType set, bool single) const;
    void readFromValueTree (const juce::ValueTree& tree, MeasurementType set, bool single);

    /** Writes the set's saved snapshot as XML; false (and no file) without a saved channel or
        when the write fails. */
    bool exportToFile (MeasurementType set, const juce::File& file) const;

    /** Reads a file written by exportToFile into the set; false when the file is missing, not a
        regular file, too large, not one complete XML element within the untrusted-XML bounds
        (depth, counts, no document type), or not a "Snapshots" tree. */
    bool importFromFile (MeasurementType set, const juce::File& file);

    /** The checked reading of importFromFile alone: the file's "Snapshots" tree with at least
        one row, or an invalid tree. Needs no lock. */
    static juce::ValueTree readSnapshotFile (const juce::File& file);

    /** Why the snapshot of a tree that readSnapshotFile gave cannot be imported whole into
        `channelCount` channels: a bin count outside 1..maxBinCount, counts of a channel that
        are not binCount long, or no channel with counts. Empty when it can. */
    static juce::String checkImport (const juce::ValueTree& tree, int channelCount);

    /** Converts XML to a value tree like juce::ValueTree::fromXml, but first drops every
        base64 attribute whose declared size is not the size of its payload or is too big. */
    static juce::ValueTree treeFromXml (const juce::XmlElement& xml);

    int getChannelCount() const noexcept { return rows[0].getChannelCount(); }
    /** The row of a set; an empty row for a set outside 0..3. */
    const MeasurementData& getMeasurementData (MeasurementType set) const;

    static const char* getSetName (MeasurementType set);

private:
    static bool validSet (MeasurementType set) { return set >= 0 && set < MEASUREMENT_TYPE_COUNT; }
    void capture (MeasurementData& row, int channel, int binCount, const std::int32_t* data);
    void clearSaved (MeasurementData& row, int channel);
    juce::ValueTree writeRow (MeasurementType set, int channelCount) const;
    void readRow (const juce::ValueTree& child, MeasurementType set, int channelCount);

    std::array<MeasurementData, MEASUREMENT_TYPE_COUNT> rows;
};
