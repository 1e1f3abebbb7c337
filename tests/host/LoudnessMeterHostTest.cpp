// Loads the built VST3 bundle through JUCE's VST3 hosting, as a host would: checks the plug-in's
// identity and parameters, runs a few seconds of noise through it and round-trips its state.
// With "--unit-tests" (and "--test-junit-path") on its own command line, which the plug-in reads
// as its host's, it checks instead that the editor runs the built-in self tests.
// Usage: qiv_vst3_host_test <path of the plug-in's .so inside the bundle> [self-test options]
#include <common/params/PluginParams.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <iostream>
#include <map>
#include <random>

namespace
{
int failures = 0;

void check (bool condition, const juce::String& what)
{
    if (! condition)
    {
        ++failures;
        std::cerr << "FAILED: " << what << "\n";
    }
}

/** The VST3 wrapper's parameter id of a JUCE parameter id. */
juce::String vst3Id (const char* id)
{
    auto hash = (juce::uint32) juce::String (id).hashCode();
    hash &= 0x7fffffffu;
    return juce::String (hash);
}

struct Expected
{
    juce::String name;
    int steps = 0; ///< the step count a host sees: 0 for a continuous parameter
    bool found = false;
};

std::map<juce::String, Expected> expectedParameters()
{
    std::map<juce::String, Expected> expected;
    for (int i = 0; i < PluginParams::getNumFloatParams(); ++i)
        if (PluginParams::getFloatInfo (i).isHost)
            expected[vst3Id (PluginParams::getFloatParamId (i))] = { juce::String::fromUTF8 (PluginParams::getFloatParamName (i)), 0 };
    for (int i = 0; i < PluginParams::getNumIntParams(); ++i)
        if (PluginParams::getIntInfo (i).isHost)
            expected[vst3Id (PluginParams::getIntParamId (i))] = { juce::String::fromUTF8 (PluginParams::getIntParamName (i)),
                                                                   PluginParams::getIntInfo (i).hostMax + 1 };
    for (int i = 0; i < PluginParams::getNumBoolParams(); ++i)
        if (PluginParams::getBoolInfo (i).isHost)
            expected[vst3Id (PluginParams::getBoolParamId (i))] = { juce::String::fromUTF8 (PluginParams::getBoolParamName (i)), 2 };
    return expected;
}

std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormat& format, const juce::PluginDescription& description)
{
    juce::String error;
    juce::AudioPluginFormatManager manager;
    manager.addFormat (new juce::VST3PluginFormat());
    auto instance = manager.createPluginInstance (description, 48000.0, 512, error);
    check (instance != nullptr, "instance created: " + error);
    juce::ignoreUnused (format);
    return instance;
}

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& vstId)
{
    for (auto* p : plugin.getParameters())
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p); withId != nullptr && withId->getParameterID() == vstId)
            return p;
    return nullptr;
}

void checkParameters (juce::AudioPluginInstance& plugin)
{
    auto expected = expectedParameters();
    check (expected.size() == 97, "97 host parameters in the catalogue, got " + juce::String ((int) expected.size()));

    int extra = 0;
    for (auto* parameter : plugin.getParameters())
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);
        check (hosted != nullptr, "hosted parameter");
        if (hosted == nullptr)
            continue;
        auto it = expected.find (hosted->getParameterID());
        if (it == expected.end())
        {
            // The VST3 wrapper adds its own bypass and program parameters.
            const auto name = parameter->getName (100);
            check (name == "Bypass" || name == "Program", "unexpected parameter " + name);
            ++extra;
            continue;
        }
        check (! it->second.found, "parameter listed twice: " + it->second.name);
        it->second.found = true;
        check (parameter->getName (1000) == it->second.name,
               "name of " + it->second.name + ": " + parameter->getName (1000));
        // Choices, counts and switches carry their steps to the host.
        check (parameter->isDiscrete() == (it->second.steps > 0), "discrete: " + it->second.name);
        if (it->second.steps > 0)
            check (parameter->getNumSteps() == it->second.steps,
                   "steps of " + it->second.name + ": " + juce::String (parameter->getNumSteps()));
    }
    for (const auto& [id, e] : expected)
        check (e.found, "parameter missing: " + e.name);
    check (extra <= 2, "at most two wrapper parameters");
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;
    return true;
}

void checkProcessing (juce::AudioPluginInstance& plugin)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    plugin.enableAllBuses();
    plugin.prepareToPlay (rate, block);
    const int channels = std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    check (plugin.getTotalNumInputChannels() == 4, "stereo input and stereo side-chain: "
                                                       + juce::String (plugin.getTotalNumInputChannels()));
    check (plugin.getTotalNumOutputChannels() == 2, "stereo output");

    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    std::mt19937 rng (42);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    bool heard = false;
    for (int b = 0; b < (int) (5 * rate) / block; ++b)
    {
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, noise (rng));
        plugin.processBlock (buffer, midi);
        check (allFinite (buffer), "finite output in block " + juce::String (b));
        heard = heard || buffer.getMagnitude (0, 0, block) > 0.0f;
    }
    check (heard, "the input comes out after the latency");
    check (plugin.getLatencySamples() >= 0, "latency reported");
    plugin.releaseResources();
}

/** The first sample at which an impulse at stream position `at` comes out, over enough blocks. */
int impulseArrival (juce::AudioPluginInstance& plugin, int block, int at, int span)
{
    const int channels = std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, block);
    juce::MidiBuffer midi;
    for (int start = 0; start < span; start += block)
    {
        buffer.clear();
        if (at >= start && at < start + block)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c, at - start, 1.0f);
        plugin.processBlock (buffer, midi);
        for (int i = 0; i < block; ++i)
            if (buffer.getSample (0, i) != 0.0f)
                return buffer.getSample (0, i) == 1.0f && buffer.getSample (1, i) == 1.0f ? start + i : -2;
    }
    return -1;
}

// The reported latency is the delay of the output at every block size and rate, bypassed or not,
// measured (editor open) or passed through (editor closed).
void checkLatency (juce::AudioPluginInstance& plugin)
{
    auto* bypass = plugin.getBypassParameter();
    check (bypass != nullptr, "the wrapper's bypass parameter");
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    for (const bool editorOpen : { false, true })
    {
        if (editorOpen)
            editor.reset (plugin.createEditorIfNeeded());
        for (const double rate : { 44100.0, 48000.0 })
            for (const int block : { 64, 512, 1024, 4096 })
                for (const bool bypassed : { false, true })
                {
                    plugin.releaseResources();
                    plugin.prepareToPlay (rate, block);
                    if (bypass != nullptr)
                        bypass->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
                    const int latency = plugin.getLatencySamples();
                    const int at = block + 37;
                    const int arrival = impulseArrival (plugin, block, at, at + latency + 3 * block);
                    const auto what = juce::String (rate) + " Hz, " + juce::String (block) + "-sample blocks"
                                    + (bypassed ? ", bypassed" : "") + (editorOpen ? ", editor open" : "");
                    check (arrival == at + latency, "impulse at the reported latency " + juce::String (latency) + ", "
                                                        + what + ": arrived at " + juce::String (arrival - at));
                    check (latency == 0, "no latency at the defaults, " + what);
                }
    }
    if (bypass != nullptr)
        bypass->setValueNotifyingHost (0.0f);
    if (editor != nullptr)
        plugin.editorBeingDeleted (editor.get());
    editor.reset();
    plugin.releaseResources();
}

void checkState (juce::AudioPluginInstance& plugin, const juce::PluginDescription& description, juce::AudioPluginFormat& format)
{
    auto* momentary = findParameter (plugin, vst3Id ("momentaryWindowMs"));
    auto* historyUnits = findParameter (plugin, vst3Id ("historyLengthUnitsV2"));
    auto* showStats = findParameter (plugin, vst3Id ("showStats"));
    check (momentary != nullptr && historyUnits != nullptr && showStats != nullptr, "parameters found by id");
    if (momentary == nullptr || historyUnits == nullptr || showStats == nullptr)
        return;

    momentary->setValueNotifyingHost (0.25f);
    historyUnits->setValueNotifyingHost (1.0f);
    showStats->setValueNotifyingHost (showStats->getValue() < 0.5f ? 1.0f : 0.0f);
    const float m = momentary->getValue(), h = historyUnits->getValue(), s = showStats->getValue();

    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    check (state.getSize() > 9 && std::memcmp (state.getData(), "VC2!", 4) == 0, "state block in the binary XML wrapper");

    // Into a fresh instance.
    auto second = load (format, description);
    if (second == nullptr)
        return;
    second->setStateInformation (state.getData(), (int) state.getSize());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    auto* m2 = findParameter (*second, vst3Id ("momentaryWindowMs"));
    auto* h2 = findParameter (*second, vst3Id ("historyLengthUnitsV2"));
    auto* s2 = findParameter (*second, vst3Id ("showStats"));
    check (m2 != nullptr && std::abs (m2->getValue() - m) < 1.0e-4f, "momentary window restored");
    check (h2 != nullptr && std::abs (h2->getValue() - h) < 1.0e-4f, "history units restored");
    check (s2 != nullptr && std::abs (s2->getValue() - s) < 1.0e-4f, "show stats restored");

    // get -> set -> get is byte-identical through the host, also after the host has run blocks
    // (it hands its parameter values to the processor with the first block after a load).
    juce::MemoryBlock again;
    second->getStateInformation (again);
    check (again == state, "state byte-identical after a load into a fresh instance");
    second->prepareToPlay (48000.0, 512);
    {
        juce::AudioBuffer<float> buffer (std::max (second->getTotalNumInputChannels(), second->getTotalNumOutputChannels()), 512);
        juce::MidiBuffer midi;
        for (int b = 0; b < 8; ++b)
        {
            buffer.clear();
            second->processBlock (buffer, midi);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
    }
    second->releaseResources();
    juce::MemoryBlock afterBlocks;
    second->getStateInformation (afterBlocks);
    check (afterBlocks == state, "state byte-identical after the host ran blocks");

    // Every parameter equal after the round trip.
    const auto& a = plugin.getParameters();
    const auto& b = second->getParameters();
    check (a.size() == b.size(), "same parameter count");
    for (int i = 0; i < std::min (a.size(), b.size()); ++i)
        check (std::abs (a[i]->getValue() - b[i]->getValue()) < 1.0e-4f, "parameter " + a[i]->getName (100) + " equal after load");
}
/** The editor shows the self-test table and runs the tests: the report the options ask for
    appears and lists only passed tests. */
void checkSelfTests (juce::AudioPluginInstance& plugin, const juce::File& report)
{
    check (report != juce::File(), "--test-junit-path given with --unit-tests");
    report.deleteFile();
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
    check (editor != nullptr, "an editor in a --unit-tests run");
    const auto start = juce::Time::getMillisecondCounter();
    while (! report.loadFileAsString().contains ("</testsuites>") && juce::Time::getMillisecondCounter() - start < 60000)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    const auto text = report.loadFileAsString();
    check (text.contains ("<testsuites") && ! text.contains ("tests=\"0\"") && ! text.contains ("<failure"),
           "the self-test report lists passed tests only:\n" + text);
    if (editor != nullptr)
        plugin.editorBeingDeleted (editor.get());
    editor.reset();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: qiv_vst3_host_test <plug-in .so inside the bundle>\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;

    // The bundle is three folders above the library: X.vst3/Contents/<arch>/X.so
    const auto bundle = juce::File (juce::String::fromUTF8 (argv[1])).getParentDirectory().getParentDirectory().getParentDirectory();
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    check (found.size() == 1, "one plug-in in " + bundle.getFullPathName());
    if (found.isEmpty())
        return 1;

    const auto& description = *found[0];
    check (description.name == "Qiv Loudness Meter", "name: " + description.name);
    check (description.manufacturerName == "Qiv Software", "manufacturer: " + description.manufacturerName);
    check (description.version == QIV_EXPECTED_VERSION, "version: " + description.version);
    check (description.category.contains ("Dynamics") && description.category.contains ("Mastering"),
           "category: " + description.category);
    check (! description.isInstrument, "an effect");

    {
        auto plugin = load (format, description);
        if (plugin == nullptr)
            return 1;
        const juce::ArgumentList arguments (argc, argv);
        if (arguments.containsOption ("--unit-tests"))
        {
            checkSelfTests (*plugin, juce::File (arguments.getValueForOption ("--test-junit-path")));
        }
        else
        {
            checkParameters (*plugin);
            checkProcessing (*plugin);
            checkLatency (*plugin);
            checkState (*plugin, description, format);
        }
    }

    if (failures == 0)
        std::cout << "VST3 host test passed\n";
    return failures == 0 ? 0 : 1;
}
