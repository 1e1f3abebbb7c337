// Shared pieces of the audio-file tests: generated files, a processor that plays them, and
// readers of what the engine and the exported files hold.
#pragma once

#include <qiv_loudness/filecheck/LoudnessFileCheckMeasurement.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>

#include "ProgrammeSignal.h"
#include "StandaloneScope.h"
#include "TempFolder.h"
#include "TestAudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>

namespace qiv::test
{
constexpr double audioPi = 3.14159265358979323846;

/** Writes the buffer as 32-bit float WAV, or as 24-bit FLAC, with the given layout or the
    buffer's channel count. */
inline bool writeAudioFile (const juce::File& target, const juce::AudioBuffer<float>& samples, double rate, bool flac,
                            std::optional<juce::AudioChannelSet> layout = std::nullopt)
{
    target.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (target);
    if (! stream->openedOk())
        return false;
    std::unique_ptr<juce::AudioFormat> format;
    if (flac)
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();
    // FLAC takes a channel count (its readers give the canonical layout of that count back).
    std::unique_ptr<juce::AudioFormatWriter> writer (
        flac || ! layout.has_value()
            ? format->createWriterFor (stream.get(), rate, (unsigned int) samples.getNumChannels(), flac ? 24 : 32, {}, 0)
            : format->createWriterFor (stream.get(), rate, *layout, 32, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
}

/** A sine of `frequency` at `dbfs` peak on every channel. */
inline juce::AudioBuffer<float> makeTone (int channels, int frames, double rate, double frequency, double dbfs)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    const double amplitude = std::pow (10.0, dbfs / 20.0);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, (float) (amplitude * std::sin (2.0 * audioPi * frequency * i / rate)));
    return buffer;
}

/** A processor of the standalone program prepared for a device at `rate`. */
struct FileProcessor
{
    StandaloneScope standalone;
    std::unique_ptr<LoudnessAudioProcessor> processor;

    explicit FileProcessor (double rate = 48000.0, int block = 512, bool metering = true)
        : processor (std::make_unique<LoudnessAudioProcessor> ("QivTest"))
    {
        processor->getLoudness()->editorOpen = metering; // the engine meters only while someone looks
        processor->setRateAndBufferSizeDetails (rate, block);
        processor->prepareToPlay (rate, block);
    }

    LoudnessAudioProcessor& operator*() { return *processor; }
    LoudnessAudioProcessor* operator->() { return processor.get(); }
    Loudness& engine() { return *processor->getLoudness(); }
    LoudnessAudioFile& file() { return processor->getAudioFile(); }
    LoudnessAudioFilePlaybackState& playback() { return processor->getPlaybackState(); }

    /** Runs `frames` of the device's blocks through the processor and returns its output. */
    juce::AudioBuffer<float> run (int frames, int block = 512)
    {
        const int channels = std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
        juce::AudioBuffer<float> out (channels, frames);
        juce::AudioBuffer<float> buffer (channels, block);
        juce::MidiBuffer midi;
        for (int done = 0; done < frames; done += block)
        {
            const int n = std::min (block, frames - done);
            buffer.setSize (channels, n, false, false, true);
            for (int c = 0; c < channels; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.25f, n); // live input the file replaces
            processor->processBlock (buffer, midi);
            for (int c = 0; c < channels; ++c)
                out.copyFrom (c, done, buffer, c, 0, n);
        }
        return out;
    }
};

/** The file's integrated loudness as the analysis left it in the timeline (linked type). */
inline float analysedIntegrated (Loudness& engine)
{
    std::lock_guard lock (engine.timelineMutex);
    auto& timeline = engine.optimizationTimeline;
    for (int block = timeline.getBlockCount() - 1; block >= 0; --block)
        if (const auto cell = timeline.find (block, LOUDNESS_TYPE_INTEGRATED_LINKED, 0))
            if (std::isfinite (cell->getMeasurement (MEASUREMENT_TYPE_SOURCE)))
                return cell->getMeasurement (MEASUREMENT_TYPE_SOURCE);
    return std::nanf ("");
}

inline double fileCheckIntegrated (const juce::File& file)
{
    const auto result = LoudnessFileCheck::measure (file);
    return result.values[LoudnessFileCheck::Integrated];
}

/** Level of one frequency in a stretch (Hann-windowed correlation), dB re amplitude 1. */
inline double toneLevel (const float* x, int n, double frequency, double rate)
{
    double re = 0.0, im = 0.0, weight = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * audioPi * i / (n - 1));
        re += w * x[i] * std::cos (2.0 * audioPi * frequency * i / rate);
        im += w * x[i] * std::sin (2.0 * audioPi * frequency * i / rate);
        weight += w;
    }
    return 20.0 * std::log10 (2.0 * std::sqrt (re * re + im * im) / weight + 1.0e-30);
}

/** Every file under a folder, by full path. */
inline juce::StringArray listFiles (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFullPathName());
    names.sort (false);
    return names;
}
} // namespace qiv::test
