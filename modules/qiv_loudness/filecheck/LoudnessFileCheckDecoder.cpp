/*
 * Opens a WAV or FLAC decoder by the stream's first bytes, judges what its header declares, and
 * wraps every format's decode with a check that each sample is finite. A caller opens a decoder,
 * passes it to judgeHeader, and only then reads. The mask helpers turn a WAV channel mask into
 * speaker types and a layout.
 */
#include <qiv_loudness/filecheck/LoudnessFileCheckDecoder.h>

#include <common/audiofile/PluginAudioFileData.h>

#include <cmath>
#include <cstring>

namespace LoudnessFileCheck
{
bool Decoder::read (float* const* destination, int count)
{
    if (! decode (destination, count))
        return false;
    // The samples are checked after decoding, so a NaN or an infinity fails the read with
    // nonFiniteSample instead of reaching the measurement.
    if (PluginAudioFileData::allFinite (destination, channels, 0, count))
        return true;
    failure = PluginAudioFileData::nonFiniteSample;
    return false;
}

HeaderFault judgeHeader (const Decoder& decoder)
{
    if (decoder.channels < 1)
        return HeaderFault::noChannels;
    if (decoder.channels > maxChannels)
        return HeaderFault::tooManyChannels;
    // The negated range test also refuses a NaN rate, because every comparison with NaN is false;
    // 44100.5 fails the whole-number test.
    if (! (decoder.sampleRate >= minSampleRate && decoder.sampleRate <= maxSampleRate) || decoder.sampleRate != std::floor (decoder.sampleRate))
        return HeaderFault::sampleRate;
    // A zero frame count is reported as noAudio even when the file is cut short; a negative count
    // counts as cutShort.
    if (decoder.frames == 0)
        return HeaderFault::noAudio;
    if (decoder.cutShort || decoder.frames < 0)
        return HeaderFault::cutShort;
    if (decoder.structureFault.isNotEmpty())
        return HeaderFault::structure;
    return HeaderFault::none;
}

std::unique_ptr<Decoder> openDecoder (juce::InputStream& stream, juce::String& failure)
{
    // Set first so that every early return carries the cannot-read message; the format openers may
    // replace it.
    failure = Messages::cannotRead;
    char start[4] {};
    if (! stream.setPosition (0) || stream.read (start, 4) != 4)
        return {};
    if (std::memcmp (start, "RIFF", 4) == 0 || std::memcmp (start, "RF64", 4) == 0 || std::memcmp (start, "BW64", 4) == 0)
        return openWavDecoder (stream, failure);
    // Only three bytes are compared for an ID3 tag, whose fourth byte is not part of the tag name.
    if (std::memcmp (start, "fLaC", 4) == 0 || std::memcmp (start, "ID3", 3) == 0)
        return openFlacDecoder (stream, failure);
    return {};
}

std::vector<juce::AudioChannelSet::ChannelType> channelTypesOfMask (std::uint32_t mask, int channels)
{
    using CS = juce::AudioChannelSet;
    const auto has = [mask] (int bit) { return (mask >> bit & 1u) != 0; };
    // With both surround pairs present, bits 4 and 5 become the rear pair and bits 9 and 10 the
    // side pair; either pair alone is the plain surround pair.
    const bool backPair = has (4) || has (5);
    const bool sidePair = has (9) || has (10);
    const bool frontHeightOnly = has (12) && has (14) && ! has (11) && ! has (13) && ! has (15) && ! has (16) && ! has (17);

    // Speaker bits 0 to 17 of the mask; the bits above are reserved and name no speaker.
    const CS::ChannelType bitTypes[18] = {
        CS::left, CS::right, CS::centre, CS::LFE,
        backPair && sidePair ? CS::leftSurroundRear : CS::leftSurround,
        backPair && sidePair ? CS::rightSurroundRear : CS::rightSurround,
        CS::leftCentre, CS::rightCentre, CS::centreSurround,
        backPair && sidePair ? CS::leftSurroundSide : CS::leftSurround,
        backPair && sidePair ? CS::rightSurroundSide : CS::rightSurround,
        CS::topMiddle,
        frontHeightOnly ? CS::topSideLeft : CS::topFrontLeft,
        CS::topFrontCentre,
        frontHeightOnly ? CS::topSideRight : CS::topFrontRight,
        CS::topRearLeft, CS::topRearCentre, CS::topRearRight
    };

    std::vector<CS::ChannelType> types;
    types.reserve ((std::size_t) std::max (0, channels));
    // Stops at the channel count, so mask 0x3F with 2 channels gives only left and right.
    for (int bit = 0; bit < 18 && (int) types.size() < channels; ++bit)
        if (has (bit))
            types.push_back (bitTypes[bit]);

    if (types.empty() && channels <= 2)
    {
        for (const auto type : CS::canonicalChannelSet (channels).getChannelTypes())
            types.push_back (type);
        return types;
    }
    // Channels left over are numbered discretely; mask 0x3 with 4 channels gives left, right,
    // discrete 0 and discrete 1.
    for (int k = 0; (int) types.size() < channels; ++k)
        types.push_back (static_cast<CS::ChannelType> (CS::discreteChannel0 + k));
    return types;
}

juce::AudioChannelSet layoutOf (const std::vector<juce::AudioChannelSet::ChannelType>& types)
{
    juce::AudioChannelSet layout;
    for (const auto type : types)
        layout.addChannel (type);
    return layout;
}
} // namespace LoudnessFileCheck
