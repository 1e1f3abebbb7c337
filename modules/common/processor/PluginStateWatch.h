// Keeps a processor's state saved while its settings change: a change of a setting in the
// processor's parameter store raises a flag (on whatever thread the store tells it, the audio
// thread included); a timer on the message thread saves at most once per interval while the flag
// is up. Values the meter writes itself (PluginParams::isMeterWritten) start no save.
#pragma once

#include <common/params/PluginParamsListener.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

class PluginParams;

class PluginStateWatch : private PluginParamsListener, private juce::Timer
{
public:
    /** `save` runs on the message thread. */
    explicit PluginStateWatch (std::function<void()> save);
    ~PluginStateWatch() override;

    /** Follows the store of `processor` (one of the program's processors; any other is not
        followed), instead of the one followed before. Message thread. */
    void watch (juce::AudioProcessor* processor);
    void stopWatching();

    /** From now on `save` runs once every `intervalMs` while a setting changed since the last. */
    void start (int intervalMs) { startTimer (intervalMs); }

    /** What the timer does: `save` when a setting changed since the last one. */
    void saveIfChanged();

private:
    void markChanged() noexcept { changed.store (true, std::memory_order_relaxed); }

    void paramFloatChanged (PluginParamFloat index, float, float, int) override;
    void paramIntChanged (PluginParamInt index, int, int, int) override;
    void paramBoolChanged (PluginParamBool index, bool, bool, int) override;
    void allParamsChanged() override { markChanged(); }

    void timerCallback() override { saveIfChanged(); }

    std::function<void()> save;
    PluginParams* watched = nullptr;
    std::atomic<bool> changed { false };
};
