/*
 * Holds the live value of every float, int and bool parameter in atomics and tells listeners of
 * each change with the old value, the new value and a caller's tag. Every write checks the index,
 * applies the clamp set for that parameter, and tells listeners only when the value differs from
 * the one it replaces. Ints and bools also keep the user's own value in a packed word beside a
 * "temporary" mark, so a temporary override can be shown and later undone by restoreUserValues.
 * Reset writes the catalogue defaults group by group, and notifyDifferences replays every value
 * against another store.
 */
#include <common/params/PluginParams.h>

#include <common/params/PluginParamsReset.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// A negative index becomes a large unsigned number, so one `<` count test rejects both negative
// and too-large indices.
template <typename T>
std::uint32_t asUnsigned (T index)
{
    return static_cast<std::uint32_t> (static_cast<int> (index));
}

// Layout of an int user word: the low 32 bits hold the user's value and bit 32 is the temporary
// mark. In a bool word, bit 0 is the user's value and bit 1 is the mark.
constexpr std::uint64_t intMark = std::uint64_t (1) << 32;
constexpr std::uint8_t boolMark = 2;

std::uint64_t intWord (int value, bool temporary)
{
    return (std::uint64_t) (std::uint32_t) value | (temporary ? intMark : 0);
}

int intOfWord (std::uint64_t word)
{
    return (int) (std::uint32_t) (word & 0xffffffffu);
}

/** Ceiling to int: a value that is not a number or out of int range gives the smallest int. */
int ceilToIntOrMin (float value)
{
    // NaN fails both comparisons, so NaN, ±infinity and values such as 2147483648.0f all give the
    // smallest int.
    const float c = std::ceil (value);
    if (! (c >= -2147483648.0f && c < 2147483648.0f))
        return std::numeric_limits<int>::min();
    return static_cast<int> (c);
}

} // namespace

PluginParams::PluginParams()
{
    // Latency flags are indexed floats first, then ints at numFloats + i, then bools at numFloats
    // + numInts + i. notifyDifferences replays the entries flagged 1 before the rest.
    for (int i = 0; i < 8; ++i)
        latencyFlags[(std::size_t) i] = deferredLatencyFlags[(std::size_t) i] = 1;
    for (int i : { (int) PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, (int) PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS })
        latencyFlags[(std::size_t) (numFloats + i)] = deferredLatencyFlags[(std::size_t) (numFloats + i)] = 1;
    // Phase mode is flagged only in latencyFlags, not in deferredLatencyFlags.
    latencyFlags[(std::size_t) (numFloats + PLUGIN_PARAM_INT_PHASE_MODE)] = 1;
    latencyFlags[(std::size_t) (numFloats + numInts + PLUGIN_PARAM_BOOL_DELAY_COMPENSATION)] = 1;
    deferredLatencyFlags[(std::size_t) (numFloats + numInts + PLUGIN_PARAM_BOOL_DELAY_COMPENSATION)] = 1;
}

template <typename Callback>
void PluginParams::notifyListeners (Callback&& callback) const
{
    // Calls the callback once per registered listener on the calling thread, with no lock taken
    // here.
    listeners.forEach (callback);
}

void PluginParams::setFloat (PluginParamFloat index, float value, int notifyTag, const PluginParams* reference)
{
    const auto i = asUnsigned (index);
    // Not a number is no value (a faulty host's): the parameter stays as it was.
    if (i >= (std::uint32_t) numFloats || std::isnan (value))
        return;

    const auto& clamp = floatClamps[i];
    // Infinite values skip the clamp and are stored as they are. If max is not above min,
    // including when the two are equal, every finite value becomes min.
    if (clamp.enabled && std::isfinite (value))
    {
        if (! (clamp.max > clamp.min))
            value = clamp.min;
        else
            value = std::clamp (value, clamp.min, clamp.max);
    }

    // With a reference store, the change is judged against that store's value: listeners hear
    // reference→value even when this store already holds value.
    const float oldValue = (reference != nullptr ? reference : this)->floatValues[i].load (std::memory_order_relaxed);
    if (value == oldValue)
        return;

    floatValues[i].store (value, std::memory_order_relaxed);
    notifyListeners ([&] (PluginParamsListener& l) { l.paramFloatChanged (index, oldValue, value, notifyTag); });
}

void PluginParams::setInt (PluginParamInt index, int value, int notifyTag, const PluginParams* reference)
{
    // A user write: it also records the value in the user word and clears any temporary mark, so a
    // later restoreUserValues leaves this parameter alone.
    storeInt (index, value, notifyTag, reference, true);
}

void PluginParams::storeInt (PluginParamInt index, int value, int notifyTag, const PluginParams* reference, bool byUser)
{
    const auto i = asUnsigned (index);
    if (i >= (std::uint32_t) numInts)
        return;

    const auto& clamp = intClamps[i];
    // With inverted or equal bounds the value becomes min. For example, min 3 and max 3 turn any
    // input into 3.
    if (clamp.enabled)
        value = clamp.max > clamp.min ? std::clamp (value, clamp.min, clamp.max) : clamp.min;

    // Before the change is told: a save its listeners start reads the new value.
    if (byUser)
        intUserWords[i].store (intWord (value, false));

    const int oldValue = (reference != nullptr ? reference : this)->intValues[i].load (std::memory_order_relaxed);
    if (value == oldValue)
        return;

    intValues[i].store (value, std::memory_order_relaxed);
    notifyListeners ([&] (PluginParamsListener& l) { l.paramIntChanged (index, oldValue, value, notifyTag); });
}

void PluginParams::setBool (PluginParamBool index, bool value, int notifyTag, const PluginParams* reference)
{
    storeBool (index, value, notifyTag, reference, true);
}

void PluginParams::storeBool (PluginParamBool index, bool value, int notifyTag, const PluginParams* reference, bool byUser)
{
    const auto i = asUnsigned (index);
    if (i >= (std::uint32_t) numBools)
        return;

    const auto& clamp = boolClamps[i];
    // A bool clamp acts only when min equals max, pinning the value. Any other bounds leave it
    // free.
    if (clamp.enabled && clamp.min == clamp.max)
        value = clamp.min != 0;

    if (byUser)
        boolUserWords[i].store (value ? 1 : 0);

    const bool oldValue = (reference != nullptr ? reference : this)->boolValues[i].load (std::memory_order_relaxed);
    if (value == oldValue)
        return;

    boolValues[i].store (value, std::memory_order_relaxed);
    notifyListeners ([&] (PluginParamsListener& l) { l.paramBoolChanged (index, oldValue, value, notifyTag); });
}

void PluginParams::setTemporaryInt (PluginParamInt index, int value)
{
    const auto i = asUnsigned (index);
    if (i >= (std::uint32_t) numInts)
        return;
    // Marked before the change is told: a save its listeners start reads the user's value, which
    // the word holds already.
    intUserWords[i].fetch_or (intMark);
    // byUser is false, so the word keeps the user's value. The tag is 0 and no reference is used.
    storeInt (index, value, 0, nullptr, false);
}

void PluginParams::setTemporaryBool (PluginParamBool index, bool value)
{
    const auto i = asUnsigned (index);
    if (i >= (std::uint32_t) numBools)
        return;
    boolUserWords[i].fetch_or (boolMark);
    storeBool (index, value, 0, nullptr, false);
}

void PluginParams::restoreUserValues()
{
    // The mark is taken off with the user's value it was read with: a write of the user's in
    // between keeps its own value.
    for (int i = 0; i < numInts; ++i)
    {
        auto& word = intUserWords[(std::size_t) i];
        // If the CAS fails, it reloads w. If a user write cleared the mark in the meantime, the
        // loop ends without restoring. A spurious weak failure just retries.
        for (auto w = word.load(); (w & intMark) != 0;)
            if (word.compare_exchange_weak (w, w & ~intMark))
            {
                // Restores the user value read in the same word the mark was cleared from, without
                // touching the word again.
                storeInt ((PluginParamInt) i, intOfWord (w), 0, nullptr, false);
                break;
            }
    }
    for (int i = 0; i < numBools; ++i)
    {
        auto& word = boolUserWords[(std::size_t) i];
        for (auto w = word.load(); (w & boolMark) != 0;)
            if (word.compare_exchange_weak (w, (std::uint8_t) (w & ~boolMark)))
            {
                storeBool ((PluginParamBool) i, (w & 1) != 0, 0, nullptr, false);
                break;
            }
    }
}

bool PluginParams::showsTemporaryInt (PluginParamInt index) const
{
    const auto i = asUnsigned (index);
    return i < (std::uint32_t) numInts && (intUserWords[i].load() & intMark) != 0;
}

bool PluginParams::showsTemporaryBool (PluginParamBool index) const
{
    const auto i = asUnsigned (index);
    return i < (std::uint32_t) numBools && (boolUserWords[i].load() & boolMark) != 0;
}

int PluginParams::getUserInt (PluginParamInt index) const
{
    const auto i = asUnsigned (index);
    // An index out of range gives 0 here and false in getUserBool.
    return i < (std::uint32_t) numInts ? intOfWord (intUserWords[i].load()) : 0;
}

bool PluginParams::getUserBool (PluginParamBool index) const
{
    const auto i = asUnsigned (index);
    return i < (std::uint32_t) numBools && (boolUserWords[i].load() & 1) != 0;
}

void PluginParams::notifyAllParamsChanged()
{
    notifyListeners ([] (PluginParamsListener& l) { l.allParamsChanged(); });
}

void PluginParams::setFloatClamp (PluginParamFloat index, float min, float max, float interval)
{
    if (asUnsigned (index) < (std::uint32_t) numFloats)
        floatClamps[(std::size_t) index] = { min, max, interval, true };
}

void PluginParams::setIntClamp (PluginParamInt index, int min, int max)
{
    if (asUnsigned (index) < (std::uint32_t) numInts)
        intClamps[(std::size_t) index] = { min, max, true };
}

void PluginParams::setBoolClamp (PluginParamBool index, bool min, bool max)
{
    if (asUnsigned (index) < (std::uint32_t) numBools)
        boolClamps[(std::size_t) index] = { (std::uint8_t) min, (std::uint8_t) max, true };
}

void PluginParams::setSampleRate (float rate)
{
    // NaN becomes 1 and anything below 1 becomes 1. +infinity passes through.
    sampleRate.store (std::isnan (rate) ? 1.0f : std::max (rate, 1.0f), std::memory_order_relaxed);
}

void PluginParams::setTempo (float bpm)
{
    hostTempo.store (bpm, std::memory_order_relaxed);
    // Writes the host tempo and the working tempo together.
    tempo.store (bpm, std::memory_order_relaxed);
}

float PluginParams::getLookaheadMs() const
{
    return getFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2);
}

bool PluginParams::getPreferDark() const
{
    return getBool (PLUGIN_PARAM_BOOL_PREFER_DARK);
}

void PluginParams::setPreferDark (bool value)
{
    setBool (PLUGIN_PARAM_BOOL_PREFER_DARK, value);
}

void PluginParams::setBlockSizeMs (float ms)
{
    setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_MS, ms);
}

void PluginParams::setBlockSizeUnits (int units)
{
    setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, units);
}

void PluginParams::setThemeColours (const std::uint32_t colours[4])
{
    for (int i = 0; i < 4; ++i)
    {
        // Expects three consecutive float parameters (R, G, B) per colour starting at SOURCE_R.
        // Colour i fills base + 0..2.
        const auto base = PLUGIN_PARAM_FLOAT_SOURCE_R + 3 * i;
        // Unpacks 0xRRGGBB. For example 0x00FF8000 gives 255, 128 and 0, and bits 24-31 are
        // ignored.
        setFloat ((PluginParamFloat) (base + 0), (float) ((colours[i] >> 16) & 0xffu));
        setFloat ((PluginParamFloat) (base + 1), (float) ((colours[i] >> 8) & 0xffu));
        setFloat ((PluginParamFloat) (base + 2), (float) (colours[i] & 0xffu));
    }
}

int PluginParams::getBlockSizeSamples (double forRate) const
{
    const float t = getTempo();
    const float rate = std::isnan (forRate) ? 1.0f : (float) std::max (forRate, 1.0);
    float samples;
    // Units: 1 = milliseconds, 2 = beats as numerator/denominator, 3 = percent of the lookahead
    // time, anything else = samples as stored.
    switch (getInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS))
    {
        case 1:
            // For example, 10 ms at 48000 Hz gives 48 × 10 = 480 samples.
            samples = rate / 1000.0f * getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_MS);
            break;
        case 2:
            samples = beatsToSamples (t, getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_BEATS_NUM),
                                      getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE_BEATS_DEN), rate);
            break;
        case 3:
            // For example, 50 % of 20 ms at 48000 Hz gives |50 × 0.01 × 20| = 10 ms, which is 480
            // samples.
            samples = std::abs (getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE) * 0.01f * getLookaheadMs()) * (rate / 1000.0f);
            break;
        default:
            samples = getFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE);
            break;
    }
    // Rounded up and never below 32. NaN or infinite sample counts (say a zero beat denominator)
    // become the smallest int and therefore 32.
    return std::max (ceilToIntOrMin (samples), 32);
}

float PluginParams::beatsToSamples (float bpm, float numerator, float denominator, float rate)
{
    // A tempo that is not finite or not positive falls back to 128 BPM.
    const float usableBpm = (std::isfinite (bpm) && bpm > 0.0f) ? bpm : 128.0f;
    // For example, 120 BPM with 1/4 at 48000 Hz gives 500 ms / 4 × 1 = 125 ms, which is 6000
    // samples.
    return 60000.0f / usableBpm / denominator * numerator * (rate / 1000.0f);
}

void PluginParams::reset (bool resetMain, bool resetBlockSize, int notifyTag)
{
    resetExcept (resetMain, resetBlockSize, notifyTag, nullptr);
}

void PluginParams::resetExcept (bool resetMain, bool resetBlockSize, int notifyTag, PluginParamExclusion exclude)
{
    const auto writeGroup = [&] (const std::vector<PluginParamsReset::Entry>& group) {
        for (const auto& entry : group)
        {
            // The predicate receives PluginParamKind codes (int 0, float 1, bool 2) with the index
            // within that kind.
            if (exclude != nullptr && exclude (entry.kind, entry.index))
                continue;
            // These set* calls are user writes, so a reset also clears temporary marks on the ints
            // and bools it writes.
            const int tag = entry.alwaysTagZero ? 0 : notifyTag;
            switch (entry.kind)
            {
                case kindInt:
                    setInt ((PluginParamInt) entry.index, (int) entry.defaultValue, tag);
                    break;
                case kindFloat:
                    setFloat ((PluginParamFloat) entry.index, (float) entry.defaultValue, tag);
                    break;
                default:
                {
                    bool value = entry.defaultValue != 0.0;
                    // Host BPM ignores the table default: true in plug-in builds and false in the
                    // standalone program.
                    if (entry.index == PLUGIN_PARAM_BOOL_HOST_BPM)
                        value = ! isStandaloneProgram();
                    setBool ((PluginParamBool) entry.index, value, tag);
                    break;
                }
            }
        }
    };

    // Group 3 is written after the block-size group 2, even though both it and group 1 depend on
    // resetMain alone.
    if (resetMain)
        writeGroup (PluginParamsReset::getGroup (1));
    if (resetBlockSize)
        writeGroup (PluginParamsReset::getGroup (2));
    if (resetMain)
        writeGroup (PluginParamsReset::getGroup (3));
}

void PluginParams::notifyDifferences (const PluginParams* reference, int notifyTag)
{
    // Two passes: latency-flagged parameters (flag 1) first, then all others, so listeners learn
    // latency changes before the rest.
    for (const std::uint8_t flag : { std::uint8_t (1), std::uint8_t (0) })
    {
        // Re-sets each current value against the reference: nothing changes here, but listeners
        // hear reference→current wherever the two differ. Clamps and the NaN check still apply.
        for (int i = 0; i < numFloats; ++i)
            if (latencyFlags[(std::size_t) i] == flag)
                setFloat ((PluginParamFloat) i, getFloat ((PluginParamFloat) i), notifyTag, reference);
        // A replay of the values as they are: no write of the user's.
        for (int i = 0; i < numInts; ++i)
            if (latencyFlags[(std::size_t) (numFloats + i)] == flag)
                storeInt ((PluginParamInt) i, getInt ((PluginParamInt) i), notifyTag, reference, false);
        for (int i = 0; i < numBools; ++i)
            if (latencyFlags[(std::size_t) (numFloats + numInts + i)] == flag)
                storeBool ((PluginParamBool) i, getBool ((PluginParamBool) i), notifyTag, reference, false);
    }
}

namespace
{
template <typename GetId>
int findIndex (const char* id, int count, GetId getId)
{
    // A null id, or an id matching no entry, gives -1. Otherwise the result is the first index
    // whose id is equal by strcmp, found by a linear scan.
    if (id == nullptr)
        return -1;
    for (int i = 0; i < count; ++i)
        if (std::strcmp (getId (i), id) == 0)
            return i;
    return -1;
}
} // namespace

int PluginParams::findFloatIndex (const char* id)
{
    return findIndex (id, numFloats, [] (int i) { return getFloatParamId (i); });
}
int PluginParams::findIntIndex (const char* id)
{
    return findIndex (id, numInts, [] (int i) { return getIntParamId (i); });
}
int PluginParams::findBoolIndex (const char* id)
{
    return findIndex (id, numBools, [] (int i) { return getBoolParamId (i); });
}

bool PluginParams::isMeterWritten (PluginParamKind kind, int index) const noexcept
{
    // Only floats can be meter-written. Gain reduction and gain-change write always are, while the
    // source and target ranges are only while their learn switch is on.
    if (kind != kindFloat)
        return false;
    switch (index)
    {
        case PLUGIN_PARAM_FLOAT_GAIN_REDUCTION:
        case PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE: return true;
        case PLUGIN_PARAM_FLOAT_SOURCE_MIN_LUFS:
        case PLUGIN_PARAM_FLOAT_SOURCE_MAX_LUFS:
        case PLUGIN_PARAM_FLOAT_SOURCE_MIN_DBFS:
        case PLUGIN_PARAM_FLOAT_SOURCE_MAX_DBFS: return getBool (PLUGIN_PARAM_BOOL_LEARN_SOURCE);
        case PLUGIN_PARAM_FLOAT_TARGET_MIN_LUFS:
        case PLUGIN_PARAM_FLOAT_TARGET_MAX_LUFS:
        case PLUGIN_PARAM_FLOAT_TARGET_MIN_DBFS:
        case PLUGIN_PARAM_FLOAT_TARGET_MAX_DBFS: return getBool (PLUGIN_PARAM_BOOL_LEARN_TARGET);
        default: return false;
    }
}

bool PluginParams::isStandaloneProgram()
{
    // True when JUCE's application factory pointer is set, which holds for a build that declares a
    // JUCE application.
    return juce::JUCEApplicationBase::createInstance != nullptr;
}
