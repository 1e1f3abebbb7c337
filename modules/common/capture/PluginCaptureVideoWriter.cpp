#include <common/capture/PluginCaptureVideoWriter.h>

#include <common/util/PluginFileDescriptor.h>
#include <common/util/PluginPaths.h>
#include <common/util/PluginQuitSignals.h>
#include <common/util/PluginUntrustedFile.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
/** Holds SIGPIPE back for the calling thread while it lives. The SIGPIPE a write into a pipe
    without reader raises is sent to the writing thread alone; takeRaised() takes that one out of
    the pending set. A SIGPIPE sent to the process meanwhile stays pending and ends it as ever once
    the old mask returns. */
class ScopedSigpipeBlock
{
public:
    ScopedSigpipeBlock()
    {
        sigemptyset (&pipeSignal);
        sigaddset (&pipeSignal, SIGPIPE);
        sigset_t pending;
        sigpending (&pending);
        wasPending = sigismember (&pending, SIGPIPE) == 1;
        pthread_sigmask (SIG_BLOCK, &pipeSignal, &previous);
    }

    ~ScopedSigpipeBlock()
    {
        pthread_sigmask (SIG_SETMASK, &previous, nullptr);
    }

    /** For a write that failed with EPIPE: takes the one SIGPIPE it raised. The kernel takes a
        thread's own pending signal before one pending for the process, so that is the one taken.
        One already pending before the scope, with which the write's merged, is left as it was. */
    void takeRaised() const
    {
        if (wasPending)
            return;
        const timespec noWait {};
        while (sigtimedwait (&pipeSignal, nullptr, &noWait) < 0 && errno == EINTR)
        {
        }
    }

    ScopedSigpipeBlock (const ScopedSigpipeBlock&) = delete;
    ScopedSigpipeBlock& operator= (const ScopedSigpipeBlock&) = delete;

private:
    sigset_t pipeSignal {}, previous {};
    bool wasPending = false;
};

/** The image's colours (as getPixelColour reports them: unpremultiplied) as RGB bytes, top row
    first; the common formats without a call per pixel. */
void copyRgb (const juce::Image& image, unsigned char* out)
{
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < pixels.height; ++y)
    {
        const auto* line = pixels.getLinePointer (y);
        for (int x = 0; x < pixels.width; ++x, line += pixels.pixelStride)
        {
            if (pixels.pixelFormat == juce::Image::ARGB)
            {
                auto pixel = *reinterpret_cast<const juce::PixelARGB*> (line);
                pixel.unpremultiply();
                *out++ = pixel.getRed();
                *out++ = pixel.getGreen();
                *out++ = pixel.getBlue();
            }
            else if (pixels.pixelFormat == juce::Image::RGB)
            {
                const auto& pixel = *reinterpret_cast<const juce::PixelRGB*> (line);
                *out++ = pixel.getRed();
                *out++ = pixel.getGreen();
                *out++ = pixel.getBlue();
            }
            else
            {
                const auto colour = pixels.getPixelColour (x, y);
                *out++ = colour.getRed();
                *out++ = colour.getGreen();
                *out++ = colour.getBlue();
            }
        }
    }
}
} // namespace

PluginCaptureVideoWriter::PluginCaptureVideoWriter (const juce::File& videoFolder, const juce::String& name,
                                                    const juce::String& nameSuffix)
    : folder (videoFolder),
      captureName (name),
      suffix (nameSuffix),
      outputFile (fileFor (videoFolder, name, nameSuffix))
{
}

juce::File PluginCaptureVideoWriter::fileFor (const juce::File& videoFolder, const juce::String& name, const juce::String& nameSuffix)
{
    return videoFolder.getChildFile ("tmp." + name + nameSuffix + ".mkv");
}

PluginCaptureVideoWriter::~PluginCaptureVideoWriter()
{
    finish();
}

std::vector<std::string> PluginCaptureVideoWriter::makeArguments (int frameWidth, int frameHeight)
{
    const auto size = std::to_string (frameWidth) + "x" + std::to_string (frameHeight);
    // The same frames give the same file: frames encoded in parallel depend on the threads'
    // timing (one in a few dozen runs on a loaded machine differed), and the container would
    // carry a random segment id and the muxer's version. The video goes to the temporary file the
    // encoder is given as its descriptor 3 (reopened through /proc: the file itself, whatever
    // its name leads to by then). A video it cannot finish (a full disk met by the last writes)
    // fails its exit status only with -xerror.
    return { "ffmpeg", "-hide_banner", "-loglevel", "error", "-nostats", "-y", "-xerror",
             "-r", "60", "-f", "rawvideo", "-pixel_format", "rgb24", "-video_size", size, "-i", "-",
             "-c:v", "libx265", "-x265-params", "log-level=error:frame-threads=1", "-crf", "0", "-pix_fmt", "yuv420p", "-r", "60",
             "-fflags", "+bitexact", "-flags:v", "+bitexact", "-f", "matroska", "/proc/self/fd/" + std::to_string (videoDescriptor) };
}

bool PluginCaptureVideoWriter::start (int frameWidth, int frameHeight)
{
    if (started || finished || frameWidth <= 0 || frameHeight <= 0)
        return false;

    int ends[2] = { -1, -1 };
    if (pipe2 (ends, O_CLOEXEC) != 0)
        return false;

    // Removed, with the encoder ended first, should a signal end the process.
    auto pending = std::make_unique<PluginUntrustedFile::Temporary> (outputFile);
    if (pending->getDescriptor() < 0)
    {
        close (ends[0]);
        close (ends[1]);
        return false;
    }

    // The read end becomes the child's standard input and the temporary file its descriptor 3
    // (dup2 clears close-on-exec on the copies); the write end, close-on-exec, stays with this
    // process alone.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, ends[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, pending->getDescriptor(), videoDescriptor);
    const auto arguments = makeArguments (frameWidth, frameHeight);
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));
    argv.push_back (nullptr);

    // The encoder is this process's to end: a group of its own keeps a terminal's interrupt
    // from it, and its place is registered before it exists (a handler on another thread waits
    // for its number).
    const PluginQuitSignals::Hold hold;
    auto registration = std::make_unique<PluginQuitSignals::Child>();
    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup (&attributes, 0);
    posix_spawnattr_setsigmask (&attributes, &hold.getPreviousMask());
    pid_t process = -1;
    const int spawned = posix_spawnp (&process, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    registration->setProcess (spawned == 0 ? process : -1);
    close (ends[0]);
    if (spawned != 0)
    {
        close (ends[1]);
        return false;
    }
    child = std::move (registration);

    pipeWriteEnd = ends[1];
    temporary = std::move (pending);
    width = frameWidth;
    height = frameHeight;
    started = true;
    return true;
}

bool PluginCaptureVideoWriter::writeFrame (const juce::Image& image)
{
    if (finished || ! image.isValid())
        return false;
    ++framesOffered;
    const int w = image.getWidth();
    const int h = image.getHeight();
    if (! started)
    {
        if (! start (w, h))
        {
            ++framesDropped;
            return false;
        }
        buffer.resize ((size_t) w * (size_t) h * 3);
    }
    else if (w != width || h != height)
    {
        ++framesDropped;
        return false;
    }

    copyRgb (image, buffer.data());

    if (! writeAll (buffer.data(), buffer.size()))
    {
        ++framesDropped;
        return false;
    }
    ++framesWritten;
    return true;
}

bool PluginCaptureVideoWriter::writeAll (const unsigned char* data, size_t size)
{
    const ScopedSigpipeBlock noSigpipe;
    if (PluginFileDescriptor::writeAll (pipeWriteEnd, data, size))
        return true;
    if (errno == EPIPE)
        noSigpipe.takeRaised();
    return false;
}

PluginCaptureVideoWriter::Outcome PluginCaptureVideoWriter::finish()
{
    if (finished)
        return outcome;
    finished = true;

    if (! started)
    {
        outcome = framesOffered > 0 ? Outcome::notStarted : Outcome::noFrames;
    }
    else
    {
        // The end of its input lets the encoder finish the file.
        close (pipeWriteEnd);
        pipeWriteEnd = -1;
        // A quit request ends the encoder at once, and its video goes unwritten.
        const int status = child->wait (true);
        child = nullptr;
        const bool encoded = status != -1 && WIFEXITED (status) && WEXITSTATUS (status) == 0 && PluginQuitSignals::getRequest() == 0;
        outcome = encoded ? Outcome::written : Outcome::failed;
        if (! encoded)
            temporary = nullptr; // an unfinished video goes with it
    }
    buffer.clear();
    buffer.shrink_to_fit();
    return outcome;
}
