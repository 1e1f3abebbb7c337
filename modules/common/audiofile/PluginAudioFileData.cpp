/*
 * Holds a whole audio file's samples in one anonymous memory mapping, checked against a memory
 * limit and filled by a reader. takeReaderProperties runs checkSize and only then copies the
 * channel count, length, rate and layout. allocateSamples maps one row per channel at the
 * block-padded length and clears the padding. fillSamples writes the frames, either in pieces on
 * several threads when the reader reads ranges, or block by block on the caller's thread, and
 * publishes the frames finished from the start to a PluginFillProgress. readSamples chains
 * allocation and filling. releaseSamples, which the destructor also runs, unmaps the memory.
 */
#include <common/audiofile/PluginAudioFileData.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <sys/mman.h>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <vector>

namespace
{
constexpr std::int64_t gib = std::int64_t (1) << 30;
// Frames of a piece read by ranges: whole steps, between the least and the most.
constexpr std::int64_t pieceStep = 4096, minPieceFrames = 1 << 16, maxPieceFrames = 1 << 20;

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
    // On an 8 GiB machine, half the memory is 4 GiB, so the limit stays 4 GiB. On a 4 GiB machine
    // it drops to 2 GiB. A memory size of 0 or less is ignored.
    std::int64_t limit = 4 * gib;
    if (const auto megabytes = (std::int64_t) juce::SystemStats::getMemorySizeInMegabytes(); megabytes > 0)
        limit = std::min (limit, megabytes * 1024 * 1024 / 2);
    // A limited address space (ulimit -v) holds the program as well.
    if (rlimit space {}; ::getrlimit (RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        limit = std::min (limit, (std::int64_t) (space.rlim_cur / 2));
    return limit;
}

bool PluginAudioFileData::allFinite (const float* const* channels, int numChannels, int start, int count) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        const float* samples = channels[c] + start;
        // A count of zero or less checks nothing, so the result is true.
        if (! std::all_of (samples, samples + std::max (0, count), [] (float sample) { return std::isfinite (sample); }))
            return false;
    }
    return true;
}

int PluginAudioFileData::paddedLength (int length, int blockSize)
{
    if (length <= 0 || blockSize <= 0)
        return 0;
    // Rounds up to whole blocks in 64 bits, so the sum cannot overflow before the clamp. For
    // example, length 1000 with block 512 gives 1024.
    const auto padded = ((std::int64_t) length + blockSize - 1) / blockSize * blockSize;
    return (int) std::min<std::int64_t> (padded, std::numeric_limits<int>::max());
}

juce::String PluginAudioFileData::checkSize (juce::int64 channels, juce::int64 length, int blockSize, std::int64_t limitBytes)
{
    if (channels < 0 || length < 0)
        return "The file reports an invalid size.";

    // A block size of zero or less is treated as 1, so the division below never divides by zero.
    const std::int64_t block = std::max (1, blockSize);
    const std::int64_t maxFrames = std::numeric_limits<int>::max();
    // There must be room for a full block of padding within int. With block 512, at most
    // 2147483135 frames are accepted.
    if (length > maxFrames - block)
        return "The file is too long to load: " + juce::String (length) + " samples per channel, at most "
             + juce::String (maxFrames - block) + " can be held.";

    const std::int64_t padded = (length + block - 1) / block * block;
    // Computed in double so that huge channel counts cannot overflow. For example, 2 channels of
    // 86,400,000 frames at block 512 need 691,200,000 bytes, about 0.6 GiB.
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
    // The size is checked before anything is assigned, so a refused file leaves the previous
    // properties in place.
    auto error = checkSize ((juce::int64) reader.numChannels, reader.lengthInSamples, blockSize, limitBytes);
    if (error.isNotEmpty())
        return error;

    channelCount = (int) reader.numChannels;
    length = (int) reader.lengthInSamples;
    sampleRate = reader.sampleRate;
    // getChannelLayout is not const on the JUCE reader, hence the const_cast.
    const auto readerLayout = const_cast<juce::AudioFormatReader&> (reader).getChannelLayout();
    layout.reset();
    // A layout is kept only when it has exactly one entry per channel; otherwise none is kept.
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
    // The buffered stream takes ownership of the file stream. A null from createReaderFor, when no
    // format takes the file, becomes an empty pointer.
    return std::unique_ptr<juce::AudioFormatReader> (
        formatManager.createReaderFor (std::make_unique<juce::BufferedInputStream> (stream.release(), streamBufferBytes, true)));
}

bool PluginAudioFileData::readSamples (juce::AudioFormatReader& reader, int blockSize, const Progress& progress, int threads)
{
    if (blockSize <= 0 || channelCount <= 0 || length < 0)
        return false;

    // Sized to whole blocks at once: growing it after the read would hold the file twice.
    return allocateSamples (blockSize) && fillSamples (reader, blockSize, progress, nullptr, threads);
}

bool PluginAudioFileData::fillSamples (juce::AudioFormatReader& reader, int blockSize, const Progress& progress,
                                       PluginFillProgress* written, int threads)
{
    // allocateSamples must have been called first: the buffer needs channelCount channels and at
    // least length frames.
    if (blockSize <= 0 || channelCount <= 0 || length < 0 || sampleBuffer.getNumChannels() != channelCount
        || sampleBuffer.getNumSamples() < length)
        return false;

    // Reading by ranges needs a reader that is also a RangeReader, that says it can read ranges,
    // and at least one frame. With zero frames the piece count below would be 0.
    if (auto* ranges = dynamic_cast<RangeReader*> (&reader); ranges != nullptr && ranges->canReadRanges() && length > 0)
        return fillByRanges (*ranges, progress, written, threads);
    return fillInOrder (reader, blockSize, progress, written);
}

bool PluginAudioFileData::fillInOrder (juce::AudioFormatReader& reader, int blockSize, const Progress& progress,
                                       PluginFillProgress* written)
{
    // Taken once: the buffer is not touched again while others may read what was written.
    float* const* channels = sampleBuffer.getArrayOfWritePointers();
    std::vector<float*> destination ((std::size_t) channelCount);
    for (int p = 0; p < length; p += blockSize)
    {
        // The fraction is reported before each block, so 1.0 itself is never reported here.
        if (progress && ! progress ((double) p / (double) length))
            return false;
        const int count = std::min (blockSize, length - p);
        for (int c = 0; c < channelCount; ++c)
            destination[(std::size_t) c] = channels[c] + p;
        if (! reader.read (destination.data(), channelCount, (juce::int64) p, count))
            return false;
        // Everything before p + count has now been read, so it can be published as ready.
        if (written != nullptr)
            written->publish (p + count);
    }
    return true;
}

bool PluginAudioFileData::fillByRanges (RangeReader& reader, const Progress& progress, PluginFillProgress* written, int threads)
{
    // hardware_concurrency may return 0, so at least one thread is used.
    if (threads <= 0)
        threads = (int) std::max (1u, std::thread::hardware_concurrency());

    // Pieces handed out in order, several per thread so that the threads finish together; whole
    // pieces of the fresh buffer take their page faults on the thread that fills them.
    const std::int64_t total = length;
    // Example: 86,400,000 frames on 8 threads. The share is 2,700,000, rounded up to a multiple of
    // 4096 gives 2,703,360, and the clamp reduces that to 1,048,576. That makes 83 pieces, the
    // last of 416,768 frames. A file of 100,000 frames instead gets a 65,536-frame piece, 2 pieces
    // and 2 threads.
    const std::int64_t share = (total + 4 * threads - 1) / (4 * threads);
    const std::int64_t piece = std::clamp ((share + pieceStep - 1) / pieceStep * pieceStep, minPieceFrames, maxPieceFrames);
    const std::int64_t pieces = (total + piece - 1) / piece;
    threads = (int) std::min<std::int64_t> (threads, pieces);

    float* const* channels = sampleBuffer.getArrayOfWritePointers();
    // next hands out piece indices. done counts the frames read, which feeds both the progress
    // fraction and the final completeness check.
    std::atomic<std::int64_t> next { 0 }, done { 0 };
    std::atomic<bool> stop { false }, cancelled { false };
    std::mutex finishedMutex;
    std::vector<bool> finished ((std::size_t) pieces, false);
    std::int64_t prefix = 0; ///< pieces finished from the first on (under finishedMutex)

    const auto work = [&] (bool caller) {
        std::vector<float*> destination ((std::size_t) channelCount);
        for (;;)
        {
            // Only the calling thread asks for progress. Cancelling sets stop as well, so the
            // helpers quit before their next piece.
            if (caller && progress && ! progress ((double) done.load() / (double) total))
                cancelled = stop = true;
            if (stop.load())
                return;
            // fetch_add gives each piece index to exactly one thread.
            const auto index = next.fetch_add (1);
            if (index >= pieces)
                return;
            const auto start = index * piece;
            const int count = (int) std::min (piece, total - start);
            for (int c = 0; c < channelCount; ++c)
                destination[(std::size_t) c] = channels[c] + start;
            // A failed read sets stop but not cancelled. The false result then comes from done
            // falling short of total.
            if (! reader.readRange (destination.data(), start, count))
            {
                stop = true;
                return;
            }
            done += count;
            if (written != nullptr)
            {
                // What lies after a piece still being read waits for it.
                std::lock_guard lock (finishedMutex);
                finished[(std::size_t) index] = true;
                const auto before = prefix;
                // Example: with pieces 0 and 2 done and piece 1 still reading, prefix is 1. When
                // piece 1 finishes, prefix jumps to 3, and 3 * piece frames are published, clipped
                // to total because the last piece may be short.
                while (prefix < pieces && finished[(std::size_t) prefix])
                    ++prefix;
                if (prefix != before)
                    written->publish (std::min (total, prefix * piece));
            }
        }
    };

    std::vector<std::thread> helpers;
    helpers.reserve ((std::size_t) threads);
    for (int t = 1; t < threads; ++t)
    {
        // Creating a thread can throw std::system_error. Work then goes on with the helpers
        // already started, and the caller's own share below always runs.
        try
        {
            helpers.emplace_back (work, false);
        }
        catch (const std::system_error&)
        {
            break; // fewer threads read it
        }
    }
    // The caller counts as one of the threads, so only threads - 1 helpers were started.
    work (true);
    for (auto& helper : helpers)
        helper.join();
    // True only when nobody cancelled and every frame was read.
    return ! cancelled.load() && done.load() == total;
}

bool PluginAudioFileData::allocateSamples (int blockSize)
{
    // Any previous mapping is released first, so a second call does not leak it.
    releaseSamples();
    if (blockSize <= 0 || channelCount <= 0 || length < 0)
        return false;

    const int padded = paddedLength (length, blockSize);
    // Channels start on cache lines.
    const auto stride = ((std::size_t) padded + 15) / 16 * 16;
    const auto bytes = stride * (std::size_t) channelCount * sizeof (float);
    std::vector<float*> channels ((std::size_t) channelCount, nullptr);
    // bytes is 0 only when the padded length is 0. In that case nothing is mapped.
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
        // The buffer refers to the mapped rows and does not own them. The mapping stays in
        // sampleMemory until releaseSamples.
        sampleBuffer = juce::AudioBuffer<float> (channels.data(), channelCount, padded);
    }
    else
    {
        sampleBuffer = juce::AudioBuffer<float> (channelCount, 0);
    }
    // Only the padding is cleared. The frames up to length are left for the reader, so those pages
    // are first touched when they are filled.
    if (padded > length)
        for (int c = 0; c < channelCount; ++c)
            sampleBuffer.clear (c, length, padded - length);
    return true;
}

void PluginAudioFileData::releaseSamples()
{
    // The buffer is emptied first, so it never points into memory that has already been unmapped.
    sampleBuffer = juce::AudioBuffer<float>();
    if (sampleMemory != nullptr)
        ::munmap (sampleMemory, sampleMemoryBytes);
    sampleMemory = nullptr;
    sampleMemoryBytes = 0;
}
