// Per loudness type, an optional reference distribution: sorted positions in [0, 1] whose
// cumulative fraction the Reference mapping of the histograms follows.
#pragma once

#include <common/params/PluginParamIds.h>

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

/** An engine member; the optimisation resets it. Without ready data for a type the cumulative
    fraction is the identity. Not synchronised. */
class LoudnessReferenceDistribution
{
public:
    LoudnessReferenceDistribution();

    /** Empties every list (keeping capacity), clears the ready flags, sets the levels to -70
        and the offsets to 0 and empties both strings. */
    void reset();

    /** Stores the data of one type (0..11) and marks it ready. Positions are limited to
        [0, 1], non-finite ones dropped, and sorted. */
    void setReference (int type, std::vector<float> values, std::vector<float> positions);

    /** Fraction of the stored positions below x (x limited to [0, 1]) when the type is ready
        and has positions, else x limited to [0, 1]. */
    float cumulativeFraction (int type, float x) const;

    bool isReady (int type) const;
    const std::vector<float>& getValues (int type) const;
    const std::vector<float>& getPositions (int type) const;
    float getLevel (int type) const;
    float getOffset (int type) const;

    juce::String name;
    juce::String source;

private:
    static bool validType (int type) { return type >= 0 && type < LOUDNESS_TYPE_COUNT; }

    std::array<std::vector<float>, LOUDNESS_TYPE_COUNT> values;
    std::array<std::vector<float>, LOUDNESS_TYPE_COUNT> positions;
    std::array<std::uint8_t, LOUDNESS_TYPE_COUNT> ready {};
    std::array<float, LOUDNESS_TYPE_COUNT> levels {};
    std::array<float, LOUDNESS_TYPE_COUNT> offsets {};
};
