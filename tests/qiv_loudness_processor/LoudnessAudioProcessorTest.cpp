#include <qiv_loudness/filecheck/LoudnessFileCheckMeasurement.h>
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>
#include <common/util/PluginRunFlags.h>

#include "AllocationCounter.h"
#include "LiveMetering.h"
#include "LockHeldElsewhere.h"
#include "StandaloneScope.h"
#include "TempFolder.h"
#include "TestAudioFiles.h"
#include "TestSignals.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <utility>

namespace
{
using qiv::test::StandaloneScope;

constexpr double rate = 48000.0;
constexpr int hostBlock = 512;

struct FakePlayHead : juce::AudioPlayHead
{
    std::optional<PositionInfo> info;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! info.has_value())
            return {};
        return *info;
    }

    void set (bool playing, std::optional<juce::int64> samples, std::optional<double> bpm = {})
    {
        PositionInfo p;
        p.setIsPlaying (playing);
        if (samples.has_value())
            p.setTimeInSamples (*samples);
        if (bpm.has_value())
            p.setBpm (*bpm);
        info = p;
    }
};

/** A processor that meters: live monitoring on, a 480-sample engine block, no look-ahead. */
std::unique_ptr<LoudnessAudioProcessor> makeProcessor()
{
    auto processor = std::make_unique<LoudnessAudioProcessor> ("QivLoudnessMeter");
    auto& engine = *processor->getLoudness();
    qiv::test::setUpLiveMetering (engine, 480);
    engine.editorOpen = true; // the engine meters only while someone looks
    processor->prepareToPlay (rate, hostBlock);
    return processor;
}

/** A metering processor on a play head the test drives, with a stereo host block and no MIDI;
    the play head is detached at the end. */
struct PlayHeadRig
{
    PlayHeadRig() { p->setPlayHead (&head); }
    ~PlayHeadRig() { p->setPlayHead (nullptr); }

    std::unique_ptr<LoudnessAudioProcessor> p = makeProcessor();
    FakePlayHead head;
    Loudness& engine = *p->getLoudness();
    juce::AudioBuffer<float> buffer { 2, hostBlock };
    juce::MidiBuffer midi;
};

void fillNoise (juce::AudioBuffer<float>& buffer, std::uint32_t seed, float amplitude = 0.5f)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (c, i, dist (rng));
}

bool isSilent (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        if (buffer.getMagnitude (c, 0, buffer.getNumSamples()) != 0.0f)
            return false;
    return true;
}

/** Runs `blocks` host blocks of noise; true when any output sample was not zero. */
bool runNoise (LoudnessAudioProcessor& p, int blocks, std::uint32_t seed = 1)
{
    juce::AudioBuffer<float> buffer (p.getTotalNumInputChannels(), hostBlock);
    juce::MidiBuffer midi;
    bool anySound = false;
    for (int b = 0; b < blocks; ++b)
    {
        fillNoise (buffer, seed + (std::uint32_t) b);
        p.processBlock (buffer, midi);
        anySound = anySound || ! isSilent (buffer);
    }
    return anySound;
}

/** The input's loudness of a kind (the selected kind is measured: momentary linked by default). */
float inputLoudness (LoudnessAudioProcessor& p, LoudnessWindowType type = LOUDNESS_TYPE_MOMENTARY_LINKED)
{
    return p.getLoudness()->getFirstMeasurement()->getMeasurement (0, type);
}

/** Time the calling thread has spent runnable but waiting for a processor, from the kernel's
    scheduler statistics of the thread. */
void pumpMessages (int ms = 50)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

struct RunQueueClock
{
    juce::File file { "/proc/thread-self/schedstat" };

    double waitedMs() const
    {
        const auto fields = juce::StringArray::fromTokens (file.loadFileAsString(), " ", {});
        return fields.size() >= 2 ? fields[1].getLargeIntValue() / 1.0e6 : 0.0;
    }
};

juce::RangedAudioParameter* hostParameter (LoudnessAudioProcessor& p, const juce::String& id)
{
    for (auto* parameter : p.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged != nullptr && ranged->getParameterID() == id)
            return ranged;
    return nullptr;
}
} // namespace

TEST (LoudnessAudioProcessor, BusesPerBuild)
{
    for (const bool standalone : { false, true })
    {
        std::optional<StandaloneScope> scope;
        if (standalone)
            scope.emplace();
        LoudnessAudioProcessor p ("QivLoudnessMeter");

        ASSERT_EQ (p.getBusCount (true), standalone ? 1 : 2) << standalone;
        ASSERT_EQ (p.getBusCount (false), 1);
        EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
        EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
        EXPECT_EQ (p.getChannelLayoutOfBus (true, 0), juce::AudioChannelSet::stereo());
        if (! standalone)
        {
            EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");
            EXPECT_EQ (p.getChannelLayoutOfBus (true, 1), juce::AudioChannelSet::stereo());
        }
        EXPECT_EQ (p.getParameters().size(), standalone ? 93 : 97);
        EXPECT_EQ (p.getStateTree().getType().toString(), "QivLoudnessMeter");
    }
}

TEST (LoudnessAudioProcessor, BusLayoutRule)
{
    LoudnessAudioProcessor p ("QivLoudnessMeter");
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set in, out;
        bool supported;
    };
    const Case cases[] = {
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::create5point1(), Set::create5point1(), true },
        { Set::create7point1point4(), Set::create7point1point4(), true },
        { Set::disabled(), Set::disabled(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.inputBuses.add (Set::mono()); // the side-chain is not constrained
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.supported) << c.in.getDescription() << " / " << c.out.getDescription();
    }
}

// The VST3 plug-in answers unequal main buses as supported (its wrapper then tries a host's
// request as asked) and never applies them: a refused request leaves both buses as they were,
// and the engine's layout change sets both.
TEST (LoudnessAudioProcessor, Vst3PluginKeepsEqualMainBuses)
{
    using Set = juce::AudioChannelSet;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    LoudnessAudioProcessor p ("QivLoudnessMeter");
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    ASSERT_EQ (p.wrapperType, juce::AudioProcessor::wrapperType_VST3);

    const std::pair<Set, Set> unequal[] = { { Set::stereo(), Set::mono() }, { Set::mono(), Set::stereo() }, { Set::create5point1(), Set::stereo() } };
    for (const auto& [in, out] : unequal)
    {
        auto buses = p.getBusesLayout();
        buses.inputBuses.getReference (0) = in;
        buses.outputBuses.getReference (0) = out;
        EXPECT_TRUE (p.checkBusesLayoutSupported (buses)) << in.getDescription() << " / " << out.getDescription();
        EXPECT_FALSE (p.setBusesLayout (buses)) << in.getDescription() << " / " << out.getDescription();
        EXPECT_EQ (p.getChannelLayoutOfBus (true, 0), Set::stereo());
        EXPECT_EQ (p.getChannelLayoutOfBus (false, 0), Set::stereo());
    }
    auto disabledOutput = p.getBusesLayout();
    disabledOutput.outputBuses.getReference (0) = Set::disabled();
    EXPECT_FALSE (p.checkBusesLayoutSupported (disabledOutput));

    for (const auto& layout : { Set::mono(), Set::create5point1(), Set::stereo() })
    {
        p.getLoudness()->setChannelTypes (layout);
        EXPECT_EQ (p.getChannelLayoutOfBus (true, 0), layout) << layout.getDescription();
        EXPECT_EQ (p.getChannelLayoutOfBus (false, 0), layout) << layout.getDescription();
    }
}

namespace
{
/** BS.1770 integrated loudness by libebur128, channels given by the toolkit's channel types. */
double surroundReferenceLoudness (const juce::AudioBuffer<float>& signal, const juce::AudioChannelSet& layout)
{
    using Set = juce::AudioChannelSet;
    const auto roleOf = [] (Set::ChannelType type) {
        switch (type)
        {
            case Set::left: return EBUR128_LEFT;
            case Set::right: return EBUR128_RIGHT;
            case Set::centre: return EBUR128_CENTER;
            case Set::leftSurround: return EBUR128_LEFT_SURROUND;
            case Set::rightSurround: return EBUR128_RIGHT_SURROUND;
            case Set::leftSurroundSide: return EBUR128_Mp090;
            case Set::rightSurroundSide: return EBUR128_Mm090;
            case Set::leftSurroundRear: return EBUR128_Mp135;
            case Set::rightSurroundRear: return EBUR128_Mm135;
            case Set::topFrontLeft: return EBUR128_Up045;
            case Set::topFrontRight: return EBUR128_Um045;
            case Set::topRearLeft: return EBUR128_Up135;
            case Set::topRearRight: return EBUR128_Um135;
            default: return EBUR128_UNUSED;
        }
    };
    const auto channels = (unsigned) signal.getNumChannels();
    ebur128_state* state = ebur128_init (channels, (unsigned long) rate, EBUR128_MODE_I);
    for (unsigned c = 0; c < channels; ++c)
        ebur128_set_channel (state, c, roleOf (layout.getTypeOfChannel ((int) c)));
    std::vector<float> frames ((std::size_t) signal.getNumSamples() * channels);
    for (int i = 0; i < signal.getNumSamples(); ++i)
        for (unsigned c = 0; c < channels; ++c)
            frames[(std::size_t) i * channels + c] = signal.getSample ((int) c, i);
    ebur128_add_frames_float (state, frames.data(), (std::size_t) signal.getNumSamples());
    double loudness = 0.0;
    ebur128_loudness_global (state, &loudness);
    ebur128_destroy (&state);
    return loudness;
}
} // namespace

// One instance on a 5.1 and a 7.1.4 bus meters every channel as BS.1770 weighs it: the same
// programme (noise of a different level per speaker, a loud LFE) reads as libebur128 and the
// file check read it, and the LFE does not count. The file is written in the WAV channel order
// (its rear pair as the mask's back pair), so the speakers, not the channel indices, are matched.
TEST (LoudnessAudioProcessor, SurroundBusesMeasureAsTheFileCheck)
{
    using Set = juce::AudioChannelSet;
    qiv::test::TempFolder folder;
    const std::pair<Set, Set> layouts[] = {
        { Set::create5point1(), Set::create5point1() },
        { Set::create7point1point4(),
          Set::channelSetWithChannels ({ Set::left, Set::right, Set::centre, Set::LFE, Set::leftSurround, Set::rightSurround,
                                         Set::leftSurroundSide, Set::rightSurroundSide, Set::topFrontLeft, Set::topFrontRight,
                                         Set::topRearLeft, Set::topRearRight }) },
    };
    for (const auto& [layout, fileLayout] : layouts)
    {
        const auto name = layout.getDescription();
        const int channels = layout.size();
        ASSERT_EQ (fileLayout.size(), channels) << name;
        const int lfe = layout.getChannelIndexForType (Set::LFE);

        // The programme per speaker type: the file's back pair carries the bus's rear pair.
        juce::AudioBuffer<float> programme (channels, 5 * (int) rate), file (channels, programme.getNumSamples());
        for (int c = 0; c < channels; ++c)
        {
            const auto type = layout.getTypeOfChannel (c);
            juce::AudioBuffer<float> one (1, programme.getNumSamples());
            fillNoise (one, 100 + (std::uint32_t) type, c == lfe ? 0.9f : 0.05f * (float) (1 + (int) type % 4));
            programme.copyFrom (c, 0, one, 0, 0, one.getNumSamples());
            const auto fileType = type == Set::leftSurroundRear ? Set::leftSurround : type == Set::rightSurroundRear ? Set::rightSurround
                                                                                                                     : type;
            const int fileChannel = fileLayout.getChannelIndexForType (fileType);
            ASSERT_GE (fileChannel, 0) << name;
            file.copyFrom (fileChannel, 0, one, 0, 0, one.getNumSamples());
        }

        auto measure = [&] (const juce::AudioBuffer<float>& signal) {
            LoudnessAudioProcessor p ("QivLoudnessMeter");
            auto& engine = *p.getLoudness();
            qiv::test::setUpLiveMetering (engine, 480);
            engine.editorOpen = true;
            auto buses = p.getBusesLayout();
            buses.inputBuses.getReference (0) = layout;
            buses.outputBuses.getReference (0) = layout;
            EXPECT_TRUE (p.setBusesLayout (buses));
            engine.setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_INTEGRATED_LINKED);
            p.prepareToPlay (rate, hostBlock);
            engine.runDeferredWork();
            juce::AudioBuffer<float> block (std::max (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()), hostBlock);
            juce::MidiBuffer midi;
            for (int at = 0; at + hostBlock <= signal.getNumSamples(); at += hostBlock)
            {
                block.clear();
                for (int c = 0; c < channels; ++c)
                    block.copyFrom (c, 0, signal, c, at, hostBlock);
                p.processBlock (block, midi);
            }
            return inputLoudness (p, LOUDNESS_TYPE_INTEGRATED_LINKED);
        };

        const auto path = folder.file ("programme.wav");
        ASSERT_TRUE (qiv::test::writeAudioFile (path, file, rate, qiv::test::TestAudioFormat::wavFloat32, fileLayout)) << name;
        const auto checked = LoudnessFileCheck::measure (path);
        ASSERT_EQ (checked.channels, channels) << name;
        const double fileCheck = checked.values[LoudnessFileCheck::Integrated];
        const double reference = surroundReferenceLoudness (programme, layout);
        ASSERT_TRUE (std::isfinite (reference)) << name;
        EXPECT_NEAR (fileCheck, reference, 0.05) << name << ": the file check";

        // The processor measures whole host blocks: the last partial block of the file is left out.
        EXPECT_NEAR (measure (programme), reference, 0.1) << name;
        auto withoutLfe = programme;
        withoutLfe.clear (lfe, 0, withoutLfe.getNumSamples());
        EXPECT_NEAR (measure (withoutLfe), reference, 0.1) << name << ": the LFE does not count";
    }
}

// Every path a block takes passes the input through the same stage: the input gain, and silence
// on a channel the arrangement mutes, whether the block is measured (an editor open), passed
// unmeasured (none open), or passed while the engine or the processor's state is taken elsewhere
// (a preparation, a state load). The reported latency is 0 here; see the test below for one.
TEST (LoudnessAudioProcessor, EveryPathPassesTheInputThroughTheSameStage)
{
    auto p = makeProcessor();
    auto& engine = *p->getLoudness();
    engine.setFloat (PLUGIN_PARAM_FLOAT_INPUT_GAIN_V2, 6.0f);
    engine.setOverride ({ { 0, true, false, false }, { 0, true, false, true } }); // the second channel muted
    ASSERT_EQ (engine.getReportedLatency(), 0);
    const double gain = std::pow (10.0, 6.0 / 20.0);

    juce::AudioBuffer<float> buffer (p->getTotalNumInputChannels(), hostBlock), input;
    juce::MidiBuffer midi;
    std::uint32_t seed = 500;
    const auto processAndCheck = [&] (const char* path) {
        fillNoise (buffer, ++seed);
        input.makeCopyOf (buffer);
        p->processBlock (buffer, midi);
        float worst0 = 0.0f;
        for (int i = 0; i < hostBlock; ++i)
            worst0 = std::max (worst0, (float) std::abs (buffer.getSample (0, i) - gain * input.getSample (0, i)));
        EXPECT_LT (worst0, 1.0e-6f) << path << ": the first channel with the input gain";
        EXPECT_EQ (buffer.getMagnitude (1, 0, hostBlock), 0.0f) << path << ": the muted channel";
    };
    const auto run = [&] (const char* path) {
        for (int b = 0; b < 4; ++b)
            processAndCheck (path);
    };

    run ("measured");
    engine.editorOpen = false;
    run ("unmeasured");
    engine.editorOpen = true;
    EXPECT_TRUE (qiv::test::returnsWhileHeldElsewhere (engine.engineMutex, [&] { run ("engine taken"); }));
    EXPECT_TRUE (qiv::test::returnsWhileHeldElsewhere (p->getStateLock(), [&] { run ("state taken"); }));
    run ("measured again");
}

// With a reported latency a block that finds the state taken cannot reach the delayed samples:
// it comes back silent, and the input comes out again once the state is free.
TEST (LoudnessAudioProcessor, BlocksAreSilencedWhileTheStateLockIsHeldElsewhere)
{
    auto p = makeProcessor();
    auto& engine = *p->getLoudness();
    engine.setBool (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION, true);
    engine.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, 100.0f);
    p->prepareToPlay (rate, hostBlock);
    ASSERT_GT (engine.getReportedLatency(), 0);
    // Whether any output sample of `blocks` blocks of noise was not zero.
    const auto outputSounds = [&p] (int blocks, std::uint32_t seed) {
        juce::AudioBuffer<float> buffer (p->getTotalNumInputChannels(), hostBlock);
        juce::MidiBuffer midi;
        bool anySound = false;
        for (int b = 0; b < blocks; ++b)
        {
            fillNoise (buffer, seed + (std::uint32_t) b);
            p->processBlock (buffer, midi);
            for (int c = 0; c < p->getTotalNumOutputChannels(); ++c)
                anySound = anySound || buffer.getMagnitude (c, 0, hostBlock) > 0.0f;
        }
        return anySound;
    };
    ASSERT_TRUE (outputSounds (20, 1)); // the input comes out after the latency

    std::atomic<bool> locked { false }, release { false };
    std::thread holder ([&] {
        std::lock_guard lock (p->getStateLock());
        locked = true;
        while (! release)
            std::this_thread::yield();
    });
    while (! locked)
        std::this_thread::yield();

    EXPECT_FALSE (outputSounds (20, 100));
    release = true;
    holder.join();
    EXPECT_TRUE (outputSounds (20, 200));
}

TEST (LoudnessAudioProcessor, LoadedFileSilencesHostBlocksButNotExportBlocks)
{
    auto p = makeProcessor();
    auto& fileState = p->getAudioFile().getFileStateMachine();
    juce::AudioBuffer<float> buffer (2, hostBlock);
    juce::MidiBuffer midi;

    for (const auto state : { AUDIO_FILE_STATE_LOADED, AUDIO_FILE_STATE_WRITING })
    {
        fileState.setState (state);
        EXPECT_FALSE (runNoise (*p, 20)) << state;

        bool exportSound = false;
        for (int b = 0; b < 20; ++b)
        {
            fillNoise (buffer, 300 + (std::uint32_t) b);
            p->processFileBlock (buffer, midi, (juce::int64) b * hostBlock, false, true);
            exportSound = exportSound || ! isSilent (buffer);
        }
        EXPECT_TRUE (exportSound) << state;
    }

    // Reading a file (state 1) does not silence host blocks; prepareToPlay is ignored meanwhile.
    fileState.setState (AUDIO_FILE_STATE_READING);
    p->prepareToPlay (44100.0, hostBlock);
    EXPECT_EQ (p->getLoudness()->getSampleRate(), (float) rate);
    EXPECT_TRUE (runNoise (*p, 20));

    fileState.setState (AUDIO_FILE_STATE_NONE);
    p->prepareToPlay (44100.0, hostBlock);
    EXPECT_EQ (p->getLoudness()->getSampleRate(), 44100.0f);
}

TEST (LoudnessAudioProcessor, PlaybackStateFollowsThePlayHead)
{
    PlayHeadRig rig;
    auto& [p, head, engine, buffer, midi] = rig;

    struct Case
    {
        bool hasPosition, playing, hasTime, nonRealtime;
        int expected;
    };
    const Case cases[] = {
        { false, false, false, false, 1 }, // no position at all
        { true, false, true, false, 1 },   // stopped
        { true, true, false, false, 1 },   // playing without a time: nothing to follow
        { true, true, true, false, 2 },
        { true, true, true, true, 3 },     // offline bounce
    };
    for (const auto& c : cases)
    {
        if (c.hasPosition)
            head.set (c.playing, c.hasTime ? std::optional<juce::int64> (48000) : std::nullopt);
        else
            head.info.reset();
        p->setNonRealtime (c.nonRealtime);
        p->processBlock (buffer, midi);
        EXPECT_EQ (engine.getPlaybackState(), c.expected) << c.playing << c.hasTime << c.nonRealtime;
    }

    // The export's own blocks carry a position and run offline.
    p->setNonRealtime (false);
    head.info.reset();
    p->processFileBlock (buffer, midi, 0, false, true);
    EXPECT_EQ (engine.getPlaybackState(), 3);
    p->setPlayHead (nullptr);
}

TEST (LoudnessAudioProcessor, HostTempoOnlyWithHostBpm)
{
    PlayHeadRig rig;
    auto& [p, head, engine, buffer, midi] = rig;

    engine.setFloat (PLUGIN_PARAM_FLOAT_BPM, 100.0f);
    head.set (true, 0, 140.0);
    engine.setBool (PLUGIN_PARAM_BOOL_HOST_BPM, false);
    p->processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (engine.getHostTempo(), 100.0f);

    engine.setBool (PLUGIN_PARAM_BOOL_HOST_BPM, true);
    p->processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (engine.getHostTempo(), 140.0f);

    head.set (true, 0); // no tempo from the host
    p->processBlock (buffer, midi);
    EXPECT_FLOAT_EQ (engine.getHostTempo(), 100.0f);
    p->setPlayHead (nullptr);
}

TEST (LoudnessAudioProcessor, ResetOnPlayOnlyWhenTransportStartsInPlugins)
{
    for (const bool standalone : { false, true })
    {
        std::optional<StandaloneScope> scope;
        if (standalone)
            scope.emplace();
        auto p = makeProcessor();
        FakePlayHead head;
        p->setPlayHead (&head);
        p->getLoudness()->setBool (PLUGIN_PARAM_BOOL_RESET_ON_PLAY, true);
        p->getLoudness()->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, LOUDNESS_TYPE_INTEGRATED_LINKED);
        p->getLoudness()->runDeferredWork(); // the worker adds the storage of the new kind
        auto integratedLinked = [&p] { return inputLoudness (*p, LOUDNESS_TYPE_INTEGRATED_LINKED); };

        juce::AudioBuffer<float> buffer (2, hostBlock);
        juce::MidiBuffer midi;
        juce::int64 position = 0;
        auto run = [&] (float amplitude, int blocks, bool playing) {
            for (int b = 0; b < blocks; ++b, position += hostBlock)
            {
                head.set (playing, position);
                fillNoise (buffer, 7 + (std::uint32_t) b, amplitude);
                p->processBlock (buffer, midi);
            }
        };

        run (0.9f, 200, false); // two seconds loud while stopped
        const float loud = integratedLinked();
        ASSERT_GT (loud, -10.0f);

        run (0.01f, 1, true); // the transport starts: quiet from here on
        p->getLoudness()->runDeferredWork(); // the reset asked for on the audio thread is the worker's
        run (0.01f, 199, true);
        if (standalone)
            EXPECT_GT (integratedLinked(), -15.0f); // the loud part still counts
        else
            EXPECT_LT (integratedLinked(), -25.0f); // measured from the start of playback

        run (0.9f, 200, true);
        run (0.01f, 200, true); // still playing: no second reset
        EXPECT_GT (integratedLinked(), -15.0f) << standalone;
        p->setPlayHead (nullptr);
    }
}

TEST (LoudnessAudioProcessor, MainInputWiderThanThePreparedEngineMeasuresThePreparedChannels)
{
    auto p = makeProcessor();
    ASSERT_EQ (p->getLoudness()->getPreparedInputChannels(), 2);
    juce::AudioBuffer<float> buffer (6, hostBlock);
    juce::MidiBuffer midi;
    // Hosts may hand more channels than the buses hold; only the main bus's channels are viewed.
    for (int b = 0; b < 20; ++b)
    {
        fillNoise (buffer, 40 + (std::uint32_t) b);
        p->processBlock (buffer, midi);
    }
    EXPECT_GT (inputLoudness (*p), -15.0f);
}

TEST (LoudnessAudioProcessor, SidechainWithoutASidechainBusDoesNotFault)
{
    StandaloneScope scope; // no side-chain bus in the standalone program
    auto p = makeProcessor();
    p->getLoudness()->setBool (PLUGIN_PARAM_BOOL_SIDECHAIN, true);
    ASSERT_EQ (p->getBusCount (true), 1);
    juce::AudioBuffer<float> buffer (2, hostBlock);
    juce::MidiBuffer midi;
    for (int b = 0; b < 10; ++b)
    {
        fillNoise (buffer, 90 + (std::uint32_t) b);
        p->processBlock (buffer, midi);
    }
    SUCCEED();
}

TEST (LoudnessAudioProcessor, DeferredLatencyHostChangesReachTheEngineOnlyFromTheTree)
{
    auto p = makeProcessor();
    auto& engine = *p->getLoudness();
    auto* blockSize = hostParameter (*p, "blockSize");
    ASSERT_NE (blockSize, nullptr);
    ASSERT_TRUE (engine.isDeferredLatencyParameter (PLUGIN_PARAM_FLOAT_BLOCK_SIZE));

    const float before = engine.getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE);
    blockSize->setValueNotifyingHost (blockSize->convertTo0to1 (1024.0f));
    EXPECT_EQ (engine.getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE), before);

    p->applyTreeProperty ("blockSize", 2048.0);
    EXPECT_EQ (engine.getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE), 2048.0f);

    // An ordinary parameter goes straight through.
    auto* momentary = hostParameter (*p, "momentaryWindowMs");
    ASSERT_NE (momentary, nullptr);
    momentary->setValueNotifyingHost (momentary->convertTo0to1 (300.0f));
    EXPECT_NEAR (engine.getFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS), 300.0f, 0.5f);
}

TEST (LoudnessAudioProcessor, MomentaryWindowFromTheHostReadsASteadySineAtItsLevel)
{
    // A 997 Hz sine at -20 dBFS in both channels reads -20 LUFS once the window is full, whatever
    // window the host asks for: requests beyond the parameter's range are held at its top, which
    // the momentary storage is sized for.
    struct Case
    {
        float requestedMs, heldMs;
    };
    const Case cases[] = { { 100.0f, 100.0f }, { 250.0f, 250.0f }, { 400.0f, 400.0f }, { 600.0f, 400.0f }, { 1000.0f, 400.0f }, { 3000.0f, 400.0f } };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.requestedMs);
        auto p = makeProcessor();
        auto& engine = *p->getLoudness();
        auto* window = hostParameter (*p, "momentaryWindowMs");
        ASSERT_NE (window, nullptr);
        window->setValueNotifyingHost (window->convertTo0to1 (k.requestedMs));
        engine.runDeferredWork();
        EXPECT_NEAR (engine.getFloat (PLUGIN_PARAM_FLOAT_MOMENTARY_WINDOW_MS), k.heldMs, 0.01f);

        const double amplitude = qiv::test::dbToGain (-20.0);
        juce::AudioBuffer<float> buffer (2, hostBlock);
        juce::MidiBuffer midi;
        for (int b = 0; b * hostBlock < (int) (2.0 * rate); ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < hostBlock; ++i)
                    buffer.setSample (c, i, (float) qiv::test::sineAt (amplitude, 997.0, rate, b * hostBlock + i));
            p->processBlock (buffer, midi);
        }
        EXPECT_NEAR (inputLoudness (*p), -20.0f, 0.05f);
    }
}

/** An open editor as the processor sees it. */
struct RecordingEditor : LoudnessEditorHandle
{
    std::atomic<int> plainRequests { 0 }, fullRequests { 0 }, selectorResets { 0 };
    void postUpdate (bool full) override { ++(full ? fullRequests : plainRequests); }
    void postEditorCommand (int command) override
    {
        if (command == 3)
            ++selectorResets;
    }
};

TEST (LoudnessAudioProcessor, OpenEditorsGetTheEnginesRefreshRequests)
{
    auto p = makeProcessor();
    auto& engine = *p->getLoudness();

    // Without the GUI library no editor factory is installed: the processor offers none.
    EXPECT_FALSE (p->hasEditor());
    EXPECT_EQ (p->createEditor(), nullptr);

    engine.editorOpen = false;
    RecordingEditor a, b;
    p->editorOpened (&a);
    p->editorOpened (&b);
    EXPECT_TRUE (engine.editorOpen.load());
    EXPECT_EQ (p->getNumEditors(), 2);

    engine.notifyListenersSlot5(); // update: a plain request
    engine.notifyListenersSlot6(); // rebuild: a full request (which covers the plain one)
    for (auto* editor : { &a, &b })
    {
        EXPECT_EQ (editor->plainRequests, 1);
        EXPECT_EQ (editor->fullRequests, 1);
    }

    // A parameter reset resets the editors' selectors.
    engine.reset (true, true, 0);
    EXPECT_EQ (a.selectorResets, 1);
    EXPECT_EQ (b.selectorResets, 1);

    p->editorClosed (&a);
    EXPECT_TRUE (engine.editorOpen.load());
    const int aBefore = a.plainRequests, bBefore = b.plainRequests;
    engine.notifyListenersSlot5();
    EXPECT_EQ (a.plainRequests, aBefore); // closed: asked no more
    EXPECT_EQ (b.plainRequests, bBefore + 1);
    p->editorClosed (&b);
    EXPECT_FALSE (engine.editorOpen.load());
    EXPECT_EQ (p->getNumEditors(), 0);
}

TEST (LoudnessAudioProcessor, EditorsComeAndGoWhileTheAudioThreadAsksForRefreshes)
{
    auto p = makeProcessor();
    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        while (! stop)
            p->getLoudness()->notifyListenersSlot6();
    });
    for (int i = 0; i < 200; ++i)
    {
        auto editor = std::make_unique<RecordingEditor>();
        p->editorOpened (editor.get());
        std::this_thread::yield();
        p->editorClosed (editor.get());
    }
    stop = true;
    audio.join();
    EXPECT_EQ (p->getNumEditors(), 0);
}

// A VST3 host sets parameters and programs on its audio thread, inside its process call. None of
// it allocates there (with an editor open, which wants refreshes); what rebuilds storage or loads
// a preset is carried out by the engine's worker afterwards.
TEST (LoudnessAudioProcessor, HostChangesOnTheAudioThreadAllocateNothing)
{
    auto p = makeProcessor();
    std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditor());
    pumpMessages();
    const int program = p->getNumPrograms() - 1;
    ASSERT_NE (p->getCurrentProgram(), program);

    std::vector<std::pair<juce::String, int>> allocating;
    int programAllocations = -1;
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (p->getTotalNumInputChannels(), hostBlock);
        juce::MidiBuffer midi;
        std::mt19937 rng (3);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        const auto block = [&] {
            fillNoise (buffer, 5);
            p->processBlock (buffer, midi);
        };
        for (int i = 0; i < 20; ++i)
            block();

        for (int round = 0; round < 3; ++round)
            for (auto* parameter : p->getParameters())
            {
                qiv::test::AllocationScope scope;
                parameter->setValueNotifyingHost (unit (rng));
                block();
                if (scope.count() != 0)
                    allocating.emplace_back (parameter->getName (60), scope.count());
            }

        qiv::test::AllocationScope scope;
        p->setCurrentProgram (program);
        block();
        programAllocations = scope.count();
    });
    audio.join();

    for (const auto& [name, count] : allocating)
        ADD_FAILURE() << name << ": " << count << " allocations on the audio thread";
    EXPECT_EQ (programAllocations, 0);

    p->getLoudness()->runDeferredWork();
    EXPECT_EQ (p->getCurrentProgram(), program) << "the worker loads the program";
    pumpMessages();
    editor.reset();
}

// A host's wrapper passes nothing back to the host while its own parameter callback runs (the
// VST3 wrapper does so), so the value a refused NaN leaves in place is told to the host after the
// callback: once, with the next block, without allocating.
TEST (LoudnessAudioProcessor, TheValueARefusedHostValueLeavesIsToldToTheHostWithTheNextBlock)
{
    auto p = makeProcessor();
    auto* gain = hostParameter (*p, "inputGainV2");
    ASSERT_NE (gain, nullptr);
    gain->setValueNotifyingHost (gain->convertTo0to1 (6.0f));
    const float kept = gain->getValue();

    struct Host : juce::AudioProcessorListener
    {
        bool inCallback = false;
        std::vector<std::pair<int, float>> told;
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            if (! inCallback)
                told.emplace_back (index, value);
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    } host;
    host.told.reserve (16);
    p->addListener (&host);

    juce::AudioBuffer<float> buffer (p->getTotalNumInputChannels(), hostBlock);
    juce::MidiBuffer midi;
    int allocations = -1;
    std::thread audio ([&] {
        p->processBlock (buffer, midi);
        host.inCallback = true;
        gain->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
        host.inCallback = false;
        qiv::test::AllocationScope scope;
        p->processBlock (buffer, midi);
        allocations = scope.count();
        p->processBlock (buffer, midi);
    });
    audio.join();
    p->removeListener (&host);

    EXPECT_EQ (gain->getValue(), kept);
    ASSERT_EQ (host.told.size(), 1u);
    EXPECT_EQ (host.told[0].first, gain->getParameterIndex());
    EXPECT_EQ (host.told[0].second, kept);
    EXPECT_EQ (allocations, 0);
}

// The audio thread never waits for a lock that another thread holds: a state load, a
// preparation, the optimisation or a reader of the meters may hold one for long. Each lock is
// held for 100 ms on another thread while blocks are processed; the blocks go on.
TEST (LoudnessAudioProcessor, TheAudioThreadNeverWaitsForALockHeldElsewhere)
{
    auto p = makeProcessor();
    std::unique_ptr<juce::AudioProcessorEditor> editor (p->createEditor()); // the engine meters
    auto& engine = *p->getLoudness();
    runNoise (*p, 200); // past the first fill of the measuring windows
    const std::pair<const char*, std::function<std::unique_lock<std::mutex>()>> engineLocks[] = {
        { "engine", [&] { return std::unique_lock (engine.engineMutex); } },
        { "timeline", [&] { return std::unique_lock (engine.timelineMutex); } },
        { "history", [&] { return std::unique_lock (engine.historyMutex); } },
        { "peak hold", [&] { return std::unique_lock (engine.peakHoldMutex); } },
        { "snapshot", [&] { return std::unique_lock (engine.snapshotMutex); } },
        { "preparation", [&] { return std::unique_lock (engine.preparationMutex); } },
    };

    struct Run
    {
        double longestMs = 0.0;
        int blocksWhileHeld = 0;
        int blocks = 0;
    };
    using Hold = std::function<void (std::atomic<bool> & held)>; // holds a lock 100 ms, `held` set meanwhile
    const auto runWhileHeld = [&] (const Hold& hold) {
        Run run;
        std::atomic<bool> held { false }, done { false };
        std::thread holder ([&] {
            std::this_thread::sleep_for (std::chrono::milliseconds (30));
            hold (held);
            done = true;
        });
        std::thread audio ([&] {
            juce::AudioBuffer<float> buffer (p->getTotalNumInputChannels(), hostBlock);
            juce::MidiBuffer midi;
            // A shared machine preempts threads for milliseconds: the time the scheduler kept the
            // thread waiting for a processor is taken off. What stays is running or waiting for
            // something else, a lock for instance.
            RunQueueClock runQueue;
            while (! done)
            {
                fillNoise (buffer, 9);
                const double queuedBefore = runQueue.waitedMs();
                const auto start = std::chrono::steady_clock::now();
                p->processBlock (buffer, midi);
                engine.setFloat (PLUGIN_PARAM_FLOAT_GAIN_REDUCTION, (float) -(run.blocks++ % 2)); // as host automation does
                const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
                const double queued = runQueue.waitedMs() - queuedBefore;
                run.longestMs = std::max (run.longestMs, took.count() - queued);
                run.blocksWhileHeld += held ? 1 : 0;
            }
        });
        holder.join();
        audio.join();
        return run;
    };

    // A block that waits for a lock held 100 ms takes tens of milliseconds, so the limit is
    // 10 ms (page faults and interrupts of a loaded machine reach a few milliseconds, and are not
    // run-queue time) and at least 10 blocks while a lock is held; a build under a sanitizer
    // takes longer for any block, lock or not, so there the limits follow a run while nothing is
    // held: a few times its longest block, a quarter of its blocks (a wait lasts all 100 ms).
    const auto baseline = runWhileHeld ([] (std::atomic<bool>& held) {
        held = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        held = false;
    });
    const double limitMs = std::max (10.0, 3.0 * baseline.longestMs);
    const int leastBlocks = std::clamp (baseline.blocksWhileHeld / 4, 2, 10);

    const auto check = [&] (const char* name, const Hold& hold) {
        // A busy machine may preempt the audio thread for a millisecond now and then, or for the
        // whole 100 ms; a wait for the lock would show in every attempt.
        Run best;
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            const auto run = runWhileHeld (hold);
            best.longestMs = attempt == 0 ? run.longestMs : std::min (best.longestMs, run.longestMs);
            best.blocksWhileHeld = std::max (best.blocksWhileHeld, run.blocksWhileHeld);
            if (best.longestMs < limitMs && best.blocksWhileHeld >= leastBlocks)
                break;
        }
        EXPECT_LT (best.longestMs, limitMs) << name << " lock: the audio thread waited";
        EXPECT_GE (best.blocksWhileHeld, leastBlocks) << name << " lock: blocks stopped while it was held";
    };

    check ("state", [&] (std::atomic<bool>& held) {
        std::lock_guard lock (p->getStateLock());
        held = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        held = false;
    });
    for (const auto& [name, take] : engineLocks)
        check (name, [&] (std::atomic<bool>& held) {
            auto lock = take();
            held = true;
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            held = false;
        });
    // Every parameter write on the audio thread tells the parameters' listeners; an editor
    // adding or removing one (say, stopped by the scheduler mid-way) holds their list.
    check ("parameter listeners", [&] (std::atomic<bool>& held) {
        std::unique_lock lock (engine.getListenerEditLock());
        held = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        held = false;
    });
    // Each block tells the engine's listeners the playback state; an editor adds itself there.
    check ("engine listeners", [&] (std::atomic<bool>& held) {
        std::unique_lock lock (engine.getEngineListenerEditLock());
        held = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        held = false;
    });
    // The parameter writes reach the host parameters, whose state tree the message thread holds
    // for undo and state calls.
    check ("parameter tree", [&] (std::atomic<bool>& held) {
        std::lock_guard lock (p->getTreeLock());
        held = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        held = false;
    });
    editor.reset();
}

// Some hosts prepare on a real-time thread, and the audio thread changes the file playback's
// fade state: both tell listeners, and neither waits while another thread edits those lists.
TEST (LoudnessAudioProcessor, PreparingAndFadingNeverWaitForAListenerEdit)
{
    auto p = makeProcessor();
    auto& engine = *p->getLoudness();
    auto& playback = p->getPlaybackState();
    const std::pair<const char*, std::function<void()>> calls[] = {
        { "engine listeners", [&] { p->prepareToPlay (rate, hostBlock); } },
        { "fade state listeners", [&] {
             playback.setState (AUDIO_FADE_STATE_FADING_IN);
             playback.setState (AUDIO_FADE_STATE_STOPPED);
         } },
    };
    std::mutex* const locks[] = { &engine.getEngineListenerEditLock(), &playback.getListenerEditLock() };
    for (size_t i = 0; i < std::size (calls); ++i)
    {
        EXPECT_TRUE (qiv::test::returnsWhileHeldElsewhere (*locks[i], calls[i].second))
            << calls[i].first << ": the call waited for the list's edit lock";
    }
}

// Hosts release and prepare again with the same set-up, some on their audio thread: that
// allocates nothing, at the defaults (editor closed) as while metering, and the meters start
// afresh. A larger set-up allocates what it needs.
TEST (LoudnessAudioProcessor, PreparingAgainWithTheSameSetUpAllocatesNothing)
{
    for (const bool metering : { false, true })
    {
        SCOPED_TRACE (metering ? "metering, editor open" : "defaults, editor closed");
        std::unique_ptr<LoudnessAudioProcessor> p;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        if (metering)
        {
            p = makeProcessor();
            editor.reset (p->createEditor());
            pumpMessages();
        }
        else
        {
            p = std::make_unique<LoudnessAudioProcessor> ("QivLoudnessMeter");
            p->prepareToPlay (rate, hostBlock);
        }
        auto& engine = *p->getLoudness();
        runNoise (*p, 50);
        engine.runDeferredWork(); // storage for the kinds measured is grown by the worker
        runNoise (*p, 50);
        if (metering)
        {
            ASSERT_GT (inputLoudness (*p), -30.0f);
        }

        for (int round = 0; round < 2; ++round)
        {
            p->releaseResources();
            int allocations = -1;
            {
                qiv::test::AllocationScope scope;
                p->prepareToPlay (rate, hostBlock);
                allocations = scope.count();
            }
            EXPECT_EQ (allocations, 0) << "round " << round;
            if (metering)
            {
                EXPECT_EQ (inputLoudness (*p), -std::numeric_limits<float>::infinity()) << "the meters start afresh";
            }
            EXPECT_TRUE (runNoise (*p, 50));
            if (metering)
            {
                EXPECT_GT (inputLoudness (*p), -30.0f);
            }
        }

        p->releaseResources();
        int allocations = -1;
        {
            qiv::test::AllocationScope scope;
            p->prepareToPlay (rate, hostBlock * 4);
            allocations = scope.count();
        }
        EXPECT_GT (allocations, 0) << "a larger host block needs larger delay lines";
        EXPECT_TRUE (runNoise (*p, 20));
        editor.reset();
        pumpMessages (10);
    }
}

// A host may hand blocks longer than the size it prepared for (odd sizes too). Such a block
// allocates nothing on the audio thread, and the audio and the readings are those of blocks
// of the prepared size.
TEST (LoudnessAudioProcessor, HostBlocksLongerThanPreparedAllocateNothingAndMeasureAlike)
{
    constexpr int warmUpBlocks = 100, measuredSamples = 96 * hostBlock;
    const auto warmUp = qiv::test::makeWhiteNoise (2, (std::size_t) (warmUpBlocks * hostBlock), 0.5f, 61);
    const auto signal = qiv::test::makeWhiteNoise (2, (std::size_t) measuredSamples, 0.5f, 62);

    struct Run
    {
        std::vector<float> output; ///< interleaved, as the signal
        float momentary = 0.0f, integrated = 0.0f;
        int allocations = -1;
    };
    // Prepared for hostBlock samples; the measured part in host blocks of `block` samples.
    const auto run = [&] (double sampleRate, int block) {
        Run r;
        auto p = std::make_unique<LoudnessAudioProcessor> ("QivLoudnessMeter");
        auto& engine = *p->getLoudness();
        engine.editorOpen = true; // the defaults otherwise: 8 ms processing blocks
        p->prepareToPlay (sampleRate, hostBlock);
        juce::AudioBuffer<float> buffer (p->getTotalNumInputChannels(), std::max (block, hostBlock));
        juce::MidiBuffer midi;
        const auto feed = [&] (const std::vector<float>& interleaved, int start, int length) {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), length);
            view.clear();
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < length; ++i)
                    view.setSample (c, i, interleaved[(std::size_t) (2 * (start + i) + c)]);
            p->processBlock (view, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < length; ++i)
                    r.output[(std::size_t) (2 * (start + i) + c)] = view.getSample (c, i);
        };
        r.output.resize (warmUp.size());
        for (int b = 0; b < warmUpBlocks; ++b)
            feed (warmUp, b * hostBlock, hostBlock);
        engine.runDeferredWork(); // storage for the kinds measured is grown by the worker

        r.output.assign (signal.size(), 0.0f);
        {
            qiv::test::AllocationScope scope;
            for (int start = 0; start < measuredSamples; start += block)
                feed (signal, start, std::min (block, measuredSamples - start));
            r.allocations = scope.count();
        }
        r.momentary = inputLoudness (*p, LOUDNESS_TYPE_MOMENTARY_LINKED);
        r.integrated = inputLoudness (*p, LOUDNESS_TYPE_INTEGRATED_LINKED);
        return r;
    };

    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto prepared = run (sampleRate, hostBlock);
        ASSERT_EQ (prepared.allocations, 0) << sampleRate;
        ASSERT_EQ (prepared.output, signal) << "no latency at these settings: the input passes as it is";
        ASSERT_GT (prepared.momentary, -20.0f);
        for (const int block : { hostBlock + 1, 3 * hostBlock - 1, 16 * hostBlock })
        {
            SCOPED_TRACE (juce::String (sampleRate) + " Hz, " + juce::String (block) + "-sample blocks");
            const auto longer = run (sampleRate, block);
            EXPECT_EQ (longer.allocations, 0);
            EXPECT_EQ (longer.output, prepared.output);
            EXPECT_EQ (longer.momentary, prepared.momentary);
            EXPECT_EQ (longer.integrated, prepared.integrated);
        }
    }
}

TEST (LoudnessAudioProcessor, LatencyReportedToTheHostFollowsTheEngine)
{
    auto p = makeProcessor();
    auto& engine = *p->getLoudness();
    engine.setBool (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION, true);
    p->prepareToPlay (rate, hostBlock);
    EXPECT_EQ (p->getLatencySamples(), 0) << "no look-ahead at the defaults";

    engine.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 0);
    engine.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, 100.0f);
    p->prepareToPlay (rate, hostBlock);
    EXPECT_EQ (p->getLatencySamples(), engine.getReportedLatency());
    EXPECT_GT (p->getLatencySamples(), 0);

    engine.setBool (PLUGIN_PARAM_BOOL_DELAY_COMPENSATION, false);
    p->prepareToPlay (rate, hostBlock);
    EXPECT_EQ (p->getLatencySamples(), 0);
}

TEST (LoudnessAudioProcessor, CaptureTypeSuffixes)
{
    const std::pair<int, const char*> cases[] = {
        { 0, "" },
        { 1, "-720p" },
        { 2, "-rda-landscape" },
        { 3, "-rda-square" },
        { 4, "-rda-vertical" },
        { 7, "-unknown" },
        { -1, "-unknown" },
    };
    for (const auto& [type, suffix] : cases)
        EXPECT_EQ (LoudnessAudioProcessor::getCaptureTypeSuffix (type), suffix) << type;
}

TEST (LoudnessAudioProcessor, DoublePrecisionBlocksTakeTheSameRoad)
{
    auto p = makeProcessor();
    juce::AudioBuffer<double> buffer (2, hostBlock);
    juce::MidiBuffer midi;
    bool anySound = false;
    for (int b = 0; b < 20; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < hostBlock; ++i)
                buffer.setSample (c, i, qiv::test::sineAt (0.25, 380.0, 48000.0, b * hostBlock + i));
        p->processBlock (buffer, midi);
        anySound = anySound || buffer.getMagnitude (0, 0, hostBlock) > 0.0;
    }
    EXPECT_TRUE (anySound);
    EXPECT_GT (inputLoudness (*p), -20.0f);
}

TEST (LoudnessAudioProcessor, ProgramsAreThePresetList)
{
    LoudnessAudioProcessor p ("QivLoudnessMeter");
    auto& engine = *p.getLoudness();
    ASSERT_EQ (p.getNumPrograms(), engine.getPresetCount());
    ASSERT_GT (p.getNumPrograms(), 2);
    EXPECT_EQ (p.getProgramName (0), "Full Reset");
    // A new processor holds the factory default, so the current program is that preset.
    EXPECT_EQ (p.getProgramName (p.getCurrentProgram()), "Live Monitoring - Qiv Default");

    // Find a program that changes the loudness type, switch to it and back.
    const int defaultType = engine.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2);
    int other = -1;
    for (int i = 1; i < p.getNumPrograms() && other < 0; ++i)
    {
        p.setCurrentProgram (i);
        if (engine.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2) != defaultType)
            other = i;
    }
    ASSERT_GE (other, 0);
    EXPECT_EQ (p.getProgramName (p.getCurrentProgram()), p.getProgramName (other));

    p.setCurrentProgram (0); // "Full Reset"
    EXPECT_EQ (engine.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2), defaultType);

    // Indices outside the list change nothing.
    const int current = p.getCurrentProgram();
    for (const int bad : { -1, p.getNumPrograms(), 100000 })
    {
        p.setCurrentProgram (bad);
        EXPECT_EQ (p.getCurrentProgram(), current);
        EXPECT_EQ (p.getProgramName (bad), "");
        p.changeProgramName (bad, "x");
    }

    p.changeProgramName (1, "Renamed");
    EXPECT_EQ (p.getProgramName (1), "Renamed");
}

// The command line is read when a processor is built, on the host's thread. The run flags that
// the block processing asks for are then plain loads: a host that processes on its real-time
// thread from the first block on meets no file read and no allocation there.
TEST (LoudnessAudioProcessor, TheCommandLineIsReadWhenTheProcessorIsBuiltNotOnTheAudioThread)
{
    PluginRunFlags::forgetForTesting(); // as in a host that has just loaded the plug-in
    auto p = std::make_unique<LoudnessAudioProcessor> ("QivLoudnessMeter");
    EXPECT_TRUE (PluginRunFlags::isLoaded());
    p->prepareToPlay (rate, hostBlock);

    int allocations = -1;
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (p->getTotalNumInputChannels(), hostBlock);
        fillNoise (buffer, 1);
        juce::MidiBuffer midi;
        qiv::test::AllocationScope scope;
        for (int b = 0; b < 3; ++b)
            p->processBlock (buffer, midi);
        allocations = scope.count();
    });
    audio.join();
    EXPECT_EQ (allocations, 0) << "the first blocks";
}

// A capture run whose frame falls due while no renderer is ready (the editor or its context is
// gone) cannot draw it: the frames end there, said once, and the run fails.
TEST (LoudnessAudioProcessor, ACaptureFrameDueWithoutARendererEndsTheFramesAndFailsTheRun)
{
    PluginRunFlags::overrideCommandLineForTesting (std::vector<std::string> { "--captureName=demo" });
    {
        LoudnessAudioProcessor p ("QivCompanion");
        auto& state = p.getCaptureFrameState();
        state.video = true;
        state.videoWrite = false;
        state.captureTypes[CAPTURE_TYPE_NORMAL] = true;
        p.setRateAndBufferSizeDetails (rate, hostBlock); // as the capture's audio pass does
        p.prepareToPlay (rate, hostBlock);
        testing::internal::CaptureStderr();
        runNoise (p, 20);
        EXPECT_EQ (testing::internal::GetCapturedStderr(), "Capture frame 0 could not be drawn; no further frames are drawn.\n");
        EXPECT_TRUE (state.failed);
        EXPECT_EQ (state.frameIndex.load(), 0u);
        EXPECT_FALSE (state.video);
    }
    PluginRunFlags::overrideCommandLineForTesting (std::nullopt);
}

// A capture run renders offline: a block meeting the drawing's hold on the timelines or the
// history waits for it and records its values, so that every run of a capture records the same
// history (a block left out under load once changed the frames of a run).
TEST (LoudnessAudioProcessor, ACaptureRunsBlocksWaitForTheTimelinesAndTheHistoryAndRecordTheirValues)
{
    PluginRunFlags::overrideCommandLineForTesting (std::vector<std::string> { "--captureName=demo" });
    {
        auto p = makeProcessor();
        auto& engine = *p->getLoudness();
        runNoise (*p, 20);
        const auto lastQueued = [&engine] {
            const std::lock_guard lock (engine.historyMutex);
            return engine.history.getValueQueue().getLastTime();
        };
        for (auto* mutex : { &engine.timelineMutex, &engine.historyMutex })
        {
            SCOPED_TRACE (mutex == &engine.historyMutex ? "history" : "timeline");
            const double before = lastQueued();
            std::atomic<bool> held { false }, releasing { false };
            std::thread holder ([&] {
                const std::lock_guard hold (*mutex);
                held = true;
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
                releasing = true;
            });
            while (! held)
                std::this_thread::yield();
            runNoise (*p, 4);
            EXPECT_TRUE (releasing) << "the blocks went on while the lock was held";
            holder.join();
            EXPECT_GT (lastQueued(), before) << "the blocks' values were not recorded";
        }
    }
    PluginRunFlags::overrideCommandLineForTesting (std::nullopt);
}
