/*
 * Builds and lays out the standard editor's pages: the settings widgets, the tab bars, the
 * registry buttons, the range sliders and the visualization. managerAttached registers the
 * components and ranges observers and then calls build. build creates the widgets with
 * `initialised` cleared, fills them from the engine's values, sets their look-and-feel variants,
 * sets `initialised` and ends with a layout and the start of the refresh poll. layoutCurrentPage
 * moves every child off-screen, then lets the page picked by the main tab bar, mini mode or a
 * maximised visualization place what it shows. The object listens to one engine at a time;
 * interfacesWillChange and interfacesChanged move that listening, and managerDetached and the
 * destructor undo it.
 */
#include <qiv_loudness/gui/LoudnessGuiStandard.h>

#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <qiv_loudness/engine/Loudness.h>
#include <qiv_loudness/gui/LoudnessPresetManager.h>
#include <qiv_loudness/gui/LoudnessPresetBrowser.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>
#include <qiv_loudness/settings/LoudnessUserSettings.h>
#include <common/gui/PluginFonts.h>
#include <common/gui/PluginLookAndFeelManager.h>
#include <common/settings/PluginUiScale.h>

// Keeps the page set and the slot in storedTabIndices that this bar writes when its tab changes.
LoudnessGuiStandard::TabbedComponentBase::TabbedComponentBase (LoudnessGuiStandard& owner, TabBarId id,
                                                               juce::TabbedButtonBar::Orientation orientation)
    : juce::TabbedComponent (orientation), pageSet (owner), barId (id)
{
}

void LoudnessGuiStandard::TabbedComponentBase::currentTabChanged (int newCurrentTabIndex, const juce::String&)
{
    // -1 means no tab is selected, as after clearTabs; returning keeps the last stored index, so a
    // cleared bar never changes which page is laid out.
    if (newCurrentTabIndex == -1)
        return;
    // Each bar writes only its own slot; layoutCurrentPage reads the main bar's slot to choose a
    // page, so a change on any bar still triggers a relayout.
    pageSet.storedTabIndices[(size_t) barId] = newCurrentTabIndex;
    pageSet.layoutCurrentPage();
}

//==============================================================================
LoudnessGuiStandard::LoudnessGuiStandard (LoudnessAudioProcessor& owner)
    : processor (owner), components (*this, owner)
{
    setSize (800, 420);
}

LoudnessGuiStandard::~LoudnessGuiStandard()
{
    // Teardown order: the preset manager windows go first, the poll stops so no tick runs on
    // half-destroyed members, and engine and editor listening ends before any widget is released.
    for (auto& window : presetManagerWindows)
        window = nullptr;
    refreshPoll.stopTimer();
    stopListening (listenedEngine);
    if (auto* source = mouseSource.getComponent())
        source->removeMouseListener (this);
    detachColourSelectors();
    presetBrowser = nullptr;

    // Every bar is emptied before any bar is destroyed.
    for (auto& bar : tabBars)
        if (bar != nullptr)
            bar->clearTabs();
    for (auto& bar : tabBars)
        bar = nullptr;
    for (auto& picker : colourPickers)
        picker = nullptr;
    applyButton = nullptr;
    discardButton = nullptr;
    velocityToggle = nullptr;
    for (auto& box : rangePresetCombos)
        box = nullptr;
    // The loop takes addresses of the unique_ptr members so that each one is reset in place.
    for (auto* box : { &presetCombo, &themeCombo, &bitsPerPixelCombo, &uiScaleCombo, &axisScaleCombo })
        *box = nullptr;
    visualization = nullptr;
    tooltipWindow = nullptr;
    // The parameter widgets leave the parameter set's listeners before their widgets go (their
    // destructor), then the page framework goes.
}

//==============================================================================
void LoudnessGuiStandard::listenTo (Loudness* engine)
{
    // Listening twice to the same engine returns early, so the listeners are never added twice.
    if (engine == nullptr || listenedEngine == engine)
        return;
    stopListening (listenedEngine);
    // The page set registers both as a parameter listener and as a loudness listener; the
    // qualified call picks the PluginParams overload over the engine's own addListener.
    engine->PluginParams::addListener (this);
    engine->addListener (static_cast<LoudnessListener*> (this));
    listenedEngine = engine;
}

void LoudnessGuiStandard::stopListening (Loudness* engine)
{
    // Only the engine currently listened to can be released; any other pointer, including null,
    // leaves the listeners as they are.
    if (engine == nullptr || engine != listenedEngine)
        return;
    engine->PluginParams::removeListener (this);
    engine->removeListener (static_cast<LoudnessListener*> (this));
    listenedEngine = nullptr;
}

void LoudnessGuiStandard::interfacesWillChange()
{
    // Paired with interfacesChanged: listening is dropped before the interfaces change and moves
    // to the new engine afterwards.
    stopListening (getLoudness());
}

void LoudnessGuiStandard::interfacesChanged()
{
    listenTo (getLoudness());
}

void LoudnessGuiStandard::managerDetached (LoudnessInterfaceManager* manager)
{
    // The poll is stopped first so that no refresh runs after the observers and listeners have
    // gone.
    refreshPoll.stopTimer();
    if (manager != nullptr)
    {
        manager->detachObserver (&components);
        manager->detachObserver (&ranges);
    }
    stopListening (listenedEngine);
    if (auto* source = mouseSource.getComponent())
        source->removeMouseListener (this);
    // Clearing the pointer makes later removals in build and the destructor skip the editor.
    mouseSource = nullptr;
}

void LoudnessGuiStandard::managerAttached (LoudnessInterfaceManager* manager)
{
    if (manager != nullptr)
    {
        manager->attachObserver (&components);
        manager->attachObserver (&ranges);
    }
    // build returns without effect while the engine or the editor is missing.
    build();
}

void LoudnessGuiStandard::installVariantOn (juce::Component* component, int variant)
{
    if (component != nullptr)
        installVariant (*component, variant);
}

// Makes a non-editable combo box that also responds to the scroll wheel, adds it as a visible
// child and hands ownership to the caller.
std::unique_ptr<juce::ComboBox> LoudnessGuiStandard::createComboBox (const char* boxName, const char* nothingSelected, const char* tooltip)
{
    auto box = std::make_unique<juce::ComboBox> (boxName);
    box->setScrollWheelEnabled (true);
    box->setEditableText (false);
    box->setJustificationType (juce::Justification::centredLeft);
    box->setTextWhenNothingSelected (nothingSelected);
    box->setTextWhenNoChoicesAvailable ("(no choices)");
    box->setTooltip (tooltip);
    addAndMakeVisible (*box);
    return box;
}

// The second constructor argument of TextButton is its tooltip; the visible text is set
// separately.
std::unique_ptr<juce::TextButton> LoudnessGuiStandard::createTextButton (const char* buttonName, const char* text, const char* tooltip)
{
    auto button = std::make_unique<juce::TextButton> (buttonName, tooltip);
    button->setButtonText (text);
    addAndMakeVisible (*button);
    return button;
}

// Searches by component name, first the five fixed boxes and then the range preset boxes; the
// first match wins, and nullptr is returned when no name matches.
juce::ComboBox* LoudnessGuiStandard::getComboBox (const juce::String& boxName) const
{
    for (auto* box : { presetCombo.get(), themeCombo.get(), bitsPerPixelCombo.get(), uiScaleCombo.get(), axisScaleCombo.get() })
        if (box != nullptr && box->getName() == boxName)
            return box;
    for (auto& box : rangePresetCombos)
        if (box != nullptr && box->getName() == boxName)
            return box.get();
    return nullptr;
}

void LoudnessGuiStandard::buildTabBars()
{
    // With clearFirst set, the bar gets a provisional 800 by 30 bounds and no selection before its
    // tabs are added.
    const auto makeBar = [this] (std::unique_ptr<TabbedComponentBase> bar, int depth, const juce::StringArray& tabs, bool clearFirst) {
        addAndMakeVisible (*bar);
        bar->setTabBarDepth (depth);
        bar->setColour (juce::TabbedComponent::backgroundColourId, juce::Colours::transparentBlack);
        bar->setOutline (0);
        if (clearFirst)
        {
            bar->setBounds (0, 0, 800, 30);
            bar->setCurrentTabIndex (-1, false);
        }
        for (const auto& tab : tabs)
            bar->addTab (tab, juce::Colours::transparentBlack, nullptr, false);
        return bar;
    };

    auto& params = *processor.getLoudness();
    // True when either gate ballistics mode is non-zero; it selects "gate" in the gate bar and
    // "GATE" in the leveler ballistics bar.
    const bool gateModes = params.getInt (PLUGIN_PARAM_INT_GATE_ATTACK_MODE) != 0 || params.getInt (PLUGIN_PARAM_INT_GATE_RELEASE_MODE) != 0;

    tabBars[tabBarMain] = makeBar (std::make_unique<TabbedComponentMain> (*this), 27,
                                   { "Meters", "Loudness", "Visualization", "Theme", "Settings", "Update", "About" }, true);
    // This call sends a change message, so currentTabChanged stores 0 and calls layoutCurrentPage,
    // which returns early because build has cleared `initialised`.
    tabBars[tabBarMain]->setCurrentTabIndex (0, true);

    juce::StringArray limiterTabs;
    for (const auto type : { LOUDNESS_TYPE_INTEGRATED, LOUDNESS_TYPE_SHORT_TERM, LOUDNESS_TYPE_MOMENTARY, LOUDNESS_TYPE_RMS, LOUDNESS_TYPE_PEAK,
                             LOUDNESS_TYPE_TRUE_PEAK })
        limiterTabs.add (PluginParams::getLoudnessTypeName (type));
    tabBars[tabBarLimiter] = makeBar (std::make_unique<TabbedComponentLimiter> (*this), 24, limiterTabs, true);
    // Index 5 is the last of the six limiter tabs, the true-peak type.
    tabBars[tabBarLimiter]->setCurrentTabIndex (5, true);

    tabBars[tabBarGate] = makeBar (std::make_unique<TabbedComponentGate> (*this), 24, { "gate", "comp" }, false);
    tabBars[tabBarGate]->setCurrentTabIndex (gateModes ? 0 : 1, false);

    // SIDECHAIN exists only inside a host, so LOW-LEVEL has index 3 in the standalone app and
    // index 4 in a plug-in.
    juce::StringArray levelerTabs { "TARGET", "ATTACK / RELEASE", "LOOK-AHEAD" };
    if (! juce::JUCEApplicationBase::isStandaloneApp())
        levelerTabs.add ("SIDECHAIN");
    levelerTabs.add ("LOW-LEVEL");
    tabBars[tabBarLeveler] = makeBar (std::make_unique<TabbedComponentLeveler> (*this), 32, levelerTabs, false);
    auto& leveler = storedTabIndices[tabBarLeveler];
    // The stored index is clamped to the tabs that exist: a stored 4 becomes 3 in the standalone
    // app, which has four leveler tabs.
    leveler = juce::jlimit (0, levelerTabs.size() - 1, leveler);
    tabBars[tabBarLeveler]->setCurrentTabIndex (leveler, false);

    tabBars[tabBarLevelerBallistics] = makeBar (std::make_unique<TabbedComponentLevelerBallistics> (*this), 24, { "COMP", "GATE" }, false);
    // The ballistics bar's index comes from the gate modes on every build, never from an earlier
    // choice.
    storedTabIndices[tabBarLevelerBallistics] = gateModes ? 1 : 0;
    tabBars[tabBarLevelerBallistics]->setCurrentTabIndex (storedTabIndices[tabBarLevelerBallistics], false);
}

void LoudnessGuiStandard::build()
{
    auto* engine = getLoudness();
    auto* editor = getEditor();
    if (engine == nullptr || editor == nullptr)
        return;
    // While `initialised` is false, the tab-change callbacks made during the build do not lay out
    // half-built pages.
    initialised = false;
    refreshPoll.stopTimer();

    // Settings combo boxes, buttons, colour pickers and the velocity toggle.
    presetCombo = createComboBox ("Preset combo box", "Presets ...", "Parameter presets");
    // The preset combo is created and named but kept hidden.
    presetCombo->setVisible (false);
    themeCombo = createComboBox ("Color scheme combo box", "Color schemes ...", "Theme presets (changes color scheme only)");
    bitsPerPixelCombo = createComboBox ("Bits per pixel combo box", "Default Quality", "Rendering bits per pixel, saved with user scope");
    // Item ids start at 1 because a ComboBox uses id 0 for "nothing selected".
    bitsPerPixelCombo->addItem ("8-Bit Int", 1);
    bitsPerPixelCombo->addItem ("16-Bit Float", 2);
    bitsPerPixelCombo->addItem ("32-Bit Float", 3);
    bitsPerPixelCombo->addSeparator();
    const char* const rangeNames[] { "Source range combo box", "Target range combo box", "Visual range combo box",
                                     "Reference SPL combo box", "Target SPL combo box" };
    const char* const rangeTexts[] { "Source ranges ..", "Target ranges ..", "Visual ranges ..", "Reference SPL presets ..",
                                     "Target SPL presets .." };
    // Only the target range box has its own longer tooltip; the other kinds reuse their
    // placeholder text.
    const char* const rangeTips[] { rangeTexts[0],
                                    "Target ranges: a preset is shown while the target range's centre (and its true-peak "
                                    "ceiling, where the preset names one) equals the preset's; the range's width is not compared",
                                    rangeTexts[2], rangeTexts[3], rangeTexts[4] };
    for (int k = 0; k < numRangePresetKinds; ++k)
        rangePresetCombos[(size_t) k] = createComboBox (rangeNames[k], rangeTexts[k], rangeTips[k]);
    uiScaleCombo = createComboBox ("Scale factor combo box", "UI scale factor ...", "User interface scaling factor");
    PluginUiScale::fillComboBox (*uiScaleCombo, "UI Scaling");
    axisScaleCombo = createComboBox ("Scale factor axis combo box", "Axis scale factor ...", "Axis scaling factor");
    PluginUiScale::fillComboBox (*axisScaleCombo, "Axis Scaling");

    applyButton = createTextButton ("Settings apply", "Apply", "Apply settings changes");
    discardButton = createTextButton ("Settings discard", "Discard", "Discard settings changes");
    const char* const pickerNames[] { "m_sourceColorPicker", "m_normalColorPicker", "m_targetColorPicker", "m_outputColorPicker" };
    const char* const pickerTips[] { "Source color picker", "Normal color picker", "Target color picker", "Output color picker" };
    for (size_t t = 0; t < colourPickers.size(); ++t)
    {
        colourPickers[t] = createTextButton (pickerNames[t], "", pickerTips[t]);
        colourPickers[t]->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight
                                             | juce::Button::ConnectedOnTop | juce::Button::ConnectedOnBottom);
    }
    velocityToggle = std::make_unique<juce::ToggleButton> ("Velocity sensitive knobs");
    // dontSendNotification sets the stored user preference without firing any click handler.
    velocityToggle->setToggleState (LoudnessUserSettings::access()->velocitySensitiveKnobs, juce::dontSendNotification);
    addAndMakeVisible (*velocityToggle);

    buildTabBars();

    // Registry buttons.
    auto& browserButton = getButton ("Presets ...", "browser");
    // The browser button is marked to look like a combo box and takes keyboard focus on a click.
    browserButton.getProperties().set ("comboBoxLike", true);
    browserButton.setTooltip ("Open preset browser");
    browserButton.setWantsKeyboardFocus (true);
    browserButton.setMouseClickGrabsKeyboardFocus (true);
    getButton ("<edit>", "preset").setTooltip ("Open Preset Manager");
    // Mode 0 opens the preset manager and mode 1 the theme manager; openPresetManager ignores any
    // other mode.
    getButton ("<edit>", "preset").onClick = [this] { openPresetManager (0); };
    getButton ("<edit>", "theme").onClick = [this] { openPresetManager (1); };
    for (const char* text : { "Open file ...", "Close file", "<play>", "<stop>", "Reset meters" })
        getButton (text, "");
    auto& analyzeAll = getIconButtonForToken ("analyzeAll", "<layers_clear>", "");
    analyzeAll.setTooltip ("Analyze all. If enabled, all loudness types will be analyzed (slower). Otherwise, only the current "
                           "loudness type will be analyzed (faster).");

    // The range sliders are set up after the tab bars and before `initialised` is set.
    ranges.setupRanges();
    setupMeterPages();

    initialised = true;

    // The click flips the analyze-all flag with notify tag 0 and relays out, so the button's state
    // is redrawn at once.
    analyzeAll.onClick = [this] {
        if (auto* params = getLoudness())
            params->setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, ! params->getBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL), 0);
        layoutCurrentPage();
    };

    // Every widget is filled from the engine's current values in index order: floats, then ints,
    // then bools.
    for (int i = 0; i < PluginParams::numFloats; ++i)
        updateFloatWidget (i, engine->getFloat ((PluginParamFloat) i));
    for (int i = 0; i < PluginParams::numInts; ++i)
        updateIntWidget (i, engine->getInt ((PluginParamInt) i));
    for (int i = 0; i < PluginParams::numBools; ++i)
        updateBoolWidget (i, engine->getBool ((PluginParamBool) i));

    for (auto& picker : colourPickers)
    {
        picker->getProperties().set ("themed", true);
        picker->getProperties().set ("swatch", true);
    }
    // hasButton keeps keys without a registered button from being looked up.
    for (const char* key : { "Open file ...", "Close file", "Reset meters", "analyzeAll" })
        if (hasButton (key))
            getIconButton (key, {}, false).getProperties().set ("highlight", true);

    installVariantOn (presetCombo.get(), 1);
    installVariantOn (themeCombo.get(), 1);
    for (auto& box : rangePresetCombos)
        installVariantOn (box.get(), 1);
    installVariantOn (applyButton.get(), 1);
    installVariantOn (discardButton.get(), 1);
    for (auto& bar : tabBars)
        installVariantOn (bar.get(), 1);
    // Each colour picker gets its own variant, 0 to 3, in the order source, normal, target,
    // output.
    for (size_t t = 0; t < colourPickers.size(); ++t)
        installVariantOn (colourPickers[t].get(), (int) t);
    ranges.applyLookAndFeel();

    components.updateParameterAttachments (&processor, engine);

    // Every mouse event of the editor and of its children reaches the page set.
    if (auto* source = mouseSource.getComponent())
        source->removeMouseListener (this);
    // With the second argument true, events of all the editor's children reach the page set as
    // well; the old source is removed first so that only one editor feeds it.
    editor->addMouseListener (this, true);
    mouseSource = editor;

    // Staged settings: their widgets' edits only enable "Apply" and "Discard".
    for (int i = 0; i < PluginParams::numFloats; ++i)
        if (isStagedFloat (i))
            components.getFloatWidget (i)->onValueChange = [this] { updateSettingsButtons(); };
    for (int i = 0; i < PluginParams::numInts; ++i)
        if (isStagedInt (i))
            components.getIntWidget (i)->onChange = [this] { updateSettingsButtons(); };
    for (int i = 0; i < PluginParams::numBools; ++i)
        if (isStagedBool (i))
            components.getBoolWidget (i)->onClick = [this] { updateSettingsButtons(); };
    discardButton->onClick = [this] { discardSettingsChanges(); };
    applyButton->onClick = [this] { applySettingsChanges(); };
    setupSelection();
    setupSettingsWidgets();

    // A new tooltip window is made on every build, attached to the page set.
    tooltipWindow = std::make_unique<juce::TooltipWindow> (this);

    // Made once: it keeps its folded history and registers itself with the editor.
    if (visualization == nullptr)
    {
        visualization = std::make_unique<LoudnessVisualizationComponent> (*editor);
        addAndMakeVisible (*visualization);
        addAndMakeVisible (visualization->getPeakMeter());
    }
    // On a rebuild only the variant, the bounds, the view rectangle and the z-order of the kept
    // visualization are refreshed.
    installVariantOn (visualization.get(), 1);
    visualization->setBounds (getLocalBounds());
    visualization->resetViewRect();
    // Placed behind the page widgets, so controls drawn over it stay reachable.
    visualization->toBack();

    installVariantOn (this, 1);

    layoutCurrentPage();
    refreshControls();
    updateSettingsButtons();
    // Both buttons start disabled, since no staged edit is pending right after a build.
    discardButton->setEnabled (false);
    applyButton->setEnabled (false);

    // The poll starts only once every widget it may touch exists.
    refreshPoll.startTimer (refreshPollMs);
}

//==============================================================================
void LoudnessGuiStandard::layoutCurrentPage()
{
    // Before build finishes no layout happens, so tab changes during the build do nothing here.
    if (! initialised)
        return;
    const WorkTimer timer (*this);

    refreshControls();

    // Park everything; the chosen layout brings back what it places.
    for (auto* child : getChildren())
        if (child->getName() != "LoudnessVisualizationComponent")
            child->setBounds (-10000, -10000, child->getWidth(), child->getHeight());

    // Both groups stay hidden unless the chosen page layout shows them again.
    getGroup ("Visualization", "").setVisible (false);
    getGroup ("Dynamics", "").setVisible (false);

    if (visualization != nullptr)
    {
        visualization->setBounds (getLocalBounds());
        visualization->setVisible (true);
    }

    auto* engine = getLoudness();
    // Mini mode is read from the engine; with no engine it counts as off.
    const bool mini = engine != nullptr && engine->getBool (PLUGIN_PARAM_BOOL_MINI_MODE);
    // The components' image keeps what is not invalidated: paint's fill comes and goes with the mode.
    if (mini != laidOutMini)
        repaint();
    laidOutMini = mini;
    // In mini mode no page is placed: the flex boxes are dropped and currentPage becomes pageNone,
    // leaving only the visualization and paint's frame.
    if (mini)
    {
        flexBoxPool.reset();
        currentPage = pageNone;
    }
    else if (visualizationMaximised && visualization != nullptr)
    {
        visualization->resetViewRect();
        visualization->toFront (false);
    }
    else
    {
        flexBoxPool.reset();
        // Main tab indices 0 to 6 choose a page and -1 chooses the limiter page; any other value
        // leaves everything parked.
        switch (storedTabIndices[tabBarMain])
        {
            case 0: layoutPageMeters(); break;
            case 1: layoutPageLoudness(); break;
            case 2: layoutPageVisualization(); break;
            case 3: layoutPageTheme(); break;
            case 4: layoutPageSettings(); break;
            case 5: layoutPageUpdate(); break;
            case 6: layoutPageAbout(); break;
            case -1: layoutPageLimiter(); break;
            default: break;
        }
        if (visualization != nullptr)
        {
            // The visualization goes back behind the page, with its peak meter raised in front of
            // the page widgets.
            visualization->toBack();
            visualization->getPeakMeter().toFront (false);
        }
    }

    updateGroupDividers();
    placePresetBrowser();

    // The look-and-feel goes on our own components only: in a plug-in the editor's ancestors
    // belong to the host. Sending it through the whole tree rebuilds every slider's text box,
    // so it is sent again only when a palette changed since.
    if (auto* manager = getLookAndFeelManager())
    {
        // The target is the editor in a plug-in and the top-level window in the standalone app,
        // falling back to the page set when neither exists.
        juce::Component* outermost = getEditor();
        if (juce::JUCEApplicationBase::isStandaloneApp())
            outermost = getTopLevelComponent();
        if (outermost == nullptr)
            outermost = this;
        // A snapshot of each variant's change counter: if variant 2's counter goes from 5 to 6,
        // the arrays differ and the look-and-feel is sent again.
        std::array<int, PluginLookAndFeelManager::numColourTypes> counters {};
        for (int variant = 0; variant < PluginLookAndFeelManager::numColourTypes; ++variant)
            counters[(size_t) variant] = manager->getLookAndFeel (variant)->getChangeCounter();
        // It is also sent when the target changed or when the target's current look-and-feel is
        // not a PluginLookAndFeel.
        if (outermost != lookAndFeelTarget || counters != lookAndFeelCounters
            || dynamic_cast<PluginLookAndFeel*> (&outermost->getLookAndFeel()) == nullptr)
        {
            manager->applyLookAndFeel (outermost);
            lookAndFeelTarget = outermost;
            lookAndFeelCounters = counters;
        }
        // The file check window gets the look-and-feel on every layout, apart from the change test
        // above.
        if (fileCheckWindow != nullptr)
            manager->applyLookAndFeel (fileCheckWindow.get());

        // The icon buttons are recoloured on every layout with palette colours 1 for the
        // background and 0 for the text, in both the off and on states.
        for (const char* key : { "Open file ...", "Close file", "<play>", "<stop>", "analyzeAll" })
        {
            if (! hasButton (key))
                continue;
            auto& button = getIconButton (key, {}, false);
            button.setColour (juce::TextButton::buttonColourId, manager->getColour (1));
            button.setColour (juce::TextButton::buttonOnColourId, manager->getColour (1));
            button.setColour (juce::TextButton::textColourOffId, manager->getColour (0));
            button.setColour (juce::TextButton::textColourOnId, manager->getColour (0));
        }
    }
}

void LoudnessGuiStandard::openPresetManager (int mode)
{
    auto* editor = getEditor();
    // Only modes 0 and 1 have a slot; any other mode, or a missing editor, does nothing.
    if (editor == nullptr || mode < 0 || mode > 1)
        return;
    auto& slot = presetManagerWindows[(size_t) mode];
    // An open window of the same mode is destroyed first, so each mode has at most one window.
    slot = nullptr;
    // The SafePointer turns a close callback that arrives after the page set is gone into a no-op.
    juce::Component::SafePointer<LoudnessGuiStandard> safeThis (this);
    slot = std::make_unique<LoudnessPresetManagerHolder> (*editor, mode, [safeThis, mode] {
        if (safeThis == nullptr)
            return;
        safeThis->closePresetManager (mode);
    });
}

void LoudnessGuiStandard::closePresetManager (int mode)
{
    if (mode >= 0 && mode <= 1)
        presetManagerWindows[(size_t) mode] = nullptr;
}

LoudnessPresetManagerHolder* LoudnessGuiStandard::getPresetManagerWindow (int mode) const noexcept
{
    return mode >= 0 && mode <= 1 ? presetManagerWindows[(size_t) mode].get() : nullptr;
}

// Command 0 refreshes the controls, command 1 relays out the page; any other command is ignored.
void LoudnessGuiStandard::handleCommandMessage (int command)
{
    if (command == 0)
        refreshControls();
    else if (command == 1)
        layoutCurrentPage();
}

// A double click toggles the maximised visualization, but not with the right button held.
void LoudnessGuiStandard::mouseDoubleClick (const juce::MouseEvent& event)
{
    // A double click that reset a marker is the marker's alone.
    if (event.mods.isRightButtonDown() || visualization == nullptr || visualization->markerTookDoubleClick (event))
        return;
    // Only the visualization itself or one of its direct children can trigger the toggle.
    auto* origin = event.eventComponent;
    if (origin != visualization.get() && (origin == nullptr || origin->getParentComponent() != visualization.get()))
        return;
    // When not maximised, the click must also fall inside the visualization's bounds in page-set
    // coordinates.
    if (! visualizationMaximised)
    {
        const auto position = event.getEventRelativeTo (this).position.roundToInt();
        if (! visualization->getBounds().contains (position))
            return;
    }
    visualizationMaximised = ! visualizationMaximised;
    if (auto* editor = getEditor())
        editor->postUpdate (true);
    layoutCurrentPage();
}

// Paint draws only in mini mode; otherwise the page set leaves its area unpainted for the
// visualization and the page widgets.
void LoudnessGuiStandard::paint (juce::Graphics& g)
{
    auto* engine = getLoudness();
    auto* manager = getLookAndFeelManager();
    if (engine == nullptr || manager == nullptr || ! engine->getBool (PLUGIN_PARAM_BOOL_MINI_MODE))
        return;
    g.fillAll (manager->getAccentColour());
    const auto output = manager->getColour (3);
    // The frame takes 18% of colour 3's alpha: an alpha of 255 gives 45.9, rounded to 46; the min
    // keeps the result within a byte.
    const auto alpha = (juce::uint8) std::min (255, juce::roundToInt ((float) output.getAlpha() * 0.18f));
    g.setColour (output.withAlpha (alpha));
    // The half-pixel offset centres the one-pixel line on pixel rows; the max keeps a zero-sized
    // component from getting a negative width or height.
    g.drawRoundedRectangle (0.5f, 0.5f, (float) std::max (getWidth() - 1, 0), (float) std::max (getHeight() - 1, 0), 4.0f, 1.0f);
}
