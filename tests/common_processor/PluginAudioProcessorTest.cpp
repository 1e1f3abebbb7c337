/*
 * Tests how PluginAudioProcessor publishes its parameter store to a host and records changes. The
 * processor's host parameters follow a fixed host order, with fewer of them in the standalone
 * build. Values relay in both directions between the store (params) and the host parameters. User
 * changes enter a state tree and an undo history, grouped by a clock the test controls. The state
 * also round-trips through a binary XML block, and a traits file can be written out as one-line
 * JSON. ClockedProcessor and the lookup helpers are shared by all the tests.
 */
#include <common/processor/PluginAudioProcessor.h>
#include <common/processor/PluginParameterTraits.h>

#include "StandaloneScope.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace
{
using qiv::test::StandaloneScope;

/** A generic processor whose undo-grouping clock the test sets. */
struct ClockedProcessor : PluginAudioProcessor
{
    // Undo grouping reads the time through getMillisecondCounter, so the tests set nowMs to place
    // changes inside or outside one transaction.
    juce::uint32 nowMs = 1000;
    juce::uint32 getMillisecondCounter() const override { return nowMs; }
    using PluginAudioProcessor::params;
};

// Searches linearly by parameter ID. It returns nullptr when the build publishes no parameter with
// that ID.
juce::AudioProcessorParameter* hostParameter (PluginAudioProcessor& p, const juce::String& id)
{
    for (auto* parameter : p.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter); withId != nullptr && withId->getParameterID() == id)
            return parameter;
    return nullptr;
}

void setHostValue (PluginAudioProcessor& p, const juce::String& id, float realValue)
{
    // A fatal assertion here returns only from this helper, so the calling test goes on after
    // reporting the missing ID.
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (hostParameter (p, id));
    ASSERT_NE (parameter, nullptr) << id;
    // The real value is converted to the parameter's normalised 0–1 range, because
    // setValueNotifyingHost takes normalised values, as a host sends them.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (realValue));
}
} // namespace

TEST (PluginAudioProcessor, HostParametersPerBuildInHostOrder)
{
    for (const bool standalone : { false, true })
    {
        // The scope is emplaced before the processor is constructed, so the processor is built as
        // the standalone build. Being declared earlier, it is also destroyed after the processor.
        std::optional<StandaloneScope> scope;
        if (standalone)
            scope.emplace();
        PluginAudioProcessor processor;
        const auto& parameters = processor.getParameters();
        // The standalone build skips the host-order entries marked pluginsOnly, which leaves four
        // fewer parameters.
        ASSERT_EQ (parameters.size(), standalone ? 93 : 97);

        int position = 0;
        for (const auto& entry : PluginAudioParameterState::getHostOrder())
        {
            if (entry.pluginsOnly && standalone)
                continue;
            auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[position]);
            ASSERT_NE (withId, nullptr);
            EXPECT_EQ (withId->getParameterID(), juce::String (entry.id)) << position;
            // Each parameter's index must equal its place in the list, so a host's indices match
            // the host order.
            EXPECT_EQ (parameters[position]->getParameterIndex(), position);
            ++position;
        }
        EXPECT_EQ (hostParameter (processor, "gainChangeWrite") != nullptr, ! standalone);
        EXPECT_EQ (processor.getMainBusChannelCount(), 2);
    }
}

TEST (PluginAudioProcessor, RangesFlagsAndClamps)
{
    ClockedProcessor processor;
    auto* inputGain = dynamic_cast<juce::AudioParameterFloat*> (hostParameter (processor, "inputGainV2"));
    ASSERT_NE (inputGain, nullptr);
    // Proportion 0.25 lies half the half-range below the centre. Skew 0.5 squares that to 0.25, so
    // a ±24 dB range gives −6 dB, and proportion 0.5 gives exactly 0.
    EXPECT_NEAR (inputGain->convertFrom0to1 (0.5f), 0.0f, 1e-4f); // symmetric skew about the middle
    EXPECT_NEAR (inputGain->convertFrom0to1 (0.25f), -24.0f * 0.25f, 1e-3f);
    EXPECT_EQ (inputGain->getCategory(), juce::AudioProcessorParameter::inputGain);

    auto* gainReduction = hostParameter (processor, "gainReduction");
    EXPECT_EQ (gainReduction->getCategory(), juce::AudioProcessorParameter::compressorLimiterGainReductionMeter);
    EXPECT_FALSE (gainReduction->isAutomatable());
    EXPECT_TRUE (hostParameter (processor, "meterType")->isMetaParameter());
    EXPECT_FALSE (hostParameter (processor, "blockSize")->isAutomatable());

    // Choices, counts and switches reach a host as steps (a VST3 host reads isDiscrete).
    for (const char* id : { "historyLengthUnitsV2", "meterTypeV2", "loudnessTypeV2", "gainChangeWriteMode", "showStats" })
    {
        auto* parameter = hostParameter (processor, id);
        ASSERT_NE (parameter, nullptr) << id;
        EXPECT_TRUE (parameter->isDiscrete()) << id;
    }
    EXPECT_EQ (hostParameter (processor, "historyLengthUnitsV2")->getNumSteps(), 4);
    EXPECT_EQ (hostParameter (processor, "gainChangeWriteMode")->getNumSteps(), 3);

    // A float with a grid on a linear range tells its real step count (a host's step k / n is
    // then the grid's point k); the skewed input gain has no grid and keeps what a host sets.
    struct Grid
    {
        const char* id;
        int steps;
    };
    // For n steps, host value k / (n − 1) is grid point k. The readback within 1e-6 shows that
    // setting a grid point does not snap it to a neighbour. For example, bpm with 141 steps reads
    // 1/140 back unchanged.
    for (const auto& g : { Grid { "bpm", 141 }, Grid { "blockSizeMs", 3991 }, Grid { "historyLength", 436591 },
                           Grid { "targetMinLUFS", 7001 }, Grid { "shaderParam2", 1001 } })
    {
        auto* parameter = hostParameter (processor, g.id);
        ASSERT_NE (parameter, nullptr) << g.id;
        EXPECT_TRUE (parameter->isDiscrete()) << g.id;
        EXPECT_EQ (parameter->getNumSteps(), g.steps) << g.id;
        for (const int k : { 0, 1, g.steps / 3, g.steps - 2, g.steps - 1 })
        {
            const float step = (float) k / (float) (g.steps - 1);
            parameter->setValueNotifyingHost (step);
            EXPECT_NEAR (parameter->getValue(), step, 1.0e-6f) << g.id << " step " << k;
        }
    }
    // The calls go through the base interface, as a host makes them.
    auto& inputGainAsHost = static_cast<juce::AudioProcessorParameter&> (*inputGain);
    EXPECT_FALSE (inputGainAsHost.isDiscrete());
    for (const float v : { 0.1234567f, 0.5123f, 0.9f })
    {
        inputGainAsHost.setValueNotifyingHost (v);
        EXPECT_NEAR (inputGainAsHost.getValue(), v, 1.0e-6f);
        // The store receives exactly the denormalised value the host parameter holds, unrounded.
        EXPECT_EQ (processor.params.getFloat (PLUGIN_PARAM_FLOAT_INPUT_GAIN_V2), inputGain->get()) << v;
    }

    // Choices reach a host by name, and a host's text finds its choice.
    auto* meterType = hostParameter (processor, "meterTypeV2");
    EXPECT_EQ (meterType->getText (0.0f, 100), "Integrated (LUFS)");
    EXPECT_EQ (meterType->getText (1.0f, 100), "Crest (Peak - RMS)");
    EXPECT_FLOAT_EQ (meterType->getValueForText ("History Peak"), 0.2f);
    EXPECT_EQ (hostParameter (processor, "loudnessType")->getText (1.0f, 100), "Peak (Linked)");

    // Only values that have a host parameter are clamped. Block size units accept 0 to 2, and
    // block size has a floor of 32. Attack has no host parameter, so even 1e9 is stored as given.
    processor.params.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 5); // clamp record from publication: [0, 2]
    EXPECT_EQ (processor.params.getInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS), 2);
    processor.params.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, 10.0f); // 32 ... 2048
    EXPECT_EQ (processor.params.getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE), 32.0f);
    processor.params.setFloat (PLUGIN_PARAM_FLOAT_ATTACK, 1e9f); // not published: unclamped
    EXPECT_EQ (processor.params.getFloat (PLUGIN_PARAM_FLOAT_ATTACK), 1e9f);

    // The default comes from the host parameter when one exists. Otherwise, including for the
    // out-of-range index −3, the supplied fallback is returned.
    EXPECT_FLOAT_EQ (processor.getHostFloatDefault (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, -1.0f), 512.0f);
    EXPECT_EQ (processor.getHostFloatDefault (PLUGIN_PARAM_FLOAT_ATTACK, -1.0f), -1.0f);
    EXPECT_EQ (processor.getHostFloatDefault (-3, 7.0f), 7.0f);
}

TEST (PluginAudioProcessor, ValuesTravelBothWays)
{
    ClockedProcessor processor;
    setHostValue (processor, "bpm", 133.0f); // host -> store
    EXPECT_FLOAT_EQ (processor.params.getFloat (PLUGIN_PARAM_FLOAT_BPM), 133.0f);

    // The store-to-host direction also covers int and bool parameters, as the checks below show.
    processor.params.setFloat (PLUGIN_PARAM_FLOAT_BPM, 90.0f); // store -> host
    EXPECT_FLOAT_EQ (dynamic_cast<juce::AudioParameterFloat*> (hostParameter (processor, "bpm"))->get(), 90.0f);
    processor.params.setInt (PLUGIN_PARAM_INT_METER_TYPE_V2, 9);
    EXPECT_EQ (dynamic_cast<juce::AudioParameterInt*> (hostParameter (processor, "meterTypeV2"))->get(), 9);
    processor.params.setBool (PLUGIN_PARAM_BOOL_SHOW_STATS, true);
    EXPECT_TRUE (dynamic_cast<juce::AudioParameterBool*> (hostParameter (processor, "showStats"))->get());
}

TEST (PluginAudioProcessor, TreeAndUndoRecordOnlyUserChanges)
{
    ClockedProcessor processor;
    auto& tree = processor.getStateTree();

    // Engine meter write: reaches the host, never the tree or the undo history.
    processor.params.setFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, -3.0f);
    EXPECT_FLOAT_EQ (dynamic_cast<juce::AudioParameterFloat*> (hostParameter (processor, "gainReduction"))->get(), -3.0f);
    setHostValue (processor, "gainReduction", -6.0f);
    EXPECT_FALSE (tree.hasProperty ("gainReduction"));

    // A store change with tag 1 is relayed but not recorded.
    processor.params.setFloat (PLUGIN_PARAM_FLOAT_BPM, 100.0f, 1);
    EXPECT_FALSE (tree.hasProperty ("bpm"));
    EXPECT_FALSE (processor.undoManager.canUndo());

    // As the product does: the initial state in the tree, then a clean undo history.
    processor.writeValuesToTree();
    processor.undoManager.clearUndoHistory();

    // Host changes: 300 ms apart group, 600 ms later a new transaction.
    processor.nowMs = 10000;
    // The changes at 10000 ms and 10300 ms fall into one transaction, named after its first
    // change, bpm. The change at 10900 comes 600 ms after the last one and opens a second
    // transaction. Descriptions list the newest first.
    setHostValue (processor, "bpm", 110.0f);
    processor.nowMs = 10300;
    setHostValue (processor, "deltaX", 0.5f);
    processor.nowMs = 10900;
    setHostValue (processor, "bucketSize", 3.0f);
    EXPECT_EQ ((double) tree["bpm"], 110.0);
    const auto descriptions = processor.undoManager.getUndoDescriptions();
    ASSERT_EQ (descriptions.size(), 2);
    EXPECT_EQ (descriptions[0], hostParameter (processor, "bucketSize")->getName (64));
    EXPECT_EQ (descriptions[1], hostParameter (processor, "bpm")->getName (64));

    // Undo goes back through the tree to the host parameter and the store.
    EXPECT_TRUE (processor.undo());
    EXPECT_EQ (processor.lastTransactionMs.load(), 0u);
    EXPECT_FLOAT_EQ (processor.params.getFloat (PLUGIN_PARAM_FLOAT_BUCKET_SIZE), (float) PluginParams::getFloatInfo (PLUGIN_PARAM_FLOAT_BUCKET_SIZE).defaultValue);
    EXPECT_TRUE (processor.redo());
    EXPECT_FLOAT_EQ (processor.params.getFloat (PLUGIN_PARAM_FLOAT_BUCKET_SIZE), 3.0f);
    EXPECT_EQ (processor.lastTransactionMs.load(), 0u);
    // 11000 is only 100 ms after the last recorded change, yet it forms a third transaction,
    // because redo reset the grouping clock.
    processor.nowMs = 11000; // after redo the next change begins a new transaction even within 500 ms
    setHostValue (processor, "deltaY", 0.25f);
    EXPECT_EQ (processor.undoManager.getUndoDescriptions().size(), 3);
}

TEST (PluginAudioProcessor, RelayOnAnotherThreadDoesNotMuteThisThread)
{
    ClockedProcessor processor;
    auto* bpm = hostParameter (processor, "bpm");

    // Block a tag-1 relay on a worker inside the host notification, then make a user change
    // on the message thread: it must still be recorded.
    std::promise<void> relayEntered, releaseRelay;
    auto released = releaseRelay.get_future().share();
    // The listener blocks only calls off the message thread. The test's own host change therefore
    // passes through it, while the worker's relay stays parked inside the host notification.
    struct Blocker : juce::AudioProcessorParameter::Listener
    {
        std::promise<void>* entered;
        std::shared_future<void> release;
        void parameterValueChanged (int, float) override
        {
            if (juce::MessageManager::getInstance()->isThisTheMessageThread())
                return;
            entered->set_value();
            release.wait();
        }
        void parameterGestureChanged (int, bool) override {}
    } blocker;
    blocker.entered = &relayEntered;
    blocker.release = released;
    bpm->addListener (&blocker);

    // The worker's tag-1 change relays to the host without being recorded. Waiting for
    // relayEntered guarantees that the relay is still in progress during the message thread's
    // change.
    std::thread worker ([&] { processor.params.setFloat (PLUGIN_PARAM_FLOAT_BPM, 77.0f, 1); });
    relayEntered.get_future().wait();
    setHostValue (processor, "deltaX", 0.75f);
    releaseRelay.set_value();
    // The listener is removed only after the join, so the worker never calls back into a listener
    // that has gone.
    worker.join();
    bpm->removeListener (&blocker);

    EXPECT_TRUE (processor.getStateTree().hasProperty ("deltaX"));
    // The deltaX change is recorded while the other thread relays, so suppressing records during a
    // relay applies to the relaying thread only.
    EXPECT_FALSE (processor.getStateTree().hasProperty ("bpm"));
}

TEST (PluginAudioProcessor, StateBlockRoundTrip)
{
    ClockedProcessor source;
    source.params.setFloat (PLUGIN_PARAM_FLOAT_BPM, 99.0f);
    source.params.setInt (PLUGIN_PARAM_INT_RASTER_TYPE, 5);
    source.params.setBool (PLUGIN_PARAM_BOOL_MILK_MODE, true);
    source.width = 800;
    source.height = 500;
    juce::MemoryBlock block;
    source.getStateInformation (block);

    // Binary XML: "VC2!", 32-bit little-endian length, UTF-8 text, a terminating zero.
    ASSERT_GT (block.getSize(), 9u);
    const auto* bytes = static_cast<const unsigned char*> (block.getData());
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes, 4), "VC2!");
    // The length is assembled byte by byte as little-endian, independent of the host's byte order.
    // The top byte is widened first so that shifting it by 24 stays unsigned.
    const juce::uint32 length = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | ((juce::uint32) bytes[7] << 24);
    EXPECT_EQ (length + 9u, block.getSize());
    EXPECT_EQ (bytes[block.getSize() - 1], 0);
    EXPECT_TRUE (juce::String::fromUTF8 ((const char*) bytes + 8, (int) length).startsWith ("<?xml"));

    ClockedProcessor target;
    target.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (target.params.getFloat (PLUGIN_PARAM_FLOAT_BPM), 99.0f);
    EXPECT_EQ (target.params.getInt (PLUGIN_PARAM_INT_RASTER_TYPE), 5);
    EXPECT_TRUE (target.params.getBool (PLUGIN_PARAM_BOOL_MILK_MODE));
    EXPECT_EQ (target.width, 800);
    EXPECT_EQ (target.height, 500);

    // A foreign root changes nothing; a missing height keeps the previous one.
    juce::MemoryBlock foreign;
    juce::XmlElement other ("QivTest");
    other.setAttribute ("bpm", 10.0);
    other.setAttribute ("editorWidth", 300);
    juce::AudioProcessor::copyXmlToBinary (other, foreign);
    // A root element named other than QivLoudnessMeter is ignored whole, even though its attribute
    // names match.
    target.setStateInformation (foreign.getData(), (int) foreign.getSize());
    EXPECT_FLOAT_EQ (target.params.getFloat (PLUGIN_PARAM_FLOAT_BPM), 99.0f);
    EXPECT_EQ (target.width, 800);

    juce::MemoryBlock widthOnly;
    juce::XmlElement own ("QivLoudnessMeter");
    own.setAttribute ("editorWidth", 640);
    juce::AudioProcessor::copyXmlToBinary (own, widthOnly);
    // Attributes absent from the block keep their current values: only the width changes.
    target.setStateInformation (widthOnly.getData(), (int) widthOnly.getSize());
    EXPECT_EQ (target.width, 640);
    EXPECT_EQ (target.height, 500);

    const char garbage[] = "not a state";
    // Bytes that are not a state block leave everything as it was.
    target.setStateInformation (garbage, sizeof (garbage));
    EXPECT_EQ (target.width, 640);
}

//==============================================================================
namespace
{
// Writes the traits file for one build and parses it, returning the raw text through rawText.
// Attack is set to minus infinity to check how a non-finite value is written. The target folders
// do not exist beforehand, so the dump has to create them.
juce::var dumpAndParse (bool standalone, juce::File file, juce::String& rawText)
{
    std::optional<StandaloneScope> scope;
    if (standalone)
        scope.emplace();
    ClockedProcessor processor;
    processor.params.setFloat (PLUGIN_PARAM_FLOAT_ATTACK, -std::numeric_limits<float>::infinity());
    EXPECT_TRUE (dumpParameterTraits (processor.getParams(), processor, file.getFullPathName()));
    rawText = file.loadFileAsString();
    return juce::JSON::parse (rawText);
}

juce::var findRecord (const juce::var& list, const juce::String& id)
{
    // Searches linearly by the record's id. It returns a void var when no record matches.
    for (const auto& record : *list.getArray())
        if (record["id"].toString() == id)
            return record;
    return {};
}
} // namespace

TEST (PluginParameterTraits, DocumentPerBuild)
{
    // createTempFile only yields an unused path, which serves as a directory created by the dump
    // and removed at the end. The second pass overwrites the file of the first.
    const auto dir = juce::File::createTempFile ("traits");
    for (const bool standalone : { true, false })
    {
        juce::String raw;
        const auto file = dir.getChildFile ("nested/folder/traits.json");
        const auto doc = dumpAndParse (standalone, file, raw);
        ASSERT_TRUE (doc.isObject());

        EXPECT_TRUE (raw.endsWith ("\r\n"));
        // The whole document is one line, ended by CRLF.
        EXPECT_EQ (raw.trimEnd().indexOfChar ('\n'), -1); // one line

        auto* root = doc.getDynamicObject();
        const juce::StringArray expectedKeys { "version", "pluginName", "pluginShortName", "generatedAtUtc", "floatEnumCount",
                                               "floatSupportedCount", "floatParams", "intEnumCount", "intSupportedCount",
                                               "intParams", "boolEnumCount", "boolSupportedCount", "boolParams" };
        juce::StringArray keys;
        for (const auto& p : root->getProperties())
            keys.add (p.name.toString());
        // The keys must appear in exactly this order.
        EXPECT_EQ (keys, expectedKeys);

        EXPECT_EQ ((int) doc["floatSupportedCount"], standalone ? 49 : 50);
        EXPECT_EQ ((int) doc["intSupportedCount"], standalone ? 14 : 15);
        EXPECT_EQ ((int) doc["boolSupportedCount"], standalone ? 30 : 32);
        // The lists hold every parameter of the store in both builds. Only the supported counts
        // differ.
        EXPECT_EQ (doc["floatParams"].size(), 207);
        EXPECT_EQ (doc["intParams"].size(), 74);
        EXPECT_EQ (doc["boolParams"].size(), 87);

        const auto gr = findRecord (doc["floatParams"], "gainReduction");
        EXPECT_EQ ((int) gr["parameterCategory"], 131074);
        EXPECT_EQ (gr["parameterCategoryName"].toString(), "compressorLimiterGainReductionMeter");
        EXPECT_TRUE ((bool) gr["parameterMeterCategory"]);
        EXPECT_FALSE ((bool) gr["parameterAutomatable"]);

        const auto ig = findRecord (doc["floatParams"], "inputGainV2");
        EXPECT_DOUBLE_EQ ((double) ig["parameterSkew"], 0.5);
        EXPECT_TRUE ((bool) ig["parameterSymmetricSkew"]);
        EXPECT_EQ (ig["parameterCategoryName"].toString(), "inputGain");

        // The float list is indexed by the store's enum index. Attack has no host parameter, so
        // its record carries only five properties, and its minus infinity is written as the string
        // "-inf".
        const auto attack = doc["floatParams"][PLUGIN_PARAM_FLOAT_ATTACK];
        EXPECT_EQ (attack.getDynamicObject()->getProperties().size(), 5);
        EXPECT_FALSE ((bool) attack["supported"]);
        EXPECT_EQ (attack["cachedValue"].toString(), "-inf");

        const auto blockSize = doc["floatParams"][PLUGIN_PARAM_FLOAT_BLOCK_SIZE];
        EXPECT_TRUE ((bool) blockSize["latency"]);
        EXPECT_TRUE ((bool) blockSize["latencyDeferred"]);
        EXPECT_DOUBLE_EQ ((double) blockSize["defaultValue"], 512.0);
        const auto units = findRecord (doc["intParams"], "blockSizeUnits");
        EXPECT_EQ ((int) units["parameterMax"], 2);
        EXPECT_EQ ((int) units["defaultValue"], 1);
        EXPECT_TRUE (doc["generatedAtUtc"].toString().containsChar ('T'));
    }
    dir.deleteRecursively();
}

TEST (PluginParameterTraits, DefaultFileNameInTheWorkingDirectory)
{
    const auto dir = juce::File::createTempFile ("traits-cwd");
    dir.createDirectory();
    const auto previous = juce::File::getCurrentWorkingDirectory();
    dir.setAsCurrentWorkingDirectory();
    ClockedProcessor processor;
    // An empty path writes a default file name into the working directory.
    EXPECT_TRUE (dumpParameterTraits (processor.getParams(), processor, {}));
    EXPECT_TRUE (dir.getChildFile ("QivLoudnessMeter-param-traits.json").existsAsFile());
    EXPECT_TRUE (dumpParameterTraits (processor.getParams(), processor, "sub/x.json")); // relative to the working directory
    EXPECT_TRUE (dir.getChildFile ("sub/x.json").existsAsFile());
    // The previous working directory is restored before the folder is deleted, so the process is
    // not left inside a removed directory.
    previous.setAsCurrentWorkingDirectory();
    dir.deleteRecursively();

    // A path whose folders cannot be created makes the dump return false.
    EXPECT_FALSE (dumpParameterTraits (processor.getParams(), processor, "/proc/qiv-no-such/x.json"));
}
