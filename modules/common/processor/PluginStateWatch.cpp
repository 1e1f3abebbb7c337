/*
 * Connects a processor's parameter store to a deferred save: the store's listener callbacks only
 * raise an atomic flag, and the timer calls saveIfChanged, which clears the flag and runs the save
 * callback. Nothing is followed until watch attaches a store.
 */
#include <common/processor/PluginStateWatch.h>

#include <common/params/PluginParams.h>
#include <common/processor/PluginAudioProcessor.h>

PluginStateWatch::PluginStateWatch (std::function<void()> saveState) : save (std::move (saveState)) {}

PluginStateWatch::~PluginStateWatch()
{
    stopTimer();
    stopWatching();
}

void PluginStateWatch::watch (juce::AudioProcessor* processor)
{
    stopWatching();
    // A processor of any other type leaves nothing watched, because stopWatching already cleared
    // the pointer.
    if (auto* own = dynamic_cast<PluginAudioProcessor*> (processor))
    {
        watched = &own->getParams();
        watched->addListener (this);
    }
}

void PluginStateWatch::stopWatching()
{
    if (watched != nullptr)
        watched->removeListener (this);
    watched = nullptr;
}

void PluginStateWatch::saveIfChanged()
{
    // The exchange clears the flag in one step, so a change arriving while save runs raises it
    // again and is saved on the next tick.
    if (changed.exchange (false, std::memory_order_relaxed) && save != nullptr)
        save();
}

void PluginStateWatch::paramFloatChanged (PluginParamFloat index, float, float, int)
{
    // Values the meter writes itself are skipped, so metering alone never starts a save.
    if (! watched->isMeterWritten (kindFloat, index))
        markChanged();
}

void PluginStateWatch::paramIntChanged (PluginParamInt index, int, int, int)
{
    if (! watched->isMeterWritten (kindInt, index))
        markChanged();
}

void PluginStateWatch::paramBoolChanged (PluginParamBool index, bool, bool, int)
{
    if (! watched->isMeterWritten (kindBool, index))
        markChanged();
}
