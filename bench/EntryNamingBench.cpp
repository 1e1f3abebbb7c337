// Naming the entries of the user's preset list: an import of N presets (copies of a built-in one)
// into the list, and the read of a settings file that holds N user presets, each with N presets
// of one name beside N presets of names of their own (every entry but the first of one name
// takes a name of its own). Prints the time of one name over the time of distinct names for
// each N: near 1, and no larger for the larger N, when naming is close to linear in the entries.
//
//   qiv_entry_naming_bench [Google Benchmark options]
#include <qiv_loudness/params/LoudnessParams.h>
#include <qiv_loudness/settings/LoudnessBuiltinDocuments.h>
#include <qiv_loudness/settings/LoudnessGlobals.h>
#include <qiv_loudness/settings/LoudnessPresetExchange.h>
#include <qiv_loudness/settings/LoudnessPresetList.h>

#include "BenchSupport.h"
#include "TempFolder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace
{
/** N copies of a built-in preset, named "Same" or "Preset <i>"; user entries when `user`. */
juce::Array<juce::var> presets (int count, bool oneName, bool user)
{
    const auto builtIn = LoudnessBuiltinDocuments::parse ("presets").getProperty ("presets", {});
    const auto record = builtIn.isArray() && builtIn.size() > 1 ? builtIn[1] : juce::var (new juce::DynamicObject());
    juce::Array<juce::var> entries;
    for (int i = 0; i < count; ++i)
    {
        auto entry = record.clone();
        entry.getDynamicObject()->setProperty ("name", oneName ? juce::String ("Same") : "Preset " + juce::String (i));
        if (user)
            entry.getDynamicObject()->setProperty ("user", true);
        entries.add (entry);
    }
    return entries;
}

/** A fresh instance's globals, loaded from the folder's settings file. */
std::unique_ptr<LoudnessGlobals> open (const qiv::test::TempFolder& folder, LoudnessParams& params)
{
    auto globals = std::make_unique<LoudnessGlobals> (params);
    globals->setSettingsFiles (folder.file ("global.settings"), folder.file ("common.settings"));
    globals->loadGlobalSettings();
    return globals;
}

/** LoudnessPresetList::importFile of an exchange file of N presets into the built-in list. */
void importList (benchmark::State& state, bool oneName)
{
    const int count = (int) state.range (0);
    qiv::test::TempFolder folder;
    const auto exchange = folder.file ("in.exchange");
    if (LoudnessPresetExchange::writeFile (exchange, presets (count, oneName, false)).failed())
        state.SkipWithError ("cannot write the exchange file");

    LoudnessParams params;
    for (auto _ : state)
    {
        state.PauseTiming();
        folder.file ("global.settings").deleteFile();
        auto globals = open (folder, params);
        LoudnessPresetList list (*globals, params, 0);
        state.ResumeTiming();

        if (list.importFile (exchange).failed())
        {
            state.SkipWithError ("import failed");
            break;
        }

        state.PauseTiming();
        globals.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed ((std::int64_t) state.iterations() * count);
}

/** The first read of a settings file holding N user presets (what every instance and the
    command-line tools do when they start). */
void readSettings (benchmark::State& state, bool oneName)
{
    const int count = (int) state.range (0);
    qiv::test::TempFolder folder;
    {
        juce::PropertiesFile::Options options;
        juce::PropertiesFile file (folder.file ("global.settings"), options);
        auto* document = new juce::DynamicObject();
        document->setProperty ("presets", presets (count, oneName, true));
        file.setValue ("presets", juce::JSON::toString (juce::var (document), false, 15));
        if (! file.save())
            state.SkipWithError ("cannot write the settings file");
    }

    LoudnessParams params;
    for (auto _ : state)
    {
        auto globals = open (folder, params);
        benchmark::DoNotOptimize (globals->getDocuments().presets.getProperty ("presets", {}).size());
        state.PauseTiming();
        globals.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed ((std::int64_t) state.iterations() * count);
}

/** Console output plus the median time per iteration of every benchmark. */
class MedianCollector : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            if (run.aggregate_name == "median")
                medians[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns (runs);
    }

    std::map<std::string, double> medians;
};
} // namespace

BENCHMARK_CAPTURE (importList, oneName, true)->Arg (300)->Arg (2000)->Arg (10000)->Unit (benchmark::kMillisecond)->Repetitions (3)->UseRealTime();
BENCHMARK_CAPTURE (importList, distinctNames, false)->Arg (300)->Arg (2000)->Arg (10000)->Unit (benchmark::kMillisecond)->Repetitions (3)->UseRealTime();
BENCHMARK_CAPTURE (readSettings, oneName, true)->Arg (300)->Arg (2000)->Arg (10000)->Unit (benchmark::kMillisecond)->Repetitions (3)->UseRealTime();
BENCHMARK_CAPTURE (readSettings, distinctNames, false)->Arg (300)->Arg (2000)->Arg (10000)->Unit (benchmark::kMillisecond)->Repetitions (3)->UseRealTime();

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    MedianCollector reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    std::printf ("\nMedian time, N entries of one name against N of names of their own:\n");
    for (const auto& [name, time] : reporter.medians)
    {
        const auto at = name.find ("/oneName/");
        if (at == std::string::npos)
            continue;
        const auto reference = reporter.medians.find (name.substr (0, at) + "/distinctNames/" + name.substr (at + 9));
        if (reference == reporter.medians.end() || reference->second <= 0.0)
            continue;
        std::printf ("  %-24s %10.1f ms against %10.1f ms: ratio %.2f\n", name.c_str(), time, reference->second, time / reference->second);
    }
    return 0;
}
