#include <common/capture/PluginCapture.h>
#include <common/util/PluginQuitSignals.h>

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <memory>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using qiv::test::TempFolder;

/** A working folder of its own and, first on the PATH, a stand-in "ffmpeg" that records its
    arguments and its open descriptors and keeps what it reads (or, with `fail`, exits at once). */
struct CaptureFrames : ::testing::Test
{
    TempFolder work { "qiv-capture-frames" };
    juce::File bin = work.file ("bin");
    juce::File previousDirectory = juce::File::getCurrentWorkingDirectory();
    std::string previousPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";

    void SetUp() override
    {
        ASSERT_TRUE (bin.createDirectory().wasOk());
        work.folder.setAsCurrentWorkingDirectory();
        setenv ("PATH", (bin.getFullPathName().toStdString() + ":" + previousPath).c_str(), 1);
        unsetenv ("Qiv_TEMP_RUN");
    }

    void TearDown() override
    {
        previousDirectory.setAsCurrentWorkingDirectory();
        setenv ("PATH", previousPath.c_str(), 1);
        unsetenv ("Qiv_TEMP_RUN");
    }

    void installEncoder (bool fail = false) const
    {
        const auto script = bin.getChildFile ("ffmpeg");
        const auto out = work.folder.getFullPathName();
        script.replaceWithText (fail ? juce::String ("#!/bin/sh\nexit 3\n")
                                     : "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out + "/arguments'\n"
                                           + "for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink \"$f\")\"; done > '" + out + "/descriptors'\n"
                                           + "cat > '" + out + "/frames'\n"
                                           + "for video; do :; done; echo video > \"$video\"\n",
                                false, false, "\n");
        script.setExecutePermission (true);
    }

    /** The state of a run drawing frames for the normal format only. */
    static void enableNormal (PluginCaptureFrameState& state)
    {
        state.video = true;
        state.captureTypes[CAPTURE_TYPE_NORMAL] = true;
    }
};

juce::Image solidImage (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, width, height, false);
    image.clear (image.getBounds(), colour);
    return image;
}
} // namespace

TEST_F (CaptureFrames, AFrameIsDrawnWheneverTheProcessedAudioReachesItsSixtiethOfASecond)
{
    PluginCaptureFrameState state;
    enableNormal (state);
    state.videoWrite = false;
    int drawn = 0;
    const auto render = [&drawn] {
        ++drawn;
        return true;
    };
    const auto image = [] (int) { return juce::Image(); };

    // 44.1 kHz, 512-sample blocks: frames 0, 1, 2, none (frame 3 is due at 2205), 3.
    const int expected[] = { 1, 1, 1, 0, 1 };
    for (int block = 1; block <= 5; ++block)
    {
        const int before = drawn;
        PluginCapture::writeFrames (state, 44100.0, (std::uint64_t) block * 512, render, image);
        EXPECT_EQ (drawn - before, expected[block - 1]) << "block " << block;
    }
    EXPECT_EQ (state.frameIndex.load(), 4u);

    // One long block yields every frame it reaches; none past the input's length.
    state.frameCount = 10;
    PluginCapture::writeFrames (state, 44100.0, 44100, render, image);
    EXPECT_EQ (state.frameIndex.load(), 10u);

    PluginCaptureFrameState silent;
    enableNormal (silent);
    PluginCapture::writeFrames (silent, 0.0, 1000000, render, image);
    EXPECT_EQ (silent.frameIndex.load(), 0u) << "a sample rate of 0 draws nothing";
}

TEST_F (CaptureFrames, AScreenshotAloneTakesTheFirstFrameAndNothingElse)
{
    PluginCaptureFrameState state;
    state.video = false;
    state.screenshot = true;
    state.videoWrite = false;
    state.captureTypes[CAPTURE_TYPE_720P] = true;
    state.captureTypes[CAPTURE_TYPE_RDA_SQUARE] = true;
    int drawn = 0;
    std::vector<int> asked;
    const auto render = [&drawn, &state] {
        ++drawn;
        ++state.framesComposed; // as the editor's frame does
        return true;
    };
    const auto image = [&asked] (int type) {
        asked.push_back (type);
        return solidImage (type == CAPTURE_TYPE_720P ? 16 : 8, 8, juce::Colours::red);
    };
    for (int block = 1; block <= 10; ++block)
        PluginCapture::writeFrames (state, 48000.0, (std::uint64_t) block * 4800, render, image);

    EXPECT_EQ (drawn, 1);
    EXPECT_FALSE (state.screenshot);
    // Complete beside its target until the run moves it there with its other outputs.
    EXPECT_FALSE (work.file ("agents/LoudnessMeter.png").exists());
    ASSERT_NE (state.screenshotFile, nullptr);
    ASSERT_TRUE (PluginUntrustedFile::commitTemporary (*state.screenshotFile));
    const auto png = juce::ImageFileFormat::loadFrom (work.file ("agents/LoudnessMeter.png"));
    ASSERT_TRUE (png.isValid());
    EXPECT_EQ (png.getWidth(), 16) << "the lowest enabled format's image";
    EXPECT_EQ (png.getPixelAt (3, 3).getARGB(), juce::Colours::red.getARGB());
}

// A frame that did not draw, or drew without composing new images, would be written as the
// picture before it: the frames end at the first one, said once, and the run fails. A
// screenshot that cannot be written fails the run too, and the video goes on.
TEST_F (CaptureFrames, AFrameThatIsNotDrawnEndsTheFramesAndAScreenshotNotWrittenFailsTheRun)
{
    struct Case
    {
        const char* name;
        bool drawn, composes;
    };
    for (const auto& c : { Case { "not drawn", false, true }, Case { "drawn, nothing composed", true, false } })
    {
        PluginCaptureFrameState state; // video writing on, no writer: the pictures are only taken
        enableNormal (state);
        int rendered = 0, taken = 0;
        const auto render = [&] {
            // The second frame is the one that fails.
            const bool fails = ++rendered == 2;
            if (c.composes || ! fails)
                ++state.framesComposed;
            return c.drawn || ! fails;
        };
        const auto image = [&taken] (int) {
            ++taken;
            return solidImage (8, 8, juce::Colours::red);
        };
        testing::internal::CaptureStderr();
        for (int block = 1; block <= 10; ++block)
            PluginCapture::writeFrames (state, 48000.0, (std::uint64_t) block * 4800, render, image);
        const auto errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ (errors, "Capture frame 1 could not be drawn; no further frames are drawn.\n") << c.name;
        EXPECT_EQ (rendered, 2) << c.name << ": nothing is drawn after the failed frame";
        EXPECT_EQ (taken, 1) << c.name << ": the failed frame's picture is not taken";
        EXPECT_EQ (state.frameIndex.load(), 1u) << c.name;
        EXPECT_TRUE (state.failed) << c.name;
    }

    // The screenshot's place is taken by a folder that is not empty.
    ASSERT_TRUE (work.file ("agents/LoudnessMeter.png/kept").createDirectory().wasOk());
    PluginCaptureFrameState state;
    enableNormal (state);
    state.videoWrite = false;
    state.screenshot = true;
    const auto render = [&state] {
        ++state.framesComposed;
        return true;
    };
    const auto image = [] (int) { return solidImage (8, 8, juce::Colours::red); };
    testing::internal::CaptureStderr();
    for (int block = 1; block <= 10; ++block)
        PluginCapture::writeFrames (state, 48000.0, (std::uint64_t) block * 4800, render, image);
    EXPECT_EQ (testing::internal::GetCapturedStderr(),
               "Capture screenshot cannot be written: " + work.file ("agents/LoudnessMeter.png").getFullPathName().toStdString() + "\n");
    EXPECT_TRUE (state.failed);
    EXPECT_EQ (state.frameIndex.load(), 61u) << "the frames go on to the end of the second";
    EXPECT_TRUE (work.file ("agents/LoudnessMeter.png/kept").isDirectory());
}

TEST_F (CaptureFrames, VideosGoToTheRunFolderUnderTheCaptureNameAndFormatSuffix)
{
    PluginCaptureFrameState state;
    enableNormal (state);
    state.captureTypes[CAPTURE_TYPE_RDA_SQUARE] = true;
    const auto suffix = [] (int type) { return juce::String (type == CAPTURE_TYPE_RDA_SQUARE ? "-rda-square" : ""); };

    state.captureName = "demo";
    PluginCapture::prepareVideoRun (state, suffix);
    ASSERT_NE (state.writers[CAPTURE_TYPE_NORMAL], nullptr);
    EXPECT_EQ (state.writers[CAPTURE_TYPE_NORMAL]->getOutputFile(), work.file ("tmp.demo.mkv")) << "without Qiv_TEMP_RUN: the working folder";
    EXPECT_EQ (state.writers[CAPTURE_TYPE_RDA_SQUARE]->getOutputFile(), work.file ("tmp.demo-rda-square.mkv"));
    EXPECT_EQ (state.writers[CAPTURE_TYPE_720P], nullptr);

    for (const auto& [folder, expected] : { std::pair ("runs/a", work.file ("runs/a")), std::pair (" /var/tmp ", juce::File ("/var/tmp")) })
    {
        setenv ("Qiv_TEMP_RUN", folder, 1);
        PluginCaptureFrameState other;
        enableNormal (other);
        other.captureName = "demo";
        PluginCapture::prepareVideoRun (other, suffix);
        EXPECT_EQ (other.writers[CAPTURE_TYPE_NORMAL]->getOutputFile(), expected.getChildFile ("tmp.demo.mkv")) << folder;
    }

    // Names that could leave the folder or that no file name can hold make no video.
    for (const char* name : { "../demo", "a/b", "..", "x\ny", "a:b" })
    {
        PluginCaptureFrameState refused;
        enableNormal (refused);
        refused.captureName = name;
        PluginCapture::prepareVideoRun (refused, suffix);
        EXPECT_EQ (refused.writers[CAPTURE_TYPE_NORMAL], nullptr) << name;
        EXPECT_TRUE (PluginCapture::checkCaptureName (name).isNotEmpty()) << name;
    }
    EXPECT_TRUE (PluginCapture::checkCaptureName ("demo-1 (take 2)").isEmpty());
}

TEST_F (CaptureFrames, TheWriterFeedsRawFramesToTheEncoderThroughAPipeItKeepsToItself)
{
    installEncoder();
    PluginCaptureVideoWriter writer (work.folder, "demo", "-720p");
    auto first = solidImage (4, 2, juce::Colours::black);
    first.setPixelAt (0, 0, juce::Colour (0xff, 0x10, 0x20));
    first.setPixelAt (3, 1, juce::Colour (0x01, 0x02, 0x03));
    writer.writeFrame (first);
    writer.writeFrame (solidImage (4, 2, juce::Colours::white));
    writer.writeFrame (solidImage (6, 2, juce::Colours::white)); // another size: dropped
    EXPECT_TRUE (writer.isStarted());
    EXPECT_EQ (writer.getWidth(), 4);
    EXPECT_EQ (writer.finish(), PluginCaptureVideoWriter::Outcome::written) << "the encoder saw the end of its input";
    EXPECT_EQ (writer.getFramesWritten(), 2);
    EXPECT_EQ (writer.getFramesDropped(), 1);

    juce::StringArray arguments;
    arguments.addLines (work.file ("arguments").loadFileAsString());
    arguments.removeEmptyStrings();
    const auto expected = PluginCaptureVideoWriter::makeArguments (4, 2);
    ASSERT_EQ (arguments.size() + 1, (int) expected.size()) << "argv[0] aside, one argument each, no shell in between";
    for (int i = 0; i < arguments.size(); ++i)
        EXPECT_EQ (arguments[i].toStdString(), expected[(size_t) i + 1]);
    EXPECT_TRUE (arguments.contains ("4x2"));
    EXPECT_EQ (arguments[arguments.size() - 1], "/proc/self/fd/3");

    // The encoder writes, through its descriptor 3, a hidden file beside the video, which becomes
    // the video once complete.
    juce::StringArray descriptors;
    descriptors.addLines (work.file ("descriptors").loadFileAsString());
    juce::File encoded;
    for (const auto& line : descriptors)
        if (line.startsWith ("3 "))
            encoded = juce::File (line.fromFirstOccurrenceOf (" ", false, false));
    EXPECT_EQ (encoded.getParentDirectory(), work.folder) << descriptors.joinIntoString ("; ");
    EXPECT_TRUE (encoded.getFileName().startsWithChar ('.') && encoded.hasFileExtension ("mkv")
                 && encoded.getFileName().length() <= juce::String ("tmp.demo-720p.mkv").length())
        << encoded.getFileName();
    // The video stays there until the run moves it over the target with its other outputs.
    EXPECT_FALSE (work.file ("tmp.demo-720p.mkv").exists());
    ASSERT_NE (writer.getCompleteVideo(), nullptr);
    EXPECT_EQ (writer.getCompleteVideo()->getFile(), encoded);
    ASSERT_TRUE (PluginUntrustedFile::commitTemporary (*writer.getCompleteVideo()));
    EXPECT_FALSE (encoded.exists());
    EXPECT_EQ (work.file ("tmp.demo-720p.mkv").loadFileAsString(), "video\n");

    juce::MemoryBlock frames;
    ASSERT_TRUE (work.file ("frames").loadFileAsData (frames));
    ASSERT_EQ (frames.getSize(), 2u * 4 * 2 * 3);
    const auto* bytes = static_cast<const unsigned char*> (frames.getData());
    EXPECT_EQ ((int) bytes[0], 0xff);
    EXPECT_EQ ((int) bytes[1], 0x10);
    EXPECT_EQ ((int) bytes[2], 0x20);
    EXPECT_EQ ((int) bytes[21], 0x01) << "top row first, red green blue";
    EXPECT_EQ ((int) bytes[23], 0x03);
    EXPECT_EQ ((int) bytes[24], 0xff);

    // The encoder holds its pipe only as its standard input: the write end stays with the writer.
    juce::String input;
    for (const auto& line : descriptors)
        if (line.startsWith ("0 "))
            input = line.fromFirstOccurrenceOf (" ", false, false);
    ASSERT_TRUE (input.startsWith ("pipe:")) << descriptors.joinIntoString ("; ");
    for (const auto& line : descriptors)
        EXPECT_FALSE (! line.startsWith ("0 ") && line.endsWith (input)) << line;
}

TEST_F (CaptureFrames, AnEncoderThatIsMissingOrGoneCostsFramesNotTheProcess)
{
    setenv ("PATH", bin.getFullPathName().toRawUTF8(), 1); // no encoder anywhere
    PluginCaptureVideoWriter missing (work.folder, "demo", "");
    missing.writeFrame (solidImage (4, 4, juce::Colours::red));
    missing.writeFrame (solidImage (4, 4, juce::Colours::red));
    EXPECT_FALSE (missing.isStarted());
    EXPECT_EQ (missing.getFramesDropped(), 2);
    EXPECT_EQ (missing.finish(), PluginCaptureVideoWriter::Outcome::notStarted);

    PluginCaptureFrameState state;
    state.writers[CAPTURE_TYPE_NORMAL] = std::make_unique<PluginCaptureVideoWriter> (work.folder, "demo", "");
    state.writers[CAPTURE_TYPE_NORMAL]->writeFrame (solidImage (4, 4, juce::Colours::red));
    testing::internal::CaptureStderr();
    EXPECT_FALSE (PluginCapture::finishVideos (state));
    EXPECT_NE (testing::internal::GetCapturedStderr().find ("encoder could not be started"), std::string::npos);

    // An encoder that ends without reading: the writes fail (no SIGPIPE ends this process).
    installEncoder (true);
    PluginCaptureVideoWriter gone (work.folder, "demo", "");
    for (int frame = 0; frame < 4; ++frame)
        gone.writeFrame (solidImage (256, 256, juce::Colours::green));
    EXPECT_TRUE (gone.isStarted());
    EXPECT_GT (gone.getFramesDropped(), 0);
    EXPECT_EQ (gone.finish(), PluginCaptureVideoWriter::Outcome::failed);
}

namespace
{
/** The processes whose parent is `parent`, among those started after the one numbered `after`
    (all of them for 0). */
std::vector<pid_t> childrenOf (pid_t parent, pid_t after)
{
    std::vector<pid_t> found;
    DIR* listing = ::opendir ("/proc");
    if (listing == nullptr)
        return found;
    while (const auto* entry = ::readdir (listing))
    {
        const auto pid = (pid_t) std::atoi (entry->d_name);
        if (pid <= after)
            continue;
        char text[512] {};
        const int fd = ::open (("/proc/" + std::to_string (pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        const auto length = ::read (fd, text, sizeof (text) - 1);
        ::close (fd);
        // "pid (name) state ppid ...": the name may hold anything but ends at the last ')'.
        const char* close = length > 0 ? std::strrchr (text, ')') : nullptr;
        char state = 0;
        int ppid = 0;
        if (close != nullptr && std::sscanf (close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
            found.push_back (pid);
    }
    ::closedir (listing);
    return found;
}

pid_t lastProcessStarted()
{
    const int fd = ::open ("/proc/sys/kernel/ns_last_pid", O_RDONLY | O_CLOEXEC);
    char text[32] {};
    const auto length = fd >= 0 ? ::read (fd, text, sizeof (text) - 1) : -1;
    if (fd >= 0)
        ::close (fd);
    return length > 0 ? (pid_t) std::atoi (text) : 0;
}

/** Reaps the forked run, which a SIGTERM is to have ended, and ends the processes it left to this
    subreaper: how many there were. */
int endedBySigtermLeaving (pid_t run)
{
    int status = 0;
    EXPECT_EQ (::waitpid (run, &status, 0), run);
    EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGTERM) << "status " << status;
    int left = 0;
    for (const pid_t orphan : childrenOf (::getpid(), 0))
    {
        ++left;
        ::kill (orphan, SIGKILL);
        ::waitpid (orphan, nullptr, 0);
    }
    return left;
}
} // namespace

// An encoder being started when a signal that ends the process is taken on another thread ends
// with the process: its place is registered before it exists. Here the encoder is found at the
// end of a PATH of thousands of folders, so that the child looking for it lives for a while
// before it is known; the signal comes as soon as the child is there. Before, the child was
// registered once started, and every run left an encoder running.
TEST_F (CaptureFrames, AnEncoderBeingStartedEndsWithTheProcessASignalEnds)
{
    const auto script = bin.getChildFile ("ffmpeg");
    ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\nPATH=/usr/bin:/bin exec sleep 60\n", false, false, "\n"));
    ASSERT_TRUE (script.setExecutePermission (true));
    std::string path;
    for (int folder = 0; folder < 5000; ++folder)
        path += "/qiv-no-such-folder/" + std::to_string (folder) + ":";
    path += bin.getFullPathName().toStdString();

    // Orphans become this process's children, where they can be found.
    ASSERT_EQ (::prctl (PR_SET_CHILD_SUBREAPER, 1), 0);
    int leftRunning = 0;
    for (int run = 0; run < 3; ++run)
    {
        const pid_t before = lastProcessStarted();
        const pid_t child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            setenv ("PATH", path.c_str(), 1);
            std::thread signaller ([before] {
                const pid_t self = ::getpid();
                while (childrenOf (self, before).empty())
                    std::this_thread::yield();
                ::kill (self, SIGTERM);
            });
            signaller.detach();
            PluginCaptureVideoWriter writer (juce::File::getCurrentWorkingDirectory(), "demo", "");
            writer.writeFrame (solidImage (4, 4, juce::Colours::red));
            for (;;)
                ::pause();
        }
        leftRunning += endedBySigtermLeaving (child);
    }
    ::prctl (PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_EQ (leftRunning, 0) << "encoders left running by 3 runs";
    EXPECT_EQ (work.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1)
        << "nothing but the stand-in's folder";
    EXPECT_EQ (work.folder.getNumberOfChildFiles (juce::File::findFiles, ".*"), 0) << "no temporary file left";
}

// A child reserved while a signal that ends the process is being handled on another thread, in a
// place the handler has passed, is never started. Here the handler waits at a later place for a
// child whose start is slow (its program is found at the end of a PATH of thousands of folders);
// meanwhile another thread reserves the first place and starts a child. Before, the handler's one
// pass missed that child, and every run left it running.
TEST_F (CaptureFrames, AChildReservedBehindTheHandlersPassIsNeverStarted)
{
    std::string path;
    for (int folder = 0; folder < 20000; ++folder)
        path += "/qiv-no-such-folder/" + std::to_string (folder) + ":";
    path += "/usr/bin:/bin";

    ASSERT_EQ (::prctl (PR_SET_CHILD_SUBREAPER, 1), 0);
    int leftRunning = 0;
    for (int run = 0; run < 3; ++run)
    {
        const pid_t child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            setenv ("PATH", path.c_str(), 1);
            PluginQuitSignals::install();
            const auto start = [] (PluginQuitSignals::Child& registration, const PluginQuitSignals::Hold& hold, const char* program) {
                char* const argv[] = { const_cast<char*> ("sleep"), const_cast<char*> ("60"), nullptr };
                char* const environment[] = { nullptr };
                posix_spawnattr_t attributes;
                posix_spawnattr_init (&attributes);
                posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK);
                posix_spawnattr_setsigmask (&attributes, &hold.getPreviousMask());
                pid_t pid = -1;
                const bool started = ::posix_spawnp (&pid, program, nullptr, &attributes, argv, environment) == 0;
                posix_spawnattr_destroy (&attributes);
                registration.setProcess (started ? pid : -1);
            };
            // Only the handler's thread takes the signals.
            const PluginQuitSignals::Hold mainHold;
            std::atomic<pid_t> handlerThread { 0 };
            std::thread handler ([&handlerThread] {
                sigset_t none;
                sigemptyset (&none);
                pthread_sigmask (SIG_SETMASK, &none, nullptr);
                handlerThread = (pid_t)::syscall (SYS_gettid);
                for (;;)
                    ::pause();
            });
            // The first place is taken while the slow child reserves the second, then freed.
            auto first = std::make_unique<PluginQuitSignals::Child>();
            std::atomic<bool> reserved { false };
            std::thread slow ([&] {
                const PluginQuitSignals::Hold hold;
                PluginQuitSignals::Child registration;
                reserved = true;
                start (registration, hold, "sleep");
                for (;;)
                    ::pause();
            });
            while (! reserved || handlerThread == 0)
                std::this_thread::yield();
            // The handler's thread sleeps until the signal; then it passes the free first place
            // and spins at the second, waiting for the slow child's number: its time on a CPU
            // grows by a millisecond.
            const auto cpuTime = [task = "/proc/self/task/" + std::to_string (handlerThread.load()) + "/schedstat"] {
                char text[64] {};
                const int fd = ::open (task.c_str(), O_RDONLY | O_CLOEXEC);
                const auto length = fd >= 0 ? ::read (fd, text, sizeof (text) - 1) : -1;
                if (fd >= 0)
                    ::close (fd);
                return length > 0 ? std::atoll (text) : 0LL;
            };
            const auto before = cpuTime();
            first = nullptr;
            ::pthread_kill (handler.native_handle(), SIGTERM);
            while (cpuTime() < before + 1'000'000)
                std::this_thread::yield();
            const PluginQuitSignals::Hold hold;
            PluginQuitSignals::Child registration;
            start (registration, hold, "/bin/sleep");
            for (;;)
                ::pause();
        }
        leftRunning += endedBySigtermLeaving (child);
    }
    ::prctl (PR_SET_CHILD_SUBREAPER, 0);
    EXPECT_EQ (leftRunning, 0) << "children left running by 3 runs";
}

// An encoder that stops reading after two frames: the third frame it does not take ends the
// frames of the run, said once, and the run fails; nothing more is drawn for the rest of the audio.
TEST_F (CaptureFrames, AFrameTheEncoderDoesNotTakeEndsTheFrames)
{
    // Frames of 64 x 1024 (192 KiB), more than a pipe holds: a write to an encoder that is gone
    // fails whenever it ends.
    const auto script = bin.getChildFile ("ffmpeg");
    ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\nhead -c " + juce::String (2 * 64 * 1024 * 3) + " > /dev/null\n", false, false, "\n"));
    ASSERT_TRUE (script.setExecutePermission (true));

    PluginCaptureFrameState state;
    enableNormal (state);
    state.writers[CAPTURE_TYPE_NORMAL] = std::make_unique<PluginCaptureVideoWriter> (work.folder, "demo", "");
    int rendered = 0;
    const auto render = [&] {
        ++rendered;
        ++state.framesComposed;
        return true;
    };
    const auto image = [] (int) { return solidImage (64, 1024, juce::Colours::blue); };

    testing::internal::CaptureStderr();
    for (int block = 1; block <= 10; ++block)
        PluginCapture::writeFrames (state, 48000.0, (std::uint64_t) block * 4800, render, image);
    const auto errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ (errors, "Capture frame 2 could not be handed to the video encoder of " + work.file ("tmp.demo.mkv").getFullPathName().toStdString()
                           + "; no further frames are drawn.\n");
    EXPECT_EQ (rendered, 3) << "nothing is drawn after the frame the encoder did not take";
    EXPECT_EQ (state.frameIndex.load(), 2u);
    EXPECT_TRUE (state.failed);
    EXPECT_FALSE (state.video);
    EXPECT_EQ (state.writers[CAPTURE_TYPE_NORMAL]->getFramesWritten(), 2);
}
