// The list of registration functions that queue a product's self tests on the runner; the
// product editor builds one in a "--unit-tests" run and starts it with the test table's runner.
#pragma once

#include <vector>

class PluginTests;

class PluginUnitTestRegistry
{
public:
    /** Queues a group of tests on the runner (message thread). */
    using RegistrationFunction = void (*) (PluginTests*);

    /** Appends the function unless the list already holds it. */
    void add (RegistrationFunction function);

    /** Calls every function in order (an empty list queues one passing placeholder test), then
        tells the runner that queueing is complete. */
    void startAllTests (PluginTests* tests) const;

private:
    std::vector<RegistrationFunction> functions;
};
