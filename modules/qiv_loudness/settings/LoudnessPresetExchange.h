// Preset and theme exchange files ("*.preset", "*.theme"): JSON text of an array of preset
// objects. Reading checks the whole file before handing anything out.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace LoudnessPresetExchange
{
/** Largest exchange file read (a thousand presets take about a tenth of it). */
constexpr std::int64_t maxFileBytes = 16 * 1024 * 1024;

/** What an exchange file holds; its messages speak of that. */
enum class Kind
{
    presets,
    themes,
};

/** The word for count entries of the kind: "preset", "presets", "theme" or "themes". */
juce::String entryWord (Kind kind, int count);

/** The text of an exchange file holding entries, in order. */
juce::String toText (const juce::Array<juce::var>& entries);

/** Parses the text of an exchange file (nesting bounded before the parser sees it). On success entries holds every object of the array; on
    failure entries is left empty and the result says what is wrong with the text, in words of
    kind ("Entry 2 of 3 is not a theme object."). */
juce::Result fromText (const juce::String& text, juce::Array<juce::var>& entries, Kind kind = Kind::presets);

/** Writes entries to file (replacing a regular file, never a FIFO, device or folder); a
    failure says what the path is when that is the reason. */
juce::Result writeFile (const juce::File& file, const juce::Array<juce::var>& entries);

/** Reads and checks an exchange file (a regular file of at most maxFileBytes of UTF-8 text,
    PluginUntrustedJson::readText); nothing is handed out from a file that fails the check, and
    the result names the file and what is wrong ("Cannot read a.preset: not a regular file.",
    "a.preset: The file is not UTF-8 text (bad byte at offset 12)."). */
juce::Result readFile (const juce::File& file, juce::Array<juce::var>& entries, Kind kind = Kind::presets);
} // namespace LoudnessPresetExchange
