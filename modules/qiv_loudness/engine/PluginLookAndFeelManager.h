// Headless stand-in of the GUI's look-and-feel manager: the four theme colours the engine keeps
// in step with the colour parameters. The drawing side (look-and-feel variants, images, fonts)
// belongs to the editor and is not part of this library.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

class PluginParams;

class PluginLookAndFeelManager
{
public:
    /** Source, normal, target, output. */
    static constexpr int numColours = 4;
    /** Packed ARGB; a preparation (on the engine's worker too) writes them while the editor reads. */
    using Colours = std::array<std::atomic<std::uint32_t>, numColours>;

    PluginLookAndFeelManager() = default;
    virtual ~PluginLookAndFeelManager() = default;

    /** Base colours from the float parameters sourceR .. outputB (each channel an integer 0..255,
        alpha 255), then updateColours (derived). */
    void setColoursFromParameters (const PluginParams& params, bool derived);

    /** Effective colours: the base colours, or with derived their darkened form. */
    void updateColours (bool derived);

    Colours baseColours {};
    Colours effectiveColours {};

    /** Number of updateColours calls (what the look-and-feel variants would rebuild on). */
    int getUpdateCount() const noexcept { return updateCount.load(); }

    /** The standalone application's manager, used by engines built while it is registered. */
    static void registerStandaloneManager (PluginLookAndFeelManager* manager) noexcept;
    static void unregisterStandaloneManager (PluginLookAndFeelManager* manager) noexcept;
    static PluginLookAndFeelManager* getStandaloneManager() noexcept;

    /** The darkened colour used for the derived palette. */
    static std::uint32_t deriveColour (std::uint32_t argb) noexcept;

private:
    std::atomic<int> updateCount { 0 };
};
