/*
 * Fills one shared block of single-cycle tables by summing sines, and answers the lookups that
 * pick a family, a band level and a frame pair in it. build() walks family, frame and band level,
 * weights the harmonics with amplitude() and scales each table to its own peak.
 * spectralFamilyTable() owns the block and hands out pointers into it, so callers must not free
 * them. The other two lookups depend on their argument alone and touch no table.
 */
#include "SpectralTables.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quorvel
{
namespace
{
// Harmonic recipes: family, frame, harmonic number (from 1).
double amplitude(int family, int frame, int l)
{
    const auto dl = (double) l;
    const auto j = (double) frame;
    switch (family)
    {
        case 0:
            switch (frame)
            {
                case 0: return l == 1 ? 1.0 : 0.0;
                case 1: return 1.0 / dl;
                case 2: return l % 2 == 1 ? 1.0 / dl : 0.0;
                case 3:
                {
                    // A bell around harmonic 5: there x is 0 and the weight is 1/sqrt(5), about
                    // 0.45, before the extra 0.3 that keeps the fundamental present.
                    const auto x = (dl - 5.0) * 0.5;
                    return std::exp(-0.5 * x * x) / std::sqrt(dl) + (l == 1 ? 0.3 : 0.0);
                }
                case 4:
                    if (l == 1)
                        return 0.4;
                    return l % 3 == 1 ? 1.0 / std::sqrt(dl) : 0.08 / dl;
                default:
                    if (l % 2 == 1)
                        return (l % 4 == 1 ? 1.0 : -1.0) / std::sqrt(dl);
                    return 0.1 / dl;
            }
        case 1:
            // The cosine makes some weights negative, which flips that harmonic's phase. The decay
            // length grows with the frame, from 3 harmonics at frame 0 to 18 at frame 5.
            return std::exp(-dl / (3.0 * j + 3.0)) * std::cos((j + 1.0) * dl * 0.71) / std::sqrt(dl) +
                   (l == 1 ? 0.55 : 0.0);
        case 2:
        {
            // Two bells climb with the frame: their centres are harmonics 3 and 9 at frame 0, and
            // 12 and 19 at frame 5.
            const auto a = (dl - (1.8 * j + 3.0)) / 1.1;
            const auto b = (dl - (2.0 * j + 9.0)) / 1.8;
            return std::exp(-0.5 * a * a) / std::sqrt(dl) + 0.45 * std::exp(-0.5 * b * b) / dl + (l == 1 ? 0.22 : 0.0);
        }
        default:
            return (l == 1 ? 1.0 : 0.0) + (l == frame + 2 ? 0.75 : 0.0) + (l == 2 * frame + 5 ? 0.35 : 0.0) +
                   (l % 2 == 1 ? 0.12 / dl : 0.0);
    }
}

std::vector<float> build()
{
    std::vector<float> tables((size_t) (spectralFamilies * spectralFamilyStride));
    double values[spectralTableLength];
    for (int f = 0; f < spectralFamilies; ++f)
        for (int j = 0; j < spectralFrames; ++j)
            for (int b = 0; b < spectralBandLevels; ++b)
            {
                std::fill(std::begin(values), std::end(values), 0.0);
                for (int l = 1; l <= spectralHarmonics[b]; ++l)
                {
                    const auto a = amplitude(f, j, l);
                    if (a == 0.0)
                        continue;
                    for (int k = 0; k < spectralTableLength; ++k)
                        values[k] += a * std::sin(twoPi * l * k / spectralTableLength);
                }
                double peak = 0.0;
                for (auto v : values)
                    peak = std::max(peak, std::abs(v));
                // The floor keeps a silent table from dividing by zero.
                const auto scale = 1.0 / std::max(peak, 0.001);
                auto* out = tables.data() + f * spectralFamilyStride + j * spectralFrameStride + b * spectralBandStride;
                for (int k = 0; k < spectralTableLength; ++k)
                    out[k] = (float) (values[k] * scale);
                // The repeated sample lets readSpectral() read k + 1 at k = 1023 without a wrap
                // test.
                out[spectralTableLength] = out[0];
            }
    return tables;
}
} // namespace

const float* spectralFamilyTable(int family) noexcept
{
    // A function-local static: built once, and concurrent first callers wait for it.
    static const std::vector<float> tables = build();
    return tables.data() + std::clamp(family, 0, spectralFamilies - 1) * spectralFamilyStride;
}

int spectralBandLevel(double increment) noexcept
{
    // H × increment <= 0.4 with H a power of two, compared without the multiply.
    static_assert(spectralHarmonics[0] == 32 && spectralHarmonics[3] == 4);
    // An increment of 0.02 fails this test but passes the next (0.025), so it gets level 1, whose
    // harmonic 16 sits at 0.32 cycles per sample.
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
    // Position 0.5 gives u = 2.5: frames 2 and 3, weight 0.5. Position 1 gives frame 5 twice with
    // weight 0, so nothing past the last frame is read.
    const auto u = position * (float) (spectralFrames - 1);
    const auto frame = std::min((int) u, spectralFrames - 1);
    return {frame, std::min(frame + 1, spectralFrames - 1), u - (float) frame};
}

} // namespace quorvel
