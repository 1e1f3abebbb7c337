// Zeroed storage for the buffers a block writes: large blocks are mapped from the system, which
// hands them out zeroed without anyone writing them, small ones come from the heap.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace PluginZeroedMemory
{
/** When the pages of a large block are made. */
enum class Pages
{
    resident,   ///< all at once when the block is made (one call, no page fault on a later write)
    onFirstWrite ///< each when it is first written: storage never written costs nothing
};

/** `bytes` zeroed bytes; throws std::bad_alloc. Blocks from 32 KiB on are page-aligned mappings. */
void* allocate (std::size_t bytes, Pages pages);

/** Gives back a block of allocate (bytes, ...) with the same size. */
void release (void* block, std::size_t bytes) noexcept;

/** Makes the pages of the first `bytes` of a block of allocate (..., onFirstWrite) resident,
    keeping their contents: later writes there take no page fault. */
void makeResident (void* block, std::size_t bytes) noexcept;

/** Asks the system to make the pages of any writable memory range resident without reading or
    writing it, so that others may write it meanwhile; where it cannot, nothing happens (false). */
bool prefault (void* block, std::size_t bytes) noexcept;
} // namespace PluginZeroedMemory

/** The allocation part of the zeroed allocators below; Derived says which pages it asks for. */
template <typename T, typename Derived>
struct PluginZeroedAllocatorBase
{
    using value_type = T;

    T* allocate (std::size_t n)
    {
        if (n > static_cast<std::size_t> (-1) / sizeof (T))
            throw std::bad_alloc();
        const auto pages = static_cast<const Derived&> (*this).getPages();
        return static_cast<T*> (PluginZeroedMemory::allocate ((n == 0 ? 1 : n) * sizeof (T), pages));
    }
    void deallocate (T* p, std::size_t n) noexcept { PluginZeroedMemory::release (p, (n == 0 ? 1 : n) * sizeof (T)); }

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
};

/** An allocator whose storage is zeroed without being written element by element: elements made
    without a value keep the zeros, so sizing a container costs no pass over its storage. */
template <typename T, PluginZeroedMemory::Pages pages>
struct PluginZeroedAllocator : PluginZeroedAllocatorBase<T, PluginZeroedAllocator<T, pages>>
{
    template <typename U>
    struct rebind
    {
        using other = PluginZeroedAllocator<U, pages>;
    };

    PluginZeroedAllocator() noexcept = default;
    template <typename U>
    PluginZeroedAllocator (const PluginZeroedAllocator<U, pages>&) noexcept
    {
    }

    static constexpr PluginZeroedMemory::Pages getPages() noexcept { return pages; }

    template <typename U>
    bool operator== (const PluginZeroedAllocator<U, pages>&) const noexcept
    {
        return true;
    }
};

/** PluginZeroedAllocator with the pages chosen when the container is made (resident unless
    told otherwise); storage made by one is freed by any other. */
template <typename T>
struct PluginZeroedChoiceAllocator : PluginZeroedAllocatorBase<T, PluginZeroedChoiceAllocator<T>>
{
    using is_always_equal = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;

    PluginZeroedMemory::Pages pages = PluginZeroedMemory::Pages::resident;

    PluginZeroedChoiceAllocator() noexcept = default;
    explicit PluginZeroedChoiceAllocator (PluginZeroedMemory::Pages chosen) noexcept : pages (chosen) {}
    template <typename U>
    PluginZeroedChoiceAllocator (const PluginZeroedChoiceAllocator<U>& other) noexcept : pages (other.pages)
    {
    }

    PluginZeroedMemory::Pages getPages() const noexcept { return pages; }

    template <typename U>
    bool operator== (const PluginZeroedChoiceAllocator<U>&) const noexcept
    {
        return true;
    }
};

/** Storage an audio thread writes from its first block on: resident once made. */
template <typename T>
using PluginResidentAllocator = PluginZeroedAllocator<T, PluginZeroedMemory::Pages::resident>;

/** Storage written sparsely (histograms): only the pages written ever take memory. */
template <typename T>
using PluginSparseAllocator = PluginZeroedAllocator<T, PluginZeroedMemory::Pages::onFirstWrite>;
