// The user-scope settings shared by every engine and editor of the process: one record
// behind one mutex, reached only through a scoped accessor.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <mutex>

/** The values at process start, before any settings file is read; the keys of the file and
    their defaults when a key is absent are listed once, in LoudnessGlobals. */
struct LoudnessUserSettings
{
    std::int32_t renderBPP = 8;
    bool velocitySensitiveKnobs = false;
    bool resetOnPresetLoad = true;
    bool loadPresetVisuals = true;
    bool loadPresetRanges = false;
    juce::String scaleFactorAxis { "100%" };
    juce::String meterFilename, panelFilename, sliderFilename, backgroundFilename;
    bool meterExternal = false;
    bool panelExternal = false;
    bool sliderExternal = false;
    bool backgroundExternal = false;

    /** Holds the process-wide record's lock for its lifetime. */
    class Access
    {
    public:
        Access();
        LoudnessUserSettings* operator->() const { return record; }
        LoudnessUserSettings& operator*() const { return *record; }

    private:
        std::unique_lock<std::mutex> lock;
        LoudnessUserSettings* record;
    };

    /** Locks the process-wide record: `LoudnessUserSettings::access()->renderBPP = 16;` */
    static Access access() { return Access(); }
};
