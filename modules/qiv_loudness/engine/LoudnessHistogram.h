// One level histogram: plain bin counts plus two binary indexed trees (counts and bin x count),
// so that prefix counts, prefix weights and rank searches cost O(log binCount). The trees follow
// the counts when they are next read: a few changes one by one, a long run of them (a file's
// analysis) by one rebuild from the counts.
#pragma once

#include <common/dsp/PluginZeroedAllocator.h>

#include <array>
#include <cstdint>
#include <vector>

/** Storage is sized only by `clear` and freed by `release`, and costs what it holds, not what it
    spans: pages no count landed on are never written; every other operation is
    allocation-free. Bin indices outside [0, getBinCount()) are ignored by the writers and
    give empty answers from the readers. Not synchronised. */
class LoudnessHistogram
{
public:
    /** Sizes the histogram for `binCount` bins and zeroes everything. */
    void clear (int binCount);

    /** Zeroes counts, trees and totals, keeping the size: only the pages written since the last
        zeroing are wiped (storage never written stays untouched). */
    void zero();

    /** Gives every page of the storage its memory now (off the audio thread), keeping the counts:
        writes and reads after it take no page fault. Until the storage is made again. */
    void makeResident() noexcept;
    bool isResident() const noexcept { return resident; }

    /** Gives up the storage; the histogram then has no bins. */
    void release();

    /** Adds the signed amount `n` to bin `bin`, keeping both trees and totals in step. */
    void update (int bin, std::int64_t n);

    /** Makes bin `bin` hold max (count, 0). */
    void setCount (int bin, std::int32_t count);

    /** Number of counted values in bins 0..bin; 0 for a negative bin. */
    std::int64_t prefixCount (int bin) const noexcept;

    /** Sum of bin x count over bins 0..bin; 0 for a negative bin. */
    std::int64_t prefixWeight (int bin) const noexcept;

    /** The bin holding the target-th counted value (ranks from 1). A target of 0 or less gives
        bin 0, a target above the total the last bin. */
    int findRank (std::int64_t target) const noexcept;

    int getBinCount() const noexcept { return static_cast<int> (counts.size()); }
    bool hasStorage() const noexcept { return ! counts.empty(); }
    std::int32_t getCount (int bin) const noexcept;
    using Counts = std::vector<std::int32_t, PluginSparseAllocator<std::int32_t>>;
    const Counts& getCounts() const noexcept { return counts; }
    std::int64_t getTotal() const noexcept { return total; }
    std::int64_t getWeightedTotal() const noexcept { return weightedTotal; }

private:
    using Tree = std::vector<std::int64_t, PluginSparseAllocator<std::int64_t>>;
    std::int64_t treeSum (const Tree& tree, int bin) const noexcept;
    /** Brings the trees up to the counts: the pending changes, or a rebuild once they overflowed. */
    void syncTrees() const noexcept;
    void addToTrees (int bin, std::int64_t n) const noexcept;
    void rebuildTrees() const noexcept;
    static void markPage (std::vector<std::uint64_t>& pages, std::size_t byteOffset) noexcept
    {
        const auto page = byteOffset / pageBytes;
        pages[page / 64] |= std::uint64_t { 1 } << (page % 64);
    }
    template <typename Storage>
    static void zeroMarkedPages (Storage& storage, const std::vector<std::uint64_t>& pages) noexcept;

    static constexpr std::size_t pageBytes = 4096;

    static constexpr int pendingCapacity = 32;

    Counts counts;
    // The trees, their pages and the pending changes are brought up to the counts by the
    // readers: mutable.
    mutable Tree countTree;   // entry i covers the bins ending at i - 1; entry 0 unused
    mutable Tree weightTree;
    mutable std::array<int, pendingCapacity> pendingBins {};
    mutable std::array<std::int64_t, pendingCapacity> pendingAmounts {};
    mutable int pendingCount = 0;
    mutable bool treesStale = false;        // more changes than pendingCapacity since the trees were last brought up
    std::int64_t total = 0;
    std::int64_t weightedTotal = 0;
    int searchStep = 1;                     // largest power of two not above the bin count
    bool written = false;                   // a count landed since the storage was last zeroed
    bool resident = false;                  // makeResident since the storage was made
    std::vector<std::uint64_t> countPages;  // bit per page of counts written since the last zeroing
    mutable std::vector<std::uint64_t> treePages; // the same for both trees (written at the same entries)
};
