#include <common/capture/PluginCaptureAudioFile.h>

#include <common/audiofile/PluginAudioFileData.h>
#include <common/util/PluginPaths.h>
#include <common/util/PluginQuitSignals.h>
#include <common/util/PluginShownText.h>
#include <common/util/PluginUntrustedFile.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <new>
#include <sys/stat.h>
#include <vector>

namespace
{
void report (const juce::String& line)
{
    std::cerr << shownText (line) << "\n"
              << std::flush;
}

juce::AudioChannelSet layoutFor (const std::optional<juce::AudioChannelSet>& layout, int channels)
{
    if (layout.has_value() && layout->size() == channels)
        return *layout;
    return juce::AudioChannelSet::canonicalChannelSet (channels);
}
} // namespace

PluginCaptureAudioFile::PluginCaptureAudioFile (OpenReader open) : openReader (std::move (open)) {}

PluginCaptureAudioFile::~PluginCaptureAudioFile()
{
    // An output not completed stays unwritten: the temporary file goes with its holder.
    writer = nullptr;
    outputTemporary = nullptr;
}

bool PluginCaptureAudioFile::isSameFile (const juce::File& a, const juce::File& b)
{
    return PluginFileIdentity::of (a).isSameFileAs (PluginFileIdentity::of (b));
}

bool PluginCaptureAudioFile::isInput (const juce::File& file) const
{
    return (mainFile != juce::File() && isSameFile (file, mainFile)) || (sidechainFile != juce::File() && isSameFile (file, sidechainFile));
}

bool PluginCaptureAudioFile::process (const PluginCaptureOptions& options, int loopCount, juce::AudioProcessor& processor,
                                      const Prepare& prepare, const Block& block, const AfterBlock& afterBlock, const Finish& finish)
{
    if (! openInputs (options, loopCount) || ! createWriter (options.outputPath))
        return false;

    // A pass that fails from here on leaves no temporary file behind.
    const auto fail = [this] {
        discardOutput();
        return false;
    };
    const auto processing = prepare ? prepare (mainInput) : std::nullopt;
    if (! processing.has_value())
    {
        report ("The capture could not prepare the processor.");
        return fail();
    }
    if (! processBlocks (processor, processing->latency, processing->blockSize, block, afterBlock))
        return fail();
    if (finish)
        finish (mainInput, *processing);
    // Asked to stop: the output is not written.
    if (PluginQuitSignals::getRequest() != 0)
        return fail();

    const bool written = ! outputWriteFailed && PluginUntrustedFile::flushCompletely (*writer, *outputStream);
    writer = nullptr; // completes the file
    outputStream = nullptr;
    if (! written)
    {
        report ("Capture output cannot be written: " + shownPath (outputTemporary->getTargetFile()));
        return fail();
    }
    return true;
}

PluginUntrustedFile::Temporary* PluginCaptureAudioFile::getCompleteOutput() const noexcept
{
    return writer == nullptr ? outputTemporary.get() : nullptr;
}

void PluginCaptureAudioFile::discardOutput()
{
    writer = nullptr;
    outputStream = nullptr;
    outputTemporary = nullptr;
}

bool PluginCaptureAudioFile::openInputs (const PluginCaptureOptions& options, int loopCount)
{
    sidechainInput = {};
    sidechainBuffer.setSize (0, 0);
    sidechainFile = juce::File();
    mainFile = juce::File();

    if (options.inputPath.isEmpty())
    {
        report ("Capture needs an input file: --inputPath=<file>");
        return false;
    }
    mainFile = resolvePath (options.inputPath);
    if (! readInput (options.inputPath, loopCount, mainInput, mainBuffer))
        return false;
    if (options.sidechainPath.isNotEmpty())
    {
        sidechainFile = resolvePath (options.sidechainPath);
        if (! readInput (options.sidechainPath, loopCount, sidechainInput, sidechainBuffer))
            return false;
        if (sidechainInput.sampleRate != mainInput.sampleRate)
        {
            report ("Capture main and sidechain files must have the same sample rate.");
            return false;
        }
    }
    return true;
}

bool PluginCaptureAudioFile::readInput (const juce::String& path, int loopCount, InputInfo& info, juce::AudioBuffer<float>& target)
{
    info = {};
    target = juce::AudioBuffer<float>();

    const auto file = resolvePath (path);
    const auto refuse = [&] (const juce::String& reason) {
        report ("Capture input cannot be read: " + shownPath (file) + (reason.isNotEmpty() ? ": " + reason : juce::String()));
        info = {};
        target = juce::AudioBuffer<float>();
        return false;
    };
    // Judged by the reader before anything is allocated for it: a FIFO or device, a header that
    // claims more audio than the file holds or none, a rate or channel count outside what is
    // measured; its reads fail at a NaN or an infinity.
    const auto reader = openReader ? openReader (file) : nullptr;
    if (reader == nullptr || reader->getError().isNotEmpty())
        return refuse (reader != nullptr ? reader->getError() : juce::String());

    const std::int64_t loops = std::max (0, loopCount);
    const std::int64_t length = reader->lengthInSamples;
    const std::int64_t total = length * loops;
    const int channels = (int) reader->numChannels;
    if (length > maxRenderSamples || total > maxRenderSamples)
    {
        report ("Capture input is too long to render: " + shownPath (file) + " (" + juce::String (total)
                + " samples with the loop count, at most " + juce::String (maxRenderSamples) + ")");
        return false;
    }
    // The input; the output is written as it is rendered.
    if (const auto error = PluginAudioFileData::checkSize (channels, total, 1, PluginAudioFileData::getMemoryLimitBytes());
        error.isNotEmpty())
    {
        report ("Capture input is too large to render: " + shownPath (file) + ": " + error);
        return false;
    }

    info.numSamples = (int) total;
    info.numChannels = channels;
    info.sampleRate = reader->sampleRate;
    if (const auto layout = reader->getChannelLayout(); layout.size() == channels)
        info.layout = layout;
    if (total == 0)
        return true;

    // Not cleared: every sample is written by the read or the copies.
    try
    {
        target.setSize (channels, (int) total);
    }
    catch (const std::bad_alloc&)
    {
        report ("Capture input is too large to render: " + shownPath (file) + ": the memory for its samples cannot be had");
        info = {};
        return false;
    }
    constexpr std::int64_t framesPerRead = 1 << 16;
    std::vector<float*> destinations ((std::size_t) channels);
    for (std::int64_t done = 0; done < length; done += framesPerRead)
    {
        const int count = (int) std::min (framesPerRead, length - done);
        for (int c = 0; c < channels; ++c)
            destinations[(std::size_t) c] = target.getWritePointer (c, (int) done);
        if (! reader->read (destinations.data(), channels, done, count))
            return refuse (reader->getError());
    }
    if (! reader->finish())
        return refuse (reader->getError());
    for (std::int64_t copy = 1; copy < loops; ++copy)
        for (int c = 0; c < channels; ++c)
            target.copyFrom (c, (int) (copy * length), target, c, 0, (int) length);
    return true;
}

bool PluginCaptureAudioFile::createWriter (const juce::String& outputPath)
{
    writer = nullptr;
    outputStream = nullptr;
    outputTemporary = nullptr;

    if (outputPath.isEmpty())
    {
        report ("Capture needs an output file: --outputPath=<file.wav>");
        return false;
    }
    const auto target = resolvePath (outputPath);
    if (isInput (target))
    {
        report ("Capture output is an input file, refused: " + shownPath (target));
        return false;
    }
    // Replacing it would put a regular file in the place of a folder, FIFO or device.
    if (const auto why = PluginUntrustedFile::refusalToWrite (target); why.isNotEmpty())
    {
        report ("Capture output is " + why + ", refused: " + shownPath (target));
        return false;
    }

    PluginUntrustedFile::MadeFolders ownFolders;
    PluginUntrustedFile::makeFolders (target.getParentDirectory(), outputFolders != nullptr ? *outputFolders : ownFolders);
    // Written beside the target and moved over it only when complete; removed should a signal
    // end the process before.
    auto temporary = std::make_unique<PluginUntrustedFile::Temporary> (target);
    auto stream = std::make_unique<PluginUntrustedFile::FileStream> (*temporary);
    if (! stream->openedOk())
    {
        report ("Capture output cannot be written: " + shownPath (target));
        return false;
    }
    juce::WavAudioFormat wav;
    // The input's layout, which the processor's buses take: a 5.1 with side channels stays one,
    // not the count's default 5.1. Without one, or one the format cannot name, by the count.
    if (mainInput.layout.has_value() && mainInput.layout->size() == mainInput.numChannels)
        writer.reset (wav.createWriterFor (stream.get(), mainInput.sampleRate, *mainInput.layout, 32, {}, 0));
    if (writer == nullptr)
        writer.reset (wav.createWriterFor (stream.get(), mainInput.sampleRate, (unsigned int) mainInput.numChannels, 32, {}, 0));
    if (writer == nullptr)
    {
        report ("Capture output cannot be written: " + shownPath (target));
        return false;
    }
    outputStream = stream.release(); // the writer owns it now
    outputTemporary = std::move (temporary);
    return true;
}

bool PluginCaptureAudioFile::processBlocks (juce::AudioProcessor& processor, int latency, int blockSize, const Block& block,
                                            const AfterBlock& afterBlock)
{
    const int channels = mainInput.numChannels;
    const double rate = mainInput.sampleRate;
    if (channels <= 0 || ! (rate > 0.0) || blockSize < 1 || latency < 0)
    {
        report ("The capture cannot process the input (block size " + juce::String (blockSize) + ", latency "
                + juce::String (latency) + ").");
        return false;
    }

    const std::int64_t withLatency = (std::int64_t) mainInput.numSamples + latency;
    const std::int64_t padded = (withLatency + blockSize - 1) / blockSize * blockSize;
    if (padded > maxRenderSamples)
    {
        report ("Capture input is too long to render: " + juce::String (padded) + " samples with latency and block padding, at most "
                + juce::String (maxRenderSamples));
        return false;
    }
    const int length = (int) padded;

    // The main buses take the input's layout; a side-chain goes to input bus 1, which is
    // switched off without one (as a host that offers no side-chain does).
    const bool withSidechain = sidechainInput.numChannels > 0;
    auto layouts = processor.getBusesLayout();
    if (layouts.inputBuses.isEmpty() || layouts.outputBuses.isEmpty())
    {
        report ("The processor has no main input or output.");
        return false;
    }
    const auto mainLayout = layoutFor (mainInput.layout, channels);
    layouts.inputBuses.getReference (0) = mainLayout;
    layouts.outputBuses.getReference (0) = mainLayout;
    for (int bus = 1; bus < layouts.inputBuses.size(); ++bus)
        layouts.inputBuses.getReference (bus) = juce::AudioChannelSet::disabled();
    for (int bus = 1; bus < layouts.outputBuses.size(); ++bus)
        layouts.outputBuses.getReference (bus) = juce::AudioChannelSet::disabled();
    if (withSidechain)
    {
        if (layouts.inputBuses.size() < 2)
        {
            report ("The processor takes no side-chain input.");
            return false;
        }
        layouts.inputBuses.getReference (1) = layoutFor (sidechainInput.layout, sidechainInput.numChannels);
    }
    if (! processor.setBusesLayout (layouts))
    {
        report ("The processor does not accept the capture's channel layout (" + juce::String (channels) + " channels"
                + (withSidechain ? ", side-chain " + juce::String (sidechainInput.numChannels) : juce::String()) + ").");
        return false;
    }
    processor.setRateAndBufferSizeDetails (rate, blockSize);

    processor.prepareToPlay (rate, blockSize);
    juce::MidiBuffer midi;
    const int mainChannels = processor.getChannelCountOfBus (true, 0);
    const int sidechainChannels = withSidechain ? std::min (sidechainInput.numChannels, processor.getChannelCountOfBus (true, 1)) : 0;
    juce::AudioBuffer<float> work (std::max ({ processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels(), channels }),
                                   blockSize);

    // The output is written as it is rendered (no copy of the whole render is held): its sample
    // i is the render's sample i + latency, taken from `source`, whose first sample is the
    // render's sample `sourceStart`. A write that fails ends the writing, not the render; the
    // pass reports it when the render is done.
    const int outputEnd = latency + mainInput.numSamples;
    std::vector<const float*> outputChannels ((std::size_t) channels);
    outputWriteFailed = writer == nullptr;
    const auto writeOutput = [&] (const juce::AudioBuffer<float>& source, int sourceStart, int from, int to) {
        from = std::max (from, latency);
        to = std::min (to, outputEnd);
        if (to <= from || outputWriteFailed)
            return;
        for (int c = 0; c < channels; ++c)
            outputChannels[(std::size_t) c] = source.getReadPointer (c, from - sourceStart);
        outputWriteFailed = ! writer->writeFromFloatArrays (outputChannels.data(), channels, to - from);
    };
    // Samples of an input from `position` on that fit a block; silence pads the rest.
    const auto available = [blockSize] (int inputLength, int position) { return std::clamp (inputLength - position, 0, blockSize); };

    int position = 0;
    for (; position < length; position += blockSize)
    {
        if (PluginQuitSignals::getRequest() != 0)
        {
            processor.releaseResources();
            return false;
        }
        work.clear();
        if (const int count = available (mainInput.numSamples, position); count > 0)
            for (int c = 0; c < channels; ++c)
                work.copyFrom (c, 0, mainBuffer, c, position, count);
        if (const int count = available (sidechainInput.numSamples, position); count > 0)
            for (int c = 0; c < sidechainChannels; ++c)
                work.copyFrom (mainChannels + c, 0, sidechainBuffer, c, position, count);

        const BlockInfo info { position, latency, (float) ((double) position / rate) };
        if (block && ! block (info))
            break;
        processor.processBlock (work, midi);
        if (afterBlock)
            afterBlock (info);
        writeOutput (work, position, position, position + blockSize);
    }
    processor.releaseResources();

    // A render the script stopped: the rest is the input as it was, then silence.
    if (position < outputEnd)
        writeOutput (mainBuffer, 0, position, std::min (outputEnd, mainInput.numSamples));
    work.clear();
    for (int from = std::max (position, mainInput.numSamples); from < outputEnd; from += blockSize)
        writeOutput (work, from, from, from + blockSize);
    return true;
}
