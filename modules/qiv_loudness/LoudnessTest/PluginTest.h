// The framework's own self tests, queued for every product by queueCommonTests: SQLite in memory,
// parameter reset with exclusions, coverage of every host parameter by ranges, clamping and
// reset, the processor state in memory and through a state file, running statistics and
// running extrema, the window pool, the ramp crossfade and the update-feed parser. Each test
// builds what it uses, frees it also when a check fails, and fails by throwing
// std::runtime_error whose text begins with "expected" (the coverage test's two list reports
// begin with "reset coverage test" and "resetParams").
//
// It sits with the product's suites because two of its tests check classes of the product layer
// (the running extrema of the engine's window statistics and the update-feed parser).
#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class PluginPendingFile;
namespace PluginUntrustedFile
{
class FileStream;
}
class PluginTests;
struct sqlite3;

class PluginTest
{
public:
    /** The recurrence and constants of POSIX drand48: 32-bit draws scaled to [0, 1). */
    class TestGenerator
    {
    public:
        explicit TestGenerator (std::uint64_t seed = 0x1234abcd330eull);
        double nextDouble();
        /** Below 1 also after the conversion to float. */
        float nextFloat();

    private:
        std::uint32_t nextBits();
        std::uint64_t state;
    };

    /** A new file in a folder of its own, made in the system's temporary folder, both removed
        with the holder. The folder's name is claimed by making it exclusively, so runs side by
        side never share one, and the file in it keeps the given name. Each is removed while it
        is the one made (the file: or the one replaceBy adopted), the folder while empty; each is
        registered for removal from before it exists until it is gone, so a signal that ends the
        run leaves neither. The file is written through the descriptor it was made with, never
        by its name: a name the ending run removed is not made again. */
    class ScopedTemporaryFile
    {
    public:
        ScopedTemporaryFile (const juce::String& baseName, const juce::String& suffix);
        ~ScopedTemporaryFile();
        ScopedTemporaryFile (const ScopedTemporaryFile&) = delete;
        ScopedTemporaryFile& operator= (const ScopedTemporaryFile&) = delete;

        /** A stream that writes the file from its start; one that failed to open when no file
            was made. */
        std::unique_ptr<PluginUntrustedFile::FileStream> createOutputStream() const;
        /** Replaces what the file holds with the bytes; true when every byte reached it. */
        bool replaceWithData (const void* bytes, std::size_t size) const;
        /** Lets `write` put a new file at the file's name (as every writer commits one, by a
            move over it), then takes what the name holds as the file made here; `write`'s
            answer. */
        bool replaceBy (const std::function<bool (const juce::File&)>& write);

        /** An invalid file when none could be made. */
        juce::File file;

    private:
        juce::File folder;
        int parent = -1, descriptorOfFolder = -1, descriptor = -1;
        std::string folderName, fileName;
        std::uint64_t folderDevice = 0, folderInode = 0, device = 0, inode = 0;
        std::unique_ptr<PluginPendingFile> pendingFolder, pending;
    };

    /** Queues the framework's suites on the runner, in their fixed order. */
    static void queueCommonTests (PluginTests* tests);

    static void runSQLiteTest();
    static void executeSQLiteStatement (sqlite3* database, const char* statement);
    static void runParameterResetExclusionsTest();
    static void runParameterResetCoverageTest();
    static void runCommonAudioProcessorStateTest();
    static void runRunningStatisticsTest();
    static void runWindowPoolTest();
    static void runRampCrossfadeTest();
    static void runUpdateFeedParsingTest();

protected:
    static void queueSQLiteTests (PluginTests* tests);
    static void queueParameterTests (PluginTests* tests);
    static void queueAudioProcessorStateTests (PluginTests* tests);
    static void queueDSPTests (PluginTests* tests);
    static void queueUpdateTests (PluginTests* tests);
};
