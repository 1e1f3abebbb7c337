// What the product registers for a "--unit-tests" run: the null test and the framework's suites
// in their fixed order (the SQLite test inside the queueing call, the others on the pool), all of
// them passing on this build, and the product test fixture's fixed configuration.
#include <qiv_loudness/LoudnessTest/LoudnessTest.h>

#include "TempFolder.h"
#include "TestRunnerSupport.h"

#include <gtest/gtest.h>

TEST (LoudnessSelfTests, TheRegisteredTestsRunInTheirFixedOrderAndPass)
{
    qiv::test::TempFolder folder;
    const qiv::test::CommandLineScope options ({ "--unit-tests", "--test-thread-count=2",
                                                 "--test-junit-path=" + folder.file ("report.xml").getFullPathName().toStdString() });
    qiv::test::RecordingRunner runner;
    LoudnessTest::startTests (&runner);
    runner.setTestsQueued();
    ASSERT_TRUE (runner.waitUntilFinished());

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
        EXPECT_TRUE (record.passed) << suite << " :: " << test << ": " << record.message;
    }
    EXPECT_EQ (runner.getExitCode(), 0);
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
