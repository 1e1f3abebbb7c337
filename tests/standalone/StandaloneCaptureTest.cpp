// The capture tool of the standalone program, run as a child process: the processed audio
// against the processor run in this process, the measurement rows, the videos (counted by
// ffprobe) and the screenshot under the private X server, and the runs it refuses.
#include "FileSizeLimit.h"
#include "StandaloneScope.h"
#include "StandaloneTestFixture.h"

#include <qiv_loudness/processor/LoudnessAudioProcessor.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using qiv::test::StandaloneFixture;

namespace
{
struct CaptureFixture : StandaloneFixture
{
    void SetUp() override
    {
        StandaloneFixture::SetUp();
        unsetenv ("Qiv_TEMP_RUN");
    }

    /** A stereo tone as 32-bit float WAV (read back exactly). */
    juce::AudioBuffer<float> writeInput (const juce::String& name, double rate, double seconds) const
    {
        file (name).getParentDirectory().createDirectory();
        juce::AudioBuffer<float> samples (2, (int) std::lround (rate * seconds));
        qiv::test::fillSine (samples, 0, rate, 1000.0, 0.5);
        qiv::test::fillSine (samples, 1, rate, 250.0, 0.25);
        EXPECT_TRUE (qiv::test::writeAudioFile (file (name), samples, rate, qiv::test::TestAudioFormat::wavFloat32));
        return samples;
    }

    /** The processor of the standalone program, run here as a host runs it. */
    static juce::AudioBuffer<float> processHere (const juce::AudioBuffer<float>& input, double rate, int blockSize)
    {
        qiv::test::StandaloneScope standalone;
        LoudnessAudioProcessor processor ("QivCompanion");
        auto& engine = *processor.getLoudness();
        engine.setInt ((PluginParamInt) PluginParams::findIntIndex ("blockSizeUnits"), 0);
        engine.setFloat ((PluginParamFloat) PluginParams::findFloatIndex ("blockSize"), (float) blockSize);
        processor.setPlayConfigDetails (2, 2, rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        const int latency = processor.getLatencySamples();
        const int padded = (input.getNumSamples() + latency + blockSize - 1) / blockSize * blockSize;
        juce::AudioBuffer<float> stream (2, padded);
        stream.clear();
        for (int c = 0; c < 2; ++c)
            stream.copyFrom (c, 0, input, c, 0, input.getNumSamples());
        juce::MidiBuffer midi;
        for (int position = 0; position < padded; position += blockSize)
        {
            juce::AudioBuffer<float> block (stream.getArrayOfWritePointers(), 2, position, blockSize);
            processor.processBlock (block, midi);
        }
        juce::AudioBuffer<float> output (2, input.getNumSamples());
        for (int c = 0; c < 2; ++c)
            output.copyFrom (c, 0, stream, c, latency, input.getNumSamples());
        processor.releaseResources();
        return output;
    }

    /** ffprobe's count of decoded frames and the size of a video's first stream: "w,h,frames". */
    static juce::String probeVideo (const juce::File& video)
    {
        juce::ChildProcess probe;
        if (! probe.start (juce::StringArray { "ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                               "stream=width,height,nb_read_frames", "-of", "csv=p=0", video.getFullPathName() }))
            return "ffprobe did not start";
        return probe.readAllProcessOutput().trim();
    }

    juce::StringArray workFiles() const { return qiv::test::filesBelow (work.folder, home); }
};

void expectSameSamples (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected, const char* what)
{
    ASSERT_EQ (actual.getNumChannels(), expected.getNumChannels()) << what;
    ASSERT_EQ (actual.getNumSamples(), expected.getNumSamples()) << what;
    for (int c = 0; c < actual.getNumChannels(); ++c)
        for (int i = 0; i < actual.getNumSamples(); ++i)
            ASSERT_EQ (actual.getSample (c, i), expected.getSample (c, i)) << what << ": channel " << c << ", sample " << i;
}
} // namespace

TEST_F (CaptureFixture, TheProcessedAudioEqualsTheProcessorsOutputAndTheRowsFollowTheBlocks)
{
    const auto input = writeInput ("in.wav", 48000.0, 1.0);
    const auto outcome = run ({ "--captureName=demo", "--inputPath=in.wav", "--outputPath=out.wav", "--measurementsPath=rows.csv",
                                "--novideo", "--blockSizeUnits=0", "--blockSize=512" });
    ASSERT_TRUE (outcome.exited) << outcome.err;
    EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ (outcome.err, "");

    const auto back = qiv::test::readAudioFile (file ("out.wav"));
    const auto& output = back.samples;
    EXPECT_EQ (back.rate, 48000.0);
    EXPECT_TRUE (back.floatingPoint && back.bitsPerSample == 32) << "32-bit float";
    ASSERT_EQ (output.getNumSamples(), 48000);
    expectSameSamples (output, processHere (input, 48000.0, 512), "against the processor in this process");
    expectSameSamples (output, input, "the meter passes the audio unchanged");

    // 48000 samples in blocks of 512: 94 blocks, one row each.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file ("rows.csv").loadFileAsData (bytes));
    const auto text = bytes.toString();
    juce::StringArray rows;
    rows.addTokens (text, "\n", "");
    rows.removeEmptyStrings();
    ASSERT_EQ (rows.size(), 94);
    EXPECT_EQ (text.length(), (int) bytes.getSize()) << "plain ASCII";
    for (int r = 0; r < rows.size(); ++r)
    {
        ASSERT_TRUE (rows[r].endsWith ("\r")) << "CR LF: row " << r;
        juce::StringArray fields;
        fields.addTokens (rows[r].trimEnd(), ",", "");
        ASSERT_EQ (fields.size(), 7) << rows[r];
        EXPECT_EQ (fields[0], juce::String (r));
        for (int f = 1; f < 7; ++f)
            EXPECT_TRUE (fields[f].matchesWildcard ("*.??????", false) && fields[f].containsOnly ("0123456789.")) << rows[r];
    }
    EXPECT_EQ (workFiles(), juce::StringArray ({ "in.wav", "out.wav", "rows.csv" })) << "no frames, no video, no screenshot";

    // A loop count of 3: three copies processed as one stream.
    const auto looped = run ({ "--captureName=demo", "--inputPath=in.wav", "--outputPath=looped.wav", "--novideo", "--loop=3" });
    EXPECT_EQ (looped.exitCode, 0) << looped.err;
    const auto three = qiv::test::readAudioFile (file ("looped.wav")).samples;
    ASSERT_EQ (three.getNumSamples(), 144000);
    for (int i = 0; i < 144000; i += 997)
        ASSERT_EQ (three.getSample (1, i), input.getSample (1, i % 48000)) << i;
}

TEST_F (CaptureFixture, AVideoRenderWritesOneFramePerSixtiethOfASecondForEveryFormatAndTheFirstAsScreenshot)
{
    const auto display = qiv::test::virtualDisplay();
    ASSERT_FALSE (display.empty()) << "Xvfb could not be started (tools/setup.sh installs it)";
    writeInput ("in.wav", 48000.0, 0.1);
    const auto outcome = run ({ "--captureName=demo", "--inputPath=in.wav", "--outputPath=out.wav", "--screenshot", "--720p", "--normal",
                                "--textBubble='Hello, world',0,1" },
                              display);
    ASSERT_TRUE (outcome.exited) << outcome.err;
    EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ (outcome.err, "");

    // Without Qiv_TEMP_RUN the videos go to the working folder: 0.1 s is 6 frames.
    EXPECT_EQ (probeVideo (file ("tmp.demo.mkv")), "1024,576,6");
    EXPECT_EQ (probeVideo (file ("tmp.demo-720p.mkv")), "1280,720,6");
    const auto screenshot = juce::ImageFileFormat::loadFrom (file ("agents/LoudnessMeter.png"));
    ASSERT_TRUE (screenshot.isValid());
    EXPECT_EQ (screenshot.getWidth(), 1024) << "the normal format's image";
    EXPECT_EQ (screenshot.getHeight(), 576);
    EXPECT_EQ (qiv::test::readAudioFile (file ("out.wav")).samples.getNumSamples(), 4800);
}

TEST_F (CaptureFixture, FailuresSayWhyOnStandardErrorAndExitWithTwo)
{
    writeInput ("in.wav", 48000.0, 0.1);
    writeInput ("side.wav", 44100.0, 0.1);
    struct Case
    {
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
        bool writesOutput;
    };
    const Case cases[] = {
        { { "--inputPath=in.wav", "--sidechainPath=side.wav" }, 2, "Capture main and sidechain files must have the same sample rate.\n", false },
        { { "--inputPath=missing.wav" }, 2, "Capture input cannot be read: ", false },
        { { "--inputPath=in.wav", "--captureView=nonsense,0.05" }, 2, "Unknown capture view: nonsense\n", true },
        { { "--inputPath=in.wav", "--capturePreset=No Such Preset" }, 1, "Capture preset not found: No Such Preset\n", false },
        { { "--inputPath=in.wav", "--measurementsPath=/proc/qiv-no-such/rows.csv" }, 2, "Capture measurements file cannot be written: /proc/qiv-no-such/rows.csv\n", true },
        { { "--inputPath=in.wav", "--exportPath=out.wav", "--export=1,0.05" }, 2, "Capture export onto the output file refused: ", true },
        { { "--inputPath=in.wav", "--terminate=1,0.05" }, 0, "", true },
    };
    for (const auto& c : cases)
    {
        file ("out.wav").deleteFile();
        std::vector<std::string> arguments { "--capture", "--outputPath=out.wav", "--novideo" };
        arguments.insert (arguments.end(), c.arguments.begin(), c.arguments.end());
        const auto outcome = run (arguments);
        const auto& what = c.arguments.back();
        ASSERT_TRUE (outcome.exited) << what;
        EXPECT_EQ (outcome.exitCode, c.exitCode) << what << ": " << outcome.err;
        EXPECT_NE (outcome.err.find (c.message), std::string::npos) << what << ": " << outcome.err;
        EXPECT_EQ (*c.message == 0, outcome.err.empty()) << what << ": " << outcome.err;
        EXPECT_EQ (file ("out.wav").existsAsFile(), c.writesOutput) << what;
        if (c.writesOutput)
        {
            EXPECT_EQ (qiv::test::readAudioFile (file ("out.wav")).samples.getNumSamples(), 4800) << what << ": a stopped render still writes the whole length";
        }
    }
}

TEST_F (CaptureFixture, HostileArgumentsChangeNothingOutsideTheWorkingFolderAndNoInput)
{
    writeInput ("run/in.wav", 48000.0, 0.1);
    const auto original = file ("run/in.wav").loadFileAsString();
    ASSERT_EQ (symlink ("in.wav", file ("run/link.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (mkfifo (file ("run/fifo.wav").getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (file ("run/sub").createDirectory().wasOk());
    ASSERT_TRUE (file ("run/earlier.wav").replaceWithText ("earlier output"));
    ASSERT_EQ (symlink ("earlier.wav", file ("run/earlier-link.csv").getFullPathName().toRawUTF8()), 0);
    const auto before = workFiles();

    const std::vector<std::pair<std::vector<std::string>, const char*>> cases {
        { { "--captureName=../escape", "--outputPath=out.wav" }, "Capture name must not hold a path" },
        { { "--captureName=a/b", "--outputPath=out.wav" }, "Capture name must not hold a path" },
        { { "--captureName=..", "--outputPath=out.wav" }, "Capture name must not hold a path" },
        { { "--outputPath=in.wav" }, "Capture output is an input file, refused" },
        { { "--outputPath=sub/../in.wav" }, "Capture output is an input file, refused" },
        { { "--outputPath=link.wav" }, "Capture output is an input file, refused" },
        { { "--outputPath=fifo.wav" }, "Capture output is not a regular file, refused" },
        { { "--outputPath=out.wav", "--measurementsPath=link.wav" }, "Capture measurements file is an input file, refused" },
        { { "--outputPath=out.wav", "--measurementsPath=sub/../out.wav" }, "Capture measurements file is the output file, refused" },
        { { "--outputPath=earlier.wav", "--measurementsPath=earlier-link.csv" }, "Capture measurements file is the output file, refused" },
        { { "--outputPath=out.wav", "--exportPath=rows.csv", "--measurementsPath=rows.csv" }, "Capture measurements file is the export file, refused" },
    };
    const juce::File runFolder = file ("run");
    for (const auto& [extra, message] : cases)
    {
        std::vector<std::string> arguments { "--inputPath=in.wav", "--novideo" };
        arguments.insert (arguments.begin(), extra.begin(), extra.end());
        if (! juce::String (extra.front()).startsWith ("--captureName"))
            arguments.insert (arguments.begin(), "--captureName=demo");
        const auto outcome = qiv::test::runStandalone (arguments, runFolder, home);
        const auto& what = extra.back();
        ASSERT_TRUE (outcome.exited) << what;
        EXPECT_EQ (outcome.exitCode, 2) << what << ": " << outcome.err;
        EXPECT_NE (outcome.err.find (message), std::string::npos) << what << ": " << outcome.err;
        EXPECT_EQ (workFiles(), before) << what;
    }
    EXPECT_EQ (file ("run/in.wav").loadFileAsString(), original);
    EXPECT_EQ (file ("run/earlier.wav").loadFileAsString(), "earlier output");
    struct stat info {};
    ASSERT_EQ (lstat (file ("run/fifo.wav").getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode));
}

// A disk that fills while the rows are written (here: no file may grow past 2 KiB, which the
// rows of 94 blocks pass): said once, and the run fails.
TEST_F (CaptureFixture, MeasurementRowsThatCannotBeWrittenAreSaidOnceAndFailTheRun)
{
    writeInput ("in.wav", 48000.0, 1.0);
    qiv::test::ProgramOutcome outcome;
    {
        const qiv::test::FileSizeLimitScope full (2048);
        outcome = run ({ "--captureName=demo", "--inputPath=in.wav", "--outputPath=out.wav", "--measurementsPath=rows.csv", "--novideo",
                         "--blockSizeUnits=0", "--blockSize=512" });
    }
    ASSERT_TRUE (outcome.exited) << outcome.err;
    EXPECT_EQ (outcome.exitCode, 2) << outcome.err;
    const std::string message = "Capture measurements file cannot be written: " + file ("rows.csv").getFullPathName().toStdString() + "\n";
    const auto first = outcome.err.find (message);
    ASSERT_NE (first, std::string::npos) << outcome.err;
    EXPECT_EQ (outcome.err.find (message, first + 1), std::string::npos) << "once: " << outcome.err;
    EXPECT_LE (file ("rows.csv").getSize(), 2048);
}

// The output is written to a hidden temporary file beside its target: a run ended by SIGTERM
// while it renders removes it on the way out and still ends by the signal. The handler comes
// with the temporary file, so catching SIGTERM means that the file exists.
TEST_F (CaptureFixture, ARunEndedBySigtermLeavesNoTemporaryOutput)
{
    writeInput ("in.wav", 48000.0, 60.0);
    qiv::test::StandaloneProcess program ({ "--captureName=demo", "--inputPath=in.wav", "--outputPath=out.wav", "--novideo" },
                                          work.folder, home);
    ASSERT_TRUE (program.waitUntilCatching (SIGTERM, 60000)) << "the temporary output is registered while it renders";
    program.sendSignal (SIGTERM);
    const auto outcome = program.finish (60000);
    EXPECT_FALSE (outcome.exited) << "the run had ended already: " << outcome.err;
    EXPECT_EQ (outcome.signal, SIGTERM);
    EXPECT_EQ (workFiles(), juce::StringArray ({ "in.wav" })) << "no temporary file, no output";
}
