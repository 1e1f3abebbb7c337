// Empty marker bases of the engine: the plug-in base, the allocation monitor and the optional
// features, which this product builds in their disabled form only.
#pragma once

class PluginBase {};
class PluginAllocMonitor {};

template <typename Feature>
class PluginOptionalBaseDisabled
{
public:
    static constexpr bool enabled = false;
};

template <typename Feature, int Enabled>
class PluginOptionalBase;

template <typename Feature>
class PluginOptionalBase<Feature, 0> : public PluginOptionalBaseDisabled<Feature> {};

struct LoudnessContourFrequencyResponseFeature;
struct LoudnessAdaptiveSPLFeature;
struct LoudnessLevelerFeature;
struct LoudnessCompensationFeature;
struct LoudnessLimiterMeterFeature;
struct LoudnessOptimizerCompensationFeature;
struct LoudnessSyncFeature;
struct LoudnessProgramChangeFeature;
