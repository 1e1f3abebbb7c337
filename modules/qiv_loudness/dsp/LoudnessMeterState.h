// The measuring kernel: one weighted signal of 1 to 64 interleaved channels measured by
// ITU-R BS.1770 and EBU R 128 (momentary, short-term, gated integrated, loudness range, peaks).
#pragma once

#include <common/dsp/PluginRunningStatistics.h>
#include <common/dsp/PluginZeroedAllocator.h>
#include <qiv_loudness/dsp/TruePeakInterpolator.h>
#include <qiv_loudness/dsp/WeightingFilter.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

/** Bits of LoudnessMeterState::mode. A measurement is enabled only when all bits of its value
    are set (LoudnessMeterState::isEnabled). */
struct LoudnessMeterMode
{
    enum : unsigned
    {
        Momentary = 1u << 0,                      ///< weighting, 400 ms ring, momentary sums
        ShortTerm = (1u << 1) | Momentary,        ///< 3 s ring, short-term sums
        Integrated = (1u << 2) | Momentary,       ///< gating blocks, gated loudness
        Range = (1u << 3) | ShortTerm,            ///< short-term blocks, loudness range
        SamplePeak = (1u << 4) | Momentary,       ///< per-call sample peak
        TruePeak = (1u << 5) | SamplePeak,        ///< per-call true peak
        Histogram = 1u << 6                       ///< block energies in 0.1 LU histograms
    };
};

/** Result codes of the LoudnessMeterState operations. */
struct LoudnessMeterError
{
    enum : int
    {
        Success = 0,
        OutOfMemory = 1,
        InvalidMode = 2,      ///< the mode lacks the measurement, or a window is longer than the ring
        InvalidChannel = 3    ///< index out of range, or dual mono on a state with more than one channel
    };
};

/** Loudspeaker position of a channel (ITU-R BS.2051 labels); decides its weight. */
enum class LoudnessChannelPosition : int
{
    Excluded = 0,
    Left,
    Right,
    Centre,
    LeftSurround,
    RightSurround,
    EBUR128_DUAL_MONO,
    MPlusSC,
    MMinusSC,
    MPlus060,
    MMinus060,
    MPlus090,
    MMinus090,
    MPlus135,
    MMinus135,
    MPlus180,
    UPlus000,
    UPlus030,
    UMinus030,
    UPlus045,
    UMinus045,
    UPlus090,
    UMinus090,
    UPlus110,
    UMinus110,
    UPlus135,
    UMinus135,
    UPlus180,
    TPlus000,
    BPlus000,
    BPlus045,
    BMinus045
};

/** Block energies kept one by one (list mode): appended at the tail; once `maximum` are held
    the oldest entry is overwritten. */
struct LoudnessEnergyList
{
    std::vector<double> entries;
    std::size_t head = 0;       ///< oldest entry once the list is full
    std::size_t maximum = 0;

    std::size_t size() const noexcept { return entries.size(); }
    /** False when the list could not grow. */
    bool append (double energy) noexcept;
};

/** Sums of squares of the ring windows a caller of ringSquareSums will ask for, added up while
    the frames come in (stereo states): asked after each block for a window of the same length,
    the kernel foresees the next windows from the spacing of the last two asks and keeps one
    pending sum per window, each with exactly the additions of a pass over the ring. A window
    asked for that was not foreseen is summed from the ring. */
struct LoudnessWindowSums
{
    struct Window
    {
        std::uint64_t end = 0;     ///< frames written when it is asked for
        std::uint64_t wrap = 0;    ///< frame at which the ring wraps inside the window (0: it does not)
        double sums[2][2] {};      ///< per channel, the even and odd frames of the current part
        double older[2] {};        ///< per channel, the part before the wrap once it is complete
        bool olderDone = false;
    };

    static constexpr std::size_t capacity = 64;
    std::vector<Window> windows;   ///< `capacity` pending windows, a ring from `first`; empty until first asked
    std::size_t first = 0, count = 0;
    std::uint64_t written = 0;     ///< frames the ring took since the state was made or restarted
    std::uint64_t lastAsk = 0;     ///< `written` at the last ask
    bool asked = false;
    std::size_t length = 0;        ///< frames of the pending windows

    void clear() noexcept
    {
        first = count = 0;
        asked = false;
    }
};

struct LoudnessMeterState;

/** The internal data of a LoudnessMeterState. Its buffers are zero when made, without a pass
    over them, and resident at once: the audio thread writes them from its first block on. */
struct LoudnessMeterData
{
    using Samples = std::vector<double, PluginResidentAllocator<double>>;

    /** ringFrames x channels weighted samples, interleaved. Resident once made unless the state
        was made with a sparse ring: then only the pages written take memory. */
    std::vector<double, PluginZeroedChoiceAllocator<double>> ring;
    std::size_t ringFrames = 0;
    std::size_t ringUsed = 0;                 ///< samples from the ring's start written since it was made or zeroed
    std::size_t writeIndex = 0;               ///< sample index (frames x channels) of the next write
    std::size_t neededFrames = 0;             ///< frames missing to complete the current chunk
    std::vector<LoudnessChannelPosition> channelMap;
    std::size_t framesPer100ms = 0;
    std::array<WeightingFilter, WeightingFilter::numTypes> filters;

    LoudnessEnergyList blockList;             ///< gating-block energies (list mode)
    unsigned storedBlocks = 0;                ///< gating blocks stored since creation
    LoudnessEnergyList shortTermList;         ///< short-term block energies (list mode)
    std::uint64_t rangeBlocks = 0;            ///< short-term blocks stored since creation: the range changes only with it

    bool useHistogram = false;
    std::vector<std::uint32_t> blockHistogram;       ///< 1000 bins of 0.1 LU (histogram mode)
    std::vector<std::uint32_t> shortTermHistogram;
    /** The bins holding counts lie in [first, end) of each histogram (empty: first = end): the
        sums over a histogram pass over the empty bins outside. */
    std::size_t blockBinsFirst = 0, blockBinsEnd = 0;
    std::size_t shortTermBinsFirst = 0, shortTermBinsEnd = 0;

    std::size_t shortTermCounter = 0;         ///< frames since the last short-term block decision
    std::vector<double> samplePeak;           ///< per channel, largest |x| of the current addFrames call
    std::vector<double> truePeak;             ///< per channel, largest interpolated |x| of the call

    std::unique_ptr<TruePeakInterpolator> interpolator;
    unsigned createdMode = 0;                 ///< the mode given to create
    unsigned windowMs = 0;
    std::uint64_t history = 4294967295u;

    /** Present only when runningBlock is not 0. */
    std::unique_ptr<PluginRunningStatistics> gatingSums, rangeSums, momentarySums, shortTermSums;
    int runningBlock = 0;
    /** The gating blocks read the momentary sums, which hold what the gating sums would: the
        gating sums are left unfed (see LoudnessMeterState::shareGatingSums). */
    bool gatingFromMomentary = false;
    /** Following (LoudnessMeterState::follow): the state whose running sums and 100 ms sums of
        channel `leaderChannel` this one-channel state reads instead of feeding its own, and on
        a leader the states that follow it. */
    LoudnessMeterState* leader = nullptr;
    unsigned leaderChannel = 0;
    std::vector<LoudnessMeterState*> followers;

    /** Sum of squares per 100 ms segment of the ring and channel (segment x channels + c); the
        ring's window energies at 100 ms boundaries are sums of these, never running differences. */
    Samples segmentSums;
    /** Scratch: a chunk's squared samples, a row of the chunk's length per channel. Resident
        for chunks up to the running block (the audio thread's calls); longer ones (a file's
        analysis) make their pages on first use. */
    std::vector<double, PluginSparseAllocator<double>> squares;
    bool ringWritten = false;                 ///< the ring or the segment sums hold samples since they were zeroed
    bool weighOnly = false;                   ///< made by createWeighting: the ring only, no squares or segment sums
    LoudnessWindowSums windowSums;            ///< ringSquareSums' pending windows (stereo)
};

/** One measured signal. A plain record with static operations and integer result codes
    (LoudnessMeterError); owned by whoever created it and freed only by destroy. The owner
    reads samplePeak and truePeak of `d` after addFrames and may write mode, weightingIndex,
    bypassWeighting and channelMap entries between calls. One thread at a time. */
struct LoudnessMeterState
{
    unsigned mode = 0;
    unsigned channels = 0;
    unsigned sampleRate = 0;
    std::int32_t weightingIndex = 0;          ///< 0 .. 4, the weighting filter in use
    std::int32_t bypassWeighting = 0;         ///< non-zero: the ring receives the unweighted signal
    std::unique_ptr<LoudnessMeterData> d;

    static constexpr unsigned maxChannels = 64;
    static constexpr unsigned minSampleRate = 16;
    static constexpr unsigned maxSampleRate = 2822400;

    /** A new state, or nullptr for bad arguments (1 to 64 channels, 16 to 2,822,400 Hz, the
        Momentary bit set) or a failed allocation. runningBlock 0 measures windows from the
        ring; any other value keeps running window sums rebased to that many values. */
    static LoudnessMeterState* create (unsigned channels, unsigned sampleRate, unsigned mode, int runningBlock);

    /** Which running sums a state keeps (bits of runningSums): a state measuring less needs
        less storage. A measurement switched on without its sums is read from the ring. */
    enum RunningSums : unsigned
    {
        momentarySumsBit = 1u << 0,
        shortTermSumsBit = 1u << 1,
        gatingSumsBit = 1u << 2,
        rangeSumsBit = 1u << 3,
        allRunningSums = 0xfu
    };
    /** As create, keeping only the running sums named, and the true-peak interpolator only when
        the mode measures true peak. With `sparseRing` the ring's pages are made when first
        written, so a ring that is never read back (see addFramesFrom) or never fed takes no
        memory: for states no audio thread feeds. */
    static LoudnessMeterState* create (unsigned channels, unsigned sampleRate, unsigned mode, int runningBlock,
                                       unsigned runningSums, bool sparseRing = false);

    /** A state that only weighs, a source for addFramesFrom: its ring takes the weighted
        samples and addFrames finds the peaks its mode asks for (Momentary with TruePeak or
        SamplePeak); no energies, window sums or blocks. */
    static LoudnessMeterState* createWeighting (unsigned channels, unsigned sampleRate);

    /** Returns the state to what create made of it (same channels, rate, mode and running
        block), keeping its storage. */
    static void restart (LoudnessMeterState* state);

    /** Frees the state and clears the caller's pointer. */
    static void destroy (LoudnessMeterState*& state);

    /** Sets the position of channel `index`; InvalidChannel for an index out of range, or for
        dual mono unless the state has exactly one channel (a message goes to stderr). */
    static int setChannel (LoudnessMeterState* state, unsigned index, LoudnessChannelPosition position);

    /** Measures `frames` interleaved frames; every value is divided by scale. Success, or
        OutOfMemory when a block list could not grow (list mode only). */
    static int addFrames (LoudnessMeterState* state, const float* samples, double scale, std::size_t frames);

    /** As addFrames of the same `frames`, for a state whose channels are `channels` of a
        `source` made by createWeighting (same rate and weighting, fed every frame this state
        was fed since both started, with a scale of 1) that took them in its last addFrames
        call: the weighted samples and the peaks are copied from the source instead of being
        computed again, with bit for bit the same results. `frames` must not exceed the
        source's ring. The state's own filters and true-peak lines do not advance. Without
        `keepRing`, the ring does not keep the frames (its squares, running sums and 100 ms
        sums still take them): for a state whose ring is never read back, whose windows are
        read from its running sums or whole 100 ms segments only. */
    static int addFramesFrom (LoudnessMeterState* state, const LoudnessMeterState* source, const unsigned* channels, std::size_t frames,
                              bool keepRing = true);

    /** Integrated (gated) loudness in LUFS; minus infinity without blocks above the gates. */
    static int gatedLoudness (const LoudnessMeterState* state, double& out);

    /** Loudness range in LU by EBU Tech 3342; 0 without short-term blocks above the gates. */
    static int loudnessRange (const LoudnessMeterState* state, double& out);

    /** Loudness of the last `frames` frames summed from the ring. */
    static int loudnessOfFrames (const LoudnessMeterState* state, std::size_t frames, double& out);

    /** Whether the ring holds the last `frames` frames for loudnessOfFrames. */
    static bool holdsFrames (const LoudnessMeterState* state, std::size_t frames) noexcept;

    /** Per channel the sum of squares of the last `frames` ring frames as loudnessOfFrames adds
        them (channels of no weight read 0); `sums` takes one value per channel. The ring must
        hold the frames. A stereo state asked block after block for windows of one length sums
        the coming windows as their frames arrive (LoudnessWindowSums), with the same values;
        its first call allocates. */
    static void ringSquareSums (const LoudnessMeterState* state, std::size_t frames, double* sums);

    /** loudnessOfFrames from per-channel sums of squares of the last `frames` frames (as
        ringSquareSums gives them, also those of another state holding the same samples). */
    static int loudnessOfSums (const LoudnessMeterState* state, std::size_t frames, const double* sums, double& out);

    /** Loudness of the last `frames` frames (-1: 400 ms) from the momentary running sums, which
        are resized to that window first; from the ring when there are no running sums. */
    static int loudnessOfWindow (LoudnessMeterState* state, double& out, long frames);

    /** Mean weighted energy of the last `frames` frames, read from `sums` or (nullptr) from
        the ring. With `out` the energy is only reported; without it a gating block is stored. */
    static int blockEnergy (LoudnessMeterState* state, std::size_t frames, double* out, const PluginRunningStatistics* sums);

    /** On a state with both, right after create or restart (no frames yet) and with windows of
        one length: the gating sums, which would take the same values as the momentary sums,
        are read from those instead of being fed as well. Before anything would tell them apart
        (frames without the integrated measurement, a momentary window changed or rebased) the
        state gives the gating sums an exact copy and feeds both again, so every value stays
        the same bit for bit. That copy allocates: for states no audio thread feeds. */
    static void shareGatingSums (LoudnessMeterState* state) noexcept;
    /** Ends shareGatingSums with the gating sums an exact copy of the momentary sums; call it
        before changing the momentary sums' window. Allocates when it copies. */
    static void ownGatingSums (LoudnessMeterState* state);

    /** Shared channel work: a one-channel state, right after create or restart (no frames yet),
        that measures what channel `channel` of `leader` measures (same rate, running block,
        running sums and windows) reads that channel's running sums and 100 ms sums from the
        leader instead of computing the same values bit for bit again, as long as both take
        their frames together (addFramesFrom with followers). Before anything could tell them
        apart (frames fed apart, a mode, window or weight that differs, a change to the sums of
        either, a restart or destroy of the leader) the follower takes an exact copy of what it read
        and goes on alone, so every value stays the same bit for bit. Copying allocates: for
        states no audio thread feeds. Does nothing when the two do not match. */
    static void follow (LoudnessMeterState* state, LoudnessMeterState* leader, unsigned channel);
    /** Before the running sums of a state are changed other than by its frames (a window
        length, a rebase): a follower takes its own exact copy, and so do a leader's followers;
        ends shareGatingSums too. Allocates when it copies. */
    static void ownSums (LoudnessMeterState* state);

    /** A state that takes the same frames as another (see addFramesFrom with followers). */
    struct Follower
    {
        LoudnessMeterState* state;
        const unsigned* channels; ///< its channel of the source
        bool keepRing;
    };
    /** addFramesFrom for `state` and, with their own channels and rings, for `followers`, each
        as by its own call: those that follow `state` take each 100 ms piece right after it,
        reading its sums as they stand then; the others end following and are fed after it. */
    static int addFramesFrom (LoudnessMeterState* state, const LoudnessMeterState* source, const unsigned* channels, std::size_t frames,
                              bool keepRing, const Follower* followers, std::size_t followerCount);

    /** Restricts each running-sum object to its newest runningBlock values. */
    static void rebaseRunningSums (LoudnessMeterState* state);

    /** True when every bit of `measurement` (a LoudnessMeterMode value) is set in the mode. */
    static bool isEnabled (const LoudnessMeterState* state, unsigned measurement) noexcept { return (state->mode & measurement) == measurement; }

    /** Weight of a position's energy: 0 (excluded), 1.0, 1.41 or 2.0 (dual mono). */
    static double positionWeight (LoudnessChannelPosition position) noexcept;

    /** Index 0 .. 999 of the 0.1 LU bin holding energy e (above +30 LUFS: 999). */
    static std::size_t histogramIndex (double energy) noexcept;

    /** Energy (the channels' weighted mean squares summed) at or below which a signal counts
        as silence: every loudness and level read from an energy is minus infinity there, in the
        live meter, the whole-file analysis and the file check alike. 1e-20 is -200 dB (-200.7
        LUFS), far below any signal a sample format carries: one step of a 24-bit sample held
        has a mean square near -138 dB, of a 32-bit integer sample near -187 dB, and a -120 dBFS
        sine reads -123 dB. What lies below is the tail of the weighting filters after digital
        silence begins, falling by a thousand dB a second or more into denormals and exact
        zeros: no level of the signal, and a reading that only rounding decides. The gated
        readings, integrated loudness and range, never see it: their blocks start at the -70
        LUFS absolute gate. */
    static constexpr double silenceEnergy = 1.0e-20;

    /** 10 log10(e) - 0.691; minus infinity for e at or below silenceEnergy. */
    static double energyToLoudness (double energy) noexcept;

    /** 10 log10(e / channels): the mean-square level of `channels` channels whose mean squares
        sum to e; minus infinity for e at or below silenceEnergy. */
    static double energyToLevel (double energy, double channels) noexcept;

    /** Tables shared by every state. */
    struct Tables
    {
        double relativeGateFactor = 0.1;       ///< -10 LU
        double rangeGateFactor = 0.01;         ///< -20 LU
        std::array<double, 1001> binBoundary {};  ///< energies of -70.0 .. +30.0 LUFS in 0.1 LU steps
        std::array<double, 1000> binEnergy {};    ///< energies of the bin centres
    };
    static const Tables& tables() noexcept;

    ~LoudnessMeterState();

private:
    LoudnessMeterState();
};
