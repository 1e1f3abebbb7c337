#include <common/util/PluginCommandLine.h>

#include <common/util/PluginPaths.h>
#include <common/util/PluginStandardOutput.h>
#include <common/util/PluginUntrustedFile.h>
#include <common/util/PluginUntrustedJson.h>

#include <iostream>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace
{
/** Adds texts not already in the list; the set keeps long lists from costing the square of
    their length. */
struct UniqueAppender
{
    explicit UniqueAppender (juce::StringArray& target) : result (target)
    {
        for (const auto& text : result)
            seen.insert (text);
    }

    void add (const juce::String& text)
    {
        if (seen.insert (text).second)
            result.add (text);
    }

    juce::StringArray& result;
    std::unordered_set<juce::String> seen;
};
} // namespace

juce::StringArray collectOptionValues (const juce::String& fileOption, const juce::String& listOption,
                                       const juce::ArgumentList& arguments)
{
    auto result = collectOptionValues (fileOption, arguments);
    if (arguments.indexOfOption (listOption) >= 0)
        readInputPathsFile (result, resolvePath (arguments.getValueForOption (listOption)));
    return result;
}

juce::StringArray collectOptionValues (const juce::String& fileOption, const juce::ArgumentList& arguments)
{
    juce::StringArray result;
    UniqueAppender unique (result);
    for (const auto& argument : arguments.arguments)
    {
        const auto& text = argument.text;
        if (text.upToFirstOccurrenceOf ("=", false, false) != fileOption)
            continue;
        const auto value = text.contains ("=") ? text.fromFirstOccurrenceOf ("=", false, false) : juce::String();
        if (value.isNotEmpty())
            unique.add (value);
    }
    return result;
}

juce::String findConflictingRepeat (const juce::ArgumentList& arguments, const juce::StringArray& options)
{
    std::unordered_map<juce::String, std::optional<juce::String>> firstValues;
    for (const auto& option : options)
        firstValues.emplace (option, std::nullopt);
    const auto& list = arguments.arguments;
    for (int i = 0; i < list.size(); ++i)
    {
        const auto& text = list.getReference (i).text;
        const auto equals = text.indexOfChar ('=');
        const auto found = firstValues.find (equals < 0 ? text : text.substring (0, equals));
        if (found == firstValues.end())
            continue;
        auto value = equals >= 0 ? text.substring (equals + 1) : juce::String();
        if (equals < 0 && i + 1 < list.size() && ! list.getReference (i + 1).text.startsWith ("--"))
            value = list.getReference (i + 1).text;
        auto& first = found->second;
        if (! first.has_value())
            first = value;
        else if (*first != value)
            return "Option " + found->first + " is given more than once with different values: " + *first + ", " + value;
    }
    return {};
}

juce::var readInputListJson (const juce::File& file)
{
    juce::MemoryBlock block;
    if (PluginUntrustedFile::readRegularFile (file, maxInputListBytes, block) != PluginUntrustedFile::Read::ok)
        return {};
    juce::var parsed;
    if (PluginUntrustedJson::parse (PluginUntrustedFile::textOf (block), parsed).failed())
        return {};
    return parsed;
}

void readInputPathsFile (juce::StringArray& result, const juce::File& file)
{
    appendInputPaths (result, readInputListJson (file));
}

void appendInputPaths (juce::StringArray& result, const juce::var& parsed)
{
    UniqueAppender unique (result);
    if (const auto* array = parsed.getArray())
    {
        for (const auto& element : *array)
            if (element.isString())
                unique.add (element.toString());
    }
    else if (auto* object = parsed.getDynamicObject())
    {
        for (const auto& property : object->getProperties())
            unique.add (property.name.toString());
    }
}

bool writeTextReport (const juce::ArgumentList& arguments, const juce::String& option, const juce::String& description,
                      const std::function<void (juce::OutputStream&)>& produce)
{
    if (arguments.indexOfOption (option) < 0)
    {
        PluginStandardOutput out;
        produce (out);
        if (out.finish())
            return true;
        std::cerr << "Failed to write " << description << ": standard output\n"
                  << std::flush;
        return false;
    }
    const auto file = resolvePath (arguments.getValueForOption (option));
    file.getParentDirectory().createDirectory();
    if (PluginUntrustedFile::replaceWithStream (file, produce))
        return true;
    std::cerr << "Failed to write " << description << ": " << file.getFullPathName() << "\n"
              << std::flush;
    return false;
}
