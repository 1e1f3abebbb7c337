// The engine set up to meter as it does live in a host, for tests and benchmarks alike.
#pragma once

#include <qiv_loudness/engine/Loudness.h>

namespace qiv::test
{
/** Live monitoring on, blocks of blockSize samples, look-ahead and attack budgets in samples
    (none by default). */
inline void setUpLiveMetering (Loudness& engine, int blockSize, int lookahead = 0, int attack = 0)
{
    engine.setBool (PLUGIN_PARAM_BOOL_LIVE_MONITORING, true);
    engine.setInt (PLUGIN_PARAM_INT_BLOCK_SIZE_UNITS, 0);
    engine.setInt (PLUGIN_PARAM_INT_LOOKAHEAD_BUDGET_UNITS, 0);
    engine.setInt (PLUGIN_PARAM_INT_ATTACK_BUDGET_UNITS, 0);
    engine.setFloat (PLUGIN_PARAM_FLOAT_BLOCK_SIZE, (float) blockSize);
    engine.setFloat (PLUGIN_PARAM_FLOAT_LOOKAHEAD_BUDGET, (float) lookahead);
    engine.setFloat (PLUGIN_PARAM_FLOAT_ATTACK_BUDGET, (float) attack);
}
} // namespace qiv::test
