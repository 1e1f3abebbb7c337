/*
 * Checks how processor state files are read and written, and the messages each failure gives.
 * readStateFile, PluginStateFile::saveProcessorState, loadPresetFile and savePresetFile are each
 * driven into their failure cases, and the messages are compared exactly, full paths included. One
 * test saves a processor's state, checks the file byte for byte, and loads it into a second
 * processor. targetMinOf reads the targetMinLUFS float, and it is the value that shows whether a
 * load took effect.
 */
#include <common/processor/PluginAudioProcessor.h>
#include <common/processor/PluginStateFile.h>

#include "TempFolder.h"

#include <gtest/gtest.h>

namespace
{
using qiv::test::TempFolder;

/** A processor whose state block is empty. */
struct EmptyStateProcessor : PluginAudioProcessor
{
    // A reset block has zero size, so saving this processor reaches the empty-state refusal.
    void getStateInformation (juce::MemoryBlock& destination) override { destination.reset(); }
};

// The index is looked up once by its id, when the namespace is initialised, and then shared by
// every test.
const auto targetMin = (PluginParamFloat) PluginParams::findFloatIndex ("targetMinLUFS");

float targetMinOf (PluginAudioProcessor& processor)
{
    return processor.getParams().getFloat (targetMin);
}
} // namespace

TEST (PluginStateFile, ReadFailuresNameThePath)
{
    TempFolder folder;
    juce::MemoryBlock block;
    const auto missing = folder.file ("missing.state");
    EXPECT_EQ (readStateFile (missing, block).getErrorMessage(), "State file does not exist: " + missing.getFullPathName());
    // A folder at the path gets the same message as a missing file.
    EXPECT_EQ (readStateFile (folder.folder, block).getErrorMessage(), "State file does not exist: " + folder.folder.getFullPathName());
    // A default juce::File has an empty full path, so the message ends right after the colon and
    // space.
    EXPECT_EQ (readStateFile (juce::File(), block).getErrorMessage(), "State file does not exist: ");
    const auto empty = folder.file ("empty.state");
    // A file of zero bytes exists, so it reaches the separate "empty" message instead.
    ASSERT_TRUE (empty.create().wasOk());
    EXPECT_EQ (readStateFile (empty, block).getErrorMessage(), "State file is empty: " + empty.getFullPathName());
}

TEST (PluginStateFile, SaveRefusesAnEmptyStateAndAMissingFolder)
{
    TempFolder folder;
    EmptyStateProcessor empty;
    const auto target = folder.file ("a.state");
    EXPECT_EQ (PluginStateFile::saveProcessorState (empty, target).getErrorMessage(),
               "Refusing to write an empty state file: " + target.getFullPathName());
    // The refusal happens before any write, so no file is left behind.
    EXPECT_FALSE (target.exists());

    PluginAudioProcessor processor;
    const auto deep = folder.file ("no/such/a.state");
    EXPECT_EQ (PluginStateFile::saveProcessorState (processor, deep).getErrorMessage(),
               "State file directory does not exist: " + folder.file ("no/such").getFullPathName());
    // The save creates no intermediate folders.
    EXPECT_FALSE (folder.file ("no").exists());
}

TEST (PluginStateFile, SavedStateLoadsBackIntoAnotherProcessor)
{
    TempFolder folder;
    PluginAudioProcessor source;
    // Moving 6 below the default makes a successful load tell apart from a fresh processor's
    // default value.
    const float changed = targetMinOf (source) - 6.0f;
    source.getParams().setFloat (targetMin, changed, 0);
    ASSERT_FLOAT_EQ (targetMinOf (source), changed);

    const auto file = folder.file ("a.state");
    ASSERT_TRUE (PluginStateFile::saveProcessorState (source, file).wasOk());
    juce::MemoryBlock written, expected;
    ASSERT_TRUE (file.loadFileAsData (written));
    source.getStateInformation (expected);
    // The file holds exactly the processor's state block, with nothing added around it.
    EXPECT_EQ (written, expected) << "the state block byte for byte";

    PluginAudioProcessor target;
    // An empty string is how loadPresetFile reports success.
    EXPECT_EQ (loadPresetFile (file.getFullPathName(), &target), "");
    EXPECT_FLOAT_EQ (targetMinOf (target), changed);
}

TEST (PluginStateFile, PresetOptionsCheckBeforeTouchingTheProcessor)
{
    TempFolder folder;
    PluginAudioProcessor processor;
    const float before = targetMinOf (processor);

    EXPECT_EQ (loadPresetFile ("", &processor), "Missing value for --loadPreset.\n");
    EXPECT_EQ (savePresetFile ("", &processor), "Missing value for --savePreset.\n");
    EXPECT_EQ (loadPresetFile ("a.state", nullptr), "Failed to access the standalone processor.\n");
    EXPECT_EQ (savePresetFile ("a.state", nullptr), "Failed to access the standalone processor.\n");

    // A state of another type is refused, the same type in other letter case too: the processor
    // would take nothing from it.
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    ASSERT_TRUE (xml->hasAttribute ("targetMinLUFS"));
    // The value is changed so that a wrongly accepted load would show up as a changed targetMinOf.
    xml->setAttribute ("targetMinLUFS", before - 6.0);
    const auto write = [&] (const juce::String& tag, const juce::String& name) {
        xml->setTagName (tag);
        juce::MemoryBlock data;
        juce::AudioProcessor::copyXmlToBinary (*xml, data);
        const auto file = folder.file (name);
        EXPECT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
        return file;
    };
    const auto other = write ("OtherProduct", "other.state");
    EXPECT_EQ (loadPresetFile (other.getFullPathName(), &processor),
               "Preset file is not compatible with this standalone app: " + other.getFullPathName() + "\n");
    EXPECT_FLOAT_EQ (targetMinOf (processor), before) << "unchanged";

    const char zeroCount[] = { 'V', 'C', '2', '!', 0, 0, 0, 0, '<', 'a', '/', '>' };
    const auto zero = folder.file ("zero.state");
    ASSERT_TRUE (zero.replaceWithData (zeroCount, sizeof (zeroCount)));
    // These bytes fail as not a valid state file, a different message from the incompatible-type
    // case.
    EXPECT_EQ (loadPresetFile (zero.getFullPathName(), &processor),
               "Preset file is not a valid standalone state file: " + zero.getFullPathName() + "\n");

    const auto lowerCase = write ("qivloudnessmeter", "lower.state");
    EXPECT_EQ (loadPresetFile (lowerCase.getFullPathName(), &processor),
               "Preset file is not compatible with this standalone app: " + lowerCase.getFullPathName() + "\n");
    EXPECT_FLOAT_EQ (targetMinOf (processor), before) << "unchanged";

    const auto missing = folder.file ("missing.state");
    // Failures from the underlying state-file read and save come back with the same text plus a
    // trailing newline.
    EXPECT_EQ (loadPresetFile (missing.getFullPathName(), &processor), "State file does not exist: " + missing.getFullPathName() + "\n");
    EXPECT_EQ (savePresetFile (folder.file ("no/a.state").getFullPathName(), &processor),
               "State file directory does not exist: " + folder.file ("no").getFullPathName() + "\n");
}
