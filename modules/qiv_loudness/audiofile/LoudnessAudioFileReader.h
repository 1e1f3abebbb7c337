// The reader of audio-file mode. A file is judged as the file check judges it before anything is
// allocated for its audio: a regular file, a header that fits the file's real size, a sample rate
// and channel count the engine measures. WAV and FLAC are decoded by the file check's decoders,
// Ogg Vorbis by libvorbisfile, AIFF by the toolkit's reader; the audio must end where its header
// says it does.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

namespace LoudnessFileCheck
{
class Decoder;
}

class LoudnessAudioFileReader : public juce::AudioFormatReader
{
public:
    /** Opens and judges the file; getError tells why when it cannot be loaded. */
    explicit LoudnessAudioFileReader (const juce::File& file);
    ~LoudnessAudioFileReader() override;

    /** Empty when the file can be read, else the reason it is refused. */
    const juce::String& getError() const noexcept { return error; }

    /** The frames are read in order from the first on; floats in every destination. */
    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                      int numSamples) override;
    juce::AudioChannelSet getChannelLayout() override { return layout; }

    /** After the last frame: false (with getError) when the audio does not end where the header
        said it would, or its checksum does not match. */
    bool finish();

    /** The rates and channel counts the engine measures. */
    static constexpr double minSampleRate = 8000.0, maxSampleRate = 384000.0;
    static constexpr int maxChannels = 64;

private:
    bool refuse (const juce::String& message);
    void openDecoder (const juce::File& file);

    std::unique_ptr<LoudnessFileCheck::Decoder> decoder;
    juce::AudioChannelSet layout;
    juce::String error;
    std::int64_t position = 0;

    JUCE_DECLARE_NON_COPYABLE (LoudnessAudioFileReader)
};
