// Which kind of thread the caller runs on, for code that hosts reach on threads of their own
// choosing: a parameter change may arrive on the host's audio thread, and host edit calls belong
// on the host's own UI thread.
#pragma once

namespace PluginThreads
{
/** True on the thread that dispatches JUCE's messages. Inside a plug-in this may be a private
    thread of JUCE's rather than the host's UI thread (see isHostThread). */
bool isMessageThread();

/** True on a thread that JUCE did not create: a thread of the host or of the program itself.
    JUCE's private plug-in message thread and every juce::Thread give false. */
bool isHostThread();

/** True on a thread scheduled with a real-time policy (SCHED_FIFO or SCHED_RR), as hosts run
    their audio threads, or on a thread marked with ScopedAudioThread. */
bool isRealtimeThread();

/** Marks the calling thread as an audio thread for its lifetime (nested marks are allowed):
    the processor marks the thread that processes its blocks. */
class ScopedAudioThread
{
public:
    ScopedAudioThread() noexcept;
    ~ScopedAudioThread();
    ScopedAudioThread (const ScopedAudioThread&) = delete;
    ScopedAudioThread& operator= (const ScopedAudioThread&) = delete;
};
} // namespace PluginThreads
