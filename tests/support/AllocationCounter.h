// Counts the allocations (operator new) the current thread makes while a scope lives: the test
// executables replace operator new with a counting one that is idle outside such a scope.
#pragma once

namespace qiv::test
{
class AllocationScope
{
public:
    AllocationScope() noexcept;
    ~AllocationScope();
    AllocationScope (const AllocationScope&) = delete;
    AllocationScope& operator= (const AllocationScope&) = delete;

    /** Allocations of this thread since the scope began. */
    int count() const noexcept;
};
} // namespace qiv::test
