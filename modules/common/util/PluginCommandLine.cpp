/*
 * Collects option values, checks options against their rules, reads JSON lists of input paths and
 * sends a produced report to a file or standard output. UniqueAppender seeds a hash set from its
 * target list, so collectOptionValues and appendInputPaths append each text once, in first-seen
 * order. findConflictingRepeat and checkOptionValues each make one pass over the arguments and
 * return the first problem as a message. writeTextReport picks standard output or a file
 * replacement by whether its option is present.
 */
#include <common/util/PluginCommandLine.h>

#include <common/util/PluginPaths.h>
#include <common/util/PluginShownText.h>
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
    // Seeding from the existing entries makes texts already in the target count as repeats too, so
    // appending into a list that already holds paths skips those.
    explicit UniqueAppender (juce::StringArray& target) : result (target)
    {
        for (const auto& text : result)
            seen.insert (text);
    }

    void add (const juce::String& text)
    {
        // insert reports whether the text was new; only then is it appended.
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
    // The list file is read only when its option appears; its paths go after the command-line
    // values and share their repeat check, since appendInputPaths seeds a new appender from
    // result.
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
        // The whole name before "=" must match, so "--input" does not pick up "--inputs=x"; a bare
        // "--x" gives an empty value and is dropped, and the next argument is never taken as its
        // value.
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
    // Each named option maps to its first value; nullopt marks one not yet seen, so an empty first
    // value still counts as given.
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
        // A bare option takes the next argument unless it starts with "--": "--test-substr a
        // --test-substr=b" gives "a" then "b" and is reported, while "--x=a --x=a" is not.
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

PluginOptionRefusal checkOptionValues (const juce::ArgumentList& arguments, const std::vector<PluginOptionRule>& rules)
{
    std::unordered_map<juce::String, const PluginOptionRule*> byName;
    std::vector<const PluginOptionRule*> prefixes;
    // Rules with indices above 0 are prefixes matched with startsWith; the others match the exact
    // name.
    for (const auto& rule : rules)
    {
        if (rule.indices > 0)
            prefixes.push_back (&rule);
        else
            byName.emplace (rule.name, &rule);
    }
    const auto isDecimal = [] (const juce::String& text) { return text.isNotEmpty() && text.containsOnly ("0123456789"); };

    const auto& list = arguments.arguments;
    for (int i = 0; i < list.size(); ++i)
    {
        const auto& text = list.getReference (i).text;
        if (! text.startsWith ("--"))
            continue;
        const auto equals = text.indexOfChar ('=');
        const auto name = equals < 0 ? text : text.substring (0, equals);
        const PluginOptionRule* rule = nullptr;
        if (const auto found = byName.find (name); found != byName.end())
            rule = found->second;
        // Prefixes are tried only when no exact name matched; the first matching one in rule order
        // wins.
        for (const auto* prefix : prefixes)
            if (rule == nullptr && name.startsWith (prefix->name))
                rule = prefix;
        if (rule == nullptr)
            continue;

        const auto refuse = [rule] (const juce::String& message) { return PluginOptionRefusal { message, rule->exitCode }; };
        if (rule->indices > 0)
        {
            const auto index = name.substring (rule->name.length());
            // The index must be one to nine digits below indices; the length cap keeps getIntValue
            // within int range. With "--x:" and indices 4, "--x:3" passes, while "--x:4", "--x:"
            // and "--x:a" are refused with the range "--x:0 to --x:3".
            if (! isDecimal (index) || index.length() > 9 || index.getIntValue() >= rule->indices)
                return refuse ("Unknown option: " + name + " (" + rule->name + "0 to " + rule->name + juce::String (rule->indices - 1) + ")");
        }
        const auto needsValue = "Option " + name + " needs a value: " + name + "=<value>";
        // A ruled option without "=" is always refused; when a non-option argument follows, the
        // message shows the "=" form with that argument.
        if (equals < 0)
        {
            if (i + 1 < list.size() && ! list.getReference (i + 1).text.startsWith ("--"))
            {
                const auto& next = list.getReference (i + 1).text;
                return refuse ("Option " + name + " takes its value after \"=\": " + name + "=" + next + ", not " + name + " " + next);
            }
            return refuse (needsValue);
        }
        const auto value = text.substring (equals + 1);
        // A text rule accepts "--x="; nonEmpty refuses it. A count needs only digits, so
        // "--test-thread-count=0" passes here: no range is checked.
        if (rule->value == PluginOptionRule::Value::nonEmpty && value.isEmpty())
            return refuse (needsValue);
        if (rule->value == PluginOptionRule::Value::count && ! isDecimal (value))
            return refuse ("Option " + name + " takes a whole number in decimal digits: " + text);
    }
    return {};
}

juce::var readInputListJson (const juce::File& file)
{
    const auto read = PluginUntrustedJson::readText (file, maxInputListBytes);
    juce::var parsed;
    // A read that is not text or fails to parse yields a void var, which appendInputPaths turns
    // into no paths.
    if (! read.isText() || PluginUntrustedJson::parse (read.text, parsed).failed())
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
    // Arrays give only their string elements; objects give their property names in the order
    // getProperties lists them.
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
        // finish tells whether the whole text reached standard output.
        if (out.finish())
            return true;
        std::cerr << "Failed to write " << description << ": standard output\n"
                  << std::flush;
        return false;
    }
    const auto file = resolvePath (arguments.getValueForOption (option));
    // Folders made on the way are recorded in made; keep is called only after the replacement
    // succeeded.
    PluginUntrustedFile::MadeFolders made;
    // When making the parent folders fails, replaceWithStream is not called; either failure gives
    // the same message with the shown path.
    if (PluginUntrustedFile::makeFolders (file.getParentDirectory(), made) && PluginUntrustedFile::replaceWithStream (file, produce))
    {
        made.keep();
        return true;
    }
    std::cerr << "Failed to write " << description << ": " << shownPath (file) << "\n"
              << std::flush;
    return false;
}
