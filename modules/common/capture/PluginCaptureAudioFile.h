// The audio pass of a capture run: reads the input (and an optional side-chain) file whole
// through the reader its owner gives (the rules of every audio file from outside), runs it block
// by block through a processor as a host would, and writes the processed audio, block by block
// as it is rendered, as a 32-bit float WAV file as long as the (looped) input, the processor's
// latency removed.
// The owner observes the pass through four callbacks. Every failure is reported on standard
// error; the output is written beside its target, left there complete for the owner to move over
// the target with the run's other outputs, and is never one of the inputs.
#pragma once

#include <common/audiofile/PluginAudioFileData.h>
#include <common/processor/PluginCaptureType.h>
#include <common/util/PluginUntrustedFile.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

/** The capture's options from the command line. */
struct PluginCaptureOptions
{
    juce::String inputPath;
    juce::String sidechainPath;
    juce::String outputPath;
    juce::String exportPath;
    juce::String backgroundDir;
    int backgroundFrameCount = 0;
    bool video = true;
    bool videoWrite = true;
    bool screenshot = false;
    std::array<bool, CAPTURE_TYPE_COUNT> captureTypes { true, false, false, false, false };
};

class PluginCaptureAudioFile
{
public:
    struct InputInfo
    {
        int numSamples = 0; ///< the file's length times the loop count
        int numChannels = 0;
        double sampleRate = 0.0;
        std::optional<juce::AudioChannelSet> layout;
    };
    struct ProcessingInfo
    {
        int latency = 0;
        int blockSize = 0;
    };
    struct BlockInfo
    {
        int position = 0; ///< the block's first sample in the padded input
        int latency = 0;
        float time = 0.0f; ///< position / rate, seconds
    };

    using Prepare = std::function<std::optional<ProcessingInfo> (const InputInfo&)>;
    using Block = std::function<bool (const BlockInfo&)>;
    using AfterBlock = std::function<void (const BlockInfo&)>;
    using Finish = std::function<void (const InputInfo&, const ProcessingInfo&)>;
    /** Opens an input by the rules every audio file from outside is read by (null: refused). */
    using OpenReader = std::function<std::unique_ptr<PluginAudioFileData::CheckedReader> (const juce::File&)>;

    explicit PluginCaptureAudioFile (OpenReader openReader);
    ~PluginCaptureAudioFile();

    /** The whole pass; false (after a line on standard error) when an input cannot be read, the
        side-chain's rate differs, the output cannot be written, the processor refuses the
        layout or the render is longer than the buffers can address. A block callback that
        returns false stops the render; the pass still succeeds and the rest of the input is
        written unprocessed. A quit request (PluginQuitSignals) stops it before the next block
        and fails the pass silently, without output. A pass that succeeds leaves the output
        complete in its temporary file (getCompleteOutput); the target is not touched. */
    bool process (const PluginCaptureOptions& options, int loopCount, juce::AudioProcessor& processor, const Prepare& prepare,
                  const Block& block, const AfterBlock& afterBlock, const Finish& finish);

    bool openInputs (const PluginCaptureOptions& options, int loopCount);
    /** Reads the file once through the checked reader (refused with its reason before anything
        is allocated for it; the audio must end where its header says, hold frames and only
        finite samples) and puts loopCount copies (below 1: none) one after the other into
        `target`, whose memory is touched only as it is filled. */
    bool readInput (const juce::String& path, int loopCount, InputInfo& info, juce::AudioBuffer<float>& target);
    /** A WAV writer on a temporary file beside the output path, unless the path is empty, names
        one of the inputs or something other than a regular file. */
    bool createWriter (const juce::String& outputPath);
    bool processBlocks (juce::AudioProcessor& processor, int latency, int blockSize, const Block& block,
                        const AfterBlock& afterBlock);

    /** After a pass that succeeded: the output, complete in its temporary file beside the
        target, for the owner to move over it (PluginCapture::commitOutputs); null otherwise. */
    PluginUntrustedFile::Temporary* getCompleteOutput() const noexcept;
    /** Removes the output's temporary file: the target stays as it was. */
    void discardOutput();

    /** True when both name the same file, through links and ".." alike. */
    static bool isSameFile (const juce::File& a, const juce::File& b);
    /** True when `file` is the main or side-chain input of the last openInputs. */
    bool isInput (const juce::File& file) const;

    /** Samples a render may hold per channel: the padded, looped input fits an int. */
    static constexpr int maxRenderSamples = std::numeric_limits<int>::max() - 65536;

    std::unique_ptr<juce::AudioFormatWriter> writer;
    /** Whose the folders made for the output are (the run's, which outlives the output's
        temporary file); without one they stay once the temporary file is in them. */
    PluginUntrustedFile::MadeFolders* outputFolders = nullptr;
    InputInfo mainInput, sidechainInput;
    juce::AudioBuffer<float> mainBuffer, sidechainBuffer;

private:
    OpenReader openReader;
    /** The temporary file that becomes the output once it is complete, and the writer's stream
        into it (owned by the writer). */
    std::unique_ptr<PluginUntrustedFile::Temporary> outputTemporary;
    PluginUntrustedFile::FileStream* outputStream = nullptr;
    /** A write of the output failed during the render. */
    bool outputWriteFailed = false;
    juce::File mainFile, sidechainFile;
};
