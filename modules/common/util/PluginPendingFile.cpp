#include <common/util/PluginPendingFile.h>

#include <common/util/PluginPaths.h>
#include <common/util/PluginQuitSignals.h>

#include <atomic>
#include <cstring>
#include <unistd.h>

namespace
{
enum SlotState : int
{
    freeSlot,
    writing,
    armed
};

struct Slot
{
    std::atomic<int> state { freeSlot };
    char path[4096] {};
};

Slot slots[PluginPendingFile::maximumFiles];
} // namespace

PluginPendingFile::PluginPendingFile (const juce::File& file)
{
    const auto path = systemPath (file.getFullPathName());
    if (path.empty() || path.size() >= sizeof (Slot::path))
        return;
    PluginQuitSignals::install();
    for (int index = 0; index < maximumFiles; ++index)
    {
        auto& candidate = slots[index];
        int expected = freeSlot;
        if (! candidate.state.compare_exchange_strong (expected, writing))
            continue;
        std::memcpy (candidate.path, path.c_str(), path.size() + 1);
        candidate.state.store (armed);
        slot = index;
        return;
    }
}

PluginPendingFile::~PluginPendingFile()
{
    if (slot >= 0)
        slots[slot].state.store (freeSlot);
}

void PluginPendingFile::removeAll() noexcept
{
    for (auto& slot : slots)
        if (slot.state.load() == armed)
            ::unlink (slot.path);
}
