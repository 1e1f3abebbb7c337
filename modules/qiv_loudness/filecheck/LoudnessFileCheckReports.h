// Reports of a file check: one profile and the ordered results as CSV, a self-contained HTML
// page and a JSON tree; every verdict and value text comes from the shared file-check texts.
#pragma once

#include <qiv_loudness/filecheck/LoudnessFileCheck.h>

#include <functional>
#include <vector>

namespace LoudnessFileCheck
{
/** One quoted CSV cell; text starting with = + - @ tab CR or LF gets a leading apostrophe. */
juce::String csvCell (const juce::String& text);
/** Text escaped for HTML content and attribute values. */
juce::String escapeHtml (const juce::String& text);
/** The measurement time as ISO 8601 local time with its UTC offset. */
juce::String measuredAtText (const Result& result);

/** Header plus one line per result, 24 columns, every line ended by CR LF (a line break inside
    a cell, from a file name, stays as it is). */
juce::String csv (const std::vector<Result>& results, const Profile& profile);
/** A printable page titled "Qiv File Check", one section per result, on one line. */
juce::String html (const std::vector<Result>& results, const Profile& profile);
/** {"profile", "profileName", "note", "files": [...]}, properties in that order. */
juce::var json (const std::vector<Result>& results, const Profile& profile);

/** The same texts written one result at a time, in time and memory linear in the results:
    csv, html, and juce::JSON::toString of json in its multi-line form. */
void writeCsv (juce::OutputStream& out, const std::vector<Result>& results, const Profile& profile);
void writeHtml (juce::OutputStream& out, const std::vector<Result>& results, const Profile& profile);
void writeJson (juce::OutputStream& out, const std::vector<Result>& results, const Profile& profile);

/** Writes report text as UTF-8 without byte-order mark, its bytes as they are, creating the
    parent folders; a folder, FIFO or device of that name is not replaced; the failure names
    the file. */
juce::Result writeReportText (const juce::File& file, const juce::String& text);
/** As writeReportText, with the text written piece by piece by `produce`. */
juce::Result writeReport (const juce::File& file, const std::function<void (juce::OutputStream&)>& produce);
} // namespace LoudnessFileCheck
