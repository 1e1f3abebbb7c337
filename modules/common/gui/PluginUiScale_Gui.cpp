// The GUI operations of PluginUiScale (the scale text and its parsing live in settings/).
#include <common/settings/PluginUiScale.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{
bool approximatelyEqual (float a, float b) noexcept
{
    const float difference = std::abs (a - b);
    return difference <= FLT_MIN || difference <= FLT_EPSILON * std::max (std::abs (a), std::abs (b));
}
} // namespace

int PluginUiScale::fillComboBox (juce::ComboBox& box, const juce::String& suffix)
{
    box.clear (juce::dontSendNotification);
    for (int percent = minimumPercent; percent <= maximumPercent; percent += 10)
        box.addItem (juce::String (percent) + "% " + suffix, (percent - 60) / 10);
    return box.getNumItems();
}

juce::String PluginUiScale::getScaleText (juce::ComboBox& box)
{
    const int id = box.getSelectedId();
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
    if (! juce::JUCEApplicationBase::isStandaloneApp())
    {
        editor.setSize (juce::roundToInt ((float) width * factor), juce::roundToInt ((float) height * factor));
        return;
    }

    // The window's bounds before the scale changes: a new desktop scale keeps the native
    // window's pixels, and with them the window would shrink or grow to fit them.
    auto* window = editor.findParentComponentOfClass<juce::ResizableWindow>();
    const auto bounds = window != nullptr ? window->getBounds() : juce::Rectangle<int>();

    auto& desktop = juce::Desktop::getInstance();
    if (! approximatelyEqual (factor, desktop.getGlobalScaleFactor()))
        desktop.setGlobalScaleFactor (factor);

    auto* peer = window != nullptr ? window->getPeer() : nullptr;
    if (peer != nullptr)
    {
        // Re-created at the new scale, at its old size in the toolkit's units.
        peer->setFullScreen (true);
        peer->setFullScreen (false);
        window->setBounds (bounds);
    }

    // The window follows its editor, also when the editor's size stayed while the window's
    // own was rounded through the native pixels.
    editor.setSize (width, height);

    if (peer != nullptr && window->getPeer() == peer)
    {
        if (auto* content = window->getContentComponent())
        {
            const auto inContent = content->getLocalArea (&editor, editor.getLocalBounds());
            window->setContentComponentSize (inContent.getRight(), inContent.getBottom());
        }

        fitWindowToScreen (*window, editor);
    }
}

void PluginUiScale::fitWindowToScreen (juce::ResizableWindow& window, juce::Component& editor)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window.getBounds());
    if (display == nullptr)
        return;
    const auto area = display->userArea;

    const int excessWidth = window.getWidth() - area.getWidth();
    const int excessHeight = window.getHeight() - area.getHeight();
    if (excessWidth > 0 || excessHeight > 0)
    {
        // The excess in the editor's units (the editor may be transformed within the window).
        const auto inWindow = window.getLocalArea (&editor, editor.getLocalBounds());
        const double unitsX = inWindow.getWidth() > 0 ? (double) editor.getWidth() / inWindow.getWidth() : 1.0;
        const double unitsY = inWindow.getHeight() > 0 ? (double) editor.getHeight() / inWindow.getHeight() : 1.0;
        int minimumWidth = 1, minimumHeight = 1;
        if (auto* processorEditor = dynamic_cast<juce::AudioProcessorEditor*> (&editor))
            if (auto* constrainer = processorEditor->getConstrainer())
            {
                minimumWidth = std::max (1, constrainer->getMinimumWidth());
                minimumHeight = std::max (1, constrainer->getMinimumHeight());
            }
        const auto shrink = [] (int side, int excess, double units, int minimum) {
            return excess > 0 ? std::max (std::min (side, minimum), side - (int) std::ceil (excess * units)) : side;
        };
        editor.setSize (shrink (editor.getWidth(), excessWidth, unitsX, minimumWidth),
                        shrink (editor.getHeight(), excessHeight, unitsY, minimumHeight));
    }

    const auto current = window.getBounds();
    window.setTopLeftPosition (juce::jlimit (area.getX(), std::max (area.getX(), area.getRight() - current.getWidth()), current.getX()),
                               juce::jlimit (area.getY(), std::max (area.getY(), area.getBottom() - current.getHeight()), current.getY()));
}
