/*
 * Finds a built-in document by linear search of QivLoudnessDocuments::files, comparing names as
 * juce strings, and parses a found text as UTF-8 JSON.
 */
#include <qiv_loudness/settings/LoudnessBuiltinDocuments.h>
#include "LoudnessDocumentTexts.h"

std::string_view LoudnessBuiltinDocuments::get (const juce::String& name)
{
    for (const auto& file : QivLoudnessDocuments::files)
        if (name == juce::String (file.name.data(), file.name.size()))
            return file.text;

    return {};
}

juce::var LoudnessBuiltinDocuments::parse (const juce::String& name)
{
    const auto text = get (name);

    // An unknown name gives an empty view, so it returns a void var without calling the parser.
    if (text.empty())
        return {};

    return juce::JSON::parse (juce::String::fromUTF8 (text.data(), (int) text.size()));
}
