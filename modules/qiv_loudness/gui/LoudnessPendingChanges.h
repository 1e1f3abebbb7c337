// Which parameter widgets must be brought to their parameters: one bit per float (256), int
// (128) and bool (128) parameter. Any thread marks a bit lock-free (the audio thread included:
// an atomic OR, no lock, no allocation); the message thread's refresh takes all marked bits at
// once and applies them in index order, floats first, then ints, then bools. A bit marked while
// a refresh applies the others stays for the next refresh.
#pragma once

#include <common/params/PluginParamKind.h>

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>

class LoudnessPendingChanges
{
public:
    static constexpr int floatBits = 256;
    static constexpr int intBits = 128;
    static constexpr int boolBits = 128;

    /** Any thread. Indices outside the kind's bits are ignored. */
    void mark (PluginParamKind kind, int index) noexcept
    {
        if (auto* word = wordOf (kind, index))
            word->fetch_or (bitOf (index), std::memory_order_acq_rel);
    }

    bool isMarked (PluginParamKind kind, int index) const noexcept
    {
        auto* word = const_cast<LoudnessPendingChanges*> (this)->wordOf (kind, index);
        return word != nullptr && (word->load (std::memory_order_acquire) & bitOf (index)) != 0;
    }

    bool any() const noexcept
    {
        for (auto& w : floats)
            if (w.load (std::memory_order_acquire) != 0)
                return true;
        for (auto& w : ints)
            if (w.load (std::memory_order_acquire) != 0)
                return true;
        for (auto& w : bools)
            if (w.load (std::memory_order_acquire) != 0)
                return true;
        return false;
    }

    /** Takes every marked bit (clearing it) and calls apply (kind, index) for each, floats, then
        ints, then bools, each in index order. */
    template <typename Apply>
    void drain (Apply&& apply)
    {
        drainSet (floats, kindFloat, apply);
        drainSet (ints, kindInt, apply);
        drainSet (bools, kindBool, apply);
    }

private:
    static_assert (std::atomic<std::uint64_t>::is_always_lock_free);

    static constexpr std::uint64_t bitOf (int index) noexcept { return std::uint64_t { 1 } << (index & 63); }

    std::atomic<std::uint64_t>* wordOf (PluginParamKind kind, int index) noexcept
    {
        if (index < 0)
            return nullptr;
        const auto word = (size_t) (index >> 6);
        switch (kind)
        {
            case kindFloat: return word < floats.size() ? &floats[word] : nullptr;
            case kindInt: return word < ints.size() ? &ints[word] : nullptr;
            case kindBool: return word < bools.size() ? &bools[word] : nullptr;
            default: return nullptr;
        }
    }

    template <size_t N, typename Apply>
    static void drainSet (std::array<std::atomic<std::uint64_t>, N>& set, PluginParamKind kind, Apply& apply)
    {
        for (size_t w = 0; w < N; ++w)
        {
            auto bits = set[w].exchange (0, std::memory_order_acq_rel);
            while (bits != 0)
            {
                const int bit = std::countr_zero (bits);
                bits &= bits - 1;
                apply (kind, (int) (w * 64) + bit);
            }
        }
    }

    std::array<std::atomic<std::uint64_t>, floatBits / 64> floats {};
    std::array<std::atomic<std::uint64_t>, intBits / 64> ints {};
    std::array<std::atomic<std::uint64_t>, boolBits / 64> bools {};
};
