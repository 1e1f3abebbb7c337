/*
 * Creates and owns one standard widget per catalogue parameter and connects widgets to host
 * parameters through attachment objects. The constructor makes the bool toggles, createComboBoxes
 * makes the int combo boxes, and the subclass supplies the sliders. The three attach functions
 * share one walk that clears each index's attachment and then, as the mode function says, keeps a
 * new attachment, builds one only to initialise the widget, or makes none. All attachments share
 * attachmentsPending: a change on another thread sets it, and refreshAttachments on the message
 * thread clears it and refreshes every live attachment.
 */
#include <common/gui/PluginGuiParameterComponents.h>

#include <common/processor/PluginAudioParameterState.h>

namespace
{
// Bounds-checked lookup: a negative index or one past the host list's end gives null, so a
// catalogue index without a published parameter simply gets no attachment.
template <typename Parameter>
juce::RangedAudioParameter* entry (const std::vector<Parameter*>& list, int index)
{
    return index >= 0 && index < (int) list.size() ? list[(size_t) index] : nullptr;
}

/** The attach walk shared by the three kinds. */
template <typename Attachment, typename Widgets, typename Attachments, typename Find>
void attachAll (Widgets& widgets, Attachments& attachments, const PluginGuiParameterComponents::ModeFunction& modeOf,
                PluginAudioParameterState& host, std::atomic<bool>& anyPending, Find&& findParameter)
{
    using Mode = PluginGuiParameterComponents::AttachmentMode;
    // The same i indexes widgets, attachments and the host list. The callers' arrays have the same
    // length, since both are sized by the same catalogue count.
    for (size_t i = 0; i < widgets.size(); ++i)
    {
        // The old attachment is destroyed before anything else, so an index skipped below ends
        // with none, and a new attachment never coexists with the old one on the same widget.
        attachments[i] = nullptr;
        auto* parameter = findParameter (host, (int) i);
        if (widgets[i] == nullptr || parameter == nullptr)
            continue;
        // Without a mode function every index is attached.
        const auto mode = modeOf ? modeOf ((int) i) : Mode::attached;
        if (mode == Mode::none)
            continue;
        // Constructing one shows the parameter's range, texts and value.
        attachments[i] = std::make_unique<Attachment> (*parameter, *widgets[i], nullptr, &anyPending);
        // initialiseOnly builds the attachment for its constructor's effect and then drops it at
        // once; the widget keeps the range, texts and value it was given.
        if (mode == Mode::initialiseOnly)
            attachments[i] = nullptr;
    }
}
} // namespace

PluginGuiParameterComponents::PluginGuiParameterComponents (juce::Component* parent)
{
    for (int i = 0; i < PluginParams::numBools; ++i)
    {
        // The catalogue's names are UTF-8, so they are decoded explicitly.
        auto toggle = std::make_unique<juce::ToggleButton> (juce::String::fromUTF8 (PluginParams::getBoolParamShortName (i)));
        toggle->setTooltip (juce::String::fromUTF8 (PluginParams::getBoolParamDescription (i)));
        // Width is fitted after the text is set, since it depends on it.
        toggle->changeWidthToFitText();
        if (parent != nullptr)
            parent->addAndMakeVisible (*toggle);
        // The slot's attachment is cleared before its widget is replaced, keeping the rule that an
        // attachment refers only to its own index's widget.
        boolAttachments[(size_t) i] = nullptr;
        boolWidgets[(size_t) i] = std::move (toggle);
    }
}

PluginGuiParameterComponents::~PluginGuiParameterComponents()
{
    // Attachments go first because each refers to a widget that must still exist while the
    // attachment is destroyed.
    for (auto& a : boolAttachments)
        a = nullptr;
    for (auto& a : intAttachments)
        a = nullptr;
    for (auto& a : floatAttachments)
        a = nullptr;
    for (auto& w : boolWidgets)
        w = nullptr;
    for (auto& w : intWidgets)
        w = nullptr;
    for (auto& w : floatWidgets)
        w = nullptr;
}

juce::RangedAudioParameter* PluginGuiParameterComponents::getFloatHostParameter (PluginAudioParameterState& host, int index)
{
    // These three getters are the findParameter functions the attach walk calls.
    return entry (host.floatParameters, index);
}

juce::RangedAudioParameter* PluginGuiParameterComponents::getIntHostParameter (PluginAudioParameterState& host, int index)
{
    return entry (host.intParameters, index);
}

juce::RangedAudioParameter* PluginGuiParameterComponents::getBoolHostParameter (PluginAudioParameterState& host, int index)
{
    return entry (host.boolParameters, index);
}

std::unique_ptr<juce::ComboBox> PluginGuiParameterComponents::createComboBox()
{
    auto box = std::make_unique<juce::ComboBox>();
    box->setScrollWheelEnabled (true);
    box->setEditableText (false);
    box->setJustificationType (juce::Justification::centredLeft);
    box->setTextWhenNothingSelected ("default");
    box->setTextWhenNoChoicesAvailable ("(no choices)");
    return box;
}

void PluginGuiParameterComponents::fillComboBox (juce::ComboBox& box, PluginParams::ChoiceList traits, const juce::RangedAudioParameter* host)
{
    // traits arrives by value, so filling in the range's integers changes only this copy. Example:
    // range 0 to 3 adds "0" to "3" with ids 1 to 4.
    if (traits.choices.isEmpty() && host != nullptr)
    {
        const auto& range = host->getNormalisableRange();
        const int start = (int) range.start;
        // The casts truncate toward zero; an end below the start is raised to it, so an inverted
        // range gives a single item.
        const int end = std::max (start, (int) range.end);
        for (int value = start; value <= end; ++value)
            traits.choices.add (juce::String (value));
    }
    if (traits.textWhenNothingSelected.isNotEmpty())
        box.setTextWhenNothingSelected (traits.textWhenNothingSelected);

    // Item j has id j + 1; an empty text leaves its id unused.
    for (int j = 0; j < traits.choices.size(); ++j)
        if (traits.choices[j].isNotEmpty())
            box.addItem (traits.choices[j], j + 1);
    // The separator follows the items only when there are any.
    if (! traits.choices.isEmpty())
        box.addSeparator();

    if (traits.highlight)
        box.getProperties().set ("highlight", true);
}

void PluginGuiParameterComponents::createComboBoxes (PluginAudioParameterState& host, juce::Component* parent)
{
    for (int i = 0; i < PluginParams::numInts; ++i)
    {
        auto box = createComboBox();
        // The box is filled before it is stored, and the slot's attachment is cleared before the
        // old widget is replaced.
        fillComboBox (*box, PluginParams::getIntParamChoices (i), getIntHostParameter (host, i));
        box->setTooltip (juce::String::fromUTF8 (PluginParams::getIntParamDescription (i)));

        intAttachments[(size_t) i] = nullptr;
        intWidgets[(size_t) i] = std::move (box);
        if (parent != nullptr)
            parent->addAndMakeVisible (*intWidgets[(size_t) i]);
    }
}

void PluginGuiParameterComponents::refreshAttachments()
{
    // exchange reads and clears the flag in one step, so several marks give one refresh. A mark
    // arriving during the refresh sets the flag again for the next call.
    if (! attachmentsPending.exchange (false, std::memory_order_acq_rel))
        return;
    const auto refreshAll = [] (auto& attachments) {
        for (auto& a : attachments)
            if (a != nullptr)
                a->refresh();
    };
    refreshAll (floatAttachments);
    refreshAll (intAttachments);
    refreshAll (boolAttachments);
}

void PluginGuiParameterComponents::attachSliders (std::array<std::unique_ptr<juce::Slider>, PluginParams::numFloats>& widgets,
                                                  std::array<std::unique_ptr<PluginSliderParameterAttachment>, PluginParams::numFloats>& attachments,
                                                  const ModeFunction& mode, PluginAudioParameterState& host)
{
    // All three kinds share the one pending flag, so a single refreshAttachments call covers them
    // all.
    attachAll<PluginSliderParameterAttachment> (widgets, attachments, mode, host, attachmentsPending, getFloatHostParameter);
}

void PluginGuiParameterComponents::attachComboBoxes (std::array<std::unique_ptr<juce::ComboBox>, PluginParams::numInts>& widgets,
                                                     std::array<std::unique_ptr<PluginComboBoxParameterAttachment>, PluginParams::numInts>& attachments,
                                                     const ModeFunction& mode, PluginAudioParameterState& host)
{
    attachAll<PluginComboBoxParameterAttachment> (widgets, attachments, mode, host, attachmentsPending, getIntHostParameter);
}

void PluginGuiParameterComponents::attachButtons (std::array<std::unique_ptr<juce::ToggleButton>, PluginParams::numBools>& widgets,
                                                  std::array<std::unique_ptr<PluginButtonParameterAttachment>, PluginParams::numBools>& attachments,
                                                  const ModeFunction& mode, PluginAudioParameterState& host)
{
    attachAll<PluginButtonParameterAttachment> (widgets, attachments, mode, host, attachmentsPending, getBoolHostParameter);
}
