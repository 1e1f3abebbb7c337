/*
 * Packs the colour parameters into opaque ARGB base colours and derives from them the effective
 * palette, either a plain copy or each channel darkened to three quarters. Each recompute bumps an
 * atomic counter that readers can poll for changes. A process-wide atomic pointer holds the
 * standalone application's manager, and only the manager that is currently registered can clear
 * it.
 */
#include "PluginLookAndFeelManager.h"

#include "params/PluginParams.h"

#include <algorithm>
#include <cmath>

namespace
{
std::atomic<PluginLookAndFeelManager*> standaloneManager { nullptr };

std::uint32_t channelByte (float value)
{
    // NaN or infinite values become 0. Finite values are truncated toward zero and then clamped,
    // e.g. 300.7 → 255, 12.9 → 12, -4 → 0.
    if (! std::isfinite (value))
        return 0;
    return (std::uint32_t) std::clamp ((int) value, 0, 255);
}
} // namespace

void PluginLookAndFeelManager::setColoursFromParameters (const PluginParams& params, bool derived)
{
    for (int i = 0; i < numColours; ++i)
    {
        // Each colour reads three consecutive float parameters starting at sourceR, so colour i
        // starts 3·i parameters past it, e.g. colour 2 starts six past sourceR.
        const auto first = (PluginParamFloat) ((int) PLUGIN_PARAM_FLOAT_SOURCE_R + 3 * i);
        const auto r = channelByte (params.getFloat (first));
        const auto g = channelByte (params.getFloat ((PluginParamFloat) (first + 1)));
        const auto b = channelByte (params.getFloat ((PluginParamFloat) (first + 2)));
        baseColours[(std::size_t) i] = 0xff000000u | (r << 16) | (g << 8) | b;
    }

    updateColours (derived);
}

void PluginLookAndFeelManager::updateColours (bool derived)
{
    for (std::size_t i = 0; i < (std::size_t) numColours; ++i)
        effectiveColours[i] = derived ? deriveColour (baseColours[i].load()) : baseColours[i].load();

    // The counter only moves after all four effective colours are written.
    ++updateCount;
}

std::uint32_t PluginLookAndFeelManager::deriveColour (std::uint32_t argb) noexcept
{
    // The integer scaling rounds down, e.g. 255 → 191 and 1 → 0. Alpha passes through unchanged.
    const auto scale = [] (std::uint32_t c) { return (c * 3u) / 4u; };
    const auto r = scale ((argb >> 16) & 0xffu);
    const auto g = scale ((argb >> 8) & 0xffu);
    const auto b = scale (argb & 0xffu);
    return (argb & 0xff000000u) | (r << 16) | (g << 8) | b;
}

void PluginLookAndFeelManager::registerStandaloneManager (PluginLookAndFeelManager* manager) noexcept
{
    standaloneManager.store (manager);
}

void PluginLookAndFeelManager::unregisterStandaloneManager (PluginLookAndFeelManager* manager) noexcept
{
    auto* expected = manager;
    // The pointer is cleared only if it still holds this manager, so tearing down an older manager
    // cannot drop a newer registration.
    standaloneManager.compare_exchange_strong (expected, nullptr);
}

PluginLookAndFeelManager* PluginLookAndFeelManager::getStandaloneManager() noexcept
{
    return standaloneManager.load();
}
