/*
 * Tests how the channel layout affects the measurements. A lone tone in one named speaker channel
 * of a 5.1 or 5.1.4 file gives integrated loudness according to that channel's weight: surround
 * channels weigh more, height channels match the front, and the LFE is left out. RMS and peaks do
 * not depend on which channel carries the tone. Twelve-channel files, read as discrete channels,
 * must count every channel like a front channel. The layout description must also reach the JSON
 * report.
 */
#include "FileCheckFixtures.h"
#include <qiv_loudness/filecheck/LoudnessFileCheckReports.h>

#include <gtest/gtest.h>

#include <cmath>

namespace Check = LoudnessFileCheck;
using qiv::test::FixtureFolder;
using qiv::test::TestAudioFormat;

namespace
{
/** 4 s at 48 kHz in a layout, silent except one channel type carrying a 997 Hz tone at 0.1. */
Check::Result measureToneIn (const FixtureFolder& folder, const juce::AudioChannelSet& layout, juce::AudioChannelSet::ChannelType type)
{
    // 192000 frames is 4 s at 48 kHz; clearing the buffer leaves every channel except the chosen
    // one as digital silence.
    juce::AudioBuffer<float> buffer (layout.size(), 192000);
    buffer.clear();
    qiv::test::fillSine (buffer, layout.getChannelIndexForType (type), 48000, 997.0, 0.1);
    const auto file = folder.file ("layout.wav");
    // ADD_FAILURE is used instead of ASSERT because gtest's fatal assertions cannot return from a
    // function that returns a value.
    if (! qiv::test::writeAudioFile (file, buffer, 48000, TestAudioFormat::wav24, layout))
        ADD_FAILURE() << "fixture not written";
    return Check::measure (file);
}
} // namespace

TEST (LoudnessFileCheckLayout, SurroundHeightAndLfeWeights)
{
    using CS = juce::AudioChannelSet;
    FixtureFolder folder;
    const auto left = measureToneIn (folder, CS::create5point1(), CS::left);
    const auto leftSurround = measureToneIn (folder, CS::create5point1(), CS::leftSurround);
    const auto lfe = measureToneIn (folder, CS::create5point1(), CS::LFE);
    const auto height = measureToneIn (folder, CS::create5point1point4(), CS::topFrontLeft);

    ASSERT_EQ (left.state, Check::ScanState::Complete);
    EXPECT_EQ (left.channels, 6);
    EXPECT_EQ (left.layout, CS::create5point1().getDescription());
    ASSERT_EQ (height.state, Check::ScanState::Complete);
    EXPECT_EQ (height.channels, 10);
    EXPECT_NE (height.layout, left.layout);
    EXPECT_EQ (height.layout, CS::create5point1point4().getDescription());

    // A surround channel weighs 1.41 in power, so the same tone reads 10·log10(1.41) ≈ 1.49 LU
    // louder than in the left front channel.
    EXPECT_NEAR (leftSurround.values[Check::Integrated] - left.values[Check::Integrated], 10.0 * std::log10 (1.41), 0.05);
    // A top front height channel counts like a front channel, so its loudness matches the left
    // channel's.
    EXPECT_NEAR (height.values[Check::Integrated], left.values[Check::Integrated], 0.05);

    ASSERT_EQ (lfe.state, Check::ScanState::Complete);
    // The LFE is left out of loudness, so a tone only in the LFE leaves integrated loudness and
    // LRA undefined, as silence would. RMS and true peak still see the tone.
    EXPECT_TRUE (std::isnan (lfe.values[Check::Integrated]));
    EXPECT_TRUE (std::isnan (lfe.values[Check::Lra]));
    EXPECT_TRUE (std::isfinite (lfe.values[Check::Rms]));
    EXPECT_TRUE (std::isfinite (lfe.values[Check::TruePeak]));
    // RMS and peaks do not weigh channels: the same tone in any channel reads the same.
    EXPECT_NEAR (lfe.values[Check::Rms], left.values[Check::Rms], 1e-6);
    EXPECT_NEAR (leftSurround.values[Check::SamplePeak], left.values[Check::SamplePeak], 1e-6);

    // The first built-in profile is used here only to produce a report; the check is that the
    // layout text appears unchanged in the JSON tree.
    const auto tree = Check::json ({ left }, Check::builtInProfiles().front());
    EXPECT_EQ (tree["files"][0]["layout"].toString(), left.layout);
}

TEST (LoudnessFileCheckLayout, ChannelsWithoutSpeakerPositionCountLikeFrontChannels)
{
    // Twelve channels have no WAV speaker layout: the reader reports discrete channels, which
    // must not drop out of the loudness (an integrated value of NaN for an audible file).
    using CS = juce::AudioChannelSet;
    FixtureFolder folder;
    const auto front = measureToneIn (folder, CS::create5point1(), CS::left);
    // The first, a middle and the last of the twelve channels.
    for (const int channel : { 0, 5, 11 })
    {
        juce::AudioBuffer<float> buffer (12, 192000);
        buffer.clear();
        qiv::test::fillSine (buffer, channel, 48000, 997.0, 0.1);
        const auto file = folder.file ("discrete.wav");
        ASSERT_TRUE (qiv::test::writeAudioFile (file, buffer, 48000));
        const auto result = Check::measure (file);
        ASSERT_EQ (result.state, Check::ScanState::Complete);
        EXPECT_EQ (result.layout, CS::discreteChannels (12).getDescription());
        EXPECT_NEAR (result.values[Check::Integrated], front.values[Check::Integrated], 0.05) << "channel " << channel;
    }
}
