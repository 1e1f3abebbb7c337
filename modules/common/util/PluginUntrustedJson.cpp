#include "PluginUntrustedJson.h"

#include <vector>

namespace PluginUntrustedJson
{
namespace
{
bool isJsonSpace (char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
} // namespace

bool isSoundNesting (const juce::String& text, int maxLevels)
{
    std::vector<char> closers;
    bool outermostClosed = false;

    for (const char* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const char c = *p;

        if (outermostClosed && closers.empty())
        {
            if (! isJsonSpace (c))
                return false;
            continue;
        }

        if (c == '"')
        {
            for (++p; *p != '"'; ++p)
            {
                if (*p == 0)
                    return false;
                if (*p == '\\' && *++p == 0)
                    return false;
            }
        }
        else if (c == '[' || c == '{')
        {
            if ((int) closers.size() >= maxLevels)
                return false;
            closers.push_back (c == '[' ? ']' : '}');
        }
        else if (c == ']' || c == '}')
        {
            if (closers.empty() || closers.back() != c)
                return false;
            closers.pop_back();
            outermostClosed = closers.empty();
        }
    }

    return closers.empty();
}

juce::Result parse (const juce::String& text, juce::var& result, int maxLevels)
{
    result = juce::var();
    if (! isSoundNesting (text, maxLevels))
        return juce::Result::fail ("Brackets unbalanced or nested more than " + juce::String (maxLevels) + " deep");
    return juce::JSON::parse (text, result);
}
} // namespace PluginUntrustedJson
