// The GUI's built-in typefaces (carried in the program, loaded from memory, never installed),
// the icon tokens such as "<play>" that stand for one glyph of the icon typeface, and the width
// functions that size buttons and combo boxes for their text.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <string_view>

/** The text typeface (IBM Plex Mono SemiBold) at height - 2. A new typeface on every call. */
juce::Font createMonospaceFont (float height);
/** The icon typeface (Material Icons) at height + 2. A new typeface on every call. */
juce::Font createIconFont (float height);

/** The one-character text of the icon token's code point ("<play>" -> U+E037); any other text
    (other letter case, spaces, part of a token) is returned unchanged. Any thread. */
juce::String resolveIconToken (const juce::String& text);

/** ceil (width of the button's text in the 13-unit text font, or in the icon font when the
    button's property "symbolic" is true) + 24. */
int getTextButtonWidthForText (const juce::Button& button);
/** ceil (width of the button's text in the 13-unit text font) + 36. */
int getTextWidthWithMargin (const juce::Button& button);
/** ceil (width of the selected item's text, or of the text shown when nothing is selected, in
    the 13-unit text font) + 30. */
int getComboBoxWidthForText (const juce::ComboBox& box);

namespace PluginFonts
{
/** The TrueType data of the three typefaces. */
std::string_view getMonospaceTypefaceData() noexcept;
std::string_view getIconTypefaceData() noexcept;
/** The display typeface of window titles (Audiowide). */
std::string_view getTitleTypefaceData() noexcept;
/** A font at the height on a new typeface made from the TrueType data. Any thread. */
juce::Font createFontFromData (std::string_view data, float height);
} // namespace PluginFonts

namespace PluginTextures
{
/** The built-in PNG of image slot 0 background, 1 panel, 2 meter, 3 slider; empty otherwise. */
std::string_view getBuiltinImageData (int slot) noexcept;
/** The height a slot's image is drawn at (width 1024): 1024, 576, 1024, 1024. */
int getSlotHeight (int slot) noexcept;
} // namespace PluginTextures
