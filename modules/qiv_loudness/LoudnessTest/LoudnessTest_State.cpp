// "AudioProcessorState": the processor's state contract. The side-chain mode leaves the main
// input bus alone; the A/B/C slots and the active slot survive the state block in memory and a
// state file; transient parameters stay out of slots and state; "showCompanion" is saved, starts
// on and is off for a state without it.
#include <qiv_loudness/LoudnessTest/LoudnessTest.h>

#include <common/processor/PluginStateFile.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>

#include <cmath>
#include <memory>
#include <sstream>

namespace
{
constexpr const char* productId = "QivTest";
constexpr PluginParamFloat probeFloatParam = PLUGIN_PARAM_FLOAT_PANEL_PARAM1;
constexpr PluginParamInt probeIntParam = PLUGIN_PARAM_INT_LAYOUT_SOURCE_MODE;
constexpr PluginParamBool probeBoolParam = PLUGIN_PARAM_BOOL_BAR_MODE;
constexpr PluginParamFloat transientMeterFloatParam = PLUGIN_PARAM_FLOAT_GAIN_REDUCTION;
constexpr PluginParamFloat transientOutputFloatParam = PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE;
constexpr PluginParamInt transientOutputModeIntParam = PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE;
constexpr int GAIN_CHANGE_WRITE_MODE_COMPATIBILITY = 2;
constexpr int SLOT_C = LoudnessAudioProcessor::SLOT_C;

struct ProbeValues
{
    float floatValue;
    int intValue;
    bool boolValue;
};

// Maps a side-chain mode index 0 to 5 to its label for failure messages; any index outside that
// range, such as -1 or 6, falls back to "Disabled".
const char* sidechainModeName (int mode)
{
    constexpr const char* names[] { "Disabled", "Engage", "Disengage", "Direct", "Engage Trg", "Disengage Trg" };
    return mode >= 0 && mode < 6 ? names[mode] : names[0];
}

// Returns 0 when the processor has no main input bus, so a missing bus fails the channel-count
// check instead of dereferencing null.
int mainInputChannels (const juce::AudioProcessor& processor)
{
    const auto* bus = processor.getBus (true, 0);
    return bus != nullptr ? bus->getNumberOfChannels() : 0;
}

juce::MemoryBlock callGetStateInformation (juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// Returns the values read back from the engine, not the requested ones, so later comparisons use
// what the engine actually holds even if it adjusts a value.
ProbeValues setProbeParams (LoudnessAudioProcessor& processor, ProbeValues values)
{
    auto* engine = processor.getLoudness();
    engine->setFloat (probeFloatParam, values.floatValue);
    engine->setInt (probeIntParam, values.intValue);
    engine->setBool (probeBoolParam, values.boolValue);
    return { engine->getFloat (probeFloatParam), engine->getInt (probeIntParam), engine->getBool (probeBoolParam) };
}

// True only when the float, int and bool probe parameters all exist as host parameters.
bool hasProbeHostParameters (const LoudnessAudioProcessor& processor)
{
    return processor.hasFloatParameter (probeFloatParam) && processor.hasIntParameter (probeIntParam)
        && processor.hasBoolParameter (probeBoolParam);
}

// Loads the block into a fresh processor, so the result depends only on the block and not on the
// caller's current setting.
bool reloadShowCompanion (const juce::MemoryBlock& state)
{
    LoudnessAudioProcessor processor (productId);
    processor.setStateInformation (state.getData(), (int) state.getSize());
    return processor.getLoudness()->getShowCompanion();
}

// Recursive, so the attribute is removed from every descendant element as well as the root,
// wherever the state writes it.
void removeShowCompanion (juce::XmlElement& element)
{
    element.removeAttribute ("showCompanion");
    for (auto* child : element.getChildIterator())
        removeShowCompanion (*child);
}
/** The side-chain mode never changes the main input bus. */
void checkSidechainModesKeepTheMainBus()
{
    LoudnessAudioProcessor sidechainProcessor (productId);
    const int mainInputChannelCount = mainInputChannels (sidechainProcessor);
    // The default layout is expected to have a stereo main input; each side-chain mode below is
    // compared against this baseline.
    QIV_TEST_CHECK (mainInputChannelCount == 2);
    // Mode 0 is the baseline state, so only modes 1 to 5 are switched on.
    for (int mode = 1; mode <= 5; ++mode)
    {
        sidechainProcessor.getLoudness()->setInt (PLUGIN_PARAM_INT_SIDECHAIN_MODE_V2, mode);
        const int inputChannelCount = mainInputChannels (sidechainProcessor);
        // Reported through checkTestCondition instead of QIV_TEST_CHECK, so the message carries
        // the mode name and both channel counts.
        if (inputChannelCount != mainInputChannelCount)
        {
            std::ostringstream text;
            text << "inputChannelCount == mainInputChannelCount" << " (sidechainMode: " << sidechainModeName (mode)
                 << ", inputChannelCount: " << inputChannelCount << ", mainInputChannelCount: " << mainInputChannelCount << ")";
            checkTestCondition (false, text.str(), __FILE__, __LINE__, "runAudioProcessorStateTest");
        }
    }
}

/** The gain-reduction meter is neither recalled from a slot nor persisted. */
void checkMeterIsNotRecalled (LoudnessAudioProcessor& processor)
{
    auto* currentLoudness = processor.getLoudness();
    // Indexes floatParameters by the enum value; the caller runs this check only when
    // hasFloatParameter reported the meter parameter.
    auto& transientMeterParameter = *processor.floatParameters[(std::size_t) transientMeterFloatParam];
    QIV_TEST_CHECK (! transientMeterParameter.isAutomatable());
    QIV_TEST_CHECK (PluginAudioParameterState::isMeterCategory (transientMeterParameter.getCategory()));
    QIV_TEST_CHECK (currentLoudness->isTransientParamFloat (transientMeterFloatParam));

    // Slot 0 is stored while the meter reads 12, then the live value becomes -9; if the slot
    // carried the meter, the recall would bring back 12, so a value still near -9 shows it did
    // not.
    currentLoudness->setFloat (transientMeterFloatParam, 12.0f);
    processor.storeSlotState (0);
    currentLoudness->setFloat (transientMeterFloatParam, -9.0f);
    processor.recallSlotState (0);
    QIV_TEST_CHECK (std::abs (currentLoudness->getFloat (transientMeterFloatParam) - (-9.0f)) < LOUDNESS_INC);

    // The state is saved while the meter reads -9, yet the reloaded processor must read about 0,
    // so the meter value was not written into the state.
    const auto stateBlock = callGetStateInformation (processor);
    LoudnessAudioProcessor transientReloadedProcessor (productId);
    QIV_TEST_CHECK (transientReloadedProcessor.hasFloatParameter (transientMeterFloatParam));
    transientReloadedProcessor.setStateInformation (stateBlock.getData(), (int) stateBlock.getSize());
    QIV_TEST_CHECK (std::abs (transientReloadedProcessor.getLoudness()->getFloat (transientMeterFloatParam)) < LOUDNESS_INC);
}

/** The gain change written to the host is not recalled or persisted; its mode is. */
void checkGainChangeWriteIsNotRecalled (LoudnessAudioProcessor& processor)
{
    auto* currentLoudness = processor.getLoudness();
    auto& transientOutputParameter = *processor.floatParameters[(std::size_t) transientOutputFloatParam];
    QIV_TEST_CHECK (transientOutputParameter.isAutomatable());
    QIV_TEST_CHECK (! PluginAudioParameterState::isMeterCategory (transientOutputParameter.getCategory()));
    QIV_TEST_CHECK (currentLoudness->isTransientParamFloat (transientOutputFloatParam));

    // The mode is set to 2 and the output to 12 before storing; both are then changed to -9 and 0,
    // so the recall can show which of the two the slot carries.
    currentLoudness->setInt (transientOutputModeIntParam, GAIN_CHANGE_WRITE_MODE_COMPATIBILITY);
    currentLoudness->setFloat (transientOutputFloatParam, 12.0f);
    processor.storeSlotState (0);
    currentLoudness->setFloat (transientOutputFloatParam, -9.0f);
    currentLoudness->setInt (transientOutputModeIntParam, 0);
    processor.recallSlotState (0);
    // Unlike the meter, which keeps its live -9, the recalled output is expected near 0 while the
    // mode returns to 2.
    QIV_TEST_CHECK (std::abs (currentLoudness->getFloat (transientOutputFloatParam)) < LOUDNESS_INC);
    QIV_TEST_CHECK (currentLoudness->getInt (transientOutputModeIntParam) == GAIN_CHANGE_WRITE_MODE_COMPATIBILITY);

    // The state is saved after the recall, so the reload must show the output near 0 and the mode
    // at 2.
    const auto stateBlock = callGetStateInformation (processor);
    LoudnessAudioProcessor transientReloadedProcessor (productId);
    QIV_TEST_CHECK (transientReloadedProcessor.hasFloatParameter (transientOutputFloatParam));
    QIV_TEST_CHECK (transientReloadedProcessor.hasIntParameter (transientOutputModeIntParam));
    transientReloadedProcessor.setStateInformation (stateBlock.getData(), (int) stateBlock.getSize());
    QIV_TEST_CHECK (std::abs (transientReloadedProcessor.getLoudness()->getFloat (transientOutputFloatParam)) < LOUDNESS_INC);
    QIV_TEST_CHECK (transientReloadedProcessor.getLoudness()->getInt (transientOutputModeIntParam) == GAIN_CHANGE_WRITE_MODE_COMPATIBILITY);
}

/** "showCompanion" is saved, on in a new processor, and off for a state without the key. */
void checkShowCompanionState (LoudnessAudioProcessor& processor)
{
    auto* currentLoudness = processor.getLoudness();
    {
        // Kept in its own scope, so this probe processor is destroyed before the checks on the
        // caller's processor.
        LoudnessAudioProcessor companionProcessor (productId);
        QIV_TEST_CHECK (companionProcessor.getLoudness()->getShowCompanion());
    }
    // The :: is required: inside its own initializer the unqualified name would refer to this
    // lambda variable rather than the free function.
    const auto callGetStateInformation = [&processor] { return ::callGetStateInformation (processor); };
    currentLoudness->setShowCompanion (true);
    QIV_TEST_CHECK (reloadShowCompanion (callGetStateInformation()));
    currentLoudness->setShowCompanion (false);
    QIV_TEST_CHECK (! reloadShowCompanion (callGetStateInformation()));

    // A state without the key is built by saving with showCompanion on, decoding the block to XML,
    // removing every showCompanion attribute and encoding it again.
    currentLoudness->setShowCompanion (true);
    const auto saved = callGetStateInformation();
    const auto legacyXml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    // getXmlFromBinary returns null when the block is not XML in JUCE's binary format, so the
    // check guards the dereference below.
    QIV_TEST_CHECK (legacyXml != nullptr);
    removeShowCompanion (*legacyXml);
    juce::MemoryBlock legacyState;
    juce::AudioProcessor::copyXmlToBinary (*legacyXml, legacyState);
    // The reload must read false, so a missing key means off and not the constructor default of
    // on.
    QIV_TEST_CHECK (! reloadShowCompanion (legacyState));
}
} // namespace

void LoudnessTest::runAudioProcessorStateTest()
{
    checkSidechainModesKeepTheMainBus();

    // B: the slots and the active slot through the state block.
    const auto expectProbeParams = [] (LoudnessAudioProcessor& target, const ProbeValues& expected) {
        auto* currentLoudness = target.getLoudness();
        QIV_TEST_CHECK (std::abs (currentLoudness->getFloat (probeFloatParam) - expected.floatValue) < LOUDNESS_INC);
        QIV_TEST_CHECK (currentLoudness->getInt (probeIntParam) == expected.intValue);
        QIV_TEST_CHECK (currentLoudness->getBool (probeBoolParam) == expected.boolValue);
    };
    LoudnessAudioProcessor processor (productId);
    const bool hasProbeParams = hasProbeHostParameters (processor);
    QIV_TEST_CHECK (hasProbeParams);
    // These flags only decide whether the transient checks at the end run; unlike the probe
    // parameters, their absence is not a failure.
    const bool hasTransientMeter = processor.hasFloatParameter (transientMeterFloatParam);
    const bool hasTransientOutput = processor.hasFloatParameter (transientOutputFloatParam)
                                 && processor.hasIntParameter (transientOutputModeIntParam);

    // Three value sets that differ in every field are stored in slots 0, 1 and 2; the live values
    // end as expected2.
    const ProbeValues expected0 = setProbeParams (processor, { 0.15f, 1, false });
    processor.storeSlotState (0);
    const ProbeValues expected1 = setProbeParams (processor, { 0.25f, 2, true });
    processor.storeSlotState (1);
    const ProbeValues expected2 = setProbeParams (processor, { 0.75f, 3, false });
    processor.storeSlotState (2);
    // The active slot is set to SLOT_C before saving and checked again after each reload.
    processor.setActiveState (SLOT_C);
    // This block is reloaded below and is also compared byte for byte with the file payload.
    const auto persistedState = callGetStateInformation (processor);

    /** Each recall must overwrite the scratch values set just before it. */
    const auto recallEverySlot = [&] (LoudnessAudioProcessor& target, const ProbeValues (&scratch)[3]) {
        // Slot i is paired with expectedi by position, so the scratch array must list slots in the
        // order 0, 1, 2.
        const ProbeValues* expected[] { &expected0, &expected1, &expected2 };
        for (int slot = 0; slot < 3; ++slot)
        {
            // Scratch values differ from the expected set in every field, for example 0.91, 4,
            // true against 0.15, 1, false for slot 0, so any field the recall leaves untouched
            // fails its check.
            setProbeParams (target, scratch[slot]);
            target.recallSlotState (slot);
            expectProbeParams (target, *expected[slot]);
        }
    };

    LoudnessAudioProcessor reloadedProcessor (productId);
    const bool hasReloadedProbeParams = hasProbeHostParameters (reloadedProcessor);
    QIV_TEST_CHECK (hasReloadedProbeParams);
    // The reloaded processor starts with default values, so matching slots here can only come from
    // the block.
    reloadedProcessor.setStateInformation (persistedState.getData(), (int) persistedState.getSize());
    QIV_TEST_CHECK (reloadedProcessor.getActiveState() == SLOT_C);
    recallEverySlot (reloadedProcessor, { { 0.91f, 4, true }, { 0.92f, 0, false }, { 0.93f, 1, true } });

    // C: the same through a state file (removed also when a check fails).
    LoudnessAudioProcessor fileReloadedProcessor (productId);
    {
        ScopedTemporaryFile scopedFile ("qiv-audioprocessor-state", ".preset");
        const auto& presetFile = scopedFile.file;
        // A default-constructed juce::File means no temporary path could be made.
        QIV_TEST_CHECK (presetFile != juce::File());
        // replaceBy reports the bool returned by the lambda, so a failing save fails this check.
        QIV_TEST_CHECK (scopedFile.replaceBy ([&processor] (const juce::File& file) {
            return PluginStateFile::saveProcessorState (processor, file).wasOk();
        }));
        juce::MemoryBlock filePersistedState;
        const auto readPresetResult = readStateFile (presetFile, filePersistedState);
        QIV_TEST_CHECK (readPresetResult.wasOk());
        // The payload read from the file must equal the in-memory block, so saving to a file
        // neither adds to nor drops anything from the state.
        QIV_TEST_CHECK (filePersistedState == persistedState);

        const bool hasFileReloadedProbeParams = hasProbeHostParameters (fileReloadedProcessor);
        QIV_TEST_CHECK (hasFileReloadedProbeParams);
        // A third processor loads through PluginStateFile, so the same slot and active-slot checks
        // cover the file path.
        QIV_TEST_CHECK (PluginStateFile::loadProcessorState (fileReloadedProcessor, presetFile).wasOk());
        QIV_TEST_CHECK (fileReloadedProcessor.getActiveState() == SLOT_C);
        // Scratch values are different from those used above, yet they still differ from every
        // expected set in all fields.
        recallEverySlot (fileReloadedProcessor, { { 0.61f, 4, true }, { 0.62f, 0, false }, { 0.63f, 1, true } });
    }

    // These run last on the original processor because they overwrite its slot 0 and live values,
    // which the slot round trips above depend on.
    if (hasTransientMeter)
        checkMeterIsNotRecalled (processor);
    if (hasTransientOutput)
        checkGainChangeWriteIsNotRecalled (processor);
    // The meter and gain-change checks leave showCompanion untouched, so this check starts from
    // whatever value the processor already holds and sets it explicitly.
    if (processor.hasBoolParameter (PLUGIN_PARAM_BOOL_SHOW_COMPANION))
        checkShowCompanionState (processor);
}
