/*
 * Reads, matches and tracks the presets and themes held in the engine's documents. Reading an
 * entry works on a deep copy that has been upgraded to id keys (version 2). Its values are applied
 * in two sweeps, each setting latency-flagged parameters (flag 1) before the rest. The user-scope
 * settings protect visual and range parameters, and gain values are converted between trim and
 * level modes. Matching compares every stored entry with the current values under the same rules,
 * and `MatchTally` picks the index. A named baseline snapshot of the user values is kept under
 * `baselineLock` and written into the state as a `PresetBaseline` child holding only the values
 * that differ. The values read back from the state wait there until a baseline of the same name is
 * followed.
 */
#include <qiv_loudness/engine/LoudnessPresets.h>

#include <qiv_loudness/engine/Loudness.h>
#include <qiv_loudness/settings/LoudnessUserSettings.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

namespace
{
/** The entries that match the current parameters: the one named like the entry in use wins,
    else the only match, else the first entry. */
struct MatchTally
{
    // `count` is the number of matching entries, `last` is the last of them, and `named` is the
    // last one whose name equals the current name.
    int count = 0, last = -1, named = -1;

    void add (int index, bool hasCurrentName)
    {
        ++count;
        last = index;
        if (hasCurrentName)
            named = index;
    }

    // For example, if entries 2 and 5 match and neither is named, the result is 0. If only entry 4
    // matches, the result is 4. If nothing matches, the result is 0, so index 0 is also reported
    // when there is no match.
    int result() const { return named >= 0 ? named : (count == 1 ? last : 0); }
};

constexpr const char* fullReset = LoudnessPresets<0>::fullResetName;

// The user settings are read on each call, so a changed setting applies from the next load or
// match.
bool loadPresetVisuals() { return LoudnessUserSettings::access()->loadPresetVisuals; }
bool loadPresetRanges() { return LoudnessUserSettings::access()->loadPresetRanges; }
bool resetOnPresetLoad() { return LoudnessUserSettings::access()->resetOnPresetLoad; }

// The exact comparison comes first so that equal infinities match, since their difference is NaN.
// Otherwise the tolerance is absolute: 79.005 matches 79.
bool nearlyEqual (double a, double b) { return a == b || std::abs (a - b) < 0.01; }

// Both ends of the range are inclusive.
bool inRange (int i, int first, int last) { return i >= first && i <= last; }

bool isVisualFloat (int i) { return inRange (i, 12, 16) || inRange (i, 50, 71) || inRange (i, 90, 96); }
bool isVisualInt (int i) { return i == 2 || i == 3 || i == 13; }
bool isRangeInt (int i) { return i == 17 || i == 27; }
// The theme colours are the inclusive span of float indices from `SOURCE_R` to `OUTPUT_B` in enum
// order.
bool isThemeColour (int i) { return inRange (i, PLUGIN_PARAM_FLOAT_SOURCE_R, PLUGIN_PARAM_FLOAT_OUTPUT_B); }
// These floats are neither loaded from a preset nor compared when matching.
bool isNeverLoaded (int i) { return i == PLUGIN_PARAM_FLOAT_GAIN_REDUCTION || i == PLUGIN_PARAM_FLOAT_GAIN_CHANGE_WRITE; }

/** The four durations a preset may store as multiples of the current loudness window. */
bool isWindowScaled (int i)
{
    return i == PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET_MS || i == PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS
        || i == PLUGIN_PARAM_FLOAT_LOOKAHEAD_MS_V2 || i == PLUGIN_PARAM_FLOAT_ATTACK_BUDGET_MS;
}

/** An int a preset must not set (or be compared on) under the user-scope settings. */
bool isProtectedInt (int i, bool forceRanges)
{
    // `forceRanges` lifts only the range protection; the visual ints follow the visuals setting
    // alone.
    if (isVisualInt (i))
        return ! loadPresetVisuals();
    if (isRangeInt (i))
        return ! loadPresetRanges() && ! forceRanges;
    return false;
}

// An entry without a name gives an empty string here, which is compared with the full-reset name.
bool isFullReset (const juce::var& entry) { return entry.getProperty ("name", {}).toString() == fullReset; }

const juce::Array<juce::var>* entriesOf (const juce::var& document, const char* key)
{
    // Returns null when the key is missing or does not hold an array.
    return document.getProperty (key, {}).getArray();
}

/** The document's own entry named exactly name; void when none. */
const juce::var& storedByName (const juce::var& document, const char* key, const std::string& name)
{
    // The static void var gives the no-match case a lifetime long enough to return by reference.
    // The first entry in list order with the exact name wins.
    static const juce::var none;
    if (const auto* list = entriesOf (document, key))
        for (const auto& entry : *list)
        {
            const auto* text = entry.getProperty ("name", {}).toString().toRawUTF8();
            if (name == text)
                return entry;
        }
    return none;
}

/** The document's own entry index; void when out of range. */
const juce::var& storedAt (const juce::var& document, const char* key, int index)
{
    static const juce::var none;
    const auto* list = entriesOf (document, key);
    // Indices outside the list, and a missing list, both yield the void var.
    if (list == nullptr || index < 0 || index >= list->size())
        return none;
    return list->getReference (index);
}

// Entries are handed out as copies: what a caller does with one never reaches the document, whose
// entries a merging save compares with the file's to find what the user changed here.
juce::var findByName (const juce::var& document, const char* key, const std::string& name)
{
    // `clone` makes a deep copy, so nested parameter maps are not shared with the document either.
    return storedByName (document, key, name).clone();
}

juce::var entryAt (const juce::var& document, const char* key, int index)
{
    return storedAt (document, key, index).clone();
}

int countOf (const juce::var& document, const char* key)
{
    const auto* list = entriesOf (document, key);
    // A document without the list counts 0 entries.
    return list != nullptr ? list->size() : 0;
}

int findParameterIndexIn (const LoudnessGlobalDocuments& documents, int mode, juce::String key, int kind)
{
    // Any kind outside the three parameter kinds finds nothing.
    if (kind < kindInt || kind > kindBool)
        return -1;

    // An all-digit key is a position in the legacy id lists, and it is honoured only in mode 1,
    // the first format. In any other mode such keys find nothing.
    if (key.containsOnly ("0123456789"))
    {
        if (mode != 1)
            return -1;
        const auto& legacy = kind == kindInt   ? documents.legacyIntIds
                           : kind == kindFloat ? documents.legacyFloatIds
                                               : documents.legacyBoolIds;
        // Longer texts are beyond any list; keeping them out also keeps the conversion in range.
        if (key.length() <= 9)
        {
            // For example, with three legacy ids, key "1" becomes the second id. Key "7" stays as
            // the text "7" and is looked up as an id.
            const auto n = (std::size_t) key.getLargeIntValue();
            if (n < legacy.size())
                key = legacy[n];
        }
    }

    const auto* id = key.toRawUTF8();
    switch (kind)
    {
        case kindInt: return PluginParams::findIntIndex (id);
        case kindFloat: return PluginParams::findFloatIndex (id);
        default: return PluginParams::findBoolIndex (id);
    }
}

const char* idOf (int kind, int index)
{
    switch (kind)
    {
        case kindInt: return PluginParams::getIntParamId (index);
        case kindFloat: return PluginParams::getFloatParamId (index);
        default: return PluginParams::getBoolParamId (index);
    }
}

int latencyFlagOf (const PluginParams& params, int kind, int index)
{
    // The flags are laid out as floats, then ints, then bools. For example, int index 3 reads slot
    // `numFloats + 3`.
    const int offset = kind == kindFloat ? 0 : kind == kindInt ? PluginParams::numFloats
                                                               : PluginParams::numFloats + PluginParams::numInts;
    return params.latencyFlags[(std::size_t) (offset + index)];
}

template <typename Function>
void forEachProperty (const juce::var& map, Function&& f)
{
    // A var that is not an object visits nothing.
    if (auto* object = map.getDynamicObject())
        for (const auto& property : object->getProperties())
            f (property.name.toString(), property.value);
}

/** What applying and matching read from an entry's options. */
struct EntryOptions
{
    // These defaults stand for an entry with no options: the first format, no scaling and no
    // forced ranges.
    int version = 1;
    bool scaleLookahead = false;
    bool forceRanges = false;
};

EntryOptions readOptions (const juce::var& entry)
{
    const auto options = entry.getProperty ("options", {});
    EntryOptions o;
    o.version = (int) options.getProperty ("version", 1);
    o.scaleLookahead = (bool) options.getProperty ("scaleLookahead", false);
    o.forceRanges = LoudnessPresets<0>::readPresetOptions (entry);
    return o;
}

/** A deep copy of an entry as applying reads it: an options object when the entry has none, and
    the maps of an entry of the first format upgraded to ids (version 2). The entry itself, often
    the settings document's own, stays as it is: an upgrade is no change of the user's. */
juce::var preparedCopy (const LoudnessGlobalDocuments& documents, const juce::var& entry)
{
    // The clone keeps the caller's entry untouched by the options object and by the upgrade below.
    auto copy = entry.clone();
    auto* object = copy.getDynamicObject();
    auto options = copy.getProperty ("options", {});
    // Options that are missing or not an object are replaced by a fresh object. That object is
    // attached only when the copy itself is an object.
    if (! options.isObject())
    {
        options = juce::var (new juce::DynamicObject());
        if (object != nullptr)
            object->setProperty ("options", options);
    }

    // Only version 1 is upgraded; any other version is returned as it is.
    if (readOptions (copy).version != 1)
        return copy;

    static constexpr const char* mapKeys[] = { "parametersInt", "parametersFloat", "parametersBool" };
    for (int kind = kindInt; kind <= kindBool; ++kind)
    {
        const auto map = copy.getProperty (mapKeys[kind], {});
        auto* mapObject = map.getDynamicObject();
        if (mapObject == nullptr)
            continue;

        // The upgraded id keys are added to the same map after the walk, and the old numeric keys
        // stay beside them.
        juce::NamedValueSet upgraded; // a later key for the same id wins
        forEachProperty (map, [&] (const juce::String& key, const juce::var& value) {
            // Mode 1 makes numeric keys resolve through the legacy lists. Keys that resolve to
            // nothing are dropped.
            const int index = findParameterIndexIn (documents, 1, key, kind);
            if (index < 0)
                return;
            // Each value is converted to its kind's type, so a float stored as an integer is
            // written as a double.
            const juce::var converted = kind == kindInt   ? juce::var ((int) value)
                                      : kind == kindFloat ? juce::var ((double) value)
                                                          : juce::var ((bool) value);
            upgraded.set (juce::Identifier (idOf (kind, index)), converted);
        });
        for (const auto& property : upgraded)
            mapObject->setProperty (property.name, property.value);
    }

    // Once the version is 2, `findParameterIndexIn` skips the leftover numeric keys, so only the
    // id keys take effect.
    options.getDynamicObject()->setProperty ("version", 2);
    return copy;
}

float trueGainLimited (const PluginParams& p)
{
    // The value is clamped to the maximum and then to the minimum, so the minimum wins if they
    // cross. Values within 0.01 of zero become exactly 0. For example, 60 with a maximum of 48
    // gives 48, and 0.004 gives 0.
    float t = p.getFloat (PLUGIN_PARAM_FLOAT_TRUE_GAIN_V3);
    const float lo = p.getFloat (PLUGIN_PARAM_FLOAT_TRUE_GAIN_MIN);
    const float hi = p.getFloat (PLUGIN_PARAM_FLOAT_TRUE_GAIN_MAX);
    t = t > hi ? hi : t;
    t = t < lo ? lo : t;
    return std::abs (t) < 0.01f ? 0.0f : t;
}

// Clamps the same way, with the low bound checked first.
float limit (float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
} // namespace

//==============================================================================
LoudnessPresets<0>::LoudnessPresets (Loudness* engine) : LoudnessPresetsBase<0> (engine), engineHistograms (*engine)
{
    // The engine's globals are built before its collections and outlive them.
    owner->setHistogramAccess (&engineHistograms);
}

LoudnessPresets<0>::~LoudnessPresets()
{
    // The engine's pointer to `engineHistograms` is cleared before that member is destroyed.
    owner->setHistogramAccess (nullptr);
}

juce::var LoudnessPresets<0>::findPresetByName (const std::string& name) const
{
    return findByName (owner->getDocuments().presets, "presets", name);
}

int LoudnessPresets<0>::getPresetCount() const { return countOf (owner->getDocuments().presets, "presets"); }

juce::var LoudnessPresets<0>::getPreset (int index) const { return entryAt (owner->getDocuments().presets, "presets", index); }

juce::String LoudnessPresets<0>::getPresetName (int index) const
{
    // The stored entry is read without a clone because only its name is taken. An index out of
    // range gives an empty name.
    return storedAt (owner->getDocuments().presets, "presets", index).getProperty ("name", {}).toString();
}

juce::var LoudnessPresets<0>::upgradedCopy (const juce::var& entry) const
{
    return preparedCopy (owner->getDocuments(), entry);
}

bool LoudnessPresets<0>::readPresetOptions (const juce::var& preset)
{
    // A preset without options, or without the flag, does not force ranges.
    return (bool) preset.getProperty ("options", {}).getProperty ("forceLoadPresetRanges", false);
}

int LoudnessPresets<0>::findParameterIndex (int mode, const juce::String& key, int kind) const
{
    return findParameterIndexIn (owner->getDocuments(), mode, key, kind);
}

bool LoudnessPresets<0>::isRangeParameter (int i)
{
    return inRange (i, 29, 36) || inRange (i, 98, 99) || inRange (i, 107, 110) || inRange (i, 148, 150) || inRange (i, 199, 200);
}

bool LoudnessPresets<0>::isProtectedFloat (int i, bool forceRanges)
{
    // Visual floats are checked first, whatever `forceRanges` says.
    if (isVisualFloat (i) && ! loadPresetVisuals())
        return true;
    // Range floats are protected only when the ranges setting is off and the preset does not force
    // them.
    if (! loadPresetRanges() && ! forceRanges)
        return isRangeParameter (i);
    return false;
}

bool LoudnessPresets<0>::resetExclusion (int kind, int index)
{
    switch (kind)
    {
        // Reset exclusions follow the user settings alone; no preset forces ranges here.
        case kindInt: return isProtectedInt (index, false);
        case kindFloat: return isProtectedFloat (index, false);
        default: return false;
    }
}

bool LoudnessPresets<0>::resetExclusionKeepRanges (int kind, int index)
{
    // On top of the settings, this keeps every range int and float, for presets that force their
    // ranges.
    return resetExclusion (kind, index) || (kind == kindInt && isRangeInt (index)) || (kind == kindFloat && isRangeParameter (index));
}

//==============================================================================
void LoudnessPresets<0>::applyResetOnLoad (const juce::var& preset)
{
    // Void entries, full-reset entries (which reset themselves in `readPreset`) and a disabled
    // setting all skip this reset.
    if (preset.isVoid() || isFullReset (preset) || ! resetOnPresetLoad())
        return;
    // A preset that forces its ranges keeps the current range values through the reset.
    owner->resetExcept (true, true, 0, readPresetOptions (preset) ? &resetExclusionKeepRanges : &resetExclusion);
}

void LoudnessPresets<0>::readPreset (juce::var preset, bool honourUserScope)
{
    if (preset.isVoid())
        return;

    auto& engine = *owner;
    // The name is stored before anything is applied, so the next match prefers this entry among
    // equal ones.
    currentName = preset.getProperty ("name", {}).toString().toStdString();
    forceLoadPresetRanges = readPresetOptions (preset);

    // The guard spans the whole load, including the full-reset branch.
    Loudness::OptimizationGuard guard (engine);

    if (isFullReset (preset))
    {
        // After the engine reset, `loadDefaultPreset` replaces `currentName` with the default's
        // name.
        engine.reset (true, true, 0);
        loadDefaultPreset();
        engine.notifyAllParamsChanged();
        return;
    }

    // The parameter is replaced by an upgraded deep copy, so `mode` is never 1 below and numeric
    // keys are ignored.
    preset = preparedCopy (engine.getDocuments(), preset);
    const auto options = readOptions (preset);
    const int mode = options.version;
    const auto ints = preset.getProperty ("parametersInt", {});
    const auto floats = preset.getProperty ("parametersFloat", {});
    const auto bools = preset.getProperty ("parametersBool", {});

    // A second sweep sets every value again. The conversions then read the loudness window, gain
    // mode and reference SPL as this preset left them, and not as they were before it.
    for (int sweep = 0; sweep < 2; ++sweep)
    {
        // Within a sweep, parameters whose latency flag is 1 are set before those whose flag is 0.
        for (const int pass : { 1, 0 })
        {
            forEachProperty (ints, [&] (const juce::String& key, const juce::var& value) {
                const int i = findParameterIndex (mode, key, kindInt);
                if (i < 0 || latencyFlagOf (engine, kindInt, i) != pass)
                    return;
                // With `honourUserScope` false, as for the default preset, every value is set
                // regardless of the user settings.
                if (honourUserScope && isProtectedInt (i, forceLoadPresetRanges))
                    return;
                engine.setInt ((PluginParamInt) i, (int) value, 0, nullptr);
            });

            // The window length follows the loudness type the ints of this pass have just set.
            const float window = engine.getWindowLengthMs (engine.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2));
            const int gainMode = engine.getInt (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2);
            forEachProperty (floats, [&] (const juce::String& key, const juce::var& value) {
                const int i = findParameterIndex (mode, key, kindFloat);
                if (i < 0 || latencyFlagOf (engine, kindFloat, i) != pass || isNeverLoaded (i))
                    return;
                if (honourUserScope && isProtectedFloat (i, forceLoadPresetRanges))
                    return;

                float v = (float) value;
                const float referenceSPL = engine.getFloat (PLUGIN_PARAM_FLOAT_REFERENCE_SPL);
                // Gain modes 0 and 3 work as a trim and modes 1 and 2 as a level. In any other
                // mode, both the target SPL and the true gain entries are skipped.
                const bool gainIsTrim = gainMode == 0 || gainMode == 3;
                const bool gainIsLevel = gainMode == 1 || gainMode == 2;

                // In trim mode, a reference of 85 and a stored target of 79 give a true gain of 6,
                // clamped to ±48. In level mode, the target is taken as it is.
                if (i == PLUGIN_PARAM_FLOAT_TARGET_SPL)
                {
                    if (gainIsLevel)
                        engine.setFloat (PLUGIN_PARAM_FLOAT_TARGET_SPL, v, 0, nullptr);
                    else if (gainIsTrim)
                        engine.setFloat (PLUGIN_PARAM_FLOAT_TRUE_GAIN_V3, limit (referenceSPL - v, -48.0f, 48.0f), 0, nullptr);
                    return;
                }
                // In level mode, a reference of 85 and a stored gain of -6 give a target of 79.
                if (i == PLUGIN_PARAM_FLOAT_TRUE_GAIN_V3)
                {
                    if (gainIsTrim)
                        engine.setFloat (PLUGIN_PARAM_FLOAT_TRUE_GAIN_V3, v, 0, nullptr);
                    else if (gainIsLevel)
                        engine.setFloat (PLUGIN_PARAM_FLOAT_TARGET_SPL, referenceSPL + v, 0, nullptr);
                    return;
                }
                // For example, a stored 0.5 with a 400 ms window becomes 200.
                if (options.scaleLookahead && isWindowScaled (i))
                    v *= window;
                engine.setFloat ((PluginParamFloat) i, v, 0, nullptr);
            });

            forEachProperty (bools, [&] (const juce::String& key, const juce::var& value) {
                const int i = findParameterIndex (mode, key, kindBool);
                // Bools have no protection or never-loaded checks.
                if (i >= 0 && latencyFlagOf (engine, kindBool, i) == pass)
                    engine.setBool ((PluginParamBool) i, (bool) value, 0, nullptr);
            });
        }
    }

    // Listeners are notified once, after both sweeps.
    engine.notifyAllParamsChanged();
}

void LoudnessPresets<0>::loadDefaultPreset()
{
    const auto& stored = owner->getDocuments().defaultPreset;
    // A stored default that is itself "Full Reset" stands for the factory state: reading it would
    // reset and load the default again, without end.
    if (! stored.isVoid() && ! isFullReset (stored))
    {
        readPreset (stored, false);
        return;
    }
    // With no usable stored default, nothing is applied and only the factory default name is
    // recorded.
    currentName = owner->getDocuments().factoryDefaultPreset.toStdString();
    forceLoadPresetRanges = false;
}

//==============================================================================
void LoudnessPresets<0>::updatePresetIndex()
{
    auto& engine = *owner;
    const float window = engine.getWindowLengthMs (engine.getInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2));
    const auto* list = entriesOf (engine.getDocuments().presets, "presets");

    MatchTally tally;
    for (int e = 0; list != nullptr && e < list->size(); ++e)
    {
        // The entry is read in place because matching only reads it; it is not upgraded, so
        // first-format numeric keys resolve through the legacy lists in mode 1.
        const auto& entry = list->getReference (e);
        if (isFullReset (entry))
            continue;

        const auto options = readOptions (entry);
        const int mode = options.version;
        // Once a comparison fails, every later lambda returns early. Empty or missing maps leave
        // the entry matching.
        bool matches = true;

        forEachProperty (entry.getProperty ("parametersInt", {}), [&] (const juce::String& key, const juce::var& value) {
            const int j = findParameterIndex (mode, key, kindInt);
            // Protected ints are not compared, so settings a preset may not load cannot stop it
            // from matching.
            if (! matches || j < 0 || isProtectedInt (j, options.forceRanges))
                return;
            // The comparison is against the user's int, not the value a loaded file shows in its
            // place.
            matches = (int) value == engine.getUserInt ((PluginParamInt) j);
        });

        if (matches)
        {
            const int gainMode = engine.getInt (PLUGIN_PARAM_INT_TRUE_GAIN_MODE_V2);
            const bool gainIsTrim = gainMode == 0 || gainMode == 3;
            const bool gainIsLevel = gainMode == 1 || gainMode == 2;
            forEachProperty (entry.getProperty ("parametersFloat", {}), [&] (const juce::String& key, const juce::var& value) {
                const int j = findParameterIndex (mode, key, kindFloat);
                // What the meter writes itself (learned ranges while learning is on) is no setting.
                if (! matches || j < 0 || isNeverLoaded (j) || engine.isMeterWritten (kindFloat, j)
                    || isProtectedFloat (j, options.forceRanges))
                    return;

                float v = (float) value;
                const float referenceSPL = engine.getFloat (PLUGIN_PARAM_FLOAT_REFERENCE_SPL);
                const float targetSPL = engine.getFloat (PLUGIN_PARAM_FLOAT_TARGET_SPL);
                if (j == PLUGIN_PARAM_FLOAT_TARGET_SPL)
                {
                    // In trim mode, the stored target is compared with the reference minus the
                    // clamped gain: a reference of 85 and a gain of 6 match a stored 79.
                    if (gainIsTrim)
                        matches = nearlyEqual (v, referenceSPL - trueGainLimited (engine));
                    else if (gainIsLevel)
                        matches = nearlyEqual (v, targetSPL);
                    return;
                }
                if (j == PLUGIN_PARAM_FLOAT_TRUE_GAIN_V3)
                {
                    // In level mode, the stored gain is compared with the target minus the
                    // reference: a target of 79 and a reference of 85 match -6.
                    if (gainIsTrim)
                        matches = nearlyEqual (v, trueGainLimited (engine));
                    else if (gainIsLevel)
                        matches = nearlyEqual (v, targetSPL - referenceSPL);
                    return;
                }
                // Stored durations are scaled as in `readPreset` before comparing, so a stored 0.5
                // matches 200 ms under a 400 ms window.
                if (options.scaleLookahead && isWindowScaled (j))
                    v *= window;
                matches = nearlyEqual (v, engine.getFloat ((PluginParamFloat) j));
            });
        }

        if (matches)
            forEachProperty (entry.getProperty ("parametersBool", {}), [&] (const juce::String& key, const juce::var& value) {
                const int j = findParameterIndex (mode, key, kindBool);
                if (matches && j >= 0)
                    matches = (bool) value == engine.getUserBool ((PluginParamBool) j);
            });

        // Among the matches, the entry named like the one in use is preferred.
        if (matches)
            tally.add (e, currentName == entry.getProperty ("name", {}).toString().toStdString());
    }

    // Index 0 is stored when nothing matches.
    currentIndex = tally.result();
}

//==============================================================================
int LoudnessPresets<0>::EngineHistograms::getInputChannelCount() const { return engine.getPreparedInputChannels(); }

void LoudnessPresets<0>::EngineHistograms::getHistogramBand (int type, int channel, double lo, double hi, double& low, double& high)
{
    // The values `l` and `h` start with are what is returned unless `getHistogramValue` writes
    // them; the bounds are narrowed to float.
    float l = 0.0f, h = -70.0f;
    engine.getHistogramValue ((float) lo, &l, &h, (float) hi, (LoudnessWindowType) type, channel);
    low = l;
    high = h;
}

void LoudnessPresets<0>::EngineHistograms::storeLearnedRange (int type, int channel, double low, double high)
{
    // `low` goes into the record's first field and `high` into its second.
    LoudnessRangeTable::fillFirst (engine.learnedRange, (LoudnessWindowType) type, channel, (float) low);
    LoudnessRangeTable::fillSecond (engine.learnedRange, (LoudnessWindowType) type, channel, (float) high);
}

void LoudnessPresets<0>::EngineHistograms::withTimelineLock (const std::function<void()>& work)
{
    // The engine's timeline mutex is held for the whole of `work`.
    std::lock_guard lock (engine.timelineMutex);
    work();
}

//==============================================================================
juce::var LoudnessPresets<1>::findThemeByName (const std::string& name) const
{
    return findByName (owner->getDocuments().themes, "themes", name);
}

int LoudnessPresets<1>::getThemeCount() const { return countOf (owner->getDocuments().themes, "themes"); }

juce::var LoudnessPresets<1>::getTheme (int index) const { return entryAt (owner->getDocuments().themes, "themes", index); }

void LoudnessPresets<1>::readTheme (juce::var theme)
{
    if (theme.isVoid())
        return;

    auto& engine = *owner;
    currentName = theme.getProperty ("name", {}).toString().toStdString();

    // A full-reset theme resets the whole engine and loads the default preset, not just the
    // colours.
    if (isFullReset (theme))
    {
        engine.reset (true, true, 0);
        // The engine is also a `LoudnessPresets<0>`, and this cast reaches its default-preset
        // loader.
        static_cast<LoudnessPresets<0>&> (engine).loadDefaultPreset();
        engine.notifyAllParamsChanged();
        return;
    }

    theme = preparedCopy (engine.getDocuments(), theme);
    const auto options = readOptions (theme);
    const auto floats = theme.getProperty ("parametersFloat", {});
    for (int sweep = 0; sweep < 2; ++sweep)
        for (const int pass : { 1, 0 })
            forEachProperty (floats, [&] (const juce::String& key, const juce::var& value) {
                // The upgraded copy's version is used, so numeric keys find nothing here.
                const int i = findParameterIndexIn (engine.getDocuments(), options.version, key, kindFloat);
                // `isThemeColour (-1)` is false, so keys that resolve to nothing are skipped. Only
                // colours are set, in two sweeps with flag 1 first.
                if (isThemeColour (i) && latencyFlagOf (engine, kindFloat, i) == pass)
                    engine.setFloat ((PluginParamFloat) i, (float) value, 0, nullptr);
            });

    engine.notifyAllParamsChanged();
}

void LoudnessPresets<1>::updateThemeIndex()
{
    auto& engine = *owner;
    const auto* list = entriesOf (engine.getDocuments().themes, "themes");

    MatchTally tally;
    for (int e = 0; list != nullptr && e < list->size(); ++e)
    {
        const auto& entry = list->getReference (e);
        if (isFullReset (entry))
            continue;

        // The raw entry is used, so a version-1 theme resolves numeric keys through the legacy
        // lists.
        const int mode = readOptions (entry).version;
        bool matches = true;
        forEachProperty (entry.getProperty ("parametersFloat", {}), [&] (const juce::String& key, const juce::var& value) {
            const int j = findParameterIndexIn (engine.getDocuments(), mode, key, kindFloat);
            // Only colours are compared; a theme storing no colours matches any state.
            if (matches && isThemeColour (j))
                matches = nearlyEqual ((float) value, engine.getFloat ((PluginParamFloat) j));
        });

        if (matches)
            tally.add (e, currentName == entry.getProperty ("name", {}).toString().toStdString());
    }

    currentIndex = tally.result();
}

//==============================================================================
namespace
{
const juce::Identifier baselineId ("PresetBaseline");
const juce::Identifier baselineNameId ("name");

/** A parameter's place in a baseline's values and its property in the state, by catalogue order. */
struct BaselineKey
{
    PluginParamKind kind;
    int index;
};

// Places run through floats, then ints, then bools. For example, `numFloats + 2` is int 2, and
// every place from `numFloats + numInts` on is a bool.
BaselineKey keyAt (int place)
{
    if (place < PluginParams::numFloats)
        return { kindFloat, place };
    if (place < PluginParams::numFloats + PluginParams::numInts)
        return { kindInt, place - PluginParams::numFloats };
    return { kindBool, place - PluginParams::numFloats - PluginParams::numInts };
}

juce::Identifier propertyOf (BaselineKey key)
{
    switch (key.kind)
    {
        // The kind prefixes keep a float, an int and a bool with the same id apart, and keep every
        // id apart from the `name` property.
        case kindFloat: return juce::String ("f_") + PluginParams::getFloatParamId (key.index);
        case kindInt: return juce::String ("i_") + PluginParams::getIntParamId (key.index);
        default: return juce::String ("b_") + PluginParams::getBoolParamId (key.index);
    }
}

/** The user's value: not one a loaded file shows in its place. */
float valueOf (const PluginParams& params, BaselineKey key)
{
    switch (key.kind)
    {
        case kindFloat: return params.getFloat ((PluginParamFloat) key.index);
        // Ints and bools are held as floats; a bool becomes 1 or 0.
        case kindInt: return (float) params.getUserInt ((PluginParamInt) key.index);
        default: return params.getUserBool ((PluginParamBool) key.index) ? 1.0f : 0.0f;
    }
}

/** A finite number written into the state (as text once the state went through its XML); none
    for anything else. */
std::optional<float> numberOf (const juce::var& value)
{
    double number = 0.0;
    if (value.isDouble() || value.isInt() || value.isInt64() || value.isBool())
    {
        // Bools convert to 0 or 1.
        number = value;
    }
    else if (value.isString())
    {
        const auto text = value.toString().toStdString();
        // The whole text must parse: "1.5" gives 1.5, while "1.5x" and "" give nothing.
        const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), number);
        if (text.empty() || error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
    }
    else
    {
        return std::nullopt;
    }
    // Values are range-checked before narrowing, so NaN, infinities and 1e39 are all rejected.
    if (! std::isfinite (number) || std::abs (number) > (double) std::numeric_limits<float>::max())
        return std::nullopt;
    return (float) number;
}
} // namespace

LoudnessPresets<0>::Baseline LoudnessPresets<0>::makeBaseline (const std::string& name) const
{
    Baseline made { name, {} };
    made.values.resize ((std::size_t) PluginParams::numParams);
    for (int place = 0; place < PluginParams::numParams; ++place)
        made.values[(std::size_t) place] = valueOf (*owner, keyAt (place));
    return made;
}

bool LoudnessPresets<0>::differsFromBaseline() const
{
    // Without a baseline, nothing ever differs.
    if (baseline.name.empty())
        return false;
    for (int place = 0; place < PluginParams::numParams; ++place)
    {
        const auto key = keyAt (place);
        // Values the meter writes itself are skipped. Every other value must be exactly equal to
        // the baseline, with no tolerance.
        if (! owner->isMeterWritten (key.kind, key.index) && valueOf (*owner, key) != baseline.values[(std::size_t) place])
            return true;
    }
    return false;
}

bool LoudnessPresets<0>::followPresetBaseline (const std::string& matchingName)
{
    std::lock_guard lock (baselineLock);
    // An empty name leaves the baseline untouched and reports no difference.
    if (matchingName.empty())
        return false;
    // A new name takes a fresh snapshot. If the state brought a baseline of the same name, its
    // saved values overwrite the snapshot, so differences saved earlier survive a reload. Restored
    // data is used at most once.
    if (matchingName != baseline.name)
    {
        baseline = makeBaseline (matchingName);
        if (restoredName == matchingName)
            for (const auto& [place, value] : restoredValues)
                baseline.values[(std::size_t) place] = value;
        restoredName.clear();
        restoredValues.clear();
    }
    return differsFromBaseline();
}

void LoudnessPresets<0>::startPresetBaseline (const std::string& name)
{
    std::lock_guard lock (baselineLock);
    // Starting a baseline discards whatever the state brought.
    baseline = makeBaseline (name);
    restoredName.clear();
    restoredValues.clear();
}

void LoudnessPresets<0>::writePresetBaseline (juce::ValueTree& state) const
{
    // The state's previous baseline child is replaced rather than joined by a second one.
    if (auto old = state.getChildWithName (baselineId); old.isValid())
        state.removeChild (old, nullptr);

    juce::ValueTree written (baselineId);
    {
        std::lock_guard lock (baselineLock);
        // Only places whose baseline differs from the current value are written. On reading back,
        // the missing places take the current values again through the fresh snapshot in
        // `followPresetBaseline`.
        if (! baseline.name.empty())
        {
            written.setProperty (baselineNameId, juce::String::fromUTF8 (baseline.name.c_str()), nullptr);
            for (int place = 0; place < PluginParams::numParams; ++place)
                if (const auto key = keyAt (place); ! owner->isMeterWritten (key.kind, key.index))
                    if (const float value = baseline.values[(std::size_t) place]; valueOf (*owner, key) != value)
                        written.setProperty (propertyOf (key), (double) value, nullptr);
        }
        else if (! restoredName.empty())
        {
            // Not followed since the state was read: what it brought goes on.
            written.setProperty (baselineNameId, juce::String::fromUTF8 (restoredName.c_str()), nullptr);
            for (const auto& [place, value] : restoredValues)
                written.setProperty (propertyOf (keyAt (place)), (double) value, nullptr);
        }
    }
    // The child is appended only when it holds the name and at least one value; a baseline with no
    // differences is not written.
    if (written.getNumProperties() > 1)
        state.appendChild (written, nullptr);
}

void LoudnessPresets<0>::readPresetBaseline (const juce::ValueTree& state)
{
    std::lock_guard lock (baselineLock);
    // The state's parameters replace the ones followed.
    baseline = {};
    restoredName.clear();
    restoredValues.clear();
    const auto read = state.getChildWithName (baselineId);
    // A missing child or an empty name restores nothing.
    if (! read.isValid() || read[baselineNameId].toString().isEmpty())
        return;
    for (int place = 0; place < PluginParams::numParams; ++place)
        if (const auto value = numberOf (read[propertyOf (keyAt (place))]))
            restoredValues.emplace_back (place, *value);
    // The name is kept only when at least one value was read, so a baseline without values
    // restores nothing.
    if (! restoredValues.empty())
        restoredName = read[baselineNameId].toString().toStdString();
}
