/*
 * Checks option matching on the command line. An argument, trimmed, matches a name only when it
 * equals that name exactly or is the name followed by "=". overrideCommandLineForTesting replaces
 * the arguments that every query reads, and std::nullopt restores the real ones at the end.
 */
#include <common/util/PluginRunFlags.h>

#include <gtest/gtest.h>

TEST (PluginRunFlags, OptionsMatchTheWholeNameBeforeTheFirstEquals)
{
    struct Case
    {
        std::vector<std::string> arguments;
        bool capture, test, unitTests, resetParams;
    };
    // "--test-substr=meter" is not "--test", and "--resetParamsNow" is not "--resetParams".
    // isCaptureRun() accepts both "--capture" and "--captureName=...".
    const Case cases[] = {
        { {}, false, false, false, false },
        { { "--captureName=demo" }, true, false, false, false },
        { { "--capture" }, true, false, false, false },
        { { "--test-substr=meter", "--test-thread-count=2" }, false, false, false, false },
        { { "--test", "--unit-tests" }, false, true, true, false },
        { { "  --resetParams  ", "" }, false, false, false, true }, // trimmed, empty ones dropped
        { { "--resetParamsNow", "-resetParams", "resetParams" }, false, false, false, false },
        { { "--resetParams=1" }, false, false, false, true },
    };
    for (const auto& c : cases)
    {
        PluginRunFlags::overrideCommandLineForTesting (c.arguments);
        const auto label = ::testing::PrintToString (c.arguments);
        EXPECT_EQ (isCaptureRun(), c.capture) << label;
        EXPECT_EQ (isTestRun(), c.test) << label;
        EXPECT_EQ (isUnitTestRun(), c.unitTests) << label;
        EXPECT_EQ (hasCommandLineOption ("--resetParams"), c.resetParams) << label;
        EXPECT_EQ (hasCommandLineOption ("--test"), c.test) << label;
    }
    PluginRunFlags::overrideCommandLineForTesting (std::vector<std::string> { "--captureName=demo" });
    EXPECT_TRUE (hasCommandLineOption ("--captureName"));
    // Even though the capture run is detected, "--capture" is not a prefix match for
    // "--captureName".
    EXPECT_FALSE (hasCommandLineOption ("--capture"));
    // The capture name is the text after the "=".
    EXPECT_EQ (getCaptureName(), "demo");
    PluginRunFlags::overrideCommandLineForTesting (std::nullopt);
}
