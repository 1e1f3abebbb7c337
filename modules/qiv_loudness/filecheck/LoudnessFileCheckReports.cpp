#include <qiv_loudness/filecheck/LoudnessFileCheckReports.h>

#include <common/util/PluginUntrustedFile.h>

#include <cmath>

namespace LoudnessFileCheck
{
namespace
{
constexpr std::array<Metric, numMetrics> allMetrics { Integrated, Rms, Lra, SamplePeak, TruePeak };

double durationSeconds (const Result& result)
{
    return result.sampleRate > 0.0 ? (double) result.frames / result.sampleRate : 0.0;
}

juce::String sampleRateText (const Result& result)
{
    return juce::String (result.sampleRate);
}

/** " class=\"within\"", " class=\"outside\"" or nothing. */
const char* statusClass (Status status)
{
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
    return path.containsChar (juce::File::getSeparatorChar()) ? path.fromLastOccurrenceOf (separator, false, false) : path;
}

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

const char* const pageFooter =
    "<p><small>Whole-file RMS averages squared samples across all channels, including LFE and silence. "
    "Integrated uses BS.1770 K-weighting, gating (minimum 400 ms), and channel-layout weighting with LFE excluded; "
    "LRA follows EBU Tech 3342 and requires at least 3 seconds and measurable short-term loudness. "
    "LRA below 60 seconds is provisional and its limit is not evaluated. Peaks are maxima across all channels. "
    "Unavailable measurements and unselected limits are not evaluated. Limits use unrounded values. "
    "This report evaluates the selected audio limits only; it does not certify platform acceptance, noise floor, "
    "dialogue gating, encoding, or other delivery requirements. Results describe the file at measurement time.</small></p></html>";
} // namespace

juce::String csvCell (const juce::String& text)
{
    juce::String cell = text;
    if (cell.isNotEmpty() && juce::String ("=+-@\t\r\n").containsChar (cell[0]))
        cell = "'" + cell;
    return "\"" + cell.replace ("\"", "\"\"") + "\"";
}

juce::String escapeHtml (const juce::String& text)
{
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

juce::String csv (const std::vector<Result>& results, const Profile& profile)
{
    juce::String text;
    text << "File,Profile,Result,Measured at,Duration (s),Sample rate (Hz),Channels,Channel layout";
    for (const auto metric : allMetrics)
        text << "," << metricName (metric) << " (" << metricUnit (metric) << "),Limit,Status";
    text << ",Profile note\r\n";

    for (const auto& result : results)
    {
        text << csvCell (result.path) << ',' << csvCell (profile.name) << ',' << csvCell (resultText (result, profile)) << ','
             << csvCell (measuredAtText (result)) << ',' << juce::String (durationSeconds (result), 6) << ','
             << sampleRateText (result) << ',' << juce::String (result.channels) << ',' << csvCell (result.layout);
        for (const auto metric : allMetrics)
            text << ',' << valueText (result.values[(std::size_t) metric]) << ',' << csvCell (limitText (profile, metric)) << ','
                 << csvCell (statusName (result.evaluate (profile, metric)));
        text << ',' << csvCell (profile.note) << "\r\n";
    }
    return text;
}

juce::String html (const std::vector<Result>& results, const Profile& profile)
{
    juce::String page;
    page.preallocateBytes (4096 + results.size() * 2048);
    page << pageHead << escapeHtml (profile.name) << "</h2><p>" << escapeHtml (profile.note) << "</p>";

    for (const auto& result : results)
    {
        page << "<section><h2>" << escapeHtml (fileNameOf (result.path)) << "</h2><p><strong"
             << statusClass (result.summarize (profile)) << ">" << escapeHtml (resultText (result, profile))
             << "</strong></p><p>" << escapeHtml (result.path) << "</p>";

        page << "<p>" << juce::String (durationSeconds (result), 3) << " seconds &middot; " << sampleRateText (result)
             << " Hz &middot; " << juce::String (result.channels) << " channel(s)";
        if (result.layout.isNotEmpty())
            page << " (" << escapeHtml (result.layout) << ")";
        page << "<br><small>Measured " << escapeHtml (measuredAtText (result)) << "</small></p>";

        page << "<table><tr><th>Metric</th><th>Value</th><th>Selected limit</th><th>Result</th></tr>";
        for (const auto metric : allMetrics)
        {
            const auto status = result.evaluate (profile, metric);
            page << "<tr><td>" << metricName (metric) << "</td><td" << statusClass (status) << ">"
                 << valueText (result.values[(std::size_t) metric]) << " " << metricUnit (metric) << "</td><td>"
                 << escapeHtml (limitText (profile, metric)) << "</td><td" << statusClass (status) << ">"
                 << statusName (status) << "</td></tr>";
        }
        page << "</table></section>";
    }
    page << pageFooter;
    return page;
}

juce::var json (const std::vector<Result>& results, const Profile& profile)
{
    juce::Array<juce::var> files;
    for (const auto& result : results)
    {
        juce::Array<juce::var> measurements;
        for (const auto metric : allMetrics)
        {
            const double value = result.values[(std::size_t) metric];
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
        file->setProperty ("file", result.path);
        file->setProperty ("complete", result.state == ScanState::Complete);
        file->setProperty ("result", resultText (result, profile));
        file->setProperty ("measuredAt", measuredAtText (result));
        file->setProperty ("frames", (juce::int64) result.frames);
        file->setProperty ("sampleRate", result.sampleRate);
        file->setProperty ("channels", result.channels);
        file->setProperty ("layout", result.layout);
        file->setProperty ("measurements", measurements);
        files.add (juce::var (file));
    }

    auto* root = new juce::DynamicObject();
    root->setProperty ("profile", profile.id);
    root->setProperty ("profileName", profile.name);
    root->setProperty ("note", profile.note);
    root->setProperty ("files", files);
    return juce::var (root);
}

juce::Result writeReportText (const juce::File& file, const juce::String& text)
{
    const auto failure = juce::Result::fail ("Could not write report: " + file.getFullPathName());
    if (! file.getParentDirectory().createDirectory())
        return failure;
    // Writing replaces whatever has the name: never a folder, FIFO or device.
    if (! PluginUntrustedFile::isReplaceableAsFile (file))
        return failure;
    if (! file.replaceWithText (text, false, false, "\r\n"))
        return failure;
    return juce::Result::ok();
}
} // namespace LoudnessFileCheck
