#pragma once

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

// Highest harmonic held by each band level.
inline constexpr int spectralHarmonics[spectralBandLevels]{32, 16, 8, 4, 1};

// The block of one family (clamped to 0..3): frames, then band levels, then
// samples. The whole set is built on first use, once, safely from any thread.
const float* spectralFamilyTable(int family) noexcept;

// One table: frame 0..5, band level 0..4, of the family block above.
inline const float* spectralTable(const float* familyBlock, int frame, int bandLevel) noexcept
{
    return familyBlock + frame * spectralFrameStride + bandLevel * spectralBandStride;
}

} // namespace quorvel
