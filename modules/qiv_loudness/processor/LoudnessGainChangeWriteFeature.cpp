/*
 * Carries the engine's gain change to the output host parameter, in a mode chosen by
 * getGainChangeWriteMode. In native mode writeGainChange calls writeGainChangeFromAudioThread,
 * which sets the parameter and, in the VST3 wrapper, records a sample-stamped event for the block.
 * In compatibility mode the audio thread only leaves a pending value, which timerCallback sends to
 * the host inside a change gesture. Both paths skip a value that moved less than changeThreshold
 * from the last one sent. The atomics are shared between the audio thread and the timer, and
 * resetGainChangeWrite and endGainChangeWrite bring the values and the parameter back to 0.
 */
#include <qiv_loudness/processor/LoudnessGainChangeWriteFeature.h>

#include <qiv_loudness/processor/LoudnessAudioProcessor.h>
#include <common/util/PluginThreads.h>

#include <cmath>

namespace
{
// Example: values 0.0005 apart count as unmoved, and values 0.001 apart count as moved.
bool moved (float a, float b) { return std::abs (a - b) >= LoudnessGainChangeWriteFeature::changeThreshold; }
} // namespace

int LoudnessGainChangeWriteFeature::getGainChangeWriteMode() const
{
    const auto& processor = getOwner();
    if (processor.floatParameters[PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE] == nullptr
        || processor.intParameters[PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE] == nullptr)
        return 0;

    // Example: a stored mode of 1 gives 1 in the VST3 wrapper and 2 elsewhere. Any stored value
    // other than 1 or 2 gives 0.
    switch (processor.engine.getInt (PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE))
    {
        case 1: return processor.wrapperType == juce::AudioProcessor::wrapperType_VST3 ? 1 : 2;
        case 2: return 2;
        default: return 0;
    }
}

float LoudnessGainChangeWriteFeature::snap (float value) const
{
    auto* parameter = getOwner().floatParameters[PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE];
    return parameter != nullptr ? parameter->getNormalisableRange().snapToLegalValue (value) : 0.0f;
}

float LoudnessGainChangeWriteFeature::normalise (float value) const
{
    auto* parameter = getOwner().floatParameters[PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE];
    if (parameter == nullptr)
        return 0.0f;
    const auto& range = parameter->getNormalisableRange();
    // Snapped first, then clamped to [0, 1], so a gain outside the range becomes the nearest end.
    // Without the parameter the result is 0.
    return juce::jlimit (0.0f, 1.0f, range.convertTo0to1 (range.snapToLegalValue (value)));
}

void LoudnessGainChangeWriteFeature::writeGainChange (float gain, int sampleOffset, bool hostPlaying)
{
    if (getOwner().floatParameters[PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE] == nullptr)
        return;

    switch (getGainChangeWriteMode())
    {
        case 1:
            hasPending = false;
            writeGainChangeFromAudioThread (gain, sampleOffset, hostPlaying);
            break;
        // The audio-side markers are cleared, so a later switch to native mode writes its first
        // value whatever the last one was. While the host is stopped nothing is pending and the
        // value is 0.
        case 2:
            lastAudioValue = 0.0f;
            audioWritten = false;
            pendingValue = hostPlaying ? snap (gain) : 0.0f;
            hasPending = hostPlaying;
            break;
        // Disabled: every field returns to 0, and so does the parameter.
        default:
            hasPending = false;
            resetGainChangeWrite();
            break;
    }
}

void LoudnessGainChangeWriteFeature::writeGainChangeFromAudioThread (float gain, int sampleOffset, bool hostPlaying)
{
    auto& processor = getOwner();
    auto* parameter = processor.floatParameters[PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE];
    if (parameter == nullptr)
        return;
    // A stopped transport resets the whole feature, so the parameter returns to 0.
    if (! hostPlaying)
    {
        resetGainChangeWrite();
        return;
    }

    const float value = snap (gain);
    // After the first write, values that did not move are skipped; for example, a last value of
    // 1.2 and a new one of 1.2005 send nothing.
    if (audioWritten && ! moved (value, lastAudioValue))
        return;

    setGainChangeParameter (value);
    lastAudioValue = value;
    audioWritten = true;

    const int hostIndex = parameter->getParameterIndex();
    if (processor.wrapperType == juce::AudioProcessor::wrapperType_VST3 && hostIndex >= 0
        && hostIndex < processor.getParameters().size())
    {
        // Negative offsets become 0. Events beyond maxEventsPerBlock in one block are dropped by
        // appendParameterEvent.
        const ParameterEvent event { hostIndex, normalise (value), std::max (0, sampleOffset) };
        appendParameterEvent (event);
        // The VST3 wrapper hands a change made on the audio thread to the host as an output
        // parameter change of this block (at offset 0 in this JUCE version).
        parameter->sendValueChangedMessageToListeners (event.normalisedValue);
    }
}

void LoudnessGainChangeWriteFeature::appendParameterEvent (const ParameterEvent& event) noexcept
{
    if (numParameterEvents < maxEventsPerBlock)
        parameterEvents[(std::size_t) numParameterEvents++] = event;
}

void LoudnessGainChangeWriteFeature::setGainChangeParameter (float value)
{
    auto& processor = getOwner();
    // setValue through the base class sets the value without notifying the host.
    if (auto* parameter = processor.floatParameters[PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE])
        static_cast<juce::AudioProcessorParameter*> (parameter)->setValue (normalise (value));
    if (processor.getLoudness() != nullptr)
        processor.engine.setFloat (PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE, value, 1, nullptr);
}

void LoudnessGainChangeWriteFeature::resetGainChangeWrite()
{
    lastAudioValue = 0.0f;
    audioWritten = false;
    pendingValue = 0.0f;
    hasPending = false;
    lastTimerValue = 0.0f;
    lastTimerValid = false;
    setGainChangeParameter (0.0f);
}

void LoudnessGainChangeWriteFeature::endGainChangeWrite (bool zeroParameter)
{
    auto& processor = getOwner();
    auto* parameter = processor.floatParameters[PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE];
    // Decided before the fields are cleared. The parameter returns to 0 only when the caller asks
    // for it and the engine value is at least changeThreshold away from 0, so a value already at
    // zero causes no write.
    const bool zero = zeroParameter && processor.getLoudness() != nullptr
                   && moved (processor.engine.getFloat (PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE), 0.0f);

    if (gestureOpen && parameter != nullptr)
        parameter->endChangeGesture();

    lastTimerValid = false;
    gestureOpen = false;
    lastTimerValue = 0.0f;
    pendingValue = 0.0f;
    hasPending = false;

    if (zero)
        setGainChangeParameter (0.0f);
}

void LoudnessGainChangeWriteFeature::deactivateGainChangeWrite()
{
    auto* parameter = getOwner().floatParameters[PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE];
    // The gesture is ended only when the caller is both the message thread and a host thread.
    // Otherwise it is dropped without being ended.
    if (gestureOpen && parameter != nullptr && PluginThreads::isMessageThread() && PluginThreads::isHostThread())
        parameter->endChangeGesture();
    gestureOpen = false;
    lastTimerValid = false;
    lastTimerValue = 0.0f;
}

void LoudnessGainChangeWriteFeature::timerCallback()
{
    auto& processor = getOwner();
    auto* parameter = processor.floatParameters[PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE];
    if (parameter == nullptr || ! processor.isActive())
        return;

    const int mode = getGainChangeWriteMode();
    if (mode == 2 && ! PluginThreads::isHostThread())
    {
        if (! skipLogged)
            juce::Logger::writeToLog ("Qiv Loudness Meter: gain change write (compatibility) skipped: the timer runs on a "
                                      "thread of JUCE's own, not on the host's, which host edits must come from");
        skipLogged = true;
        return;
    }
    // Any mode but compatibility, or nothing pending, closes the path. Native mode leaves the
    // parameter as the audio thread wrote it, and disabled mode zeroes it.
    if (mode != 2 || ! hasPending)
    {
        endGainChangeWrite (mode != 1);
        return;
    }

    const float value = pendingValue;
    // The gesture opens on the first tick with a pending value and stays open across ticks until
    // endGainChangeWrite closes it.
    if (! gestureOpen)
    {
        parameter->beginChangeGesture();
        gestureOpen = true;
    }
    if (lastTimerValid && ! moved (value, lastTimerValue))
        return;

    parameter->setValueNotifyingHost (normalise (value));
    processor.engine.setFloat (PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE, value, 1, nullptr);
    lastTimerValue = value;
    lastTimerValid = true;
}
