/*
 * Connects the generic component registry to the look-and-feel manager. Without a manager, the
 * default font falls back to the base font and variant installation does nothing. componentCreated
 * chooses a variant for each kind of created component and ignores any other kind.
 */
#include <qiv_loudness/gui/LoudnessGuiComponentManager.h>

#include <common/gui/PluginLookAndFeelManager.h>

juce::Font LoudnessGuiComponentManager::getDefaultFont()
{
    if (auto* manager = getLookAndFeelManager())
        return manager->getTextFont (13.0f);
    return GuiComponentManager::getDefaultFont();
}

void LoudnessGuiComponentManager::installVariant (juce::Component& component, int variant)
{
    if (auto* manager = getLookAndFeelManager())
    {
        auto* variantLookAndFeel = manager->getLookAndFeel (variant);
        // The variant's change counter goes along so the manager can decide whether to apply it
        // again.
        manager->applyLookAndFeelIfChanged (&component, variantLookAndFeel, variant, variantLookAndFeel->getChangeCounter());
    }
}

void LoudnessGuiComponentManager::componentCreated (juce::Component& component, int kind)
{
    switch (kind)
    {
        // Kinds 0 and 1 both get variant 1.
        case 0:
        case 1:
            installVariant (component, 1);
            break;
        case createdHyperlink:
            installVariant (component, 3);
            break;
        case createdListBox:
            // The colours are set before variant 3 is installed; without a manager both steps are
            // skipped.
            if (auto* manager = getLookAndFeelManager())
            {
                component.setColour (juce::ListBox::outlineColourId, manager->getColour (3));
                component.setColour (juce::ListBox::textColourId, manager->getColour (3));
                component.setColour (juce::ListBox::backgroundColourId, manager->getColour (1).withAlpha (0.6f));
            }
            installVariant (component, 3);
            break;
        default:
            break;
    }
}
