// Hostile files for audio-file mode, generated in code: headers that lie about the channels, the
// sample rate or the length, and streams cut short, each with words its refusal must contain;
// and small valid files of every format the mode reads, as seeds for mutation loops.
#pragma once

#include "AudioFileBytes.h"
#include "HostileAudioCases.h"
#include "Mutator.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace qiv::test
{
/** An Ogg Vorbis stream of the planar buffer, encoded by libvorbis through JUCE. */
inline Bytes oggFile (const juce::AudioBuffer<float>& buffer, int rate)
{
    juce::OggVorbisAudioFormat ogg;
    return encodedFile (ogg, buffer, rate, 16, 4);
}

inline void putBe (Bytes& out, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back ((std::uint8_t) (value >> (8 * i)));
}

/** A 16-bit AIFF file of the interleaved samples; `declaredFrames` overrides the frame count of
    the COMM chunk and the size of the SSND chunk (a header that claims more than the file holds),
    `declaredBits` the bits per sample of the COMM chunk (the samples stay 16-bit). */
inline Bytes aiffFile (const std::vector<float>& interleaved, int channels, std::uint32_t rate,
                       std::optional<std::uint32_t> declaredFrames = {}, int declaredBits = 16)
{
    const auto frames = (std::uint32_t) (interleaved.size() / (std::size_t) channels);
    const auto claimed = declaredFrames.value_or (frames);
    Bytes comm;
    putBe (comm, (std::uint64_t) channels, 2);
    putBe (comm, claimed, 4);
    putBe (comm, (std::uint64_t) declaredBits, 2);
    // The rate as an 80-bit extended float: exponent, then the integer part left-justified.
    int exponent = 0;
    while ((rate >> exponent) > 1)
        ++exponent;
    putBe (comm, (std::uint64_t) (16383 + exponent), 2);
    putBe (comm, (std::uint64_t) rate << (63 - exponent), 8);

    Bytes ssnd;
    putBe (ssnd, 0, 4); // offset
    putBe (ssnd, 0, 4); // block size
    for (const float v : interleaved)
        putBe (ssnd, (std::uint64_t) (std::uint16_t) (std::int16_t) std::lround (std::clamp (v, -1.0f, 1.0f) * 32767.0f), 2);

    Bytes body;
    putId (body, "AIFF");
    putId (body, "COMM");
    putBe (body, comm.size(), 4);
    body = body + comm;
    putId (body, "SSND");
    putBe (body, declaredFrames.has_value() ? 8 + (std::uint64_t) claimed * (std::uint64_t) channels * 2 : ssnd.size(), 4);
    body = body + ssnd;
    Bytes out;
    putId (out, "FORM");
    putBe (out, body.size(), 4);
    return out + body;
}

struct AudioFileModeCase
{
    std::string name;  ///< also the file name, with the extension
    Bytes bytes;
    std::string words; ///< in the refusal
};

/** Headers that once made audio-file mode allocate gigabytes, hang or load silence, streams cut
    short that loaded without a word, and files the file check refuses that loaded all the same:
    a NaN or an infinity among the samples, no frames, a sample size the format does not have. */
inline std::vector<AudioFileModeCase> audioFileModeCases()
{
    std::vector<AudioFileModeCase> cases;
    const auto tone = caseTone (2, 4800);

    WavFormat wide;
    wide.channels = 65;
    cases.push_back ({ "65-channels.wav", wavFile (wide, caseTone (65, 480)), "more than 64 audio channels" });
    wide.channels = 192;
    cases.push_back ({ "192-channels.wav", wavFile (wide, caseTone (192, 48)), "more than 64 audio channels" });

    WavFormat fast;
    fast.rate = 2000000;
    cases.push_back ({ "2-mhz.wav", wavFile (fast, tone), "Unsupported sample rate" });
    WavFormat slow;
    slow.rate = 1;
    cases.push_back ({ "1-hz.wav", wavFile (slow, tone), "Unsupported sample rate" });

    // 108 bytes whose data chunk claims 1 GiB of float samples.
    WavFormat float32;
    float32.tag = 3;
    float32.bits = 32;
    cases.push_back ({ "float-1-gib-header.wav",
                       riffFile ({ chunk ("fmt ", float32.body()), chunk ("data", Bytes (64, 0), 1u << 30) }),
                       "shorter than the audio its header announces" });

    // 44 bytes of 16-bit stereo whose data chunk claims 250 and 500 million frames.
    WavFormat pcm16;
    cases.push_back ({ "claims-250m-frames.wav", riffFile ({ chunk ("fmt ", pcm16.body()), chunk ("data", {}, 1000000000u) }),
                       "shorter than the audio its header announces" });
    cases.push_back ({ "claims-500m-frames.wav", riffFile ({ chunk ("fmt ", pcm16.body()), chunk ("data", {}, 2000000000u) }),
                       "shorter than the audio its header announces" });
    // A damaged rate field shows against the byte rate; a data size short of the audio, in what
    // follows it.
    auto damagedRate = wavFile (pcm16, tone);
    damagedRate[12 + 8 + 4] = 0x0d; // 47885 Hz
    cases.push_back ({ "rate-field-damaged.wav", damagedRate, "byte rate does not match" });
    {
        const auto audio = encodeSamples (tone, pcm16);
        Bytes shortData;
        putId (shortData, "data");
        putLe (shortData, audio.size() / 2, 4);
        shortData.insert (shortData.end(), audio.begin(), audio.end());
        cases.push_back ({ "data-size-half-of-the-audio.wav", riffFile ({ chunk ("fmt ", pcm16.body()), shortData }),
                           "does not form chunks" });
    }
    WavFormat hugeRate;
    hugeRate.rate = 2147483647;
    cases.push_back ({ "2147483647-hz.wav", wavFile (hugeRate, tone), "Unsupported sample rate" });
    // One second of float samples cut to 100 kB.
    auto cut = wavFile (float32, caseTone (2, 48000));
    cut.resize (100000);
    cases.push_back ({ "cut-to-100-kb.wav", cut, "shorter than the audio its header announces" });

    // An Ogg Vorbis stream cut in the middle of a page.
    auto ogg = oggFile (planar (caseTone (2, 96000), 2), 48000);
    ogg.resize (ogg.size() * 3 / 5);
    cases.push_back ({ "cut-short.ogg", ogg, "cut short" });

    // A FLAC stream whose STREAMINFO announces 100 million frames over a tenth of a second.
    auto flac = flacFile (planar (tone, 2), 48000, 16);
    editStreamInfo (flac, {}, {}, {}, 100000000u);
    cases.push_back ({ "claims-100m-frames.flac", flac, "damaged or shorter than its header announces" });

    cases.push_back ({ "claims-100m-frames.aiff", aiffFile (tone, 2, 48000, 100000000u), "shorter than the audio its header announces" });
    // What the toolkit's reader takes down to the SSND chunk's size, to whole hertz, or never
    // weighs against the file (fields at fixed places: COMM frames at 22, rate at 28, SSND size at 42).
    const auto patched = [&tone] (std::size_t at, std::uint64_t value, int bytes) {
        auto file = aiffFile (tone, 2, 48000);
        Bytes field;
        putBe (field, value, bytes);
        std::copy (field.begin(), field.end(), file.begin() + (std::ptrdiff_t) at);
        return file;
    };
    cases.push_back ({ "comm-claims-more-than-its-ssnd.aiff", patched (22, 4800 + 4, 4), "shorter than the audio its header announces" });
    cases.push_back ({ "ssnd-past-the-end.aiff", patched (42, 0x7ffffff0u, 4), "shorter than the audio its header announces" });
    {
        auto file = patched (28, 16383 + 15, 2); // 44100.5 Hz: 88201 / 2
        Bytes mantissa;
        putBe (mantissa, (std::uint64_t) 88201 << (63 - 15 - 1), 8);
        std::copy (mantissa.begin(), mantissa.end(), file.begin() + 30);
        cases.push_back ({ "44100.5-hz.aiff", file, "Unsupported sample rate: 44100.5 Hz" });
    }
    // The toolkit has no speakers past 64 channels: the count is judged before it lists them.
    cases.push_back ({ "200-channels.aiff", aiffFile (caseTone (200, 48), 200, 48000), "more than 64 audio channels" });

    const auto withSample = [&float32, &tone] (float value) {
        auto samples = tone;
        samples[2 * 4000 + 1] = value;
        return wavFile (float32, samples);
    };
    cases.push_back ({ "nan.wav", withSample (std::numeric_limits<float>::quiet_NaN()), "Audio contains a non-finite sample." });
    cases.push_back ({ "minus-infinity.wav", withSample (-std::numeric_limits<float>::infinity()), "Audio contains a non-finite sample." });
    cases.push_back ({ "no-frames.wav", wavFile (float32, {}), "The file holds no audio." });
    // The toolkit reads 0 bits as no frames and 200 as 25-byte samples it never writes.
    cases.push_back ({ "0-bits.aiff", aiffFile (tone, 2, 48000, {}, 0), "Unsupported sample format: 0 bits per sample" });
    cases.push_back ({ "200-bits.aiff", aiffFile (tone, 2, 48000, {}, 200), "Unsupported sample format: 200 bits per sample" });
    return cases;
}

/** Small valid files of every format audio-file mode reads, as seeds for mutation. */
inline std::vector<Bytes> audioFileModeSeeds()
{
    const auto tone = caseTone (2, 2400);
    auto seeds = smallSeedFiles();
    seeds.push_back (oggFile (planar (tone, 2), 48000));
    seeds.push_back (aiffFile (tone, 2, 44100));
    return seeds;
}

/** `runs` mutated copies of the audio-file mode seeds, from the mutator's `seed`, each written
    over one of eight files in `folder` and handed to `visit`. False when a file cannot be
    written (the loop stops there). */
template <typename Visit>
bool forEachMutatedAudioFile (const juce::File& folder, std::uint32_t seed, int runs, Visit&& visit)
{
    const auto seeds = audioFileModeSeeds();
    Mutator mutator (seed, { "RIFF", "RF64", "WAVE", "fmt ", "data", "ds64", "fLaC", "OggS", "FORM", "AIFF", "AIFC", "COMM",
                             "SSND", std::string ("\xff\xff\xff\xff", 4), std::string (4, '\0') });
    for (int run = 0; run < runs; ++run)
    {
        const auto& original = seeds[(std::size_t) run % seeds.size()];
        const auto text = mutator.mutate (std::string (original.begin(), original.end()));
        const auto file = folder.getChildFile ("mutated-" + juce::String (run % 8) + ".bin");
        file.deleteFile();
        if (! file.replaceWithData (text.data(), text.size()))
            return false;
        visit (file);
    }
    return true;
}
} // namespace qiv::test
