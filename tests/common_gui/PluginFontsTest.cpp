// Built-in typefaces, icon tokens (checked against the icon font's own character map), the
// width functions and the manager's font caches.
#include <common/gui/PluginFonts.h>
#include <common/gui/PluginLookAndFeelManager.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

namespace
{
/** The code points a TrueType font maps to a glyph (cmap formats 4 and 12). */
std::set<std::uint32_t> mappedCodePoints (std::string_view font)
{
    const auto* d = reinterpret_cast<const std::uint8_t*> (font.data());
    const auto size = font.size();
    const auto u16 = [&] (size_t at) -> std::uint32_t { return at + 2 <= size ? (std::uint32_t) (d[at] << 8 | d[at + 1]) : 0u; };
    const auto u32 = [&] (size_t at) -> std::uint32_t { return u16 (at) << 16 | u16 (at + 2); };

    size_t cmap = 0;
    for (std::uint32_t i = 0, tables = u16 (4); i < tables; ++i)
        if (std::string_view (font.data() + 12 + 16 * i, 4) == "cmap")
            cmap = u32 (12 + 16 * i + 8);

    std::set<std::uint32_t> result;
    for (std::uint32_t i = 0, count = u16 (cmap + 2); cmap != 0 && i < count; ++i)
    {
        const size_t table = cmap + u32 (cmap + 4 + 8 * i + 4);
        if (u16 (table) == 4)
        {
            const std::uint32_t segments = u16 (table + 6) / 2;
            const size_t ends = table + 14, starts = ends + 2 * segments + 2, deltas = starts + 2 * segments,
                         offsets = deltas + 2 * segments;
            for (std::uint32_t s = 0; s < segments; ++s)
            {
                const auto start = u16 (starts + 2 * s), end = u16 (ends + 2 * s), delta = u16 (deltas + 2 * s),
                           offset = u16 (offsets + 2 * s);
                for (std::uint32_t c = start; c <= end && c != 0xffff; ++c)
                {
                    std::uint32_t glyph = offset == 0 ? (c + delta) & 0xffff : u16 (offsets + 2 * s + offset + 2 * (c - start));
                    if (offset != 0 && glyph != 0)
                        glyph = (glyph + delta) & 0xffff;
                    if (glyph != 0)
                        result.insert (c);
                }
            }
        }
        else if (u16 (table) == 12)
        {
            for (std::uint32_t g = 0, groups = u32 (table + 12); g < groups; ++g)
                for (std::uint32_t c = u32 (table + 16 + 12 * g); c <= u32 (table + 20 + 12 * g); ++c)
                    result.insert (c);
        }
    }
    return result;
}

struct Token
{
    const char* text;
    juce::juce_wchar codePoint;
};

const Token tokens[] {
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

float width (const juce::Font& font, const juce::String& text) { return font.getStringWidthFloat (text); }
} // namespace

TEST (PluginFonts, TheBuiltInTypefacesAreTheProductsFonts)
{
    const auto text = createMonospaceFont (13.0f);
    EXPECT_FLOAT_EQ (text.getHeight(), 11.0f);
    EXPECT_TRUE (text.getTypefaceName().startsWith ("IBM Plex Mono")) << text.getTypefaceName();
    // Monospaced: narrow and wide letters take the same advance.
    EXPECT_FLOAT_EQ (width (text, "iiii"), width (text, "MMMM"));

    const auto icons = createIconFont (13.0f);
    EXPECT_FLOAT_EQ (icons.getHeight(), 15.0f);
    EXPECT_TRUE (icons.getTypefaceName().startsWith ("Material Icons")) << icons.getTypefaceName();

    const auto title = PluginFonts::getTitleTypefaceData();
    auto titleTypeface = juce::Typeface::createSystemTypefaceFor (title.data(), title.size());
    ASSERT_NE (titleTypeface, nullptr);
    EXPECT_EQ (titleTypeface->getName(), "Audiowide");
}

TEST (PluginFonts, EveryIconTokenIsOneGlyphOfTheIconFont)
{
    ASSERT_EQ (std::size (tokens), 35u);
    const auto mapped = mappedCodePoints (PluginFonts::getIconTypefaceData());
    ASSERT_GT (mapped.size(), 1000u);
    EXPECT_EQ (mapped.count ('A'), 0u); // a font of icons only: letters are not mapped

    for (const auto& token : tokens)
    {
        const auto resolved = resolveIconToken (token.text);
        ASSERT_EQ (resolved.length(), 1) << token.text;
        EXPECT_EQ (resolved[0], token.codePoint) << token.text;
        EXPECT_EQ (mapped.count ((std::uint32_t) token.codePoint), 1u) << token.text << " has no glyph";
    }
    EXPECT_EQ (resolveIconToken ("<next>"), resolveIconToken ("<optimize>"));
    EXPECT_EQ (resolveIconToken ("<reset>"), resolveIconToken ("<restart>"));
}

TEST (PluginFonts, TextsThatAreNoWholeTokenPassUnchanged)
{
    for (const char* text : { "<Play>", "play", " <play>", "<play> ", "<pla", "", "Open", "<play><stop>" })
        EXPECT_EQ (resolveIconToken (text), juce::String (text)) << text;
}

TEST (PluginFonts, WidthFunctionsMeasureTheTextAndAddTheirMargins)
{
    juce::TextButton button ("Open file");
    const auto text = createMonospaceFont (13.0f);
    EXPECT_EQ (getTextButtonWidthForText (button), (int) std::ceil (width (text, "Open file")) + 24);
    EXPECT_EQ (getTextWidthWithMargin (button), (int) std::ceil (width (text, "Open file")) + 36);

    juce::TextButton symbolic (resolveIconToken ("<search>"));
    symbolic.getProperties().set ("symbolic", true);
    const auto glyph = width (createIconFont (13.0f), symbolic.getButtonText());
    EXPECT_GT (glyph, 0.0f);
    EXPECT_EQ (getTextButtonWidthForText (symbolic), (int) std::ceil (glyph) + 24);

    juce::ComboBox box;
    EXPECT_EQ (getComboBoxWidthForText (box), 30); // nothing selected, no text for that
    box.setTextWhenNothingSelected ("Disabled");
    EXPECT_EQ (getComboBoxWidthForText (box), (int) std::ceil (width (text, "Disabled")) + 30);
    box.addItem ("Momentary loudness", 5);
    box.setSelectedId (5, juce::dontSendNotification);
    EXPECT_EQ (getComboBoxWidthForText (box), (int) std::ceil (width (text, "Momentary loudness")) + 30);
}

TEST (PluginLookAndFeelManager, FontCachesBuildOneFontPerHundredthOfAUnit)
{
    PluginLookAndFeelManager manager;
    const auto a = manager.getTextFont (13.0f);
    EXPECT_EQ (a.getTypefacePtr(), manager.getTextFont (13.0f).getTypefacePtr()); // cached
    EXPECT_FLOAT_EQ (a.getHeight(), 11.0f);
    // 13.001 and 13.009 share the key 1300: the first request decides.
    EXPECT_FLOAT_EQ (manager.getTextFont (13.001f).getHeight(), 11.0f);
    EXPECT_FLOAT_EQ (manager.getTextFont (13.016f).getHeight(), 11.016f);
    EXPECT_NE (manager.getTextFontAlt (13.0f).getTypefacePtr(), a.getTypefacePtr()); // its own cache
    EXPECT_FLOAT_EQ (manager.getIconFont (13.0f).getHeight(), 15.0f);
}

TEST (PluginLookAndFeelManager, FontCachesMayBeUsedFromSeveralThreadsAtOnce)
{
    PluginLookAndFeelManager manager;
    std::vector<std::thread> threads;
    std::atomic<int> wrong { 0 };
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&, t] {
            for (int i = 0; i < 40; ++i)
            {
                const float height = 10.0f + (float) ((i + t) % 20);
                if (manager.getTextFontAlt (height).getHeight() != height - 2.0f || manager.getIconFont (height).getHeight() != height + 2.0f)
                    ++wrong;
            }
        });
    for (int i = 0; i < 40; ++i)
        if (manager.getTextFontAlt (10.0f + (float) (i % 20)).getHeight() != 8.0f + (float) (i % 20))
            ++wrong;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (wrong, 0);
}
