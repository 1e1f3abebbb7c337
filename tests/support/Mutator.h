// Seeded mutations of good inputs for loops that feed the readers of outside files thousands
// of damaged variants; built with QIV_SANITIZE=address they also catch memory and undefined
// behaviour faults. QIV_MUTATION_RUNS in the environment sets how many variants a loop tries.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace qiv::test
{
class Mutator
{
public:
    /** `tokens`: pieces of the format (tags, brackets, entities) that mutations insert. */
    Mutator (std::uint32_t seed, std::vector<std::string> tokens) : rng (seed), dictionary (std::move (tokens)) {}

    /** A copy of `input` with one to eight mutations. */
    std::string mutate (const std::string& input)
    {
        std::string data = input;
        const auto count = 1 + pick (8);
        for (std::size_t i = 0; i < count; ++i)
            mutateOnce (data);
        return data;
    }

    std::size_t pick (std::size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<std::size_t> (0, n - 1) (rng); }

private:
    std::mt19937 rng;
    std::vector<std::string> dictionary;

    char randomByte() { return (char) pick (256); }
    std::size_t position (const std::string& data) { return pick (data.size() + 1); }
    const std::string& token() { return dictionary[pick (dictionary.size())]; }

    void mutateOnce (std::string& data)
    {
        switch (pick (9))
        {
            case 0: // flip a bit
                if (! data.empty())
                    data[pick (data.size())] ^= (char) (1 << pick (8));
                break;
            case 1: // replace a byte, often by one that matters to the format
                if (! data.empty())
                    data[pick (data.size())] = pick (2) == 0 ? randomByte() : token().front();
                break;
            case 2: // insert random bytes
                data.insert (position (data), std::string (1 + pick (4), randomByte()));
                break;
            case 3: // erase a range
                if (! data.empty())
                {
                    const auto at = pick (data.size());
                    data.erase (at, 1 + pick (std::min<std::size_t> (64, data.size() - at)));
                }
                break;
            case 4: // copy a range elsewhere
                if (! data.empty())
                {
                    const auto at = pick (data.size());
                    const auto chunk = data.substr (at, 1 + pick (256));
                    data.insert (position (data), chunk);
                }
                break;
            case 5: // insert a format token
                data.insert (position (data), token());
                break;
            case 6: // truncate
                data.resize (pick (data.size() + 1));
                break;
            case 7: // a token repeated many times: deep nesting, long runs, many attributes
            {
                std::string run;
                const auto& piece = token();
                for (auto times = 1 + pick (pick (2) == 0 ? 64 : 20000); times > 0; --times)
                    run += piece;
                data.insert (position (data), run);
                break;
            }
            default: // a decimal number that stresses conversions
            {
                static const char* const numbers[] = { "0", "-1", "2147483647", "2147483648", "-2147483649", "4294967296",
                                                       "1e308", "1e400", "-1e400", "nan", "inf", "1.5", "99999999999999999999" };
                data.insert (position (data), numbers[pick (std::size (numbers))]);
                break;
            }
        }
    }
};

/** QIV_MUTATION_RUNS from the environment when set, else `fallback`. */
inline int mutationRuns (int fallback)
{
    if (const char* text = std::getenv ("QIV_MUTATION_RUNS"))
        if (const int runs = std::atoi (text); runs > 0)
            return runs;
    return fallback;
}
} // namespace qiv::test
