// A seeded mutation loop over the file check's WAV and FLAC header handling: valid and
// unusual seed files are damaged a few bytes at a time (bit flips, boundary values in size
// fields, cuts, insertions) and decoded to their end. Under the address and undefined-behaviour
// sanitizers (QIV_SANITIZE=address) every memory or arithmetic fault fails the run.
//
//   QIV_FUZZ_ITERATIONS (default 3000) and QIV_FUZZ_SEED (default 1) set the run.
#include "AudioFileBytes.h"
#include "DecoderBlocks.h"
#include "FileCheckFixtures.h"
#include "HostileAudioCases.h"
#include <qiv_loudness/filecheck/LoudnessFileCheckDecoder.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>

namespace Check = LoudnessFileCheck;
using qiv::test::Bytes;

namespace
{
std::uint64_t envOr (const char* name, std::uint64_t fallback)
{
    const char* text = std::getenv (name);
    return text != nullptr && *text != 0 ? std::strtoull (text, nullptr, 10) : fallback;
}

/** One to four damages of a copy of the seed, mostly in its first 300 bytes (the headers). */
Bytes mutate (Bytes bytes, std::mt19937_64& rng)
{
    const auto pick = [&rng] (std::size_t n) { return n == 0 ? std::size_t { 0 } : (std::size_t) (rng() % n); };
    const auto where = [&] { return bytes.empty() ? std::size_t { 0 } : (rng() % 4 != 0 ? pick (std::min<std::size_t> (bytes.size(), 300)) : pick (bytes.size())); };
    static constexpr std::uint32_t boundaries[] = { 0, 1, 2, 3, 4, 7, 8, 16, 34, 35, 40, 64, 65, 255, 256, 0x7fff, 0x8000, 0xffff,
                                                    0x7fffffff, 0x80000000u, 0xfffffff0u, 0xfffffffeu, 0xffffffffu };
    const int count = 1 + (int) pick (4);
    for (int k = 0; k < count && ! bytes.empty(); ++k)
    {
        switch (pick (7))
        {
            case 0: bytes[where()] ^= (std::uint8_t) (1u << pick (8)); break;
            case 1: bytes[where()] = (std::uint8_t) rng(); break;
            case 2:
            {
                // A boundary value over a 16- or 32-bit field (sizes, counts, rates).
                const auto at = where();
                const auto value = rng() % 3 == 0 ? (std::uint32_t) (bytes.size() + pick (9) - 4) : boundaries[pick (std::size (boundaries))];
                const int width = rng() % 2 == 0 ? 2 : 4;
                for (int i = 0; i < width && at + (std::size_t) i < bytes.size(); ++i)
                    bytes[at + (std::size_t) i] = (std::uint8_t) (value >> (8 * i));
                break;
            }
            case 3: bytes.resize (pick (bytes.size() + 1)); break;
            case 4: bytes.insert (bytes.begin() + (long) where(), (std::size_t) (1 + pick (16)), (std::uint8_t) rng()); break;
            case 5:
            {
                const auto at = where();
                bytes.erase (bytes.begin() + (long) at, bytes.begin() + (long) std::min (bytes.size(), at + 1 + pick (16)));
                break;
            }
            default:
            {
                // A run of the file copied over another place (chunk headers moved around).
                const auto from = where(), to = where(), length = 1 + pick (24);
                for (std::size_t i = 0; i < length && from + i < bytes.size() && to + i < bytes.size(); ++i)
                    bytes[to + i] = bytes[from + i];
                break;
            }
        }
    }
    return bytes;
}

/** Decodes as the measurement would: the header judged first, then every frame, then the end. */
std::string decodeAll (const Bytes& bytes)
{
    juce::MemoryInputStream stream (bytes.data(), bytes.size(), false);
    juce::String failure;
    const auto decoder = Check::openDecoder (stream, failure);
    if (decoder == nullptr)
        return failure.toStdString();
    if (decoder->channels < 1 || decoder->channels > 64)
        return "channel count";
    if (decoder->frames <= 0 || decoder->sampleRate < 8000.0 || decoder->sampleRate > 384000.0)
        return "length or rate";
    if ((int) decoder->channelTypes.size() != decoder->channels)
        return "channel types do not match the channels"; // an invariant of the decoders
    if (decoder->structureFault.isNotEmpty())
        return decoder->structureFault.toStdString();

    if (! qiv::test::readEveryBlock (*decoder))
        return decoder->failure.toStdString();
    return decoder->finish() ? "complete" : decoder->failure.toStdString();
}
} // namespace

TEST (LoudnessFileCheckDecoderFuzz, MutatedHeadersNeverFaultOrHang)
{
    const auto iterations = envOr ("QIV_FUZZ_ITERATIONS", 3000);
    const auto seed = envOr ("QIV_FUZZ_SEED", 1);
    std::mt19937_64 rng (seed);
    const auto inputs = qiv::test::smallSeedFiles();
    for (const auto& input : inputs)
        ASSERT_EQ (decodeAll (input), "complete");

    std::map<std::string, int> outcomes;
    double slowest = 0.0;
    qiv::test::FixtureFolder folder;
    for (std::uint64_t i = 0; i < iterations; ++i)
    {
        const auto bytes = mutate (inputs[(std::size_t) (rng() % inputs.size())], rng);
        const auto started = std::chrono::steady_clock::now();
        const auto outcome = decodeAll (bytes);
        // Now and then the whole measurement on a file: the checked stream and the meter too.
        if (i % 64 == 0)
        {
            const auto file = folder.file (i % 128 == 0 ? "fuzz.wav" : "fuzz.flac");
            file.replaceWithData (bytes.data(), bytes.size());
            const auto result = Check::measure (file);
            // The decoders refuse a NaN or an infinity themselves.
            const std::string nonFinite = "Audio contains a non-finite sample.";
            EXPECT_EQ (result.state == Check::ScanState::Complete, outcome == "complete") << "iteration " << i << ": " << result.message;
            EXPECT_EQ (result.message.toStdString() == nonFinite, outcome == nonFinite) << "iteration " << i << ": " << result.message;
        }
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        slowest = std::max (slowest, seconds);
        ASSERT_LT (seconds, 10.0) << "iteration " << i << " of seed " << seed;
        ++outcomes[outcome];
    }

    std::cout << iterations << " mutated files, seed " << seed << ", slowest " << slowest * 1000.0 << " ms\n";
    for (const auto& [outcome, count] : outcomes)
        std::cout << "  " << count << "  " << outcome << "\n";
}
