// The factory reset's groups: which parameters it writes, in which order, with which default.
#pragma once

#include <common/params/PluginParamKind.h>

#include <vector>

namespace PluginParamsReset
{
struct IdEntry
{
    PluginParamKind kind;
    const char* id;
};

struct Entry
{
    PluginParamKind kind;
    int index;
    double defaultValue;
    bool alwaysTagZero; ///< the snapshot switches are written with notify tag 0 whatever the caller passed
};

/** Group 1 (main), 2 (block size) or 3 (main, second part), resolved against the catalogue once. */
const std::vector<Entry>& getGroup (int group);

/** The ids of a group as written, for checking that every one resolves. */
std::vector<IdEntry> getGroupIds (int group);
} // namespace PluginParamsReset
