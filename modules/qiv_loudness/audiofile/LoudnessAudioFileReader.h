// The reader of audio-file mode and of the capture's inputs. A file is judged by the file check's
// rules before anything is allocated for its audio: a regular file, a header that fits the file's
// real size and chunks that hold together, a sample format the decoder knows, a sample rate and
// channel count the engine measures, at least one frame (LoudnessFileCheck::judgeHeader). WAV and
// FLAC are decoded by the file check's decoders, Ogg Vorbis by libvorbisfile, AIFF by the
// toolkit's reader; a read fails at a sample that is not finite, and the audio must end where its
// header says it does. The frames of a WAV file of integer or 32-bit float samples can also be read
// by range, on several threads at once, straight from the file into the caller's arrays.
#pragma once

#include <common/audiofile/PluginAudioFileData.h>
#include <qiv_loudness/filecheck/LoudnessFileCheckDecoder.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class LoudnessAudioFileReader : public PluginAudioFileData::CheckedReader,
                                public PluginAudioFileData::RangeReader
{
public:
    /** Opens and judges the file; getError tells why when it cannot be loaded. */
    explicit LoudnessAudioFileReader (const juce::File& file);
    ~LoudnessAudioFileReader() override;

    /** Empty when the file can be read, else the reason it is refused. */
    const juce::String& getError() const noexcept override { return error; }

    /** The frames are read in order from the first on; floats in every destination. */
    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override;
    juce::AudioChannelSet getChannelLayout() override { return layout; }

    /** True for a WAV file of integer or 32-bit float samples before any frame was read in order. */
    bool canReadRanges() const override;
    /** Reads the frames by positioned reads of the file, decoded as the in-order read decodes
        them; a short read fails it (with getError). Frames read by range count towards finish. */
    bool readRange (float* const* destination, std::int64_t start, int count) override;

    /** After the last frame: false (with getError) when the audio does not end where the header
        said it would, or its checksum does not match. */
    bool finish() override;

    /** The rates and channel counts the engine measures: the file check's. */
    static constexpr double minSampleRate = LoudnessFileCheck::minSampleRate, maxSampleRate = LoudnessFileCheck::maxSampleRate;
    static constexpr int maxChannels = LoudnessFileCheck::maxChannels;

private:
    bool refuse (const juce::String& message);
    void openDecoder (const juce::File& file);
    /** The layout of a WAV decoder's audio when its frames can be read by range. */
    static std::optional<LoudnessFileCheck::WavLayout> rangeLayout (const LoudnessFileCheck::Decoder& decoder);
    bool failRange (const char* message);

    std::unique_ptr<LoudnessFileCheck::Decoder> decoder;
    juce::AudioChannelSet layout;
    juce::String error;
    std::int64_t position = 0;
    std::optional<LoudnessFileCheck::WavLayout> pcm;
    int descriptor = -1; ///< of the checked stream, for positioned reads
    std::atomic<std::int64_t> rangeFrames { 0 };
    std::atomic<bool> rangeFailed { false };
    std::mutex rangeErrorMutex; ///< the error, while ranges are read

    JUCE_DECLARE_NON_COPYABLE (LoudnessAudioFileReader)
};
