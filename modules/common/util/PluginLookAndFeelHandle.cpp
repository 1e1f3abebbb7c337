/*
 * Keeps the installed factory function and the shared manager in process-wide atomics, so any
 * thread can read them without a lock. create returns null until install has set a function.
 */
#include <common/util/PluginLookAndFeelHandle.h>

#include <atomic>

namespace
{
std::atomic<PluginLookAndFeelFactory::CreateFunction> installedLookAndFeelFactory { nullptr };
std::atomic<PluginLookAndFeelHandle*> sharedManager { nullptr };
} // namespace

void PluginLookAndFeelFactory::install (CreateFunction create) noexcept
{
    installedLookAndFeelFactory.store (create);
}

std::unique_ptr<PluginLookAndFeelHandle> PluginLookAndFeelFactory::create()
{
    if (auto* create = installedLookAndFeelFactory.load())
        return create();
    return nullptr;
}

void PluginLookAndFeelFactory::registerShared (PluginLookAndFeelHandle* manager) noexcept
{
    sharedManager.store (manager);
}

void PluginLookAndFeelFactory::unregisterShared (PluginLookAndFeelHandle* manager) noexcept
{
    auto* expected = manager;
    // The compare-exchange clears the entry only while it still holds this manager, so a manager
    // registered since then stays in place.
    sharedManager.compare_exchange_strong (expected, nullptr);
}

PluginLookAndFeelHandle* PluginLookAndFeelFactory::getShared() noexcept
{
    return sharedManager.load();
}
