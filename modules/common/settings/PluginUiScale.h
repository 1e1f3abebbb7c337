// The process-wide user-interface scale, kept as its settings text ("100%") under one lock, the
// rules that turn that text into a factor, and (in the GUI library) the settings combo box and
// the sizing of an editor at a scale.
#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace juce
{
class ComboBox;
class Component;
class ResizableWindow;
} // namespace juce

class PluginUiScale
{
public:
    static constexpr int minimumPercent = 70;
    static constexpr int maximumPercent = 150;

    /** The number before the first "%" (or the whole text), trimmed: its value / 100 when it is a
        number from 70 to 150, otherwise 1.0 (text that is no number included). */
    static float parseScale (const juce::String& text);

    /** Stores round (parseScale (text) x 100) followed by "%": always a whole number 70..150. */
    static void storeScale (const juce::String& text);

    /** The current scale text, copied under the lock. */
    static juce::String getScale();

    /** The text storeScale would keep for this input. */
    static juce::String normaliseScale (const juce::String& text);

    //==============================================================================
    // GUI operations, defined in the GUI library (modules/common/gui).

    /** Clears the box without notification and adds 70 % .. 150 % in steps of 10 as ids 1..9,
        each text "<p>% <suffix>". Returns the number of items (9). */
    static int fillComboBox (juce::ComboBox& box, const juce::String& suffix);
    /** "<id x 10 + 60>%" of the selected item, "100%" when none (or no valid one) is selected. */
    static juce::String getScaleText (juce::ComboBox& box);
    /** The box's onChange stores the chosen scale, then runs onChange when set. */
    static void bindComboBox (juce::ComboBox& box, std::function<void()> onChange);
    /** Sizes the editor to width x height at the factor. In the standalone program the factor is
        the desktop's global scale (the window is re-created at it); in a plug-in the host's
        windows must keep their scale, so the editor takes the scaled size and scales its own
        content (the editor transforms its content in its resized()). */
    static void applyToEditor (juce::Component& editor, int width, int height, float factor);
    /** Keeps a window that follows its editor on the display that holds most of it: a window
        larger than that display's user area makes the editor smaller (not below the editor's
        minimum size) until it fits; then the window is moved wholly onto the display, as far as
        it fits. The rule of every scale change and of the standalone window's start. */
    static void fitWindowToScreen (juce::ResizableWindow& window, juce::Component& editor);
};
