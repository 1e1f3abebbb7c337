// The capture tool as a script, run as a child process under the private X server: a parameter
// change that rebuilds the engine keeps every frame of the video, identical runs give the same
// audio, rows, frames and video files byte for byte, and the peak meter in the frames shows the
// peaks of the blocks each frame covers.
#include "StandaloneTestFixture.h"

#include <algorithm>
#include <cmath>

using qiv::test::StandaloneFixture;

namespace
{
struct CaptureScriptFixture : StandaloneFixture
{
    struct Capture
    {
        qiv::test::ProgramOutcome outcome;
        juce::MemoryBlock audio, rows, video;
        juce::String frames; ///< ffmpeg's framemd5 of the normal format's video; empty without one
    };

    void SetUp() override
    {
        StandaloneFixture::SetUp();
        unsetenv ("Qiv_TEMP_RUN");
    }

    /** A stereo 32-bit float WAV: a quiet 440 Hz tone (the meters have something to show). */
    juce::File writeTone (const juce::String& name, double seconds) const
    {
        juce::AudioBuffer<float> samples (2, (int) std::lround (rate * seconds));
        qiv::test::fillSine (samples, 0, rate, 440.0, 0.2);
        qiv::test::fillSine (samples, 1, rate, 440.0, 0.1);
        EXPECT_TRUE (qiv::test::writeAudioFile (file (name), samples, rate, qiv::test::TestAudioFormat::wavFloat32));
        return file (name);
    }

    /** One capture in its own folder `name` of the input with the arguments. */
    Capture capture (const juce::String& name, const juce::File& input, const std::vector<std::string>& extra,
                     const std::string& display) const
    {
        const auto folder = file (name);
        EXPECT_TRUE (folder.createDirectory().wasOk());
        std::vector<std::string> arguments { "--captureName=demo", "--inputPath=" + input.getFullPathName().toStdString(),
                                             "--outputPath=out.wav", "--measurementsPath=rows.csv" };
        arguments.insert (arguments.end(), extra.begin(), extra.end());
        Capture result;
        result.outcome = qiv::test::runStandalone (arguments, folder, home, display);
        folder.getChildFile ("out.wav").loadFileAsData (result.audio);
        folder.getChildFile ("rows.csv").loadFileAsData (result.rows);
        if (const auto video = folder.getChildFile ("tmp.demo.mkv"); video.existsAsFile())
        {
            video.loadFileAsData (result.video);
            result.frames = decode (video, { "-f", "framemd5", "-" });
        }
        return result;
    }

    /** ffmpeg's output for the video decoded into the given output options. */
    static juce::String decode (const juce::File& video, const juce::StringArray& output)
    {
        juce::StringArray command { "ffmpeg", "-v", "error", "-i", video.getFullPathName() };
        command.addArray (output);
        juce::ChildProcess ffmpeg;
        if (! ffmpeg.start (command))
            return "ffmpeg did not start";
        return ffmpeg.readAllProcessOutput();
    }

    /** The video's frames as RGB bytes, top row first, one frame after the other. */
    static juce::MemoryBlock decodeRgb (const juce::File& video)
    {
        juce::MemoryBlock result;
        juce::ChildProcess ffmpeg;
        if (! ffmpeg.start (juce::StringArray { "ffmpeg", "-v", "error", "-i", video.getFullPathName(), "-f", "rawvideo", "-pix_fmt",
                                                "rgb24", "-" },
                            juce::ChildProcess::wantStdOut))
            return result;
        std::vector<char> chunk (1 << 16);
        for (;;)
        {
            const int n = ffmpeg.readProcessOutput (chunk.data(), (int) chunk.size());
            if (n <= 0)
                break;
            result.append (chunk.data(), (size_t) n);
        }
        ffmpeg.waitForProcessToFinish (60000);
        return result;
    }

    /** Lines of `a` that differ from those of `b` at the same place, and the lines of either beyond the other's. */
    static int countDifferentLines (const juce::String& a, const juce::String& b)
    {
        juce::StringArray linesA, linesB;
        linesA.addLines (a);
        linesB.addLines (b);
        int different = std::abs (linesA.size() - linesB.size());
        for (int i = 0; i < std::min (linesA.size(), linesB.size()); ++i)
            different += linesA[i] != linesB[i] ? 1 : 0;
        return different;
    }

    /** The frame lines of a framemd5 listing. */
    static int countFrames (const juce::String& framemd5)
    {
        juce::StringArray lines;
        lines.addLines (framemd5);
        int frames = 0;
        for (const auto& line : lines)
            frames += line.isNotEmpty() && ! line.startsWith ("#") ? 1 : 0;
        return frames;
    }

    static constexpr double rate = 48000.0;
};

/** Identical runs of one capture: the arguments, how many runs, and the frames each run's video
    has (ceil (1 s x 60); 0 without video). */
struct IdenticalRuns
{
    const char* name;
    std::vector<std::string> arguments;
    int runs;
    int frames;
};

void PrintTo (const IdenticalRuns& runs, std::ostream* out)
{
    *out << runs.name;
}

struct CaptureScriptRuns : CaptureScriptFixture, ::testing::WithParamInterface<IdenticalRuns>
{
};
} // namespace

// The loudness type 6 (a linked kind) rebuilds the engine's measurements at 0.5 s. Every run has
// all its frames, and every run equals the first byte for byte: the change takes effect at the
// block its time names, whatever the threads (the encoder's included) do meanwhile.
TEST_P (CaptureScriptRuns, IdenticalRunsWithAnEngineRebuildingChangeHaveEveryFrameAndTheSameBytes)
{
    const auto display = qiv::test::virtualDisplay();
    ASSERT_FALSE (display.empty()) << "Xvfb could not be started (tools/setup.sh installs it)";
    const auto input = writeTone ("in.wav", 1.0);
    const auto& c = GetParam();
    Capture first;
    for (int run = 0; run < c.runs; ++run)
    {
        const auto what = juce::String (c.name) + " run " + juce::String (run);
        auto result = capture (what.replaceCharacter (' ', '-'), input, c.arguments, display);
        ASSERT_TRUE (result.outcome.exited) << what << ": " << result.outcome.err;
        EXPECT_EQ (result.outcome.exitCode, 0) << what << ": " << result.outcome.err;
        EXPECT_EQ (result.outcome.err, "") << what;
        EXPECT_EQ (countFrames (result.frames), c.frames) << what;
        EXPECT_GT (result.audio.getSize(), 48000u * 2 * 4) << what;
        EXPECT_GT (result.rows.getSize(), 0u) << what;
        if (run == 0)
        {
            first = std::move (result);
            continue;
        }
        EXPECT_TRUE (result.audio == first.audio) << what << ": the WAV differs from the first run's";
        EXPECT_TRUE (result.rows == first.rows) << what << ": the rows differ from the first run's";
        EXPECT_EQ (countDifferentLines (result.frames, first.frames), 0) << what << ": frames that differ from the first run's";
        EXPECT_TRUE (result.video == first.video) << what << ": the video file differs from the first run's";
    }
}

INSTANTIATE_TEST_SUITE_P (Captures, CaptureScriptRuns,
                          ::testing::Values (IdenticalRuns { "video", { "--loudnessTypeV2=6,0.5" }, 3, 60 },
                                             // The preset browser's search box takes the keyboard focus: its caret shows in
                                             // the same frames in every run (it blinked on the clock before).
                                             IdenticalRuns { "browser", { "--captureView=presets,0.1" }, 3, 60 },
                                             IdenticalRuns { "rows", { "--novideo", "--loudnessTypeV2=6,0.5" }, 4, 0 },
                                             IdenticalRuns { "changes", { "--novideo", "--loudnessTypeV2=6,0.25", "--loudnessTypeV2=1,0.5", "--loudnessTypeV2=7,0.75" }, 4, 0 }),
                          [] (const auto& test) { return std::string (test.param.name); });

// Bursts of 10 ms at -3.1 dBFS in silence, one every 250 ms: each lights the meter's upper LEDs
// (orange from -6 dBFS up) in the frames that show its blocks, and the silence between leaves them
// dark, in every run alike.
TEST_F (CaptureScriptFixture, ThePeakMeterInTheFramesShowsThePeaksOfTheBlocksEachFrameCovers)
{
    const auto display = qiv::test::virtualDisplay();
    ASSERT_FALSE (display.empty()) << "Xvfb could not be started (tools/setup.sh installs it)";
    constexpr int bursts = 4;
    juce::AudioBuffer<float> samples (2, (int) rate);
    samples.clear();
    for (int burst = 0; burst < bursts; ++burst)
        for (int i = 0; i < 480; ++i)
            for (int c = 0; c < 2; ++c)
                samples.setSample (c, (int) (rate * (0.1 + 0.25 * burst)) + i,
                                   0.7f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / rate));
    ASSERT_TRUE (qiv::test::writeAudioFile (file ("bursts.wav"), samples, rate, qiv::test::TestAudioFormat::wavFloat32));

    const auto result = capture ("bursts", file ("bursts.wav"), {}, display);
    ASSERT_TRUE (result.outcome.exited) << result.outcome.err;
    ASSERT_EQ (result.outcome.exitCode, 0) << result.outcome.err;

    // Orange pixels per frame: the hot LEDs lit (nothing else in the default theme is orange).
    const auto rgb = decodeRgb (file ("bursts/tmp.demo.mkv"));
    constexpr size_t frameBytes = 1024 * 576 * 3;
    ASSERT_EQ (rgb.getSize(), frameBytes * 60);
    std::vector<int> litFrames;
    for (size_t frame = 0; frame < 60; ++frame)
    {
        const auto* pixel = static_cast<const unsigned char*> (rgb.getData()) + frame * frameBytes;
        int orange = 0;
        for (size_t p = 0; p < frameBytes; p += 3)
            orange += pixel[p] > 150 && pixel[p + 1] > 70 && pixel[p + 1] < 190 && pixel[p + 2] < 90 ? 1 : 0;
        if (orange > 40)
            litFrames.push_back ((int) frame);
    }
    juce::String lit;
    for (const int frame : litFrames)
        lit << frame << " ";

    // Lit frames come in one group per burst, starting at most two frames after the first frame
    // due at or after the burst's start.
    std::vector<int> groupStarts;
    for (size_t k = 0; k < litFrames.size(); ++k)
        if (k == 0 || litFrames[k] != litFrames[k - 1] + 1)
            groupStarts.push_back (litFrames[k]);
    ASSERT_EQ ((int) groupStarts.size(), bursts) << "lit frames: " << lit;
    for (int burst = 0; burst < bursts; ++burst)
    {
        const int burstFrame = (int) std::ceil ((0.1 + 0.25 * burst) * 60.0);
        EXPECT_GE (groupStarts[(size_t) burst], burstFrame) << "lit frames: " << lit;
        EXPECT_LE (groupStarts[(size_t) burst], burstFrame + 2) << "lit frames: " << lit;
    }
    EXPECT_LE ((int) litFrames.size(), bursts * 4) << "lit frames: " << lit;
}
