// The file check of the built program on broken, hostile and unusual-but-valid audio files
// and on special files and odd names: every run ends within its time limit with the exit code
// and report of its outcome, and leaves its input as it was.
#include "HostileAudioCases.h"
#include "StandaloneTestFixture.h"
#include <common/util/PluginPaths.h>
#include <common/util/PluginShownText.h>

#include <sys/stat.h>
#include <unistd.h>

using qiv::test::StandaloneFixture;

namespace
{
constexpr int timeLimitMs = qiv::test::waitLimitMs;

struct Expected
{
    std::string argument;  ///< the --check-file value, as bytes
    std::string message;   ///< empty: complete
};

/** The content of a regular file; for anything else its kind (a FIFO must not be opened). */
std::string readBytes (const std::string& path)
{
    struct stat info {};
    if (::lstat (path.c_str(), &info) != 0)
        return "<missing>";
    if (! S_ISREG (info.st_mode))
        return "<mode " + std::to_string (info.st_mode) + ">";
    std::string bytes;
    if (auto* in = std::fopen (path.c_str(), "rb"))
    {
        char block[65536];
        for (std::size_t n; (n = std::fread (block, 1, sizeof (block), in)) > 0;)
            bytes.append (block, n);
        std::fclose (in);
    }
    return bytes;
}

void writeBytes (const std::string& path, const qiv::test::Bytes& bytes)
{
    if (auto* out = std::fopen (path.c_str(), "wb"))
    {
        std::fwrite (bytes.data(), 1, bytes.size(), out);
        std::fclose (out);
    }
}
} // namespace

struct HostileAudioFiles : StandaloneFixture
{
    std::string inFolder (const std::string& name) const { return work.folder.getFullPathName().toStdString() + "/" + name; }

    /** Runs one check per input, a few side by side, and checks each outcome. */
    void checkAll (const std::vector<Expected>& inputs)
    {
        constexpr std::size_t batch = 6;
        for (std::size_t first = 0; first < inputs.size(); first += batch)
        {
            std::vector<std::unique_ptr<qiv::test::StandaloneProcess>> running;
            std::vector<std::string> before;
            const auto last = std::min (inputs.size(), first + batch);
            for (std::size_t i = first; i < last; ++i)
            {
                before.push_back (readBytes (inFolder (inputs[i].argument)));
                running.push_back (std::make_unique<qiv::test::StandaloneProcess> (
                    std::vector<std::string> { "--check-file=" + inputs[i].argument, "--check-json=report-" + std::to_string (i) + ".json" },
                    work.folder, home));
            }
            for (std::size_t i = first; i < last; ++i)
            {
                const auto& input = inputs[i];
                SCOPED_TRACE (input.argument);
                const auto outcome = running[i - first]->finish (timeLimitMs);
                ASSERT_TRUE (outcome.exited) << "signal " << outcome.signal << ": " << outcome.err;
                EXPECT_EQ (outcome.exitCode, input.message.empty() ? 0 : 2);
                EXPECT_EQ (outcome.err, "");

                const auto report = juce::JSON::parse (file ("report-" + juce::String ((int) i) + ".json"));
                ASSERT_EQ (report["files"].size(), 1);
                const auto& entry = report["files"][0];
                EXPECT_EQ ((bool) entry["complete"], input.message.empty());
                EXPECT_EQ (entry["result"].toString().toStdString(), input.message.empty() ? "Not evaluated" : input.message);
                const auto path = inFolder (input.argument);
                EXPECT_EQ (entry["file"].toString(), shownText (pathFromBytes (path.data(), path.size())))
                    << "the report names the file by its bytes, as valid UTF-8";
                EXPECT_EQ (readBytes (inFolder (input.argument)), before[i - first]) << "the input is unchanged";
            }
        }
    }
};

TEST_F (HostileAudioFiles, EveryGeneratedCaseEndsInItsOutcome)
{
    std::vector<Expected> inputs;
    for (const auto& c : qiv::test::hostileAudioCases())
    {
        const auto name = c.name + "." + c.extension;
        writeBytes (inFolder (name), c.bytes);
        inputs.push_back ({ name, c.message });
    }
    checkAll (inputs);

    // All of them in one run: each is measured and reported in order, the run fails as a whole.
    std::vector<std::string> arguments { "--check-json=all.json", "--check-csv=all.csv" };
    for (const auto& input : inputs)
        arguments.push_back ("--check-file=" + input.argument);
    const auto outcome = qiv::test::StandaloneProcess (arguments, work.folder, home).finish (qiv::test::longRunLimitMs);
    ASSERT_TRUE (outcome.exited) << outcome.err;
    EXPECT_EQ (outcome.exitCode, 2);
    const auto report = juce::JSON::parse (file ("all.json"));
    ASSERT_EQ (report["files"].size(), (int) inputs.size());
    for (int i = 0; i < (int) inputs.size(); ++i)
        EXPECT_EQ ((bool) report["files"][i]["complete"], inputs[(std::size_t) i].message.empty()) << inputs[(std::size_t) i].argument;
    EXPECT_EQ (juce::StringArray::fromLines (file ("all.csv").loadFileAsString().trimEnd()).size(), (int) inputs.size() + 1);
}

TEST_F (HostileAudioFiles, SpecialFilesFailAtOnceAndAnyNameCanBeChecked)
{
    const auto tone = qiv::test::wavFile (qiv::test::WavFormat(), qiv::test::caseTone (2));
    const std::string cannotRead = "Could not read the audio file.";

    ASSERT_TRUE (file ("folder.wav").createDirectory().wasOk());
    ASSERT_EQ (::mkfifo (inFolder ("fifo.wav").c_str(), 0600), 0);
    ASSERT_EQ (::symlink ("/dev/zero", inFolder ("zero.wav").c_str()), 0);
    writeBytes (inFolder ("caf\xe9.wav"), tone);
    writeBytes (inFolder ("tone.wav "), tone);
    writeBytes (inFolder (" lead.flac.wav"), tone);
    writeBytes (inFolder ("locked.wav"), tone);
    ASSERT_EQ (::chmod (inFolder ("locked.wav").c_str(), 0), 0);

    checkAll ({
        { "folder.wav", cannotRead },
        { "fifo.wav", cannotRead },
        { "zero.wav", cannotRead },
        { "caf\xe9.wav", "" },
        { "tone.wav ", "" },
        { " lead.flac.wav", "" },
        // Without read permission the file cannot be opened; the superuser reads it anyway.
        { "locked.wav", ::geteuid() == 0 ? "" : cannotRead },
    });
    ::chmod (inFolder ("locked.wav").c_str(), 0600);
    ::unlink (inFolder ("caf\xe9.wav").c_str());
}
