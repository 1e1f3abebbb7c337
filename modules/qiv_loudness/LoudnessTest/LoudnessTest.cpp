/*
 * Drives the loudness engine through whole audio files and checks its timeline against independent
 * LoudnessMeasurement meters, and queues the test cases with PluginTests. A fixture is built with
 * fixed parameters, then readFile loads an asset, repeats it loopCount times with a gain step per
 * copy, and runs it through the engine either block by block or in one analyzeBuffer pass.
 * compareKind then feeds the engine's input and output into two separate meters and checks each
 * timeline cell against them, and storeAverages keeps per-kind averages. unchanged reads the final
 * meter results of the last readFile, so it must follow one. The free helpers build failure
 * reports, convert between levels and gains, and make stepped test signals.
 */
#include <qiv_loudness/LoudnessTest/LoudnessTest.h>

#include <common/tests/PluginTests.h>
#include <common/util/PluginRunFlags.h>
#include <qiv_loudness/dsp/LoudnessMeasurement.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace
{
// Silence sentinel: levels and averages use it for "no value", and the helpers map it to a gain of
// 0.
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

/** 10^(dB / 20), 0 for minus infinity. */
float gainOfDecibels (float decibels)
{
    // Example: -6 dB gives 10^(-0.3), about 0.501; minus infinity is tested explicitly and gives
    // 0.
    return decibels == minusInfinity ? 0.0f : std::pow (10.0f, decibels / 20.0f);
}

bool isPerChannelKind (int kind)
{
    // Kinds 0 to 4, 10 and 13 keep one result slot per channel; every other kind keeps a single
    // slot, as storeAverages and unchanged rely on.
    return (kind >= 0 && kind <= 4) || kind == 10 || kind == 13;
}
} // namespace

//==============================================================================
void checkTestCondition (bool condition, const std::string& expression, const std::string& file, int line,
                         const std::string& function)
{
    // A passing check returns at once and leaves testFailureReport as it was.
    if (condition)
        return;

    std::ostringstream report;
    report << "Test failure: " << expression << "\n"
           << "  File: " << file << "\n"
           << "  Line: " << line << "\n"
           << "  Func: " << function << "\n";
    // The full report goes into testFailureReport; the exception carries only the expression, so a
    // caller that wants file, line and function must read that string.
    testFailureReport = report.str();
    throw std::runtime_error (expression);
}

const char* testFunctionName (const char* name) noexcept
{
    // Only the exact name "operator()" gains a space; any other name comes back as the same
    // pointer. expectWithinTolerance passes the spaced form directly.
    return std::string_view (name) == "operator()" ? "operator ()" : name;
}

// Removes a space before "(" that follows a name character, ">" or "]", and a space after "!"
// unless "=" follows. Example: "check (! ready)" becomes "check(!ready)", while "a != b" is kept.
std::string testExpressionText (const char* source)
{
    const std::string_view text (source);
    std::string compact;
    compact.reserve (text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        const char previous = compact.empty() ? '\0' : compact.back();
        // Looks at the compacted output, so a character already dropped never counts as the
        // previous one.
        const bool afterName = std::isalnum ((unsigned char) previous) || previous == '_' || previous == '>' || previous == ']';
        const bool afterNegation = previous == '!' && next != '=';
        if (c == ' ' && ((next == '(' && afterName) || afterNegation))
            continue;
        compact += c;
    }
    return compact;
}

float levelToGain (bool lufs, float level)
{
    // LUFS branch: the amplitude whose square gives the level with the 0.691 offset. Example:
    // -0.691 gives sqrt(10^0) = 1.
    if (lufs)
        return std::sqrt (std::pow (10.0f, (level + 0.691f) / 10.0f));
    // Plain decibels: -20 gives 0.1; minus infinity gives 0.
    return level > minusInfinity ? std::pow (10.0f, level / 20.0f) : 0.0f;
}

float gainToLevel (bool lufs, float gain)
{
    // Inverse of levelToGain's LUFS branch: a gain of 1 gives -0.691, and a gain of 0 gives
    // log(0), minus infinity.
    if (lufs)
        return 10.0f * (std::log (gain * gain) / std::log (10.0f)) - 0.691f;
    // The negated test also sends NaN to minus infinity, not only zero and negative gains.
    if (! (gain > 0.0f))
        return minusInfinity;
    return std::max (20.0f * std::log10 (gain), minusInfinity);
}

float decibelsToGainAbove (float decibels, float floorDecibels)
{
    // A level at or below the floor gives 0: with a -70 floor, -70 itself gives 0 while -69 gives
    // about 0.000355.
    return decibels > floorDecibels ? std::pow (10.0f, decibels / 20.0f) : 0.0f;
}

double lufsToMeanSquare (double lufs)
{
    // Example: -23 LUFS gives 10^(-2.2309), about 0.00588.
    return std::pow (10.0, (lufs + 0.691) / 10.0);
}

double meanSquareToLufs (double energy)
{
    // Inverse of lufsToMeanSquare; an energy of 0 gives minus infinity.
    return 10.0 * std::log (energy) / std::log (10.0) - 0.691;
}

const std::vector<LoudnessRangeCase>& loudnessRangeCases()
{
    // Built once on the first call and shared by every later call.
    static const std::vector<LoudnessRangeCase> cases {
        { { -20.0f, -30.0f }, 10.0f },
        { { -20.0f, -15.0f }, 5.0f },
        { { -40.0f, -20.0f }, 20.0f },
        { { -50.0f, -35.0f, -20.0f, -35.0f, -50.0f }, 15.0f },
    };
    return cases;
}

// Stereo 1 kHz sine at 48 kHz, each level held for one segment, with a peak amplitude of
// 10^(level/20); a level at or below -100 is silence. Example: two levels give 1,920,000 samples
// per channel.
juce::AudioBuffer<float> makeLevelSteps (const std::vector<float>& levels)
{
    constexpr double rate = 48000.0;
    // 960000 samples at 48 kHz is 20 seconds per step.
    constexpr int segment = 960000;
    juce::AudioBuffer<float> signal (2, segment * (int) levels.size());
    for (int i = 0; i < signal.getNumSamples(); ++i)
    {
        const float level = levels[(std::size_t) (i / segment)];
        const double amplitude = level <= -100.0f ? 0.0 : std::pow (10.0, level / 20.0);
        // The phase comes from the global index i, so the sine stays continuous where the level
        // steps.
        const auto sample = (float) (std::sin (i * 2.0 * juce::MathConstants<double>::pi * 1000.0 / rate) * amplitude);
        signal.setSample (0, i, sample);
        signal.setSample (1, i, sample);
    }
    return signal;
}

//==============================================================================
LoudnessTest::LoudnessTest (int index)
    : testIndex (index)
{
    setInt (PLUGIN_PARAM_INT_DYNAMICS_TYPE, 0);
    setInt (PLUGIN_PARAM_INT_DISTRIBUTION_RANGE_TYPE, 0);
    setSampleRate (44100.0f);
    setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_MOMENTARY);

    // Every kind in the visit order gets the same -70 to 0 source and target range.
    for (const auto kind : loudnessTypeVisitOrder)
    {
        setSourceMin (-70.0f, kind);
        setSourceMax (0.0f, kind);
        setTargetMin (-70.0f, kind);
        setTargetMax (0.0f, kind);
    }
    setFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_MIN, -70.0f);
    setFloat (PLUGIN_PARAM_FLOAT_DISTRIBUTION_MAX, 0.0f);

    setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, 1024.0f);
    setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0);

    // All algorithms start disabled; each test enables what it needs.
    for (int algorithm = 0; algorithm < LOUDNESS_ALGORITHM_COUNT; ++algorithm)
        setBool (enableIndex ((LoudnessAlgorithmType) algorithm), false);

    // One sample, in milliseconds at 44.1 kHz.
    const float oneSampleMs = 1000.0f / 44100.0f;
    // Attack and release are both one sample long, the oneSampleMs value of about 0.0227 ms.
    setInt (PLUGIN_PARAM_INT_ATTACK_UNITS, 0);
    setFloat (PLUGIN_PARAM_FLOAT_ATTACK, 1.0f);
    setFloat (PLUGIN_PARAM_FLOAT_ATTACK_MS, oneSampleMs);
    setInt (PLUGIN_PARAM_INT_RELEASE_UNITS, 0);
    setFloat (PLUGIN_PARAM_FLOAT_RELEASE, 1.0f);
    setFloat (PLUGIN_PARAM_FLOAT_RELEASE_MS, oneSampleMs);

    setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, 0.0f);
    setInt (PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2, 1);

    setPlaybackState (2);

    setInt (PLUGIN_PARAM_INT_METER_TYPE_V2, 7);
    setBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE, false);
    setBool (PLUGIN_PARAM_BOOL_LEARN_TARGET, false);
    setInt (PLUGIN_PARAM_INT_LIMITER_MODE, 0);

    setFloat (PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS, 300.0f);
    setFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS, 400.0f);
    setFloat (PLUGIN_PARAM_FLOAT_SHORT_TERM_WINDOW_MS, 3000.0f);

    setInt (PLUGIN_PARAM_INT_TIMING_MODE_V3, 1);
    setInt (PLUGIN_PARAM_INT_GUARD_MODE, 0);
    setInt (PLUGIN_PARAM_INT_IIR_CONTOUR_TYPE_V2, 0);
}

std::unique_ptr<LoudnessAudioFileReader> LoudnessTest::openAsset (const char* path)
{
    // The path is relative to the current working directory; a reader that reports any error makes
    // this return null, and readFile then returns false.
    auto reader = std::make_unique<LoudnessAudioFileReader> (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path)));
    if (reader->getError().isNotEmpty())
        return nullptr;
    return reader;
}

LoudnessTest::~LoudnessTest()
{
    // The reader is released first, then the result maps and buffers.
    m_reader.reset();
    externalInputResults.clear();
    externalOutputResults.clear();
    sourceAverages.clear();
    targetAverages.clear();
    outputAverages.clear();
    inputBuffer.setSize (0, 0);
    outputBuffer.setSize (0, 0);
}

//==============================================================================
LoudnessTest::ReadFileArgs::ReadFileArgs (const char* path_, bool fastAnalyze_, int loopCount_, float loopGainStepDb_,
                                          int lookaheadSamples_, bool prepareFromFile_, float inputGainDb_, bool analyzeMode_,
                                          bool markTail_, bool expectUnchanged_)
    : path (path_),
      fastAnalyze (fastAnalyze_),
      loopCount (loopCount_),
      loopGainStepDb (loopGainStepDb_),
      lookaheadSamples (lookaheadSamples_),
      prepareFromFile (prepareFromFile_),
      inputGainDb (inputGainDb_),
      analyzeMode (analyzeMode_),
      markTail (markTail_),
      expectUnchanged (expectUnchanged_)
{
}

// One run's snapshot for compareKind. It holds references to readFile's arguments, work buffer and
// timeline, so it is only valid inside readFile while timelineMutex is held.
struct LoudnessTest::FileRun
{
    const ReadFileArgs& args;
    const juce::AudioBuffer<float>& work;
    const LoudnessTimeline& timeline;
    double rate;
    int channels;
    int fileLength;
    int length; ///< whole blocks
    int blockSize;
    int pad;
    float rmsWindowMs, momentaryWindowMs, shortTermWindowMs;
    int adaptiveType;
    bool adaptiveEdges;
    float adaptiveThreshold;
    bool adaptiveStartup;
};

bool LoudnessTest::readFile (const char* path, bool fastAnalyze, int loopCount, float loopGainStepDb, int lookaheadSamples,
                             bool prepareFromFile, float inputGainDb, bool analyzeMode, bool markTail, bool expectUnchanged)
{
    // Positional form: only these fields are set, so blockCallback keeps whatever ReadFileArgs
    // gives it by default.
    return readFile (ReadFileArgs (path, fastAnalyze, loopCount, loopGainStepDb, lookaheadSamples, prepareFromFile,
                                   inputGainDb, analyzeMode, markTail, expectUnchanged));
}

bool LoudnessTest::readFileUnchanged (const char* path)
{
    // One copy, no gain step or lookahead, prepared from the file, no input gain, not in analyze
    // mode, tail marked, and input and output expected equal in every cell.
    return readFile (ReadFileArgs (path, false, 1, 0.0f, 0, true, 0.0f, false, true, true));
}

bool LoudnessTest::readFile (ReadFileArgs&& args)
{
    const ReadFileArgs a (std::move (args));

    m_reader = openAsset (a.path);
    if (m_reader == nullptr)
        return false;

    // Lengths are whole sample counts of one audio buffer: the copies and the padding must fit an int.
    const std::int64_t fileLength = m_reader->lengthInSamples;
    const auto copies = (std::int64_t) std::max (0, a.loopCount);
    // Half of the int range leaves room for the latency padding, rounding up to whole blocks and
    // the extra output block. A negative loopCount counts as zero copies.
    QIV_TEST_CHECK (fileLength >= 0 && fileLength * copies <= (std::int64_t) std::numeric_limits<int>::max() / 2);
    const int L = (int) fileLength;
    const int C = (int) m_reader->numChannels;
    const double R = m_reader->sampleRate;

    // Samples to milliseconds: 480 samples at 48 kHz is 10 ms.
    const float lookaheadMs = (float) (a.lookaheadSamples / (R / 1000.0));
    setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS, lookaheadMs);
    setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 1);
    setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2, lookaheadMs);

    if (a.prepareFromFile)
    {
        // Only here does the engine take the file's layout, channel count and rate; otherwise it
        // keeps what an earlier preparation set.
        setChannelTypes (m_reader->getChannelLayout());
        prepareToPlay (getBlockSizeSamples (R), C, C, R);
        prepare (C, C, false, R);
    }
    // Parameter changes reach the engine through its worker: finish that work before the run.
    runDeferredWork();

    if (a.analyzeMode)
    {
        clearOptimization();
        setOptimizationState (2);
    }

    // The output is delayed by the reported latency, so the input is padded by that much and
    // compareKind reads the output from pad onward; the fast path uses no offset.
    const int pad = a.fastAnalyze ? 0 : getReportedLatency();
    const int B = std::max (1, getBlocksize());
    const int copiedLength = (int) copies * L;

    inputBuffer.setSize (C, copiedLength + pad);
    inputBuffer.clear();
    // The file is read once, whole (its audio ends where the header says, every sample finite);
    // the copies repeat it.
    if (copies > 0)
    {
        // The whole file is read into the first copy; the copies after it are taken from there.
        QIV_TEST_CHECK (m_reader->read (&inputBuffer, 0, L, 0, true, true));
        QIV_TEST_CHECK (m_reader->finish());
    }
    for (int i = 0; i < (int) copies; ++i)
    {
        if (i > 0)
            for (int c = 0; c < C; ++c)
                inputBuffer.copyFrom (c, i * L, inputBuffer, c, 0, L);
        const float exponent = (float) i * a.loopGainStepDb;
        // Copy i is scaled by 10^(i * step / 20). Example: a step of -6 dB leaves copy 0 at gain 1
        // and puts copy 2 at -12 dB, about 0.251.
        inputBuffer.applyGain (i * L, L, exponent == minusInfinity ? 0.0f : std::pow (10.0f, exponent / 20.0f));
    }

    const int length = inputBuffer.getNumSamples();
    // Rounds up to whole blocks: 1000 samples with B = 256 give N = 1024. An empty input stays at
    // 0.
    const int N = length == 0 ? 0 : (length + B - 1) / B * B;
    // Keeps the samples and clears the added space, so the tail of the last block is silence.
    inputBuffer.setSize (C, N, true, true);

    outputBuffer.makeCopyOf (inputBuffer);
    // One block longer than the input, with that extra block kept silent.
    outputBuffer.setSize (C, N + getBlocksize(), true, true);

    // The engine grows its timeline only inside the storage it holds (it never allocates while
    // processing): room for every block of the run, so that every block is stored.
    {
        std::lock_guard lock (timelineMutex);
        QIV_TEST_CHECK (optimizationTimeline.reserveBlocks (N / B + 1));
    }

    juce::AudioBuffer<float> work;
    work.makeCopyOf (inputBuffer);
    // The input gain scales only this copy; inputBuffer itself stays unscaled.
    work.applyGain (gainOfDecibels (a.inputGainDb));

    if (a.fastAnalyze)
    {
        juce::AudioBuffer<float> analysed;
        analysed.makeCopyOf (work);
        analyzeBuffer (analysed, [] (float) { return true; });
        for (int c = 0; c < C; ++c)
            outputBuffer.copyFrom (c, 0, analysed, c, 0, N);
    }
    else
    {
        juce::AudioBuffer<float> block (C, B);
        for (int p = 0; p < N; p += B)
        {
            for (int c = 0; c < C; ++c)
                block.copyFrom (c, 0, work, c, p, B);
            // Flags blocks that start at or after the copied audio. Example: copiedLength 1000,
            // pad 100 and B 256 give N = 1280, and only the block at 1024 is flagged.
            if (a.markTail)
                endOfFile = p >= copiedLength;
            if (a.blockCallback)
                a.blockCallback (p, block);
            processInPlace (C, C, block, p);
            // Work a block raised (the restart at the first block clears the history) finishes
            // before the next block, which would otherwise skip storing its values meanwhile.
            runDeferredWork();
            for (int c = 0; c < C; ++c)
                outputBuffer.copyFrom (c, p, block, c, 0, B);
        }
        // Cleared after the run so that later processing is not taken for the end of a file.
        endOfFile = false;
    }

    // Held through compareKind and storeAverages, which both read optimizationTimeline.
    std::lock_guard lock (timelineMutex);
    const FileRun run { a,
                        work,
                        optimizationTimeline,
                        R,
                        C,
                        L,
                        N,
                        B,
                        pad,
                        getFloat (PLUGIN_PARAM_FLOAT_RMS_WINDOW_MS),
                        getFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS),
                        getFloat (PLUGIN_PARAM_FLOAT_SHORT_TERM_WINDOW_MS),
                        getInt (PLUGIN_PARAM_INT_ADAPTIVE_TYPE),
                        getBool (PLUGIN_PARAM_BOOL_ADAPTIVE_EDGES),
                        getFloat (PLUGIN_PARAM_FLOAT_ADAPTIVE_THRESHOLD),
                        getBool (PLUGIN_PARAM_BOOL_ADAPTIVE_STARTUP) };

    // Analyze mode with ANALYZE_ALL compares every kind; otherwise only the selected kind is
    // compared.
    if (a.analyzeMode && getBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL))
        for (const auto kind : loudnessTypeVisitOrder)
            compareKind (run, kind);
    else
        compareKind (run, getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2));

    storeAverages (optimizationTimeline);
    return true;
}

void LoudnessTest::compareKind (const FileRun& run, int kind)
{
    const auto& args = run.args;
    const auto arrangementLayout = LoudnessChannelArrangements::AudioReader (*this).get().layout;
    // extIn measures the scaled input the engine was given; extOut measures the engine's output.
    LoudnessMeasurement extIn, extOut;
    for (auto* m : { &extIn, &extOut })
    {
        // Both meters are prepared and configured alike, with the run's windows and adaptive
        // settings, so they differ only in the audio they see.
        m->prepare (run.rate, run.channels, kind, 0, getEnableGainCorrection(), arrangementLayout, nullptr);
        m->setRmsWindowMs (run.rmsWindowMs);
        m->setMomentaryWindowMs (run.momentaryWindowMs);
        m->setShortTermWindowMs (run.shortTermWindowMs);
        m->resizeMaxHold();
        m->adaptiveType = run.adaptiveType;
        m->adaptiveEdges = run.adaptiveEdges;
        m->adaptiveThreshold = run.adaptiveThreshold;
        if (run.adaptiveStartup)
            m->resetPeaks();
    }

    const auto& timeline = run.timeline;
    const int blockSize = run.blockSize;
    const auto lengthInSamples = (std::int64_t) run.fileLength;
    const auto roundUp = [] (std::int64_t x, std::int64_t b) { return (x + b - 1) / b * b; };
    if (run.pad == 0)
    {
        const auto blockCount = (std::int64_t) timeline.getBlockCount();
        // Without padding the timeline holds exactly one cell per block. Example: 1000 samples,
        // two loops and B = 256 give roundUp(2000, 256) / 256 = 8.
        QIV_TEST_CHECK (blockCount == roundUp (lengthInSamples * args.loopCount, blockSize) / blockSize);
    }

    const int loudnessType = kind;
    const auto compare = [&] (const LoudnessTimelineCell& cell, int channel) {
        const float lufsInpInt = cell.getMeasurement (MEASUREMENT_TYPE_SOURCE);
        const float lufsOutInt = cell.getMeasurement (MEASUREMENT_TYPE_OUTPUT);
        const float lufsInpExt = extIn.getMeasurement (channel, kind);
        // The source value is always checked against extIn. Analyze mode stops there; otherwise
        // output is checked against extOut, and with expectUnchanged the source and output values
        // must also match.
        QIV_TEST_CHECK (LoudnessParams::equal (lufsInpInt, lufsInpExt, loudnessType, LOUDNESS_INC, args.fastAnalyze));
        if (args.analyzeMode)
            return;
        const float lufsOutExt = extOut.getMeasurement (channel, kind);
        QIV_TEST_CHECK (LoudnessParams::equal (lufsOutInt, lufsOutExt));
        if (args.expectUnchanged)
            QIV_TEST_CHECK (LoudnessParams::equal (lufsInpInt, lufsOutInt));
    };

    // Needed only because at() is not const; the timeline is read here, not changed.
    auto& mutableTimeline = const_cast<LoudnessTimeline&> (timeline);
    // The meters take each block of each channel in turn, so every comparison sees them at the
    // same point as timeline block b.
    for (int b = 0, p = 0; p < run.length - run.pad; ++b, p += blockSize)
    {
        for (int c = 0; c < run.channels; ++c)
        {
            extIn.process (c, run.work.getReadPointer (c, p), blockSize);
            extOut.process (c, outputBuffer.getReadPointer (c, run.pad + p), blockSize);

            // With latency padding the timeline blocks do not line up with the meters' blocks, so
            // only the final results below are kept.
            if (run.pad != 0)
                continue;
            // Kinds below 5 have one cell per channel. Linked kinds have one cell, compared after
            // the last channel so that the meter has taken the whole block.
            if (kind < 5)
                compare (mutableTimeline.at (b, (LoudnessWindowType) kind, c), c);
            else if (c == run.channels - 1 && PluginParams::isLinkedLoudnessType ((LoudnessWindowType) kind))
                compare (mutableTimeline.at (b, (LoudnessWindowType) kind, 0), 0);
        }
    }

    const int channels = timeline.getChannelCount ((LoudnessWindowType) kind);
    for (int c = 0; c < channels; ++c)
    {
        // These final results are what unchanged compares later.
        externalInputResults[kind][c] = extIn.getMeasurement (c, kind, true);
        externalOutputResults[kind][c] = extOut.getMeasurement (c, kind, true);
    }
}

void LoudnessTest::storeAverages (const LoudnessTimeline& timeline)
{
    const std::pair<MeasurementType, ResultMap*> sets[] { { MEASUREMENT_TYPE_SOURCE, &sourceAverages },
                                                          { MEASUREMENT_TYPE_TARGET, &targetAverages },
                                                          { MEASUREMENT_TYPE_OUTPUT, &outputAverages } };
    for (const auto kind : loudnessTypeVisitOrder)
    {
        // Per-channel kinds average each channel on its own; the others have only slot 0.
        const int slotCount = isPerChannelKind (kind) ? timeline.getChannelCount (kind) : 1;
        for (int slot = 0; slot < slotCount; ++slot)
            for (const auto& [set, averages] : sets)
            {
                float sum = minusInfinity;
                int count = 0;
                for (int b = 0; b < timeline.getBlockCount(); ++b)
                {
                    const auto cell = timeline.find (b, kind, slot);
                    const float value = cell != nullptr ? cell->getMeasurement (set) : minusInfinity;
                    // Infinite values, and blocks with no cell, are left out of the average.
                    if (std::isinf (value))
                        continue;
                    // The level values themselves are averaged, not their energies. Example: -20,
                    // minus infinity and -22 give -21.
                    sum = count == 0 ? value : sum + value;
                    ++count;
                }
                (*averages)[kind][slot] = count > 0 ? sum / (float) count : minusInfinity;
            }
    }
}

bool LoudnessTest::unchanged (float tolerance, float offset)
{
    std::lock_guard lock (timelineMutex);
    const int kind = getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    // Uses the currently selected kind; run readFile for that kind first so the result maps hold
    // it.
    const int channels = isPerChannelKind (kind) ? optimizationTimeline.getChannelCount ((LoudnessWindowType) kind) : 1;
    for (int c = 0; c < channels; ++c)
    {
        // Example: output -23.4, input -20.0 and offset -3.5 give a difference of about 0.1, which
        // passes a tolerance of 0.2.
        const float difference = externalOutputResults[kind][c] - externalInputResults[kind][c] - offset;
        if (std::abs (difference) > tolerance)
            return false;
    }
    return true;
}

void LoudnessTest::expectWithinTolerance (const std::string& name, float actual, float expected, float tolerance)
{
    // A non-finite value on either side fails, and so does a difference equal to the tolerance,
    // since the test is strict.
    if (std::isfinite (actual) && std::isfinite (expected) && tolerance > std::abs (actual - expected))
        return;
    std::ostringstream text;
    text << name << " mismatch" << " (actual: " << actual << ", expected: " << expected << ", tolerance: " << tolerance << ")";
    // Always fails here, to throw with the formatted report.
    checkTestCondition (false, text.str(), __FILE__, __LINE__, "operator ()");
}

//==============================================================================
void LoudnessTest::startTests (PluginTests* tests)
{
    // The report may not be written over an asset, whichever tests run.
    tests->addInputFile (pink_noise_5s);
    tests->addInputFile (drum_loop);
    // The null test is queued in every run, even when only null tests are asked for.
    startNullTests (tests);

    // Static, so the command line is looked at only once per process.
    static const bool nullTestsOnly = hasCommandLineOption ("--null-unit-tests");
    if (nullTestsOnly)
        return;

    queueCommonTests (tests);
    startEburTests (tests);
    startLoudnessMeterTests (tests);
    startLoudnessTimelineTests (tests);
    startBlocksizeTests (tests);
    startBlocksizeMsTests (tests);
    startBlocksizeBeatsTests (tests);
    startLatencyTests (tests);
    startDiscontinuityTests (tests);
    startAudioProcessorStateTests (tests);
}

void LoudnessTest::startNullTests (PluginTests* tests)
{
    // Only builds and destroys one fixture.
    tests->queueTest ("Null test", "Null", [] { const LoudnessTest fixture (0); });
}

void LoudnessTest::startEburTests (PluginTests* tests)
{
    tests->queueTest ("EBUR128 Library", "Ebur128Test", [] { LoudnessTest (1).runEburTest(); });
}

void LoudnessTest::startLoudnessMeterTests (PluginTests* tests)
{
    using Operation = void (LoudnessTest::*)();
    const std::pair<const char*, Operation> meterTests[] {
        { "FileCheckProfileTest", &LoudnessTest::runFileCheckProfileTest },
        { "FileCheckMeasurementTest", &LoudnessTest::runFileCheckMeasurementTest },
        { "FileCheckReferenceTest", &LoudnessTest::runFileCheckReferenceTest },
        { "FileCheckLayoutTest", &LoudnessTest::runFileCheckLayoutTest },
        { "FileCheckFailureTest", &LoudnessTest::runFileCheckFailureTest },
        { "LoudnessChannelLayoutTest", &LoudnessTest::runLoudnessChannelLayoutTest },
        { "LoudnessMeterTest", &LoudnessTest::runLoudnessMeterTest },
        { "MeterPeakRatioTest", &LoudnessTest::runMeterPeakRatioTest },
    };
    for (const auto& [name, operation] : meterTests)
        tests->queueTest ("LoudnessMeter", name, [operation = operation] { (LoudnessTest (2).*operation)(); });
}

void LoudnessTest::startLoudnessTimelineTests (PluginTests* tests)
{
    tests->queueTest ("LoudnessTimeline", "LoudnessTimeline", [] { LoudnessTest (28).runLoudnessTimelineTest(); });
}

void LoudnessTest::startBlocksizeTests (PluginTests* tests)
{
    tests->queueTest ("Blocksize test", "Blocksize-base", [] { LoudnessTest (19).runBlocksizeTest(); });
}

void LoudnessTest::startBlocksizeMsTests (PluginTests* tests)
{
    tests->queueTest ("Blocksize test (ms)", "Blocksize-ms", [] { LoudnessTest (20).runBlocksizeMsTest(); });
}

void LoudnessTest::startBlocksizeBeatsTests (PluginTests* tests)
{
    tests->queueTest ("Blocksize test (beats)", "Blocksize-beats", [] { LoudnessTest (21).runBlocksizeBeatsTest(); });
}

void LoudnessTest::startLatencyTests (PluginTests* tests)
{
    tests->queueTest ("Latency", "Latency", [] {
        // One fixture serves all 24 runs; each combination resets the budgets and lookahead mode
        // before runLatencyTest.
        LoudnessTest fixture (29);
        for (int lookahead = 0; lookahead < 8; ++lookahead)
            for (int attack = 0; attack < 3; ++attack)
            {
                fixture.setFloat (PLUGIN_PARAM_FLOAT_ATTACK_BUDGET, (float) attack);
                fixture.setInt (PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS, 0);
                fixture.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, (float) lookahead);
                fixture.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 0);
                fixture.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2, 0);
                fixture.runLatencyTest (lookahead);
            }
    });
}

void LoudnessTest::startDiscontinuityTests (PluginTests* tests)
{
    tests->queueTest ("Discontinuity", "Discontinuity", [] { LoudnessTest (30).runDiscontinuityTest(); });
}

void LoudnessTest::startAudioProcessorStateTests (PluginTests* tests)
{
    tests->queueTest ("AudioProcessorState", "AudioProcessorState", [] { LoudnessTest (39).runAudioProcessorStateTest(); });
}
