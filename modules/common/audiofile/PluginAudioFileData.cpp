#include <common/audiofile/PluginAudioFileData.h>

#include <algorithm>
#include <limits>
#include <sys/mman.h>
#include <vector>

namespace
{
constexpr std::int64_t gib = std::int64_t (1) << 30;

juce::String formatGiB (double bytes)
{
    return juce::String (bytes / (double) gib, 1) + " GiB";
}
} // namespace

PluginAudioFileData::~PluginAudioFileData()
{
    releaseSamples();
}

std::int64_t PluginAudioFileData::getMemoryLimitBytes()
{
    const std::int64_t fixedLimit = 4 * gib;
    const auto megabytes = (std::int64_t) juce::SystemStats::getMemorySizeInMegabytes();
    if (megabytes <= 0)
        return fixedLimit;
    return std::min (fixedLimit, megabytes * 1024 * 1024 / 2);
}

int PluginAudioFileData::paddedLength (int length, int blockSize)
{
    if (length <= 0 || blockSize <= 0)
        return 0;
    const auto padded = ((std::int64_t) length + blockSize - 1) / blockSize * blockSize;
    return (int) std::min<std::int64_t> (padded, std::numeric_limits<int>::max());
}

juce::String PluginAudioFileData::checkSize (juce::int64 channels, juce::int64 length, int blockSize, std::int64_t limitBytes)
{
    if (channels < 0 || length < 0)
        return "The file reports an invalid size.";

    const std::int64_t block = std::max (1, blockSize);
    const std::int64_t maxFrames = std::numeric_limits<int>::max();
    if (length > maxFrames - block)
        return "The file is too long to load: " + juce::String (length) + " samples per channel, at most "
             + juce::String (maxFrames - block) + " can be held.";

    const std::int64_t padded = (length + block - 1) / block * block;
    const double bytes = (double) channels * (double) padded * (double) sizeof (float);
    if (bytes > (double) limitBytes)
        return "The file is too large to load: " + juce::String (channels) + " channels of " + juce::String (length)
             + " samples need " + formatGiB (bytes) + " of memory, at most " + formatGiB ((double) limitBytes)
             + " can be used.";
    return {};
}

juce::String PluginAudioFileData::takeReaderProperties (const juce::AudioFormatReader& reader, int blockSize,
                                                        std::int64_t limitBytes)
{
    auto error = checkSize ((juce::int64) reader.numChannels, reader.lengthInSamples, blockSize, limitBytes);
    if (error.isNotEmpty())
        return error;

    channelCount = (int) reader.numChannels;
    length = (int) reader.lengthInSamples;
    sampleRate = reader.sampleRate;
    const auto readerLayout = const_cast<juce::AudioFormatReader&> (reader).getChannelLayout();
    layout.reset();
    if (readerLayout.size() == channelCount && channelCount > 0)
        layout = readerLayout;
    return {};
}

std::unique_ptr<juce::AudioFormatReader> PluginAudioFileData::createReader (const juce::File& file)
{
    constexpr int streamBufferBytes = 1 << 20;
    if (! file.existsAsFile())
        return nullptr;
    auto stream = file.createInputStream();
    if (stream == nullptr)
        return nullptr;
    return std::unique_ptr<juce::AudioFormatReader> (
        formatManager.createReaderFor (std::make_unique<juce::BufferedInputStream> (stream.release(), streamBufferBytes, true)));
}

bool PluginAudioFileData::readSamples (juce::AudioFormatReader& reader, int blockSize, const Progress& progress)
{
    if (blockSize <= 0 || channelCount <= 0 || length < 0)
        return false;

    // Sized to whole blocks at once: growing it after the read would hold the file twice.
    return allocateSamples (blockSize) && fillSamples (reader, blockSize, progress);
}

bool PluginAudioFileData::fillSamples (juce::AudioFormatReader& reader, int blockSize, const Progress& progress,
                                       PluginFillProgress* written)
{
    if (blockSize <= 0 || channelCount <= 0 || length < 0 || sampleBuffer.getNumChannels() != channelCount
        || sampleBuffer.getNumSamples() < length)
        return false;

    // Taken once: the buffer is not touched again while others may read what was written.
    float* const* channels = sampleBuffer.getArrayOfWritePointers();
    std::vector<float*> destination ((std::size_t) channelCount);
    for (int p = 0; p < length; p += blockSize)
    {
        if (progress && ! progress ((double) p / (double) length))
            return false;
        const int count = std::min (blockSize, length - p);
        for (int c = 0; c < channelCount; ++c)
            destination[(std::size_t) c] = channels[c] + p;
        if (! reader.read (destination.data(), channelCount, (juce::int64) p, count))
            return false;
        if (written != nullptr)
            written->publish (p + count);
    }
    return true;
}

bool PluginAudioFileData::allocateSamples (int blockSize)
{
    releaseSamples();
    if (blockSize <= 0 || channelCount <= 0 || length < 0)
        return false;

    const int padded = paddedLength (length, blockSize);
    // Channels start on cache lines.
    const auto stride = ((std::size_t) padded + 15) / 16 * 16;
    const auto bytes = stride * (std::size_t) channelCount * sizeof (float);
    std::vector<float*> channels ((std::size_t) channelCount, nullptr);
    if (bytes > 0)
    {
        void* memory = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            return false;
        ::madvise (memory, bytes, MADV_HUGEPAGE); // advice only: without it the pages are small
        sampleMemory = memory;
        sampleMemoryBytes = bytes;
        for (int c = 0; c < channelCount; ++c)
            channels[(std::size_t) c] = static_cast<float*> (memory) + stride * (std::size_t) c;
        sampleBuffer = juce::AudioBuffer<float> (channels.data(), channelCount, padded);
    }
    else
    {
        sampleBuffer = juce::AudioBuffer<float> (channelCount, 0);
    }
    if (padded > length)
        for (int c = 0; c < channelCount; ++c)
            sampleBuffer.clear (c, length, padded - length);
    return true;
}

void PluginAudioFileData::releaseSamples()
{
    sampleBuffer = juce::AudioBuffer<float>();
    if (sampleMemory != nullptr)
        ::munmap (sampleMemory, sampleMemoryBytes);
    sampleMemory = nullptr;
    sampleMemoryBytes = 0;
}
