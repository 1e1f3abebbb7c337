// Argument and environment vectors for posix_spawn: pointers into the strings, then the null
// entry that ends the list.
#pragma once

#include <string>
#include <vector>

namespace qiv::test
{
/** Pointers to the texts (which must outlive them) and a closing null pointer. */
inline std::vector<char*> spawnPointers (std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (auto& text : texts)
        result.push_back (text.data());
    result.push_back (nullptr);
    return result;
}
} // namespace qiv::test
