/*
 * Turns capture command-line arguments into automation ranges for published parameters and named
 * commands, then applies them at each evaluated time. addParameters collects the published (kind,
 * index) entries and matches every argument against their "--id=" prefixes and the command names,
 * and addRange checks the value and the optional start and end times, keeping a line in refusals
 * for each one refused. evaluate snapshots the parameter values, then eases every started
 * parameter range from the value it found when the range began to its target, passes started
 * command ranges to a callback, and drops ranges that ended before the time.
 */
#include <common/capture/PluginCaptureAutomation.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace
{
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();

/** A double as float without leaving the float range undefined: beyond it gives infinity. */
float toFloat (double value) noexcept
{
    // Beyond the float range the cast would be undefined, so it saturates: 1e39 gives infinity and
    // -1e39 gives minus infinity.
    constexpr double largest = std::numeric_limits<float>::max();
    if (value > largest)
        return std::numeric_limits<float>::infinity();
    if (value < -largest)
        return -std::numeric_limits<float>::infinity();
    return (float) value;
}

/** Rounded to the nearest integer, halves away from zero, within the int range. */
int roundToInt (float value) noexcept
{
    constexpr float lowest = (float) std::numeric_limits<int>::min();
    constexpr float highest = 2147483520.0f; // the largest float below 2^31
    if (value <= lowest)
        return std::numeric_limits<int>::min();
    if (value >= highest)
        return (int) highest;
    // Inside the range lround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    return (int) std::lround (value);
}

/** The whole text (blanks around it aside) as a finite decimal number; none otherwise. */
std::optional<double> parseNumber (const juce::String& text)
{
    auto bytes = text.trim().toStdString();
    // std::from_chars takes no leading plus, so one is removed here; "++5" still fails.
    if (bytes.starts_with ('+'))
        bytes.erase (0, 1);
    double value = 0.0;
    const auto* end = bytes.data() + bytes.size();
    const auto [last, error] = std::from_chars (bytes.data(), end, value);
    // Trailing text is refused as well: "0x10" stops at the x, so last is not end. "inf" and "nan"
    // parse but are not finite.
    if (bytes.empty() || error != std::errc() || last != end || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

/** parseTime's reading where every part is a finite decimal number and the seconds a finite
    float; none otherwise. */
std::optional<float> readTime (const juce::String& text)
{
    juce::StringArray parts;
    parts.addTokens (text, ":", "");
    if (parts.isEmpty() || parts.size() > 3)
        return std::nullopt;
    for (const auto& part : parts)
        if (! parseNumber (part).has_value())
            return std::nullopt;
    // Once every part is a number, parseTime does the reading: "0:1:30" gives 90 seconds.
    const float value = PluginCaptureParameters::parseTime (text);
    if (! std::isfinite (value))
        return std::nullopt;
    return value;
}

// Reads a parameter's current value as a float, with a bool as 0 or 1; an unknown kind reads as 0.
float parameterValue (const PluginParams& params, int kind, int index)
{
    switch (kind)
    {
        case PluginCaptureAutomation::kindFloat: return params.getFloat ((PluginParamFloat) index);
        case PluginCaptureAutomation::kindInt: return (float) params.getInt ((PluginParamInt) index);
        case PluginCaptureAutomation::kindBool: return params.getBool ((PluginParamBool) index) ? 1.0f : 0.0f;
        default: return 0.0f;
    }
}

bool isTextCommand (int command) noexcept
{
    // These commands carry text rather than a number.
    return command == PluginCaptureAutomation::commandTextBubble || command == PluginCaptureAutomation::commandCaptureView;
}
} // namespace

const char* PluginCaptureAutomation::getCommandName (int command) noexcept
{
    // Indexed by command number, which is also what the "--special:<number>=" spelling uses.
    static constexpr const char* names[numCommands] = { "loop", "zoom", "load", "optimize",
                                                        "export", "startPlayback", "terminate", "textBubble",
                                                        "sampleRate", "autoPanZoom", "reference", "captureView" };
    return command >= 0 && command < numCommands ? names[command] : nullptr;
}

void PluginCaptureParameters::addParameters (const juce::StringArray& arguments, const IsPublished& isPublished,
                                             const ParameterId& parameterId, const Count& count, const OtherArgument& other)
{
    // Without any one of these three callbacks, nothing is added; other alone may be empty.
    if (! isPublished || ! parameterId || ! count)
        return;

    // Entries are appended and never cleared here, so a second call adds duplicates.
    for (int kind = PluginCaptureAutomation::kindFloat; kind <= PluginCaptureAutomation::kindBool; ++kind)
        for (int index = 0, n = count (kind); index < n; ++index)
            if (isPublished (kind, index))
                entries.emplace_back (kind, index);

    std::vector<juce::String> prefixes;
    prefixes.reserve (entries.size());
    for (const auto& [kind, index] : entries)
        prefixes.push_back ("--" + parameterId (kind, index) + "=");

    for (const auto& argument : arguments)
    {
        // Each prefix an argument starts with adds its own range.
        for (size_t e = 0; e < entries.size(); ++e)
            if (argument.startsWith (prefixes[e]))
                addRange (argument, entries[e].first, entries[e].second);
        // A parameter argument is not a command, so it also reaches other.
        if (! parseCommand (argument) && other)
            other (argument);
    }
}

bool PluginCaptureParameters::parseCommand (const juce::String& argument)
{
    for (int command = 0; command < PluginCaptureAutomation::numCommands; ++command)
    {
        // Two spellings name a command: "--loop=" or "--special:0=".
        if (argument.startsWith ("--" + juce::String (PluginCaptureAutomation::getCommandName (command)) + "=")
            || argument.startsWith ("--special:" + juce::String (command) + "="))
        {
            addRange (argument, PluginCaptureAutomation::kindCommand, command);
            return true;
        }
    }
    return false;
}

bool PluginCaptureParameters::addRange (const juce::String& argument, int kind, int index)
{
    juce::StringArray tokens;
    // Splits at '=' and ','; single quotes keep a comma inside text. "--gain=0.5,1,2" gives target
    // 0.5, start 1 s, end 2 s.
    tokens.addTokens (argument, "=,", "'");
    // A command with no value is dropped without a refusal; a parameter without one is refused
    // below, since an absent token reads as empty.
    if (tokens.size() < 2 && kind == PluginCaptureAutomation::kindCommand)
        return false;

    Range range;
    range.kind = kind;
    range.index = index;
    if (kind == PluginCaptureAutomation::kindCommand && isTextCommand (index))
    {
        range.text = tokens[1].unquoted();
        range.to = 0.0f;
    }
    else if (kind == PluginCaptureAutomation::kindCommand)
    {
        // Not validated: text with no number gives 0, and an out-of-range value gives an infinity,
        // which evaluate never runs.
        range.to = toFloat (tokens[1].getDoubleValue());
    }
    else
    {
        // A value the parameter cannot take would be stored unclamped (beyond the float range,
        // as an infinity) or clamped out of sight: refused instead.
        const auto value = parseNumber (tokens[1]);
        const auto allowed = getValueRange (kind, index);
        if (! value.has_value() || *value < allowed.getStart() || *value > allowed.getEnd())
        {
            refusals.add ("Capture automation value refused: " + argument + " (" + getCatalogueId (kind, index) + " takes a number from "
                          + juce::String ((float) allowed.getStart()) + " to " + juce::String ((float) allowed.getEnd()) + ")");
            return false;
        }
        // The range check above keeps this cast inside the float range.
        range.to = (float) *value;
    }
    // A time that reads as no number, or an end before the start, would act at 0 or never.
    const auto start = tokens.size() >= 3 ? readTime (tokens[2]) : std::optional<float> (0.0f);
    // Without an end the range jumps to its target at the start.
    const auto end = tokens.size() >= 4 ? readTime (tokens[3]) : start;
    if (! start.has_value() || ! end.has_value() || *end < *start)
    {
        refusals.add ("Capture automation time refused: " + argument + " (times are seconds or h:m:s, the end not before the start)");
        return false;
    }
    range.start = *start;
    range.end = *end;
    // Minus infinity marks the starting value as not yet taken; evaluate fills it when the range
    // first starts.
    range.from = minusInfinity;
    range.order = (int) ranges.size();
    ranges.push_back (range);
    return true;
}

juce::String PluginCaptureParameters::getCatalogueId (int kind, int index)
{
    switch (kind)
    {
        case PluginCaptureAutomation::kindFloat: return PluginParams::getFloatParamId (index);
        case PluginCaptureAutomation::kindInt: return PluginParams::getIntParamId (index);
        case PluginCaptureAutomation::kindBool: return PluginParams::getBoolParamId (index);
        default: return {};
    }
}

juce::Range<double> PluginCaptureParameters::getValueRange (int kind, int index)
{
    switch (kind)
    {
        case PluginCaptureAutomation::kindFloat:
        {
            // An index out of range or not published to the host is limited only by the float
            // range.
            if (index < 0 || index >= PluginParams::numFloats || ! PluginParams::getFloatInfo (index).isHost)
                return { std::numeric_limits<float>::lowest(), std::numeric_limits<float>::max() };
            const auto& info = PluginParams::getFloatInfo (index);
            return { std::min (info.hostMin, info.hostMax), std::max (info.hostMin, info.hostMax) };
        }
        case PluginCaptureAutomation::kindInt:
        {
            if (index < 0 || index >= PluginParams::numInts || ! PluginParams::getIntInfo (index).isHost)
                return { (double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max() };
            const int max = PluginParams::getIntInfo (index).hostMax;
            // The bounds are ordered, so a negative hostMax works too: hostMax 4 gives 0 to 4.
            return { (double) std::min (0, max), (double) std::max (0, max) };
        }
        // Values between 0 and 1 pass; evaluate rounds them, so 0.5 becomes true.
        case PluginCaptureAutomation::kindBool: return { 0.0, 1.0 };
        default: return {};
    }
}

int PluginCaptureParameters::getCatalogueCount (int kind) noexcept
{
    switch (kind)
    {
        case PluginCaptureAutomation::kindFloat: return PluginParams::numFloats;
        case PluginCaptureAutomation::kindInt: return PluginParams::numInts;
        case PluginCaptureAutomation::kindBool: return PluginParams::numBools;
        default: return 0;
    }
}

float PluginCaptureParameters::parseTime (const juce::String& text)
{
    juce::StringArray parts;
    parts.addTokens (text, ":", "");
    // Exactly three parts read as h:m:s: "1:02:03.5" gives 3723.5 seconds; anything else reads as
    // its leading number.
    if (parts.size() == 3)
        return toFloat (parts[0].getDoubleValue() * 3600.0 + parts[1].getDoubleValue() * 60.0 + parts[2].getDoubleValue());
    return toFloat (text.getDoubleValue());
}

void PluginCaptureParameters::snapshot (const PluginParams& params)
{
    // Copies each published parameter into the arrays indexed by its parameter index, for the
    // starting values of ranges.
    for (const auto& [kind, index] : entries)
    {
        const float value = parameterValue (params, kind, index);
        if (kind == PluginCaptureAutomation::kindFloat)
            floatValues[index] = value;
        else if (kind == PluginCaptureAutomation::kindInt)
            intValues[index] = (int) value;
        else
            boolValues[index] = value != 0.0f;
    }
}

bool PluginCaptureParameters::evaluate (PluginParams& params, float t, bool commandsOn, const CommandStep& command)
{
    // Starting values come from this snapshot, so a range that starts now takes the value from
    // before any range in this call changed it.
    snapshot (params);

    for (auto& range : ranges)
    {
        // Ranges not yet started keep their starting value unset.
        if (range.start > t)
            continue;

        if (range.kind <= PluginCaptureAutomation::kindBool)
        {
            if (std::isinf (range.from))
            {
                if (range.kind == PluginCaptureAutomation::kindFloat)
                    range.from = floatValues[range.index];
                else if (range.kind == PluginCaptureAutomation::kindInt)
                    range.from = (float) intValues[range.index];
                else
                    range.from = boolValues[range.index] ? 1.0f : 0.0f;
            }
            const float length = range.end - range.start;
            // A zero-length range has h 1 and jumps straight to its target.
            const float h = length > 0.0f ? (t - range.start) / length : 1.0f;
            float v = range.to;
            if (h <= 0.0f)
            {
                v = range.from;
            }
            else if (h < 1.0f)
            {
                // Smoothstep easing: start 1, end 3, t 2 gives h 0.5 and m 0.5, the midpoint of
                // from and to.
                const float m = (3.0f - 2.0f * h) * h * h;
                v = (1.0f - m) * range.from + m * range.to;
            }
            if (std::isnan (v))
                continue;

            if (range.kind == PluginCaptureAutomation::kindFloat)
                params.setFloat ((PluginParamFloat) range.index, v, 0, nullptr);
            else if (range.kind == PluginCaptureAutomation::kindInt)
                params.setInt ((PluginParamInt) range.index, roundToInt (v), 0, nullptr);
            else
                params.setBool ((PluginParamBool) range.index, roundToInt (v) != 0, 0, nullptr);
        }
        else if (range.kind == PluginCaptureAutomation::kindCommand && commandsOn && ! std::isinf (range.to))
        {
            // A command's starting value is 44100 for sampleRate and 0 for every other command.
            if (std::isinf (range.from))
                range.from = range.index == PluginCaptureAutomation::commandSampleRate ? 44100.0f : 0.0f;
            // A callback returning false ends the evaluation at once, so no range is removed and
            // no snapshot is taken.
            if (command && ! command (range, t))
                return false;
        }
    }

    // Removal follows the application, so a range whose end fell between two evaluations still
    // applies its target once before it goes.
    ranges.remove_if ([t] (const Range& range) { return range.end < t; });
    // Records the values this call set, so the next call starts from them.
    snapshot (params);
    return true;
}
