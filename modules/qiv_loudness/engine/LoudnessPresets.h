// The engine's preset (0) and theme (1) collections: looking entries up in the merged
// documents, applying them to the parameter store under the user-scope rules (entries of the
// first format through an upgraded copy), and finding the entry the parameters match.
#pragma once

#include <qiv_loudness/settings/LoudnessGlobals.h>

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class Loudness;

/** What both collections keep: the engine, and the entry in use with its name. */
template <int Kind>
class LoudnessPresetsBase
{
public:
    explicit LoudnessPresetsBase (Loudness* engine) noexcept : owner (engine) {}
    virtual ~LoudnessPresetsBase() = default;

    Loudness* getEngine() const noexcept { return owner; }

    /** The engine whose documents and parameter store are used. */
    Loudness* owner;
    /** Index of the entry matching the current parameters (for the presets: the host's program). */
    std::int32_t currentIndex = 0;
    /** "name" of the entry applied last (UTF-8); the matching prefers it. */
    std::string currentName;
};

template <int Kind>
class LoudnessPresets;

/** The presets. Reached from the engine as `LoudnessPresets<0>`. */
template <>
class LoudnessPresets<0> : public LoudnessPresetsBase<0>
{
public:
    static constexpr const char* fullResetName = "Full Reset";

    explicit LoudnessPresets (Loudness* engine);
    ~LoudnessPresets() override;

    LoudnessPresets (const LoudnessPresets&) = delete;
    LoudnessPresets& operator= (const LoudnessPresets&) = delete;

    // List
    /** A copy of the first entry of "presets" named exactly name; void when none. */
    juce::var findPresetByName (const std::string& name) const;
    int getPresetCount() const;
    /** A copy of entry index of "presets"; void when out of range. */
    juce::var getPreset (int index) const;
    /** "name" of entry index; empty when out of range. */
    juce::String getPresetName (int index) const;
    /** A deep copy of a preset or theme as applying reads it: with an options object, and the
        maps of an entry of the first format upgraded to ids (version 2). */
    juce::var upgradedCopy (const juce::var& entry) const;

    // Rules
    /** "forceLoadPresetRanges" of the preset's options; false when either is missing. */
    static bool readPresetOptions (const juce::var& preset);
    /** Index of the parameter of kind (0 int, 1 float, 2 bool) whose id is key; in mode 1 a
        numeric key stands for that entry of the legacy id order. -1 when nothing matches. */
    int findParameterIndex (int mode, const juce::String& key, int kind) const;
    static bool isRangeParameter (int floatIndex);
    /** A float a preset must not set under the user-scope settings. */
    static bool isProtectedFloat (int floatIndex, bool forceRanges);
    /** Reset exclusions (kind 0 int, 1 float, 2 bool): true keeps the parameter. */
    static bool resetExclusion (int kind, int index);
    static bool resetExclusionKeepRanges (int kind, int index);

    // Applying
    /** The reset before a preset, when the user asked for one. */
    void applyResetOnLoad (const juce::var& preset);
    /** Applies a preset (the entry stays as it is); honourUserScope is false only for the user's
        default preset. */
    void readPreset (juce::var preset, bool honourUserScope);
    /** The state after construction or a full reset: the user's default preset, if any. */
    void loadDefaultPreset();

    // Matching
    /** Sets currentIndex to the entry matching the parameters (0 when not unique): the user's
        values, not those a loaded file shows in their place (PluginParams::setTemporaryInt). */
    void updatePresetIndex();

    /** "forceLoadPresetRanges" of the preset applied last: its ranges win over learned ones. */
    bool forceLoadPresetRanges = false;

    // The preset a change is measured from: the one the parameters were set from or first
    // matched, with every parameter's value then. Kept with the engine and in the state, so that
    // a new editor, a rebuilt preset box and a restart go on from it. Message thread and the
    // state's save and load.
    /** Follows the preset the parameters match (its name; empty for none) and tells whether a
        setting differs from the followed values; values the meter writes itself
        (PluginParams::isMeterWritten) are no settings. A preset other than the one followed is
        followed from the values now, or from what the state brought for it; none leaves the
        followed one as it is. The values are the user's, as in updatePresetIndex. */
    bool followPresetBaseline (const std::string& matchingName);
    /** The preset of that name was just applied: it is followed from the values now. */
    void startPresetBaseline (const std::string& name);
    /** Into the state: the followed preset's name and its values of the settings that differ
        now; nothing when none differs. */
    void writePresetBaseline (juce::ValueTree& state) const;
    /** From the state: what writePresetBaseline wrote, taken up by the next follow of that
        preset (the state's parameters are in place by then). */
    void readPresetBaseline (const juce::ValueTree& state);

private:
    /** A preset's name and values: every parameter, in catalogue order (floats, ints, bools). */
    struct Baseline
    {
        std::string name;
        std::vector<float> values;
    };
    Baseline makeBaseline (const std::string& name) const;
    bool differsFromBaseline() const;

    mutable std::mutex baselineLock;
    Baseline baseline;
    /** From the state: the preset's name and its values of the settings that differed. */
    std::string restoredName;
    std::vector<std::pair<int, float>> restoredValues;

    /** The engine's Source histograms for the percentile range presets. */
    class EngineHistograms : public LoudnessGlobals::HistogramAccess
    {
    public:
        explicit EngineHistograms (Loudness& e) : engine (e) {}
        int getInputChannelCount() const override;
        void getHistogramBand (int type, int channel, double lo, double hi, double& low, double& high) override;
        void storeLearnedRange (int type, int channel, double low, double high) override;
        void withTimelineLock (const std::function<void()>& work) override;

    private:
        Loudness& engine;
    };

    EngineHistograms engineHistograms;
};

/** The colour themes. Reached from the engine as `LoudnessPresets<1>`. */
template <>
class LoudnessPresets<1> : public LoudnessPresetsBase<1>
{
public:
    explicit LoudnessPresets (Loudness* engine) noexcept : LoudnessPresetsBase<1> (engine) {}

    /** A copy of the first entry of "themes" named exactly name; void when none. */
    juce::var findThemeByName (const std::string& name) const;
    int getThemeCount() const;
    /** A copy of entry index of "themes"; void when out of range. */
    juce::var getTheme (int index) const;

    /** Applies a theme's twelve colour floats, nothing else (the entry stays as it is). */
    void readTheme (juce::var theme);
    /** Sets currentIndex to the theme whose colours match (0 when not unique). */
    void updateThemeIndex();
};
