// Listener of a parameter store: told every real change with (index, old, new, notify tag).
#pragma once

#include <common/params/PluginParamIds.h>

class PluginParamsListener
{
public:
    virtual ~PluginParamsListener() = default;
    virtual void paramFloatChanged (PluginParamFloat, float /*oldValue*/, float /*newValue*/, int /*notifyTag*/) {}
    virtual void paramIntChanged (PluginParamInt, int /*oldValue*/, int /*newValue*/, int /*notifyTag*/) {}
    virtual void paramBoolChanged (PluginParamBool, bool /*oldValue*/, bool /*newValue*/, int /*notifyTag*/) {}
    virtual void allParamsChanged() {}
};
