/*
 * Tests the per-user settings store. It checks where the file lives under the XDG variables, the
 * storage options, reading an all-users file as a fallback, and merging saves between instances
 * that share one file. It also checks that saves which change nothing are skipped, that damaged
 * files are set aside, that delayed and closing writes happen, that files are replaced atomically,
 * and that the lock file sits beside the settings. TestGlobals derives from PluginGlobals and puts
 * both files into a temporary folder. Its loadGlobals and saveGlobals hooks copy two values
 * between the object and the property set. Every case constructs the object, calls
 * loadGlobalSettings, and then saves; ScopedEnv controls the environment the path lookups see.
 */
#include <common/settings/PluginGlobals.h>
#include "PropertiesFiles.h"
#include "TempFolder.h"
#include <common/settings/PluginSettingsLock.h>
#include <common/settings/PluginUiScale.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using qiv::test::readPropertiesFile;
using qiv::test::TempFolder;

/** Sets an environment variable for one scope. */
struct ScopedEnv
{
    // Records any earlier value before changing the variable, and a null value unsets it. Only the
    // name pointer is kept, so the name must outlive the object, as the literals used here do.
    ScopedEnv (const char* nameToUse, const char* value) : name (nameToUse)
    {
        if (const char* old = std::getenv (name))
            previous = old;
        if (value != nullptr)
            setenv (name, value, 1);
        else
            unsetenv (name);
    }
    // Puts back exactly what was there before: the old value, or no variable at all.
    ~ScopedEnv()
    {
        if (previous.has_value())
            setenv (name, previous->c_str(), 1);
        else
            unsetenv (name);
    }
    const char* name;
    std::optional<std::string> previous;
};

/** Keeps two plain values in the file, like a product's globals would. */
struct TestGlobals : PluginGlobals
{
    // The all-users file is a sibling of the user file, so both stay inside the temporary folder.
    explicit TestGlobals (const juce::File& file) { setSettingsFiles (file, file.getSiblingFile ("common.settings")); }
    // Writes any change still waiting for its delayed save before the object goes; the
    // closing-write test depends on this.
    ~TestGlobals() override { flushPendingSave(); }

    // Called by the base on load; a key that is absent gives the named default, and loads counts
    // the calls.
    void loadGlobals (juce::PropertySet& settings) override
    {
        alpha = settings.getValue ("alpha", "alpha-default");
        beta = settings.getValue ("beta", "beta-default");
        ++loads;
    }
    void saveGlobals (juce::PropertySet& settings) override
    {
        settings.setValue ("alpha", alpha);
        settings.setValue ("beta", beta);
    }

    juce::String alpha, beta;
    int loads = 0;
};

} // namespace

TEST (PluginGlobals, SettingsFileLivesUnderXdgConfigHomeOrDotConfig)
{
    TempFolder temp;
    // Relative path the base appends to the configuration folder: the application's folder, then
    // the file itself.
    const auto name = juce::String ("Qiv Loudness Meter/Qiv Loudness Meter.global.settings");
    {
        // An absolute XDG_CONFIG_HOME is used as the configuration folder directly.
        ScopedEnv config ("XDG_CONFIG_HOME", temp.folder.getChildFile ("cfg").getFullPathName().toRawUTF8());
        EXPECT_EQ (PluginGlobals::getDefaultSettingsFile(), temp.folder.getChildFile ("cfg/" + name));
    }
    {
        ScopedEnv home ("HOME", temp.folder.getFullPathName().toRawUTF8());
        // An unset, empty or relative XDG_CONFIG_HOME falls back to HOME/.config, so HOME is
        // pointed into the temporary folder first.
        for (const char* config : { (const char*) nullptr, "", "relative/dir" }) // unset, empty or relative: ~/.config
        {
            ScopedEnv unset ("XDG_CONFIG_HOME", config);
            EXPECT_EQ (PluginGlobals::getDefaultSettingsFile(), temp.folder.getChildFile (".config/" + name));
        }
    }
    {
        // With XDG_CONFIG_DIRS unset, the all-users file falls back to /etc/xdg.
        ScopedEnv dirs ("XDG_CONFIG_DIRS", nullptr);
        EXPECT_EQ (PluginGlobals::getDefaultCommonSettingsFile(), juce::File ("/etc/xdg/" + name));
    }
}

TEST (PluginGlobals, StorageOptionsAndXmlFormat)
{
    TempFolder temp;
    const auto file = temp.folder.getChildFile ("own/global.settings");
    TestGlobals globals (file);
    // Fills the options the assertions read: a 3000 ms delay before a pending change is saved, XML
    // format, and per-user case-sensitive keys.
    globals.setStorageParameters();
    const auto& o = globals.getStorageOptions();
    EXPECT_EQ (o.applicationName, "Qiv Loudness Meter");
    EXPECT_EQ (o.folderName, "Qiv Loudness Meter");
    EXPECT_EQ (o.filenameSuffix, "global.settings");
    EXPECT_EQ (o.millisecondsBeforeSaving, 3000);
    EXPECT_EQ (o.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_FALSE (o.commonToAllUsers);
    EXPECT_FALSE (o.ignoreCaseOfKeyNames);

    globals.loadGlobalSettings();
    EXPECT_EQ (globals.alpha, "alpha-default");
    // Loading a settings file that does not exist yet must not create it.
    EXPECT_FALSE (file.exists()); // loading writes nothing
    globals.alpha = "a1";
    // This first save must create the missing "own" folder. Besides the hook's values, the file
    // also holds the current UI scale under scaleFactor.
    globals.saveGlobalSettings();

    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr) << "the parent folder is created and the file is XML";
    EXPECT_EQ (xml->getTagName(), "PROPERTIES");
    const auto values = readPropertiesFile (file);
    EXPECT_EQ (values["alpha"], "a1");
    EXPECT_EQ (values["scaleFactor"], PluginUiScale::getScale());
}

TEST (PluginGlobals, AllUsersFileIsAReadOnlyFallback)
{
    TempFolder temp;
    const auto file = temp.folder.getChildFile ("global.settings");
    {
        juce::PropertiesFile::Options options;
        // Seeds the all-users file with a plain PropertiesFile; its text is captured below, so any
        // write to it by the save would show.
        juce::PropertiesFile common (file.getSiblingFile ("common.settings"), options);
        common.setValue ("alpha", "from-common");
        common.setValue ("beta", "common-beta");
        ASSERT_TRUE (common.save());
    }
    const auto commonBefore = file.getSiblingFile ("common.settings").loadFileAsString();

    TestGlobals globals (file);
    globals.loadGlobalSettings();
    // The user file does not exist yet, so the value comes from the all-users file.
    EXPECT_EQ (globals.alpha, "from-common");
    globals.beta = "mine";
    globals.saveGlobalSettings();
    EXPECT_EQ (readPropertiesFile (file)["beta"], "mine");
    EXPECT_EQ (file.getSiblingFile ("common.settings").loadFileAsString(), commonBefore);
}

// Every instance keeps its own copy of the file; a save must not undo what another
// instance wrote since this one read the file.
TEST (PluginGlobals, SaveKeepsValuesOtherInstancesWroteMeanwhile)
{
    TempFolder temp;
    const auto file = temp.folder.getChildFile ("global.settings");

    // Both instances read the same empty state before either one writes.
    TestGlobals first (file), second (file);
    first.loadGlobalSettings();
    second.loadGlobalSettings();

    second.beta = "second's beta";
    second.saveGlobalSettings();

    first.alpha = "first's alpha"; // first never touched beta
    // The save reads the file again and keeps the beta that second wrote, because first never
    // changed its own beta; it also copies that value back into first.
    first.saveGlobalSettings();

    auto values = readPropertiesFile (file);
    EXPECT_EQ (values["alpha"], "first's alpha");
    EXPECT_EQ (values["beta"], "second's beta");
    EXPECT_EQ (first.beta, "second's beta") << "the merging save brings the instance up to date";

    // Both changed the same key: the later save wins.
    first.alpha = "first again";
    // Both instances change alpha; the save made last decides the file's value.
    second.alpha = "second again";
    first.saveGlobalSettings();
    second.saveGlobalSettings();
    EXPECT_EQ (readPropertiesFile (file)["alpha"], "second again");

    // A third instance opened after both sees the merged file.
    TestGlobals third (file);
    third.loadGlobalSettings();
    EXPECT_EQ (third.alpha, "second again");
    EXPECT_EQ (third.beta, "second's beta");
}

// Every instance saves when it closes: a save that leaves the file's values as they are does
// not write it again (the file is dated back, and a write would date it now).
TEST (PluginGlobals, SaveThatChangesNothingLeavesTheFileAlone)
{
    TempFolder temp;
    const auto file = temp.folder.getChildFile ("global.settings");
    // A fixed time far in the past, so any later write shows up as a newer modification time.
    const juce::Time longAgo (2001, 0, 1, 12, 0);

    TestGlobals first (file);
    first.loadGlobalSettings();
    first.alpha = "kept";
    first.saveGlobalSettings();
    ASSERT_TRUE (file.setLastModificationTime (longAgo));

    TestGlobals second (file);
    second.loadGlobalSettings();
    // second changed nothing, and first's values are already in the file, so neither of these
    // saves may write.
    second.saveGlobalSettings();
    first.saveGlobalSettings();
    EXPECT_EQ (file.getLastModificationTime(), longAgo) << "nothing changed: the file was written again";

    // A real change must be written even though the earlier saves were skipped.
    second.beta = "changed";
    second.saveGlobalSettings();
    EXPECT_GT (file.getLastModificationTime(), longAgo) << "a change is written";
    EXPECT_EQ (readPropertiesFile (file)["beta"], "changed");
}

TEST (PluginGlobals, KeyRemovedByAnotherWriterStaysRemovedUnlessChangedHere)
{
    TempFolder temp;
    const auto file = temp.folder.getChildFile ("global.settings");
    {
        juce::PropertiesFile::Options options;
        // The file starts with two keys; an outside writer then removes both after the instance
        // has read them.
        juce::PropertiesFile seed (file, options);
        seed.setValue ("extra", "old");
        seed.setValue ("other", "old");
        ASSERT_TRUE (seed.save());
    }

    TestGlobals globals (file);
    globals.loadGlobalSettings();
    // Changes one key through the property set directly rather than through alpha or beta, so that
    // the merge sees a local edit.
    globals.getUserSettings()->setValue ("other", "changed here");
    {
        juce::PropertiesFile::Options options;
        juce::PropertiesFile external (file, options);
        external.removeValue ("extra");
        external.removeValue ("other");
        ASSERT_TRUE (external.save());
    }
    // extra, which was untouched here, stays removed; other is written again because this instance
    // changed it after reading.
    globals.saveGlobalSettings();

    const auto values = readPropertiesFile (file);
    EXPECT_FALSE (values.containsKey ("extra"));
    EXPECT_EQ (values["other"], "changed here");
}

TEST (PluginGlobals, MalformedFileIsSetAsideAndTheDefaultsAreSaved)
{
    TempFolder temp;
    const auto file = temp.folder.getChildFile ("global.settings");
    // A truncated XML file: loading must fall back to the defaults instead of failing.
    ASSERT_TRUE (file.replaceWithText ("<PROPERTIES><VALUE name=\"alpha\" val="));

    TestGlobals globals (file);
    globals.loadGlobalSettings();
    EXPECT_EQ (globals.alpha, "alpha-default");
    globals.saveGlobalSettings();
    EXPECT_EQ (readPropertiesFile (file)["alpha"], "alpha-default");
    // The unreadable text is kept beside the file with a .damaged suffix before the defaults
    // replace it.
    EXPECT_EQ (file.getSiblingFile ("global.settings.damaged").loadFileAsString(), "<PROPERTIES><VALUE name=\"alpha\" val=");

    // Damaged by someone else after it was read: set aside before the save replaces it.
    ASSERT_TRUE (file.replaceWithText ("<PROPERTIES><VALUE name=\"beta\" val="));
    globals.alpha = "saved";
    globals.saveGlobalSettings();
    EXPECT_EQ (readPropertiesFile (file)["alpha"], "saved");
    // A second damaged file gets a numbered name, so the first one set aside is not overwritten.
    EXPECT_EQ (file.getSiblingFile ("global.settings.damaged-2").loadFileAsString(), "<PROPERTIES><VALUE name=\"beta\" val=");
}

TEST (PluginGlobals, ChangeThroughThePropertySetIsWrittenAfterTheDelay)
{
    TempFolder temp;
    const auto file = temp.folder.getChildFile ("global.settings");
    TestGlobals globals (file);
    globals.loadGlobalSettings();
    // A change through the property set only schedules a write; nothing reaches the disk yet.
    globals.getUserSettings()->setValue ("gamma", "delayed");
    EXPECT_FALSE (file.exists());

    auto* messages = juce::MessageManager::getInstance();
    // Runs the message loop in 100 ms steps for up to 10 s, so the delayed-save timer, 3000 ms by
    // the options, can fire.
    for (int waited = 0; waited < 10000 && ! file.exists(); waited += 100)
        messages->runDispatchLoopUntil (100);
    EXPECT_EQ (readPropertiesFile (file)["gamma"], "delayed");
}

TEST (PluginGlobals, PendingChangeIsWrittenWhenTheObjectGoesAway)
{
    TempFolder temp;
    const auto file = temp.folder.getChildFile ("global.settings");
    TestGlobals other (file);
    other.loadGlobalSettings();
    {
        TestGlobals globals (file);
        globals.loadGlobalSettings();
        other.beta = "other's beta";
        // other writes beta after globals has read the file, so globals' closing write must merge
        // rather than overwrite with its stale copy.
        other.saveGlobalSettings();
        globals.getUserSettings()->setValue ("gamma", "pending");
    }
    const auto values = readPropertiesFile (file);
    EXPECT_EQ (values["gamma"], "pending");
    EXPECT_EQ (values["beta"], "other's beta") << "the closing write merges too";
}

// The file is replaced through a temporary file and a rename: a reader never sees a
// partly written file, so a crash mid-save cannot leave one either.
TEST (PluginGlobals, ReadersNeverSeeAPartialFile)
{
    TempFolder temp;
    const auto file = temp.folder.getChildFile ("global.settings");
    TestGlobals globals (file);
    globals.loadGlobalSettings();
    // A 200000-character value makes each write long, which widens the window in which a
    // half-written file could be seen.
    const juce::String bulk = juce::String::repeatedString ("0123456789", 20000);
    globals.getUserSettings()->setValue ("bulk", bulk);
    globals.saveGlobalSettings();

    std::atomic<bool> done { false };
    std::atomic<int> partial { 0 }, reads { 0 };
    // Rereads the file until the writer is done; a read without the full bulk value or any alpha
    // counts as partial.
    std::thread reader ([&] {
        while (! done.load())
        {
            const auto values = readPropertiesFile (file);
            if (values["bulk"] != bulk || values["alpha"].isEmpty())
                ++partial;
            ++reads;
        }
    });

    for (int i = 0; i < 200; ++i)
    {
        // Each round changes alpha, so every save really writes and none is skipped as a no-op.
        globals.alpha = "round " + juce::String (i);
        globals.saveGlobalSettings();
    }
    done = true;
    reader.join();

    EXPECT_GT (reads.load(), 0);
    EXPECT_EQ (partial.load(), 0);
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator (temp.folder, false, "*", juce::File::findFilesAndDirectories))
        names.add (entry.getFile().getFileName());
    // Sorted case-sensitively, so the comparison does not depend on the order the directory is
    // listed in.
    names.sort (false);
    EXPECT_EQ (names, juce::StringArray ("global.settings", "global.settings.lock")) << "no temporary file is left behind";
}

namespace
{
struct Planted
{
    juce::String name;
    /** Plants something at `at`; `elsewhere` is a file in the same folder it may point to. */
    std::function<bool (const juce::File& at, const juce::File& elsewhere)> plant;
};

bool isLink (const juce::File& file)
{
    // lstat describes the entry itself, so a symbolic link is reported as a link and not as its
    // target.
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISLNK (info.st_mode);
}

/** Removes the entry at `file` (a link, not its target) when the scope ends. */
struct RemovedAtEnd
{
    juce::File file;
    // unlink removes the link itself and leaves any target alone.
    ~RemovedAtEnd() { ::unlink (file.getFullPathName().toRawUTF8()); }
};
} // namespace

// The lock of a save lies beside the settings file and is never reached through a link: a name
// in a folder others can write, or a link planted at the lock's name, cannot make a save create
// or lock a file anywhere else. Whatever lies at the name, the save itself still happens.
TEST (PluginGlobals, TheSaveLockIsAFileOfItsOwnBesideTheSettings)
{
    // What lies at the lock's name before the save: nothing, a symbolic link to a file that does
    // not exist, a hard link to another file, a FIFO, or a folder.
    const std::vector<Planted> cases {
        { "nothing", [] (const juce::File&, const juce::File&) { return true; } },
        { "dangling link", [] (const juce::File& at, const juce::File& elsewhere) { return ::symlink (elsewhere.getFullPathName().toRawUTF8(), at.getFullPathName().toRawUTF8()) == 0; } },
        { "hard link", [] (const juce::File& at, const juce::File& elsewhere) { return elsewhere.create().wasOk() && ::link (elsewhere.getFullPathName().toRawUTF8(), at.getFullPathName().toRawUTF8()) == 0; } },
        { "fifo", [] (const juce::File& at, const juce::File&) { return ::mkfifo (at.getFullPathName().toRawUTF8(), 0600) == 0; } },
        { "folder", [] (const juce::File& at, const juce::File&) { return at.createDirectory().wasOk(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TempFolder temp;
        const auto file = temp.folder.getChildFile ("settings/global.settings");
        const auto lock = PluginSettingsLock::lockFileFor (file);
        ASSERT_EQ (lock, temp.folder.getChildFile ("settings/global.settings.lock"));
        // The settings folder must exist so that something can be planted at the lock's name
        // before any save runs.
        ASSERT_TRUE (lock.getParentDirectory().createDirectory().wasOk());
        const auto elsewhere = temp.folder.getChildFile ("settings/elsewhere");
        ASSERT_TRUE (c.plant (lock, elsewhere));

        // The name the toolkit's inter-process lock gave the same file in the shared folder.
        const RemovedAtEnd shared { juce::File ("/var/tmp/QivLoudnessMeter-settings-" + juce::String::toHexString (file.getFullPathName().hashCode64())) };
        const auto sharedTarget = temp.folder.getChildFile ("made-through-the-shared-folder");
        // If a save opened this name, the link would create sharedTarget inside the temporary
        // folder, which the checks below look for.
        ASSERT_EQ (::symlink (sharedTarget.getFullPathName().toRawUTF8(), shared.file.getFullPathName().toRawUTF8()), 0);

        {
            // Saved inside a scope, so the destructor's closing write also happens before the
            // checks.
            TestGlobals globals (file);
            globals.loadGlobalSettings();
            globals.alpha = "saved";
            globals.saveGlobalSettings();
        }
        EXPECT_EQ (readPropertiesFile (file)["alpha"], "saved");
        EXPECT_FALSE (sharedTarget.exists()) << "a link in the shared folder was followed";
        EXPECT_TRUE (isLink (shared.file));

        struct stat info {};
        ASSERT_EQ (::lstat (lock.getFullPathName().toRawUTF8(), &info), 0);
        // With nothing planted, the save creates an empty regular file that only its owner can
        // read and write.
        if (c.name == "nothing")
        {
            EXPECT_TRUE (S_ISREG (info.st_mode));
            EXPECT_EQ (info.st_mode & 07777, 0600u);
            EXPECT_EQ (info.st_size, 0);
        }
        else if (c.name == "dangling link")
        {
            // The planted link is still a link, and its target was never created through it.
            EXPECT_TRUE (S_ISLNK (info.st_mode));
            EXPECT_FALSE (elsewhere.exists()) << "the link at the lock's name was followed";
        }
    }
}

// One holder at a time, between any two openings (two processes, or two writers of one process);
// a lock file that is no regular file of one link is never locked.
TEST (PluginGlobals, TheSaveLockHasOneHolderAtATime)
{
    TempFolder temp;
    const auto file = temp.folder.getChildFile ("global.settings");
    {
        // The second argument is used as 0 or 50 below; in either case no second lock can be taken
        // while this one is alive.
        const PluginSettingsLock first (file, 0);
        ASSERT_TRUE (first.isHeld());
        // Each temporary lock is destroyed at the end of its statement, so it never blocks the
        // lines after it.
        EXPECT_FALSE (PluginSettingsLock (file, 0).isHeld()) << "a second holder while the first holds it";
        EXPECT_FALSE (PluginSettingsLock (file, 50).isHeld()) << "a second holder after waiting";
    }
    EXPECT_TRUE (PluginSettingsLock (file, 0).isHeld()) << "released when its holder goes";

    const auto linked = temp.folder.getChildFile ("other.settings");
    ASSERT_TRUE (temp.folder.getChildFile ("some file").create().wasOk());
    // Gives the lock file of other.settings a second name, so its link count is two and it must be
    // refused.
    ASSERT_EQ (::link (temp.folder.getChildFile ("some file").getFullPathName().toRawUTF8(),
                       PluginSettingsLock::lockFileFor (linked).getFullPathName().toRawUTF8()),
               0);
    EXPECT_FALSE (PluginSettingsLock (linked, 0).isHeld()) << "a lock file with a second name";
}
