#pragma once

#include <cstdint>

namespace quorvel
{
// The largest state blob (and so patch file) the loader accepts. Plain C++,
// so code that must not see the framework (the LV2 state string check) reads
// the same number.
inline constexpr int64_t maxStateBlobBytes = 1048576;

} // namespace quorvel
