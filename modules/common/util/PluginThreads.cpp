/*
 * Classifies the calling thread. It checks JUCE's message thread, then threads that juce::Thread
 * did not create, then real-time threads: a real-time scheduling policy, or an explicit per-thread
 * mark that ScopedAudioThread raises and lowers.
 */
#include <common/util/PluginThreads.h>

#include <juce_events/juce_events.h>

#include <pthread.h>
#include <sched.h>

namespace
{
// Nesting depth of ScopedAudioThread on this thread; above zero counts as real-time whatever the
// scheduling policy.
thread_local int audioThreadMarks = 0;
} // namespace

namespace PluginThreads
{
bool isMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

bool isHostThread()
{
    // JUCE's getCurrentThread gives nullptr on threads not started through juce::Thread.
    return juce::Thread::getCurrentThread() == nullptr;
}

bool isRealtimeThread()
{
    if (audioThreadMarks > 0)
        return true;
    int policy = SCHED_OTHER;
    sched_param parameters {};
    // When the policy cannot be read, the thread counts as not real-time.
    if (pthread_getschedparam (pthread_self(), &policy, &parameters) != 0)
        return false;
    return policy == SCHED_FIFO || policy == SCHED_RR;
}

ScopedAudioThread::ScopedAudioThread() noexcept { ++audioThreadMarks; }
ScopedAudioThread::~ScopedAudioThread() { --audioThreadMarks; }
} // namespace PluginThreads
