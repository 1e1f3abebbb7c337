/*
 * Reads and writes processor state blocks as files and backs the standalone options that load and
 * save presets. readStateFile fetches the bytes with type and size limits; loadProcessorState
 * hands them to setStateInformation, while saveProcessorState writes what getStateInformation
 * produces. The preset functions return an empty string on success, or a newline-ended message for
 * the caller to print.
 */
#include <common/processor/PluginStateFile.h>

#include <common/processor/PluginAudioParameterState.h>
#include <common/processor/PluginAudioProcessor.h>
#include <common/util/PluginPaths.h>
#include <common/util/PluginShownText.h>
#include <common/util/PluginUntrustedFile.h>

#include <iostream>

// Every read outcome maps to one of two messages: missing or folder says the file does not exist,
// the rest say it could not be read.
juce::Result readStateFile (const juce::File& file, juce::MemoryBlock& block)
{
    using Read = PluginUntrustedFile::Read;
    const auto path = shownPath (file);

    // Only a regular file within the size of a state block is read: a FIFO or device would
    // block or never end.
    switch (PluginUntrustedFile::readRegularFile (file, PluginAudioParameterState::maxStateBytes, block))
    {
        case Read::ok: break;
        case Read::missing:
        case Read::folder: return juce::Result::fail ("State file does not exist: " + path);
        case Read::notRegular:
        case Read::tooLarge:
        case Read::unreadable: return juce::Result::fail ("Failed to read state file: " + path);
    }
    // An empty regular file reads as ok but gives an empty block; refusing it here keeps
    // setStateInformation from ever getting zero bytes.
    if (block.isEmpty())
        return juce::Result::fail ("State file is empty: " + path);
    return juce::Result::ok();
}

namespace PluginStateFile
{
juce::Result loadProcessorState (juce::AudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock block;
    const auto read = readStateFile (file, block);
    if (read.failed())
        return read;
    // Success only means the bytes were handed over; whether the processor accepts them is decided
    // inside setStateInformation.
    processor.setStateInformation (block.getData(), (int) block.getSize());
    return juce::Result::ok();
}

juce::Result saveProcessorState (juce::AudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    // An empty block would replace a good file with nothing, so nothing is written.
    if (block.isEmpty())
        return juce::Result::fail ("Refusing to write an empty state file: " + shownPath (file));
    const auto folder = file.getParentDirectory();
    // No folders are made here: the parent must already exist.
    if (! isFolder (folder))
        return juce::Result::fail ("State file directory does not exist: " + shownPath (folder));
    if (! PluginUntrustedFile::replaceWithBytes (file, block.getData(), block.getSize()))
        return juce::Result::fail ("Failed to write state file: " + shownPath (file));
    return juce::Result::ok();
}
} // namespace PluginStateFile

namespace
{
/** The block's XML through the reader that guards host and file states: a truncated,
    malformed or oversized state is no state. */
std::unique_ptr<juce::XmlElement> xmlOfBlock (const juce::MemoryBlock& block)
{
    return PluginAudioParameterState::parseStateBlock (block.getData(), (int) block.getSize());
}
} // namespace

juce::String loadPresetFile (const juce::String& path, juce::AudioProcessor* processor)
{
    if (path.isEmpty())
        return "Missing value for --loadPreset.\n";
    if (processor == nullptr)
        return "Failed to access the standalone processor.\n";

    const auto file = resolvePath (path);
    juce::MemoryBlock block;
    if (const auto read = readStateFile (file, block); read.failed())
        return read.getErrorMessage() + "\n";

    // Parsed only for the checks below; loadProcessorState reads the file again from disk.
    const auto preset = xmlOfBlock (block);
    if (preset == nullptr)
        return "Preset file is not a valid standalone state file: " + shownPath (file) + "\n";

    // The processor's current state gives the expected root tag; if that state cannot be parsed
    // the check is skipped and the load goes ahead.
    juce::MemoryBlock current;
    processor->getStateInformation (current);
    // Exactly the processor's own root: the processor ignores any other.
    if (const auto currentXml = xmlOfBlock (current))
        if (currentXml->getTagName() != preset->getTagName())
            return "Preset file is not compatible with this standalone app: " + shownPath (file) + "\n";

    if (const auto loaded = PluginStateFile::loadProcessorState (*processor, file); loaded.failed())
        return loaded.getErrorMessage() + "\n";

    // Only a PluginAudioProcessor reports dropped keys; they are printed to stderr as a warning,
    // and the load still returns success.
    if (const auto* plugin = dynamic_cast<PluginAudioProcessor*> (processor))
        if (const auto ignored = plugin->getIgnoredStateKeys(); ! ignored.isEmpty())
            std::cerr << "Values ignored in " << shownPath (file) << " (no usable number or damaged): " << ignored.joinIntoString (", ")
                      << "\n"
                      << std::flush;
    return {};
}

juce::String savePresetFile (const juce::String& path, juce::AudioProcessor* processor)
{
    if (path.isEmpty())
        return "Missing value for --savePreset.\n";
    if (processor == nullptr)
        return "Failed to access the standalone processor.\n";
    // The path is resolved here; a failed save returns its message with a trailing newline.
    if (const auto saved = PluginStateFile::saveProcessorState (*processor, resolvePath (path)); saved.failed())
        return saved.getErrorMessage() + "\n";
    return {};
}
