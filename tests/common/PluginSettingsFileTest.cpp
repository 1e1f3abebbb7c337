// The settings-file reader and writer: the toolkit's XML form both ways, damaged files set
// aside under a free name and never written over, and mutated standalone settings files read
// as the standalone holder reads them.
#include <common/settings/PluginSettingsFile.h>

#include "HostileInputs.h"
#include "Mutator.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <iostream>

namespace
{
using qiv::test::TempFolder;
using qiv::test::hostile::bytesOf;

juce::PropertiesFile::Options savingOptions()
{
    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1;
    return options;
}

/** Values of every kind a settings file holds: texts with markup characters, line breaks and
    letters beyond ASCII, a JSON document, and an XML value. */
juce::StringPairArray sampleValues()
{
    juce::StringPairArray values (false);
    values.set ("plain", "a value");
    values.set ("Plain", "differs in case only");
    values.set ("markup", "<not xml> & \"quotes\" 'and' >");
    values.set ("lines", "one\ntwo\r\nthree\ttab");
    values.set ("letters", juce::CharPointer_UTF8 ("\xc3\xa4\xe2\x82\xac\xf0\x9f\x8e\xb5"));
    values.set ("json", "{\"presets\": [{\"name\": \"A \\\"B\\\"\", \"user\": true}]}");
    values.set ("audioSetup", "<DEVICESETUP deviceType=\"ALSA\" audioDeviceRate=\"48000.0\"><MIDIINPUT name=\"a &amp; b\"/></DEVICESETUP>");
    values.set ("empty", "");
    return values;
}
} // namespace

TEST (PluginSettingsFile, ValuesRoundTripInTheToolkitsForm)
{
    TempFolder temp;
    const auto ours = temp.file ("ours.settings");
    {
        PluginSettingsFile settings (ours, savingOptions());
        settings.getAllProperties().addArray (sampleValues());
        ASSERT_TRUE (settings.save());
    }
    juce::PropertiesFile toolkit (ours, savingOptions());
    EXPECT_EQ (toolkit.getAllProperties(), sampleValues()) << "the toolkit reads what we write";
    ASSERT_NE (toolkit.getXmlValue ("audioSetup"), nullptr);

    const auto theirs = temp.file ("theirs.settings");
    {
        juce::PropertiesFile written (theirs, savingOptions());
        written.getAllProperties() = sampleValues();
        ASSERT_TRUE (written.save());
    }
    PluginSettingsFile settings (theirs, savingOptions());
    EXPECT_TRUE (settings.isValidFile());
    EXPECT_EQ (settings.getAllProperties(), sampleValues()) << "we read what the toolkit writes";
    EXPECT_EQ (settings.getValue ("plain"), "a value") << "keys keep their case";
    EXPECT_EQ (bytesOf (theirs), bytesOf (ours)) << "and write it the same way";
}

TEST (PluginSettingsFile, DamagedFilesAreSetAsideUnderAFreeNameAndNeverWrittenOver)
{
    TempFolder temp;
    const auto file = temp.file ("a.settings");
    ASSERT_TRUE (temp.file ("a.settings.damaged").replaceWithText ("an earlier one"));

    ASSERT_TRUE (file.replaceWithText ("<PROPERTIES><VALUE name=\"alpha\" val="));
    EXPECT_EQ (PluginSettingsFile::read (file).state, PluginSettingsFile::Contents::State::damaged);
    {
        PluginSettingsFile settings (file, savingOptions());
        EXPECT_FALSE (settings.isValidFile());
        EXPECT_EQ (settings.getAllProperties().size(), 0);
        settings.setValue ("alpha", "new");
    }
    EXPECT_EQ (temp.file ("a.settings.damaged").loadFileAsString(), "an earlier one");
    EXPECT_EQ (temp.file ("a.settings.damaged-2").loadFileAsString(), "<PROPERTIES><VALUE name=\"alpha\" val=");
    EXPECT_EQ (PluginSettingsFile::read (file).values["alpha"], "new") << "a new file in its place";

    // A key given twice would keep one of its values and lose the other unseen.
    ASSERT_TRUE (file.replaceWithText ("<PROPERTIES><VALUE name=\"alpha\" val=\"kept\"/><VALUE name=\"beta\" val=\"b\"/>"
                                       "<VALUE name=\"alpha\"><X/></VALUE></PROPERTIES>"));
    const auto twice = PluginSettingsFile::read (file);
    EXPECT_EQ (twice.state, PluginSettingsFile::Contents::State::damaged);
    EXPECT_EQ (twice.problem, "the key \"alpha\" is given twice");
    ASSERT_TRUE (file.replaceWithText ("<PROPERTIES><VALUE name=\"alpha\" val=\"a\"/><VALUE name=\"Alpha\" val=\"b\"/></PROPERTIES>"));
    EXPECT_EQ (PluginSettingsFile::read (file).state, PluginSettingsFile::Contents::State::sound) << "keys differing in case are two keys";

    // A file the options say never to save (the all-users file) is only ignored.
    ASSERT_TRUE (file.replaceWithText ("<PROPERTIES>"));
    auto readOnly = savingOptions();
    readOnly.doNotSave = true;
    {
        PluginSettingsFile settings (file, readOnly);
        EXPECT_EQ (settings.getAllProperties().size(), 0);
    }
    EXPECT_EQ (file.loadFileAsString(), "<PROPERTIES>");
    EXPECT_FALSE (temp.file ("a.settings.damaged-3").exists());

    // The owner's check of the values counts as damage too.
    ASSERT_TRUE (file.replaceWithText ("<PROPERTIES><VALUE name=\"alpha\" val=\"bad\"/></PROPERTIES>"));
    const auto checked = PluginSettingsFile::read (file, [] (const juce::StringPairArray& values) {
        return values["alpha"] == "bad" ? juce::String ("alpha is bad") : juce::String();
    });
    EXPECT_EQ (checked.state, PluginSettingsFile::Contents::State::damaged);
    EXPECT_EQ (checked.problem, "alpha is bad");
}

// Every instance reads the same file: a parse is reused while the bytes stay the same, and only then.
TEST (PluginSettingsFile, ARereadFollowsEveryChangeOfTheBytesAndIsCheckedEachTime)
{
    TempFolder temp;
    const auto file = temp.file ("shared.settings");
    for (const char* value : { "one", "two", "two", "tw\xc3\xa4", "one" }) // equal lengths, equal bytes, a longer text, an earlier text
    {
        ASSERT_TRUE (file.replaceWithText ("<PROPERTIES><VALUE name=\"alpha\" val=\"" + juce::String::fromUTF8 (value) + "\"/></PROPERTIES>"));
        const auto contents = PluginSettingsFile::read (file);
        EXPECT_EQ (contents.state, PluginSettingsFile::Contents::State::sound);
        EXPECT_EQ (contents.values["alpha"], juce::String::fromUTF8 (value));
    }

    const auto refuseOne = [] (const juce::StringPairArray& values) {
        return values["alpha"] == "one" ? juce::String ("alpha is one") : juce::String();
    };
    EXPECT_EQ (PluginSettingsFile::read (file, refuseOne).problem, "alpha is one") << "the owner's check runs on a parse read before";
    EXPECT_EQ (PluginSettingsFile::read (file).state, PluginSettingsFile::Contents::State::sound);

    ASSERT_TRUE (file.replaceWithText ("<PROPERTIES><VALUE name=\"alpha\" val=\"one\"/></PROPERTIE"));
    EXPECT_EQ (PluginSettingsFile::read (file).state, PluginSettingsFile::Contents::State::damaged);
    ASSERT_TRUE (file.deleteFile());
    EXPECT_EQ (PluginSettingsFile::read (file).state, PluginSettingsFile::Contents::State::missing);
}

// A stored block of bytes names the size the toolkit's decoder allocates: it must be a count
// the characters after the dot can hold.
TEST (PluginSettingsFile, StoredBlocksNameNoMoreBytesThanTheyHold)
{
    juce::MemoryBlock state ("VC2!\x10\0\0\0<QivLoudnessMeter/>", 28);
    const auto stored = state.toBase64Encoding();
    const auto characters = stored.fromFirstOccurrenceOf (".", false, false);
    const struct
    {
        juce::String text;
        bool sound;
    } cases[] = {
        { stored, true },
        { {}, true },
        { "no dot: nothing decoded", true },
        { "0.", true },
        { "28." + characters, true },
        { "29." + characters, false },
        { "-1." + characters, false },
        { "4294967297." + characters, false },
        { "99999999999999999999999." + characters, false },
        { " 28." + characters, false },
        { "." + characters, false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (PluginSettingsFile::checkBase64Block (c.text).isEmpty(), c.sound) << c.text;
        juce::MemoryBlock decoded;
        if (c.sound && decoded.fromBase64Encoding (c.text))
        {
            EXPECT_LE (decoded.getSize(), (size_t) characters.length()) << c.text;
        }
    }
}

// The standalone settings file, mutated, read as the standalone holder reads it: the device
// set-up as XML, the window position, the mute flag and the processor state in base64.
TEST (PluginSettingsFile, MutatedStandaloneSettingsNeverFaultAndAreNeverLost)
{
    TempFolder temp;
    const auto file = temp.file ("standalone.settings");
    {
        PluginSettingsFile settings (file, savingOptions());
        settings.setValue ("audioSetup", "<DEVICESETUP deviceType=\"ALSA\" audioOutputDeviceName=\"default\" audioInputDeviceName=\"default\" "
                                         "audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"512\"><MIDIINPUT name=\"Port &amp; 1\"/></DEVICESETUP>");
        settings.setValue ("shouldMuteInput", false);
        juce::MemoryBlock state ("VC2!\x10\0\0\0<QivLoudnessMeter/>", 28);
        settings.setValue ("filterState", state.toBase64Encoding());
        settings.setValue ("windowX", 120);
        settings.setValue ("windowY", 80);
        ASSERT_TRUE (settings.save());
    }
    const auto good = bytesOf (file);
    qiv::test::Mutator mutator (4242, { "<VALUE name=\"audioSetup\">", "</VALUE>", "<DEVICESETUP>", "</DEVICESETUP>", "<a>", "</a>", "/>",
                                        "\"", "&quot;", "&amp;", "&#10;", "&#xD800;", "<!--", "<![CDATA[", "PROPERTIES", "val=\"" });
    const int runs = qiv::test::mutationRuns (1000);
    const int damaged = qiv::test::hostile::mutateSettingsFile (file, good, mutator, runs, [&] {
        // The program's check: the toolkit's decoder allocates the size the state names.
        PluginSettingsFile settings (file, savingOptions(), [] (const juce::StringPairArray& values) {
            return PluginSettingsFile::checkBase64Block (values["filterState"]);
        });
        if (auto setup = settings.getXmlValue ("audioSetup"))
            setup->getIntAttribute ("audioDeviceBufferSize");
        settings.getBoolValue ("shouldMuteInput", true);
        settings.getIntValue ("windowX", -100);
        juce::MemoryBlock state;
        state.fromBase64Encoding (settings.getValue ("filterState"));
    });
    std::cout << runs << " mutated standalone settings files, " << damaged << " set aside as damaged\n";
}
