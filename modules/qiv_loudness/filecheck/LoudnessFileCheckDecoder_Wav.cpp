// WAV decoder of the file check: RIFF, RF64 and BW64 with integer PCM of 8 to 32 bits and
// floating-point samples of 32 or 64 bits. Only the "fmt ", "data" and "ds64" chunks are read;
// every other chunk is skipped by its size. Chunks are looked for within the RIFF (or RF64) size
// and the file; a long run of empty chunks is a hole, not a chunk list. After the audio every
// chunk must have a printable ID and end within the file, with at most a pad byte after the
// last one.
#include <qiv_loudness/filecheck/LoudnessFileCheckDecoder.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace LoudnessFileCheck
{
namespace
{
std::uint16_t le16 (const std::uint8_t* p) { return (std::uint16_t) (p[0] | (p[1] << 8)); }
std::uint32_t le32 (const std::uint8_t* p)
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}
std::uint64_t le64 (const std::uint8_t* p) { return (std::uint64_t) le32 (p) | ((std::uint64_t) le32 (p + 4) << 32); }
bool isId (const std::uint8_t* p, const char* id) { return std::memcmp (p, id, 4) == 0; }
/** A chunk ID is four printable ASCII characters. */
bool isChunkId (const std::uint8_t* p)
{
    return std::all_of (p, p + 4, [] (std::uint8_t c) { return c >= 0x20 && c <= 0x7e; });
}

bool readExactly (juce::InputStream& stream, void* destination, int bytes)
{
    return stream.read (destination, bytes) == bytes;
}

using Encoding = WavFormat::Encoding;

// The sub-format GUIDs of WAVE_FORMAT_EXTENSIBLE after their first two bytes (the format tag).
constexpr std::uint8_t standardGuidTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
constexpr std::uint8_t ambisonicPcmGuid[16] = { 0x01, 0x00, 0x00, 0x00, 0x21, 0x07, 0xd3, 0x11, 0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00 };

/** Fills `format` from the body of a "fmt " chunk (`size` bytes, of which the first 40 or
    fewer are given); false for a format that is damaged, contradicts itself or is not PCM or
    floating point. A channel count of 0 or above 64 is reported as it stands. */
bool parseFormat (const std::uint8_t* body, std::uint32_t size, WavFormat& format)
{
    if (size < 16)
        return false;
    int tag = le16 (body);
    const int channels = le16 (body + 2);
    const int blockAlign = le16 (body + 12);
    const int bits = le16 (body + 14);
    int validBits = bits;

    if (tag == 0xfffe)
    {
        if (size < 40 || le16 (body + 16) < 22)
            return false;
        validBits = le16 (body + 18);
        format.hasMask = true;
        format.mask = le32 (body + 20);
        const std::uint8_t* guid = body + 24;
        if (std::memcmp (guid + 2, standardGuidTail, sizeof (standardGuidTail)) == 0)
            tag = le16 (guid);
        else if (std::memcmp (guid, ambisonicPcmGuid, sizeof (ambisonicPcmGuid)) == 0)
            tag = 1;
        else
            return false;
        if (validBits == 0)
            validBits = bits;
        if (validBits > bits)
            return false;
    }

    const bool floating = tag == 3;
    if (tag != 1 && ! floating)
        return false;
    if (floating ? (bits != 32 && bits != 64) : (bits < 8 || bits > 32))
        return false;

    format.channels = channels;
    format.sampleRate = le32 (body + 4);
    format.blockAlign = blockAlign;
    // Samples of a bit depth that is not a multiple of 8 sit left-justified in whole bytes.
    format.bytesPerSample = (bits + 7) / 8;
    if (floating)
        format.encoding = bits == 32 ? Encoding::Float32 : Encoding::Float64;
    else
        format.encoding = format.bytesPerSample == 1 ? Encoding::UInt8
                        : format.bytesPerSample == 2 ? Encoding::Int16
                        : format.bytesPerSample == 3 ? Encoding::Int24
                                                     : Encoding::Int32;

    if (channels < 1 || channels > 64)
        return true;
    return blockAlign == channels * format.bytesPerSample;
}

/** The layout of a plain (not extensible) WAV file by its channel count. */
std::vector<juce::AudioChannelSet::ChannelType> canonicalTypes (int channels)
{
    using CS = juce::AudioChannelSet;
    CS set;
    switch (channels)
    {
        case 1: set = CS::mono(); break;
        case 2: set = CS::stereo(); break;
        case 3: set = CS::createLCR(); break;
        case 4: set = CS::quadraphonic(); break;
        case 5: set = CS::create5point0(); break;
        case 6: set = CS::create5point1(); break;
        case 7: set = CS::create7point0SDDS(); break;
        case 8: set = CS::create7point1SDDS(); break;
        default: set = CS::discreteChannels (channels); break;
    }
    std::vector<CS::ChannelType> types;
    for (const auto type : set.getChannelTypes())
        types.push_back (type);
    return types;
}

/** A little-endian unsigned integer of sizeof (Bits) bytes. */
template <typename Bits>
Bits loadLe (const std::uint8_t* p) noexcept
{
    Bits value = 0;
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy (&value, p, sizeof value);
    else
        for (std::size_t i = 0; i < sizeof value; ++i)
            value = (Bits) (value | (Bits) ((Bits) p[i] << (8 * i)));
    return value;
}

/** The samples of one channel, `stride` bytes apart, converted by `convert` from their first byte. */
template <typename Convert>
void decodeChannel (const std::uint8_t* first, std::size_t stride, int count, float* out, Convert convert)
{
    for (int i = 0; i < count; ++i)
        out[i] = convert (first + (std::size_t) i * stride);
}

template <typename Convert>
void decodeChannels (const std::uint8_t* raw, int channels, int sampleBytes, int count, float* const* destination, Convert convert)
{
    const std::size_t stride = (std::size_t) channels * (std::size_t) sampleBytes;
    for (int c = 0; c < channels; ++c)
        decodeChannel (raw + (std::size_t) c * (std::size_t) sampleBytes, stride, count, destination[c], convert);
}

/** decodeWavFrames for `Channels` channels (0: any count). */
template <int Channels>
bool decodeFrames (const WavFormat& format, const std::uint8_t* raw, int count, float* const* destination)
{
    const int n = Channels > 0 ? Channels : format.channels;
    switch (format.encoding)
    {
        case Encoding::UInt8:
            decodeChannels (raw, n, 1, count, destination, [] (const std::uint8_t* p) { return (float) ((int) p[0] - 128) * (1.0f / 128.0f); });
            break;
        case Encoding::Int16:
            decodeChannels (raw, n, 2, count, destination,
                            [] (const std::uint8_t* p) { return (float) (std::int16_t) loadLe<std::uint16_t> (p) * (1.0f / 32768.0f); });
            break;
        case Encoding::Int24:
            // The three bytes at the top of a 32-bit word read from the byte before them.
            decodeChannels (raw, n, 3, count, destination, [] (const std::uint8_t* p) {
                return (float) (std::int32_t) (loadLe<std::uint32_t> (p - 1) & 0xffffff00u) * (1.0f / 2147483648.0f);
            });
            break;
        case Encoding::Int32:
            decodeChannels (raw, n, 4, count, destination,
                            [] (const std::uint8_t* p) { return (float) (std::int32_t) loadLe<std::uint32_t> (p) * (1.0f / 2147483648.0f); });
            break;
        case Encoding::Float32:
            decodeChannels (raw, n, 4, count, destination, [] (const std::uint8_t* p) { return std::bit_cast<float> (loadLe<std::uint32_t> (p)); });
            break;
        case Encoding::Float64:
        {
            // A finite double beyond the float range is no non-finite sample: it is refused for what it is.
            bool tooLarge = false;
            decodeChannels (raw, n, 8, count, destination, [&tooLarge] (const std::uint8_t* p) {
                const double value = std::bit_cast<double> (loadLe<std::uint64_t> (p));
                if (std::abs (value) <= (double) std::numeric_limits<float>::max() || ! std::isfinite (value))
                    return (float) value;
                tooLarge = true;
                return 0.0f;
            });
            return ! tooLarge;
        }
    }
    return true;
}

class WavDecoder final : public Decoder
{
public:
    WavDecoder (juce::InputStream& source, const WavLayout& l) : stream (source), layout (l) {}

    bool decode (float* const* destination, int count) override
    {
        if (count <= 0)
            return true;
        const auto bytes = (std::size_t) count * (std::size_t) layout.format.blockAlign;
        if (raw.size() < headroom + bytes)
            raw.resize (headroom + bytes);
        if (! readExactly (stream, raw.data() + headroom, (int) bytes))
        {
            failure = Messages::decodingFailed;
            return false;
        }
        if (! decodeWavFrames (layout.format, raw.data() + headroom, count, destination))
        {
            failure = Messages::sampleTooLarge;
            return false;
        }
        return true;
    }

    std::optional<WavLayout> getWavLayout() const override { return layout; }

private:
    /** Room before the bytes read, which decodeWavFrames may load. */
    static constexpr std::size_t headroom = 4;

    juce::InputStream& stream;
    WavLayout layout;
    std::vector<std::uint8_t> raw;
};
} // namespace

bool decodeWavFrames (const WavFormat& format, const std::uint8_t* raw, int count, float* const* destination)
{
    return format.channels == 2 ? decodeFrames<2> (format, raw, count, destination) : decodeFrames<0> (format, raw, count, destination);
}

std::unique_ptr<Decoder> openWavDecoder (juce::InputStream& stream, juce::String& failure)
{
    failure = Messages::cannotRead;
    const std::int64_t fileSize = stream.getTotalLength();
    std::uint8_t header[12];
    if (! stream.setPosition (0) || ! readExactly (stream, header, 12))
        return {};
    const bool rf64 = isId (header, "RF64") || isId (header, "BW64");
    if (! (rf64 || isId (header, "RIFF")) || ! isId (header + 8, "WAVE"))
        return {};

    // Size fields of 0 or 0xFFFFFFFF are left so by writers that cannot seek back (pipes).
    const std::uint32_t riffSize = le32 (header + 4);
    const bool riffSizeUnknown = riffSize == 0 || riffSize == 0xffffffffu;
    std::int64_t position = 12;
    std::uint64_t rf64DataSize = 0;
    // Where the RIFF (or RF64) size says the chunks end.
    std::int64_t declaredEnd = fileSize;
    if (rf64)
    {
        std::uint8_t ds64[8 + 24];
        if (! readExactly (stream, ds64, (int) sizeof (ds64)) || ! isId (ds64, "ds64"))
            return {};
        const std::uint32_t size = le32 (ds64 + 4);
        if (size < 24 || 20 + (std::int64_t) size > fileSize)
            return {};
        rf64DataSize = le64 (ds64 + 16);
        if (const std::uint64_t rf64Size = le64 (ds64 + 8); rf64Size != 0 && rf64Size < (std::uint64_t) fileSize)
            declaredEnd = 8 + (std::int64_t) rf64Size;
        position = 20 + (std::int64_t) size + (size & 1);
    }
    else if (! riffSizeUnknown)
    {
        declaredEnd = 8 + (std::int64_t) riffSize;
    }
    // Only the chunks inside the RIFF size are looked at (a tag may follow it).
    const std::int64_t chunksEnd = std::min (fileSize, declaredEnd);

    WavFormat format;
    bool haveFormat = false, haveData = false, cutShort = false, damagedAfterData = false, walkedToEnd = false;
    std::int64_t dataStart = 0, dataBytes = 0;
    // Zeros read as chunks of size 0: a hole would be walked 8 bytes at a time to its end.
    constexpr int maxEmptyChunksInARow = 64;
    int emptyChunksInARow = 0;
    for (;;)
    {
        if (position + 8 > chunksEnd)
        {
            walkedToEnd = true;
            break;
        }
        std::uint8_t chunk[8];
        if (! stream.setPosition (position) || ! readExactly (stream, chunk, 8))
            return {};
        const std::uint32_t size = le32 (chunk + 4);
        const std::int64_t body = position + 8;
        const std::int64_t next = body + (std::int64_t) size + (size & 1);
        emptyChunksInARow = size == 0 ? emptyChunksInARow + 1 : 0;
        if (emptyChunksInARow > maxEmptyChunksInARow)
        {
            failure = Messages::emptyChunks;
            return {};
        }

        if (isId (chunk, "data"))
        {
            // A second data chunk, or audio ahead of its format.
            if (haveData || ! haveFormat)
                return {};
            haveData = true;
            dataStart = body;
            std::int64_t bytes = size;
            if (rf64 && size == 0xffffffffu)
                bytes = rf64DataSize == 0 || rf64DataSize == ~0ull ? -1 : (std::int64_t) std::min<std::uint64_t> (rf64DataSize, (std::uint64_t) std::numeric_limits<std::int64_t>::max() / 2);
            else if (! rf64 && (size == 0xffffffffu || (size == 0 && riffSizeUnknown)))
                bytes = -1;
            if (bytes < 0)
            {
                dataBytes = fileSize - body; // streamed: the audio runs to the end of the file
                break;
            }
            dataBytes = bytes;
            if (body + bytes > fileSize)
            {
                cutShort = true;
                break;
            }
            position = body + bytes + (bytes & 1);
            continue;
        }

        if (body + (std::int64_t) size > fileSize || (haveData && ! isChunkId (chunk)))
        {
            // After the audio: bytes that do not form chunks are most likely more audio than
            // the data size declares (digital silence reads as chunks of size 0 with NUL IDs).
            if (! haveData)
                return {};
            damagedAfterData = true;
            break;
        }
        if (isId (chunk, "fmt "))
        {
            // A second format, or one after the audio, contradicts the first.
            if (haveFormat || haveData)
                return {};
            std::uint8_t body40[40] {};
            if (! readExactly (stream, body40, (int) std::min<std::uint32_t> (size, 40)) || ! parseFormat (body40, size, format))
                return {};
            // A damaged rate field shows against the byte rate, the rate times the frame size
            // (where the field can hold it).
            if (const auto byteRate = (std::uint64_t) format.sampleRate * (std::uint64_t) format.blockAlign;
                byteRate <= 0xffffffffu && le32 (body40 + 8) != byteRate)
            {
                failure = Messages::byteRateMismatch;
                return {};
            }
            haveFormat = true;
        }
        position = next;
    }
    if (! haveData)
        return {};
    // Fewer bytes than a chunk header after the last chunk, beyond a pad byte.
    if (walkedToEnd && chunksEnd - position > 1)
        damagedAfterData = true;

    auto decoder = std::make_unique<WavDecoder> (stream, WavLayout { format, dataStart });
    decoder->sampleRate = (double) format.sampleRate;
    decoder->channels = format.channels;
    decoder->cutShort = cutShort;
    if (damagedAfterData)
        decoder->structureFault = Messages::damagedAfterAudio;
    if (format.channels >= 1 && format.channels <= 64)
    {
        decoder->frames = dataBytes / format.blockAlign;
        decoder->channelTypes = format.hasMask ? channelTypesOfMask (format.mask, format.channels) : canonicalTypes (format.channels);
    }
    if (! stream.setPosition (dataStart))
        return {};
    failure = {};
    return decoder;
}
} // namespace LoudnessFileCheck
