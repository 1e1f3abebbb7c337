/*
 * Tests how LoudnessFileCheck::measure fails on bad input: truncated WAV and FLAC files,
 * unreadable, missing or unsupported files, sample rates out of range, empty audio, non-finite
 * float samples, and files that change on disk during a scan. Each case writes its fixture into a
 * FixtureFolder, then checks the result through expectFailed. That helper requires the Failed
 * state, the exact message and NaN in every measurement slot. The progress callback given to
 * measure also serves as a hook here: it returns true so the scan goes on, and it edits the file
 * on its third call.
 */
#include "FileCheckFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>

namespace Check = LoudnessFileCheck;
using qiv::test::FixtureFolder;
using qiv::test::TestAudioFormat;
using qiv::test::writeAudioFile;

namespace
{
// Mono 997 Hz sine at amplitude 0.1 written for a 48 kHz rate; with frames = 48000 it is one
// second long, and with 480000 it is ten.
juce::AudioBuffer<float> monoTone (int frames)
{
    juce::AudioBuffer<float> buffer (1, frames);
    qiv::test::fillSine (buffer, 0, 48000, 997.0, 0.1);
    return buffer;
}

// The failure contract every case below shares: state Failed, the message matched character for
// character, and every value NaN, so no partial measurement survives a failure.
void expectFailed (const Check::Result& result, const char* message)
{
    EXPECT_EQ (result.state, Check::ScanState::Failed);
    EXPECT_EQ (result.message, message);
    for (const double v : result.values)
        EXPECT_TRUE (std::isnan (v));
}
} // namespace

// Covers both formats, a short and a long file, and two cut points: half the bytes, and all but
// the last 0.1 %.
TEST (LoudnessFileCheckFailure, TruncatedFilesFailInsteadOfMeasuringShorter)
{
    FixtureFolder folder;
    for (const bool flac : { false, true })
        for (const int frames : { 48000, 480000 })
        {
            const juce::String suffix = flac ? ".flac" : ".wav";
            const auto complete = folder.file ("complete" + suffix);
            ASSERT_TRUE (writeAudioFile (complete, monoTone (frames), 48000, flac ? TestAudioFormat::flac24 : TestAudioFormat::wav24));
            juce::MemoryBlock bytes;
            ASSERT_TRUE (complete.loadFileAsData (bytes));
            // The untruncated file must measure Complete first, so that the failure below can only
            // come from the cut.
            ASSERT_EQ (Check::measure (complete).state, Check::ScanState::Complete);

            for (const double keep : { 0.5, 0.999 })
            {
                const auto truncated = folder.file ("truncated" + suffix);
                // With keep = 0.999, a 10 s 24-bit mono WAV of about 1.44 MB loses roughly 1440
                // bytes, about 480 frames at 3 bytes each. The truncated copy reuses one name and
                // is overwritten on each pass.
                ASSERT_TRUE (truncated.replaceWithData (bytes.getData(), (std::size_t) ((double) bytes.getSize() * keep)));
                const auto result = Check::measure (truncated);
                expectFailed (result, "Audio decoding failed; partial measurements were discarded.");
                // The frame count is taken from the header rather than from what was decoded, so
                // it stays at the full length even though decoding stopped early.
                EXPECT_EQ (result.frames, frames) << "the header still promises the whole length";
            }
        }
}

TEST (LoudnessFileCheckFailure, UnreadableAndUnsupportedInputs)
{
    FixtureFolder folder;
    const auto text = folder.file ("text.wav");
    ASSERT_TRUE (text.replaceWithText ("Not audio"));
    // Text content under a .wav name fails with the same message as a file that does not exist.
    expectFailed (Check::measure (text), "Could not read the audio file.");
    expectFailed (Check::measure (folder.file ("missing.wav")), "Could not read the audio file.");
    expectFailed (Check::measure (folder.file ("missing.flac")), "Could not read the audio file.");

    const auto mp3 = folder.file ("tone.mp3");
    // The .mp3 extension alone is refused, whatever the writer put inside. The result still
    // carries the full path so that a report can name the file.
    ASSERT_TRUE (writeAudioFile (mp3, monoTone (4800), 48000));
    const auto unsupported = Check::measure (mp3);
    expectFailed (unsupported, "Supported files: WAV and FLAC.");
    EXPECT_EQ (unsupported.path, mp3.getFullPathName());

    // Letter case of the extension does not matter.
    const auto upper = folder.file ("TONE.WAV");
    ASSERT_TRUE (writeAudioFile (upper, monoTone (48000), 48000));
    EXPECT_EQ (Check::measure (upper).state, Check::ScanState::Complete);

    const auto lowRate = folder.file ("low.wav");
    juce::AudioBuffer<float> low (1, 8000);
    qiv::test::fillSine (low, 0, 4000, 440.0, 0.1);
    // 4000 Hz lies below the 8 kHz lower bound in the message; the test also expects the rate to
    // be reported in the failed result.
    ASSERT_TRUE (writeAudioFile (lowRate, low, 4000));
    const auto lowResult = Check::measure (lowRate);
    expectFailed (lowResult, "Empty audio or unsupported sample rate (8-384 kHz).");
    EXPECT_EQ (lowResult.sampleRate, 4000.0);

    const auto empty = folder.file ("empty.wav");
    // Zero frames in two channels gives the same message as a rate out of range.
    ASSERT_TRUE (writeAudioFile (empty, juce::AudioBuffer<float> (2, 0), 48000));
    expectFailed (Check::measure (empty), "Empty audio or unsupported sample rate (8-384 kHz).");
}

TEST (LoudnessFileCheckFailure, NonFiniteSamples)
{
    FixtureFolder folder;
    // NaN and +infinity are each placed at one sample in the middle of the tone; only a 32-bit
    // float WAV can store them unchanged.
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        auto buffer = monoTone (20000);
        buffer.setSample (0, 12345, bad);
        const auto file = folder.file ("float.wav");
        ASSERT_TRUE (writeAudioFile (file, buffer, 48000, TestAudioFormat::wavFloat32));
        expectFailed (Check::measure (file), "Audio contains a non-finite sample.");
    }
}

// Each edit below is made on the third progress call, while blocks of the 2 s file are still being
// read, and must turn the scan into a failure.
TEST (LoudnessFileCheckFailure, FileChangedDuringTheMeasurement)
{
    FixtureFolder folder;
    const auto file = folder.file ("touched.wav");
    ASSERT_TRUE (writeAudioFile (file, monoTone (48000 * 2), 48000));
    const auto changed = "The file changed while it was being measured. Recheck the finished file.";

    // Only the modification time changes, by one nanosecond within the same second; the audio is intact.
    auto touch = [&file] (double) {
        // Reads the current access and modification times, then writes them back with only the
        // modification nanoseconds raised by one. The modulo wraps 999999999 to 0, so the value
        // still changes without the seconds field changing.
        struct stat info {};
        ::stat (file.getFullPathName().toRawUTF8(), &info);
        timespec times[2] = { info.st_atim, info.st_mtim };
        times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
        ::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0);
        return true;
    };
    int calls = 0;
    // Because || short-circuits, touch runs only on the third call; both branches return true, so
    // the scan itself is never cancelled.
    expectFailed (Check::measure (file, [&] (double f) { return ++calls != 3 || touch (f); }), changed);

    // Bytes appended behind the audio (the size changes).
    calls = 0;
    expectFailed (Check::measure (file, [&] (double) {
                      if (++calls == 3)
                          juce::FileOutputStream (file).write ("more", 4);
                      return true;
                  }),
                  changed);

    // Replaced by another file under the same name.
    const auto other = folder.file ("other.wav");
    ASSERT_TRUE (writeAudioFile (other, monoTone (48000 * 2), 48000));
    calls = 0;
    expectFailed (Check::measure (file, [&] (double) {
                      if (++calls == 3)
                          std::rename (other.getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8());
                      return true;
                  }),
                  changed);

    // After the rename the path holds the clean other.wav, and measuring it without a callback
    // completes. This shows the failures above came from the edits, not from the content.
    EXPECT_EQ (Check::measure (file).state, Check::ScanState::Complete);
}

TEST (LoudnessFileCheckFailure, ReadsAreJudgedByTheDecoderNotTheFileName)
{
    // FLAC content under a ".wav" name decodes in short reads that are not errors, and a
    // truncated WAV under a ".flac" name must still fail on its short reads.
    FixtureFolder folder;
    // FLAC data under a .wav name must complete even though its decoder returns short reads.
    const auto flacAsWav = folder.file ("flac-content.wav");
    ASSERT_TRUE (writeAudioFile (flacAsWav, monoTone (480000), 48000, TestAudioFormat::flac24));
    EXPECT_EQ (Check::measure (flacAsWav).state, Check::ScanState::Complete);

    const auto wav = folder.file ("wav-content.wav");
    ASSERT_TRUE (writeAudioFile (wav, monoTone (480000), 48000));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (wav.loadFileAsData (bytes));
    const auto wavAsFlac = folder.file ("wav-content.flac");
    // WAV data with 1001 bytes cut off, under a .flac name, must still be treated as a WAV whose
    // short read is an error.
    ASSERT_TRUE (wavAsFlac.replaceWithData (bytes.getData(), bytes.getSize() - 1001));
    expectFailed (Check::measure (wavAsFlac), "Audio decoding failed; partial measurements were discarded.");
}
