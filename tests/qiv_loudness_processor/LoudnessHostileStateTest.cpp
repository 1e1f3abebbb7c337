// Hostile state blocks through both roads into the processor: the host's block and the state
// file of "--loadPreset". A state loads whole or not at all; the readers never fault on
// thousands of mutated files.
#include <qiv_loudness/processor/LoudnessAudioProcessor.h>
#include <common/processor/PluginStateFile.h>

#include "HostileInputs.h"
#include "Mutator.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

namespace
{
using qiv::test::TempFolder;

// The seed state stores this value for the target minimum, and every road checks a load by whether
// the value came across; each test asserts that a fresh processor holds a different value first.
constexpr float changedTargetMin = -37.0f;

float targetMin (LoudnessAudioProcessor& p)
{
    // Reads the engine's plain value, not the host's normalised one.
    return p.getLoudness()->getFloat (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS);
}

/** A state with a changed parameter, an editor size, an arrangement override, comparison
    slots and a snapshot: the single-line XML text of its block. */
juce::String richStateText()
{
    // Every item the doc comment names is set so that a hostile case can damage each part the
    // reader handles.
    LoudnessAudioProcessor p ("QivLoudnessMeter");
    p.prepareToPlay (48000.0, 512);
    auto& e = *p.getLoudness();
    p.applyTreeProperty (PluginParams::getFloatParamId (PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS), (double) changedTargetMin);
    p.width = 800;
    p.height = 500;
    e.setOverride ({ { 1, true, true, false }, { 2, true, false, true } });
    p.switchToSlot (1);
    p.switchToSlot (0);
    {
        // The snapshot store is written under its mutex, the same lock the engine's own writers
        // take.
        std::lock_guard lock (e.snapshotMutex);
        const std::vector<std::int32_t> counts { 1, 2, 3, 4 };
        e.snapshots.setChannelBuckets (MEASUREMENT_TYPE_SOURCE, 0, 4, counts.data(), true);
    }
    juce::MemoryBlock block;
    p.getStateInformation (block);
    // Skips the four-byte magic and the four-byte length at the front and drops the terminating
    // zero byte, so a 108-byte block yields 99 characters of XML text.
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) block.getSize() - 9);
}

const juce::String& goodText()
{
    // Built once on first use and shared by all three tests, since building it needs a whole
    // prepared processor.
    static const auto text = richStateText();
    return text;
}

/** Raw bytes in the binary XML framing, as a damaged file may hold them. */
juce::MemoryBlock framedBytes (const std::string& bytes)
{
    // Builds the same framing getStateInformation writes: magic, length, text, zero byte.
    juce::MemoryBlock block ("VC2!", 4);
    // The length is stored little-endian whatever the machine, matching how BlockLayout reads it
    // back; it counts only the text, never the zero byte appended after it.
    const auto count = juce::ByteOrder::swapIfBigEndian ((juce::uint32) bytes.size());
    block.append (&count, 4);
    block.append (bytes.data(), bytes.size());
    block.append ("", 1);
    return block;
}

juce::File writeBlock (const juce::File& file, const juce::MemoryBlock& block)
{
    // A failed write is recorded as a test failure, but the file is returned all the same and the
    // load that follows decides the verdict.
    EXPECT_TRUE (file.replaceWithData (block.getData(), block.getSize()));
    return file;
}
} // namespace

TEST (LoudnessHostileState, StatesLoadWholeOrNotAtAll)
{
    const auto& good = goodText();
    // The seed must contain each part the hostile cases aim at, or cases meant to damage those
    // parts would test nothing.
    ASSERT_TRUE (good.contains ("base64:")) << "the seed carries a snapshot";
    ASSERT_TRUE (good.contains ("channelArrangementOverride"));
    ASSERT_TRUE (good.contains ("f_targetMinLUFS")) << "and comparison slots";

    TempFolder folder;
    for (const auto& c : qiv::test::hostile::stateCases (good, "targetMinLUFS"))
    {
        SCOPED_TRACE (c.name);

        // The host's road.
        LoudnessAudioProcessor host ("QivLoudnessMeter");
        // Taken before any load, so a refused state can be checked as leaving the processor
        // exactly as built.
        const float before = targetMin (host);
        ASSERT_NE (before, changedTargetMin);
        host.setStateInformation (c.bytes.getData(), (int) c.bytes.getSize());
        EXPECT_EQ (targetMin (host), c.loads ? changedTargetMin : before);

        // The file's road: the same verdict, with the state-file message.
        LoudnessAudioProcessor loaded ("QivLoudnessMeter");
        const auto file = writeBlock (folder.file (c.name + ".state"), c.bytes);
        const auto path = file.getFullPathName();
        const auto message = loadPresetFile (path, &loaded);
        // Chosen by case name: a loadable case expects no message, the oversized case a read
        // failure, the root in other letter case a compatibility message, and every other refused
        // case the invalid-file message.
        const auto expected = c.loads                        ? juce::String()
                            : c.name == "oversized"          ? "Failed to read state file: " + path + "\n"
                            : c.name == "root-in-other-case" ? "Preset file is not compatible with this standalone app: " + path + "\n"
                                                             : "Preset file is not a valid standalone state file: " + path + "\n";
        EXPECT_EQ (message, expected);
        EXPECT_EQ (targetMin (loaded), c.loads ? changedTargetMin : before);

        // What was dropped is named; nothing else is.
        const juce::StringArray ignored = c.name == "values-not-numbers"        ? juce::StringArray { "blockSize", "historyLength" }
                                        : c.name == "arrangement-nested-100000" ? juce::StringArray { "channelArrangementOverride" }
                                                                                : juce::StringArray();
        // Only loaded states report ignored keys; for a refused state nothing was applied.
        if (c.loads)
        {
            auto dropped = loaded.getIgnoredStateKeys();
            // The file road's list is sorted before comparing so the reader's order does not
            // matter; the host road is checked by count alone.
            dropped.sort (false);
            EXPECT_EQ (dropped, ignored);
            EXPECT_EQ (host.getIgnoredStateKeys().size(), ignored.size());
        }

        // Whatever the verdict, both roads leave the editor size within 1 to maxSide.
        for (auto* p : { &host, &loaded })
        {
            EXPECT_TRUE (p->width >= 1 && p->width <= PluginEditorState::maxSide) << p->width;
            EXPECT_TRUE (p->height >= 1 && p->height <= PluginEditorState::maxSide) << p->height;
        }
        if (c.name == "arrangement-nested-100000")
        {
            // The override is dropped on its own while the rest of the state still loads, as the
            // ignored-key list above names.
            EXPECT_FALSE (loaded.getLoudness()->getOverride().has_value()) << "the unparsable override is dropped";
        }
        if (c.name == "values-not-numbers")
        {
            juce::MemoryBlock saved;
            loaded.getStateInformation (saved);
            // The state saved after loading must again write plain finite numbers for the keys
            // whose text was not numeric.
            const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
            ASSERT_NE (xml, nullptr);
            for (const char* key : { "blockSize", "historyLength" })
                EXPECT_TRUE (std::isfinite (xml->getDoubleAttribute (key, std::nan (""))) && xml->getStringAttribute (key).containsOnly ("0123456789.-"))
                    << key << " " << xml->getStringAttribute (key);
        }
        if (c.name == "editor-size-out-of-range")
        {
            // Out-of-range sizes are replaced by these values instead of being kept.
            EXPECT_EQ (std::pair (loaded.width, loaded.height), std::pair (1024, 576)) << "sizes out of range are not kept";
        }
        if (c.name == "nested-32")
        {
            // The nesting case keeps the seed's 800 by 500 editor size.
            EXPECT_EQ (std::pair (loaded.width, loaded.height), std::pair (800, 500));
        }
    }

    // Special files are refused at once, not read.
    ASSERT_EQ (::mkfifo (folder.file ("fifo.state").getFullPathName().toRawUTF8(), 0600), 0);
    // Opening a FIFO for reading blocks until some writer appears and reading /dev/zero never
    // reaches an end, so both must be refused before their contents are read.
    LoudnessAudioProcessor p ("QivLoudnessMeter");
    for (const auto& file : { folder.file ("fifo.state"), juce::File ("/dev/zero") })
        EXPECT_EQ (loadPresetFile (file.getFullPathName(), &p), "Failed to read state file: " + file.getFullPathName() + "\n");
}

TEST (LoudnessHostileState, MutatedStateFilesNeverFault)
{
    // The seed as a std::string, which the mutator takes and returns.
    const auto good = goodText().toStdString();
    TempFolder folder;
    const auto file = folder.file ("mutated.state");
    const auto path = file.getFullPathName();
    // Every mutated file must give one of these five verdicts; the read failure is not among them,
    // since a mutated regular file is always readable.
    const juce::StringArray verdicts { "", "Preset file is not a valid standalone state file: " + path + "\n",
                                       "Preset file is not compatible with this standalone app: " + path + "\n",
                                       "State file is empty: " + path + "\n",
                                       "State file does not exist: " + path + "\n" }; // JUCE deletes a file replaced by no bytes

    // The fragments cover what the reader parses: markup, comments, CDATA, quotes, entities,
    // base64 binaries, a slot element, an override array and two lone high bytes.
    qiv::test::Mutator mutator (21, { "<a>", "</a>", "<a/>", "<!--", "-->", "<![CDATA[", "]]>", "\"", "'", "=", " x=\"1\"", "&amp;",
                                      "&#x10FFFF;", "&#0;", "&bogus;", "base64:", " base64:b=\"", "16.", "<ABSlot slot=\"1\" hasState=\"1\">",
                                      "channelArrangementOverride=\"[[[", "[", "{", "&quot;", "<!DOCTYPE a>", "\xc3", "\xff" });
    LoudnessAudioProcessor p ("QivLoudnessMeter");
    // One prepared processor serves all runs, so anything a half-applied load left behind would
    // show in the checks of later runs.
    p.prepareToPlay (48000.0, 512);

    // mutationRuns is given 1000 as its count.
    const int runs = qiv::test::mutationRuns (1000);
    int loaded = 0;
    for (int run = 0; run < runs; ++run)
    {
        // Mostly the text inside a sound framing; sometimes the framing itself.
        juce::MemoryBlock block;
        // Runs 0, 8, 16 and so on, one in eight, damage the whole framed block including magic and
        // length; 1000 runs give 125 of them.
        if (run % 8 == 0)
        {
            const auto framed = qiv::test::hostile::stateBlock (good);
            const auto bytes = mutator.mutate (std::string (static_cast<const char*> (framed.getData()), framed.getSize()));
            block.append (bytes.data(), bytes.size());
        }
        else
        {
            // framedBytes writes a correct length for the mutated text, so only the XML is damaged
            // in these runs.
            block = framedBytes (mutator.mutate (good));
        }
        writeBlock (file, block);

        const auto verdict = loadPresetFile (path, &p);
        // Stops at the first unexpected message and names the run that produced it.
        ASSERT_TRUE (verdicts.contains (verdict)) << "run " << run << ": " << verdict;
        loaded += verdict.isEmpty() ? 1 : 0;

        // Whatever was read, the processor's own state stays a sound block.
        juce::MemoryBlock own;
        p.getStateInformation (own);
        // The processor must still save a block that parses, even after a refused or damaged load.
        ASSERT_NE (PluginAudioParameterState::parseStateBlock (own.getData(), (int) own.getSize()), nullptr) << "run " << run;
        ASSERT_TRUE (p.width >= 1 && p.width <= PluginEditorState::maxSide && p.height >= 1 && p.height <= PluginEditorState::maxSide)
            << "run " << run;
    }
    std::cout << "[ mutation ] state files: " << runs << " runs, " << loaded << " loaded\n";
    // Guards against mutations so heavy that every file is refused, which would leave the load
    // path untested.
    EXPECT_GT (loaded, 0) << "the mutations keep some states sound";
}

// A preset name that is not well-formed UTF-8 is read with its malformed parts replaced and the
// rest of the state kept; saving such a state again overran the heap.
TEST (LoudnessHostileState, AMalformedPresetNameIsReplacedAndTheStateSavesAgain)
{
    auto text = goodText().toStdString();
    const std::string key = " presetMatchHint=\"";
    // Finds the attribute in the seed's single-line text; the closing quote after it bounds the
    // value replaced below.
    const auto start = text.find (key);
    ASSERT_NE (start, std::string::npos);
    const auto value = start + key.size();
    // Replaces the whole old value, from after the opening quote up to the closing one, with a
    // name holding malformed UTF-8 among ordinary text.
    text.replace (value, text.find ('"', value) - value, "Live \xff\xc0\x80 Mon - Qiv Default");
    // Framed with a correct length so only the name is damaged.
    const auto block = framedBytes (text);

    TempFolder folder;
    const auto file = writeBlock (folder.file ("malformed.state"), block);
    LoudnessAudioProcessor host ("QivLoudnessMeter"), loaded ("QivLoudnessMeter");
    host.setStateInformation (block.getData(), (int) block.getSize());
    // An empty message means the file road loaded the state.
    EXPECT_EQ (loadPresetFile (file.getFullPathName(), &loaded), "");
    for (auto* p : { &host, &loaded })
    {
        // The rest of the state came across, shown by the changed target minimum.
        EXPECT_EQ (targetMin (*p), changedTargetMin);
        juce::MemoryBlock saved;
        p->getStateInformation (saved);
        const auto xml = PluginAudioParameterState::parseStateBlock (saved.getData(), (int) saved.getSize());
        ASSERT_NE (xml, nullptr);
        // The name saved again holds the ordinary text unchanged and a replacement sequence where
        // the malformed bytes stood.
        EXPECT_EQ (std::string (xml->getStringAttribute ("presetMatchHint").toRawUTF8()),
                   "Live \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd Mon - Qiv Default");
    }
}
