// Audio-file mode reads a WAV file's frames by range, on several threads: the floats must be
// the toolkit's and the in-order read's bit for bit, whatever the encoding, the channel count
// and where the ranges start and end; the frames published as read must be in; a file cut short
// while it is read, or a sample too large, fails as the in-order read fails; a cancel stops it.
#include "AudioFileBytes.h"
#include "AudioFileTestHelpers.h"

#include <qiv_loudness/audiofile/LoudnessAudioFileReader.h>

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <unistd.h>

using namespace qiv::test;

namespace
{
/** Random sample bytes: every bit pattern of every encoding, but for the NaNs and infinities of
    32-bit floats (`floats`), which no reader takes: their exponent is one less. */
Bytes randomSampleBytes (std::size_t count, std::uint32_t seed, bool floats)
{
    std::mt19937 generator (seed);
    Bytes bytes (count);
    for (auto& b : bytes)
        b = (std::uint8_t) generator();
    // Little-endian: the exponent's lowest bit is the top bit of byte 2, the rest byte 3's low 7.
    for (std::size_t i = 3; floats && i < count; i += 4)
        if ((bytes[i] & 0x7f) == 0x7f && (bytes[i - 1] & 0x80) != 0)
            bytes[i - 1] &= 0x7f;
    return bytes;
}

struct RangeEncoding
{
    const char* name;
    int tag, bits, channels, frames;
    bool rf64 = false;
};

/** A WAV file of `frames` frames of random samples (an RF64 file with its sizes in ds64). */
Bytes randomWavFile (const RangeEncoding& e, std::uint32_t seed)
{
    WavFormat format;
    format.tag = e.tag;
    format.bits = e.bits;
    format.channels = e.channels;
    if (e.tag == 0xfffe)
    {
        format.subTag = 1;
        format.mask = (1u << e.channels) - 1;
    }
    const auto data = randomSampleBytes ((std::size_t) e.frames * (std::size_t) e.channels * (std::size_t) ((e.bits + 7) / 8), seed,
                                         e.tag == 3);
    if (! e.rf64)
        return riffFile ({ chunk ("fmt ", format.body()), chunk ("data", data) });
    Bytes ds64;
    putLe (ds64, 0, 8);
    putLe (ds64, data.size(), 8);
    putLe (ds64, (std::uint64_t) e.frames, 8);
    putLe (ds64, 0, 4);
    auto file = riffFile ({ chunk ("ds64", ds64), chunk ("fmt ", format.body()), chunk ("data", data, 0xffffffffu) }, 0xffffffffu, "RF64");
    // The RIFF size in ds64, which the toolkit's reader goes by.
    const auto riffSize = (std::uint64_t) file.size() - 8;
    for (int i = 0; i < 8; ++i)
        file[20 + (std::size_t) i] = (std::uint8_t) (riffSize >> (8 * i));
    return file;
}

bool writeFixture (const juce::File& file, const Bytes& bytes)
{
    file.deleteFile();
    return file.replaceWithData (bytes.data(), bytes.size());
}

/** The whole file read in order through the checked reader, in blocks of 512 frames; its error
    when that fails. */
juce::AudioBuffer<float> readCheckedInOrder (LoudnessAudioFileReader& reader, juce::String& error)
{
    juce::AudioBuffer<float> buffer ((int) reader.numChannels, (int) reader.lengthInSamples);
    for (int p = 0; p < buffer.getNumSamples(); p += 512)
    {
        const int count = std::min (512, buffer.getNumSamples() - p);
        if (! reader.read (&buffer, p, count, p, true, true))
        {
            error = reader.getError();
            return {};
        }
    }
    if (! reader.finish())
        error = reader.getError();
    return buffer;
}

/** The first frame where two buffers of the same size differ in any bit (-1: none). */
int firstDifferentFrame (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int frames)
{
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < a.getNumChannels(); ++c)
            if (std::bit_cast<std::uint32_t> (a.getSample (c, i)) != std::bit_cast<std::uint32_t> (b.getSample (c, i)))
                return i;
    return -1;
}
} // namespace

TEST (LoudnessAudioFileRanges, RangesReadTheFloatsOfTheToolkitAndOfTheInOrderRead)
{
    TempFolder folder ("qiv-audiofile-ranges");
    // Odd lengths; the reads of a range go through the file in pieces of 192 KiB, which the
    // longer files cross several times.
    const RangeEncoding encodings[] = {
        { "8-bit mono", 1, 8, 1, 200003 },
        { "16-bit stereo", 1, 16, 2, 150001 },
        { "24-bit stereo", 1, 24, 2, 150001 },
        { "24-bit 5.1 extensible", 0xfffe, 24, 6, 30011 },
        { "32-bit integer 3 channels", 1, 32, 3, 70001 },
        { "32-bit float stereo", 3, 32, 2, 150001 },
        { "24-bit stereo RF64", 1, 24, 2, 70001, true },
    };
    std::uint32_t seed = 1;
    for (const auto& e : encodings)
    {
        SCOPED_TRACE (e.name);
        const auto file = folder.file ("random.wav");
        ASSERT_TRUE (writeFixture (file, randomWavFile (e, seed++)));
        const auto toolkit = readAudioFile (file);
        ASSERT_TRUE (toolkit.ok);
        ASSERT_EQ (toolkit.samples.getNumChannels(), e.channels);
        ASSERT_EQ (toolkit.samples.getNumSamples(), e.frames);

        juce::String error;
        LoudnessAudioFileReader inOrderReader (file);
        const auto inOrder = readCheckedInOrder (inOrderReader, error);
        ASSERT_TRUE (error.isEmpty()) << error;
        EXPECT_EQ (firstDifferentFrame (inOrder, toolkit.samples, e.frames), -1) << "in order";

        // The whole file on three threads, while another thread checks every frame published as
        // read as it is published.
        {
            LoudnessAudioFileReader reader (file);
            ASSERT_TRUE (reader.canReadRanges());
            PluginAudioFileData data;
            ASSERT_TRUE (data.takeReaderProperties (reader, 512).isEmpty());
            ASSERT_TRUE (data.allocateSamples (512));
            PluginFillProgress written;
            std::atomic<bool> filled { false };
            int firstWrong = -1;
            std::thread watcher ([&] {
                std::int64_t checked = 0;
                for (bool last = false; ! last;)
                {
                    last = filled.load();
                    const auto now = std::min<std::int64_t> (written.get(), e.frames);
                    for (; checked < now && firstWrong < 0; ++checked)
                        for (int c = 0; c < e.channels; ++c)
                            if (std::bit_cast<std::uint32_t> (data.sampleBuffer.getSample (c, (int) checked))
                                != std::bit_cast<std::uint32_t> (toolkit.samples.getSample (c, (int) checked)))
                                firstWrong = (int) checked;
                    std::this_thread::yield();
                }
            });
            const bool ok = data.fillSamples (reader, 512, {}, &written, 3);
            filled = true;
            watcher.join();
            ASSERT_TRUE (ok) << reader.getError();
            EXPECT_TRUE (reader.finish()) << reader.getError();
            EXPECT_EQ (written.get(), e.frames);
            EXPECT_EQ (firstWrong, -1) << "a frame published as read differs";
            EXPECT_EQ (firstDifferentFrame (data.sampleBuffer, toolkit.samples, e.frames), -1) << "by ranges on threads";
        }

        // Uneven ranges read last to first, their starts and ends at odd byte offsets.
        {
            LoudnessAudioFileReader reader (file);
            ASSERT_TRUE (reader.canReadRanges());
            juce::AudioBuffer<float> ranges (e.channels, e.frames);
            ranges.clear();
            const int cuts[] = { 0, 1, 2, 777, 4097, e.frames / 2 + 1, e.frames - 1, e.frames };
            for (int k = (int) std::size (cuts) - 1; k > 0; --k)
            {
                std::vector<float*> destination;
                for (int c = 0; c < e.channels; ++c)
                    destination.push_back (ranges.getWritePointer (c, cuts[k - 1]));
                ASSERT_TRUE (reader.readRange (destination.data(), cuts[k - 1], cuts[k] - cuts[k - 1])) << cuts[k - 1];
            }
            EXPECT_TRUE (reader.finish()) << reader.getError();
            EXPECT_EQ (firstDifferentFrame (ranges, toolkit.samples, e.frames), -1) << "by uneven ranges";
        }
    }
}

TEST (LoudnessAudioFileRanges, ReadingFailsAsInOrderAndStopsOnCancel)
{
    TempFolder folder ("qiv-audiofile-ranges");
    const RangeEncoding stereo { "24-bit stereo", 1, 24, 2, 300007 };
    const auto file = folder.file ("random.wav");

    // A file cut to half its audio after both readers judged its header.
    {
        ASSERT_TRUE (writeFixture (file, randomWavFile (stereo, 7)));
        LoudnessAudioFileReader inOrder (file), ranges (file);
        ASSERT_TRUE (ranges.canReadRanges());
        ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) file.getSize() / 2), 0);

        juce::String inOrderError;
        readCheckedInOrder (inOrder, inOrderError);
        PluginAudioFileData data;
        ASSERT_TRUE (data.takeReaderProperties (ranges, 512).isEmpty());
        EXPECT_FALSE (data.readSamples (ranges, 512, {}, 3));
        EXPECT_FALSE (inOrderError.isEmpty());
        EXPECT_EQ (ranges.getError(), inOrderError);
        EXPECT_FALSE (ranges.finish());
    }

    // A 64-bit float sample beyond the float range is refused for what it is: such files are read
    // in order only.
    {
        WavFormat format;
        format.tag = 3;
        format.bits = 64;
        format.channels = 1;
        Bytes data;
        for (int i = 0; i < 1000; ++i)
            putLe (data, std::bit_cast<std::uint64_t> (i == 500 ? 1.0e300 : 0.25), 8);
        ASSERT_TRUE (writeFixture (file, riffFile ({ chunk ("fmt ", format.body()), chunk ("data", data) })));
        LoudnessAudioFileReader reader (file);
        EXPECT_FALSE (reader.canReadRanges());
        PluginAudioFileData d;
        ASSERT_TRUE (d.takeReaderProperties (reader, 512).isEmpty());
        EXPECT_FALSE (d.readSamples (reader, 512, {}, 3));
        EXPECT_TRUE (reader.getError().contains ("too large")) << reader.getError();
    }

    // A NaN or an infinity fails the read by ranges (32-bit floats) and in order (both) with the
    // file check's words.
    for (const int bits : { 32, 64 })
    {
        SCOPED_TRACE (bits);
        WavFormat format;
        format.tag = 3;
        format.bits = bits;
        std::vector<float> samples (2 * 200000, 0.25f);
        samples[2 * 150001 + 1] = bits == 32 ? std::numeric_limits<float>::quiet_NaN() : -std::numeric_limits<float>::infinity();
        ASSERT_TRUE (writeFixture (file, wavFile (format, samples)));
        LoudnessAudioFileReader inOrder (file), ranges (file);
        EXPECT_EQ (ranges.canReadRanges(), bits == 32);
        juce::String inOrderError;
        readCheckedInOrder (inOrder, inOrderError);
        EXPECT_EQ (inOrderError, "Audio contains a non-finite sample.");
        PluginAudioFileData data;
        ASSERT_TRUE (data.takeReaderProperties (ranges, 512).isEmpty());
        EXPECT_FALSE (data.readSamples (ranges, 512, {}, 3));
        EXPECT_EQ (ranges.getError(), "Audio contains a non-finite sample.");
    }

    // Cancelled: on one thread at the second report, which leaves the file's end unread; on
    // three at the first.
    ASSERT_TRUE (writeFixture (file, randomWavFile (stereo, 8)));
    for (const int threads : { 1, 3 })
    {
        SCOPED_TRACE (threads);
        LoudnessAudioFileReader reader (file);
        ASSERT_TRUE (reader.canReadRanges());
        PluginAudioFileData d;
        ASSERT_TRUE (d.takeReaderProperties (reader, 512).isEmpty());
        const int stopAt = threads == 1 ? 2 : 1;
        int reports = 0;
        EXPECT_FALSE (d.readSamples (reader, 512, [&] (double) { return ++reports < stopAt; }, threads));
        EXPECT_EQ (reports, stopAt);
        if (threads == 1)
        {
            EXPECT_NE (d.sampleBuffer.getSample (0, 0), 0.0f);
            EXPECT_EQ (d.sampleBuffer.getSample (0, stereo.frames - 1), 0.0f);
            EXPECT_EQ (d.sampleBuffer.getSample (1, stereo.frames - 1), 0.0f);
        }
    }
}
