// Measures one multichannel signal block by block for every loudness kind, per channel
// and linked over all channels: window loudness, RMS, peaks, integrated loudness and range.
#pragma once

#include <qiv_loudness/dsp/LoudnessMeterState.h>
#include <common/params/PluginParamIds.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

class LoudnessMeasurement
{
public:
    static constexpr int numSlots = 6; ///< indexed by LoudnessAlgorithmType
    static constexpr unsigned allTypes = 0xFFF;
    static constexpr unsigned perChannelTypes = 0x41F;
    static constexpr unsigned linkedTypes = 0xBE0;

    /** Sliding maximum over the last `window` samples of per-block values. */
    struct MaxHoldRing
    {
        struct Record
        {
            float value;
            std::uint64_t time;
        };

        /** Resident once made (the audio thread writes it); records past `count` are unset. */
        using Storage = std::vector<Record, PluginResidentAllocator<Record>>;
        Storage storage;
        std::size_t head = 0, tail = 0, count = 0;
        std::uint64_t time = 0;
        int window = 1;
        int minBlock = 0;
        float last = -std::numeric_limits<float>::infinity();
        float maximum = -std::numeric_limits<float>::infinity();

        void push (float value, int blockLength);
        void evict();
        /** 0 the last value, 1 and 2 the maximum over the last w samples, 3 the maximum since reset. */
        float read (int which, int w) const;
        void setWindow (int samples);
        /** Takes blocks of at least `blockLength` samples from now on: storage for them now. */
        void reserveForBlock (int blockLength);

    private:
        void resizeStorage (std::size_t records);
        std::size_t index (std::size_t i) const { return (head + i) % storage.size(); }
    };

    struct StateDeleter
    {
        void operator() (LoudnessMeterState* state) const { LoudnessMeterState::destroy (state); }
    };
    using StatePtr = std::unique_ptr<LoudnessMeterState, StateDeleter>;

    struct ChannelState
    {
        StatePtr weighted, unweighted;
        std::array<float, numSlots> value, sum, maximum, count, blockValue;
        std::array<MaxHoldRing, numSlots> holds;
        std::array<std::uint8_t, numSlots> edgeState {};
        std::array<int, numSlots> windowFill {};
        std::array<int, numSlots> effectiveWindow {};
        const LoudnessMeterState* integratedState = nullptr;
        float integratedValue = -std::numeric_limits<float>::infinity();
        unsigned integratedBlocks = 0;
        bool integratedValid = false;
        double ungatedSquares = 0.0; ///< unweighted sum of squares since prepare (integration mode 1)
        std::uint64_t ungatedFrames = 0;
        /** Shared channel work: whether the weighted state has taken the shared weighting
            (its own filters stopped then), and the RMS window whose value waits for the linked
            record's sums (0: none). */
        bool sharedWeighting = false;
        int pendingRmsFrames = 0;
        bool fedTogether = false; ///< the block's frames went to the weighted state with the other records'

        ChannelState();
    };

    LoudnessMeasurement();
    ~LoudnessMeasurement();

    /** Builds the states for a rate, channel count and kind (12: all). blockLength > 0 keeps
        running window sums for blocks up to that length. */
    void prepare (double sampleRate, int channelCount, int windowType, int blockLength,
                  std::optional<juce::AudioChannelSet> layout = std::nullopt,
                  const std::vector<juce::AudioChannelSet::ChannelType>* channelTypes = nullptr);
    /** The same, with the gain-correction switch of the weighted states, keeping storage only for
        the kinds in neededTypes (bits by LoudnessWindowType; allTypes keeps everything). A kind
        measured without its storage reads minus infinity until growStorage adds it. */
    void prepare (double sampleRate, int channelCount, int windowType, int blockLength, bool gainCorrection,
                  std::optional<juce::AudioChannelSet> layout,
                  const std::vector<juce::AudioChannelSet::ChannelType>* channelTypes,
                  unsigned neededTypes = allTypes);
    /** Adds the storage that the kinds in neededTypes lack. A state that has to be replaced by a
        larger one starts afresh, with the values of its record. Allocates: not for the audio thread. */
    void growStorage (unsigned neededTypes);
    /** With full storage (allTypes), the running sums the next prepare makes: only those that
        measuring the kinds in `kinds` reads (momentary, short-term, and the gating blocks of the
        integrated kinds; the short-term blocks of the loudness range with `range`, in the
        records the range of `rangeKinds` is read from, see setRangeTypes; allTypes: in all).
        The states keep the modes and rings of full storage, so every value of those kinds is
        the same. */
    void setRunningSums (unsigned kinds, bool range, unsigned rangeKinds = allTypes) noexcept
    {
        sumKinds = kinds & allTypes;
        // The range is read from the linked record when its kinds have a linked one, else from
        // the channels' records.
        rangeKinds &= allTypes;
        rangeSums = ! range                         ? RangeSums::none
                  : rangeKinds == allTypes          ? RangeSums::all
                  : (rangeKinds & linkedTypes) != 0 ? RangeSums::linked
                                                    : RangeSums::channels;
        selectedSums = true;
    }
    /** With `share`, the next prepare makes one weighting of all channels whose weighted
        samples and peaks every record takes, and the per-channel RMS values take the linked
        record's window sums, instead of each record computing them again (the same values bit
        for bit, in a fraction of the time); the states' rings, most of which are then never
        written, take memory only where they are. For whole-file analysis: set before prepare, keep
        the kinds and adaptiveEdges unchanged from the first block after prepare or restart
        until the next restart; the records measure once the block's last channel comes, so a
        block's values are read only after that. */
    void shareChannelWork (bool share) noexcept { shareChannels = share; }
    /** Kinds with storage. */
    unsigned getStorageTypes() const noexcept { return storageTypes; }
    /** Kinds measured now that have no storage. */
    unsigned getMissingTypes() const noexcept { return measuredTypes & ~storageTypes; }
    void release();
    /** What the last prepare left, for a new kind (12: all), reusing the states' storage; the
        public settings (adaptive, LRA) stay as they are, as with prepare. False, changing
        nothing, when there is no preparation to return to. */
    bool restart (int windowType);

    void setLoudnessType (int windowType, int peakKind);
    void addLoudnessType (int windowType)
    {
        measuredTypes |= 1u << windowType;
        resultsStale = true;
    }
    /** The kinds whose records the loudness range is read from (linked ones first, as with the
        measured kinds); 0, the default after prepare and restart: the measured kinds. Lets a
        pass that measures several kinds read the range that measuring `kinds` alone gives. */
    void setRangeTypes (unsigned kinds) noexcept
    {
        rangeTypes = kinds & allTypes;
        resultsStale = true;
    }
    bool hasLoudnessType (int windowType) const { return windowType >= 0 && windowType < 12 && (measuredTypes >> windowType) & 1u; }

    void setRmsWindowMs (float ms);
    void setMomentaryWindowMs (float ms);
    void setShortTermWindowMs (float ms);
    void resizeMaxHold();
    /** Sizes the max-hold rings of the stored kinds for blocks of `blockLength` samples and the
        window sums for the current window lengths, so that processing such blocks allocates
        nothing (storage grown later calls it again). */
    void reserveForBlock (int blockLength);
    void setWeightingType (int type);
    /** 0: gated integrated loudness; 1: ungated mean square of the unweighted signal in dB. */
    void setIntegrationMode (int mode);

    /** One channel of a block; null samples are silence. Channels come in ascending order. */
    void process (int channel, const float* samples, int count);
    void process (int channel, const double* samples, int count);
    void finishBlock();
    float getLRA() const { return lraValue; }

    float getMeasurement (int channel, int windowType, bool aggregate = false) const;
    float getMaxHold (int channel, int windowType, int which) const;
    float getValue (int windowType) const;
    bool channelIsUsed (int channel) const;
    void restartWindows();
    /** Re-arms the edge detection and restarts the since-reset holds. */
    void resetPeaks();

    int getNumChannels() const { return (int) channelStates.size(); }
    double getSampleRate() const { return sampleRate; }
    int getRmsWindow() const { return rmsWindow; }
    int getMomentaryWindow() const { return momentaryWindow; }
    int getShortTermWindow() const { return shortTermWindow; }

    static LoudnessChannelPosition mapChannelType (juce::AudioChannelSet::ChannelType type, bool wideLayout);

    // Parameters copied in by the per-block processing.
    bool adaptiveEdges = false;
    int adaptiveType = 0;
    float adaptiveThreshold = -std::numeric_limits<float>::infinity();
    bool enableLRA = true;
    unsigned measuredTypes = allTypes;

private:
    const ChannelState& record (int channel, int windowType) const;
    juce::AudioChannelSet::ChannelType channelTypeOf (int channel) const;
    bool layoutHasAll (std::initializer_list<juce::AudioChannelSet::ChannelType> types) const;
    bool isWideLayout() const;
    void setChannelWeight (LoudnessMeterState& state, unsigned index, int channel, bool dualMono);
    /** Creates the states a record needs for `types` (its own kinds only) that it lacks or has
        too small; false when nothing had to be made. */
    bool buildRecordStates (ChannelState& rec, unsigned types, bool linkedRecord, int channel);

    void measure (ChannelState& rec, const float* samples, int n, int channels, bool linkedRecord);
    /** Whether a state can take this block's weighted samples from the shared weighting. */
    bool canShareWeighting (const LoudnessMeterState& target, int n) const;
    /** Shared channel work: the block's channels measured once the last one has come. */
    void processShared (int channel, const float* samples, int n);
    /** Shared channel work: the weighted states made or restarted read their gating blocks from
        their momentary sums (LoudnessMeterState::shareGatingSums), and the channels' weighted
        states follow the linked one's (LoudnessMeterState::follow). */
    void shareGatingSums() noexcept;
    /** Whether measuring `types` feeds the record's weighted state this block. */
    bool feedsWeighted (const ChannelState& rec, unsigned types, bool linkedRecord) const;
    /** Shared channel work: the weighted states of the linked record and the channels fed at
        once, the channels' in step with the linked one's 100 ms pieces, which they follow. */
    void feedTogether (unsigned types, int n);
    /** Shared channel work: whether nothing measuring `types` reads back the ring of a
        record's weighted state. */
    bool ringUnread (const LoudnessMeterState& state, unsigned types, bool linkedRecord) const;
    /** Shared channel work: whether the channels' RMS values come from the linked record's
        sums alone, their unweighted states left unfed. */
    bool linkedSumsServeChannelRms (unsigned types) const;
    /** Keeps a channel before the last in `staged`; true for the last channel. */
    bool stage (int channel, const float* samples, int n);
    /** The block's channels interleaved, the last one from `last` (itself for one channel). */
    const float* interleave (const float* last, int n);
    /** The RMS value of a record from its window of `frames` (sums: of another state holding
        the same samples, or null to read them from its own ring). */
    void finishRms (ChannelState& rec, int frames, int channels, const double* sums);
    float computeMomentary (ChannelState& rec, int n, int channels);
    float computeShortTerm (ChannelState& rec, int n, int channels);
    float computeIntegrated (ChannelState& rec, int n, int channels);
    void updateBlockLoudness (ChannelState& rec, int slot, int n, int channels);
    void applyEdge (ChannelState& rec, int slot);
    static void accumulate (ChannelState& rec, int slot);
    static float rmsFromLoudness (int result, double value, int channels);
    static void rebaseWindowSums (LoudnessMeterState& state);

    std::vector<ChannelState> channelStates;
    ChannelState linked;
    std::vector<float> silence, interleaved, staged, converted;
    int weightingIndex = 0;
    bool weightingChanged = true;
    int integrationMode = 0;
    bool gainCorrection = false;
    double sampleRate = 0.0;
    float lraValue = -std::numeric_limits<float>::infinity();
    float lraCount = 0.0f;
    /** What the last computed range came from: which states (1 linked, 2 per channel, 0 none
        yet) and the sum of their stored short-term blocks, which only grows. */
    int lraSource = 0;
    std::uint64_t lraBlocks = 0;
    bool resultsStale = false;
    int rmsWindow = 0, momentaryWindow = 0, shortTermWindow = 0;
    int runningBlock = 0;
    unsigned storageTypes = allTypes;
    unsigned rangeTypes = 0;
    unsigned sumKinds = allTypes;
    /** The records whose short-term blocks the running sums of the loudness range serve. */
    enum class RangeSums
    {
        none,
        channels,
        linked,
        all
    };
    RangeSums rangeSums = RangeSums::all;
    bool selectedSums = false;
    bool shareChannels = false;
    StatePtr weighting;           ///< shared channel work: all channels weighted once
    int weighedFrames = 0;        ///< frames the weighting took for this block, 0 before it did
    bool channelRmsFromLinked = false; ///< this block: the channels' unweighted states are not fed
    std::optional<juce::AudioChannelSet> layout;
    const std::vector<juce::AudioChannelSet::ChannelType>* channelTypes = nullptr;
};
