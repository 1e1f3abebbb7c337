/*
 * Tests profile data and rule evaluation on hand-built results, without decoding audio. It covers
 * the order, ids, names, notes and limits of the built-in profiles, and that Profile copies and
 * moves as a plain value. It then checks Result::evaluate and summarize across scan states,
 * inclusive bounds, NaN and minus infinity values, channel requirements and the 60 s rule for LRA.
 * The rest covers the display-text helpers, strict parsing of custom limit fields, the profiles
 * derived from export settings, and path comparison without letter case. The values array in
 * completeResult is indexed in the order Integrated, RMS, LRA, sample peak, true peak.
 */
#include <qiv_loudness/filecheck/LoudnessFileCheck.h>
#include "FileCheckFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Check = LoudnessFileCheck;

namespace
{
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

Check::Profile builtIn (const juce::String& id)
{
    return qiv::test::builtInProfile (id);
}

/** A complete stereo result of `seconds` at 48 kHz with the given values. */
Check::Result completeResult (double seconds, std::array<double, 5> values, int channels = 2)
{
    Check::Result r;
    r.path = "/tmp/a.wav";
    r.state = Check::ScanState::Complete;
    r.sampleRate = 48000.0;
    // The frame count is what decides the duration: 120 s gives 5760000 frames, 60 s gives 2880000
    // and 59.9 s gives 2875200.
    r.frames = (std::int64_t) std::llround (seconds * 48000.0);
    r.channels = channels;
    r.values = values;
    return r;
}
} // namespace

TEST (LoudnessFileCheckProfiles, BuiltInProfilesInOrderWithTheirLimits)
{
    struct Expected
    {
        const char* id;
        const char* name;
        int channels;
        std::vector<Check::Limit> limits;
    };
    // Rows follow the expected order of builtInProfiles. A channel count of 0 accepts any file,
    // and a -inf minimum means only an upper bound is checked.
    const std::vector<Expected> expected {
        { "measure-only", "Measurements only", 0, {} },
        { "spotify", "Spotify Reference", 0, { { Check::Integrated, -15.0, -13.0 }, { Check::TruePeak, -inf, -1.0 } } },
        { "soundcloud", "SoundCloud Reference", 0, { { Check::Integrated, -15.0, -13.0 }, { Check::TruePeak, -inf, -1.0 } } },
        { "tidal", "Tidal Reference", 0, { { Check::Integrated, -15.0, -13.0 }, { Check::TruePeak, -inf, -1.0 } } },
        { "youtube", "YouTube Reference", 0, { { Check::Integrated, -15.0, -13.0 }, { Check::TruePeak, -inf, -1.0 } } },
        { "amazon-music", "Amazon Music Reference", 0, { { Check::Integrated, -15.0, -13.0 }, { Check::TruePeak, -inf, -2.0 } } },
        { "deezer", "Deezer Reference", 0, { { Check::Integrated, -16.0, -14.0 }, { Check::TruePeak, -inf, -1.0 } } },
        { "apple-music", "Apple Music Reference", 0, { { Check::Integrated, -17.0, -15.0 }, { Check::TruePeak, -inf, -1.0 } } },
        { "social-media", "Social Media Short Form", 0, { { Check::Integrated, -17.0, -15.0 }, { Check::TruePeak, -inf, -1.0 } } },
        { "podcast-stereo", "Podcast Episode (Stereo)", 2, { { Check::Integrated, -17.0, -15.0 }, { Check::TruePeak, -inf, -1.0 } } },
        { "podcast-mono", "Podcast Episode (Mono)", 1, { { Check::Integrated, -20.0, -18.0 }, { Check::TruePeak, -inf, -1.0 } } },
        { "ebu-r128", "EBU R 128 Programme", 0, { { Check::Integrated, -23.5, -22.5 }, { Check::TruePeak, -inf, -1.0 } } },
        { "atsc-a85", "ATSC A/85 Short Form", 0, { { Check::Integrated, -26.0, -22.0 }, { Check::TruePeak, -inf, -2.0 } } },
        { "acx-chapter", "ACX Chapter (RMS and peak)", 0, { { Check::Rms, -23.0, -18.0 }, { Check::SamplePeak, -inf, -3.0 } } },
    };

    const auto profiles = Check::builtInProfiles();
    // Checking the size first guards the index loop below; a profile list of the wrong length
    // would otherwise be read past its end.
    ASSERT_EQ (profiles.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        const auto& p = profiles[i];
        const auto& e = expected[i];
        SCOPED_TRACE (e.id);
        EXPECT_EQ (p.id, e.id);
        EXPECT_EQ (p.name, e.name);
        EXPECT_EQ (p.channels, e.channels);
        EXPECT_TRUE (p.note.isNotEmpty());
        ASSERT_EQ (p.limits.size(), e.limits.size());
        for (std::size_t k = 0; k < e.limits.size(); ++k)
        {
            EXPECT_EQ (p.limits[k].metric, e.limits[k].metric);
            EXPECT_EQ (p.limits[k].minimum, e.limits[k].minimum);
            EXPECT_EQ (p.limits[k].maximum, e.limits[k].maximum);
        }
    }
    EXPECT_EQ (builtIn ("acx-chapter").note, "Checks whole-file RMS (-23 to -18 dBFS) and sample peak (at most -3 dBFS). "
                                             "Noise floor, encoding, chapter spacing, and other ACX delivery requirements are not evaluated.");
    EXPECT_EQ (builtIn ("measure-only").note, "Measure the finished file without applying target limits.");
    EXPECT_FALSE (builtIn ("acx-chapter").findLimit (Check::Integrated).has_value());
}

TEST (LoudnessFileCheckProfiles, ProfilesAreValuesAndMovingEmptiesTheSource)
{
    auto source = builtIn ("podcast-stereo");
    const auto copy = source;
    EXPECT_EQ (copy.limits.size(), 2u);
    EXPECT_EQ (copy.note, source.note);

    // The moved-from profile must come back to its defaults: empty strings, no limits and channels
    // 0.
    const auto moved = std::move (source);
    EXPECT_EQ (moved.id, "podcast-stereo");
    EXPECT_EQ (moved.channels, 2);
    EXPECT_TRUE (source.id.isEmpty() && source.name.isEmpty() && source.note.isEmpty()); // NOLINT: checking the moved-from state
    EXPECT_TRUE (source.limits.empty());
    EXPECT_EQ (source.channels, 0);
}

TEST (LoudnessFileCheckProfiles, EvaluateRulesInOrder)
{
    Check::Profile p;
    // Four limits over four metrics, and no limit on true peak, so the "no limit" case has
    // something to miss.
    p.limits = { { Check::Integrated, -15.0, -13.0 }, { Check::Lra, -inf, 8.0 }, { Check::SamplePeak, -inf, -1.0 }, { Check::Rms, -23.0, -18.0 } };

    struct Case
    {
        const char* what;
        Check::Result result;
        Check::Metric metric;
        Check::Status expected;
    };
    // failed and cancelled hold the same numbers as ok, so only their state can turn the verdict
    // into NotEvaluated.
    auto failed = completeResult (120.0, { -14.0, -20.0, 5.0, -2.0, -1.5 });
    failed.state = Check::ScanState::Failed;
    auto cancelled = failed;
    cancelled.state = Check::ScanState::Cancelled;
    const auto ok = completeResult (120.0, { -14.0, -20.0, 5.0, -2.0, -1.5 });
    using S = Check::Status;

    // Notable rows: -15.004 would show as -15.00 yet is outside, because the stored value decides.
    // A -inf sample peak meets an upper-only bound, while a -inf RMS fails a finite minimum. LRA
    // is judged only once frames / rate reaches 60 s, and the other metrics are judged at any
    // length.
    const std::vector<Case> cases {
        { "within", ok, Check::Integrated, S::WithinRange },
        { "lower bound inclusive", completeResult (120.0, { -15.0, -20.0, 5.0, -2.0, -1.5 }), Check::Integrated, S::WithinRange },
        { "upper bound inclusive", completeResult (120.0, { -13.0, -20.0, 5.0, -2.0, -1.5 }), Check::Integrated, S::WithinRange },
        { "just above", completeResult (120.0, { -12.999999, -20.0, 5.0, -2.0, -1.5 }), Check::Integrated, S::OutsideRange },
        { "unrounded value decides", completeResult (120.0, { -15.004, -20.0, 5.0, -2.0, -1.5 }), Check::Integrated, S::OutsideRange },
        { "failed", failed, Check::Integrated, S::NotEvaluated },
        { "cancelled", cancelled, Check::Integrated, S::NotEvaluated },
        { "no limit", ok, Check::TruePeak, S::NotEvaluated },
        { "NaN value", completeResult (120.0, { notANumber, -20.0, 5.0, -2.0, -1.5 }), Check::Integrated, S::NotEvaluated },
        { "silent peak within an upper bound", completeResult (120.0, { notANumber, -inf, notANumber, -inf, -inf }), Check::SamplePeak, S::WithinRange },
        { "silent RMS below a finite minimum", completeResult (120.0, { notANumber, -inf, notANumber, -inf, -inf }), Check::Rms, S::OutsideRange },
        { "LRA at 59.9 s", completeResult (59.9, { -14.0, -20.0, 5.0, -2.0, -1.5 }), Check::Lra, S::NotEvaluated },
        { "LRA at exactly 60 s", completeResult (60.0, { -14.0, -20.0, 5.0, -2.0, -1.5 }), Check::Lra, S::WithinRange },
        { "LRA at exactly 60 s, above", completeResult (60.0, { -14.0, -20.0, 9.0, -2.0, -1.5 }), Check::Lra, S::OutsideRange },
        { "other metrics below 60 s", completeResult (59.9, { -14.0, -20.0, 5.0, -2.0, -1.5 }), Check::Integrated, S::WithinRange },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.result.evaluate (p, c.metric), c.expected) << c.what;

    auto mono = p;
    mono.channels = 1;
    // A channel requirement the file does not meet blocks every metric, not only the loudness.
    EXPECT_EQ (ok.evaluate (mono, Check::Integrated), S::NotEvaluated);
    EXPECT_EQ (ok.evaluate (mono, Check::SamplePeak), S::NotEvaluated);
}

TEST (LoudnessFileCheckProfiles, SummarizeAndVerdictText)
{
    using S = Check::Status;
    const auto spotify = builtIn ("spotify");
    const auto measureOnly = builtIn ("measure-only");
    const auto stereoPodcast = builtIn ("podcast-stereo");

    // All five results last 30 s with LRA NaN; spotify has no LRA limit, so that slot plays no
    // part.
    const auto within = completeResult (30.0, { -14.0, -18.0, notANumber, -3.0, -1.2 });
    const auto loud = completeResult (30.0, { -9.0, -12.0, notANumber, -0.1, 0.4 });
    const auto noIntegrated = completeResult (30.0, { notANumber, -18.0, notANumber, -3.0, -1.2 });
    const auto noIntegratedHotPeak = completeResult (30.0, { notANumber, -18.0, notANumber, -3.0, -0.5 });
    const auto mono = completeResult (30.0, { -16.0, -18.0, notANumber, -3.0, -1.2 }, 1);

    EXPECT_EQ (within.summarize (spotify), S::WithinRange);
    EXPECT_EQ (loud.summarize (spotify), S::OutsideRange);
    // With integrated loudness NaN and true peak within its bound, the file cannot be called
    // within range, so the summary is NotEvaluated.
    EXPECT_EQ (noIntegrated.summarize (spotify), S::NotEvaluated);
    EXPECT_EQ (noIntegratedHotPeak.summarize (spotify), S::OutsideRange); // an OutsideRange wins over NotEvaluated
    // A profile without limits never gives a verdict.
    EXPECT_EQ (within.summarize (measureOnly), S::NotEvaluated);

    EXPECT_EQ (mono.summarize (stereoPodcast), S::NotEvaluated);
    // The channel-requirement case names the required count, while a plain lack of limits reads
    // only "Not evaluated".
    EXPECT_EQ (Check::resultText (mono, stereoPodcast), "Not evaluated: profile requires 2 channel(s).");
    EXPECT_EQ (Check::resultText (mono, measureOnly), "Not evaluated");
    EXPECT_EQ (Check::resultText (within, spotify), "Within range");
    EXPECT_EQ (Check::resultText (loud, spotify), "Outside range");

    // A default-constructed Result starts out Failed with every value NaN, and resultText shows
    // its message instead of a verdict.
    Check::Result failed;
    failed.message = "Could not read the audio file.";
    EXPECT_EQ (failed.state, Check::ScanState::Failed);
    EXPECT_EQ (Check::resultText (failed, stereoPodcast), "Could not read the audio file.");
    EXPECT_EQ (failed.summarize (spotify), S::NotEvaluated);
    for (const double v : failed.values)
        EXPECT_TRUE (std::isnan (v));
}

TEST (LoudnessFileCheckProfiles, DisplayTexts)
{
    // Two decimals. -0.0 and -0.004 print without a minus sign, minus infinity prints as "-inf",
    // and NaN as "Unavailable".
    EXPECT_EQ (Check::valueText (-14.0), "-14.00");
    EXPECT_EQ (Check::valueText (-23.456), "-23.46");
    EXPECT_EQ (Check::valueText (0.5), "0.50");
    EXPECT_EQ (Check::valueText (-0.0), "0.00");
    EXPECT_EQ (Check::valueText (-0.004), "0.00");
    EXPECT_EQ (Check::valueText (-inf), "-inf");
    EXPECT_EQ (Check::valueText (notANumber), "Unavailable");

    const auto spotify = builtIn ("spotify");
    // Each finite bound is written as ">=" or "<=" with two decimals, and the unit follows. An
    // infinite bound is left out, so a limit with both bounds infinite leaves only " LU".
    EXPECT_EQ (Check::limitText (spotify, Check::Integrated), ">= -15.00, <= -13.00 LUFS");
    EXPECT_EQ (Check::limitText (spotify, Check::TruePeak), "<= -1.00 dBTP");
    EXPECT_EQ (Check::limitText (spotify, Check::Rms), "No limit selected");
    Check::Profile lowerOnly;
    lowerOnly.limits = { { Check::Rms, -30.0, inf }, { Check::Lra, -inf, inf } };
    EXPECT_EQ (Check::limitText (lowerOnly, Check::Rms), ">= -30.00 dBFS");
    EXPECT_EQ (Check::limitText (lowerOnly, Check::Lra), " LU");

    const std::vector<std::tuple<Check::Metric, const char*, const char*>> metrics {
        { Check::Integrated, "Integrated", "LUFS" }, { Check::Rms, "Whole-file RMS", "dBFS" }, { Check::Lra, "LRA", "LU" }, { Check::SamplePeak, "Sample peak", "dBFS" }, { Check::TruePeak, "True peak", "dBTP" }
    };
    for (const auto& [metric, name, unit] : metrics)
    {
        EXPECT_EQ (Check::metricName (metric), name);
        EXPECT_EQ (Check::metricUnit (metric), unit);
    }
    // Enum values out of range give empty text rather than a name.
    EXPECT_EQ (Check::metricName ((Check::Metric) 5), "");
    EXPECT_EQ (Check::metricUnit ((Check::Metric) -1), "");
    EXPECT_EQ (Check::statusName (Check::Status::WithinRange), "Within range");
    EXPECT_EQ (Check::statusName (Check::Status::OutsideRange), "Outside range");
    EXPECT_EQ (Check::statusName (Check::Status::NotEvaluated), "Not evaluated");
    EXPECT_EQ (Check::statusName ((Check::Status) 3), "");
}

TEST (LoudnessFileCheckProfiles, CustomFieldsAcceptedAndRejected)
{
    struct Case
    {
        const char* what;
        Check::CustomFields fields;
        bool accepted;
        std::vector<Check::Limit> limits;
    };
    // Blank strings by default, so each case fills only the fields it tests; the loudness metric
    // defaults to Integrated.
    auto fields = [] (const char* mn, const char* mx, const char* tp = "", const char* sp = "", const char* lra = "", Check::Metric m = Check::Integrated) {
        Check::CustomFields f;
        f.loudnessMetric = m;
        f.minimum = mn;
        f.maximum = mx;
        f.truePeakMaximum = tp;
        f.samplePeakMaximum = sp;
        f.lraMaximum = lra;
        return f;
    };
    // Accepted limits come out in the order loudness metric, true peak, sample peak, LRA. A field
    // must be one finite decimal number, with an optional sign and exponent and blanks around it.
    // Hexadecimal, a decimal comma, nan, inf, overflow, trailing text, a minimum above the
    // maximum, a negative LRA and true peak as the loudness metric are each refused.
    const std::vector<Case> cases {
        { "all four kinds", fields ("-23", "-18", "-1", "-3", "8", Check::Rms), true, { { Check::Rms, -23, -18 }, { Check::TruePeak, -inf, -1 }, { Check::SamplePeak, -inf, -3 }, { Check::Lra, -inf, 8 } } },
        { "blanks around", fields (" -23.5 ", "-18"), true, { { Check::Integrated, -23.5, -18.0 } } },
        { "all blank", fields ("", "  "), true, {} },
        { "minimum only", fields ("-30", ""), true, { { Check::Integrated, -30, inf } } },
        { "exponent and plus sign", fields ("-2.3e1", "+1E0"), true, { { Check::Integrated, -23, 1 } } },
        { "LRA of zero", fields ("", "", "", "", "0"), true, { { Check::Lra, -inf, 0 } } },
        { "minimum above maximum", fields ("-18", "-23"), false, {} },
        { "trailing text", fields ("-23junk", ""), false, {} },
        { "nan", fields ("nan", ""), false, {} },
        { "inf", fields ("", "inf"), false, {} },
        { "overflow", fields ("", "1e999"), false, {} },
        { "negative LRA", fields ("", "", "", "", "-1"), false, {} },
        { "hexadecimal", fields ("0x10", ""), false, {} },
        { "decimal comma", fields ("-23,5", ""), false, {} },
        { "sign only", fields ("-", ""), false, {} },
        { "point only", fields ("", "", ".", "", ""), false, {} },
        { "bare exponent", fields ("", "", "", "1e", ""), false, {} },
        { "two numbers", fields ("-23 -18", ""), false, {} },
        { "true peak metric as loudness", fields ("-23", "-18", "", "", "", Check::TruePeak), false, {} },
    };
    for (const auto& c : cases)
    {
        // The profile is pre-filled with a stale limit and 3 channels. The checks below show
        // customProfile resets id, name, note and channels, and replaces the limits, on rejection
        // as well as on success.
        Check::Profile profile;
        profile.limits = { { Check::Rms, 0, 1 } };
        profile.channels = 3;
        EXPECT_EQ (Check::customProfile (c.fields, profile), c.accepted) << c.what;
        EXPECT_EQ (profile.id, "custom") << c.what;
        EXPECT_EQ (profile.name, "Custom limits");
        EXPECT_EQ (profile.note, "User-selected limits. Blank fields are not evaluated; minimum and maximum are inclusive.");
        EXPECT_EQ (profile.channels, 0);
        ASSERT_EQ (profile.limits.size(), c.limits.size()) << c.what;
        for (std::size_t k = 0; k < c.limits.size(); ++k)
        {
            EXPECT_EQ (profile.limits[k].metric, c.limits[k].metric) << c.what;
            EXPECT_DOUBLE_EQ (profile.limits[k].minimum, c.limits[k].minimum) << c.what;
            EXPECT_DOUBLE_EQ (profile.limits[k].maximum, c.limits[k].maximum) << c.what;
        }
    }
    // A blank field yields the given fallback, tabs and newlines around a number are trimmed, and
    // a second decimal point is refused.
    EXPECT_EQ (Check::parseLimitField ("", 7.0), std::optional<double> (7.0));
    EXPECT_EQ (Check::parseLimitField ("\t-1.5\n", 7.0), std::optional<double> (-1.5));
    EXPECT_FALSE (Check::parseLimitField ("1.5.2", 7.0).has_value());
}

TEST (LoudnessFileCheckProfiles, ExportTargetProfiles)
{
    // True-peak limiter mode with a -1 ceiling and no loudness target gives a single upper bound
    // on true peak.
    const auto truePeak = Check::exportProfile (Check::LIMITER_MODE_TRUE_PEAK, -1.0, std::nullopt);
    EXPECT_EQ (truePeak.id, "export-target");
    EXPECT_EQ (truePeak.name, "Export target");
    EXPECT_EQ (truePeak.channels, 0);
    ASSERT_EQ (truePeak.limits.size(), 1u);
    EXPECT_EQ (truePeak.limits[0].metric, Check::TruePeak);
    EXPECT_EQ (truePeak.limits[0].maximum, -1.0);
    EXPECT_EQ (truePeak.limits[0].minimum, -inf);
    EXPECT_EQ (truePeak.note, "Checks what the Optimizer export settings guarantee: true peak at most -1.00 dBTP (limiter ceiling). "
                              "Choose a reference target to check delivery requirements.");

    // Sample-peak mode with a -14 target gives Integrated within ±1 LU of it (-15 to -13) and a
    // sample-peak maximum at the -2 ceiling, with no true-peak limit.
    const auto samplePeak = Check::exportProfile (Check::LIMITER_MODE_SAMPLE_PEAK, -2.0, -14.0);
    ASSERT_EQ (samplePeak.limits.size(), 2u);
    EXPECT_FALSE (samplePeak.findLimit (Check::TruePeak).has_value());
    EXPECT_EQ (samplePeak.limits[0].metric, Check::Integrated);
    EXPECT_EQ (samplePeak.limits[0].minimum, -15.0);
    EXPECT_EQ (samplePeak.limits[0].maximum, -13.0);
    EXPECT_EQ (samplePeak.findLimit (Check::SamplePeak)->maximum, -2.0);
    EXPECT_EQ (samplePeak.note, "Checks what the Optimizer export settings guarantee: Integrated within 1.00 LU of the -14.00 LUFS target center "
                                "(Integrated compensation) and sample peak at most -2.00 dBFS (limiter ceiling). "
                                "Choose a reference target to check delivery requirements.");

    // Limiter off, or the unknown mode 7, with no target leaves nothing to check.
    for (const int mode : { Check::LIMITER_MODE_NONE, 7 })
    {
        const auto none = Check::exportProfile (mode, -1.0, std::nullopt);
        EXPECT_TRUE (none.limits.empty());
        EXPECT_EQ (none.note, "With the limiter off and export compensation other than Integrated, the export settings guarantee no level to check. "
                              "Choose a reference target to evaluate the files.");
    }
}

TEST (LoudnessFileCheckProfiles, PathsCompareWithoutLetterCase)
{
    EXPECT_TRUE (Check::samePathIgnoringCase (juce::File ("/tmp/Mix/Final.WAV"), juce::File ("/tmp/mix/final.wav")));
    // Letter case is ignored, but a different extension still makes the paths differ.
    EXPECT_FALSE (Check::samePathIgnoringCase (juce::File ("/tmp/mix/final.wav"), juce::File ("/tmp/mix/final.flac")));
}
