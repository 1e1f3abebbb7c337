#include <common/dsp/PluginZeroedAllocator.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace
{
#if defined(__linux__)
// Below this the heap serves: a mapping per small block would cost more than it saves.
constexpr std::size_t mappedMinimum = 32 * 1024;
#endif
} // namespace

void* PluginZeroedMemory::allocate (std::size_t bytes, Pages pages)
{
    bytes = bytes == 0 ? 1 : bytes;
#if defined(__linux__)
    if (bytes >= mappedMinimum)
    {
        // Anonymous pages are zero. Made resident they come in one call instead of a page fault
        // each (which costs far more, most of all in a virtual machine).
        const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (pages == Pages::resident ? MAP_POPULATE : 0);
        void* block = ::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, flags, -1, 0);
        if (block == MAP_FAILED)
            throw std::bad_alloc();
        return block;
    }
#endif
    if (pages == Pages::resident)
    {
        // Written here, so that no first write on an audio thread finds a page missing.
        if (void* block = std::malloc (bytes))
            return std::memset (block, 0, bytes);
        throw std::bad_alloc();
    }
    if (void* block = std::calloc (bytes, 1))
        return block;
    throw std::bad_alloc();
}

void PluginZeroedMemory::release (void* block, std::size_t bytes) noexcept
{
    if (block == nullptr)
        return;
#if defined(__linux__)
    if ((bytes == 0 ? 1 : bytes) >= mappedMinimum)
    {
        ::munmap (block, bytes);
        return;
    }
#else
    (void) bytes;
#endif
    std::free (block);
}

void PluginZeroedMemory::makeResident (void* block, std::size_t bytes) noexcept
{
    if (block == nullptr || bytes == 0 || prefault (block, bytes))
        return;
    // Otherwise a write on each page (of the value it holds).
    auto* bytesOfBlock = static_cast<volatile unsigned char*> (block);
    for (std::size_t i = 0; i < bytes; i += 4096)
        bytesOfBlock[i] = bytesOfBlock[i];
    bytesOfBlock[bytes - 1] = bytesOfBlock[bytes - 1];
}

bool PluginZeroedMemory::prefault (void* block, std::size_t bytes) noexcept
{
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    if (block == nullptr || bytes == 0)
        return false;
    // One call for the range, where the kernel knows it (Linux 5.14 on).
    const auto page = (std::uintptr_t) ::sysconf (_SC_PAGESIZE);
    const auto start = (std::uintptr_t) block & ~(page - 1);
    return ::madvise ((void*) start, (std::uintptr_t) block + bytes - start, MADV_POPULATE_WRITE) == 0;
#else
    (void) block;
    (void) bytes;
    return false;
#endif
}
