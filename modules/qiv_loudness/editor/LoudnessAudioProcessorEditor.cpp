#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>

#include <qiv_loudness/editor/LoudnessGLSupport.h>
#include <qiv_loudness/editor/LoudnessVisualizationComponent.h>
#include <qiv_loudness/gui/LoudnessGui.h>
#include <qiv_loudness/gui/LoudnessGuiStandard.h>
#include <common/gui/PluginEditorResizing.h>
#include <common/gui/PluginLookAndFeelManager.h>
#include <common/gui/PluginXEvents.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>
#include <common/settings/PluginUiScale.h>
#include <common/tests/PluginTestGui.h>
#include <common/tests/PluginUnitTestRegistry.h>
#include <common/util/PluginRunFlags.h>
#include <qiv_loudness/LoudnessTest/LoudnessTest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <tuple>

namespace
{
juce::Component::SafePointer<LoudnessAudioProcessorEditor>& lastActiveEditor()
{
    static juce::Component::SafePointer<LoudnessAudioProcessorEditor> editor;
    return editor;
}

/** The capture renders at twice the size when an image format needs the detail (the large
    square and vertical formats). */
float captureScale (const PluginCaptureFrameState& state)
{
    const auto& types = state.captureTypes;
    return types[CAPTURE_TYPE_RDA_LANDSCAPE] || types[CAPTURE_TYPE_RDA_SQUARE] || types[CAPTURE_TYPE_RDA_VERTICAL] ? 2.0f : 1.0f;
}

/** The toolkit's keyboard order over the widgets of one root that can be seen: each of them and
    of its parents up to the root has an area that lies within its parent's. The order wraps
    round at both ends. */
class VisibleFocusTraverser : public juce::ComponentTraverser
{
public:
    explicit VisibleFocusTraverser (juce::Component& owner) : root (owner) {}

    juce::Component* getDefaultComponent (juce::Component* parent) override
    {
        const auto all = getAllComponents (parent);
        return all.empty() ? nullptr : all.front();
    }
    juce::Component* getNextComponent (juce::Component* current) override { return step (current, 1); }
    juce::Component* getPreviousComponent (juce::Component* current) override { return step (current, -1); }

    std::vector<juce::Component*> getAllComponents (juce::Component* parent) override
    {
        auto all = juce::KeyboardFocusTraverser().getAllComponents (parent);
        all.erase (std::remove_if (all.begin(), all.end(), [this] (juce::Component* c) { return ! isInSight (*c); }), all.end());
        return all;
    }

    /** The stop Tab would go to from a widget that is no stop any more (disabled, say): the first
        one after the widget's place in the order, wrapping round. */
    juce::Component* getStopAfter (const juce::Component& widget)
    {
        const auto all = getAllComponents (&root);
        const auto next = std::find_if (all.begin(), all.end(), [&widget] (const juce::Component* c) { return comesBefore (widget, *c); });
        return next != all.end() ? *next : (all.empty() ? nullptr : all.front());
    }

private:
    /** The toolkit's order: a component before its children, siblings by their explicit focus
        order, those always on top first, then top to bottom, left to right, then as they were
        added. */
    static bool comesBefore (const juce::Component& a, const juce::Component& b)
    {
        if (a.isParentOf (&b))
            return true;
        if (&a == &b || b.isParentOf (&a))
            return false;
        // The two's ancestors (or themselves) that are children of their nearest common parent.
        const juce::Component* fromA = &a;
        while (fromA->getParentComponent() != nullptr && ! fromA->getParentComponent()->isParentOf (&b))
            fromA = fromA->getParentComponent();
        const auto* parent = fromA->getParentComponent();
        if (parent == nullptr)
            return false;
        const juce::Component* fromB = &b;
        while (fromB->getParentComponent() != parent)
            fromB = fromB->getParentComponent();
        const auto key = [parent] (const juce::Component* c) {
            const int order = c->getExplicitFocusOrder();
            return std::make_tuple (order > 0 ? order : std::numeric_limits<int>::max(), c->isAlwaysOnTop() ? 0 : 1, c->getY(), c->getX(),
                                    parent->getIndexOfChildComponent (c));
        };
        return key (fromA) < key (fromB);
    }

    bool isInSight (const juce::Component& c) const
    {
        for (auto* at = &c; at != &root; at = at->getParentComponent())
        {
            const auto* parent = at->getParentComponent();
            if (parent == nullptr || at->getBounds().isEmpty() || ! parent->getLocalBounds().intersects (at->getBounds()))
                return false;
        }
        return true;
    }

    juce::Component* step (juce::Component* current, int direction)
    {
        const auto all = getAllComponents (&root);
        if (all.empty())
            return nullptr;
        const auto found = std::find (all.begin(), all.end(), current);
        const auto n = (std::ptrdiff_t) all.size();
        return found == all.end() ? (direction > 0 ? all.front() : all.back()) : all[(size_t) (((found - all.begin()) + direction + n) % n)];
    }

    juce::Component& root;
};
} // namespace

void LoudnessAudioProcessorEditor::styleProgressWindow (juce::AlertWindow& alert)
{
    if (auto* editor = lastActiveEditor().getComponent())
        if (auto* manager = editor->getLookAndFeelManager())
            alert.setLookAndFeel (manager->getLookAndFeel (1));
}

LoudnessAudioProcessorEditor::LoudnessAudioProcessorEditor (LoudnessAudioProcessor& p, int width, int height)
    : juce::AudioProcessorEditor (p),
      processor (p),
      standalone (juce::JUCEApplicationBase::isStandaloneApp())
{
    selfReference = this;
    updateFlag = false;
    fullUpdateFlag = false;

    // A "--unit-tests" run shows the self-test table in place of the meter.
    if (isUnitTestRun())
    {
        testGui = std::make_unique<PluginTestGui>();
    }
    else
    {
        root = std::make_unique<LoudnessGui> (processor);
        root->setSize (800, 420);
        // Combo box lists open in the whole content, above the row of switches and labels
        // that lies over the pages.
        root->getProperties().set ("menuParent", true);
    }

    // The theme of this engine's parameters from the start: an editor opened before the engine
    // was ever prepared would otherwise draw with colours that are still all zero
    // (transparent), and a look shared with an earlier processor (the standalone program's,
    // kept across a reset to defaults) would still hold that processor's theme.
    auto* engine = processor.getLoudness();
    if (auto* manager = engine->getLookAndFeelManager())
        manager->setColoursFromParameters (*engine, engine->getPreferDark());

    setInterfaces (engine, &processor, &processor.getAudioFile(), this);
    updateEditorSize (width, height);

    // Frames are drawn on request only (the GUI's frame timer, renderFrameAndWait). The editor
    // paints its components itself (LoudnessAudioProcessorEditor_Components.cpp): the render
    // thread never waits for the message thread.
    if (! isUnitTestRun())
    {
        openGLContext.setRenderer (this);
        openGLContext.setComponentPaintingEnabled (false);
        openGLContext.setContinuousRepainting (false);
        openGLContext.setOpenGLVersionRequired (juce::OpenGLContext::openGL3_2);
        openGLContext.attachTo (*this);
        openGLContext.triggerRepaint();
    }

    applyLookAndFeel();

    addAndMakeVisible (getContent());
    setWantsKeyboardFocus (true);
    addMouseListener (this, true);

    processor.editorOpened (this);
    deferredUpdatePoll.startTimer (deferredUpdatePollMs);
    lastActiveEditor() = this;

    // The suites are queued last, on this thread; posted tests may already run meanwhile.
    if (testGui != nullptr)
    {
        PluginUnitTestRegistry registry;
        registry.add (&LoudnessTest::startTests);
        registry.startAllTests (&testGui->getTests());
    }
}

juce::Component& LoudnessAudioProcessorEditor::getContent() const
{
    return testGui != nullptr ? static_cast<juce::Component&> (*testGui) : static_cast<juce::Component&> (*root);
}

void LoudnessAudioProcessorEditor::DeferredUpdatePoll::timerCallback()
{
    editor.postDeferredUpdates();
    // The renderer's buffer swaps share the toolkit's display connection and can leave X events
    // (a click, a close request) unread until the next one arrives.
    PluginXEvents::wakeIfQueued (editor);
}

LoudnessAudioProcessorEditor::~LoudnessAudioProcessorEditor()
{
    // A renderFrameAndWait that is still waiting returns false from here on.
    frameWait->editorGone = true;
    frameWait->notify();
    deferredUpdatePoll.stopTimer();
    detachComponentInvalidations();

    if (auto* window = themedWindow.getComponent(); window != nullptr && dynamic_cast<PluginLookAndFeel*> (&window->getLookAndFeel()) != nullptr)
        window->setLookAndFeel (nullptr);

    processor.editorClosed (this);

    // Closes the context (openGLContextClosing releases every GL object) before anything a
    // frame reads goes.
    openGLContext.detach();
    openGLContext.setRenderer (nullptr);
    componentPainter.cancelPendingUpdate();

    // No observer keeps a pointer to this editor or to what it owns.
    setInterfaces (getLoudness(), getProcessor(), getAudioFile(), nullptr);
    for (int slot = 4; slot < LoudnessInterfaceManager::numSlots; ++slot)
        processor.LoudnessInterfaceManager::setSlot (slot, nullptr);
    processor.LoudnessInterfaceManager::interfacesChanged();

    if (rootAttached)
        detachObserver (root.get());
    removeChildComponent (&getContent());
    root = nullptr;
    // Waits until every queued test has run to its end.
    testGui = nullptr;

    setLookAndFeel (nullptr);
}

//==============================================================================
void LoudnessAudioProcessorEditor::applyLookAndFeel()
{
    auto* manager = getLookAndFeelManager();
    if (manager == nullptr)
        return;

    auto* variant = manager->getLookAndFeel (1);
    manager->applyLookAndFeelIfChanged (this, variant, 1, variant->getChangeCounter());

    // Text in the toolkit's default face is drawn in the product's: the default look-and-feel
    // decides that for every component. The standalone program makes a variant the default; a
    // plug-in gives the toolkit's default (its own copy of the toolkit) the product's face.
    auto& defaultLookAndFeel = juce::LookAndFeel::getDefaultLookAndFeel();
    if (dynamic_cast<PluginLookAndFeel*> (&defaultLookAndFeel) == nullptr)
        defaultLookAndFeel.setDefaultSansSerifTypeface (manager->getTextFont (13.0f).getTypefacePtr());

    // The standalone window is the application's own and shares the application's manager; a
    // plug-in's ancestors belong to the host and keep their look.
    if (standalone)
    {
        if (auto* window = juce::TopLevelWindow::getTopLevelWindow (0))
        {
            manager->applyLookAndFeelIfChanged (window, variant, 1, variant->getChangeCounter());
            themedWindow = window;
        }
    }
}

void LoudnessAudioProcessorEditor::paint (juce::Graphics& g)
{
    // With a context the OpenGL frame lies under the components; without one there is nothing.
    if (! openGLContext.isAttached())
        g.fillAll (findColour (juce::ResizableWindow::backgroundColourId));
}

void LoudnessAudioProcessorEditor::resized()
{
    invalidateComponents();
    frameWidth = getWidth();
    frameHeight = getHeight();
    if (isCaptureRun())
    {
        // The native frame around the window, as its peer reports it (none without a window
        // manager); the capture's window image includes it.
        juce::BorderSize<int> border;
        if (auto* peer = getPeer())
            if (const auto size = peer->getFrameSizeIfPresent())
                border = *size;
        windowFrameLeft = border.getLeft();
        windowFrameTop = border.getTop();
        windowFrameRight = border.getRight();
        windowFrameBottom = border.getBottom();
    }
    if (root == nullptr && testGui == nullptr)
        return;

    const float scale = scalesContent() ? currentScale : 1.0f;
    const int logicalWidth = juce::roundToInt ((float) getWidth() / scale);
    const int logicalHeight = juce::roundToInt ((float) getHeight() / scale);
    auto& content = getContent();
    content.setTransform (scalesContent() ? juce::AffineTransform::scale (scale) : juce::AffineTransform());
    content.setBounds (0, 0, logicalWidth, logicalHeight);

    if (isTestRun() || processor.getLoudness()->getBool (PLUGIN_PARAM_BOOL_MINI_MODE))
        return;
    auto* peer = getPeer();
    if (peer == nullptr || peer->isFullScreen())
        return;
    if (auto* window = findParentComponentOfClass<juce::ResizableWindow>(); window != nullptr && window->isFullScreen())
        return;

    processor.PluginEditorState::width = logicalWidth;
    processor.PluginEditorState::height = logicalHeight;
}

//==============================================================================
std::unique_ptr<juce::ComponentTraverser> LoudnessAudioProcessorEditor::createKeyboardFocusTraverser()
{
    return std::make_unique<VisibleFocusTraverser> (*this);
}

bool LoudnessAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();
    // Tab moves the focus as the toolkit would, by the order of the focused widget's container
    // (the editor's, or a text box's own while it is edited); the component it lands on is
    // flagged "keyboardFocus", which the look-and-feel outlines while it holds the focus (a
    // click on it takes the mark off).
    if (key.isKeyCode (juce::KeyPress::tabKey))
        if (auto* focused = juce::Component::getCurrentlyFocusedComponent(); focused != nullptr && (focused == this || isParentOf (focused)))
        {
            focused->moveKeyboardFocusToSibling (! modifiers.isShiftDown());
            if (auto* landed = juce::Component::getCurrentlyFocusedComponent(); landed != nullptr && isParentOf (landed))
            {
                landed->getProperties().set ("keyboardFocus", true);
                focusedWidget = landed;
            }
            return true;
        }
    // Space acts on the focused button or toggle as Return does (the toolkit's buttons take Return only).
    if (key.getKeyCode() == juce::KeyPress::spaceKey && ! modifiers.isAnyModifierKeyDown())
        if (auto* button = dynamic_cast<juce::Button*> (juce::Component::getCurrentlyFocusedComponent());
            button != nullptr && isParentOf (button) && button->isEnabled())
        {
            button->triggerClick();
            return true;
        }
    if (! modifiers.isCtrlDown())
        return false;

    const int code = key.getKeyCode();
    const bool shift = modifiers.isShiftDown();
    const bool alt = modifiers.isAltDown();

    if (code == 'z' || code == 'Z' || code == 'y' || code == 'Y')
    {
        if (! standalone)
            return false;
        if ((code == 'z' || code == 'Z') && ! shift)
            processor.undo();
        else
            processor.redo();
        return true;
    }

    int digit = 0;
    for (int d = 1; d <= 3; ++d)
        if (code == '0' + d || code == juce::KeyPress::numberPad0 + d)
            digit = d;
    if (digit == 0 || (shift && alt))
        return false;

    static constexpr MeasurementType sets[] { MEASUREMENT_TYPE_SOURCE, MEASUREMENT_TYPE_TARGET, MEASUREMENT_TYPE_OUTPUT };
    const auto set = sets[digit - 1];
    auto& params = *processor.getLoudness();
    if (alt)
        params.setSnapshotFill (set, ! params.getSnapshotFill (set));
    else if (shift)
        params.setSnapshotShow (set, ! params.getSnapshotShow (set));
    else
        params.setSnapshotEnable (set, ! params.getSnapshotEnable (set));
    return true;
}

bool LoudnessAudioProcessorEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    return files.size() == 1;
}

void LoudnessAudioProcessorEditor::filesDropped (const juce::StringArray& files, int, int)
{
    lastActiveEditor() = this;
    pendingFiles.addArray (files);
    pendingFiles.removeDuplicates (true);
    postCommandMessage (4);
}

void LoudnessAudioProcessorEditor::handleCommandMessage (int command)
{
    switch (command)
    {
        case 0:
        case 1:
        {
            const bool full = fullUpdateFlag.exchange (false);
            const bool plain = updateFlag.exchange (false);
            if (root != nullptr && (full || plain))
            {
                // Requests made while the refresh runs wait for the next poll: a message posted
                // from here would be handled in this same dispatch, and a refresh that always
                // finds new work (parameters automated meanwhile) would never let it end.
                const juce::ScopedValueSetter<bool> delivering (deliveringRefresh, true);
                const auto start = juce::Time::getMillisecondCounterHiRes();
                root->handleCommandMessage (full ? 1 : 0);
                lastDeliveryEndMs = juce::Time::getMillisecondCounterHiRes();
                lastDeliveryCostMs = lastDeliveryEndMs - start;
            }
            break;
        }
        case 3:
            if (root != nullptr)
                root->handleCommandMessage (3);
            break;
        case 4:
        {
            const auto files = std::move (pendingFiles);
            pendingFiles.clear();
            if (! files.isEmpty())
                processor.openAudioFiles (files);
            break;
        }
        default:
            break;
    }
}

void LoudnessAudioProcessorEditor::postUpdate (bool full)
{
    // Posting a message allocates and locks the message queue: another thread (a host's audio
    // thread) only records the request, which the message thread's poll posts. So does a
    // request made while a refresh is being delivered.
    if (! juce::MessageManager::existsAndIsCurrentThread() || deliveringRefresh)
    {
        deferredUpdates.fetch_or (full ? deferredFull | deferredPlain : deferredPlain, std::memory_order_acq_rel);
        return;
    }
    if (full && ! fullUpdateFlag.exchange (true))
        postCommandMessage (1);
    if (! updateFlag.exchange (true))
        postCommandMessage (0);
}

void LoudnessAudioProcessorEditor::postDeferredUpdates()
{
    // At least as long as the last refresh took passes between two: a refresh that always finds
    // new work (a theme automated without pause) never keeps the message thread busy for good.
    if (juce::Time::getMillisecondCounterHiRes() - lastDeliveryEndMs < lastDeliveryCostMs)
        return;
    const auto requests = deferredUpdates.exchange (0, std::memory_order_acq_rel);
    if (requests != 0)
        postUpdate ((requests & deferredFull) != 0);
}

//==============================================================================
void LoudnessAudioProcessorEditor::updateEditorSize (int width, int height)
{
    const bool sizeGiven = width != -1 && height != -1;
    const float scale = isCaptureRun() ? captureScale (processor.getCaptureFrameState())
                                       : PluginUiScale::parseScale (PluginUiScale::getScale());
    if (scale == currentScale && ! sizeGiven)
        return;
    // A new scale keeps the size the editor has (the user's choice), in unscaled units: the
    // editor's own in the standalone program, divided by the old scale where it scales itself.
    const float unscale = scalesContent() && currentScale > 0.0f ? currentScale : 1.0f;
    const int keptWidth = juce::roundToInt ((float) getWidth() / unscale);
    const int keptHeight = juce::roundToInt ((float) getHeight() / unscale);
    currentScale = scale;

    // The self-test table gets by with much less room than the meter.
    const int baseWidth = testGui != nullptr ? 240 : defaultWidth;
    const int baseHeight = testGui != nullptr ? 120 : defaultHeight;
    const float minimumScale = scalesContent() ? currentScale : 1.0f;
    setupEditorResizing (*this, juce::roundToInt ((float) baseWidth * minimumScale), juce::roundToInt ((float) baseHeight * minimumScale));

    if (sizeGiven && ! rootAttached && root != nullptr)
    {
        attachObserver (root.get());
        rootAttached = true;
    }

    PluginUiScale::applyToEditor (*this, sizeGiven ? width : std::max (baseWidth, keptWidth),
                                  sizeGiven ? height : std::max (baseHeight, keptHeight), currentScale);
    // The size may not have changed while the scale did: the content's transform must follow.
    resized();
}

void LoudnessAudioProcessorEditor::setInterfaces (Loudness* engine, LoudnessAudioProcessor* owner,
                                                  LoudnessAudioFile* audioFile, LoudnessAudioProcessorEditor* editor)
{
    const std::lock_guard lock (renderLock);
    interfacesWillChange();
    setSlot (0, engine);
    setSlot (1, engine != nullptr ? engine->getLookAndFeelManager() : nullptr);
    setSlot (2, owner);
    setSlot (3, audioFile);
    setSlot (4, editor);
    // The page set of that editor's GUI root, its parameter widgets and its range sliders.
    LoudnessGuiStandard* pageSet = editor != nullptr && editor->root != nullptr ? &editor->root->getPageSet() : nullptr;
    setSlot (5, pageSet);
    setSlot (6, pageSet != nullptr ? &pageSet->getParameterWidgets() : nullptr);
    setSlot (7, pageSet != nullptr ? &pageSet->getRanges() : nullptr);
    interfacesChanged();
}

void LoudnessAudioProcessorEditor::addRenderer (Renderer* renderer)
{
    const std::lock_guard lock (renderListLock);
    renderers.push_back (renderer);
    ++renderListChanges;
}

void LoudnessAudioProcessorEditor::removeRenderer (Renderer* renderer)
{
    const std::lock_guard lock (renderListLock);
    renderers.remove (renderer);
    ++renderListChanges;
}

//==============================================================================
bool LoudnessAudioProcessorEditor::canRequestFrame() const
{
    if (! openGLContext.isAttached())
        return false;
    // A slow renderer (a software one) gets a pause as long as its last frame, so that the
    // frames leave the machine at least half its time; frames up to half the timer period
    // are not slowed.
    const double costMs = lastFrameMicroseconds.load() / 1000.0;
    return juce::Time::getMillisecondCounterHiRes() - lastFrameEndMs.load() >= costMs;
}

void LoudnessAudioProcessorEditor::setRendererName (const char* rendererString)
{
    const bool software = LoudnessGLSupport::isSoftwareRenderer (rendererString);
    {
        const std::lock_guard lock (reportLock);
        rendererName = rendererString != nullptr ? juce::String (rendererString) : juce::String();
    }
    softwareRenderer = software;
    motionIntervalMs = software ? softwareMotionIntervalMs : hardwareMotionIntervalMs;
}

juce::String LoudnessAudioProcessorEditor::getRendererName() const
{
    const std::lock_guard lock (reportLock);
    return rendererName;
}

bool LoudnessAudioProcessorEditor::requestFrame()
{
    if (isCaptureRun() || ! canRequestFrame())
        return false;
    paintPendingComponents();
    componentFrameOwed = false;
    openGLContext.triggerRepaint();
    return true;
}

void LoudnessAudioProcessorEditor::followMouse (const juce::MouseEvent& event)
{
    const auto position = event.getEventRelativeTo (this).position;
    mouseX = position.x;
    mouseY = position.y;
}

void LoudnessAudioProcessorEditor::mouseMove (const juce::MouseEvent& event) { followMouse (event); }
void LoudnessAudioProcessorEditor::mouseDown (const juce::MouseEvent& event)
{
    lastActiveEditor() = this;
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused != nullptr && isParentOf (focused))
        focusedWidget = focused;
    if (focused != nullptr && event.eventComponent != nullptr && (focused == event.eventComponent || focused->isParentOf (event.eventComponent)))
        focused->getProperties().remove ("keyboardFocus");
}

void LoudnessAudioProcessorEditor::focusOfChildComponentChanged (FocusChangeType cause)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (focused != nullptr)
    {
        if (isParentOf (focused))
            focusedWidget = focused;
        return;
    }
    // The toolkit takes the focus from a widget disabled while it holds it and gives it to
    // nothing when the widget's parent takes none; the stop after the widget gets it, outlined,
    // for Tab to go on from. (A window losing the focus to another tells it as a click.)
    auto* widget = focusedWidget.getComponent();
    if (cause != focusChangedDirectly || widget == nullptr || widget->isEnabled() || ! isParentOf (widget) || ! isShowing())
        return;
    if (auto* next = VisibleFocusTraverser (*this).getStopAfter (*widget))
    {
        next->getProperties().set ("keyboardFocus", true);
        next->grabKeyboardFocus();
    }
}

void LoudnessAudioProcessorEditor::mouseDrag (const juce::MouseEvent& event) { followMouse (event); }
void LoudnessAudioProcessorEditor::mouseExit (const juce::MouseEvent& event) { followMouse (event); }

void LoudnessAudioProcessorEditor::setViewRect (juce::Rectangle<float> area)
{
    viewX = area.getX();
    viewY = area.getY();
    viewWidth = area.getWidth();
    viewHeight = area.getHeight();
}

void LoudnessAudioProcessorEditor::setViewCentre (juce::Point<float> centre)
{
    viewCentreX = centre.x;
    viewCentreY = centre.y;
}

juce::Rectangle<float> LoudnessAudioProcessorEditor::getViewRect() const
{
    return { viewX.load(), viewY.load(), viewWidth.load(), viewHeight.load() };
}

std::vector<LoudnessAudioProcessorEditor::ProgramReport> LoudnessAudioProcessorEditor::getProgramReports() const
{
    const std::lock_guard lock (reportLock);
    return programReports;
}

juce::String LoudnessAudioProcessorEditor::getRenderTargetFormat() const
{
    const std::lock_guard lock (reportLock);
    return renderTargetFormat;
}

LoudnessAudioProcessorEditor::ClosingReport LoudnessAudioProcessorEditor::getClosingReport() const
{
    const std::lock_guard lock (reportLock);
    return closingReport;
}

bool LoudnessAudioProcessorEditor::renderFrameAndWait (int timeoutMs, std::function<void()> atFrameEnd)
{
    if (! openGLContext.isAttached())
        return false;

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        paintPendingComponents();
        if (isCaptureRun())
            paintCaptureDecoration();
    }

    // The shared record, not the editor: the editor may be deleted by a message dispatched below.
    const auto wait = frameWait;
    std::uint64_t ticket = 0;
    {
        // The read is in place before a frame can see the ticket.
        const std::lock_guard guard (wait->lock);
        ticket = wait->requested.load() + 1;
        if (atFrameEnd)
            wait->frameEndReads.emplace_back (ticket, std::move (atFrameEnd));
        wait->requested = ticket;
    }
    openGLContext.triggerRepaint();

    const auto answered = [&wait, ticket] {
        return wait->completed.load() >= ticket || wait->cancelled.load() >= ticket || wait->editorGone.load();
    };
    const auto limit = std::chrono::milliseconds (std::max (0, timeoutMs));
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        // The frame may need the message thread (the toolkit locks it to paint the components):
        // it goes on dispatching messages meanwhile.
        const auto start = juce::Time::getMillisecondCounter();
        while (! answered() && juce::Time::getMillisecondCounter() - start < (juce::uint32) limit.count())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    else
    {
        std::unique_lock lock (wait->lock);
        wait->changed.wait_for (lock, limit, answered);
    }
    {
        // Unanswered (time-out, closed context): the read must not run later.
        const std::lock_guard guard (wait->lock);
        auto& reads = wait->frameEndReads;
        reads.erase (std::remove_if (reads.begin(), reads.end(), [ticket] (const auto& read) { return read.first == ticket; }), reads.end());
    }
    return wait->completed.load() >= ticket && ! wait->editorGone.load();
}

void LoudnessAudioProcessorEditor::registerCaptureRect (const char* name, float x, float y, float width, float height)
{
    if (! isCaptureRun())
        return;
    const auto& types = processor.getCaptureFrameState().captureTypes;
    for (int type = 0; type < CAPTURE_TYPE_COUNT; ++type)
        if (types[(size_t) type])
            captureRegistries[(size_t) type].record (name, x, y, width, height);
}

bool LoudnessAudioProcessorEditor::isCaptureRendererReady() const
{
    return isCaptureRun() && openGLContext.isAttached() && contextsCreated.load() > 0 && glUsable.load();
}

bool LoudnessAudioProcessorEditor::renderCaptureFrame()
{
    // The refreshes the render asked for since the frame before show in this frame, not in the
    // one during whose wait their message happens to be dispatched.
    if (const auto requests = deferredUpdates.exchange (0, std::memory_order_acq_rel); requests != 0)
    {
        fullUpdateFlag = fullUpdateFlag.load() || (requests & deferredFull) != 0;
        updateFlag = true;
    }
    if (updateFlag.load() || fullUpdateFlag.load())
        handleCommandMessage (0);
    return renderFrameAndWait (captureFrameWaitMs);
}

void LoudnessAudioProcessorEditor::setCaptureMeterLevels (float outputPeakDb, float peakHoldDb, float gainDb)
{
    auto* visualization = root != nullptr ? root->getPageSet().getVisualization() : nullptr;
    if (visualization == nullptr)
        return;
    PeakGRMeter::Levels levels;
    levels.outputPeak = outputPeakDb;
    levels.peakHold = peakHoldDb;
    levels.gainDelta = gainDb;
    auto& meter = visualization->getPeakMeter();
    meter.latchLevels (levels);
    meter.setLevels (true);
}

juce::Image LoudnessAudioProcessorEditor::getCaptureImage (int captureType)
{
    const std::lock_guard lock (captureImageLock);
    if (! captureImages.isEnabled (captureType))
        return {};
    return captureImages.getImage (captureType);
}

void LoudnessAudioProcessorEditor::setCaptureText (std::string text)
{
    const std::lock_guard lock (renderListLock);
    for (auto* renderer : renderers)
        renderer->setInfoText (text);
}
