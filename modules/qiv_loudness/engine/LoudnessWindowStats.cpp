/*
 * Keeps a sliding-window maximum or minimum per slot with a monotonic ring. Each push stamps the
 * value with the slot's push count, pops trailing entries the new value dominates, appends it, and
 * drops leading entries older than the window. The front of the ring is therefore the window's
 * extremum and the back is the newest value. `rebuild` fixes the form and empties the slots, while
 * `setLength` and `resetWithLength` change the window and keep the ring capacity at least the
 * window length.
 */
#include <qiv_loudness/engine/LoudnessWindowStats.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
constexpr float plusInfinity = std::numeric_limits<float>::infinity();

// Unsigned subtraction counts how many pushes ago an entry came, and it stays correct when
// pushCount wraps. With length 3 and pushCount 8, stamp 5 is 3 pushes old and is dropped, leaving
// stamps 6 to 8. A length of 0 keeps nothing.
void dropExpired (LoudnessWindowStats::Slot& s, std::uint32_t windowLength)
{
    while (! s.ring.empty() && s.pushCount - s.ring.front().stamp >= windowLength)
        s.ring.pop_front();
}
} // namespace

void LoudnessWindowStats::resize (std::uint32_t newLength, int slotCount)
{
    rebuild (newLength, slotCount, false);
}

void LoudnessWindowStats::resizeMin (std::uint32_t newLength, int slotCount)
{
    rebuild (newLength, slotCount, true);
}

void LoudnessWindowStats::rebuild (std::uint32_t newLength, int slotCount, bool minimum)
{
    minimumForm = minimum;
    length = newLength;
    slots.clear();
    // A negative slot count gives no slots.
    slots.resize (static_cast<std::size_t> (std::max (slotCount, 0)));

    for (auto& s : slots)
    {
        s.ring.set_capacity (newLength);
        s.extremum = initialExtremum();
    }
}

float LoudnessWindowStats::initialExtremum() const noexcept
{
    return minimumForm ? plusInfinity : minusInfinity;
}

void LoudnessWindowStats::setLength (std::uint32_t newLength)
{
    if (newLength == length)
        return;

    for (auto& s : slots)
    {
        // The entries inside the new window have distinct stamps, so there are at most newLength
        // of them, and set_capacity then has nothing to cut.
        if (newLength < length)
            dropExpired (s, newLength);

        s.ring.set_capacity (newLength);
    }

    length = newLength;
}

void LoudnessWindowStats::reset()
{
    for (auto& s : slots)
    {
        s.ring.clear();
        s.pushCount = 0;
        s.extremum = initialExtremum();
    }
}

void LoudnessWindowStats::resetWithLength (std::uint32_t newLength)
{
    reset();
    length = newLength;

    // A ring smaller than the window would overwrite the window's extremum.
    for (auto& s : slots)
        if (s.ring.capacity() < newLength)
            s.ring.set_capacity (newLength);
}

void LoudnessWindowStats::pushMax (float value, int slot)
{
    auto& s = slots[static_cast<std::size_t> (slot)];

    if (std::isnan (value))
        value = minusInfinity;

    ++s.pushCount;

    if (value >= s.extremum)
        s.extremum = value;

    // Popping on equality keeps the ring strictly falling: ring [5, 3] followed by a push of 4
    // becomes [5, 4].
    while (! s.ring.empty() && value >= s.ring.back().value)
        s.ring.pop_back();

    // When the ring is full, the oldest entry is overwritten, and that entry is exactly the one
    // that has just left the window.
    s.ring.push_back ({ value, s.pushCount });
    dropExpired (s, length);
}

void LoudnessWindowStats::pushMin (float value, int slot)
{
    auto& s = slots[static_cast<std::size_t> (slot)];

    if (std::isnan (value))
        value = plusInfinity;

    ++s.pushCount;

    // Mirrors pushMax: pops values at or above the new one, so the ring strictly rises.
    if (value <= s.extremum)
        s.extremum = value;

    while (! s.ring.empty() && value <= s.ring.back().value)
        s.ring.pop_back();

    s.ring.push_back ({ value, s.pushCount });
    dropExpired (s, length);
}

float LoudnessWindowStats::getWindowExtremum (int slot) const noexcept
{
    const auto& ring = getSlot (slot).ring;
    return ring.empty() ? minusInfinity : ring.front().value;
}

float LoudnessWindowStats::getNewest (int slot) const noexcept
{
    const auto& ring = getSlot (slot).ring;
    return ring.empty() ? minusInfinity : ring.back().value;
}
