// Puts the process-wide scale, the user settings and the settings file back after a test that
// changes them: the next engine in the process reads the file.
#pragma once

#include <common/settings/PluginGlobals.h>
#include <common/settings/PluginUiScale.h>
#include <qiv_loudness/settings/LoudnessUserSettings.h>

#include <juce_gui_basics/juce_gui_basics.h>

namespace qiv::test
{
/** Declared before the fixture, so it runs after the engine's closing save. */
struct SettingsScope
{
    SettingsScope()
    {
        auto user = LoudnessUserSettings::access();
        saved = *user;
        if (fileExisted)
            file.loadFileAsData (savedFile);
    }
    ~SettingsScope()
    {
        PluginUiScale::storeScale ("100%");
        juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);
        auto user = LoudnessUserSettings::access();
        *user = saved;
        if (fileExisted)
            file.replaceWithData (savedFile.getData(), savedFile.getSize());
        else
            file.deleteFile();
    }
    SettingsScope (const SettingsScope&) = delete;
    SettingsScope& operator= (const SettingsScope&) = delete;

    LoudnessUserSettings saved;
    const juce::File file = PluginGlobals::getDefaultSettingsFile();
    const bool fileExisted = file.existsAsFile();
    juce::MemoryBlock savedFile;
};
} // namespace qiv::test
