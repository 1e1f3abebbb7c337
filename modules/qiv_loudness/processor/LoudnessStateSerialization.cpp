/*
 * Moves the engine's parameters into and out of the processor's state tree, one property per
 * parameter named by its id. The constructor fills the interface slots from the engine, and
 * takesPart uses the processor slot to decide which parameters are written and read; without a
 * processor every parameter takes part. writeParameters stores floats, then ints, then bools, and
 * removes transient floats. readParameters reads them back in two passes, sets each through the
 * engine with notify tag 1, and then hands the tree to LoudnessStateMigration for the legacy
 * rules.
 */
#include <qiv_loudness/processor/LoudnessStateSerialization.h>

#include <qiv_loudness/processor/LoudnessAudioProcessor.h>
#include <qiv_loudness/processor/LoudnessStateMigration.h>

// Both writing, which removes the property, and reading, which resets the value to 0, ask this one
// function, so they agree on which floats are transient.
bool LoudnessStateSerializationCommon::isTransientFloat (int index) noexcept
{
    return LoudnessParams::isTransientParamFloat (index);
}

LoudnessStateSerializationBase<0>::LoudnessStateSerializationBase (Loudness* engine)
{
    // With a null engine no slot is filled; writeParameters and readParameters also return early
    // on a null engine.
    if (engine == nullptr)
        return;
    // Slot 0 holds the engine, slot 1 its look-and-feel manager and slot 2 the processor; the
    // LoudnessGlobals qualification picks that base's getProcessor on the engine.
    setSlot (0, engine);
    setSlot (1, engine->getLookAndFeelManager());
    setSlot (2, engine->LoudnessGlobals::getProcessor());
}

bool LoudnessStateSerializationBase<0>::takesPart (int kind, int index) const
{
    const auto* processor = getProcessor();
    if (processor == nullptr)
        return true;
    // kind is one of kindFloat, kindInt or kindBool; an unknown kind takes part only when there is
    // no processor.
    switch (kind)
    {
        case kindFloat: return processor->hasFloatParameter (index);
        case kindInt: return processor->hasIntParameter (index);
        case kindBool: return processor->hasBoolParameter (index);
        default: return false;
    }
}

void LoudnessStateSerializationBase<0>::writeParameters (juce::ValueTree& tree, Loudness* engine,
                                                         juce::ValueTree::Listener* listenerToExclude,
                                                         juce::UndoManager* undoManager)
{
    if (engine == nullptr)
        return;
    const auto* processor = getProcessor();

    for (int i = 0; i < PluginParams::numFloats; ++i)
    {
        if (! takesPart (kindFloat, i))
            continue;
        const juce::Identifier id (PluginParams::getFloatParamId (i));
        // A transient float's property is deleted rather than overwritten, so the tree never
        // carries a value for it.
        if (isTransientFloat (i))
        {
            if (tree.hasProperty (id))
                tree.removeProperty (id, undoManager);
            continue;
        }
        // The engine's exact value while the host parameter stands for it: the host parameter's
        // float arithmetic cannot hold every plain value (8 would read 7.9999995).
        const float engineValue = engine->getFloat ((PluginParamFloat) i);
        // Without a processor the engine value is written. With one, the engine value is written
        // while the host parameter stands for it; otherwise the host parameter's own value is
        // written.
        const float value = processor == nullptr || processor->hostFloatStandsFor (i, engineValue)
                              ? engineValue
                              : processor->floatParameters[(std::size_t) i]->get();
        tree.setPropertyExcludingListener (listenerToExclude, id, (double) value, undoManager);
    }

    // The user's values, read with their temporary marks as one (an audio file's view shows in
    // place of some of them); a host's value of a parameter that reaches the engine only through
    // a state load is the host parameter's.
    const auto hostHolds = [&] (int catalogueIndex) { return processor != nullptr && engine->isDeferredLatencyParameter (catalogueIndex); };
    // hostHolds takes a catalogue index: floats come first, ints follow at numFloats + i, and
    // bools follow both. For example, with 10 floats and 5 ints, bool 2 is catalogue index 17.
    for (int i = 0; i < PluginParams::numInts; ++i)
    {
        if (! takesPart (kindInt, i))
            continue;
        // For a deferred latency parameter, and only when there is a processor, the host
        // parameter's value is stored; in every other case the engine's user value is stored.
        const int value = hostHolds (PluginParams::numFloats + i) ? processor->intParameters[(std::size_t) i]->get()
                                                                  : engine->getUserInt ((PluginParamInt) i);
        tree.setPropertyExcludingListener (listenerToExclude, PluginParams::getIntParamId (i), value, undoManager);
    }

    for (int i = 0; i < PluginParams::numBools; ++i)
    {
        if (! takesPart (kindBool, i))
            continue;
        const bool value = hostHolds (PluginParams::numFloats + PluginParams::numInts + i)
                             ? processor->boolParameters[(std::size_t) i]->get()
                             : engine->getUserBool ((PluginParamBool) i);
        tree.setPropertyExcludingListener (listenerToExclude, PluginParams::getBoolParamId (i), value, undoManager);
    }
}

void LoudnessStateSerializationBase<0>::readParameters (const juce::ValueTree& tree, juce::StringArray& ignored)
{
    auto* engine = getLoudness();
    if (engine == nullptr)
        return;
    using Migration = LoudnessStateMigration;

    // A value is taken when it reads as a number; a present property that does not is ignored.
    const auto take = [&tree, &ignored] (const char* id, const auto& read, const auto& apply) {
        const juce::Identifier key (id);
        // read gives nothing for an absent property as well. The hasProperty check tells an absent
        // key, which is skipped silently, from a present key that did not read, which is added
        // once to ignored.
        if (const auto value = read (tree[key]))
            apply (*value);
        else if (tree.hasProperty (key))
            ignored.addIfNotAlreadyThere (key.toString());
    };

    // The latency pass runs first, so every latency parameter is set before any other parameter of
    // any kind.
    for (const bool latencyPass : { true, false })
    {
        // This uses the same catalogue layout as hostHolds in writeParameters, so the int and bool
        // loops below add numFloats, and numFloats + numInts, to their indexes.
        auto inPass = [&] (int catalogueIndex) { return engine->isLatencyParameter (catalogueIndex) == latencyPass; };

        for (int i = 0; i < PluginParams::numFloats; ++i)
        {
            if (! takesPart (kindFloat, i) || ! inPass (i))
                continue;
            // A transient float is set to 0 whatever the tree holds, because writeParameters never
            // stores it.
            if (isTransientFloat (i))
                engine->setFloat ((PluginParamFloat) i, 0.0f, 1, nullptr);
            else
                take (PluginParams::getFloatParamId (i), Migration::readFloat, [&] (float value) { engine->setFloat ((PluginParamFloat) i, value, 1, nullptr); });
        }
        for (int i = 0; i < PluginParams::numInts; ++i)
            if (takesPart (kindInt, i) && inPass (PluginParams::numFloats + i))
                take (PluginParams::getIntParamId (i), Migration::readInt, [&] (int value) { engine->setInt ((PluginParamInt) i, value, 1, nullptr); });
        for (int i = 0; i < PluginParams::numBools; ++i)
            if (takesPart (kindBool, i) && inPass (PluginParams::numFloats + PluginParams::numInts + i))
                take (PluginParams::getBoolParamId (i), Migration::readNumber, [&] (double value) { engine->setBool ((PluginParamBool) i, value >= 0.5, 1, nullptr); });
    }

    // An empty check tells the migration that no processor is known. With a processor, the legacy
    // rules are gated by the same takesPart used in both passes.
    Migration::HostParameterCheck check;
    if (getProcessor() != nullptr)
        check = [this] (int kind, int index) { return takesPart (kind, index); };
    // The legacy rules run after both passes, so a value a rule carries from a legacy key is the
    // one left in the engine.
    Migration::applyLegacyRules (tree, *engine, check);
}
