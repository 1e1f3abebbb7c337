// Work that a change asks of the engine but that must not run on the thread making the change:
// a host sets parameters on its audio thread, where rebuilding storage or loading a preset would
// stall the audio. Requests are bits raised from any thread without a lock or an allocation; the
// engine's worker thread carries them out, and the engine takes them up at a block boundary.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <semaphore>
#include <thread>

class LoudnessDeferredWork
{
public:
    /** Called with the raised bits, on the worker thread or in runPending; never concurrently. */
    using Perform = std::function<void (unsigned bits)>;

    explicit LoudnessDeferredWork (Perform perform);
    ~LoudnessDeferredWork();

    LoudnessDeferredWork (const LoudnessDeferredWork&) = delete;
    LoudnessDeferredWork& operator= (const LoudnessDeferredWork&) = delete;

    /** Raises work for the worker; real-time safe (an atomic or and, when the worker idles, one
        semaphore release). Requests after stop are kept but never run by the worker. */
    void request (unsigned bits) noexcept;

    /** Carries out everything pending on the calling thread, after a run in progress on the
        worker has finished; returns once nothing is pending. */
    void runPending();

    bool hasPending() const noexcept { return pending.load() != 0; }

    /** Carries out the pending bits of `mask` on the calling thread when the worker is idle
        (nothing waits for it); false when the worker was busy and they were left to it. */
    bool runPendingIfIdle (unsigned mask);

    /** Drops pending bits that other work has made moot (a preparation rebuilds anyway). */
    void discard (unsigned bits) noexcept { pending.fetch_and (~bits); }

    /** Ends the worker thread after its current run; pending work is left undone. */
    void stop();

private:
    void runLoop();
    /** With runMutex held: performs until nothing is pending. */
    void drain();

    Perform perform;
    std::atomic<unsigned> pending { 0 };
    std::atomic<bool> stopping { false };
    std::counting_semaphore<> wake { 0 };
    std::mutex runMutex;
    std::thread worker;
};
