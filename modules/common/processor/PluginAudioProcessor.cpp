#include <common/processor/PluginAudioProcessor.h>

#include <common/util/PluginRunFlags.h>

void PluginEditorState::writeToTree (juce::ValueTree& tree, juce::ValueTree::Listener* excluded) const
{
    tree.setPropertyExcludingListener (excluded, "editorWidth", width, nullptr);
    tree.setPropertyExcludingListener (excluded, "editorHeight", height, nullptr);
}

namespace
{
/** A stored side from 1 to maxSide; anything else (missing, 0, negative, too large, not a
    number) leaves the field as it is. Read as a double first, so that no text or huge value
    overflows an int on the way. */
void readSide (const juce::var& value, int& side)
{
    const double read = value;
    if (read >= 1.0 && read <= (double) PluginEditorState::maxSide)
        side = (int) read;
}
} // namespace

void PluginEditorState::readFromTree (const juce::ValueTree& tree)
{
    readSide (tree.getProperty ("editorWidth"), width);
    readSide (tree.getProperty ("editorHeight"), height);
}

PluginAudioProcessor::PluginAudioProcessor (const BusesProperties& buses, int floatCount, int intCount, int boolCount)
    : juce::AudioProcessor (buses),
      PluginAudioParameterState (*this, floatCount, intCount, boolCount)
{
    // Here, on the host's thread: the audio thread, which asks for the run flags, must not be
    // the one that reads the command line (a host may activate and process on a real-time thread).
    PluginRunFlags::load();
    resetStateTree ("QivLoudnessMeter");
}

PluginAudioProcessor::PluginAudioProcessor()
    : PluginAudioProcessor (makeBusesProperties (false), PluginParams::numFloats, PluginParams::numInts, PluginParams::numBools)
{
    params.reset (true, true, 1);
    registerHostParameters (params);
    params.addListener (this);
}

PluginAudioProcessor::~PluginAudioProcessor()
{
    params.removeListener (this);
}

juce::AudioProcessor::BusesProperties PluginAudioProcessor::makeBusesProperties (bool withSidechain)
{
    auto buses = BusesProperties()
                     .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                     .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
    if (withSidechain)
        buses = buses.withInput ("Sidechain", juce::AudioChannelSet::stereo(), true);
    return buses;
}

int PluginAudioProcessor::getMainBusChannelCount() const
{
    return getBusCount (true) > 0 ? getChannelCountOfBus (true, 0) : 0;
}

void PluginAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    std::lock_guard lock (getTreeLock());
    auto& tree = getStateTree();
    PluginEditorState::writeToTree (tree, this);
    writeValuesToTree();
    if (auto xml = tree.createXml())
        copyXmlToBinary (*xml, destination);
}

void PluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    readValuesFromTree (data, sizeInBytes);
    PluginEditorState::readFromTree (getStateTree());
}

void PluginAudioProcessor::paramFloatChanged (PluginParamFloat index, float, float newValue, int notifyTag)
{
    relayFloatToHost (index, newValue, notifyTag);
}

void PluginAudioProcessor::paramIntChanged (PluginParamInt index, int, int newValue, int notifyTag)
{
    relayIntToHost (index, newValue, notifyTag);
}

void PluginAudioProcessor::paramBoolChanged (PluginParamBool index, bool, bool newValue, int notifyTag)
{
    relayBoolToHost (index, newValue, notifyTag);
}

void PluginAudioProcessor::applyHostParameter (int hostIndex)
{
    // A change relayed from the store: the store already holds the exact value, which the
    // host parameter's normalised float may not (8 ms would come back as 7.9999995).
    if (isRelaying())
        return;
    auto& store = getParams();
    const int tag = getRelayNotifyTag();
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (getParameters()[hostIndex]);
    if (parameter == nullptr)
        return;
    const float value = parameter->convertFrom0to1 (parameter->getValue());

    if (hostIndex < hostIndexToFloat.size() && hostIndexToFloat[hostIndex] >= 0)
    {
        // A host echoing the store's value (JUCE's VST3 controller pushes every value back after
        // a state load, and so does the load itself) is no change: the exact value stays.
        const auto index = (PluginParamFloat) hostIndexToFloat[hostIndex];
        if (! hostFloatStandsFor (index, store.getFloat (index)))
            store.setFloat (index, value, tag);
    }
    else if (hostIndex < hostIndexToInt.size() && hostIndexToInt[hostIndex] >= 0)
        store.setInt ((PluginParamInt) hostIndexToInt[hostIndex], juce::roundToInt (value), tag);
    else if (hostIndex < hostIndexToBool.size() && hostIndexToBool[hostIndex] >= 0)
        store.setBool ((PluginParamBool) hostIndexToBool[hostIndex], parameter->getValue() >= 0.5f, tag);
}
