// One video of a capture run: raw RGB frames fed to an external encoder (ffmpeg with libx265)
// through a pipe into its standard input. The encoder starts with the first frame, whose size
// fixes the video's; it is found on the PATH and started without a shell, from an argument
// vector. Nothing here fails the run: a frame that cannot be delivered is lost, and the
// outcome is reported once the encoder has finished.
#pragma once

#include <common/util/PluginQuitSignals.h>
#include <common/util/PluginUntrustedFile.h>

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <string>
#include <vector>

class PluginCaptureVideoWriter
{
public:
    /** The video goes to folder/"tmp." + captureName + suffix + ".mkv". */
    PluginCaptureVideoWriter (const juce::File& folder, const juce::String& captureName, const juce::String& suffix);
    /** finish() */
    ~PluginCaptureVideoWriter();

    PluginCaptureVideoWriter (const PluginCaptureVideoWriter&) = delete;
    PluginCaptureVideoWriter& operator= (const PluginCaptureVideoWriter&) = delete;

    /** Starts the encoder for frames of width x height: a pipe whose write end is kept from
        every child (close-on-exec), the encoder with the read end as its standard input, the
        video's temporary file as its descriptor videoDescriptor and the capture's standard
        output and error. False, with nothing left open, when the pipe or the
        process cannot be made. */
    bool start (int width, int height);

    /** Sends the image as width x height x 3 bytes (red, green, blue; top row first) in one
        blocking write; the SIGPIPE of an encoder that went away is held back and taken, so it
        costs the frame, never the process (one sent to the process still ends it). Not started yet: starts at the image's size first (a failed
        start loses the frame; the next one tries again). A frame of another size than the first
        is dropped. True when the frame reached the encoder. */
    bool writeFrame (const juce::Image& image);

    /** How the video came out, once finish() has run. */
    enum class Outcome
    {
        noFrames,     ///< no frame was offered
        notStarted,   ///< frames were offered, but the encoder never started
        failed,       ///< the encoder ended with an error or by a signal
        written       ///< complete in its temporary file (getCompleteVideo)
    };

    /** Ends the encoder's input and waits for it to finish the file (no time limit, but a quit
        request kills it and fails the video); once only, later calls return the same outcome.
        The encoder writes a hidden temporary file beside the video (through the descriptor it
        was made with); a complete one stays there
        for the run to move over the video with its other outputs (PluginCapture::commitOutputs),
        an incomplete one is removed. */
    Outcome finish();

    /** After finish(): the complete video in its temporary file, null unless it was written.
        Removed with the writer unless it was committed. */
    PluginUntrustedFile::Temporary* getCompleteVideo() const noexcept
    {
        return outcome == Outcome::written ? temporary.get() : nullptr;
    }

    juce::File getOutputFile() const { return outputFile; }
    bool isStarted() const noexcept { return started; }
    int getWidth() const noexcept { return width; }
    int getHeight() const noexcept { return height; }
    int getFramesWritten() const noexcept { return framesWritten; }
    int getFramesDropped() const noexcept { return framesDropped; }

    /** The encoder's argument vector for a video of width x height into its descriptor
        videoDescriptor. */
    static std::vector<std::string> makeArguments (int width, int height);
    /** The encoder's descriptor of the temporary file it writes the video to. */
    static constexpr int videoDescriptor = 3;
    /** folder/"tmp." + captureName + suffix + ".mkv" */
    static juce::File fileFor (const juce::File& folder, const juce::String& captureName, const juce::String& suffix);

private:
    /** The whole buffer into the pipe, SIGPIPE held (an encoder that ended costs the frame, not
        the process); false on a write error. */
    bool writeAll (const unsigned char* data, size_t size);

    const juce::File folder;
    const juce::String captureName, suffix;
    const juce::File outputFile;
    std::unique_ptr<PluginUntrustedFile::Temporary> temporary;
    int pipeWriteEnd = -1;
    std::unique_ptr<PluginQuitSignals::Child> child;
    std::vector<unsigned char> buffer;
    int width = 0, height = 0;
    bool started = false, finished = false;
    Outcome outcome = Outcome::noFrames;
    int framesOffered = 0, framesWritten = 0, framesDropped = 0;
};
