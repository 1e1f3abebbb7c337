#include <qiv_loudness/filecheck/LoudnessFileCheckCli.h>

#include "TempFolder.h"
#include "TestAudioFiles.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <unistd.h>

namespace
{
/** A temporary working folder with generated WAV files; the run sees it as its working directory. */
struct CliFixture : ::testing::Test
{
    juce::File dir;
    juce::File previousCwd;

    void SetUp() override
    {
        previousCwd = juce::File::getCurrentWorkingDirectory();
        dir = qiv::test::makeUniqueTempFolder ("qiv-cli");
        ASSERT_TRUE (dir.isDirectory());
        dir.setAsCurrentWorkingDirectory();
    }

    void TearDown() override
    {
        previousCwd.setAsCurrentWorkingDirectory();
        dir.deleteRecursively();
    }

    juce::File writeWav (const juce::String& name, int channels, double seconds = 2.0, double dbfs = -20.0)
    {
        const auto file = dir.getChildFile (name);
        file.getParentDirectory().createDirectory();
        const auto samples = qiv::test::makeSine (channels, 48000.0, 1000.0, seconds, std::vector<double> ((std::size_t) channels, dbfs));
        EXPECT_TRUE (qiv::test::writeAudioFile (file, qiv::test::toBuffer (samples, channels), 48000.0));
        return file;
    }

    struct Outcome
    {
        bool claimed;
        int exitCode;
        std::string out, err;
    };

    static Outcome run (const juce::StringArray& args)
    {
        std::ostringstream out, err;
        auto* oldOut = std::cout.rdbuf (out.rdbuf());
        auto* oldErr = std::cerr.rdbuf (err.rdbuf());
        int exitCode = -1;
        const bool claimed = LoudnessFileCheckCli::handleCommandLine (juce::ArgumentList ("qiv", args), exitCode);
        std::cout.rdbuf (oldOut);
        std::cerr.rdbuf (oldErr);
        return { claimed, exitCode, out.str(), err.str() };
    }
};
} // namespace

TEST_F (CliFixture, NotClaimedWithoutCheckOptions)
{
    const auto outcome = run ({ "--help-me", "--check-target=spotify" });
    EXPECT_FALSE (outcome.claimed);
    EXPECT_EQ (outcome.exitCode, -1);
}

TEST_F (CliFixture, MeasureOnlyPrintsJsonAndSucceeds)
{
    writeWav ("a.wav", 2);
    const auto outcome = run ({ "--check-file=a.wav", "--check-file=a.wav" }); // repeated: measured once
    ASSERT_TRUE (outcome.claimed);
    EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
    EXPECT_TRUE (outcome.err.empty());
    const auto json = juce::JSON::parse (juce::String (outcome.out));
    EXPECT_EQ (json["profile"].toString(), "measure-only");
    ASSERT_EQ (json["files"].size(), 1);
    EXPECT_TRUE ((bool) json["files"][0]["complete"]);
}

TEST_F (CliFixture, InvalidInputStopsBeforeMeasuring)
{
    writeWav ("a.wav", 2);
    dir.getChildFile ("object.json").replaceWithText ("{\"a.wav\": 1}");
    dir.getChildFile ("number.json").replaceWithText ("[\"a.wav\", 3]");
    dir.getChildFile ("blank.json").replaceWithText ("[\"   \"]");
    dir.getChildFile ("empty.json").replaceWithText ("[]");

    struct Case
    {
        juce::StringArray args;
        const char* message;
    };
    const juce::String inputsMessage = "--check-inputs requires a nonempty JSON array of file paths.\n";
    const Case cases[] = {
        { { "--check-inputs=object.json" }, inputsMessage.toRawUTF8() },
        { { "--check-inputs=number.json" }, inputsMessage.toRawUTF8() },
        { { "--check-inputs=blank.json" }, inputsMessage.toRawUTF8() },
        { { "--check-inputs=empty.json" }, inputsMessage.toRawUTF8() },
        { { "--check-inputs=missing.json" }, inputsMessage.toRawUTF8() },
        { { "--check-file=a.wav", "--check-target=Spotify" }, "Unknown file-check target: Spotify\n" },
        { { "--check-file=a.wav", "--check-target=custom" }, "Unknown file-check target: custom\n" },
        { { "--check-file" }, "No input files were supplied.\n" },
        // An empty path among others names no file: the reports would leave it out unnoticed.
        { { "--check-file=", "--check-file=a.wav" }, "--check-file requires a file path; an empty one names no file.\n" },
        { { "--check-file=a.wav", "--check-file" }, "--check-file requires a file path; an empty one names no file.\n" },
        { { "--check-file=a.wav", "--check-json=./sub/../a.wav" }, "A report cannot overwrite an input audio file.\n" },
        { { "--check-file=a.wav", "--check-csv=r.txt", "--check-html=./r.txt" }, "Two reports cannot be written to the same file.\n" },
    };
    for (const auto& c : cases)
    {
        const auto outcome = run (c.args);
        EXPECT_TRUE (outcome.claimed);
        EXPECT_EQ (outcome.exitCode, 2) << c.args.joinIntoString (" ");
        EXPECT_EQ (outcome.err, c.message) << c.args.joinIntoString (" ");
        EXPECT_TRUE (outcome.out.empty()) << "nothing is measured or printed";
    }
    EXPECT_FALSE (dir.getChildFile ("r.txt").exists());
}

TEST_F (CliFixture, ReportThroughASymlinkToAnInputIsRefused)
{
    const auto input = writeWav ("a.wav", 2);
    const auto link = dir.getChildFile ("link.json");
    ASSERT_EQ (::symlink (input.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    const auto outcome = run ({ "--check-file=a.wav", "--check-json=link.json" });
    EXPECT_EQ (outcome.exitCode, 2);
    EXPECT_EQ (outcome.err, "A report cannot overwrite an input audio file.\n");
    EXPECT_GT (input.getSize(), 1000); // untouched
}

TEST_F (CliFixture, ProfileOutcomesAndReports)
{
    writeWav ("mono.wav", 1);
    dir.getChildFile ("inputs.json").replaceWithText ("[\"MONO.wav\", \"missing.flac\"]");

    // A complete mono file under a stereo podcast profile cannot be evaluated: 1.
    const auto outsideOnly = run ({ "--check-file=mono.wav", "--check-target=podcast-stereo" });
    EXPECT_EQ (outsideOnly.exitCode, 1);

    // Adding a missing file makes it 2; every report still lists all files. "MONO.wav" differs
    // from "mono.wav" in letter case, so it is a second input (and does not exist here).
    const auto outcome = run ({ "--check-file=mono.wav", "--check-inputs=inputs.json", "--check-target=podcast-stereo",
                                "--check-json=out/report.json", "--check-csv=out/report.csv", "--check-html=new/folder/report.html" });
    EXPECT_EQ (outcome.exitCode, 2);
    EXPECT_TRUE (outcome.out.empty());
    const auto json = juce::JSON::parse (dir.getChildFile ("out/report.json"));
    EXPECT_EQ (json["files"].size(), 3);
    const auto csv = dir.getChildFile ("out/report.csv").loadFileAsString();
    EXPECT_EQ (juce::StringArray::fromTokens (csv, "\n", "").size(), 5); // header, three rows, final line end
    EXPECT_TRUE (csv.contains ("\r\n"));
    const auto html = dir.getChildFile ("new/folder/report.html").loadFileAsString();
    EXPECT_TRUE (html.contains ("Qiv File Check"));
    EXPECT_TRUE (html.contains ("missing.flac"));
}

// A report place that cannot take its report fails the run before anything is measured: no
// report is written, none goes to standard output.
TEST_F (CliFixture, AnUnwritableReportPlaceFailsTheRunBeforeMeasuring)
{
    writeWav ("a.wav", 2);
    const auto outcome = run ({ "--check-file=a.wav", "--check-json=/proc/qiv-no-such/r.json", "--check-csv=r.csv", "--check-html=r.html" });
    EXPECT_EQ (outcome.exitCode, 2);
    EXPECT_EQ (outcome.err, "The JSON report cannot be written: /proc/qiv-no-such/r.json\n");
    EXPECT_FALSE (dir.getChildFile ("r.csv").exists());
    EXPECT_FALSE (dir.getChildFile ("r.html").exists());

    const auto csvFailure = run ({ "--check-file=a.wav", "--check-csv=/proc/qiv-no-such/r.csv" });
    EXPECT_EQ (csvFailure.exitCode, 2);
    EXPECT_EQ (csvFailure.err, "The CSV report cannot be written: /proc/qiv-no-such/r.csv\n");
    EXPECT_EQ (csvFailure.out, "") << "no JSON on standard output either";
}

TEST (LoudnessFileCheckCli, HelpBlock)
{
    const auto lines = juce::StringArray::fromLines (LoudnessFileCheckCli::appendHelp());
    ASSERT_GE (lines.size(), 13);
    EXPECT_EQ (lines[0], "");
    EXPECT_EQ (lines[1], "Finished-file checks (WAV and FLAC, any channel layout):");
    EXPECT_EQ (lines[2], "  --check-file=<path>    Check a file; repeat for a batch.");
    // The exit codes as the run gives them: with no limits selected a complete file gives 0.
    EXPECT_EQ (lines[8], "  Exit: 0 = all complete and within the selected limits (or none selected),");
    EXPECT_EQ (lines[9], "        1 = a complete file outside or not evaluated against selected limits,");
    EXPECT_EQ (lines[10], "        2 = invalid input, measurement, or report error.");
    EXPECT_EQ (lines[11], "  Target IDs: measure-only spotify soundcloud tidal youtube amazon-music deezer apple-music "
                          "social-media podcast-stereo podcast-mono ebu-r128 atsc-a85 acx-chapter");
}
