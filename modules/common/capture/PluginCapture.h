// The capture tool's framework layer: renders an audio file offline through a processor and
// its editor as a scripted demonstration. The window exists only so that the editor has a
// native window and an OpenGL surface; it stays off screen. It owns the options of the command
// line, the audio pass and the automation; the product derives from it and from its processor.
//
// The frame output is static: the processor's block processing calls prepareVideoRun before
// and writeFrames after every block of a capture run (any other run returns at once). A frame
// is drawn whenever the processed audio reaches the next sixtieth of a second, its images go to
// one video writer per image format, and the first image is also the screenshot.
#pragma once

#include <common/capture/PluginCaptureAudioFile.h>
#include <common/capture/PluginCaptureAutomation.h>
#include <common/capture/PluginCaptureFrameState.h>
#include <common/util/PluginCommandLine.h>
#include <common/util/PluginUntrustedFile.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class PluginAudioProcessor;

class PluginCapture : public juce::DocumentWindow
{
public:
    /** `openReader` opens the input and side-chain files (see PluginCaptureAudioFile). */
    PluginCapture (const juce::String& title, PluginCaptureAudioFile::OpenReader openReader);
    ~PluginCapture() override;

    /** As a resizable window: the title bar stays enabled while the window is inactive, which
        it always is. */
    void activeWindowStatusChanged() override;
    /** A "sampleRate" command set the rate. */
    virtual void sampleRateChanged (float newSampleRate);

    /** The value of "--<option>=value", empty when the option is absent (the program refuses
        "--<option> value" before a capture starts: getOptionRules). */
    static juce::String getOptionValue (const juce::ArgumentList& arguments, const juce::String& option);

    /** The capture options that take one value: none may be given twice with different values
        (findConflictingRepeat); automation and commands may repeat. */
    static juce::StringArray getSingleValueOptions();

    /** The capture's options that take a value (exit code 2): the single-value options above
        (a capture name and a background frame count not empty, the count in decimal digits),
        the commands, "--special:<command>" and the parameters automation may address. */
    static std::vector<PluginOptionRule> getOptionRules();

    /** Why a capture name cannot name the video files (empty when it can): a path separator,
        "..", a control character or one of < > : " | ? * in it, or longer than 200 bytes. The
        name's bytes as pathFromBytes carries them; a message shows them as shownText does. */
    static juce::String checkCaptureName (const juce::String& name);

    /** Carries out a command other than "loop", "terminate" and "sampleRate"; false stops. */
    using CommandHandler = std::function<bool (PluginCaptureAutomation::Range& range, float time)>;
    /** The automation at `time` on the processor's parameters; "loop", "terminate" and
        "sampleRate" are carried out here, other commands by the handler (true without one).
        False when the render is to stop. */
    bool processAutomation (PluginAudioProcessor& processor, float time, bool commandsOn, const CommandHandler& handler);
    /** Carries out the "loop" commands that start at time 0 before the audio pass reads its
        inputs, so that they set the loop count of this run. Empty, or why the run is refused:
        a loop count below 1, or a "loop" or "sampleRate" command that starts after time 0
        (the input is read and prepared before the render). */
    juce::String applyStartLoops();

    /** Checked before anything is rendered when videos are written: empty, or the line that
        says the video folder does not exist (the encoder makes none). Whether the videos and
        the other outputs can be written is PluginUntrustedFile::RunFiles' check. */
    juce::String checkVideoFolder() const;

    //==============================================================================
    // Frame output
    using SuffixFunction = std::function<juce::String (int captureType)>;
    using RenderFunction = std::function<bool()>;
    using ImageFunction = std::function<juce::Image (int captureType)>;

    /** With video writing on: a writer (not started) for every enabled format that has none,
        into getVideoFolder(), named after the state's capture name (none when checkCaptureName
        refuses it). */
    static void prepareVideoRun (PluginCaptureFrameState& state, const SuffixFunction& suffix);
    /** Draws every frame the processed samples have reached (frame k at rate x k / 60) and hands
        each enabled format's image to its writer and, for the first frame, to writeScreenshot
        (into the state's screenshotFile).
        The render function draws a frame and waits for it; a frame that it reports not drawn,
        or that composed no new images (framesComposed did not move) while pictures are taken,
        ends the frames of the run with a line on standard error and marks the state failed; so
        does a frame that a video encoder does not take, and a screenshot that cannot be written
        fails the run too. */
    static void writeFrames (PluginCaptureFrameState& state, double sampleRate, std::uint64_t processedSamples,
                             const RenderFunction& render, const ImageFunction& image);
    /** agents/LoudnessMeter.png under the working folder. */
    static juce::File getScreenshotFile();
    /** The image as PNG, complete in a temporary file beside getScreenshotFile() (its folder
        made, the run's) that the run moves over it with its other outputs; null when it cannot
        be written. */
    static std::unique_ptr<PluginUntrustedFile::Temporary> writeScreenshot (const juce::Image& image, PluginUntrustedFile::MadeFolders& folders);
    /** "Qiv_TEMP_RUN" (trimmed; relative to the working folder unless absolute) when it is set,
        otherwise the working folder itself. */
    static juce::File getVideoFolder();

    /** Ends every started encoder and waits for it; one line on standard error for each format
        whose video could not be written. False when any could not. After a quit request
        (PluginQuitSignals) the encoders are killed and no video is written, without a line. */
    static bool finishVideos (PluginCaptureFrameState& state);
    /** After finishVideos: one line on standard error for each format whose video holds fewer
        than the state's frame count, with the reason. False when any does. */
    static bool checkVideoFrames (const PluginCaptureFrameState& state);

    //==============================================================================
    // The end of a run: its outputs are one set
    /** An output of a run, complete in its temporary file beside its target. */
    struct PendingOutput
    {
        PluginUntrustedFile::Temporary* temporary = nullptr;
        juce::File file; ///< the output as the run's RunFiles names it
    };
    enum class CommitOutcome
    {
        stopped,  ///< a quit request came first: nothing was replaced
        refused,  ///< a target may no longer be written, or its move failed first (said): nothing was replaced
        partial,  ///< a move failed after others had replaced their targets (both said)
        committed ///< every output replaced its target
    };
    /** Moves every output over its target through the run's files (RunFiles::commit, the one
        commit rule of every run: the whole set judged, against the inputs too, before the first
        move), while the quit signals are held (PluginQuitSignals::Hold), so that no quit signal
        lands between two of them: a quit request that came before keeps none of them, one that
        comes later changes nothing of the outcome. The hold is the calling thread's: another
        thread of the process takes the signals meanwhile unless it was started while they were
        held (as the capture starts its editor's threads). A move can still fail midway (each is
        a rename of its own), which names the outputs already replaced. The temporaries stay
        with their holders, which remove those not moved. */
    static CommitOutcome commitOutputs (PluginUntrustedFile::RunFiles& files, const std::vector<PendingOutput>& outputs);

    /** "Capture stopped by SIG<name>." on standard error for a quit request that stopped the
        run before its outputs were committed; the exit code, 128 + the signal. */
    static int reportStopped (int signal);

    juce::ArgumentList arguments;
    PluginCaptureOptions options;
    PluginCaptureAudioFile audioFile;
    PluginCaptureParameters parameters;
    float sampleRate = 44100.0f;
    int loopCount = 1;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginCapture)
};
