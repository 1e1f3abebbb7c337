// The preset and theme manager windows and the About and Update pages: questions answered no
// change nothing on disk, edits made on any thread end up in the entry on commit, one window
// per mode, the choosers and the managers following every change of a list (a manager's every
// operation acting on the entries selected), and the update table's cells, sorting and links.
#include "LoudnessGuiFixture.h"
#include "LoopbackHttpServer.h"
#include "SettingsScope.h"
#include "TempFolder.h"

#include <qiv_loudness/gui/LoudnessPresetBrowser.h>
#include <qiv_loudness/gui/LoudnessPresetManager.h>
#include <qiv_loudness/gui/LoudnessUpdateTable.h>
#include <qiv_loudness/settings/LoudnessBuiltinDocuments.h>
#include <qiv_loudness/settings/LoudnessPresetExchange.h>
#include <qiv_loudness/settings/LoudnessUserSettings.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <sys/stat.h>
#include <vector>

using qiv::test::EditorFixture;
using qiv::test::onOtherThread;
using qiv::test::pumpMessages;
using qiv::test::pumpUntil;
using qiv::test::SettingsScope;

namespace
{
juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

/** Writes the settings file as a hand edit leaves it: the list under its key, nothing else. */
bool writeEntryList (const juce::File& settingsFile, const juce::String& listKey, const juce::Array<juce::var>& entries)
{
    auto document = juce::var (new juce::DynamicObject());
    document.getDynamicObject()->setProperty (listKey, entries);
    if (! settingsFile.getParentDirectory().createDirectory().wasOk())
        return false;
    juce::PropertiesFile::Options options;
    options.millisecondsBeforeSaving = -1;
    juce::PropertiesFile written (settingsFile, options);
    written.setValue (listKey, juce::JSON::toString (document, true));
    return written.save();
}

struct ManagerFixture : EditorFixture
{
    explicit ManagerFixture (int mode = 0) { open (mode); }

    /** Opens the window of the mode (again). */
    void open (int mode)
    {
        pages().openPresetManager (mode);
        window = pages().getPresetManagerWindow (mode);
        manager = &window->getManager();
        // Every question is answered by the test.
        manager->setConfirm ([this] (const juce::String& title, const juce::String&, std::function<void (bool)> answer) {
            questions.add (title);
            pendingAnswer = std::move (answer);
        });
        manager->setAskName ([this] (const juce::String&, std::function<void (const juce::String&)> chosen) { chosen (nextName); });
        manager->setInform ([this] (const juce::String& title, const juce::String& message, bool failed) {
            messages.push_back ({ title, message, failed });
        });
        manager->setChooseFile ([this] (bool, const juce::String&, std::function<void (const juce::File&)> chosen) { chosen (nextFile); });
    }

    /** As the window's close button does it. */
    void close()
    {
        const int mode = manager->getMode();
        window->closeButtonPressed();
        EXPECT_TRUE (pumpUntil ([&] { return pages().getPresetManagerWindow (mode) == nullptr; }));
        window = nullptr;
        manager = nullptr;
    }

    struct Message
    {
        juce::String title, text;
        bool failed = false;
    };

    /** The one message the last operation showed. */
    Message lastMessage()
    {
        EXPECT_EQ (messages.size(), 1u);
        auto message = messages.empty() ? Message() : messages.back();
        messages.clear();
        return message;
    }

    void answer (bool yes)
    {
        ASSERT_TRUE (pendingAnswer != nullptr);
        auto callback = std::move (pendingAnswer);
        pendingAnswer = nullptr;
        callback (yes);
    }

    void save (const juce::String& name)
    {
        nextName = name;
        manager->getPresetListBox().deselectAllRows();
        manager->savePreset();
    }

    LoudnessPresetList& list() { return *manager->getPresetList(); }

    /** A name no entry has yet (the settings file outlives a test within one process). */
    static juce::String freshName (const juce::String& stem) { return stem + " " + juce::Uuid().toString().substring (0, 8); }
    int rowOf (const juce::String& name)
    {
        for (int row = 0; row < list().getNumRows(); ++row)
            if (list().getName (row) == name)
                return row;
        return -1;
    }
    juce::File settingsFile() { return engine().getSettingsFile(); }

    LoudnessPresetManagerHolder* window = nullptr;
    LoudnessPresetManager* manager = nullptr;
    juce::StringArray questions;
    std::function<void (bool)> pendingAnswer;
    juce::String nextName;
    juce::File nextFile;
    std::vector<Message> messages;
};
} // namespace

TEST (LoudnessPresetManager, DeleteAndFactoryResetAskFirstAndANoChangesNothingOnDisk)
{
    SettingsScope settings; // the presets saved here go with it
    ManagerFixture f;
    const auto nameA = ManagerFixture::freshName ("Mine A"), nameB = ManagerFixture::freshName ("Mine B");
    f.save (nameA);
    f.save (nameB);
    const int rowA = f.rowOf (nameA);
    ASSERT_EQ (f.rowOf (nameB), rowA + 1);
    f.engine().flushPendingSave();
    const auto before = bytesOf (f.settingsFile());
    ASSERT_GT (before.getSize(), 0u);

    f.manager->getPresetListBox().selectRow (rowA);
    f.manager->deleteSelected();
    ASSERT_EQ (f.questions, juce::StringArray { "Delete preset?" });
    f.answer (false);
    EXPECT_EQ (bytesOf (f.settingsFile()), before);
    EXPECT_EQ (f.list().getName (rowA), nameA);

    f.manager->factoryReset();
    f.answer (false);
    EXPECT_EQ (bytesOf (f.settingsFile()), before);

    f.manager->saveAsDefault();
    f.answer (false);
    EXPECT_EQ (bytesOf (f.settingsFile()), before);
    EXPECT_TRUE (f.engine().getDocuments().defaultPreset.isVoid());

    // Yes deletes exactly that entry.
    const int rows = f.list().getNumRows();
    f.manager->getPresetListBox().selectRow (rowA);
    f.manager->deleteSelected();
    f.answer (true);
    EXPECT_EQ (f.list().getNumRows(), rows - 1);
    EXPECT_EQ (f.list().getName (rowA), nameB);
    EXPECT_EQ (f.rowOf (nameA), -1);
    EXPECT_NE (bytesOf (f.settingsFile()), before);

    // An answer that arrives after the window closed does nothing.
    f.manager->getPresetListBox().selectRow (rowA);
    f.manager->deleteSelected();
    auto late = std::move (f.pendingAnswer);
    f.pages().closePresetManager (0);
    const auto afterClose = bytesOf (f.settingsFile());
    late (true);
    EXPECT_EQ (bytesOf (f.settingsFile()), afterClose);
}

// Import and export end with a message in the window, what was added or written or why nothing
// was, in both managers; before, a failure only reached the log or nothing at all, and entries
// the read-back dropped were added without a word.
TEST (LoudnessPresetManager, ImportsExportsAndSavesUnderAFactoryNameEndWithAMessageInTheWindow)
{
    SettingsScope settings; // the entries added here go with it
    qiv::test::TempFolder folder;
    const auto fifo = folder.file ("fifo.exchange");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto large = folder.file ("large.exchange");
    {
        juce::FileOutputStream out (large);
        ASSERT_TRUE (out.openedOk() && out.setPosition (LoudnessPresetExchange::maxFileBytes));
        out.writeByte (']');
    }
    const auto broken = folder.file ("broken.exchange");
    ASSERT_TRUE (broken.replaceWithText (R"([{"name": "A"},)"));

    for (const int mode : { 0, 1 })
    {
        const juce::String word = mode == 0 ? "preset" : "theme";
        SCOPED_TRACE (word);
        ManagerFixture f (mode);
        f.engine().flushPendingSave();
        const auto before = bytesOf (f.settingsFile());
        const int rowsBefore = f.list().getNumRows();

        const std::pair<juce::File, const char*> refused[] = {
            { broken, "broken.exchange: The file is not valid JSON" },
            { fifo, "not a regular file" },
            { large, "larger than 16 MiB" },
            { folder.file ("missing.exchange"), "no such file" },
        };
        for (const auto& [file, why] : refused)
        {
            f.nextFile = file;
            f.manager->importPresets();
            const auto message = f.lastMessage();
            EXPECT_TRUE (message.failed);
            EXPECT_TRUE (message.text.startsWith ("Nothing was imported. ")) << message.text;
            EXPECT_TRUE (message.text.contains (why)) << message.text;
            EXPECT_EQ (f.list().getNumRows(), rowsBefore);
        }
        EXPECT_EQ (bytesOf (f.settingsFile()), before);

        // A foreign entry that says it is no user's, and one named like a factory entry.
        const auto factory = f.list().getBuiltInNames()[1];
        const auto theirs = ManagerFixture::freshName ("Theirs");
        const auto exchange = folder.file ("two.exchange");
        ASSERT_TRUE (exchange.replaceWithText (R"([{"name": ")" + theirs + R"(", "user": false}, {"name": ")" + factory + R"("}])"));
        f.nextFile = exchange;
        f.manager->importPresets();
        auto message = f.lastMessage();
        EXPECT_FALSE (message.failed);
        EXPECT_EQ (message.text, "Imported 2 " + word + "s from two.exchange.\n\"" + factory + "\" is the name of a factory " + word
                                     + ": it was added as \"" + factory + " (user)\".");
        EXPECT_GE (f.rowOf (theirs), 0);
        EXPECT_GE (f.rowOf (factory + " (user)"), 0);

        // Save under the factory name keeps the factory entry and says where the user's went.
        f.nextName = factory;
        f.manager->getPresetListBox().selectRow (f.rowOf (factory));
        f.manager->savePreset();
        message = f.lastMessage();
        EXPECT_EQ (message.title, "Saved as \"" + factory + " (user 2)\"");
        EXPECT_GE (f.rowOf (factory + " (user 2)"), 0);
        EXPECT_TRUE (f.manager->getPresetListBox().isRowSelected (f.rowOf (factory + " (user 2)")));

        // So does a committed edit of the factory entry.
        f.manager->getPresetListBox().selectRow (f.rowOf (factory));
        f.manager->editSelected();
        f.manager->commitEdit();
        EXPECT_EQ (f.lastMessage().title, "Saved as \"" + factory + " (user 3)\"");
        EXPECT_TRUE (f.manager->getPresetListBox().isRowSelected (f.rowOf (factory + " (user 3)")));

        // Export: nothing selected, onto a FIFO, and written.
        f.manager->getPresetListBox().deselectAllRows();
        f.manager->exportPresets();
        EXPECT_TRUE (f.lastMessage().failed);
        f.manager->getPresetListBox().selectRow (f.rowOf (theirs));
        f.nextFile = fifo;
        f.manager->exportPresets();
        message = f.lastMessage();
        EXPECT_TRUE (message.failed);
        EXPECT_EQ (message.text, "Nothing was exported. Cannot write " + fifo.getFullPathName() + ": not a regular file.");
        struct stat info {};
        EXPECT_TRUE (::stat (fifo.getFullPathName().toRawUTF8(), &info) == 0 && S_ISFIFO (info.st_mode)) << "the FIFO stays";
        f.nextFile = folder.file ("out.exchange");
        f.manager->exportPresets();
        message = f.lastMessage();
        EXPECT_FALSE (message.failed);
        EXPECT_EQ (message.text, "Exported 1 " + word + " to " + f.nextFile.getFullPathName() + ".");
        EXPECT_TRUE (f.nextFile.existsAsFile());
    }
}

// A save under a name another instance took since this one last read the settings keeps both
// entries and says why the name changed: it is no factory name.
TEST (LoudnessPresetManager, ASaveUnderANameAnotherInstanceTookSaysWhoseNameItIs)
{
    SettingsScope settings; // the entries added here go with it
    for (const int mode : { 0, 1 })
    {
        const juce::String word = mode == 0 ? "preset" : "theme";
        SCOPED_TRACE (word);
        ManagerFixture first (mode), second (mode);
        // Entries of one name and other values (equal ones would be one entry).
        const auto param = mode == 0 ? PLUGIN_PARAM_FLOAT_DELTA_T : PLUGIN_PARAM_FLOAT_SOURCE_R;
        first.engine().setFloat (param, 11.0f, 0, nullptr);
        second.engine().setFloat (param, 12.0f, 0, nullptr);
        const auto same = ManagerFixture::freshName ("Same");
        first.save (same);
        EXPECT_TRUE (first.messages.empty());
        second.save (same);
        const auto message = second.lastMessage();
        EXPECT_EQ (message.title, "Saved as \"" + same + " (user)\"");
        EXPECT_EQ (message.text, "\"" + same + "\" is the name of another " + word + ": yours was saved as \"" + same + " (user)\".");
        EXPECT_GE (second.rowOf (same), 0);
        EXPECT_GE (second.rowOf (same + " (user)"), 0);
    }
}

// Every entry of a list has a name of its own: an import that would repeat a name, the list's
// or its own file's, adds the entry under the next free one and says so, and the entry chosen in
// the page set's box is the one loaded.
TEST (LoudnessPresetManager, AnImportedEntryNamedLikeAnotherTakesTheNextFreeNameAndIsTheOneChosen)
{
    SettingsScope settings; // the entries added here go with it
    qiv::test::TempFolder folder;
    {
        auto user = LoudnessUserSettings::access();
        user->loadPresetVisuals = user->loadPresetRanges = true;
        user->resetOnPresetLoad = false;
    }
    for (const int mode : { 0, 1 })
    {
        const juce::String word = mode == 0 ? "preset" : "theme";
        SCOPED_TRACE (word);
        ManagerFixture f (mode);
        // A factory entry with one value changed: deltaT for a preset, the source red for a theme.
        const auto key = mode == 0 ? "deltaT" : "sourceR";
        const auto param = mode == 0 ? PLUGIN_PARAM_FLOAT_DELTA_T : PLUGIN_PARAM_FLOAT_SOURCE_R;
        const auto factory = f.list().getBuiltInNames()[1];
        const auto entry = [&f, &factory, key] (const juce::String& name, int value) {
            auto copy = f.list().getEntry (f.rowOf (factory)).clone();
            copy.getDynamicObject()->removeProperty ("user");
            copy.getDynamicObject()->setProperty ("name", name);
            LoudnessPresetList::getParameterMap (copy, "parametersFloat").setProperty (key, value);
            return copy;
        };
        const auto import = [&f, &folder] (const juce::Array<juce::var>& entries) {
            const auto file = folder.file ("in.exchange");
            EXPECT_TRUE (LoudnessPresetExchange::writeFile (file, entries).wasOk());
            f.nextFile = file;
            f.manager->importPresets();
            return f.lastMessage();
        };

        const auto mine = ManagerFixture::freshName ("Mine");
        // As a save under a factory name names the user's entry (the stem is fresh: the
        // settings file outlives a test within one process).
        const auto stem = ManagerFixture::freshName ("Theirs");
        const auto ownOfFactory = stem + " (user)";
        auto message = import ({ entry (mine, 2), entry (ownOfFactory, 3) });
        ASSERT_FALSE (message.failed) << message.text;
        ASSERT_GE (f.rowOf (ownOfFactory), 0);

        // Two of the list's names, one of them twice in the file.
        message = import ({ entry (mine, 5), entry (ownOfFactory, 6), entry (mine, 7) });
        EXPECT_FALSE (message.failed);
        EXPECT_EQ (message.text, "Imported 3 " + word + "s from in.exchange.\n\"" + mine + "\" is the name of another " + word
                                     + ": it was added as \"" + mine + " (user)\".\n\"" + ownOfFactory + "\" is the name of another " + word
                                     + ": it was added as \"" + stem + " (user 2)\".\n\"" + mine + "\" is the name of another " + word
                                     + ": it was added as \"" + mine + " (user 2)\".");
        const std::pair<juce::String, int> expected[] = {
            { mine, 2 },
            { ownOfFactory, 3 },
            { mine + " (user)", 5 },
            { stem + " (user 2)", 6 },
            { mine + " (user 2)", 7 },
        };
        juce::StringArray names;
        for (int row = 0; row < f.list().getNumRows(); ++row)
            names.add (f.list().getName (row));
        for (const auto& [name, value] : expected)
            EXPECT_EQ (std::count (names.begin(), names.end(), name), 1) << name;

        // Each chosen in the box loads its own values.
        auto& box = *f.pages().getComboBox (mode == 0 ? "Preset combo box" : "Color scheme combo box");
        if (mode == 0)
            f.pages().fillPresetCombo();
        else
            f.pages().fillThemeCombo();
        for (const auto& [name, value] : expected)
        {
            SCOPED_TRACE (name);
            int id = 0;
            for (int i = 0; i < box.getNumItems() && id == 0; ++i)
                if (box.getItemText (i) == name)
                    id = box.getItemId (i);
            ASSERT_GT (id, 0);
            box.setSelectedId (id, juce::sendNotificationSync);
            pumpMessages (20);
            EXPECT_FLOAT_EQ (f.engine().getFloat (param), (float) value);
        }
    }
}

// An import that renames more entries than the message window shows (juce::AlertWindow cuts a
// message at 2048 characters) says how many it renamed and names as many as fit, each whole.
TEST (LoudnessPresetManager, AnImportRenamingMoreEntriesThanTheWindowShowsNamesAsManyAsFit)
{
    SettingsScope settings; // the entries added here go with it
    qiv::test::TempFolder folder;
    ManagerFixture f;
    const auto same = ManagerFixture::freshName ("Same");
    juce::Array<juce::var> entries;
    for (int i = 0; i < 301; ++i)
        entries.add (juce::JSON::parse (R"({"name": ")" + same + R"("})"));
    const auto file = folder.file ("many.exchange");
    ASSERT_TRUE (LoudnessPresetExchange::writeFile (file, entries).wasOk());
    f.nextFile = file;
    f.manager->importPresets();

    const auto message = f.lastMessage();
    EXPECT_FALSE (message.failed);
    EXPECT_LE (message.text.length(), 2048);
    const auto lines = juce::StringArray::fromLines (message.text);
    ASSERT_GE (lines.size(), 3);
    EXPECT_EQ (lines[0], "Imported 301 presets from many.exchange. 300 were renamed:");
    const int named = lines.size() - 2;
    EXPECT_GE (named, 10);
    for (int i = 1; i <= named; ++i)
        EXPECT_EQ (lines[i], "\"" + same + "\" is the name of another preset: it was added as \"" + same
                                 + (i == 1 ? juce::String (" (user)") : " (user " + juce::String (i) + ")") + "\".");
    EXPECT_EQ (lines[lines.size() - 1], "... and " + juce::String (300 - named) + " more.");
    EXPECT_EQ (f.list().getName (f.list().getNumRows() - 1), same + " (user 300)");
}

// An entry of the user's without a name, as a hand-edited settings file or a save with no name
// gives one, takes a name of its own: the boxes find entries by name, so every entry chosen in
// the page set's box, before it or after it, is the one loaded.
TEST (LoudnessPresetManager, AUserEntryWithoutANameTakesANameOfItsOwnAndEveryEntryChosenIsTheOneLoaded)
{
    SettingsScope settings; // the entries written here go with it
    const auto untitled = juce::String ("Untitled (user)");
    for (const int mode : { 0, 1 })
    {
        const juce::String word = mode == 0 ? "preset" : "theme";
        const juce::String listKey = word + "s";
        SCOPED_TRACE (word);
        // A factory entry with one value changed: deltaT for a preset, the source red for a theme.
        const auto key = mode == 0 ? "deltaT" : "sourceR";
        const auto param = mode == 0 ? PLUGIN_PARAM_FLOAT_DELTA_T : PLUGIN_PARAM_FLOAT_SOURCE_R;
        const auto factoryEntry = LoudnessBuiltinDocuments::parse (listKey).getProperty (listKey, {})[1];
        ASSERT_TRUE (factoryEntry.isObject());
        const auto entry = [&factoryEntry, key] (const juce::var& name, int value) {
            auto copy = factoryEntry.clone();
            copy.getDynamicObject()->setProperty ("user", true);
            if (name.isVoid())
                copy.getDynamicObject()->removeProperty ("name");
            else
                copy.getDynamicObject()->setProperty ("name", name);
            LoudnessPresetList::getParameterMap (copy, "parametersFloat").setProperty (key, value);
            return copy;
        };

        // The settings file as a hand edit leaves it: the user's entries, the first without a
        // name, the second with one that is no text.
        const auto named = ManagerFixture::freshName ("Named");
        {
            juce::Array<juce::var> entries { entry ({}, 2), entry (juce::var (new juce::DynamicObject()), 3), entry (named, 4) };
            ASSERT_TRUE (writeEntryList (settings.file, listKey, entries));
        }

        ManagerFixture f (mode);
        {
            auto user = LoudnessUserSettings::access();
            user->loadPresetVisuals = user->loadPresetRanges = true;
            user->resetOnPresetLoad = false;
        }
        auto& box = *f.pages().getComboBox (mode == 0 ? "Preset combo box" : "Color scheme combo box");
        if (mode == 0)
            f.pages().fillPresetCombo();
        else
            f.pages().fillThemeCombo();
        const std::pair<juce::String, int> expected[] = { { named, 4 }, { untitled, 2 }, { "Untitled (user 2)", 3 } };
        for (const auto& [name, value] : expected)
        {
            SCOPED_TRACE (name);
            EXPECT_GE (f.rowOf (name), 0);
            int id = 0;
            for (int i = 0; i < box.getNumItems() && id == 0; ++i)
                if (box.getItemText (i) == name)
                    id = box.getItemId (i);
            if (id == 0)
            {
                ADD_FAILURE() << "not in the box";
                continue;
            }
            f.engine().setFloat (param, 11.0f, 0, nullptr);
            box.setSelectedId (id, juce::sendNotificationSync);
            pumpMessages (20);
            EXPECT_FLOAT_EQ (f.engine().getFloat (param), (float) value);
        }

        // A save given no name.
        f.save ({});
        const auto message = f.lastMessage();
        EXPECT_EQ (message.text, "No name was given: the " + word + " was saved as \"Untitled (user 3)\".");
        EXPECT_GE (f.rowOf ("Untitled (user 3)"), 0);
        EXPECT_EQ (f.rowOf ({}), -1);
    }
}

// A name of only white space is no name, wherever it comes from: a settings file or a save
// given one stores the entry under a name of its own, as for an empty name, and says so.
TEST (LoudnessPresetManager, ANameOfOnlyWhiteSpaceIsNoName)
{
    SettingsScope settings; // the entries written here go with it
    const struct
    {
        juce::String text;
        const char* what;
    } blanks[] = {
        { " ", "a space" },
        { "\t", "a tab" },
        { "  \r\n ", "spaces and a line break" },
        { juce::String::fromUTF8 ("\xc2\xa0"), "a no-break space" },
        { juce::String::fromUTF8 ("\xe3\x80\x80 "), "an ideographic space and a space" },
    };
    const auto untitled = [] (int n) { return n == 1 ? juce::String ("Untitled (user)") : "Untitled (user " + juce::String (n) + ")"; };
    for (const int mode : { 0, 1 })
    {
        const juce::String word = mode == 0 ? "preset" : "theme";
        const juce::String listKey = word + "s";
        SCOPED_TRACE (word);
        {
            juce::Array<juce::var> entries;
            for (const auto& blank : blanks)
            {
                auto entry = juce::var (new juce::DynamicObject());
                entry.getDynamicObject()->setProperty ("name", blank.text);
                entry.getDynamicObject()->setProperty ("user", true);
                entries.add (entry);
            }
            ASSERT_TRUE (writeEntryList (settings.file, listKey, entries));
        }

        ManagerFixture f (mode);
        const auto noBlankRow = [&f, &blanks] {
            return std::none_of (std::begin (blanks), std::end (blanks), [&f] (const auto& blank) { return f.rowOf (blank.text) >= 0; })
                && f.rowOf ({}) < 0;
        };
        int n = 1;
        for (; n <= (int) std::size (blanks); ++n)
            EXPECT_GE (f.rowOf (untitled (n)), 0) << "read from the settings file as " << untitled (n);
        EXPECT_TRUE (noBlankRow());

        for (const auto& blank : blanks)
        {
            SCOPED_TRACE (juce::String ("saved as ") + blank.what);
            f.save (blank.text);
            const auto message = f.lastMessage();
            EXPECT_EQ (message.title, "Saved as \"" + untitled (n) + "\"");
            EXPECT_EQ (message.text, "No name was given: the " + word + " was saved as \"" + untitled (n) + "\".");
            EXPECT_GE (f.rowOf (untitled (n)), 0);
            ++n;
        }
        EXPECT_TRUE (noBlankRow());
    }
}

// Each manager speaks of its own kind of entry: its name question, its delete question and its
// buttons' tooltips.
TEST (LoudnessPresetManager, EachManagerSpeaksOfItsOwnKindOfEntry)
{
    SettingsScope settings; // the entries saved here go with it
    EditorFixture f;
    for (const int mode : { 0, 1 })
    {
        const juce::String word = mode == 0 ? "preset" : "theme", other = mode == 0 ? "theme" : "preset";
        SCOPED_TRACE (word);
        f.pages().openPresetManager (mode);
        ASSERT_NE (f.pages().getPresetManagerWindow (mode), nullptr);
        auto& manager = f.pages().getPresetManagerWindow (mode)->getManager();
        ASSERT_NE (manager.getPresetList(), nullptr);

        // The name question as the manager asks it.
        manager.getPresetListBox().deselectAllRows();
        manager.savePreset();
        juce::AlertWindow* question = nullptr;
        ASSERT_TRUE (pumpUntil ([&] { return (question = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent())) != nullptr; }));
        EXPECT_EQ (question->getName(), "Enter " + word + " name");
        EXPECT_EQ (question->getDescription(), "Enter " + word + " name. Please enter the new " + word + " name:");
        const int rows = manager.getPresetList()->getNumRows();
        question->exitModalState (0);
        EXPECT_TRUE (pumpUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
        EXPECT_EQ (manager.getPresetList()->getNumRows(), rows) << "cancelled: nothing saved";

        // The delete question for one entry and for several.
        juce::StringArray asked;
        manager.setConfirm ([&asked] (const juce::String& title, const juce::String& message, std::function<void (bool)>) {
            asked.add (title + " " + message);
        });
        manager.getPresetListBox().selectRow (0);
        manager.deleteSelected();
        manager.getPresetListBox().selectRangeOfRows (0, 1);
        manager.deleteSelected();
        ASSERT_EQ (asked.size(), 2);
        EXPECT_EQ (asked[0], "Delete " + word + "? Delete the 1 selected " + word + "? This cannot be undone.");
        EXPECT_EQ (asked[1], "Delete " + word + "? Delete the 2 selected " + word + "s? This cannot be undone.");

        // The buttons' tooltips.
        EXPECT_EQ (manager.getButton ("Delete", "").getTooltip(), "Delete currently selected " + word + "(s)");
        for (const char* name : { "Cancel", "Commit", "Load", "Edit", "Save", "Delete", "Import", "Export", "Factory Reset" })
            EXPECT_FALSE (manager.getButton (name, "").getTooltip().containsIgnoreCase (other)) << name << ": " << manager.getButton (name, "").getTooltip();
        f.pages().closePresetManager (mode);
    }
}

namespace
{
/** The factory list's second entry of the mode under a name, with one value changed: deltaT for
    a preset, the source red for a theme. */
juce::var factoryEntryWith (int mode, const juce::String& name, int value)
{
    const juce::String listKey = mode == 0 ? "presets" : "themes";
    auto entry = LoudnessBuiltinDocuments::parse (listKey).getProperty (listKey, {})[1].clone();
    entry.getDynamicObject()->setProperty ("name", name);
    LoudnessPresetList::getParameterMap (entry, "parametersFloat").setProperty (mode == 0 ? "deltaT" : "sourceR", value);
    return entry;
}

PluginParamFloat changedParameter (int mode)
{
    return mode == 0 ? PLUGIN_PARAM_FLOAT_DELTA_T : PLUGIN_PARAM_FLOAT_SOURCE_R;
}

/** The names of the engine's list of the mode, in order. */
juce::StringArray listNames (Loudness& engine, int mode)
{
    juce::StringArray names;
    const auto& documents = engine.getDocuments();
    if (const auto* list = (mode == 0 ? documents.presets["presets"] : documents.themes["themes"]).getArray())
        for (const auto& entry : *list)
            names.add (entry.getProperty ("name", {}).toString());
    return names;
}

/** A page set's choosers of a list, as the user works them: the preset box and the preset
    browser, or the theme box. */
struct Choosers
{
    LoudnessGuiStandard& pages;
    const int mode;

    juce::ComboBox& box() { return *pages.getComboBox (mode == 0 ? "Preset combo box" : "Color scheme combo box"); }

    juce::StringArray boxNames()
    {
        juce::StringArray names;
        for (int i = 0; i < box().getNumItems(); ++i)
            names.add (box().getItemText (i));
        return names;
    }

    juce::StringArray browserNames()
    {
        juce::StringArray names;
        for (const auto& item : pages.getPresetBrowser()->getItems())
            names.add (item.name);
        return names;
    }

    /** Every chooser of the list lists exactly these names, in this order. */
    bool show (const juce::StringArray& names) { return boxNames() == names && (mode != 0 || browserNames() == names); }

    /** Opens the item of that name in the preset browser (shown first when hidden) or chooses
        it in the theme box; false when the chooser has no such item. */
    bool pick (const juce::String& name)
    {
        if (mode == 0)
        {
            auto* browser = pages.getPresetBrowser();
            if (! browser->isVisible())
                pages.showPresetBrowser();
            for (const auto& item : browser->getItems())
                if (item.name == name)
                {
                    browser->selectItemById (item.id);
                    browser->openItem (false);
                    pumpMessages (20);
                    return true;
                }
            return false;
        }
        for (int i = 0; i < box().getNumItems(); ++i)
            if (box().getItemText (i) == name)
            {
                box().setSelectedId (box().getItemId (i), juce::sendNotificationSync);
                pumpMessages (20);
                return true;
            }
        return false;
    }
};

/** The user settings that let a preset set every value it holds. */
void loadWholePresets()
{
    auto user = LoudnessUserSettings::access();
    user->loadPresetVisuals = user->loadPresetRanges = true;
    user->resetOnPresetLoad = false;
}
} // namespace

// The boxes and the preset browser show a list as it is whenever it changes, the manager still
// open (an import, a move), and a pick applies the entry its item names, even one made in a
// chooser filled before the change: the box then names the entry applied. Before, the boxes
// were filled again only when the manager closed, and a pick went through the box's item text
// of the browser's id: another entry, or none.
TEST (LoudnessPresetManager, ChoosersFollowAListChangedInAnOpenManagerAndAPickAppliesTheEntryItNames)
{
    SettingsScope settings; // the entries added here go with it
    qiv::test::TempFolder folder;
    for (const int mode : { 0, 1 })
    {
        SCOPED_TRACE (mode == 0 ? "presets" : "themes");
        ManagerFixture f (mode);
        loadWholePresets();
        Choosers choosers { f.pages(), mode };
        const auto param = changedParameter (mode);
        const auto stem = ManagerFixture::freshName ("Entry");
        const std::pair<juce::String, int> entries[] = { { stem + " A", 2 }, { stem + " B", 3 }, { stem + " C", 4 }, { stem + " D", 5 } };
        const auto expectPicked = [&] (const juce::String& name, int value) {
            EXPECT_FLOAT_EQ (f.engine().getFloat (param), (float) value) << name;
            EXPECT_EQ (choosers.box().getText(), name);
            if (mode == 0)
            {
                EXPECT_EQ (f.pages().getButton ("Presets ...", "browser").getButtonText(), name);
            }
        };
        const auto pickEach = [&] {
            for (const auto& [name, value] : entries)
            {
                f.engine().setFloat (param, 11.0f, 0, nullptr);
                EXPECT_TRUE (choosers.pick (name)) << name << " is not in the chooser";
                expectPicked (name, value);
            }
        };

        // An import: a new entry is picked at once in the browser opened after it; after that
        // every chooser lists the entries.
        juce::Array<juce::var> imported;
        for (const auto& [name, value] : entries)
            imported.add (factoryEntryWith (mode, name, value));
        f.nextFile = folder.file ("in.exchange");
        ASSERT_TRUE (LoudnessPresetExchange::writeFile (f.nextFile, imported).wasOk());
        f.manager->importPresets();
        ASSERT_FALSE (f.lastMessage().failed);
        if (mode == 0)
        {
            f.engine().setFloat (param, 11.0f, 0, nullptr);
            EXPECT_TRUE (choosers.pick (entries[2].first));
            expectPicked (entries[2].first, entries[2].second);
        }
        EXPECT_TRUE (pumpUntil ([&] { return choosers.show (listNames (f.engine(), mode)); })) << choosers.boxNames().joinIntoString (", ");
        pickEach();
        if (mode == 0)
            f.pages().getPresetBrowser()->close();

        // A move, the chooser filled before it: the pick made in it at once applies its entry,
        // and the box names it among the entries as they are now.
        f.close();
        f.open (mode);
        f.manager->getPresetListBox().selectRow (f.rowOf (entries[2].first));
        if (mode == 0)
            f.pages().showPresetBrowser();
        f.manager->moveSelectedUp();
        ASSERT_EQ (f.rowOf (entries[2].first) + 1, f.rowOf (entries[1].first));
        f.engine().setFloat (param, 11.0f, 0, nullptr);
        EXPECT_TRUE (choosers.pick (entries[2].first));
        expectPicked (entries[2].first, entries[2].second);
        // Then each in the choosers as they are now (the browser opened afresh).
        if (mode == 0)
            f.pages().getPresetBrowser()->close();
        EXPECT_TRUE (pumpUntil ([&] { return choosers.show (listNames (f.engine(), mode)); })) << choosers.boxNames().joinIntoString (", ");
        pickEach();

        // The manager's own load of a moved entry: the box names that entry.
        f.manager->moveSelectedUp();
        for (const auto& [name, value] : entries)
        {
            f.engine().setFloat (param, 11.0f, 0, nullptr);
            f.manager->getPresetListBox().selectRow (f.rowOf (name));
            f.manager->loadSelected();
            EXPECT_TRUE (pumpUntil ([&] { return choosers.box().getText() == name; })) << choosers.box().getText();
            expectPicked (name, value);
        }
        if (mode == 0)
            f.pages().getPresetBrowser()->close();
    }
}

// Another instance's change, merged when this instance reads the settings (here its next save),
// reaches this instance's choosers: a deleted entry leaves them, and a pick applies and names the
// entry its item names.
TEST (LoudnessPresetManager, ChoosersFollowAnotherInstancesChangeMergedOnRead)
{
    SettingsScope settings; // the entries written here go with it
    qiv::test::TempFolder folder;
    loadWholePresets();
    for (const int mode : { 0, 1 })
    {
        SCOPED_TRACE (mode == 0 ? "presets" : "themes");
        const auto param = changedParameter (mode);
        const auto mine = ManagerFixture::freshName ("Mine"), twin = ManagerFixture::freshName ("Twin");

        // B writes two entries; A starts with them in its choosers.
        LoudnessAudioProcessor other ("QivLoudnessMeter");
        LoudnessPresetList otherList (*other.getLoudness(), *other.getLoudness(), mode);
        const auto file = folder.file ("two.exchange");
        ASSERT_TRUE (LoudnessPresetExchange::writeFile (file, { factoryEntryWith (mode, mine, 2), factoryEntryWith (mode, twin, 3) }).wasOk());
        ASSERT_TRUE (otherList.importFile (file).wasOk());
        EditorFixture f;
        Choosers choosers { f.pages(), mode };
        ASSERT_TRUE (choosers.boxNames().contains (mine));
        if (mode == 0)
            f.pages().showPresetBrowser();

        // B deletes one; A's next save takes B's change.
        int row = -1;
        for (int r = 0; r < otherList.getNumRows() && row < 0; ++r)
            if (otherList.getName (r) == mine)
                row = r;
        otherList.deleteRows ({ row });
        f.engine().saveGlobalSettings();
        ASSERT_FALSE (listNames (f.engine(), mode).contains (mine));

        // A pick in the chooser filled before, at once, and in the choosers as they are then.
        for (const bool followed : { false, true })
        {
            SCOPED_TRACE (followed ? "the choosers followed" : "at once");
            if (followed)
            {
                EXPECT_TRUE (pumpUntil ([&] { return choosers.show (listNames (f.engine(), mode)); }))
                    << choosers.boxNames().joinIntoString (", ");
            }
            // A box that still names the entry would take the same choice for none.
            f.engine().setFloat (param, 11.0f, 0, nullptr);
            EXPECT_TRUE (pumpUntil ([&] { return choosers.box().getText() != twin; }));
            EXPECT_TRUE (choosers.pick (twin));
            EXPECT_FLOAT_EQ (f.engine().getFloat (param), 3.0f);
            EXPECT_EQ (choosers.box().getText(), twin);
        }
        EXPECT_FALSE (choosers.boxNames().contains (mine));
        if (mode == 0)
            f.pages().getPresetBrowser()->close();
    }
}

namespace
{
/** The names the manager's rows show, in order. */
juce::StringArray shownNames (LoudnessPresetManager& manager)
{
    juce::StringArray names;
    for (const auto& entry : manager.getShownEntries())
        names.add (entry.getProperty ("name", {}).toString());
    return names;
}

/** The names of the entries the manager's selected rows show. */
juce::StringArray selectedNames (LoudnessPresetManager& manager)
{
    juce::StringArray names;
    const auto shown = shownNames (manager);
    for (const int row : manager.getSelectedRows())
        names.add (shown[row]);
    return names;
}

/** The names of the list's rows as it is. */
juce::StringArray rowNames (LoudnessPresetList& list)
{
    juce::StringArray names;
    for (int row = 0; row < list.getNumRows(); ++row)
        names.add (list.getName (row));
    return names;
}

/** The value factoryEntryWith sets, in an entry. */
double changedValue (int mode, const juce::var& entry)
{
    return (double) entry["parametersFloat"][mode == 0 ? "deltaT" : "sourceR"];
}

/** For a case table: the names of a run's entries `p` at those indices, asked of the run. */
auto entriesAt (std::vector<int> indices)
{
    return [indices] (const auto& run) {
        juce::StringArray names;
        for (const int i : indices)
            names.add (run.p[i]);
        return names;
    };
}
} // namespace

// Another instance's change, read with a write of this instance (the other manager's import),
// moves the list under an open manager: the manager shows the list as it is, the selected
// entries still selected, and every operation acts on the entries selected, whether it runs at
// once or after the manager followed. An entry is the one of its name (another instance may
// give it new values), under the name a merging save gave it. One gone when the operation runs,
// or when its question is answered, leaves everything as it is, and the window says so. Before,
// the operations took the selected rows of the list as it was now: deleting P3 deleted P4.
TEST (LoudnessPresetManager, AManagerActsOnTheEntriesSelectedWhileAnotherInstancesChangeMovesItsList)
{
    SettingsScope settings; // the entries written here go with it
    qiv::test::TempFolder folder;
    loadWholePresets();

    // The entries P1 ... P4 of values 2 ... 5, imported by A; B reads them, and deletes P1.
    struct Run
    {
        ManagerFixture& f;
        LoudnessPresetList& other;
        const int mode;
        std::function<void()> write;
        juce::StringArray p;
        bool followed = false;

        juce::String word() const { return mode == 0 ? "preset" : "theme"; }
        int rowIn (LoudnessPresetList& list, const juce::String& name) const { return rowNames (list).indexOf (name); }
        bool has (const juce::String& name) { return f.rowOf (name) >= 0; }
        double valueOf (const juce::String& name) { return changedValue (mode, f.list().getEntry (f.rowOf (name))); }
        void otherDeletes (const juce::String& name) { other.deleteRows ({ rowIn (other, name) }); }
    };
    struct Case
    {
        const char* what;
        std::vector<int> selected; // of P1 ... P4
        std::function<void (Run&)> before; // besides B's delete of P1, before A's write
        std::function<void (Run&)> act;
        std::function<juce::StringArray (Run&)> selectedAfterFollowing;
    };
    const auto keepsEveryEntryBut = [] (Run& r, const juce::String& deleted) {
        for (const auto& name : r.p)
            EXPECT_EQ (r.has (name), name != r.p[0] && name != deleted) << name;
    };
    const auto saysGone = [] (Run& r, const juce::String& title, const juce::String& nothingDone, const juce::String& name) {
        const auto message = r.f.lastMessage();
        EXPECT_TRUE (message.failed);
        EXPECT_EQ (message.title, title);
        EXPECT_EQ (message.text, nothingDone + ". The " + r.word() + " \"" + name + "\" is no longer in the list: another instance removed or renamed it.");
    };

    const std::vector<Case> cases {
        { "delete", { 2 }, nullptr, [&] (Run& r) {
             r.f.manager->deleteSelected();
             r.f.answer (true);
             keepsEveryEntryBut (r, r.p[2]);
             EXPECT_TRUE (r.f.messages.empty());
         },
          entriesAt ({ 2 }) },
        { "load, B gave the entry new values", { 2 }, [] (Run& r) {
              auto entry = r.other.getEntry (r.rowIn (r.other, r.p[2])).clone();
              LoudnessPresetList::getParameterMap (entry, "parametersFloat").setProperty (r.mode == 0 ? "deltaT" : "sourceR", 9);
              r.other.replaceEntry (r.rowIn (r.other, r.p[2]), entry); }, [] (Run& r) {
              r.f.engine().setFloat (changedParameter (r.mode), 11.0f, 0, nullptr);
              r.f.manager->loadSelected();
              EXPECT_FLOAT_EQ (r.f.engine().getFloat (changedParameter (r.mode)), 9.0f); }, entriesAt ({ 2 }) },
        { "move up", { 2 }, nullptr, [] (Run& r) {
             r.f.manager->moveSelectedUp();
             EXPECT_EQ (r.f.rowOf (r.p[2]) + 1, r.f.rowOf (r.p[1]));
             EXPECT_EQ (r.f.rowOf (r.p[1]) + 1, r.f.rowOf (r.p[3]));
             EXPECT_EQ (selectedNames (*r.f.manager).joinIntoString (", "), r.p[2]);
         },
          entriesAt ({ 2 }) },
        { "export", { 2, 3 }, nullptr, [&folder] (Run& r) {
             r.f.nextFile = folder.file ("out.exchange").getNonexistentSibling();
             r.f.manager->exportPresets();
             EXPECT_FALSE (r.f.lastMessage().failed);
             juce::Array<juce::var> written;
             ASSERT_TRUE (LoudnessPresetExchange::readFile (r.f.nextFile, written,
                                                            r.mode == 0 ? LoudnessPresetExchange::Kind::presets
                                                                        : LoudnessPresetExchange::Kind::themes)
                              .wasOk());
             ASSERT_EQ (written.size(), 2);
             EXPECT_EQ (written[0]["name"].toString(), r.p[2]);
             EXPECT_EQ (written[1]["name"].toString(), r.p[3]);
         },
          entriesAt ({ 2, 3 }) },
        { "edit and commit", { 2 }, nullptr, [] (Run& r) {
             r.f.manager->editSelected();
             EXPECT_FLOAT_EQ (r.f.engine().getFloat (changedParameter (r.mode)), 4.0f);
             r.f.engine().setFloat (changedParameter (r.mode), 8.0f, 0, nullptr);
             EXPECT_TRUE (pumpUntil ([&] { return changedValue (r.mode, r.f.manager->getEditRecord()) == 8.0; }));
             r.f.manager->commitEdit();
             EXPECT_EQ (r.valueOf (r.p[2]), 8.0);
             EXPECT_EQ (r.valueOf (r.p[3]), 5.0);
             EXPECT_TRUE (r.f.messages.empty());
         },
          entriesAt ({ 2 }) },
        // Followed, the manager selects only the entry left, and deletes it.
        { "delete with one entry gone", { 0, 2 }, nullptr, [&] (Run& r) {
             r.f.manager->deleteSelected();
             if (r.followed)
             {
                 r.f.answer (true);
                 keepsEveryEntryBut (r, r.p[2]);
                 EXPECT_TRUE (r.f.messages.empty());
                 return;
             }
             EXPECT_TRUE (r.f.questions.isEmpty());
             saysGone (r, "Delete failed", "Nothing was deleted", r.p[0]);
             keepsEveryEntryBut (r, {});
         },
          entriesAt ({ 2 }) },
        { "delete of an entry gone while asked", { 2 }, nullptr, [&] (Run& r) {
             r.f.manager->deleteSelected();
             r.otherDeletes (r.p[2]);
             r.write();
             r.f.answer (true);
             saysGone (r, "Delete failed", "Nothing was deleted", r.p[2]);
             keepsEveryEntryBut (r, r.p[2]);
             EXPECT_TRUE (r.has (r.p[3]));
         },
          entriesAt ({ 2 }) },
        { "commit of an entry gone while edited", { 2 }, nullptr, [&] (Run& r) {
             r.f.manager->editSelected();
             r.f.engine().setFloat (changedParameter (r.mode), 8.0f, 0, nullptr);
             EXPECT_TRUE (pumpUntil ([&] { return changedValue (r.mode, r.f.manager->getEditRecord()) == 8.0; }));
             r.otherDeletes (r.p[2]);
             r.write();
             r.f.manager->commitEdit();
             EXPECT_FALSE (r.f.manager->isEditing());
             saysGone (r, "Commit failed", "Nothing was saved", r.p[2]);
             keepsEveryEntryBut (r, r.p[2]);
             EXPECT_EQ (r.valueOf (r.p[3]), 5.0);
         },
          entriesAt ({ 2 }) },
        // A host renames P2 here to Q, and B adds a Q of its own: the merge keeps B's under that name.
        { "load of an entry a merge renamed", { 1 }, [&folder] (Run& r) {
              r.f.processor.changeProgramName (r.f.list().getListOffset() + r.f.rowOf (r.p[1]), r.p[1] + " Q");
              const auto file = folder.file ("q.exchange");
              ASSERT_TRUE (LoudnessPresetExchange::writeFile (file, { factoryEntryWith (r.mode, r.p[1] + " Q", 7) }).wasOk());
              ASSERT_TRUE (r.other.importFile (file).wasOk()); }, [] (Run& r) {
              ASSERT_TRUE (r.has (r.p[1] + " Q (user)"));
              r.f.engine().setFloat (changedParameter (r.mode), 11.0f, 0, nullptr);
              r.f.manager->loadSelected();
              EXPECT_FLOAT_EQ (r.f.engine().getFloat (changedParameter (r.mode)), 3.0f); }, [] (Run& r) { return juce::StringArray { r.p[1] + " Q (user)" }; } },
    };

    for (const int mode : { 0, 1 })
    {
        SCOPED_TRACE (mode == 0 ? "presets" : "themes");
        ManagerFixture f (mode);
        // This instance's other manager: its imports are the writes that read the settings.
        f.pages().openPresetManager (1 - mode);
        auto& writer = f.pages().getPresetManagerWindow (1 - mode)->getManager();
        const auto written = folder.file ("written.exchange");
        writer.setChooseFile ([&written] (bool, const juce::String&, std::function<void (const juce::File&)> chosen) { chosen (written); });
        bool writeFailed = false;
        writer.setInform ([&writeFailed] (const juce::String&, const juce::String&, bool failed) { writeFailed = writeFailed || failed; });

        for (const auto& c : cases)
            for (const bool followed : { false, true })
            {
                if (mode == 1 && juce::String (c.what).contains ("renamed"))
                    continue; // a host renames presets only
                SCOPED_TRACE (juce::String (c.what) + (followed ? ", the manager followed" : ", at once"));
                const auto stem = ManagerFixture::freshName ("Entry");
                juce::Array<juce::var> imported;
                juce::StringArray p;
                for (int i = 0; i < 4; ++i)
                {
                    p.add (stem + " P" + juce::String (i + 1));
                    imported.add (factoryEntryWith (mode, p[i], i + 2));
                }
                f.nextFile = folder.file ("in.exchange");
                ASSERT_TRUE (LoudnessPresetExchange::writeFile (f.nextFile, imported).wasOk());
                f.manager->importPresets();
                ASSERT_FALSE (f.lastMessage().failed);

                LoudnessAudioProcessor other ("QivLoudnessMeter");
                LoudnessPresetList otherList (*other.getLoudness(), *other.getLoudness(), mode);
                Run r { f, otherList, mode, {}, p, followed };
                r.write = [&] {
                    ASSERT_TRUE (LoudnessPresetExchange::writeFile (written, { factoryEntryWith (1 - mode, ManagerFixture::freshName ("Written"), 6) }).wasOk());
                    writer.importPresets();
                    ASSERT_FALSE (writeFailed);
                };

                auto& box = f.manager->getPresetListBox();
                box.deselectAllRows();
                for (const int i : c.selected)
                    box.selectRow (shownNames (*f.manager).indexOf (p[i]), true, false);
                r.otherDeletes (p[0]);
                if (c.before)
                    c.before (r);
                f.questions.clear();
                r.write();
                ASSERT_LT (f.rowOf (p[0]), 0);

                if (followed)
                {
                    EXPECT_TRUE (pumpUntil ([&] { return shownNames (*f.manager) == rowNames (f.list()); }));
                    EXPECT_EQ (selectedNames (*f.manager).joinIntoString (", "), c.selectedAfterFollowing (r).joinIntoString (", "));
                }
                c.act (r);
                f.messages.clear();
            }
        f.pages().closePresetManager (1 - mode);
    }
}

// An operation whose own write merges another instance's change (B deleted P1 before A's move,
// save, import, commit or default) selects the entries it acted on, found in the list as the
// write left it, so that the next operation acts on them again: the moved ones, the one saved,
// the ones imported. Before, a move selected the rows it had worked out before the merge (P3
// moved down, P5 selected, and the next move and a delete took P5), and a save selected its entry
// only when the number of rows changed (an add and a merged delete cancel out).
TEST (LoudnessPresetManager, AnOperationWhoseWriteMergesAnotherInstancesChangeSelectsTheEntriesItActedOn)
{
    SettingsScope settings; // the entries written here go with it
    qiv::test::TempFolder folder;
    loadWholePresets();

    struct Run
    {
        ManagerFixture& f;
        const int mode;
        juce::StringArray p; // P1 ... P6, of values 2 ... 7
        juce::String fresh; // a name no entry has
    };
    struct Case
    {
        const char* what;
        std::vector<int> selected; // of P1 ... P6
        std::function<void (Run&)> prepare; // before B's delete of P1
        std::function<void (Run&)> act; // A's operation: its write merges B's delete
        std::function<juce::StringArray (Run&)> selectedAfter;
    };
    // Two moves of the entry selected, each past the entry next to it, that entry still selected;
    // then a delete removes it and no other.
    const auto movesTwiceThenDeletes = [] (int step) {
        return [step] (Run& r) {
            auto& manager = *r.f.manager;
            const auto moved = selectedNames (manager).joinIntoString (", ");
            for (int i = 0; i < 2; ++i)
            {
                const auto passed = r.f.list().getName (r.f.rowOf (moved) + step);
                if (step < 0)
                    manager.moveSelectedUp();
                else
                    manager.moveSelectedDown();
                EXPECT_EQ (r.f.rowOf (passed), r.f.rowOf (moved) - step) << passed;
                EXPECT_EQ (selectedNames (manager).joinIntoString (", "), moved);
            }
            manager.deleteSelected();
            r.f.answer (true);
            for (const auto& name : r.p)
                EXPECT_EQ (r.f.rowOf (name) >= 0, name != r.p[0] && name != moved) << name;
        };
    };

    const std::vector<Case> cases {
        { "move down twice, then delete", { 2 }, nullptr, movesTwiceThenDeletes (1), entriesAt ({}) },
        { "move up twice, then delete", { 4 }, nullptr, movesTwiceThenDeletes (-1), entriesAt ({}) },
        { "move two down", { 2, 3 }, nullptr, [] (Run& r) {
             r.f.manager->moveSelectedDown();
             EXPECT_EQ (r.f.rowOf (r.p[4]) + 1, r.f.rowOf (r.p[2]));
         },
          entriesAt ({ 2, 3 }) },
        { "save below the entry selected", { 2 }, nullptr, [] (Run& r) {
             r.f.nextName = r.fresh;
             r.f.manager->savePreset();
             EXPECT_EQ (r.f.rowOf (r.p[2]) + 1, r.f.rowOf (r.fresh)); }, [] (Run& r) { return juce::StringArray { r.fresh }; } },
        { "save over an entry", { 2 }, nullptr, [] (Run& r) {
             r.f.engine().setFloat (changedParameter (r.mode), 11.0f, 0, nullptr);
             r.f.nextName = r.p[4];
             r.f.manager->savePreset();
             EXPECT_EQ (changedValue (r.mode, r.f.list().getEntry (r.f.rowOf (r.p[4]))), 11.0);
         },
          entriesAt ({ 4 }) },
        // One of the file's entries is named like P4: it is added under a name of its own.
        { "import", { 2 }, nullptr, [&folder] (Run& r) {
             r.f.nextFile = folder.file ("two.exchange");
             ASSERT_TRUE (LoudnessPresetExchange::writeFile (r.f.nextFile, { factoryEntryWith (r.mode, r.fresh, 8), factoryEntryWith (r.mode, r.p[3], 9) }).wasOk());
             r.f.manager->importPresets();
             EXPECT_FALSE (r.f.lastMessage().failed); }, [] (Run& r) { return juce::StringArray { r.fresh, r.p[3] + " (user)" }; } },
        { "edit and commit", { 2 }, [] (Run& r) {
              r.f.manager->editSelected();
              r.f.engine().setFloat (changedParameter (r.mode), 8.0f, 0, nullptr);
              EXPECT_TRUE (pumpUntil ([&] { return changedValue (r.mode, r.f.manager->getEditRecord()) == 8.0; })); }, [] (Run& r) {
              r.f.manager->commitEdit();
              EXPECT_EQ (changedValue (r.mode, r.f.list().getEntry (r.f.rowOf (r.p[2]))), 8.0); }, entriesAt ({ 2 }) },
        { "save as default", { 2 }, nullptr, [] (Run& r) {
             r.f.manager->saveAsDefault();
             r.f.answer (true);
         },
          entriesAt ({ 2 }) },
    };

    for (const int mode : { 0, 1 })
    {
        SCOPED_TRACE (mode == 0 ? "presets" : "themes");
        ManagerFixture f (mode);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            // A imports P1 ... P6; B reads them.
            const auto stem = ManagerFixture::freshName ("Entry");
            Run r { f, mode, {}, stem + " New" };
            juce::Array<juce::var> imported;
            for (int i = 0; i < 6; ++i)
            {
                r.p.add (stem + " P" + juce::String (i + 1));
                imported.add (factoryEntryWith (mode, r.p[i], i + 2));
            }
            f.nextFile = folder.file ("in.exchange");
            ASSERT_TRUE (LoudnessPresetExchange::writeFile (f.nextFile, imported).wasOk());
            f.manager->importPresets();
            ASSERT_FALSE (f.lastMessage().failed);
            LoudnessAudioProcessor other ("QivLoudnessMeter");
            LoudnessPresetList otherList (*other.getLoudness(), *other.getLoudness(), mode);

            auto& box = f.manager->getPresetListBox();
            box.deselectAllRows();
            for (const int i : c.selected)
                box.selectRow (shownNames (*f.manager).indexOf (r.p[i]), true, false);
            if (c.prepare)
                c.prepare (r);
            otherList.deleteRows ({ rowNames (otherList).indexOf (r.p[0]) });
            ASSERT_GE (f.rowOf (r.p[0]), 0) << "A has not read B's delete before its write";
            f.questions.clear();
            c.act (r);
            EXPECT_LT (f.rowOf (r.p[0]), 0) << "A's write merged B's delete";
            EXPECT_EQ (shownNames (*f.manager).joinIntoString (", "), rowNames (f.list()).joinIntoString (", "));
            EXPECT_EQ (selectedNames (*f.manager).joinIntoString (", "), c.selectedAfter (r).joinIntoString (", "));
            f.messages.clear();
        }
    }
}

TEST (LoudnessPresetManager, EditsMadeOnAnyThreadAreRecordedAndCommittedOnTheMessageThread)
{
    SettingsScope settings; // the presets saved here go with it
    ManagerFixture f;
    const auto name = ManagerFixture::freshName ("Edited");
    f.save (name);
    const int row = f.rowOf (name);
    ASSERT_GE (row, 0);
    f.manager->getPresetListBox().selectRow (row);
    f.manager->editSelected();
    ASSERT_TRUE (f.manager->isEditing());
    EXPECT_FALSE (f.manager->getPresetListBox().isEnabled());

    // A host automating on its own thread: the listener only marks the parameter.
    onOtherThread ([&] { f.engine().setFloat (PLUGIN_PARAM_FLOAT_SOURCE_G, 42.0f, 0, nullptr); });
    f.engine().setBool (PLUGIN_PARAM_BOOL_SHOW_PEAK_METER, ! f.engine().getBool (PLUGIN_PARAM_BOOL_SHOW_PEAK_METER), 0, nullptr);
    const bool peakMeter = f.engine().getBool (PLUGIN_PARAM_BOOL_SHOW_PEAK_METER);
    EXPECT_TRUE (pumpUntil ([&] { return f.manager->getEditRecord()["parametersFloat"]["sourceG"].isDouble(); }));

    f.manager->commitEdit();
    EXPECT_FALSE (f.manager->isEditing());
    EXPECT_DOUBLE_EQ ((double) f.list().getEntry (row)["parametersFloat"]["sourceG"], 42.0);
    EXPECT_EQ ((bool) f.list().getEntry (row)["parametersBool"]["showPeakMeter"], peakMeter);

    // Cancel re-applies the stored entry and stores nothing.
    f.manager->getPresetListBox().selectRow (row);
    f.manager->editSelected();
    f.engine().setFloat (PLUGIN_PARAM_FLOAT_SOURCE_G, 7.0f, 0, nullptr);
    pumpMessages (60);
    f.manager->cancelEdit();
    EXPECT_DOUBLE_EQ ((double) f.list().getEntry (row)["parametersFloat"]["sourceG"], 42.0);
    EXPECT_FLOAT_EQ (f.engine().getFloat (PLUGIN_PARAM_FLOAT_SOURCE_G), 42.0f);
}

TEST (LoudnessPresetManager, OneWindowPerModeWithItsTitleAndButtons)
{
    EditorFixture f;
    // The edit buttons beside the preset and theme choosers open the window of their mode.
    f.pages().getButton ("<edit>", "preset").triggerClick();
    f.pages().getButton ("<edit>", "theme").triggerClick();
    EXPECT_TRUE (pumpUntil ([&] { return f.pages().getPresetManagerWindow (0) != nullptr && f.pages().getPresetManagerWindow (1) != nullptr; }));
    f.pages().openPresetManager (0);
    f.pages().openPresetManager (1);
    auto* presets = f.pages().getPresetManagerWindow (0);
    auto* themes = f.pages().getPresetManagerWindow (1);
    ASSERT_NE (presets, nullptr);
    ASSERT_NE (themes, nullptr);
    EXPECT_EQ (presets->getName(), "Preset Manager");
    EXPECT_EQ (themes->getName(), "Theme Manager");
    EXPECT_GE (presets->getWidth(), 800);

    // A second opening of a mode replaces its window.
    juce::Component::SafePointer<juce::Component> old (themes);
    f.pages().openPresetManager (1);
    EXPECT_EQ (old.getComponent(), nullptr);
    ASSERT_NE (f.pages().getPresetManagerWindow (1), nullptr);

    // The close button's request destroys the window once the call has returned.
    f.pages().getPresetManagerWindow (1)->closeButtonPressed();
    EXPECT_TRUE (pumpUntil ([&] { return f.pages().getPresetManagerWindow (1) == nullptr; }));
    EXPECT_NE (f.pages().getPresetManagerWindow (0), nullptr);

    // Browsing shows ten buttons, editing only "Cancel" and "Commit".
    auto& manager = f.pages().getPresetManagerWindow (0)->getManager();
    manager.getPresetListBox().selectRow (0);
    manager.editSelected();
    EXPECT_TRUE (manager.getButton ("Commit", "").isVisible());
    EXPECT_FALSE (manager.getButton ("Delete", "").isVisible());
    manager.cancelEdit();
    EXPECT_FALSE (manager.getButton ("Commit", "").isVisible());
    EXPECT_TRUE (manager.getButton ("Delete", "").isVisible());
}

//==============================================================================
TEST (LoudnessUpdatePage, AFailureTooLongForItsCellShowsWholeInTheTooltip)
{
    LoudnessUpdateTable model (nullptr);
    auto& table = model.makeTable();
    table.setSize (1900, 300);
    const juce::String failure = "update check failed: No update service is configured.";
    model.setRows ({ { failure, "-", "https://example.org" }, { "Short", "1.0", "https://example.org/s" } });
    ASSERT_GT (juce::Font (13.0f).getStringWidthFloat (failure), (float) table.getHeader().getColumnWidth (LoudnessUpdateTable::columnProduct))
        << "the fixture's text is cut in its cell";
    EXPECT_EQ (model.getCellTooltip (0, LoudnessUpdateTable::columnProduct), failure);
    EXPECT_EQ (model.getCellTooltip (1, LoudnessUpdateTable::columnProduct), "") << "a text that fits needs none";
}

TEST (LoudnessUpdatePage, CellsSortingAndOnlyHttpsLinks)
{
    LoudnessUpdateTable model (nullptr);
    auto& table = model.makeTable();
    table.setSize (1000, 300);
    model.setRows ({ { "Other", "1.10.0", "https://example.org/o" },
                     { "Loudness Meter", "1.9.2", "http://example.org/lm" },
                     { "loudness meter", "2.0", "javascript:alert(1)" },
                     { "Loudness Meter Pro", "1.9.10", "https://example.org/p" } });

    EXPECT_EQ (model.getUpdateCellText (1, LoudnessUpdateTable::columnCurrentVersion), "6.0.3");
    EXPECT_EQ (model.getUpdateCellText (2, LoudnessUpdateTable::columnCurrentVersion), "-");
    EXPECT_EQ (model.getUpdateCellText (3, LoudnessUpdateTable::columnCurrentVersion), "-");
    EXPECT_EQ (model.getUpdateCellText (0, 9), "");

    model.sortOrderChanged (LoudnessUpdateTable::columnLatestVersion, true);
    juce::StringArray versions;
    for (int row = 0; row < model.getNumRows(); ++row)
        versions.add (model.getUpdateCellText (row, LoudnessUpdateTable::columnLatestVersion));
    EXPECT_EQ (versions, (juce::StringArray { "1.9.2", "1.9.10", "1.10.0", "2.0" }));

    // Only https addresses become links; the rest is text nobody can click.
    for (int row = 0; row < model.getNumRows(); ++row)
    {
        std::unique_ptr<juce::Component> cell (model.refreshComponentForCell (row, LoudnessUpdateTable::columnDownload, false, nullptr));
        const auto address = model.getRows()[(size_t) row].download;
        SCOPED_TRACE (address);
        ASSERT_NE (cell, nullptr);
        auto* link = dynamic_cast<juce::HyperlinkButton*> (cell.get());
        EXPECT_EQ (link != nullptr, address.startsWith ("https://"));
        if (link != nullptr)
        {
            EXPECT_EQ (link->getURL().toString (false), address);
        }
        // A cell that changes to a non-https address stops being a link.
        std::unique_ptr<juce::Component> other (model.refreshComponentForCell (0, LoudnessUpdateTable::columnDownload, false, cell.release()));
        EXPECT_EQ (dynamic_cast<juce::HyperlinkButton*> (other.get()), nullptr);
    }
    EXPECT_EQ (model.refreshComponentForCell (0, LoudnessUpdateTable::columnProduct, false, nullptr), nullptr);
    EXPECT_GE (model.getColumnAutoSizeWidth (LoudnessUpdateTable::columnProduct), 58);
}

TEST (LoudnessUpdatePage, WithoutAConfiguredServerTheCheckFailsWithoutContactingAnything)
{
    EditorFixture f;
    f.editor->setSize (LoudnessAudioProcessorEditor::defaultWidth, LoudnessAudioProcessorEditor::defaultHeight);
    f.pages().getTabBar (LoudnessGuiStandard::tabBarMain)->setCurrentTabIndex (5, true);
    pumpMessages (10);
    auto& model = f.pages().getUpdateTable();
    ASSERT_NE (model.getTable(), nullptr);
    EXPECT_EQ (model.getTable()->getHeader().getNumColumns (true), 4);
    EXPECT_EQ (model.getTable()->getHeader().getColumnName (2), "Current Version");

    // Nothing configured: the failure row, no request. Without a progress window the check
    // runs on a thread of its own and the page stays responsive meanwhile.
    f.pages().runUpdateCheck();
    ASSERT_TRUE (pumpUntil ([&] { return model.getNumRows() == 1 && ! model.isChecking(); }));
    EXPECT_TRUE (f.pages().getButton ("Check for updates ..", "").isEnabled());
    EXPECT_EQ (model.getUpdateCellText (0, LoudnessUpdateTable::columnProduct),
               juce::String ("update check failed: ") + LoudnessUpdateFeed::errorNotConfigured);
    EXPECT_EQ (model.getUpdateCellText (0, LoudnessUpdateTable::columnLatestVersion), "-");

    // An http server in the settings is refused without a request, for what it is.
    f.engine().getUserSettings()->setValue (LoudnessUpdateFeed::serverSettingKey, "http://127.0.0.1:9");
    model.setRows ({});
    f.pages().runUpdateCheck();
    ASSERT_TRUE (pumpUntil ([&] { return model.getNumRows() == 1 && ! model.isChecking(); }));
    EXPECT_EQ (model.getUpdateCellText (0, LoudnessUpdateTable::columnProduct),
               juce::String ("update check failed: ") + LoudnessUpdateFeed::errorNotHttps);
    f.engine().getUserSettings()->removeValue (LoudnessUpdateFeed::serverSettingKey);

    // The About page shows product and version.
    f.pages().getTabBar (LoudnessGuiStandard::tabBarMain)->setCurrentTabIndex (6, true);
    pumpMessages (10);
    EXPECT_EQ (f.pages().getLabel ("", "About:Description").getText(), "Qiv Loudness Meter v6.0.3");
    ASSERT_NE (f.pages().getMakerLogo(), nullptr);
    EXPECT_TRUE (f.pages().getMakerLogo()->getImage().isValid());
    EXPECT_GT (f.pages().getMakerLogo()->getWidth(), 0);
}

TEST (LoudnessUpdatePage, ACheckShowsTheFeedOrOnlyTheFailureRow)
{
    using qiv::test::LoopbackServer;
    const juce::String feed = R"({"projects":[{"name":"Loudness Meter","version":"6.1.0","download":"https://example.org/lm"},)"
                              R"({"name":"Other","version":"2.0","download":"https://example.org/o"}]})";
    std::atomic<int> status { 200 };
    LoopbackServer server ([&] (juce::StreamingSocket& socket) {
        LoopbackServer::send (socket, LoopbackServer::header (status.load(), feed.getNumBytesAsUTF8()) + feed);
    });
    ASSERT_TRUE (server.isListening());
    LoudnessUpdateFeed::FetchOptions options;
    options.url = server.url();
    options.allowLoopbackHttp = true;
    options.deadlineMs = qiv::test::waitLimitMs;

    LoudnessUpdateTable model (nullptr);
    LoudnessUpdateChecker first (options);
    first.run ([] { return false; });
    EXPECT_EQ (first.getState(), UPDATE_CHECK_STATE_AVAILABLE);
    model.showResult (first);
    ASSERT_EQ (model.getNumRows(), 2);
    EXPECT_EQ (model.getUpdateCellText (0, LoudnessUpdateTable::columnCurrentVersion), "6.0.3");
    EXPECT_EQ (model.getUpdateCellText (0, LoudnessUpdateTable::columnLatestVersion), "6.1.0");

    // A failed second check leaves only the failure row.
    status = 503;
    LoudnessUpdateChecker second (options);
    second.run ([] { return false; });
    EXPECT_EQ (second.getState(), UPDATE_CHECK_STATE_IDLE);
    EXPECT_EQ (second.getError(), LoudnessUpdateFeed::errorForStatus (503));
    model.showResult (second);
    ASSERT_EQ (model.getNumRows(), 1);
    EXPECT_EQ (model.getUpdateCellText (0, LoudnessUpdateTable::columnProduct),
               "update check failed: " + LoudnessUpdateFeed::errorForStatus (503));
    EXPECT_EQ (model.getUpdateCellText (0, LoudnessUpdateTable::columnDownload), LoudnessAbout::webSite);

    // A cancelled check is a failure too.
    status = 200;
    LoudnessUpdateChecker cancelled (options);
    cancelled.run ([] { return true; });
    EXPECT_EQ (cancelled.getState(), UPDATE_CHECK_STATE_IDLE);
    EXPECT_TRUE (cancelled.getResults().empty());
}

//==============================================================================
namespace
{
/** A first-format entry: its one float given by its place in the legacy order. */
juce::var firstFormatEntry (Loudness& engine, const juce::String& name, int mode, double value)
{
    const auto& order = engine.getDocuments().legacyFloatIds;
    const auto id = juce::String (PluginParams::getFloatParamId (changedParameter (mode)));
    const auto place = std::find (order.begin(), order.end(), id);
    EXPECT_NE (place, order.end());
    auto entry = juce::var (new juce::DynamicObject());
    entry.getDynamicObject()->setProperty ("name", name);
    LoudnessPresetList::getParameterMap (entry, "parametersFloat").setProperty (juce::String ((int) (place - order.begin())), value);
    return entry;
}
} // namespace

// A pick in the choosers, the host's program change and the manager's load leave the stored entry
// as it is: another instance's delete of it stays after this instance's next write. Before, the
// pick upgraded the document's own first-format entry, and the write brought it back. An edit in
// the manager of such an entry is stored upgraded: it applies the edited value and is matched.
TEST (LoudnessPresetManager, APickLeavesTheEntryToAnotherInstancesDeleteAndAnEditIsStoredUpgraded)
{
    SettingsScope settings; // the entries written here go with it
    qiv::test::TempFolder folder;
    loadWholePresets();
    enum class Pick
    {
        chooser,
        program,
        manager
    };
    for (const int mode : { 0, 1 })
        for (const auto pick : { Pick::chooser, Pick::program, Pick::manager })
        {
            if (pick == Pick::program && mode != 0)
                continue;
            SCOPED_TRACE (juce::String (mode == 0 ? "presets" : "themes") + ", pick " + juce::String ((int) pick));
            const auto param = changedParameter (mode);
            const auto picked = ManagerFixture::freshName ("Picked"), edited = ManagerFixture::freshName ("Edited");

            // B imports two first-format entries; A starts with them.
            LoudnessAudioProcessor other ("QivLoudnessMeter");
            LoudnessPresetList otherList (*other.getLoudness(), *other.getLoudness(), mode);
            const auto file = folder.file ("old.exchange");
            ASSERT_TRUE (LoudnessPresetExchange::writeFile (file, { firstFormatEntry (*other.getLoudness(), picked, mode, 3.0),
                                                                    firstFormatEntry (*other.getLoudness(), edited, mode, 4.0) })
                             .wasOk());
            ASSERT_TRUE (otherList.importFile (file).wasOk());
            ManagerFixture f (mode);
            Choosers choosers { f.pages(), mode };

            f.engine().setFloat (param, 11.0f, 0, nullptr);
            if (pick == Pick::chooser)
            {
                EXPECT_TRUE (choosers.pick (picked));
                if (mode == 0)
                    f.pages().getPresetBrowser()->close();
            }
            else if (pick == Pick::program)
            {
                f.processor.setCurrentProgram (listNames (f.engine(), mode).indexOf (picked));
            }
            else
            {
                f.manager->getPresetListBox().selectRow (f.rowOf (picked));
                f.manager->loadSelected();
            }
            EXPECT_TRUE (pumpUntil ([&] { return f.engine().getFloat (param) == 3.0f; })) << f.engine().getFloat (param);

            // B deletes it; A's next write keeps the delete, for A, B and a fresh reader.
            int row = -1;
            for (int r = 0; r < otherList.getNumRows() && row < 0; ++r)
                if (otherList.getName (r) == picked)
                    row = r;
            ASSERT_GE (row, 0);
            otherList.deleteRows ({ row });
            f.engine().saveGlobalSettings();
            other.getLoudness()->saveGlobalSettings();
            LoudnessAudioProcessor fresh ("QivLoudnessMeter");
            for (auto* engine : { &f.engine(), other.getLoudness(), fresh.getLoudness() })
                EXPECT_FALSE (listNames (*engine, mode).contains (picked)) << listNames (*engine, mode).joinIntoString (", ");

            // A's manager edits the other: the stored entry applies the edited value and matches.
            if (pick != Pick::manager)
                continue;
            f.manager->followListChanges(); // the rows show the list the delete left
            f.manager->getPresetListBox().selectRow (f.rowOf (edited));
            f.manager->editSelected();
            EXPECT_TRUE (pumpUntil ([&] { return f.engine().getFloat (param) == 4.0f; })) << f.engine().getFloat (param);
            f.engine().setFloat (param, 5.0f, 0, nullptr);
            const juce::Identifier id (PluginParams::getFloatParamId (param));
            EXPECT_TRUE (pumpUntil ([&] { return f.manager->getEditRecord()["parametersFloat"][id] == juce::var (5.0); }));
            f.manager->commitEdit();
            f.engine().setFloat (param, 11.0f, 0, nullptr);
            f.manager->getPresetListBox().selectRow (f.rowOf (edited));
            f.manager->loadSelected();
            EXPECT_TRUE (pumpUntil ([&] { return f.engine().getFloat (param) == 5.0f; })) << f.engine().getFloat (param);
            EXPECT_TRUE (pumpUntil ([&] { return choosers.box().getText() == edited; })) << choosers.box().getText();
        }
}
