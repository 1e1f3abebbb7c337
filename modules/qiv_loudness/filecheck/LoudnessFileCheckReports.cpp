/*
 * Turns one profile and an ordered list of results into three report forms: CSV lines guarded
 * against spreadsheet formulas, a one-line HTML page with its styles inline, and JSON built from
 * DynamicObject trees. The csv and html entry points run the streaming writers into a
 * MemoryOutputStream, so the in-memory and streamed texts are identical. writeJson reuses the JSON
 * writer's own text for the root and splices each file's object into the empty files array, so the
 * whole tree is never built. writeReport creates missing parent folders and calls keep on its
 * record of them only after the file has been replaced.
 */
#include <qiv_loudness/filecheck/LoudnessFileCheckReports.h>

#include <common/util/PluginShownText.h>
#include <common/util/PluginUntrustedFile.h>

#include <cmath>
#include <cstring>

namespace LoudnessFileCheck
{
namespace
{

double durationSeconds (const Result& result)
{
    // A zero sample rate gives 0 seconds instead of a division by zero; for example, 96000 frames
    // at 48000 Hz gives 2.
    return result.sampleRate > 0.0 ? (double) result.frames / result.sampleRate : 0.0;
}

juce::String sampleRateText (const Result& result)
{
    // Shared by the CSV and HTML writers so both show the rate in the same form.
    return juce::String (result.sampleRate);
}

/** " class=\"within\"", " class=\"outside\"" or nothing. */
const char* statusClass (Status status)
{
    // The class names match the .within and .outside rules in pageHead, so a status colours its
    // cell; NotEvaluated falls out of the switch and gets no attribute.
    switch (status)
    {
        case Status::WithinRange: return " class=\"within\"";
        case Status::OutsideRange: return " class=\"outside\"";
        case Status::NotEvaluated: break;
    }
    return "";
}

juce::String fileNameOf (const juce::String& path)
{
    const auto separator = juce::File::getSeparatorString();
    // A path with no separator is used whole as the name; for example, "/a/b.wav" gives "b.wav".
    return path.containsChar (juce::File::getSeparatorChar()) ? path.fromLastOccurrenceOf (separator, false, false) : path;
}

// Ends on an open h2 so writeHtml can append the escaped profile name and close the heading
// itself; the text holds no line breaks. The print rules keep each section together and keep the
// status colours when printed.
const char* const pageHead =
    "<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width\">"
    "<title>Qiv File Check</title><style>"
    "body{font:16px system-ui,sans-serif;color:#202b35;background:#f5f7f8;margin:32px auto;padding:0 24px;max-width:1100px}"
    "h1{font-size:32px}h2{overflow-wrap:anywhere}"
    "section{background:white;padding:24px;margin:24px 0;border:1px solid #d6dde1;border-radius:8px}"
    "table{border-collapse:collapse;width:100%}td,th{text-align:left;padding:10px;border-bottom:1px solid #d6dde1}"
    "p{line-height:1.5;overflow-wrap:anywhere}small{color:#53616b}"
    "@media(max-width:600px){body{margin:16px auto;padding:0 12px}section{padding:12px}table{font-size:13px;table-layout:fixed}"
    "td,th{padding:8px 4px;overflow-wrap:anywhere}}"
    ".within{color:#17663a;background:#e2f3e8}.outside{color:#a8261b;background:#fce9e7}"
    "strong.within,strong.outside{padding:2px 8px;border-radius:4px}"
    "@media print{section{break-inside:avoid}body{margin:0}*{-webkit-print-color-adjust:exact;print-color-adjust:exact}}"
    "</style><h1>Qiv File Check</h1><h2>";

// Each metric becomes one entry, in allMetrics order. A non-finite value becomes a void var, which
// the JSON writer emits as null, while display still carries its text form.
juce::var fileJson (const Result& result, const Profile& profile)
{
    juce::Array<juce::var> measurements;
    for (const auto metric : allMetrics)
    {
        const double value = result.values[(std::size_t) metric];
        // The var takes a reference-counted hold on the object, so no delete is needed.
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("metric", metricName (metric));
        entry->setProperty ("value", std::isfinite (value) ? juce::var (value) : juce::var());
        entry->setProperty ("display", valueText (value));
        entry->setProperty ("unit", metricUnit (metric));
        entry->setProperty ("limit", limitText (profile, metric));
        entry->setProperty ("status", statusName (result.evaluate (profile, metric)));
        measurements.add (juce::var (entry));
    }

    auto* file = new juce::DynamicObject();
    file->setProperty ("file", shownText (result.path));
    file->setProperty ("complete", result.state == ScanState::Complete);
    file->setProperty ("result", resultText (result, profile));
    file->setProperty ("measuredAt", measuredAtText (result));
    file->setProperty ("frames", (juce::int64) result.frames);
    file->setProperty ("sampleRate", result.sampleRate);
    file->setProperty ("channels", result.channels);
    file->setProperty ("layout", result.layout);
    file->setProperty ("measurements", measurements);
    return juce::var (file);
}

/** The text with `indent` after every CR LF. */
void writeIndented (juce::OutputStream& out, const juce::String& text, const char* indent)
{
    // Writes each line together with its CR LF, then the indent, so the indent starts the
    // following line; the piece after the last break is written without an indent. For example,
    // "{\r\n  \"a\": 1\r\n}" with four spaces gives "{\r\n      \"a\": 1\r\n    }".
    const char* line = text.toRawUTF8();
    for (const char* end; (end = std::strstr (line, "\r\n")) != nullptr; line = end + 2)
    {
        out.write (line, (size_t) (end + 2 - line));
        out << indent;
    }
    out << line;
}

// Properties are set in insertion order, which the JSON text keeps, so files comes last; writeJson
// relies on this when it splits the root text at the last "[]".
juce::var rootJson (const Profile& profile, const juce::Array<juce::var>& files)
{
    auto* root = new juce::DynamicObject();
    root->setProperty ("profile", profile.id);
    root->setProperty ("profileName", profile.name);
    root->setProperty ("note", profile.note);
    root->setProperty ("files", files);
    return juce::var (root);
}

// Closes the page; its rules repeat the measurement descriptions that the dialog shows in its
// tooltips.
const char* const pageFooter =
    "<p><small>Whole-file RMS averages squared samples across all channels, including LFE and silence. "
    "Integrated uses BS.1770 K-weighting, gating (minimum 400 ms), and channel-layout weighting with LFE excluded; "
    "LRA follows EBU Tech 3342 and requires at least 3 seconds and measurable short-term loudness. "
    "LRA below 60 seconds is provisional and its limit is not evaluated. Peaks are maxima across all channels. "
    "Unavailable measurements and unselected limits are not evaluated. Limits use unrounded values. "
    "This report evaluates the selected audio limits only; it does not certify platform acceptance, noise floor, "
    "dialogue gating, encoding, or other delivery requirements. Results describe the file at measurement time.</small></p></html>";
} // namespace

// The apostrophe makes a spreadsheet read a formula-like start as text; quotes are then doubled
// and the cell is wrapped. For example, -23 becomes "'-23" and a"b becomes "a""b". Measured values
// do not pass through here, so they stay numeric.
juce::String csvCell (const juce::String& text)
{
    juce::String cell = text;
    if (cell.isNotEmpty() && juce::String ("=+-@\t\r\n").containsChar (cell[0]))
        cell = "'" + cell;
    return "\"" + cell.replace ("\"", "\"\"") + "\"";
}

juce::String escapeHtml (const juce::String& text)
{
    // The ampersand is replaced first so that the entities added by the later replacements are not
    // escaped a second time.
    return text.replace ("&", "&amp;")
        .replace ("<", "&lt;")
        .replace (">", "&gt;")
        .replace ("\"", "&quot;")
        .replace ("'", "&#39;");
}

juce::String measuredAtText (const Result& result)
{
    return result.measuredAt.toISO8601 (true);
}

// Both the header and each row repeat the value, limit and status trio in allMetrics order, so the
// columns line up. The profile name and note are the same on every line, so they are quoted once
// before the loop; duration uses six decimals and numeric cells are left unquoted.
void writeCsv (juce::OutputStream& out, const std::vector<Result>& results, const Profile& profile)
{
    juce::String header = "File,Profile,Result,Measured at,Duration (s),Sample rate (Hz),Channels,Channel layout";
    for (const auto metric : allMetrics)
        header << "," << metricName (metric) << " (" << metricUnit (metric) << "),Limit,Status";
    out << header << ",Profile note\r\n";

    const auto profileCell = csvCell (profile.name);
    const auto noteCell = csvCell (profile.note);
    for (const auto& result : results)
    {
        juce::String line;
        line << csvCell (shownText (result.path)) << ',' << profileCell << ',' << csvCell (resultText (result, profile)) << ','
             << csvCell (measuredAtText (result)) << ',' << juce::String (durationSeconds (result), 6) << ','
             << sampleRateText (result) << ',' << juce::String (result.channels) << ',' << csvCell (result.layout);
        for (const auto metric : allMetrics)
            line << ',' << valueText (result.values[(std::size_t) metric]) << ',' << csvCell (limitText (profile, metric)) << ','
                 << csvCell (statusName (result.evaluate (profile, metric)));
        out << line << ',' << noteCell << "\r\n";
    }
}

void writeHtml (juce::OutputStream& out, const std::vector<Result>& results, const Profile& profile)
{
    // The profile name fills the h2 that pageHead leaves open.
    out << pageHead << escapeHtml (profile.name) << "</h2><p>" << escapeHtml (profile.note) << "</p>";

    for (const auto& result : results)
    {
        const auto path = shownText (result.path);
        juce::String page;
        // The heading shows only the file name and the full path follows in its own paragraph; the
        // verdict badge takes its class from summarize, not from any single metric.
        page << "<section><h2>" << escapeHtml (fileNameOf (path)) << "</h2><p><strong"
             << statusClass (result.summarize (profile)) << ">" << escapeHtml (resultText (result, profile))
             << "</strong></p><p>" << escapeHtml (path) << "</p>";

        page << "<p>" << juce::String (durationSeconds (result), 3) << " seconds &middot; " << sampleRateText (result)
             << " Hz &middot; " << juce::String (result.channels) << " channel(s)";
        if (result.layout.isNotEmpty())
            page << " (" << escapeHtml (result.layout) << ")";
        page << "<br><small>Measured " << escapeHtml (measuredAtText (result)) << "</small></p>";

        page << "<table><tr><th>Metric</th><th>Value</th><th>Selected limit</th><th>Result</th></tr>";
        for (const auto metric : allMetrics)
        {
            // Evaluated once and used for both the value cell and the status cell, so the two
            // always carry the same colour.
            const auto status = result.evaluate (profile, metric);
            page << "<tr><td>" << metricName (metric) << "</td><td" << statusClass (status) << ">"
                 << valueText (result.values[(std::size_t) metric]) << " " << metricUnit (metric) << "</td><td>"
                 << escapeHtml (limitText (profile, metric)) << "</td><td" << statusClass (status) << ">"
                 << statusName (status) << "</td></tr>";
        }
        out << page << "</table></section>";
    }
    out << pageFooter;
}

void writeJson (juce::OutputStream& out, const std::vector<Result>& results, const Profile& profile)
{
    // The root as the JSON writer gives it with no files; each file's object is placed into its
    // empty array at the depth the writer would indent it to. Texts in JSON hold no raw line
    // breaks, so every line break of an object starts one of its lines.
    const auto root = juce::JSON::toString (rootJson (profile, {}));
    // With no results the root text is already complete, empty array included.
    if (results.empty())
    {
        out << root;
        return;
    }
    // The last "[]" is the files array, because files is the last property. If the root ends with
    // "  \"files\": []\r\n}", the text up to and including "[" is written, then each file, then
    // two spaces and "]\r\n}". A "[]" inside the note comes earlier in the text and is passed
    // over.
    const int emptyFiles = root.lastIndexOf ("[]");
    jassert (emptyFiles > 0);
    out << root.substring (0, emptyFiles + 1) << "\r\n";
    for (std::size_t i = 0; i < results.size(); ++i)
    {
        out << "    ";
        // The file objects sit one level inside the array, which the writer indents by four
        // spaces, so their inner lines get the same four extra spaces.
        writeIndented (out, juce::JSON::toString (fileJson (results[i], profile)), "    ");
        // A comma goes between objects and none after the last one.
        out << (i + 1 < results.size() ? ",\r\n" : "\r\n");
    }
    // The closing bracket goes at the two-space depth of the files key.
    out << "  " << root.substring (emptyFiles + 1);
}

juce::String csv (const std::vector<Result>& results, const Profile& profile)
{
    juce::MemoryOutputStream out;
    writeCsv (out, results, profile);
    return out.toUTF8();
}

juce::String html (const std::vector<Result>& results, const Profile& profile)
{
    juce::MemoryOutputStream out;
    writeHtml (out, results, profile);
    return out.toUTF8();
}

juce::var json (const std::vector<Result>& results, const Profile& profile)
{
    juce::Array<juce::var> files;
    // Reserves room for every file once, before the objects are added.
    files.ensureStorageAllocated ((int) results.size());
    for (const auto& result : results)
        files.add (fileJson (result, profile));
    return rootJson (profile, files);
}

juce::Result writeReportText (const juce::File& file, const juce::String& text)
{
    // Wraps the finished text in a producer so both entry points share one write path.
    return writeReport (file, [&text] (juce::OutputStream& out) { out << text; });
}

juce::Result writeReport (const juce::File& file, const std::function<void (juce::OutputStream&)>& produce)
{
    PluginUntrustedFile::MadeFolders made;
    // Either the folder creation or the replacement failing gives the same message naming the
    // file; keep is reached only when both steps succeed.
    if (! PluginUntrustedFile::makeFolders (file.getParentDirectory(), made) || ! PluginUntrustedFile::replaceWithStream (file, produce))
        return juce::Result::fail ("Could not write report: " + shownPath (file));
    made.keep();
    return juce::Result::ok();
}
} // namespace LoudnessFileCheck
