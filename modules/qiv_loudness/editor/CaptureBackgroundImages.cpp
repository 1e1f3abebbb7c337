/*
 * Loads each of the look-and-feel manager's texture slots, on a thread with a current OpenGL
 * context, from the user's chosen file or the built-in image, and reports whether any slot
 * changed.
 */
#include <qiv_loudness/editor/CaptureBackgroundImages.h>

#include <common/gui/PluginFonts.h>
#include <common/gui/PluginLookAndFeelManager.h>
#include <qiv_loudness/settings/LoudnessUserSettings.h>

#include <juce_opengl/juce_opengl.h>

bool CaptureBackgroundImages::load (PluginLookAndFeelManager& manager, const LoudnessUserSettings& settings)
{
    if (juce::OpenGLContext::getCurrentContext() == nullptr)
        return false;

    // Keys are in slot order (background, panel, meter, slider), so this array must match the slot
    // indices the loop reads up to numImageSlots.
    const juce::String keys[] {
        settings.backgroundExternal ? settings.backgroundFilename : juce::String(),
        settings.panelExternal ? settings.panelFilename : juce::String(),
        settings.meterExternal ? settings.meterFilename : juce::String(),
        settings.sliderExternal ? settings.sliderFilename : juce::String(),
    };

    bool changed = false;
    for (int slot = 0; slot < PluginLookAndFeelManager::numImageSlots; ++slot)
    {
        const auto data = PluginTextures::getBuiltinImageData (slot);
        // setImage comes before `|| changed` so short-circuiting never skips a later slot once one
        // has changed.
        changed = manager.setImage (slot, keys[slot], PluginTextures::getSlotHeight (slot), data.data(), data.size()) || changed;
    }
    return changed;
}
