/*
 * Loads the GUI's built-in typefaces from memory into fonts, maps icon tokens to one glyph of the
 * icon typeface, and measures text to size buttons and combo boxes. Every font goes through
 * fontFromData, which makes typefaces one at a time under a single process-wide mutex, so each
 * createMonospaceFont or createIconFont call builds a fresh typeface. The width functions lay the
 * text out in a glyph arrangement, round its bounding width up, then add a fixed margin. The rest
 * hands out the raw asset data of the typefaces and texture slots.
 */
#include <common/gui/PluginFonts.h>

#include "PluginGuiAssets.h"

#include <cmath>
#include <mutex>
#include <unordered_map>

namespace
{
/** FreeType's library object is shared by every typeface: one typeface is made at a time. */
std::mutex& typefaceCreationLock()
{
    // A function-local static is built once, on first use, even when several threads call at the
    // same time.
    static std::mutex lock;
    return lock;
}

juce::Font fontFromData (std::string_view data, float height)
{
    juce::Typeface::Ptr typeface;
    {
        const std::lock_guard lock (typefaceCreationLock());
        // The lock is held only while the typeface is built; the height is applied outside it.
        typeface = juce::Typeface::createSystemTypefaceFor (data.data(), data.size());
    }
    return juce::Font (typeface).withHeight (height);
}

struct StringHash
{
    // Lets the map key on juce::String through the string's own hash, converted to size_t.
    size_t operator() (const juce::String& s) const noexcept { return (size_t) s.hash(); }
};

const std::unordered_map<juce::String, juce::juce_wchar, StringHash>& iconTokens()
{
    // Lookup is an exact match on the whole token. Several tokens share one code point, such as
    // "<reset>" and "<restart>", or "<next>" and "<optimize>".
    static const std::unordered_map<juce::String, juce::juce_wchar, StringHash> table {
        { "<edit>", 0xe3c9 },
        { "<settings>", 0xe8b8 },
        { "<reset>", 0xf053 },
        { "<open>", 0xeaf3 },
        { "<close>", 0xe5cd },
        { "<play>", 0xe037 },
        { "<pause>", 0xe034 },
        { "<stop>", 0xe047 },
        { "<back>", 0xe5c4 },
        { "<next>", 0xe5c8 },
        { "<optimize>", 0xe5c8 },
        { "<export>", 0xe2c4 },
        { "<link>", 0xe157 },
        { "<link_off>", 0xe16f },
        { "<sync>", 0xe627 },
        { "<sync_disabled>", 0xe628 },
        { "<check_box>", 0xe834 },
        { "<check_box_outline_blank>", 0xe835 },
        { "<timer>", 0xe425 },
        { "<last_page>", 0xe5dd },
        { "<restart>", 0xf053 },
        { "<flash_on>", 0xe3e7 },
        { "<flash_off>", 0xe3e6 },
        { "<layers>", 0xe53b },
        { "<layers_clear>", 0xe53c },
        { "<tune>", 0xe429 },
        { "<graphic_eq>", 0xe1b8 },
        { "<fullscreen>", 0xe5d0 },
        { "<fullscreen_exit>", 0xe5d1 },
        { "<expand_less>", 0xe5cf },
        { "<expand_more>", 0xe5ce },
        { "<lock>", 0xe897 },
        { "<lock_open>", 0xe898 },
        { "<visibility>", 0xe8f4 },
        { "<search>", 0xe8b6 },
    };
    return table;
}

int textWidth (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    // The bounding box covers every glyph, trailing whitespace included, and ceil rounds up: a
    // width of 41.2 becomes 42.
    return (int) std::ceil (glyphs.getBoundingBox (0, -1, true).getWidth());
}
} // namespace

juce::Font createMonospaceFont (float height)
{
    // The requested height is reduced by 2, so createMonospaceFont (13.0f) gives an 11-unit font.
    return fontFromData (PluginGuiAssets::IBMPlexMono_600SemiBold, height - 2.0f);
}

juce::Font createIconFont (float height)
{
    // The icon font is 2 units taller than requested: 13 gives 15.
    return fontFromData (PluginGuiAssets::MaterialIcons_Regular, height + 2.0f);
}

juce::String resolveIconToken (const juce::String& text)
{
    const auto& table = iconTokens();
    if (const auto found = table.find (text); found != table.end())
        return juce::String::charToString (found->second);
    return text;
}

int getTextButtonWidthForText (const juce::Button& button)
{
    // A button without the "symbolic" property yields a void var, which converts to false.
    const bool symbolic = button.getProperties()["symbolic"];
    const auto font = symbolic ? createIconFont (13.0f) : createMonospaceFont (13.0f);
    // Example: text 41.2 wide gives 42 + 24 = 66.
    return textWidth (font, button.getButtonText()) + 24;
}

int getTextWidthWithMargin (const juce::Button& button)
{
    return textWidth (createMonospaceFont (13.0f), button.getButtonText()) + 36;
}

int getComboBoxWidthForText (const juce::ComboBox& box)
{
    const int index = box.getSelectedItemIndex();
    // getSelectedItemIndex is -1 when nothing is selected, and the placeholder text is measured
    // instead.
    const auto text = index >= 0 ? box.getItemText (index) : box.getTextWhenNothingSelected();
    return textWidth (createMonospaceFont (13.0f), text) + 30;
}

std::string_view PluginFonts::getMonospaceTypefaceData() noexcept { return PluginGuiAssets::IBMPlexMono_600SemiBold; }
std::string_view PluginFonts::getIconTypefaceData() noexcept { return PluginGuiAssets::MaterialIcons_Regular; }
std::string_view PluginFonts::getTitleTypefaceData() noexcept { return PluginGuiAssets::Audiowide_400Regular; }
juce::Font PluginFonts::createFontFromData (std::string_view data, float height) { return fontFromData (data, height); }

std::string_view PluginTextures::getBuiltinImageData (int slot) noexcept
{
    switch (slot)
    {
        case 0: return PluginGuiAssets::background;
        case 1: return PluginGuiAssets::panel;
        case 2: return PluginGuiAssets::meter;
        case 3: return PluginGuiAssets::slider;
        // Any other slot, negative ones included, gives an empty view.
        default: return {};
    }
}

int PluginTextures::getSlotHeight (int slot) noexcept
{
    // Only slot 1 differs; every other slot number, even one with no image, reports 1024.
    return slot == 1 ? 576 : 1024;
}
