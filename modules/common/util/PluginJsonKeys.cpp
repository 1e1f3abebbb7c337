/*
 * Scans JSON text once for an object key given twice, keeping a stack with one level per open
 * bracket. Each object level remembers the keys it has seen and whether its next string is a key.
 * Strings are skipped whole, so brackets, commas and quotes inside them are not counted. Keys with
 * escapes are decoded by the parser itself, so keys compare as the parser reads them.
 */
#include <common/util/PluginJsonKeys.h>

#include <common/util/PluginUntrustedJson.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace PluginJsonKeys
{
namespace
{
struct Level
{
    bool object = false;
    bool expectingKey = false;
    std::unordered_set<std::string> keys;
};

/** A key as the parser stores it: its bytes, or with escapes the parser's own reading. */
std::string keyOf (const char* open, const char* close, bool escaped)
{
    if (! escaped)
        return { open + 1, close };
    juce::var parsed;
    // Wrapping the quoted key in an array gives a whole JSON text the parser takes; its first
    // element is the key as the parser decodes it.
    PluginUntrustedJson::parse ("[" + juce::String::fromUTF8 (open, (int) (close - open + 1)) + "]", parsed);
    return parsed[0].toString().toStdString();
}
} // namespace

std::optional<juce::String> findRepeatedKey (const juce::String& text)
{
    std::vector<Level> levels;
    for (const char* p = text.toRawUTF8(); *p != 0; ++p)
    {
        switch (*p)
        {
            case '"':
            {
                const char* open = p;
                bool escaped = false;
                for (++p; *p != '"'; ++p)
                {
                    if (*p == 0)
                        return std::nullopt; // not a text the parser takes
                    if (*p == '\\')
                    {
                        escaped = true;
                        if (*++p == 0)
                            return std::nullopt;
                    }
                }
                // A string is a key only as the first string after '{' or ','. expectingKey was
                // cleared by the key before it, so the value after the colon is passed over.
                if (levels.empty() || ! levels.back().object || ! levels.back().expectingKey)
                    break;
                auto& level = levels.back();
                level.expectingKey = false;
                // insert reports false when this object's set already holds the key, which makes
                // this the first repeat in text order.
                if (auto key = keyOf (open, p, escaped); ! level.keys.insert (key).second)
                    return juce::String::fromUTF8 (key.data(), (int) key.size());
                break;
            }
            case '{': levels.push_back ({ true, true, {} }); break;
            case '[': levels.push_back ({ false, false, {} }); break;
            case '}':
            case ']':
                // Closing brackets drop the level with its keys, so a key in a nested object never
                // clashes with one in the object around it.
                if (! levels.empty())
                    levels.pop_back();
                break;
            case ',':
                // A comma in an array changes nothing, because arrays hold values only.
                if (! levels.empty() && levels.back().object)
                    levels.back().expectingKey = true;
                break;
            default: break;
        }
    }
    return std::nullopt;
}
} // namespace PluginJsonKeys
