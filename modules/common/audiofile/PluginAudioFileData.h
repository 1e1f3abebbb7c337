// The data of a whole audio file held in memory: the format readers, the samples of every
// channel padded with silence to whole blocks, the file list and the reader's properties.
#pragma once

#include <common/util/PluginFillProgress.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class PluginAudioFileData
{
public:
    /** Receives the fraction done (0 to 1); returns false to stop. */
    using Progress = std::function<bool (double)>;

    PluginAudioFileData() = default;
    virtual ~PluginAudioFileData();

    /** The most sample memory a loaded file may take: 4 GiB of float samples, or half of the
        machine's memory or of the process's address-space limit when that is less. */
    static std::int64_t getMemoryLimitBytes();

    /** Why audio from outside holding a NaN or an infinity is refused: it cannot be measured. */
    static constexpr const char* nonFiniteSample = "Audio contains a non-finite sample.";
    /** True when the `count` samples from `start` of each of the `numChannels` arrays are all
        finite (no NaN, no infinity). */
    static bool allFinite (const float* const* channels, int numChannels, int start, int count) noexcept;

    /** Empty when `channels` channels of `length` frames, padded to whole blocks of blockSize,
        fit a frame count of int and limitBytes of float samples; otherwise why the file cannot
        be loaded. */
    static juce::String checkSize (juce::int64 channels, juce::int64 length, int blockSize, std::int64_t limitBytes);

    /** Takes over the reader's channel count, length, rate and layout, unless the file does not
        fit (checkSize with the memory limit): then nothing changes and the reason is returned. */
    juce::String takeReaderProperties (const juce::AudioFormatReader& reader, int blockSize,
                                       std::int64_t limitBytes = getMemoryLimitBytes());

    /** A reader of the file from the registered formats, reading through a buffered stream (the
        reads come in blocks of a few hundred frames); null when the file cannot be opened or no
        format takes it. */
    std::unique_ptr<juce::AudioFormatReader> createReader (const juce::File& file);

    /** A reader of a file from outside, which judged the file before anything was allocated for
        its audio: a regular file whose header fits the file's size, with a sample rate and
        channel count that can be measured and at least one frame. It reads from the first frame
        on, in order, and a read fails (with getError) at a sample that is not finite. */
    class CheckedReader : public juce::AudioFormatReader
    {
    public:
        using juce::AudioFormatReader::AudioFormatReader;
        /** Empty when the file can be read, else why it is refused or why a read failed. */
        virtual const juce::String& getError() const noexcept = 0;
        /** After the last frame: false (with getError) when the audio does not end where the
            header said it would. */
        virtual bool finish() = 0;
    };

    /** A reader whose frames can also be read from any place, on several threads at once. */
    class RangeReader
    {
    public:
        virtual ~RangeReader() = default;
        /** Whether frames can be read by range (otherwise only in order, as an AudioFormatReader). */
        virtual bool canReadRanges() const = 0;
        /** Reads `count` frames from frame `start` as floats into one array per channel. Several
            threads may read ranges that do not overlap at once. False when they cannot be read. */
        virtual bool readRange (float* const* destination, std::int64_t start, int count) = 0;
    };

    /** Reads the whole file in blocks into the sample buffer and pads it with silence to whole
        blocks. False when the block size or channel count is not positive, the length is
        negative, the memory cannot be had, a read fails or the progress callback stops it. */
    bool readSamples (juce::AudioFormatReader& reader, int blockSize, const Progress& progress, int threads = 0);
    /** The reading part of readSamples, into the sample buffer allocateSamples made: the frames
        written so far from the start are published to `written`, so that other threads can work
        on them while the rest is read. A reader that reads ranges is read in pieces on `threads`
        threads (0: one per hardware thread), the calling one among them, which alone calls
        `progress`; any other reader is read in order, block by block, on the calling thread. */
    bool fillSamples (juce::AudioFormatReader& reader, int blockSize, const Progress& progress,
                      PluginFillProgress* written = nullptr, int threads = 0);

    /** Makes the sample buffer channelCount channels of the length padded to whole blocks, on
        fresh memory of its own (asked for in huge pages, which a file's size of samples fills
        with far fewer page faults): the padding is cleared, the samples are left for the reader
        to write, so that each page is touched once. False when the memory cannot be had. */
    bool allocateSamples (int blockSize);
    /** Empties the sample buffer and gives its memory back. */
    void releaseSamples();

    /** Frames of the sample buffer: the length rounded up to whole blocks (0 stays 0). */
    static int paddedLength (int length, int blockSize);

    juce::AudioFormatManager formatManager;
    juce::AudioBuffer<float> sampleBuffer;
    juce::StringArray fileList;
    int channelCount = 0;
    int length = 0;
    double sampleRate = 0.0;
    std::optional<juce::AudioChannelSet> layout;

private:
    bool fillInOrder (juce::AudioFormatReader& reader, int blockSize, const Progress& progress, PluginFillProgress* written);
    bool fillByRanges (RangeReader& reader, const Progress& progress, PluginFillProgress* written, int threads);

    void* sampleMemory = nullptr; ///< the mapping sampleBuffer refers to
    std::size_t sampleMemoryBytes = 0;

    JUCE_DECLARE_NON_COPYABLE (PluginAudioFileData)
};
