// The product's self tests: the registration function the editor hands to the suite registry,
// and the fixture every product test runs on, a complete loudness engine in a fixed test
// configuration (Momentary kind, 44.1 kHz, blocks of 1024 samples, ranges -70 to 0, one-sample
// attack and release, no look-ahead, every meter switch off). A test's job builds one on its own
// stack and destroys it at the end of the job.
#pragma once

#include <qiv_loudness/LoudnessTest/PluginTest.h>
#include <qiv_loudness/engine/Loudness.h>

class PluginTests;

class LoudnessTest : public Loudness,
                     public PluginTest
{
public:
    explicit LoudnessTest (int testIndex);
    ~LoudnessTest() override;

    bool jumpOnReset() const override { return jumps; }
    bool jumpOnDiscontinuity() const override { return jumps; }

    int getTestIndex() const noexcept { return testIndex; }

    /** Queues the product's suites and the framework's; with "--null-unit-tests" only the
        null test. */
    static void startTests (PluginTests* tests);

private:
    static void startNullTests (PluginTests* tests);

    const bool jumps = false;
    const int testIndex;
};
