// The engine clock and the smooth step used for fades.
#pragma once

class PluginParams;

/** Milliseconds: in a capture run the store's processed samples over its sample rate,
    otherwise a steady clock since the first call in the process. */
double getCurrentTimeMs (const PluginParams& params);

/** Cubic ease (3 - 2t) t^2 of x between edge0 and edge1; a step at edge1 when they are equal. */
float smoothStep (float edge0, float edge1, float x);
