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

juce::String PluginUiScale::normaliseScale (const juce::String& text)
{
    const auto number = text.upToFirstOccurrenceOf ("%", false, false).trim().toStdString();

    double percent = 100.0;
    if (! number.empty())
    {
        char* end = nullptr;
        const double parsed = std::strtod (number.c_str(), &end);
        const bool wholeText = end == number.c_str() + number.size();
        if (wholeText && std::isfinite (parsed) && parsed >= minimumPercent && parsed <= maximumPercent)
            percent = parsed;
    }

    return juce::String ((int) std::lround (percent)) + "%";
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
