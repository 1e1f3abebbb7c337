// One level histogram: plain bin counts plus two binary indexed trees (counts and bin x count),
// so that prefix counts, prefix weights and rank searches cost O(log binCount).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

/** Zeroed storage that is not written when it is made: fresh memory from the system stays
    unmapped until a count lands on it, so a histogram costs what it holds, not what it spans. */
template <typename T>
struct LoudnessZeroedAllocator
{
    using value_type = T;

    LoudnessZeroedAllocator() noexcept = default;
    template <typename U>
    LoudnessZeroedAllocator (const LoudnessZeroedAllocator<U>&) noexcept
    {}

    T* allocate (std::size_t n)
    {
        if (auto* p = static_cast<T*> (std::calloc (n == 0 ? 1 : n, sizeof (T))))
            return p;
        throw std::bad_alloc();
    }
    void deallocate (T* p, std::size_t) noexcept { std::free (p); }

    /** Elements made without a value keep the zeros of calloc. */
    template <typename U>
    void construct (U* p) noexcept
    {
        ::new (static_cast<void*> (p)) U;
    }
    template <typename U, typename... Args>
    void construct (U* p, Args&&... args)
    {
        ::new (static_cast<void*> (p)) U (std::forward<Args> (args)...);
    }

    template <typename U>
    bool operator== (const LoudnessZeroedAllocator<U>&) const noexcept
    {
        return true;
    }
};

/** Storage is sized only by `clear` and freed by `release`; every other operation is
    allocation-free. Bin indices outside [0, getBinCount()) are ignored by the writers and
    give empty answers from the readers. Not synchronised. */
class LoudnessHistogram
{
public:
    /** Sizes the histogram for `binCount` bins and zeroes everything. */
    void clear (int binCount);

    /** Zeroes counts, trees and totals, keeping the size (storage never written stays untouched). */
    void zero();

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
    using Counts = std::vector<std::int32_t, LoudnessZeroedAllocator<std::int32_t>>;
    const Counts& getCounts() const noexcept { return counts; }
    std::int64_t getTotal() const noexcept { return total; }
    std::int64_t getWeightedTotal() const noexcept { return weightedTotal; }

private:
    using Tree = std::vector<std::int64_t, LoudnessZeroedAllocator<std::int64_t>>;
    std::int64_t treeSum (const Tree& tree, int bin) const noexcept;

    Counts counts;
    Tree countTree;   // entry i covers the bins ending at i - 1; entry 0 unused
    Tree weightTree;
    std::int64_t total = 0;
    std::int64_t weightedTotal = 0;
    int searchStep = 1;                     // largest power of two not above the bin count
    bool written = false;                   // a count landed since the storage was last zeroed
};
