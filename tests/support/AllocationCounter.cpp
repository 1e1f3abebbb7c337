/*
 * Replaces the global allocation and deallocation functions for the whole executable and counts,
 * per thread, the allocations made while an AllocationScope has counting switched on. Every new
 * form goes through allocate, which counts before allocating, so failed requests count too. Memory
 * comes from malloc at ordinary alignment and from aligned_alloc above it, and every delete form
 * calls free. Scopes do not nest: an inner scope resets the count, and its end stops counting for
 * the outer one.
 */
#include "AllocationCounter.h"

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>

namespace
{
// Both are thread-local, so other threads' allocations never touch this thread's count.
thread_local bool counting = false;
thread_local int allocations = 0;

// Every replaceable form of new and delete is replaced and all of them go through malloc and
// free, so memory taken by one form and given back by another (the standard library's nothrow
// new for temporary buffers, for example) always meets a matching release.
void* allocate (std::size_t size, std::size_t alignment) noexcept
{
    if (counting)
        ++allocations;
    // Operator new must return a distinct pointer even for zero bytes, so the request becomes one
    // byte.
    size = size == 0 ? 1 : size;
    if (alignment <= alignof (std::max_align_t))
        return std::malloc (size);
    // This guards the rounding below against wrapping around.
    if (size > std::numeric_limits<std::size_t>::max() - alignment)
        return nullptr;
    // aligned_alloc takes a size that is a multiple of the alignment: 100 bytes at alignment 64
    // rounds to 128.
    return std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
}

void* allocateOrThrow (std::size_t size, std::size_t alignment)
{
    // The throwing forms report failure with bad_alloc, while the nothrow forms call allocate
    // directly and return null.
    if (void* p = allocate (size, alignment))
        return p;
    throw std::bad_alloc();
}

constexpr auto plain = alignof (std::max_align_t);
} // namespace

void* operator new (std::size_t size) { return allocateOrThrow (size, plain); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size, plain); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size, plain); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size, plain); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateOrThrow (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateOrThrow (size, (std::size_t) a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (size, (std::size_t) a); }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Plain free is valid for every form here, because all memory came from malloc or aligned_alloc.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
#pragma GCC diagnostic pop

namespace qiv::test
{
AllocationScope::AllocationScope() noexcept
{
    // The count is reset before counting starts, so any earlier count on this thread is lost.
    allocations = 0;
    counting = true;
}

AllocationScope::~AllocationScope()
{
    counting = false;
}

int AllocationScope::count() const noexcept
{
    return allocations;
}
} // namespace qiv::test
