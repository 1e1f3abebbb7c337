/*
 * Holds distinct registration functions in insertion order and runs them against the runner, then
 * marks queueing complete.
 */
#include <common/tests/PluginUnitTestRegistry.h>

#include <common/tests/PluginTests.h>

#include <algorithm>

void PluginUnitTestRegistry::add (RegistrationFunction function)
{
    if (function != nullptr && std::find (functions.begin(), functions.end(), function) == functions.end())
        functions.push_back (function);
}

void PluginUnitTestRegistry::startAllTests (PluginTests* tests) const
{
    if (tests == nullptr)
        return;
    for (const auto function : functions)
        function (tests);
    // Runs a passing placeholder at once, so an empty registry still reports one test.
    if (functions.empty())
        tests->queueTest ("Loudness Meter", "No unit test suites registered", [] {}, true);
    tests->setTestsQueued();
}
