// Level histograms per channel, loudness type and measurement set, answering counts,
// percentile ranges, the loudness range and the gated mean, and building the Target set
// from the Source set by mapping it onto a target distribution.
#pragma once

#include <qiv_loudness/engine/LoudnessHistogram.h>
#include <qiv_loudness/engine/LoudnessHistogramHost.h>
#include <qiv_loudness/interfaces/LoudnessInterfaces.h>
#include <common/params/PluginParamIds.h>

#include <array>
#include <cstdint>
#include <vector>

/** 12 x 4 histograms per channel, indexed [loudness type][measurement set]. */
using LoudnessHistogramChannel = std::array<std::array<LoudnessHistogram, MEASUREMENT_TYPE_COUNT>, LOUDNESS_TYPE_COUNT>;

/** A value v is counted in bin trunc ((v - minimum) / resolution) when minimum <= v < maximum
    + resolution; bin b stands for its lower edge b x resolution + minimum. Linked types (5-9,
    11) keep their data in channel 0: the queries and the Target writers map any channel to 0
    for them, while add, remove and getPercentileRange take the channel as given.

    Types outside 0..11, sets outside 0..3, disabled types or sets, channels outside the
    channel list and bins outside the histogram make writers do nothing and queries return
    their empty value. Besides the enabled flags every set has an update switch (on after
    construction): while it is off, add, remove and reset leave that set alone.

    Only initialize allocates. Not synchronised: every caller holds the engine's history
    mutex. */
class LoudnessHistograms : public LoudnessInterfaceObserver
{
public:
    static constexpr int flagCount = (int) LOUDNESS_TYPE_COUNT + (int) MEASUREMENT_TYPE_COUNT;
    using Flags = std::array<bool, flagCount>;   ///< 0..11 types, 12..15 sets
    static constexpr Flags allEnabled()
    {
        Flags f {};
        f.fill (true);
        return f;
    }

    static constexpr int allChannels = -1;
    static constexpr int allSets = 1;           ///< the reset's set selector for all four sets

    LoudnessHistograms();
    ~LoudnessHistograms() override;

    /** Sets the geometry, the channel count, the host and the enabled flags, and clears every
        enabled histogram; disabled ones give up their storage. A resolution that is not
        positive or a range that is not finite leaves no bins. */
    void initialize (float minimum, float maximum, int channelCount, float resolution,
                     LoudnessHistogramHost* host, const Flags& flags = allEnabled());

    /** Enables the types and sets set in `flags` that are not enabled yet, with cleared storage;
        the enabled ones keep theirs. Allocates. */
    void enableTypes (const Flags& flags);

    /** Flags of the kinds in `types` (bits by LoudnessWindowType) with every set. */
    static Flags flagsOfTypes (unsigned types);

    /** channel -1 = every channel, type 13 = every type, setSelector 0, 2, 3 = that set and
        1 = all four. A linked type given explicitly is cleared in every channel. */
    void reset (int channel, LoudnessWindowType type, int setSelector);

    void add (int channel, LoudnessWindowType type, MeasurementType set, float value);

    /** Uncounts a value whose bin holds a count. */
    void remove (int channel, LoudnessWindowType type, MeasurementType set, float value);

    std::int64_t getCount (int channel, LoudnessWindowType type, MeasurementType set) const;

    /** Gives the histogram's storage its memory now (see LoudnessHistogram::makeResident); a
        histogram without storage is left alone. */
    void makeResident (int channel, LoudnessWindowType type, MeasurementType set);
    /** The histogram has storage and it was made resident since it was made. */
    bool isResident (int channel, LoudnessWindowType type, MeasurementType set) const;

    /** The histogram, or a shared empty one. */
    const LoudnessHistogram& getHistogram (int channel, LoudnessWindowType type, MeasurementType set) const;

    /** Widens [low, high] to the lower edges of the bins where the running count first reaches
        lowFraction x total and, after that, first exceeds highFraction x total. An empty
        histogram leaves both unchanged. */
    void getPercentileRange (int channel, LoudnessWindowType type, MeasurementType set, float& low, float& high,
                             float lowFraction, float highFraction) const;

    /** Mean bin edge of the Normal set above a gate 10 dB under its plain mean; -inf when
        there is nothing to average. */
    float getGatedMean (int channel, LoudnessWindowType type) const;

    /** 95th minus 10th percentile of the Normal set; 0 when empty. */
    float getRange (int channel, LoudnessWindowType type) const;

    int getSourceCount (int channel, LoudnessWindowType type, int bin) const;

    /** Makes a Target bin hold max (count, 0). */
    void setTargetCount (int channel, LoudnessWindowType type, int bin, int count);

    /** Rebuilds the Target histogram of (channel, type) from its Source histogram, following
        the host's distribution type, skew, low-level treatment and source/target limits. */
    void mapToTargetDistribution (int channel, LoudnessWindowType type);

    /** As above; only the Source set can be mapped. */
    void mapToTargetDistribution (int channel, LoudnessWindowType type, MeasurementType sourceSet);

    void setUpdateEnabled (MeasurementType set, bool on);
    bool isUpdateEnabled (MeasurementType set) const;
    bool isTypeEnabled (LoudnessWindowType type) const;
    bool isSetEnabled (MeasurementType set) const;

    /** The bin of a value, or -1 when it is not counted. */
    int binOf (float value) const noexcept;

    /** Lower edge of a bin. */
    float valueOf (int bin) const noexcept { return static_cast<float> (bin) * resolution + minimum; }

    int getChannelCount() const noexcept { return static_cast<int> (channels.size()); }
    int getBinCount() const noexcept { return binCount; }
    int getMaxIndex() const noexcept { return maxIndex; }
    float getMinimum() const noexcept { return minimum; }
    float getResolution() const noexcept { return resolution; }
    float getUpperBound() const noexcept { return upperBound; }
    LoudnessHistogramHost* getHost() const noexcept { return host; }

    static bool isLinkedType (int type) noexcept;

private:
    bool active (LoudnessWindowType type, MeasurementType set) const noexcept;
    bool holdsStorage (int channel, int type, int set) const noexcept;
    LoudnessHistogram* find (int channel, LoudnessWindowType type, MeasurementType set) noexcept;
    const LoudnessHistogram* find (int channel, LoudnessWindowType type, MeasurementType set) const noexcept;
    int limitToBin (float value) const noexcept;

    LoudnessHistogramHost* host = nullptr;
    std::vector<LoudnessHistogramChannel> channels;
    float resolution = 1.0f;
    float inverseResolution = 1.0f;
    float minimum = 0.0f;
    float upperBound = 0.0f;
    int lowIndex = 0;
    int maxIndex = -1;
    int binCount = 0;
    std::vector<std::int64_t, PluginSparseAllocator<std::int64_t>> scratch; ///< written before each read
    std::array<bool, LOUDNESS_TYPE_COUNT> typeEnabled {};
    std::array<bool, MEASUREMENT_TYPE_COUNT> setEnabled {};
    std::array<bool, MEASUREMENT_TYPE_COUNT> updateEnabled { true, true, true, true };
};
