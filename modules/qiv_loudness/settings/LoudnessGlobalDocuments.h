// The documents presets, themes and channel arrangements are read from: the built-in texts,
// their merge with the user's stored copies, and the legacy parameter order of old presets.
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

struct LoudnessGlobalDocuments
{
    /** The built-in texts; the shader sources are always the program's, never the file's. */
    juce::String presetsText, themesText, shadersText, paramsMigrationText;
    juce::String channelArrangementPresetsText, channelArrangementDefaultsText;

    /** "factoryDefaultPreset" of the presets text; empty when it does not parse. */
    juce::String factoryDefaultPreset;

    // Void until the settings are loaded. Each is an object holding its content under its own key,
    // except defaultPreset, which is one preset object or void.
    juce::var defaultPreset, presets, themes, paramsMigration;
    juce::var channelArrangementPresets, channelArrangementDefaults;

    /** Parameter ids by index of the first preset format. */
    std::vector<juce::String> legacyIntIds, legacyFloatIds, legacyBoolIds;
};
