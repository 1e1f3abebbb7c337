// A private virtual X server (Xvfb) on a display number of its own, started on first use and
// stopped when the test process ends.
#pragma once

#include <string>

namespace qiv::test
{
/** The DISPLAY value of the server; empty when none could be started. */
std::string virtualDisplay();

/** Starts the server and makes it this process's DISPLAY (before the toolkit first opens the
    display); false when no server could be started. */
bool useVirtualDisplay();
} // namespace qiv::test
