// For test programs whose tests open windows or OpenGL contexts in the test process: register
// it once with ::testing::AddGlobalTestEnvironment.
#pragma once

#include "StandaloneScope.h"
#include "VirtualDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace qiv::test
{
struct GuiTestEnvironment : ::testing::Environment
{
    void SetUp() override
    {
        ASSERT_TRUE (useVirtualDisplay()) << "Xvfb could not be started (tools/setup.sh installs it)";
        // The toolkit opens the display as a standalone program does: Xlib made thread-safe (the
        // OpenGL render thread talks to the server too) and X errors left to its own handlers.
        StandaloneScope standalone;
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr);
    }
};
} // namespace qiv::test
