// Audio-file mode judges a file as the file check does before anything is allocated for its
// audio: regular files only, headers against the file's real size, the rates and channel counts
// the engine measures, audio that ends where its header says; and a seeded mutation loop over its
// reader (QIV_MUTATION_RUNS sets the count; run it in the ASan + UBSan build).
#include "AudioFileTestHelpers.h"
#include "HostileAudioFileCases.h"
#include "Mutator.h"
#include "ProcessMemory.h"
#include "WaitLimits.h"

#include <qiv_loudness/audiofile/LoudnessAudioFileReader.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace qiv::test;

namespace
{
bool writeBytes (const juce::File& file, const Bytes& bytes)
{
    file.deleteFile();
    return file.replaceWithData (bytes.data(), bytes.size());
}
} // namespace

TEST (LoudnessAudioFileHostile, LyingHeadersAndStreamsCutShortAreRefusedWithinTheFilesSize)
{
    TempFolder folder ("qiv-audiofile-hostile");
    // The peak of loading a small valid file at 48 kHz: the engine's own buffers for the file's
    // rate, which a refusal after the header may already have made. Each analysis worker makes
    // its measurements when it takes its first item: both loads have as many, whatever the
    // machine's threads.
    constexpr int workers = 2;
    const auto valid = folder.file ("valid.flac");
    ASSERT_TRUE (writeBytes (valid, flacFile (planar (caseTone (2, 4800), 2), 48000, 16)));
    double validPeak = 0.0;
    {
        FileProcessor p;
        p.file().setAnalysisWorkers (workers);
        const double before = statusMiB ("VmRSS:");
        resetPeakMemory();
        ASSERT_TRUE (p->openAudioFiles (juce::StringArray (valid.getFullPathName()))) << p.file().getLastError();
        validPeak = statusMiB ("VmHWM:") - before;
    }

    for (const auto& c : audioFileModeCases())
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.file (c.name);
        ASSERT_TRUE (writeBytes (file, c.bytes));

        FileProcessor p;
        p.file().setAnalysisWorkers (workers);
        const double before = statusMiB ("VmRSS:");
        resetPeakMemory();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE (p->openAudioFiles (juce::StringArray (file.getFullPathName())));
        EXPECT_LT (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(), 10.0);
        EXPECT_LT (statusMiB ("VmHWM:") - before, validPeak + 64.0) << "memory beyond what a small file can hold";
        EXPECT_TRUE (p.file().getLastError().contains (c.words)) << p.file().getLastError();
        EXPECT_EQ (p.file().getFileState(), AUDIO_FILE_STATE_NONE);
        EXPECT_EQ (p.file().sampleBuffer.getNumSamples(), 0);
        // Live input is metered again at the device's rate.
        EXPECT_EQ (p.engine().getSampleRate(), 48000.0f);
    }
}

TEST (LoudnessAudioFileHostile, AFifoIsRefusedWithoutWaitingForAWriter)
{
    TempFolder folder ("qiv-audiofile-hostile");
    const auto fifo = folder.file ("stream.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    FileProcessor p;
    auto load = std::async (std::launch::async, [&] { return p->openAudioFiles (juce::StringArray (fifo.getFullPathName())); });
    if (load.wait_for (std::chrono::milliseconds (qiv::test::waitLimitMs)) != std::future_status::ready)
    {
        ADD_FAILURE() << "the load waits for a writer of the FIFO";
        // A writer that opens and closes lets a blocked reader go on.
        const int writer = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close (writer);
    }
    EXPECT_FALSE (load.get());
    EXPECT_TRUE (p.file().getLastError().contains ("Only regular files")) << p.file().getLastError();
    EXPECT_EQ (p.file().getFileState(), AUDIO_FILE_STATE_NONE);
}

TEST (LoudnessAudioFileHostile, OggVorbisAndAiffLoadAsTheToolkitDecodesThem)
{
    TempFolder folder ("qiv-audiofile-hostile");
    const auto tone = caseTone (2, 48000);
    struct Case
    {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = { { "tone.ogg", oggFile (planar (tone, 2), 48000) }, { "tone.aiff", aiffFile (tone, 2, 48000) } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.file (c.name);
        ASSERT_TRUE (writeBytes (file, c.bytes));
        const auto expected = readAudioFile (file);
        ASSERT_TRUE (expected.ok);

        FileProcessor p;
        ASSERT_TRUE (p->openAudioFiles (juce::StringArray (file.getFullPathName()))) << p.file().getLastError();
        ASSERT_EQ (p.file().channelCount, 2);
        ASSERT_EQ (p.file().length, expected.samples.getNumSamples());
        EXPECT_EQ (p.file().sampleRate, 48000.0);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (std::memcmp (p.file().sampleBuffer.getReadPointer (ch), expected.samples.getReadPointer (ch),
                                    (std::size_t) expected.samples.getNumSamples() * sizeof (float)),
                       0)
                << "channel " << ch;
    }

    // Vorbis orders 5.1 as L C R Ls Rs LFE; the layout (L R C LFE Ls Rs) takes each channel at its
    // speaker's place, so that the LFE, which the loudness leaves out, is not taken for a surround.
    const auto surround = folder.file ("surround.ogg");
    // 60 Hz, which the encoder keeps on its LFE channel too, at 0.1 per stream channel index.
    auto levels = makeTone (6, 9600, 48000.0, 60.0, 0.0);
    for (int c = 0; c < 6; ++c)
        levels.applyGain (c, 0, 9600, 0.1f * (float) (c + 1));
    ASSERT_TRUE (writeBytes (surround, oggFile (levels, 48000)));
    LoudnessAudioFileReader reader (surround);
    ASSERT_TRUE (reader.getError().isEmpty()) << reader.getError();
    ASSERT_EQ (reader.getChannelLayout(), juce::AudioChannelSet::create5point1());
    juce::AudioBuffer<float> read (6, 9600);
    ASSERT_TRUE (reader.read (&read, 0, 9600, 0, true, true));
    // Lossy coding moves the levels a little, never to another channel's.
    const int streamChannelAt[] = { 0, 2, 1, 5, 3, 4 }; // L R C LFE Ls Rs from L C R Ls Rs LFE
    for (int c = 0; c < 6; ++c)
    {
        const float rms = read.getRMSLevel (c, 0, 9600);
        int nearest = 0;
        for (int k = 1; k < 6; ++k)
            if (std::abs (rms - 0.0707f * (float) (k + 1)) < std::abs (rms - 0.0707f * (float) (nearest + 1)))
                nearest = k;
        EXPECT_EQ (nearest, streamChannelAt[c]) << "channel " << c << " at " << rms;
    }
}

TEST (LoudnessAudioFileHostile, MutatedFilesAreReadWholeOrRefusedWithAReason)
{
    TempFolder folder ("qiv-audiofile-mutations");
    const int runs = mutationRuns (300);
    constexpr std::int64_t limitBytes = 64 << 20;
    int loaded = 0, refused = 0;
    ASSERT_TRUE (forEachMutatedAudioFile (folder.folder, 45, runs, [&] (const juce::File& file) {
        LoudnessAudioFileReader reader (file);
        PluginAudioFileData data;
        juce::String reason = reader.getError();
        if (reason.isEmpty())
            reason = data.takeReaderProperties (reader, 512, limitBytes);
        if (reason.isEmpty() && ! (data.readSamples (reader, 512, {}) && reader.finish()))
            reason = reader.getError().isNotEmpty() ? reader.getError() : juce::String ("read failed");
        if (reason.isEmpty())
        {
            ++loaded;
            EXPECT_EQ (data.sampleBuffer.getNumChannels(), data.channelCount);
        }
        else
        {
            ++refused;
        }
    }));
    std::printf ("audio-file mode mutation loop: %d files, %d read whole, %d refused\n", runs, loaded, refused);
    EXPECT_GT (refused, 0);
    EXPECT_GT (loaded, 0);
}
