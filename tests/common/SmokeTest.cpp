/*
 * Checks that negative infinity is formatted as the text "-inf".
 */
#include <gtest/gtest.h>
#include "util/PluginFormat.h"
TEST (Smoke, FormatMinusInfinity) { EXPECT_EQ (formatMinusInfinity (-HUGE_VAL).toString(), "-inf"); }
