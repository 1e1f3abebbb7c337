// Reading a WAV file's frames by range: positioned reads of whole frames into a small buffer of
// the thread's own, decoded from there into the destination arrays by the file check's
// conversion, so that both give the same floats bit for bit.
#include <qiv_loudness/audiofile/LoudnessAudioFileReader.h>

#include <qiv_loudness/filecheck/LoudnessFileCheckDecoder.h>

#include <algorithm>
#include <cerrno>
#include <unistd.h>
#include <vector>

namespace
{
/** Bytes read and decoded at a time: stays in the core's cache between the read and the decode. */
constexpr int readBytes = 192 << 10;
/** Room before the bytes read, which the decoding may load. */
constexpr int headroom = 4;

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

std::optional<LoudnessFileCheck::WavLayout> LoudnessAudioFileReader::rangeLayout (const LoudnessFileCheck::Decoder& decoder)
{
    auto layout = decoder.getWavLayout();
    // 64-bit floats, with their check of the float range, are read in order only.
    if (! layout.has_value() || layout->format.encoding == LoudnessFileCheck::WavFormat::Encoding::Float64
        || layout->format.blockAlign != layout->format.channels * layout->format.bytesPerSample)
        return std::nullopt;
    return layout;
}

bool LoudnessAudioFileReader::canReadRanges() const
{
    return pcm.has_value() && decoder != nullptr && descriptor >= 0 && position == 0 && ! rangeFailed.load();
}

bool LoudnessAudioFileReader::failRange (const char* message)
{
    rangeFailed = true;
    std::lock_guard lock (rangeErrorMutex);
    if (error.isEmpty())
        error = message;
    return false;
}

bool LoudnessAudioFileReader::readRange (float* const* destination, std::int64_t start, int count)
{
    if (! pcm.has_value() || descriptor < 0 || start < 0 || count < 0 || start > lengthInSamples - count)
        return false;

    const int channels = (int) numChannels;
    const auto frameBytes = (std::size_t) pcm->format.blockAlign;
    const int framesPerRead = (int) std::max<std::size_t> (1, (std::size_t) readBytes / frameBytes);
    std::vector<std::uint8_t> raw ((std::size_t) headroom + (std::size_t) std::min (count, framesPerRead) * frameBytes);
    std::vector<float*> out (destination, destination + channels);
    for (int done = 0; done < count;)
    {
        const int n = std::min (framesPerRead, count - done);
        if (! readFully (descriptor, raw.data() + headroom, (std::size_t) n * frameBytes,
                         pcm->dataStart + (start + done) * (std::int64_t) frameBytes))
            return failRange ("Audio decoding failed: the file is damaged or shorter than its header announces.");
        LoudnessFileCheck::decodeWavFrames (pcm->format, raw.data() + headroom, n, out.data());
        // As the decoders' in-order reads judge them.
        if (! PluginAudioFileData::allFinite (out.data(), channels, 0, n))
            return failRange (PluginAudioFileData::nonFiniteSample);
        for (auto& channel : out)
            channel += n;
        done += n;
    }
    rangeFrames += count;
    return true;
}
