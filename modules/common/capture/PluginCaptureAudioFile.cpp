#include <common/capture/PluginCaptureAudioFile.h>

#include <common/audiofile/PluginAudioFileData.h>
#include <common/util/PluginPaths.h>
#include <common/util/PluginUntrustedFile.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <sys/stat.h>

namespace
{
void report (const juce::String& line)
{
    std::cerr << line << "\n"
              << std::flush;
}

bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    return stat (systemPath (file.getFullPathName()).c_str(), &info) == 0 && S_ISREG (info.st_mode);
}

juce::AudioChannelSet layoutFor (const std::optional<juce::AudioChannelSet>& layout, int channels)
{
    if (layout.has_value() && layout->size() == channels)
        return *layout;
    return juce::AudioChannelSet::canonicalChannelSet (channels);
}
} // namespace

PluginCaptureAudioFile::PluginCaptureAudioFile()
{
    formatManager.registerBasicFormats();
}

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
    const auto discardOutput = [this] {
        writer = nullptr;
        outputStream = nullptr;
        outputTemporary = nullptr;
        return false;
    };
    const auto processing = prepare ? prepare (mainInput) : std::nullopt;
    if (! processing.has_value())
    {
        report ("The capture could not prepare the processor.");
        return discardOutput();
    }
    if (! processBlocks (processor, processing->latency, processing->blockSize, block, afterBlock))
        return discardOutput();
    if (finish)
        finish (mainInput, *processing);

    const auto target = outputTemporary->getTargetFile();
    const bool written = writer->writeFromAudioSampleBuffer (outputBuffer, processing->latency, mainInput.numSamples)
                      && PluginUntrustedFile::flushCompletely (*writer, *outputStream);
    writer = nullptr; // completes the file
    outputStream = nullptr;
    if (! written || ! PluginUntrustedFile::commitTemporary (*outputTemporary))
    {
        report ("Capture output cannot be written: " + target.getFullPathName());
        return discardOutput();
    }
    outputTemporary = nullptr;
    return true;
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
    target.setSize (0, 0);

    const auto file = resolvePath (path);
    // Only a regular file: a FIFO or device would block or stream forever.
    std::unique_ptr<juce::AudioFormatReader> reader (isRegularFile (file) ? formatManager.createReaderFor (file) : nullptr);
    if (reader == nullptr || reader->numChannels == 0 || ! (reader->sampleRate > 0.0) || reader->lengthInSamples < 0)
    {
        report ("Capture input cannot be read: " + file.getFullPathName());
        return false;
    }

    const std::int64_t loops = std::max (0, loopCount);
    const std::int64_t length = reader->lengthInSamples;
    const std::int64_t total = length * loops;
    const int channels = (int) reader->numChannels;
    if (length > maxRenderSamples || total > maxRenderSamples)
    {
        report ("Capture input is too long to render: " + file.getFullPathName() + " (" + juce::String (total)
                + " samples with the loop count, at most " + juce::String (maxRenderSamples) + ")");
        return false;
    }
    // The input and the processed copy.
    if (const auto error = PluginAudioFileData::checkSize (channels * 2, total, 1, PluginAudioFileData::getMemoryLimitBytes());
        error.isNotEmpty())
    {
        report ("Capture input is too large to render: " + file.getFullPathName() + ": " + error);
        return false;
    }

    info.numSamples = (int) total;
    info.numChannels = channels;
    info.sampleRate = reader->sampleRate;
    if (const auto layout = reader->getChannelLayout(); layout.size() == channels)
        info.layout = layout;

    target.setSize (channels, (int) total);
    target.clear();
    for (std::int64_t copy = 0; length > 0 && copy < loops; ++copy)
    {
        juce::HeapBlock<float*> destinations ((size_t) channels);
        for (int c = 0; c < channels; ++c)
            destinations[c] = target.getWritePointer (c, (int) (copy * length));
        if (! reader->read (destinations.get(), channels, 0, (int) length))
        {
            report ("Capture input cannot be read: " + file.getFullPathName());
            info = {};
            target.setSize (0, 0);
            return false;
        }
    }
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
        report ("Capture output is an input file, refused: " + target.getFullPathName());
        return false;
    }
    // Replacing it would put a regular file in the place of a folder, FIFO or device.
    if (const auto why = PluginUntrustedFile::refusalToWrite (target); why.isNotEmpty())
    {
        report ("Capture output is " + why + ", refused: " + target.getFullPathName());
        return false;
    }

    target.getParentDirectory().createDirectory();
    // Written beside the target and moved over it only when complete.
    auto temporary = std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);
    auto stream = std::make_unique<juce::FileOutputStream> (temporary->getFile(), 16384);
    if (! stream->openedOk())
    {
        report ("Capture output cannot be written: " + target.getFullPathName());
        return false;
    }
    juce::WavAudioFormat wav;
    writer.reset (wav.createWriterFor (stream.get(), mainInput.sampleRate, (unsigned int) mainInput.numChannels, 32, {}, 0));
    if (writer == nullptr)
    {
        report ("Capture output cannot be written: " + target.getFullPathName());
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
    mainBuffer.setSize (channels, length, true, true);
    outputBuffer.makeCopyOf (mainBuffer);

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
    if (withSidechain)
        sidechainBuffer.setSize (sidechainInput.numChannels, length, true, true);

    processor.prepareToPlay (rate, blockSize);
    juce::MidiBuffer midi;
    const int mainChannels = processor.getChannelCountOfBus (true, 0);
    const int sidechainChannels = withSidechain ? std::min (sidechainInput.numChannels, processor.getChannelCountOfBus (true, 1)) : 0;
    juce::AudioBuffer<float> work (std::max ({ processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels(), channels }),
                                   blockSize);

    for (int position = 0; position < length; position += blockSize)
    {
        work.clear();
        for (int c = 0; c < channels; ++c)
            work.copyFrom (c, 0, mainBuffer, c, position, blockSize);
        for (int c = 0; c < sidechainChannels; ++c)
            work.copyFrom (mainChannels + c, 0, sidechainBuffer, c, position, blockSize);

        const BlockInfo info { position, latency, (float) ((double) position / rate) };
        if (block && ! block (info))
            break;
        processor.processBlock (work, midi);
        if (afterBlock)
            afterBlock (info);
        for (int c = 0; c < channels; ++c)
            outputBuffer.copyFrom (c, position, work, c, 0, blockSize);
    }
    processor.releaseResources();
    return true;
}
