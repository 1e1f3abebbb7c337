/*
 * Keeps the process-wide scale text behind a function-local mutex, and turns scale text into a
 * factor or into its normal form. storeScale normalises before it locks, so the stored text is
 * always a whole percent from 70 to 150.
 */
#include <common/settings/PluginUiScale.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>

namespace
{
std::mutex& scaleLock()
{
    static std::mutex lock;
    return lock;
}

juce::String& currentScale()
{
    static juce::String text ("100%");
    return text;
}
} // namespace

float PluginUiScale::parseScale (const juce::String& text)
{
    // Only the text before the first "%" counts: " 125 % " gives "125".
    const auto number = text.upToFirstOccurrenceOf ("%", false, false).trim().toStdString();
    if (number.empty())
        return 1.0f;

    // The whole number must be a decimal number: "120abc" is no scale.
    char* end = nullptr;
    const auto parsed = (float) std::strtod (number.c_str(), &end);
    const bool wholeText = end == number.c_str() + number.size();
    if (! wholeText || ! std::isfinite (parsed) || parsed < (float) minimumPercent || parsed > (float) maximumPercent)
        return 1.0f;
    // "125%" gives 1.25; "200%" or "120abc" gives 1.0, which normaliseScale turns into "100%".
    return parsed / 100.0f;
}

juce::String PluginUiScale::normaliseScale (const juce::String& text)
{
    return juce::String ((int) std::lround (parseScale (text) * 100.0f)) + "%";
}

void PluginUiScale::storeScale (const juce::String& text)
{
    const auto scale = normaliseScale (text);
    const std::lock_guard lock (scaleLock());
    currentScale() = scale;
}

juce::String PluginUiScale::getScale()
{
    const std::lock_guard lock (scaleLock());
    return currentScale();
}
