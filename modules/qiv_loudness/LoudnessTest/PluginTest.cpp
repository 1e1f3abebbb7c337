/*
 * Self-tests for the shared plugin code that queueCommonTests hands to a PluginTests runner; each
 * test reports failure by throwing std::runtime_error through expect at the first mismatch. The
 * DSP tests push seeded pseudorandom data into running minimum, maximum and sum trackers and
 * compare every step against a direct recomputation, and also check window pool buffers and ramp
 * crossfades. Other tests check parameter clamping, default resets and reset notifications, and
 * round-trip processor state both in memory and through a file. ScopedTemporaryFile gives that
 * round trip a private folder holding one file, tracked by device and inode so the destructor
 * removes only what it made or adopted.
 */
#include <qiv_loudness/LoudnessTest/PluginTest.h>

#include <common/dsp/PluginRampProcessor.h>
#include <common/dsp/PluginRunningStatistics.h>
#include <common/dsp/PluginWindowPool.h>
#include <common/params/PluginParams.h>
#include <common/processor/PluginAudioProcessor.h>
#include <common/processor/PluginStateFile.h>
#include <common/tests/PluginTests.h>
#include <common/util/PluginPaths.h>
#include <common/util/PluginPendingFile.h>
#include <common/util/PluginUntrustedFile.h>
#include <qiv_loudness/engine/LoudnessWindowStats.h>
#include <qiv_loudness/update/LoudnessUpdateFeed.h>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using TestGenerator = PluginTest::TestGenerator;

// Failure is signalled only by exception, so the first failed check ends the test with this
// message.
void expect (bool condition, const std::string& failure)
{
    if (! condition)
        throw std::runtime_error (failure);
}

// The exact comparison comes first so that equal infinities match, since their difference is NaN
// and fails the tolerance test.
bool near (double a, double b, double tolerance) { return a == b || std::abs (a - b) <= tolerance; }

// Window lengths range from the smallest even and odd sizes to several hundred samples; their
// halves (1, 2, 3, 220, 441) are used for the shrink check.
constexpr int statisticsWindows[] = { 2, 4, 7, 441, 882 };
constexpr int statisticsChannels = 3;
constexpr int statisticsSamples = 4411;
// One sample per channel is drawn but never pushed: only indices 0 .. statisticsSteps - 1 reach
// the trackers.
constexpr int statisticsSteps = statisticsSamples - 1;

template <typename Sample, typename Draw>
std::vector<std::vector<Sample>> drawChannels (Draw&& draw)
{
    // Filled channel by channel, so for a given generator state channel 0 gets the first
    // statisticsSamples draws.
    std::vector<std::vector<Sample>> channels (statisticsChannels, std::vector<Sample> (statisticsSamples));
    for (auto& channel : channels)
        for (auto& sample : channel)
            sample = draw();
    return channels;
}

/** Maximum (or minimum) of x[first .. last]. */
float directExtremum (const std::vector<float>& x, int first, int last, bool minimum)
{
    // Requires first <= last with both indices in range; the loop then folds the remaining samples
    // into the first one.
    float result = x[(std::size_t) first];
    for (int i = first + 1; i <= last; ++i)
        result = minimum ? std::min (result, x[(std::size_t) i]) : std::max (result, x[(std::size_t) i]);
    return result;
}

// With minimum set, the tracker is sized for minima and fed with pushMin, otherwise for maxima
// with pushMax; 16384 slots cover the largest window of 882.
void checkRunningExtremum (LoudnessWindowStats& stats, bool minimum, TestGenerator& generator)
{
    if (minimum)
        stats.resizeMin (16384, statisticsChannels);
    else
        stats.resize (16384, statisticsChannels);

    for (const int window : statisticsWindows)
    {
        // Each window length gets fresh data, so the generator advances by 3 × 4411 draws per
        // window.
        const auto x = drawChannels<float> ([&generator] { return generator.nextFloat(); });
        // The second pass reuses the same data after resetWithLength, and is checked against
        // windows starting at index 0 again, so the reset must drop every sample from the first
        // pass.
        for (int pass = 0; pass < 2; ++pass)
        {
            stats.setLength ((std::uint32_t) window);
            stats.resetWithLength ((std::uint32_t) window);
            for (int s = 0; s < statisticsSteps; ++s)
                for (int c = 0; c < statisticsChannels; ++c)
                {
                    const float value = x[(std::size_t) c][(std::size_t) s];
                    if (minimum)
                        stats.pushMin (value, c);
                    else
                        stats.pushMax (value, c);
                    expect (stats.getNewest (c) == value, "expected running extremum to retain its latest sample");
                    // At the start the window is partial: with window 4 and s = 1 the direct range
                    // is 0 .. 1.
                    const float direct = directExtremum (x[(std::size_t) c], std::max (0, s - window + 1), s, minimum);
                    expect (near (stats.getWindowExtremum (c), direct, 0.00001), "expected running extremum to match direct calculation");
                }
        }

        // Shrinking to half must expire all but the newest half samples; with window 7, half is 3
        // and the expected extremum covers indices 4407 .. 4409.
        const int half = window / 2;
        stats.setLength ((std::uint32_t) half);
        std::array<float, statisticsChannels> kept {};
        for (int c = 0; c < statisticsChannels; ++c)
        {
            const float direct = directExtremum (x[(std::size_t) c], statisticsSteps - half, statisticsSteps - 1, minimum);
            kept[(std::size_t) c] = stats.getWindowExtremum (c);
            expect (near (kept[(std::size_t) c], direct, 0.00001), "expected shrinking a running extremum to expire old samples");
        }
        // Growing back must not bring expired samples back: the extremum has to stay at the value
        // kept after the shrink.
        stats.setLength ((std::uint32_t) window);
        for (int c = 0; c < statisticsChannels; ++c)
            expect (near (stats.getWindowExtremum (c), kept[(std::size_t) c], 0.00001),
                    "expected growing a running extremum to preserve retained samples");
    }
}

/** Every host parameter's normalised value, in host order. */
std::vector<float> hostValues (juce::AudioProcessor& processor)
{
    // Values follow getParameters() order, which is what lets callers compare them by position.
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());
    return values;
}

bool restoresValues (juce::AudioProcessor& processor, const std::vector<float>& expected)
{
    const auto values = hostValues (processor);
    if (values.size() != expected.size())
        return false;
    for (std::size_t k = 0; k < values.size(); ++k)
        if (! (std::abs (values[k] - expected[k]) < 0.00001f))
            return false;
    return true;
}

//==============================================================================
/** Records which parameters a reset told its listeners about. */
struct ResetCoverageListener : PluginParamsListener
{
    // One flag per parameter index of each kind, set when the listener hears a change for that
    // index.
    std::array<bool, PLUGIN_PARAM_FLOAT_COUNT> floats {};
    std::array<bool, PLUGIN_PARAM_INT_COUNT> ints {};
    std::array<bool, PLUGIN_PARAM_BOOL_COUNT> bools {};

    void paramFloatChanged (PluginParamFloat index, float, float, int) override { mark (floats, index); }
    void paramIntChanged (PluginParamInt index, int, int, int) override { mark (ints, index); }
    void paramBoolChanged (PluginParamBool index, bool, bool, int) override { mark (bools, index); }

    template <std::size_t size>
    static void mark (std::array<bool, size>& flags, int index)
    {
        // Indices outside the array are ignored rather than written.
        if (index >= 0 && index < (int) size)
            flags[(std::size_t) index] = true;
    }
};

// Adds the listener for the lifetime of this object and removes it on destruction; copying is
// deleted so removal happens exactly once.
struct ScopedListener
{
    ScopedListener (PluginParams& p, PluginParamsListener& l) : params (p), listener (l) { params.addListener (&listener); }
    ~ScopedListener() { params.removeListener (&listener); }
    ScopedListener (const ScopedListener&) = delete;
    ScopedListener& operator= (const ScopedListener&) = delete;

    PluginParams& params;
    PluginParamsListener& listener;
};

/** heading + count + what, then one indented line per name. */
std::string listReport (const std::string& heading, const std::vector<std::string>& names, const std::string& what)
{
    // For heading "x ", names {a, b} and what " y:" the result is "x 2 y:" followed by the lines "
    // a" and "  b".
    auto text = heading + std::to_string (names.size()) + what;
    for (const auto& name : names)
        text += "\n  " + name;
    return text;
}
} // namespace

//==============================================================================
PluginTest::TestGenerator::TestGenerator (std::uint64_t seed) : state (seed) {}

// The 32-bit value divided by 2^32 lies in [0, 1); the largest result is (2^32 - 1) / 2^32.
double PluginTest::TestGenerator::nextDouble() { return (double) nextBits() / 4294967296.0; }

float PluginTest::TestGenerator::nextFloat()
{
    // Converting a large 32-bit value to float can round up to exactly 1.0f, so the clamp below
    // keeps every result under 1.
    const float value = (float) nextBits() * (1.0f / 4294967296.0f);
    return std::min (value, 0.99999988f);
}

std::uint32_t PluginTest::TestGenerator::nextBits()
{
    // A 48-bit linear congruential step; the mask keeps the state within 48 bits and the returned
    // value is its top 32 bits.
    state = (state * 25214903917ull + 11ull) & ((1ull << 48) - 1);
    return (std::uint32_t) (state >> 16);
}

PluginTest::ScopedTemporaryFile::ScopedTemporaryFile (const juce::String& baseName, const juce::String& suffix)
{
    // The temporary directory is opened once as a path descriptor, and every later lookup,
    // creation and removal is made relative to that descriptor.
    const auto temporaries = juce::File::getSpecialLocation (juce::File::tempDirectory);
    // Held: the folder is made, and removed, in it wherever its path leads later.
    parent = ::open (systemPath (temporaries.getFullPathName()).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // sizeof counts the terminating zero, so nextInt (sizeof - 1) only picks among the 62 letters
    // and digits.
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    juce::Random random;
    // The loop ends as soon as a folder has been opened, after 1000 attempts, or at once if the
    // temporary directory could not be opened.
    for (int attempt = 0; parent >= 0 && attempt < 1000 && descriptorOfFolder < 0; ++attempt)
    {
        auto name = systemPath (baseName) + "-";
        for (int i = 0; i < 8; ++i)
            name += alphabet[random.nextInt ((int) sizeof (alphabet) - 1)];
        // A name in use is another's: it is neither registered nor taken.
        struct stat existing {};
        // AT_SYMLINK_NOFOLLOW makes a dangling symbolic link count as an existing name too.
        if (::fstatat (parent, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        const auto candidate = temporaries.getChildFile (pathFromBytes (name.data(), name.size()));
        // The registration exists before mkdirat runs and only receives the folder's identity
        // through made() once fstat has succeeded.
        auto registration = std::make_unique<PluginPendingFile> (parent, candidate, PluginPendingFile::Kind::folder);
        // Mode 0700 limits the folder to the current user; EEXIST means another process took the
        // name between fstatat and here.
        if (::mkdirat (parent, name.c_str(), 0700) != 0)
        {
            if (errno == EEXIST)
                continue; // a name that was not made here is given up as it is
            return;
        }
        // The folder is reopened with O_NOFOLLOW and its device and inode recorded, so later
        // removal can check it is still the folder made here.
        const int fd = ::openat (parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat made {};
        if (fd < 0 || ::fstat (fd, &made) != 0)
        {
            if (fd >= 0)
                ::close (fd);
            ::unlinkat (parent, name.c_str(), AT_REMOVEDIR);
            return;
        }
        descriptorOfFolder = fd;
        folderDevice = (std::uint64_t) made.st_dev;
        folderInode = (std::uint64_t) made.st_ino;
        registration->made (folderDevice, folderInode);
        folder = candidate;
        folderName = name;
        pendingFolder = std::move (registration);
    }
    // On any failure the members keep their defaults: folder and file stay empty juce::File
    // values, which is how the destructor and replaceBy tell that nothing was made.
    if (descriptorOfFolder < 0)
        return;

    const auto name = systemPath (baseName + suffix);
    const auto candidate = folder.getChildFile (baseName + suffix);
    auto registration = std::make_unique<PluginPendingFile> (descriptorOfFolder, candidate, PluginPendingFile::Kind::file);
    // O_EXCL with O_NOFOLLOW makes creation fail rather than open an existing entry or follow a
    // link; mode 0600 keeps the file private.
    const int fd = ::openat (descriptorOfFolder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat made {};
    if (fd < 0 || ::fstat (fd, &made) != 0)
    {
        // The file is unlinked only when this call opened it; when openat itself failed nothing
        // was created here, so nothing is removed.
        if (fd >= 0)
        {
            ::close (fd);
            ::unlinkat (descriptorOfFolder, name.c_str(), 0);
        }
        return;
    }
    // The open descriptor is kept and later backs createOutputStream.
    descriptor = fd;
    device = (std::uint64_t) made.st_dev;
    inode = (std::uint64_t) made.st_ino;
    registration->made (device, inode);
    file = candidate;
    fileName = name;
    pending = std::move (registration);
}

// Removal runs while descriptorOfFolder and parent are still open, since both removals address
// their entries relative to them; those descriptors are closed last.
PluginTest::ScopedTemporaryFile::~ScopedTemporaryFile()
{
    if (descriptor >= 0)
        ::close (descriptor);
    // Each removed while it is the one made here, or the file replaceBy adopted (a name another
    // put in its place is theirs); the folder only while empty.
    if (file != juce::File())
        PluginPendingFile::removeIfMade (descriptorOfFolder, fileName.c_str(), PluginPendingFile::Kind::file, device, inode);
    pending.reset();
    if (folder != juce::File())
        PluginPendingFile::removeIfMade (parent, folderName.c_str(), PluginPendingFile::Kind::folder, folderDevice, folderInode);
    pendingFolder.reset();
    for (const int fd : { descriptorOfFolder, parent })
        if (fd >= 0)
            ::close (fd);
}

bool PluginTest::ScopedTemporaryFile::replaceBy (const std::function<bool (const juce::File&)>& write)
{
    // Returns false without calling write when the file was never created.
    if (pending == nullptr)
        return false;
    // Made again: a signal's removal waits for the new file's identity, and none comes between.
    pending->remaking();
    // The result of write is returned as is, whether or not a replacement file is found
    // afterwards.
    const bool written = write (file);
    // The folder is this run's alone: a regular file at the name is the one `write` put there.
    const int fd = ::openat (descriptorOfFolder, fileName.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat now {};
    if (fd >= 0 && ::fstat (fd, &now) == 0 && S_ISREG (now.st_mode))
    {
        ::close (descriptor);
        descriptor = fd;
        device = (std::uint64_t) now.st_dev;
        inode = (std::uint64_t) now.st_ino;
    }
    else if (fd >= 0)
        ::close (fd);
    // Called in both branches, so the registration always gets an identity back: the new file's,
    // or the previous one when nothing usable was found.
    pending->made (device, inode);
    return written;
}

std::unique_ptr<PluginUntrustedFile::FileStream> PluginTest::ScopedTemporaryFile::createOutputStream() const
{
    // The stream writes through the descriptor held since construction or the last replaceBy, not
    // through the file path.
    return std::make_unique<PluginUntrustedFile::FileStream> (descriptor);
}

bool PluginTest::ScopedTemporaryFile::replaceWithData (const void* bytes, std::size_t size) const
{
    const auto stream = createOutputStream();
    // Short-circuits: nothing is written if the stream did not open, and complete() runs only
    // after a successful write.
    return stream->openedOk() && stream->write (bytes, size) && stream->complete();
}

//==============================================================================
void PluginTest::queueCommonTests (PluginTests* tests)
{
    // Each queue function only registers its tests; nothing runs here.
    queueSQLiteTests (tests);
    queueParameterTests (tests);
    queueAudioProcessorStateTests (tests);
    queueDSPTests (tests);
    queueUpdateTests (tests);
}

void PluginTest::queueSQLiteTests (PluginTests* tests)
{
    tests->queueTest ("SQLite test", "SQLite", [] { runSQLiteTest(); }, true);
}

void PluginTest::queueParameterTests (PluginTests* tests)
{
    tests->queueTest ("Qiv Common", "Common parameter reset exclusions", [] { runParameterResetExclusionsTest(); });
    tests->queueTest ("Qiv Common", "Common registered parameter reset coverage", [] { runParameterResetCoverageTest(); });
}

void PluginTest::queueAudioProcessorStateTests (PluginTests* tests)
{
    tests->queueTest ("Qiv Common", "Common audio processor state", [] { runCommonAudioProcessorStateTest(); });
}

void PluginTest::queueDSPTests (PluginTests* tests)
{
    tests->queueTest ("Qiv Common", "Common running statistics", [] { runRunningStatisticsTest(); });
    tests->queueTest ("Qiv Common", "Common plugin window pool", [] { runWindowPoolTest(); });
    tests->queueTest ("Qiv Common", "Common ramp crossfade", [] { runRampCrossfadeTest(); });
}

void PluginTest::queueUpdateTests (PluginTests* tests)
{
    tests->queueTest ("Qiv Common", "Common update feed parsing", [] { runUpdateFeedParsingTest(); });
}

//==============================================================================
void PluginTest::executeSQLiteStatement (sqlite3* database, const char* statement)
{
    // sqlite3_exec allocates the message only on error; it is copied before sqlite3_free, and an
    // empty text stands in when there is none.
    char* error = nullptr;
    const int result = sqlite3_exec (database, statement, nullptr, nullptr, &error);
    const std::string message = error != nullptr ? error : "";
    sqlite3_free (error);
    expect (result == SQLITE_OK, "expected SQLite statement to execute: " + message);
}

void PluginTest::runSQLiteTest()
{
    sqlite3* opened = nullptr;
    const int openResult = sqlite3_open_v2 (":memory:", &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Ownership is taken before the result is checked, so a handle returned alongside an error is
    // still closed.
    const std::unique_ptr<sqlite3, int (*) (sqlite3*)> database (opened, sqlite3_close);
    expect (openResult == SQLITE_OK, "expected SQLite in-memory database to open");
    expect (database != nullptr, "expected SQLite database handle to be populated");

    // The table's integer primary key makes the single inserted row id 1, which the select below
    // relies on.
    executeSQLiteStatement (database.get(), "create table plugin_test (id integer primary key, name text not null)");
    executeSQLiteStatement (database.get(), "insert into plugin_test (name) values ('qiv')");

    sqlite3_stmt* prepared = nullptr;
    const int prepareResult = sqlite3_prepare_v2 (database.get(), "select name from plugin_test where id = 1", -1, &prepared, nullptr);
    // Declared after the database, so the statement is finalised before the connection is closed.
    const std::unique_ptr<sqlite3_stmt, int (*) (sqlite3_stmt*)> statement (prepared, sqlite3_finalize);
    expect (prepareResult == SQLITE_OK, "expected SQLite select statement to prepare");

    // Exactly one row is expected: the first step yields it and the second must report the end.
    expect (sqlite3_step (statement.get()) == SQLITE_ROW, "expected SQLite row to be returned");
    const auto* text = sqlite3_column_text (statement.get(), 0);
    expect (text != nullptr, "expected SQLite text column to be populated");
    expect (std::string (reinterpret_cast<const char*> (text)) == "qiv", "expected SQLite text column to round-trip");
    expect (sqlite3_step (statement.get()) == SQLITE_DONE, "expected SQLite result set to be exhausted");
}

//==============================================================================
void PluginTest::runParameterResetExclusionsTest()
{
    PluginParams params;
    // Starts from default values so the values read next are the baseline that the exclusion reset
    // should restore.
    params.resetExcept (true, true, 1, nullptr);

    // Shifts a value by one towards the other side of zero: 0.3 becomes -0.7 and 0 becomes 1.
    const auto moved = [] (float value) { return value > 0.0f ? value - 1.0f : value + 1.0f; };
    const float r = params.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_R);
    const float g = params.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_G);
    const float movedR = moved (r);
    params.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_R, movedR, 1);
    params.setFloat (PLUGIN_PARAM_FLOAT_SOURCE_G, moved (g), 1);

    // The predicate excludes only SOURCE_R, so that value must survive while SOURCE_G returns to
    // its value from the first reset.
    params.resetExcept (true, false, 1, [] (int kind, int index) { return kind == kindFloat && index == PLUGIN_PARAM_FLOAT_SOURCE_R; });

    expect (params.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_R) == movedR, "expected reset exclusions to preserve excluded parameters");
    expect (params.getFloat (PLUGIN_PARAM_FLOAT_SOURCE_G) == g, "expected reset exclusions not to suppress other parameters");
}

void PluginTest::runParameterResetCoverageTest()
{
    const auto processor = PluginAudioProcessor::createGeneric();
    auto& params = processor->getParams();
    // Every parameter starts at its default, so the values read in the loops below are the
    // defaults.
    params.reset (true, true, 1);

    std::array<bool, PLUGIN_PARAM_FLOAT_COUNT> dirtyFloats {};
    std::array<bool, PLUGIN_PARAM_INT_COUNT> dirtyInts {};
    std::array<bool, PLUGIN_PARAM_BOOL_COUNT> dirtyBools {};
    int dirtied = 0;
    std::vector<std::string> notDirtied;
    /** After the attempt to move a parameter away from its default. */
    const auto recordDirtying = [&dirtied, &notDirtied] (bool moved, bool& dirtyFlag, std::string name) {
        if (moved)
        {
            dirtyFlag = true;
            ++dirtied;
        }
        else
        {
            notDirtied.push_back (std::move (name));
        }
    };

    // Parameters without a registered host parameter are skipped and are neither dirtied nor
    // listed.
    for (int i = 0; i < PLUGIN_PARAM_FLOAT_COUNT; ++i)
    {
        if (! processor->hasFloatParameter (i))
            continue;
        const auto index = (PluginParamFloat) i;
        const std::string id = PluginParams::getFloatParamId (i);
        const float defaultValue = params.getFloat (index);
        const auto& range = processor->floatParameters[(std::size_t) i]->getNormalisableRange();
        // Each mirrored clamp must be enabled and match the host range within 0.001 in start, end
        // and interval.
        const auto& clamp = params.floatClamps[(std::size_t) i];
        expect (clamp.enabled, "expected mirrored float range for " + id);
        expect (near (clamp.min, range.start, 0.001) && near (clamp.max, range.end, 0.001) && near (clamp.interval, range.interval, 0.001),
                "expected matching float range for " + id);
        // Non-finite or empty ranges cannot be probed, so they are skipped without being recorded
        // as failures.
        if (! (std::isfinite (clamp.min) && std::isfinite (clamp.max) && clamp.min < clamp.max))
            continue;
        // Probes one span outside each end: with a range of 0 .. 10, setting -10 must give 0 and
        // 20 must give 10.
        const float span = clamp.max - clamp.min;
        params.setFloat (index, clamp.min - span, 1);
        expect (near (params.getFloat (index), clamp.min, 0.001), "expected lower float clamping for " + id);
        params.setFloat (index, clamp.max + span, 1);
        expect (near (params.getFloat (index), clamp.max, 0.001), "expected upper float clamping for " + id);
        // The value is moved to whichever end is not the default, so a default at the minimum is
        // dirtied with the maximum.
        params.setFloat (index, near (clamp.min, defaultValue, 0.001) ? clamp.max : clamp.min, 1);
        recordDirtying (! near (params.getFloat (index), defaultValue, 0.001), dirtyFloats[(std::size_t) i], "float " + id);
    }

    for (int i = 0; i < PLUGIN_PARAM_INT_COUNT; ++i)
    {
        if (! processor->hasIntParameter (i))
            continue;
        const auto index = (PluginParamInt) i;
        const std::string id = PluginParams::getIntParamId (i);
        const int defaultValue = params.getInt (index);
        const auto& range = processor->intParameters[(std::size_t) i]->getNormalisableRange();
        const int lo = (int) range.start;
        // A reversed host range collapses to a single value, and such parameters are skipped by
        // the check below.
        const int hi = std::max (lo, (int) range.end);
        const auto& clamp = params.intClamps[(std::size_t) i];
        expect (clamp.enabled, "expected mirrored int range for " + id);
        expect (clamp.min == lo && clamp.max == hi, "expected matching int range for " + id);
        if (clamp.max <= clamp.min)
            continue;
        // The probes one past each end are skipped at INT_MIN and INT_MAX, where the subtraction
        // or addition would overflow.
        if (clamp.min != INT_MIN)
        {
            params.setInt (index, clamp.min - 1, 1);
            expect (params.getInt (index) == clamp.min, "expected lower int clamping for " + id);
        }
        if (clamp.max != INT_MAX)
        {
            params.setInt (index, clamp.max + 1, 1);
            expect (params.getInt (index) == clamp.max, "expected upper int clamping for " + id);
        }
        params.setInt (index, clamp.min == defaultValue ? clamp.max : clamp.min, 1);
        recordDirtying (params.getInt (index) != defaultValue, dirtyInts[(std::size_t) i], "int " + id);
    }

    for (int i = 0; i < PLUGIN_PARAM_BOOL_COUNT; ++i)
    {
        if (! processor->hasBoolParameter (i))
            continue;
        const auto index = (PluginParamBool) i;
        const std::string id = PluginParams::getBoolParamId (i);
        const bool defaultValue = params.getBool (index);
        auto& clamp = params.boolClamps[(std::size_t) i];
        expect (clamp.enabled, "expected mirrored bool range for " + id);
        expect (clamp.min == 0 && clamp.max == 1, "expected standard bool range for " + id);
        // The clamp is narrowed to {1, 1} so that setting false must come back true, then restored
        // before the check so a failure leaves the standard range in place.
        clamp = { 1, 1, clamp.enabled };
        params.setBool (index, false, 1);
        const bool forced = params.getBool (index);
        clamp = { 0, 1, clamp.enabled };
        expect (forced, "expected bool clamping for " + id);
        // A bool has only two values, so setting the opposite of the default always targets a
        // change.
        params.setBool (index, ! defaultValue, 1);
        recordDirtying (params.getBool (index) != defaultValue, dirtyBools[(std::size_t) i], "bool " + id);
    }

    // The whole test fails if any registered parameter could not be moved from its default, and
    // lists them all.
    expect (dirtied > 0, "expected at least one registered parameter to be dirtied");
    if (! notDirtied.empty())
        throw std::runtime_error (listReport ("reset coverage test could not dirty ", notDirtied, " registered parameter(s):"));

    ResetCoverageListener listener;
    {
        // The listener is removed when this block ends, before its flags are read.
        const ScopedListener registration (params, listener);
        params.reset (true, true, 1);
    }

    // Only parameters dirtied above are required to have produced a change notice during the
    // reset.
    std::vector<std::string> notReset;
    for (int i = 0; i < PLUGIN_PARAM_FLOAT_COUNT; ++i)
        if (dirtyFloats[(std::size_t) i] && ! listener.floats[(std::size_t) i])
            notReset.push_back (std::string ("float ") + PluginParams::getFloatParamId (i));
    for (int i = 0; i < PLUGIN_PARAM_INT_COUNT; ++i)
        if (dirtyInts[(std::size_t) i] && ! listener.ints[(std::size_t) i])
            notReset.push_back (std::string ("int ") + PluginParams::getIntParamId (i));
    for (int i = 0; i < PLUGIN_PARAM_BOOL_COUNT; ++i)
        if (dirtyBools[(std::size_t) i] && ! listener.bools[(std::size_t) i])
            notReset.push_back (std::string ("bool ") + PluginParams::getBoolParamId (i));
    if (! notReset.empty())
        throw std::runtime_error (listReport ("resetParams did not reset ", notReset, " dirty registered parameter(s):"));
}

//==============================================================================
void PluginTest::runCommonAudioProcessorStateTest()
{
    const auto first = PluginAudioProcessor::createGeneric();
    juce::MemoryBlock state;
    // The state blob and the host values are captured before any probing, so both describe the
    // defaults.
    first->getStateInformation (state);
    const auto saved = hostValues (*first);

    int changed = 0;
    const auto& parameters = first->getParameters();
    for (int k = 0; k < parameters.size(); ++k)
    {
        auto* parameter = parameters[k];
        const float before = saved[(std::size_t) k];
        // Each value is pushed to the far end of the normalised range: below 0.5 goes to 1,
        // otherwise to 0.
        parameter->setValueNotifyingHost (before < 0.5f ? 1.0f : 0.0f);
        if (std::abs (parameter->getValue() - before) > 0.000001f)
            ++changed;
    }
    // At least one parameter must actually move, or the restore checks below would pass without
    // testing anything.
    expect (changed > 0, "expected generic processor parameters to accept probe values");

    first->setStateInformation (state.getData(), (int) state.getSize());
    expect (restoresValues (*first, saved), "expected in-memory processor state to restore every registered parameter");

    ScopedTemporaryFile stateFile ("qiv-common-audio-processor-state", ".preset");
    // The file is written through replaceBy, so a save that replaces the file is still tracked for
    // removal.
    expect (stateFile.replaceBy ([&first] (const juce::File& file) { return PluginStateFile::saveProcessorState (*first, file).wasOk(); }),
            "expected processor state file save to succeed");
    juce::MemoryBlock blob;
    expect (readStateFile (stateFile.file, blob).wasOk(), "expected processor state file read to succeed");
    expect (blob.getSize() > 0, "expected processor state file to contain a state blob");

    // A fresh processor confirms that the file alone restores the values, independent of the first
    // processor's memory.
    const auto second = PluginAudioProcessor::createGeneric();
    expect (PluginStateFile::loadProcessorState (*second, stateFile.file).wasOk(), "expected processor state file load to succeed");
    expect (second->getParameters().size() == parameters.size(), "expected reloaded processor to register the same parameter count");
    expect (restoresValues (*second, saved), "expected file-backed processor state to restore every registered parameter");
}

//==============================================================================
void PluginTest::runRunningStatisticsTest()
{
    // Both extremum checks and the sum check draw from one generator in sequence, so their data
    // depends on this order.
    TestGenerator generator;
    {
        LoudnessWindowStats maximum;
        checkRunningExtremum (maximum, false, generator);
    }
    {
        LoudnessWindowStats minimum;
        checkRunningExtremum (minimum, true, generator);
    }

    for (const int window : statisticsWindows)
    {
        PluginRunningStatistics statistics;
        statistics.prepare (window, statisticsChannels);
        const auto x = drawChannels<double> ([&generator] { return generator.nextDouble(); });
        for (int pass = 0; pass < 2; ++pass)
        {
            for (int s = 0; s < statisticsSteps; ++s)
                for (int c = 0; c < statisticsChannels; ++c)
                {
                    const auto& channel = x[(std::size_t) c];
                    // Pushing to one channel must not affect the others: each channel's sum is
                    // checked against its own samples after every push.
                    statistics.push (channel[(std::size_t) s], c);
                    double direct = 0.0;
                    for (int i = std::max (0, s - window + 1); i <= s; ++i)
                        direct += channel[(std::size_t) i];
                    expect (std::abs (statistics.getWindowSum (c) - direct) < 0.00001 || statistics.getWindowSum (c) == direct,
                            "expected running sum to match direct calculation");
                }
            // The second pass is checked against sums that start empty, so the test relies on
            // advance (0) leaving no earlier samples in the window.
            statistics.advance (0);
        }
    }
}

//==============================================================================
void PluginTest::runWindowPoolTest()
{
    // Covers each combination of window interval, block size, window count and channel count, 72
    // configurations in all.
    for (const int interval : { 128, 256 })
        for (const int blockSize : { 1, 2, 3, 7 })
            for (const int windowCount : { 5, 10, 16 })
                for (const int channelCount : { 1, 2, 3 })
                {
                    const auto context = "interval=" + std::to_string (interval) + ", blockSize=" + std::to_string (blockSize)
                                       + ", windowCount=" + std::to_string (windowCount) + ", channelCount=" + std::to_string (channelCount);
                    PluginWindowPool pool;
                    pool.prepare (interval, blockSize, windowCount, channelCount);

                    std::vector<std::vector<float*>> windows ((std::size_t) windowCount, std::vector<float*> ((std::size_t) channelCount));
                    std::vector<float> block ((std::size_t) blockSize);
                    for (int w = 0; w < windowCount; ++w)
                    {
                        // Every sample of block w holds the value w, so each sample shows which
                        // block it came from.
                        std::fill (block.begin(), block.end(), (float) w);
                        for (int c = 0; c < channelCount; ++c)
                        {
                            auto& channel = pool.getChannel (c);
                            channel.pushBlock (block.data(), blockSize);
                            // A window is taken after every block and all of them are held until
                            // the checks below, so each must be its own buffer.
                            windows[(std::size_t) w][(std::size_t) c] = channel.takeWindow();
                        }
                    }

                    for (int w = 0; w < windowCount; ++w)
                        for (int c = 0; c < channelCount; ++c)
                        {
                            const float* window = windows[(std::size_t) w][(std::size_t) c];
                            expect (window != nullptr, "expected window allocation: " + context);
                            expect (reinterpret_cast<std::uintptr_t> (window) % 32 == 0, "expected aligned window allocation: " + context);
                            for (int j = 0; j < interval; ++j)
                            {
                                // k is the absolute sample index behind window sample j. With
                                // interval 128, blockSize 3 and w = 4, j = 127 gives k = 14 (block
                                // 4) and j = 124 gives k = 11 (block 3); negative k falls before
                                // the first block and must read zero.
                                const int k = (w + 1) * blockSize - interval + j;
                                const float expected = k < 0 ? 0.0f : (float) (k / blockSize);
                                expect (window[j] == expected, "expected isolated window samples: " + context);
                            }
                            // Each window is handed back to the channel it came from, only after
                            // it has been checked.
                            pool.getChannel (c).giveBack (window);
                        }
                }
}

//==============================================================================
void PluginTest::runRampCrossfadeTest()
{
    for (const int count : { 44, 32, 16384 })
    {
        // With from all zeros and to all ones, each output sample equals the mix ratio applied to
        // it.
        const std::vector<float> from ((std::size_t) count, 0.0f), to ((std::size_t) count, 1.0f);
        std::vector<float> out ((std::size_t) count, 0.0f);
        const PluginRampProcessor::Buffers buffers { out.data(), from.data(), to.data() };

        for (const float ratio : { 0.0f, 0.5f, 1.0f })
        {
            // With a zero increment and start equal to target, the returned ratio and every sample
            // must equal that ratio.
            expect (PluginRampProcessor::crossfade (count, buffers, ratio, ratio, 0.0f) == ratio, "expected constant crossfade ratio");
            expect (std::all_of (out.begin(), out.end(), [ratio] (float sample) { return sample == ratio; }), "expected constant crossfade samples");
        }

        const float step = 1.0f / (float) count;
        for (const float increment : { step, 2.0f * step, step / 2.0f, -step, -2.0f * step })
        {
            // Rising ramps start at 0 and falling ones at 1. With count 44 and increment 2/44 the
            // target clamps to 1; with increment 1/88 it is 0.5.
            const float start = increment < 0.0f ? 1.0f : 0.0f;
            const float target = std::clamp ((float) count * increment + start, 0.0f, 1.0f);
            const float reached = PluginRampProcessor::crossfade (count, buffers, start, target, increment);
            expect (near (reached, target, 0.000001), "expected crossfade to reach its target ratio");
            for (int i = 0; i < count; ++i)
            {
                // The first sample already carries one increment, and once the ramp meets its
                // target it stays there; with increment 2/44 sample 21 reaches 1.
                float expected = (float) (i + 1) * increment + start;
                if (increment > 0.0f ? expected >= target : expected <= target)
                    expected = target;
                expected = std::clamp (expected, 0.0f, 1.0f);
                expect (near (out[(std::size_t) i], expected, 0.000001), "expected crossfade samples to follow the requested ramp");
            }
        }
    }
}

//==============================================================================
void PluginTest::runUpdateFeedParsingTest()
{
    const juce::String download = "https://updates.example.org/download/sample-product-1.2.3.zip";
    // The second project has a numeric name, so a correct parser keeps only the first entry.
    const auto feed = R"({"projects":[{"name":"Sample Product","version":"1.2.3","download":")" + download
                    + R"("},{"name":42,"version":"ignored","download":")" + download + R"("}]})";

    const auto parsed = LoudnessUpdateFeed::parseUpdateFeed (feed);
    expect (parsed.error.isEmpty(), "expected a valid update feed to parse");
    expect (parsed.entries.size() == 1, "expected malformed update entries to be ignored");
    const auto& entry = parsed.entries.front();
    expect (entry.name == "Sample Product", "expected the update product name to be retained");
    expect (entry.version == "1.2.3", "expected the update version to be retained");
    expect (entry.download == download, "expected the update download URL to be retained");

    // Text that is not JSON, and a JSON object without a project list, must both produce an error.
    expect (LoudnessUpdateFeed::parseUpdateFeed ("not json").error.isNotEmpty(), "expected invalid update JSON to fail");
    expect (LoudnessUpdateFeed::parseUpdateFeed ("{}").error.isNotEmpty(), "expected an update feed without a product list to fail");
}
