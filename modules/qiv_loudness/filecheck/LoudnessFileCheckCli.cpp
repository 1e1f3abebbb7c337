#include <qiv_loudness/filecheck/LoudnessFileCheckCli.h>

#include <qiv_loudness/filecheck/LoudnessFileCheck.h>
#include <qiv_loudness/filecheck/LoudnessFileCheckMeasurement.h>
#include <qiv_loudness/filecheck/LoudnessFileCheckReports.h>
#include <common/util/PluginCommandLine.h>
#include <common/util/PluginPaths.h>
#include <common/util/PluginShownText.h>
#include <common/util/PluginUntrustedFile.h>
#include <common/util/PluginUntrustedJson.h>

#include <iostream>

namespace
{
int stop (const char* message)
{
    std::cerr << message << std::flush;
    return 2;
}

bool isNonEmptyPathArray (const juce::var& parsed)
{
    const auto* array = parsed.getArray();
    if (array == nullptr || array->isEmpty())
        return false;
    for (const auto& element : *array)
        if (! element.isString() || element.toString().trim().isEmpty())
            return false;
    return true;
}
} // namespace

bool LoudnessFileCheckCli::handleCommandLine (const juce::ArgumentList& arguments, int& exitCode)
{
    if (arguments.indexOfOption ("--check-file") < 0 && arguments.indexOfOption ("--check-inputs") < 0)
        return false;
    exitCode = run (arguments);
    return true;
}

std::vector<PluginOptionRule> LoudnessFileCheckCli::getOptionRules()
{
    std::vector<PluginOptionRule> rules;
    for (const auto* option : { "--check-file", "--check-inputs", "--check-target", "--check-json", "--check-csv", "--check-html" })
        rules.push_back ({ option, PluginOptionRule::Value::text, 2 });
    return rules;
}

juce::String LoudnessFileCheckCli::appendHelp()
{
    juce::String help;
    help << "\n"
         << "Finished-file checks (WAV and FLAC, any channel layout):\n"
         << "  --check-file=<path>    Check a file; repeat for a batch.\n"
         << "  --check-inputs=<path>  Read input paths from a JSON array.\n"
         << "  --check-target=<id>    Select limits (default: measure-only).\n"
         << "  --check-json=<path>    Save JSON; otherwise print to stdout.\n"
         << "  --check-html=<path>    Save a readable HTML report.\n"
         << "  --check-csv=<path>     Save a CSV summary.\n"
         << "  Exit: 0 = all complete and within the selected limits (or none selected),\n"
         << "        1 = a complete file outside or not evaluated against selected limits,\n"
         << "        2 = invalid input, measurement, or report error.\n"
         << "  Target IDs:";
    for (const auto& profile : LoudnessFileCheck::builtInProfiles())
        help << " " << profile.id;
    return help << "\n";
}

int LoudnessFileCheckCli::run (const juce::ArgumentList& arguments)
{
    // "--check-file" repeats for a batch; every other option takes one value.
    if (const auto conflict = findConflictingRepeat (arguments, { "--check-inputs", "--check-target", "--check-json", "--check-csv", "--check-html" });
        conflict.isNotEmpty())
    {
        std::cerr << shownText (conflict) << "\n"
                  << std::flush;
        return 2;
    }

    // Read once, as a regular file of bounded size with bounded nesting: a FIFO, a device or a
    // deeply nested list is refused like any other list that is not an array of paths. Its
    // bytes are UTF-8 or refused: read another way, every path in it that is not ASCII would
    // name another file.
    juce::var list;
    const bool hasList = arguments.indexOfOption ("--check-inputs") >= 0;
    const auto listFile = hasList ? resolvePath (arguments.getValueForOption ("--check-inputs")) : juce::File();
    if (hasList)
    {
        const auto read = PluginUntrustedJson::readText (listFile, maxInputListBytes);
        if (read.read == PluginUntrustedFile::Read::tooLarge)
            return stop ("--check-inputs list is larger than 4 MiB.\n");
        if (read.read == PluginUntrustedFile::Read::ok && ! read.isText())
        {
            std::cerr << "--check-inputs list is " << read.problem << ".\n"
                      << std::flush;
            return 2;
        }
        if (read.isText())
            PluginUntrustedJson::parse (read.text, list);
        if (! isNonEmptyPathArray (list))
            return stop ("--check-inputs requires a nonempty JSON array of file paths.\n");
    }

    const auto targetId = arguments.indexOfOption ("--check-target") >= 0 ? arguments.getValueForOption ("--check-target")
                                                                          : juce::String ("measure-only");
    std::optional<LoudnessFileCheck::Profile> profile;
    for (auto& candidate : LoudnessFileCheck::builtInProfiles())
        if (candidate.id == targetId)
        {
            profile = std::move (candidate);
            break;
        }
    if (! profile)
    {
        std::cerr << "Unknown file-check target: " << shownText (targetId) << "\n"
                  << std::flush;
        return 2;
    }

    auto inputs = collectOptionValues ("--check-file", arguments);
    appendInputPaths (inputs, list);
    if (inputs.isEmpty())
        return stop ("No input files were supplied.\n");
    // An empty "--check-file" among others names no file: refused like a blank entry of the
    // list, so that no report leaves out an intended input unnoticed.
    for (const auto& argument : arguments.arguments)
        if (argument.text.upToFirstOccurrenceOf ("=", false, false) == "--check-file"
            && argument.text.fromFirstOccurrenceOf ("=", false, false).isEmpty())
            return stop ("--check-file requires a file path; an empty one names no file.\n");

    // A report must not replace an input, the list of inputs included, nor another report: names
    // are compared as the file system compares them (one file on disk, or one canonical path
    // for a file not written yet), so a link, a hard link or ".." cannot hide a match.
    // Each place is judged before anything is measured: one that cannot take the report (a
    // folder, FIFO or device, a folder that cannot be made) fails the run at once.
    // The places also keep the reports off the inputs when they are written: a report path that
    // is a link re-pointed at an input meanwhile is refused then.
    std::vector<PluginFileIdentity> reports;
    PluginUntrustedFile::RunFiles places;
    for (const auto& input : inputs)
        places.addInput (resolvePath (input));
    if (hasList)
        places.addInput (listFile);
    for (const auto* option : { "--check-json", "--check-csv", "--check-html" })
    {
        if (arguments.indexOfOption (option) < 0)
            continue;
        const auto place = resolvePath (arguments.getValueForOption (option));
        const auto kind = juce::String (option).fromLastOccurrenceOf ("-", false, false).toUpperCase();
        places.addOutput (place, "The " + kind + " report", "the " + kind + " report");
        const auto report = PluginFileIdentity::of (place);
        for (const auto& input : inputs)
            if (report.isSameFileAs (PluginFileIdentity::of (resolvePath (input))))
                return stop ("A report cannot overwrite an input audio file.\n");
        if (hasList && report.isSameFileAs (PluginFileIdentity::of (listFile)))
            return stop ("A report cannot overwrite the --check-inputs list.\n");
        for (const auto& other : reports)
            if (report.isSameFileAs (other))
                return stop ("Two reports cannot be written to the same file.\n");
        reports.push_back (report);
    }
    if (const auto refusal = places.check(); refusal.isNotEmpty())
    {
        std::cerr << refusal << "\n"
                  << std::flush;
        return 2;
    }

    std::vector<LoudnessFileCheck::Result> results;
    results.reserve ((std::size_t) inputs.size());
    int exitCode = 0;
    const bool evaluates = ! profile->limits.empty();
    for (const auto& input : inputs)
    {
        results.push_back (LoudnessFileCheck::measure (resolvePath (input)));
        const auto& result = results.back();
        if (result.state != LoudnessFileCheck::ScanState::Complete)
            exitCode = 2;
        else if (exitCode == 0 && evaluates && result.summarize (*profile) != LoudnessFileCheck::Status::WithinRange)
            exitCode = 1;
    }
    inputs.clear();

    // Each report is written one file at a time into a temporary file beside its target; they
    // replace their targets together once every one is complete (and the JSON report printed
    // where it goes to standard output), so a run whose reports fail changes none of them.
    const std::pair<const char*, std::function<void (juce::OutputStream&)>> writers[] = {
        { "--check-json", [&] (juce::OutputStream& out) { LoudnessFileCheck::writeJson (out, results, *profile); } },
        { "--check-csv", [&] (juce::OutputStream& out) { LoudnessFileCheck::writeCsv (out, results, *profile); } },
        { "--check-html", [&] (juce::OutputStream& out) { LoudnessFileCheck::writeHtml (out, results, *profile); } },
    };
    bool reportsOk = true;
    for (const auto& [option, produce] : writers)
    {
        const bool json = juce::String (option) == "--check-json";
        if (arguments.indexOfOption (option) < 0)
        {
            if (json)
                reportsOk = writeTextReport (arguments, option, "file-check JSON", produce);
            continue;
        }
        const auto place = resolvePath (arguments.getValueForOption (option));
        if (places.write (place, produce))
            continue;
        std::cerr << (json ? "Failed to write file-check JSON: " : "Could not write report: ") << shownPath (place) << "\n"
                  << std::flush;
        reportsOk = false;
    }
    if (reportsOk)
    {
        if (const auto refusal = places.commit(); refusal.isNotEmpty())
        {
            std::cerr << refusal << "\n"
                      << std::flush;
            reportsOk = false;
        }
    }
    return reportsOk ? exitCode : 2;
}
