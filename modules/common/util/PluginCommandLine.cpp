#include <common/util/PluginCommandLine.h>

#include <common/util/PluginPaths.h>

#include <iostream>

juce::StringArray collectOptionValues (const juce::String& fileOption, const juce::String& listOption,
                                       const juce::ArgumentList& arguments)
{
    juce::StringArray result;
    for (const auto& argument : arguments.arguments)
    {
        const auto& text = argument.text;
        if (text.upToFirstOccurrenceOf ("=", false, false) != fileOption)
            continue;
        const auto value = text.contains ("=") ? text.fromFirstOccurrenceOf ("=", false, false) : juce::String();
        if (value.isNotEmpty() && ! result.contains (value))
            result.add (value);
    }
    if (arguments.indexOfOption (listOption) >= 0)
        readInputPathsFile (result, resolvePath (arguments.getValueForOption (listOption)));
    return result;
}

void readInputPathsFile (juce::StringArray& result, const juce::File& file)
{
    const auto parsed = juce::JSON::parse (file.existsAsFile() ? file.loadFileAsString() : juce::String());
    const auto add = [&result] (const juce::String& text)
    {
        if (! result.contains (text))
            result.add (text);
    };
    if (const auto* array = parsed.getArray())
    {
        for (const auto& element : *array)
            if (element.isString())
                add (element.toString());
    }
    else if (auto* object = parsed.getDynamicObject())
    {
        for (const auto& property : object->getProperties())
            add (property.name.toString());
    }
}

bool writeTextReport (const juce::ArgumentList& arguments, const juce::String& option,
                      const juce::String& description, const juce::String& text)
{
    if (arguments.indexOfOption (option) < 0)
    {
        std::cout << text << std::flush;
        return true;
    }
    const auto file = resolvePath (arguments.getValueForOption (option));
    file.getParentDirectory().createDirectory();
    if (file.replaceWithText (text, false, false, "\r\n"))
        return true;
    std::cerr << "Failed to write " << description << ": " << file.getFullPathName() << "\n" << std::flush;
    return false;
}
