/*
 * Tests how whole audio files are loaded into a float buffer and how playback maps file channels
 * to output channels. RampReader acts as a file of any claimed size. It writes a value into each
 * sample that encodes its channel and position, so every buffer slot can be checked exactly, and
 * it can count its reads and fail from a chosen frame onward. The size checks run first
 * (checkSize, then takeReaderProperties) and must refuse bad or oversized files before anything is
 * allocated. readSamples then fills a buffer padded to whole blocks, reporting progress through a
 * callback that can cancel. Last, makeChannelMap and setFormat turn a pair of layouts into one
 * source index per output channel.
 */
#include <common/audiofile/PluginAudioFileData.h>
#include <common/audiofile/PluginAudioFilePlaybackState.h>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace
{
// One GiB in bytes, 2^30; the limits below are multiples of it, so 4 * gib is 4294967296 bytes.
constexpr std::int64_t gib = std::int64_t (1) << 30;

/** A reader of any claimed size whose sample i of channel c is (c + 1) * 1000 + i (as float). */
class RampReader : public juce::AudioFormatReader
{
public:
    // The base reader gets no input stream, so every sample comes from the readSamples override
    // below; the protected format fields are set directly to describe 32-bit float data.
    RampReader (int channels, juce::int64 frames, double rate = 48000.0) : juce::AudioFormatReader (nullptr, "Ramp")
    {
        numChannels = (unsigned int) channels;
        lengthInSamples = frames;
        sampleRate = rate;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    // The dest slots are int pointers, but usesFloatingPointData is set, so float bit patterns are
    // copied in with memcpy; channel pointers that are null are skipped. Example: channel 1, start
    // 256, i 3 gives 2 * 1000 + 259 = 2259.
    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int count) override
    {
        // Counts every call, including ones that fail, so the cancel test can tell how many blocks
        // were actually read.
        ++reads;
        // -1 turns failure off; otherwise any block starting at or after failAt fails, so with
        // failAt 5000 and 1000-frame blocks the sixth block fails.
        if (failAt >= 0 && start >= failAt)
            return false;
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
                for (int i = 0; i < count; ++i)
                {
                    // The values in these tests stay far below 2^24, where a float holds every
                    // integer exactly, so the later equality checks need no tolerance.
                    const float v = (float) ((c + 1) * 1000 + start + i);
                    std::memcpy (dest[c] + offset + i, &v, sizeof (float));
                }
        return true;
    }

    int reads = 0;
    juce::int64 failAt = -1;
};
} // namespace

//==============================================================================
TEST (PluginAudioFileData, RefusesFilesThatDoNotFitBeforeAllocating)
{
    // One size case: words is text the returned error must contain, and fits says whether the
    // error is empty.
    struct Case
    {
        juce::int64 channels, length;
        std::int64_t limit;
        bool fits;
        const char* words;
    };
    const std::int64_t intMax = std::numeric_limits<int>::max();
    // The length rows use a 64 GiB limit so that only the length rule decides. With blocks of
    // 1024, intMax - 1024 = 2147482623 pads up to 2097151 * 1024 = 2147482624, which fits in an
    // int, while intMax pads to 2147483648, which does not. The byte rows work out as 8 * 2^27 * 4
    // bytes = 2^32, exactly 4 GiB.
    const Case cases[] = {
        { 2, 48000, 4 * gib, true, "" },
        { 0, 0, 4 * gib, true, "" },
        // The low 32 bits of this length are 1000: it must not pass as a short file.
        { 2, (juce::int64 (1) << 32) + 1000, 64 * gib, false, "too long" },
        { 1, intMax, 64 * gib, false, "too long" },
        { 1, intMax - 1024, 64 * gib, true, "" },
        // 8 channels of 2^27 frames are exactly 4 GiB of floats; one block more is too much.
        { 8, juce::int64 (1) << 27, 4 * gib, true, "" },
        { 8, (juce::int64 (1) << 27) + 1, 4 * gib, false, "too large" },
        { 2, 48000, 1000, false, "too large" },
        { -1, 10, 4 * gib, false, "invalid" },
    };
    for (const auto& c : cases)
    {
        // Labels any failure inside this iteration with its channels x length.
        SCOPED_TRACE (juce::String (c.channels) + " x " + juce::String (c.length));
        // The third argument is the block size; an empty result means the file fits, otherwise it
        // is the message that explains why not.
        const auto error = PluginAudioFileData::checkSize (c.channels, c.length, 1024, c.limit);
        EXPECT_EQ (error.isEmpty(), c.fits) << error;
        EXPECT_TRUE (error.contains (c.words)) << error;
    }

    // takeReaderProperties refuses the same way and leaves the data as it was.
    PluginAudioFileData data;
    // Preset values, so the refusal below can be shown to leave them untouched.
    data.channelCount = 3;
    data.length = 77;
    // The reader only claims this size; refusing must happen before any sample is read or any
    // buffer is sized.
    RampReader huge (2, (juce::int64 (1) << 32) + 1000);
    EXPECT_TRUE (data.takeReaderProperties (huge, 512).contains ("too long"));
    EXPECT_EQ (data.channelCount, 3);
    EXPECT_EQ (data.length, 77);
    EXPECT_EQ (data.sampleBuffer.getNumSamples(), 0);

    // Six channels with no further information; the layout check below expects 5.1 to be derived
    // from that count.
    RampReader fits (6, 1000, 96000.0);
    EXPECT_TRUE (data.takeReaderProperties (fits, 512).isEmpty());
    EXPECT_EQ (data.channelCount, 6);
    EXPECT_EQ (data.length, 1000);
    EXPECT_EQ (data.sampleRate, 96000.0);
    ASSERT_TRUE (data.layout.has_value());
    EXPECT_EQ (*data.layout, juce::AudioChannelSet::create5point1());

    // The limit never exceeds 4 GiB of samples.
    EXPECT_GT (PluginAudioFileData::getMemoryLimitBytes(), 0);
    EXPECT_LE (PluginAudioFileData::getMemoryLimitBytes(), 4 * gib);
}

// Each case gives a length, a block size and the padded length expected: 1000 frames in 256-frame
// blocks make 4 blocks, or 1024 frames, and an empty file stays empty.
TEST (PluginAudioFileData, ReadsWholeBlocksPaddedWithSilence)
{
    struct Case
    {
        int length, blockSize, padded;
    };
    const Case cases[] = { { 1000, 256, 1024 }, { 1024, 256, 1024 }, { 1, 512, 512 }, { 0, 512, 0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.length) + " in blocks of " + juce::String (c.blockSize));
        RampReader reader (2, c.length);
        PluginAudioFileData data;
        ASSERT_TRUE (data.takeReaderProperties (reader, c.blockSize).isEmpty());
        // Leaves a larger buffer with a marker at frame 4000, so the read must resize to the
        // padded length and must not keep old content in the tail.
        data.sampleBuffer.setSize (2, 4096); // stale content from an earlier file
        data.sampleBuffer.applyGain (0.0f);
        data.sampleBuffer.setSample (1, 4000, 5.0f);

        std::vector<double> fractions;
        // The progress callback receives a fraction; returning true lets reading go on.
        ASSERT_TRUE (data.readSamples (reader, c.blockSize, [&] (double f) { fractions.push_back (f); return true; }));
        ASSERT_EQ (data.sampleBuffer.getNumSamples(), c.padded);
        EXPECT_EQ (PluginAudioFileData::paddedLength (c.length, c.blockSize), c.padded);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < c.padded; ++i)
                ASSERT_EQ (data.sampleBuffer.getSample (ch, i), i < c.length ? (float) ((ch + 1) * 1000 + i) : 0.0f)
                    << "channel " << ch << " sample " << i;
        // One progress report per block, which is the length divided by the block size rounded up:
        // 1000 / 256 gives 4, and 0 frames give none.
        EXPECT_EQ ((int) fractions.size(), (c.length + c.blockSize - 1) / c.blockSize);
        if (! fractions.empty())
        {
            EXPECT_EQ (fractions.front(), 0.0);
        }
    }
}

TEST (PluginAudioFileData, StopsOnCancelAndOnReadFailure)
{
    RampReader reader (1, 10000);
    PluginAudioFileData data;
    ASSERT_TRUE (data.takeReaderProperties (reader, 1000).isEmpty());

    int calls = 0;
    // The callback allows the first two calls and refuses the third. Only two reads happen, so the
    // callback runs before each block is read, and a refusal makes readSamples return false.
    EXPECT_FALSE (data.readSamples (reader, 1000, [&] (double) { return ++calls < 3; }));
    EXPECT_EQ (calls, 3);
    EXPECT_EQ (reader.reads, 2);

    // Blocks starting at 0 through 4000 succeed and the one at 5000 fails; an empty callback is
    // accepted.
    reader.failAt = 5000;
    EXPECT_FALSE (data.readSamples (reader, 1000, {}));

    // Nothing to read with: no block size or no channels.
    EXPECT_FALSE (data.readSamples (reader, 0, {}));
    data.channelCount = 0;
    EXPECT_FALSE (data.readSamples (reader, 1000, {}));
}

//==============================================================================
TEST (PluginAudioFilePlaybackState, ChannelMapFollowsTheLayouts)
{
    using Set = juce::AudioChannelSet;
    // A map entry that stands for mixing all file channels into one output rather than copying a
    // single one.
    constexpr int down = PluginAudioFilePlaybackState::downmix;
    struct Case
    {
        const char* name;
        std::optional<Set> playback, file;
        int fileChannels;
        std::vector<int> map;
    };
    // The map has one entry per output channel, naming the file channel it plays, or -1 for
    // silence. Extra file channels are dropped; a missing playback layout gives the identity over
    // the file's channels, and an unknown file layout gives the identity over the output's.
    const Case cases[] = {
        { "equal stereo", Set::stereo(), Set::stereo(), 2, { 0, 1 } },
        { "mono file, stereo out", Set::stereo(), Set::mono(), 1, { 0, 0 } },
        { "stereo file, mono out", Set::mono(), Set::stereo(), 2, { down } },
        { "5.1 file, stereo out", Set::stereo(), Set::create5point1(), 6, { 0, 1 } },
        { "stereo file, 5.1 out", Set::create5point1(), Set::stereo(), 2, { 0, 1, -1, -1, -1, -1 } },
        { "no playback layout", std::nullopt, Set::create5point1(), 6, { 0, 1, 2, 3, 4, 5 } },
        { "unknown file layout", Set::stereo(), std::nullopt, 2, { 0, 1 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (PluginAudioFilePlaybackState::makeChannelMap (c.playback, c.file, c.fileChannels), c.map);
    }

    PluginAudioFilePlaybackState state;
    // Arguments are the playback layout, the file layout, the rate and the file's channel count;
    // the stored map matches what makeChannelMap gives for mono into stereo.
    state.setFormat (Set::stereo(), Set::mono(), 44100.0, 1);
    EXPECT_EQ (state.getProcessingRate(), 44100.0);
    EXPECT_EQ (state.getPlaybackLayout(), Set::stereo());
    EXPECT_EQ (state.getChannelMap(), (std::vector<int> { 0, 0 }));
}
