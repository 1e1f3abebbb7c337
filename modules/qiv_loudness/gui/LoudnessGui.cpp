/*
 * Builds the editor's root. The page set fills the whole area, and on interfacesChanged a
 * component row of the light/dark switch, an empty slot and three theme-coloured labels is laid
 * over it. Attaching a manager passes the page set to that manager too. Refresh commands are
 * counted, recolour the labels and update visibility before they reach the page set.
 */
#include <qiv_loudness/gui/LoudnessGui.h>

#include <qiv_loudness/editor/PeakGRMeter.h>
#include <common/gui/PluginLookAndFeelManager.h>

LoudnessGui::LoudnessGui (LoudnessAudioProcessor& processor) : LoudnessInterfaceObserver ("LoudnessGui"), pageSet (processor)
{
    // Not opaque: the OpenGL frame shows through everything the pages leave unpainted.
    setOpaque (false);
    addAndMakeVisible (pageSet);
    // The size is still zero here; setSize below triggers resized, which applies the real bounds.
    pageSet.setBounds (0, 0, getWidth(), getHeight());
    setSize (800, 420);
}

LoudnessGui::~LoudnessGui()
{
    // The row holds raw pointers, so it goes before the labels. The switch is not owned here, so
    // it is only removed as a child.
    row = nullptr;
    outputLabel = nullptr;
    sourceLabel = nullptr;
    targetLabel = nullptr;
    if (lightDarkSwitch != nullptr)
        removeChildComponent (lightDarkSwitch);
}

void LoudnessGui::managerAttached (LoudnessInterfaceManager* manager)
{
    if (manager != nullptr)
        manager->attachObserver (&pageSet);
}

void LoudnessGui::managerDetached (LoudnessInterfaceManager* manager)
{
    if (manager != nullptr)
        manager->detachObserver (&pageSet);
}

void LoudnessGui::interfacesChanged()
{
    auto* manager = getLookAndFeelManager();
    if (manager == nullptr)
        return;

    const auto font = manager->getTextFont (13.0f);
    // Each call replaces a previous label after removing it as a child, so repeated calls leave no
    // stale labels. The type picks the theme colour: 0 for Source, 2 for Target and 3 for Output.
    const auto makeLabel = [this, &font, manager] (std::unique_ptr<juce::Label>& label, const char* labelName, const char* text, int type) {
        if (label != nullptr)
            removeChildComponent (label.get());
        label = std::make_unique<juce::Label> (labelName, text);
        if (label->getFont() != font)
            label->setFont (font);
        label->setJustificationType (juce::Justification::centred);
        label->setEditable (false, false, false);
        label->setWantsKeyboardFocus (false);
        label->setColour (juce::Label::textColourId, manager->getColour (type));
        label->setSize (50, 18);
    };
    makeLabel (sourceLabel, "Source label", "Source", 0);
    makeLabel (targetLabel, "Target label", "Target", 2);
    makeLabel (outputLabel, "Output label", "Output", 3);

    row = std::make_unique<GuiComponentRow>();
    row->container = this;
    // The switch may be null and is then stored as a null entry, like the empty slot after it; the
    // loops skip nulls.
    lightDarkSwitch = pageSet.getParameterWidgets().getBoolWidget (PLUGIN_PARAM_BOOL_PREFER_DARK);
    row->components.push_back (lightDarkSwitch);
    if (lightDarkSwitch != nullptr)
    {
        lightDarkSwitch->setTooltip ("switch between light/dark mode");
        lightDarkSwitch->setSize (100, 18);
    }
    row->components.push_back (nullptr);
    row->components.push_back (sourceLabel.get());
    row->components.push_back (targetLabel.get());
    row->components.push_back (outputLabel.get());
    for (auto* component : row->components)
        if (component != nullptr)
            addAndMakeVisible (*component);
    row->layout();

    updateVisibility();
    auto* variant = manager->getLookAndFeel (1);
    manager->applyLookAndFeelIfChanged (this, variant, 1, variant->getChangeCounter());
}

void LoudnessGui::updateVisibility()
{
    // The page set itself stays visible; only the bar follows the maximised state.
    const bool shown = ! pageSet.isVisualizationMaximised();
    pageSet.setVisible (true);
    for (auto* label : { sourceLabel.get(), targetLabel.get(), outputLabel.get() })
        if (label != nullptr)
            label->setVisible (shown);
    if (row == nullptr)
        return;

    bool changed = false;
    for (auto* component : row->components)
        if (component != nullptr && component->isVisible() != shown)
        {
            component->setVisible (shown);
            changed = true;
        }
    // The row is laid out again only when some row component changed visibility. When the bar is
    // shown, it is raised so the page set does not cover it.
    if (changed)
    {
        row->layout();
        if (shown)
            for (auto* component : row->components)
                if (component != nullptr)
                    component->toFront (false);
    }
}

void LoudnessGui::resized()
{
    pageSet.setBounds (0, 0, getWidth(), getHeight());
    updateVisibility();
    // The layout runs even when updateVisibility already did it, so the bar follows the new width.
    if (row != nullptr)
        row->layout();
}

void LoudnessGui::handleCommandMessage (int command)
{
    // Ids outside 0-3 are not counted, but they still recolour the labels and are forwarded.
    if (command >= 0 && command < (int) commandCounts.size())
        ++commandCounts[(std::size_t) command];

    if (auto* manager = getLookAndFeelManager())
    {
        if (sourceLabel != nullptr)
            sourceLabel->setColour (juce::Label::textColourId, manager->getColour (0));
        if (targetLabel != nullptr)
            targetLabel->setColour (juce::Label::textColourId, manager->getColour (2));
        if (outputLabel != nullptr)
            outputLabel->setColour (juce::Label::textColourId, manager->getColour (3));
    }
    updateVisibility();
    pageSet.handleCommandMessage (command);
}

int LoudnessGui::getCommandCount (int command) const
{
    return command >= 0 && command < (int) commandCounts.size() ? commandCounts[(std::size_t) command] : 0;
}

//==============================================================================
LoudnessVisualizationComponent& LoudnessGui::getVisualization()
{
    // Precondition: the page set has been built. The assertion checks this only in debug builds.
    jassert (pageSet.getVisualization() != nullptr);
    return *pageSet.getVisualization();
}

PeakGRMeter& LoudnessGui::getPeakMeter()
{
    jassert (pageSet.getVisualization() != nullptr);
    return pageSet.getVisualization()->getPeakMeter();
}

juce::Rectangle<int> LoudnessGui::getVisualizationArea() const
{
    auto* visualization = pageSet.getVisualization();
    // The floating view rectangle is enlarged to whole pixels, then converted from the
    // visualization's coordinates into this component's.
    if (visualization == nullptr)
        return {};
    return getLocalArea (visualization, visualization->getViewRect().getSmallestIntegerContainer());
}

void LoudnessGui::tick()
{
    if (auto* visualization = pageSet.getVisualization())
        visualization->tick();
}
