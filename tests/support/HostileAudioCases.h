// Broken, hostile and unusual-but-valid WAV and FLAC files for the file check, generated in
// code, with the outcome each must have: its failure message, or a complete measurement
// equal to that of a clean file holding the same audio.
#pragma once

#include "AudioFileBytes.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace qiv::test
{
struct AudioCase
{
    std::string name;      ///< also the file name, with the extension
    std::string extension; ///< "wav" or "flac"
    Bytes bytes;
    std::string message;   ///< empty: the measurement must be complete
    std::string sameAs;    ///< a complete case whose values and layout this one must match
    double tolerance = 1e-6;
};

namespace hostileCaseTexts
{
inline const std::string cannotRead = "Could not read the audio file.";
inline const std::string noChannels = "The file has no audio channels.";
inline const std::string tooManyChannels = "The file has more than 64 audio channels.";
inline const std::string decodingFailed = "Audio decoding failed; partial measurements were discarded.";
inline const std::string contradiction = "The audio data contradicts the file's header.";
inline const std::string damagedAfterAudio = "The data after the audio does not form chunks: the file is damaged or its audio size is wrong.";
inline const std::string emptyChunks = "The file's chunks are damaged: a long run of empty chunks (a hole in the file?).";
inline const std::string byteRateMismatch = "The file's byte rate does not match its sample rate and frame size: the header is damaged.";
} // namespace hostileCaseTexts

/** Four seconds of a 997 Hz tone at 48 kHz, channel k at 0.25 / (k + 1), interleaved. */
inline std::vector<float> caseTone (int channels, int frames = 192000)
{
    std::vector<float> out ((std::size_t) frames * (std::size_t) channels);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out[(std::size_t) i * (std::size_t) channels + (std::size_t) c] = (float) (0.25 / (c + 1) * std::sin (2.0 * 3.141592653589793 * 997.0 * i / 48000.0));
    return out;
}

inline juce::AudioBuffer<float> planar (const std::vector<float>& interleaved, int channels)
{
    const int frames = (int) (interleaved.size() / (std::size_t) channels);
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            buffer.setSample (c, i, interleaved[(std::size_t) i * (std::size_t) channels + (std::size_t) c]);
    return buffer;
}

/** Small valid files of every kind the decoders read, as seeds for mutation: PCM, extensible
    float with a channel mask, metadata chunks around the audio, RF64, streamed 64-bit float,
    and FLAC at 16 and 24 bits. */
inline std::vector<Bytes> smallSeedFiles()
{
    const auto tone = caseTone (2, 4800);
    std::vector<Bytes> out;
    WavFormat pcm16;
    out.push_back (wavFile (pcm16, tone));
    WavFormat extensible;
    extensible.tag = 0xfffe;
    extensible.subTag = 3;
    extensible.bits = 32;
    extensible.channels = 6;
    extensible.mask = 0x60f;
    out.push_back (wavFile (extensible, caseTone (6, 2400)));
    WavFormat pcm24;
    pcm24.bits = 24;
    Bytes list;
    putId (list, "INFO");
    list = list + chunk ("INAM", { 'n', 'a', 'm', 'e', 0 });
    out.push_back (riffFile ({ chunk ("bext", Bytes (602, 0)), chunk ("fmt ", pcm24.body()), chunk ("LIST", list),
                               chunk ("data", encodeSamples (tone, pcm24)), chunk ("iXML", { '<', 'a', '/', '>' }) }));
    out.push_back (rf64File (pcm16, tone));
    WavFormat float64;
    float64.tag = 3;
    float64.bits = 64;
    out.push_back (riffFile ({ chunk ("fmt ", float64.body()), chunk ("data", encodeSamples (tone, float64), 0xffffffffu) }, 0xffffffffu));
    out.push_back (flacFile (planar (tone, 2), 48000, 16));
    out.push_back (flacFile (planar (caseTone (6, 2400), 6), 44100, 24));
    return out;
}

inline std::vector<AudioCase> hostileAudioCases()
{
    using namespace hostileCaseTexts;
    std::vector<AudioCase> cases;
    const auto add = [&cases] (std::string name, std::string extension, Bytes bytes, std::string message = {}, std::string sameAs = {},
                               double tolerance = 1e-6) { cases.push_back ({ std::move (name), std::move (extension), std::move (bytes), std::move (message), std::move (sameAs), tolerance }); };

    const auto tone = caseTone (2);
    WavFormat pcm16;
    WavFormat pcm24;
    pcm24.bits = 24;
    WavFormat float32;
    float32.tag = 3;
    float32.bits = 32;
    const auto fmt16 = chunk ("fmt ", pcm16.body());
    const auto data16 = chunk ("data", encodeSamples (tone, pcm16));

    // Clean files the others are compared with.
    add ("clean-16bit", "wav", wavFile (pcm16, tone));
    add ("clean-24bit", "wav", wavFile (pcm24, tone));
    add ("clean-float", "wav", wavFile (float32, tone));
    const auto flacStereo = flacFile (planar (tone, 2), 48000, 16);
    add ("clean", "flac", flacStereo);
    const auto tone6 = caseTone (6);
    const auto flac6 = flacFile (planar (tone6, 6), 48000, 24);
    add ("clean-6ch", "flac", flac6);

    // Metadata chunks are skipped unread, whatever they hold.
    Bytes deepXml;
    for (int i = 0; i < 100000; ++i)
        deepXml.insert (deepXml.end(), { '<', 'a', '>' });
    for (int i = 0; i < 100000; ++i)
        deepXml.insert (deepXml.end(), { '<', '/', 'a', '>' });
    add ("ixml-nested-100000", "wav", riffFile ({ fmt16, chunk ("iXML", deepXml), data16 }), {}, "clean-16bit.wav");
    Bytes smpl (36, 0);
    smpl[28] = 0x40, smpl[29] = 0x42, smpl[30] = 0x0f; // 1,000,000 sample loops announced, none present
    add ("smpl-million-loops", "wav", riffFile ({ fmt16, data16, chunk ("smpl", smpl) }), {}, "clean-16bit.wav");
    Bytes list;
    putId (list, "adtl");
    list.resize (16, 0);
    add ("zero-size-chunk-before-data", "wav", riffFile ({ fmt16, chunk ("abcd", {}), data16 }), {}, "clean-16bit.wav");

    // After the audio only whole chunks may follow (and a pad byte): bytes whose sizes run past
    // the end are more likely audio the data size leaves out than a chunk cut short.
    add ("list-cut-short", "wav", riffFile ({ fmt16, data16, chunk ("LIST", list, 4096) }), damagedAfterAudio);
    add ("bext-after-audio-cut-short", "wav", riffFile ({ fmt16, data16, chunk ("bext", Bytes (8, 0), 0x7ffffff0u) }), damagedAfterAudio);
    {
        const auto audio = encodeSamples (tone, pcm16);
        Bytes halfData;
        putId (halfData, "data");
        putLe (halfData, audio.size() / 2, 4);
        halfData.insert (halfData.end(), audio.begin(), audio.end());
        add ("data-size-half-of-the-audio", "wav", riffFile ({ fmt16, halfData }), damagedAfterAudio);

        auto rf64 = rf64File (pcm16, tone);
        const Bytes declared { 0xe8, 0x03, 0, 0, 0, 0, 0, 0 }; // 1000 bytes of data
        std::copy (declared.begin(), declared.end(), rf64.begin() + 12 + 8 + 8);
        add ("rf64-data-size-1000-of-768000", "wav", rf64, damagedAfterAudio);

        WavFormat mono8;
        mono8.channels = 1;
        mono8.bits = 8;
        const auto odd = chunk ("data", encodeSamples (caseTone (1, 144001), mono8));
        add ("clean-8bit-odd-size", "wav", riffFile ({ chunk ("fmt ", mono8.body()), odd }));
        add ("pad-byte-then-list", "wav", riffFile ({ chunk ("fmt ", mono8.body()), odd, chunk ("LIST", list) }), {}, "clean-8bit-odd-size.wav");
        auto noPad = riffFile ({ chunk ("fmt ", mono8.body()), odd });
        noPad.pop_back();
        add ("last-pad-byte-missing", "wav", noPad, {}, "clean-8bit-odd-size.wav");
    }
    // Audio past a wrong data size that happens to parse as chunks: digital silence reads as
    // chunks of size 0 whose IDs are four NUL bytes, which no chunk has. Fewer stray bytes than
    // a chunk header, beyond one pad byte, are no chunk either.
    add ("silence-after-the-declared-audio", "wav", riffFile ({ fmt16, data16, Bytes (4096, 0) }), damagedAfterAudio);
    add ("rf64-silence-after-the-declared-audio", "wav", rf64File (pcm16, tone) + Bytes (4096, 0), damagedAfterAudio);
    add ("2-stray-bytes-after-the-last-chunk", "wav", riffFile ({ fmt16, data16, Bytes (2, 0) }), damagedAfterAudio);
    add ("7-stray-bytes-after-list", "wav", riffFile ({ fmt16, data16, chunk ("LIST", list), Bytes (7, 'x') }), damagedAfterAudio);
    add ("rf64-3-stray-bytes-after-the-audio", "wav", rf64File (pcm16, tone) + Bytes (3, 0), damagedAfterAudio);
    add ("pad-byte-after-the-last-chunk", "wav", riffFile ({ fmt16, data16, Bytes (1, 0) }), {}, "clean-16bit.wav");
    add ("list-and-id3-after-the-audio", "wav", riffFile ({ fmt16, data16, chunk ("LIST", list), chunk ("id3 ", Bytes (10, 0)) }), {}, "clean-16bit.wav");
    // A tag after the RIFF size is outside the file's chunks.
    add ("stray-bytes-after-the-riff-size", "wav", wavFile (pcm16, tone) + Bytes (5, 'x'), {}, "clean-16bit.wav");

    // Zeros before the audio read as chunks of size 0: a run of them is a hole, not chunks. The
    // chunks are looked for within the RIFF size.
    add ("4096-zero-bytes-before-the-audio", "wav", riffFile ({ fmt16, Bytes (4096, 0), data16 }), emptyChunks);
    add ("audio-after-the-riff-size", "wav", riffFile ({ fmt16, chunk ("JUNK", Bytes (64, 0)), data16 }, 4 + 24 + 72), cannotRead);

    // Declared sizes beyond the file before the audio.
    add ("bext-0x7ffffff0", "wav", riffFile ({ fmt16, chunk ("bext", Bytes (8, 0), 0x7ffffff0u), chunk ("data", Bytes (64, 0)) }), cannotRead);
    add ("bext-0x80000000", "wav", riffFile ({ fmt16, chunk ("bext", Bytes (8, 0), 0x80000000u), chunk ("data", Bytes (64, 0)) }), cannotRead);

    // Channel counts are bounded before anything is allocated for them.
    const auto channelsFile = [] (int channels, int frames) {
        WavFormat f;
        f.channels = channels;
        return riffFile ({ chunk ("fmt ", f.body()), chunk ("data", Bytes ((std::size_t) channels * 2 * (std::size_t) frames, 0)) });
    };
    add ("channels-0", "wav", channelsFile (0, 32), noChannels);
    add ("channels-65", "wav", channelsFile (65, 32), tooManyChannels);
    add ("channels-255", "wav", channelsFile (255, 32), tooManyChannels);
    add ("channels-1000", "wav", channelsFile (1000, 32), tooManyChannels);
    add ("channels-2881", "wav", channelsFile (2881, 1), tooManyChannels);
    {
        WavFormat f;
        f.channels = 64;
        add ("channels-64", "wav", wavFile (f, caseTone (64, 24000)));
        // The largest format a header may declare, over one frame or over audio that is not there.
        f.rate = 384000;
        add ("channels-64-at-384-khz-one-frame", "wav", wavFile (f, std::vector<float> (64, 0.5f)));
        add ("channels-64-at-384-khz-cut-short", "wav", riffFile ({ chunk ("fmt ", f.body()), chunk ("data", Bytes (128, 0), 0xfffffff0u) }),
             decodingFailed);
    }

    // Channel masks: a reserved bit names no speaker.
    {
        WavFormat f;
        f.tag = 0xfffe;
        f.mask = 0x80000000u;
        add ("mask-0x80000000", "wav", wavFile (f, tone), {}, "clean-16bit.wav");
    }

    // Formats that contradict themselves or the file.
    {
        WavFormat f = float32;
        f.bits = 8;
        add ("float-8-bit", "wav", riffFile ({ chunk ("fmt ", f.body()), chunk ("data", Bytes (1000, 0x40)) }), cannotRead);
        WavFormat g = pcm16;
        g.channels = 1;
        g.blockAlign = 4;
        add ("block-align-4-mono-16-bit", "wav", riffFile ({ chunk ("fmt ", g.body()), data16 }), cannotRead);
        WavFormat other = pcm16;
        other.rate = 8000;
        add ("fmt-after-data", "wav", riffFile ({ fmt16, data16, chunk ("fmt ", other.body()) }), cannotRead);
        add ("second-fmt", "wav", riffFile ({ fmt16, chunk ("fmt ", other.body()), data16 }), cannotRead);
        add ("data-before-fmt", "wav", riffFile ({ data16, fmt16 }), cannotRead);
        // A damaged rate field: the byte rate still tells the rate the audio was written at.
        auto damagedRate = fmt16;
        damagedRate[8 + 4] = 0x0d, damagedRate[8 + 5] = 0xbb; // 47885 Hz
        add ("rate-field-damaged", "wav", riffFile ({ damagedRate, data16 }), byteRateMismatch);
        add ("two-data-chunks", "wav", riffFile ({ fmt16, data16, data16 }), cannotRead);
        auto truncated = wavFile (pcm16, tone);
        truncated.resize (truncated.size() / 2);
        add ("cut-in-the-audio", "wav", truncated, decodingFailed);
    }

    // Valid files read as they are meant.
    {
        WavFormat f = pcm24;
        f.bits = 20;
        add ("pcm-20-bit-in-3-bytes", "wav", wavFile (f, tone), {}, "clean-24bit.wav", 0.001);
        WavFormat e = pcm24;
        e.tag = 0xfffe;
        e.validBits = 20;
        e.mask = 0x3;
        add ("extensible-20-of-24-bit", "wav", wavFile (e, tone), {}, "clean-24bit.wav", 0.001);
        WavFormat d = float32;
        d.bits = 64;
        add ("float-64-bit", "wav", wavFile (d, tone), {}, "clean-float.wav");
        // A finite sample beyond what a float holds is not a non-finite one.
        auto huge = encodeSamples (tone, d);
        const double largest = 1e308;
        std::memcpy (huge.data() + 8 * 1001, &largest, 8);
        add ("float-64-bit-sample-1e308", "wav", riffFile ({ chunk ("fmt ", d.body()), chunk ("data", huge) }),
             "Audio contains a finite sample too large to measure (above +770 dBFS).");
        add ("rf64", "wav", rf64File (pcm16, tone), {}, "clean-16bit.wav");
        const auto streamedData = encodeSamples (tone, float32);
        add ("streamed-sizes-ffffffff", "wav", riffFile ({ chunk ("fmt ", float32.body()), chunk ("data", streamedData, 0xffffffffu) }, 0xffffffffu), {},
             "clean-float.wav");
        add ("streamed-sizes-0", "wav", riffFile ({ chunk ("fmt ", float32.body()), chunk ("data", streamedData, 0) }, 0), {}, "clean-float.wav");
    }

    // FLAC: STREAMINFO against its own rules, the metadata walk and the frames.
    {
        auto block35 = flac6;
        block35[7] = 35;
        add ("streaminfo-length-35", "flac", block35, cannotRead);
        auto oneBit = flacStereo;
        editStreamInfo (oneBit, {}, {}, 1u, {});
        add ("streaminfo-1-bit", "flac", oneBit, cannotRead);
        auto rate = flacStereo;
        editStreamInfo (rate, 8000u, {}, {}, {});
        add ("streaminfo-8000-hz", "flac", rate, contradiction);
        auto bits = flacStereo;
        editStreamInfo (bits, {}, {}, 24u, {});
        add ("streaminfo-24-bit-on-16", "flac", bits, contradiction);
        auto channels = flacStereo;
        editStreamInfo (channels, {}, 6u, {}, {});
        add ("streaminfo-6-channels-on-2", "flac", channels, contradiction);
        auto more = flacStereo;
        editStreamInfo (more, {}, {}, {}, 192000ull + (1ull << 32));
        add ("streaminfo-2^32-more-samples", "flac", more, decodingFailed);
        auto fewer = flacStereo;
        editStreamInfo (fewer, {}, {}, {}, 192000ull - 8192);
        add ("streaminfo-fewer-samples", "flac", fewer, contradiction);
        auto open = flacStereo;
        editStreamInfo (open, {}, {}, {}, 0ull);
        add ("streaminfo-length-open", "flac", open, {}, "clean.flac");
        auto comment = flac6;
        if (const auto at = flacBlock (comment, 4); at > 0)
        {
            comment[(std::size_t) at + 1] = 0, comment[(std::size_t) at + 2] = 0, comment[(std::size_t) at + 3] = 1;
            add ("vorbis-comment-length-1", "flac", comment, cannotRead);
        }
        Bytes tagged { 'I', 'D', '3', 4, 0, 0, 0, 0, 0, 16 };
        tagged.resize (26, 0);
        add ("id3v2-tag-before-the-stream", "flac", tagged + flacStereo, {}, "clean.flac");
        auto damaged = flacStereo;
        damaged[damaged.size() * 2 / 3] ^= 0x5a;
        add ("damaged-frame", "flac", damaged, decodingFailed);
        add ("silence-after-the-last-frame", "flac", flacStereo + Bytes (4096, 0), decodingFailed);
        add ("3-stray-bytes-after-the-last-frame", "flac", flacStereo + Bytes (3, 0), decodingFailed);
    }
    return cases;
}
} // namespace qiv::test
