/*
 * Tests how LoudnessChannelArrangements resolves per-channel states (type, enabled, solo, mute)
 * from an engine channel count, a channel layout, a defaults document and an override, and how it
 * turns those states into per-channel active and audible flags. TestArrangements subclasses it so
 * each test can set the engine's channel count and count change notifications. Most tests set
 * inputs with setLayout, setDefaultsDocument or setOverride, call update, then read back
 * getCurrent, getChannelTypes, getChannelFlags and getAnySolo. Other tests cover the static JSON
 * reader and writer, and check that AudioReader sees a consistent snapshot while another thread
 * keeps replacing the override.
 */
#include <gtest/gtest.h>

#include <qiv_loudness/engine/LoudnessChannelArrangements.h>
#include <qiv_loudness/settings/LoudnessBuiltinDocuments.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
using States = LoudnessChannelArrangements::States;
using Set = juce::AudioChannelSet;

// Each test reads notifications to tell which calls announced a change and which did not.
class TestArrangements : public LoudnessChannelArrangements
{
public:
    void channelArrangementChanged() override { ++notifications; }
    int getEngineChannelCount() const override { return engineChannels; }

    int engineChannels = 0;
    int notifications = 0;
};

// A parse failure fails the current test and prints the text, but the function still returns,
// handing back whatever result holds after the failed parse.
juce::var parseJson (const char* text)
{
    juce::var result;
    EXPECT_TRUE (juce::JSON::parse (juce::String (text), result).wasOk()) << text;
    return result;
}

// Builds expected flag vectors in channel order, one (active, audible) pair per channel.
std::vector<LoudnessChannelFlags> flagsOf (std::initializer_list<std::pair<bool, bool>> pairs)
{
    std::vector<LoudnessChannelFlags> flags;
    for (auto [active, audible] : pairs)
        flags.push_back ({ active, audible });
    return flags;
}

// With no layout and no override, the engine count alone sets the size: four default states, all
// type 0, all active and audible.
TEST (LoudnessChannelArrangements, EngineChannelsWithoutLayoutOrOverride)
{
    TestArrangements arrangements;
    arrangements.engineChannels = 4;
    // update (false) leaves notifications at zero, while update (true) below adds one.
    arrangements.update (false);

    EXPECT_EQ (arrangements.getCurrent(), States (4));
    EXPECT_EQ (arrangements.getChannelTypes(), juce::Array<int> ({ 0, 0, 0, 0 }));
    EXPECT_EQ (arrangements.getChannelFlags(), flagsOf ({ { true, true }, { true, true }, { true, true }, { true, true } }));
    EXPECT_FALSE (arrangements.getAnySolo());
    EXPECT_EQ (arrangements.notifications, 0);

    arrangements.engineChannels = 0;
    // Dropping the engine count to zero empties the current arrangement.
    arrangements.update (true);
    EXPECT_TRUE (arrangements.getCurrent().empty());
    EXPECT_EQ (arrangements.notifications, 1);
}

TEST (LoudnessChannelArrangements, ShortOverrideOnSurroundLayout)
{
    TestArrangements arrangements;
    arrangements.engineChannels = 2;  // the layout wins over the engine's count
    arrangements.setLayout (Set::create5point1());
    arrangements.update (false);
    ASSERT_EQ (arrangements.getChannelTypes(),
               juce::Array<int> ({ Set::left, Set::right, Set::centre, Set::LFE, Set::leftSurround, Set::rightSurround }));

    // Type 0 keeps the layout's type; other types replace it.
    arrangements.setOverride ({ { 0, true, false, true }, { Set::centre, false, false, false } });
    // setOverride notifies once by itself, without any update call.
    EXPECT_EQ (arrangements.notifications, 1);

    // The override covers only two of the six layout channels. Channel 0 keeps left and channel 1
    // becomes centre. The four channels past the override's end keep their layout types but come
    // out disabled, unsoloed and unmuted. With no solo anywhere, each disabled channel is inactive
    // yet audible.
    const States expected { { Set::left, true, false, true },
                            { Set::centre, false, false, false },
                            { Set::centre, false, false, false },
                            { Set::LFE, false, false, false },
                            { Set::leftSurround, false, false, false },
                            { Set::rightSurround, false, false, false } };
    EXPECT_EQ (arrangements.getCurrent(), expected);
    EXPECT_EQ (arrangements.getChannelFlags(),
               flagsOf ({ { true, false }, { false, true }, { false, true }, { false, true }, { false, true }, { false, true } }));

    // Clearing the override notifies again and returns to the layout's own states, so channel 1 is
    // right and enabled again.
    arrangements.clearOverride();
    EXPECT_EQ (arrangements.notifications, 2);
    EXPECT_EQ (arrangements.getCurrent()[1], (LoudnessChannelState { Set::right, true, false, false }));
}

// With no layout and no engine channels, the override is used whole, length included. Its second
// entry is soloed, so getAnySolo is true.
TEST (LoudnessChannelArrangements, OverrideWithoutAnyChannelsGivesTheWholeOverride)
{
    TestArrangements arrangements;
    const States states { { Set::left, true, true, false }, { 0, false, false, true } };
    arrangements.setOverride (states);
    EXPECT_EQ (arrangements.getCurrent(), states);
    EXPECT_TRUE (arrangements.getAnySolo());
}

// The rows fit active = enabled && (solo || no solo anywhere) and audible = ! mute && (solo || no
// solo anywhere); enabled has no effect on audible. For example, row five is enabled and unmuted,
// but the other channel is soloed and this one is not, so it is neither active nor audible.
TEST (LoudnessChannelArrangements, SoloMuteEnableTable)
{
    // Each row: one channel's (enabled, solo, mute) with one other channel soloed or not,
    // and the channel's expected (active, audible).
    struct Row
    {
        bool enabled, solo, mute, otherSolo, active, audible;
    };
    const Row rows[] = {
        { true, false, false, false, true, true },
        { false, false, false, false, false, true },
        { true, false, true, false, true, false },
        { false, false, true, false, false, false },
        { true, false, false, true, false, false },
        { true, true, false, true, true, true },
        { false, true, false, false, false, true },
        { true, true, true, false, true, false },
        { false, true, true, true, false, false },
    };

    for (const auto& row : rows)
    {
        TestArrangements arrangements;
        arrangements.setOverride ({ { 0, row.enabled, row.solo, row.mute }, { 0, true, row.otherSolo, false } });
        const auto& flags = arrangements.getChannelFlags();
        ASSERT_EQ (flags.size(), 2u);
        SCOPED_TRACE (testing::Message() << row.enabled << row.solo << row.mute << row.otherSolo);
        EXPECT_EQ (arrangements.getAnySolo(), row.solo || row.otherSolo);
        EXPECT_EQ (flags[0].active, row.active);
        EXPECT_EQ (flags[0].audible, row.audible);
        // The second channel is always enabled and unmuted, so it becomes inactive only when the
        // first channel alone is soloed.
        EXPECT_EQ (flags[1].active, ! (row.solo && ! row.otherSolo));
    }
}

// Entries that are not objects (5, "text", [1, 2]) are skipped, so eleven inputs give eight
// states. Missing fields default to enabled, unsoloed and unmuted. Numeric strings such as "7" and
// " 12abc" give their leading integer, and 3.9 truncates to 3. Booleans, objects and "abc" as a
// type give 0. The numbers 0 and 1 and the string "no" convert to flags, and negative types are
// kept.
TEST (LoudnessChannelArrangements, ReadChannelsConversions)
{
    const auto states = LoudnessChannelArrangements::readChannels (parseJson (R"({"channels": [
        {"type": "7"}, {"type": true}, {"type": {"a": 1}}, 5, "text", {"type": 3.9},
        {"type": " 12abc", "enabled": 0, "solo": 1, "mute": true}, {"type": "abc", "enabled": "no"},
        {"enabled": false, "solo": false, "mute": false}, [1, 2], {"type": -3}
    ]})"));

    const States expected { { 7, true, false, false }, { 0, true, false, false }, { 0, true, false, false }, { 3, true, false, false }, { 12, false, true, true }, { 0, false, false, false }, { 0, false, false, false }, { -3, true, false, false } };
    ASSERT_TRUE (states.has_value());
    EXPECT_EQ (*states, expected);
}

// Each text lacks a "channels" array holding at least one object entry, so each read yields no
// value, as does an empty var.
TEST (LoudnessChannelArrangements, ReadChannelsRejectsWhatHoldsNoChannel)
{
    const char* texts[] = { "[]", "5", "\"channels\"", "{}", R"({"channels": 3})", R"({"channels": {}})",
                            R"({"channels": []})", R"({"channels": [1, "a", [], null]})" };
    for (const auto* text : texts)
        EXPECT_FALSE (LoudnessChannelArrangements::readChannels (juce::JSON::fromString (text)).has_value()) << text;
    EXPECT_FALSE (LoudnessChannelArrangements::readChannels (juce::var()).has_value());
}

TEST (LoudnessChannelArrangements, WriteThenReadRoundTrip)
{
    const States states { { Set::left, true, false, false }, { Set::LFE, false, true, false }, { 0, true, true, true } };
    // The written form is an object with a "channels" array in which every entry carries all four
    // fields.
    const auto written = LoudnessChannelArrangements::writeChannels (states);
    EXPECT_EQ (LoudnessChannelArrangements::readChannels (written), states);

    // Through the text form, as the processor state stores it.
    const auto text = juce::JSON::toString (written, true);
    EXPECT_EQ (text, R"({"channels": [{"type": 1, "enabled": true, "solo": false, "mute": false}, )"
                     R"({"type": 4, "enabled": false, "solo": true, "mute": false}, )"
                     R"({"type": 0, "enabled": true, "solo": true, "mute": true}]})");
    EXPECT_EQ (LoudnessChannelArrangements::readChannels (juce::JSON::parse (text)), states);
}

// Within "counts", the non-object "skip" is ignored. The first count-6 entry has an empty channel
// list, which does not read, so the next count-6 entry wins and the third is never reached. Counts
// with no entry fall back to "all", but a count of zero yields nothing.
TEST (LoudnessChannelArrangements, DefaultsDocumentPicksByChannelCount)
{
    TestArrangements arrangements;
    arrangements.setDefaultsDocument (parseJson (R"({
        "counts": [
            {"channelCount": 2, "arrangement": {"channels": [{"mute": true}]}},
            "skip",
            {"channelCount": 6, "arrangement": {"channels": []}},
            {"channelCount": 6, "arrangement": {"channels": [{"solo": true}]}},
            {"channelCount": 6, "arrangement": {"channels": [{"enabled": false}]}}
        ],
        "all": {"channels": [{"type": 3}, {"enabled": false}]}
    })"));

    EXPECT_EQ (arrangements.readDefaults (2), (States { { 0, true, false, true } }));
    EXPECT_EQ (arrangements.readDefaults (6), (States { { 0, true, true, false } }));
    EXPECT_EQ (arrangements.readDefaults (4), (States { { 3, true, false, false }, { 0, false, false, false } }));
    EXPECT_FALSE (arrangements.readDefaults (0).has_value());

    arrangements.setLayout (Set::create5point1());
    // 5.1 has six channels, so the count-6 default applies: channel 0 is soloed, and the others
    // come out disabled and unsoloed, which makes them inactive and inaudible.
    arrangements.update (false);
    EXPECT_EQ (arrangements.getChannelFlags(),
               flagsOf ({ { true, true }, { false, false }, { false, false }, { false, false }, { false, false }, { false, false } }));

    // Four channels: "all" applies; its type 3 replaces the layout's.
    arrangements.setLayout (Set::quadraphonic());
    arrangements.update (false);
    EXPECT_EQ (arrangements.getChannelTypes()[0], 3);
    // In "all", the second entry is disabled and the channels past its end come out disabled. No
    // channel is soloed, so all four channels stay audible.
    EXPECT_EQ (arrangements.getChannelFlags(), flagsOf ({ { true, true }, { false, true }, { false, true }, { false, true } }));

    // An override wins over the document.
    arrangements.setOverride ({ { 0, true, false, false }, { 0, true, false, false }, { 0, true, false, false }, { 0, true, false, false } });
    EXPECT_EQ (arrangements.getChannelFlags(), flagsOf ({ { true, true }, { true, true }, { true, true }, { true, true } }));
}

TEST (LoudnessChannelArrangements, BuiltInDefaultsDocumentKeepsLayoutDefaults)
{
    TestArrangements arrangements;
    const auto builtIn = LoudnessBuiltinDocuments::parse ("channelArrangementDefaults");
    arrangements.setDefaultsDocument (builtIn.getProperty ("channelArrangementDefaults", {}));
    ASSERT_TRUE (arrangements.getDefaultsDocument().isObject());
    arrangements.setLayout (Set::stereo());
    arrangements.update (false);
    // The built-in defaults leave a stereo layout as plain enabled left and right channels.
    EXPECT_EQ (arrangements.getCurrent(), (States { { Set::left, true, false, false }, { Set::right, true, false, false } }));
}

TEST (LoudnessChannelArrangements, SetFromJsonDropsOverrideOnGarbage)
{
    TestArrangements arrangements;
    arrangements.engineChannels = 2;
    // A valid document becomes the override. Channel 0 is muted and not soloed while channel 1 is
    // soloed, so channel 0 is both inactive and inaudible.
    arrangements.setFromJson (parseJson (R"({"channels": [{"mute": true}, {"solo": true}]})"));
    ASSERT_TRUE (arrangements.getOverride().has_value());
    EXPECT_EQ (arrangements.getChannelFlags(), flagsOf ({ { false, false }, { true, true } }));

    // A "channels" value that is not an array drops the override, and the flags fall back to two
    // default channels from the engine count. Each setFromJson call notified once.
    arrangements.setFromJson (parseJson (R"({"channels": "none"})"));
    EXPECT_FALSE (arrangements.getOverride().has_value());
    EXPECT_EQ (arrangements.getChannelFlags(), flagsOf ({ { true, true }, { true, true } }));
    EXPECT_EQ (arrangements.notifications, 2);
}

TEST (LoudnessChannelArrangements, AudioReaderOutOfRangeChannels)
{
    TestArrangements arrangements;
    arrangements.setOverride ({ { 0, true, false, false } });
    // Indices outside the range from zero to getNumChannels minus one, negative ones included,
    // report false instead of reading past the flags.
    LoudnessChannelArrangements::AudioReader reader (arrangements);
    EXPECT_EQ (reader.getNumChannels(), 1);
    EXPECT_TRUE (reader.isActive (0));
    EXPECT_FALSE (reader.isActive (1));
    EXPECT_FALSE (reader.isAudible (-1));
}

TEST (LoudnessChannelArrangements, AudioReaderSeesWholeArrangementsDuringUpdates)
{
    // The writer alternates between two arrangements that differ in every flag and in size;
    // a reader must always see one of them completely.
    const States wide (8);
    // Narrow has three channels instead of eight and solos its middle channel, so its first and
    // last channels are neither active nor audible.
    const States narrow { { 0, true, false, false }, { 0, true, true, false }, { 0, true, false, false } };
    const auto wideFlags = std::vector<LoudnessChannelFlags> (8);
    const auto narrowFlags = flagsOf ({ { false, false }, { true, true }, { false, false } });

    TestArrangements arrangements;
    arrangements.setOverride (wide);

    std::atomic<bool> stop { false };
    std::atomic<int> torn { 0 };
    std::atomic<int> reads { 0 };
    std::thread reader ([&] {
        while (! stop.load())
        {
            // Each pass takes a fresh view and checks the whole snapshot against one arrangement,
            // including that the channel types match the state count.
            LoudnessChannelArrangements::AudioReader view (arrangements);
            const auto& seen = view.get();
            const bool consistent = (seen.channelFlags == wideFlags && seen.current == wide && ! seen.anySolo)
                                 || (seen.channelFlags == narrowFlags && seen.current == narrow && seen.anySolo);
            if (! consistent || seen.channelTypes.size() != (int) seen.current.size())
                ++torn;
            ++reads;
        }
    });

    // Waiting for a first read ensures the writes below overlap with reading.
    while (reads.load() == 0)
        std::this_thread::yield();
    // The loop writes at least 20000 times and keeps going until the reader has also done 20000
    // reads, so both threads run long enough to overlap.
    for (int i = 0; i < 20000 || reads.load() < 20000; ++i)
        arrangements.setOverride (i % 2 == 0 ? narrow : wide);

    // The reader is joined before checking torn, so its count is final.
    stop = true;
    reader.join();
    EXPECT_EQ (torn.load(), 0);
}
} // namespace
