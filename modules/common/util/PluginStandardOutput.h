// Standard output for what the command line prints as its result (a report): a text that did
// not arrive whole (a full disk, a closed pipe, no standard output at all) is a failure. A
// process started without standard streams gets /dev/null on them before main runs, so that
// no file or socket opened later takes their numbers and receives what is printed.
#pragma once

#include <juce_core/juce_core.h>

/** Writes through std::cout; a write or flush that fails sets the failure for good. */
class PluginStandardOutput : public juce::OutputStream
{
public:
    PluginStandardOutput();
    ~PluginStandardOutput() override;

    /** Flushes; false once anything failed. */
    bool finish();
    /** True once a write failed, or when the process was started without standard output. */
    bool hasFailed() const noexcept { return failed; }

    void flush() override;
    bool write (const void* data, size_t numBytes) override;
    juce::int64 getPosition() override { return position; }
    bool setPosition (juce::int64) override { return false; }

    /** The process was started with standard output closed. */
    static bool wasClosedAtStart() noexcept;

private:
    juce::int64 position = 0;
    bool failed = false;
};
