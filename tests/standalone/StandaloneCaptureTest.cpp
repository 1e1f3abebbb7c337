// The capture tool of the standalone program, run as a child process: the processed audio
// against the processor run in this process, the measurement rows, the videos (counted by
// ffprobe) and the screenshot under the private X server, and the runs it refuses.
#include "FileSizeLimit.h"
#include "NoCoreFiles.h"
#include "StandaloneScope.h"
#include "StandaloneTestFixture.h"

#include <qiv_loudness/processor/LoudnessAudioProcessor.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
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

    /** Sets an environment variable of this process (and so of the programs it starts) until
        the scope ends. */
    struct EnvironmentScope
    {
        std::string name;
        std::optional<std::string> previous;
        EnvironmentScope (std::string variable, const std::string& value) : name (std::move (variable))
        {
            if (const char* old = std::getenv (name.c_str()))
                previous = old;
            setenv (name.c_str(), value.c_str(), 1);
        }
        ~EnvironmentScope()
        {
            if (previous.has_value())
                setenv (name.c_str(), previous->c_str(), 1);
            else
                unsetenv (name.c_str());
        }
        EnvironmentScope (const EnvironmentScope&) = delete;
        EnvironmentScope& operator= (const EnvironmentScope&) = delete;
    };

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

std::string argumentText (const std::vector<std::string>& arguments)
{
    std::string text;
    for (const auto& argument : arguments)
        text += (text.empty() ? "" : " ") + argument;
    return text;
}

/** The fields of a /proc file of one line, split at spaces. */
juce::StringArray procFields (const juce::String& path)
{
    return juce::StringArray::fromTokens (juce::File (path).loadFileAsString().trim(), " ", "");
}

/** True while a thread of the process is in a write into a pipe (the encoder's: the program
    writes into no other), as its system call shows ("1 0x5 ...": the call's number and
    arguments). */
bool writingIntoAPipe (pid_t pid)
{
    const auto process = "/proc/" + juce::String (pid);
    for (const auto& task : juce::File (process + "/task").findChildFiles (juce::File::findDirectories, false))
    {
        const auto call = procFields (task.getChildFile ("syscall").getFullPathName());
        if (call.size() < 2 || call[0] != juce::String (SYS_write))
            continue;
        const auto descriptor = process + "/fd/" + juce::String (call[1].substring (2).getHexValue32());
        char target[64] {};
        if (::readlink (descriptor.toRawUTF8(), target, sizeof (target) - 1) > 0 && std::strncmp (target, "pipe:", 5) == 0)
            return true;
    }
    return false;
}

/** A process as its /proc stat file shows it. Its number alone can name another process by
    now: the number, the command name and the start time together name one. */
struct ProcessState
{
    pid_t pid = 0;
    juce::String name;
    char state = 0; ///< 'Z' for a zombie
    pid_t parent = 0;
    juce::int64 startTime = 0; ///< clock ticks after boot

    bool sameProcess (const ProcessState& other) const { return pid == other.pid && name == other.name && startTime == other.startTime; }
};

std::optional<ProcessState> processState (pid_t pid)
{
    // "pid (name) state ppid ...": the name may hold spaces and parentheses; the start time is
    // the 22nd field, the 20th after the name.
    const auto text = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const int open = text.indexOfChar ('('), close = text.lastIndexOfChar (')');
    if (open < 0 || close < open)
        return std::nullopt;
    const auto fields = juce::StringArray::fromTokens (text.substring (close + 1).trim(), " ", "");
    if (fields.size() < 20)
        return std::nullopt;
    return ProcessState { pid, text.substring (open + 1, close), (char) fields[0][0], (pid_t) fields[1].getIntValue(),
                          fields[19].getLargeIntValue() };
}

/** The processes whose parent is `parent`. */
std::vector<ProcessState> childProcesses (pid_t parent)
{
    std::vector<ProcessState> children;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        if (entry.getFileName().containsOnly ("0123456789"))
            if (const auto child = processState ((pid_t) entry.getFileName().getIntValue()); child.has_value() && child->parent == parent)
                children.push_back (*child);
    return children;
}

/** The process as it is now; none once it has been reaped (its number free or another's). */
std::optional<ProcessState> stillThere (const ProcessState& process)
{
    if (auto now = processState (process.pid); now.has_value() && now->sameProcess (process))
        return now;
    return std::nullopt;
}

/** While it lives, this process takes in the orphans of the processes it starts: one they leave
    behind stays (also as a zombie) until this process reaps it, and its number cannot be reused
    meanwhile. */
struct OrphansScope
{
    OrphansScope() { ::prctl (PR_SET_CHILD_SUBREAPER, 1); }
    ~OrphansScope() { ::prctl (PR_SET_CHILD_SUBREAPER, 0); }
    OrphansScope (const OrphansScope&) = delete;
    OrphansScope& operator= (const OrphansScope&) = delete;
};

void expectSameSamples (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected, const char* what)
{
    ASSERT_EQ (actual.getNumChannels(), expected.getNumChannels()) << what;
    ASSERT_EQ (actual.getNumSamples(), expected.getNumSamples()) << what;
    for (int c = 0; c < actual.getNumChannels(); ++c)
        for (int i = 0; i < actual.getNumSamples(); ++i)
            ASSERT_EQ (actual.getSample (c, i), expected.getSample (c, i)) << what << ": channel " << c << ", sample " << i;
}

/** A signal sent to a video capture under way, and whether the program takes it as a quit
    request (it stops at its next block) rather than ending by it. */
struct EndingSignal
{
    const char* name;
    int signal;
    bool quitRequest;
};

void PrintTo (const EndingSignal& ending, std::ostream* out)
{
    *out << ending.name;
}

struct SignalledCapture : CaptureFixture
{
    static std::vector<std::string> arguments (const char* input)
    {
        return { "--captureName=demo", std::string ("--inputPath=") + input, "--outputPath=out.wav", "--measurementsPath=rows.csv" };
    }

    /** Under way: the temporaries of the audio, the rows and the video exist beside the input. */
    bool waitForTheRender (qiv::test::StandaloneProcess& program) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (qiv::test::waitLimitMs);
        while (workFiles().size() < 4)
        {
            if (program.waitForExit (0) || std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        return true;
    }

    /** The encoder, once it runs its program (its temporary file is made before it starts). */
    static std::vector<ProcessState> waitForTheEncoder (qiv::test::StandaloneProcess& program)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (qiv::test::waitLimitMs);
        for (;;)
        {
            auto children = childProcesses (program.getProcessId());
            std::erase_if (children, [] (const ProcessState& child) { return child.name != "ffmpeg"; });
            if (! children.empty() || program.waitForExit (0) || std::chrono::steady_clock::now() >= deadline)
                return children;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }
};

struct CaptureEndedBySignal : SignalledCapture, ::testing::WithParamInterface<EndingSignal>
{
};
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

// A disk that fills as the encoder finishes its video (here: no file may grow past one byte less
// than the whole video) fails the run, and the earlier video stays. Before, the encoder said
// "Error writing trailer" yet exited with 0, and a cut video replaced the earlier one.
TEST_F (CaptureFixture, AVideoTheEncoderCannotFinishFailsTheRunAndLeavesTheEarlierOne)
{
    const auto display = qiv::test::virtualDisplay();
    ASSERT_FALSE (display.empty()) << "Xvfb could not be started (tools/setup.sh installs it)";
    writeInput ("in.wav", 48000.0, 0.1);
    const std::vector<std::string> arguments { "--captureName=demo", "--inputPath=in.wav", "--outputPath=out.wav" };
    const auto whole = run (arguments, display);
    ASSERT_TRUE (whole.exited && whole.exitCode == 0) << whole.err;
    const auto videoSize = file ("tmp.demo.mkv").getSize();
    ASSERT_GT (videoSize, file ("out.wav").getSize()) << "only the video meets the limit";

    ASSERT_TRUE (file ("tmp.demo.mkv").replaceWithText ("earlier"));
    qiv::test::ProgramOutcome outcome;
    {
        const qiv::test::FileSizeLimitScope full ((rlim_t) videoSize - 1);
        outcome = run (arguments, display);
    }
    ASSERT_TRUE (outcome.exited) << outcome.err;
    EXPECT_EQ (outcome.exitCode, 2) << outcome.err;
    EXPECT_NE (outcome.err.find ("Capture video encoder failed: " + file ("tmp.demo.mkv").getFullPathName().toStdString() + "\n"),
               std::string::npos)
        << outcome.err;
    EXPECT_EQ (file ("tmp.demo.mkv").loadFileAsString(), "earlier");
    EXPECT_EQ (workFiles(), juce::StringArray ({ "in.wav", "out.wav", "tmp.demo.mkv" })) << "no temporary file left";
}

// A video folder (Qiv_TEMP_RUN) named in bytes that are not UTF-8 takes the video: its name is
// the one the system is asked about, not the toolkit's UTF-8 text of it (before, the folder was
// reported missing).
TEST_F (CaptureFixture, AVideoFolderNamedInOtherBytesTakesTheVideo)
{
    const auto display = qiv::test::virtualDisplay();
    ASSERT_FALSE (display.empty()) << "Xvfb could not be started (tools/setup.sh installs it)";
    writeInput ("in.wav", 48000.0, 0.1);
    const auto folder = work.folder.getFullPathName().toStdString() + "/v\xff";
    ASSERT_EQ (::mkdir (folder.c_str(), 0755), 0);
    const EnvironmentScope videoFolder ("Qiv_TEMP_RUN", "v\xff");
    const auto outcome = run ({ "--captureName=demo", "--inputPath=in.wav", "--outputPath=out.wav" }, display);
    ASSERT_TRUE (outcome.exited) << outcome.err;
    EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
    ASSERT_EQ (::rename ((folder + "/tmp.demo.mkv").c_str(), file ("video.mkv").getFullPathName().toRawUTF8()), 0) << outcome.err;
    EXPECT_EQ (probeVideo (file ("video.mkv")), "1024,576,6");
    ASSERT_EQ (::rmdir (folder.c_str()), 0) << "nothing else in the video folder";
    EXPECT_EQ (workFiles(), juce::StringArray ({ "in.wav", "out.wav", "video.mkv" }));
}

// A capture name in bytes that are not UTF-8 names its video by those bytes, as a path given
// in them names its file, and a message shows them as "\xFF". Before, the name was read as the
// toolkit's lenient UTF-8: "a\xb0" wrote "tmp.a0.mkv" over another capture's video, and "n\xff"
// was refused as a name holding byte 0F, which the message showed raw.
TEST_F (CaptureFixture, ACaptureNameInOtherBytesNamesItsVideoByThoseBytes)
{
    const auto display = qiv::test::virtualDisplay();
    ASSERT_FALSE (display.empty()) << "Xvfb could not be started (tools/setup.sh installs it)";
    writeInput ("in.wav", 48000.0, 0.1);
    ASSERT_TRUE (file ("tmp.a0.mkv").replaceWithText ("OTHER"));
    const auto folder = work.folder.getFullPathName().toStdString() + "/";
    for (const std::string name : { "a\xb0", "n\xff" })
    {
        const auto outcome = run ({ "--captureName=" + name, "--inputPath=in.wav", "--outputPath=out.wav", "--normal" }, display);
        ASSERT_TRUE (outcome.exited) << outcome.err;
        EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
        EXPECT_EQ (outcome.err, "");
        EXPECT_EQ (file ("tmp.a0.mkv").loadFileAsString(), "OTHER");
        ASSERT_EQ (::rename ((folder + "tmp." + name + ".mkv").c_str(), (folder + "video.mkv").c_str()), 0) << outcome.err;
        EXPECT_EQ (probeVideo (file ("video.mkv")), "1024,576,6");
        EXPECT_EQ (workFiles(), juce::StringArray ({ "in.wav", "out.wav", "tmp.a0.mkv", "video.mkv" }));
        ASSERT_TRUE (file ("video.mkv").deleteFile() && file ("out.wav").deleteFile());
    }

    const auto refused = run ({ "--captureName=n\xff|", "--inputPath=in.wav", "--outputPath=out.wav", "--novideo" });
    ASSERT_TRUE (refused.exited) << refused.err;
    EXPECT_EQ (refused.exitCode, 2) << refused.err;
    EXPECT_EQ (refused.err, "Capture name holds a character a file name cannot: n\\xFF|\n");
    EXPECT_EQ (workFiles(), juce::StringArray ({ "in.wav", "tmp.a0.mkv" }));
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
        { { "--inputPath=in.wav", "--sidechainPath=side.wav" }, 2, "Capture side-chain refused: the standalone program's processor takes no side-chain input.\n", false },
        { { "--inputPath=missing.wav" }, 2, "Capture input cannot be read: ", false },
        { { "--inputPath=in.wav", "--captureView=nonsense,0.05" }, 2, "Unknown capture view: nonsense\n", false },
        { { "--inputPath=in.wav", "--capturePreset=No Such Preset" }, 1, "Capture preset not found: No Such Preset\n", false },
        { { "--inputPath=in.wav", "--measurementsPath=/proc/qiv-no-such/rows.csv" }, 2, "Capture measurements file cannot be written: /proc/qiv-no-such/rows.csv\n", false },
        { { "--inputPath=in.wav", "--exportPath=out.wav", "--export=1,0.05" }, 2, "Capture export file is the output file, refused: ", false },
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

// What a run needs is checked before anything is rendered: a run that cannot have it says why
// in one line, exits with 2 and writes nothing (an old rows file stays as it was).
TEST_F (CaptureFixture, ARunThatCannotCompleteIsRefusedBeforeAnythingIsRendered)
{
    const auto display = qiv::test::virtualDisplay();
    ASSERT_FALSE (display.empty()) << "Xvfb could not be started (tools/setup.sh installs it)";
    writeInput ("in.wav", 48000.0, 1.0);
    writeInput ("side.wav", 48000.0, 1.0);
    ASSERT_TRUE (file ("rows.csv").replaceWithText ("earlier rows"));
    ASSERT_TRUE (file ("a-file").replaceWithText ("not a folder"));
    ASSERT_TRUE (file ("agents").replaceWithText ("not the screenshot folder"));
    const auto path = [this] (const char* name) { return file (name).getFullPathName().toStdString(); };

    struct Case
    {
        std::vector<std::string> arguments;
        std::string display;
        std::string message;
        const char* videoFolder; ///< Qiv_TEMP_RUN; null: unset
    };
    const Case cases[] = {
        { {}, "", "Capture cannot draw frames: no display is available.\n", nullptr },
        { { "--novideo", "--screenshot" }, "", "Capture cannot draw frames: no display is available.\n", nullptr },
        { {}, qiv::test::displayWithoutServer(), "Capture cannot draw frames: no display is available.\n", nullptr },
        { { "--novideo", "--sidechainPath=side.wav" }, "", "Capture side-chain refused: the standalone program's processor takes no side-chain input.\n", nullptr },
        { { "--novideo", "--loop=0" }, "", "Capture loop count must be at least 1: 0\n", nullptr },
        { { "--novideo", "--loop=-2" }, "", "Capture loop count must be at least 1: -2\n", nullptr },
        { { "--novideo", "--unit-tests" }, "", "A capture cannot run with the self tests (--unit-tests): run them on their own.\n", nullptr },
        { {}, display, "Capture video folder does not exist: " + path ("no-such-folder") + "\n", "no-such-folder" },
        { {}, display, "Capture video folder does not exist: " + path ("a-file") + "\n", "a-file" },
        { { "--novideo", "--screenshot" }, display, "Capture screenshot cannot be written: " + path ("agents/LoudnessMeter.png") + "\n", nullptr },
        { { "--novideo", "--outputPath=a-file/out.wav" }, "", "Capture output cannot be written: " + path ("a-file/out.wav") + "\n", nullptr },
        { { "--novideo", "--load=1,0", "--export=1,0.5", "--exportPath=/proc/qiv-no-such/x.wav" }, "", "Capture export file cannot be written: /proc/qiv-no-such/x.wav\n", nullptr },
    };
    for (const auto& c : cases)
    {
        // The case's own output or rows file in place of the usual one.
        std::vector<std::string> arguments { "--captureName=demo", "--inputPath=in.wav" };
        for (const std::string option : { "--outputPath=out.wav", "--measurementsPath=rows.csv" })
            if (std::none_of (c.arguments.begin(), c.arguments.end(),
                              [&option] (const std::string& given) { return given.rfind (option.substr (0, option.find ('=') + 1), 0) == 0; }))
                arguments.push_back (option);
        arguments.insert (arguments.end(), c.arguments.begin(), c.arguments.end());
        std::optional<EnvironmentScope> videoFolder;
        if (c.videoFolder != nullptr)
            videoFolder.emplace ("Qiv_TEMP_RUN", c.videoFolder);
        const auto outcome = run (arguments, c.display);
        const auto what = (c.arguments.empty() ? std::string ("(video)") : c.arguments.back()) + " on display '" + c.display + "'";
        ASSERT_TRUE (outcome.exited) << what << ": signal " << outcome.signal;
        EXPECT_EQ (outcome.exitCode, 2) << what << ": " << outcome.err;
        EXPECT_EQ (outcome.err, c.message) << what;
        EXPECT_EQ (workFiles(), juce::StringArray ({ "a-file", "agents", "in.wav", "rows.csv", "side.wav" })) << what;
        EXPECT_EQ (file ("rows.csv").loadFileAsString(), "earlier rows") << what;
    }
}

// A run that fails replaces none of its outputs, and what its script asks for is judged before
// anything is rendered, the commands the render would not reach included (a view at 100 s of a
// 0.5 s input). Before, a command that failed at its time failed the run after the audio and the
// rows had replaced the earlier files, and one the render did not reach was never judged.
TEST_F (CaptureFixture, ARunThatFailsReplacesNoneOfItsOutputsAndItsScriptIsJudgedFirst)
{
    const auto display = qiv::test::virtualDisplay();
    ASSERT_FALSE (display.empty()) << "Xvfb could not be started (tools/setup.sh installs it)";
    writeInput ("in.wav", 48000.0, 0.5);
    const juce::StringArray earlier { "out.wav", "rows.csv", "e.wav", "tmp.demo.mkv" };
    for (const auto& name : earlier)
        ASSERT_TRUE (file (name).replaceWithText ("earlier " + name));
    ASSERT_TRUE (file ("bin").createDirectory().wasOk()); // a PATH without the encoder
    const auto before = workFiles();
    const auto exported = file ("e.wav").getFullPathName().toStdString();

    struct Case
    {
        std::vector<std::string> arguments;
        std::string message;
        bool video = false; ///< on the display, with no encoder on the PATH
    };
    const Case cases[] = {
        { { "--captureView=nonsense,100" }, "Unknown capture view: nonsense\n" },
        { { "--captureView=loudness,0.1", "--captureView=leveling.sidechain,0.2" }, "Capture view is unavailable: leveling.sidechain\n" },
        { { "--optimize=1,0.1" }, "Capture command optimize failed: no audio file is loaded\n" },
        { { "--optimize=1,0.1", "--load=1,0.2" }, "Capture command optimize failed: no audio file is loaded\n" },
        { { "--load=1,0", "--optimize=1,0.1" }, "Capture command optimize failed: this product has no loudness optimiser\n" },
        { { "--load=1,0", "--export=1,0.1" }, "Capture export needs --exportPath=<file.wav>\n" },
        { { "--export=1,0.1", "--exportPath=e.wav" }, "Capture command export failed: " + exported + " (No audio file is loaded.)\n" },
        { { "--exportPath=e.wav" }, "Capture export file is given, but no --export command writes it: " + exported + "\n" },
        // Failures that show only at the end: an export the render does not reach, an encoder missing.
        { { "--load=1,0", "--export=1,100", "--exportPath=e.wav" }, "Capture export file was not written: " + exported + "\n" },
        { { "--screenshot" },
          "Capture frame 0 could not be handed to the video encoder of " + file ("tmp.demo.mkv").getFullPathName().toStdString()
              + "; no further frames are drawn.\nCapture video encoder could not be started (ffmpeg not found?): "
              + file ("tmp.demo.mkv").getFullPathName().toStdString() + "\n",
          true },
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> arguments { "--captureName=demo", "--inputPath=in.wav", "--outputPath=out.wav", "--measurementsPath=rows.csv" };
        if (! c.video)
            arguments.push_back ("--novideo");
        arguments.insert (arguments.end(), c.arguments.begin(), c.arguments.end());
        qiv::test::ProgramOutcome outcome;
        {
            std::optional<EnvironmentScope> path;
            if (c.video)
                path.emplace ("PATH", file ("bin").getFullPathName().toStdString());
            outcome = run (arguments, c.video ? display : std::string());
        }
        const auto what = argumentText (c.arguments);
        ASSERT_TRUE (outcome.exited) << what << ": signal " << outcome.signal;
        EXPECT_EQ (outcome.exitCode, 2) << what << ": " << outcome.err;
        EXPECT_EQ (outcome.err, c.message) << what;
        EXPECT_EQ (workFiles(), before) << what << ": no output and no temporary file";
        for (const auto& name : earlier)
            EXPECT_EQ (file (name).loadFileAsString(), "earlier " + name) << what;
    }

    // The same export after a load writes the export with the other outputs.
    const auto outcome = run ({ "--captureName=demo", "--inputPath=in.wav", "--outputPath=out.wav", "--measurementsPath=rows.csv", "--novideo",
                                "--load=1,0", "--export=1,0.1", "--exportPath=e.wav" });
    ASSERT_TRUE (outcome.exited) << outcome.err;
    EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ (outcome.err, "");
    EXPECT_EQ (qiv::test::readAudioFile (file ("out.wav")).samples.getNumSamples(), 24000);
    EXPECT_EQ (qiv::test::readAudioFile (file ("e.wav")).samples.getNumSamples(), 24000);
    EXPECT_NE (file ("rows.csv").loadFileAsString(), "earlier rows.csv");
    EXPECT_EQ (workFiles(), before) << "no temporary file";
}

// A script that ends the render at its first block ("--terminate=1", at 0 s) still writes every
// output it was given: the audio (the input as it was), the rows file (no row: empty) and, with
// frames, the first frame as video and screenshot. Before, the rows file was never written, so
// an older one stayed, and there was no video and no screenshot, while the run said it succeeded.
TEST_F (CaptureFixture, ARenderEndedAtItsFirstBlockWritesEveryOutputItWasGiven)
{
    const auto display = qiv::test::virtualDisplay();
    ASSERT_FALSE (display.empty()) << "Xvfb could not be started (tools/setup.sh installs it)";
    const auto input = writeInput ("in.wav", 48000.0, 0.1);
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        { { "--novideo", "--terminate=1" }, "" },
        { { "--novideo", "--terminate=1,0" }, "" },
        { { "--screenshot", "--terminate=1" }, display },
    };
    for (const auto& [extra, screen] : cases)
    {
        const auto what = argumentText (extra);
        for (const auto* name : { "out.wav", "rows.csv", "tmp.demo.mkv" })
            ASSERT_TRUE (file (name).replaceWithText ("earlier"));
        file ("agents").deleteRecursively();
        std::vector<std::string> arguments { "--captureName=demo", "--inputPath=in.wav", "--outputPath=out.wav", "--measurementsPath=rows.csv" };
        arguments.insert (arguments.end(), extra.begin(), extra.end());
        const auto outcome = run (arguments, screen);
        ASSERT_TRUE (outcome.exited) << what << ": signal " << outcome.signal;
        EXPECT_EQ (outcome.exitCode, 0) << what << ": " << outcome.err;
        EXPECT_EQ (outcome.err, "") << what;
        expectSameSamples (qiv::test::readAudioFile (file ("out.wav")).samples, input, what.c_str());
        EXPECT_TRUE (file ("rows.csv").existsAsFile() && file ("rows.csv").getSize() == 0) << what << ": " << file ("rows.csv").loadFileAsString();
        if (screen.empty())
        {
            EXPECT_EQ (file ("tmp.demo.mkv").loadFileAsString(), "earlier") << what;
            EXPECT_FALSE (file ("agents").exists()) << what;
        }
        else
        {
            EXPECT_EQ (probeVideo (file ("tmp.demo.mkv")), "1024,576,1") << what;
            EXPECT_EQ (juce::ImageFileFormat::loadFrom (file ("agents/LoudnessMeter.png")).getWidth(), 1024) << what;
        }
    }
}

// A capture beside another run of the program would skip the capture without a word (the file
// check and the traits dump claimed the run, exit 0) or skip the other (a state file neither
// loaded nor saved): refused, as beside the self tests, before anything is read or written.
TEST_F (CaptureFixture, ACaptureBesideAnotherRunIsRefused)
{
    writeInput ("in.wav", 48000.0, 0.1);
    ASSERT_TRUE (file ("list.json").replaceWithText ("[\"in.wav\"]"));
    ASSERT_TRUE (file ("s.state").replaceWithText ("earlier state"));
    const auto before = workFiles();
    const std::pair<const char*, const char*> cases[] = {
        { "--check-file=in.wav", "A capture cannot run with the file check (--check-file): run it on its own.\n" },
        { "--check-inputs=list.json", "A capture cannot run with the file check (--check-inputs): run it on its own.\n" },
        { "--dump-param-traits", "A capture cannot run with the parameter traits dump (--dump-param-traits): run it on its own.\n" },
        { "--savePreset=s.state", "A capture cannot save a state file (--savePreset): run the state run on its own.\n" },
        { "--loadPreset=s.state", "A capture cannot load a state file (--loadPreset): it starts from the defaults, --capturePreset and its automation.\n" },
        { "--unit-tests", "A capture cannot run with the self tests (--unit-tests): run them on their own.\n" },
    };
    for (const auto& [other, message] : cases)
    {
        for (const char* capture : { "--captureName=demo", "--capture" })
        {
            const auto outcome = run ({ other, capture, "--inputPath=in.wav", "--outputPath=out.wav", "--measurementsPath=rows.csv", "--novideo",
                                        "--check-json=r.json" });
            ASSERT_TRUE (outcome.exited) << other << " " << capture;
            EXPECT_EQ (outcome.exitCode, 2) << other << " " << capture << ": " << outcome.err;
            EXPECT_EQ (outcome.err, message) << other << " " << capture;
            EXPECT_EQ (outcome.out, "") << other << " " << capture;
            EXPECT_EQ (workFiles(), before) << other << " " << capture;
            EXPECT_EQ (file ("s.state").loadFileAsString(), "earlier state") << other << " " << capture;
        }
    }
}

// The outputs are committed together, after the last quit check, with the quit signals held:
// once the first of them has replaced its target, a signal can no longer keep the others from
// theirs, and the run is complete (exit 0, or, for a signal that ends the process, the end by
// that signal once all are in place). Before, the rows replaced their file before the audio was
// finished: a signal then left the new rows beside the old audio, and a quit request said
// "Capture stopped" with 128 + the signal although the outputs had been replaced, and SIGQUIT,
// which kept its default action, left the set split and a temporary file behind. A race at the
// end of the run: each signal is sent as soon as an output has changed, a few times over.
TEST_F (CaptureFixture, OnceAnOutputIsReplacedEverySignalFindsTheRunComplete)
{
    writeInput ("in.wav", 48000.0, 1.0);
    const juce::StringArray outputs { "out.wav", "rows.csv" };
    const auto identity = [this] (const juce::String& name) {
        struct stat info {};
        return ::stat (file (name).getFullPathName().toRawUTF8(), &info) == 0 ? info.st_ino : (ino_t) 0;
    };
    const qiv::test::NoCoreFilesScope noCoreFiles;
    for (const int signal : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE })
    {
        for (int round = 0; round < 2; ++round)
        {
            SCOPED_TRACE (juce::String (strsignal (signal)) + ", round " + juce::String (round));
            std::vector<ino_t> earlier;
            for (const auto& name : outputs)
            {
                ASSERT_TRUE (file (name).replaceWithText ("earlier"));
                earlier.push_back (identity (name));
            }
            qiv::test::StandaloneProcess program ({ "--captureName=demo", "--inputPath=in.wav", "--outputPath=out.wav",
                                                    "--measurementsPath=rows.csv", "--novideo" },
                                                  work.folder, home);
            // As soon as an output has been moved over its target (no sleep: the moves are
            // microseconds apart).
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (qiv::test::waitLimitMs);
            bool replaced = false;
            while (! replaced && ! program.waitForExit (0) && std::chrono::steady_clock::now() < deadline)
                for (int i = 0; i < outputs.size(); ++i)
                    replaced = replaced || identity (outputs[i]) != earlier[(size_t) i];
            program.sendSignal (signal);
            const auto outcome = program.finish();
            ASSERT_TRUE (replaced || outcome.exitCode == 0) << "the run ended without replacing an output: " << outcome.err;

            for (int i = 0; i < outputs.size(); ++i)
                EXPECT_NE (file (outputs[i]).loadFileAsString(), "earlier") << outputs[i] << ": " << outcome.err;
            EXPECT_EQ (qiv::test::readAudioFile (file ("out.wav")).samples.getNumSamples(), 48000);
            EXPECT_EQ (workFiles(), juce::StringArray ({ "in.wav", "out.wav", "rows.csv" })) << "no temporary file";
            if (outcome.exited)
            {
                EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
                EXPECT_EQ (outcome.err, "");
            }
            else
            {
                EXPECT_EQ (outcome.signal, signal) << "only a signal that ends the process by itself may end it";
                EXPECT_TRUE (signal == SIGQUIT || signal == SIGUSR1 || signal == SIGALRM || signal == SIGPIPE) << outcome.signal;
            }
        }
    }
}

// The outputs of a capture are judged as one set, against its inputs too, before the first of
// them replaces its target, as the file check's reports are (RunFiles::commit): a rows file
// made a hard link, or a link, to the input while the run renders refuses the run, and the audio
// keeps its earlier file. Before, each output was judged as it was moved: the audio had
// replaced its file when the rows were refused ("cannot be written").
TEST_F (CaptureFixture, AnOutputMadeAnInputWhileTheRunRendersKeepsEveryOutputAsItWas)
{
    writeInput ("in/l60.wav", 8000.0, 600.0);
    const auto input = file ("in/l60.wav").loadFileAsString();
    // The whole audio: 600 s of two 32-bit channels at 8 kHz.
    constexpr juce::int64 audioBytes = 600 * 8000 * 2 * 4;
    // The hidden temporary file in o/ of the rows (a name ending ".csv") or of the audio.
    const auto temporary = [this] (bool rows) {
        for (const auto& found : file ("o").findChildFiles (juce::File::findFiles, false, ".*"))
            if (found.getFileName().endsWith (".csv") == rows)
                return found;
        return juce::File();
    };
    ASSERT_TRUE (file ("o").createDirectory().wasOk());
    const auto inputPath = file ("in/l60.wav").getFullPathName().toStdString();
    const auto rowsPath = file ("o/rows.csv").getFullPathName().toStdString();
    for (const bool hardLink : { true, false })
    {
        SCOPED_TRACE (hardLink ? "a hard link" : "a link");
        qiv::test::ProgramOutcome outcome;
        // The link is made while the audio is still far from complete; should a run ever
        // render the whole input first, it is run again.
        bool underWay = false;
        for (int attempt = 0; attempt < 5 && ! underWay; ++attempt)
        {
            ASSERT_TRUE (file ("o/rows.csv").deleteFile() && file ("o/o.wav").replaceWithText ("OLDO") && file ("o/rows.csv").replaceWithText ("OLDR"));
            qiv::test::StandaloneProcess program ({ "--captureName=d", "--inputPath=in/l60.wav", "--outputPath=o/o.wav",
                                                    "--measurementsPath=o/rows.csv", "--novideo" },
                                                  work.folder, home);
            // The rows' temporary file appears with the first rows: the render is under way.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (qiv::test::waitLimitMs);
            while (temporary (true) == juce::File() && ! program.waitForExit (0) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            ASSERT_TRUE (file ("o/rows.csv").deleteFile());
            if (hardLink)
                ASSERT_EQ (::link (inputPath.c_str(), rowsPath.c_str()), 0);
            else
                ASSERT_EQ (::symlink ("../in/l60.wav", rowsPath.c_str()), 0);
            const auto audio = temporary (false);
            underWay = audio.existsAsFile() && audio.getSize() < audioBytes / 2 && ! program.waitForExit (0);
            outcome = program.finish();
        }
        ASSERT_TRUE (underWay) << "the render ended before the link was made, five times: " << outcome.err;
        ASSERT_TRUE (outcome.exited) << outcome.err;
        EXPECT_EQ (outcome.exitCode, 2) << outcome.err;
        EXPECT_EQ (outcome.err, "Capture measurements file is an input file, refused: " + rowsPath + "\n");
        EXPECT_EQ (file ("o/o.wav").loadFileAsString(), "OLDO");
        EXPECT_EQ (file ("in/l60.wav").loadFileAsString(), input);
        EXPECT_EQ (workFiles(), juce::StringArray ({ "in/l60.wav", "o/o.wav", "o/rows.csv" })) << "no temporary file";
    }
}

// "--novideo" writes no video, a screenshot alone included; frames that cannot be drawn (only
// OpenGL 2.1 offered) stop the run before anything is rendered.
TEST_F (CaptureFixture, AScreenshotWithoutVideoWritesNoVideoAndAContextTooOldRendersNothing)
{
    const auto display = qiv::test::virtualDisplay();
    ASSERT_FALSE (display.empty()) << "Xvfb could not be started (tools/setup.sh installs it)";
    writeInput ("in.wav", 48000.0, 0.5);

    const auto shot = run ({ "--captureName=demo", "--inputPath=in.wav", "--outputPath=out.wav", "--novideo", "--screenshot" }, display);
    ASSERT_TRUE (shot.exited) << shot.err;
    EXPECT_EQ (shot.exitCode, 0) << shot.err;
    EXPECT_EQ (shot.err, "");
    EXPECT_EQ (workFiles(), juce::StringArray ({ "agents/LoudnessMeter.png", "in.wav", "out.wav" }));
    EXPECT_EQ (juce::ImageFileFormat::loadFrom (file ("agents/LoudnessMeter.png")).getWidth(), 1024);

    file ("out.wav").deleteFile();
    qiv::test::ProgramOutcome old;
    {
        const EnvironmentScope version ("MESA_GL_VERSION_OVERRIDE", "2.1");
        old = run ({ "--captureName=demo", "--inputPath=in.wav", "--outputPath=out.wav" }, display);
    }
    ASSERT_TRUE (old.exited) << old.err;
    EXPECT_EQ (old.exitCode, 2) << old.err;
    EXPECT_TRUE (juce::String (old.err).endsWith ("Capture cannot draw frames: no usable OpenGL 3.2 context.\n")) << old.err;
    EXPECT_EQ (workFiles(), juce::StringArray ({ "agents/LoudnessMeter.png", "in.wav" })) << "no audio, no video";
}

// Columns 5 and 6 of the rows are the detector's and the output's value of the selected type: for
// a stereo 1 kHz sine of peak a in both channels the linked loudness is a (EBU Tech 3341, case
// 1), its RMS a / sqrt 2 and its sample and true peak a.
TEST_F (CaptureFixture, TheRowsCarryTheValueOfTheSelectedTypeLinkedOrNot)
{
    writeTone ("tone.wav", 2, -20.0, 1.0);
    const double a = 0.1;
    const std::pair<const char*, double> cases[] = {
        { nullptr, a }, // the default: momentary, linked
        { "--loudnessTypeV2=5", a },
        { "--loudnessTypeV2=7", a / std::sqrt (2.0) },
        { "--loudnessTypeV2=8", a },
        { "--loudnessTypeV2=9", a },
        { "--loudnessTypeV2=11", a },
    };
    for (const auto& [type, expected] : cases)
    {
        std::vector<std::string> arguments { "--captureName=demo", "--inputPath=tone.wav", "--outputPath=out.wav", "--measurementsPath=rows.csv",
                                             "--novideo", "--blockSizeUnits=0", "--blockSize=480" };
        if (type != nullptr)
            arguments.push_back (type);
        const auto what = type != nullptr ? type : "default";
        const auto outcome = run (arguments);
        ASSERT_EQ (outcome.exitCode, 0) << what << ": " << outcome.err;
        auto rows = juce::StringArray::fromLines (file ("rows.csv").loadFileAsString());
        rows.removeEmptyStrings();
        ASSERT_EQ (rows.size(), 100) << what;
        // From 0.5 s on the 400 ms window holds the tone alone.
        for (int r = 50; r < rows.size(); ++r)
        {
            juce::StringArray fields;
            fields.addTokens (rows[r], ",", "");
            ASSERT_EQ (fields.size(), 7) << what << ": " << rows[r];
            for (int f : { 4, 5 })
                EXPECT_NEAR (20.0 * std::log10 (fields[f].getDoubleValue() / expected), 0.0, 0.1) << what << ", row " << r << ": " << rows[r];
        }
    }
}

// The capture hands the processor blocks of the engine's length at the input's rate (8 ms by
// default): one row per engine block, and each impulse's peak in the row of its block. Before,
// the block was taken at 44.1 kHz whatever the input's rate: rows at low rates skipped blocks and
// their peaks, rows at high rates repeated blocks.
TEST_F (CaptureFixture, EveryEngineBlockHasItsRowAndEveryPeakReachesItAtEveryRate)
{
    constexpr int impulses = 20;
    constexpr double spacing = 0.137, first = 0.05, seconds = first + impulses * spacing;
    constexpr float peak = 0.5f; // -6 dBFS
    for (const double rate : { 8000.0, 22050.0, 32000.0, 48000.0, 96000.0 })
    {
        const auto what = juce::String (rate) + " Hz";
        juce::AudioBuffer<float> samples (2, (int) std::lround (rate * seconds));
        samples.clear();
        std::vector<int> at;
        for (int k = 0; k < impulses; ++k)
        {
            at.push_back ((int) std::lround (rate * (first + k * spacing)));
            for (int c = 0; c < 2; ++c)
                samples.setSample (c, at.back(), peak);
        }
        ASSERT_TRUE (qiv::test::writeAudioFile (file ("in.wav"), samples, rate, qiv::test::TestAudioFormat::wavFloat32));
        const auto outcome = run ({ "--captureName=demo", "--inputPath=in.wav", "--outputPath=out.wav", "--measurementsPath=rows.csv",
                                    "--novideo", "--loudnessTypeV2=9" });
        ASSERT_TRUE (outcome.exited) << what << ": " << outcome.err;
        ASSERT_EQ (outcome.exitCode, 0) << what << ": " << outcome.err;

        auto rows = juce::StringArray::fromLines (file ("rows.csv").loadFileAsString());
        rows.removeEmptyStrings();
        const int block = (int) std::ceil (0.008 * rate);
        EXPECT_EQ (rows.size(), (samples.getNumSamples() + block - 1) / block) << what << ": one row per engine block of " << block;
        juce::String missed;
        for (const int sample : at)
        {
            juce::StringArray fields;
            fields.addTokens (rows[sample / block], ",", "");
            if (std::abs (fields[4].getDoubleValue() - peak) > 1.0e-4)
                missed << "sample " << sample << " (row " << sample / block << ": " << rows[sample / block].trimEnd() << ") ";
        }
        EXPECT_EQ (missed, "") << what;
    }
}

// The outputs (audio, rows, video) are written to hidden temporary files beside their targets.
// SIGINT, SIGTERM and SIGHUP stop a render at its next block: it exits with 128 + the signal.
// SIGQUIT, SIGUSR1, SIGALRM and SIGPIPE end it by the signal. Either way the temporaries go, the
// encoder with them (killed and reaped by the program), and nothing is written to an output.
// Before, SIGQUIT kept its default action: the temporaries stayed, and the encoder outlived the
// run.
TEST_P (CaptureEndedBySignal, ARunEndedBySignalLeavesNoTemporaryAndNoOutput)
{
    const auto display = qiv::test::virtualDisplay();
    ASSERT_FALSE (display.empty()) << "Xvfb could not be started (tools/setup.sh installs it)";
    // 18000 frames: the whole render takes many times the wait limit.
    writeInput ("long.wav", 8000.0, 300.0);
    const int signal = GetParam().signal;
    const bool quitRequest = GetParam().quitRequest;

    const qiv::test::NoCoreFilesScope noCoreFiles;
    const OrphansScope orphans;
    qiv::test::StandaloneProcess program (arguments ("long.wav"), work.folder, home, display);
    ASSERT_TRUE (waitForTheRender (program)) << workFiles().joinIntoString (" ");
    const auto encoders = waitForTheEncoder (program);
    ASSERT_FALSE (encoders.empty()) << "the encoder runs";
    program.sendSignal (signal);
    const auto outcome = program.finish (qiv::test::waitLimitMs);
    // The program has been reaped: an encoder it did not reap is this process's child by now, a
    // zombie too, and keeps its number.
    for (const auto& encoder : encoders)
        if (const auto left = stillThere (encoder))
        {
            ADD_FAILURE() << "the encoder " << encoder.pid << " outlived the run: state " << left->state << ", parent " << left->parent;
            if (left->parent == ::getpid())
            {
                ::kill (encoder.pid, SIGKILL);
                ::waitpid (encoder.pid, nullptr, 0);
            }
        }
    if (quitRequest)
    {
        EXPECT_TRUE (outcome.exited) << "ended by signal " << outcome.signal << " " << outcome.err;
        EXPECT_EQ (outcome.exitCode, 128 + signal) << outcome.err;
    }
    else
    {
        EXPECT_FALSE (outcome.exited) << "exit code " << outcome.exitCode << " " << outcome.err;
        EXPECT_EQ (outcome.signal, signal) << outcome.err;
    }
    EXPECT_EQ (workFiles().joinIntoString (" "), "long.wav") << "no temporary file, no output";
}

INSTANTIATE_TEST_SUITE_P (Signals, CaptureEndedBySignal,
                          ::testing::Values (EndingSignal { "SIGINT", SIGINT, true }, EndingSignal { "SIGTERM", SIGTERM, true },
                                             EndingSignal { "SIGHUP", SIGHUP, true }, EndingSignal { "SIGQUIT", SIGQUIT, false },
                                             EndingSignal { "SIGUSR1", SIGUSR1, false }, EndingSignal { "SIGALRM", SIGALRM, false },
                                             EndingSignal { "SIGPIPE", SIGPIPE, false }),
                          [] (const auto& test) { return std::string (test.param.name); });

// A signal the caller ignores stays ignored: started with SIGINT, SIGHUP and SIGQUIT ignored, the
// run goes on to its end.
TEST_F (SignalledCapture, ARunStartedWithQuitSignalsIgnoredGoesOnToItsEnd)
{
    const auto display = qiv::test::virtualDisplay();
    ASSERT_FALSE (display.empty()) << "Xvfb could not be started (tools/setup.sh installs it)";
    writeInput ("short.wav", 8000.0, 3.0);
    const qiv::test::NoCoreFilesScope noCoreFiles;
    qiv::test::StandaloneProcess program (arguments ("short.wav"), work.folder, home, display, {}, { SIGINT, SIGHUP, SIGQUIT });
    ASSERT_TRUE (waitForTheRender (program)) << workFiles().joinIntoString (" ");
    for (const int signal : { SIGINT, SIGHUP, SIGQUIT })
        program.sendSignal (signal);
    const auto outcome = program.finish();
    ASSERT_TRUE (outcome.exited) << "ended by signal " << outcome.signal << " " << outcome.err;
    EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ (workFiles().joinIntoString (" "), "out.wav rows.csv short.wav tmp.demo.mkv");
}

// A SIGPIPE sent to a video capture ends it by the signal, also while a frame is written into the
// encoder's pipe: the writing thread holds SIGPIPE back there, and the other threads hold every
// quit signal back, so the signal waits for the write. Only the SIGPIPE a failed write raises is
// the writer's to take. Before, it took any SIGPIPE pending after the write: the run went on and
// exited with 0, its outputs written.
TEST_F (CaptureFixture, ASigpipeSentWhileAFrameIsWrittenEndsTheRun)
{
    const auto display = qiv::test::virtualDisplay();
    ASSERT_FALSE (display.empty()) << "Xvfb could not be started (tools/setup.sh installs it)";
    writeInput ("in.wav", 8000.0, 3.0);
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        qiv::test::StandaloneProcess program ({ "--captureName=demo", "--inputPath=in.wav", "--outputPath=out.wav", "--measurementsPath=rows.csv" },
                                              work.folder, home, display);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (qiv::test::waitLimitMs);
        bool writing = false;
        while (! (writing = writingIntoAPipe (program.getProcessId())) && ! program.waitForExit (0)
               && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        ASSERT_TRUE (writing) << "no frame was seen being written";
        program.sendSignal (SIGPIPE);
        const auto outcome = program.finish (qiv::test::waitLimitMs);
        EXPECT_FALSE (outcome.exited) << "exit code " << outcome.exitCode << " " << outcome.err;
        EXPECT_EQ (outcome.signal, SIGPIPE) << outcome.err;
        EXPECT_EQ (workFiles().joinIntoString (" "), "in.wav") << "no temporary file, no output";
    }
}
