/*
 * Runs the standalone program's window around a plug-in holder that writes its settings as they
 * change. PluginStandalonePluginHolder extends the toolkit holder: device set-up changes go to
 * "audioSetup", the input mute goes to "shouldMuteInput", and a PluginStateWatch follows the
 * current processor, pointed at each new one and stopped before each deletion.
 * PluginStandaloneFilterWindow owns that holder and shows a MainContentComponent holding the
 * editor under an optional notice strip. DecoratorConstrainer sends window resizing through the
 * editor's own constrainer by removing and re-adding the frame, title and notice borders. The
 * Options button's menu results go through handleMenuResult; content is always destroyed before
 * the processor and the holder.
 */
#include <common/standalone/PluginStandaloneFilterWindow.h>

#include <common/processor/PluginAudioProcessor.h>
#include <common/processor/PluginStateFile.h>
#include <common/settings/PluginUiScale.h>

PluginStandalonePluginHolder::PluginStandalonePluginHolder (juce::PropertySet* settingsToUse, bool takeOwnershipOfSettings,
                                                            const juce::String& preferredDefaultDeviceName,
                                                            const juce::AudioDeviceManager::AudioDeviceSetup* preferredSetupOptions,
                                                            const juce::Array<PluginInOuts>& channels, bool shouldAutoOpenMidiDevices)
    : juce::StandalonePluginHolder (settingsToUse, takeOwnershipOfSettings, preferredDefaultDeviceName, preferredSetupOptions, channels,
                                    shouldAutoOpenMidiDevices)
{
    // Every device set-up change then reaches changeListenerCallback below, which writes
    // "audioSetup" into the settings.
    deviceManager.addChangeListener (this);
    // The toolkit's constructor made the processor before this class existed.
    stateWatch = std::make_unique<PluginStateWatch> ([this] { savePluginState(); });
    // The processor that already exists is watched here; the createPlugin override only takes over
    // for processors made later, for example by a reset.
    stateWatch->watch (processor.get());
}

PluginStandalonePluginHolder::~PluginStandalonePluginHolder()
{
    // Gone before the toolkit's destructor deletes the processor.
    stateWatch = nullptr;
    // Removed here so that no device change reaches this object while its base part is being
    // destroyed.
    deviceManager.removeChangeListener (this);
}

void PluginStandalonePluginHolder::createPlugin()
{
    // The base makes the new processor first, so the watch below is pointed at that processor and
    // not at the one just deleted.
    juce::StandalonePluginHolder::createPlugin();
    // The null check covers a call made before the constructor has created the watch.
    if (stateWatch != nullptr)
        stateWatch->watch (processor.get());
}

void PluginStandalonePluginHolder::deletePlugin()
{
    // The watch stops before the base deletes the processor, so its save callback is not run
    // against a processor that is going away.
    if (stateWatch != nullptr)
        stateWatch->stopWatching();
    juce::StandalonePluginHolder::deletePlugin();
}

void PluginStandalonePluginHolder::keepStateSaved (int intervalMs)
{
    // Without a watch this does nothing, and no periodic save is started.
    if (stateWatch != nullptr)
        stateWatch->start (intervalMs);
}

void PluginStandalonePluginHolder::valueChanged (juce::Value& value)
{
    // The base applies the mute to the player first; the settings are only mirrored afterwards.
    juce::StandalonePluginHolder::valueChanged (value);
    // Written only when it differs from what is stored: restoring the stored choice at start
    // changes nothing.
    const bool muted = value.getValue();
    // An absent key reads as true, so an incoming true with nothing stored writes nothing, while
    // false is written as false.
    if (settings != nullptr && settings->getBoolValue ("shouldMuteInput", true) != muted)
        settings->setValue ("shouldMuteInput", muted);
}

void PluginStandalonePluginHolder::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The set-up the user chose; none while the device manager only opened its default, so a
    // start that changes nothing writes nothing (equal text is not written again).
    if (settings != nullptr)
        if (auto xml = deviceManager.createStateXml())
            settings->setValue ("audioSetup", xml.get());
}

//==============================================================================
/** The editor (or the generic editor) below the notice that the input is muted against a
    feedback loop; sizes itself to the editor. */
class PluginStandaloneFilterWindow::MainContentComponent : public juce::Component,
                                                           private juce::Value::Listener,
                                                           private juce::ChangeListener,
                                                           private juce::ComponentListener
{
public:
    // The editor is the processor's own when it has one, otherwise a generic editor built from its
    // parameters; either way this component owns it through the unique_ptr.
    explicit MainContentComponent (PluginStandaloneFilterWindow& filterWindow)
        : owner (filterWindow),
          editor (owner.getAudioProcessor()->hasEditor() ? owner.getAudioProcessor()->createEditorIfNeeded()
                                                         : new juce::GenericAudioProcessorEditor (*owner.getAudioProcessor()))
    {
        // Shares the holder's mute value, so a change made in the audio settings dialog reaches
        // valueChanged here.
        inputMutedValue.referTo (owner.pluginHolder->getMuteInputValue());
        notification.settingsButton.onClick = [this] { owner.pluginHolder->showAudioSettingsDialog(); };

        if (editor != nullptr)
        {
            editor->addComponentListener (this);
            // Sizes this component to the editor once up front, the same way a later resize of the
            // editor would.
            componentMovedOrResized (*editor, false, true);
            addAndMakeVisible (editor.get());
        }
        // Added hidden; updateNotification decides whether it is shown.
        addChildComponent (notification);

        // The mute notice only matters when feedback is possible, so the mute value is listened to
        // only then; updateNotification checks the same condition again.
        if (owner.pluginHolder->getProcessorHasPotentialFeedbackLoop())
            inputMutedValue.addListener (this);
        // Device opens and closes update the no-device notice.
        owner.pluginHolder->deviceManager.addChangeListener (this);
        updateNotification();
    }

    ~MainContentComponent() override
    {
        // Listeners are removed first, so nothing calls back into a half-destroyed component.
        owner.pluginHolder->deviceManager.removeChangeListener (this);
        if (editor != nullptr)
        {
            editor->removeComponentListener (this);
            // The processor is told before the editor is deleted, so it stops treating that editor
            // as its active one.
            owner.pluginHolder->processor->editorBeingDeleted (editor.get());
            editor = nullptr;
        }
    }

    void resized() override
    {
        auto r = getLocalBounds();
        // The strip takes the top NotificationArea::height pixels and the editor gets the rest.
        if (shouldShowNotification)
            notification.setBounds (r.removeFromTop (NotificationArea::height));

        if (editor != nullptr)
        {
            // The top-left corner is mapped through the inverse of the editor's transform because
            // the editor's position is set in its own untransformed coordinates; with a scale of
            // 2, a corner at (0, 30) becomes (0, 15).
            const auto newPos = r.getTopLeft().toFloat().transformedBy (editor->getTransform().inverted());
            // When the resize came from the editor itself, it is only moved; handing its own size
            // back to it would start another resize.
            if (preventResizingEditor)
                editor->setTopLeftPosition (newPos.roundToInt());
            else
                editor->setBoundsConstrained (editor->getLocalArea (this, r.toFloat()).withPosition (newPos).toNearestInt());
        }
    }

    juce::ComponentBoundsConstrainer* getEditorConstrainer() const
    {
        return editor != nullptr ? editor->getConstrainer() : nullptr;
    }

    // The total border between the window's bounds and the editor's area: native frame, window
    // content border, and the notice strip on top when it is shown.
    juce::BorderSize<int> computeBorder() const
    {
        const auto nativeFrame = [&]() -> juce::BorderSize<int> {
            if (auto* peer = owner.getPeer())
                if (const auto frameSize = peer->getFrameSizeIfPresent())
                    return *frameSize;
            return {};
        }();
        // For example, a content border of 26 at the top with the notice shown gives a top border
        // of 56.
        return nativeFrame.addedTo (owner.getContentComponentBorder())
            .addedTo (juce::BorderSize<int> { shouldShowNotification ? NotificationArea::height : 0, 0, 0, 0 });
    }

private:
    // A fixed 30-pixel strip holding the notice text and a button that opens the audio settings.
    struct NotificationArea : public juce::Component
    {
        enum
        {
            height = 30
        };

        NotificationArea()
        {
            setOpaque (true);
            notification.setColour (juce::Label::textColourId, juce::Colours::black);
            addAndMakeVisible (notification);
            addAndMakeVisible (settingsButton);
        }

        void paint (juce::Graphics& g) override
        {
            auto r = getLocalBounds();
            g.setColour (juce::Colours::darkgoldenrod);
            // A one-pixel darker line along the bottom separates the strip from the editor; the
            // rest is filled with the light colour.
            g.fillRect (r.removeFromBottom (1));
            g.setColour (juce::Colours::lightgoldenrodyellow);
            g.fillRect (r);
        }

        void resized() override
        {
            // A 5-pixel margin all round; the button takes 70 pixels on the right and the label
            // takes what is left.
            auto r = getLocalBounds().reduced (5);
            settingsButton.setBounds (r.removeFromRight (70));
            notification.setBounds (r);
        }

        juce::Label notification { "notification", mutedText };
        juce::TextButton settingsButton { "Settings..." };
    };

    /** The notice: no audio device (where to choose one), or the input muted against a
        feedback loop; none otherwise. */
    void updateNotification()
    {
        const bool noDevice = owner.pluginHolder->deviceManager.getCurrentAudioDevice() == nullptr;
        const bool muted = owner.pluginHolder->getProcessorHasPotentialFeedbackLoop() && (bool) inputMutedValue.getValue();
        // A missing device takes precedence for the text; the strip is shown if either condition
        // holds.
        notification.notification.setText (noDevice ? noDeviceText : mutedText, juce::dontSendNotification);
        // For example, with a device open and the mute off, the strip is hidden.
        showNotification (noDevice || muted);
    }

    void changeListenerCallback (juce::ChangeBroadcaster*) override { updateNotification(); }

    void showNotification (bool show)
    {
        shouldShowNotification = show;
        notification.setVisible (shouldShowNotification);
        if (editor != nullptr)
        {
            const int extraHeight = shouldShowNotification ? NotificationArea::height : 0;
            const auto rect = getSizeToContainEditor();
            // The component's height changes by exactly the strip height, so the editor keeps its
            // own size.
            setSize (rect.getWidth(), rect.getHeight() + extraHeight);
        }
    }

    void valueChanged (juce::Value&) override { updateNotification(); }

    void componentMovedOrResized (juce::Component&, bool, bool) override
    {
        // The flag stays set through the setSize call, so the resized() it triggers only moves the
        // editor; it is cleared again when this scope ends.
        const juce::ScopedValueSetter<bool> scope (preventResizingEditor, true);
        if (editor != nullptr)
        {
            auto rect = getSizeToContainEditor();
            setSize (rect.getWidth(), rect.getHeight() + (shouldShowNotification ? NotificationArea::height : 0));
        }
    }

    juce::Rectangle<int> getSizeToContainEditor() const
    {
        // This already accounts for the editor's transform: a 400 by 300 editor scaled by 1.5
        // takes up 600 by 450.
        if (editor != nullptr)
            return getLocalArea (editor.get(), editor->getLocalBounds());
        return {};
    }

    static constexpr const char* mutedText = "Audio input is muted to avoid feedback loop";
    static constexpr const char* noDeviceText = "No audio device could be opened: choose one in Options > Audio/MIDI Settings...";

    PluginStandaloneFilterWindow& owner;
    NotificationArea notification;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Value inputMutedValue;
    bool shouldShowNotification = false;
    // Set only during componentMovedOrResized, to break the loop between the editor's size and
    // this component's size.
    bool preventResizingEditor = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
};

//==============================================================================
/** Lets the editor's own constrainer decide the window's size, so the window is never set to
    a size the editor then changes again. */
struct PluginStandaloneFilterWindow::DecoratorConstrainer : public juce::ComponentBoundsConstrainer
{
    explicit DecoratorConstrainer (PluginStandaloneFilterWindow& w) : window (w) {}

    // Removes the border from the requested bounds, lets the editor's constrainer adjust what
    // remains, adds the border back, then keeps the edges that are not being dragged.
    void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds, const juce::Rectangle<int>& limits,
                      bool isStretchingTop, bool isStretchingLeft, bool isStretchingBottom, bool isStretchingRight) override
    {
        // The content is looked up each time: it is replaced by a reset and may be cleared by
        // the window's owner.
        auto* contentComponent = dynamic_cast<MainContentComponent*> (window.getContentComponent());
        auto* decorated = contentComponent != nullptr ? contentComponent->getEditorConstrainer() : nullptr;
        if (decorated == nullptr)
        {
            // With no content or no editor constrainer, the default constraints apply unchanged.
            ComponentBoundsConstrainer::checkBounds (bounds, previousBounds, limits, isStretchingTop, isStretchingLeft,
                                                     isStretchingBottom, isStretchingRight);
            return;
        }

        const auto border = contentComponent->computeBorder();
        const auto requestedBounds = bounds;
        border.subtractFrom (bounds);
        decorated->checkBounds (bounds, border.subtractedFrom (previousBounds), limits, isStretchingTop, isStretchingLeft,
                                isStretchingBottom, isStretchingRight);
        border.addTo (bounds);
        // Only the size is taken from the editor's constrainer; the position comes from the
        // request.
        bounds = bounds.withPosition (requestedBounds.getPosition());

        // withBottomY moves the rectangle without resizing it, keeping the bottom edge fixed:
        // previous y 100 and height 400 (bottom 500), a request of y 80 and height 420, clamped to
        // 410, ends at y 90.
        if (isStretchingTop && ! isStretchingBottom)
            bounds = bounds.withBottomY (previousBounds.getBottom());
        if (! isStretchingTop && isStretchingBottom)
            bounds = bounds.withY (previousBounds.getY());
        if (isStretchingLeft && ! isStretchingRight)
            bounds = bounds.withRightX (previousBounds.getRight());
        if (! isStretchingLeft && isStretchingRight)
            bounds = bounds.withX (previousBounds.getX());
    }

    PluginStandaloneFilterWindow& window;
};

//==============================================================================
PluginStandaloneFilterWindow::PluginStandaloneFilterWindow (const juce::String& title, juce::Colour backgroundColour,
                                                            std::unique_ptr<juce::StandalonePluginHolder> holder,
                                                            std::function<void()> onReset, std::function<void()> onClose)
    : juce::DocumentWindow (title, backgroundColour, juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton),
      pluginHolder (std::move (holder)),
      decoratorConstrainer (std::make_unique<DecoratorConstrainer> (*this)),
      resetCallback (std::move (onReset)),
      closeCallback (std::move (onClose))
{
    // The window cannot work without a holder: every accessor dereferences it.
    jassert (pluginHolder != nullptr);
    // Set before the content is added, so every later size change goes through the editor's
    // constraints.
    setConstrainer (decoratorConstrainer.get());
    // The false keeps the title bar buttons on the right, leaving the left side for the Options
    // button.
    setTitleBarButtonsRequired (juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false);

    // The content is created now so that the window already has the editor's size when its
    // position is worked out below.
    updateContent();

    // The stored position when both coordinates are stored (kept on the screen that holds
    // it), otherwise centred on the primary display.
    const auto windowScreenBounds = [this]() -> juce::Rectangle<int> {
        const auto width = getWidth();
        const auto height = getHeight();
        const auto& displays = juce::Desktop::getInstance().getDisplays();

        if (auto* props = pluginHolder->settings.get())
        {
            // A stored coordinate equal to this value counts as not stored, so such a position is
            // ignored.
            constexpr int defaultValue = -100;
            const auto x = props->getIntValue ("windowX", defaultValue);
            const auto y = props->getIntValue ("windowY", defaultValue);
            if (x != defaultValue && y != defaultValue)
            {
                const auto screenLimits = displays.getDisplayForRect ({ x, y, width, height })->userArea;
                // Each coordinate is clamped into the display's user area; jmax keeps the left or
                // top edge when the window is larger than the area. For example, on a screen from
                // 0 to 1920, a window 800 wide stored at x 1500 ends at x 1120.
                return { juce::jlimit (screenLimits.getX(), juce::jmax (screenLimits.getX(), screenLimits.getRight() - width), x),
                         juce::jlimit (screenLimits.getY(), juce::jmax (screenLimits.getY(), screenLimits.getBottom() - height), y),
                         width, height };
            }
        }
        const auto displayArea = displays.getPrimaryDisplay()->userArea;
        return { displayArea.getCentreX() - width / 2, displayArea.getCentreY() - height / 2, width, height };
    }();
    // The bounds go through the decorator constrainer, so the editor's limits apply from the
    // start.
    setBoundsConstrained (windowScreenBounds);

    if (auto* processor = getAudioProcessor())
        if (auto* editor = processor->getActiveEditor())
        {
            // Resizable only when the editor is; false uses a resizable border instead of a corner
            // resizer.
            setResizable (editor->isResizable(), false);
            // A remembered size larger than the screen is not kept.
            PluginUiScale::fitWindowToScreen (*this, *editor);
        }

    // Added directly to the window rather than to the content, so the button sits in the title
    // bar.
    juce::Component::addAndMakeVisible (optionsButton);
    optionsButton.toFront (false);
    // Triggered on mouse down, so the menu opens on the press the way menus do.
    optionsButton.setTriggeredOnMouseDown (true);
    optionsButton.onClick = [this] { showOptionsMenu(); };
    optionsButton.setBounds (getOptionsButtonBounds());
}

PluginStandaloneFilterWindow::~PluginStandaloneFilterWindow()
{
    if (auto* props = pluginHolder->settings.get())
    {
        props->setValue ("windowX", getX());
        props->setValue ("windowY", getY());
    }
    // Audio stops first; the content, whose destructor uses the holder, must go before the holder
    // is released.
    pluginHolder->stopPlaying();
    clearContentComponent();
    pluginHolder = nullptr;
}

juce::Rectangle<int> PluginStandaloneFilterWindow::getOptionsButtonBounds() const
{
    // Example: a 26-pixel title bar gives a button 60 wide and 18 high at (8, 6).
    return { 8, 6, 60, getTitleBarHeight() - 8 };
}

void PluginStandaloneFilterWindow::resized()
{
    juce::DocumentWindow::resized();
    // Placed after the base lays out the title bar, whose height the bounds depend on.
    optionsButton.setBounds (getOptionsButtonBounds());
}

void PluginStandaloneFilterWindow::closeButtonPressed()
{
    // The window does not close itself; closing is left entirely to the callback.
    jassert (closeCallback != nullptr);
    if (closeCallback != nullptr)
        closeCallback();
}

void PluginStandaloneFilterWindow::updateContent()
{
    // Each call replaces and deletes the previous content; true resizes the window to fit the new
    // content.
    setContentOwned (new MainContentComponent (*this), true);
}

void PluginStandaloneFilterWindow::resetToDefaultState()
{
    // Audio stops and the editor is destroyed while the old processor still exists; only then is
    // the processor deleted.
    pluginHolder->stopPlaying();
    clearContentComponent();
    pluginHolder->deletePlugin();

    if (auto* props = pluginHolder->settings.get())
        props->removeValue ("filterState");

    pluginHolder->createPlugin();
    updateContent();
    pluginHolder->startPlaying();
}

void PluginStandaloneFilterWindow::confirmReset()
{
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::QuestionIcon)
                                      .withTitle ("Reset to defaults?")
                                      .withMessage ("Every parameter goes back to its default, the theme included, and the window "
                                                    "to the middle of the screen. This cannot be undone.")
                                      .withButton ("Reset")
                                      .withButton ("Cancel")
                                      .withAssociatedComponent (this),
                                  [safeThis = juce::Component::SafePointer<PluginStandaloneFilterWindow> (this)] (int result) {
                                      // Result 1 is the first button, "Reset"; Cancel or a window
                                      // deleted before the answer does nothing. The reset itself
                                      // is left to the callback.
                                      if (safeThis != nullptr && result == 1 && safeThis->resetCallback != nullptr)
                                          safeThis->resetCallback();
                                  });
}

void PluginStandaloneFilterWindow::addOptionsMenuItem (const juce::String& text, std::function<void()> action)
{
    // Ids follow the insertion order: the first added item gets firstAddedMenuId, the second
    // firstAddedMenuId + 1.
    addedMenuItems.emplace_back (text, std::move (action));
}

void PluginStandaloneFilterWindow::showOptionsMenu()
{
    // The menu is rebuilt on each click, so items added since the last click appear.
    juce::PopupMenu menu;
    menu.addItem (audioSettingsMenuId, "Audio/MIDI Settings...");
    menu.addSeparator();
    menu.addItem (saveStateMenuId, "Save current state...");
    menu.addItem (loadStateMenuId, "Load a saved state...");
    menu.addSeparator();
    menu.addItem (resetMenuId, "Reset to defaults...");
    if (! addedMenuItems.empty())
        menu.addSeparator();
    for (std::size_t i = 0; i < addedMenuItems.size(); ++i)
        menu.addItem (firstAddedMenuId + (int) i, addedMenuItems[i].first);

    // Asynchronous; the SafePointer lets a result that arrives after the window has been deleted
    // be dropped.
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&optionsButton),
                        [safeThis = juce::Component::SafePointer<PluginStandaloneFilterWindow> (this)] (int result) {
                            if (safeThis != nullptr)
                                safeThis->handleMenuResult (result);
                        });
}

void PluginStandaloneFilterWindow::handleMenuResult (int result)
{
    switch (result)
    {
        case audioSettingsMenuId: pluginHolder->showAudioSettingsDialog(); return;
        case saveStateMenuId: askUserToSaveState(); return;
        case loadStateMenuId: askUserToLoadState(); return;
        case resetMenuId: confirmReset(); return;
        default: break;
    }
    // Any result (0 included) first becomes an index; the range check below rejects values under
    // firstAddedMenuId and past the end, so 0 does nothing and 101 runs the second added item.
    const auto added = (std::size_t) (result - firstAddedMenuId);
    if (result >= firstAddedMenuId && added < addedMenuItems.size() && addedMenuItems[added].second != nullptr)
        addedMenuItems[added].second();
}

void PluginStandaloneFilterWindow::askUserToLoadState()
{
    chooseStateFile ("Load a saved state", juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                     "Error whilst loading", PluginStateFile::loadProcessorState);
}

void PluginStandaloneFilterWindow::askUserToSaveState()
{
    chooseStateFile ("Save current state",
                     juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                         | juce::FileBrowserComponent::warnAboutOverwriting,
                     "Error whilst saving", PluginStateFile::saveProcessorState);
}

void PluginStandaloneFilterWindow::chooseStateFile (const juce::String& title, int chooserFlags, const juce::String& failureTitle,
                                                    StateFileAction action)
{
    // The chooser is kept in a member so it lives for as long as its asynchronous dialog is open;
    // a new request replaces the previous chooser.
    stateChooser = std::make_unique<juce::FileChooser> (title, pluginHolder->getLastFile(), juce::StandalonePluginHolder::getFilePatterns ({}));
    stateChooser->launchAsync (chooserFlags, [safeThis = juce::Component::SafePointer<PluginStandaloneFilterWindow> (this), failureTitle,
                                              action] (const juce::FileChooser& chooser) {
        // An empty result means the dialog was cancelled.
        if (safeThis == nullptr || chooser.getResult() == juce::File())
            return;
        // Remembered by the holder, so the next dialog opens where this one ended.
        safeThis->pluginHolder->setLastFile (chooser);
        auto* processor = safeThis->getAudioProcessor();
        if (processor == nullptr)
            return;
        // A failure is reported with the action's own message in an asynchronous warning, so the
        // callback returns at once.
        if (const auto outcome = action (*processor, chooser.getResult()); outcome.failed())
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, failureTitle, outcome.getErrorMessage());
    });
}
