#pragma once

#include <cstddef>

namespace quorvel::test
{
// Heap calls made by this thread while a guard is alive.
struct AllocationGuard
{
    AllocationGuard();
    ~AllocationGuard();
    static std::size_t count();
};
} // namespace quorvel::test
