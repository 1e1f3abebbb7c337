// One standard widget per catalogue parameter (a slider per float, a combo box per int, a toggle
// per bool parameter) and, when wanted, a parameter attachment that keeps the widget and its host
// parameter in step (a change on another thread is shown by refreshAttachments()). Pages take the widgets by parameter index and place them; the
// product's subclass creates the sliders and decides per parameter how each is attached.
//
// Element i of every array belongs to catalogue index i of its kind; any element may be empty.
// An attachment always refers to the widget of its own index: whoever replaces a widget first
// destroys that index's attachment. Message thread only.
#pragma once

#include <common/gui/PluginParameterAttachment.h>
#include <common/params/PluginParams.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

class PluginAudioParameterState;

class PluginGuiParameterComponents
{
public:
    /** How an attach operation treats a parameter. */
    enum class AttachmentMode
    {
        none = 0,           ///< no attachment; the widget is left alone
        initialiseOnly = 1, ///< the widget takes range, texts and value from the host parameter once
        attached = 2        ///< kept: changes flow both ways
    };
    using ModeFunction = std::function<AttachmentMode (int index)>;

    /** Creates the 87 toggles (short name as text, description as tooltip), each made visible
        in parent when one is given. */
    explicit PluginGuiParameterComponents (juce::Component* parent);
    virtual ~PluginGuiParameterComponents();

    /** An empty, non-editable, mouse-wheel combo box showing "default" / "(no choices)". */
    static std::unique_ptr<juce::ComboBox> createComboBox();
    /** The items of a parameter's combo box: choice j as id j + 1 (an empty choice adds no
        item), then a separator; without choices the host range's integers from its start to its
        end. The choice list's text for no selection replaces "default"; its highlight flag
        becomes the property "highlight". */
    static void fillComboBox (juce::ComboBox& box, PluginParams::ChoiceList traits, const juce::RangedAudioParameter* host);
    /** The 74 combo boxes from the choice lists (or the host range's integers). */
    void createComboBoxes (PluginAudioParameterState& host, juce::Component* parent);

    /** Attached widgets that a change on another thread marked show their parameter's value
        now. Message thread; the editor's refresh timer calls it. */
    void refreshAttachments();

    void attachSliders (std::array<std::unique_ptr<juce::Slider>, PluginParams::numFloats>& widgets,
                        std::array<std::unique_ptr<PluginSliderParameterAttachment>, PluginParams::numFloats>& attachments,
                        const ModeFunction& mode, PluginAudioParameterState& host);
    void attachComboBoxes (std::array<std::unique_ptr<juce::ComboBox>, PluginParams::numInts>& widgets,
                           std::array<std::unique_ptr<PluginComboBoxParameterAttachment>, PluginParams::numInts>& attachments,
                           const ModeFunction& mode, PluginAudioParameterState& host);
    void attachButtons (std::array<std::unique_ptr<juce::ToggleButton>, PluginParams::numBools>& widgets,
                        std::array<std::unique_ptr<PluginButtonParameterAttachment>, PluginParams::numBools>& attachments,
                        const ModeFunction& mode, PluginAudioParameterState& host);

    /** The host parameter of a catalogue index, null when the build publishes none. */
    static juce::RangedAudioParameter* getFloatHostParameter (PluginAudioParameterState& host, int index);
    static juce::RangedAudioParameter* getIntHostParameter (PluginAudioParameterState& host, int index);
    static juce::RangedAudioParameter* getBoolHostParameter (PluginAudioParameterState& host, int index);

    juce::Slider* getFloatWidget (int index) const noexcept { return inRange (index, PluginParams::numFloats) ? floatWidgets[(size_t) index].get() : nullptr; }
    juce::ComboBox* getIntWidget (int index) const noexcept { return inRange (index, PluginParams::numInts) ? intWidgets[(size_t) index].get() : nullptr; }
    juce::ToggleButton* getBoolWidget (int index) const noexcept { return inRange (index, PluginParams::numBools) ? boolWidgets[(size_t) index].get() : nullptr; }

    bool hasFloatAttachment (int index) const noexcept { return inRange (index, PluginParams::numFloats) && floatAttachments[(size_t) index] != nullptr; }
    bool hasIntAttachment (int index) const noexcept { return inRange (index, PluginParams::numInts) && intAttachments[(size_t) index] != nullptr; }
    bool hasBoolAttachment (int index) const noexcept { return inRange (index, PluginParams::numBools) && boolAttachments[(size_t) index] != nullptr; }

protected:
    static constexpr bool inRange (int index, int count) noexcept { return index >= 0 && index < count; }

    // Widgets first, so that the destructor's explicit order (attachments, then widgets) is
    // also what destruction of the members would do.
    std::array<std::unique_ptr<juce::Slider>, PluginParams::numFloats> floatWidgets;
    std::array<std::unique_ptr<juce::ComboBox>, PluginParams::numInts> intWidgets;
    std::array<std::unique_ptr<juce::ToggleButton>, PluginParams::numBools> boolWidgets;
    std::array<std::unique_ptr<PluginSliderParameterAttachment>, PluginParams::numFloats> floatAttachments;
    std::array<std::unique_ptr<PluginComboBoxParameterAttachment>, PluginParams::numInts> intAttachments;
    std::array<std::unique_ptr<PluginButtonParameterAttachment>, PluginParams::numBools> boolAttachments;
    /** Set by an attachment marked on another thread. */
    std::atomic<bool> attachmentsPending { false };

    JUCE_DECLARE_NON_COPYABLE (PluginGuiParameterComponents)
};
