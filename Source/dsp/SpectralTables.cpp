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
    sink = sink + spectralTableData[spectralTableSize - 1];
}

int spectralBandLevel(double increment) noexcept
{
    // H × increment <= 0.4 with H a power of two, compared without the multiply.
    static_assert(spectralHarmonics[0] == 32 && spectralHarmonics[3] == 4);
    if (increment <= 0.4 / 32.0)
        return 0;
    if (increment <= 0.4 / 16.0)
        return 1;
    if (increment <= 0.4 / 8.0)
        return 2;
    if (increment <= 0.4 / 4.0)
        return 3;
    return spectralBandLevels - 1;
}

FramePair framePairFor(float position) noexcept
{
    const auto u = position * (float) (spectralFrames - 1);
    const auto frame = std::min((int) u, spectralFrames - 1);
    return {frame, std::min(frame + 1, spectralFrames - 1), u - (float) frame};
}

} // namespace quorvel
