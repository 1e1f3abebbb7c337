// Carries parameter values of state trees written by older versions into their successor
// parameters, and gives parameters that an older tree cannot hold their fixed start values.
#pragma once

#include <common/params/PluginParams.h>

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <optional>

/** Runs after the parameter properties of a state tree were read into the store. The tree is
    only read; every write goes through the store's setters with notify tag 1. A property that
    holds no finite number (empty, text, NaN, out of range) leaves its rule's target as it is,
    and every value written is kept inside the target's range. */
class LoudnessStateMigration
{
public:
    /** True when the parameter (PluginParamKind, catalogue index) has a host parameter. */
    using HostParameterCheck = std::function<bool (int kind, int index)>;

    /** Applies the legacy rules in their fixed order. An empty check means that no processor is
        known and every rule may run; otherwise a rule runs only when its gating parameter has a
        host parameter. */
    static void applyLegacyRules (const juce::ValueTree& tree, PluginParams& params,
                                  const HostParameterCheck& hasHostParameter = {});

    // Property readers.
    /** A finite number: bools count as 0 or 1, text must hold one number (surrounding spaces
        allowed) or "true"/"false"; anything else, NaN and infinities give nothing. */
    static std::optional<double> readNumber (const juce::var& value);
    /** readNumber truncated towards zero and saturated at +-2^30. */
    static std::optional<int> readInt (const juce::var& value);
    /** readNumber as a float; nothing when it does not fit a finite float. */
    static std::optional<float> readFloat (const juce::var& value);
    /** readNumber compared with zero. */
    static std::optional<bool> readBool (const juce::var& value);

    // Target ranges.
    /** Limits to the host range 0..n, or to the choice list for a parameter without a host range. */
    static int limitInt (PluginParamInt index, int value) noexcept;
    /** Nothing for a value that is not finite; otherwise limited to the host range, when there is one. */
    static std::optional<float> limitFloat (PluginParamFloat index, float value) noexcept;
};
