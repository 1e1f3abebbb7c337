// The processor's state block: the state tree with the parameter properties, the editor size,
// the snapshots, the comparison slots and the preset context, in JUCE's binary XML wrapper.
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>

#include <common/util/PluginUntrustedJson.h>
#include <common/util/PluginUntrustedXml.h>
#include <qiv_loudness/processor/LoudnessStateMigration.h>
#include <qiv_loudness/processor/LoudnessStateSerialization.h>
#include <qiv_loudness/settings/LoudnessUserSettings.h>

#include <array>

namespace
{
// Names of the children and properties written beside the parameter properties; each loader finds
// its part by these exact strings, so a renamed one is not found in blocks saved before.
const juce::Identifier snapshotsId ("Snapshots");
const juce::Identifier slotsId ("ABSlotsStringIDs");
const juce::Identifier slotId ("ABSlot");
const juce::Identifier activeSlotId ("activeSlot");
const juce::Identifier slotIndexId ("slot");
const juce::Identifier hasStateId ("hasState");
const juce::Identifier presetMatchHintId ("presetMatchHint");
const juce::Identifier forcesRangesId ("loadedPresetForcesLoadPresetRanges");
const juce::Identifier arrangementOverrideId ("channelArrangementOverride");
const juce::Identifier gainCorrectionId ("gainCorrection");
const juce::Identifier loadPresetVisualsId ("loadPresetVisuals");
const juce::Identifier loadPresetRangesId ("loadPresetRanges");

using Serializer = LoudnessStateSerializationBase<0>;

/** The comparison slots' property names of every parameter, "f_", "i_" or "b_" before its id,
    made once per process (building an identifier looks it up in the string pool). */
struct SlotKeys
{
    std::array<juce::Identifier, PluginParams::numFloats> floats;
    std::array<juce::Identifier, PluginParams::numInts> ints;
    std::array<juce::Identifier, PluginParams::numBools> bools;
};

// A function-local static builds the keys on the first call, and C++ makes that initialisation
// thread-safe. Every later call returns the same arrays, indexed like the engine's float, int and
// bool parameters. For example, a float id X gets the key "f_X". The prefix keeps a float, an int
// and a bool with the same id apart within one slot child.
const SlotKeys& slotKeys()
{
    static const SlotKeys keys = [] {
        SlotKeys made;
        for (int i = 0; i < PluginParams::numFloats; ++i)
            made.floats[(std::size_t) i] = juce::String ("f_") + PluginParams::getFloatParamId (i);
        for (int i = 0; i < PluginParams::numInts; ++i)
            made.ints[(std::size_t) i] = juce::String ("i_") + PluginParams::getIntParamId (i);
        for (int i = 0; i < PluginParams::numBools; ++i)
            made.bools[(std::size_t) i] = juce::String ("b_") + PluginParams::getBoolParamId (i);
        return made;
    }();
    return keys;
}
} // namespace

//==============================================================================
void LoudnessAudioProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    // The program lock keeps the state calls and program loads apart. The state lock guards
    // nothing read here (the parameters are atomics, the snapshots have a lock of their own), and
    // the audio thread needs it for every block: a save never takes it.
    std::lock_guard programGuard (programLock);
    // Held for the whole save, so no other thread changes the state tree while the parameters,
    // editor state, snapshots, slots and preset context are written into it and the final copy is
    // made.
    std::lock_guard treeGuard (getTreeLock());
    ScopedWritingTree writing (*this);
    auto& tree = getStateTree();

    // The parameter properties are written first, so the copy taken at the end carries the live
    // values.
    Serializer (&engine).writeParameters (tree, &engine, this, nullptr);
    PluginEditorState::writeToTree (tree, this);

    // The previous save's snapshot child is removed before a fresh one is added, so repeated saves
    // never pile up Snapshots children. A state with no snapshots ends up with none.
    if (auto old = tree.getChildWithName (snapshotsId); old.isValid())
        tree.removeChild (old, nullptr);
    {
        // The snapshot mutex is held only while the snapshots are serialised, and here it nests
        // inside the tree lock; taking the two in the other order elsewhere could deadlock.
        std::lock_guard snapshotLock (engine.snapshotMutex);
        auto snapshots = engine.snapshots.writeToValueTree (engine.getPreparedInputChannels(), MEASUREMENT_TYPE_SOURCE, false);
        if (snapshots.getNumChildren() > 0)
            tree.appendChild (snapshots, nullptr);
    }

    // writeSlotStates first stores the active slot from the live parameters, so the saved
    // comparison slots include the edits made since the last switch.
    writeSlotStates (tree);
    writePresetContext (tree, this);

    // copyState copies the whole tree. When createXml gives nothing, destination is left as the
    // caller passed it.
    if (const auto xml = valueTreeState.copyState().createXml())
        copyXmlToBinary (*xml, destination);
}

void LoudnessAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    std::lock_guard programGuard (programLock);
    // Held for the whole load. getIgnoredStateKeys takes the same lock, so it returns the list
    // from before the load or after it, never one in progress.
    std::lock_guard lock (stateLock);
    ScopedWritingTree writing (*this);

    // The state is read from a copy: reading it sets parameters, whose host parameters notify
    // their listeners under their own locks, and a listener takes the tree lock under those.
    juce::ValueTree tree;
    {
        std::lock_guard treeGuard (getTreeLock());
        // The state is replaced only when the block parses and its root tag matches the state
        // tree's type. Otherwise the current tree is kept, and the rest of the load reads that
        // tree unchanged. The untrusted-XML conversion is given maxStateBinaryBytes.
        if (const auto xml = parseStateBlock (data, sizeInBytes))
            if (xml->getTagName() == getStateTree().getType().toString())
                valueTreeState.replaceState (PluginUntrustedXml::toValueTree (*xml, maxStateBinaryBytes));
        // The copy is taken under the tree lock, and that lock is released before any parameter is
        // set.
        tree = getStateTree().createCopy();
    }

    // Collects the names of stored values that could not be read. Each of the three readers adds
    // to it, and it replaces ignoredStateKeys only after all three have run.
    juce::StringArray ignored;
    // readSlotStates returns early when the tree has no slot child, so a block without one leaves
    // the slots and the active slot as they were.
    readSlotStates (tree, ignored);
    readPresetContext (tree, ignored);
    Serializer (&engine).readParameters (tree, ignored);
    ignoredStateKeys = ignored;

    // Every parameter to the host, latency parameters first.
    for (const bool latencyPass : { true, false })
    {
        // The first pass sends only the parameters the engine marks as latency parameters and the
        // second sends all the others, so each parameter is sent exactly once. The latency index
        // runs floats, then ints, then bools, which is why the ints are offset by numFloats and
        // the bools by numFloats + numInts. Values are snapped to the legal range before they are
        // normalised.
        for (int i = 0; i < PluginParams::numFloats; ++i)
            if (auto* p = floatParameters[(std::size_t) i]; p != nullptr && engine.isLatencyParameter (i) == latencyPass)
                p->setValueNotifyingHost (p->convertTo0to1 (p->getNormalisableRange().snapToLegalValue (engine.getFloat ((PluginParamFloat) i))));
        for (int i = 0; i < PluginParams::numInts; ++i)
            if (auto* p = intParameters[(std::size_t) i]; p != nullptr && engine.isLatencyParameter (PluginParams::numFloats + i) == latencyPass)
                p->setValueNotifyingHost (p->convertTo0to1 (p->getNormalisableRange().snapToLegalValue ((float) engine.getInt ((PluginParamInt) i))));
        // Bools skip range snapping and go to the host as exactly 0 or 1.
        for (int i = 0; i < PluginParams::numBools; ++i)
            if (auto* p = boolParameters[(std::size_t) i];
                p != nullptr && engine.isLatencyParameter (PluginParams::numFloats + PluginParams::numInts + i) == latencyPass)
                p->setValueNotifyingHost (engine.getBool ((PluginParamBool) i) ? 1.0f : 0.0f);
    }

    // PluginEditorState reads what writeToTree stored during getStateInformation.
    PluginEditorState::readFromTree (tree);
    engine.notifyListenersSlot5();
    engine.prepare (engine.getPreparedInputChannels(), engine.getPreparedOutputChannels(), true, getSampleRate());

    // A block without a Snapshots child leaves the engine's current snapshots in place.
    if (const auto snapshots = tree.getChildWithName (snapshotsId); snapshots.isValid())
    {
        std::lock_guard snapshotLock (engine.snapshotMutex);
        engine.snapshots.readFromValueTree (snapshots, MEASUREMENT_TYPE_SOURCE, false);
    }

    {
        // The tree as read (properties read once are gone), with the parameters as they are now.
        std::lock_guard treeGuard (getTreeLock());
        getStateTree().copyPropertiesAndChildrenFrom (tree, nullptr);
        // Written over the copied properties, so the state tree's parameter properties match the
        // values the engine holds after the load, not the raw stored ones.
        Serializer (&engine).writeParameters (getStateTree(), &engine, this, nullptr);
    }
    // The gain change write output returns to 0 and its pending value is dropped. The undo history
    // is cleared, so an undo cannot step back into the state from before the load.
    resetGainChangeWrite();
    undoManager.clearUndoHistory();
    lastTransactionMs = 0;
}

//==============================================================================
void LoudnessAudioProcessor::writePresetContext (juce::ValueTree& tree, juce::ValueTree::Listener* listenerToExclude)
{
    // The name is held as UTF-8 in a std::string and converted with fromUTF8. readPresetContext
    // turns it back with toStdString, so a non-ASCII name survives the round trip.
    tree.setPropertyExcludingListener (listenerToExclude, presetMatchHintId,
                                       juce::String::fromUTF8 (engine.LoudnessPresets<0>::currentName.c_str()), nullptr);
    tree.setPropertyExcludingListener (listenerToExclude, forcesRangesId, engine.forceLoadPresetRanges, nullptr);
    engine.writePresetBaseline (tree);

    // The property is removed when there is no override, or when writeChannels turns it into a
    // void var. A stale override from an earlier save is therefore not left in the tree.
    juce::var channels;
    if (const auto& states = engine.getOverride(); states.has_value())
        channels = LoudnessChannelArrangements::writeChannels (*states);
    if (! channels.isVoid())
        tree.setPropertyExcludingListener (listenerToExclude, arrangementOverrideId, juce::JSON::toString (channels, true), nullptr);
    else if (tree.hasProperty (arrangementOverrideId))
        tree.removeProperty (arrangementOverrideId, nullptr);
}

// Returns a copy taken under the state lock, so the caller gets the list from the last finished
// load.
juce::StringArray LoudnessAudioProcessor::getIgnoredStateKeys() const
{
    std::lock_guard lock (stateLock);
    return ignoredStateKeys;
}

void LoudnessAudioProcessor::readPresetContext (juce::ValueTree& tree, juce::StringArray& ignored)
{
    // A missing presetMatchHint reads as an empty name, and a missing forces flag reads as false.
    engine.LoudnessPresets<0>::currentName = tree[presetMatchHintId].toString().toStdString();
    engine.forceLoadPresetRanges = (bool) tree.getProperty (forcesRangesId, false);
    engine.readPresetBaseline (tree);

    // An override that fails to parse is cleared and its key is reported in ignored. An absent
    // override is cleared too, so a loaded state never keeps the override of the session before
    // it.
    if (tree.hasProperty (arrangementOverrideId))
    {
        juce::var parsed;
        if (PluginUntrustedJson::parse (tree[arrangementOverrideId].toString(), parsed).wasOk())
        {
            engine.setFromJson (parsed);
        }
        else
        {
            engine.clearOverride();
            ignored.add (arrangementOverrideId.toString());
        }
    }
    else
    {
        engine.clearOverride(); // drops the override and publishes the defaults again
    }

    // Reads false when the property is absent.
    engine.setBool (PLUGIN_PARAM_BOOL_ENABLE_GAIN_CORRECTION, (bool) tree.getProperty (gainCorrectionId, false));

    // These two properties are one-shot. A false value turns the matching user setting off, and a
    // true value changes nothing. Either way the property is removed from the tree, so it is not
    // read again, and setStateInformation's copy back leaves it out of the next save.
    for (const auto& id : { loadPresetVisualsId, loadPresetRangesId })
    {
        if (! tree.hasProperty (id))
            continue;
        if (! (bool) tree[id])
        {
            auto settings = LoudnessUserSettings::access();
            (id == loadPresetVisualsId ? settings->loadPresetVisuals : settings->loadPresetRanges) = false;
        }
        tree.removeProperty (id, nullptr);
    }
}

//==============================================================================
LoudnessAudioProcessor::ComparisonSlot& LoudnessAudioProcessor::clearSlotState (int slot)
{
    // Resets every value and presence flag to the ComparisonSlot defaults and marks the slot as
    // holding a state. The index is not checked here, so callers pass a slot in [0, numSlots).
    auto& record = comparisonSlots[(std::size_t) slot];
    record = ComparisonSlot {};
    record.hasState = true;
    return record;
}

void LoudnessAudioProcessor::storeSlotState (int slot)
{
    if (slot < 0 || slot >= numSlots)
        return;
    auto& record = clearSlotState (slot);
    const Serializer parts (&engine);

    // Only parameters the serializer takes part in are stored, and transient floats are left out.
    // Ints and bools are taken from the user values, getUserInt and getUserBool.
    for (int i = 0; i < PluginParams::numFloats; ++i)
        if (parts.takesPart (kindFloat, i) && ! Serializer::isTransientFloat (i))
        {
            record.floatValues[(std::size_t) i] = engine.getFloat ((PluginParamFloat) i);
            record.floatPresent[(std::size_t) i] = true;
        }
    for (int i = 0; i < PluginParams::numInts; ++i)
        if (parts.takesPart (kindInt, i))
        {
            record.intValues[(std::size_t) i] = engine.getUserInt ((PluginParamInt) i);
            record.intPresent[(std::size_t) i] = true;
        }
    for (int i = 0; i < PluginParams::numBools; ++i)
        if (parts.takesPart (kindBool, i))
        {
            record.boolValues[(std::size_t) i] = engine.getUserBool ((PluginParamBool) i);
            record.boolPresent[(std::size_t) i] = true;
        }
}

void LoudnessAudioProcessor::recallSlotState (int slot)
{
    // A slot that was never stored is not recalled, so switching to an empty slot keeps the live
    // values. switchToSlot still makes it active, and the next store fills it with those values.
    if (slot < 0 || slot >= numSlots || ! comparisonSlots[(std::size_t) slot].hasState)
        return;
    // A copy: the writes below notify listeners, which may store slots.
    const auto record = comparisonSlots[(std::size_t) slot];

    // Only values marked present are set; parameters the slot lacks keep their live values.
    for (int i = 0; i < PluginParams::numFloats; ++i)
        if (record.floatPresent[(std::size_t) i])
            engine.setFloat ((PluginParamFloat) i, record.floatValues[(std::size_t) i], 0, nullptr);
    for (int i = 0; i < PluginParams::numInts; ++i)
        if (record.intPresent[(std::size_t) i])
            engine.setInt ((PluginParamInt) i, record.intValues[(std::size_t) i], 0, nullptr);
    for (int i = 0; i < PluginParams::numBools; ++i)
        if (record.boolPresent[(std::size_t) i])
            engine.setBool ((PluginParamBool) i, record.boolValues[(std::size_t) i], 0, nullptr);

    resetGainChangeWrite();
}

// Example: with activeSlot 0 and target 1, the live values go into slot 0, slot 1's values are
// applied, and activeSlot becomes 1. Switching to 1 again then does nothing.
void LoudnessAudioProcessor::switchToSlot (int target)
{
    if (target < 0 || target >= numSlots || target == activeSlot)
        return;
    storeSlotState (activeSlot);
    recallSlotState (target);
    activeSlot = target;
}

void LoudnessAudioProcessor::writeSlotStates (juce::ValueTree& tree)
{
    storeSlotState (activeSlot);

    if (auto old = tree.getChildWithName (slotsId); old.isValid())
        tree.removeChild (old, nullptr);

    juce::ValueTree slotsTree (slotsId);
    // The slot tree holds the active index plus one ABSlot child for every slot. A slot without a
    // state gets hasState false and no values.
    slotsTree.setProperty (activeSlotId, activeSlot, nullptr);

    for (int s = 0; s < numSlots; ++s)
    {
        const auto& record = comparisonSlots[(std::size_t) s];
        juce::ValueTree child (slotId);
        child.setProperty (slotIndexId, s, nullptr);
        child.setProperty (hasStateId, record.hasState, nullptr);
        if (record.hasState)
        {
            for (int i = 0; i < PluginParams::numFloats; ++i)
                if (record.floatPresent[(std::size_t) i])
                    child.setProperty (slotKeys().floats[(std::size_t) i], (double) record.floatValues[(std::size_t) i], nullptr);
            for (int i = 0; i < PluginParams::numInts; ++i)
                if (record.intPresent[(std::size_t) i])
                    child.setProperty (slotKeys().ints[(std::size_t) i], record.intValues[(std::size_t) i], nullptr);
            for (int i = 0; i < PluginParams::numBools; ++i)
                if (record.boolPresent[(std::size_t) i])
                    child.setProperty (slotKeys().bools[(std::size_t) i], record.boolValues[(std::size_t) i], nullptr);
        }
        slotsTree.appendChild (child, nullptr);
    }

    tree.appendChild (slotsTree, nullptr);
}

void LoudnessAudioProcessor::readSlotStates (const juce::ValueTree& tree, juce::StringArray& ignored)
{
    const auto slotsTree = tree.getChildWithName (slotsId);
    // Without a slot child, the current slots and the active slot stay as they are.
    if (! slotsTree.isValid())
        return;

    using Migration = LoudnessStateMigration;
    const Serializer parts (&engine);

    // When the child exists, every slot is first marked empty, so a slot missing from the tree or
    // stored without a state ends up empty.
    for (auto& record : comparisonSlots)
        record.hasState = false;

    const auto active = Migration::readInt (slotsTree[activeSlotId]);
    // An active index that is missing, unreadable or out of range becomes 0; for example, a stored
    // 5 with numSlots 2 gives 0.
    activeSlot = active.has_value() && *active >= 0 && *active < numSlots ? *active : 0;

    for (const auto& child : slotsTree)
    {
        // A child without a readable index counts as slot 0. A later child with the same index
        // replaces an earlier one through clearSlotState. hasState counts as set from 0.5 up, so
        // true, 1 and "1" all qualify.
        const int slot = Migration::readInt (child[slotIndexId]).value_or (0);
        const bool hasState = Migration::readNumber (child[hasStateId]).value_or (0.0) >= 0.5;
        if (slot < 0 || slot >= numSlots || ! hasState)
            continue;

        auto& record = clearSlotState (slot);
        // A present value that reads as no number is left out of the slot and reported.
        const auto take = [&child, &ignored] (const juce::Identifier& key, const auto& read, auto& value, bool& present) {
            if (const auto number = read (child[key]))
            {
                // Converts the reader's result to the field's own type, such as the int from
                // readInt or the double from readNumber.
                value = (std::remove_reference_t<decltype (value)>) *number;
                present = true;
            }
            else if (child.hasProperty (key))
            {
                ignored.addIfNotAlreadyThere (key.toString());
            }
        };
        for (int i = 0; i < PluginParams::numFloats; ++i)
            if (parts.takesPart (kindFloat, i) && ! Serializer::isTransientFloat (i))
                take (slotKeys().floats[(std::size_t) i], Migration::readFloat, record.floatValues[(std::size_t) i], record.floatPresent[(std::size_t) i]);
        for (int i = 0; i < PluginParams::numInts; ++i)
            if (parts.takesPart (kindInt, i))
                take (slotKeys().ints[(std::size_t) i], Migration::readInt, record.intValues[(std::size_t) i], record.intPresent[(std::size_t) i]);
        for (int i = 0; i < PluginParams::numBools; ++i)
            if (parts.takesPart (kindBool, i))
            {
                // Bools are read as numbers and are true from 0.5 up; a stored 0.7 gives true and
                // 0.2 gives false.
                double number = 0.0;
                bool present = false;
                take (slotKeys().bools[(std::size_t) i], Migration::readNumber, number, present);
                if (present)
                {
                    record.boolValues[(std::size_t) i] = number >= 0.5;
                    record.boolPresent[(std::size_t) i] = true;
                }
            }
        // Within the ranges the live values keep, so that a save writes none beyond them.
        for (int i = 0; i < PluginParams::numFloats; ++i)
            if (record.floatPresent[(std::size_t) i])
                record.floatValues[(std::size_t) i] = Migration::limitFloat ((PluginParamFloat) i, record.floatValues[(std::size_t) i])
                                                          .value_or (record.floatValues[(std::size_t) i]);
        // limitInt always returns a value clamped to the parameter's int range. Above, a float
        // that limitFloat rejects keeps the value as read.
        for (int i = 0; i < PluginParams::numInts; ++i)
            if (record.intPresent[(std::size_t) i])
                record.intValues[(std::size_t) i] = Migration::limitInt ((PluginParamInt) i, record.intValues[(std::size_t) i]);
    }
}
