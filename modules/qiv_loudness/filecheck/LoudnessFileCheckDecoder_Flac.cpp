// FLAC decoder of the file check on libFLAC. The metadata blocks are walked once by their
// headers before the decoder sees them: STREAMINFO must come first with its fixed length,
// every block must fit in the file and the first frame must follow the last block. While
// decoding, every frame must agree with STREAMINFO (channels, bit depth, sample rate) and the
// stream must hold exactly the samples it announces and match its checksum.
#include <qiv_loudness/filecheck/LoudnessFileCheckDecoder.h>

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace LoudnessFileCheck
{
namespace
{
/** The largest block a FLAC frame header can announce (16 bits of block size - 1). */
constexpr unsigned maxFrameSamples = 65536;

struct StreamInfo
{
    unsigned minBlock = 0, maxBlock = 0, sampleRate = 0, channels = 0, bits = 0;
    std::uint64_t totalSamples = 0;
};

std::uint32_t be24 (const std::uint8_t* p) { return ((std::uint32_t) p[0] << 16) | ((std::uint32_t) p[1] << 8) | p[2]; }

/** The STREAMINFO fields; false when they break the format's rules. */
bool parseStreamInfo (const std::uint8_t* p, StreamInfo& info)
{
    info.minBlock = ((unsigned) p[0] << 8) | p[1];
    info.maxBlock = ((unsigned) p[2] << 8) | p[3];
    const auto minFrame = be24 (p + 4), maxFrame = be24 (p + 7);
    std::uint64_t x = 0;
    for (int i = 10; i < 18; ++i)
        x = (x << 8) | p[i];
    info.sampleRate = (unsigned) (x >> 44);
    info.channels = (unsigned) ((x >> 41) & 7u) + 1;
    info.bits = (unsigned) ((x >> 36) & 31u) + 1;
    info.totalSamples = x & 0xfffffffffull;
    return info.minBlock >= 16 && info.maxBlock >= info.minBlock && info.sampleRate > 0 && info.bits >= 4
        && (minFrame == 0 || maxFrame == 0 || minFrame <= maxFrame);
}

/** Walks the metadata blocks by their headers; false when they do not form a FLAC header
    followed by audio frames (or by nothing). */
bool checkMetadata (juce::InputStream& stream, StreamInfo& info)
{
    const std::int64_t fileSize = stream.getTotalLength();
    std::int64_t position = 0;
    std::uint8_t b[10];
    if (! stream.setPosition (0) || stream.read (b, 10) != 10)
        return false;
    if (std::memcmp (b, "ID3", 3) == 0)
    {
        // An ID3v2 tag ahead of the stream: 10 header bytes, the tag, and a footer when flagged.
        const std::int64_t size = ((std::int64_t) (b[6] & 0x7f) << 21) | ((b[7] & 0x7f) << 14) | ((b[8] & 0x7f) << 7) | (b[9] & 0x7f);
        position = 10 + size + ((b[5] & 0x10) != 0 ? 10 : 0);
        if (! stream.setPosition (position) || stream.read (b, 4) != 4)
            return false;
    }
    if (std::memcmp (b, "fLaC", 4) != 0)
        return false;
    position += 4;

    bool first = true, last = false;
    while (! last)
    {
        if (! stream.setPosition (position) || stream.read (b, 4) != 4)
            return false;
        last = (b[0] & 0x80) != 0;
        const int type = b[0] & 0x7f;
        const std::int64_t length = be24 (b + 1);
        if (type == 127 || (first != (type == 0)) || position + 4 + length > fileSize)
            return false;
        if (type == 0)
        {
            std::uint8_t body[34];
            if (length != 34 || stream.read (body, 34) != 34 || ! parseStreamInfo (body, info))
                return false;
        }
        position += 4 + length;
        first = false;
    }

    // A wrong block length lands the walk off the first frame's sync code.
    if (position == fileSize)
        return true;
    return stream.setPosition (position) && stream.read (b, 2) == 2 && b[0] == 0xff && (b[1] & 0xfe) == 0xf8;
}

class FlacDecoder final : public Decoder
{
public:
    FlacDecoder (juce::InputStream& source, const StreamInfo& streamInfo)
        : stream (source), info (streamInfo), announcedSamples (streamInfo.totalSamples)
    {
    }

    ~FlacDecoder() override
    {
        if (decoder != nullptr)
            FLAC__stream_decoder_delete (decoder);
    }

    /** Starts libFLAC on the stream and, when STREAMINFO leaves the length open, counts the
        samples in a first pass. */
    bool start()
    {
        reservoir.assign (info.channels, std::vector<float> (maxFrameSamples));
        decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr || ! stream.setPosition (0))
            return false;
        FLAC__stream_decoder_set_md5_checking (decoder, true);
        if (FLAC__stream_decoder_init_stream (decoder, readCallback, seekCallback, tellCallback, lengthCallback, eofCallback,
                                              writeCallback, metadataCallback, errorCallback, this)
            != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return false;
        if (! FLAC__stream_decoder_process_until_end_of_metadata (decoder) || ! sawStreamInfo || hasFailed())
            return fail (contradicted ? Messages::contradiction : Messages::cannotRead);

        if (info.totalSamples == 0)
        {
            counting = true;
            const bool counted = FLAC__stream_decoder_process_until_end_of_stream (decoder);
            counting = false;
            if (! counted || hasFailed())
                return fail (contradicted ? Messages::contradiction : Messages::decodingFailed);
            info.totalSamples = decodedSamples;
            decodedSamples = 0;
            sawStreamInfo = false;
            if (! FLAC__stream_decoder_reset (decoder) || ! FLAC__stream_decoder_process_until_end_of_metadata (decoder) || ! sawStreamInfo || hasFailed())
                return fail (Messages::decodingFailed);
        }
        frames = (std::int64_t) info.totalSamples;
        sampleRate = info.sampleRate;
        channels = (int) info.channels;
        return true;
    }

    bool decode (float* const* destination, int count) override
    {
        int done = 0;
        while (done < count)
        {
            if (offset < available)
            {
                const int n = std::min (available - offset, count - done);
                for (unsigned c = 0; c < info.channels; ++c)
                    std::copy_n (reservoir[c].data() + offset, n, destination[c] + done);
                offset += n;
                done += n;
                continue;
            }
            offset = available = 0;
            if (FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_END_OF_STREAM)
                return fail (Messages::decodingFailed); // fewer samples than announced
            if (! FLAC__stream_decoder_process_single (decoder) || hasFailed())
                return fail (contradicted ? Messages::contradiction : Messages::decodingFailed);
        }
        return true;
    }

    bool finish() override
    {
        if (offset < available || ! FLAC__stream_decoder_process_until_end_of_stream (decoder) || hasFailed())
            return fail (contradicted || offset < available ? Messages::contradiction : Messages::decodingFailed);
        // Checks the decoded audio against the stream's MD5 signature (when it has one).
        if (! FLAC__stream_decoder_finish (decoder))
            return fail (Messages::decodingFailed);
        return true;
    }

private:
    bool hasFailed() const { return errorSeen || contradicted || readFailed; }

    bool fail (const char* message)
    {
        failure = message;
        return false;
    }

    FLAC__StreamDecoderWriteStatus useFrame (const FLAC__Frame& frame, const FLAC__int32* const buffer[])
    {
        const auto& h = frame.header;
        decodedSamples += h.blocksize;
        if (h.channels != info.channels || h.bits_per_sample != info.bits || h.sample_rate != info.sampleRate
            || h.blocksize > maxFrameSamples || (info.totalSamples != 0 && decodedSamples > info.totalSamples))
        {
            contradicted = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        if (counting)
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;

        const float scale = 1.0f / (float) (1ull << (info.bits - 1));
        for (unsigned c = 0; c < info.channels; ++c)
        {
            float* out = reservoir[c].data();
            for (unsigned i = 0; i < h.blocksize; ++i)
                out[i] = (float) buffer[c][i] * scale;
        }
        offset = 0;
        available = (int) h.blocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static FlacDecoder& self (void* data) { return *static_cast<FlacDecoder*> (data); }

    static FLAC__StreamDecoderReadStatus readCallback (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
    {
        auto& d = self (data);
        const int got = d.stream.read (buffer, (int) std::min<std::size_t> (*bytes, INT_MAX));
        *bytes = (std::size_t) std::max (0, got);
        if (got < 0)
        {
            d.readFailed = true;
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
        }
        return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderSeekStatus seekCallback (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data)
    {
        return offset <= (FLAC__uint64) LLONG_MAX && self (data).stream.setPosition ((juce::int64) offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                                                           : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }

    static FLAC__StreamDecoderTellStatus tellCallback (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data)
    {
        *offset = (FLAC__uint64) self (data).stream.getPosition();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus lengthCallback (const FLAC__StreamDecoder*, FLAC__uint64* length, void* data)
    {
        *length = (FLAC__uint64) self (data).stream.getTotalLength();
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool eofCallback (const FLAC__StreamDecoder*, void* data)
    {
        return self (data).stream.isExhausted();
    }

    static FLAC__StreamDecoderWriteStatus writeCallback (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const buffer[], void* data)
    {
        return self (data).useFrame (*frame, buffer);
    }

    static void metadataCallback (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data)
    {
        auto& d = self (data);
        if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;
        // The header walk read the same block: libFLAC must read the same values.
        const auto& s = metadata->data.stream_info;
        d.sawStreamInfo = true;
        if (s.min_blocksize != d.info.minBlock || s.max_blocksize != d.info.maxBlock || s.sample_rate != d.info.sampleRate
            || s.channels != d.info.channels || s.bits_per_sample != d.info.bits || s.total_samples != d.announcedSamples)
            d.contradicted = true;
    }

    static void errorCallback (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data)
    {
        self (data).errorSeen = true;
    }

    juce::InputStream& stream;
    StreamInfo info;
    const std::uint64_t announcedSamples; ///< STREAMINFO's total; 0 leaves the length open
    FLAC__StreamDecoder* decoder = nullptr;
    std::vector<std::vector<float>> reservoir;
    int offset = 0, available = 0;
    std::uint64_t decodedSamples = 0;
    bool counting = false, sawStreamInfo = false, errorSeen = false, contradicted = false, readFailed = false;
};
} // namespace

std::unique_ptr<Decoder> openFlacDecoder (juce::InputStream& stream, juce::String& failure)
{
    failure = Messages::cannotRead;
    StreamInfo info;
    if (! checkMetadata (stream, info))
        return {};

    auto decoder = std::make_unique<FlacDecoder> (stream, info);
    if (! decoder->start())
    {
        failure = decoder->failure.isNotEmpty() ? decoder->failure : juce::String (Messages::cannotRead);
        return {};
    }

    // The speakers FLAC assigns to each channel count, as WAV channel masks.
    static constexpr std::uint32_t masks[8] = { 0x4, 0x3, 0x7, 0x33, 0x37, 0x3f, 0x70f, 0x63f };
    decoder->channelTypes = channelTypesOfMask (masks[decoder->channels - 1], decoder->channels);
    failure = {};
    return decoder;
}
} // namespace LoudnessFileCheck
