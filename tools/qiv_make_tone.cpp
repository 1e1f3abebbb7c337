// Writes a test signal for the file check: 10 s of a 1 kHz sine, stereo, 48 kHz, 24-bit WAV,
// peak -23 dBFS in both channels (integrated loudness -23 LUFS, true peak -23 dBTP).
#include "TestAudioFiles.h"

#include <iostream>

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "Usage: qiv_make_tone <output.wav>\n";
        return 2;
    }

    constexpr double sampleRate = 48000.0, frequency = 1000.0, seconds = 10.0, peakDb = -23.0;
    constexpr int channels = 2;
    juce::AudioBuffer<float> buffer (channels, (int) (sampleRate * seconds));
    for (int c = 0; c < channels; ++c)
        qiv::test::fillSine (buffer, c, sampleRate, frequency, qiv::test::dbToGain (peakDb));

    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    file.getParentDirectory().createDirectory();
    if (! qiv::test::writeAudioFile (file, buffer, sampleRate))
    {
        std::cerr << "Cannot write " << file.getFullPathName() << "\n";
        return 1;
    }
    std::cout << file.getFullPathName() << "\n";
    return 0;
}
