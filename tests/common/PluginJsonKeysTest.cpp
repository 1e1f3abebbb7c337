// Keys given twice in one JSON object: the parser keeps the last value and drops the other.
#include <common/util/PluginJsonKeys.h>

#include <gtest/gtest.h>

TEST (PluginJsonKeys, AKeyGivenTwiceInOneObjectIsNamed)
{
    struct Case
    {
        const char* text;
        const char* repeated; // nullptr: none
    };
    const Case cases[] = {
        { R"({"presets": [], "presets": []})", "presets" },
        { R"({"a": 1, "b": {"c": 2, "c": 3}})", "c" },
        { R"([{"name": "A"}, {"name": "B", "user": true, "name": "C"}])", "name" },
        { R"({"a\u0062": 1, "ab": 2})", "ab" }, // escapes read as the parser reads them
        { R"({"\"": 1, "\u0022": 2})", "\"" },
        { R"({"x": {"k": 1}, "y": {"k": 2}, "k": 3})", nullptr }, // one key in several objects
        { R"([{"name": "A"}, {"name": "A"}])", nullptr },          // equal entries of a list
        { R"({"k": "k", "v": ["k", "k"], "w": {"k": 0}})", nullptr }, // values are no keys
        { R"({"a": 1, "A": 2, "a ": 3})", nullptr },
        { R"({"text": "\",\"text\": 1"})", nullptr }, // quotes and commas inside a string
        { "[]", nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        ASSERT_FALSE (juce::JSON::parse (juce::String (c.text)).isVoid()) << "the parser takes the text";
        const auto found = PluginJsonKeys::findRepeatedKey (c.text);
        ASSERT_EQ (found.has_value(), c.repeated != nullptr);
        if (found)
        {
            EXPECT_EQ (*found, juce::String (c.repeated));
        }
    }
}
