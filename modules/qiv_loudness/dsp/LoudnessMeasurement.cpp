/*
 * Measures loudness block by block, for each channel and for all channels linked, on top of
 * LoudnessMeterState kernels. Each ChannelState record holds a weighted state (momentary,
 * short-term, integrated and peaks) and an unweighted one (RMS), along with the current value per
 * slot, the running sum, maximum and count behind the aggregates, and max-hold rings for the
 * peaks. prepare builds the records for the needed types. process is called for each channel of a
 * block, and the linked record is measured when the last channel arrives, from the staged channels
 * interleaved; with shareChannels the channels are weighted once and fed together. finishBlock
 * then updates the loudness range, and getMeasurement and getMaxHold read a record chosen by
 * window type.
 */
#include <qiv_loudness/dsp/LoudnessMeasurement.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>
#include <utility>

namespace
{
constexpr float minusInf = -std::numeric_limits<float>::infinity();

using Mode = LoudnessMeterMode;
// These bits of LoudnessMeterState::mode are switched by setFeedMode around a single block.
constexpr unsigned integratedBit = 1u << 2;
constexpr unsigned samplePeakBit = 1u << 4;
constexpr unsigned truePeakBit = 1u << 5;
constexpr unsigned weightedMode = 123;   // momentary, short-term, range, sample and true peak, histogram
constexpr unsigned unweightedMode = 75;  // momentary, short-term, range, histogram

// Tests bit `type` of a type set: 0 to 4 are the per-channel kinds, 5 to 9 the linked ones, and 10
// and 11 integrated (per channel, then linked).
bool has (unsigned set, int type) { return ((set >> type) & 1u) != 0; }

/** What a state keeps: its mode and its running sums. */
struct StateNeeds
{
    unsigned mode = 0;
    unsigned sums = 0;
    // Only mode bits make a state needed; running sums alone never do.
    bool needed() const noexcept { return mode != 0; }
    /** True when a state made with `other` keeps everything these needs ask for. */
    bool coveredBy (const StateNeeds& other) const noexcept { return (mode & other.mode) == mode && (sums & other.sums) == sums; }
};

/** Kinds of a record: momentary, short-term, RMS, true peak, sample peak, integrated. */
struct RecordKinds
{
    bool momentary, shortTerm, rms, truePeak, samplePeak, integrated;

    // Each kind is read from its per-channel bit or its linked bit: momentary 0 or 5, short-term 1
    // or 6, RMS 2 or 7, true peak 3 or 8, sample peak 4 or 9, integrated 10 or 11.
    RecordKinds (unsigned types, bool linkedRecord)
    {
        const auto kind = [&] (int perChannel, int linkedType) { return has (types, linkedRecord ? linkedType : perChannel); };
        momentary = kind (0, 5);
        shortTerm = kind (1, 6);
        rms = kind (2, 7);
        truePeak = kind (3, 8);
        samplePeak = kind (4, 9);
        integrated = kind (10, 11);
    }
};

using Sums = LoudnessMeterState::RunningSums;

// The full type set takes a fixed full mode with every sum. Otherwise a record with only RMS needs
// no weighted state, and any other kind starts from momentary with histogram and momentary sums,
// then adds its own parts. For example, short-term alone gives Momentary|Histogram|ShortTerm with
// momentary and short-term sums.
StateNeeds weightedNeeds (unsigned types, bool linkedRecord)
{
    if (types == LoudnessMeasurement::allTypes)
        return { weightedMode, Sums::allRunningSums };
    const RecordKinds k (types, linkedRecord);
    if (! (k.momentary || k.shortTerm || k.truePeak || k.samplePeak || k.integrated))
        return {};
    StateNeeds needs { Mode::Momentary | Mode::Histogram, Sums::momentarySumsBit };
    if (k.shortTerm)
    {
        needs.mode |= Mode::ShortTerm;
        needs.sums |= Sums::shortTermSumsBit;
    }
    if (k.integrated) // gating blocks, and the loudness range of the statistics
    {
        needs.mode |= Mode::Range;
        needs.sums |= Sums::gatingSumsBit | Sums::rangeSumsBit | Sums::shortTermSumsBit;
    }
    if (k.truePeak)
        needs.mode |= Mode::TruePeak;
    if (k.samplePeak)
        needs.mode |= Mode::SamplePeak;
    return needs;
}

// Only an RMS kind of the record asks for an unweighted state, and it takes momentary with
// histogram and no running sums; the full type set is handled separately.
StateNeeds unweightedNeeds (unsigned types, bool linkedRecord)
{
    if (types == LoudnessMeasurement::allTypes)
        return { unweightedMode, Sums::allRunningSums };
    // RMS reads its window (at most 400 ms) from the ring.
    return RecordKinds (types, linkedRecord).rms ? StateNeeds { Mode::Momentary | Mode::Histogram, 0 } : StateNeeds {};
}

/** The running sums that measuring `kinds` reads from a record's weighted state. */
unsigned readSums (unsigned kinds, bool linkedRecord, bool range)
{
    // Integrated reads the gating sums only; range sums are added when the caller marks this
    // record as the one that keeps the range.
    const RecordKinds k (kinds, linkedRecord);
    unsigned sums = 0;
    if (k.momentary)
        sums |= Sums::momentarySumsBit;
    if (k.shortTerm)
        sums |= Sums::shortTermSumsBit;
    if (k.integrated)
        sums |= Sums::gatingSumsBit;
    if (range)
        sums |= Sums::rangeSumsBit;
    return sums;
}

// Rebuilds what a live state was created with, from its creation mode and which sum pointers are
// set, so that remake can tell whether it already covers a request; a null state needs nothing.
StateNeeds needsOf (const LoudnessMeterState* state)
{
    if (state == nullptr)
        return {};
    const auto& d = *state->d;
    unsigned sums = 0;
    if (d.momentarySums != nullptr) sums |= Sums::momentarySumsBit;
    if (d.shortTermSums != nullptr) sums |= Sums::shortTermSumsBit;
    if (d.gatingSums != nullptr) sums |= Sums::gatingSumsBit;
    if (d.rangeSums != nullptr) sums |= Sums::rangeSumsBit;
    return { d.createdMode, sums };
}

// A failed query and a non-finite value both become minus infinity, which every slot uses to mean
// no value.
float finiteOrMinusInf (int result, double value)
{
    return (result == LoudnessMeterError::Success && std::isfinite (value)) ? (float) value : minusInf;
}

// Converts a linear peak to dB: 0.5 gives about -6.02. Zero, negative and NaN peaks give minus
// infinity, since the comparison fails for NaN as well.
float levelOf (double peak)
{
    if (! (peak > 0.0))
        return minusInf;
    const double db = 20.0 * std::log10 (peak);
    return std::isfinite (db) ? (float) db : minusInf;
}

// Types 5 to 9, 11 and 12 read the linked record, so the full type set (12) resolves to the linked
// record in record().
bool isLinkedType (int type)
{
    return (type >= 5 && type <= 9) || type == 11 || type == 12;
}

/** Channel c of a source for channel c of a state. */
constexpr auto sameChannels = [] {
    // An identity map from state channel to source channel; a record passes an offset into it to
    // pick its first source channel.
    std::array<unsigned, LoudnessMeterState::maxChannels> map {};
    for (unsigned c = 0; c < map.size(); ++c)
        map[c] = c;
    return map;
}();

/** The weighted state's mode for a block of a record measuring `types`; returns the mode it keeps
    after the block (the peaks nobody reads are left out of the block alone). */
unsigned setFeedMode (LoudnessMeterState& weighted, unsigned types, bool linkedRecord)
{
    // Integrated mode tracks the record's integrated type, and it is part of the kept mode, so it
    // stays set after the block.
    if (has (types, linkedRecord ? 11 : 10))
        weighted.mode |= integratedBit;
    else
        weighted.mode &= ~integratedBit;
    // Saved before the peak bits are dropped; the caller restores it after the block, so the peak
    // modes return for the next block.
    const unsigned kept = weighted.mode;
    const bool truePeak = has (types, linkedRecord ? 8 : 3);
    if (! truePeak)
        weighted.mode &= ~truePeakBit;
    // Sample peak stays on when true peak is read, because measure reports true peak as the larger
    // of the two.
    if (! truePeak && ! has (types, linkedRecord ? 9 : 4))
        weighted.mode &= ~samplePeakBit;
    return kept;
}

// Maps a window type to an index into the value arrays and the max-hold rings, with each linked
// type sharing its per-channel slot; momentary (0 and 5), 12 and any unknown type fall to slot 0.
int slotOf (int windowType)
{
    switch (windowType)
    {
        case 1:
        case 6: return 1;
        case 2:
        case 7: return 2;
        case 3:
        case 8: return 3;
        case 4:
        case 9: return 4;
        case 10:
        case 11: return 5;
        default: return 0;
    }
}
} // namespace

//==============================================================================
void LoudnessMeasurement::MaxHoldRing::resizeStorage (std::size_t records)
{
    // Records past `count` are never read: the new storage is only written where records are kept.
    const std::size_t keep = std::min (count, records);
    // The newest `keep` records are copied to the front in age order. For example, count 5 resized
    // to 3 slots keeps the last three, with head 0 and tail 0.
    Storage resized (records);
    for (std::size_t i = 0; i < keep; ++i)
        resized[i] = storage[index (count - keep + i)];
    storage.swap (resized);
    head = 0;
    count = keep;
    tail = records == 0 ? 0 : keep % records;
}

// A monotonic deque of (value, end time) pairs: time advances by each block's length, and values
// decrease from head to tail, so the first record still inside a window is the largest one in it.
void LoudnessMeasurement::MaxHoldRing::push (float v, int blockLength)
{
    // A block of zero or negative length would not advance time, so it is ignored.
    if (blockLength < 1)
        return;
    time += (std::uint64_t) blockLength;
    last = v;
    // Capacity follows the shortest block seen: one record per block across the window, plus one.
    // For example, a 144000-sample window with 512-sample blocks gives 282 + 1 = 283 records.
    minBlock = minBlock == 0 ? blockLength : std::min (minBlock, blockLength);
    const auto wanted = (std::size_t) ((std::max (window, 1) + minBlock - 1) / minBlock + 1);
    if (storage.size() != wanted)
        resizeStorage (wanted);

    // A non-finite value is kept only as `last`: it enters neither the ring nor the maximum, but
    // time still advances and old records still expire.
    if (std::isfinite (v))
    {
        // Newer-end records that are equal to or smaller than v can never be the windowed maximum
        // again, because v outlasts them.
        while (count > 0)
        {
            const std::size_t newest = (tail + storage.size() - 1) % storage.size();
            if (v < storage[newest].value)
                break;
            tail = newest;
            --count;
        }
        // When the ring is full, the oldest record gives way to the new one.
        if (count == storage.size())
        {
            head = (head + 1) % storage.size();
            --count;
        }
        storage[tail] = { v, time };
        tail = (tail + 1) % storage.size();
        ++count;
        // `maximum` is the largest value since the last reset, regardless of the window.
        maximum = std::isfinite (maximum) ? std::max (maximum, v) : v;
    }
    evict();
}

void LoudnessMeasurement::MaxHoldRing::evict()
{
    // A record stamped at time t covers the window until t + span. For example, with span 100 a
    // record at 200 is removed once time reaches 300.
    const auto span = (std::uint64_t) std::max (1, window);
    while (count > 0 && storage[head].time + span <= time)
    {
        head = (head + 1) % storage.size();
        --count;
    }
}

// `which` selects the result: 0 is the last value; 1 and 2 are the largest value among the blocks
// that ended within the last w samples, found first because values decrease toward the tail; 3 is
// the all-time maximum.
float LoudnessMeasurement::MaxHoldRing::read (int which, int w) const
{
    switch (which)
    {
        case 0: return last;
        case 1:
        case 2:
        {
            const auto span = (std::uint64_t) std::max (1, w);
            for (std::size_t i = 0; i < count; ++i)
            {
                const auto& r = storage[index (i)];
                if (r.time + span > time)
                    return r.value;
            }
            return minusInf;
        }
        case 3: return maximum;
        default: return minusInf;
    }
}

void LoudnessMeasurement::MaxHoldRing::setWindow (int samples)
{
    // The new length takes effect at once through evict; storage is resized only after some block
    // has set minBlock.
    window = std::max (1, samples);
    evict();
    if (minBlock > 0)
    {
        const auto wanted = (std::size_t) ((window + minBlock - 1) / minBlock + 1);
        if (storage.size() != wanted)
            resizeStorage (wanted);
    }
}

// Sizes the ring ahead for a block length without pushing, so push does not need to resize when
// that block arrives.
void LoudnessMeasurement::MaxHoldRing::reserveForBlock (int blockLength)
{
    if (blockLength < 1)
        return;
    minBlock = minBlock == 0 ? blockLength : std::min (minBlock, blockLength);
    const auto wanted = (std::size_t) ((std::max (window, 1) + minBlock - 1) / minBlock + 1);
    if (storage.size() != wanted)
        resizeStorage (wanted);
}

//==============================================================================
LoudnessMeasurement::ChannelState::ChannelState()
{
    // Values, sums and maxima start at minus infinity (no value) and counts at zero; accumulate
    // treats a non-finite sum as empty.
    value.fill (minusInf);
    sum.fill (minusInf);
    maximum.fill (minusInf);
    count.fill (0.0f);
    blockValue.fill (minusInf);
}

LoudnessMeasurement::LoudnessMeasurement() = default;

LoudnessMeasurement::~LoudnessMeasurement()
{
    // The channels' states go before the linked one they may follow, which would else give
    // them copies of its sums first.
    channelStates.clear();
}

// Drops every state and buffer; resultsStale makes the next finishBlock recompute.
void LoudnessMeasurement::release()
{
    channelStates.clear();
    linked = ChannelState();
    silence.clear();
    interleaved.clear();
    staged.clear();
    converted.clear();
    lraValue = minusInf;
    lraCount = 0.0f;
    lraSource = 0;
    rangeTypes = 0;
    weighting.reset();
    weighedFrames = 0;
    resultsStale = true;
}

void LoudnessMeasurement::prepare (double rate, int channelCount, int windowType, int blockLength,
                                   std::optional<juce::AudioChannelSet> channelLayout,
                                   const std::vector<juce::AudioChannelSet::ChannelType>* types)
{
    // Forwards with gain correction off.
    prepare (rate, channelCount, windowType, blockLength, false, std::move (channelLayout), types);
}

void LoudnessMeasurement::prepare (double rate, int channelCount, int windowType, int blockLength, bool withGainCorrection,
                                   std::optional<juce::AudioChannelSet> channelLayout,
                                   const std::vector<juce::AudioChannelSet::ChannelType>* types, unsigned neededTypes)
{
    // Settings are made before the records are built, because buildRecordStates reads the channel
    // count, sample rate, running block and weighting index; the linked record is built after the
    // channels.
    release();
    weightingIndex = 0;
    weightingChanged = true;
    integrationMode = 0;
    gainCorrection = withGainCorrection;
    sampleRate = rate;
    // At 48 kHz these windows are 14400, 19200 and 144000 samples.
    rmsWindow = (int) (rate * 0.3);
    momentaryWindow = (int) (rate * 0.4);
    shortTermWindow = (int) (rate * 3.0);
    layout = std::move (channelLayout);
    channelTypes = types;
    channelCount = std::max (0, channelCount);
    channelStates.resize ((std::size_t) channelCount);
    runningBlock = std::max (0, blockLength);
    // Narrowed further down to the requested types once the records exist.
    storageTypes = neededTypes == allTypes ? allTypes : 0u;

    for (int i = 0; i < channelCount; ++i)
    {
        auto& rec = channelStates[(std::size_t) i];
        buildRecordStates (rec, neededTypes, false, i);
        // The fill starts at the short-term window, which is at least the momentary one, so the
        // first blocks read complete windows instead of growing ones.
        rec.windowFill.fill (std::max (0, shortTermWindow));
    }
    if (channelCount > 0)
    {
        buildRecordStates (linked, neededTypes, true, -1);
        linked.windowFill.fill (std::max (0, shortTermWindow));
    }
    if (neededTypes != allTypes)
        storageTypes = neededTypes & allTypes;
    // The shared weighting state spans all channels and exists only when channels are shared.
    if (shareChannels && channelCount > 0)
        weighting.reset (LoudnessMeterState::createWeighting ((unsigned) channelCount, (unsigned) (int) rate));
    shareGatingSums();

    // Type 12 measures everything; any other type is clamped to 0 to 11, so 15 measures type 11.
    measuredTypes = windowType == 12 ? allTypes : (1u << std::clamp (windowType, 0, 11));
    resultsStale = true;
    // The peak rings follow the longer of the RMS and short-term windows.
    resizeMaxHold();
    weightingChanged = true;

    if (channelCount > 0 && blockLength > 0)
    {
        // Buffers are sized for the prepared block; larger blocks grow them later in stage,
        // interleave and process.
        interleaved.assign ((std::size_t) channelCount * (std::size_t) blockLength, 0.0f);
        staged.assign ((std::size_t) channelCount * (std::size_t) blockLength, 0.0f);
        silence.assign ((std::size_t) blockLength, 0.0f);
        converted.assign ((std::size_t) blockLength, 0.0f);
    }
}

// Creates or widens a record's weighted and unweighted states and returns true when either one was
// made anew. A linked record's states span every channel; a channel record's states hold one
// channel.
bool LoudnessMeasurement::buildRecordStates (ChannelState& rec, unsigned types, bool linkedRecord, int channel)
{
    const auto channelCount = (int) channelStates.size();
    const auto irate = (unsigned) (int) sampleRate;
    const auto stateChannels = linkedRecord ? (unsigned) channelCount : 1u;
    // A state is made again, keeping what the old one kept as well, when it lacks what is wanted.
    const auto remake = [&] (StatePtr& state, StateNeeds want) {
        const auto old = needsOf (state.get());
        if (! want.needed() || want.coveredBy (old))
            return false;
        // The new state also keeps what the old one had. For example, an old momentary and
        // short-term state asked for integrated ends up with all three.
        if (old.needed())
            want = { want.mode | old.mode, want.sums | old.sums };
        state.reset (LoudnessMeterState::create (stateChannels, irate, want.mode, runningBlock, want.sums, shareChannels));
        return true;
    };
    bool made = false;

    auto weightedWant = weightedNeeds (types, linkedRecord);
    auto unweightedWant = unweightedNeeds (types, linkedRecord);
    if (types == allTypes && selectedSums)
    {
        // The RMS kinds read the unweighted ring; no value reads its sums.
        const bool rangeRecord = rangeSums == RangeSums::all || rangeSums == (linkedRecord ? RangeSums::linked : RangeSums::channels);
        // rangeSums decides whether the linked record, the channels or both keep range sums.
        weightedWant.sums = readSums (sumKinds, linkedRecord, rangeRecord);
        unweightedWant.sums = 0;
    }

    if (remake (rec.weighted, weightedWant))
    {
        if (rec.weighted != nullptr)
        {
            // A new state takes the current weighting filter at once; later changes reach it
            // through process.
            rec.weighted->weightingIndex = weightingIndex;
            if (! linkedRecord)
            {
                // With two channels, each channel is weighed as dual mono; with any other count a
                // channel takes its layout position.
                setChannelWeight (*rec.weighted, 0, channel, channelCount == 2);
            }
            else
            {
                // A linked state gets a position for every channel whose type is known; channels
                // of unknown type are left as they are.
                const bool wide = isWideLayout();
                for (int i = 0; i < channelCount; ++i)
                    if (const auto type = channelTypeOf (i); type != juce::AudioChannelSet::unknown)
                        LoudnessMeterState::setChannel (rec.weighted.get(), (unsigned) i, mapChannelType (type, wide));
            }
        }
        made = true;
    }

    if (remake (rec.unweighted, unweightedWant))
    {
        if (rec.unweighted != nullptr)
        {
            // The RMS state skips weighting and gives every channel the Left position, so the
            // channels count alike.
            rec.unweighted->bypassWeighting = 1;
            for (unsigned k = 0; k < rec.unweighted->channels; ++k)
                LoudnessMeterState::setChannel (rec.unweighted.get(), k, LoudnessChannelPosition::Left);
        }
        made = true;
    }
    return made;
}

// Adds states for newly needed types to every record, for example going from momentary only to
// momentary plus true peak; when the types are already stored it returns at once.
void LoudnessMeasurement::growStorage (unsigned neededTypes)
{
    neededTypes &= allTypes;
    if ((neededTypes & ~storageTypes) == 0 || channelStates.empty())
        return;
    const unsigned wanted = storageTypes | neededTypes;
    const auto grow = [&] (ChannelState& rec, bool linkedRecord, int channel) {
        if (buildRecordStates (rec, wanted, linkedRecord, channel))
        {
            // Its values start over with the new states.
            auto weighted = std::move (rec.weighted);
            auto unweighted = std::move (rec.unweighted);
            auto holds = std::move (rec.holds);
            rec = ChannelState();
            rec.weighted = std::move (weighted);
            rec.unweighted = std::move (unweighted);
            rec.holds = std::move (holds);
            rec.windowFill.fill (std::max (0, shortTermWindow));
        }
    };
    for (int i = 0; i < (int) channelStates.size(); ++i)
        grow (channelStates[(std::size_t) i], false, i);
    // The linked record is grown as well, since it may need states for linked kinds that the
    // channels lack.
    grow (linked, true, -1);
    // Any new channel state has to follow the linked record's gating sums again.
    shareGatingSums();
    // storageTypes is widened only after every record has been grown.
    storageTypes = wanted;
    resultsStale = true;
}

// Starts the measurement over with the existing states. Returns false, having changed nothing,
// when a state that the stored types need is missing.
bool LoudnessMeasurement::restart (int windowType)
{
    // Every state the storage calls for must be there (a failed creation leaves one missing).
    const auto ready = [this] (const ChannelState& rec, bool linkedRecord) {
        return (! weightedNeeds (storageTypes, linkedRecord).needed() || rec.weighted != nullptr)
            && (! unweightedNeeds (storageTypes, linkedRecord).needed() || rec.unweighted != nullptr);
    };
    if (channelStates.empty() || ! ready (linked, true)
        || ! std::all_of (channelStates.begin(), channelStates.end(), [&] (const ChannelState& rec) { return ready (rec, false); }))
        return false;

    weightingIndex = 0;
    weightingChanged = true;
    integrationMode = 0;
    rmsWindow = (int) (sampleRate * 0.3);
    momentaryWindow = (int) (sampleRate * 0.4);
    shortTermWindow = (int) (sampleRate * 3.0);
    lraValue = minusInf;
    lraCount = 0.0f;
    lraSource = 0;
    rangeTypes = 0;
    weighedFrames = 0;
    // The shared weighting filters restart along with the records, so no earlier audio carries
    // over.
    if (weighting != nullptr)
        LoudnessMeterState::restart (weighting.get());

    // Every per-record value starts afresh; only the kernels are kept and restarted.
    const auto renew = [this] (ChannelState& rec) {
        auto weighted = std::move (rec.weighted);
        auto unweighted = std::move (rec.unweighted);
        auto holds = std::move (rec.holds);
        rec = ChannelState();
        if (weighted != nullptr)
            LoudnessMeterState::restart (weighted.get());
        if (unweighted != nullptr)
            LoudnessMeterState::restart (unweighted.get());
        rec.weighted = std::move (weighted);
        rec.unweighted = std::move (unweighted);
        // The max-hold rings keep their storage; their contents start over.
        for (std::size_t slot = 0; slot < holds.size(); ++slot)
        {
            auto& ring = holds[slot];
            ring.head = ring.tail = ring.count = 0;
            ring.time = 0;
            ring.last = ring.maximum = minusInf;
            rec.holds[slot] = std::move (ring);
        }

        rec.windowFill.fill (std::max (0, shortTermWindow));
        if (rec.unweighted != nullptr)
        {
            rec.unweighted->bypassWeighting = 1;
            for (unsigned k = 0; k < rec.unweighted->channels; ++k)
                LoudnessMeterState::setChannel (rec.unweighted.get(), k, LoudnessChannelPosition::Left);
        }
    };

    const int channelCount = (int) channelStates.size();
    for (int i = 0; i < channelCount; ++i)
    {
        auto& rec = channelStates[(std::size_t) i];
        renew (rec);
        // Positions are set again after the kernel restart, in the same way as in
        // buildRecordStates.
        if (rec.weighted != nullptr)
            setChannelWeight (*rec.weighted, 0, i, channelCount == 2);
    }

    renew (linked);
    const bool wide = isWideLayout();
    if (linked.weighted != nullptr)
        for (int i = 0; i < channelCount; ++i)
            if (const auto type = channelTypeOf (i); type != juce::AudioChannelSet::unknown)
                LoudnessMeterState::setChannel (linked.weighted.get(), (unsigned) i, mapChannelType (type, wide));

    // The restarted states must follow the linked record's gating sums again.
    shareGatingSums();
    measuredTypes = windowType == 12 ? allTypes : (1u << std::clamp (windowType, 0, 11));
    resultsStale = true;
    resizeMaxHold();

    // Zeroes the buffers so that nothing from before the restart can be staged or interleaved.
    std::fill (interleaved.begin(), interleaved.end(), 0.0f);
    std::fill (staged.begin(), staged.end(), 0.0f);
    std::fill (silence.begin(), silence.end(), 0.0f);
    std::fill (converted.begin(), converted.end(), 0.0f);
    return true;
}

// An explicit type list takes precedence over the layout. An index beyond that list, or having
// neither source, gives unknown.
juce::AudioChannelSet::ChannelType LoudnessMeasurement::channelTypeOf (int channel) const
{
    if (channelTypes != nullptr)
        return channel >= 0 && channel < (int) channelTypes->size() ? (*channelTypes)[(std::size_t) channel] : juce::AudioChannelSet::unknown;
    if (layout.has_value())
        return layout->getTypeOfChannel (channel);
    return juce::AudioChannelSet::unknown;
}

// Returns false when there is no layout source, or when any type given is unknown or absent from
// the layout.
bool LoudnessMeasurement::layoutHasAll (std::initializer_list<juce::AudioChannelSet::ChannelType> types) const
{
    if (channelTypes == nullptr && ! layout.has_value())
        return false;
    for (const auto type : types)
    {
        if (type == juce::AudioChannelSet::unknown)
            return false;
        if (channelTypes != nullptr)
        {
            if (std::find (channelTypes->begin(), channelTypes->end(), type) == channelTypes->end())
                return false;
        }
        else if (layout->getChannelIndexForType (type) < 0)
        {
            return false;
        }
    }
    return true;
}

// A layout is wide when it has both the side and the rear surround pairs, or when it lacks the
// plain surround pair. A stereo layout is wide by this rule; one with leftSurround and
// rightSurround but no side or rear pair is not.
bool LoudnessMeasurement::isWideLayout() const
{
    using CS = juce::AudioChannelSet;
    return layoutHasAll ({ CS::leftSurroundSide, CS::rightSurroundSide, CS::leftSurroundRear, CS::rightSurroundRear })
        || ! layoutHasAll ({ CS::leftSurround, CS::rightSurround });
}

// Maps a layout type to a kernel position; only the top front and top rear corners depend on
// `wide`.
LoudnessChannelPosition LoudnessMeasurement::mapChannelType (juce::AudioChannelSet::ChannelType type, bool wide)
{
    using CS = juce::AudioChannelSet;
    using P = LoudnessChannelPosition;
    switch (type)
    {
        case CS::left: return P::Left;
        case CS::right: return P::Right;
        case CS::centre: return P::Centre;
        case CS::leftSurround: return P::LeftSurround;
        case CS::rightSurround: return P::RightSurround;
        case CS::leftCentre: return P::MPlusSC;
        case CS::rightCentre: return P::MMinusSC;
        case CS::centreSurround: return P::MPlus180;
        case CS::leftSurroundSide: return P::MPlus090;
        case CS::rightSurroundSide: return P::MMinus090;
        case CS::leftSurroundRear: return P::MPlus135;
        case CS::rightSurroundRear: return P::MMinus135;
        case CS::wideLeft: return P::MPlus060;
        case CS::wideRight: return P::MMinus060;
        case CS::topMiddle: return P::TPlus000;
        case CS::topFrontCentre: return P::UPlus000;
        case CS::topRearCentre: return P::UPlus180;
        case CS::topFrontLeft: return wide ? P::UPlus045 : P::UPlus030;
        case CS::topFrontRight: return wide ? P::UMinus045 : P::UMinus030;
        case CS::topRearLeft: return wide ? P::UPlus135 : P::UPlus110;
        case CS::topRearRight: return wide ? P::UMinus135 : P::UMinus110;
        case CS::topSideLeft: return P::UPlus090;
        case CS::topSideRight: return P::UMinus090;
        case CS::bottomFrontLeft: return P::BPlus045;
        case CS::bottomFrontCentre: return P::BPlus000;
        case CS::bottomFrontRight: return P::BMinus045;
        default: return P::Excluded; // LFE, LFE2 and every unlisted type
    }
}

void LoudnessMeasurement::setChannelWeight (LoudnessMeterState& state, unsigned index, int channel, bool dualMono)
{
    // Without a layout or a type list, no position is set.
    if (! layout.has_value() && channelTypes == nullptr)
        return;
    if (dualMono)
    {
        // The kernel refuses (with its message) dual mono on a state of several channels.
        LoudnessMeterState::setChannel (&state, index, LoudnessChannelPosition::EBUR128_DUAL_MONO);
        return;
    }
    if (const auto type = channelTypeOf (channel); type != juce::AudioChannelSet::unknown)
        LoudnessMeterState::setChannel (&state, index, mapChannelType (type, isWideLayout()));
}

// peakKind 1 adds the matching true-peak type and 2 the matching sample-peak type. For example,
// type 6 with peakKind 2 measures bits 6 and 9.
void LoudnessMeasurement::setLoudnessType (int type, int peakKind)
{
    if (type == 12)
    {
        measuredTypes = allTypes;
    }
    else
    {
        measuredTypes = 1u << std::clamp (type, 0, 11);
        const bool linkedType = (type >= 5 && type <= 9) || type == 11;
        if (peakKind == 1)
            measuredTypes |= 1u << (linkedType ? 8 : 3);
        else if (peakKind == 2)
            measuredTypes |= 1u << (linkedType ? 9 : 4);
    }
    resultsStale = true;
}

void LoudnessMeasurement::setRmsWindowMs (float ms)
{
    // Converts milliseconds to samples: 300 ms at 44100 Hz gives 13230.
    rmsWindow = (int) (ms / 1000.0f * (float) sampleRate);
    resizeMaxHold();
}

void LoudnessMeasurement::setMomentaryWindowMs (float ms)
{
    // The momentary window does not size the max-hold rings, so no resize is needed.
    momentaryWindow = (int) (ms / 1000.0f * (float) sampleRate);
}

void LoudnessMeasurement::setShortTermWindowMs (float ms)
{
    shortTermWindow = (int) (ms / 1000.0f * (float) sampleRate);
    resizeMaxHold();
}

void LoudnessMeasurement::resizeMaxHold()
{
    // Only the true-peak and sample-peak rings are windowed. With RMS at 14400 and short-term at
    // 144000, both rings get 144000.
    const int window = std::max ({ rmsWindow, shortTermWindow, 1 });
    const auto resize = [window] (ChannelState& rec) {
        rec.holds[3].setWindow (window);
        rec.holds[4].setWindow (window);
    };
    for (auto& rec : channelStates)
        resize (rec);
    resize (linked);
}

void LoudnessMeasurement::reserveForBlock (int blockLength)
{
    // Brings a sums object to the window length and keeps only its most recent window of data.
    const auto resizeSums = [] (PluginRunningStatistics* sums, int window) {
        if (sums != nullptr && window > 0 && sums->getWindowLength() != window)
        {
            sums->setWindowLength (window);
            sums->retainRecent (window);
        }
    };
    // Prepares a record for a block length ahead: sizes the peak rings it writes and brings its
    // weighted state's running sums to the current momentary and short-term lengths.
    const auto reserve = [&] (ChannelState& rec, bool linkedRecord) {
        // Only the peak rings of the kinds this measurement stores are ever written.
        if (has (storageTypes, linkedRecord ? 8 : 3))
            rec.holds[3].reserveForBlock (blockLength);
        if (has (storageTypes, linkedRecord ? 9 : 4))
            rec.holds[4].reserveForBlock (blockLength);
        if (auto* state = rec.weighted.get())
        {
            const auto differs = [] (const PluginRunningStatistics* sums, int window) {
                return sums != nullptr && window > 0 && sums->getWindowLength() != window;
            };
            // ownSums is called before any length change, and only when one of the sums actually
            // differs.
            if (differs (state->d->momentarySums.get(), momentaryWindow) || differs (state->d->shortTermSums.get(), shortTermWindow))
                LoudnessMeterState::ownSums (state);
            resizeSums (state->d->momentarySums.get(), momentaryWindow);
            resizeSums (state->d->shortTermSums.get(), shortTermWindow);
        }
    };
    for (auto& rec : channelStates)
        reserve (rec, false);
    reserve (linked, true);
}

void LoudnessMeasurement::setWeightingType (int type)
{
    // Out-of-range filter numbers are clamped to the known types; the states receive the index on
    // the next process call.
    weightingIndex = std::clamp (type, 0, WeightingFilter::numTypes - 1);
    weightingChanged = true;
}

void LoudnessMeasurement::setIntegrationMode (int mode)
{
    // Setting the same mode again changes nothing; a new mode invalidates every cached integrated
    // value.
    if (mode == integrationMode)
        return;
    integrationMode = mode;
    for (auto& rec : channelStates)
        rec.integratedValid = false;
    linked.integratedValid = false;
}

//==============================================================================
void LoudnessMeasurement::rebaseWindowSums (LoudnessMeterState& state)
{
    // Only the window sums restart: gating blocks and short-term blocks for the range keep
    // following the whole signal.
    auto& d = *state.d;
    // A state without a running block has no window sums to rebase.
    if (d.runningBlock == 0)
        return;
    LoudnessMeterState::ownSums (&state);
    if (d.momentarySums != nullptr)
        d.momentarySums->retainRecent (d.runningBlock);
    if (d.shortTermSums != nullptr)
        d.shortTermSums->retainRecent (d.runningBlock);
}

// Undoes the 0.691 offset of the loudness formula and, for several channels, divides the summed
// energy by the channel count. For example, stereo at -20 gives -20 + 0.691 - 3.01 = -22.32.
float LoudnessMeasurement::rmsFromLoudness (int result, double loudness, int channels)
{
    if (result != LoudnessMeterError::Success || ! std::isfinite (loudness))
        return minusInf;
    double v = loudness + 0.691;
    if (channels > 1)
        v -= 20.0 * std::log10 (std::sqrt ((double) channels));
    return (float) v;
}

void LoudnessMeasurement::accumulate (ChannelState& rec, int slot)
{
    // A non-finite value counts toward neither the mean nor the maximum. For example, -20 and -22
    // give a sum of -42, a count of 2, a mean of -21 and a maximum of -20.
    const float v = rec.value[(std::size_t) slot];
    if (! std::isfinite (v))
        return;
    auto& s = rec.sum[(std::size_t) slot];
    auto& m = rec.maximum[(std::size_t) slot];
    s = std::isfinite (s) ? s + v : v;
    m = std::isfinite (m) ? std::max (m, v) : v;
    rec.count[(std::size_t) slot] += 1.0f;
}

void LoudnessMeasurement::applyEdge (ChannelState& rec, int slot)
{
    const auto s = (std::size_t) slot;
    const float v = rec.blockValue[s];
    // Type 0 restarts the window for every block that has no value, and once more at the first
    // block that has one. Type 1 restarts it once on falling below adaptiveThreshold and once on
    // rising back. A fill of 0 makes the next reads cover only the frames since that edge.
    if (adaptiveType == 0)
    {
        if (! std::isfinite (v))
        {
            rec.edgeState[s] = 1;
            rec.windowFill[s] = 0;
        }
        else if (rec.edgeState[s] != 0)
        {
            rec.edgeState[s] = 0;
            rec.windowFill[s] = 0;
        }
    }
    else if (adaptiveType == 1)
    {
        if (v < adaptiveThreshold)
        {
            if (rec.edgeState[s] == 0)
            {
                rec.edgeState[s] = 1;
                rec.windowFill[s] = 0;
            }
        }
        else if (rec.edgeState[s] != 0)
        {
            rec.edgeState[s] = 0;
            rec.windowFill[s] = 0;
        }
    }
}

void LoudnessMeasurement::updateBlockLoudness (ChannelState& rec, int slot, int n, int channels)
{
    // Runs only with adaptive edges: the loudness of this block's n frames alone decides the edge
    // for the slot; RMS reads it from the unweighted state.
    if (! adaptiveEdges)
        return;
    double loudness = 0.0;
    if (slot == 2)
    {
        const int r = LoudnessMeterState::loudnessOfFrames (rec.unweighted.get(), (std::size_t) n, loudness);
        rec.blockValue[2] = rmsFromLoudness (r, loudness, channels);
    }
    else
    {
        const int r = LoudnessMeterState::loudnessOfFrames (rec.weighted.get(), (std::size_t) n, loudness);
        rec.blockValue[(std::size_t) slot] = finiteOrMinusInf (r, loudness);
    }
    applyEdge (rec, slot);
}

float LoudnessMeasurement::computeMomentary (ChannelState& rec, int n, int channels)
{
    updateBlockLoudness (rec, 0, n, channels);
    auto* state = rec.weighted.get();
    const int f = rec.windowFill[0] + n;
    double loudness = 0.0;
    // With a full window, the last momentaryWindow frames are read from the window sums.
    if (f >= momentaryWindow)
    {
        const int r = LoudnessMeterState::loudnessOfWindow (state, loudness, momentaryWindow);
        return finiteOrMinusInf (r, loudness);
    }

    // Otherwise the first block after a restart rebases the sums, and the energy covers the f
    // frames since the restart. For example, fill 0 with n 4800 and a 19200-frame window reads
    // 4800 frames.
    if (rec.windowFill[0] == 0)
        rebaseWindowSums (*state);
    // A span longer than the ring holds gives no value.
    if ((std::size_t) f > state->d->ringFrames)
        return minusInf;
    double energy = 0.0;
    const int r = LoudnessMeterState::blockEnergy (state, (std::size_t) f, &energy, state->d->momentarySums.get());
    return r == LoudnessMeterError::Success ? (float) LoudnessMeterState::energyToLoudness (energy) : minusInf;
}

float LoudnessMeasurement::computeShortTerm (ChannelState& rec, int n, int channels)
{
    updateBlockLoudness (rec, 1, n, channels);
    auto* state = rec.weighted.get();
    const int f = rec.windowFill[1] + n;
    // Kept for getMaxHold, which reads the peaks over the window actually covered since a restart.
    rec.effectiveWindow[1] = std::max (1, std::min (shortTermWindow, f));
    // f == n means the fill was 0, so the window restarted with this block.
    if (f == n)
        rebaseWindowSums (*state);

    auto* sums = state->d->shortTermSums.get();
    double energy = 0.0;
    if (f >= shortTermWindow)
    {
        // A sums window that was set to another length elsewhere is brought to shortTermWindow
        // once the window is full.
        if (sums != nullptr && sums->getWindowLength() != shortTermWindow && shortTermWindow > 0)
        {
            LoudnessMeterState::ownSums (state);
            sums->setWindowLength (shortTermWindow);
            sums->retainRecent (shortTermWindow);
        }
        if ((std::size_t) shortTermWindow > state->d->ringFrames || shortTermWindow < 1)
            return minusInf;
        const int r = LoudnessMeterState::blockEnergy (state, (std::size_t) shortTermWindow, &energy, sums);
        return r == LoudnessMeterError::Success ? (float) LoudnessMeterState::energyToLoudness (energy) : minusInf;
    }
    if ((std::size_t) f > state->d->ringFrames)
        return minusInf;
    const int r = LoudnessMeterState::blockEnergy (state, (std::size_t) f, &energy, sums);
    return r == LoudnessMeterError::Success ? (float) LoudnessMeterState::energyToLoudness (energy) : minusInf;
}

float LoudnessMeasurement::computeIntegrated (ChannelState& rec, int n, int channels)
{
    updateBlockLoudness (rec, 5, n, channels);
    // A fresh start that is shorter than a short-term window also clears the peak maxima and
    // rebases the sums.
    if (rec.windowFill[5] == 0 && rec.windowFill[5] + n < shortTermWindow)
    {
        rec.holds[3].maximum = minusInf;
        rec.holds[4].maximum = minusInf;
        rebaseWindowSums (*rec.weighted);
    }

    // Mode 1 is the ungated mean of squares over every frame fed; mode 0 is the gated loudness;
    // any other mode gives no value.
    if (integrationMode == 1)
    {
        if (rec.ungatedFrames == 0)
            return minusInf;
        return (float) LoudnessMeterState::energyToLevel (rec.ungatedSquares / (double) rec.ungatedFrames, (double) std::max (1, channels));
    }
    if (integrationMode != 0)
        return minusInf;

    const auto* state = rec.weighted.get();
    // The cache holds while neither the state nor its number of stored blocks changed, since the
    // gated result changes only when a block is stored.
    if (rec.integratedValid && rec.integratedState == state && rec.integratedBlocks == state->d->storedBlocks)
        return rec.integratedValue;
    double loudness = 0.0;
    const int r = LoudnessMeterState::gatedLoudness (state, loudness);
    rec.integratedValue = finiteOrMinusInf (r, loudness);
    rec.integratedState = state;
    rec.integratedBlocks = state->d->storedBlocks;
    rec.integratedValid = true;
    return rec.integratedValue;
}

void LoudnessMeasurement::measure (ChannelState& rec, const float* samples, int n, int channels, bool linkedRecord)
{
    // Feeds one block to this record's states and fills its slots in order: weighted feed (unless
    // already fed together), RMS feed, ungated squares, then momentary, short-term, integrated,
    // RMS, true peak and sample peak.
    const unsigned types = measuredTypes & storageTypes;
    const int momentaryType = linkedRecord ? 5 : 0;
    const int shortTermType = linkedRecord ? 6 : 1;
    const int rmsType = linkedRecord ? 7 : 2;
    const int truePeakType = linkedRecord ? 8 : 3;
    const int samplePeakType = linkedRecord ? 9 : 4;
    const int integratedType = linkedRecord ? 11 : 10;
    auto* weighted = rec.weighted.get();
    auto* unweighted = rec.unweighted.get();
    if (weighted == nullptr && unweighted == nullptr)
        return;

    // fedTogether is consumed here: a record that feedTogether already fed for this block skips
    // its own feed once.
    if (feedsWeighted (rec, types, linkedRecord) && ! std::exchange (rec.fedTogether, false))
    {
        const unsigned saved = setFeedMode (*weighted, types, linkedRecord);
        if (canShareWeighting (*weighted, n))
        {
            // A channel record's first source channel is its place in channelStates; the linked
            // record starts at channel 0.
            const auto first = linkedRecord ? 0 : (std::size_t) (&rec - channelStates.data());
            LoudnessMeterState::addFramesFrom (weighted, weighting.get(), sameChannels.data() + first, (std::size_t) n,
                                               ! ringUnread (*weighted, types, linkedRecord));
            rec.sharedWeighting = true;
        }
        else
        {
            jassert (! rec.sharedWeighting); // its filters missed the shared blocks
            LoudnessMeterState::addFrames (weighted, samples, 1.0, (std::size_t) n);
        }
        // The saved mode brings back the peak bits that setFeedMode dropped for this block only.
        weighted->mode = saved;
    }
    // A channel's RMS feed is skipped when the linked record's sums will serve it.
    if (has (types, rmsType) && unweighted != nullptr && (linkedRecord || ! channelRmsFromLinked))
    {
        // Integrated gating stays off in the RMS state.
        unweighted->mode &= ~integratedBit;
        LoudnessMeterState::addFrames (unweighted, samples, 1.0, (std::size_t) n);
    }
    if (has (types, integratedType) && integrationMode == 1)
    {
        double squares = 0.0;
        // samples holds n × channels interleaved values.
        for (int i = 0; i < n * channels; ++i)
            squares += (double) samples[i] * (double) samples[i];
        rec.ungatedSquares += squares;
        rec.ungatedFrames += (std::uint64_t) n;
    }

    const int cap = shortTermWindow;
    // Fills are capped at shortTermWindow.
    const auto advanceFill = [cap, n] (int& fill) { fill = std::min (cap, fill + n); };

    if (has (types, momentaryType) && weighted != nullptr)
    {
        rec.value[0] = computeMomentary (rec, n, channels);
        accumulate (rec, 0);
        advanceFill (rec.windowFill[0]);
    }
    if (has (types, shortTermType) && weighted != nullptr)
    {
        rec.value[1] = computeShortTerm (rec, n, channels);
        accumulate (rec, 1);
        advanceFill (rec.windowFill[1]);
    }
    if (has (types, integratedType) && weighted != nullptr)
    {
        rec.value[5] = computeIntegrated (rec, n, channels);
        accumulate (rec, 5);
        advanceFill (rec.windowFill[5]);
    }
    if (has (types, rmsType) && unweighted != nullptr)
    {
        updateBlockLoudness (rec, 2, n, channels);
        const int f = rec.windowFill[2] + n;
        rec.effectiveWindow[2] = std::max (1, std::min (rmsWindow, f));
        if (f == n)
            rebaseWindowSums (*unweighted);
        rec.windowFill[2] = std::min (cap, f);
        const int frames = std::max (1, std::min (rmsWindow, f));
        // With shared channels and linked RMS measured, a channel's RMS waits for the linked
        // record, which reads every channel's square sums in one pass.
        if (! linkedRecord && shareChannels && has (types, 7) && linked.unweighted != nullptr)
        {
            rec.pendingRmsFrames = frames; // the linked record sums this window for every channel
        }
        else if (linkedRecord && shareChannels && has (types, 2)
                 && LoudnessMeterState::holdsFrames (unweighted, (std::size_t) frames))
        {
            std::array<double, LoudnessMeterState::maxChannels> sums {};
            LoudnessMeterState::ringSquareSums (unweighted, (std::size_t) frames, sums.data());
            finishRms (rec, frames, channels, sums.data());
            // A channel's ring holds the same samples at the same place when both were fed alike.
            const auto& d = *unweighted->d;
            for (std::size_t c = 0; c < channelStates.size(); ++c)
            {
                auto& channel = channelStates[c];
                if (channel.pendingRmsFrames == 0)
                    continue;
                const auto& own = *channel.unweighted->d;
                // The linked sums are used for a channel only when the window, the ring size and
                // the ring position agree and the channel has a nonzero position weight; otherwise
                // the channel reads its own ring. The linked write index counts interleaved
                // samples, hence the division by the channel count.
                const bool same = channel.pendingRmsFrames == frames && own.ringFrames == d.ringFrames
                               && (channelRmsFromLinked || own.writeIndex == d.writeIndex / (std::size_t) channels)
                               && LoudnessMeterState::positionWeight (d.channelMap[c]) != 0.0;
                finishRms (channel, channel.pendingRmsFrames, 1, same ? &sums[c] : nullptr);
            }
        }
        else
        {
            finishRms (rec, frames, channels, nullptr);
        }
    }

    if (weighted == nullptr)
        return;
    const auto& d = *weighted->d;
    // True peak reports the larger of the true and sample peaks over the state's channels, so it
    // is never below the sample peak.
    if (has (types, truePeakType) && LoudnessMeterState::isEnabled (weighted, Mode::TruePeak))
    {
        double p = 0.0;
        for (unsigned k = 0; k < weighted->channels; ++k)
            p = std::max ({ p, d.truePeak[k], d.samplePeak[k] });
        rec.value[3] = levelOf (p);
        // Each block's peak enters the ring with the block's length, which advances the ring's
        // time.
        rec.holds[3].push (rec.value[3], n);
        accumulate (rec, 3);
    }
    if (has (types, samplePeakType) && LoudnessMeterState::isEnabled (weighted, Mode::SamplePeak))
    {
        double p = 0.0;
        for (unsigned k = 0; k < weighted->channels; ++k)
            p = std::max (p, d.samplePeak[k]);
        rec.value[4] = levelOf (p);
        rec.holds[4].push (rec.value[4], n);
        accumulate (rec, 4);
    }
}

bool LoudnessMeasurement::feedsWeighted (const ChannelState& rec, unsigned types, bool linkedRecord) const
{
    // A record is measured when it has kinds; with linked kinds, the channels' weighted states
    // are fed only for per-channel kinds that read them.
    if (rec.weighted == nullptr || (types & (linkedRecord ? linkedTypes : perChannelTypes)) == 0)
        return false;
    return linkedRecord || (types & linkedTypes) == 0 || (types & 0x41Bu) != 0;
}

void LoudnessMeasurement::feedTogether (unsigned types, int n)
{
    // Feeds the linked weighted state and every channel state that can share in a single
    // addFramesFrom call from the shared weighting. Each state's mode is set for the block and
    // restored afterwards, and fedTogether makes measure skip their own feed.
    auto* leader = linked.weighted.get();
    if (leader == nullptr || ! feedsWeighted (linked, types, true) || ! canShareWeighting (*leader, n))
        return;
    std::array<LoudnessMeterState::Follower, LoudnessMeterState::maxChannels> followers;
    std::array<unsigned, LoudnessMeterState::maxChannels> kept;
    std::size_t count = 0;
    for (std::size_t c = 0; c < channelStates.size() && c < followers.size(); ++c)
    {
        auto& rec = channelStates[c];
        if (! feedsWeighted (rec, types, false) || ! canShareWeighting (*rec.weighted, n))
            continue;
        kept[count] = setFeedMode (*rec.weighted, types, false);
        followers[count++] = { rec.weighted.get(), sameChannels.data() + c, ! ringUnread (*rec.weighted, types, false) };
        rec.sharedWeighting = true;
        rec.fedTogether = true;
    }
    const unsigned leaderKept = setFeedMode (*leader, types, true);
    LoudnessMeterState::addFramesFrom (leader, weighting.get(), sameChannels.data(), (std::size_t) n, ! ringUnread (*leader, types, true),
                                       followers.data(), count);
    leader->mode = leaderKept;
    for (std::size_t i = 0; i < count; ++i)
        followers[i].state->mode = kept[i];
    linked.sharedWeighting = true;
    linked.fedTogether = true;
}

bool LoudnessMeasurement::canShareWeighting (const LoudnessMeterState& target, int n) const
{
    const auto* source = weighting.get();
    // Sharing requires that the block was just weighted with exactly n frames, that the target is
    // weighted with the same filter and rate, and that the shared ring holds the block.
    if (source == nullptr || weighedFrames != n || target.bypassWeighting != 0 || target.weightingIndex != source->weightingIndex
        || target.sampleRate != source->sampleRate || (std::size_t) n > source->d->ringFrames)
        return false;
    // The source found the peaks the target looks for.
    const bool truePeak = LoudnessMeterState::isEnabled (&target, Mode::TruePeak) && target.d->interpolator != nullptr;
    const bool samplePeak = LoudnessMeterState::isEnabled (&target, Mode::SamplePeak);
    return (! truePeak || (LoudnessMeterState::isEnabled (source, Mode::TruePeak) && source->d->interpolator != nullptr))
        && (! samplePeak || LoudnessMeterState::isEnabled (source, Mode::SamplePeak));
}

void LoudnessMeasurement::finishRms (ChannelState& rec, int frames, int channels, const double* sums)
{
    double loudness = 0.0;
    const auto* unweighted = rec.unweighted.get();
    // Uses the given per-channel square sums when there are any; otherwise reads the unweighted
    // ring.
    const int r = sums != nullptr ? LoudnessMeterState::loudnessOfSums (unweighted, (std::size_t) frames, sums, loudness)
                                  : LoudnessMeterState::loudnessOfFrames (unweighted, (std::size_t) frames, loudness);
    rec.value[2] = rmsFromLoudness (r, loudness, channels);
    accumulate (rec, 2);
    rec.pendingRmsFrames = 0;
}

void LoudnessMeasurement::process (int channel, const float* samples, int n)
{
    // Called once per channel and block. The channels must arrive in order 0 to count-1, because
    // the linked record is measured when the last one comes. A null block counts as silence.
    if (n < 1 || channel < 0 || channel >= (int) channelStates.size())
        return;

    resultsStale = true;
    if (samples == nullptr)
    {
        if ((int) silence.size() < n)
            silence.resize ((std::size_t) n, 0.0f); // only for blocks longer than prepared
        samples = silence.data();
    }
    // A weighting change reaches every state at the next block, not in the middle of one.
    if (weightingChanged)
    {
        for (auto& rec : channelStates)
            if (rec.weighted != nullptr)
                rec.weighted->weightingIndex = weightingIndex;
        if (linked.weighted != nullptr)
            linked.weighted->weightingIndex = weightingIndex;
        weightingChanged = false;
    }

    if (shareChannels && weighting != nullptr)
    {
        processShared (channel, samples, n);
        return;
    }

    auto& rec = channelStates[(std::size_t) channel];
    rec.value.fill (minusInf);
    const unsigned types = measuredTypes & storageTypes;
    if ((types & perChannelTypes) != 0)
        measure (rec, samples, n, 1, false);

    if ((types & linkedTypes) == 0)
        return;

    // The linked record takes the channels interleaved: the channels before the last wait in
    // `staged` (one row of n each) and are interleaved with the last in one pass.
    if (! stage (channel, samples, n))
        return;
    linked.value.fill (minusInf);
    measure (linked, interleave (samples, n), n, (int) channelStates.size(), true);
}

void LoudnessMeasurement::processShared (int channel, const float* samples, int n)
{
    // Runs when the last channel arrives: the shared state weighs all channels at once, adding
    // true peak or else sample peak when some record reads them. Each channel is then measured
    // from its staged row and the linked record from the interleaved block.
    if (! stage (channel, samples, n))
        return;
    const float* all = interleave (samples, n);
    const auto channels = channelStates.size();
    const unsigned types = measuredTypes & storageTypes;

    // Every channel weighted once, with the peaks some record reads.
    auto& shared = *weighting;
    shared.weightingIndex = weightingIndex;
    // The mode is set afresh for every block, so the peak work follows the types measured now.
    shared.mode = Mode::Momentary;
    if (has (types, 3) || has (types, 8))
        shared.mode |= Mode::TruePeak;
    else if (has (types, 4) || has (types, 9))
        shared.mode |= Mode::SamplePeak;
    LoudnessMeterState::addFrames (&shared, all, 1.0, (std::size_t) n);
    weighedFrames = n;
    channelRmsFromLinked = linkedSumsServeChannelRms (types);
    feedTogether (types, n);

    for (std::size_t c = 0; c < channels; ++c)
    {
        auto& rec = channelStates[c];
        if (rec.pendingRmsFrames != 0) // the last block's linked record was not measured
            finishRms (rec, rec.pendingRmsFrames, 1, nullptr);
        rec.value.fill (minusInf);
        if ((types & perChannelTypes) != 0)
            measure (rec, c + 1 < channels ? staged.data() + c * (std::size_t) n : samples, n, 1, false);
    }
    if ((types & linkedTypes) != 0)
    {
        linked.value.fill (minusInf);
        measure (linked, all, n, (int) channels, true);
    }
    // Cleared so that canShareWeighting refuses sharing outside this block.
    weighedFrames = 0;
    channelRmsFromLinked = false;
}

void LoudnessMeasurement::shareGatingSums() noexcept
{
    // Shared channel work only: ending the sharing allocates.
    if (! shareChannels)
        return;
    for (auto& rec : channelStates)
        if (rec.weighted != nullptr)
            LoudnessMeterState::shareGatingSums (rec.weighted.get());
    if (linked.weighted == nullptr)
        return;
    LoudnessMeterState::shareGatingSums (linked.weighted.get());
    // Each channel's state then follows the linked state at its own channel index.
    for (std::size_t c = 0; c < channelStates.size(); ++c)
        if (auto* own = channelStates[c].weighted.get())
            LoudnessMeterState::follow (own, linked.weighted.get(), (unsigned) c);
}

bool LoudnessMeasurement::ringUnread (const LoudnessMeterState& state, unsigned types, bool linkedRecord) const
{
    // Its momentary and short-term values come from running sums; its gating and short-term
    // blocks end on 100 ms boundaries, read from running sums or whole 100 ms segments. Only
    // the block values of the adaptive edges read the ring itself.
    const auto& d = *state.d;
    return selectedSums && ! adaptiveEdges && (! has (types, linkedRecord ? 5 : 0) || d.momentarySums != nullptr)
        && (! has (types, linkedRecord ? 6 : 1) || d.shortTermSums != nullptr);
}

bool LoudnessMeasurement::linkedSumsServeChannelRms (unsigned types) const
{
    // The linked record's unweighted ring holds every channel's samples, at the place a
    // channel's own ring of the same size would hold them: each channel's RMS is read from its
    // sums (see measure), and a window the linked ring cannot hold is one the channel's cannot
    // either. Block values of the adaptive edges read the channels' own rings.
    const auto* source = linked.unweighted.get();
    if (adaptiveEdges || ! has (types, 2) || ! has (types, 7) || source == nullptr)
        return false;
    const auto& d = *source->d;
    for (std::size_t c = 0; c < channelStates.size(); ++c)
    {
        const auto* own = channelStates[c].unweighted.get();
        if (own == nullptr || own->d->ringFrames != d.ringFrames || own->d->windowMs != d.windowMs
            || own->sampleRate != source->sampleRate || LoudnessMeterState::positionWeight (d.channelMap[c]) == 0.0)
            return false;
    }
    return true;
}

bool LoudnessMeasurement::stage (int channel, const float* samples, int n)
{
    // Channels before the last are copied into their row, and only the last channel returns true.
    // For example, with 3 channels and n 512, channel 1 fills staged[512..1023].
    const auto channels = channelStates.size();
    const auto frames = (std::size_t) n;
    if (staged.size() < channels * frames)
        staged.resize (channels * frames, 0.0f); // only for blocks longer than prepared
    if (channel < (int) channels - 1)
    {
        std::copy (samples, samples + n, staged.data() + (std::size_t) channel * frames);
        return false;
    }
    return true;
}

const float* LoudnessMeasurement::interleave (const float* last, int n)
{
    // A single channel needs no copy, and stereo has its own loop. Otherwise the rows are spread
    // at a stride of `channels`: with 3 channels, frame i gives out[3i] from row 0, out[3i+1] from
    // row 1 and out[3i+2] from `last`.
    const auto channels = channelStates.size();
    const auto frames = (std::size_t) n;
    if (channels == 1)
        return last;
    if (interleaved.size() < channels * frames)
        interleaved.resize (channels * frames, 0.0f); // only for blocks longer than prepared
    float* out = interleaved.data();
    if (channels == 2)
    {
        const float* first = staged.data();
        for (std::size_t i = 0; i < frames; ++i)
        {
            out[2 * i] = first[i];
            out[2 * i + 1] = last[i];
        }
        return out;
    }
    for (std::size_t c = 0; c + 1 < channels; ++c)
    {
        const float* row = staged.data() + c * frames;
        for (std::size_t i = 0; i < frames; ++i)
            out[i * channels + c] = row[i];
    }
    for (std::size_t i = 0; i < frames; ++i)
        out[i * channels + channels - 1] = last[i];
    return out;
}

void LoudnessMeasurement::process (int channel, const double* samples, int n)
{
    // Double blocks are narrowed to float in `converted` first; a null block is passed to the
    // float path as silence.
    if (n < 1)
        return;
    if (samples == nullptr)
    {
        process (channel, static_cast<const float*> (nullptr), n);
        return;
    }
    if ((int) converted.size() < n)
        converted.resize ((std::size_t) n); // only for blocks longer than prepared
    for (int i = 0; i < n; ++i)
        converted[(std::size_t) i] = (float) samples[i];
    process (channel, converted.data(), n);
}

void LoudnessMeasurement::finishBlock()
{
    // Runs after all process calls of a block and only when something changed; it keeps the
    // loudness range current.
    if (! resultsStale)
        return;
    resultsStale = false;
    if (! enableLRA)
    {
        lraValue = minusInf;
        lraSource = 0;
        return;
    }

    // The ranges are computed from the stored short-term blocks only, which change every
    // 100 ms: while none was added since the last computation, its result stands.
    const auto rangeBlocksOf = [] (const ChannelState& rec) { return rec.weighted != nullptr ? rec.weighted->d->rangeBlocks : 0; };
    // rangeTypes, when set, chooses the record whose range is reported instead of the measured
    // types. Source 1 is the linked record, 2 the channels and 0 neither.
    const unsigned kinds = rangeTypes != 0 ? rangeTypes : measuredTypes;
    const int source = (kinds & linkedTypes) != 0 ? 1 : (kinds & perChannelTypes) != 0 ? 2
                                                                                       : 0;
    std::uint64_t blocks = 0;
    if (source == 1)
        blocks = rangeBlocksOf (linked);
    else
        for (const auto& rec : channelStates)
            blocks += rangeBlocksOf (rec);
    // Recomputed only when the source changed or new range blocks arrived; source 0 is recomputed
    // every time.
    if (source != 0 && source == lraSource && blocks == lraBlocks)
        return;
    lraSource = source;
    lraBlocks = blocks;

    if ((kinds & linkedTypes) != 0)
    {
        double range = 0.0;
        const int r = linked.weighted != nullptr ? LoudnessMeterState::loudnessRange (linked.weighted.get(), range) : LoudnessMeterError::InvalidMode;
        lraValue = finiteOrMinusInf (r, range);
        return;
    }
    if ((kinds & perChannelTypes) != 0)
    {
        for (auto& rec : channelStates)
        {
            double range = 0.0;
            const int r = rec.weighted != nullptr ? LoudnessMeterState::loudnessRange (rec.weighted.get(), range) : LoudnessMeterError::InvalidMode;
            const float v = finiteOrMinusInf (r, range);
            if (std::isfinite (v))
            {
                // Channel ranges are averaged, leaving out channels with no value. For example, 8
                // and 10 LU give 9.
                lraValue = lraCount == 0.0f ? v : lraValue + v;
                lraCount += 1.0f;
            }
        }
        lraValue = lraCount == 0.0f ? minusInf : lraValue / lraCount;
        lraCount = 0.0f;
    }
}

//==============================================================================
const LoudnessMeasurement::ChannelState& LoudnessMeasurement::record (int channel, int windowType) const
{
    // Linked types ignore `channel`; a per-channel type with a channel out of range throws
    // std::out_of_range.
    if (isLinkedType (windowType))
        return linked;
    if (channel < 0 || channel >= (int) channelStates.size())
        throw std::out_of_range ("LoudnessMeasurement: channel out of range");
    return channelStates[(std::size_t) channel];
}

float LoudnessMeasurement::getMeasurement (int channel, int windowType, bool aggregate) const
{
    const auto& rec = record (channel, windowType);
    const auto slot = (std::size_t) slotOf (windowType);
    // With aggregate set, the peak slots return their maximum and the other slots the mean of
    // every value so far; with no values the result is minus infinity.
    if (! aggregate)
        return rec.value[slot];
    if (slot == 3 || slot == 4)
        return rec.maximum[slot];
    return rec.count[slot] > 0.0f ? rec.sum[slot] / rec.count[slot] : minusInf;
}

float LoudnessMeasurement::getMaxHold (int channel, int windowType, int which) const
{
    const auto& rec = record (channel, windowType);
    const auto& ring = rec.holds[(std::size_t) slotOf (windowType)];
    // `which` means the same as in MaxHoldRing::read. The window is the record's effective window
    // when it has one, which is shorter than the full window after a restart.
    switch (which)
    {
        case 0: return ring.read (0, 0);
        case 1: return ring.read (1, rec.effectiveWindow[1] >= 1 ? rec.effectiveWindow[1] : shortTermWindow);
        case 2: return ring.read (2, rec.effectiveWindow[2] >= 1 ? rec.effectiveWindow[2] : rmsWindow);
        case 3: return ring.read (3, 0);
        default: return minusInf;
    }
}

float LoudnessMeasurement::getValue (int windowType) const
{
    // The latest block loudness used by the adaptive edges, taken from channel 0 for a per-channel
    // type.
    return record (0, windowType).blockValue[(std::size_t) slotOf (windowType)];
}

bool LoudnessMeasurement::channelIsUsed (int channel) const
{
    if (channel < 0 || channel >= (int) channelStates.size())
        throw std::out_of_range ("LoudnessMeasurement: channel out of range");
    const auto& rec = channelStates[(std::size_t) channel];
    // A channel whose weighted state puts its first position at Excluded (LFE, for instance) is
    // unused, and so is one without a weighted state.
    return rec.weighted != nullptr && rec.weighted->d->channelMap[0] != LoudnessChannelPosition::Excluded;
}

void LoudnessMeasurement::restartWindows()
{
    // Every window starts over empty with edge state 1, as after a block with no value.
    const auto restart = [] (ChannelState& rec) {
        rec.windowFill.fill (0);
        rec.edgeState.fill (1);
    };
    for (auto& rec : channelStates)
        restart (rec);
    restart (linked);
}

void LoudnessMeasurement::resetPeaks()
{
    restartWindows();
    // Also clears the all-time peak maxima; the rings' windowed records stay.
    const auto rearm = [] (ChannelState& rec) {
        for (auto& ring : rec.holds)
            ring.maximum = minusInf;
    };
    for (auto& rec : channelStates)
        rearm (rec);
    rearm (linked);
}
