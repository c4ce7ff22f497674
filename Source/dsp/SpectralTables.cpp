/*
 * Hands out pointers into the constant table set and touches its pages ahead of use.
 */
#include "SpectralTables.h"

#include <algorithm>

namespace quorvel
{
// The set as the build worked it out (tools/spectral-tables).
extern const float spectralTableData[spectralTableSize];

const float* spectralFamilyTable(int family) noexcept
{
    return spectralTableData + std::clamp(family, 0, spectralFamilies - 1) * spectralFamilyStride;
}

void prefaultSpectralTables() noexcept
{
    constexpr int floatsPerPage = 4096 / (int) sizeof(float);
    volatile float sink = 0.0f;
    for (int i = 0; i < spectralTableSize; i += floatsPerPage)
        sink = sink + spectralTableData[i];
    // The data need not start on a page boundary, so the stride can miss the last page.
    sink = sink + spectralTableData[spectralTableSize - 1];
}

} // namespace quorvel
