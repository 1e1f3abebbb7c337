// A processor with its editor (not on the desktop unless shown) and short hands for the page
// set, its parameter widgets and the engine.
#pragma once

#include <qiv_loudness/editor/LoudnessAudioProcessorEditor.h>
#include <qiv_loudness/engine/Loudness.h>
#include <qiv_loudness/gui/LoudnessGui.h>
#include <qiv_loudness/gui/LoudnessGuiStandard.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>

#include "EditorOnDisplay.h"
#include "WaitLimits.h"
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace qiv::test
{
/** Runs the message loop until the condition holds or the time is up; the condition's last value. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = waitLimitMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return condition();
        pumpMessages (5);
    }
    return true;
}

/** Runs work on a thread of its own (as a host's audio or automation thread would) and waits. */
inline void onOtherThread (const std::function<void()>& work)
{
    std::thread thread (work);
    thread.join();
}

struct EditorFixture
{
    EditorFixture()
    {
        editor.reset (dynamic_cast<LoudnessAudioProcessorEditor*> (processor.createEditor()));
        pumpMessages();
    }

    LoudnessGui& root() { return *editor->getGuiRoot(); }
    LoudnessGuiStandard& pages() { return root().getPageSet(); }
    LoudnessGuiComponents& widgets() { return pages().getParameterWidgets(); }
    Loudness& engine() { return *processor.getLoudness(); }

    LoudnessAudioProcessor processor { "QivLoudnessMeter" };
    std::unique_ptr<LoudnessAudioProcessorEditor> editor;
};

/** Sets a host parameter as a VST3 host does on its audio thread: value, then the listeners. */
inline void automate (juce::AudioProcessorParameter& parameter, float normalised)
{
    parameter.setValue (normalised);
    parameter.sendValueChangedMessageToListeners (normalised);
}
} // namespace qiv::test
