/*
 * Builds against the loudness clock header and checks one smoothStep midpoint value.
 */
#include <gtest/gtest.h>
#include "engine/LoudnessClock.h"
TEST (Smoke, SmoothStep) { EXPECT_FLOAT_EQ (smoothStep (0, 1, 0.5f), 0.5f); }
