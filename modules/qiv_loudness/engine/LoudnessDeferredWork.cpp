#include <qiv_loudness/engine/LoudnessDeferredWork.h>

#include <juce_core/juce_core.h>

LoudnessDeferredWork::LoudnessDeferredWork (Perform performFunction)
    : perform (std::move (performFunction)),
      worker ([this] { runLoop(); })
{
}

LoudnessDeferredWork::~LoudnessDeferredWork()
{
    stop();
}

void LoudnessDeferredWork::stop()
{
    if (stopping.exchange (true))
        return;
    wake.release();
    if (worker.joinable())
        worker.join();
}

void LoudnessDeferredWork::request (unsigned bits) noexcept
{
    if (bits == 0)
        return;
    // Only the request that finds nothing pending wakes the worker: the worker takes every
    // pending bit at once, so one release per idle period is enough.
    if (pending.fetch_or (bits) == 0)
        wake.release();
}

void LoudnessDeferredWork::runLoop()
{
    juce::Thread::setCurrentThreadName ("Qiv engine work");
    for (;;)
    {
        wake.acquire();
        if (stopping.load())
            return;
        std::lock_guard lock (runMutex);
        drain();
    }
}

void LoudnessDeferredWork::drain()
{
    // Work may raise further work (a preset load changes parameters); it runs in the same pass.
    for (unsigned bits = pending.exchange (0); bits != 0; bits = pending.exchange (0))
        perform (bits);
}

bool LoudnessDeferredWork::runPendingIfIdle (unsigned mask)
{
    std::unique_lock lock (runMutex, std::try_to_lock);
    if (! lock.owns_lock())
        return false;
    for (unsigned bits = pending.fetch_and (~mask) & mask; bits != 0; bits = pending.fetch_and (~mask) & mask)
        perform (bits);
    return true;
}

void LoudnessDeferredWork::runPending()
{
    std::lock_guard lock (runMutex);
    drain();
}
