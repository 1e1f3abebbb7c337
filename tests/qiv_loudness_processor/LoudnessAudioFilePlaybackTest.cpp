#include "AudioFileTestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace qiv::test;

namespace
{
/** The processor with a file loaded: `seconds` of silence, then a 1 kHz tone at -20 dBFS. */
struct Loaded
{
    TempFolder folder { "qiv-playback" };
    FileProcessor p;
    double fileRate;

    Loaded (double fileRateToUse, double deviceRate, double silentSeconds = 0.0, double toneSeconds = 3.0, int channels = 2)
        : p (deviceRate), fileRate (fileRateToUse)
    {
        const int silent = (int) (silentSeconds * fileRate);
        auto tone = makeTone (channels, (int) (toneSeconds * fileRate), fileRate, 1000.0, -20.0);
        juce::AudioBuffer<float> signal (channels, silent + tone.getNumSamples());
        signal.clear();
        for (int c = 0; c < channels; ++c)
            signal.copyFrom (c, silent, tone, c, 0, tone.getNumSamples());
        const auto file = folder.file ("tone.wav");
        EXPECT_TRUE (writeAudioFile (file, signal, fileRate, false));
        EXPECT_TRUE (p->openAudioFiles (juce::StringArray (file.getFullPathName()))) << p.file().getLastError();
    }
};

double levelOf (const juce::AudioBuffer<float>& out, int channel, int start, int count, double rate)
{
    return toneLevel (out.getReadPointer (channel, start), count, 1000.0, rate);
}
} // namespace

//==============================================================================
TEST (LoudnessAudioFilePlayback, TheFilePlaysThroughTheEngineAtTheDeviceRate)
{
    struct Case
    {
        double file, device;
    };
    for (const auto& c : { Case { 44100, 48000 }, Case { 44100, 96000 }, Case { 96000, 44100 }, Case { 48000, 48000 } })
    {
        SCOPED_TRACE (juce::String (c.file) + " Hz file at " + juce::String (c.device) + " Hz");
        Loaded loaded (c.file, c.device);
        auto& p = loaded.p;
        EXPECT_EQ (p.playback().hasResampler(), c.file != c.device);

        // Loaded but not playing: the live input is replaced by silence.
        const auto idle = p.run (4096);
        EXPECT_EQ (idle.getMagnitude (0, 4096), 0.0f);

        p.file().startPlayback (p.playback(), -1);
        EXPECT_TRUE (p->isNonRealtime());
        EXPECT_EQ (p.playback().getFadeState(), AUDIO_FADE_STATE_FADING_IN);

        const int frames = (int) (c.device * 2);
        const auto out = p.run (frames);
        EXPECT_EQ (p.engine().getPlaybackState(), 3) << "a playing file is reported as offline playback";

        // The fade-in ends after 0.15 s and the tone plays on at the file's level and frequency,
        // on both output channels.
        EXPECT_EQ (p.playback().getFadeState(), AUDIO_FADE_STATE_STOPPED);
        EXPECT_LT (out.getMagnitude (0, 0, 16), 0.01f);
        const int window = (int) c.device / 2;
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_NEAR (levelOf (out, ch, (int) (c.device * 0.5), window, c.device), -20.0, 0.01);
            EXPECT_LT (levelOf (out, ch, (int) (c.device * 0.5), window, c.device * 1.01), -60.0) << "off frequency";
        }

        // The engine metered the file as it played.
        EXPECT_GT (p.engine().getFirstMeasurement()->getMeasurement (0, LOUDNESS_TYPE_MOMENTARY_LINKED), -30.0f);
    }
}

TEST (LoudnessAudioFilePlayback, FadesRampAndReachTheirEndState)
{
    Loaded loaded (48000, 48000);
    auto& p = loaded.p;
    auto& file = p.file();
    auto& playback = p.playback();
    const int fade = (int) (48000 * 0.15);
    EXPECT_EQ (playback.getFadeLength(), fade);

    file.startPlayback (playback, -1);
    file.startPlayback (playback, -1); // a second start neither restarts nor reverses the fade
    EXPECT_EQ (playback.getFadeState(), AUDIO_FADE_STATE_FADING_IN);

    auto out = p.run (fade - 512);
    EXPECT_EQ (playback.getFadeState(), AUDIO_FADE_STATE_FADING_IN);
    const float early = out.getMagnitude (0, 0, 480);
    const float late = out.getMagnitude (0, fade - 1500, 480);
    EXPECT_LT (early, 0.1f * late);
    out = p.run (1024);
    EXPECT_EQ (playback.getFadeState(), AUDIO_FADE_STATE_STOPPED);

    // Fading out as a stop does: the level falls to nothing within the fade and stays there.
    file.fadeOut (playback);
    p->setNonRealtime (false);
    EXPECT_TRUE (LoudnessAudioFile::isPlaying (playback));
    out = p.run (fade + 4096);
    EXPECT_EQ (playback.getFadeState(), AUDIO_FADE_STATE_STOPPED);
    EXPECT_FALSE (LoudnessAudioFile::isPlaying (playback));
    EXPECT_GT (out.getMagnitude (0, 0, 480), 0.05f);
    EXPECT_EQ (out.getMagnitude (0, fade, 4096), 0.0f);
    EXPECT_EQ (p.run (2048).getMagnitude (0, 2048), 0.0f);

    // A fade reversed halfway continues from the level it reached.
    file.startPlayback (playback, -1);
    p.run (fade / 2);
    const int reached = playback.getFadePosition();
    file.fadeOut (playback);
    EXPECT_EQ (playback.getFadePosition(), fade - reached);
    file.fadeIn (playback);
    EXPECT_EQ (playback.getFadePosition(), reached);

    // A stop that nothing renders still ends its fade; an immediate stop never waits.
    const auto start = std::chrono::steady_clock::now();
    file.stopPlayback (playback, false);
    EXPECT_EQ (playback.getFadeState(), AUDIO_FADE_STATE_STOPPED);
    EXPECT_FALSE (p->isNonRealtime());
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (2));

    file.startPlayback (playback, -1);
    const auto immediate = std::chrono::steady_clock::now();
    file.stopPlayback (playback, true);
    EXPECT_LT (std::chrono::steady_clock::now() - immediate, std::chrono::milliseconds (100));
    EXPECT_EQ (playback.getFadeState(), AUDIO_FADE_STATE_STOPPED);
    EXPECT_FALSE (LoudnessAudioFile::isPlaying (playback));
}

TEST (LoudnessAudioFilePlayback, SeeksFadeOutAndPlayOnFromTheNewPlace)
{
    // 2 s of silence, then the tone.
    Loaded loaded (44100, 48000, 2.0, 2.0);
    auto& p = loaded.p;
    auto& file = p.file();
    auto& playback = p.playback();
    const int block = p.engine().getBlockSizeSamples();

    // Seeking rounds down to whole engine blocks.
    file.seekPlayback (playback, 1000);
    EXPECT_EQ (playback.getRequestedStart(), 1000 / block * block);
    EXPECT_TRUE (playback.isStartRequested());

    file.startPlayback (playback, 0);
    auto out = p.run (48000);
    EXPECT_EQ (out.getMagnitude (0, 0, 48000), 0.0f) << "the first second is silent";
    EXPECT_FALSE (playback.isStartRequested());

    // Into the tone while playing: the silence fades out, the tone fades in from the new place.
    file.seekPlayback (playback, (int) (2.5 * 44100));
    EXPECT_EQ (playback.getFadeState(), AUDIO_FADE_STATE_FADING_OUT);
    out = p.run (48000);
    EXPECT_FALSE (playback.isStartRequested());
    EXPECT_EQ (playback.getFadeState(), AUDIO_FADE_STATE_STOPPED);
    EXPECT_NEAR (levelOf (out, 0, 24000, 19200, 48000), -20.0, 0.01);

    // -1 does not seek.
    const auto position = playback.getNextReadPosition();
    file.startPlayback (playback, -1);
    EXPECT_FALSE (playback.isStartRequested());
    EXPECT_EQ (playback.getNextReadPosition(), position);
}

TEST (LoudnessAudioFilePlayback, TheEndOfTheFileStopsOrLoops)
{
    for (const bool loop : { false, true })
    {
        SCOPED_TRACE (loop ? "looping" : "not looping");
        Loaded loaded (48000, 48000, 0.0, 0.5);
        auto& p = loaded.p;
        p.engine().setBool (PLUGIN_PARAM_BOOL_PLAYBACK_LOOP, loop);
        const auto total = p.playback().getTotalLength();
        EXPECT_GE (total, 24000);

        p.file().startPlayback (p.playback(), -1);
        const auto out = p.run ((int) total + 48000);
        EXPECT_EQ (p->isNonRealtime(), loop);
        EXPECT_EQ (LoudnessAudioFile::isPlaying (p.playback()), loop);
        const float tail = out.getMagnitude (0, (int) total + 24000, 24000);
        if (loop)
        {
            EXPECT_GT (tail, 0.05f);
        }
        else
        {
            EXPECT_EQ (tail, 0.0f);
        }
    }

    // Started again after its end, a file plays from the start.
    Loaded loaded (48000, 48000, 0.0, 0.5);
    auto& p = loaded.p;
    p.file().startPlayback (p.playback(), -1);
    p.run (48000);
    ASSERT_FALSE (p->isNonRealtime());
    p.file().startPlayback (p.playback(), -1);
    EXPECT_GT (p.run (24000).getMagnitude (0, 12000, 4800), 0.05f);
}

TEST (LoudnessAudioFilePlayback, AMonoFileReachesBothSidesAndAWideFileItsOwnChannels)
{
    Loaded mono (48000, 48000, 0.0, 1.0, 1);
    mono.p.file().startPlayback (mono.p.playback(), -1);
    auto out = mono.p.run (48000);
    EXPECT_NEAR (levelOf (out, 0, 24000, 19200, 48000), -20.0, 0.01);
    EXPECT_NEAR (levelOf (out, 1, 24000, 19200, 48000), -20.0, 0.01);

    // Five channels into a stereo device: the file's left and right, every channel metered.
    Loaded wide (48000, 48000, 0.0, 1.0, 5);
    EXPECT_EQ (wide.p.playback().getChannelMap(), (std::vector<int> { 0, 1 }));
    wide.p.file().startPlayback (wide.p.playback(), -1);
    out = wide.p.run (48000);
    EXPECT_NEAR (levelOf (out, 1, 24000, 19200, 48000), -20.0, 0.01);
    auto* measurement = wide.p.engine().getFirstMeasurement();
    ASSERT_EQ (measurement->getNumChannels(), 5);
}

TEST (LoudnessAudioFilePlayback, ClosingWhilePlayingWaitsForTheRender)
{
    // The device's thread renders without pause while the message thread opens, plays and closes
    // the file over and over (run under ThreadSanitizer as well).
    TempFolder folder ("qiv-close");
    const auto file = folder.file ("short.wav");
    // Low rates keep the engine's measurement windows small: a load is quick even under the
    // sanitizer. The rates differ, so the resampling source is built and torn down every time.
    ASSERT_TRUE (writeAudioFile (file, makeTone (2, 11025 / 2, 11025.0, 1000.0, -20.0), 11025.0, false));

    FileProcessor p (8000.0, 256);
    // A quick analysis: the load is not what this test is about.
    p.engine().setBool (PLUGIN_PARAM_BOOL_ANALYZE_ALL, false);
    p.file().setAnalysisWorkers (2);
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread device ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        while (running.load())
        {
            buffer.clear();
            p->processBlock (buffer, midi);
            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    for (int i = 0; i < 100; ++i)
    {
        ASSERT_TRUE (p->openAudioFiles (juce::StringArray (file.getFullPathName()))) << i;
        p.file().startPlayback (p.playback(), -1);
        const int seen = blocks.load();
        while (blocks.load() < seen + 8 + i % 16)
            std::this_thread::yield();
        if (i % 3 == 0)
            p.file().seekPlayback (p.playback(), 2000);
        p->closeAudioFile();
        EXPECT_EQ (p.file().sampleBuffer.getNumSamples(), 0);
    }
    running = false;
    device.join();
    EXPECT_EQ (p.playback().getAttachedFile(), nullptr);
    EXPECT_FALSE (LoudnessAudioFile::isPlaying (p.playback()));
}

TEST (LoudnessAudioFilePlayback, ReadPositionsAndTheResamplerChoice)
{
    Loaded loaded (44100, 48000, 0.0, 1.0);
    auto& p = loaded.p;
    auto& playback = p.playback();

    playback.setNextReadPosition (-5);
    EXPECT_EQ (playback.getNextReadPosition(), 0);
    playback.setNextReadPosition (juce::int64 (1) << 40);
    EXPECT_EQ (playback.getNextReadPosition(), 2147483647);
    playback.setNextReadPosition (0);

    // The file plus the engine's delay after it.
    EXPECT_EQ (playback.getTotalLength(), 44100 + p.engine().getDelaySamples());

    // Only rates that differ and a known processing rate build a resampling source.
    const struct
    {
        double file, processing;
        bool resampler;
    } cases[] = { { 44100, 48000, true }, { 44100, 44100, false }, { 44100, 0, false }, { 0, 48000, false } };
    for (const auto& c : cases)
    {
        p.file().preparePlaybackSource (playback, juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), c.file, 2,
                                        44100, 512, c.processing);
        EXPECT_EQ (playback.hasResampler(), c.resampler) << c.file << " -> " << c.processing;
    }
}
