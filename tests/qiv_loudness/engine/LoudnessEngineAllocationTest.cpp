// The live path allocates nothing once the engine is prepared and warmed up, also for host
// positions that jump, run negative (pre-roll) or lie far beyond the timeline.
#include "LoudnessEngineTestHelpers.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>

namespace
{
thread_local bool countAllocations = false;
thread_local int allocations = 0;

struct CountScope
{
    CountScope() { allocations = 0; countAllocations = true; }
    ~CountScope() { countAllocations = false; }
};

// Every replaceable form of new and delete is replaced and all of them go through malloc and
// free, so memory taken by one form and given back by another (the standard library's nothrow
// new for temporary buffers, for example) always meets a matching release.
void* allocate (std::size_t size, std::size_t alignment) noexcept
{
    if (countAllocations)
        ++allocations;
    size = size == 0 ? 1 : size;
    if (alignment <= alignof (std::max_align_t))
        return std::malloc (size);
    if (size > std::numeric_limits<std::size_t>::max() - alignment)
        return nullptr;
    return std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
}

void* allocateOrThrow (std::size_t size, std::size_t alignment)
{
    if (void* p = allocate (size, alignment))
        return p;
    throw std::bad_alloc();
}

constexpr auto plain = alignof (std::max_align_t);
} // namespace

void* operator new (std::size_t size) { return allocateOrThrow (size, plain); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size, plain); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size, plain); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size, plain); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateOrThrow (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateOrThrow (size, (std::size_t) a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (size, (std::size_t) a); }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
#pragma GCC diagnostic pop

using namespace qiv::test;

TEST (LoudnessEngineAllocation, SteadyStateBlocksAllocateNothing)
{
    struct Case { const char* name; int type; int meterType; bool sidechain; bool playing; int budget; };
    const Case cases[] = {
        { "defaults", -1, -1, false, false, 0 },
        { "momentary playing", LOUDNESS_TYPE_MOMENTARY, 0, false, true, 0 },
        { "linked PLR side-chain look-ahead", LOUDNESS_TYPE_SHORT_TERM_LINKED, 9, true, true, 1000 },
    };

    for (const auto& k : cases)
    {
        auto engine = makeEngine (480, k.budget);
        if (k.type >= 0)
            engine->setInt (PLUGIN_PARAM_INT_LOUDNESS_TYPE_V2, k.type);
        if (k.meterType >= 0)
            engine->setInt (PLUGIN_PARAM_INT_METER_TYPE_V2, k.meterType);
        engine->setBool (PLUGIN_PARAM_BOOL_SIDECHAIN, k.sidechain);
        engine->prepareToPlay (512, 2, 2, 48000.0);
        if (k.playing)
            engine->setPlaybackState (2);

        const auto noise = makeNoise (2, 512, 3, 0.3f);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::int64 position = 0;
        const auto block = [&] (juce::int64 at)
        {
            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, noise[(std::size_t) c].data(), 512);
            engine->processInPlace (2, 2, buffer, at);
        };

        for (int i = 0; i < 200; ++i, position += 512)
            block (position); // warm-up: rings and timelines reach their sizes

        CountScope scope;
        for (int i = 0; i < 200; ++i, position += 512)
            block (position);
        block (-48000);                                   // pre-roll
        block (-47488);
        block (std::numeric_limits<juce::int64>::max() - 10000); // far beyond the timeline
        block (1000);                                     // jump back
        block (-1);                                       // no position
        EXPECT_EQ (allocations, 0) << k.name;

        // The counter sees what a preparation allocates.
        engine->prepare (2, 2, true, 48000.0);
        EXPECT_GT (allocations, 0) << k.name;
    }
}
