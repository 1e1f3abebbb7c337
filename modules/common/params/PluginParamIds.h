// Parameter kinds and indices of the catalogue, and the loudness enumerations.
// (Placeholder: the full enumerations are generated from the catalogue tables.)
#pragma once

enum PluginParamFloat : int
{
    PLUGIN_PARAM_FLOAT_BLOCK_SIZE = 0,
    PLUGIN_PARAM_FLOAT_COUNT = 207
};

enum PluginParamInt : int
{
    PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS = 0,
    PLUGIN_PARAM_INT_COUNT = 74
};

enum PluginParamBool : int
{
    PLUGIN_PARAM_BOOL_SIDECHAIN = 0,
    PLUGIN_PARAM_BOOL_COUNT = 87
};
