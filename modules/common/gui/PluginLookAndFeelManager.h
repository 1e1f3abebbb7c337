// The look of every window of one engine: the four theme colours as the theme parameters give
// them and the colours derived from them, four look-and-feel variants installed on components
// through their properties, the text and icon fonts cached by height, and four shared texture
// images with one copy per OpenGL context.
//
// Threads: the theme-colour calls of the engine may come from any thread (the host's automation
// or audio thread included). Off the message thread they only record the request in atomics;
// the message thread applies it within one timer period, so palettes and components are only
// ever changed on the message thread, never while it paints. The colour getters may be read on
// any thread; variants and the apply operations belong to the message thread; the font caches
// and the image slots have locks of their own.
#pragma once

#include <common/gui/PluginLookAndFeel.h>

#include <common/util/PluginLookAndFeelHandle.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace juce
{
class OpenGLContext;
}

class PluginLookAndFeelManager : public PluginLookAndFeelHandle, private juce::Timer
{
public:
    static constexpr int numColourTypes = 4;
    static constexpr int numImageSlots = 4;
    static constexpr int imageWidth = 1024;
    /** How often the message thread looks for colour changes made on other threads. */
    static constexpr int pendingColoursPollMs = 30;

    PluginLookAndFeelManager();
    ~PluginLookAndFeelManager() override;

    /** Makes the engine build one of these (the GUI library calls it before any engine exists). */
    static void installFactory() noexcept;

    //==============================================================================
    // Variants (message thread)
    /** The variant 0-3, created on first use; never null. */
    PluginLookAndFeel* getLookAndFeel (int index);
    /** Installs the variant named by the component's "lookAndFeelKey" (1 when absent). */
    void applyLookAndFeel (juce::Component* component);
    /** Installs the variant, or only refreshes the component's colours when just the palette changed. */
    void applyLookAndFeelIfChanged (juce::Component* component, PluginLookAndFeel* variant, int key, int changeCounter);
    /** Re-colours the text of every text editor inside the component (an alert window). */
    static void applyToAlertWindowEditors (juce::Component* component);

    //==============================================================================
    // Colours (getters: any thread)
    juce::Colour getBaseColour (int type) const noexcept;
    juce::Colour getColour (int type) const noexcept;
    juce::Colour getAccentColour() const noexcept;
    juce::Colour getDerivedColour (int type) const noexcept;
    bool getPreferDark() const noexcept { return preferDark.load(); }
    /** False until colours were set once (a new manager draws with transparent black). */
    bool hasColours() const noexcept { return coloursSet.load(); }

    void setColoursFromParameters (const PluginParams& params, bool preferDark) override;
    void updateColours (bool preferDark) override;
    /** Base colours := effective colours, palettes rebuilt, then written to the theme parameters
        (tag 0). Message thread. */
    void storeColoursToParameters (PluginParams& params);
    /** Applies a colour change that another thread requested; the timer does it too. Message thread. */
    void applyPendingColours();

    PluginLookAndFeelManager* getManager() noexcept override { return this; }

    //==============================================================================
    // Fonts (any thread; each cache is guarded)
    juce::Font getTextFont (float height);
    juce::Font getTextFontAlt (float height);
    juce::Font getIconFont (float height);

    //==============================================================================
    // Shared texture images (any thread; guarded by the image mutex)
    struct ImageSlot
    {
        struct ContextCopy
        {
            juce::Image image;
            std::uint64_t generation = 0;
        };
        juce::Image image;
        std::map<const juce::OpenGLContext*, ContextCopy> contextCopies;
        juce::String key;
        std::uint64_t generation = 0;
    };

    /** Draws the slot's software image anew when the key changed (or after an invalidation),
        and the calling thread's OpenGL copy when it is behind; true when anything was drawn. */
    bool setImage (int slot, const juce::String& key, int height, const void* data, size_t size);
    /** With an OpenGL context current: drops that context's copies; otherwise forces a redraw. */
    void invalidateImages();
    /** The software image, or the current OpenGL context's up-to-date copy; null when none. */
    juce::Image getImage (int slot, bool forOpenGL);
    /** Call with the image mutex held. */
    static juce::Image findContextImage (const ImageSlot& slot, const juce::OpenGLContext* context);
    /** Fills the area (shape 0 rectangle, 2 ellipse, else rounded rectangle of corner 5) with the
        slot's image at the given opacity; only on dark themes. Leaves fill and opacity set. */
    void fillWithTexture (juce::Graphics& g, juce::Rectangle<float> area, bool halfTurn, float opacity, int slot,
                          int shape, bool cover);

private:
    void timerCallback() override;
    void rebuildEffectiveColours (bool dark);
    static int clampType (int type) noexcept { return type == 0 || type == 2 || type == 3 ? type : 1; }
    static juce::Font getCachedFont (std::map<int, juce::Font>& cache, std::mutex& lock, float height, bool icon);

    std::array<std::atomic<std::uint32_t>, numColourTypes> effectiveColours {};
    std::array<std::atomic<std::uint32_t>, numColourTypes> baseColours {};
    std::atomic<bool> preferDark { false };
    std::atomic<bool> coloursSet { false };

    /** A request of another thread: bit 0 new base colours, bit 1 new "preferDark". */
    enum PendingFlags : std::uint32_t
    {
        pendingBase = 1,
        pendingDark = 2
    };
    std::atomic<std::uint32_t> pendingFlags { 0 };
    std::array<std::atomic<std::uint32_t>, numColourTypes> pendingBaseColours {};
    std::atomic<bool> pendingPreferDark { false };

    std::array<std::unique_ptr<PluginLookAndFeel>, numColourTypes> variants;

    std::mutex imageMutex;
    std::array<ImageSlot, numImageSlots> imageSlots;

    std::mutex textFontLock, textFontAltLock, iconFontLock;
    std::map<int, juce::Font> textFonts, textFontsAlt, iconFonts;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginLookAndFeelManager)
};

/** Draws the image file at `path` stretched over the whole target when it loads, else the
    built-in data at its own size at the origin; nothing is reported either way. */
void drawImageFromFileOrData (juce::Image& target, const void* data, size_t size, const juce::String& path);
