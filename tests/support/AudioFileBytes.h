// WAV and FLAC files assembled byte by byte, valid or deliberately broken, for the tests of
// the file check's decoders: chunks with any declared size, formats that contradict
// themselves, FLAC headers edited after a valid stream was encoded.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace qiv::test
{
using Bytes = std::vector<std::uint8_t>;

inline void putLe (Bytes& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back ((std::uint8_t) (value >> (8 * i)));
}

inline void putId (Bytes& out, const char* id)
{
    out.insert (out.end(), id, id + 4);
}

inline Bytes operator+ (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

/** One chunk: id, declared size (the body's size unless given), body, pad byte when odd. */
inline Bytes chunk (const char* id, const Bytes& body, std::optional<std::uint32_t> declaredSize = {})
{
    Bytes out;
    putId (out, id);
    putLe (out, declaredSize.value_or ((std::uint32_t) body.size()), 4);
    out.insert (out.end(), body.begin(), body.end());
    if (body.size() % 2 == 1)
        out.push_back (0);
    return out;
}

/** The body of a "fmt " chunk. tag 1 PCM, 3 float, 0xFFFE extensible (with `subTag` as the
    sub-format, `validBits` and `mask`); blockAlign -1 is channels x whole bytes per sample. */
struct WavFormat
{
    int tag = 1, channels = 2, bits = 16;
    std::uint32_t rate = 48000;
    int blockAlign = -1;
    int subTag = 1, validBits = 0;
    std::uint32_t mask = 0;

    Bytes body() const
    {
        const int align = blockAlign >= 0 ? blockAlign : channels * ((bits + 7) / 8);
        Bytes out;
        putLe (out, (std::uint64_t) tag, 2);
        putLe (out, (std::uint64_t) channels, 2);
        putLe (out, rate, 4);
        putLe (out, (std::uint64_t) rate * (std::uint64_t) align, 4);
        putLe (out, (std::uint64_t) align, 2);
        putLe (out, (std::uint64_t) bits, 2);
        if (tag == 0xfffe)
        {
            putLe (out, 22, 2);
            putLe (out, (std::uint64_t) (validBits != 0 ? validBits : bits), 2);
            putLe (out, mask, 4);
            const std::uint8_t tail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
            putLe (out, (std::uint64_t) subTag, 2);
            out.insert (out.end(), tail, tail + 14);
        }
        return out;
    }
};

/** Interleaved samples encoded as the format says: 8-bit unsigned, 16/24/32-bit signed
    integer (left-justified `bits` in whole bytes), or 32/64-bit float. */
inline Bytes encodeSamples (const std::vector<float>& interleaved, const WavFormat& format)
{
    const int tag = format.tag == 0xfffe ? format.subTag : format.tag;
    const int bytes = (format.bits + 7) / 8;
    Bytes out;
    out.reserve (interleaved.size() * (std::size_t) bytes);
    for (const float x : interleaved)
    {
        if (tag == 3 && format.bits == 32)
        {
            std::uint32_t v;
            std::memcpy (&v, &x, 4);
            putLe (out, v, 4);
        }
        else if (tag == 3)
        {
            const double d = x;
            std::uint64_t v;
            std::memcpy (&v, &d, 8);
            putLe (out, v, 8);
        }
        else
        {
            // Quantised to `bits`, then shifted to the top of the container.
            const double scale = std::ldexp (1.0, format.bits - 1);
            const auto q = (std::int64_t) std::clamp (std::llround ((double) x * scale), (long long) -scale, (long long) scale - 1);
            std::uint64_t v = (std::uint64_t) (q * (std::int64_t) 1 << (8 * bytes - format.bits));
            if (bytes == 1)
                v = (std::uint64_t) (q + 128);
            putLe (out, v, bytes);
        }
    }
    return out;
}

/** A RIFF (or RF64) WAVE file of the chunks; the RIFF size is computed unless given. */
inline Bytes riffFile (const std::vector<Bytes>& chunks, std::optional<std::uint32_t> riffSize = {}, const char* id = "RIFF")
{
    Bytes body;
    putId (body, "WAVE");
    for (const auto& c : chunks)
        body = body + c;
    Bytes out;
    putId (out, id);
    putLe (out, riffSize.value_or ((std::uint32_t) body.size()), 4);
    return out + body;
}

/** A plain WAV file: "fmt " then "data" holding the samples. */
inline Bytes wavFile (const WavFormat& format, const std::vector<float>& interleaved)
{
    return riffFile ({ chunk ("fmt ", format.body()), chunk ("data", encodeSamples (interleaved, format)) });
}

/** An RF64 file whose ds64 chunk holds the sizes and whose RIFF and data sizes are -1. */
inline Bytes rf64File (const WavFormat& format, const std::vector<float>& interleaved)
{
    const auto data = encodeSamples (interleaved, format);
    Bytes ds64;
    putLe (ds64, 0, 8); // RIFF size (not read)
    putLe (ds64, data.size(), 8);
    putLe (ds64, data.size() / (std::size_t) std::max (1, format.channels * ((format.bits + 7) / 8)), 8);
    putLe (ds64, 0, 4);
    return riffFile ({ chunk ("ds64", ds64), chunk ("fmt ", format.body()), chunk ("data", data, 0xffffffffu) }, 0xffffffffu, "RF64");
}

/** The planar buffer encoded by one of the toolkit's formats (bits and quality as it takes them). */
inline Bytes encodedFile (juce::AudioFormat& format, const juce::AudioBuffer<float>& buffer, int rate, int bits, int quality = 0)
{
    juce::MemoryBlock block;
    {
        // The writer owns the stream and seeks back to finish the header when it is deleted.
        auto* stream = new juce::MemoryOutputStream (block, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream, rate, (unsigned) buffer.getNumChannels(), bits, {}, quality));
        if (writer == nullptr)
        {
            delete stream;
            return {};
        }
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }
    const auto* data = static_cast<const std::uint8_t*> (block.getData());
    return Bytes (data, data + block.getSize());
}

/** A FLAC stream of the planar buffer at `bits` (16 or 24), encoded by libFLAC through JUCE. */
inline Bytes flacFile (const juce::AudioBuffer<float>& buffer, int rate, int bits)
{
    juce::FlacAudioFormat flac;
    return encodedFile (flac, buffer, rate, bits);
}

/** Offset of the first metadata block of the given type in a FLAC stream (its 4-byte
    header), or -1. */
inline long flacBlock (const Bytes& flac, int type)
{
    std::size_t position = 4;
    while (position + 4 <= flac.size())
    {
        const int blockType = flac[position] & 0x7f;
        const std::size_t length = ((std::size_t) flac[position + 1] << 16) | ((std::size_t) flac[position + 2] << 8) | flac[position + 3];
        if (blockType == type)
            return (long) position;
        if ((flac[position] & 0x80) != 0)
            break;
        position += 4 + length;
    }
    return -1;
}

/** Rewrites STREAMINFO's sample rate, channel count, bit depth and total samples. */
inline void editStreamInfo (Bytes& flac, std::optional<unsigned> rate, std::optional<unsigned> channels,
                            std::optional<unsigned> bits, std::optional<std::uint64_t> total)
{
    std::uint8_t* p = flac.data() + 8 + 10;
    std::uint64_t x = 0;
    for (int i = 0; i < 8; ++i)
        x = (x << 8) | p[i];
    std::uint64_t r = x >> 44, c = (x >> 41) & 7u, b = (x >> 36) & 31u, t = x & 0xfffffffffull;
    if (rate) r = *rate;
    if (channels) c = *channels - 1;
    if (bits) b = *bits - 1;
    if (total) t = *total & 0xfffffffffull;
    x = (r << 44) | (c << 41) | (b << 36) | t;
    for (int i = 7; i >= 0; --i, x >>= 8)
        p[i] = (std::uint8_t) x;
}
} // namespace qiv::test
