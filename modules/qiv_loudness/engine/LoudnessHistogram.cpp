/*
 * Keeps the bin counts and both trees in sparse storage, and records for each 4096-byte page
 * whether it was written, so zeroing and rebuilding touch only those pages. The writers (update,
 * setCount) change counts and totals at once and queue the tree changes in a small pending list.
 * The readers (prefixCount, prefixWeight, findRank) first call syncTrees, which applies that queue
 * or, after it overflowed, rebuilds both trees from the counts. clear sizes the storage; until
 * then every writer and reader sees no bins.
 */
#include <qiv_loudness/engine/LoudnessHistogram.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace
{
// Rounds up to whole 64-bit mask words: 10000 bytes is 3 pages and needs one word, and 300 pages
// need 5 words.
std::size_t pageWords (std::size_t bytes, std::size_t pageBytes) { return (bytes + pageBytes * 64 - 1) / (pageBytes * 64); }
} // namespace

void LoudnessHistogram::clear (int binCount)
{
    const auto n = static_cast<std::size_t> (std::max (binCount, 0));
    // Same size: only the written pages are wiped and the storage is kept.
    if (counts.size() == n && countTree.size() == n + 1)
    {
        zero();
    }
    else
    {
        // Fresh zeroed storage, written only where counts land.
        counts = Counts();
        countTree = Tree();
        weightTree = Tree();
        counts.resize (n);
        countTree.resize (n + 1);
        weightTree.resize (n + 1);
        // The tree mask covers n + 1 entries because entry 0 is unused.
        countPages.assign (pageWords (n * sizeof (std::int32_t), pageBytes), 0);
        treePages.assign (pageWords ((n + 1) * sizeof (std::int64_t), pageBytes), 0);
        written = false;
        resident = false;
    }
    total = 0;
    weightedTotal = 0;
    pendingCount = 0;
    treesStale = false;
    // This is the first step of findRank's descent, e.g. 512 for 1000 bins, and 1 for 0 or 1 bins.
    searchStep = n < 2 ? 1 : static_cast<int> (std::bit_floor (n));
}

void LoudnessHistogram::zero()
{
    // Nothing written since the last zeroing means every page already holds zeros, so the masks
    // are left as they are.
    if (written)
    {
        // Unwritten pages hold zeros already: wiping them would give each its memory (and on an
        // audio thread a page fault).
        zeroMarkedPages (counts, countPages);
        zeroMarkedPages (countTree, treePages);
        zeroMarkedPages (weightTree, treePages);
        std::fill (countPages.begin(), countPages.end(), 0);
        std::fill (treePages.begin(), treePages.end(), 0);
        written = false;
    }
    total = 0;
    weightedTotal = 0;
    pendingCount = 0;
    treesStale = false;
}

template <typename Storage>
void LoudnessHistogram::zeroMarkedPages (Storage& storage, const std::vector<std::uint64_t>& pages) noexcept
{
    auto* const bytes = reinterpret_cast<unsigned char*> (storage.data());
    const auto size = storage.size() * sizeof (typename Storage::value_type);
    for (std::size_t w = 0; w < pages.size(); ++w)
    {
        for (auto bits = pages[w]; bits != 0; bits &= bits - 1)
        {
            // Bit k of word w is page w*64+k: bit 3 of word 1 is page 67, starting at byte
            // 67*4096. The last page may run past the storage, so its length is cut to what
            // remains.
            const auto begin = (w * 64 + (std::size_t) std::countr_zero (bits)) * pageBytes;
            std::memset (bytes + begin, 0, std::min (pageBytes, size - begin));
        }
    }
}

void LoudnessHistogram::makeResident() noexcept
{
    PluginZeroedMemory::makeResident (counts.data(), counts.size() * sizeof (std::int32_t));
    PluginZeroedMemory::makeResident (countTree.data(), countTree.size() * sizeof (std::int64_t));
    PluginZeroedMemory::makeResident (weightTree.data(), weightTree.size() * sizeof (std::int64_t));
    // With no storage, resident stays false.
    resident = hasStorage();
}

void LoudnessHistogram::release()
{
    counts = {};
    countTree = {};
    weightTree = {};
    total = 0;
    weightedTotal = 0;
    searchStep = 1;
    written = false;
    resident = false;
    countPages = {};
    treePages = {};
    pendingCount = 0;
    treesStale = false;
}

void LoudnessHistogram::update (int bin, std::int64_t n)
{
    const int binCount = getBinCount();

    if (bin < 0 || bin >= binCount || n == 0)
        return;

    // The page is marked before the write so that zero() later wipes it.
    written = true;
    markPage (countPages, (std::size_t) bin * sizeof (std::int32_t));
    counts[(std::size_t) bin] = static_cast<std::int32_t> (counts[(std::size_t) bin] + n);
    total += n;
    // weightedTotal gathers bin x n, the numerator of the mean bin that getGatedMean uses.
    weightedTotal += static_cast<std::int64_t> (bin) * n;

    // The trees take the change when next read.
    if (treesStale)
        return;
    // Past 32 queued changes nothing more is queued: the next read rebuilds both trees once, in
    // O(binCount), instead of applying each change.
    if (pendingCount == pendingCapacity)
    {
        treesStale = true;
        return;
    }
    pendingBins[(std::size_t) pendingCount] = bin;
    pendingAmounts[(std::size_t) pendingCount] = n;
    ++pendingCount;
}

void LoudnessHistogram::addToTrees (int bin, std::int64_t n) const noexcept
{
    const int binCount = getBinCount();
    const auto weight = static_cast<std::int64_t> (bin) * n;
    // Fenwick update from entry bin + 1, adding the lowest set bit each step: bin 4 touches
    // entries 5, 6, 8, 16 and so on while they stay within binCount.
    for (int i = bin + 1; i < binCount + 1; i += i & -i)
    {
        markPage (treePages, (std::size_t) i * sizeof (std::int64_t));
        countTree[(std::size_t) i] += n;
        weightTree[(std::size_t) i] += weight;
    }
}

void LoudnessHistogram::rebuildTrees() const noexcept
{
    // Only the pages written before are wiped, and entries are written only where they hold
    // something: pages no count reaches stay untouched. In ascending order each entry adds its
    // bin to what its children passed on, then passes its sum on to its parent.
    zeroMarkedPages (countTree, treePages);
    zeroMarkedPages (weightTree, treePages);
    const int binCount = getBinCount();
    for (int i = 1; i <= binCount; ++i)
    {
        const std::int64_t count = counts[(std::size_t) (i - 1)];
        // Example: entry 4 has received entries 2 (bins 0..1) and 3 (bin 2), adds bin 3, and then
        // forwards its sum to entry 8.
        const std::int64_t n = countTree[(std::size_t) i] + count;
        const std::int64_t weight = weightTree[(std::size_t) i] + static_cast<std::int64_t> (i - 1) * count;
        // A zero entry forwards nothing, so skipping it changes no sum and keeps its page
        // unwritten.
        if (n == 0 && weight == 0)
            continue;
        markPage (treePages, (std::size_t) i * sizeof (std::int64_t));
        countTree[(std::size_t) i] = n;
        weightTree[(std::size_t) i] = weight;
        if (const int parent = i + (i & -i); parent <= binCount)
        {
            markPage (treePages, (std::size_t) parent * sizeof (std::int64_t));
            countTree[(std::size_t) parent] += n;
            weightTree[(std::size_t) parent] += weight;
        }
    }
}

void LoudnessHistogram::syncTrees() const noexcept
{
    if (treesStale)
        rebuildTrees();
    else
        for (int k = 0; k < pendingCount; ++k)
            addToTrees (pendingBins[(std::size_t) k], pendingAmounts[(std::size_t) k]);
    // Either way the trees now match the counts, so the queue is emptied.
    pendingCount = 0;
    treesStale = false;
}

void LoudnessHistogram::setCount (int bin, std::int32_t count)
{
    if (bin < 0 || bin >= getBinCount())
        return;

    // The difference goes through update so that the totals and trees follow: setting a bin that
    // holds 5 to 2 is update (bin, -3).
    update (bin, static_cast<std::int64_t> (std::max (count, 0)) - counts[(std::size_t) bin]);
}

std::int64_t LoudnessHistogram::treeSum (const Tree& tree, int bin) const noexcept
{
    // Empty storage reads as 0 without touching the trees.
    if (bin < 0 || counts.empty())
        return 0;
    syncTrees();

    std::int64_t sum = 0;

    // Fenwick prefix query from entry bin + 1, capped at binCount, removing the lowest set bit
    // each step: bin 5 sums entries 6 and 4.
    for (int j = std::min (getBinCount(), bin + 1); j > 0; j -= j & -j)
        sum += tree[(std::size_t) j];

    return sum;
}

std::int64_t LoudnessHistogram::prefixCount (int bin) const noexcept { return treeSum (countTree, bin); }
std::int64_t LoudnessHistogram::prefixWeight (int bin) const noexcept { return treeSum (weightTree, bin); }

int LoudnessHistogram::findRank (std::int64_t target) const noexcept
{
    const int binCount = getBinCount();

    if (target <= 0)
        return 0;

    // A target above the total is answered without reading the trees.
    if (target > total)
        return std::max (binCount - 1, 0);

    syncTrees();
    int position = 0;
    std::int64_t sum = 0;

    // A step is taken while the bins it covers leave the running sum below the target, so position
    // ends as the number of leading bins holding fewer values than the target, which is the
    // 0-based bin of the target-th value. Example: counts 2, 0, 3 and target 3: entry 2 (sum 2) is
    // taken, entry 3 (which would add 3) is not, giving bin 2.
    for (int step = searchStep; step >= 1; step >>= 1)
    {
        if (position + step <= binCount && sum + countTree[(std::size_t) (position + step)] < target)
        {
            position += step;
            sum += countTree[(std::size_t) position];
        }
    }

    return std::min (binCount - 1, position);
}

std::int32_t LoudnessHistogram::getCount (int bin) const noexcept
{
    return bin >= 0 && bin < getBinCount() ? counts[(std::size_t) bin] : 0;
}
