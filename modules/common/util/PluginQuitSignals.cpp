#include <common/util/PluginQuitSignals.h>

#include <common/util/PluginPendingFile.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr int requestSignals[] = { SIGINT, SIGTERM, SIGHUP };
constexpr int handledSignals[] = { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGPIPE };

/** The signals ignored when the process started, read before main runs. */
struct StartActions
{
    sigset_t ignored {};

    StartActions()
    {
        sigemptyset (&ignored);
        for (const int signalNumber : handledSignals)
        {
            struct sigaction current {};
            if (::sigaction (signalNumber, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN)
                sigaddset (&ignored, signalNumber);
        }
    }
};
const StartActions startActions;

std::atomic<int> requestTakers { 0 };
std::atomic<int> requested { 0 };
std::atomic<int> wakeReadEnd { -1 }, wakeWriteEnd { -1 };
/** A registered child's number; while the child is being started, minus the number of the
    thread starting it (a handler on that thread cannot wait for it). */
std::atomic<pid_t> children[PluginQuitSignals::Child::maximumChildren] {};
/** Set once a signal has begun to end the process, before the children are ended and the files
    removed: nothing registered is made from then on (a place taken after the pass has gone by
    would not be seen). */
std::atomic<bool> ending { false };
/** When the first ending began (CLOCK_MONOTONIC, nanoseconds). */
std::atomic<std::int64_t> endingBegan { 0 };
static_assert (std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free
               && std::atomic<std::int64_t>::is_always_lock_free);

std::int64_t monotonicNanoseconds() noexcept
{
    timespec now {};
    ::clock_gettime (CLOCK_MONOTONIC, &now);
    return (std::int64_t) now.tv_sec * 1'000'000'000 + now.tv_nsec;
}

pid_t threadId() noexcept
{
    return (pid_t)::syscall (SYS_gettid);
}

bool isRequestSignal (int signalNumber) noexcept
{
    for (const int request : requestSignals)
        if (request == signalNumber)
            return true;
    return false;
}

void reap (pid_t pid) noexcept
{
    while (::waitpid (pid, nullptr, 0) < 0 && errno == EINTR)
    {
    }
}

/** The Defer scopes that live (low 16 bits) and the first signal they hold back (above). */
std::atomic<std::uint32_t> deferrals { 0 };
static_assert (std::atomic<std::uint32_t>::is_always_lock_free);
constexpr std::uint32_t deferCountMask = 0xffff;

/** Notes the signal while a Defer scope lives; false when none does. */
bool deferred (int signalNumber) noexcept
{
    for (auto state = deferrals.load(); (state & deferCountMask) != 0;)
    {
        const auto noted = (state >> 16) != 0 ? state : state | ((std::uint32_t) signalNumber << 16);
        if (deferrals.compare_exchange_weak (state, noted))
            return true;
    }
    return false;
}

/** Ends the registered children, removes the registered files and ends the process by the
    signal, as its default action would (SIGQUIT's with a core dump where the system keeps them). */
void endBy (int signalNumber) noexcept
{
    // Told first: a place taken after the scans below is given back before anything is made.
    std::int64_t notYet = 0;
    endingBegan.compare_exchange_strong (notYet, monotonicNanoseconds());
    ending.store (true);
    // A child could still create a temporary file: it goes first. One being started is waited
    // for: the thread starting it holds these signals back, and names it once it exists.
    const pid_t self = threadId();
    for (int index = 0; index < PluginQuitSignals::Child::maximumChildren; ++index)
    {
        pid_t pid = children[index].load();
        while (pid < 0 && pid != -self && ! PluginQuitSignals::hasWaitedLongEnough())
        {
            ::sched_yield();
            pid = children[index].load();
        }
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            reap (pid);
        }
    }
    PluginPendingFile::removeAll();
    // In a handler the signal is held while it runs: raised again with the default action, it
    // ends the process once the handler returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset (&fallback.sa_mask);
    ::sigaction (signalNumber, &fallback, nullptr);
    ::raise (signalNumber);
}

extern "C" void onQuitSignal (int signalNumber)
{
    const int savedErrno = errno;
    // The first request is noted; a second one ends the process below, also one whose noted
    // request nothing comes to look at (a self test that hangs).
    if (int none = 0; isRequestSignal (signalNumber) && requestTakers.load() > 0 && requested.compare_exchange_strong (none, signalNumber))
    {
        if (const int fd = wakeWriteEnd.load(); fd >= 0)
        {
            const auto byte = (unsigned char) signalNumber;
            [[maybe_unused]] const auto written = ::write (fd, &byte, 1);
        }
        errno = savedErrno;
        return;
    }

    if (! deferred (signalNumber))
        endBy (signalNumber);
    errno = savedErrno;
}

extern "C" void onFileSizeSignal (int) {}

/** SIGXFSZ caught where its action is the default one: the write fails with EFBIG instead. */
void catchFileSizeSignal()
{
    struct sigaction current {};
    if (::sigaction (SIGXFSZ, nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL)
        return;
    struct sigaction action {};
    action.sa_handler = onFileSizeSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction (SIGXFSZ, &action, nullptr);
}

sigset_t handledSet()
{
    sigset_t set;
    sigemptyset (&set);
    for (const int signalNumber : handledSignals)
        sigaddset (&set, signalNumber);
    return set;
}
} // namespace

namespace PluginQuitSignals
{
void takeOver()
{
    for (const int signalNumber : handledSignals)
    {
        struct sigaction action {};
        action.sa_handler = sigismember (&startActions.ignored, signalNumber) == 1 ? SIG_IGN : SIG_DFL;
        sigemptyset (&action.sa_mask);
        ::sigaction (signalNumber, &action, nullptr);
    }
    catchFileSizeSignal();
}

void install()
{
    static std::once_flag once;
    std::call_once (once, [] {
        int ends[2];
        if (::pipe2 (ends, O_CLOEXEC | O_NONBLOCK) == 0)
        {
            wakeReadEnd.store (ends[0]);
            wakeWriteEnd.store (ends[1]);
        }
        struct sigaction action {};
        action.sa_handler = onQuitSignal;
        action.sa_mask = handledSet();
        action.sa_flags = SA_RESTART;
        for (const int signalNumber : handledSignals)
        {
            struct sigaction current {};
            if (::sigaction (signalNumber, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL)
                ::sigaction (signalNumber, &action, nullptr);
        }
        catchFileSizeSignal();
    });
}

int getRequest() noexcept
{
    return requested.load();
}

bool isEnding() noexcept
{
    return ending.load();
}

bool hasWaitedLongEnough() noexcept
{
    const auto began = endingBegan.load();
    return began != 0 && monotonicNanoseconds() - began >= (std::int64_t) longestWaitOfTheEnding * 1'000'000'000;
}

void awaitTheEnd() noexcept
{
    // The ending waits for every place this thread holds (a child being started, a file being
    // made or made again): none is held while this thread waits for it.
    const pid_t reservation = -threadId();
    for (auto& child : children)
        if (pid_t expected = reservation; child.load() == reservation)
            child.compare_exchange_strong (expected, 0);
    PluginPendingFile::giveBackThisThreadsPlaces();
    for (;;)
        ::pause();
}

Requests::Requests()
{
    // Counted first: once the handlers are in place, every quit signal is a request.
    requestTakers.fetch_add (1);
    install();
}

Requests::~Requests()
{
    requestTakers.fetch_sub (1);
}

int Requests::getWakeDescriptor() noexcept
{
    return wakeReadEnd.load();
}

Defer::Defer()
{
    deferrals.fetch_add (1);
}

Defer::~Defer()
{
    auto state = deferrals.load();
    while (! deferrals.compare_exchange_weak (state, (state & deferCountMask) == 1 ? 0 : state - 1))
    {
    }
    if ((state & deferCountMask) == 1 && (state >> 16) != 0)
    {
        // Held as in a handler: another signal on this thread would begin an ending inside this
        // one, and wait for ever on a name this one holds. The signal raised ends the process
        // once the hold is gone.
        const Hold hold;
        endBy ((int) (state >> 16));
    }
}

Hold::Hold()
{
    const auto set = handledSet();
    pthread_sigmask (SIG_BLOCK, &set, &previous);
}

Hold::~Hold()
{
    pthread_sigmask (SIG_SETMASK, &previous, nullptr);
}

Child::Child()
{
    install();
    const pid_t reservation = -threadId();
    for (int index = 0; index < maximumChildren; ++index)
    {
        pid_t expected = 0;
        if (children[index].compare_exchange_strong (expected, reservation))
        {
            // The process is being ended and the pass may have gone by this place: no child is
            // started, and the thread waits for the end.
            slot = index;
            if (ending.load())
                awaitTheEnd();
            return;
        }
    }
    if (ending.load())
        awaitTheEnd();
}

void Child::setProcess (pid_t process)
{
    pid = process > 0 ? process : -1;
    if (slot < 0)
        return;
    children[slot].store (pid > 0 ? pid : 0);
    if (pid <= 0)
        slot = -1;
}

Child::~Child()
{
    if (slot >= 0)
        children[slot].store (0);
}

int Child::wait (bool endOnRequest)
{
    if (pid <= 0)
        return -1;
    bool killed = false;
    for (;;)
    {
        // Ended, but not reaped yet: its number stays taken while it is unregistered.
        siginfo_t info {};
        if (::waitid (P_PID, (id_t) pid, &info, WEXITED | WNOWAIT | WNOHANG) != 0)
        {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (info.si_pid == pid)
            break;
        if (endOnRequest && ! killed && getRequest() != 0)
        {
            ::kill (pid, SIGKILL);
            killed = true;
        }
        const timespec pause { 0, 5'000'000 };
        ::nanosleep (&pause, nullptr);
    }
    if (slot >= 0)
        children[slot].store (0);
    slot = -1;
    int status = 0;
    pid_t waited = -1;
    do
        waited = ::waitpid (pid, &status, 0);
    while (waited < 0 && errno == EINTR);
    pid = -1;
    return waited >= 0 ? status : -1;
}
} // namespace PluginQuitSignals
