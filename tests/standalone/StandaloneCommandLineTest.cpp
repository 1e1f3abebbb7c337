// The standalone program as a command-line tool, run as a child process without a display:
// usage, the file check with its exit codes, messages and reports, the parameter-traits dump,
// and the order in which start-up handles them.
#include "StandaloneTestFixture.h"
#include <common/util/PluginUntrustedText.h>

#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using qiv::test::filesBelow;
using qiv::test::StandaloneFixture;

namespace
{
// The help text the program must print on standard output byte for byte; any change to the
// program's usage text has to be made here too, or the --help test fails.
const std::string usage = R"(Qiv Loudness Meter standalone CLI

Usage:
  <standalone-app> [--help] [--resetParams] [--loadPreset=<path>] [--savePreset=<path>]

Options:
  --help               Show this help and exit.
  --resetParams        Reset parameters after loading the remembered standalone state.
  --loadPreset=<path>  Load a preset/state file before opening the window.
  --savePreset=<path>  Save the resulting preset/state file and exit.

Notes:
  --loadPreset and --savePreset use the same file format as the standalone
  app's "Save current state..." and "Load a saved state..." commands.

Finished-file checks (WAV and FLAC, any channel layout):
  --check-file=<path>    Check a file; repeat for a batch.
  --check-inputs=<path>  Read input paths from a JSON array.
  --check-target=<id>    Select limits (default: measure-only).
  --check-json=<path>    Save JSON; otherwise print to stdout.
  --check-html=<path>    Save a readable HTML report.
  --check-csv=<path>     Save a CSV summary.
  Exit: 0 = all complete and within the selected limits (or none selected),
        1 = a complete file outside or not evaluated against selected limits,
        2 = invalid input, measurement, or report error.
  Target IDs: measure-only spotify soundcloud tidal youtube amazon-music deezer apple-music social-media podcast-stereo podcast-mono ebu-r128 atsc-a85 acx-chapter
)";

// The file name the traits dump writes in the working folder when no --dump-param-traits-path is
// given; the tests look for it there to see whether a dump ran.
const char* const traitsFileName = "QivLoudnessMeter-param-traits.json";

// Builds the trace text added to failure messages: each argument is followed by one space, so {
// "a", "b" } gives "a b " and an empty list gives "".
std::string joined (const std::vector<std::string>& arguments)
{
    std::string text;
    for (const auto& argument : arguments)
        text += argument + " ";
    return text;
}

/** True when no line feed in the text goes without a carriage return before it. */
bool hasNoBareLineFeed (const juce::String& text)
{
    // A line feed at index 0 has nothing before it and so counts as bare; "a\r\nb" passes, "a\nb"
    // fails, and empty text passes.
    for (int i = 0; i < text.length(); ++i)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
    return true;
}

// Reads the whole file and looks only at its first three bytes; a file shorter than three bytes,
// or one that cannot be read, gives false.
bool startsWithByteOrderMark (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    // Each byte is cast to juce::uint8 because MemoryBlock yields char, which may be signed, and a
    // signed byte would never equal 0xef.
    return block.getSize() >= 3 && (juce::uint8) block[0] == 0xef && (juce::uint8) block[1] == 0xbb && (juce::uint8) block[2] == 0xbf;
}
} // namespace

// Every case puts --help somewhere among other options, some of them invalid (a missing list, an
// unknown target, a missing state file), and each must still print only the usage, exit 0 and
// write nothing; --help is handled before any of them is read.
TEST_F (StandaloneFixture, HelpPrintsTheUsageAheadOfEveryOtherOption)
{
    writeTone ("a.wav", 2);
    const std::vector<std::vector<std::string>> cases {
        { "--help" },
        { "--check-file=a.wav", "--help" },
        { "--check-inputs=missing.json", "--check-target=nope", "--help" },
        { "--dump-param-traits", "--help", "--savePreset=s.state" },
        { "--captureName=demo", "--loadPreset=missing.state", "--help" },
    };
    for (const auto& arguments : cases)
    {
        const auto outcome = run (arguments);
        ASSERT_TRUE (outcome.exited) << joined (arguments) << outcome.err;
        EXPECT_EQ (outcome.exitCode, 0) << joined (arguments);
        EXPECT_EQ (outcome.out, usage) << joined (arguments);
        EXPECT_EQ (outcome.err, "") << joined (arguments);
        // Only the tone the test wrote may exist below the working folder and home: no report,
        // traits file or state file.
        EXPECT_EQ (filesBelow (work.folder, home), juce::StringArray ("a.wav")) << "nothing checked, dumped or saved";
    }
}

TEST_F (StandaloneFixture, FileCheckPrintsTheJsonReportAndExitsWithZero)
{
    writeTone ("a.wav", 2);
    // Two identical --check-file values must give one entry in the report, which the size check
    // below enforces.
    const auto outcome = run ({ "--check-file=a.wav", "--check-file=a.wav" }); // the same text twice: measured once
    ASSERT_TRUE (outcome.exited) << outcome.err;
    EXPECT_EQ (outcome.exitCode, 0);
    EXPECT_EQ (outcome.err, "");
    const auto json = juce::JSON::parse (juce::String::fromUTF8 (outcome.out.data(), (int) outcome.out.size()));
    EXPECT_EQ (json["profile"].toString(), "measure-only");
    ASSERT_EQ (json["files"].size(), 1);
    // The relative name on the command line is reported as the full path in the child's working
    // folder.
    EXPECT_EQ (json["files"][0]["file"].toString(), file ("a.wav").getFullPathName()) << "relative to the working folder";
    EXPECT_TRUE ((bool) json["files"][0]["complete"]);
    EXPECT_EQ ((int) json["files"][0]["channels"], 2);
    EXPECT_EQ (filesBelow (work.folder, home), juce::StringArray ("a.wav"));
}

// Each case is refused with exit 2, one line on standard error and nothing on standard output, and
// no case may create or change any file.
TEST_F (StandaloneFixture, InvalidCommandLinesStopBeforeAnythingIsMeasuredOrWritten)
{
    writeTone ("a.wav", 2);
    // A set of --check-inputs lists that are each wrong in one way: an object, a number entry, a
    // blank entry, an empty array and text cut short; good.json is valid and is used only where
    // another option is wrong.
    file ("object.json").replaceWithText ("{\"a.wav\": 1}");
    file ("number.json").replaceWithText ("[\"a.wav\", 3]");
    file ("blank.json").replaceWithText ("[\"a.wav\", \"  \"]");
    file ("empty.json").replaceWithText ("[]");
    file ("broken.json").replaceWithText ("[\"a.wav\"");
    file ("good.json").replaceWithText ("[\"a.wav\"]");
    file ("sub").createDirectory();
    // link.json is a symbolic link to the input, so a report written through it would overwrite
    // a.wav.
    ASSERT_EQ (::symlink (file ("a.wav").getFullPathName().toRawUTF8(), file ("link.json").getFullPathName().toRawUTF8()), 0);
    // folder-link points at the working folder itself, so folder-link/a.wav names a.wav by another
    // path.
    ASSERT_EQ (::symlink (work.folder.getFullPathName().toRawUTF8(), file ("folder-link").getFullPathName().toRawUTF8()), 0);
    // The listing taken here must be unchanged after all the cases run.
    const auto before = filesBelow (work.folder, home);

    const std::string inputs = "--check-inputs requires a nonempty JSON array of file paths.\n";
    const std::string overwrite = "A report cannot overwrite an input audio file.\n";
    const std::string noInputs = "No input files were supplied.\n";
    // A missing list file gives the same message as a malformed one; target IDs match exactly, so
    // "Spotify" is unknown while spotify is listed; an empty --check-file value leaves no inputs;
    // an overwrite is found through an absolute path, a ".." step, a link to the file, and a link
    // to its folder on the input or the report side; two reports that resolve to one file are
    // refused.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases {
        { { "--check-inputs=object.json" }, inputs },
        { { "--check-inputs=number.json" }, inputs },
        { { "--check-inputs=blank.json" }, inputs },
        { { "--check-inputs=empty.json" }, inputs },
        { { "--check-inputs=broken.json" }, inputs },
        { { "--check-file=a.wav", "--check-inputs=missing.json" }, inputs },
        { { "--check-inputs" }, "Option --check-inputs needs a value: --check-inputs=<value>\n" },
        { { "--check-file=a.wav", "--check-target=Spotify" }, "Unknown file-check target: Spotify\n" },
        { { "--check-file=a.wav", "--check-target=custom" }, "Unknown file-check target: custom\n" },
        { { "--check-file=a.wav", "--check-target=export-target" }, "Unknown file-check target: export-target\n" },
        { { "--check-file=a.wav", "--check-target=" }, "Unknown file-check target: \n" },
        { { "--check-file" }, "Option --check-file needs a value: --check-file=<value>\n" },
        { { "--check-file=", "--check-target=ebu-r128" }, noInputs },
        { { "--check-file=a.wav", "--check-html=" + file ("a.wav").getFullPathName().toStdString() }, overwrite },
        { { "--check-inputs=good.json", "--check-csv=a.wav" }, overwrite },
        { { "--check-file=a.wav", "--check-json=sub/../a.wav" }, overwrite },
        { { "--check-file=a.wav", "--check-json=link.json" }, overwrite },
        { { "--check-file=a.wav", "--check-csv=folder-link/a.wav" }, overwrite },
        { { "--check-file=folder-link/a.wav", "--check-html=" + file ("a.wav").getFullPathName().toStdString() }, overwrite },
        { { "--check-file=a.wav", "--check-csv=r.txt", "--check-html=sub/../r.txt" }, "Two reports cannot be written to the same file.\n" },
        { { "--check-file=a.wav", "--check-json=r.txt", "--check-csv=folder-link/r.txt" }, "Two reports cannot be written to the same file.\n" },
    };
    for (const auto& [arguments, message] : cases)
    {
        const auto outcome = run (arguments);
        ASSERT_TRUE (outcome.exited) << joined (arguments) << outcome.err;
        EXPECT_EQ (outcome.exitCode, 2) << joined (arguments);
        EXPECT_EQ (outcome.err, message) << joined (arguments);
        EXPECT_EQ (outcome.out, "") << joined (arguments);
    }
    EXPECT_EQ (filesBelow (work.folder, home), before) << "nothing written";
    // A size above 100000 bytes shows the tone is still there after all the refused runs.
    EXPECT_GT (file ("a.wav").getSize(), 100000) << "the input is untouched";
}

TEST_F (StandaloneFixture, ExitCodesFollowTheProfileAndReportsAreWrittenAsCrLfText)
{
    // The two stereo tones differ only in their third argument; the ebu-r128 verdicts below show
    // the first within the limits and the second outside.
    writeTone ("target.wav", 2, -23.0, 6.0);
    writeTone ("loud.wav", 2, -10.0, 6.0);
    writeTone ("mono.wav", 1);

    // One file outside the limits makes the whole run 1, and a missing file makes it 2 whether it
    // comes first or last, so 2 outranks 1.
    const std::vector<std::pair<std::vector<std::string>, int>> verdicts {
        { { "--check-file=target.wav", "--check-target=ebu-r128" }, 0 },
        { { "--check-file=loud.wav", "--check-target=ebu-r128" }, 1 },
        { { "--check-file=loud.wav" }, 0 }, // measure-only never evaluates
        { { "--check-file=mono.wav", "--check-target=podcast-stereo" }, 1 },
        { { "--check-file=target.wav", "--check-file=loud.wav", "--check-target=ebu-r128" }, 1 },
        { { "--check-file=loud.wav", "--check-file=missing.wav", "--check-target=ebu-r128" }, 2 },
        { { "--check-file=missing.wav", "--check-file=loud.wav", "--check-target=ebu-r128" }, 2 },
    };
    for (const auto& [arguments, exitCode] : verdicts)
    {
        const auto outcome = run (arguments);
        ASSERT_TRUE (outcome.exited) << joined (arguments) << outcome.err;
        EXPECT_EQ (outcome.exitCode, exitCode) << joined (arguments);
        EXPECT_EQ (outcome.err, "") << joined (arguments);
        // With no --check-json the JSON report goes to standard output on every exit code,
        // including 1 and 2.
        EXPECT_NE (outcome.out, "") << joined (arguments);
    }

    // A failed input does not stop the run: every report lists both files, in folders created for them.
    file ("inputs.json").replaceWithText ("[\"missing.flac\"]");
    // With --check-json given, standard output stays empty; the folders out, out/csv and
    // new/folder do not exist yet and must be created, and missing.flac makes the run 2 while the
    // other file is still measured.
    const auto outcome = run ({ "--check-file=mono.wav", "--check-inputs=inputs.json", "--check-target=podcast-stereo",
                                "--check-json=out/report.json", "--check-csv=out/csv/report.csv",
                                "--check-html=" + file ("new/folder/report.html").getFullPathName().toStdString() });
    ASSERT_TRUE (outcome.exited) << outcome.err;
    EXPECT_EQ (outcome.exitCode, 2);
    EXPECT_EQ (outcome.out, "");
    EXPECT_EQ (outcome.err, "");

    const auto json = file ("out/report.json").loadFileAsString();
    const auto csv = file ("out/csv/report.csv").loadFileAsString();
    const auto html = file ("new/folder/report.html").loadFileAsString();
    const auto parsed = juce::JSON::parse (json);
    ASSERT_EQ (parsed["files"].size(), 2);
    // Entries follow the command line: the --check-file input comes before the list's entry.
    EXPECT_EQ (parsed["files"][0]["file"].toString(), file ("mono.wav").getFullPathName());
    EXPECT_EQ (parsed["files"][1]["file"].toString(), file ("missing.flac").getFullPathName());
    EXPECT_FALSE ((bool) parsed["files"][1]["complete"]);
    // trimEnd drops the final line break, so fromLines gives exactly one header line plus one line
    // for each of the two files.
    EXPECT_EQ (juce::StringArray::fromLines (csv.trimEnd()).size(), 3) << "header and one row per file";
    EXPECT_TRUE (html.contains ("mono.wav") && html.contains ("missing.flac"));
    // Every line feed in every report must follow a carriage return.
    for (const auto& [name, text] : { std::pair { "json", json }, std::pair { "csv", csv }, std::pair { "html", html } })
        EXPECT_TRUE (hasNoBareLineFeed (text)) << name;
    // hasNoBareLineFeed also passes text with no line feed at all, so at least one CRLF is
    // required in the JSON and CSV to show they have several lines.
    EXPECT_TRUE (json.contains ("\r\n") && csv.contains ("\r\n"));
    // Each report starts with its text, not with the three bytes startsWithByteOrderMark looks
    // for.
    for (const auto* path : { "out/report.json", "out/csv/report.csv", "new/folder/report.html" })
        EXPECT_FALSE (startsWithByteOrderMark (file (path))) << path;
}

// Every report place is checked before any report is written, so one place that cannot be used
// leaves the others uncreated.
TEST_F (StandaloneFixture, AReportPlaceThatCannotBeWrittenGivesTwoBeforeAnythingIsWritten)
{
    writeTone ("a.wav", 2);

    // No folder can be created below /proc, so the JSON place fails; the CSV and HTML places are
    // writable but must not appear.
    const auto json = run ({ "--check-file=a.wav", "--check-json=/proc/qiv-no-such/r.json", "--check-csv=r.csv", "--check-html=r.html" });
    ASSERT_TRUE (json.exited) << json.err;
    EXPECT_EQ (json.exitCode, 2);
    EXPECT_EQ (json.err, "The JSON report cannot be written: /proc/qiv-no-such/r.json\n");
    EXPECT_EQ (json.out, "");
    EXPECT_FALSE (file ("r.csv").exists());
    EXPECT_FALSE (file ("r.html").exists());

    // A file where the report's folder would have to be.
    const auto blocked = file ("a.wav/r.html").getFullPathName().toStdString();
    const auto html = run ({ "--check-file=a.wav", "--check-html=a.wav/r.html", "--check-csv=r.csv" });
    ASSERT_TRUE (html.exited) << html.err;
    EXPECT_EQ (html.exitCode, 2);
    EXPECT_EQ (html.err, "The HTML report cannot be written: " + blocked + "\n");
    EXPECT_EQ (html.out, "");
    EXPECT_FALSE (file ("r.csv").exists());
}

// A --check-inputs list is UTF-8 text (after an optional mark) or refused with the offset of its
// first bad byte. Before, one byte that was not UTF-8 made the whole list Windows-1252: "\xc3\xa9.wav"
// named "\xc3\x83\xc2\xa9.wav", and the check measured the files the list never named with exit 0.
TEST_F (StandaloneFixture, AnInputListThatIsNotUtf8IsRefusedAtItsFirstBadByte)
{
    // The accepted cases below must report exactly this file.
    const auto named = writeTone (juce::String::fromUTF8 ("\xc3\xa9.wav"), 2);
    writeTone (juce::String::fromUTF8 ("\xc3\x83\xc2\xa9.wav"), 2); // the names the other reading gives
    // A further file also exists, and the accepted runs must still report only the one the list
    // names.
    writeTone (juce::String::fromUTF8 ("\xc3\xbf.wav"), 2);

    // The list without its closing bracket, so each case appends its own end; it takes nine bytes:
    // bracket, quote, the two name bytes, ".wav" and the closing quote.
    const std::string list = "[\"\xc3\xa9.wav\"";
    const std::pair<std::string, std::string> cases[] = {
        { list + "]", "" },
        { "\xef\xbb\xbf" + list + "]", "" },
        { list + ", \"\xff.wav\"]", "--check-inputs list is not UTF-8 text (bad byte at offset 12).\n" },
        { std::string ("\xff\xfe[\0]\0", 6), "--check-inputs list is not UTF-8 text (bad byte at offset 0).\n" },
        { list + std::string ("]\0", 2), "--check-inputs list is not JSON text (a zero byte at offset 10).\n" },
    };
    for (const auto& [bytes, refusal] : cases)
    {
        // The hex bytes of the case go into every failure message so a failing case can be told
        // apart.
        SCOPED_TRACE (juce::String::toHexString (bytes.data(), (int) bytes.size()));
        // replaceWithData writes the bytes as they are, with no text conversion.
        ASSERT_TRUE (file ("list.json").replaceWithData (bytes.data(), bytes.size()));
        const auto outcome = run ({ "--check-inputs=list.json" });
        ASSERT_TRUE (outcome.exited) << outcome.err;
        EXPECT_EQ (outcome.err, refusal);
        // An empty refusal marks a list that must be accepted and measured.
        if (refusal.empty())
        {
            EXPECT_EQ (outcome.exitCode, 0);
            const auto json = juce::JSON::parse (juce::String::fromUTF8 (outcome.out.data(), (int) outcome.out.size()));
            ASSERT_EQ (json["files"].size(), 1);
            EXPECT_EQ (json["files"][0]["file"].toString(), named.getFullPathName());
        }
        else
        {
            EXPECT_EQ (outcome.exitCode, 2);
            EXPECT_EQ (outcome.out, "");
        }
    }
}

// Names that are not UTF-8 read the same in every report and message, as valid UTF-8: each byte
// that is not part of UTF-8 as "\xFF". Before, the CSV and HTML reports and standard error carried
// such a byte as ED B3 BF (no UTF-8, and naming no file), the JSON report as a lone "\udcff".
TEST_F (StandaloneFixture, NamesThatAreNotUtf8ReadTheSameInEveryReportAndMessage)
{
    const auto isUtf8 = [] (const std::string& bytes) { return PluginUntrustedText::isWellFormedUtf8 (bytes.data(), bytes.size()); };
    const auto folder = work.folder.getFullPathName().toStdString();
    // Reads a report's raw bytes; an empty block gives an empty string without building one from
    // its data pointer.
    const auto bytesOf = [] (const juce::File& report) {
        juce::MemoryBlock block;
        report.loadFileAsData (block);
        return block.isEmpty() ? std::string() : std::string (static_cast<const char*> (block.getData()), block.getSize());
    };
    writeTone ("a.wav", 2);
    // Each name is made by writing named.wav and renaming it with the POSIX call, which sets the
    // name byte for byte instead of passing it through writeTone.
    for (const char* name : { "\xff\xfe.wav", "\xfe\xff.wav" })
    {
        writeTone ("named.wav", 2);
        ASSERT_EQ (::rename ((folder + "/named.wav").c_str(), (folder + "/" + name).c_str()), 0);
    }

    // Both names go on the command line as raw bytes, and all three reports are written to files.
    const auto measured = run ({ "--check-file=\xff\xfe.wav", "--check-file=\xfe\xff.wav", "--check-json=r.json", "--check-csv=r.csv", "--check-html=r.html" });
    ASSERT_TRUE (measured.exited) << measured.err;
    EXPECT_EQ (measured.exitCode, 0) << measured.err;
    // The expected form of each name: every byte that is not part of UTF-8 appears as a backslash,
    // "x" and two upper-case hex digits; the C++ literal doubles each backslash to give one.
    const std::string shown[] = { folder + "/\\xFF\\xFE.wav", folder + "/\\xFE\\xFF.wav" };
    std::map<std::string, std::string> reports;
    for (const char* report : { "r.json", "r.csv", "r.html" })
    {
        reports[report] = bytesOf (file (report));
        // Each report, read as raw bytes, must be well-formed UTF-8.
        EXPECT_TRUE (isUtf8 (reports[report])) << report;
    }
    const auto json = juce::JSON::parse (juce::String::fromUTF8 (reports["r.json"].data(), (int) reports["r.json"].size()));
    ASSERT_EQ (json["files"].size(), 2);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ (json["files"][i]["file"].toString().toStdString(), shown[i]);
        // In the CSV the full name starts a row, just after a CRLF, quoted and followed by a
        // comma.
        EXPECT_NE (reports["r.csv"].find ("\r\n\"" + shown[i] + "\","), std::string::npos) << reports["r.csv"];
        EXPECT_NE (reports["r.html"].find ("<p>" + shown[i] + "</p>"), std::string::npos);
        // The HTML heading shows the name without its folder: substr drops the folder path and the
        // slash after it.
        EXPECT_NE (reports["r.html"].find ("<h2>" + shown[i].substr (folder.size() + 1) + "</h2>"), std::string::npos);
    }

    // A folder whose name has a non-UTF-8 byte; the first case below names it as the CSV report
    // place, which is refused because it is not a regular file.
    ASSERT_EQ (::mkdir ((folder + "/d\xff").c_str(), 0700), 0);
    const struct
    {
        std::vector<std::string> arguments;
        int exitCode;
        std::string err;
    } cases[] = {
        { { "--check-file=a.wav", "--check-csv=d\xff" }, 2, "The CSV report is not a regular file, refused: " + folder + "/d\\xFF\n" },
        { { "--check-file=a.wav", "--check-target=\xff" }, 2, "Unknown file-check target: \\xFF\n" },
        { { "--check-file=a.wav", "--check-json=r.json", "--check-json=\xff" }, 2, "Option --check-json is given more than once with different values: r.json, \\xFF\n" },
        { { "--loadPreset=missing\xff.state", "--savePreset=s.state" }, 1, "State file does not exist: " + folder + "/missing\\xFF.state\n" },
        { { "--savePreset", "\xff" }, 1, "Option --savePreset takes its value after \"=\": --savePreset=\\xFF, not --savePreset \\xFF\n" },
    };
    for (const auto& c : cases)
    {
        const auto outcome = run (c.arguments);
        ASSERT_TRUE (outcome.exited) << joined (c.arguments) << outcome.err;
        EXPECT_EQ (outcome.exitCode, c.exitCode) << joined (c.arguments);
        EXPECT_EQ (outcome.err, c.err) << joined (c.arguments);
        EXPECT_TRUE (isUtf8 (outcome.err)) << joined (c.arguments);
    }

    // A report that fails beyond the file-size limit (1 KiB, for the program alone) is named the
    // same way. Before, its line carried the folder's bytes as ED B3 BF ED B3 BE.
    ASSERT_EQ (::mkdir ((folder + "/d\xff\xfe").c_str(), 0700), 0);
    const struct
    {
        const char* option;
        const char* line;
    } failing[] = { { "--check-json=", "Failed to write file-check JSON: " }, { "--check-html=", "Could not write report: " } };
    for (const auto& c : failing)
    {
        // setrlimit changes the test process itself, so the 1 KiB file-size limit is set only
        // while the child is started; the child keeps it, and the test restores its own limit
        // right after.
        rlimit previous {};
        ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &previous), 0);
        rlimit limit = previous;
        limit.rlim_cur = 1024;
        ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limit), 0);
        qiv::test::StandaloneProcess program ({ "--check-file=a.wav", std::string (c.option) + "d\xff\xfe/r" }, work.folder, home);
        ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &previous), 0);
        // finish waits at most waitLimitMs for the child.
        const auto outcome = program.finish (qiv::test::waitLimitMs);
        ASSERT_TRUE (outcome.exited) << c.option << outcome.err;
        EXPECT_EQ (outcome.exitCode, 2) << c.option;
        // find is used rather than equality, since other lines may come before the expected one on
        // standard error.
        EXPECT_NE (outcome.err.find (c.line + folder + "/d\\xFF\\xFE/r\n"), std::string::npos) << outcome.err;
        EXPECT_TRUE (isUtf8 (outcome.err)) << c.option;
    }
}

// A JSON report that standard output cannot take (a full disk, no standard output at all) is
// lost, and the run says so; without standard output nothing else may receive it either, and a
// run whose report failed changes none of the report files.
TEST_F (StandaloneFixture, AJsonReportStandardOutputCannotTakeGivesTwo)
{
    writeTone ("a.wav", 2);
    // Each value is passed to StandaloneProcess as the child's standard output, covering the two
    // cases named above.
    for (const std::string output : { "/dev/full", "-" })
    {
        qiv::test::StandaloneProcess program ({ "--check-file=a.wav", "--check-csv=r.csv" }, work.folder, home, {}, output);
        const auto outcome = program.finish (qiv::test::waitLimitMs);
        ASSERT_TRUE (outcome.exited) << output << outcome.err;
        EXPECT_EQ (outcome.exitCode, 2) << output;
        EXPECT_EQ (outcome.err, "Failed to write file-check JSON: standard output\n") << output;
        // The CSV place is valid, so its absence shows that the failed JSON report stops the other
        // reports too.
        EXPECT_FALSE (file ("r.csv").exists()) << "the other reports are not written either";
    }
}

// Report and input names are compared as the file system compares them: here letter case
// counts, so names differing in it only are other files; a hard link is the same file. A name's
// bytes reach the reports as they are.
TEST_F (StandaloneFixture, ReportNamesAreComparedAsTheFileSystemDoes)
{
    writeTone ("case.wav", 2);
    // hard.wav is a second name for the same file as case.wav, not a copy.
    ASSERT_EQ (::link (file ("case.wav").getFullPathName().toRawUTF8(), file ("hard.wav").getFullPathName().toRawUTF8()), 0);
    // A mono input whose name holds a line feed.
    writeTone ("line\nbreak.wav", 1);

    // CASE.wav differs from the input only in letter case and so is another file; rep.json and
    // REP.json are two different report files, and a report's extension need not match its kind.
    const auto written = run ({ "--check-file=case.wav", "--check-file=line\nbreak.wav", "--check-json=CASE.wav", "--check-csv=rep.json",
                                "--check-html=REP.json" });
    ASSERT_TRUE (written.exited) << written.err;
    EXPECT_EQ (written.exitCode, 0) << written.err;
    EXPECT_EQ (written.err, "");
    for (const auto* name : { "CASE.wav", "rep.json", "REP.json" })
        EXPECT_TRUE (file (name).existsAsFile()) << name;
    EXPECT_GT (file ("case.wav").getSize(), 100000) << "the input is untouched";
    const auto csv = file ("rep.json").loadFileAsString();
    // The line feed in the name stays bare inside the quoted CSV field, not turned into CRLF like
    // the line ends.
    EXPECT_TRUE (csv.contains ("line\nbreak.wav\"")) << csv;
    EXPECT_FALSE (csv.contains ("line\r\nbreak")) << csv;

    // A report named by the hard link is refused as an overwrite of the input, with exit 2.
    const auto hardLink = run ({ "--check-file=case.wav", "--check-json=hard.wav" });
    ASSERT_TRUE (hardLink.exited) << hardLink.err;
    EXPECT_EQ (hardLink.exitCode, 2);
    EXPECT_EQ (hardLink.err, "A report cannot overwrite an input audio file.\n");
}

TEST_F (StandaloneFixture, ParameterTraitsDumpWritesItsFileAndEnds)
{
    // The dump writes its file and exits 0 with nothing on standard output.
    const auto dump = run ({ "--dump-param-traits" });
    ASSERT_TRUE (dump.exited) << dump.err;
    EXPECT_EQ (dump.exitCode, 0);
    EXPECT_EQ (dump.out, "");
    const auto traits = juce::JSON::parse (file (traitsFileName));
    EXPECT_EQ (traits["pluginName"].toString(), "Qiv Loudness Meter");
    EXPECT_TRUE (traits.hasProperty ("version"));

    // The folders deep and deep/er do not exist yet; the dump must create them.
    const auto placed = run ({ "--dump-param-traits", "--dump-param-traits-path=deep/er/traits.json" });
    EXPECT_EQ (placed.exitCode, 0);
    EXPECT_TRUE (juce::JSON::parse (file ("deep/er/traits.json")).hasProperty ("pluginName")) << "folders created";

    // Beside a capture the dump is refused, as the capture would be skipped without a word.
    file (traitsFileName).deleteFile();
    const auto beside = run ({ "--captureName=demo", "--dump-param-traits" });
    EXPECT_EQ (beside.exitCode, 2);
    EXPECT_EQ (beside.err, "A capture cannot run with the parameter traits dump (--dump-param-traits): run it on its own.\n");
    EXPECT_FALSE (file (traitsFileName).exists());
}

TEST_F (StandaloneFixture, FailedParameterTraitsDumpExitsWithOne)
{
    // A folder that cannot be created makes the dump fail with 1, unlike the file-check errors,
    // which give 2.
    const auto outcome = run ({ "--dump-param-traits", "--dump-param-traits-path=/proc/qiv-no-such/traits.json" });
    ASSERT_TRUE (outcome.exited) << outcome.err;
    EXPECT_EQ (outcome.exitCode, 1);
    EXPECT_NE (outcome.err.find ("Failed to create parameter trait output directory: /proc/qiv-no-such"), std::string::npos) << outcome.err;
}

TEST_F (StandaloneFixture, FileCheckClaimsTheRunBeforeTheTraitsDump)
{
    writeTone ("a.wav", 2);
    // With both options the file check runs and prints its measure-only report, and the traits
    // dump does not run at all, even though it comes first on the command line.
    const auto outcome = run ({ "--dump-param-traits", "--check-file=a.wav" });
    ASSERT_TRUE (outcome.exited) << outcome.err;
    EXPECT_EQ (outcome.exitCode, 0);
    EXPECT_NE (outcome.out.find ("\"measure-only\""), std::string::npos);
    EXPECT_FALSE (file (traitsFileName).exists());
}

TEST_F (StandaloneFixture, WithoutADisplayTheWindowIsRefusedButAStateRunWorks)
{
    // The display setting given to the child names no running display server.
    const auto display = qiv::test::displayWithoutServer();
    // With no arguments, or only --resetParams, the program needs its window, so it must end with
    // 1 and one message.
    for (const std::vector<std::string>& arguments : { std::vector<std::string> {}, std::vector<std::string> { "--resetParams" } })
    {
        const auto outcome = run (arguments, display);
        // The signal is shown in case the child died instead of exiting.
        ASSERT_TRUE (outcome.exited) << joined (arguments) << "signal " << outcome.signal;
        EXPECT_EQ (outcome.exitCode, 1) << joined (arguments);
        EXPECT_EQ (outcome.err, "Cannot open the standalone window: no display is available.\n") << joined (arguments);
    }

    // A state run shows no window and needs none.
    const auto outcome = run ({ "--savePreset=s.state" }, display);
    ASSERT_TRUE (outcome.exited) << "signal " << outcome.signal;
    EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ (outcome.err, "");
    EXPECT_TRUE (file ("s.state").existsAsFile());
}
