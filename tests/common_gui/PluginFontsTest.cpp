// Built-in typefaces (loaded and drawing), icon tokens (each a glyph the icon font maps and
// draws, one per icon), the width functions and the manager's font caches.
#include <common/gui/PluginFonts.h>
#include <common/gui/PluginLookAndFeelManager.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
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
    // Each read is bounds-checked: u16 gives 0 when its two bytes would run past the end, so a
    // truncated font yields zero counts and offsets and the loops stop instead of reading outside
    // the data. u32 joins two such reads, high half first.
    const auto u16 = [&] (size_t at) -> std::uint32_t { return at + 2 <= size ? (std::uint32_t) (d[at] << 8 | d[at + 1]) : 0u; };
    const auto u32 = [&] (size_t at) -> std::uint32_t { return u16 (at) << 16 | u16 (at + 2); };

    // The table directory starts at byte 12 with one 16-byte record per table, and the table count
    // is at byte 4. A record's tag is its first four bytes and its offset sits 8 bytes in. cmap
    // stays 0 when no record is tagged "cmap", and the loop below then does nothing.
    size_t cmap = 0;
    for (std::uint32_t i = 0, tables = u16 (4); i < tables; ++i)
        if (std::string_view (font.data() + 12 + 16 * i, 4) == "cmap")
            cmap = u32 (12 + 16 * i + 8);

    std::set<std::uint32_t> result;
    // The cmap header has a subtable count at +2, then 8-byte encoding records whose offset at +4
    // is relative to the cmap start. Only formats 4 and 12 are read. A code point found in several
    // subtables is kept once by the set.
    for (std::uint32_t i = 0, count = u16 (cmap + 2); cmap != 0 && i < count; ++i)
    {
        const size_t table = cmap + u32 (cmap + 4 + 8 * i + 4);
        if (u16 (table) == 4)
        {
            // Format 4 stores twice the segment count at +6. Its parallel arrays follow from +14:
            // end codes, a 2-byte pad, start codes, deltas and range offsets, each 2 bytes per
            // segment.
            const std::uint32_t segments = u16 (table + 6) / 2;
            const size_t ends = table + 14, starts = ends + 2 * segments + 2, deltas = starts + 2 * segments,
                         offsets = deltas + 2 * segments;
            for (std::uint32_t s = 0; s < segments; ++s)
            {
                const auto start = u16 (starts + 2 * s), end = u16 (ends + 2 * s), delta = u16 (deltas + 2 * s),
                           offset = u16 (offsets + 2 * s);
                // 0xffff ends the last segment and is never taken as a character.
                for (std::uint32_t c = start; c <= end && c != 0xffff; ++c)
                {
                    // With a zero range offset, the glyph is code plus delta modulo 65536. For
                    // example, start 0x41 and delta 0xffe0 give (0x41 + 0xffe0) & 0xffff = 0x21.
                    // Otherwise the offset counts bytes from its own entry into the glyph array,
                    // and a non-zero glyph found there still gets the delta.
                    std::uint32_t glyph = offset == 0 ? (c + delta) & 0xffff : u16 (offsets + 2 * s + offset + 2 * (c - start));
                    if (offset != 0 && glyph != 0)
                        glyph = (glyph + delta) & 0xffff;
                    // Glyph 0 is the missing-glyph entry, so only a code reaching another glyph
                    // counts as mapped.
                    if (glyph != 0)
                        result.insert (c);
                }
            }
        }
        else if (u16 (table) == 12)
        {
            // Format 12 has 12-byte groups from +16: start code, end code, first glyph. Every code
            // in a group's range is taken as mapped.
            for (std::uint32_t g = 0, groups = u32 (table + 12); g < groups; ++g)
                for (std::uint32_t c = u32 (table + 16 + 12 * g); c <= u32 (table + 20 + 12 * g); ++c)
                    result.insert (c);
        }
    }
    return result;
}

/** The icon tokens the buttons and menus use, by name. */
const char* const tokenNames[] { "<edit>", "<settings>", "<reset>", "<open>", "<close>", "<play>", "<pause>",
                                 "<stop>", "<back>", "<next>", "<optimize>", "<export>", "<link>", "<link_off>",
                                 "<sync>", "<sync_disabled>", "<check_box>", "<check_box_outline_blank>", "<timer>", "<last_page>", "<restart>",
                                 "<flash_on>", "<flash_off>", "<layers>", "<layers_clear>", "<tune>", "<graphic_eq>", "<fullscreen>",
                                 "<fullscreen_exit>", "<expand_less>", "<expand_more>", "<lock>", "<lock_open>", "<visibility>", "<search>" };

// The unrounded width the font measures; the expectations below round it up with ceil to match
// whole-pixel results.
float width (const juce::Font& font, const juce::String& text) { return font.getStringWidthFloat (text); }

/** The pixels the text covers when drawn in white in the font on a transparent image. */
int inkedPixels (const juce::Font& font, const juce::String& text)
{
    // The image starts fully transparent, so any pixel with alpha above zero was touched by the
    // text, antialiased edges included.
    juce::Image image (juce::Image::ARGB, 200, 40, true);
    {
        // Scoping the Graphics ends the drawing before the pixels are read.
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawText (text, image.getBounds(), juce::Justification::centred, false);
    }
    int inked = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            inked += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
    return inked;
}
} // namespace

TEST (PluginFonts, TheBuiltInTypefacesLoadAndDrawText)
{
    // The text font comes out 2 smaller than asked (13 gives 11); the icon font comes out 2 larger
    // (13 gives 15).
    const auto text = createMonospaceFont (13.0f);
    EXPECT_FLOAT_EQ (text.getHeight(), 11.0f);
    EXPECT_TRUE (text.getTypefaceName().startsWith ("IBM Plex Mono")) << text.getTypefaceName();
    // Monospaced: narrow and wide letters take the same advance.
    EXPECT_FLOAT_EQ (width (text, "iiii"), width (text, "MMMM"));
    EXPECT_GT (inkedPixels (text, "Loudness"), 0);
    // Spaces advance without ink, so zero here shows the count picks up no background.
    EXPECT_EQ (inkedPixels (text, "    "), 0);

    const auto icons = createIconFont (13.0f);
    EXPECT_FLOAT_EQ (icons.getHeight(), 15.0f);
    EXPECT_TRUE (icons.getTypefaceName().startsWith ("Material Icons")) << icons.getTypefaceName();

    const auto title = PluginFonts::createFontFromData (PluginFonts::getTitleTypefaceData(), 16.0f);
    EXPECT_EQ (title.getTypefaceName(), "Audiowide");
    EXPECT_FLOAT_EQ (title.getHeight(), 16.0f);
    EXPECT_GT (inkedPixels (title, "Loudness"), 0);
}

TEST (PluginFonts, EveryIconTokenResolvesToADrawnGlyphOfItsOwn)
{
    // Over a thousand mapped codes and no 'A' show the parser read a real icon-only cmap, not an
    // empty result or a text font.
    const auto mapped = mappedCodePoints (PluginFonts::getIconTypefaceData());
    ASSERT_GT (mapped.size(), 1000u);
    EXPECT_EQ (mapped.count ('A'), 0u); // a font of icons only: letters are not mapped

    const auto icons = createIconFont (13.0f);
    std::map<juce::juce_wchar, std::set<juce::String>> tokensOfGlyph;
    for (const char* name : tokenNames)
    {
        const auto resolved = resolveIconToken (name);
        // A token must become exactly one character that the cmap maps, that has width and that
        // draws ink.
        ASSERT_EQ (resolved.length(), 1) << name;
        EXPECT_EQ (mapped.count ((std::uint32_t) resolved[0]), 1u) << name << " has no glyph in the icon font";
        EXPECT_GT (width (icons, resolved), 0.0f) << name;
        EXPECT_GT (inkedPixels (icons, resolved), 0) << name << " draws nothing";
        tokensOfGlyph[resolved[0]].insert (name);
    }
    // One glyph per icon, but for the two pairs that show the same symbol.
    const std::set<std::set<juce::String>> shared { { "<next>", "<optimize>" }, { "<reset>", "<restart>" } };
    // Only glyphs reached by two or more tokens are gathered. Any collision other than the two
    // expected pairs makes the sets differ; 35 tokens minus 2 shared pairs leaves 33 distinct
    // glyphs.
    std::set<std::set<juce::String>> foundShared;
    for (const auto& [glyph, names] : tokensOfGlyph)
        if (names.size() > 1)
            foundShared.insert (names);
    EXPECT_EQ (foundShared, shared);
    EXPECT_EQ (tokensOfGlyph.size(), std::size (tokenNames) - shared.size());

    EXPECT_EQ (resolveIconToken ("<play>"), juce::String::charToString (0xe037));
}

TEST (PluginFonts, TextsThatAreNoWholeTokenPassUnchanged)
{
    // Only an exact whole-string match resolves. Different case, surrounding spaces, a partial
    // name or two tokens together leave the text unchanged.
    for (const char* text : { "<Play>", "play", " <play>", "<play> ", "<pla", "", "Open", "<play><stop>" })
        EXPECT_EQ (resolveIconToken (text), juce::String (text)) << text;
}

TEST (PluginFonts, WidthFunctionsMeasureTheTextAndAddTheirMargins)
{
    juce::TextButton button ("Open file");
    const auto text = createMonospaceFont (13.0f);
    // Text button width is the ceiled text width plus 24; the margin variant adds 36.
    EXPECT_EQ (getTextButtonWidthForText (button), (int) std::ceil (width (text, "Open file")) + 24);
    EXPECT_EQ (getTextWidthWithMargin (button), (int) std::ceil (width (text, "Open file")) + 36);

    juce::TextButton symbolic (resolveIconToken ("<search>"));
    // The "symbolic" property makes the width come from the icon font instead of the text font.
    symbolic.getProperties().set ("symbolic", true);
    const auto glyph = width (createIconFont (13.0f), symbolic.getButtonText());
    EXPECT_GT (glyph, 0.0f);
    EXPECT_EQ (getTextButtonWidthForText (symbolic), (int) std::ceil (glyph) + 24);

    juce::ComboBox box;
    // With no selection and no placeholder, only the 30-pixel margin remains. After that the
    // placeholder, then the selected item's text, is what gets measured.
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
    // 13.016 falls under a key other than 1300, so a new font is built at its own height, 11.016.
    EXPECT_FLOAT_EQ (manager.getTextFont (13.016f).getHeight(), 11.016f);
    // The alternative text font has a separate cache, so the same height yields a different
    // typeface object.
    EXPECT_NE (manager.getTextFontAlt (13.0f).getTypefacePtr(), a.getTypefacePtr()); // its own cache
    EXPECT_FLOAT_EQ (manager.getIconFont (13.0f).getHeight(), 15.0f);
}

TEST (PluginLookAndFeelManager, FontCachesMayBeUsedFromSeveralThreadsAtOnce)
{
    PluginLookAndFeelManager manager;
    std::vector<std::thread> threads;
    std::atomic<int> wrong { 0 };
    // Four workers and the main thread ask for overlapping heights 10 to 29 at once, filling the
    // caches concurrently. Each result is checked against its kind's offset (alternative text −2,
    // icon +2); mismatches count in the atomic.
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
    // Joining before the check makes sure every worker's mismatches are counted.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ (wrong, 0);
}
