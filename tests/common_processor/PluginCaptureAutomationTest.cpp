/*
 * Tests the parsing of command-line arguments into timed automation ranges and their evaluation
 * against a PluginParams set. An argument of the form --id=value, optionally followed by a start
 * and an end time, becomes a range with a kind, an index, a target value and its times, or is
 * refused with a message; arguments that are neither parameters nor commands are skipped.
 * Evaluation at a time ramps each parameter from the value it finds to its target along a
 * smoothstep and drops ranges whose end has passed. Commands are handed to a step callback only
 * when commands are enabled, and a false from that callback makes evaluation return false.
 */
#include <common/capture/PluginCaptureAutomation.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using namespace PluginCaptureAutomation;

/** Automation over every parameter of the catalogue. */
PluginCaptureParameters parse (const juce::StringArray& arguments)
{
    // The filter accepts every id, and the catalogue's own id and count getters are passed, so
    // every catalogue parameter is addressable; the last argument is left empty.
    PluginCaptureParameters parameters;
    parameters.addParameters (
        arguments, [] (int, int) { return true; },
        &PluginCaptureParameters::getCatalogueId, &PluginCaptureParameters::getCatalogueCount, {});
    return parameters;
}

struct ParamsAtDefaults : PluginParams
{
    // Starts from the defaults, so every ramp has a known initial value.
    ParamsAtDefaults() { reset (true, true, 1); }
};
} // namespace

TEST (PluginCaptureAutomation, ArgumentsBecomeRangesOfParametersAndCommands)
{
    struct Case
    {
        const char* argument;
        int kind, index;
        float to, start, end;
        const char* text;
    };
    // Indices are looked up by id, so the cases do not depend on catalogue order.
    const int targetMax = PluginParams::findFloatIndex ("targetMaxLUFS");
    const int loudnessType = PluginParams::findIntIndex ("loudnessTypeV2");
    // A value alone gets start and end 0, a single time gives an equal end, and single quotes keep
    // a comma inside text; the --special forms address the same commands as the named ones they
    // are paired with here.
    const Case cases[] = {
        { "--targetMaxLUFS=-14,0:00:05,0:00:10", PluginCaptureAutomation::kindFloat, targetMax, -14.0f, 5.0f, 10.0f, "" },
        { "--loudnessTypeV2=2", PluginCaptureAutomation::kindInt, loudnessType, 2.0f, 0.0f, 0.0f, "" },
        { "--textBubble='Hello, world',2,6", PluginCaptureAutomation::kindCommand, commandTextBubble, 0.0f, 2.0f, 6.0f, "Hello, world" },
        { "--textBubble=Hi,2", PluginCaptureAutomation::kindCommand, commandTextBubble, 0.0f, 2.0f, 2.0f, "Hi" },
        { "--special:6=1,30", PluginCaptureAutomation::kindCommand, commandTerminate, 1.0f, 30.0f, 30.0f, "" },
        { "--terminate=1,30", PluginCaptureAutomation::kindCommand, commandTerminate, 1.0f, 30.0f, 30.0f, "" },
        { "--special:11=theme,3", PluginCaptureAutomation::kindCommand, commandCaptureView, 0.0f, 3.0f, 3.0f, "theme" },
        { "--captureView=Loudness", PluginCaptureAutomation::kindCommand, commandCaptureView, 0.0f, 0.0f, 0.0f, "Loudness" },
        { "--loop=3", PluginCaptureAutomation::kindCommand, commandLoop, 3.0f, 0.0f, 0.0f, "" },
        { "--zoom=1,1:00:00", PluginCaptureAutomation::kindCommand, commandZoom, 1.0f, 3600.0f, 3600.0f, "" },
        // Two numbers with ":" read as the first number of seconds.
        { "--targetMaxLUFS=-20,1:30", PluginCaptureAutomation::kindFloat, targetMax, -20.0f, 1.0f, 1.0f, "" },
        // A value at the ends of the range, with blanks or a plus sign.
        { "--inputGainV2=-24", PluginCaptureAutomation::kindFloat, PLUGIN_PARAM_FLOAT_INPUT_GAIN_V2, -24.0f, 0.0f, 0.0f, "" },
        { "--inputGainV2= +24 ,2", PluginCaptureAutomation::kindFloat, PLUGIN_PARAM_FLOAT_INPUT_GAIN_V2, 24.0f, 2.0f, 2.0f, "" },
    };
    for (const auto& c : cases)
    {
        const auto parameters = parse ({ c.argument });
        ASSERT_EQ (parameters.ranges.size(), 1u) << c.argument;
        const auto& range = parameters.ranges.front();
        EXPECT_EQ (range.kind, c.kind) << c.argument;
        EXPECT_EQ (range.index, c.index) << c.argument;
        EXPECT_FLOAT_EQ (range.to, c.to) << c.argument;
        EXPECT_FLOAT_EQ (range.start, c.start) << c.argument;
        EXPECT_FLOAT_EQ (range.end, c.end) << c.argument;
        EXPECT_EQ (range.text, juce::String (c.text)) << c.argument;
        // At parse time from is negative infinity; the ramp's starting value is filled in only
        // when the range is evaluated.
        EXPECT_TRUE (std::isinf (range.from) && range.from < 0.0f) << c.argument;
        EXPECT_TRUE (parameters.refusals.isEmpty()) << c.argument;
    }

    // Neither a parameter assignment nor a command: skipped.
    EXPECT_TRUE (parse ({ "--targetMaxLUFS", "--targetMaxLUFSx=3", "--inputPath=a.wav", "--special:12=1", "--nolimiting" }).ranges.empty());
    // Only what the test publishes is addressable.
    PluginCaptureParameters none;
    // The filter refuses every id, so even a matching name with a count of one yields no range or
    // entry.
    none.addParameters ({ "--targetMaxLUFS=-14" }, [] (int, int) { return false; }, [] (int, int) { return juce::String ("targetMaxLUFS"); }, [] (int) { return 1; }, {});
    EXPECT_TRUE (none.ranges.empty() && none.entries.empty());
}

// A value beyond the float range was stored as an infinity (the store clamps only finite
// values) and left every measurement 0; text that is no number read as 0. Each is refused with
// the range the parameter takes, from the catalogue.
TEST (PluginCaptureAutomation, ValuesAParameterCannotTakeAreRefusedWithItsRange)
{
    // Each bad value is refused with the parameter's catalogue range; 24.5 lies just past -24 to
    // 24, and 1e39 and 1e400 exceed the float range.
    const std::pair<const char*, const char*> cases[] = {
        { "--inputGain=1e39,0", "inputGain takes a number from -24 to 24" },
        { "--inputGainV2=-1e39", "inputGainV2 takes a number from -24 to 24" },
        { "--inputGainV2=24.5", "inputGainV2 takes a number from -24 to 24" },
        { "--momentaryWindowMs=inf,1", "momentaryWindowMs takes a number from 0.1 to 400" },
        { "--shortTermWindowMs=nan", "shortTermWindowMs takes a number from 400 to 3000" },
        { "--shortTermWindowMs=1e400", "shortTermWindowMs takes a number from 400 to 3000" },
        { "--targetMaxLUFS=loud,1:30", "targetMaxLUFS takes a number from -70 to 0" },
        { "--targetMaxLUFS=-14dB", "targetMaxLUFS takes a number from -70 to 0" },
        { "--targetMaxLUFS=", "targetMaxLUFS takes a number from -70 to 0" },
        { "--loudnessTypeV2=12", "loudnessTypeV2 takes a number from 0 to 11" },
        { "--miniMode=2", "miniMode takes a number from 0 to 1" },
    };
    for (const auto& [argument, range] : cases)
    {
        const auto parameters = parse ({ argument });
        EXPECT_TRUE (parameters.ranges.empty()) << argument;
        // Exactly one refusal per argument, in this format.
        EXPECT_EQ (parameters.refusals, juce::StringArray ("Capture automation value refused: " + juce::String (argument) + " (" + range + ")"));
    }
}

// A time that was no number read as 0 (the change at once), "nan" likewise, one beyond the float
// range never came, and an end before the start dropped the range unapplied: each is refused.
TEST (PluginCaptureAutomation, TimesThatAreNoNumberOrEndBeforeTheyStartAreRefused)
{
    // Refused: words, nan and infinities, values beyond float, hexadecimal floats, bad h:m:s
    // parts, an end before the start, a bad or empty end, and the same for a command's time.
    for (const char* argument : { "--inputGainV2=6,later", "--inputGainV2=6,nan", "--inputGainV2=6,0,inf", "--inputGainV2=6,1e39",
                                  "--inputGainV2=6,-inf", "--inputGainV2=6,0x1p1", "--inputGainV2=6,1:x", "--inputGainV2=6,0:0:x",
                                  "--inputGainV2=6,1,0", "--inputGainV2=6,1,abc", "--inputGainV2=6,2,", "--terminate=1,soon" })
    {
        const auto parameters = parse ({ argument });
        EXPECT_TRUE (parameters.ranges.empty()) << argument;
        EXPECT_EQ (parameters.refusals, juce::StringArray ("Capture automation time refused: " + juce::String (argument)
                                                           + " (times are seconds or h:m:s, the end not before the start)"));
    }
    // Accepted: a negative start, blanks around times, a plus sign, and an end equal to the start.
    for (const char* argument : { "--inputGainV2=6,-1,2", "--inputGainV2=6, 1 ,0:00:02", "--inputGainV2=6,+1.5,1.5" })
    {
        const auto parameters = parse ({ argument });
        EXPECT_EQ (parameters.ranges.size(), 1u) << argument;
        EXPECT_TRUE (parameters.refusals.isEmpty()) << argument;
    }
}

TEST (PluginCaptureAutomation, TimesAreSecondsOrHoursMinutesSeconds)
{
    // An h:m:s time sums its parts: 1:02:03.5 is 3600 + 120 + 3.5 = 3723.5; a word reads as 0 and
    // 1e300 as infinity.
    EXPECT_FLOAT_EQ (PluginCaptureParameters::parseTime ("0:00:05"), 5.0f);
    EXPECT_FLOAT_EQ (PluginCaptureParameters::parseTime ("1:02:03.5"), 3723.5f);
    EXPECT_FLOAT_EQ (PluginCaptureParameters::parseTime ("7.25"), 7.25f);
    EXPECT_FLOAT_EQ (PluginCaptureParameters::parseTime ("1:30"), 1.0f);
    EXPECT_FLOAT_EQ (PluginCaptureParameters::parseTime ("later"), 0.0f);
    EXPECT_TRUE (std::isinf (PluginCaptureParameters::parseTime ("1e300"))) << "beyond float: infinite, not undefined";
}

TEST (PluginCaptureAutomation, ParameterRangesRampWithSmoothstepFromTheValueTheyFind)
{
    ParamsAtDefaults params;
    const auto index = (PluginParamFloat) PluginParams::findFloatIndex ("targetMaxLUFS");
    const float initial = params.getFloat (index);
    // The default must differ from the target, or the ramp could not be seen.
    ASSERT_NE (initial, -14.0f);
    auto parameters = parse ({ "--targetMaxLUFS=-14,5,10" });

    // Each call applies the ranges at time t to params and returns the parameter's value
    // afterwards.
    const auto at = [&] (float t) {
        EXPECT_TRUE (parameters.evaluate (params, t, true, {}));
        return params.getFloat (index);
    };
    EXPECT_EQ (at (0.0f), initial) << "before its start the range leaves the parameter alone";
    EXPECT_EQ (at (4.9f), initial);
    EXPECT_EQ (at (5.0f), initial);
    // At 7.5 the ramp's fraction is (7.5 - 5) / 5 = 0.5, and smoothstep of 0.5 is 0.5.
    EXPECT_FLOAT_EQ (at (7.5f), (initial - 14.0f) / 2.0f) << "the smoothstep's midpoint is the mean";
    // At 6.25 the fraction is 0.25, so smoothstep gives (3 - 0.5) * 0.0625 = 0.15625.
    const float quarter = (3.0f - 2.0f * 0.25f) * 0.25f * 0.25f;
    EXPECT_FLOAT_EQ (at (6.25f), (1.0f - quarter) * initial + quarter * -14.0f);
    EXPECT_EQ (at (10.0f), -14.0f);
    // At exactly its end the range is still held; only a later evaluation drops it.
    EXPECT_EQ (parameters.ranges.size(), 1u);
    EXPECT_EQ (at (10.5f), -14.0f);
    EXPECT_TRUE (parameters.ranges.empty()) << "dropped once its end has passed";

    // A value alone acts at the first evaluation and is dropped after the first later one.
    auto single = parse ({ "--loudnessTypeV2=2" });
    // With commands off a parameter value still applies.
    EXPECT_TRUE (single.evaluate (params, 0.0f, false, {}));
    EXPECT_EQ (params.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), 2);
    EXPECT_EQ (single.ranges.size(), 1u);
    EXPECT_TRUE (single.evaluate (params, 0.01f, true, {}));
    EXPECT_TRUE (single.ranges.empty());
}

TEST (PluginCaptureAutomation, BoolRampsSwitchWhereTheSmoothstepPassesOneHalf)
{
    ParamsAtDefaults params;
    const auto index = PLUGIN_PARAM_BOOL_MINI_MODE;
    ASSERT_FALSE (params.getBool (index));
    // The id comes from the catalogue; the ramp goes from 0 to 1 over 0 to 1 seconds.
    auto parameters = parse ({ juce::String ("--") + PluginParams::getBoolParamId (index) + "=1,0,1" });
    const auto at = [&] (float t) {
        EXPECT_TRUE (parameters.evaluate (params, t, true, {}));
        return params.getBool (index);
    };
    EXPECT_FALSE (at (0.0f));
    // Smoothstep gives 0.42525 at 0.45 and 0.57475 at 0.55, either side of one half.
    EXPECT_FALSE (at (0.45f));
    EXPECT_TRUE (at (0.5f)) << "one half rounds away from zero";
    EXPECT_TRUE (at (0.55f));
}

TEST (PluginCaptureAutomation, CommandsRunOnlyWithCommandsOnAndStopTheRenderWhenTheyRefuse)
{
    ParamsAtDefaults params;
    // Three commands: a bubble from 2 to 6, a sample-rate change at 1, and a terminate at 30.
    auto parameters = parse ({ "--textBubble='Hello, world',2,6", "--sampleRate=48000,1", "--terminate=1,30" });
    std::vector<std::pair<int, float>> calls;
    // Records each command reached with its from value; it marks the sample-rate command done so
    // it runs once, and refuses only terminate.
    const auto step = [&calls] (Range& range, float) {
        calls.emplace_back (range.index, range.from);
        if (range.index == commandSampleRate)
            range.kind = PluginCaptureAutomation::kindDone;
        return range.index != commandTerminate;
    };

    EXPECT_TRUE (parameters.evaluate (params, 1.0f, false, step));
    EXPECT_TRUE (calls.empty()) << "commands off";

    // At 2 the bubble has started and the sample rate, due at 1, is reached for the first time;
    // terminate is still ahead.
    EXPECT_TRUE (parameters.evaluate (params, 2.0f, true, step));
    ASSERT_EQ (calls.size(), 2u);
    EXPECT_EQ (calls[0], std::make_pair ((int) commandTextBubble, 0.0f));
    EXPECT_EQ (calls[1], std::make_pair ((int) commandSampleRate, 44100.0f)) << "the sample rate's ramp starts at 44100";

    calls.clear();
    EXPECT_TRUE (parameters.evaluate (params, 6.0f, true, step));
    EXPECT_EQ (calls.size(), 1u) << "the bubble acts in every evaluation of its range; a carried-out command no more";
    calls.clear();
    EXPECT_TRUE (parameters.evaluate (params, 6.5f, true, step));
    EXPECT_EQ (calls.size(), 1u) << "the first evaluation past its end still reaches the bubble (and clears it)";
    calls.clear();
    EXPECT_TRUE (parameters.evaluate (params, 7.0f, true, step));
    EXPECT_TRUE (calls.empty());

    // 29.9 reaches no command; at 30 the terminate step returns false, and evaluate returns that
    // false.
    EXPECT_TRUE (parameters.evaluate (params, 29.9f, true, step));
    EXPECT_FALSE (parameters.evaluate (params, 30.0f, true, step)) << "terminate stops the render at its time";
}
