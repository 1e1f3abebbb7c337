/*
 * Tests how a loudness interface manager shares numbered pointer slots with attached observers and
 * broadcasts changes to them. The overrides append to a shared `events` log. Each test clears the
 * log, drives the manager, and compares the log with the expected order of callbacks. Observers
 * are detached before they leave scope.
 */
#include <qiv_loudness/interfaces/LoudnessInterfaces.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// The log is shared by all observers and the manager, so the relative order of their callbacks can
// be asserted.
std::vector<std::string> events;

struct TestObserver : LoudnessInterfaceObserver
{
    explicit TestObserver (const char* n) : LoudnessInterfaceObserver (n) {}
    // Logs slot 4 as an integer at both callbacks. This shows whether the observer's copy of the
    // slots changed between "will" and "changed".
    void interfacesWillChange() override { events.push_back (std::string (getObserverName()) + " will " + std::to_string ((std::uintptr_t) getSlot (4))); }
    void interfacesChanged() override { events.push_back (std::string (getObserverName()) + " changed " + std::to_string ((std::uintptr_t) getSlot (4))); }
    void managerAttached (LoudnessInterfaceManager*) override { events.push_back (std::string (getObserverName()) + " attached"); }
    void managerDetached (LoudnessInterfaceManager*) override { events.push_back (std::string (getObserverName()) + " detached"); }
};

struct TestManager : LoudnessInterfaceManager
{
    void observerAttached (LoudnessInterfaceObserver* o) override { events.push_back (std::string ("manager saw attach ") + o->getObserverName()); }
    void observerDetached (LoudnessInterfaceObserver* o) override { events.push_back (std::string ("manager saw detach ") + o->getObserverName()); }
};

// Makes distinct pointer values that serve only as tags. They are stored and compared, never
// dereferenced.
void* fakePointer (std::uintptr_t value) { return reinterpret_cast<void*> (value); }
} // namespace

// The slot count depends on the template flags: 4 with none set, 5 and 8 for the other two
// choices.
TEST (LoudnessInterfaces, SlotCountsByInstance)
{
    EXPECT_EQ ((LoudnessInterfaces<false, false, false, false>::numSlots), 4);
    EXPECT_EQ ((LoudnessInterfaces<true, false, false, false>::numSlots), 5);
    EXPECT_EQ ((LoudnessInterfaces<true, true, true, false>::numSlots), 8);

    LoudnessInterfaces<false, false, false, false> small;
    // Slot 4 lies past the 4 slots of this instance, so the write is dropped and a read gives
    // null.
    small.setSlot (4, fakePointer (1)); // not held: ignored
    EXPECT_EQ (small.getSlot (4), nullptr);
}

TEST (LoudnessInterfaces, AttachBroadcastDetachOrder)
{
    events.clear();
    TestManager manager;
    for (int i = 0; i < 8; ++i)
        manager.setSlot (i, fakePointer ((std::uintptr_t) (100 + i)));

    TestObserver a ("a"), b ("b");
    manager.attachObserver (&a);
    // Attaching copies every slot of the manager into the observer.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (a.getSlot (i), manager.getSlot (i));
    manager.attachObserver (&b);
    // `a` is attached a second time and so receives each broadcast twice.
    manager.attachObserver (&a); // listed twice

    events.clear();
    manager.interfacesWillChange();
    manager.setSlot (4, fakePointer (7));
    manager.interfacesChanged();
    // Observers are notified in attach order, each getting "will" and then "changed" before the
    // next one starts. Slot 4 of `a` reads 104 at "will" and 7 after "changed", so the copy
    // happens between the two. The repeated `a` therefore already sees 7 at "will".
    const std::vector<std::string> broadcast { "a will 104", "a changed 7", "b will 104", "b changed 7", "a will 7", "a changed 7" };
    EXPECT_EQ (events, broadcast);

    events.clear();
    manager.detachObserver (&a);
    manager.interfacesChanged();
    // Detaching removes both entries of `a`. The manager hears of it before the observer, and
    // later broadcasts reach only `b`.
    const std::vector<std::string> afterDetach { "manager saw detach a", "a detached", "b will 7", "b changed 7" };
    EXPECT_EQ (events, afterDetach);

    events.clear();
    TestObserver stranger ("c");
    // An observer that was never attached still triggers both detach callbacks.
    manager.detachObserver (&stranger);
    const std::vector<std::string> strangerDetach { "manager saw detach c", "c detached" };
    EXPECT_EQ (events, strangerDetach);
    // `b` is detached before the stack objects are destroyed.
    manager.detachObserver (&b);
}

TEST (LoudnessInterfaces, AttachCopiesBeforeManagerAttached)
{
    events.clear();
    TestManager manager;
    manager.setSlot (4, fakePointer (42));
    TestObserver a ("a");
    manager.attachObserver (&a);
    // On attach the observer gets "will" with its empty slot (0), then "changed" with the copied
    // 42, then "attached". The manager is told last.
    const std::vector<std::string> expected { "a will 0", "a changed 42", "a attached", "manager saw attach a" };
    EXPECT_EQ (events, expected);
    manager.detachObserver (&a);
}
