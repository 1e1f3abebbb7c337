// Decoders of the file check: WAV (RIFF, RF64, BW64) and FLAC, told apart by the content. They
// read only what a measurement needs (the format, the audio and the channel positions) and
// skip every metadata chunk unread. Nothing that a header declares is allocated before it has
// been checked against the file's size and the format's bounds; a header that contradicts
// itself or the audio fails the file instead of being guessed around.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace LoudnessFileCheck
{
/** Failure texts of the decoders and the measurement. */
namespace Messages
{
inline constexpr const char* cannotRead = "Could not read the audio file.";
inline constexpr const char* noChannels = "The file has no audio channels.";
inline constexpr const char* tooManyChannels = "The file has more than 64 audio channels.";
inline constexpr const char* decodingFailed = "Audio decoding failed; partial measurements were discarded.";
inline constexpr const char* contradiction = "The audio data contradicts the file's header.";
inline constexpr const char* outOfMemory = "Not enough memory to measure the file.";
inline constexpr const char* sampleTooLarge = "Audio contains a finite sample too large to measure (above +770 dBFS).";
inline constexpr const char* damagedAfterAudio = "The data after the audio does not form chunks: the file is damaged or its audio size is wrong.";
inline constexpr const char* emptyChunks = "The file's chunks are damaged: a long run of empty chunks (a hole in the file?).";
inline constexpr const char* byteRateMismatch = "The file's byte rate does not match its sample rate and frame size: the header is damaged.";
} // namespace Messages

/** A WAV file's sample format, as its "fmt " chunk gives it. */
struct WavFormat
{
    enum class Encoding
    {
        UInt8,
        Int16,
        Int24,
        Int32,
        Float32,
        Float64
    };

    int channels = 0;
    std::uint32_t sampleRate = 0;
    int blockAlign = 0;
    int bytesPerSample = 0;
    Encoding encoding = Encoding::Int16;
    bool hasMask = false;
    std::uint32_t mask = 0;
};

/** Where a WAV file's frames lie and how their samples are encoded. */
struct WavLayout
{
    WavFormat format;
    std::int64_t dataStart = 0; ///< file offset of the first frame
};

/** Converts `count` interleaved frames of `format` at `raw` into one float array per channel:
    each sample is its exact value scaled by a power of two (32-bit integers rounded once to
    float). The byte before `raw` must be readable (a 24-bit sample is loaded with the byte
    before it). False when a 64-bit float is finite but beyond the float range; its place then
    holds 0. */
bool decodeWavFrames (const WavFormat& format, const std::uint8_t* raw, int count, float* const* destination);

/** What a file may declare and still be measured. */
inline constexpr double minSampleRate = 8000.0, maxSampleRate = 384000.0;
inline constexpr int maxChannels = 64;

/** One file's audio, decoded once from its first frame to its last. */
class Decoder
{
public:
    virtual ~Decoder() = default;

    /** As the header gives them; judged by the caller before anything is read. */
    std::int64_t frames = 0;
    double sampleRate = 0.0;
    int channels = 0;
    /** The speaker of every channel in file order; channels without one are discrete. */
    std::vector<juce::AudioChannelSet::ChannelType> channelTypes;
    /** Known from the header alone: the file ends before the audio it announces. */
    bool cutShort = false;
    /** Known from the header alone: what is damaged in the file's structure (empty: nothing).
        The file is refused before any audio is read. */
    juce::String structureFault;

    /** Decodes the next `count` frames (at most the frames left) into one array per channel.
        False when they cannot be decoded or a sample is not finite (a NaN or an infinity, which
        cannot be measured); `failure` then holds the message. */
    bool read (float* const* destination, int count);
    /** After the last frame: false (with `failure`) when more audio follows than the header
        announced or the stream's checksum does not match. */
    virtual bool finish() { return true; }
    /** The layout of a WAV file's audio; none for the other formats. */
    virtual std::optional<WavLayout> getWavLayout() const { return std::nullopt; }

    juce::String failure;

protected:
    /** Decodes as read does, without judging the samples. */
    virtual bool decode (float* const* destination, int count) = 0;
};

/** Why a decoded file cannot be measured, from what its header declares. */
enum class HeaderFault
{
    none,
    noChannels,
    tooManyChannels,
    sampleRate, ///< not a whole number of hertz from minSampleRate to maxSampleRate
    noAudio,    ///< no frames
    cutShort,   ///< the file ends before the audio it announces
    structure   ///< the decoder's structureFault
};

/** The header rule of every reader of audio from outside (the file check, audio-file mode and
    the capture's inputs), applied before anything is allocated for the audio: the first fault
    in the order of the enumeration. */
HeaderFault judgeHeader (const Decoder& decoder);

/** A decoder for the WAV or FLAC content of the stream, read from its start; nullptr with
    the message in `failure` when the content is neither or its header is damaged or not
    supported. The stream must outlive the decoder. */
std::unique_ptr<Decoder> openDecoder (juce::InputStream& stream, juce::String& failure);

/** The speakers of a WAV channel mask for a channel count: the mask's speakers in ascending
    bit order, one per channel, then discrete channels. The surround pair of a layout without
    the other pair is the standard surround pair (5.1 with side or back surrounds); a front
    height pair alone is the top-middle pair of a .2 layout. With no known speaker in the
    mask, one or two channels are mono or stereo. */
std::vector<juce::AudioChannelSet::ChannelType> channelTypesOfMask (std::uint32_t mask, int channels);

/** The layout of a channel list, whose description names the file's layout. */
juce::AudioChannelSet layoutOf (const std::vector<juce::AudioChannelSet::ChannelType>& types);

/** The two decoders that openDecoder chooses from: content starting with "RIFF", "RF64" or
    "BW64", and content starting with "fLaC" (or an ID3v2 tag before it). */
std::unique_ptr<Decoder> openWavDecoder (juce::InputStream& stream, juce::String& failure);
std::unique_ptr<Decoder> openFlacDecoder (juce::InputStream& stream, juce::String& failure);
} // namespace LoudnessFileCheck
