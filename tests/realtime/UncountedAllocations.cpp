#include "AllocationCounter.h"

// For the AddressSanitizer build, which keeps the allocation functions to
// itself: the soak runs there for the sanitizer's checks and counts nothing.
namespace quorvel::test
{
AllocationGuard::AllocationGuard() = default;
AllocationGuard::~AllocationGuard() = default;
std::size_t AllocationGuard::count() { return 0; }
} // namespace quorvel::test
