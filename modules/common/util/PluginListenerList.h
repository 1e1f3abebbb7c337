// A list of listeners that any thread, the audio thread included, tells without waiting. A
// broadcast reads the current array through an atomic pointer and counts itself in; an edit
// (add, remove) publishes a changed copy and then waits, on the message thread or a worker, until
// no broadcast may still read the old array before it frees it. A broadcast never takes a lock,
// and once remove() has returned the listener is called no more.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

template <typename Listener>
class PluginListenerList
{
public:
    PluginListenerList() = default;
    ~PluginListenerList() { delete current.load(); }

    PluginListenerList (const PluginListenerList&) = delete;
    PluginListenerList& operator= (const PluginListenerList&) = delete;

    /** Calls f (listener) for each listener. Any thread; never waits or allocates. A listener may
        broadcast again from inside, but must not add or remove listeners. */
    template <typename Function>
    void forEach (Function&& f) const
    {
        const Reading reading (*this);
        if (const auto* list = current.load())
            for (auto* listener : *list)
                f (*listener);
    }

    /** Not on the audio thread, nor from inside a broadcast: they wait for the broadcasts. */
    void add (Listener* listener)
    {
        edit ([listener] (std::vector<Listener*>& list) { list.push_back (listener); });
    }
    void remove (Listener* listener)
    {
        edit ([listener] (std::vector<Listener*>& list) { std::erase (list, listener); });
    }

    /** Held by an edit from start to end; broadcasts never take it. */
    std::mutex& getEditLock() noexcept { return editLock; }

private:
    /** Counts a broadcast in for its duration, and wakes an edit waiting for the last one. */
    struct Reading
    {
        const PluginListenerList& list;
        explicit Reading (const PluginListenerList& l) noexcept : list (l) { list.readers.fetch_add (1); }
        ~Reading()
        {
            if (list.readers.fetch_sub (1) == 1 && list.editWaiting.load())
                list.readers.notify_all();
        }
    };

    template <typename Change>
    void edit (Change&& change)
    {
        const std::lock_guard lock (editLock);
        const auto* old = current.load();
        auto next = old != nullptr ? std::make_unique<std::vector<Listener*>> (*old) : std::make_unique<std::vector<Listener*>>();
        change (*next);
        current.store (next.release());
        waitForReaders();
        delete old;
    }

    /** A broadcast that counted itself in after the new array was published reads that one. */
    void waitForReaders()
    {
        editWaiting.store (true);
        for (int n = readers.load(); n != 0; n = readers.load())
            readers.wait (n);
        editWaiting.store (false);
    }

    std::atomic<const std::vector<Listener*>*> current { nullptr };
    mutable std::atomic<int> readers { 0 };
    std::atomic<bool> editWaiting { false };
    std::mutex editLock;
};
