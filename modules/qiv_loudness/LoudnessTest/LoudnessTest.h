// The product's self tests: the registration function the editor hands to the suite registry,
// and the fixture every product test runs on, a complete loudness engine in a fixed test
// configuration (Momentary kind, 44.1 kHz, blocks of 1024 samples, ranges -70 to 0, one-sample
// attack and release, no look-ahead, every meter switch off). A test's job builds one on its own
// stack and destroys it at the end of the job.
//
// readFile runs a WAV file (relative to the working directory, assets below "test/") through
// the engine block by block (read by audio-file mode's reader: a regular file whose header fits
// its size) and checks, block by block, that what the engine stored equals what
// independent measurement objects compute from the same samples. Product tests fail through
// checkTestCondition, which leaves a four-line report for the runner and throws.
#pragma once

#include <qiv_loudness/LoudnessTest/PluginTest.h>
#include <qiv_loudness/audiofile/LoudnessAudioFileReader.h>
#include <qiv_loudness/engine/Loudness.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class PluginTests;

/** Passes when the condition holds; otherwise stores "Test failure: <expression>" with the file,
    line and function in this thread's testFailureReport and throws std::runtime_error whose text
    is the expression. */
void checkTestCondition (bool condition, const std::string& expression, const std::string& file, int line,
                         const std::string& function);

/** The function name as the failure report gives it: "operator ()" inside a lambda. */
const char* testFunctionName (const char* name) noexcept;
/** The source text of a checked condition in its compact form: no blank before an argument
    list or after a negation ("std::abs(x - y) < 1", "!meter.channelIsUsed(3)"). */
std::string testExpressionText (const char* source);

/** The product tests' assertion: the condition, its text, the file, line and function. */
#define QIV_TEST_CHECK(condition)                                                                                         \
    do                                                                                                                    \
    {                                                                                                                     \
        if (! (condition))                                                                                                \
            checkTestCondition (false, testExpressionText (#condition), __FILE__, __LINE__, testFunctionName (__func__)); \
    } while (false)

// Level conversions of the tests. lufs: levels are loudness, 0.691 below dB of the same gain.
float levelToGain (bool lufs, float level);
float gainToLevel (bool lufs, float gain);
/** 10^(dB / 20) above the floor, else 0. */
float decibelsToGainAbove (float decibels, float floorDecibels);
double lufsToMeanSquare (double lufs);
double meanSquareToLufs (double energy);

/** EBU Tech 3342 loudness-range cases 1 to 4: the levels (dBFS) of 20 s steps of a stereo
    1 kHz sine and the loudness range they must read (LU). */
struct LoudnessRangeCase
{
    std::vector<float> levels;
    float expectedLra;
};
const std::vector<LoudnessRangeCase>& loudnessRangeCases();
/** The signal of a loudness-range case at 48 kHz: each level held for 20 s in both channels. */
juce::AudioBuffer<float> makeLevelSteps (const std::vector<float>& levels);

/** Tolerance of the product tests' loudness comparisons. */
constexpr float LOUDNESS_INC = 0.001f;
/** 5 s of stereo pink noise at 44.1 kHz (220500 frames: 216 blocks of 1024, 108 of 2048, the
    last one padded; the block-size test needs an even number of each). */
constexpr const char* pink_noise_5s = "test/pink-noise-5s-stereo.wav";
/** A stereo drum loop whose hits are separated by digital silence. */
constexpr const char* drum_loop = "test/drum-loop-stereo.wav";
constexpr int InputChannelCount = 2;

class LoudnessTest : public Loudness,
                     public PluginTest
{
public:
    explicit LoudnessTest (int testIndex);
    ~LoudnessTest() override;

    bool jumpOnReset() const override { return jumps; }
    bool jumpOnDiscontinuity() const override { return jumps; }

    int getTestIndex() const noexcept { return testIndex; }

    /** Queues the product's suites and the framework's; with "--null-unit-tests" only the
        null test. */
    static void startTests (PluginTests* tests);

    struct ReadFileArgs
    {
        ReadFileArgs (const char* path, bool fastAnalyze, int loopCount, float loopGainStepDb, int lookaheadSamples,
                      bool prepareFromFile, float inputGainDb, bool analyzeMode, bool markTail, bool expectUnchanged);

        const char* path;
        bool fastAnalyze;      ///< analyse the whole input at once; relaxes the input comparison
        int loopCount;         ///< copies of the file back to back
        float loopGainStepDb;  ///< gain growing per copy
        int lookaheadSamples;  ///< engine look-ahead
        bool prepareFromFile;  ///< channel layout and rate from the file
        float inputGainDb;     ///< gain of the whole input; minus infinity is silence
        bool analyzeMode;      ///< analysis state 2, every kind with "analyzeAll", output not compared
        bool markTail;         ///< mark the blocks past the end of the copies
        bool expectUnchanged;  ///< stored output must equal stored input
        std::function<void (int, juce::AudioBuffer<float>&)> blockCallback; ///< before each block
    };

    /** False when the file cannot be opened as audio; true when the run completed. A failed
        comparison throws. */
    bool readFile (const char* path, bool fastAnalyze, int loopCount, float loopGainStepDb, int lookaheadSamples,
                   bool prepareFromFile, float inputGainDb, bool analyzeMode, bool markTail, bool expectUnchanged);
    bool readFile (ReadFileArgs&& args);
    /** The file once, blocks of the engine, no latency, tail marked; Output must equal Source. */
    bool readFileUnchanged (const char* path);

    /** |external output - external input - offset| <= tolerance for every channel of the
        selected kind, as the last readFile measured them. */
    bool unchanged (float tolerance = 0.0f, float offset = 0.0f);

    /** Fails (with the name, both values and the tolerance) unless both values are finite and
        closer than the tolerance. */
    static void expectWithinTolerance (const std::string& name, float actual, float expected, float tolerance);

    /** Kind -> channel -> value, filled by readFile. */
    using ResultMap = std::map<int, std::map<int, float>>;
    ResultMap externalInputResults, externalOutputResults;
    ResultMap sourceAverages, targetAverages, outputAverages;

    /** The asset below the working folder through audio-file mode's reader; null when that
        refuses it (missing, no regular file, a header that does not fit the file). */
    static std::unique_ptr<LoudnessAudioFileReader> openAsset (const char* path);

    std::unique_ptr<LoudnessAudioFileReader> m_reader;
    juce::AudioBuffer<float> inputBuffer;
    juce::AudioBuffer<float> outputBuffer;

private:
    // The test operations (one per registered product test).
    void runEburTest();
    void runLoudnessChannelLayoutTest();
    void runLoudnessMeterTest();
    void runMeterPeakRatioTest();
    void runBlocksizeTest();
    void runBlocksizeMsTest();
    void runBlocksizeBeatsTest();
    void runLoudnessTimelineTest();
    void runLatencyTest (int lookahead, std::function<void()> callback = {});
    void runDiscontinuityTest();
    void runAudioProcessorStateTest();
    void runFileCheckProfileTest();
    void runFileCheckMeasurementTest();
    void runFileCheckReferenceTest();
    void runFileCheckLayoutTest();
    void runFileCheckFailureTest();

    static void startNullTests (PluginTests* tests);
    static void startEburTests (PluginTests* tests);
    static void startLoudnessMeterTests (PluginTests* tests);
    static void startLoudnessTimelineTests (PluginTests* tests);
    static void startBlocksizeTests (PluginTests* tests);
    static void startBlocksizeMsTests (PluginTests* tests);
    static void startBlocksizeBeatsTests (PluginTests* tests);
    static void startLatencyTests (PluginTests* tests);
    static void startDiscontinuityTests (PluginTests* tests);
    static void startAudioProcessorStateTests (PluginTests* tests);

    /** The engine's block length in samples. */
    int getBlocksize() const { return getBlockSizeSamples(); }

    /** What one readFile run shares with its comparisons. */
    struct FileRun;
    void compareKind (const FileRun& run, int kind);
    void storeAverages (const LoudnessTimeline& timeline);

    const bool jumps = false;
    const int testIndex;
};
