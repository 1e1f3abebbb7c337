// The table of pointers through which the main objects of one instance find each other,
// and the manager that copies its table into attached observers.
#pragma once

#include <algorithm>
#include <array>
#include <mutex>
#include <shared_mutex>
#include <vector>

class Loudness;
class PluginLookAndFeelManager;
class LoudnessAudioProcessor;
class LoudnessAudioFile;
class LoudnessAudioProcessorEditor;
class LoudnessGuiStandard;
class LoudnessGuiComponents;
class LoudnessGuiRanges;

/** Slots 0-3 always; the first flag adds slot 4 (editor), the second slots 5 and 6
    (page set, its widgets), the third slot 7 (range sliders). The fourth adds nothing. */
template <bool withEditor, bool withPages, bool withRanges, bool unused>
class LoudnessInterfaces
{
public:
    static constexpr int numSlots = 4 + (withEditor ? 1 : 0) + (withPages ? 2 : 0) + (withRanges ? 1 : 0);

    virtual void interfacesWillChange() {}
    virtual void interfacesChanged() {}
    virtual ~LoudnessInterfaces() = default;

    void* getSlot (int slot) const { return slot >= 0 && slot < numSlots ? slots[(std::size_t) slot] : nullptr; }
    void setSlot (int slot, void* pointer)
    {
        if (slot >= 0 && slot < numSlots)
            slots[(std::size_t) slot] = pointer;
    }

    /** Copies the slots both tables hold. */
    template <typename Other>
    void copySlotsFrom (const Other& other)
    {
        for (int i = 0; i < std::min (numSlots, Other::numSlots); ++i)
            slots[(std::size_t) i] = other.getSlot (i);
    }

    Loudness* getLoudness() const { return static_cast<Loudness*> (slots[0]); }
    PluginLookAndFeelManager* getLookAndFeelManager() const { return static_cast<PluginLookAndFeelManager*> (slots[1]); }
    LoudnessAudioProcessor* getProcessor() const { return static_cast<LoudnessAudioProcessor*> (slots[2]); }
    LoudnessAudioFile* getAudioFile() const { return static_cast<LoudnessAudioFile*> (slots[3]); }
    LoudnessAudioProcessorEditor* getEditor() const requires (withEditor) { return static_cast<LoudnessAudioProcessorEditor*> (slots[4]); }
    LoudnessGuiStandard* getPageSet() const requires (withPages) { return static_cast<LoudnessGuiStandard*> (slots[5]); }
    LoudnessGuiComponents* getPageWidgets() const requires (withPages) { return static_cast<LoudnessGuiComponents*> (slots[6]); }
    LoudnessGuiRanges* getRangeSliders() const requires (withRanges) { return static_cast<LoudnessGuiRanges*> (slots[7]); }

private:
    std::array<void*, (std::size_t) numSlots> slots {};
};

class LoudnessInterfaceManager;

/** A long-lived object that receives the manager's pointers. */
class LoudnessInterfaceObserver : public LoudnessInterfaces<true, true, true, false>
{
public:
    explicit LoudnessInterfaceObserver (const char* observerName) : name (observerName) {}

    virtual void managerAttached (LoudnessInterfaceManager*) {}
    virtual void managerDetached (LoudnessInterfaceManager*) {}

    const char* getObserverName() const { return name; }

private:
    const char* name;
};

/** Owns the authoritative table; interfacesChanged copies it into every attached observer.
    Attach, detach and broadcast run on the message thread; an observer must not attach or
    detach observers from inside interfacesWillChange or interfacesChanged. */
class LoudnessInterfaceManager : public LoudnessInterfaces<true, true, true, false>
{
public:
    void interfacesChanged() override
    {
        std::shared_lock lock (observerLock);
        for (auto* observer : observers)
        {
            observer->interfacesWillChange();
            observer->copySlotsFrom (*this);
            observer->interfacesChanged();
        }
    }

    virtual void observerAttached (LoudnessInterfaceObserver*) {}
    virtual void observerDetached (LoudnessInterfaceObserver*) {}

    void attachObserver (LoudnessInterfaceObserver* observer)
    {
        observer->interfacesWillChange();
        observer->copySlotsFrom (*this);
        observer->interfacesChanged();
        {
            std::unique_lock lock (observerLock);
            observers.push_back (observer);
        }
        observer->managerAttached (this);
        observerAttached (observer);
    }

    void detachObserver (LoudnessInterfaceObserver* observer)
    {
        observerDetached (observer);
        observer->managerDetached (this);
        std::unique_lock lock (observerLock);
        observers.erase (std::remove (observers.begin(), observers.end(), observer), observers.end());
    }

private:
    std::shared_mutex observerLock;
    std::vector<LoudnessInterfaceObserver*> observers;
};
