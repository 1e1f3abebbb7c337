/*
 * Checks that the window pool places each channel's windows at a fixed aligned stride in one
 * storage block and hands them out from a free list. It also checks that a pushed block shows up
 * in the window taken, and that a second prepare with the same arguments keeps the storage while
 * refilling the free list and clearing staging.
 */
#include <common/dsp/PluginWindowPool.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

TEST (PluginWindowPool, AlignedWindowsFromTheFreeList)
{
    PluginWindowPool pool;
    pool.prepare (100, 16, 5, 2);
    EXPECT_EQ (pool.getAlignedInterval(), 128);
    ASSERT_EQ (pool.getNumChannels(), 2);

    auto& channel = pool.getChannel (1);
    ASSERT_NE (channel.storage, nullptr);
    EXPECT_EQ (channel.freeOffsets, (std::vector<int> { 0, 128, 256, 384, 512 }));

    std::vector<float> block (40);
    std::iota (block.begin(), block.end(), 1.0f);
    channel.pushBlock (block.data(), (int) block.size());

    float* first = channel.takeWindow();
    // takeWindow hands out the last free offset first (512), and a returned window comes out next,
    // so the free list works as a stack.
    ASSERT_EQ (first, channel.storage + 512);
    EXPECT_EQ (reinterpret_cast<std::uintptr_t> (first) % 32, 0u);
    // The 40-sample block fills the window's tail: 100 − 40 = 60, so index 60 holds the first
    // value and index 99 the last.
    EXPECT_EQ (first[59], 0.0f);   // silence before the block
    EXPECT_EQ (first[60], 1.0f);
    EXPECT_EQ (first[99], 40.0f);

    for (int i = 0; i < 4; ++i)
    {
        float* window = channel.takeWindow();
        ASSERT_NE (window, nullptr);
        EXPECT_EQ (reinterpret_cast<std::uintptr_t> (window) % 32, 0u);
    }
    EXPECT_EQ (channel.takeWindow(), nullptr);
    channel.giveBack (first);
    EXPECT_EQ (channel.takeWindow(), first);

    // Same arguments: only a reset, the storage stays.
    float* storage = channel.storage;
    pool.prepare (100, 16, 5, 2);
    EXPECT_EQ (pool.getChannel (1).storage, storage);
    EXPECT_EQ (pool.getChannel (1).freeOffsets.size(), 5u);
    EXPECT_EQ (pool.getChannel (1).staging[99], 0.0f);
}
