// Runs of the standalone program on a private virtual X server, with a client of that server
// that acts as the user.
#pragma once

#include "StandaloneTestFixture.h"
#include "VirtualDisplay.h"
#include "XDisplayClient.h"

#include <memory>
#include <string>

namespace qiv::test
{
struct StandaloneDisplayFixture : StandaloneFixture
{
    std::string display;
    std::unique_ptr<XDisplayClient> x;

    void SetUp() override
    {
        StandaloneFixture::SetUp();
        display = virtualDisplay();
        ASSERT_FALSE (display.empty()) << "Xvfb could not be started (tools/setup.sh installs it)";
        x = std::make_unique<XDisplayClient> (display);
        ASSERT_TRUE (x->isOpen());
    }
};
} // namespace qiv::test
