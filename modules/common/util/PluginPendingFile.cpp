#include <common/util/PluginPendingFile.h>

#include <common/util/PluginPaths.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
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

constexpr int endingSignals[] = { SIGTERM, SIGINT, SIGHUP };

extern "C" void removePendingFiles (int signalNumber)
{
    for (auto& slot : slots)
        if (slot.state.load() == armed)
            ::unlink (slot.path);
    // The signal is blocked while its handler runs: raised again, it ends the process by the
    // default action once the handler returns.
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}

void installHandlers()
{
    static std::once_flag once;
    std::call_once (once, [] {
        for (const int signalNumber : endingSignals)
        {
            struct sigaction current {};
            if (::sigaction (signalNumber, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL)
                continue;
            struct sigaction action {};
            action.sa_handler = removePendingFiles;
            sigemptyset (&action.sa_mask);
            for (const int other : endingSignals)
                sigaddset (&action.sa_mask, other);
            ::sigaction (signalNumber, &action, nullptr);
        }
    });
}
} // namespace

PluginPendingFile::PluginPendingFile (const juce::File& file)
{
    const auto path = systemPath (file.getFullPathName());
    if (path.empty() || path.size() >= sizeof (Slot::path))
        return;
    installHandlers();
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
