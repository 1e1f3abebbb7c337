/*
 * Tests the three report formats built from scan results: CSV, HTML and JSON. It also tests how
 * report text is written to disk. Results come from small helpers with fixed paths, times and five
 * measured values. The values run in the order integrated, whole-file RMS, LRA, sample peak, true
 * peak. Each format is built from a result list and a profile, and the profile's limits decide
 * each row's verdict. One test also checks that the streamed JSON writer matches the whole-list
 * function, and that report building grows linearly with the result count.
 */
#include "FileCheckFixtures.h"
#include <qiv_loudness/filecheck/LoudnessFileCheckReports.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace Check = LoudnessFileCheck;

namespace
{
// Looks up a built-in profile by its id through the shared test fixtures.
Check::Profile builtIn (const juce::String& id)
{
    return qiv::test::builtInProfile (id);
}

// Builds a finished stereo result with a fixed measurement time, so time text in the reports can
// be predicted. It has 96000 × 90 = 8640000 frames at 96 kHz, which is 90 s. `values` keeps the
// order integrated, RMS, LRA, sample peak, true peak.
Check::Result completeStereo (const juce::String& path, std::array<double, 5> values)
{
    Check::Result r;
    r.path = path;
    r.state = Check::ScanState::Complete;
    r.measuredAt = juce::Time (2026, 2, 14, 9, 30, 5, 250, false);
    r.frames = 96000 * 90;
    r.sampleRate = 96000.0;
    r.channels = 2;
    r.layout = "Stereo";
    r.values = values;
    return r;
}

// Splits on LF only, so each line keeps its trailing CR. The empty token after the final line feed
// is dropped, so a report ending in CR LF gives exactly one entry per line.
juce::StringArray csvLines (const juce::String& text)
{
    juce::StringArray lines;
    lines.addTokens (text, "\n", "");
    // Text with no line feed at all keeps its single token.
    if (lines.size() > 0 && lines[lines.size() - 1].isEmpty())
        lines.remove (lines.size() - 1); // after the last line feed
    return lines;
}
} // namespace

// Every cell is wrapped in double quotes, and inner quotes are doubled. A leading `=`, `+`, `-`,
// `@`, tab, CR or LF gets an apostrophe inserted after the opening quote. The same characters
// later in the text, as in "a=b", are left alone.
TEST (LoudnessFileCheckReports, CellsAndEscaping)
{
    struct Case
    {
        const char* in;
        const char* out;
    };
    for (const auto& c : { Case { "", "\"\"" }, Case { "plain", "\"plain\"" }, Case { "=SUM(A1)", "\"'=SUM(A1)\"" },
                           Case { "+1", "\"'+1\"" }, Case { "-inf", "\"'-inf\"" }, Case { "@x", "\"'@x\"" },
                           Case { "\tx", "\"'\tx\"" }, Case { "\rx", "\"'\rx\"" }, Case { "\nx", "\"'\nx\"" },
                           Case { "a \"b\"", "\"a \"\"b\"\"\"" }, Case { "a=b", "\"a=b\"" } })
        EXPECT_EQ (Check::csvCell (c.in), c.out) << c.in;

    // The five characters `<`, `>`, `&`, `"` and `'` become entities.
    EXPECT_EQ (Check::escapeHtml ("<a href=\"x\">Tom & Jerry's</a>"), "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
    // Text that already holds an entity is escaped again, not passed through.
    EXPECT_EQ (Check::escapeHtml ("&lt;"), "&amp;lt;");
}

// Checks the CSV layout: a 24-column header, one row per result, and CR LF after every line
// including the last. It also checks how finished and cancelled results fill their cells.
TEST (LoudnessFileCheckReports, CsvColumnsRowsAndLineEnds)
{
    const auto spotify = builtIn ("spotify");
    auto cancelled = Check::Result();
    // The path starts with `=`, so its cell must gain the apostrophe prefix.
    cancelled.path = "=cmd|' /C calc'!A0.wav";
    cancelled.state = Check::ScanState::Cancelled;
    cancelled.message = "Cancelled";
    const auto within = completeStereo ("/music/a \"b\".wav", { -14.2, -17.0, 6.5, -3.0, -1.5 });

    const auto text = Check::csv ({ within, cancelled }, spotify);
    EXPECT_TRUE (text.endsWith ("\r\n"));
    const auto lines = csvLines (text);
    // Three lines are expected: the header plus one row for each of the two results.
    ASSERT_EQ (lines.size(), 3) << "header and two rows, each ended by CR LF";
    for (const auto& line : lines)
        EXPECT_TRUE (line.endsWithChar ('\r'));

    // The header cells are not quoted. After eight file columns, each of the five measurements has
    // a value column, a limit column and a status column, and a profile note column closes the
    // row: 8 + 15 + 1 = 24.
    EXPECT_EQ (lines[0], "File,Profile,Result,Measured at,Duration (s),Sample rate (Hz),Channels,Channel layout,"
                         "Integrated (LUFS),Limit,Status,Whole-file RMS (dBFS),Limit,Status,LRA (LU),Limit,Status,"
                         "Sample peak (dBFS),Limit,Status,True peak (dBTP),Limit,Status,Profile note\r");
    juce::StringArray header;
    header.addTokens (lines[0].trimEnd(), ",", "");
    EXPECT_EQ (header.size(), 24);

    const auto timeText = within.measuredAt.toISO8601 (true);
    // Text cells are quoted, while numbers are written bare. The duration is 8640000 / 96000 =
    // 90.000000. Measured values have two decimals. In this profile only integrated loudness and
    // true peak have limits, so the other three read "No limit selected" and "Not evaluated".
    // -14.2 lies within -15..-13 and -1.5 is at or below -1, so the row is "Within range".
    EXPECT_EQ (lines[1], "\"/music/a \"\"b\"\".wav\",\"Spotify Reference\",\"Within range\",\"" + timeText
                             + "\",90.000000,96000,2,\"Stereo\",-14.20,\">= -15.00, <= -13.00 LUFS\",\"Within range\","
                               "-17.00,\"No limit selected\",\"Not evaluated\",6.50,\"No limit selected\",\"Not evaluated\","
                               "-3.00,\"No limit selected\",\"Not evaluated\",-1.50,\"<= -1.00 dBTP\",\"Within range\","
                             + Check::csvCell (spotify.note) + "\r");
    // A cancelled result shows its state as the result text and a zero duration, rate and channel
    // count. Its values are a bare "Unavailable". No status says within or outside, even where the
    // profile has a limit.
    EXPECT_TRUE (lines[2].startsWith ("\"'=cmd|' /C calc'!A0.wav\",\"Spotify Reference\",\"Cancelled\","));
    EXPECT_TRUE (lines[2].contains (",0.000000,0,0,\"\",Unavailable,"));
    EXPECT_EQ (lines[2].indexOf ("Within range"), -1);
    EXPECT_EQ (lines[2].indexOf ("Outside range"), -1);
    EXPECT_TRUE (lines[2].contains ("Unavailable,\"<= -1.00 dBTP\",\"Not evaluated\","));

    // With no results only the header remains. Its line from `csvLines` still ends in CR, so
    // adding LF rebuilds the full CR LF line.
    EXPECT_EQ (Check::csv ({}, spotify), lines[0] + "\n");
}

// The HTML report is a single line with no LF. It holds the title, the profile name and its
// escaped note, then one section per result. A section has the file name as a heading, a verdict,
// the full path, a duration and format line, and a table of measurements. Verdicts and cells carry
// the class "within" or "outside".
TEST (LoudnessFileCheckReports, HtmlPage)
{
    const auto acx = builtIn ("acx-chapter");
    // The path holds `&`, `<`, `>` and a leading `=`. In HTML the text is only entity-escaped; no
    // apostrophe is added as in CSV.
    auto within = completeStereo ("/music/=A&B <chapter>.wav", { -20.0, -20.0, 4.0, -4.0, -3.5 });
    // RMS -10 lies above the -23..-18 RMS band of this profile and sample peak -0.5 is flagged
    // too, so the file is "Outside range".
    auto outside = completeStereo ("/music/loud.wav", { -10.0, -10.0, 4.0, -0.5, 0.2 });
    // This result is left in its default state with only a message. The message takes the place of
    // the verdict, inside a `strong` element with no class.
    Check::Result failed;
    failed.path = "/music/missing.wav";
    failed.message = "Could not read the audio file.";

    const auto page = Check::html ({ within, outside, failed }, acx);
    EXPECT_TRUE (page.startsWith ("<!doctype html><html lang=\"en\"><meta charset=\"utf-8\">"));
    EXPECT_TRUE (page.contains ("<title>Qiv File Check</title>"));
    EXPECT_TRUE (page.contains ("</style><h1>Qiv File Check</h1><h2>ACX Chapter (RMS and peak)</h2><p>" + Check::escapeHtml (acx.note) + "</p>"));
    EXPECT_TRUE (page.endsWith ("Results describe the file at measurement time.</small></p></html>"));
    EXPECT_FALSE (page.containsChar ('\n'));

    EXPECT_TRUE (page.contains ("<section><h2>=A&amp;B &lt;chapter&gt;.wav</h2><p><strong class=\"within\">Within range</strong></p><p>/music/=A&amp;B &lt;chapter&gt;.wav</p>"));
    // Duration is shown with three decimals here, against six in CSV. The channel layout follows
    // the count in parentheses only when it is set.
    EXPECT_TRUE (page.contains ("<p>90.000 seconds &middot; 96000 Hz &middot; 2 channel(s) (Stereo)<br><small>Measured " + within.measuredAt.toISO8601 (true) + "</small></p>"));
    EXPECT_TRUE (page.contains ("<tr><td>Whole-file RMS</td><td class=\"within\">-20.00 dBFS</td><td>&gt;= -23.00, &lt;= -18.00 dBFS</td><td class=\"within\">Within range</td></tr>"));
    // Integrated loudness has no limit in this profile, so its value cell has no class.
    EXPECT_TRUE (page.contains ("<tr><td>Integrated</td><td>-20.00 LUFS</td><td>No limit selected</td><td>Not evaluated</td></tr>"));
    EXPECT_TRUE (page.contains ("<h2>loud.wav</h2><p><strong class=\"outside\">Outside range</strong>"));
    EXPECT_TRUE (page.contains ("<tr><td>Sample peak</td><td class=\"outside\">-0.50 dBFS</td>"));
    EXPECT_TRUE (page.contains ("<h2>missing.wav</h2><p><strong>Could not read the audio file.</strong></p><p>/music/missing.wav</p><p>0.000 seconds &middot; 0 Hz &middot; 0 channel(s)<br>"));
    // An unavailable value is still followed by its unit.
    EXPECT_TRUE (page.contains ("<tr><td>True peak</td><td>Unavailable dBTP</td><td>No limit selected</td><td>Not evaluated</td></tr>"));

    // An empty result list still gives the page frame, but no sections.
    const auto empty = Check::html ({}, acx);
    EXPECT_FALSE (empty.contains ("<section>"));
}

// The JSON tree keeps its keys in insertion order. Non-finite measurements become void values,
// which JUCE writes as null, so the text never holds "inf" or "nan".
TEST (LoudnessFileCheckReports, JsonTreeKeyOrderAndNulls)
{
    const auto spotify = builtIn ("spotify");
    // NaN and -infinity stand for measurements a silent file cannot give.
    auto silent = completeStereo ("/music/silent.flac", { std::nan (""), -INFINITY, std::nan (""), -INFINITY, -INFINITY });
    const auto loud = completeStereo ("/music/loud.wav", { -9.5, -12.0, 7.25, -0.3, 0.4 });
    const auto tree = Check::json ({ silent, loud }, spotify);

    auto* root = tree.getDynamicObject();
    ASSERT_NE (root, nullptr);
    const auto& rootProps = root->getProperties();
    // The root has exactly four keys, in the order profile, profileName, note, files.
    ASSERT_EQ (rootProps.size(), 4);
    EXPECT_EQ (rootProps.getName (0).toString(), "profile");
    EXPECT_EQ (rootProps.getName (1).toString(), "profileName");
    EXPECT_EQ (rootProps.getName (2).toString(), "note");
    EXPECT_EQ (rootProps.getName (3).toString(), "files");
    EXPECT_EQ (tree["profile"].toString(), "spotify");

    // Index 1 is the loud file, because files stay in input order.
    const auto file = tree["files"][1];
    const juce::StringArray fileKeys { "file", "complete", "result", "measuredAt", "frames", "sampleRate", "channels", "layout", "measurements" };
    const auto& fileProps = file.getDynamicObject()->getProperties();
    ASSERT_EQ (fileProps.size(), fileKeys.size());
    for (int i = 0; i < fileKeys.size(); ++i)
        EXPECT_EQ (fileProps.getName (i).toString(), fileKeys[i]);
    EXPECT_TRUE ((bool) file["complete"]);
    // Integrated -9.5 lies above this profile's -15..-13 range, so the file's result is "Outside
    // range".
    EXPECT_EQ (file["result"].toString(), "Outside range");
    // Frames are stored as a 64-bit integer and the sample rate as a double, so neither is
    // narrowed to an int.
    EXPECT_TRUE (file["frames"].isInt64());
    EXPECT_EQ ((juce::int64) file["frames"], 96000 * 90);
    EXPECT_TRUE (file["sampleRate"].isDouble());

    const juce::StringArray measurementKeys { "metric", "value", "display", "unit", "limit", "status" };
    // Measurements keep the value order, so index 2 is LRA. "display" is the two-decimal text
    // beside the raw number.
    const auto lra = file["measurements"][2];
    const auto& lraProps = lra.getDynamicObject()->getProperties();
    for (int i = 0; i < measurementKeys.size(); ++i)
        EXPECT_EQ (lraProps.getName (i).toString(), measurementKeys[i]);
    EXPECT_EQ (lra["metric"].toString(), "LRA");
    EXPECT_DOUBLE_EQ ((double) lra["value"], 7.25);
    EXPECT_EQ (lra["display"].toString(), "7.25");
    // True peak 0.4 breaks the "<= -1.00 dBTP" limit.
    EXPECT_EQ (file["measurements"][4]["status"].toString(), "Outside range");
    EXPECT_EQ (file["measurements"][4]["limit"].toString(), "<= -1.00 dBTP");

    for (int m = 0; m < 5; ++m)
        EXPECT_TRUE (tree["files"][0]["measurements"][m]["value"].isVoid()) << m;
    const auto text = juce::JSON::toString (tree);
    EXPECT_TRUE (text.contains ("\"value\": null"));
    EXPECT_FALSE (text.containsIgnoreCase ("inf,") || text.containsIgnoreCase ("nan"));
    // No results give an empty files array, not a missing key.
    EXPECT_EQ ((int) Check::json ({}, spotify)["files"].size(), 0);
}

// `writeReportText` creates missing parent folders and writes the text's bytes unchanged, with no
// byte-order mark. When the target cannot be created, it returns a failed `Result` naming the full
// path.
TEST (LoudnessFileCheckReports, WrittenAsTheyAreIntoNewFolders)
{
    qiv::test::FixtureFolder folder;
    const auto target = folder.file ("reports/2026/check.csv");
    const auto text = Check::csv ({ completeStereo ("/a.wav", { -14.0, -16.0, 3.0, -2.0, -1.5 }) }, builtIn ("spotify"));
    ASSERT_TRUE (Check::writeReportText (target, text).wasOk());
    juce::MemoryBlock written;
    ASSERT_TRUE (target.loadFileAsData (written));
    EXPECT_EQ (written.toString(), text);
    EXPECT_NE ((unsigned char) written[0], 0xEF) << "no byte-order mark";

    // A file name's line break inside its quoted cell keeps its bytes; the lines end in CR LF.
    const auto csv = folder.file ("names.csv");
    // A LF inside a path stays a bare LF in its quoted cell. Only record ends are CR LF.
    ASSERT_TRUE (Check::writeReportText (csv, Check::csv ({ completeStereo ("/take\n2.wav", { -14.0, -16.0, 3.0, -2.0, -1.5 }) }, builtIn ("spotify"))).wasOk());
    const auto bytes = csv.loadFileAsString();
    EXPECT_TRUE (bytes.contains ("\"/take\n2.wav\"")) << bytes;
    EXPECT_FALSE (bytes.contains ("take\r\n2")) << bytes;
    EXPECT_TRUE (bytes.endsWith ("\r\n"));

    // A plain file named "blocker" occupies the place where the parent folder would have to be
    // made, so the write must fail.
    ASSERT_TRUE (folder.file ("blocker").replaceWithText ("x"));
    const auto blocked = folder.file ("blocker/report.json");
    const auto failure = Check::writeReportText (blocked, "{}");
    EXPECT_TRUE (failure.failed());
    EXPECT_EQ (failure.getErrorMessage(), "Could not write report: " + blocked.getFullPathName());
}

// The reports written one result at a time are the texts of the whole-list functions, JSON as
// its writer gives the tree; and they take time in proportion to the number of results.
TEST (LoudnessFileCheckReports, StreamedReportsAreTheSameTextsAndLinear)
{
    // The list alternates finished and failed results. The finished ones have quotes in their
    // paths and integrated values -23, -22 and -21.
    const auto profile = builtIn ("ebu-r128");
    std::vector<Check::Result> results;
    for (int i = 0; i < 3; ++i)
    {
        results.push_back (completeStereo ("/music/take \"" + juce::String (i) + "\".wav", { -23.0 + i, -20.0, 5.0, -3.0, -2.0 }));
        Check::Result failed;
        failed.path = "/music/missing [" + juce::String (i) + "].wav";
        failed.message = "Could not read the audio file.";
        results.push_back (failed);
    }

    // The sizes are 0, 1 and all 6 results, covering an empty files array, a single entry and
    // mixed entries.
    for (const std::size_t count : { (std::size_t) 0, (std::size_t) 1, results.size() })
    {
        const std::vector<Check::Result> some (results.begin(), results.begin() + (std::ptrdiff_t) count);
        juce::MemoryOutputStream json;
        Check::writeJson (json, some, profile);
        // The streamed writer must give the same characters as JUCE's JSON writer on the tree from
        // `Check::json`.
        EXPECT_EQ (json.toUTF8(), juce::JSON::toString (Check::json (some, profile))) << count << " results";
    }

    // A quadratic writer takes about 100 times as long for 10 times the results; a linear one 10.
    const auto millisecondsFor = [&profile] (int count) {
        const std::vector<Check::Result> many ((std::size_t) count, completeStereo ("/music/a long folder name/take.wav", { -23.0, -20.0, 5.0, -3.0, -2.0 }));
        // The best of three runs is kept to damp scheduling noise.
        double best = 1e9;
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            // At least 500 characters per result confirm that each copy was really written into
            // both reports.
            EXPECT_GT (Check::csv (many, profile).length() + Check::html (many, profile).length(), count * 500);
            best = std::min (best, juce::Time::getMillisecondCounterHiRes() - start);
        }
        return best;
    };
    const double small = millisecondsFor (400), large = millisecondsFor (4000);
    // Ten times the results should cost about 10 times as long if linear and about 100 times if
    // quadratic. The bound of 30 separates the two.
    EXPECT_LT (large, 30.0 * small) << small << " ms for 400 results, " << large << " ms for 4,000";
}
