// The GUI operations of PluginUiScale (the scale text and its parsing live in settings/).
#include <common/settings/PluginUiScale.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cfloat>
#include <cmath>

namespace
{
// Two floats count as equal when they differ by at most FLT_MIN, which covers values near zero, or
// by at most FLT_EPSILON times the larger magnitude, about 1.8e-7 at a factor of 1.5.
bool approximatelyEqual (float a, float b) noexcept
{
    const float difference = std::abs (a - b);
    return difference <= FLT_MIN || difference <= FLT_EPSILON * std::max (std::abs (a), std::abs (b));
}
} // namespace

int PluginUiScale::fillComboBox (juce::ComboBox& box, const juce::String& suffix)
{
    box.clear (juce::dontSendNotification);
    // The item id is (percent - 60) / 10, so 70% gets id 1 and 100% gets id 4; a 60% entry would
    // get id 0, which ComboBox does not take as an item id.
    for (int percent = minimumPercent; percent <= maximumPercent; percent += 10)
        box.addItem (juce::String (percent) + "% " + suffix, (percent - 60) / 10);
    return box.getNumItems();
}

juce::String PluginUiScale::getScaleText (juce::ComboBox& box)
{
    const int id = box.getSelectedId();
    // Reverses the id mapping, so id 4 gives "100%"; no selection (id 0) or an id past
    // maximumPercent also gives "100%".
    if (id >= 1 && id * 10 + 60 <= maximumPercent)
        return juce::String (id * 10 + 60) + "%";
    return "100%";
}

void PluginUiScale::bindComboBox (juce::ComboBox& box, std::function<void()> onChange)
{
    box.onChange = [boxPointer = &box, onChange = std::move (onChange)] {
        storeScale (getScaleText (*boxPointer));
        if (onChange)
            onChange();
    };
}

void PluginUiScale::applyToEditor (juce::Component& editor, int width, int height, float factor)
{
    // Outside the standalone program only the editor is resized, by the factor, and the desktop
    // scale is left alone.
    if (! juce::JUCEApplicationBase::isStandaloneApp())
    {
        editor.setSize (juce::roundToInt ((float) width * factor), juce::roundToInt ((float) height * factor));
        return;
    }

    auto& desktop = juce::Desktop::getInstance();
    if (! approximatelyEqual (factor, desktop.getGlobalScaleFactor()))
        desktop.setGlobalScaleFactor (factor);

    if (auto* window = editor.findParentComponentOfClass<juce::ResizableWindow>())
    {
        if (auto* peer = window->getPeer())
        {
            const auto bounds = window->getBounds();
            // Going full screen and back makes the peer lay itself out again at the new desktop
            // scale; the bounds read just before are then set back.
            peer->setFullScreen (true);
            peer->setFullScreen (false);
            window->setBounds (bounds);
        }
    }

    editor.setSize (width, height);
}
