#pragma once
#include "PluginParamIds.h"
#include <atomic>
#include <cstdint>
class PluginParams
{
public:
    virtual ~PluginParams() = default;
    float getSampleRate() const { return sampleRate.load (std::memory_order_relaxed); }
    std::uint64_t getSamplePosition() const { return samplePosition.load (std::memory_order_relaxed); }
private:
    std::atomic<float> sampleRate { 1.0f };
    std::atomic<std::uint64_t> samplePosition { 0 };
};
