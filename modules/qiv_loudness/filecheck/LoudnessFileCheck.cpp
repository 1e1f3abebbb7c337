/*
 * Checks scan results against profiles made of inclusive per-metric limits. Profiles come from the
 * built-in "target" document's fileCheck list, from user text fields, or from the export settings.
 * evaluate judges one metric. summarize folds all of a profile's limits: any OutsideRange wins,
 * then any NotEvaluated, and otherwise the result is WithinRange. The text helpers format values,
 * limits, statuses and metric names, and metricKey gives the spelling that the built-in document's
 * limit entries are matched against.
 */
#include <qiv_loudness/filecheck/LoudnessFileCheck.h>

#include <qiv_loudness/settings/LoudnessBuiltinDocuments.h>

#include <cmath>

namespace LoudnessFileCheck
{
namespace
{
// An infinite bound marks an open side of a limit. limitText and customProfile treat any
// non-finite bound as absent.
constexpr double minusInf = -std::numeric_limits<double>::infinity();
constexpr double plusInf = std::numeric_limits<double>::infinity();

/** Optional sign, digits with an optional decimal point, optional exponent; nothing else. */
bool isPlainDecimal (const juce::String& text)
{
    // Examples: "1.", ".5" and "-3e2" pass, while ".", "e5", "1e", "inf" and "0x10" fail.
    auto p = text.getCharPointer();
    if (*p == '+' || *p == '-')
        ++p;
    int digits = 0;
    while (juce::CharacterFunctions::isDigit (*p))
    {
        ++p;
        ++digits;
    }
    if (*p == '.')
    {
        ++p;
        while (juce::CharacterFunctions::isDigit (*p))
        {
            ++p;
            ++digits;
        }
    }
    // Digits are counted across both sides of the point, so at least one digit is needed
    // somewhere.
    if (digits == 0)
        return false;
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        int exponentDigits = 0;
        while (juce::CharacterFunctions::isDigit (*p))
        {
            ++p;
            ++exponentDigits;
        }
        if (exponentDigits == 0)
            return false;
    }
    return p.isEmpty();
}
} // namespace

//==============================================================================
Profile::Profile (Profile&& other) noexcept
    : id (std::move (other.id)), name (std::move (other.name)), note (std::move (other.note)),
      limits (std::move (other.limits)), channels (std::exchange (other.channels, 0))
{
    // The moved-from limits are cleared and its channels zeroed, so the source is left as an empty
    // profile that accepts any channel count.
    other.limits.clear();
}

Profile& Profile::operator= (Profile&& other) noexcept
{
    if (this != &other)
    {
        id = std::move (other.id);
        name = std::move (other.name);
        note = std::move (other.note);
        limits = std::move (other.limits);
        other.limits.clear();
        channels = std::exchange (other.channels, 0);
    }
    return *this;
}

std::optional<Limit> Profile::findLimit (Metric metric) const
{
    // Only the first limit for a metric is returned. summarize evaluates every entry through this
    // lookup, so a later duplicate is judged against the first entry's bounds.
    for (const auto& limit : limits)
        if (limit.metric == metric)
            return limit;
    return std::nullopt;
}

//==============================================================================
Status Result::evaluate (const Profile& profile, Metric metric) const
{
    // The checks run in order: incomplete scan, channel mismatch (0 accepts any count), then LRA
    // needing at least 60 s of audio, e.g. at 48000 Hz fewer than 2,880,000 frames is
    // NotEvaluated.
    if (state != ScanState::Complete)
        return Status::NotEvaluated;
    if (profile.channels != 0 && profile.channels != channels)
        return Status::NotEvaluated;
    if (metric == Lra && sampleRate * 60.0 > (double) frames)
        return Status::NotEvaluated;
    const auto limit = profile.findLimit (metric);
    // The range check keeps the metric a valid index into values.
    if (! limit.has_value() || metric < 0 || metric >= numMetrics)
        return Status::NotEvaluated;
    const double value = values[(std::size_t) metric];
    if (std::isnan (value))
        return Status::NotEvaluated;
    // Both bounds are inclusive, e.g. a value of -22 against [-24, -22] is WithinRange. An
    // infinite bound never rejects a finite value.
    return limit->minimum <= value && value <= limit->maximum ? Status::WithinRange : Status::OutsideRange;
}

Status Result::summarize (const Profile& profile) const
{
    // An empty profile is NotEvaluated rather than trivially within range.
    if (profile.limits.empty())
        return Status::NotEvaluated;
    bool anyNotEvaluated = false;
    for (const auto& limit : profile.limits)
    {
        const auto status = evaluate (profile, limit.metric);
        // The first OutsideRange returns at once, even if earlier limits were not evaluated.
        if (status == Status::OutsideRange)
            return status;
        anyNotEvaluated = anyNotEvaluated || status == Status::NotEvaluated;
    }
    return anyNotEvaluated ? Status::NotEvaluated : Status::WithinRange;
}

//==============================================================================
std::vector<Profile> builtInProfiles()
{
    std::vector<Profile> profiles;
    const auto document = LoudnessBuiltinDocuments::parse ("target");
    const auto* list = document.getProperty ("fileCheck", {}).getArray();
    // If the document has no fileCheck array, the result is an empty list.
    if (list == nullptr)
        return profiles;

    for (const auto& element : *list)
    {
        Profile profile;
        profile.id = element.getProperty ("id", {}).toString();
        profile.name = element.getProperty ("name", {}).toString();
        profile.note = element.getProperty ("note", {}).toString();
        // A missing channels property gives 0, which means any channel count.
        profile.channels = (int) element.getProperty ("channels", 0);

        if (const auto* limits = element.getProperty ("limits", {}).getArray())
        {
            for (const auto& entry : *limits)
            {
                const auto key = entry.getProperty ("metric", {}).toString();
                // A metric key that matches no metricKey is skipped without error. A side missing
                // from the entry keeps Limit's default.
                for (const auto metric : allMetrics)
                {
                    if (key != metricKey (metric))
                        continue;
                    const auto* object = entry.getDynamicObject();
                    Limit limit;
                    limit.metric = metric;
                    if (object != nullptr && object->hasProperty ("minimum"))
                        limit.minimum = (double) object->getProperty ("minimum");
                    if (object != nullptr && object->hasProperty ("maximum"))
                        limit.maximum = (double) object->getProperty ("maximum");
                    profile.limits.push_back (limit);
                    break;
                }
            }
        }
        profiles.push_back (std::move (profile));
    }
    return profiles;
}

std::optional<double> parseLimitField (const juce::String& text, double blank)
{
    // A blank field yields the given blank value, an open side. Otherwise the whole trimmed text
    // must be a plain decimal that reads to a finite number, e.g. " -23.5 " → -23.5.
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return blank;
    if (! isPlainDecimal (trimmed))
        return std::nullopt;
    auto p = trimmed.getCharPointer();
    const double value = juce::CharacterFunctions::readDoubleValue (p);
    // A reading that stops early or comes out not finite is rejected.
    if (! p.isEmpty() || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

bool customProfile (const CustomFields& fields, Profile& profile)
{
    // The profile is reset first. On every false return no limit has been added, so the caller is
    // left with an empty limit list.
    profile = Profile();
    profile.id = "custom";
    profile.name = "Custom limits";
    profile.note = "User-selected limits. Blank fields are not evaluated; minimum and maximum are inclusive.";

    const auto minimum = parseLimitField (fields.minimum, minusInf);
    const auto maximum = parseLimitField (fields.maximum, plusInf);
    const auto truePeak = parseLimitField (fields.truePeakMaximum, plusInf);
    const auto samplePeak = parseLimitField (fields.samplePeakMaximum, plusInf);
    const auto lra = parseLimitField (fields.lraMaximum, plusInf);

    if (fields.loudnessMetric != Integrated && fields.loudnessMetric != Rms)
        return false;
    if (! minimum || ! maximum || ! truePeak || ! samplePeak || ! lra)
        return false;
    // A reversed range is rejected, e.g. minimum -20 with maximum -24, as is a negative LRA
    // maximum.
    if (*minimum > *maximum || *lra < 0.0)
        return false;

    // A loudness limit is added when either side is set, e.g. a blank minimum with maximum -14
    // gives {metric, -inf, -14}.
    if (std::isfinite (*minimum) || std::isfinite (*maximum))
        profile.limits.push_back ({ fields.loudnessMetric, *minimum, *maximum });
    if (std::isfinite (*truePeak))
        profile.limits.push_back ({ TruePeak, minusInf, *truePeak });
    if (std::isfinite (*samplePeak))
        profile.limits.push_back ({ SamplePeak, minusInf, *samplePeak });
    if (std::isfinite (*lra))
        profile.limits.push_back ({ Lra, minusInf, *lra });
    return true;
}

Profile exportProfile (int limiterMode, double ceiling, std::optional<double> integratedTarget)
{
    Profile profile;
    profile.id = "export-target";
    profile.name = "Export target";
    juce::StringArray phrases;

    if (integratedTarget.has_value())
    {
        const double t = *integratedTarget;
        // The window is ±1 LU around the target, e.g. -16 gives [-17, -15].
        profile.limits.push_back ({ Integrated, t - 1.0, t + 1.0 });
        phrases.add ("Integrated within " + valueText (1.0) + " LU of the " + valueText (t) + " LUFS target center (Integrated compensation)");
    }
    // Any other limiter mode adds no peak limit.
    if (limiterMode == LIMITER_MODE_TRUE_PEAK)
    {
        profile.limits.push_back ({ TruePeak, minusInf, ceiling });
        phrases.add ("true peak at most " + valueText (ceiling) + " dBTP (limiter ceiling)");
    }
    else if (limiterMode == LIMITER_MODE_SAMPLE_PEAK)
    {
        profile.limits.push_back ({ SamplePeak, minusInf, ceiling });
        phrases.add ("sample peak at most " + valueText (ceiling) + " dBFS (limiter ceiling)");
    }

    // With no limits at all, the note explains that the export guarantees nothing to check.
    profile.note = phrases.isEmpty()
                     ? juce::String ("With the limiter off and export compensation other than Integrated, the export settings guarantee no level to check. Choose a reference target to evaluate the files.")
                     : "Checks what the Optimizer export settings guarantee: " + phrases.joinIntoString (" and ") + ". Choose a reference target to check delivery requirements.";
    return profile;
}

//==============================================================================
juce::String resultText (const Result& result, const Profile& profile)
{
    // An incomplete scan shows its own message. A channel mismatch is spelled out here instead of
    // the bare "Not evaluated" that summarize would give.
    if (result.state != ScanState::Complete)
        return result.message;
    if (profile.channels != 0 && profile.channels != result.channels)
        return "Not evaluated: profile requires " + juce::String (profile.channels) + " channel(s).";
    return statusName (result.summarize (profile));
}

juce::String limitText (const Profile& profile, Metric metric)
{
    const auto limit = profile.findLimit (metric);
    if (! limit.has_value())
        return "No limit selected";
    juce::String text;
    // Examples: {-inf, -1} for TruePeak gives "<= -1.00 dBTP", and {-17, -15} gives ">= -17.00, <=
    // -15.00 LUFS".
    if (std::isfinite (limit->minimum))
        text << ">= " << valueText (limit->minimum);
    if (std::isfinite (limit->maximum))
        text << (text.isEmpty() ? "" : ", ") << "<= " << valueText (limit->maximum);
    return text + " " + metricUnit (metric);
}

juce::String valueText (double value)
{
    if (std::isnan (value))
        return "Unavailable";
    if (std::isinf (value))
        return value < 0.0 ? "-inf" : "inf";
    // A value that shows as zero is "0.00", never "-0.00" (the peak of a full-scale tone).
    const double shown = std::round (value * 100.0) / 100.0;
    return juce::String (shown == 0.0 ? 0.0 : shown, 2);
}

juce::String statusName (Status status)
{
    switch (status)
    {
        case Status::WithinRange: return "Within range";
        case Status::OutsideRange: return "Outside range";
        case Status::NotEvaluated: return "Not evaluated";
    }
    // Values outside the enumerators give an empty string, as in the other switches.
    return {};
}

juce::String metricName (Metric metric)
{
    switch (metric)
    {
        case Integrated: return "Integrated";
        case Rms: return "Whole-file RMS";
        case Lra: return "LRA";
        case SamplePeak: return "Sample peak";
        case TruePeak: return "True peak";
    }
    return {};
}

juce::String metricUnit (Metric metric)
{
    switch (metric)
    {
        case Integrated: return "LUFS";
        case Rms: return "dBFS";
        case Lra: return "LU";
        case SamplePeak: return "dBFS";
        case TruePeak: return "dBTP";
    }
    return {};
}

juce::String metricKey (Metric metric)
{
    switch (metric)
    {
        case Integrated: return "integrated";
        case Rms: return "rms";
        case Lra: return "lra";
        case SamplePeak: return "samplePeak";
        case TruePeak: return "truePeak";
    }
    return {};
}

bool samePathIgnoringCase (const juce::File& a, const juce::File& b)
{
    // Only the full path strings are compared, ignoring case, so links or differently spelled
    // paths to the same file are not matched.
    return a.getFullPathName().equalsIgnoreCase (b.getFullPathName());
}
} // namespace LoudnessFileCheck
