// Sliding-window maximum or minimum of the last N values of a series, one slot per channel.
#pragma once

#include <boost/circular_buffer.hpp>

#include <cstdint>
#include <vector>

/** Each slot keeps a monotonic ring of {value, stamp}: from oldest to newest the values strictly
    fall (maximum form) or strictly rise (minimum form). The oldest entry is the extremum of the
    last `length` pushed values, the newest entry the value pushed last; a push costs amortised
    constant time. The form is chosen by `resize` (maximum) or `resizeMin` (minimum); use the push
    of the same form. Only `resize`, `resizeMin`, `setLength` and a `resetWithLength` beyond the
    ring capacity allocate. Slot indices are not checked. Not synchronised. */
class LoudnessWindowStats
{
public:
    struct Entry
    {
        float value;
        std::uint32_t stamp;
    };

    struct Slot
    {
        boost::circular_buffer<Entry> ring;
        std::uint32_t pushCount = 0;  // values pushed since built or reset; stamp of the newest
        float extremum = 0.0f;        // extremum of everything pushed since built or reset
    };

    /** Replaces all slots by `slotCount` empty maximum-form slots with window `length`. */
    void resize (std::uint32_t length, int slotCount);

    /** Replaces all slots by `slotCount` empty minimum-form slots with window `length`. */
    void resizeMin (std::uint32_t length, int slotCount);

    /** Changes the window of every slot: shrinking drops the entries that left the window at
        once, growing keeps every entry. */
    void setLength (std::uint32_t length);

    /** Empties every slot and restarts its extremum. */
    void reset();

    /** As reset, then sets the window length. Ring capacities stay unless they are too small. */
    void resetWithLength (std::uint32_t length);

    /** Adds a value to a maximum-form slot. NaN counts as a push of minus infinity. */
    void pushMax (float value, int slot);

    /** Adds a value to a minimum-form slot. NaN counts as a push of plus infinity. */
    void pushMin (float value, int slot);

    //==============================================================================
    std::uint32_t getLength() const noexcept { return length; }
    int getNumSlots() const noexcept { return static_cast<int> (slots.size()); }
    bool isMinimumForm() const noexcept { return minimumForm; }
    const Slot& getSlot (int slot) const noexcept { return slots[static_cast<std::size_t> (slot)]; }

    /** True when the slot holds no value of its window. */
    bool isEmpty (int slot) const noexcept { return getSlot (slot).ring.empty(); }

    /** Extremum of the slot's window (its oldest entry); minus infinity when empty. */
    float getWindowExtremum (int slot) const noexcept;

    /** The value pushed last (its newest entry); minus infinity when empty. */
    float getNewest (int slot) const noexcept;

    /** Extremum of every value pushed since the slot was built or reset. */
    float getExtremum (int slot) const noexcept { return getSlot (slot).extremum; }

private:
    void rebuild (std::uint32_t newLength, int slotCount, bool minimum);
    float initialExtremum() const noexcept;

    std::uint32_t length = 0;
    std::vector<Slot> slots;
    bool minimumForm = false;
};
