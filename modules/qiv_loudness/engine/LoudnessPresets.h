// The engine's preset (0) and theme (1) collections. For now only the link back to the engine
// and the flag the range learning reads; reading and applying presets comes with the preset objects.
#pragma once

class Loudness;

template <int Kind>
class LoudnessPresets
{
public:
    static constexpr int kind = Kind;

    explicit LoudnessPresets (Loudness* owner) noexcept : engine (owner) {}
    virtual ~LoudnessPresets() = default;

    Loudness* getEngine() const noexcept { return engine; }

    /** Set while a preset's ranges must win over ranges learned from a file. */
    bool forceLoadPresetRanges = false;

protected:
    Loudness* engine;
};
