// Loads the built VST3 bundle through JUCE's VST3 hosting, as a host would: checks the plug-in's
// identity and parameters, runs a few seconds of noise through it and round-trips its state.
// With "--unit-tests" (and "--test-junit-path") on its own command line, which the plug-in reads
// as its host's, it checks instead that the editor runs the built-in self tests; adding
// "--crash-on-a-fresh-thread", that the self tests' crash handler, on a host thread that never
// ran the plug-in's code, writes its line without allocating.
// Usage: qiv_vst3_host_test <path of the plug-in's .so inside the bundle> [self-test options]
#include <common/params/PluginParams.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>

#include "MessageLoopWaits.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

// A signal handler must not allocate: a crash inside the allocator would deadlock it. A thread's
// first access to a dynamic-TLS variable of a shared object (the plug-in's) allocates the
// variable's block through __tls_get_addr and malloc. This program's malloc counts the calls a
// thread makes once it has set countingAllocations; the dynamic linker allocates through it too.
// (A sanitizer brings an allocator of its own: no count there.)
#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
#define QIV_COUNTS_ALLOCATIONS 1
namespace
{
thread_local bool countingAllocations = false;
thread_local int allocationsCounted = 0;
} // namespace

extern "C" void* __libc_malloc (std::size_t size);
extern "C" void* __libc_calloc (std::size_t count, std::size_t size);
extern "C" void* __libc_realloc (void* block, std::size_t size);

extern "C" void* malloc (std::size_t size) noexcept
{
    if (countingAllocations)
        ++allocationsCounted;
    return __libc_malloc (size);
}

extern "C" void* calloc (std::size_t count, std::size_t size) noexcept
{
    if (countingAllocations)
        ++allocationsCounted;
    return __libc_calloc (count, size);
}

extern "C" void* realloc (void* block, std::size_t size) noexcept
{
    if (countingAllocations)
        ++allocationsCounted;
    return __libc_realloc (block, size);
}
#endif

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
    // A float with a grid on a linear range tells its step count; the skewed input gain has none.
    for (int i = 0; i < PluginParams::getNumFloatParams(); ++i)
        if (const auto& info = PluginParams::getFloatInfo (i); info.isHost)
        {
            const bool grid = info.hostStep > 0.0f && (info.flags & PluginParamCatalogue::symmetricSkew) == 0;
            expected[vst3Id (PluginParams::getFloatParamId (i))] = {
                juce::String::fromUTF8 (PluginParams::getFloatParamName (i)),
                grid ? juce::roundToInt ((info.hostMax - info.hostMin) / info.hostStep) + 1 : 0
            };
        }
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

// Every choice reaches the host by name: the value text of each step of a discrete parameter
// with more than two steps is a name, not a number, and the host's text finds its step again.
void checkValueNames (juce::AudioPluginInstance& plugin)
{
    int named = 0;
    for (int i = 0; i < PluginParams::getNumIntParams(); ++i)
    {
        const auto& info = PluginParams::getIntInfo (i);
        auto* parameter = info.isHost ? findParameter (plugin, vst3Id (PluginParams::getIntParamId (i))) : nullptr;
        if (parameter == nullptr || info.hostMax < 2)
            continue;
        const int steps = parameter->getNumSteps();
        check (parameter->isDiscrete() && steps == info.hostMax + 1, parameter->getName (100) + ": steps");
        for (int k = 0; k < steps; ++k)
        {
            const float value = (float) k / (float) (steps - 1);
            const auto text = parameter->getText (value, 100);
            const auto what = parameter->getName (100) + " step " + juce::String (k) + ": \"" + text + "\"";
            check (text.isNotEmpty() && ! text.containsOnly ("-0123456789."), "named " + what);
            check (std::abs (parameter->getValueForText (text) - value) < 1.0e-4f, "text finds its step, " + what);
        }
        ++named;
    }
    check (named == 13, "13 choice parameters named, got " + juce::String (named));
}

// The edit controller as a VST3 host reads it through the module's own interfaces: every int
// parameter, a choice, is a list with a name at each step (a host shows a menu); no float or
// switch is one.
void checkListsAsTheHostReadsThem (const char* library)
{
    using namespace Steinberg;
    void* module = dlopen (library, RTLD_NOW | RTLD_LOCAL);
    check (module != nullptr, "module opened");
    if (module == nullptr)
        return;
    auto* enter = reinterpret_cast<bool (*) (void*)> (dlsym (module, "ModuleEntry"));
    auto* leave = reinterpret_cast<bool (*)()> (dlsym (module, "ModuleExit"));
    auto* entry = reinterpret_cast<IPluginFactory*(PLUGIN_API*) ()> (dlsym (module, "GetPluginFactory"));
    check (enter != nullptr && leave != nullptr && entry != nullptr && enter (module), "module entered");
    IPluginFactory* factory = entry != nullptr ? entry() : nullptr;
    check (factory != nullptr, "factory");

    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    for (int32 i = 0; factory != nullptr && i < factory->countClasses(); ++i)
    {
        PClassInfo info;
        if (factory->getClassInfo (i, &info) != kResultOk)
            continue;
        if (std::strcmp (info.category, kVstAudioEffectClass) == 0)
            factory->createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component));
        else if (std::strcmp (info.category, kVstComponentControllerClass) == 0)
            factory->createInstance (info.cid, Vst::IEditController::iid, reinterpret_cast<void**> (&controller));
    }
    check (component != nullptr && controller != nullptr, "component and edit controller made");

    std::map<Vst::ParamID, int> ints; // id -> host maximum
    for (int i = 0; i < PluginParams::getNumIntParams(); ++i)
        if (PluginParams::getIntInfo (i).isHost)
            ints[(Vst::ParamID) vst3Id (PluginParams::getIntParamId (i)).getLargeIntValue()] = PluginParams::getIntInfo (i).hostMax;

    if (component != nullptr && controller != nullptr)
    {
        component->initialize (nullptr);
        controller->initialize (nullptr);
        Vst::IConnectionPoint* componentPoint = nullptr;
        Vst::IConnectionPoint* controllerPoint = nullptr;
        component->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&componentPoint));
        controller->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&controllerPoint));
        check (componentPoint != nullptr && controllerPoint != nullptr, "connection points");
        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            componentPoint->connect (controllerPoint);
            controllerPoint->connect (componentPoint);
        }

        int lists = 0, intsSeen = 0;
        for (int32 i = 0; i < controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            if (controller->getParameterInfo (i, info) != kResultOk)
                continue;
            const auto title = juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (info.title)));
            const bool list = (info.flags & Vst::ParameterInfo::kIsList) != 0;
            lists += list ? 1 : 0;
            const auto known = ints.find (info.id & 0x7fffffffu);
            if (known == ints.end())
            {
                check (! list, title + ": not a list");
                continue;
            }
            ++intsSeen;
            check (list && info.stepCount == known->second, title + ": a list of " + juce::String (known->second + 1) + " values, told "
                                                                + juce::String (info.stepCount) + " steps");
            for (int k = 0; known->second >= 2 && k <= info.stepCount; ++k)
            {
                Vst::String128 text {};
                controller->getParamStringByValue (info.id, (double) k / (double) info.stepCount, text);
                const auto name = juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
                check (name.isNotEmpty() && ! name.containsOnly ("-0123456789."), title + " step " + juce::String (k) + ": \"" + name + "\"");
            }
        }
        check (intsSeen == (int) ints.size() && lists == intsSeen,
               "every int parameter a list: " + juce::String (lists) + " lists, " + juce::String (intsSeen) + " of "
                   + juce::String ((int) ints.size()) + " ints seen");

        if (componentPoint != nullptr && controllerPoint != nullptr)
        {
            controllerPoint->disconnect (componentPoint);
            componentPoint->disconnect (controllerPoint);
        }
        if (componentPoint != nullptr)
            componentPoint->release();
        if (controllerPoint != nullptr)
            controllerPoint->release();
        controller->terminate();
        component->terminate();
    }
    if (controller != nullptr)
        controller->release();
    if (component != nullptr)
        component->release();
    if (factory != nullptr)
        factory->release();
    if (leave != nullptr)
        leave();
    dlclose (module);
}

// The host's side of a mono track as Ardour 7.3 runs it: every bus active at the plug-in's
// default width, a stereo input and a mono output asked for (the track's one output channel),
// the request's answer and the plug-in's own arrangement never read, and both main buses then
// processed with their two channels, the signal in the first. The plug-in keeps the buses the
// host processes with, and the first channel passes through in place.
void checkNarrowOutputRequest (const char* library)
{
    using namespace Steinberg;
    void* module = dlopen (library, RTLD_NOW | RTLD_LOCAL);
    auto* enter = module != nullptr ? reinterpret_cast<bool (*) (void*)> (dlsym (module, "ModuleEntry")) : nullptr;
    auto* leave = module != nullptr ? reinterpret_cast<bool (*)()> (dlsym (module, "ModuleExit")) : nullptr;
    auto* entry = module != nullptr ? reinterpret_cast<IPluginFactory*(PLUGIN_API*) ()> (dlsym (module, "GetPluginFactory")) : nullptr;
    check (enter != nullptr && leave != nullptr && entry != nullptr && enter (module), "module entered for the narrow output request");
    IPluginFactory* factory = entry != nullptr ? entry() : nullptr;
    Vst::IComponent* component = nullptr;
    for (int32 i = 0; factory != nullptr && i < factory->countClasses(); ++i)
        if (PClassInfo info; factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            factory->createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&component));
    Vst::IAudioProcessor* processor = nullptr;
    if (component != nullptr)
    {
        component->initialize (nullptr);
        component->queryInterface (Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor));
    }
    check (processor != nullptr, "component and audio processor made");
    if (processor != nullptr)
    {
        constexpr int32 block = 1024;
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, block, 48000.0 };
        processor->setupProcessing (setup);
        const int32 inputBuses = component->getBusCount (Vst::kAudio, Vst::kInput);
        check (inputBuses == 2 && component->getBusCount (Vst::kAudio, Vst::kOutput) == 1, "main input, side-chain and main output");
        for (int32 i = 0; i < inputBuses; ++i)
            component->activateBus (Vst::kAudio, Vst::kInput, i, true);
        component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
        Vst::SpeakerArrangement inputs[] = { Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo };
        Vst::SpeakerArrangement outputs[] = { Vst::SpeakerArr::kMono };
        processor->setBusArrangements (inputs, 2, outputs, 1);
        component->setActive (true);
        processor->setProcessing (true);

        std::vector<std::vector<float>> channels (6, std::vector<float> (block));
        float* in[] = { channels[0].data(), channels[1].data() };
        float* side[] = { channels[2].data(), channels[3].data() };
        float* out[] = { channels[4].data(), channels[5].data() };
        Vst::AudioBusBuffers inputBuffers[2] {}, outputBuffer {};
        inputBuffers[0].numChannels = 2;
        inputBuffers[0].channelBuffers32 = in;
        inputBuffers[1].numChannels = 2;
        inputBuffers[1].channelBuffers32 = side;
        outputBuffer.numChannels = 2;
        outputBuffer.channelBuffers32 = out;
        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = block;
        data.numInputs = 2;
        data.numOutputs = 1;
        data.inputs = inputBuffers;
        data.outputs = &outputBuffer;

        bool inPlace = true, heard = false;
        for (int b = 0; b < 8; ++b)
        {
            for (int i = 0; i < block; ++i)
                channels[0][(size_t) i] = 0.3f * std::sin (0.05f * (float) (b * block + i));
            for (size_t c = 1; c < channels.size(); ++c)
                std::fill (channels[c].begin(), channels[c].end(), c == 4 ? 1.0f : 0.0f);
            processor->process (data);
            inPlace = inPlace && channels[4] == channels[0] && channels[5] == channels[1];
            heard = heard || std::any_of (channels[4].begin(), channels[4].end(), [] (float v) { return v != 0.0f; });
        }
        Vst::SpeakerArrangement input = 0, output = 0;
        processor->getBusArrangement (Vst::kInput, 0, input);
        processor->getBusArrangement (Vst::kOutput, 0, output);
        check (input == Vst::SpeakerArr::kStereo && output == Vst::SpeakerArr::kStereo,
               "a stereo input with a mono output asked for: both main buses stay stereo, as the host processes them");
        check (heard && inPlace, "a stereo input with a mono output asked for: the first channel passes through in place");

        processor->setProcessing (false);
        component->setActive (false);
        processor->release();
    }
    if (component != nullptr)
    {
        component->terminate();
        component->release();
    }
    if (factory != nullptr)
        factory->release();
    if (leave != nullptr)
        leave();
    if (module != nullptr)
        dlclose (module);
}

// A float set off its grid by the host: either the host was told the grid (a step count), or
// the plug-in keeps the value, and its state holds it for the next instance.
void checkOffGridFloats (juce::AudioPluginInstance& plugin, const juce::PluginDescription& description,
                         juce::AudioPluginFormat& format)
{
    std::vector<std::pair<juce::AudioProcessorParameter*, float>> continuous;
    int gridded = 0;
    for (auto* parameter : plugin.getParameters())
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter);
        if (hosted == nullptr || ! parameter->isAutomatable() || parameter->getNumSteps() <= 2)
            continue;
        if (parameter->isDiscrete())
        {
            ++gridded; // told: the host's steps are the grid
            continue;
        }
        const float offGrid = 0.4321f;
        parameter->setValueNotifyingHost (offGrid);
        check (parameter->getValue() == offGrid, parameter->getName (100) + ": the host reads back " + juce::String (parameter->getValue(), 9));
        continuous.emplace_back (parameter, offGrid);
    }
    check (gridded > 0 && continuous.size() == 1, "the floats tell their grids, the input gain alone has none: "
                                                      + juce::String (gridded) + " told, " + juce::String ((int) continuous.size()) + " continuous");

    // The plug-in holds the value: its state carries it to another instance.
    juce::AudioBuffer<float> buffer (std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), 64);
    juce::MidiBuffer midi;
    plugin.prepareToPlay (48000.0, 64);
    buffer.clear();
    plugin.processBlock (buffer, midi); // the host hands its changes over with a block
    plugin.releaseResources();
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    auto second = load (format, description);
    if (second == nullptr)
        return;
    second->setStateInformation (state.getData(), (int) state.getSize());
    qiv::test::waitUntil ([&] {
        for (const auto& [parameter, value] : continuous)
        {
            auto* again = findParameter (*second, dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter)->getParameterID());
            if (again == nullptr || std::abs (again->getValue() - value) > 1.0e-6f)
                return false;
        }
        return true;
    });
    for (const auto& [parameter, value] : continuous)
    {
        auto* again = findParameter (*second, dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter)->getParameterID());
        check (again != nullptr && std::abs (again->getValue() - value) <= 1.0e-6f,
               parameter->getName (100) + " through the state: " + juce::String (again != nullptr ? again->getValue() : -1.0f, 9));
    }
    for (const auto& [parameter, value] : continuous)
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
}

// Surround and mono tracks: one instance takes the host's layout on its main buses and passes
// every channel through in place (the reported latency is 0 at the defaults).
void checkLayouts (const juce::PluginDescription& description, juce::AudioPluginFormat& format)
{
    using Set = juce::AudioChannelSet;
    for (const auto& layout : { Set::mono(), Set::create5point1(), Set::create7point1point4() })
    {
        auto plugin = load (format, description);
        if (plugin == nullptr)
            return;
        auto buses = plugin->getBusesLayout();
        buses.inputBuses.getReference (0) = layout;
        buses.outputBuses.getReference (0) = layout;
        const auto name = layout.getDescription();
        check (plugin->setBusesLayout (buses), name + " accepted");
        check (plugin->getChannelLayoutOfBus (true, 0) == layout && plugin->getChannelLayoutOfBus (false, 0) == layout,
               name + " on both main buses");
        plugin->prepareToPlay (48000.0, 512);
        juce::AudioBuffer<float> buffer (std::max (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), 512);
        juce::MidiBuffer midi;
        bool inPlace = true;
        for (int b = 0; b < 8; ++b)
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (c, i, 0.01f * (float) (c + 1) * std::sin (0.001f * (float) (b * 512 + i) * (float) (c + 3)));
            juce::AudioBuffer<float> input;
            input.makeCopyOf (buffer);
            plugin->processBlock (buffer, midi);
            for (int c = 0; c < layout.size(); ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    inPlace = inPlace && buffer.getSample (c, i) == input.getSample (c, i);
        }
        check (plugin->getLatencySamples() == 0 && inPlace, name + ": every channel passes through in place");
        plugin->releaseResources();
    }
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

/** Block `b` of a 1 kHz sine at 0.1 and 48 kHz on every channel. */
void fillSine (juce::AudioBuffer<float>& buffer, int b)
{
    const int block = buffer.getNumSamples();
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < block; ++i)
            buffer.setSample (c, i, (float) (0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (b * block + i) / 48000.0)));
}

/** Runs `blocks` blocks of a 1 kHz sine at 0.1 from its start through a freshly prepared plug-in
    and returns its first output channel from block `from` on. */
std::vector<float> sineOutput (juce::AudioPluginInstance& plugin, int blocks, int from)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    plugin.releaseResources();
    plugin.prepareToPlay (rate, block);
    juce::AudioBuffer<float> buffer (std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), block);
    juce::MidiBuffer midi;
    std::vector<float> output;
    for (int b = 0; b < blocks; ++b)
    {
        fillSine (buffer, b);
        plugin.processBlock (buffer, midi);
        if (b >= from)
            output.insert (output.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
    }
    plugin.releaseResources();
    return output;
}

// The input gain reaches the output whether or not an editor is open (the meter measures only
// while one is): the same input and settings give the same output.
void checkInputGainWithAndWithoutEditor (juce::AudioPluginInstance& plugin)
{
    auto* inputGain = findParameter (plugin, vst3Id ("inputGainV2"));
    check (inputGain != nullptr, "the input gain parameter");
    if (inputGain == nullptr)
        return;
    inputGain->setValueNotifyingHost (inputGain->getValueForText ("6"));
    check (std::abs (inputGain->getText (inputGain->getValue(), 100).getFloatValue() - 6.0f) < 0.01f,
           "the input gain at +6 dB: " + inputGain->getText (inputGain->getValue(), 100));

    std::vector<float> outputs[2];
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    for (const bool editorOpen : { false, true })
    {
        if (editorOpen)
            editor.reset (plugin.createEditorIfNeeded());
        outputs[editorOpen ? 1 : 0] = sineOutput (plugin, 40, 8);
    }
    if (editor != nullptr)
        plugin.editorBeingDeleted (editor.get());
    editor.reset();
    inputGain->setValueNotifyingHost (inputGain->getDefaultValue());

    // The input's RMS is 0.1 / sqrt (2); +6 dB is 10^(6/20) times that.
    for (const bool editorOpen : { false, true })
    {
        const auto& out = outputs[editorOpen ? 1 : 0];
        double sum = 0.0;
        for (const float v : out)
            sum += (double) v * v;
        const double gainDb = 20.0 * std::log10 (std::sqrt (sum / (double) std::max<std::size_t> (1, out.size())) * std::sqrt (2.0) / 0.1);
        check (std::abs (gainDb - 6.0) < 0.01, juce::String ("output at +6 dB with the editor ") + (editorOpen ? "open" : "closed") + ": "
                                                   + juce::String (gainDb, 2) + " dB");
    }
    bool same = outputs[0].size() == outputs[1].size();
    for (std::size_t i = 0; same && i < outputs[0].size(); ++i)
        same = std::abs (outputs[0][i] - outputs[1][i]) <= 1.0e-6f;
    check (same, "the same output with the editor closed and open");
}

// A faulty host (or automation gone wrong) hands the input gain a value that is not a number:
// the gain stays as it was, in the audio and in the state the host saves.
void checkNotANumberFromTheHost (juce::AudioPluginInstance& plugin)
{
    auto* inputGain = findParameter (plugin, vst3Id ("inputGainV2"));
    check (inputGain != nullptr, "the input gain parameter");
    if (inputGain == nullptr)
        return;
    inputGain->setValueNotifyingHost (inputGain->getValueForText ("6"));
    sineOutput (plugin, 2, 0); // the plug-in takes the host's values with its blocks
    inputGain->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    const auto out = sineOutput (plugin, 40, 8);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    double sum = 0.0;
    for (const float v : out)
        sum += (double) v * v;
    const double gainDb = 20.0 * std::log10 (std::sqrt (sum / (double) std::max<std::size_t> (1, out.size())) * std::sqrt (2.0) / 0.1);
    check (std::isfinite (gainDb) && std::abs (gainDb - 6.0) < 0.01, "output still at +6 dB after a NaN: " + juce::String (gainDb, 2) + " dB");

    // The host keeps the plug-in's own state block in its component state.
    juce::MemoryBlock state, component;
    plugin.getStateInformation (state);
    const auto hostState = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    if (const auto* element = hostState != nullptr ? hostState->getChildByName ("IComponent") : nullptr)
        component.fromBase64Encoding (element->getAllSubText());
    const auto xml = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    const auto saved = xml != nullptr ? xml->getStringAttribute ("inputGainV2") : juce::String ("(no state)");
    check (saved.containsOnly ("-0123456789.e") && std::abs (saved.getDoubleValue() - 6.0) < 1.0e-4,
           "the saved input gain stays at +6 dB after a NaN: \"" + saved + "\"");
    inputGain->setValueNotifyingHost (inputGain->getDefaultValue());
}

// A host saves the state during playback (a session save, an undo snapshot): real-time-paced
// blocks on an audio thread while the message thread saves every 50 ms; none comes out silent.
void checkStateSavesDuringPlayback (juce::AudioPluginInstance& plugin)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    constexpr int blocks = 400;
    plugin.prepareToPlay (rate, block);
    std::atomic<bool> done { false };
    int silent = 0;
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), block);
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration<double> (block / rate);
        auto due = std::chrono::steady_clock::now();
        for (int b = 0; b < blocks; ++b)
        {
            fillSine (buffer, b);
            plugin.processBlock (buffer, midi);
            bool zero = true;
            for (int c = 0; c < plugin.getTotalNumOutputChannels(); ++c)
                zero = zero && buffer.getMagnitude (c, 0, block) == 0.0f;
            silent += zero ? 1 : 0;
            due += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
            std::this_thread::sleep_until (due);
        }
        done = true;
    });
    int saves = 0;
    while (! done)
    {
        juce::MemoryBlock state;
        plugin.getStateInformation (state);
        ++saves;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }
    audio.join();
    plugin.releaseResources();
    check (saves > 1 && silent == 0, juce::String (silent) + " of " + juce::String (blocks) + " blocks silent while the state was saved "
                                         + juce::String (saves) + " times");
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
    auto* m2 = findParameter (*second, vst3Id ("momentaryWindowMs"));
    auto* h2 = findParameter (*second, vst3Id ("historyLengthUnitsV2"));
    auto* s2 = findParameter (*second, vst3Id ("showStats"));
    qiv::test::waitUntil ([&] {
        return m2 != nullptr && h2 != nullptr && s2 != nullptr && std::abs (m2->getValue() - m) < 1.0e-4f
            && std::abs (h2->getValue() - h) < 1.0e-4f && std::abs (s2->getValue() - s) < 1.0e-4f;
    });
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
    qiv::test::waitUntil ([&report] { return report.loadFileAsString().contains ("</testsuites>"); });
    const auto text = report.loadFileAsString();
    check (text.contains ("<testsuites") && ! text.contains ("tests=\"0\"") && ! text.contains ("<failure"),
           "the self-test report lists passed tests only:\n" + text);
    if (editor != nullptr)
        plugin.editorBeingDeleted (editor.get());
    editor.reset();
}

#if QIV_COUNTS_ALLOCATIONS
char crashLogPath[4096] {};

/** The action the plug-in's crash handler passes the signal on to: the process ends here, with 0
    when that handler wrote its unattributed crash line to the log and the crashing thread
    allocated nothing on the way. */
void afterThePlugInsCrashHandler (int)
{
    const int allocations = allocationsCounted;
    static char log[65536];
    ssize_t length = 0;
    if (const int fd = ::open (crashLogPath, O_RDONLY | O_CLOEXEC); fd >= 0)
    {
        length = ::read (fd, log, sizeof (log));
        ::close (fd);
    }
    static constexpr char line[] = "TEST CRASH   [unattributed]\n";
    const bool written = length > 0 && ::memmem (log, (std::size_t) length, line, sizeof (line) - 1) != nullptr;
    const auto say = [] (int fd, const char* text) {
        if (::write (fd, text, std::strlen (text)) < 0)
            return;
    };
    if (! written)
        say (STDERR_FILENO, "FAILED: the crash handler wrote no unattributed crash line to the log\n");
    if (allocations != 0)
        say (STDERR_FILENO, "FAILED: the crash handler allocated on a host thread that never ran the plug-in's code\n");
    if (written && allocations == 0)
        say (STDOUT_FILENO, "VST3 host test passed\n");
    ::_exit (written && allocations == 0 ? 0 : 1);
}

/** With the self tests' crash handler in place (the editor of a --unit-tests run), a thread of
    the host's own that never ran the plug-in's code crashes. Does not return. */
void crashOnAFreshThread (juce::AudioPluginInstance& plugin, const juce::File& report)
{
    check (report != juce::File(), "--test-junit-path given with --unit-tests");
    const auto log = (report.getFullPathName() + ".log").toStdString();
    check (log.size() < sizeof (crashLogPath), "a log path that fits");
    std::snprintf (crashLogPath, sizeof (crashLogPath), "%s", log.c_str());
    report.deleteFile();

    // Ours first: the plug-in's handler, installed by its runner, passes the signal on to it.
    struct sigaction action {};
    action.sa_handler = afterThePlugInsCrashHandler;
    sigemptyset (&action.sa_mask);
    ::sigaction (SIGSEGV, &action, nullptr);

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
    check (editor != nullptr, "an editor in a --unit-tests run");
    check (qiv::test::waitUntil ([&report] { return report.loadFileAsString().contains ("</testsuites>"); }), "the run ended");
    std::thread ([] {
        countingAllocations = true;
        ::raise (SIGSEGV);
    }).join();
    check (false, "the crash ended the process");
}
#endif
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

    bool unitTestsOnly = false;
    {
        auto plugin = load (format, description);
        if (plugin == nullptr)
            return 1;
        const juce::ArgumentList arguments (argc, argv);
        if (arguments.containsOption ("--crash-on-a-fresh-thread"))
        {
#if QIV_COUNTS_ALLOCATIONS
            crashOnAFreshThread (*plugin, juce::File (arguments.getValueForOption ("--test-junit-path")));
#else
            std::cout << "The sanitizer's allocator counts no allocations: the crash on a fresh thread is not checked\n";
#endif
            unitTestsOnly = true;
        }
        else if (arguments.containsOption ("--unit-tests"))
        {
            checkSelfTests (*plugin, juce::File (arguments.getValueForOption ("--test-junit-path")));
            unitTestsOnly = true;
        }
        else
        {
            checkParameters (*plugin);
            checkValueNames (*plugin);
            checkOffGridFloats (*plugin, description, format);
            checkProcessing (*plugin);
            checkLatency (*plugin);
            checkInputGainWithAndWithoutEditor (*plugin);
            checkNotANumberFromTheHost (*plugin);
            checkStateSavesDuringPlayback (*plugin);
            checkState (*plugin, description, format);
        }
    }
    if (! unitTestsOnly)
    {
        checkLayouts (description, format);
        checkListsAsTheHostReadsThem (argv[1]);
        checkNarrowOutputRequest (argv[1]);
    }

    if (failures == 0)
        std::cout << "VST3 host test passed\n";
    return failures == 0 ? 0 : 1;
}
