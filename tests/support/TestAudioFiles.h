// Audio buffers of test tones and the writing of audio files. Header-only, so that tests,
// benchmarks and tools write their fixtures the same way.
#pragma once

#include "TestSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace qiv::test
{
/** sineAt (amplitude, frequency, sampleRate, i, phase) into samples start .. start + count - 1
    of one channel (count -1: to the end). */
inline void fillSine (juce::AudioBuffer<float>& buffer, int channel, double sampleRate, double frequency,
                      double amplitude, double phase = 0.0, int start = 0, int count = -1)
{
    const int end = count < 0 ? buffer.getNumSamples() : start + count;
    auto* x = buffer.getWritePointer (channel);
    for (int i = start; i < end; ++i)
        x[i] = (float) sineAt (amplitude, frequency, sampleRate, (double) i, phase);
}

/** An interleaved signal as a buffer of `channels` channels. */
inline juce::AudioBuffer<float> toBuffer (const std::vector<float>& interleaved, int channels)
{
    const int frames = (int) (interleaved.size() / (std::size_t) channels);
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, interleaved[(std::size_t) i * (std::size_t) channels + (std::size_t) c]);
    return buffer;
}

enum class TestAudioFormat
{
    wav24,      ///< 24-bit integer WAV
    wavFloat32, ///< 32-bit float WAV (keeps values above full scale)
    flac24      ///< 24-bit FLAC
};

/** A writer of a new file at target (an existing file is replaced) with `channels` channels or,
    when given, that layout; nullptr when the file or the writer cannot be made. The file is
    complete once the writer is destroyed. */
inline std::unique_ptr<juce::AudioFormatWriter> createAudioFileWriter (const juce::File& target, double sampleRate, int channels,
                                                                       TestAudioFormat format = TestAudioFormat::wav24,
                                                                       const juce::AudioChannelSet& layout = {})
{
    target.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (target);
    if (! stream->openedOk())
        return nullptr;

    std::unique_ptr<juce::AudioFormat> audioFormat;
    if (format == TestAudioFormat::flac24)
        audioFormat = std::make_unique<juce::FlacAudioFormat>();
    else
        audioFormat = std::make_unique<juce::WavAudioFormat>();
    const int bits = format == TestAudioFormat::wavFloat32 ? 32 : 24;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        layout.size() > 0 ? audioFormat->createWriterFor (stream.get(), sampleRate, layout, bits, {}, 0)
                          : audioFormat->createWriterFor (stream.get(), sampleRate, (unsigned) channels, bits, {}, 0));
    if (writer != nullptr)
        stream.release(); // owned by the writer now
    return writer;
}

/** Writes the whole buffer as a new file; false when nothing could be written. */
inline bool writeAudioFile (const juce::File& target, const juce::AudioBuffer<float>& samples, double sampleRate,
                            TestAudioFormat format = TestAudioFormat::wav24, const juce::AudioChannelSet& layout = {})
{
    auto writer = createAudioFileWriter (target, sampleRate, samples.getNumChannels(), format, layout);
    if (writer == nullptr)
        return false;
    const bool written = writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
    writer.reset(); // finishes the file (FLAC writes its stream info here)
    return written && target.getSize() > 0;
}

/** Every channel of a whole file, with its rate and layout. */
struct ReadBack
{
    juce::AudioBuffer<float> samples;
    double rate = 0.0;
    juce::AudioChannelSet layout;
    unsigned int bitsPerSample = 0;
    bool floatingPoint = false;
    bool ok = false;
};

inline ReadBack readAudioFile (const juce::File& file)
{
    juce::AudioFormatManager manager;
    manager.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (file));
    ReadBack result;
    if (reader == nullptr)
        return result;
    result.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    result.ok = reader->read (&result.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    result.rate = reader->sampleRate;
    result.layout = reader->getChannelLayout();
    result.bitsPerSample = reader->bitsPerSample;
    result.floatingPoint = reader->usesFloatingPointData;
    return result;
}
} // namespace qiv::test
