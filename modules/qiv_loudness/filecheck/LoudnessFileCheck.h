// Finished-file check: the metrics, delivery profiles and measured results shared by the
// window, the command line and the reports, and the rules that judge a result against limits.
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace LoudnessFileCheck
{
/** The five whole-file measurements; the values also index Result::values. */
enum Metric : std::int32_t
{
    Integrated = 0,
    Rms = 1,
    Lra = 2,
    SamplePeak = 3,
    TruePeak = 4
};
constexpr int numMetrics = 5;
constexpr std::array<Metric, numMetrics> allMetrics { Integrated, Rms, Lra, SamplePeak, TruePeak };

/** How far a measurement got. */
enum class ScanState : int
{
    Complete = 0,
    Failed = 1,
    Cancelled = 2
};

/** The verdict on one limit or one file. */
enum class Status : int
{
    WithinRange = 0,
    OutsideRange = 1,
    NotEvaluated = 2
};

/** Limiter modes of the export settings, as exportProfile takes them. */
constexpr int LIMITER_MODE_NONE = 0;
constexpr int LIMITER_MODE_TRUE_PEAK = 1;
constexpr int LIMITER_MODE_SAMPLE_PEAK = 2;

/** One inclusive bound pair; an absent bound is the matching infinity. */
struct Limit
{
    Metric metric = Integrated;
    double minimum = -std::numeric_limits<double>::infinity();
    double maximum = std::numeric_limits<double>::infinity();
};

/** A named set of limits, evaluated and listed in order. channels 0 accepts any count. */
struct Profile
{
    juce::String id, name, note;
    std::vector<Limit> limits;
    int channels = 0;

    Profile() = default;
    Profile (const Profile&) = default;
    Profile& operator= (const Profile&) = default;
    Profile (Profile&& other) noexcept;
    Profile& operator= (Profile&& other) noexcept;

    /** The first limit of a metric, if any. */
    std::optional<Limit> findLimit (Metric metric) const;
};

/** The outcome of measuring one file. Values are NaN when not measured or not available and
    minus infinity for digital silence (RMS and peaks). */
struct Result
{
    juce::String path;
    ScanState state = ScanState::Failed;
    juce::String message;
    juce::Time measuredAt;
    std::int64_t frames = 0;
    double sampleRate = 0.0;
    int channels = 0;
    juce::String layout;
    std::array<double, numMetrics> values { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(),
                                            std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(),
                                            std::numeric_limits<double>::quiet_NaN() };

    /** The status of one metric under a profile. */
    Status evaluate (const Profile& profile, Metric metric) const;
    /** The overall status under a profile: the first OutsideRange, else NotEvaluated when any
        limit was not evaluated, else WithinRange. */
    Status summarize (const Profile& profile) const;
};

/** The user's typed custom limits; blank text means that the bound is not set. */
struct CustomFields
{
    Metric loudnessMetric = Integrated; ///< Integrated or Rms
    juce::String minimum, maximum;
    juce::String truePeakMaximum, samplePeakMaximum, lraMaximum;
};

/** The built-in delivery profiles, parsed anew from the built-in "target" document. */
std::vector<Profile> builtInProfiles();

/** Fills `profile` with the "custom" profile of the fields; false (leaving an empty custom
    profile) when a field is not a number, the metric is not Integrated or Rms, the minimum is
    above the maximum or the LRA maximum is negative. */
bool customProfile (const CustomFields& fields, Profile& profile);

/** One custom-limit field: `blank` for empty text, nothing when the text is not exactly one
    finite decimal number (surrounding white space allowed). */
std::optional<double> parseLimitField (const juce::String& text, double blank);

/** The "export-target" profile of the export settings: limiter ceiling and integrated target. */
Profile exportProfile (int limiterMode, double ceiling, std::optional<double> integratedTarget);

/** The one-line verdict: the message of an incomplete result, the channel-count text, or
    the status name of the summary. */
juce::String resultText (const Result& result, const Profile& profile);
/** ">= a, <= b unit", or "No limit selected". */
juce::String limitText (const Profile& profile, Metric metric);
/** Two decimals, "-inf" for an infinite value, "Unavailable" for NaN. */
juce::String valueText (double value);
juce::String statusName (Status status);
juce::String metricName (Metric metric);
juce::String metricUnit (Metric metric);
/** The key of a metric in the profile documents ("integrated", "rms", ...); empty when unknown. */
juce::String metricKey (Metric metric);

/** True when two files have the same full path, letter case ignored. */
bool samePathIgnoringCase (const juce::File& a, const juce::File& b);
} // namespace LoudnessFileCheck
