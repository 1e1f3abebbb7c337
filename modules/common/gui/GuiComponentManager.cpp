/*
 * Implements the get-or-create registries. Each getter builds its key and calls try_emplace on its
 * map, so a repeated key finds the existing widget, and it configures the widget and adds it as a
 * child only when the entry was just inserted. std::map keeps element addresses stable, so a
 * returned reference stays valid while other widgets are added. Both button getters end in
 * getIconButton, after an icon token has been turned into its glyph. updateGroupDividers reads the
 * groups' current bounds, and GuiComponentRow::layout reads its components' sizes, so both belong
 * after placement.
 */
#include <common/gui/GuiComponentManager.h>

#include <common/gui/PluginFonts.h>

#include <algorithm>

GuiComponentManager::~GuiComponentManager() = default;

juce::Font GuiComponentManager::getDefaultFont()
{
    return createMonospaceFont (13.0f);
}

void GuiComponentManager::componentCreated (juce::Component&, int) {}

juce::Label& GuiComponentManager::getLabel (const char* text, const char* suffix)
{
    // The same text with a different suffix gives a separate label; the label shows the text
    // alone, without the suffix.
    const std::string key = std::string (text) + suffix;
    // The label (component name = key, shown text = text) is constructed only when the key is new.
    const auto [entry, created] = labels.try_emplace (key, juce::String::fromUTF8 (key.c_str()), juce::String::fromUTF8 (text));
    auto& label = entry->second;
    if (created)
    {
        addAndMakeVisible (label);
        label.setFont (getDefaultFont());
        label.setJustificationType (juce::Justification::left);
        label.setEditable (false, false, false);
        label.setWantsKeyboardFocus (false);
        label.getProperties().set ("themed", true);
    }
    return label;
}

juce::GroupComponent& GuiComponentManager::getGroup (const std::string& title, const std::string& suffix)
{
    const std::string key = title + suffix;
    const auto [entry, created] = groups.try_emplace (key, juce::String::fromUTF8 (key.c_str()), juce::String::fromUTF8 (title.c_str()));
    auto& group = entry->second;
    if (created)
    {
        // componentCreated runs before the group is a child, while a hyperlink is already a child
        // when it is announced.
        componentCreated (group, createdGroup);
        group.setTextLabelPosition (juce::Justification::centred);
        addAndMakeVisible (group);
    }
    return group;
}

juce::TextButton& GuiComponentManager::getIconButton (const juce::String& key, const juce::String& text, bool symbolic)
{
    const std::string name = key.toStdString();
    // The key becomes both the map key and the tooltip; text becomes the button's name and, set
    // again below, its shown text.
    const auto [entry, created] = buttons.try_emplace (name, text, key);
    auto& button = entry->second;
    if (created)
    {
        button.getProperties().set ("themed", true);
        if (symbolic)
            button.getProperties().set ("symbolic", true);
        button.setButtonText (text);
        addAndMakeVisible (button);
    }
    return button;
}

juce::TextButton& GuiComponentManager::getButton (const char* text, const char* suffix)
{
    const auto key = juce::String::fromUTF8 (text) + juce::String::fromUTF8 (suffix);
    // Only the first character decides. "<close>" is resolved to its glyph, "Save" is shown as is,
    // and an empty text is plain.
    const bool symbolic = text[0] == '<';
    const auto shown = symbolic ? resolveIconToken (juce::String::fromUTF8 (text)) : juce::String::fromUTF8 (text);
    return getIconButton (key, shown, symbolic);
}

juce::TextButton& GuiComponentManager::getIconButtonForToken (const char* name, const char* token, const char* suffix)
{
    const auto key = juce::String::fromUTF8 (name) + juce::String::fromUTF8 (suffix);
    return getIconButton (key, resolveIconToken (juce::String::fromUTF8 (token)), true);
}

juce::HyperlinkButton& GuiComponentManager::getHyperlink (const char* text, const char* url)
{
    // Keyed by the text alone, so a later request with the same text but another url gets the
    // first link back.
    const auto [entry, created] = hyperlinks.try_emplace (std::string (text), juce::String::fromUTF8 (text), juce::URL (juce::String::fromUTF8 (url)));
    auto& link = entry->second;
    if (created)
    {
        addAndMakeVisible (link);
        componentCreated (link, createdHyperlink);
        link.setFont (getDefaultFont().withStyle (juce::Font::underlined), false, juce::Justification::horizontallyCentred);
    }
    return link;
}

juce::ListBox& GuiComponentManager::getListBox (const char* name, juce::ListBoxModel* model)
{
    const auto [entry, created] = listBoxes.try_emplace (std::string (name), juce::String::fromUTF8 (name), model);
    auto& box = entry->second;
    if (created)
    {
        addAndMakeVisible (box);
        componentCreated (box, createdListBox);
    }
    return box;
}

juce::FlexItem GuiComponentManager::getFittedLabel (float width, const char* text, const char* suffix)
{
    auto& label = getLabel (text, suffix);
    // A width of 0 means measure the text. For example, a text width of 40.3 becomes 44.3, which
    // the int cast below truncates to 44.
    if (width == 0.0f)
        width = label.getFont().getStringWidthFloat (juce::String::fromUTF8 (text)) + 4.0f;
    // A negative width clamps to 0. Only the width changes, and the flex item takes the label's
    // resulting integer width.
    label.setBounds (label.getX(), label.getY(), std::max (0, (int) width), label.getHeight());
    return juce::FlexItem (label).withWidth ((float) label.getWidth());
}

void GuiComponentManager::clearListBoxModels()
{
    for (auto& [name, box] : listBoxes)
        box.setModel (nullptr);
}

void GuiComponentManager::updateGroupDividers()
{
    // Only visible, titled groups take part, both as candidates and as neighbours.
    const auto qualifies = [] (const juce::GroupComponent& group) { return group.isVisible() && group.getText().isNotEmpty(); };

    for (auto& [key, group] : groups)
    {
        bool wanted = false;
        if (qualifies (group))
        {
            const auto g = group.getBounds();
            for (auto& [otherKey, neighbour] : groups)
            {
                if (&neighbour == &group || ! qualifies (neighbour))
                    continue;
                const auto n = neighbour.getBounds();
                // Gap is this group's left edge minus the neighbour's right edge, so only a
                // neighbour 0 to 12 px to the left counts. With g at y 10, height 100 and n at y
                // 30, height 60: overlap = 90 - 30 = 60, and 120 > 60, so they share more than
                // half of the shorter height.
                const int gap = g.getX() - n.getRight();
                const int overlap = std::min (g.getBottom(), n.getBottom()) - std::max (g.getY(), n.getY());
                if (gap >= 0 && gap <= 12 && 2 * overlap > std::min (g.getHeight(), n.getHeight()))
                {
                    wanted = true;
                    break;
                }
            }
        }

        auto& groupProperties = group.getProperties();
        // A missing property counts as false. Repainting only on a change keeps a pass from
        // repainting every group.
        const bool current = groupProperties.contains ("groupDivider") && (bool) groupProperties["groupDivider"];
        if (current != wanted)
        {
            groupProperties.set ("groupDivider", wanted);
            group.repaint();
        }
    }
}

//==============================================================================
juce::FlexBox& GuiFlexBoxPool::push (int direction)
{
    // When full, the count stays at the size and the caller adds items to a box that is already in
    // use this pass.
    if (count >= (int) boxes.size())
        return boxes.back();
    auto& box = boxes[(size_t) count++];
    // Reset to a default box so the items and settings from the previous pass are dropped.
    box = juce::FlexBox();
    box.flexDirection = static_cast<juce::FlexBox::Direction> (direction);
    return box;
}

juce::FlexBox& GuiFlexBoxPool::pushItemRow (juce::Component* component)
{
    auto& box = push ((int) juce::FlexBox::Direction::row);
    // The component is dereferenced, so it must not be null.
    box.items.add (juce::FlexItem (*component).withFlex (1.0f));
    return box;
}

juce::FlexBox& GuiFlexBoxPool::pushGroupRow (GuiComponentManager& manager, const char* title)
{
    return pushItemRow (&manager.getGroup (title, ""));
}

//==============================================================================
void GuiComponentRow::layout()
{
    if (container == nullptr)
        return;
    // Each slot adds its width + 4, and a null slot adds 4 alone. Container 300 wide with widths
    // 50 and 30: total 88, x starts at 212, the second component starts at 266 and ends at 296, 4
    // px from the edge.
    int total = 0;
    for (auto* component : components)
        total += (component != nullptr ? component->getWidth() : 0) + 4;

    int x = container->getWidth() - total;
    for (auto* component : components)
    {
        if (component != nullptr)
        {
            component->setBounds (x, 5, component->getWidth(), component->getHeight());
            // Raised above siblings without taking keyboard focus.
            component->toFront (false);
            x += component->getWidth();
        }
        x += 4;
    }
}
