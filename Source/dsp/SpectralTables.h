#pragma once

#include "FastMath.h"

#include <algorithm>

namespace quorvel
{
inline constexpr int spectralFamilies = 4;
inline constexpr int spectralFrames = 6;
inline constexpr int spectralBandLevels = 5;
inline constexpr int spectralTableLength = 1024;
inline constexpr int spectralTableStride = spectralTableLength + 1; // sample 1024 repeats sample 0
inline constexpr int spectralBandStride = spectralTableStride;
inline constexpr int spectralFrameStride = spectralBandLevels * spectralTableStride;
inline constexpr int spectralFamilyStride = spectralFrames * spectralFrameStride;
inline constexpr int spectralTableSize = spectralFamilies * spectralFamilyStride;

// Highest harmonic held by each band level.
inline constexpr int spectralHarmonics[spectralBandLevels]{32, 16, 8, 4, 1};

// The block of one family (clamped to 0..3): frames, then band levels, then
// samples. The set is constant data, computed when Quorvel is built.
const float* spectralFamilyTable(int family) noexcept;

// Reads one value of every page of the set, so that the audio thread's first
// reads of a table do not wait for the system to map it in.
void prefaultSpectralTables() noexcept;

// Works the whole set out from the harmonic recipes into tables
// (spectralTableSize floats): what the build stores, and what it is checked against.
void computeSpectralTables(float* tables) noexcept;

// One table: frame 0..5, band level 0..4, of the family block above.
inline const float* spectralTable(const float* familyBlock, int frame, int bandLevel) noexcept
{
    return familyBlock + frame * spectralFrameStride + bandLevel * spectralBandStride;
}

// The two Spectral frames a position 0..1 falls between, and the weight of the second.
struct FramePair
{
    int frame, nextFrame;
    float weight;
};
inline FramePair framePairFor(float position) noexcept
{
    const auto u = position * (float) (spectralFrames - 1);
    const auto frame = std::min((int) u, spectralFrames - 1);
    return {frame, std::min(frame + 1, spectralFrames - 1), u - (float) frame};
}

// Band level for an increment: the richest table whose top harmonic stays below 0.4 cycles per sample.
inline int spectralBandLevel(double increment) noexcept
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

// Where a phase falls in a table: the sample index and the fraction past it.
struct TableSpot
{
    int k;
    float r;
};

inline TableSpot tableSpotFor(double x) noexcept
{
    const auto q = fast::frac(x) * spectralTableLength;
    auto k = (int) q;
    if (k >= spectralTableLength) // frac so close to 1 that it rounds up
        k = spectralTableLength - 1;
    return {k, (float) (q - (double) k)};
}

inline float readSpectral(const float* family, TableSpot spot, int frame, int nextFrame, float frameWeight,
                          int bandLevel) noexcept
{
    const auto* tj = spectralTable(family, frame, bandLevel) + spot.k;
    const auto* tj2 = spectralTable(family, nextFrame, bandLevel) + spot.k;
    const auto a = tj[0] + (tj[1] - tj[0]) * spot.r;
    const auto b = tj2[0] + (tj2[1] - tj2[0]) * spot.r;
    return a + (b - a) * frameWeight;
}

} // namespace quorvel
