// A parameter listener that records every notification as text, for order checks.
#pragma once

#include <common/params/PluginParams.h>

#include <string>
#include <vector>

namespace qiv::test
{
struct ParamEvent
{
    char kind; // 'f', 'i', 'b' or 'a' (all changed)
    int index;
    double oldValue, newValue;
    int tag;

    bool operator== (const ParamEvent&) const = default;
};

class ParamRecorder : public PluginParamsListener
{
public:
    std::vector<ParamEvent> events;

    void paramFloatChanged (PluginParamFloat i, float o, float n, int tag) override { events.push_back ({ 'f', i, o, n, tag }); }
    void paramIntChanged (PluginParamInt i, int o, int n, int tag) override { events.push_back ({ 'i', i, (double) o, (double) n, tag }); }
    void paramBoolChanged (PluginParamBool i, bool o, bool n, int tag) override { events.push_back ({ 'b', i, o ? 1.0 : 0.0, n ? 1.0 : 0.0, tag }); }
    void allParamsChanged() override { events.push_back ({ 'a', -1, 0, 0, 0 }); }
};
} // namespace qiv::test
