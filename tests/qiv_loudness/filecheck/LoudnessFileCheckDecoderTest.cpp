// The file check's WAV and FLAC decoders on broken, hostile and unusual-but-valid files: each
// ends in its failure message, or in a complete measurement equal to that of a clean file.
#include "FileCheckFixtures.h"
#include "HostileAudioCases.h"
#include <qiv_loudness/filecheck/LoudnessFileCheckDecoder.h>
#include <common/util/PluginPaths.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <unistd.h>

namespace Check = LoudnessFileCheck;
using qiv::test::FixtureFolder;

namespace
{
juce::File writeBytes (const juce::File& file, const qiv::test::Bytes& bytes)
{
    file.replaceWithData (bytes.data(), bytes.size());
    return file;
}

void expectSameMeasurement (const Check::Result& result, const Check::Result& reference, double tolerance)
{
    EXPECT_EQ (result.frames, reference.frames);
    EXPECT_EQ (result.channels, reference.channels);
    EXPECT_EQ (result.sampleRate, reference.sampleRate);
    EXPECT_EQ (result.layout, reference.layout);
    for (int m = 0; m < Check::numMetrics; ++m)
    {
        const double value = result.values[(std::size_t) m], expected = reference.values[(std::size_t) m];
        EXPECT_TRUE (std::isfinite (value)) << Check::metricName ((Check::Metric) m);
        EXPECT_NEAR (value, expected, tolerance) << Check::metricName ((Check::Metric) m);
    }
}
} // namespace

TEST (LoudnessFileCheckDecoder, HostileAndUnusualFilesEndInTheirOutcome)
{
    FixtureFolder folder;
    std::map<std::string, Check::Result> complete;
    for (const auto& c : qiv::test::hostileAudioCases())
    {
        const auto fileName = c.name + "." + c.extension;
        SCOPED_TRACE (fileName);
        const auto file = writeBytes (folder.file (fileName), c.bytes);
        // Processor time, not wall time: a loaded machine must not fail a file that is measured in
        // bounded work.
        const auto started = std::clock();
        const auto result = Check::measure (file);
        EXPECT_LT (double (std::clock() - started) / CLOCKS_PER_SEC, 10.0) << "measured in bounded time";

        if (! c.message.empty())
        {
            EXPECT_EQ (result.state, Check::ScanState::Failed);
            EXPECT_EQ (result.message, juce::String (c.message));
            for (const double v : result.values)
                EXPECT_TRUE (std::isnan (v));
            continue;
        }
        ASSERT_EQ (result.state, Check::ScanState::Complete) << result.message;
        complete[fileName] = result;
        if (! c.sameAs.empty())
        {
            ASSERT_EQ (complete.count (c.sameAs), 1u) << c.sameAs;
            expectSameMeasurement (result, complete[c.sameAs], c.tolerance);
        }
    }
}

// A header, then a hole of 2 GiB (sparse: no disk is used). Its zeros read as chunks of size 0,
// which were walked 8 bytes at a time to the end before the file was refused for holding no
// audio.
TEST (LoudnessFileCheckDecoder, AHoleAfterTheHeaderIsRefusedAsARunOfEmptyChunks)
{
    FixtureFolder folder;
    constexpr std::int64_t size = std::int64_t (2) << 30;
    const auto file = writeBytes (folder.file ("hole.wav"),
                                  qiv::test::riffFile ({ qiv::test::chunk ("fmt ", qiv::test::WavFormat().body()) }, (std::uint32_t) (size - 8)));
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) size), 0);
    const auto result = Check::measure (file);
    EXPECT_EQ (result.state, Check::ScanState::Failed);
    EXPECT_EQ (result.message, juce::String (qiv::test::hostileCaseTexts::emptyChunks));
}

TEST (LoudnessFileCheckDecoder, WavChannelMasksNameTheirLayouts)
{
    // The masks writers use for the common layouts, and what the file check calls them.
    struct Case
    {
        std::uint32_t mask;
        int channels;
        const char* layout;
    };
    const std::vector<Case> cases {
        { 0x4, 1, "Mono" },
        { 0x3, 2, "Stereo" },
        { 0x0, 2, "Stereo" },
        { 0x3f, 6, "5.1 Surround" },        // back surrounds
        { 0x60f, 6, "5.1 Surround" },       // side surrounds
        { 0x63f, 8, "7.1 Surround" },
        { 0x503f, 8, "5.1.2 Surround" },
        { 0x560f, 8, "5.1.2 Surround" },
        { 0x563f, 10, "7.1.2 Surround" },
        { 0x2d03f, 10, "5.1.4 Surround" },
        { 0x2d63f, 12, "7.1.4 Surround" },
        { 0x0, 3, "Discrete #3" },
        { 0x80000000u, 2, "Stereo" },
    };
    FixtureFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String::toHexString ((juce::int64) c.mask) + ", " + juce::String (c.channels) + " channels");
        EXPECT_EQ (Check::layoutOf (Check::channelTypesOfMask (c.mask, c.channels)).getDescription(), juce::String (c.layout));

        qiv::test::WavFormat format;
        format.tag = 0xfffe;
        format.channels = c.channels;
        format.mask = c.mask;
        const auto result = Check::measure (writeBytes (folder.file ("layout.wav"), qiv::test::wavFile (format, qiv::test::caseTone (c.channels, 4800))));
        ASSERT_EQ (result.state, Check::ScanState::Complete) << result.message;
        EXPECT_EQ (result.layout, juce::String (c.layout));
    }
}

TEST (LoudnessFileCheckDecoder, SurroundWeightsFollowTheSpeakersInFileOrder)
{
    // In a 7.1 file the back pair comes before the side pair; BS.1770 weighs the side pair
    // (+-90 degrees) by 1.41 and the back pair (+-135 degrees) by 1.0. A 5.1 file's surrounds
    // weigh 1.41 whether the mask calls them side or back.
    using CS = juce::AudioChannelSet;
    struct Case
    {
        std::uint32_t mask;
        int channels;
        int toneChannel;
        double weightDb;
    };
    const double surround = 10.0 * std::log10 (1.41);
    const std::vector<Case> cases {
        { 0x63f, 8, 0, 0.0 },
        { 0x63f, 8, 4, 0.0 },
        { 0x63f, 8, 6, surround },
        { 0x3f, 6, 4, surround },
        { 0x60f, 6, 4, surround },
    };
    EXPECT_EQ (Check::channelTypesOfMask (0x63f, 8), (std::vector<CS::ChannelType> { CS::left, CS::right, CS::centre, CS::LFE, CS::leftSurroundRear,
                                                                                     CS::rightSurroundRear, CS::leftSurroundSide, CS::rightSurroundSide }));
    FixtureFolder folder;
    double front = 0.0;
    for (const auto& c : cases)
    {
        std::vector<float> samples ((std::size_t) c.channels * 192000, 0.0f);
        const auto mono = qiv::test::caseTone (1);
        for (std::size_t i = 0; i < mono.size(); ++i)
            samples[i * (std::size_t) c.channels + (std::size_t) c.toneChannel] = mono[i];
        qiv::test::WavFormat format;
        format.tag = 0xfffe;
        format.channels = c.channels;
        format.mask = c.mask;
        const auto result = Check::measure (writeBytes (folder.file ("weights.wav"), qiv::test::wavFile (format, samples)));
        ASSERT_EQ (result.state, Check::ScanState::Complete) << result.message;
        if (c.toneChannel == 0)
            front = result.values[Check::Integrated];
        else
            EXPECT_NEAR (result.values[Check::Integrated] - front, c.weightDb, 0.01) << "mask " << c.mask << ", channel " << c.toneChannel;
    }
}

TEST (LoudnessFileCheckDecoder, SpecialFilesFailAtOnceAndNamesAreBytes)
{
    FixtureFolder folder;
    const auto tone = qiv::test::wavFile (qiv::test::WavFormat(), qiv::test::caseTone (2));

    const auto directory = folder.file ("folder.wav");
    ASSERT_TRUE (directory.createDirectory().wasOk());
    const auto fifo = folder.file ("fifo.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto device = folder.file ("zero.wav");
    ASSERT_EQ (::symlink ("/dev/zero", device.getFullPathName().toRawUTF8()), 0);
    for (const auto& special : { directory, fifo, device })
    {
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const auto result = Check::measure (special);
        EXPECT_EQ (result.message, "Could not read the audio file.") << special.getFileName();
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 2000.0) << special.getFileName();
    }

    // A Latin-1 byte and a trailing blank: the name is carried as text and opened as the same bytes.
    const std::string latin1 = folder.root().getFullPathName().toStdString() + "/caf\xe9.wav";
    const auto name = pathFromBytes (latin1.data(), latin1.size());
    EXPECT_EQ (systemPath (name), latin1);
    if (auto* out = std::fopen (latin1.c_str(), "wb"))
    {
        std::fwrite (tone.data(), 1, tone.size(), out);
        std::fclose (out);
    }
    EXPECT_FALSE (juce::File (name).existsAsFile()) << "the toolkit looks for other bytes";
    const auto latinResult = Check::measure (juce::File (name));
    EXPECT_EQ (latinResult.state, Check::ScanState::Complete) << latinResult.message;
    ::unlink (latin1.c_str());

    const auto blank = folder.file ("tone.wav ");
    writeBytes (blank, tone);
    EXPECT_EQ (Check::measure (blank).state, Check::ScanState::Complete);
}

TEST (LoudnessFileCheckDecoder, PathBytesRoundTrip)
{
    const std::vector<std::string> names {
        "plain.wav",
        "caf\xc3\xa9.wav",
        "caf\xe9.wav",
        "\xff\xfe.flac",
        "a\xed\xa0\x80.wav" /* encoded surrogate */,
        "\xc0\xaf overlong.wav",
        "\xf4\x90\x80\x80 beyond.wav",
        "cut \xe2\x82",
        "\xf0\x9f\x8e\xb5.wav",
    };
    for (const auto& bytes : names)
        EXPECT_EQ (systemPath (pathFromBytes (bytes.data(), bytes.size())), bytes);
    EXPECT_EQ (pathFromBytes ("caf\xc3\xa9", 5), juce::String (juce::CharPointer_UTF8 ("caf\xc3\xa9")));
}
