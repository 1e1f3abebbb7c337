// The value store of the whole parameter catalogue: clamped setters with change
// notification, the audio context used by unit conversions, factory reset and
// difference replay.
#pragma once

#include <common/params/PluginParamCatalogue.h>
#include <common/params/PluginParamIds.h>
#include <common/params/PluginParamKind.h>
#include <common/params/PluginParamsListener.h>
#include <common/util/PluginListenerList.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <vector>

/** Reset exclusion by kind (PluginParamKind) and index; true spares the parameter. */
using PluginParamExclusion = bool (*) (int kind, int index);

/** The plain data of a store. Values are relaxed atomics: any thread reads and writes them. */
struct PluginParameterState
{
    static constexpr int numFloats = PLUGIN_PARAM_FLOAT_COUNT;
    static constexpr int numInts = PLUGIN_PARAM_INT_COUNT;
    static constexpr int numBools = PLUGIN_PARAM_BOOL_COUNT;
    static constexpr int numParams = numFloats + numInts + numBools;

    struct FloatClamp
    {
        float min = 0, max = 0, interval = 0;
        bool enabled = false;
    };
    struct IntClamp
    {
        int min = 0, max = 0;
        bool enabled = false;
    };
    struct BoolClamp
    {
        std::uint8_t min = 0, max = 0;
        bool enabled = false;
    };

    std::array<std::atomic<float>, numFloats> floatValues {};
    std::array<std::atomic<int>, numInts> intValues {};
    std::array<std::atomic<bool>, numBools> boolValues {};

    std::atomic<float> sampleRate { 1.0f };
    std::atomic<float> hostTempo { -std::numeric_limits<float>::infinity() };
    std::atomic<float> tempo { -std::numeric_limits<float>::infinity() };
    std::atomic<std::uint64_t> samplePosition { 0 };

    /** Catalogue order: floats, then ints, then bools. */
    std::array<std::uint8_t, numParams> latencyFlags {};
    std::array<std::uint8_t, numParams> deferredLatencyFlags {};

    std::array<FloatClamp, numFloats> floatClamps {};
    std::array<IntClamp, numInts> intClamps {};
    std::array<BoolClamp, numBools> boolClamps {};

    /** Per int and bool: the user's own value and whether a temporary value shows in its place,
        in one word so that a reader on any thread takes both at once. Ints: the value's 32 bits,
        the mark above them; bools: the value in bit 0, the mark in bit 1. */
    std::array<std::atomic<std::uint64_t>, numInts> intUserWords {};
    std::array<std::atomic<std::uint8_t>, numBools> boolUserWords {};
};

class PluginParams : public PluginParameterState, public PluginParamCatalogue
{
public:
    PluginParams();
    virtual ~PluginParams() = default;

    PluginParams (const PluginParams&) = delete;
    PluginParams& operator= (const PluginParams&) = delete;

    // Whole-store operations
    virtual void reset (bool resetMain, bool resetBlockSize, int notifyTag);
    virtual void notifyDifferences (const PluginParams* reference, int notifyTag);
    virtual void notifyAllParamsChanged();

    void resetExcept (bool resetMain, bool resetBlockSize, int notifyTag, PluginParamExclusion exclude);

    // Audio context
    /** The engine's block in samples at the rate in the store (the rate it was last prepared at). */
    int getBlockSizeSamples() const { return getBlockSizeSamples (getSampleRate()); }
    /** The engine's block in samples at `rate` (taken as setSampleRate takes it): a preparation
        for a new rate asks with that rate, since the store still holds the old one. */
    virtual int getBlockSizeSamples (double rate) const;
    virtual bool getPreferDark() const;
    virtual void setPreferDark (bool value);
    virtual float getSampleRate() const { return sampleRate.load (std::memory_order_relaxed); }
    virtual void setSampleRate (float rate);
    virtual float getHostTempo() const { return hostTempo.load (std::memory_order_relaxed); }
    virtual void setHostTempo (float bpm) { hostTempo.store (bpm, std::memory_order_relaxed); }
    virtual float getTempo() const { return tempo.load (std::memory_order_relaxed); }
    virtual void setTempo (float bpm);
    virtual float getLookaheadMs() const;

    /** numerator / denominator beats at bpm, in (fractional) samples at rate. A tempo that is
        unknown, zero, negative or not a number counts as 128 BPM. */
    static float beatsToSamples (float bpm, float numerator, float denominator, float rate);

    std::uint64_t getSamplePosition() const { return samplePosition.load (std::memory_order_relaxed); }
    void advanceSamplePosition (std::uint64_t samples) { samplePosition.fetch_add (samples, std::memory_order_relaxed); }

    // Values
    float getFloat (PluginParamFloat index) const { return floatValues[(std::size_t) index].load (std::memory_order_relaxed); }
    int getInt (PluginParamInt index) const { return intValues[(std::size_t) index].load (std::memory_order_relaxed); }
    bool getBool (PluginParamBool index) const { return boolValues[(std::size_t) index].load (std::memory_order_relaxed); }

    void setFloat (PluginParamFloat index, float value, int notifyTag = 0, const PluginParams* reference = nullptr);
    void setInt (PluginParamInt index, int value, int notifyTag = 0, const PluginParams* reference = nullptr);
    void setBool (PluginParamBool index, bool value, int notifyTag = 0, const PluginParams* reference = nullptr);

    // Temporary values: a value of the program's own (a loaded audio file's view) shown in place
    // of the user's, which is kept beside it and is what every save reads. Any other write of the
    // value, a change or not, is the user's and ends it.
    void setTemporaryInt (PluginParamInt index, int value);
    void setTemporaryBool (PluginParamBool index, bool value);
    /** Every parameter still showing a temporary value gets the user's value back. */
    void restoreUserValues();
    /** The user's value: the kept one while a temporary value shows, else the current one; the
        value and the mark are read as one. */
    int getUserInt (PluginParamInt index) const;
    bool getUserBool (PluginParamBool index) const;
    bool showsTemporaryInt (PluginParamInt index) const;
    bool showsTemporaryBool (PluginParamBool index) const;

    void setBlockSizeMs (float ms);
    void setBlockSizeUnits (int units);
    /** Four packed ARGB theme colours (source, normal, target, output) into the colour floats. */
    void setThemeColours (const std::uint32_t colours[4]);

    // Clamp records (filled by the host bridge)
    void setFloatClamp (PluginParamFloat index, float min, float max, float interval);
    void setIntClamp (PluginParamInt index, int min, int max);
    void setBoolClamp (PluginParamBool index, bool min, bool max);

    /** Whether the parameter holds a value the meter writes itself rather than a setting: the
        gain reduction and the gain change write, and the ranges range learning writes while it
        is on. Any thread. */
    bool isMeterWritten (PluginParamKind kind, int index) const noexcept;

    bool isLatencyParameter (int catalogueIndex) const { return latencyFlags[(std::size_t) catalogueIndex] != 0; }
    bool isDeferredLatencyParameter (int catalogueIndex) const { return deferredLatencyFlags[(std::size_t) catalogueIndex] != 0; }

    // Listeners, told on the thread that sets the value, the audio thread included: telling them
    // never waits (PluginListenerList). Adding and removing wait for notifications under way, so
    // neither is done on the audio thread or from inside a notification.
    void addListener (PluginParamsListener* listener) { listeners.add (listener); }
    void removeListener (PluginParamsListener* listener) { listeners.remove (listener); }
    /** Held while listeners are added or removed; notifications never take it. */
    std::mutex& getListenerEditLock() noexcept { return listeners.getEditLock(); }

    /** Finds a parameter by its id; -1 when no parameter of that kind has it. */
    static int findFloatIndex (const char* id);
    static int findIntIndex (const char* id);
    static int findBoolIndex (const char* id);

    /** Factory default of hostBPM: true in the plug-ins, false in the standalone program. */
    static bool isStandaloneProgram();

private:
    template <typename Callback>
    void notifyListeners (Callback&& callback) const;

    /** The setters' work. A write by the user (`byUser`) becomes the user's value, changed or
        not, and ends a temporary value that shows; any other leaves the user's value and the
        mark alone. */
    void storeInt (PluginParamInt index, int value, int notifyTag, const PluginParams* reference, bool byUser);
    void storeBool (PluginParamBool index, bool value, int notifyTag, const PluginParams* reference, bool byUser);

    PluginListenerList<PluginParamsListener> listeners;
};
