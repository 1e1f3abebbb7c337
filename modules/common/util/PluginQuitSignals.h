// The one owner of the process's quit signals. While a Requests scope lives, SIGINT, SIGTERM and
// SIGHUP are quit requests: the handler notes the first one and wakes whoever watches, and the
// program ends in its own way (the window as by its close button, a capture at its next block,
// the self tests at their next test). A second one, and otherwise they, like SIGQUIT, SIGUSR1,
// SIGALRM and SIGPIPE at any time, first end the registered child processes and remove the
// registered temporary files (PluginPendingFile), and then end the process by the same signal, as
// its default action would have (SIGQUIT's dumps a core where the system keeps them). A place
// another thread holds (a child being started, a file being made) is waited for, at most
// longestWaitOfTheEnding in all: a thread that holds a lock such a thread may wait for holds the
// signals back meanwhile (Hold), and the bound covers any other.
// The handlers come with the first scope or registration, and only for signals whose action is
// the default one then: a signal the caller ignores stays ignored, and a host's handler stays.
// They only use atomics, write, kill, waitpid, fstatat, unlinkat, sigaction, sched_yield,
// clock_gettime and raise.
// SIGXFSZ, where its action is the default one, is caught (with the handlers, and by takeOver)
// and does nothing: a write beyond the file-size limit fails with EFBIG, and its writer fails as
// on a full disk (the process is not ended with its temporary file left).
#pragma once

#include <csignal>
#include <sys/types.h>

namespace PluginQuitSignals
{
/** For the standalone program, before anything here is used: the signals get back the actions
    the process started with (the toolkit's message loop puts its own SIGINT handler in place,
    over an ignored SIGINT too), and SIGXFSZ is caught. */
void takeOver();

/** The first quit signal that came while requests were taken; 0 while none has. */
int getRequest() noexcept;

/** For a thread about to make a registered file or start a registered child: true once a
    signal has begun to end the process. The handler's removal may have passed the place taken
    already, so nothing more is made: the caller calls awaitTheEnd(). */
bool isEnding() noexcept;

/** How long, in seconds, an ending waits in all for places other threads hold (a file being
    made, a child being started) before it goes on without them: such a thread may itself wait
    for something the thread the handler interrupted holds (a lock no Hold covers). */
constexpr int longestWaitOfTheEnding = 5;

/** True once the ending begun has waited longestWaitOfTheEnding: its waits for other threads'
    places end. Safe in a signal handler (clock_gettime and atomics). */
bool hasWaitedLongEnough() noexcept;

/** Waits for the end a signal has begun (the handler that ends the process returns soon), once
    every place the calling thread holds is given back: a child's reservation, a file being made
    or made again (PluginPendingFile::giveBackThisThreadsPlaces). The ending waits for those. */
[[noreturn]] void awaitTheEnd() noexcept;

/** While one lives, SIGINT, SIGTERM and SIGHUP are quit requests (see getRequest). */
class Requests
{
public:
    Requests();
    ~Requests();

    Requests (const Requests&) = delete;
    Requests& operator= (const Requests&) = delete;

    /** Becomes readable at every request, for an event loop to watch (its reader drains it);
        -1 when no pipe could be made. */
    static int getWakeDescriptor() noexcept;
};

/** While one lives, on whichever thread, a signal that would end the process waits: the handler
    notes it, and the last scope to end then ends the process by it as the handler would have. So
    what a scope covers (several files moved over their targets as one set) is done whole or not
    begun. Quit requests are noted as ever. */
class Defer
{
public:
    Defer();
    ~Defer();

    Defer (const Defer&) = delete;
    Defer& operator= (const Defer&) = delete;
};

/** Holds the handled signals back on the calling thread while it lives: a child it starts and
    registers meanwhile (Child) is ended by a handler on another thread, and none runs on this one
    before the child is named. */
class Hold
{
public:
    Hold();
    ~Hold();

    Hold (const Hold&) = delete;
    Hold& operator= (const Hold&) = delete;

    /** The mask before the hold: the one a child started meanwhile should have. */
    const sigset_t& getPreviousMask() const noexcept { return previous; }

private:
    sigset_t previous {};
};

/** A child process that must not outlive this one: should a signal end the process while it is
    registered, the child is killed (SIGKILL) and reaped before the temporary files go. */
class Child
{
public:
    /** Reserves a place for a child about to be started, from before it exists: a signal that
        ends the process meanwhile, on any thread, waits until setProcess names the child (or the
        reservation goes) and ends it. Start it with a Hold on this thread, so that no handler
        on the thread that is to name it waits for it. Once the process is being ended, no place
        is reserved: the calling thread waits for the end, and the child is never started. */
    Child();
    /** Unregisters it (the process itself is left alone). */
    ~Child();

    Child (const Child&) = delete;
    Child& operator= (const Child&) = delete;

    /** Names the reserved child once started; -1 when none was. Beyond maximumChildren
        reservations at once it stays unregistered. */
    void setProcess (pid_t pid);

    /** Waits for the child's end and reaps it (it stays registered until it has ended, so that
        its number cannot have been reused meanwhile). With `endOnRequest`, a quit request kills
        it first. The wait status, or -1 when it cannot be waited for. */
    int wait (bool endOnRequest);

    static constexpr int maximumChildren = 16;

private:
    pid_t pid = -1;
    int slot = -1;
};

/** The handlers, where the action is still the default one (once; every scope and
    registration does it). */
void install();
} // namespace PluginQuitSignals
