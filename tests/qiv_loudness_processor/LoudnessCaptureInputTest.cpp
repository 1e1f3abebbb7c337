// The capture reads its input and side-chain through audio-file mode's reader: every hostile
// file of that mode is refused before anything is allocated for its audio, a FIFO without
// waiting, and the audio that is read is the file's, looped by copying. A seeded mutation loop
// runs the capture's read over damaged files (QIV_MUTATION_RUNS sets the count; run it in the
// ASan + UBSan build).
#include "HostileAudioFileCases.h"
#include "Mutator.h"
#include "ProcessMemory.h"
#include "TempFolder.h"

#include <common/capture/PluginCaptureAudioFile.h>
#include <qiv_loudness/audiofile/LoudnessAudioFileReader.h>

#include <gtest/gtest.h>

#include <limits>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

using namespace qiv::test;

namespace
{
/** The reader the product's capture opens its inputs with. */
std::unique_ptr<PluginAudioFileData::CheckedReader> openChecked (const juce::File& file)
{
    return std::make_unique<LoudnessAudioFileReader> (file);
}

bool writeInputFile (const juce::File& file, const Bytes& bytes)
{
    file.deleteFile();
    return file.replaceWithData (bytes.data(), bytes.size());
}

struct ReadOutcome
{
    bool read = false;
    std::string errors;
    PluginCaptureAudioFile::InputInfo info;
    juce::AudioBuffer<float> samples;
};

ReadOutcome readCaptureInput (const juce::File& file, int loops)
{
    ReadOutcome outcome;
    PluginCaptureAudioFile pass (openChecked);
    testing::internal::CaptureStderr();
    outcome.read = pass.readInput (file.getFullPathName(), loops, outcome.info, outcome.samples);
    outcome.errors = testing::internal::GetCapturedStderr();
    return outcome;
}
} // namespace

TEST (LoudnessCaptureInput, HostileFilesAreRefusedBeforeTheirAudioIsAllocated)
{
    TempFolder folder ("qiv-capture-input");
    // A FLAC header's length cannot be judged against the file's size: its frames are asked for
    // and stay untouched until the read fails. AddressSanitizer writes the shadow of what is
    // freed, an eighth of its size (100 MiB for these 800 MB).
#if defined(__SANITIZE_ADDRESS__)
    constexpr double boundMiB = 64.0 + 128.0;
#else
    constexpr double boundMiB = 64.0;
#endif
    for (const auto& c : audioFileModeCases())
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.file (c.name);
        ASSERT_TRUE (writeInputFile (file, c.bytes));
        const double before = statusMiB ("VmRSS:");
        resetPeakMemory();
        const auto outcome = readCaptureInput (file, 1);
        EXPECT_LT (statusMiB ("VmHWM:") - before, boundMiB) << "memory beyond what a small file can hold";
        EXPECT_FALSE (outcome.read);
        const auto prefix = "Capture input cannot be read: " + file.getFullPathName().toStdString() + ": ";
        EXPECT_TRUE (outcome.errors.starts_with (prefix) && outcome.errors.find (c.words) != std::string::npos) << outcome.errors;
        EXPECT_EQ (outcome.samples.getNumSamples(), 0);
        EXPECT_EQ (outcome.info.numSamples, 0);
    }

    // Special files are never opened for reading.
    const auto fifo = folder.file ("fifo.wav");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_TRUE (folder.file ("folder.wav").createDirectory().wasOk());
    for (const auto& special : { fifo, folder.file ("folder.wav") })
    {
        const auto outcome = readCaptureInput (special, 1);
        EXPECT_FALSE (outcome.read);
        EXPECT_EQ (outcome.errors, "Capture input cannot be read: " + special.getFullPathName().toStdString() + ": Only regular files can be loaded.\n");
    }
}

// Inputs the file check refuses: a NaN or an infinity left every measurement row after it 0
// and passed to the output, a file without frames rendered nothing and exited 0, and a hole
// after the header was walked 8 bytes at a time.
TEST (LoudnessCaptureInput, InputsTheFileCheckRefusesAreRefused)
{
    TempFolder folder ("qiv-capture-input");
    WavFormat float32;
    float32.tag = 3;
    float32.bits = 32;
    const auto withSample = [&float32] (float value) {
        auto tone = caseTone (2, 4800);
        tone[2 * 4000 + 1] = value;
        return wavFile (float32, tone);
    };
    const struct
    {
        const char* name;
        Bytes bytes;
        std::string reason;
    } cases[] = {
        { "nan.wav", withSample (std::numeric_limits<float>::quiet_NaN()), "Audio contains a non-finite sample." },
        { "infinity.wav", withSample (std::numeric_limits<float>::infinity()), "Audio contains a non-finite sample." },
        { "minus-infinity.wav", withSample (-std::numeric_limits<float>::infinity()), "Audio contains a non-finite sample." },
        { "no-frames.wav", wavFile (float32, {}), "The file holds no audio." },
        { "hole.wav", riffFile ({ chunk ("fmt ", float32.body()) }, 0x7ffffff8u), hostileCaseTexts::emptyChunks },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.file (c.name);
        ASSERT_TRUE (writeInputFile (file, c.bytes));
        // The hole: 2 GiB of a sparse file.
        if (std::string_view (c.name) == "hole.wav")
        {
            ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) 0x80000000u), 0);
        }
        const auto outcome = readCaptureInput (file, 2);
        EXPECT_FALSE (outcome.read);
        EXPECT_EQ (outcome.errors, "Capture input cannot be read: " + file.getFullPathName().toStdString() + ": " + c.reason + "\n");
        EXPECT_EQ (outcome.samples.getNumSamples(), 0);
        EXPECT_EQ (outcome.info.numSamples, 0);
    }
}

TEST (LoudnessCaptureInput, TheInputIsReadOnceAndLoopedByCopies)
{
    TempFolder folder ("qiv-capture-input");
    WavFormat float32;
    float32.tag = 3;
    float32.bits = 32;
    const auto tone = caseTone (2, 4800);
    const struct
    {
        const char* name;
        Bytes bytes;
        bool exact;
    } files[] = { { "tone.wav", wavFile (float32, tone), true }, { "tone.flac", flacFile (planar (tone, 2), 48000, 16), false } };
    for (const auto& f : files)
    {
        SCOPED_TRACE (f.name);
        const auto file = folder.file (f.name);
        ASSERT_TRUE (writeInputFile (file, f.bytes));
        const auto outcome = readCaptureInput (file, 3);
        ASSERT_TRUE (outcome.read) << outcome.errors;
        EXPECT_EQ (outcome.errors, "");
        EXPECT_EQ (outcome.info.sampleRate, 48000.0);
        EXPECT_EQ (outcome.info.numChannels, 2);
        ASSERT_EQ (outcome.info.numSamples, 3 * 4800);
        ASSERT_EQ (outcome.samples.getNumSamples(), 3 * 4800);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 3 * 4800; ++i)
            {
                const float expected = tone[(std::size_t) ((i % 4800) * 2 + c)];
                if (f.exact)
                    ASSERT_EQ (outcome.samples.getSample (c, i), expected) << c << " " << i;
                else
                    ASSERT_NEAR (outcome.samples.getSample (c, i), expected, 1.0 / 32768.0) << c << " " << i;
            }
    }
}

TEST (LoudnessCaptureInput, MutatedFilesAreReadWholeOrRefusedWithAReason)
{
    TempFolder folder ("qiv-capture-input-mutations");
    const int runs = mutationRuns (300);
    int read = 0, refused = 0;
    ASSERT_TRUE (forEachMutatedAudioFile (folder.folder, 62, runs, [&] (const juce::File& file) {
        const auto outcome = readCaptureInput (file, 2);
        if (outcome.read)
        {
            ++read;
            EXPECT_EQ (outcome.errors, "");
            EXPECT_EQ (outcome.samples.getNumSamples(), outcome.info.numSamples);
            if (outcome.info.numSamples > 0)
            {
                EXPECT_EQ (outcome.samples.getNumChannels(), outcome.info.numChannels);
            }
        }
        else
        {
            ++refused;
            EXPECT_TRUE (outcome.errors.starts_with ("Capture input")) << outcome.errors;
            EXPECT_EQ (outcome.samples.getNumSamples(), 0);
        }
    }));
    std::printf ("capture input mutation loop: %d files, %d read whole, %d refused\n", runs, read, refused);
    EXPECT_GT (refused, 0);
    EXPECT_GT (read, 0);
}
