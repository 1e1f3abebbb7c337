// Marker bases of the engine and the processor: the plug-in base, the allocation monitor and
// the optional features. A disabled feature contributes an empty base; an enabled one derives
// from the feature class, which reaches its owner through PluginOptionalFeature.
#pragma once

class PluginBase
{};
class PluginAllocMonitor
{};

template <typename Feature>
class PluginOptionalBaseDisabled
{
public:
    static constexpr bool enabled = false;
};

template <typename Feature, int Enabled>
class PluginOptionalBase;

template <typename Feature>
class PluginOptionalBase<Feature, 0> : public PluginOptionalBaseDisabled<Feature>
{};

template <typename Feature>
class PluginOptionalBase<Feature, 1> : public Feature
{
public:
    static constexpr bool enabled = true;
};

/** Base of an enabled feature class: the owner is the class that derives from the feature. */
template <typename Owner, typename Feature>
class PluginOptionalFeature
{
protected:
    Owner& getOwner() noexcept { return static_cast<Owner&> (static_cast<Feature&> (*this)); }
    const Owner& getOwner() const noexcept { return static_cast<const Owner&> (static_cast<const Feature&> (*this)); }
};
