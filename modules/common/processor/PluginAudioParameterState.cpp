/*
 * Connects a parameter store (PluginParams) to the host parameters of a JUCE processor and to an
 * AudioProcessorValueTreeState tree with undo. registerHostParameters creates one host parameter
 * per entry of getHostOrder and records which catalogue index each host index stands for. A host
 * change reaches parameterValueChanged, which calls applyHostParameter, records the value in the
 * tree as an undoable step when it is a real user change, then calls hostParameterChanged. The
 * relay methods push store values to the host under thread-local flags, so their echoes are not
 * recorded. Undo, redo and state loading gather tree properties under treeLock and apply them to
 * the host parameters only after that lock is released.
 */
#include <common/processor/PluginAudioParameterState.h>

#include <common/util/PluginUntrustedXml.h>

#include <cmath>
#include <cstring>

namespace
{

// The echo flags belong to the thread that sets them: a relay on the audio thread must
// never make a host change on another thread look like an echo.
struct EchoFlags
{
    // The state whose relay runs on this thread; getRelayNotifyTag and isRelaying compare it with
    // this, so a relay of another instance never counts as this one's echo.
    const void* relayBridge = nullptr;
    // The relay's notify tag as passed to a relay method; it is read only while relayBridge is
    // this instance.
    juce::uint8 relayTag = 0;
    // Set by writeValuesToTree and ScopedWritingTree; parameterValueChanged then records nothing
    // and valueTreePropertyChanged collects nothing.
    const void* writingTreeBridge = nullptr;
    // Set while applyTreeProperty sets a host parameter, so the change it causes is not written
    // back into the tree as a new undo step.
    const void* applyingTreeBridge = nullptr;
};
// Each thread has its own copy, so flags set on the audio thread do not affect message-thread
// checks.
thread_local EchoFlags echo;

// Sets the target for the life of the scope and restores the earlier value on destruction, so
// nested scopes give back the outer value instead of clearing it.
template <typename T>
struct ScopedValue
{
    ScopedValue (T& target, T value) : ref (target), saved (target) { ref = value; }
    ~ScopedValue() { ref = saved; }
    T& ref;
    T saved;
};

// Returns false when no MessageManager exists, since getInstanceWithoutCreating does not create
// one; parameterValueChanged then records nothing in the tree.
bool isOnMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

// Ids published with the meta attribute; the register methods test membership with contains on the
// parameter id's UTF-8 text.
const char* const floatMetaIds[] = {
    "lookaheadBudget",
    "lookaheadBudgetMs",
    "lookaheadBudgetBeatsNum",
    "lookaheadBudgetBeatsDen",
    "attackLookaheadRatio",
    "releaseLookaheadRatio",
    "lookaheadMs",
    "attackHoldLookaheadRatio",
    "releaseHoldLookaheadRatio",
    "inputGain",
    "outputGain",
    "trueGain",
    "trueGainV2",
    "sourceMinPercentile",
    "sourceMaxPercentile",
    "distributionMin",
    "distributionMax",
    "distributionLoudness",
    "distributionRange",
    "limiterThresholdMomentary",
    "limiterThresholdShortTerm",
    "limiterThresholdRMS",
    "limiterThresholdTruePeak",
    "limiterThresholdPeak",
    "limiterThresholdIntegrated",
    "attackBudget",
    "attackBudgetMs",
    "attackBudgetBeatsNum",
    "attackBudgetBeatsDen",
    "calibrationOffset",
    "targetLoudness",
};
const char* const intMetaIds[] = {
    "lookaheadBudgetUnits",
    "historyLengthUnits",
    "lookaheadMode",
    "meterType",
    "lowLevelType",
    "lowLevelTypeV2",
    "distributionRangeType",
    "attackBudgetUnits",
    "IIRContourType",
    "calibrationSignalType",
    "calibrationSignalTypeV2",
    "trueGainMode",
    "sidechainMode",
    "timingMode",
    "timingModeV2",
    "timingModeV3",
    "fftScaleType",
};
const char* const boolMetaIds[] = { "timingLowLatency", "compensationLearn" };

// Linear strcmp scan over the whole array; N is deduced from the array, so adding an id needs no
// count to be updated.
template <std::size_t N>
bool contains (const char* const (&ids)[N], const char* id)
{
    for (auto* candidate : ids)
        if (std::strcmp (candidate, id) == 0)
            return true;
    return false;
}

/** An int parameter with its steps: JUCE's int parameter is continuous to a VST3 host (no step
    count), so hosts would show choices and counts as free controls. */
class DiscreteIntParameter final : public juce::AudioParameterInt
{
public:
    using juce::AudioParameterInt::AudioParameterInt;
    // Reports the parameter as stepped, so the host offers only the integer values from 0 to max.
    bool isDiscrete() const override { return true; }
};

/** A float parameter with a grid tells the host its step count: a VST3 host's steps are the
    normalised values k / n, which on a linear range are exactly the grid's points, so the host
    offers and keeps only values the parameter holds. Without a grid it is continuous. */
class HostFloatParameter final : public juce::AudioParameterFloat
{
public:
    HostFloatParameter (const juce::ParameterID& parameterId, const juce::String& parameterName,
                        juce::NormalisableRange<float> valueRange, float defaultValue,
                        const juce::AudioParameterFloatAttributes& attributes)
        : juce::AudioParameterFloat (parameterId, parameterName, valueRange, defaultValue, attributes),
          steps (gridSteps (valueRange))
    {
    }

    // Discrete only when the range has a usable grid; gridSteps returned 0 otherwise.
    bool isDiscrete() const override { return steps > 0; }
    // steps counts intervals and the host wants values, hence steps + 1: a range of 0 to 1 with
    // interval 0.25 has 4 intervals and reports 5 steps.
    int getNumSteps() const override { return steps > 0 ? steps + 1 : juce::AudioProcessor::getDefaultNumParameterSteps(); }

private:
    /** The number of intervals of a linear range with a grid (rounded: the float quotient of a
        range like 0.1 ... 40 by 0.01 falls just short of its whole number), else 0. */
    static int gridSteps (const juce::NormalisableRange<float>& range)
    {
        // No grid for a range without an interval, a skewed range or an empty or reversed range,
        // because only a linear range makes the grid points k / n.
        if (range.interval <= 0.0f || range.skew != 1.0f || range.end <= range.start)
            return 0;
        // Example: 0.1 to 40 by 0.01 gives a float quotient near 3990 that rounds to 3990; an
        // interval wider than the range still yields 1.
        return std::max (1, juce::roundToInt ((range.end - range.start) / range.interval));
    }

    // Computed once from the range at construction.
    const int steps;
};

/** The texts a host shows for the values of an int parameter: its choice texts (the loudness
    type names for the legacy loudness type, which holds the same numbers), else none. */
juce::StringArray hostValueNames (int index, int max)
{
    // An empty result means no texts, and registerIntParameter then leaves the host showing plain
    // numbers.
    juce::StringArray names;
    if (index == PLUGIN_PARAM_INT_LOUDNESS_TYPE)
    {
        // Every value from 0 to max gets a loudness type name, with the int cast to
        // LoudnessWindowType.
        for (int v = 0; v <= max; ++v)
            names.add (juce::String::fromUTF8 (PluginParams::getLoudnessTypeName ((LoudnessWindowType) v)));
        return names;
    }
    // Catalogue choices are used only when there is exactly one per value: a max of 3 needs 4
    // choices, otherwise none are used.
    names = PluginParams::getIntParamChoices (index).choices;
    if (names.size() != max + 1)
        names.clear();
    return names;
}

// Pads new slots with -1, so host indices without a mapping read as absent in lookUp.
void setMapped (juce::Array<int>& map, int hostIndex, int catalogueIndex)
{
    // Host indices need not arrive in order, so the map grows to whatever index comes.
    while (map.size() <= hostIndex)
        map.add (-1);
    map.set (hostIndex, catalogueIndex);
}
} // namespace

// The three vectors are sized to the catalogue counts and hold null until the register methods
// fill their slots.
PluginAudioParameterState::PluginAudioParameterState (juce::AudioProcessor& processor, int floatCount, int intCount, int boolCount)
    : floatParameters ((std::size_t) floatCount, nullptr),
      intParameters ((std::size_t) intCount, nullptr),
      boolParameters ((std::size_t) boolCount, nullptr),
      valueTreeState (processor, &undoManager),
      owner (processor)
{
}

PluginAudioParameterState::~PluginAudioParameterState()
{
    // Removes this listener from every parameter the owner holds, not only those registered here.
    for (auto* parameter : owner.getParameters())
        parameter->removeListener (this);
    // The tree listener is removed only when a tree exists, as in resetStateTree.
    if (valueTreeState.state.isValid())
        valueTreeState.state.removeListener (this);
}

int PluginAudioParameterState::getRelayNotifyTag() const
{
    // Returns 0 when no relay of this instance runs on the calling thread.
    return echo.relayBridge == this ? echo.relayTag : 0;
}

bool PluginAudioParameterState::isRelaying() const
{
    return echo.relayBridge == this;
}

bool PluginAudioParameterState::isApplyingTree() const
{
    return echo.applyingTreeBridge == this;
}

// Saves the earlier pointer so that nested scopes restore it in the destructor.
PluginAudioParameterState::ScopedWritingTree::ScopedWritingTree (PluginAudioParameterState& state)
    : saved (echo.writingTreeBridge)
{
    echo.writingTreeBridge = &state;
}

PluginAudioParameterState::ScopedWritingTree::~ScopedWritingTree()
{
    echo.writingTreeBridge = saved;
}

void PluginAudioParameterState::resetStateTree (const juce::Identifier& type)
{
    // The old tree loses this listener first, so it no longer calls back, and the new empty tree
    // of the given type gains it.
    if (valueTreeState.state.isValid())
        valueTreeState.state.removeListener (this);
    valueTreeState.state = juce::ValueTree (type);
    valueTreeState.state.addListener (this);
}

bool PluginAudioParameterState::isMeterCategory (juce::AudioProcessorParameter::Category category)
{
    const int value = (int) category;
    // Categories whose numeric value lies from 0x20000 to 0x20005 inclusive count as meters, and
    // their changes are kept out of the tree.
    return value >= 0x20000 && value <= 0x20005;
}

PluginAudioParameterState::Lookup PluginAudioParameterState::lookUp (int hostIndex) const
{
    // The float map is checked first, then int, then bool; the first non-negative entry wins, else
    // the default Lookup is returned, which callers test with kind < 0.
    if (hostIndex >= 0)
    {
        if (hostIndex < hostIndexToFloat.size() && hostIndexToFloat[hostIndex] >= 0)
            return { kindFloat, hostIndexToFloat[hostIndex] };
        if (hostIndex < hostIndexToInt.size() && hostIndexToInt[hostIndex] >= 0)
            return { kindInt, hostIndexToInt[hostIndex] };
        if (hostIndex < hostIndexToBool.size() && hostIndexToBool[hostIndex] >= 0)
            return { kindBool, hostIndexToBool[hostIndex] };
    }
    return {};
}

void PluginAudioParameterState::registerFloatParameter (PluginParams& store, int index, float min, float max, float step,
                                                        bool automatable, float centre, bool symmetricSkew)
{
    const juce::String id = PluginParams::getFloatParamId (index);
    const juce::String name = juce::String::fromUTF8 (PluginParams::getFloatParamName (index));
    // lo and hi order the bounds for the store's clamp; the JUCE range below is built from min and
    // max as given.
    const float lo = std::min (min, max), hi = std::max (min, max);
    // A skewed range has no grid a host could be told (its steps are uniform in the normalised
    // value): it is published without one and keeps the values a host sets.
    const bool skewed = symmetricSkew || ! std::isinf (centre);
    // The step is dropped for a skewed range, both in the store clamp and in the JUCE range.
    if (skewed)
        step = 0.0f;
    // The store is touched only for a valid catalogue index; an unresolved index still yields a
    // host parameter, with default 0.
    if (index >= 0 && index < PluginParams::numFloats)
        store.setFloatClamp ((PluginParamFloat) index, lo, hi, step > 0.0f ? step : 0.0f);

    // A symmetric skew uses skew 0.5 about the range's middle.
    juce::NormalisableRange<float> range (min, max, step, symmetricSkew ? 0.5f : 1.0f, symmetricSkew);
    if (! std::isinf (centre))
    {
        range.symmetricSkew = false;
        // The skew makes centre map to normalised 0.5: for 0 to 100 with centre 10 it is log 0.5 /
        // log 0.1, about 0.301, and 0.1 raised to 0.301 is 0.5.
        range.skew = std::log (0.5f) / std::log ((centre - min) / (max - min));
    }
    // The host default is the store's value at registration time, so the store must hold its
    // defaults before this is called.
    const float defaultValue = index >= 0 && index < PluginParams::numFloats ? store.getFloat ((PluginParamFloat) index) : 0.0f;

    auto category = juce::AudioProcessorParameter::genericParameter;
    if (index == PLUGIN_PARAM_FLOAT_INPUT_GAIN_V2)
        category = juce::AudioProcessorParameter::inputGain;
    else if (index == PLUGIN_PARAM_FLOAT_OUTPUT_GAIN_V2)
        category = juce::AudioProcessorParameter::outputGain;
    else if (index == PLUGIN_PARAM_FLOAT_GAIN_REDUCTION)
        category = juce::AudioProcessorParameter::compressorLimiterGainReductionMeter;

    const auto attributes = juce::AudioParameterFloatAttributes()
                                .withAutomatable (automatable)
                                .withMeta (contains (floatMetaIds, id.toRawUTF8()))
                                .withCategory (category);
    // The JUCE default value is taken before the category and attributes are set, and every
    // parameter id is published with version 1.
    auto* parameter = new HostFloatParameter (juce::ParameterID { id, 1 }, name, range, defaultValue, attributes);
    if (index >= 0 && index < (int) floatParameters.size())
        floatParameters[(std::size_t) index] = parameter;
    // addParameter hands ownership to the processor and assigns the host index, so the mapping can
    // only be recorded after it.
    owner.addParameter (parameter);
    parameter->addListener (this);
    setMapped (hostIndexToFloat, parameter->getParameterIndex(), index);
}

void PluginAudioParameterState::registerIntParameter (PluginParams& store, int index, int max, bool automatable)
{
    const juce::String id = PluginParams::getIntParamId (index);
    const juce::String name = juce::String::fromUTF8 (PluginParams::getIntParamName (index));
    // The store clamp runs from 0 to max, with the bounds ordered in case max is negative.
    if (index >= 0 && index < PluginParams::numInts)
        store.setIntClamp ((PluginParamInt) index, std::min (0, max), std::max (0, max));
    const int defaultValue = index >= 0 && index < PluginParams::numInts ? store.getInt ((PluginParamInt) index) : 0;

    auto attributes = juce::AudioParameterIntAttributes()
                          .withAutomatable (automatable)
                          .withMeta (contains (intMetaIds, id.toRawUTF8()));
    // With names present, the host shows the name of each value that has a non-empty one and the
    // number otherwise.
    if (auto names = hostValueNames (index, max); ! names.isEmpty())
        attributes = attributes
                         .withStringFromValueFunction ([names] (int value, int) {
                             return juce::isPositiveAndBelow (value, names.size()) && names[value].isNotEmpty() ? names[value]
                                                                                                                : juce::String (value);
                         })
                         .withValueFromStringFunction ([names] (const juce::String& text) {
                             // Text is trimmed and matched against the names; empty text or an
                             // unknown name falls back to getIntValue, so " 2 " gives 2 and empty
                             // text gives 0.
                             const int named = text.trim().isEmpty() ? -1 : names.indexOf (text.trim());
                             return named >= 0 ? named : text.getIntValue();
                         });
    // Every int parameter runs from 0 to max, so the catalogue's values must start at 0.
    auto* parameter = new DiscreteIntParameter (juce::ParameterID { id, 1 }, name, 0, max, defaultValue, attributes);
    if (index >= 0 && index < (int) intParameters.size())
        intParameters[(std::size_t) index] = parameter;
    owner.addParameter (parameter);
    parameter->addListener (this);
    setMapped (hostIndexToInt, parameter->getParameterIndex(), index);
}

void PluginAudioParameterState::registerBoolParameter (PluginParams& store, int index, bool automatable)
{
    const juce::String id = PluginParams::getBoolParamId (index);
    const juce::String name = juce::String::fromUTF8 (PluginParams::getBoolParamName (index));
    if (index >= 0 && index < PluginParams::numBools)
        store.setBoolClamp ((PluginParamBool) index, false, true);
    // The default is false for an index outside the catalogue.
    const bool defaultValue = index >= 0 && index < PluginParams::numBools && store.getBool ((PluginParamBool) index);

    const auto attributes = juce::AudioParameterBoolAttributes()
                                .withAutomatable (automatable)
                                .withMeta (contains (boolMetaIds, id.toRawUTF8()));
    auto* parameter = new juce::AudioParameterBool (juce::ParameterID { id, 1 }, name, defaultValue, attributes);
    if (index >= 0 && index < (int) boolParameters.size())
        boolParameters[(std::size_t) index] = parameter;
    owner.addParameter (parameter);
    parameter->addListener (this);
    setMapped (hostIndexToBool, parameter->getParameterIndex(), index);
}

// The order of entries fixes the host indices: each entry is added in turn, so moving one shifts
// the index of every entry after it. The third field marks entries skipped in a standalone app.
const std::vector<PluginAudioParameterState::HostEntry>& PluginAudioParameterState::getHostOrder()
{
    static const std::vector<HostEntry> order {
        { kindInt, "blockSizeUnits", false },
        { kindInt, "historyLengthUnits", false },
        { kindInt, "historyLengthUnitsV2", false },
        { kindInt, "deltaFieldType", false },
        { kindInt, "layoutSourceMode", false },
        { kindInt, "layoutTargetMode", false },
        { kindInt, "layoutOutputMode", false },
        { kindInt, "rasterOrientation", false },
        { kindInt, "loudnessType", false },
        { kindInt, "loudnessTypeV2", false },
        { kindInt, "adaptiveType", false },
        { kindInt, "rasterType", false },
        { kindInt, "meterType", false },
        { kindInt, "meterTypeV2", false },
        { kindFloat, "historyLength", false },
        { kindFloat, "historyLengthSecs", false },
        { kindFloat, "historyLengthMins", false },
        { kindFloat, "historyLengthBeatsNum", false },
        { kindFloat, "historyLengthBeatsDen", false },
        { kindFloat, "sourceR", false },
        { kindFloat, "sourceG", false },
        { kindFloat, "sourceB", false },
        { kindFloat, "normalR", false },
        { kindFloat, "normalG", false },
        { kindFloat, "normalB", false },
        { kindFloat, "targetR", false },
        { kindFloat, "targetG", false },
        { kindFloat, "targetB", false },
        { kindFloat, "outputR", false },
        { kindFloat, "outputG", false },
        { kindFloat, "outputB", false },
        { kindFloat, "bucketSize", false },
        { kindFloat, "deltaX", false },
        { kindFloat, "deltaY", false },
        { kindFloat, "deltaT", false },
        { kindFloat, "shaderParam1", false },
        { kindFloat, "shaderParam2", false },
        { kindFloat, "shaderParam3", false },
        { kindFloat, "panelParam1", false },
        { kindFloat, "panelParam2", false },
        { kindFloat, "panelParam3", false },
        { kindFloat, "bpm", false },
        { kindFloat, "blockSize", false },
        { kindFloat, "blockSizeMs", false },
        { kindFloat, "blockSizeBeatsNum", false },
        { kindFloat, "blockSizeBeatsDen", false },
        { kindFloat, "loudnessMin", false },
        { kindFloat, "loudnessMax", false },
        { kindFloat, "rmsWindowMs", false },
        { kindFloat, "momentaryWindowMs", false },
        { kindFloat, "shortTermWindowMs", false },
        { kindFloat, "adaptiveThreshold", false },
        { kindFloat, "deltaMin", false },
        { kindFloat, "deltaMax", false },
        { kindFloat, "sampleMin", false },
        { kindFloat, "sampleMax", false },
        { kindFloat, "gainReduction", false },
        { kindFloat, "targetMinLUFS", false },
        { kindFloat, "targetMaxLUFS", false },
        { kindFloat, "targetMinDBFS", false },
        { kindFloat, "targetMaxDBFS", false },
        { kindFloat, "inputGain", false },
        { kindFloat, "inputGainV2", false },
        { kindFloat, "gainChangeWrite", true },
        { kindBool, "deltaField", false },
        { kindBool, "barMode", false },
        { kindBool, "preferDark", false },
        { kindBool, "showAxis", false },
        { kindBool, "showAxisLines", false },
        { kindBool, "hostBPM", false },
        { kindBool, "delayCompensation", true },
        { kindBool, "showPeakMeter", false },
        { kindBool, "snapshotEnableSrc", false },
        { kindBool, "snapshotEnableTrg", false },
        { kindBool, "snapshotEnableOut", false },
        { kindBool, "snapshotFillSrc", false },
        { kindBool, "snapshotFillTrg", false },
        { kindBool, "snapshotFillOut", false },
        { kindBool, "snapshotShowSrc", false },
        { kindBool, "snapshotShowTrg", false },
        { kindBool, "snapshotShowOut", false },
        { kindBool, "milkMode", false },
        { kindBool, "adaptiveStartup", false },
        { kindBool, "adaptiveEdges", false },
        { kindBool, "showParamContext", false },
        { kindBool, "showThresholds", false },
        { kindBool, "showHistoryPeak", false },
        { kindBool, "enableGainCorrection", false },
        { kindBool, "showStats", false },
        { kindBool, "learnTarget", false },
        { kindBool, "analyzeAll", false },
        { kindBool, "liveMonitoring", false },
        { kindBool, "resetOnPlay", true },
        { kindBool, "histogramHold", false },
        { kindBool, "rangeAuto", false },
        { kindBool, "rangePerPanel", false },
        { kindInt, "gainChangeWriteMode", true },
    };
    return order;
}

void PluginAudioParameterState::registerHostParameters (PluginParams& store)
{
    // The store is remembered for storedNormalised and exactFloatValue, which read it later.
    publishedStore = &store;
    // The flags are sized to the full order, even in a standalone app where some entries are
    // skipped, so the host index of every parameter added below has a flag.
    restoredUntoldCount = (int) getHostOrder().size();
    restoredUntold = std::make_unique<std::atomic<bool>[]> ((std::size_t) restoredUntoldCount);
    const bool standalone = juce::JUCEApplicationBase::isStandaloneApp();
    for (const auto& entry : getHostOrder())
    {
        if (entry.pluginsOnly && standalone)
            continue;
        switch (entry.kind)
        {
            case kindInt:
            {
                const int index = PluginParams::findIntIndex (entry.id);
                const auto& info = PluginParams::getIntInfo (index);
                // Reading from the catalogue entry, a parameter is automatable unless its
                // notAutomatable flag is set.
                registerIntParameter (store, index, info.hostMax, (info.flags & PluginParamCatalogue::notAutomatable) == 0);
                break;
            }
            case kindFloat:
            {
                const int index = PluginParams::findFloatIndex (entry.id);
                const auto& info = PluginParams::getFloatInfo (index);
                // Infinity as the centre means no centred skew; the symmetric skew comes from the
                // catalogue flag.
                registerFloatParameter (store, index, info.hostMin, info.hostMax, info.hostStep,
                                        (info.flags & PluginParamCatalogue::notAutomatable) == 0,
                                        std::numeric_limits<float>::infinity(),
                                        (info.flags & PluginParamCatalogue::symmetricSkew) != 0);
                break;
            }
            default:
            {
                const int index = PluginParams::findBoolIndex (entry.id);
                const auto& info = PluginParams::getBoolInfo (index);
                registerBoolParameter (store, index, (info.flags & PluginParamCatalogue::notAutomatable) == 0);
                break;
            }
        }
    }
}

void PluginAudioParameterState::beginTransactionIfDue (const juce::String& name)
{
    // Changes made by an undo or redo never open a transaction.
    if (undoManager.isPerformingUndoRedo())
        return;
    const auto now = getMillisecondCounter();
    const auto last = lastTransactionMs.load();
    // Changes less than 500 ms apart share one transaction: changes at 1000, 1300 and 1700 ms form
    // one step, and one at 2300 ms starts a new step. The unsigned difference stays right when the
    // counter wraps.
    if (last == 0 || (juce::uint32) (now - last) > 500)
        undoManager.beginNewTransaction (name);
    // Zero is kept as the marker for a new transaction on the next change, so a counter reading of
    // 0 is stored as 1.
    lastTransactionMs = now == 0 ? 1 : now;
}

void PluginAudioParameterState::parameterValueChanged (int hostIndex, float normalisedValue)
{
    // Not a number (a faulty host, automation gone wrong) changes nothing: the parameter keeps
    // the store's value, which a save then records.
    if (std::isnan (normalisedValue))
    {
        // The parameter is set back to the store's value, and the change is announced again later
        // through announceRestoredValues.
        restoreFromStore (hostIndex);
        return;
    }

    // The store is updated before the tree is written, so exactFloatValue below already reads the
    // new store value.
    applyHostParameter (hostIndex);

    const auto found = lookUp (hostIndex);
    auto* parameter = owner.getParameters()[hostIndex];
    // Only a change on the message thread is recorded, and only when it is not an echo of a relay
    // with a non-zero tag, of a tree write or apply, or of an undo or redo, is not a meter, and is
    // not excluded from state. A relay with tag 0 is recorded like a host change.
    if (found.kind >= 0 && parameter != nullptr && isOnMessageThread() && getRelayNotifyTag() == 0
        && echo.writingTreeBridge != this && echo.applyingTreeBridge != this
        && ! undoManager.isPerformingUndoRedo() && ! isMeterCategory (parameter->getCategory())
        && ! isExcludedFromState (found.kind, found.index))
    {
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
        {
            // The tree lock is taken here, under the parameter's notification, which is why undo,
            // redo and readValuesFromTree release it before they set parameters.
            std::lock_guard lock (treeLock);
            beginTransactionIfDue (parameter->getName (64));
            juce::var value;
            // A float stores the store's finer value when the parameter holds its rounding, an int
            // stores its plain value rounded, and a bool is true from normalised 0.5 up.
            if (found.kind == kindFloat)
                value = (double) exactFloatValue (found.index);
            else if (found.kind == kindInt)
                value = juce::roundToInt (static_cast<juce::RangedAudioParameter*> (withId)->convertFrom0to1 (asBase (parameter).getValue()));
            else
                value = asBase (parameter).getValue() >= 0.5f;
            // Excluding this listener keeps valueTreePropertyChanged from seeing the bridge's own
            // write, and passing undoManager makes the write undoable.
            valueTreeState.state.setPropertyExcludingListener (this, withId->getParameterID(), value, &undoManager);
        }
    }

    // hostParameterChanged runs for every non-NaN change, whether it was recorded or not.
    hostParameterChanged (hostIndex, normalisedValue);
}

bool PluginAudioParameterState::storedNormalised (int hostIndex, float& normalised) const
{
    // Out-of-range host indices read as null from juce::Array, so they return false.
    const auto found = lookUp (hostIndex);
    if (publishedStore == nullptr || owner.getParameters()[hostIndex] == nullptr || found.kind < 0)
        return false;
    if (found.kind == kindFloat)
    {
        const auto& range = floatParameters[(std::size_t) found.index]->getNormalisableRange();
        // The store value is snapped to the range before it is normalised, so a value off the grid
        // gives the position of its nearest legal value.
        normalised = range.convertTo0to1 (range.snapToLegalValue (publishedStore->getFloat ((PluginParamFloat) found.index)));
    }
    else if (found.kind == kindInt)
    {
        const auto& range = intParameters[(std::size_t) found.index]->getNormalisableRange();
        // Example: an int range of 0 to 4 and a stored value of 2 give 0.5.
        normalised = range.convertTo0to1 (range.snapToLegalValue ((float) publishedStore->getInt ((PluginParamInt) found.index)));
    }
    else
    {
        normalised = publishedStore->getBool ((PluginParamBool) found.index) ? 1.0f : 0.0f;
    }
    return true;
}

void PluginAudioParameterState::restoreFromStore (int hostIndex)
{
    float normalised = 0.0f;
    if (! storedNormalised (hostIndex, normalised))
        return;
    {
        // The write is marked as a relay so it is not taken for a host change, and the earlier
        // relay marker comes back after the block.
        ScopedValue<const void*> bridge (echo.relayBridge, this);
        owner.getParameters()[hostIndex]->setValueNotifyingHost (normalised);
    }
    if (hostIndex >= 0 && hostIndex < restoredUntoldCount)
    {
        // The per-index flag is stored before the summary flag with release ordering, so a caller
        // that acquires the summary sees the index flag.
        restoredUntold[(std::size_t) hostIndex].store (true, std::memory_order_relaxed);
        anyRestoredUntold.store (true, std::memory_order_release);
    }
}

void PluginAudioParameterState::announceRestoredValues() noexcept
{
    // A relaxed read skips the exchange when nothing is pending; the summary is cleared before the
    // scan, so a restore made during the scan sets it again and is caught by the next call.
    if (! anyRestoredUntold.load (std::memory_order_relaxed) || ! anyRestoredUntold.exchange (false, std::memory_order_acquire))
        return;
    for (int hostIndex = 0; hostIndex < restoredUntoldCount; ++hostIndex)
    {
        float normalised = 0.0f;
        // Each flag is cleared as it is read, and the value sent is the store's value now, not the
        // one at restore time.
        if (restoredUntold[(std::size_t) hostIndex].exchange (false, std::memory_order_relaxed) && storedNormalised (hostIndex, normalised))
        {
            ScopedValue<const void*> bridge (echo.relayBridge, this);
            owner.getParameters()[hostIndex]->setValueNotifyingHost (normalised);
        }
    }
}

void PluginAudioParameterState::setHostNormalised (juce::AudioProcessorParameter& parameter, float normalised)
{
    // Sets the normalised value through JUCE, which notifies the host and this bridge's listener.
    parameter.setValueNotifyingHost (normalised);
}

bool PluginAudioParameterState::relayFloatToHost (int index, float value, int notifyTag)
{
    // Returns false for an index without a host parameter, as in a standalone app where
    // plugin-only entries are skipped.
    if (index < 0 || index >= (int) floatParameters.size() || floatParameters[(std::size_t) index] == nullptr)
        return false;
    ScopedValue<const void*> bridge (echo.relayBridge, this);
    // The tag is read back by getRelayNotifyTag during the notification that the assignment below
    // causes.
    ScopedValue<juce::uint8> tag (echo.relayTag, (juce::uint8) notifyTag);
    auto* parameter = floatParameters[(std::size_t) index];
    *parameter = parameter->getNormalisableRange().snapToLegalValue (value);
    return true;
}

bool PluginAudioParameterState::relayIntToHost (int index, int value, int notifyTag)
{
    if (index < 0 || index >= (int) intParameters.size() || intParameters[(std::size_t) index] == nullptr)
        return false;
    ScopedValue<const void*> bridge (echo.relayBridge, this);
    ScopedValue<juce::uint8> tag (echo.relayTag, (juce::uint8) notifyTag);
    auto* parameter = intParameters[(std::size_t) index];
    // The host is notified only when the value differs, so a relay of an unchanged value sends
    // nothing.
    if (value != parameter->get())
    {
        const auto& range = parameter->getNormalisableRange();
        parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue ((float) value)));
    }
    return true;
}

bool PluginAudioParameterState::relayBoolToHost (int index, bool value, int notifyTag)
{
    if (index < 0 || index >= (int) boolParameters.size() || boolParameters[(std::size_t) index] == nullptr)
        return false;
    ScopedValue<const void*> bridge (echo.relayBridge, this);
    ScopedValue<juce::uint8> tag (echo.relayTag, (juce::uint8) notifyTag);
    auto* parameter = boolParameters[(std::size_t) index];
    // A bool counts as set from normalised 0.5 up, the same threshold used everywhere in this
    // bridge.
    if (value != (asBase (parameter).getValue() >= 0.5f))
        parameter->setValueNotifyingHost (value ? 1.0f : 0.0f);
    return true;
}

bool PluginAudioParameterState::hostFloatStandsFor (int index, float storeValue) const
{
    if (index < 0 || index >= (int) floatParameters.size() || floatParameters[(std::size_t) index] == nullptr)
        return false;
    const auto* parameter = floatParameters[(std::size_t) index];
    // True when the store value, rounded to the parameter's range, is what the parameter holds:
    // with a 0.01 grid a stored 0.123 becomes 0.12, and a parameter holding 0.12 stands for it.
    return parameter->get() == parameter->convertFrom0to1 (parameter->convertTo0to1 (storeValue));
}

// Callers pass an index with a registered float parameter, since the fallback reads that
// parameter.
float PluginAudioParameterState::exactFloatValue (int index) const
{
    const auto* parameter = floatParameters[(std::size_t) index];
    // The store's unrounded value is used only while the host parameter still holds its rounding;
    // after a host change it no longer does and the parameter's own value is used.
    if (publishedStore != nullptr)
        if (const float stored = publishedStore->getFloat ((PluginParamFloat) index); hostFloatStandsFor (index, stored))
            return stored;
    return parameter->get();
}

float PluginAudioParameterState::getHostFloatDefault (int index, float fallback) const
{
    if (index < 0 || index >= (int) floatParameters.size() || floatParameters[(std::size_t) index] == nullptr)
        return fallback;
    const auto* parameter = floatParameters[(std::size_t) index];
    const auto& range = parameter->getNormalisableRange();
    // The normalised default is limited to 0 to 1, converted to a plain value and snapped to the
    // grid; an index without a parameter yields the fallback.
    return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, asBase (parameter).getDefaultValue())));
}

// The host parameters are set after the tree lock is released: a parameter notifies its
// listeners under its own lock, and this bridge's listener takes the tree lock under it.
bool PluginAudioParameterState::undo()
{
    // Filled through undoneProperties by valueTreePropertyChanged while the undo manager restores
    // the earlier values.
    std::vector<std::pair<juce::Identifier, juce::var>> undone;
    {
        std::lock_guard lock (treeLock);
        // The pointer to the local vector is restored when the block ends, including the early
        // return, so it never outlives the vector.
        ScopedValue<std::vector<std::pair<juce::Identifier, juce::var>>*> collecting (undoneProperties, &undone);
        if (! undoManager.canUndo() || ! undoManager.undo())
            return false;
        // Zero makes the next host change open a new transaction instead of joining the undone
        // one.
        lastTransactionMs = 0;
    }
    // Outside the lock, the collected values set the host parameters, and the applying flag keeps
    // them from being recorded again.
    for (const auto& [name, value] : undone)
        applyTreeProperty (name, value);
    return true;
}

bool PluginAudioParameterState::redo()
{
    std::vector<std::pair<juce::Identifier, juce::var>> redone;
    {
        std::lock_guard lock (treeLock);
        if (! undoManager.canRedo() || ! undoManager.redo())
            return false;
        // The tree's redo skips the listener that made the change (this bridge), so the
        // redone values are applied to the host parameters here.
        const auto state = valueTreeState.state;
        // Every property of the tree is collected, not only the redone ones; applyTreeProperty
        // leaves unchanged parameters alone.
        for (int i = 0; i < state.getNumProperties(); ++i)
            redone.emplace_back (state.getPropertyName (i), state[state.getPropertyName (i)]);
        lastTransactionMs = 0;
    }
    for (const auto& [name, value] : redone)
        applyTreeProperty (name, value);
    return true;
}

void PluginAudioParameterState::writeValuesToTree()
{
    std::lock_guard lock (treeLock);
    // Passing no undo manager keeps saving from adding undo steps; the writing flag keeps
    // parameter callbacks on this thread out of the tree while it is written.
    ScopedValue<const void*> writing (echo.writingTreeBridge, this);
    auto& tree = valueTreeState.state;
    for (std::size_t i = 0; i < floatParameters.size(); ++i)
        if (floatParameters[i] != nullptr)
            tree.setPropertyExcludingListener (this, PluginParams::getFloatParamId ((int) i), (double) exactFloatValue ((int) i), nullptr);
    for (std::size_t i = 0; i < intParameters.size(); ++i)
        if (auto* p = intParameters[i])
            tree.setPropertyExcludingListener (this, PluginParams::getIntParamId ((int) i), p->get(), nullptr);
    for (std::size_t i = 0; i < boolParameters.size(); ++i)
        if (auto* p = boolParameters[i])
            tree.setPropertyExcludingListener (this, PluginParams::getBoolParamId ((int) i), asBase (p).getValue() >= 0.5f, nullptr);
}

std::unique_ptr<juce::XmlElement> PluginAudioParameterState::parseStateBlock (const void* data, int sizeInBytes)
{
    // Blocks over the size limit are refused before any parsing, and parsing itself is limited in
    // nesting depth.
    if (sizeInBytes > maxStateBytes)
        return nullptr;
    return PluginUntrustedXml::parseBinary (data, sizeInBytes, maxStateXmlDepth);
}

void PluginAudioParameterState::readValuesFromTree (const void* data, int size)
{
    const auto xml = parseStateBlock (data, size);
    if (xml == nullptr)
        return;
    auto tree = PluginUntrustedXml::toValueTree (*xml, maxStateBinaryBytes);
    // A block whose root type differs from the current tree is ignored, and the parameters keep
    // their values.
    if (! tree.isValid() || tree.getType() != valueTreeState.state.getType())
        return;

    std::vector<std::pair<juce::Identifier, juce::var>> loaded;
    {
        std::lock_guard lock (treeLock);
        // replaceState redirects the tree, which resets the transaction timer through
        // valueTreeRedirected.
        valueTreeState.replaceState (tree);
        const auto state = valueTreeState.state;
        for (int i = 0; i < state.getNumProperties(); ++i)
            loaded.emplace_back (state.getPropertyName (i), state[state.getPropertyName (i)]);
    }
    // Only properties present in the block are applied, so a parameter missing from it keeps its
    // current value, and unknown names are skipped by applyTreeProperty.
    for (const auto& [name, value] : loaded)
        applyTreeProperty (name, value);
}

bool PluginAudioParameterState::applyTreeProperty (const juce::Identifier& name, const juce::var& value)
{
    const auto& parameters = owner.getParameters();
    // A linear search by parameter id; returns true once the id is found, even if the value was
    // excluded or unchanged, and false when no parameter has it.
    for (int hostIndex = 0; hostIndex < parameters.size(); ++hostIndex)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[hostIndex]);
        if (withId == nullptr || withId->getParameterID() != name.toString())
            continue;

        const auto found = lookUp (hostIndex);
        // Excluded parameters keep their values when a tree is loaded or undone.
        if (found.kind >= 0 && isExcludedFromState (found.kind, found.index))
            return true;

        // Marks these writes so parameterValueChanged does not record them in the tree again.
        ScopedValue<const void*> applying (echo.applyingTreeBridge, this);
        if (auto* f = dynamic_cast<juce::AudioParameterFloat*> (withId))
        {
            const auto& range = f->getNormalisableRange();
            // A void value keeps the current value; any other value is snapped to the range.
            const float target = range.snapToLegalValue (value.isVoid() ? f->get() : (float) value);
            if (target != f->get())
                f->setValueNotifyingHost (range.convertTo0to1 (target));
        }
        else if (auto* n = dynamic_cast<juce::AudioParameterInt*> (withId))
        {
            const auto range = n->getRange();
            // Ints are clamped to the range: a stored 7 on a range of 0 to 4 becomes 4.
            const int target = value.isVoid() ? n->get() : juce::jlimit (range.getStart(), range.getEnd(), (int) value);
            if (target != n->get())
                n->setValueNotifyingHost (n->getNormalisableRange().convertTo0to1 ((float) target));
        }
        else if (auto* b = dynamic_cast<juce::AudioParameterBool*> (withId))
        {
            const bool current = asBase (b).getValue() >= 0.5f;
            // A void value keeps the current state; otherwise the value is converted to bool.
            const bool target = value.isVoid() ? current : (bool) value;
            if (target != current)
                b->setValueNotifyingHost (target ? 1.0f : 0.0f);
        }
        return true;
    }
    return false;
}

void PluginAudioParameterState::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // An undo in progress: its values reach the host parameters once the tree lock is free.
    if (echo.writingTreeBridge != this && tree == valueTreeState.state && undoManager.isPerformingUndoRedo()
        && undoneProperties != nullptr)
        undoneProperties->emplace_back (property, tree[property]);
}

void PluginAudioParameterState::valueTreeRedirected (juce::ValueTree& tree)
{
    // A replaced or redirected tree makes the next host change start a new transaction.
    if (tree == valueTreeState.state)
        lastTransactionMs = 0;
}
