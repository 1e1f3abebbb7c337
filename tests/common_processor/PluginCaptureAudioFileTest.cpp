/*
 * Tests the audio-file capture pass end to end. A test processor that negates and delays its input
 * is run through PluginCaptureAudioFile, which reads the input through a WAV reader factory,
 * renders it in fixed blocks and leaves a complete temporary output. PluginCapture::commitOutputs
 * then moves that output over its target. The fixture writes inputs into a temporary folder,
 * builds options that point into it, and lists the folder so tests can prove no stray file is
 * left. Cases cover latency removal, channel layouts, loops and stops, peak memory, refused inputs
 * and outputs, write failures and committing several outputs together.
 */
#include <common/capture/PluginCapture.h>
#include <common/capture/PluginCaptureAudioFile.h>
#include <common/processor/PluginAudioProcessor.h>
#include <common/util/PluginPaths.h>

#include "AudioFileBytes.h"
#include "FileSizeLimit.h"
#include "ProcessMemory.h"
#include "TempFolder.h"
#include "TestAudioFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
using namespace qiv::test;

/** Negates its input and delays it by `latency` samples; a side-chain bus it ignores. */
struct DelayingInverter : PluginAudioProcessor
{
    explicit DelayingInverter (int delay) : PluginAudioProcessor (makeBusesProperties (true), 0, 0, 0), latency (delay) {}
    const juce::String getName() const override { return "DelayingInverter"; }
    void prepareToPlay (double, int) override
    {
        // A ring of latency + 1 samples per main input channel: the slot read after each write is
        // the one written latency samples earlier, so latency 0 gives a one-slot ring that returns
        // the sample just written. Clearing makes the first latency outputs silence.
        line.setSize (getMainBusNumInputChannels(), latency + 1);
        line.clear();
        writeIndex = 0;
    }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        // Only equal, enabled main input and output layouts are accepted, so the processor can
        // write its output back in place over the same channels and the input's layout reaches the
        // buses unchanged.
        return layouts.getMainInputChannelSet() == layouts.getMainOutputChannelSet() && ! layouts.getMainInputChannelSet().isDisabled();
    }
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // Counted so tests can check how many blocks the pass rendered, including that a refused
        // pass rendered none.
        ++blocks;
        const int size = latency + 1;
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            for (int c = 0; c < getMainBusNumInputChannels(); ++c)
            {
                // Writes the negated input first and then reads the next slot. For size 3 (latency
                // 2) at writeIndex 0 that is slot 1, written two samples earlier; with size 1 the
                // slot read is the one just written, so there is no delay.
                line.setSample (c, writeIndex, -buffer.getSample (c, i));
                buffer.setSample (c, i, line.getSample (c, (writeIndex + 1) % size));
            }
            // The index advances once per frame, after all channels, so every channel shares the
            // same delay position.
            writeIndex = (writeIndex + 1) % size;
        }
    }

    const int latency;
    int blocks = 0;
    juce::AudioBuffer<float> line;
    // Next ring slot to write; prepareToPlay resets it to 0 so each pass starts from a cleared
    // ring.
    int writeIndex = 0;
};

/** The toolkit's WAV reader in the place of the product's checked reader, which judges the
    files (its refusals are tested with it). */
struct WavReader : PluginAudioFileData::CheckedReader
{
    explicit WavReader (const juce::File& file) : CheckedReader (nullptr, "WAV")
    {
        // createReaderFor takes the released stream and, with true, deletes it when the file is
        // not WAV, so the stream is owned exactly once either way.
        if (auto stream = file.createInputStream())
            inner.reset (juce::WavAudioFormat().createReaderFor (stream.release(), true));
        // With no reader the error text is what getError reports, and the format fields keep the
        // base's values.
        if (inner == nullptr)
        {
            error = "not a WAV file";
            return;
        }
        // Publishes the inner reader's format through the base class fields.
        numChannels = inner->numChannels;
        lengthInSamples = inner->lengthInSamples;
        sampleRate = inner->sampleRate;
        bitsPerSample = inner->bitsPerSample;
        usesFloatingPointData = inner->usesFloatingPointData;
    }
    bool readSamples (int* const* destination, int channels, int offset, juce::int64 start, int count) override
    {
        // Forwards straight to the JUCE reader, so samples come out as stored in the file.
        return inner->readSamples (destination, channels, offset, start, count);
    }
    // An empty set when the file failed to open, so this call never reaches a null reader.
    juce::AudioChannelSet getChannelLayout() override { return inner != nullptr ? inner->getChannelLayout() : juce::AudioChannelSet(); }
    const juce::String& getError() const noexcept override { return error; }
    // Nothing is checked at the end of reading, so finishing always succeeds.
    bool finish() override { return true; }

    std::unique_ptr<juce::AudioFormatReader> inner;
    juce::String error;
};

// Factory handed to every PluginCaptureAudioFile in these tests; it always returns a reader, and a
// failed open shows only through getError.
std::unique_ptr<PluginAudioFileData::CheckedReader> openWav (const juce::File& file)
{
    return std::make_unique<WavReader> (file);
}

struct CaptureAudioPass : ::testing::Test
{
    // Fresh temporary folder per test; every input and output path below is built in it.
    TempFolder work { "qiv-capture-pass" };

    // Writes a two-channel float32 WAV and returns the written samples; float32 keeps them exact,
    // which lets tests compare negated samples with ASSERT_EQ. The channels use different
    // frequencies and levels, so a channel swap would show.
    juce::AudioBuffer<float> writeInput (const juce::String& name, double rate, int frames)
    {
        juce::AudioBuffer<float> samples (2, frames);
        fillSine (samples, 0, rate, 997.0, 0.5);
        fillSine (samples, 1, rate, 443.0, 0.25);
        EXPECT_TRUE (writeAudioFile (work.file (name), samples, rate, TestAudioFormat::wavFloat32));
        return samples;
    }

    // Defaults to in.wav and out.wav in the work folder; an output starting with '/' is taken as
    // an absolute path, anything else as a name in the work folder.
    PluginCaptureOptions options (const juce::String& output = "out.wav") const
    {
        PluginCaptureOptions o;
        o.inputPath = work.file ("in.wav").getFullPathName();
        o.outputPath = output.startsWithChar ('/') ? output : work.file (output).getFullPathName();
        return o;
    }

    /** The pass with a fixed block size and latency, its output then moved over the target as
        the run does; positions of the after-block calls. */
    bool run (PluginCaptureAudioFile& pass, const PluginCaptureOptions& o, int loops, juce::AudioProcessor& processor, int blockSize,
              int latency, std::vector<int>* rows = nullptr, int stopAtBlock = -1)
    {
        // The continue callback counts its calls and returns false on the call whose count equals
        // stopAtBlock, so stopAtBlock 2 lets blocks 0 and 1 render and -1 never stops. The
        // after-block callback records only positions at or past the latency, the blocks that
        // carry output.
        int block = 0;
        const bool passed = pass.process (
            o, loops, processor, [&] (const PluginCaptureAudioFile::InputInfo&) { return PluginCaptureAudioFile::ProcessingInfo { latency, blockSize }; },
            [&] (const PluginCaptureAudioFile::BlockInfo&) { return block++ != stopAtBlock; },
            [&] (const PluginCaptureAudioFile::BlockInfo& info) {
                if (rows != nullptr && info.position >= info.latency)
                    rows->push_back (info.position);
            },
            {});
        // A failed pass leaves nothing to commit, so the target is not touched.
        if (! passed)
            return false;
        // The run's files here hold only the output; only the committed outcome counts as success,
        // so a refused or partial commit also returns false.
        PluginUntrustedFile::RunFiles files;
        files.addOutput (resolvePath (o.outputPath), "Capture output", "the output file");
        return PluginCapture::commitOutputs (files, { { pass.getCompleteOutput(), resolvePath (o.outputPath) } }) == PluginCapture::CommitOutcome::committed;
    }

    juce::StringArray filesInWork() const
    {
        juce::StringArray names;
        // First lists visible files and folders without following links, then hidden files through
        // a ".*" pattern, so a leftover hidden file would show too; sorting makes the joined names
        // comparable with a fixed string.
        for (const auto& entry : juce::RangedDirectoryIterator (work.folder, false, "*", juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, juce::File::FollowSymlinks::no))
            names.add (entry.getFile().getFileName());
        for (const auto& entry : juce::RangedDirectoryIterator (work.folder, false, ".*", juce::File::findFiles))
            names.add (entry.getFile().getFileName());
        names.sort (false);
        return names;
    }
};
} // namespace

TEST_F (CaptureAudioPass, TheOutputIsTheProcessedInputAsLongAsItWithTheLatencyRemoved)
{
    const auto input = writeInput ("in.wav", 48000.0, 48000);
    // Latency 100 makes the pass render 48100 samples and drop the first 100.
    for (const int latency : { 0, 100 })
    {
        DelayingInverter processor (latency);
        PluginCaptureAudioFile pass { openWav };
        std::vector<int> rows;
        ASSERT_TRUE (run (pass, options(), 1, processor, 512, latency, &rows)) << latency;

        const auto back = readAudioFile (work.file ("out.wav"));
        const auto& output = back.samples;
        EXPECT_EQ (back.rate, 48000.0);
        ASSERT_EQ (output.getNumSamples(), 48000) << latency;
        // 48000 / 512 = 93.75 and 48100 / 512 = 93.95, so both latencies need 94 blocks.
        EXPECT_EQ (processor.blocks, 94) << "48000 (+ latency) samples padded to 48128";
        // Exact equality of every sample shows the latency was removed: any offset would compare
        // each output sample with a different input sample.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 48000; ++i)
                ASSERT_EQ (output.getSample (c, i), -input.getSample (c, i)) << "latency " << latency << ", channel " << c << ", sample " << i;
        ASSERT_FALSE (rows.empty());
        // Blocks start at 0, 512, 1024 and so on; with latency 100 the first position at or past
        // 100 is 512, and with latency 0 it is 0.
        EXPECT_EQ (rows.front(), latency == 0 ? 0 : 512) << "the first row belongs to the block at or after the latency";
    }
}

// The output carries the input's layout, which the processor's buses were given: a layout
// other than the channel count's default is not relabelled as that default (before, L R S came
// back as L R C, and a 5.1 with side channels as the one with rear channels).
TEST_F (CaptureAudioPass, TheOutputKeepsTheInputsChannelLayout)
{
    using Set = juce::AudioChannelSet;
    using Type = juce::AudioChannelSet::ChannelType;
    // Each layout is written into the input, checked to read back as written, and must come out of
    // the output unchanged; the last one has the same six channels' count as 5.1.
    const std::pair<Set, const char*> cases[] = {
        { Set::mono(), "mono" },
        { Set::stereo(), "stereo" },
        { Set::createLRS(), "L R S" },
        { Set::quadraphonic(), "quadraphonic" },
        { Set::create5point1(), "5.1" },
        { Set::channelSetWithChannels ({ Type::left, Type::right, Type::centre, Type::LFE, Type::leftSurroundSide, Type::rightSurroundSide }),
          "5.1 with side channels" },
    };
    for (const auto& [layout, name] : cases)
    {
        // Each channel gets its own frequency and level (200 Hz at 0.1 for the first, 400 Hz at
        // 0.2 for the second, and so on), so channels cannot be confused.
        juce::AudioBuffer<float> samples (layout.size(), 1000);
        for (int c = 0; c < samples.getNumChannels(); ++c)
            fillSine (samples, c, 48000.0, 200.0 * (c + 1), 0.1 * (c + 1));
        ASSERT_TRUE (writeAudioFile (work.file ("in.wav"), samples, 48000.0, TestAudioFormat::wavFloat32, layout)) << name;
        ASSERT_EQ (readAudioFile (work.file ("in.wav")).layout, layout) << name << ": the input as written";

        DelayingInverter processor (0);
        PluginCaptureAudioFile pass { openWav };
        ASSERT_TRUE (run (pass, options(), 1, processor, 256, 0)) << name;
        const auto back = readAudioFile (work.file ("out.wav"));
        EXPECT_EQ (back.layout, layout) << name << ": " << back.layout.getDescription();
        ASSERT_EQ (back.samples.getNumChannels(), layout.size()) << name;
        // Sample 500 lies past the first 256-sample block; with latency 0 it must come back
        // negated on every channel.
        for (int c = 0; c < layout.size(); ++c)
            ASSERT_EQ (back.samples.getSample (c, 500), -samples.getSample (c, 500)) << name << ", channel " << c;
    }
}

TEST_F (CaptureAudioPass, LoopsRenderOneContinuousStreamAndAStopLeavesTheRestUnprocessed)
{
    const auto input = writeInput ("in.wav", 44100.0, 1000);
    {
        // Three loops with latency 7 and 256-sample blocks: the delay runs across each loop
        // boundary, so an exact match of output i with input i % 1000 shows the loops form one
        // stream with the latency removed once, not once per loop.
        DelayingInverter processor (7);
        PluginCaptureAudioFile pass { openWav };
        ASSERT_TRUE (run (pass, options(), 3, processor, 256, 7));
        const auto output = readAudioFile (work.file ("out.wav")).samples;
        ASSERT_EQ (output.getNumSamples(), 3000);
        for (int i = 0; i < 3000; ++i)
            ASSERT_EQ (output.getSample (1, i), -input.getSample (1, i % 1000)) << i;
    }
    {
        // stopAtBlock 2 renders blocks 0 and 1, samples 0 to 511; the file still holds all 1000
        // samples, unprocessed from 512 on.
        DelayingInverter processor (0);
        PluginCaptureAudioFile pass { openWav };
        ASSERT_TRUE (run (pass, options(), 1, processor, 256, 0, nullptr, 2)) << "a stop still writes the file";
        const auto output = readAudioFile (work.file ("out.wav")).samples;
        ASSERT_EQ (output.getNumSamples(), 1000);
        EXPECT_EQ (output.getSample (0, 511), -input.getSample (0, 511));
        EXPECT_EQ (output.getSample (0, 512), input.getSample (0, 512)) << "from the stopping block on: the input as it was";
        EXPECT_EQ (output.getSample (0, 999), input.getSample (0, 999));
    }
    {
        // With a latency the output is the render from the latency on: the input as it was from
        // the stopping block on, silence past its end.
        DelayingInverter processor (300);
        // Stopping at block 3 renders 768 samples; the output is the render shifted by 300, so
        // output i is render i + 300.
        PluginCaptureAudioFile pass { openWav };
        ASSERT_TRUE (run (pass, options(), 1, processor, 256, 300, nullptr, 3));
        const auto output = readAudioFile (work.file ("out.wav")).samples;
        ASSERT_EQ (output.getNumSamples(), 1000);
        for (int i = 0; i < 1000; ++i)
        {
            // Worked through: for i + 300 below 768 the render held the delayed negation, -input
            // i; from 768 to 999 it held input i + 300 untouched; from i = 700 on, i + 300 is past
            // the input's end, so silence.
            const float expected = i + 300 < 768 ? -input.getSample (0, i) : i + 300 < 1000 ? input.getSample (0, i + 300)
                                                                                            : 0.0f;
            ASSERT_EQ (output.getSample (0, i), expected) << i;
        }
    }
}

// The render holds one copy of the input: the output is written as it is rendered. Before, the
// input was copied to grow it by the padding, copied whole for the output and once more by the
// writer (a 2 GiB input took 6.6 GB).
TEST_F (CaptureAudioPass, TheRenderHoldsOneCopyOfTheInput)
{
    // 32 MiB of float samples: a sparse file of silence.
    constexpr std::uint32_t frames = 1 << 22;
    // The data chunk's size is declared as frames * 8 bytes, 32 MiB, but the header itself carries
    // no samples.
    WavFormat float32;
    float32.tag = 3;
    float32.bits = 32;
    const auto header = riffFile ({ chunk ("fmt ", float32.body()), chunk ("data", {}, frames * 8) }, 36 + frames * 8);
    const auto input = work.file ("in.wav");
    ASSERT_TRUE (input.replaceWithData (header.data(), header.size()));
    // Truncating extends the file to the declared length; the added bytes read as zeros, so the
    // test writes no 32 MiB of data.
    ASSERT_EQ (::truncate (input.getFullPathName().toRawUTF8(), (off_t) (header.size() + frames * 8)), 0);

    DelayingInverter processor (100);
    PluginCaptureAudioFile pass { openWav };
    // The resident size taken first and the peak reset confine the measurement to the pass; the
    // limit allows one 32 MiB copy of the input plus 16 MiB for everything else.
    const double before = statusMiB ("VmRSS:");
    resetPeakMemory();
    ASSERT_TRUE (run (pass, options(), 1, processor, 4096, 100));
    EXPECT_LT (statusMiB ("VmHWM:") - before, 32.0 + 16.0);
    // With the 100-sample latency removed, the output has the input's 4194304 frames.
    EXPECT_EQ (readAudioFile (work.file ("out.wav")).samples.getNumSamples(), (int) frames) << "as long as the input";
}

TEST_F (CaptureAudioPass, FailuresSayWhyAndLeaveTheOutputAsItWas)
{
    // The side input is at 44100 while the main one is at 48000, for the sample-rate case.
    writeInput ("in.wav", 48000.0, 4800);
    writeInput ("side.wav", 44100.0, 4410);
    // Text, not WAV, in the target: every failing case must leave it as it is, and it also serves
    // as the input that is not audio.
    work.file ("out.wav").replaceWithText ("earlier output");

    struct Case
    {
        const char* name;
        std::function<void (PluginCaptureOptions&)> change;
        const char* message;
    };
    const Case cases[] = {
        { "side-chain at another rate", [this] (auto& o) { o.sidechainPath = work.file ("side.wav").getFullPathName(); },
          "Capture main and sidechain files must have the same sample rate.\n" },
        { "missing input", [] (auto& o) { o.inputPath = "/nonexistent/in.wav"; }, "Capture input cannot be read: /nonexistent/in.wav" },
        { "no input", [] (auto& o) { o.inputPath = {}; }, "Capture needs an input file" },
        { "not audio", [this] (auto& o) { o.inputPath = work.file ("out.wav").getFullPathName(); }, "Capture input cannot be read" },
        { "output in a file's place", [this] (auto& o) { o.outputPath = work.file ("out.wav/x.wav").getFullPathName(); },
          "Capture output is not a regular file, refused" },
    };
    for (const auto& c : cases)
    {
        DelayingInverter processor (0);
        PluginCaptureAudioFile pass { openWav };
        auto o = options();
        // Each case changes one option of an otherwise valid pass.
        c.change (o);
        // The pass reports its reasons on standard error; capturing it lets each case look for its
        // message.
        testing::internal::CaptureStderr();
        EXPECT_FALSE (run (pass, o, 1, processor, 256, 0)) << c.name;
        const auto errors = testing::internal::GetCapturedStderr();
        EXPECT_NE (errors.find (c.message), std::string::npos) << c.name << ": " << errors;
        // No block rendered: each case is refused before processing starts.
        EXPECT_EQ (processor.blocks, 0) << c.name;
        EXPECT_EQ (work.file ("out.wav").loadFileAsString(), "earlier output") << c.name;
    }

    // A render longer than the buffers can address (4800 samples a million times) is refused
    // before anything is allocated.
    {
        DelayingInverter processor (0);
        PluginCaptureAudioFile pass { openWav };
        testing::internal::CaptureStderr();
        // A million loops of 4800 samples are 4.8 billion samples, beyond the range of an int
        // sample count.
        EXPECT_FALSE (run (pass, options(), 1000000, processor, 256, 0));
        EXPECT_NE (testing::internal::GetCapturedStderr().find ("Capture input is too long to render"), std::string::npos);
        EXPECT_EQ (processor.blocks, 0);
    }

    // A pass that fails after the writer exists: the temporary file goes, the output stays.
    DelayingInverter processor (0);
    PluginCaptureAudioFile pass { openWav };
    testing::internal::CaptureStderr();
    // A nullopt from the prepare callback is the failure here; the other three callbacks are left
    // empty.
    EXPECT_FALSE (pass.process (options(), 1, processor, [] (const auto&) { return std::nullopt; }, {}, {}, {}));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ (work.file ("out.wav").loadFileAsString(), "earlier output");
    // The listing includes hidden files, so this also shows no temporary file was left.
    EXPECT_EQ (filesInWork().joinIntoString (" "), "in.wav out.wav side.wav");
}

// The whole output (under 16 KiB) stays in the stream's buffer until the end: a disk that fills
// then loses the file's end without the WAV writer noticing. Neither a cut-short write nor a
// failing one may replace the output.
TEST_F (CaptureAudioPass, AnOutputWhoseEndCannotBeWrittenLeavesTheOutputAsItWas)
{
    writeInput ("in.wav", 48000.0, 1000);
    juce::int64 complete = 0;
    {
        DelayingInverter processor (0);
        PluginCaptureAudioFile pass { openWav };
        // A first unlimited run into whole.wav measures the complete output's size, from which the
        // limit one byte short is derived.
        ASSERT_TRUE (run (pass, options ("whole.wav"), 1, processor, 256, 0));
        complete = work.file ("whole.wav").getSize();
        ASSERT_LT (complete, 16384);
    }
    work.file ("out.wav").replaceWithText ("earlier output");

    // complete - 1 lets everything but the file's last byte through, a cut-short write; 0 makes
    // the first write fail.
    for (const rlim_t limit : { (rlim_t) complete - 1, (rlim_t) 0 })
    {
        DelayingInverter processor (0);
        PluginCaptureAudioFile pass { openWav };
        bool written = true;
        testing::internal::CaptureStderr();
        {
            // The limit holds only inside this scope, so the checks below can read and list files
            // normally.
            const FileSizeLimitScope full (limit);
            written = run (pass, options(), 1, processor, 256, 0);
        }
        const auto errors = testing::internal::GetCapturedStderr();
        EXPECT_FALSE (written) << "limit " << limit;
        // The captured standard error is a file as well: with no byte allowed, the line is lost.
        if (limit > 0)
        {
            EXPECT_NE (errors.find ("Capture output cannot be written: " + work.file ("out.wav").getFullPathName().toStdString()), std::string::npos)
                << "limit " << limit << ": " << errors;
        }
        EXPECT_EQ (work.file ("out.wav").loadFileAsString(), "earlier output") << "limit " << limit;
        // whole.wav from the first run remains; apart from it only the input and the target are
        // there.
        EXPECT_EQ (filesInWork().joinIntoString (" "), "in.wav out.wav whole.wav") << "limit " << limit << ": no temporary file left";
    }
}

TEST_F (CaptureAudioPass, AnOutputThatIsAnInputOrNoRegularFileIsRefused)
{
    writeInput ("in.wav", 48000.0, 4800);
    const auto original = work.file ("in.wav").loadFileAsString();
    // Builds aliases of the input: a folder for a path through "..", a symbolic link, a hard link,
    // and a FIFO, which is not a regular file.
    ASSERT_TRUE (work.file ("sub").createDirectory().wasOk());
    ASSERT_EQ (symlink (work.file ("in.wav").getFullPathName().toRawUTF8(), work.file ("link.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (link (work.file ("in.wav").getFullPathName().toRawUTF8(), work.file ("hard.wav").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (mkfifo (work.file ("fifo.wav").getFullPathName().toRawUTF8(), 0600), 0);

    // Every alias of in.wav must be recognised as the input however it is named; the FIFO and the
    // folder are refused as not regular files; an empty path asks for an output.
    const std::pair<juce::String, const char*> outputs[] = {
        { work.file ("in.wav").getFullPathName(), "is an input file" },
        { work.file ("sub/../in.wav").getFullPathName(), "is an input file" },
        { work.file ("link.wav").getFullPathName(), "is an input file" },
        { work.file ("hard.wav").getFullPathName(), "is an input file" },
        { work.file ("fifo.wav").getFullPathName(), "is not a regular file" },
        { work.file ("sub").getFullPathName(), "is not a regular file" },
        { {}, "Capture needs an output file" },
    };
    for (const auto& [output, message] : outputs)
    {
        DelayingInverter processor (0);
        PluginCaptureAudioFile pass { openWav };
        auto o = options();
        o.outputPath = output;
        testing::internal::CaptureStderr();
        EXPECT_FALSE (run (pass, o, 1, processor, 256, 0)) << output;
        EXPECT_NE (testing::internal::GetCapturedStderr().find (message), std::string::npos) << output;
        // Refused before processing, so no block runs.
        EXPECT_EQ (processor.blocks, 0);
    }
    // After all cases the input is unchanged, and the FIFO and the symbolic link are still what
    // they were, not replaced by regular files.
    EXPECT_EQ (work.file ("in.wav").loadFileAsString(), original);
    struct stat info {};
    ASSERT_EQ (lstat (work.file ("fifo.wav").getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISFIFO (info.st_mode));
    ASSERT_EQ (lstat (work.file ("link.wav").getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISLNK (info.st_mode));
    // Nothing was added or removed by the refused runs.
    EXPECT_EQ (filesInWork().joinIntoString (" "), "fifo.wav hard.wav in.wav link.wav sub");
}

// A pass leaves its output complete beside the target; the run moves every output over its
// target together (PluginCapture::commitOutputs, through the run's files). A target that may no
// longer be written, or that has become an input (a hard link or a link to it), keeps every
// target as it was; a move that fails after others names those already made.
TEST_F (CaptureAudioPass, OutputsReplaceTheirTargetsTogetherOrSayWhichDid)
{
    using Outcome = PluginCapture::CommitOutcome;
    using Temporaries = std::vector<PluginUntrustedFile::Temporary*>;
    writeInput ("in.wav", 48000.0, 1000);
    // Full paths as std::string, for the expected messages and the POSIX link calls.
    const auto path = [this] (const char* name) { return work.file (name).getFullPathName().toStdString(); };
    struct Case
    {
        const char* name;
        // Runs between the pass and the commit, to change a target or a temporary under the
        // commit.
        std::function<void (const Temporaries&)> meanwhile;
        Outcome outcome;
        juce::StringArray replaced; ///< the targets that hold the new bytes afterwards
        std::string message;
    };
    // All three outputs commit; a folder in video.mkv's place is refused before any move; a
    // deleted rows temporary fails after out.wav was moved, so the outcome is partial and names
    // out.wav; rows.csv turned into a hard or symbolic link to the input is refused with every
    // target kept.
    const Case cases[] = {
        { "all", [] (const Temporaries&) {}, Outcome::committed, { "out.wav", "rows.csv", "video.mkv" }, "" },
        { "a folder in the last one's place", [this] (const Temporaries&) {
             work.file ("video.mkv").deleteFile();
             work.file ("video.mkv/kept").createDirectory();
         },
          Outcome::refused,
          {},
          "Capture video is not a regular file, refused: " + path ("video.mkv") + "\n" },
        { "the second one's file gone", [] (const Temporaries& all) { all[1]->getFile().deleteFile(); }, Outcome::partial, { "out.wav" }, "Capture measurements file cannot be written: " + path ("rows.csv") + "\nCapture outputs replaced before the failure (the others are as they were): " + path ("out.wav") + "\n" },
        { "the second one's target a hard link to the input", [this, &path] (const Temporaries&) {
             work.file ("rows.csv").deleteFile();
             ASSERT_EQ (::link (path ("in.wav").c_str(), path ("rows.csv").c_str()), 0);
         },
          Outcome::refused,
          {},
          "Capture measurements file is an input file, refused: " + path ("rows.csv") + "\n" },
        { "the second one's target a link to the input", [this, &path] (const Temporaries&) {
             work.file ("rows.csv").deleteFile();
             ASSERT_EQ (::symlink ("in.wav", path ("rows.csv").c_str()), 0);
         },
          Outcome::refused,
          {},
          "Capture measurements file is an input file, refused: " + path ("rows.csv") + "\n" },
    };
    const auto input = work.file ("in.wav").loadFileAsString();
    for (const auto& c : cases)
    {
        // A case may have left a folder at video.mkv; each target is then reset to "earlier", so
        // every case starts from the same three regular files.
        work.file ("video.mkv").deleteRecursively();
        for (const auto* name : { "out.wav", "rows.csv", "video.mkv" })
            ASSERT_TRUE (work.file (name).deleteFile() && work.file (name).replaceWithText ("earlier")) << c.name;
        PluginUntrustedFile::RunFiles files;
        // The input is registered so the commit can recognise a target that has become the input;
        // check must pass on the reset files.
        files.addInput (work.file ("in.wav"));
        files.addOutput (work.file ("out.wav"), "Capture output", "the output file");
        files.addOutput (work.file ("rows.csv"), "Capture measurements file", "the measurements file");
        files.addOutput (work.file ("video.mkv"), "Capture video", "a video of the capture");
        ASSERT_EQ (files.check(), "") << c.name;

        DelayingInverter processor (0);
        PluginCaptureAudioFile pass { openWav };
        // A pass with latency 0, 256-sample blocks and no callbacks makes the audio temporary.
        ASSERT_TRUE (pass.process (options(), 1, processor, [] (const auto&) { return PluginCaptureAudioFile::ProcessingInfo { 0, 256 }; }, {}, {}, {}));
        ASSERT_NE (pass.getCompleteOutput(), nullptr) << c.name;
        EXPECT_EQ (work.file ("out.wav").loadFileAsString(), "earlier") << c.name << ": the pass leaves its target alone";
        // Temporaries beside rows.csv and video.mkv stand for a run's other outputs; each gets
        // "new" and is completed.
        PluginUntrustedFile::Temporary rows (work.file ("rows.csv")), video (work.file ("video.mkv"));
        for (auto* temporary : { &rows, &video })
        {
            PluginUntrustedFile::FileStream stream (*temporary);
            ASSERT_TRUE (stream.write ("new", 3) && stream.complete()) << c.name;
        }
        // The order matches the commit list below, so all[1] is the rows temporary the third case
        // deletes.
        const Temporaries all { pass.getCompleteOutput(), &rows, &video };
        c.meanwhile (all);

        testing::internal::CaptureStderr();
        // The expected standard error text must match exactly, including the empty string when all
        // three commit.
        const auto outcome = PluginCapture::commitOutputs (files, { { all[0], work.file ("out.wav") }, { all[1], work.file ("rows.csv") }, { all[2], work.file ("video.mkv") } });
        EXPECT_EQ (testing::internal::GetCapturedStderr(), c.message) << c.name;
        EXPECT_EQ (outcome, c.outcome) << c.name;
        // A replaced audio target holds WAV bytes, so it is compared only against its earlier
        // text.
        EXPECT_EQ (work.file ("out.wav").loadFileAsString() != "earlier", c.replaced.contains ("out.wav")) << c.name;
        for (const auto* name : { "rows.csv", "video.mkv" })
            EXPECT_EQ (work.file (name).loadFileAsString() == "new", c.replaced.contains (name)) << c.name << ": " << name;
        // In no case may the input change, even when a target is a link to it.
        EXPECT_EQ (work.file ("in.wav").loadFileAsString(), input) << c.name;
    }
}
