// What the product registers for a "--unit-tests" run: the null test, the framework's suites and
// the product's suites in their fixed order (the SQLite test inside the queueing call, the others
// on the pool), run in-process from a folder without the generated assets, where exactly the tests
// that read them fail, with their texts, leaving nothing in the temporary folder; the fixtures
// the tests keep there; and the product test fixture's fixed configuration. The full run beside
// the assets is the standalone program's (StandaloneSelfTestsTest.cpp).
#include <qiv_loudness/LoudnessTest/LoudnessTest.h>

#include "AudioFileBytes.h"
#include "TempFolder.h"
#include "TemporaryFolderScope.h"
#include "TestRunnerSupport.h"

#include <common/processor/PluginAudioProcessor.h>
#include <common/processor/PluginStateFile.h>
#include <common/util/PluginPendingFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

TEST (LoudnessSelfTests, TheRegisteredTestsRunInTheirFixedOrderAndOnlyThoseThatReadTheAssetsNeedThem)
{
    qiv::test::TempFolder folder, temporaries;
    const qiv::test::CommandLineScope options ({ "--unit-tests", "--test-thread-count=2",
                                                 "--test-junit-path=" + folder.file ("report.xml").getFullPathName().toStdString() });
    // The product's suites read their assets below the working directory, which has none here.
    const auto previousFolder = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (folder.folder.setAsCurrentWorkingDirectory());
    qiv::test::RecordingRunner runner;
    bool finished = false;
    {
        // The run's temporary files are its own: none is left.
        const qiv::test::TemporaryFolderScope scope (temporaries.folder);
        LoudnessTest::startTests (&runner);
        runner.setTestsQueued();
        finished = runner.waitUntilFinished (170000);
    }
    previousFolder.setAsCurrentWorkingDirectory();
    ASSERT_TRUE (finished);
    EXPECT_EQ (qiv::test::namesBelow (temporaries.folder), std::vector<std::string>());

    const std::vector<std::pair<std::string, std::string>> expected {
        { "Null test", "Null" },
        { "SQLite test", "SQLite" },
        { "Qiv Common", "Common parameter reset exclusions" },
        { "Qiv Common", "Common registered parameter reset coverage" },
        { "Qiv Common", "Common audio processor state" },
        { "Qiv Common", "Common running statistics" },
        { "Qiv Common", "Common plugin window pool" },
        { "Qiv Common", "Common ramp crossfade" },
        { "Qiv Common", "Common update feed parsing" },
        { "EBUR128 Library", "Ebur128Test" },
        { "LoudnessMeter", "FileCheckProfileTest" },
        { "LoudnessMeter", "FileCheckMeasurementTest" },
        { "LoudnessMeter", "FileCheckReferenceTest" },
        { "LoudnessMeter", "FileCheckLayoutTest" },
        { "LoudnessMeter", "FileCheckFailureTest" },
        { "LoudnessMeter", "LoudnessChannelLayoutTest" },
        { "LoudnessMeter", "LoudnessMeterTest" },
        { "LoudnessMeter", "MeterPeakRatioTest" },
        { "LoudnessTimeline", "LoudnessTimeline" },
        { "Blocksize test", "Blocksize-base" },
        { "Blocksize test (ms)", "Blocksize-ms" },
        { "Blocksize test (beats)", "Blocksize-beats" },
        { "Latency", "Latency" },
        { "Discontinuity", "Discontinuity" },
        { "AudioProcessorState", "AudioProcessorState" },
    };
    // The tests that read the assets, with the start of their failure text.
    const std::map<std::string, std::string> needAssets {
        { "Ebur128Test", "Test failure: m_reader != nullptr\n" },
        { "LoudnessMeterTest", "Test failure: m_reader->numChannels == InputChannelCount\n" },
        { "Blocksize-base", "Test failure: readFileUnchanged(pink_noise_5s)\n" },
    };
    const auto queued = runner.getQueued();
    ASSERT_EQ (queued.size(), expected.size());
    const auto results = runner.getResults();
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        const auto& [suite, test] = expected[i];
        EXPECT_EQ (queued[i].suite, suite);
        EXPECT_EQ (queued[i].test, test);
        // Only the SQLite test runs on the queueing thread.
        EXPECT_EQ (queued[i].startedOn == std::this_thread::get_id(), test == "SQLite") << test;
        const auto& record = results.at (suite).at (test);
        const auto asset = needAssets.find (test);
        if (asset == needAssets.end())
            EXPECT_TRUE (record.passed) << suite << " :: " << test << ": " << record.message;
        else
            EXPECT_TRUE (! record.passed && record.message.starts_with (asset->second)) << test << ": " << record.message;
    }
    EXPECT_EQ (runner.getExitCode(), 1);
    EXPECT_NE (folder.file ("report.xml").loadFileAsString().indexOf (R"(tests="25" failures="3")"), -1);
}

namespace
{
/** Both assets as `bytes`: each of the three tests that read them (Ebur128Test, LoudnessMeterTest,
    Blocksize-base) fails with a text that begins with its entry of `failures`. */
void expectTheAssetReadersToFail (const qiv::test::Bytes& bytes, const std::array<std::string, 3>& failures)
{
    qiv::test::TempFolder folder;
    for (const char* asset : { pink_noise_5s, drum_loop })
    {
        const auto file = folder.file (asset);
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
    }

    const auto previousFolder = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (folder.folder.setAsCurrentWorkingDirectory());
    const std::pair<std::string, std::string> readers[] {
        { "EBUR128 Library", "Ebur128Test" },
        { "LoudnessMeter", "LoudnessMeterTest" },
        { "Blocksize test", "Blocksize-base" },
    };
    for (std::size_t i = 0; i < std::size (readers); ++i)
    {
        const auto& [suite, test] = readers[i];
        const qiv::test::CommandLineScope options ({ "--unit-tests", "--test-substr=" + test,
                                                     "--test-junit-path=" + folder.file ("report.xml").getFullPathName().toStdString() });
        qiv::test::RecordingRunner runner;
        LoudnessTest::startTests (&runner);
        runner.setTestsQueued();
        ASSERT_TRUE (runner.waitUntilFinished()) << test;
        const auto record = runner.getResults().at (suite).at (test);
        EXPECT_FALSE (record.passed) << test;
        EXPECT_TRUE (record.message.starts_with (failures[i])) << test << ": " << record.message;
    }
    previousFolder.setAsCurrentWorkingDirectory();
}
} // namespace

TEST (LoudnessSelfTests, AnAssetThatAnnouncesMoreAudioThanItHoldsIsRefusedAsNoAsset)
{
    // RF64 headers declare 64-bit lengths: here 2^32 + 64 frames, of which 64 are in the file;
    // read into 32 bits, that length would be a short file the tests accept, and taken as it
    // stands it would have them allocate for all of it. The reader judges the header against
    // the file first: each test fails as without its asset.
    qiv::test::WavFormat format;
    format.rate = 44100;
    constexpr std::uint64_t declaredFrames = (std::uint64_t (1) << 32) + 64;
    qiv::test::Bytes ds64;
    qiv::test::putLe (ds64, std::uint64_t (1) << 40, 8);
    qiv::test::putLe (ds64, declaredFrames * 4, 8);
    qiv::test::putLe (ds64, declaredFrames, 8);
    qiv::test::putLe (ds64, 0, 4);
    const auto data = qiv::test::encodeSamples (std::vector<float> (2 * 64, 0.25f), format);
    const auto bytes = qiv::test::riffFile (
        { qiv::test::chunk ("ds64", ds64), qiv::test::chunk ("fmt ", format.body()), qiv::test::chunk ("data", data, 0xffffffffu) },
        0xffffffffu, "RF64");
    expectTheAssetReadersToFail (bytes, { "Test failure: m_reader != nullptr\n", "Test failure: m_reader->numChannels == InputChannelCount\n",
                                          "Test failure: readFileUnchanged(pink_noise_5s)\n" });
}

// A float file of the assets' length and layout whose samples are NaN and infinities is no audio
// to measure: the reader refuses it, and the tests fail instead of passing on what the meters
// make of it.
TEST (LoudnessSelfTests, AnAssetOfNaNAndInfinitiesFailsTheTestsThatReadIt)
{
    qiv::test::WavFormat format;
    format.tag = 3;
    format.bits = 32;
    format.rate = 44100;
    std::vector<float> samples (2 * 220500);
    constexpr float values[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity() };
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = values[i % 3];
    const std::string failure = "Test failure: m_reader->read(&inputBuffer, 0, L, 0, true, true)\n";
    expectTheAssetReadersToFail (qiv::test::wavFile (format, samples),
                                 { "Test failure: m_reader->read(&inputBuffer, 0, length, 0, true, true) && m_reader->finish()\n", failure, failure });
}

TEST (LoudnessSelfTests, TheFixtureHasItsFixedConfiguration)
{
    const LoudnessTest fixture (19);
    EXPECT_EQ (fixture.getTestIndex(), 19);
    EXPECT_EQ (fixture.getSampleRate(), 44100.0f);
    EXPECT_EQ (fixture.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), 0);
    EXPECT_EQ (fixture.getBlockSizeSamples(), 1024);
    for (const auto kind : loudnessTypeVisitOrder)
    {
        EXPECT_EQ (fixture.getSourceMin (kind), -70.0f) << kind;
        EXPECT_EQ (fixture.getTargetMax (kind), 0.0f) << kind;
    }
    for (int algorithm = 0; algorithm < LOUDNESS_ALGORITHM_COUNT; ++algorithm)
        EXPECT_FALSE (fixture.getBool (LoudnessParams::enableIndex ((LoudnessAlgorithmType) algorithm))) << algorithm;
    EXPECT_FLOAT_EQ (fixture.getFloat (PLUGIN_PARAM_FLOAT_ATTACK_MS), 1000.0f / 44100.0f);
    EXPECT_EQ (fixture.getInt (PLUGIN_PARAM_INT_LOOKAHEAD_MODE_V2), 1);
    EXPECT_EQ (fixture.getInt (PLUGIN_PARAM_INT_METER_TYPE_V2), 7);
    EXPECT_EQ (fixture.getFloat (PLUGIN_PARAM_FLOAT_SHORT_TERM_WINDOW_MS), 3000.0f);
    EXPECT_EQ (fixture.getInt (PLUGIN_PARAM_INT_TIMING_MODE_V3), 1);
    EXPECT_FALSE (fixture.jumpOnReset());
    EXPECT_FALSE (fixture.jumpOnDiscontinuity());
}

namespace
{
/** The names a signal's removal came to, in its order; each removed as the handler removes it. */
std::vector<std::string> namesRemoved;

void removeAndRecord (const char* path) noexcept
{
    namesRemoved.emplace_back (path);
    if (::unlink (path) != 0)
        ::rmdir (path); // a folder: only an empty one
}
} // namespace

// A self test's fixture is the run's own from its making to the end of its holder, whatever the
// code under test did with it: wrote it through its descriptor, moved a new file over its name
// through replaceBy (as every writer commits a file), or removed it. It goes with its holder, and a signal that
// ends the process before removes it too; a file that another program keeps under the
// fixture's name in the temporary folder is never touched. Before, the fixture that a state file
// save replaced was taken for another's and left.
TEST (LoudnessSelfTests, AFixtureLeavesNothingWhateverTheTestDidWithItAndAnothersFileStays)
{
    using Fixture = PluginTest::ScopedTemporaryFile;
    const std::pair<const char*, std::function<bool (Fixture&)>> uses[] {
        { "written", [] (Fixture& fixture) { return fixture.replaceWithData ("state", 5); } },
        { "replaced by a state file save",
          [] (Fixture& fixture) {
              const auto processor = PluginAudioProcessor::createGeneric();
              return fixture.replaceBy ([&processor] (const juce::File& file) {
                  return PluginStateFile::saveProcessorState (*processor, file).wasOk();
              });
          } },
        { "removed", [] (Fixture& fixture) { return fixture.file.deleteFile(); } },
    };
    for (const auto& [use, act] : uses)
        for (const bool bySignal : { false, true })
        {
            SCOPED_TRACE (std::string (use) + (bySignal ? ", then a signal" : ", then the holder's end"));
            qiv::test::TempFolder temporaries;
            const auto anothers = temporaries.file ("qiv-fixture.preset");
            ASSERT_TRUE (anothers.replaceWithText ("another program's"));
            const qiv::test::TemporaryFolderScope scope (temporaries.folder);
            {
                Fixture fixture ("qiv-fixture", ".preset");
                ASSERT_TRUE (fixture.file.isAChildOf (temporaries.folder));
                EXPECT_EQ (fixture.file.getFileExtension(), ".preset");
                EXPECT_NE (fixture.file, anothers);
                ASSERT_TRUE (act (fixture));
                if (bySignal)
                {
                    namesRemoved.clear();
                    PluginPendingFile::removeAll (removeAndRecord);
                    EXPECT_EQ (std::count (namesRemoved.begin(), namesRemoved.end(), anothers.getFullPathName().toStdString()), 0);
                    EXPECT_EQ (qiv::test::namesBelow (temporaries.folder), std::vector<std::string> { "qiv-fixture.preset" });
                }
            }
            EXPECT_EQ (qiv::test::namesBelow (temporaries.folder), std::vector<std::string> { "qiv-fixture.preset" });
            EXPECT_EQ (anothers.loadFileAsString(), "another program's");
        }
}
