#include <common/settings/PluginUiScale.h>

#include <gtest/gtest.h>

TEST (PluginUiScale, StoresWholePercentagesInRangeAndFallsBackTo100)
{
    struct Case
    {
        const char* text;
        const char* stored;
    };
    const Case cases[] = {
        { "100%", "100%" },
        { "125%", "125%" },
        { "70%", "70%" },
        { "150%", "150%" },
        { " 90 %", "90%" },       // spaces around the number
        { "110", "110%" },        // no percent sign: the whole text is the number
        { "112.6%", "113%" },     // rounded to the nearest integer
        { "69.9%", "100%" },      // below 70
        { "150.4%", "100%" },     // above 150 before rounding
        { "200%", "100%" },
        { "-80%", "100%" },
        { "0%", "100%" },
        { "", "100%" },
        { "%", "100%" },
        { "abc", "100%" },
        { "120abc%", "100%" },
        { "nan%", "100%" },
        { "inf%", "100%" },
    };

    for (const auto& c : cases)
    {
        PluginUiScale::storeScale ("133%");
        PluginUiScale::storeScale (c.text);
        EXPECT_EQ (PluginUiScale::getScale(), juce::String (c.stored)) << "input \"" << c.text << "\"";
    }
    PluginUiScale::storeScale ("100%");
}
