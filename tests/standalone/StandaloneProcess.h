// Runs the built standalone program as a child process: its own working folder, HOME and
// XDG_CONFIG_HOME, DISPLAY removed unless a display is given, standard output and error
// captured in files. Also starts a private virtual X server for the runs that need a window.
#pragma once

#include "VirtualDisplay.h"
#include "WaitLimits.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qiv::test
{
struct ProgramOutcome
{
    bool exited = false; ///< false: killed by a signal or still running at the time-out
    int exitCode = -1;
    int signal = 0;
    std::string out, err;
};

class StandaloneProcess
{
public:
    /** Starts the program in `workingFolder` with `home` as HOME (and home/.config as
        XDG_CONFIG_HOME). `display` empty: DISPLAY is removed from the environment.
        `standardOutput` empty: captured; "-": closed; otherwise the file opened for it. The
        program starts with `ignoredSignals` ignored too (as `nohup` leaves SIGHUP). */
    StandaloneProcess (const std::vector<std::string>& arguments, const juce::File& workingFolder, const juce::File& home,
                       const std::string& display = {}, const std::string& standardOutput = {},
                       const std::vector<int>& ignoredSignals = {});
    ~StandaloneProcess();

    StandaloneProcess (const StandaloneProcess&) = delete;
    StandaloneProcess& operator= (const StandaloneProcess&) = delete;

    /** Waits up to `timeoutMs` for the process to end; true when it ended. */
    bool waitForExit (int timeoutMs);
    /** Waits up to `timeoutMs` until the program has installed its own quit handlers, one for
        `signal` among them: the kernel lists `signal` and SIGTERM as caught (while it starts,
        the toolkit catches SIGINT alone, then hands it back). False when it ended or the time
        ran out first. */
    bool waitUntilCatching (int signal, int timeoutMs);
    void sendSignal (int signal);
    /** The program's process id; -1 when it could not be started. */
    pid_t getProcessId() const noexcept { return pid; }
    /** Waits for the end (killing the process after `timeoutMs`) and collects the output. */
    ProgramOutcome finish (int timeoutMs = longRunLimitMs);

private:
    pid_t pid = -1;
    int status = 0;
    bool ended = false;
    juce::File outFile, errFile;
};

/** Runs the program to its end. */
ProgramOutcome runStandalone (const std::vector<std::string>& arguments, const juce::File& workingFolder,
                              const juce::File& home, const std::string& display = {});

/** A DISPLAY value under which no X server answers: none (the toolkit then tries ":0") when
    no server listens on ":0", else a display number without a server. */
std::string displayWithoutServer();
} // namespace qiv::test
