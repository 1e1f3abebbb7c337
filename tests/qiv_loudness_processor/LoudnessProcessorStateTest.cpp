/*
 * Exercises the state block that getStateInformation writes and setStateInformation reads: its
 * byte layout, round trips through the three comparison slots, host echoes and notification order,
 * foreign roots, blocks crossing between the standalone and plug-in builds, values limited on
 * reading, legacy keys, damaged input and saving from another thread. Most tests follow one
 * pattern: set values in one processor, save, load the block into a fresh processor and compare
 * every published parameter with the helpers below. Inside a StandaloneScope a processor is built
 * without the plug-in-only gain-change-write parameter, and the comparison helpers skip parameters
 * missing on either side. The preset test changes the global LoudnessUserSettings and puts it back
 * before it ends, because every processor reads that shared object.
 */
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>
#include <qiv_loudness/settings/LoudnessUserSettings.h>

#include "StandaloneScope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <thread>

namespace
{
using qiv::test::StandaloneScope;

// Writes the processor's whole state into a fresh block.
juce::MemoryBlock saveState (LoudnessAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// The block size is narrowed to int, as the JUCE call takes it.
void loadState (LoudnessAudioProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int) block.getSize());
}

// If the text does not parse, the block stays empty, and loading it hands the processor zero
// bytes.
juce::MemoryBlock blockFromXml (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    if (auto xml = juce::parseXML (xmlText))
        juce::AudioProcessor::copyXmlToBinary (*xml, block);
    return block;
}

// Gives null when the block does not hold a framed XML document, which is how several tests tell a
// sound block.
std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
}

/** Sets a host parameter as a host would, in plain units. */
void setHost (juce::RangedAudioParameter* parameter, float plain)
{
    ASSERT_NE (parameter, nullptr);
    // The host speaks in 0..1, so the plain value is first mapped through the parameter's own
    // range.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
}

/** Gives every published parameter a random legal value (the transient ones excepted). */
void randomise (LoudnessAudioProcessor& p, std::uint32_t seed)
{
    // A fixed seed gives the same values on every run, so seeds 1 and 2 in a test always produce
    // two different, repeatable settings.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    // The gain-reduction and gain-change-write floats are transient values that are never saved,
    // so they are left alone; parameters absent in this build are skipped by the null check.
    for (int i = 0; i < PluginParams::numFloats; ++i)
        if (auto* f = p.floatParameters[(std::size_t) i]; f != nullptr && i != PLUGIN_PARAM_FLOAT_GAIN_REDUCTION
                                                          && i != PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE)
            p.applyTreeProperty (f->getParameterID(), (double) f->convertFrom0to1 (unit (rng)));
    // Ints are rounded after mapping so each lands on a whole step of its range.
    for (int i = 0; i < PluginParams::numInts; ++i)
        if (auto* n = p.intParameters[(std::size_t) i])
            p.applyTreeProperty (n->getParameterID(), juce::roundToInt (n->convertFrom0to1 (unit (rng))));
    // Each bool is true with one chance in two.
    for (int i = 0; i < PluginParams::numBools; ++i)
        if (auto* b = p.boolParameters[(std::size_t) i])
            p.applyTreeProperty (b->getParameterID(), unit (rng) < 0.5f);
}

/** Every published value of two processors, compared in their plain units. */
void expectSamePublishedValues (LoudnessAudioProcessor& a, LoudnessAudioProcessor& b)
{
    // Reads the engines directly so values are compared in plain units and not through the host's
    // normalised floats.
    auto& ea = *a.getLoudness();
    auto& eb = *b.getLoudness();
    for (int i = 0; i < PluginParams::numFloats; ++i)
    {
        // The transients are not part of a state and may differ freely.
        if (i == PLUGIN_PARAM_FLOAT_GAIN_REDUCTION || i == PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE)
            continue;
        // A parameter missing on either side is skipped, which lets a standalone processor be
        // compared with a plug-in one.
        if (a.floatParameters[(std::size_t) i] != nullptr && b.floatParameters[(std::size_t) i] != nullptr)
        {
            EXPECT_FLOAT_EQ (ea.getFloat ((PluginParamFloat) i), eb.getFloat ((PluginParamFloat) i)) << PluginParams::getFloatParamId (i);
        }
    }
    for (int i = 0; i < PluginParams::numInts; ++i)
    {
        if (a.intParameters[(std::size_t) i] != nullptr && b.intParameters[(std::size_t) i] != nullptr)
        {
            EXPECT_EQ (ea.getInt ((PluginParamInt) i), eb.getInt ((PluginParamInt) i)) << PluginParams::getIntParamId (i);
        }
    }
    for (int i = 0; i < PluginParams::numBools; ++i)
    {
        if (a.boolParameters[(std::size_t) i] != nullptr && b.boolParameters[(std::size_t) i] != nullptr)
        {
            EXPECT_EQ (ea.getBool ((PluginParamBool) i), eb.getBool ((PluginParamBool) i)) << PluginParams::getBoolParamId (i);
        }
    }
}

/** The engine's value of every published parameter lies in its host range. */
void expectInHostRanges (LoudnessAudioProcessor& p)
{
    auto& e = *p.getLoudness();
    for (int i = 0; i < PluginParams::numFloats; ++i)
        if (auto* f = p.floatParameters[(std::size_t) i])
        {
            // Both range ends count as inside; isfinite also catches NaN, which would fail every
            // comparison yet name no key.
            const float v = e.getFloat ((PluginParamFloat) i);
            const auto& range = f->getNormalisableRange();
            // An ASSERT here ends only this helper, so the caller checks HasFatalFailure itself.
            ASSERT_TRUE (std::isfinite (v) && v >= range.start && v <= range.end) << PluginParams::getFloatParamId (i) << " " << v;
        }
    for (int i = 0; i < PluginParams::numInts; ++i)
        if (auto* n = p.intParameters[(std::size_t) i])
        {
            const int v = e.getInt ((PluginParamInt) i);
            ASSERT_TRUE (v >= n->getRange().getStart() && v <= n->getRange().getEnd()) << PluginParams::getIntParamId (i) << " " << v;
        }
}
} // namespace

TEST (LoudnessProcessorState, BlockLayout)
{
    LoudnessAudioProcessor p ("QivLoudnessMeter");
    const auto block = saveState (p);
    const auto* bytes = static_cast<const char*> (block.getData());

    // Eight header bytes plus the zero byte at the end mean a block of 9 bytes or fewer carries no
    // text.
    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::memcmp (bytes, "VC2!", 4), 0);
    // The length field counts only the XML text, so it is the block size less eight header bytes
    // and the trailing zero.
    const auto length = (std::size_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    EXPECT_EQ (length, block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const juce::String text = juce::String::fromUTF8 (bytes + 8, (int) length);
    EXPECT_TRUE (text.startsWith ("<?xml"));
    // The text is written on a single line.
    EXPECT_FALSE (text.containsChar ('\n'));

    const auto xml = xmlOf (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "QivLoudnessMeter");
    EXPECT_TRUE (xml->hasAttribute ("editorWidth") && xml->hasAttribute ("editorHeight"));
    EXPECT_TRUE (xml->hasAttribute ("blockSize") && xml->hasAttribute ("loudnessTypeV2") && xml->hasAttribute ("showStats"));
    // Transient parameters are not stored at the top level either.
    EXPECT_FALSE (xml->hasAttribute ("gainReduction"));
    EXPECT_FALSE (xml->hasAttribute ("gainChangeWrite"));
    EXPECT_EQ (xml->getStringAttribute ("presetMatchHint"), "Live Monitoring - Qiv Default");

    // Values are stored exactly, not as they come back from the host's normalised floats.
    for (int i = 0; i < PluginParams::numFloats; ++i)
    {
        // Converting the stored double to float must give the engine's value exactly.
        if (p.hasFloatParameter (i) && xml->hasAttribute (PluginParams::getFloatParamId (i)))
        {
            EXPECT_EQ ((float) xml->getDoubleAttribute (PluginParams::getFloatParamId (i)), p.getLoudness()->getFloat ((PluginParamFloat) i))
                << PluginParams::getFloatParamId (i);
        }
    }
    ASSERT_GT (xml->getNumChildElements(), 0);

    // The comparison slots come last, three of them, each with every published parameter.
    const auto* slots = xml->getChildElement (xml->getNumChildElements() - 1);
    ASSERT_EQ (slots->getTagName(), "ABSlotsStringIDs");
    EXPECT_EQ (slots->getIntAttribute ("activeSlot", -1), 0);
    ASSERT_EQ (slots->getNumChildElements(), 3);
    for (int s = 0; s < 3; ++s)
    {
        const auto* slot = slots->getChildElement (s);
        EXPECT_EQ (slot->getTagName(), "ABSlot");
        EXPECT_EQ (slot->getIntAttribute ("slot", -1), s);
        EXPECT_TRUE (slot->getBoolAttribute ("hasState"));
        EXPECT_TRUE (slot->hasAttribute ("f_blockSize") && slot->hasAttribute ("i_loudnessTypeV2") && slot->hasAttribute ("b_showStats"));
        EXPECT_FALSE (slot->hasAttribute ("f_gainReduction") || slot->hasAttribute ("f_gainChangeWrite"));
        // The slot and hasState attributes plus one per published float, int and bool, with the
        // transients left out.
        EXPECT_EQ (slot->getNumAttributes(), 2 + 48 + 15 + 32); // slot, hasState, published minus transients
    }
}

TEST (LoudnessProcessorState, RoundTripWithTheSecondSlotActive)
{
    LoudnessAudioProcessor a ("QivLoudnessMeter");
    a.prepareToPlay (48000.0, 512);
    randomise (a, 1);
    a.switchToSlot (1); // B starts from what A was
    randomise (a, 2);
    // A transient set before saving must not come back in the loaded processor; it reads 0 there.
    a.getLoudness()->setFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, -3.0f);
    // Qualified because width is inherited from PluginEditorState.
    a.PluginEditorState::width = 1200;
    const auto block = saveState (a);

    LoudnessAudioProcessor b ("QivLoudnessMeter");
    b.prepareToPlay (48000.0, 512);
    loadState (b, block);

    // The slot active when saved is active again after the load.
    EXPECT_EQ (b.getActiveState(), 1);
    expectSamePublishedValues (a, b);
    EXPECT_EQ (b.getLoudness()->getFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION), 0.0f);
    EXPECT_EQ (b.getLoudness()->getFloat (PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE), 0.0f);
    EXPECT_FALSE (b.getStateTree().hasProperty ("gainReduction"));
    EXPECT_EQ (b.PluginEditorState::width, 1200);

    // Slot A carries the first setting in both processors.
    a.switchToSlot (0);
    b.switchToSlot (0);
    expectSamePublishedValues (a, b);

    // Loading the save of a save changes nothing.
    const auto again = saveState (b);
    LoudnessAudioProcessor c ("QivLoudnessMeter");
    loadState (c, again);
    expectSamePublishedValues (b, c);
}

// A host keeps each parameter as a normalised float and pushes every one back after a state load
// (JUCE's VST3 controller does, in setComponentState). An echo of the value the store holds is no
// change; the block stays byte for byte what it was. A different value still applies.
TEST (LoudnessProcessorState, HostEchoesLeaveTheStateByteIdentical)
{
    // Compares whole blocks as byte strings so any difference at all fails.
    const auto bytesOf = [] (const juce::MemoryBlock& b) { return std::string (static_cast<const char*> (b.getData()), b.getSize()); };
    // Sets every parameter to the normalised value it already reports, as a host does after a
    // load.
    const auto echoEverything = [] (LoudnessAudioProcessor& p) {
        for (auto* parameter : p.getParameters())
            parameter->setValueNotifyingHost (parameter->getValue());
    };

    for (const std::uint32_t seed : { 0u, 5u, 6u })
    {
        LoudnessAudioProcessor a ("QivLoudnessMeter");
        if (seed != 0) // 0: the defaults, as a fresh instance saves them
            randomise (a, seed);
        const auto block = bytesOf (saveState (a));

        LoudnessAudioProcessor b ("QivLoudnessMeter");
        b.prepareToPlay (48000.0, 512);
        // Rebuilt from the saved bytes so the block loaded is exactly what was compared.
        juce::MemoryBlock in (block.data(), block.size());
        loadState (b, in);
        EXPECT_EQ (bytesOf (saveState (b)), block) << "load and save, seed " << seed;

        echoEverything (b);
        EXPECT_EQ (bytesOf (saveState (b)), block) << "host echo, seed " << seed;

        // An echo arriving on another thread (the host's audio thread) is no change either.
        std::thread audio ([&] { echoEverything (b); });
        audio.join();
        EXPECT_EQ (bytesOf (saveState (b)), block) << "echo on another thread, seed " << seed;
    }

    // A real change applies, to the value the host asked for.
    LoudnessAudioProcessor p ("QivLoudnessMeter");
    // Delta X starts at 4.0 and is moved to 5.5 through the host path.
    auto* deltaX = p.floatParameters[PLUGIN_PARAM_FLOAT_DELTA_X];
    ASSERT_NE (deltaX, nullptr);
    EXPECT_EQ (p.getLoudness()->getFloat (PLUGIN_PARAM_FLOAT_DELTA_X), 4.0f);
    const float normalised = deltaX->convertTo0to1 (5.5f);
    // Called through the base class so the host's normalised entry point is the one exercised.
    static_cast<juce::AudioProcessorParameter*> (deltaX)->setValueNotifyingHost (normalised);
    // The engine keeps exactly what the normalised value maps back to, within 1e-5 of 5.5 after
    // the float round trip.
    EXPECT_EQ (p.getLoudness()->getFloat (PLUGIN_PARAM_FLOAT_DELTA_X), deltaX->convertFrom0to1 (normalised));
    EXPECT_NEAR (p.getLoudness()->getFloat (PLUGIN_PARAM_FLOAT_DELTA_X), 5.5f, 1.0e-5f);
    const auto xml = xmlOf (saveState (p));
    // The saved block carries the new value.
    EXPECT_NEAR (xml->getDoubleAttribute ("deltaX"), 5.5, 1.0e-5);
}

TEST (LoudnessProcessorState, LoadPushesLatencyParametersToTheHostFirst)
{
    LoudnessAudioProcessor a ("QivLoudnessMeter");
    randomise (a, 3);
    const auto block = saveState (a);

    // Records the host index of each parameter-change notification in the order the notifications
    // arrive.
    struct Order : juce::AudioProcessorListener
    {
        std::vector<int> indices;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { indices.push_back (index); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    } order;

    LoudnessAudioProcessor b ("QivLoudnessMeter");
    b.addListener (&order);
    loadState (b, block);
    b.removeListener (&order);

    ASSERT_FALSE (order.indices.empty());
    // Maps a host index to the engine's flat index: floats first, then ints offset by numFloats,
    // then bools offset by numFloats plus numInts, so bool 2 becomes numFloats + numInts + 2. A
    // negative entry means the index is not of that kind.
    auto isLatency = [&b] (int hostIndex) {
        if (hostIndex < b.hostIndexToFloat.size() && b.hostIndexToFloat[hostIndex] >= 0)
            return b.getLoudness()->isLatencyParameter (b.hostIndexToFloat[hostIndex]);
        if (hostIndex < b.hostIndexToInt.size() && b.hostIndexToInt[hostIndex] >= 0)
            return b.getLoudness()->isLatencyParameter (PluginParams::numFloats + b.hostIndexToInt[hostIndex]);
        if (hostIndex < b.hostIndexToBool.size() && b.hostIndexToBool[hostIndex] >= 0)
            return b.getLoudness()->isLatencyParameter (PluginParams::numFloats + PluginParams::numInts + b.hostIndexToBool[hostIndex]);
        return false;
    };
    // The final push reaches every parameter: the last notification of each latency parameter
    // (block size, look-ahead budget ...) comes before the last one of any other parameter.
    std::map<int, std::size_t> last;
    for (std::size_t k = 0; k < order.indices.size(); ++k)
        last[order.indices[k]] = k;
    // Every host parameter must have been notified at least once during the load.
    ASSERT_EQ ((int) last.size(), b.getParameters().size());
    // earliestOther starts past the end, so if no other parameter were notified the comparison
    // below would still hold.
    std::size_t latestLatency = 0, earliestOther = order.indices.size();
    for (const auto& [index, position] : last)
    {
        if (isLatency (index))
            latestLatency = std::max (latestLatency, position);
        else
            earliestOther = std::min (earliestOther, position);
    }
    // Block size must count as a latency parameter, or the order check could pass with no latency
    // parameter seen.
    EXPECT_TRUE (isLatency (b.floatParameters[PLUGIN_PARAM_FLOAT_BLOCK_SIZE]->getParameterIndex()));
    EXPECT_LT (latestLatency, earliestOther);
}

TEST (LoudnessProcessorState, ForeignRootLeavesTheParametersAlone)
{
    // A processor built with another root tag stands in for a state from a different product.
    LoudnessAudioProcessor other ("QivTest");
    randomise (other, 4);
    const auto foreign = saveState (other);
    ASSERT_EQ (xmlOf (foreign)->getTagName(), "QivTest");

    LoudnessAudioProcessor p ("QivLoudnessMeter");
    randomise (p, 5);
    // The reference is what p's own block loads to, so values are compared as a load yields them.
    LoudnessAudioProcessor reference ("QivLoudnessMeter");
    loadState (reference, saveState (p));

    // A block whose root tag differs changes no parameter and leaves the tree's type as it was.
    loadState (p, foreign);
    expectSamePublishedValues (p, reference);
    EXPECT_EQ (p.getStateTree().getType().toString(), "QivLoudnessMeter");
}

TEST (LoudnessProcessorState, StatesCrossBetweenTheBuilds)
{
    juce::MemoryBlock fromStandalone, fromPlugin;
    {
        StandaloneScope standalone;
        LoudnessAudioProcessor s ("QivLoudnessMeter");
        ASSERT_EQ (s.floatParameters[PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE], nullptr);
        randomise (s, 6);
        fromStandalone = saveState (s);
        EXPECT_FALSE (xmlOf (fromStandalone)->hasAttribute ("resetOnPlay"));

        LoudnessAudioProcessor plugin ("QivLoudnessMeter");
        // The scope, not the instance, decides the build: a second processor made inside it is
        // still standalone.
        ASSERT_EQ (plugin.floatParameters[PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE], nullptr); // still the standalone build
    }
    // Outside the scope a processor gets the plug-in build with its plug-in-only parameters.
    LoudnessAudioProcessor plugin ("QivLoudnessMeter");
    randomise (plugin, 7);
    fromPlugin = saveState (plugin);

    // Plug-in state into the standalone program.
    {
        StandaloneScope standalone;
        LoudnessAudioProcessor s ("QivLoudnessMeter");
        loadState (s, fromPlugin);
        // The comparison skips the parameters the standalone build lacks.
        expectSamePublishedValues (plugin, s);
    }

    // Standalone state into a plug-in: the plug-in-only parameters keep their values, also
    // when a slot read from that state is recalled.
    LoudnessAudioProcessor p ("QivLoudnessMeter");
    auto& e = *p.getLoudness();
    // Values the standalone state cannot carry are set before the load so it can be seen that the
    // load leaves them.
    e.setBool (PLUGIN_PARAM_BOOL_RESET_ON_PLAY, true);
    e.setBool (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION, true);
    e.setInt (PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE, 2);
    loadState (p, fromStandalone);
    EXPECT_TRUE (e.getBool (PLUGIN_PARAM_BOOL_RESET_ON_PLAY));
    EXPECT_EQ (e.getInt (PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE), 2);

    // Going to B and back recalls slot A as read from the standalone state, which must not reset
    // the plug-in-only values either.
    p.switchToSlot (1);
    p.switchToSlot (0);
    EXPECT_TRUE (e.getBool (PLUGIN_PARAM_BOOL_RESET_ON_PLAY));
    EXPECT_TRUE (e.getBool (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION));
    EXPECT_EQ (e.getInt (PLUGIN_PARAM_INT_GAIN_CHANGE_WRITE_MODE), 2);
}

TEST (LoudnessProcessorState, SlotSwitching)
{
    LoudnessAudioProcessor p ("QivLoudnessMeter");
    auto& e = *p.getLoudness();
    for (int s = 0; s < 3; ++s)
        EXPECT_TRUE (p.getSlot (s).hasState) << s; // the construction's reset filled all three
    EXPECT_EQ (p.getActiveState(), 0);

    // The live value belongs to slot A and is kept there when another slot becomes active.
    e.setFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS, 300.0f);
    p.switchToSlot (LoudnessAudioProcessor::SLOT_C);
    EXPECT_EQ (e.getFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS), 400.0f); // C holds the defaults
    e.setFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS, 200.0f);
    p.switchToSlot (0);
    // Back on A, its 300 returns; C kept the 200 written while it was live.
    EXPECT_EQ (e.getFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS), 300.0f);
    p.switchToSlot (2);
    EXPECT_EQ (e.getFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS), 200.0f);

    // Saved with C active: a new processor comes back with C live.
    const auto block = saveState (p);
    LoudnessAudioProcessor q ("QivLoudnessMeter");
    loadState (q, block);
    // The active slot is part of the state, so the fresh processor comes back with C live and C's
    // value.
    EXPECT_EQ (q.getActiveState(), 2);
    EXPECT_EQ (q.getLoudness()->getFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS), 200.0f);

    // A slot stored without state: switching to it keeps the live values, which it then receives.
    auto xml = xmlOf (block);
    // The second child of the slots element is slot B; it is marked stateless and A made active.
    auto* slotB = xml->getChildByName ("ABSlotsStringIDs")->getChildElement (1);
    slotB->setAttribute ("hasState", false);
    xml->getChildByName ("ABSlotsStringIDs")->setAttribute ("activeSlot", 0);
    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary (*xml, edited);

    LoudnessAudioProcessor r ("QivLoudnessMeter");
    r.switchToSlot (1);
    r.switchToSlot (0); // B held a state before the load
    loadState (r, edited);
    EXPECT_FALSE (r.getSlot (1).hasState);
    // The live value after the load comes from slot A.
    const float live = r.getLoudness()->getFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS);
    // Switching to a stateless slot keeps the live values, and what is set while B is live then
    // becomes B's state.
    r.switchToSlot (1);
    EXPECT_EQ (r.getLoudness()->getFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS), live);
    r.getLoudness()->setFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS, 123.0f);
    r.switchToSlot (0);
    EXPECT_EQ (r.getLoudness()->getFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS), live);
    r.switchToSlot (1);
    // B now holds the value written while it was live, compared within 0.01.
    EXPECT_NEAR (r.getLoudness()->getFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS), 123.0f, 0.01f);

    // A parameter reset fills all three slots with the reset values and makes A active.
    r.getLoudness()->reset (true, true, 0);
    EXPECT_EQ (r.getActiveState(), 0);
    for (int s = 0; s < 3; ++s)
        EXPECT_EQ (r.getSlot (s).floatValues[PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS], 400.0f) << s;
}

// A slot of a state block took its values as written: a gain of 1e11 dB or a window of 1e-45 ms
// stayed in the slot and every later save wrote it again.
TEST (LoudnessProcessorState, SlotValuesBeyondTheParameterRangesAreLimitedAsTheyAreRead)
{
    LoudnessAudioProcessor p ("QivLoudnessMeter");
    auto xml = xmlOf (saveState (p));
    auto* slotB = xml->getChildByName ("ABSlotsStringIDs")->getChildElement (1);
    ASSERT_NE (slotB, nullptr);
    slotB->setAttribute ("hasState", true);
    // Each value lies outside its parameter's range; the test expects each to land on the values
    // checked below: 24, 0.1, 3 and 0.
    slotB->setAttribute ("f_inputGainV2", "99999999999");
    slotB->setAttribute ("f_momentaryWindowMs", "1e-45");
    slotB->setAttribute ("i_historyLengthUnitsV2", "99999999999");
    slotB->setAttribute ("i_loudnessTypeV2", "-5");
    juce::MemoryBlock edited;
    juce::AudioProcessor::copyXmlToBinary (*xml, edited);

    LoudnessAudioProcessor q ("QivLoudnessMeter");
    loadState (q, edited);
    const auto& slot = q.getSlot (1);
    EXPECT_EQ (slot.floatValues[PLUGIN_PARAM_FLOAT_INPUT_GAIN_V2], 24.0f);
    EXPECT_EQ (slot.floatValues[PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS], 0.1f);
    EXPECT_EQ (slot.intValues[PLUGIN_PARAM_INT_HISTORY_LENGTH_UNITS_V2], 3);
    EXPECT_EQ (slot.intValues[PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2], 0);

    // The limited values are what the next save writes, so the out-of-range text does not return.
    const auto saved = xmlOf (saveState (q));
    const auto* savedB = saved->getChildByName ("ABSlotsStringIDs")->getChildElement (1);
    ASSERT_NE (savedB, nullptr);
    EXPECT_EQ (savedB->getDoubleAttribute ("f_inputGainV2"), 24.0);
    EXPECT_EQ (savedB->getIntAttribute ("i_historyLengthUnitsV2"), 3);
}

TEST (LoudnessProcessorState, PresetContext)
{
    LoudnessAudioProcessor p ("QivLoudnessMeter");
    auto& e = *p.getLoudness();

    // An older block: no gain-correction keys, user-setting keys, a broken override.
    LoudnessUserSettings::access()->loadPresetVisuals = true;
    LoudnessUserSettings::access()->loadPresetRanges = false;
    // The block has no gain-correction key, and the load still turns gain correction off.
    e.setBool (PLUGIN_PARAM_BOOL_ENABLE_GAIN_CORRECTION, true);
    loadState (p, blockFromXml (R"(<QivLoudnessMeter loadPresetVisuals="0" loadPresetRanges="1"
        channelArrangementOverride="[" presetMatchHint="Some Preset" loadedPresetForcesLoadPresetRanges="1"/>)"));
    EXPECT_FALSE (e.getBool (PLUGIN_PARAM_BOOL_ENABLE_GAIN_CORRECTION));
    // The block's false does reach the global visuals setting.
    EXPECT_FALSE (LoudnessUserSettings::access()->loadPresetVisuals);
    EXPECT_FALSE (LoudnessUserSettings::access()->loadPresetRanges); // a true value never turns it on
    // The broken override text leaves no override at all.
    EXPECT_FALSE (e.getOverride().has_value());
    EXPECT_EQ (e.LoudnessPresets<0>::currentName, "Some Preset");
    // The block's force key sets the engine flag as it loads.
    EXPECT_TRUE (e.forceLoadPresetRanges);

    const auto saved = xmlOf (saveState (p));
    // User-setting keys and an absent override are not written by a save; the preset name is.
    EXPECT_FALSE (saved->hasAttribute ("loadPresetVisuals"));
    EXPECT_FALSE (saved->hasAttribute ("loadPresetRanges"));
    EXPECT_FALSE (saved->hasAttribute ("channelArrangementOverride"));
    EXPECT_EQ (saved->getStringAttribute ("presetMatchHint"), "Some Preset");
    // Puts the shared global settings back so later tests start from true.
    LoudnessUserSettings::access()->loadPresetVisuals = true;
    LoudnessUserSettings::access()->loadPresetRanges = true;

    // "gainCorrection" of an old block, overridden by "enableGainCorrection" when present.
    loadState (p, blockFromXml (R"(<QivLoudnessMeter gainCorrection="1"/>)"));
    EXPECT_TRUE (e.getBool (PLUGIN_PARAM_BOOL_ENABLE_GAIN_CORRECTION));
    loadState (p, blockFromXml (R"(<QivLoudnessMeter gainCorrection="1" enableGainCorrection="0"/>)"));
    EXPECT_FALSE (e.getBool (PLUGIN_PARAM_BOOL_ENABLE_GAIN_CORRECTION));

    // An override travels with the state.
    e.setOverride ({ { 1, true, true, false }, { 2, true, false, true } });
    const auto block = saveState (p);
    LoudnessAudioProcessor q ("QivLoudnessMeter");
    loadState (q, block);
    ASSERT_TRUE (q.getLoudness()->getOverride().has_value());
    const auto& states = *q.getLoudness()->getOverride();
    ASSERT_EQ (states.size(), 2u);
    EXPECT_TRUE (states[0].solo);
    EXPECT_TRUE (states[1].mute);
}

TEST (LoudnessProcessorState, LegacyKeysOfOlderBlocks)
{
    LoudnessAudioProcessor p ("QivLoudnessMeter");
    auto& e = *p.getLoudness();
    // Changed first so the load can be seen to set the window.
    e.setFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS, 300.0f);
    loadState (p, blockFromXml (R"(<QivLoudnessMeter loudnessType="3"/>)"));
    // The legacy loudness type key is read into the V2 parameter.
    EXPECT_EQ (e.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), 3);
    EXPECT_EQ (e.getFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS), 400.0f); // blocks without windows had the standard ones

    // The next save holds the new keys, and loading it leaves them alone.
    const auto saved = xmlOf (saveState (p));
    EXPECT_EQ (saved->getIntAttribute ("loudnessTypeV2"), 3);
    // Changed after saving, then the saved block is loaded again: 3 comes back, so the block's V2
    // key is what is read.
    e.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, 7);
    juce::MemoryBlock again;
    juce::AudioProcessor::copyXmlToBinary (*saved, again);
    loadState (p, again);
    EXPECT_EQ (e.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), 3);
}

TEST (LoudnessProcessorState, DamagedBlocksNeverFault)
{
    LoudnessAudioProcessor p ("QivLoudnessMeter");
    p.prepareToPlay (48000.0, 512);
    randomise (p, 8);
    const auto good = saveState (p);
    // The single-line text is the source that case 2 parses and damages.
    const auto goodText = xmlOf (good)->toString (juce::XmlElement::TextFormat().singleLine());

    // A fixed seed makes every round repeatable, so a failing round number can be replayed.
    std::mt19937 rng (2024);
    // Returns a value from 0 to n - 1.
    auto pick = [&rng] (std::size_t n) { return (std::size_t) std::uniform_int_distribution<std::size_t> (0, n - 1) (rng); };
    const char* nasty[] = { "nan", "inf", "-inf", "1e39", "-1e39", "abc", "", "base64:9999999.AAAA", "1e-45", "2147483648", "-7" };

    for (int round = 0; round < 3000; ++round)
    {
        juce::MemoryBlock block;
        // Five kinds of damage in turn, 600 rounds of each over 3000 rounds.
        switch (round % 5)
        {
            case 0: // truncated
                block = good;
                // Keeps from 0 up to one byte fewer than the whole block.
                block.setSize (pick (good.getSize()));
                break;
            case 1: // random bytes behind a valid header
            {
                block = good;
                auto* bytes = static_cast<char*> (block.getData());
                // From offset 8 on, about one byte in eight is replaced, leaving the magic and
                // length intact.
                for (std::size_t i = 8; i < block.getSize(); ++i)
                    if (pick (8) == 0)
                        bytes[i] = (char) pick (256);
                break;
            }
            case 2: // attribute values replaced by hostile numbers
            {
                auto xml = juce::parseXML (goodText);
                for (int k = 0; k < 20; ++k)
                {
                    // Twenty top-level attributes, chosen with repeats, get hostile values.
                    const int a = (int) pick ((std::size_t) xml->getNumAttributes());
                    xml->setAttribute (xml->getAttributeName (a), nasty[pick (std::size (nasty))]);
                }
                // Each slot also gets ten attributes replaced, so the slot reader sees the same
                // values.
                if (auto* slots = xml->getChildByName ("ABSlotsStringIDs"))
                    for (auto* slot : slots->getChildIterator())
                        for (int k = 0; k < 10; ++k)
                            slot->setAttribute (slot->getAttributeName ((int) pick ((std::size_t) slot->getNumAttributes())),
                                                nasty[pick (std::size (nasty))]);
                juce::AudioProcessor::copyXmlToBinary (*xml, block);
                break;
            }
            case 3: // deep nesting and huge declared binaries
            {
                // Opens the root with a base64 attribute declaring a huge binary and then up to
                // 19999 unclosed elements.
                juce::String text ("<QivLoudnessMeter base64:x=\"999999999.AAAA\">");
                text << juce::String::repeatedString ("<a>", (int) pick (20000));
                block = blockFromXml ("<x/>");
                // The block is emptied and rebuilt by hand with a length field and no trailing
                // zero byte.
                block.setSize (0);
                block.append ("VC2!", 4);
                const auto utf8 = text.toRawUTF8();
                const auto length = (juce::uint32) std::strlen (utf8);
                block.append (&length, 4);
                block.append (utf8, length);
                break;
            }
            default: // random garbage of any size
            {
                // Up to 199 random bytes, from an empty block up.
                block.setSize (pick (200));
                for (std::size_t i = 0; i < block.getSize(); ++i)
                    static_cast<char*> (block.getData())[i] = (char) pick (256);
                break;
            }
        }
        loadState (p, block);
        expectInHostRanges (p);
        // A failed ASSERT inside expectInHostRanges only left that helper, so the loop stops here
        // and names the round.
        if (HasFatalFailure())
            FAIL() << "round " << round;
    }

    // Still a working processor.
    loadState (p, good);
    LoudnessAudioProcessor reference ("QivLoudnessMeter");
    loadState (reference, good);
    expectSamePublishedValues (p, reference);
}

TEST (LoudnessProcessorState, HostSavesOnItsOwnThreadWhileTheMessageThreadRecordsChanges)
{
    LoudnessAudioProcessor p ("QivLoudnessMeter");
    // Cast so setHost can write plain units through the range.
    auto* window = dynamic_cast<juce::RangedAudioParameter*> (p.floatParameters[PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS]);
    auto* showStats = p.boolParameters[PLUGIN_PARAM_BOOL_SHOW_STATS];

    std::atomic<bool> stop { false };
    std::atomic<int> saves { 0 };
    // Saves as fast as it can until stopped, counting each save that parses, while the loop below
    // changes parameters on this thread.
    std::thread host ([&] {
        while (! stop)
        {
            const auto block = saveState (p);
            if (xmlOf (block) != nullptr)
                ++saves;
        }
    });
    // Runs at least 3000 changes and goes on until 20 saves have parsed, so the two threads surely
    // overlap.
    for (int i = 0; i < 3000 || saves < 20; ++i)
    {
        // Window values cycle from 100 to 399 while the stats toggle flips each iteration.
        setHost (window, 100.0f + (float) (i % 300));
        showStats->setValueNotifyingHost ((i & 1) != 0 ? 1.0f : 0.0f);
    }
    stop = true;
    host.join();
    EXPECT_GT (saves.load(), 0);
    // After the join, the tree holds the last window value the host set, in plain units.
    EXPECT_EQ ((double) p.getStateTree()["momentaryWindowMs"], (double) window->convertFrom0to1 (window->getValue()));
}
