// Resident memory of the running process (Linux /proc), for the peaks of loads.
#pragma once

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace qiv::test
{
/** Resets the peak resident size (clear_refs 5), so that VmHWM counts from now on. */
inline void resetPeakMemory()
{
    std::ofstream ("/proc/self/clear_refs") << "5";
}

/** A size line of /proc/self/status ("VmRSS:", "VmHWM:") in MiB; 0 when it is missing. */
inline double statusMiB (const char* key)
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind (key, 0) == 0)
            return std::atof (line.c_str() + std::strlen (key)) / 1024.0;
    return 0.0;
}
} // namespace qiv::test
