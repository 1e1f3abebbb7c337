// A settings file in the toolkit's XML form (a "PROPERTIES" element with one "VALUE" per key:
// its "val" attribute, or an XML value as its child element), read by our own reader. Only a
// regular file of bounded size is read, checked as XML before anything is taken from it, in
// time linear in its size: the toolkit's reader recurses per element and appends every
// character reference on its own, so a long value full of them (a preset list) costs the
// square of its length. A damaged file is moved aside under a new name, never read and never
// written over, and the program goes on with the defaults.
#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <functional>

class PluginSettingsFile : public juce::PropertySet, private juce::Timer
{
public:
    /** Largest file read; a settings file holds a few hundred kilobytes of presets and themes. */
    static constexpr std::int64_t maxBytes = 64 * 1024 * 1024;
    /** Largest XML value (the audio device set-up): the toolkit's reader parses it again when
        it is used, at a cost that grows with the square of its length. */
    static constexpr int maxXmlValueBytes = 64 * 1024;

    /** Damage in the values themselves, found by the owner of the file: what is wrong, or an
        empty text when nothing is. */
    using ValueCheck = std::function<juce::String (const juce::StringPairArray& values)>;

    struct Contents
    {
        enum class State
        {
            missing,
            sound,
            damaged
        };
        State state = State::missing;
        /** What makes a damaged file damaged. */
        juce::String problem;
        juce::StringPairArray values { false };
    };

    /** Damage in a block of bytes stored as the toolkit stores it ("<size>.<base64>"): the
        toolkit's decoder allocates whatever size the text before the dot names, so a size that
        is not a decimal count or more than the characters after the dot hold is refused. An
        empty text when nothing is wrong (a text without a dot decodes to nothing). */
    static juce::String checkBase64Block (const juce::String& text);

    /** Damage in a value the toolkit parses as XML when it is used (the audio device set-up),
        stored as text: its parser recurses per element level, so a value holding XML is
        judged as the file itself is (one element within the reader's bounds, at most
        maxXmlValueBytes). An empty text when nothing is wrong; an empty value holds no XML. */
    static juce::String checkXmlValue (const juce::String& text);

    /** The file's values, without changing the file. An empty file holds no values; one that
        gives a key twice is damaged. */
    static Contents read (const juce::File& file, const ValueCheck& check = {});

    /** Moves a damaged file to the first free name of "<name>.damaged", "<name>.damaged-2", ...
        and says so on standard error and in the log; the new file, or juce::File() when the
        file could not be moved (then it is left as it is) or was gone. */
    static juce::File setAside (const juce::File& file, const juce::String& problem);

    /** Reads the file (a damaged file is set aside, or left alone and ignored when the options
        say never to save it). */
    PluginSettingsFile (const juce::File& file, const juce::PropertiesFile::Options& options, ValueCheck check = {});
    /** Saves pending changes. */
    ~PluginSettingsFile() override;

    const juce::File& getFile() const noexcept { return file; }
    /** False when the file was damaged: then it is never written this time unless it was set aside. */
    bool isValidFile() const noexcept { return loadedOk; }

    /** Writes every value through a temporary file and a rename (the old file stays whole when
        that fails); false when the options say not to save or the file cannot be replaced. */
    bool save();
    bool saveIfNeeded();
    bool needsToBeSaved() const;
    void setNeedsToBeSaved (bool needsToBeSaved);

protected:
    /** Marks the file as changed and schedules a save the options' delay after the first
        change not yet saved. */
    void propertyChanged() override;

private:
    void timerCallback() override;

    const juce::File file;
    const juce::PropertiesFile::Options options;
    bool loadedOk = true;
    /** False when a damaged file could not be set aside: it is never written over. */
    bool writable = true;
    bool needsWriting = false;
};
