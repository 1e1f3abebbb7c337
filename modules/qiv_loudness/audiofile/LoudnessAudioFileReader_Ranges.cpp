// Reading a WAV file's frames by range: positioned reads of whole frames into a small buffer of
// the thread's own, decoded from there into the destination arrays with the same arithmetic as
// the file check's decoder, so that both give the same floats bit for bit.
#include <qiv_loudness/audiofile/LoudnessAudioFileReader.h>

#include <qiv_loudness/filecheck/LoudnessFileCheckDecoder.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace
{
std::uint32_t le16 (const std::uint8_t* p) { return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8); }
std::uint32_t le32 (const std::uint8_t* p) { return le16 (p) | (le16 (p + 2) << 16); }

/** Bytes read and decoded at a time: stays in the core's cache between the read and the decode. */
constexpr int readBytes = 192 << 10;
/** Room before the bytes read: a 24-bit sample is loaded with the byte before it. */
constexpr int headroom = 4;

/** The samples of one channel, `stride` bytes apart, converted by `convert` from their first byte. */
template <typename Convert>
void decodeChannel (const std::uint8_t* first, std::size_t stride, int count, float* out, Convert convert)
{
    for (int i = 0; i < count; ++i)
        out[i] = convert (first + (std::size_t) i * stride);
}

template <int Channels, typename Convert>
void decodeFrames (const std::uint8_t* raw, int channels, int sampleBytes, int count, float* const* destination, Convert convert)
{
    const int n = Channels > 0 ? Channels : channels;
    const std::size_t stride = (std::size_t) n * (std::size_t) sampleBytes;
    for (int c = 0; c < n; ++c)
        decodeChannel (raw + (std::size_t) c * (std::size_t) sampleBytes, stride, count, destination[c], convert);
}

/** The file check's conversions: each result is the exact value scaled by a power of two (or,
    for 32-bit integers, that value rounded once to float), however it is computed. */
template <int Channels>
void decode (const std::uint8_t* raw, int channels, int sampleBytes, bool floating, int count, float* const* destination)
{
    switch (floating ? 0 : sampleBytes)
    {
        case 1:
            decodeFrames<Channels> (raw, channels, 1, count, destination,
                                    [] (const std::uint8_t* p) { return (float) ((int) p[0] - 128) * (1.0f / 128.0f); });
            break;
        case 2:
            decodeFrames<Channels> (raw, channels, 2, count, destination,
                                    [] (const std::uint8_t* p) { return (float) (std::int16_t) le16 (p) * (1.0f / 32768.0f); });
            break;
        case 3:
            // The three bytes at the top of a 32-bit word read from the byte before them.
            decodeFrames<Channels> (raw, channels, 3, count, destination, [] (const std::uint8_t* p) {
                std::uint32_t word;
                std::memcpy (&word, p - 1, 4);
                return (float) (std::int32_t) (word & 0xffffff00u) * (1.0f / 2147483648.0f);
            });
            break;
        case 4:
            decodeFrames<Channels> (raw, channels, 4, count, destination, [] (const std::uint8_t* p) {
                std::int32_t value;
                std::memcpy (&value, p, 4);
                return (float) value * (1.0f / 2147483648.0f);
            });
            break;
        default:
            decodeFrames<Channels> (raw, channels, 4, count, destination, [] (const std::uint8_t* p) {
                float value;
                std::memcpy (&value, p, 4);
                return value;
            });
            break;
    }
}

/** Reads `bytes` at `offset` whole; false on a short read or an error. */
bool readFully (int descriptor, std::uint8_t* destination, std::size_t bytes, std::int64_t offset)
{
    std::size_t delivered = 0;
    while (delivered < bytes)
    {
        const auto got = ::pread (descriptor, destination + delivered, bytes - delivered, (off_t) (offset + (std::int64_t) delivered));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        delivered += (std::size_t) got;
    }
    return true;
}
} // namespace

std::optional<LoudnessAudioFileReader::PcmLayout> LoudnessAudioFileReader::findPcmLayout (juce::InputStream& stream, int channels)
{
    if constexpr (std::endian::native != std::endian::little)
        return std::nullopt;

    // The decoder has walked the chunks up to the audio: its "fmt " chunk lies between the RIFF
    // header and the first frame.
    const std::int64_t dataStart = stream.getPosition();
    for (std::int64_t at = 12; at + 8 <= dataStart - 8;)
    {
        std::uint8_t chunk[8];
        if (! stream.setPosition (at) || stream.read (chunk, 8) != 8)
            return std::nullopt;
        const std::uint32_t size = le32 (chunk + 4);
        if (std::memcmp (chunk, "fmt ", 4) != 0)
        {
            at += 8 + (std::int64_t) size + (size & 1);
            continue;
        }
        std::uint8_t body[26] {};
        if (size < 16 || stream.read (body, (int) std::min<std::uint32_t> (size, sizeof (body))) < 16)
            return std::nullopt;
        int tag = (int) le16 (body);
        if (tag == 0xfffe)
            tag = size >= 26 ? (int) le16 (body + 24) : 0; // the sub-format's tag (1 for ambisonic PCM too)
        const int bits = (int) le16 (body + 14);
        PcmLayout layout;
        layout.dataStart = dataStart;
        layout.sampleBytes = (bits + 7) / 8;
        layout.frameBytes = (int) le16 (body + 12);
        layout.floating = tag == 3;
        // 64-bit floats, with their check of the float range, are read in order only.
        const bool supported = (tag == 1 && bits >= 8 && bits <= 32) || (tag == 3 && bits == 32);
        if (! supported || (int) le16 (body + 2) != channels || layout.frameBytes != channels * layout.sampleBytes)
            return std::nullopt;
        return layout;
    }
    return std::nullopt;
}

bool LoudnessAudioFileReader::canReadRanges() const
{
    return pcm.has_value() && decoder != nullptr && descriptor >= 0 && position == 0 && ! rangeFailed.load();
}

bool LoudnessAudioFileReader::failRange()
{
    rangeFailed = true;
    std::lock_guard lock (rangeErrorMutex);
    if (error.isEmpty())
        error = "Audio decoding failed: the file is damaged or shorter than its header announces.";
    return false;
}

bool LoudnessAudioFileReader::readRange (float* const* destination, std::int64_t start, int count)
{
    if (! pcm.has_value() || descriptor < 0 || start < 0 || count < 0 || start > lengthInSamples - count)
        return false;

    const int channels = (int) numChannels;
    const auto frameBytes = (std::size_t) pcm->frameBytes;
    const int framesPerRead = (int) std::max<std::size_t> (1, (std::size_t) readBytes / frameBytes);
    std::vector<std::uint8_t> raw ((std::size_t) headroom + (std::size_t) std::min (count, framesPerRead) * frameBytes);
    std::vector<float*> out (destination, destination + channels);
    for (int done = 0; done < count;)
    {
        const int n = std::min (framesPerRead, count - done);
        if (! readFully (descriptor, raw.data() + headroom, (std::size_t) n * frameBytes,
                         pcm->dataStart + (start + done) * (std::int64_t) frameBytes))
            return failRange();
        if (channels == 2)
            decode<2> (raw.data() + headroom, channels, pcm->sampleBytes, pcm->floating, n, out.data());
        else
            decode<0> (raw.data() + headroom, channels, pcm->sampleBytes, pcm->floating, n, out.data());
        for (auto& channel : out)
            channel += n;
        done += n;
    }
    rangeFrames += count;
    return true;
}
