// The page set's controls refresh and staged settings.
#include <qiv_loudness/gui/LoudnessGuiStandard.h>

#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <qiv_loudness/engine/Loudness.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>
#include <common/gui/PluginLookAndFeelManager.h>

#include <algorithm>
#include <cmath>

namespace
{
// Lets the enabling passes below name widget indices that may have no widget: a null component is
// skipped rather than dereferenced.
void enable (juce::Component* component, bool enabled)
{
    if (component != nullptr)
        component->setEnabled (enabled);
}
} // namespace

//==============================================================================
// Listeners: any thread, the audio thread included. They mark a bit and request a refresh;
// only the processor's engine is read (it lives as long as the page set), never an interface
// pointer, a widget or a lock.
void LoudnessGuiStandard::requestRefresh() noexcept
{
    // On the message thread the engine's notifyRefresh is called directly. On any other thread
    // only the atomic flag is set, with release ordering, so the marks made before it are visible
    // once pollRefresh's acquiring exchange reads the flag.
    if (juce::MessageManager::existsAndIsCurrentThread())
        processor.getLoudness()->notifyRefresh();
    else
        refreshRequested.store (true, std::memory_order_release);
}

// The old value, the new value and the notify tag are ignored. The refresh reads the engine's
// current value, so several changes of one parameter between two refreshes become a single widget
// update.
void LoudnessGuiStandard::paramFloatChanged (PluginParamFloat index, float, float, int)
{
    // An outside change of a latency parameter ends any staged edit.
    if (processor.getLoudness()->isLatencyParameter (index))
        discardRequested.store (true, std::memory_order_release);
    // The mark comes before the request, so a refresh started by that request already finds this
    // bit set.
    pending.mark (kindFloat, index);
    // The two meter values change with every block: marked, but no refresh of their own.
    if (index != PLUGIN_PARAM_FLOAT_GAIN_REDUCTION && index != PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE)
        requestRefresh();
}

// Int and bool changes never set discardRequested, even for latency parameters, and always request
// a refresh.
void LoudnessGuiStandard::paramIntChanged (PluginParamInt index, int, int, int)
{
    pending.mark (kindInt, index);
    requestRefresh();
}

void LoudnessGuiStandard::paramBoolChanged (PluginParamBool index, bool, bool, int)
{
    pending.mark (kindBool, index);
    requestRefresh();
}

// Marks nothing. In the refresh this requests, the drain finds no bit of its own, and the
// selections are synced only if a choice waits or they were never synced.
void LoudnessGuiStandard::optimizationStateChanged (int, int)
{
    requestRefresh();
}

// Run every refreshPollMs on the message thread by RefreshPoll. Throttle example: a refresh
// costing 45 ms that ended at t = 1000 makes a poll at 1020 return (20 < 45), while one at 1050
// runs (50 >= 45).
void LoudnessGuiStandard::pollRefresh()
{
    // At least as long as the last refresh or layout took passes between two.
    if (juce::Time::getMillisecondCounterHiRes() - lastWorkEndMs < lastWorkCostMs)
        return;
    // Runs on every poll that passes the throttle, even with nothing marked, so changed engine
    // lists reach the boxes without any parameter change.
    followListChanges();
    // Marks that asked for no refresh of their own (the meter values) are taken with this poll.
    if (refreshRequested.exchange (false, std::memory_order_acq_rel) || pending.any())
    {
        // The timer's destructor records this refresh's cost for the throttle above. A layout
        // nested inside the refresh does not overwrite that cost, because only the outermost timer
        // records.
        const WorkTimer timer (*this);
        refreshControls();
    }
}

// The post-increment decides outermost: the first timer sees depth 0, and any timer built while it
// lives sees 1 or more.
LoudnessGuiStandard::WorkTimer::WorkTimer (LoudnessGuiStandard& pageSet)
    : owner (pageSet), start (juce::Time::getMillisecondCounterHiRes()), outermost (pageSet.workDepth++ == 0)
{
}

LoudnessGuiStandard::WorkTimer::~WorkTimer()
{
    // Depth drops for every timer, but only the outermost writes the end time and the cost, so the
    // cost covers all nested work; e.g. start 1000, end 1012 gives a cost of 12.
    --owner.workDepth;
    if (! outermost)
        return;
    owner.lastWorkEndMs = juce::Time::getMillisecondCounterHiRes();
    owner.lastWorkCostMs = owner.lastWorkEndMs - start;
}

//==============================================================================
void LoudnessGuiStandard::refreshControls()
{
    // Before the build there are no widgets or tab bars. The pending marks stay set and a later
    // refresh drains them.
    if (! initialised)
        return;

    // Each bar is moved back to its stored index with a change message, so currentTabChanged runs
    // for it. setStoredTabIndex only stores the index; this loop is where it takes effect.
    for (size_t bar = 0; bar < tabBars.size(); ++bar)
        if (auto* tabs = tabBars[bar].get(); tabs != nullptr && tabs->getCurrentTabIndex() != storedTabIndices[bar])
            tabs->setCurrentTabIndex (storedTabIndices[bar], true);

    // The exchange clears the request even when nothing is discarded. A discard runs only while
    // the Discard button is enabled, and it runs before the drain, so the drained widgets end at
    // the engine's values.
    if (discardRequested.exchange (false, std::memory_order_acq_rel) && discardButton != nullptr && discardButton->isEnabled())
        discardSettingsChanges();

    auto& engine = *processor.getLoudness();
    bool drained = false;
    // Each marked bit is handed over once. Indices are bounds-checked against the parameter
    // counts, and a widget gets the engine's current value, not the value its listener saw.
    pending.drain ([this, &engine, &drained] (PluginParamKind kind, int index) {
        drained = true;
        if (kind == kindFloat && index < PluginParams::numFloats)
            updateFloatWidget (index, engine.getFloat ((PluginParamFloat) index));
        else if (kind == kindInt && index < PluginParams::numInts)
            updateIntWidget (index, engine.getInt ((PluginParamInt) index));
        else if (kind == kindBool && index < PluginParams::numBools)
            updateBoolWidget (index, engine.getBool ((PluginParamBool) index));
    });
    components.applyPendingChanges();
    // Set by colour floats during the drain. Applying it once here means the red, green and blue
    // changes of one colour cost one palette rebuild.
    if (themeChanged)
        applyThemeChange();
    // The matching walks every preset: only after a change, for a pending choice or once after
    // the controls were built.
    if (drained || presetChoicePending || themeChoicePending || ! selectionsSynced
        || std::find (rangeChoicePending.begin(), rangeChoicePending.end(), true) != rangeChoicePending.end())
        syncSelections();
}

// The slider's range is read again from the host parameter on every update, so a changed host
// range reaches the slider. Float indices 77 to 79 keep their own range and only get the value.
void LoudnessGuiStandard::updateFloatWidget (int index, float value)
{
    auto* slider = components.getFloatWidget (index);
    auto* parameter = PluginGuiParameterComponents::getFloatHostParameter (processor, index);
    if (slider != nullptr && parameter != nullptr && (index < 77 || index > 79))
    {
        const auto& range = parameter->getNormalisableRange();
        const double min = range.start, max = range.end, interval = range.interval;
        // A span under 0.01 would leave the slider no travel. It gets one interval from min
        // instead and is disabled; e.g. min 0, max 0.005, interval 0.1 gives 0 to 0.1.
        if (min == max || std::abs (min - max) < 0.01)
        {
            slider->setRange (min, std::max (min + interval, min), interval);
            // Without notification, so bringing the widget to its parameter does not write the
            // parameter back through the widget.
            slider->setValue (value, juce::dontSendNotification);
            slider->setEnabled (false);
        }
        else
        {
            // std::max keeps the upper bound from falling below the lower one.
            slider->setRange (min, std::max (max, min), interval);
            slider->setValue (value, juce::dontSendNotification);
        }
    }
    else if (slider != nullptr)
    {
        // Without a host parameter (or with its own range) the slider still shows the value.
        slider->setValue (value, juce::dontSendNotification);
    }

    // The ranges helper hears every float change, whether or not a slider exists for it.
    ranges.floatChanged (value, index);

    // Any float in the SOURCE_R to OUTPUT_B block defers the palette rebuild to applyThemeChange
    // at the end of this refresh.
    if (index >= PLUGIN_PARAM_FLOAT_SOURCE_R && index <= PLUGIN_PARAM_FLOAT_OUTPUT_B)
        themeChanged = true;
}

void LoudnessGuiStandard::applyThemeChange()
{
    // Once for all theme colours of a refresh: the palettes, then a full and a plain refresh.
    themeChanged = false;
    if (auto* manager = getLookAndFeelManager())
    {
        manager->applyPendingColours();
        for (int variant = 0; variant < PluginLookAndFeelManager::numColourTypes; ++variant)
            manager->getLookAndFeel (variant)->updateColours();
    }
    if (auto* editor = getEditor())
    {
        editor->postUpdate (true);
        editor->postUpdate (false);
    }
}

void LoudnessGuiStandard::updateIntWidget (int index, int value)
{
    // The ranges helper hears the value before the box shows it. The value is used directly as an
    // item index, so 0 selects the first item.
    ranges.intChanged (index, value);
    if (auto* box = components.getIntWidget (index))
        box->setSelectedItemIndex (value, juce::dontSendNotification);

    // For this parameter, value 2 disables the listed float widgets and int widgets 4 and 5, while
    // floats 40 and 41 are enabled for every value but 0; e.g. value 1 enables all of them.
    if (index == PLUGIN_PARAM_INT_RATE_MODE)
    {
        const bool timed = value != 2;
        for (int f : { 17, 18, 19, 20, 22, 23, 24, 25, 26, 28, 42, 43, 45, 46, 47, 49 })
            enable (components.getFloatWidget (f), timed);
        enable (components.getIntWidget (4), timed);
        enable (components.getIntWidget (5), timed);
        for (int f : { 40, 41 })
            enable (components.getFloatWidget (f), value != 0);
    }

    // The engine's listeners are notified after every int update, whatever the index.
    processor.getLoudness()->notifyListenersSlot6();
}

void LoudnessGuiStandard::updateBoolWidget (int index, bool value)
{
    // Turning auto range on disables its dependents through the ranges helper and, in the switch
    // below, float widgets 62 to 67.
    if (index == PLUGIN_PARAM_BOOL_RANGE_AUTO)
        ranges.setAutoRangeDependentsEnabled (! value);
    if (auto* toggle = components.getBoolWidget (index))
        toggle->setToggleState (value, juce::dontSendNotification);

    auto& engine = *processor.getLoudness();
    // Only the listed indices and 40 to 59 notify the engine's listeners; any other bool just
    // updates its toggle.
    switch (index)
    {
        case PLUGIN_PARAM_BOOL_RANGE_AUTO:
            for (int f = 62; f <= 67; ++f)
                enable (components.getFloatWidget (f), ! value);
            engine.notifyListenersSlot6();
            return;
        case 71:
        case 72:
        case 74:
        case 75:
        case 76:
        case 77:
        case 78:
        case 79:
        case 80:
        case 81:
        {
            // Whichever of these bools changed, every enable below is recomputed from the engine's
            // current values, so the order of changes does not matter. For band b, floats 166+b,
            // 174+b and 182+b and int 55+b follow bool 73+b; e.g. band 1 ties floats 167, 175, 183
            // and int 56 to bool 74.
            const bool lowPass = engine.getBool ((PluginParamBool) 71), highPass = engine.getBool ((PluginParamBool) 72);
            for (int f : { 163, 165 })
                enable (components.getFloatWidget (f), lowPass);
            enable (components.getIntWidget (54), lowPass);
            for (int f : { 164, 166 })
                enable (components.getFloatWidget (f), highPass);
            enable (components.getIntWidget (55), highPass);
            for (int band = 1; band <= 8; ++band)
            {
                const bool on = engine.getBool ((PluginParamBool) (73 + band));
                for (int f : { 166 + band, 174 + band, 182 + band })
                    enable (components.getFloatWidget (f), on);
                enable (components.getIntWidget (55 + band), on);
            }
            engine.notifyListenersSlot6();
            return;
        }
        case 86:
            enable (components.getFloatWidget (197), ! value);
            engine.notifyListenersSlot6();
            return;
        case 2:
        case 8:
        case 10:
        case 14:
        case 15:
        case 17:
        case 19:
        case 31:
        case 32:
        case 33:
        case 62:
        case 63:
        case 65:
        case 83:
        case 84:
        case 85:
            engine.notifyListenersSlot6();
            return;
        default:
            if (index >= 40 && index <= 59)
                engine.notifyListenersSlot6();
            return;
    }
}

//==============================================================================
bool LoudnessGuiStandard::isStagedFloat (int index) const
{
    // Floats, ints and bools share one index space for isDeferredLatencyParameter: ints follow the
    // floats and bools follow both, so int i is asked as numFloats + i. A parameter counts as
    // staged only when the engine defers it, the processor has a host parameter for it, and a
    // widget exists.
    return index >= 0 && index < PluginParams::numFloats && processor.getLoudness()->isDeferredLatencyParameter (index)
        && processor.hasFloatParameter (index) && components.getFloatWidget (index) != nullptr;
}

bool LoudnessGuiStandard::isStagedInt (int index) const
{
    return index >= 0 && index < PluginParams::numInts
        && processor.getLoudness()->isDeferredLatencyParameter (PluginParams::numFloats + index) && processor.hasIntParameter (index)
        && components.getIntWidget (index) != nullptr;
}

bool LoudnessGuiStandard::isStagedBool (int index) const
{
    return index >= 0 && index < PluginParams::numBools
        && processor.getLoudness()->isDeferredLatencyParameter (PluginParams::numFloats + PluginParams::numInts + index)
        && processor.hasBoolParameter (index) && components.getBoolWidget (index) != nullptr;
}

void LoudnessGuiStandard::updateSettingsButtons()
{
    if (applyButton == nullptr || discardButton == nullptr)
        return;
    auto& engine = *processor.getLoudness();
    bool pendingEdit = false;
    // Each loop stops at the first staged widget that differs. A float counts as edited only at a
    // difference of 0.001 or more, so a shown 0.5004 against 0.5 is not an edit.
    for (int i = 0; i < PluginParams::numFloats && ! pendingEdit; ++i)
        if (isStagedFloat (i))
        {
            const float shown = (float) components.getFloatWidget (i)->getValue();
            const float value = engine.getFloat ((PluginParamFloat) i);
            pendingEdit = shown != value && std::abs (shown - value) >= 0.001f;
        }
    for (int i = 0; i < PluginParams::numInts && ! pendingEdit; ++i)
        if (isStagedInt (i))
            pendingEdit = components.getIntWidget (i)->getSelectedItemIndex() != engine.getInt ((PluginParamInt) i);
    for (int i = 0; i < PluginParams::numBools && ! pendingEdit; ++i)
        if (isStagedBool (i))
            pendingEdit = components.getBoolWidget (i)->getToggleState() != engine.getBool ((PluginParamBool) i);

    // Both buttons are switched together, so here they stay enabled or disabled as a pair.
    if (pendingEdit != discardButton->isEnabled())
    {
        discardButton->setEnabled (pendingEdit);
        applyButton->setEnabled (pendingEdit);
    }
    // The page is laid out on every call, even when the buttons did not change.
    layoutCurrentPage();
}

void LoudnessGuiStandard::discardSettingsChanges()
{
    auto& engine = *processor.getLoudness();
    // Unlike the silent refresh updates, sendNotificationSync makes each staged widget report its
    // reset value at once. Whatever listens to the widget therefore sees the engine value again
    // before the buttons are disabled.
    for (int i = 0; i < PluginParams::numFloats; ++i)
        if (isStagedFloat (i))
            components.getFloatWidget (i)->setValue (engine.getFloat ((PluginParamFloat) i), juce::sendNotificationSync);
    for (int i = 0; i < PluginParams::numInts; ++i)
        if (isStagedInt (i))
            components.getIntWidget (i)->setSelectedItemIndex (engine.getInt ((PluginParamInt) i), juce::sendNotificationSync);
    for (int i = 0; i < PluginParams::numBools; ++i)
        if (isStagedBool (i))
            components.getBoolWidget (i)->setToggleState (engine.getBool ((PluginParamBool) i), juce::sendNotificationSync);
    if (discardButton != nullptr)
        discardButton->setEnabled (false);
    if (applyButton != nullptr)
        applyButton->setEnabled (false);
}

void LoudnessGuiStandard::applySettingsChanges()
{
    // The audio file is closed and the optimization cleared before any staged value is written.
    // Each staged widget's value then goes through the engine setter with tag 0.
    processor.closeAudioFile();
    auto& engine = *processor.getLoudness();
    engine.clearOptimization();

    for (int i = 0; i < PluginParams::numFloats; ++i)
        if (isStagedFloat (i))
            engine.setFloat ((PluginParamFloat) i, (float) components.getFloatWidget (i)->getValue(), 0);
    for (int i = 0; i < PluginParams::numInts; ++i)
        if (isStagedInt (i))
            engine.setInt ((PluginParamInt) i, components.getIntWidget (i)->getSelectedItemIndex(), 0);
    for (int i = 0; i < PluginParams::numBools; ++i)
        if (isStagedBool (i))
            engine.setBool ((PluginParamBool) i, components.getBoolWidget (i)->getToggleState(), 0);

    if (discardButton != nullptr)
        discardButton->setEnabled (false);
    if (applyButton != nullptr)
        applyButton->setEnabled (false);
}
