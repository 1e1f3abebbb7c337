// Writes a test signal for the file check: 10 s of a 1 kHz sine, stereo, 48 kHz, 24-bit WAV,
// peak -23 dBFS in both channels (integrated loudness -23 LUFS, true peak -23 dBTP).
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <iostream>
#include <numbers>

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "Usage: qiv_make_tone <output.wav>\n";
        return 2;
    }

    constexpr double sampleRate = 48000.0, frequency = 1000.0, seconds = 10.0, peakDb = -23.0;
    constexpr int channels = 2;
    const int frames = (int) (sampleRate * seconds);
    const double amplitude = std::pow (10.0, peakDb / 20.0);

    juce::AudioBuffer<float> buffer (channels, frames);
    for (int i = 0; i < frames; ++i)
    {
        const auto sample = (float) (amplitude * std::sin (2.0 * std::numbers::pi * frequency * i / sampleRate));
        for (int c = 0; c < channels; ++c)
            buffer.setSample (c, i, sample);
    }

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
    {
        std::cerr << "Cannot write " << file.getFullPathName() << "\n";
        return 1;
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, channels, 24, {}, 0));
    if (writer == nullptr)
    {
        std::cerr << "Cannot write " << file.getFullPathName() << "\n";
        return 1;
    }
    stream.release(); // owned by the writer
    if (! writer->writeFromAudioSampleBuffer (buffer, 0, frames))
    {
        std::cerr << "Cannot write " << file.getFullPathName() << "\n";
        return 1;
    }
    writer.reset();
    std::cout << file.getFullPathName() << "\n";
    return 0;
}
