// Inputs from outside at scale. (1) A global settings file with many user presets, read by our
// settings reader beside the toolkit's properties file on the same file. (2) The file-check
// reports of many results, written one result at a time, beside the JSON tree the reports were
// built as before; time per result for two list lengths (equal when linear) and the heap a
// result takes. Prints medians and ratios.
//
//   qiv_outside_inputs_bench [repetitions (default 5)]
#include <common/settings/PluginSettingsFile.h>
#include <qiv_loudness/filecheck/LoudnessFileCheck.h>
#include <qiv_loudness/filecheck/LoudnessFileCheckReports.h>

#include "BenchSupport.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <vector>

namespace
{
using qiv::bench::median;
namespace Check = LoudnessFileCheck;

// steady_clock is monotonic, so wall-clock adjustments during a run cannot skew the times.
double secondsOf (const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

/** A presets document of `count` user presets with every kind of parameter, as JSON text. */
juce::String presetsDocument (int count)
{
    juce::Array<juce::var> presets;
    for (int p = 0; p < count; ++p)
    {
        // Once wrapped in a var, each DynamicObject is freed by reference counting.
        auto* floats = new juce::DynamicObject();
        auto* ints = new juce::DynamicObject();
        auto* bools = new juce::DynamicObject();
        for (int i = 0; i < 200; ++i)
            floats->setProperty ("float" + juce::String (i), 0.5 + i);
        for (int i = 0; i < 70; ++i)
            ints->setProperty ("int" + juce::String (i), i);
        for (int i = 0; i < 80; ++i)
            bools->setProperty ("bool" + juce::String (i), i % 2 == 0);
        auto* preset = new juce::DynamicObject();
        preset->setProperty ("name", "User preset " + juce::String (p));
        preset->setProperty ("user", true);
        preset->setProperty ("parametersFloat", juce::var (floats));
        preset->setProperty ("parametersInt", juce::var (ints));
        preset->setProperty ("parametersBool", juce::var (bools));
        presets.add (juce::var (preset));
    }
    auto* document = new juce::DynamicObject();
    document->setProperty ("presets", presets);
    return juce::JSON::toString (juce::var (document), false, 15);
}

void settingsFiles (int repetitions)
{
    std::printf ("Global settings file with user presets: our reader vs juce::PropertiesFile (median of %d)\n", repetitions);
    const auto file = juce::File::createTempFile (".settings");
    for (const int presets : { 5, 20 })
    {
        {
            juce::PropertiesFile::Options options;
            juce::PropertiesFile writer (file, options);
            writer.setValue ("presets", presetsDocument (presets));
            writer.save();
        }
        std::vector<double> ours, toolkit;
        for (int r = 0; r < repetitions; ++r)
        {
            ours.push_back (secondsOf ([&] { PluginSettingsFile::read (file); }));
            toolkit.push_back (secondsOf ([&] {
                juce::PropertiesFile::Options options;
                // The constructor loads the file. doNotSave keeps the destructor from writing it
                // back, so only the load is timed.
                options.doNotSave = true;
                juce::PropertiesFile reader (file, options);
            }));
        }
        // A toolkit / ours ratio above 1 means our reader took less time.
        std::printf ("  %2d presets (%6.0f KB): ours %8.4f s, toolkit %8.4f s, toolkit / ours %7.0f\n", presets, (double) file.getSize() / 1024.0,
                     median (ours), median (toolkit), median (toolkit) / median (ours));
    }
    file.deleteFile();
}

Check::Result sampleResult (int index)
{
    Check::Result r;
    // The index makes every path distinct, so no two results share the same text.
    r.path = "/srv/deliveries/season 2/episode " + juce::String (index) + "/final mix.wav";
    r.state = Check::ScanState::Complete;
    r.measuredAt = juce::Time::getCurrentTime();
    // 86,400,000 frames, which is 30 minutes at 48 kHz.
    r.frames = 48000 * 1800;
    r.sampleRate = 48000.0;
    r.channels = 2;
    r.layout = "Stereo";
    r.values = { -23.1, -20.4, 6.2, -3.1, -1.4 };
    return r;
}

/** Discards what it is given, counting the bytes. */
struct NullStream : juce::OutputStream
{
    void flush() override {}
    bool setPosition (juce::int64) override { return false; }
    juce::int64 getPosition() override { return written; }
    // Bytes are only counted, never stored, so writing costs nothing beyond the writer's own work.
    bool write (const void*, size_t bytes) override
    {
        written += (juce::int64) bytes;
        return true;
    }
    juce::int64 written = 0;
};

void reports (int repetitions)
{
    const auto profile = Check::builtInProfiles().front();
    std::printf ("\nFile-check reports, microseconds per result (median of %d); the tree: the JSON as built before\n", repetitions);
    for (const int count : { 20000, 230000 })
    {
        // With glibc, uordblks is the number of heap bytes in use. The difference across building
        // the results, divided by count, gives the heap per result, including the reserved vector
        // storage.
        const auto heapBefore = mallinfo2().uordblks;
        std::vector<Check::Result> results;
        results.reserve ((std::size_t) count);
        for (int i = 0; i < count; ++i)
            results.push_back (sampleResult (i));
        const double bytesPerResult = (double) (mallinfo2().uordblks - heapBefore) / count;

        std::vector<double> csv, html, json, tree;
        juce::int64 jsonBytes = 0;
        for (int r = 0; r < repetitions; ++r)
        {
            // CSV and HTML share one stream whose count is never read. JSON gets a fresh stream
            // each repetition, so jsonBytes is the size of one pass.
            NullStream out;
            csv.push_back (secondsOf ([&] { Check::writeCsv (out, results, profile); }));
            html.push_back (secondsOf ([&] { Check::writeHtml (out, results, profile); }));
            NullStream jsonOut;
            json.push_back (secondsOf ([&] { Check::writeJson (jsonOut, results, profile); }));
            jsonBytes = jsonOut.written;
            // This times building the tree and serialising it. length() is called so the string is
            // used.
            tree.push_back (secondsOf ([&] { juce::JSON::toString (Check::json (results, profile)).length(); }));
        }
        // Median seconds times 1e6 over count. For example, 0.46 s for 230000 results is 2.0 µs
        // per result.
        const auto perResult = [count] (const std::vector<double>& seconds) { return median (seconds) * 1e6 / count; };
        std::printf ("  %6d results: CSV %.2f, HTML %.2f, JSON %.2f, JSON tree %.2f; %.0f bytes of heap and %.0f of JSON per result\n", count,
                     perResult (csv), perResult (html), perResult (json), perResult (tree), bytesPerResult, (double) jsonBytes / count);
    }
}
} // namespace

int main (int argc, char** argv)
{
    // atoi gives 0 for text that is not a number, so a bad or too-small argument becomes one
    // repetition.
    const int repetitions = argc > 1 ? std::max (1, std::atoi (argv[1])) : 5;
    settingsFiles (repetitions);
    reports (repetitions);
    return 0;
}
