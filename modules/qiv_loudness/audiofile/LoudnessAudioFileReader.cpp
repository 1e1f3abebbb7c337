#include <qiv_loudness/audiofile/LoudnessAudioFileReader.h>

#include <qiv_loudness/filecheck/CheckedInputStream.h>
#include <qiv_loudness/filecheck/LoudnessFileCheckDecoder.h>
#include <common/util/PluginPaths.h>

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <vector>

namespace
{
using LoudnessFileCheck::CheckedInputStream;
using LoudnessFileCheck::Decoder;
namespace Messages = LoudnessFileCheck::Messages;

bool startsWith (const std::uint8_t* bytes, const char* id) { return std::memcmp (bytes, id, 4) == 0; }

//==============================================================================
/** The largest Ogg page: 27 header bytes, 255 lacing values and 255 segments of 255 bytes. */
constexpr std::int64_t maxOggPage = 27 + 255 + 255 * 255;

/** Whether the stream's last page is whole, ends the file and closes the logical stream. A file
    cut short ends inside a page or on one that does not close its stream. */
bool oggEndsWithClosingPage (juce::InputStream& stream)
{
    const std::int64_t size = stream.getTotalLength();
    const std::int64_t start = std::max<std::int64_t> (0, size - maxOggPage);
    std::vector<std::uint8_t> tail ((std::size_t) (size - start));
    if (tail.size() < 27 || ! stream.setPosition (start) || stream.read (tail.data(), (int) tail.size()) != (int) tail.size())
        return false;

    for (std::size_t at = tail.size() - 27 + 1; at-- > 0;)
    {
        const auto* page = tail.data() + at;
        if (! startsWith (page, "OggS") || page[4] != 0)
            continue;
        const std::size_t segments = page[26];
        if (at + 27 + segments > tail.size())
            continue;
        std::size_t body = 0;
        for (std::size_t s = 0; s < segments; ++s)
            body += page[27 + s];
        if (at + 27 + segments + body == tail.size())
            return (page[5] & 0x04) != 0; // end of stream
    }
    return false;
}

/** Ogg Vorbis through libvorbisfile, on the checked stream. Every link must have the first
    link's rate and channels, the decoded audio must be as long as the stream's granule positions
    say, and a hole in the data fails the read. */
class VorbisDecoder final : public Decoder
{
public:
    explicit VorbisDecoder (juce::InputStream& source) : stream (source) {}

    ~VorbisDecoder() override
    {
        if (opened)
            ov_clear (&file);
    }

    bool open()
    {
        if (! oggEndsWithClosingPage (stream))
        {
            failure = "The Ogg stream is cut short: the file ends before its last page.";
            return false;
        }
        failure = Messages::cannotRead;
        if (! stream.setPosition (0))
            return false;
        const ov_callbacks callbacks { readCallback, seekCallback, nullptr, tellCallback };
        if (ov_open_callbacks (this, &file, nullptr, 0, callbacks) != 0)
            return false;
        opened = true;

        const auto* info = ov_info (&file, -1);
        const ogg_int64_t total = ov_pcm_total (&file, -1);
        if (info == nullptr || total < 0)
            return false;
        for (long link = 0; link < ov_streams (&file); ++link)
        {
            const auto* other = ov_info (&file, (int) link);
            if (other == nullptr || other->channels != info->channels || other->rate != info->rate)
            {
                failure = "The Ogg stream changes its channels or sample rate.";
                return false;
            }
        }
        channels = info->channels;
        sampleRate = (double) info->rate;
        frames = (std::int64_t) total;
        if (channels < 1 || channels > LoudnessFileCheck::maxChannels)
        {
            failure = {};
            return true; // refused by its channel count: no speaker list for it
        }
        // The layout lists its speakers in the toolkit's order: each channel of the stream goes
        // to the place of its speaker.
        const auto streamTypes = vorbisChannelTypes (channels);
        const auto set = LoudnessFileCheck::layoutOf (streamTypes);
        for (const auto type : set.getChannelTypes())
            channelTypes.push_back (type);
        for (const auto type : streamTypes)
            place.push_back (std::max (0, set.getChannelIndexForType (type)));
        failure = {};
        return true;
    }

    bool decode (float* const* destination, int count) override
    {
        int done = 0;
        while (done < count)
        {
            float** pcm = nullptr;
            int link = 0;
            const long got = ov_read_float (&file, &pcm, count - done, &link);
            if (got <= 0 || got > count - done || pcm == nullptr)
            {
                failure = got == 0 ? "The Ogg stream ends before the length its pages give." : Messages::decodingFailed;
                return false;
            }
            for (int c = 0; c < channels; ++c)
                std::copy_n (pcm[c], got, destination[place[(std::size_t) c]] + done);
            done += (int) got;
        }
        decoded += count;
        return true;
    }

    bool finish() override
    {
        float** pcm = nullptr;
        int link = 0;
        if (decoded != frames || ov_read_float (&file, &pcm, 1, &link) != 0)
        {
            failure = Messages::contradiction;
            return false;
        }
        return true;
    }

private:
    /** The speakers of Vorbis channel mapping family 0, in stream order. */
    static std::vector<juce::AudioChannelSet::ChannelType> vorbisChannelTypes (int count)
    {
        using CS = juce::AudioChannelSet;
        switch (count)
        {
            case 1: return { CS::centre };
            case 2: return { CS::left, CS::right };
            case 3: return { CS::left, CS::centre, CS::right };
            case 4: return { CS::left, CS::right, CS::leftSurround, CS::rightSurround };
            case 5: return { CS::left, CS::centre, CS::right, CS::leftSurround, CS::rightSurround };
            case 6: return { CS::left, CS::centre, CS::right, CS::leftSurround, CS::rightSurround, CS::LFE };
            case 7: return { CS::left, CS::centre, CS::right, CS::leftSurroundSide, CS::rightSurroundSide, CS::centreSurround, CS::LFE };
            case 8:
                return { CS::left, CS::centre, CS::right, CS::leftSurroundSide, CS::rightSurroundSide, CS::leftSurroundRear,
                         CS::rightSurroundRear, CS::LFE };
            default:
            {
                std::vector<CS::ChannelType> types;
                for (int c = 0; c < count; ++c)
                    types.push_back ((CS::ChannelType) (CS::discreteChannel0 + c));
                return types;
            }
        }
    }

    static VorbisDecoder& self (void* data) { return *static_cast<VorbisDecoder*> (data); }

    static size_t readCallback (void* destination, size_t size, size_t count, void* data)
    {
        const auto bytes = std::min<std::size_t> (size * count, INT_MAX);
        const int got = self (data).stream.read (destination, (int) bytes);
        return size == 0 ? 0 : (std::size_t) std::max (0, got) / size;
    }

    static int seekCallback (void* data, ogg_int64_t offset, int whence)
    {
        auto& s = self (data).stream;
        const std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s.getPosition()
                                                                              : s.getTotalLength();
        if (offset > LLONG_MAX - base || base + offset < 0)
            return -1;
        return s.setPosition (base + offset) ? 0 : -1;
    }

    static long tellCallback (void* data) { return (long) self (data).stream.getPosition(); }

    juce::InputStream& stream;
    OggVorbis_File file {};
    std::vector<int> place; ///< by stream channel, the channel it is read into
    bool opened = false;
    std::int64_t decoded = 0;
};

//==============================================================================
/** What an AIFF file's COMM and SSND chunks declare, read from its own bytes: the toolkit's reader
    takes the frame count down to what the SSND chunk's size allows (counting the chunk's own
    eight bytes as audio), keeps only the whole hertz of the rate and never weighs a chunk
    against the file's size. */
struct AiffHeader
{
    std::int64_t frames = 0;     ///< as the COMM chunk gives them
    double sampleRate = 0.0;     ///< exactly, from the 80-bit extended value
    std::int64_t soundBytes = 0; ///< the bytes of audio the SSND chunk holds, after its offset
    bool soundPastEnd = false;   ///< the SSND chunk claims bytes the file does not hold
    bool repeated = false;       ///< a second COMM or SSND chunk
    bool found = false;          ///< both chunks seen
};

AiffHeader readAiffHeader (juce::InputStream& stream)
{
    AiffHeader header;
    const std::int64_t fileSize = stream.getTotalLength();
    const auto be = [] (const std::uint8_t* b, int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | b[i];
        return v;
    };
    bool haveComm = false, haveSound = false;
    for (std::int64_t at = 12; at + 8 <= fileSize;)
    {
        std::uint8_t chunk[8] {};
        if (! stream.setPosition (at) || stream.read (chunk, 8) != 8)
            break;
        const auto size = (std::int64_t) be (chunk + 4, 4);
        const auto body = at + 8;
        if (startsWith (chunk, "COMM"))
        {
            std::uint8_t comm[18] {};
            header.repeated |= haveComm;
            if (! haveComm && size >= 18 && stream.read (comm, 18) == 18)
            {
                header.frames = (std::int64_t) be (comm + 2, 4);
                const auto exponent = (int) (be (comm + 8, 2) & 0x7fff);
                const auto mantissa = be (comm + 10, 8);
                header.sampleRate = ((comm[8] & 0x80) != 0 ? -1.0 : 1.0) * std::ldexp ((double) mantissa, exponent - 16383 - 63);
            }
            haveComm = true;
        }
        else if (startsWith (chunk, "SSND"))
        {
            std::uint8_t offset[4] {};
            header.repeated |= haveSound;
            if (! haveSound)
            {
                header.soundPastEnd = body + size > fileSize;
                header.soundBytes = stream.read (offset, 4) == 4 ? std::max<std::int64_t> (0, size - 8 - (std::int64_t) be (offset, 4)) : 0;
            }
            haveSound = true;
        }
        at = body + size + (size & 1);
    }
    header.found = haveComm && haveSound;
    return header;
}

//==============================================================================
/** AIFF and AIFF-C (uncompressed) through the toolkit's reader, whose header has been judged
    against the file's size. */
class AiffDecoder final : public Decoder
{
public:
    AiffDecoder (std::unique_ptr<juce::AudioFormatReader> r, const AiffHeader& header) : reader (std::move (r))
    {
        channels = (int) reader->numChannels;
        sampleRate = header.sampleRate;
        frames = header.frames;
        const auto frameBytes = (std::int64_t) reader->numChannels * (std::int64_t) ((reader->bitsPerSample + 7) / 8);
        cutShort = header.soundPastEnd || frames > header.soundBytes / std::max<std::int64_t> (1, frameBytes)
                || frames != reader->lengthInSamples;
        if (header.repeated)
            structureFault = Messages::contradiction;
        for (const auto type : reader->getChannelLayout().getChannelTypes())
            channelTypes.push_back (type);
    }

    bool decode (float* const* destination, int count) override
    {
        if (! reader->read (destination, channels, position, count))
        {
            failure = Messages::decodingFailed;
            return false;
        }
        position += count;
        return true;
    }

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::int64_t position = 0;
};

/** Why the header rule refuses the decoder's file, in words of loading it; empty when it does not. */
juce::String refusalOf (const Decoder& decoder)
{
    using LoudnessFileCheck::HeaderFault;
    switch (LoudnessFileCheck::judgeHeader (decoder))
    {
        case HeaderFault::none: break;
        case HeaderFault::noChannels: return Messages::noChannels;
        case HeaderFault::tooManyChannels: return Messages::tooManyChannels;
        case HeaderFault::sampleRate:
        {
            const auto rate = decoder.sampleRate;
            return "Unsupported sample rate: "
                 + (std::abs (rate) < 1.0e15 && rate == std::floor (rate) ? juce::String ((juce::int64) rate) : juce::String (rate)) + " Hz (8-384 kHz).";
        }
        case HeaderFault::noAudio: return "The file holds no audio.";
        case HeaderFault::cutShort: return "The file is shorter than the audio its header announces.";
        case HeaderFault::structure: return decoder.structureFault;
    }
    return {};
}
} // namespace

//==============================================================================
LoudnessAudioFileReader::LoudnessAudioFileReader (const juce::File& file)
    : PluginAudioFileData::CheckedReader (nullptr, "Checked audio file")
{
    openDecoder (file);
    if (error.isNotEmpty())
        return;

    // What the header declares is judged by the file check's rule before anything is allocated for it.
    if (const auto refusal = refusalOf (*decoder); refusal.isNotEmpty())
    {
        refuse (refusal);
        return;
    }

    numChannels = (unsigned int) decoder->channels;
    lengthInSamples = decoder->frames;
    sampleRate = decoder->sampleRate;
    bitsPerSample = 32;
    usesFloatingPointData = true;
    layout = LoudnessFileCheck::layoutOf (decoder->channelTypes);
}

LoudnessAudioFileReader::~LoudnessAudioFileReader()
{
    // The decoders read from the stream the base class owns.
    decoder.reset();
}

bool LoudnessAudioFileReader::refuse (const juce::String& message)
{
    // The decoders' text speaks of measurements; here nothing is loaded.
    error = message == Messages::decodingFailed ? juce::String ("Audio decoding failed: the file is damaged or shorter than its header announces.")
                                                : message;
    decoder.reset();
    return false;
}

void LoudnessAudioFileReader::openDecoder (const juce::File& file)
{
    struct stat info {};
    const auto path = systemPath (file.getFullPathName());
    if (::stat (path.c_str(), &info) != 0)
        return (void) refuse ("Failed to read file: it does not exist.");
    // A FIFO, device or folder may block or never end: only regular files are read.
    if (! S_ISREG (info.st_mode))
        return (void) refuse ("Only regular files can be loaded.");

    auto stream = std::make_unique<CheckedInputStream> (file);
    if (! stream->openedOk())
        return (void) refuse (Messages::cannotRead);

    std::uint8_t head[12] {};
    const int got = stream->read (head, (int) sizeof (head));
    const bool wav = got >= 12 && (startsWith (head, "RIFF") || startsWith (head, "RF64") || startsWith (head, "BW64"));
    const bool flac = got >= 4 && (startsWith (head, "fLaC") || std::memcmp (head, "ID3", 3) == 0);
    const bool ogg = got >= 4 && startsWith (head, "OggS");
    const bool aiff = got >= 12 && startsWith (head, "FORM") && (startsWith (head + 8, "AIFF") || startsWith (head + 8, "AIFC"));
    const juce::String unsupported = "Failed to read file (unsupported file type?)";

    if (wav || flac)
    {
        juce::String failure;
        decoder = LoudnessFileCheck::openDecoder (*stream, failure);
        if (decoder == nullptr)
            return (void) refuse (failure.isNotEmpty() ? failure : unsupported);
        if (wav)
        {
            pcm = rangeLayout (*decoder);
            descriptor = stream->getDescriptor();
        }
        input = stream.release();
        return;
    }
    if (ogg)
    {
        auto vorbis = std::make_unique<VorbisDecoder> (*stream);
        if (! vorbis->open())
            return (void) refuse (vorbis->failure.isNotEmpty() ? vorbis->failure : unsupported);
        decoder = std::move (vorbis);
        input = stream.release();
        return;
    }
    if (aiff)
    {
        const std::int64_t fileSize = stream->getTotalLength();
        const auto header = readAiffHeader (*stream);
        stream->setPosition (0);
        std::unique_ptr<juce::AudioFormatReader> reader (juce::AiffAudioFormat().createReaderFor (stream.release(), true));
        if (reader == nullptr)
            return (void) refuse (unsupported);
        // Judged before the toolkit lists speakers for it (it has none past 64 channels).
        if (reader->numChannels < 1)
            return (void) refuse (Messages::noChannels);
        if (reader->numChannels > (unsigned) maxChannels)
            return (void) refuse (Messages::tooManyChannels);
        // The toolkit decodes samples of 8, 16, 24 or 32 bits (floats of 32): any other size it
        // takes for a frame size whose samples it never writes (0 bits: no frames at all).
        if (const auto bits = reader->bitsPerSample;
            reader->usesFloatingPointData ? bits != 32 : (bits != 8 && bits != 16 && bits != 24 && bits != 32))
            return (void) refuse ("Unsupported sample format: " + juce::String (bits) + " bits per sample"
                                  + (reader->usesFloatingPointData ? " (floats of 32 bits)." : " (8, 16, 24 or 32)."));
        // Uncompressed frames: the audio the header announces must fit in the file.
        const auto frameBytes = (std::int64_t) reader->numChannels * (std::int64_t) ((reader->bitsPerSample + 7) / 8);
        if (reader->lengthInSamples > 0 && (frameBytes <= 0 || reader->lengthInSamples > fileSize / frameBytes))
            return (void) refuse ("The file is shorter than the audio its header announces.");
        if (! header.found)
            return (void) refuse (unsupported);
        decoder = std::make_unique<AiffDecoder> (std::move (reader), header);
        return;
    }
    refuse (unsupported);
}

bool LoudnessAudioFileReader::readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                                           juce::int64 startSampleInFile, int numSamples)
{
    if (decoder == nullptr || numSamples < 0)
        return false;
    // The decoders read forward only.
    if (startSampleInFile != position || numSamples > lengthInSamples - position)
        return refuse ("The file can only be read from its start to its end.");
    if (numSamples == 0)
        return true;

    const int channels = (int) numChannels;
    std::vector<float> scratch;
    std::vector<float*> destination ((std::size_t) channels, nullptr);
    for (int c = 0; c < channels; ++c)
    {
        if (c < numDestChannels && destSamples[c] != nullptr)
        {
            destination[(std::size_t) c] = reinterpret_cast<float*> (destSamples[c]) + startOffsetInDestBuffer;
            continue;
        }
        if (scratch.empty())
            scratch.resize ((std::size_t) numSamples);
        destination[(std::size_t) c] = scratch.data(); // a channel nobody asked for
    }

    if (! decoder->read (destination.data(), numSamples))
        return refuse (decoder->failure.isNotEmpty() ? decoder->failure : juce::String (Messages::decodingFailed));
    position += numSamples;
    return true;
}

bool LoudnessAudioFileReader::finish()
{
    if (decoder == nullptr)
        return false;
    if (position + rangeFrames.load() != lengthInSamples || ! decoder->finish())
        return refuse (decoder->failure.isNotEmpty() ? decoder->failure : juce::String (Messages::decodingFailed));
    return true;
}
