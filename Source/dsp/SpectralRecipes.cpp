/*
 * Builds the whole set of wavetables by adding up sines. For each family, frame and band level,
 * computeSpectralTables asks amplitude for the weight of each harmonic the level holds, sums one
 * cycle in doubles, scales it to a peak of 1 and stores it as floats. No result carries over from
 * one table to the next, so the order of the loops is free.
 */
#include "SpectralTables.h"

#include <algorithm>
#include <cmath>
#include <iterator>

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
                    const auto x = (dl - 5.0) * 0.5;
                    return std::exp(-0.5 * x * x) / std::sqrt(dl) + (l == 1 ? 0.3 : 0.0);
                }
                case 4:
                    if (l == 1)
                        return 0.4;
                    // Harmonics 4, 7, 10 and so on stand out: harmonic 4 gets 0.5, harmonic 2 only
                    // 0.04.
                    return l % 3 == 1 ? 1.0 / std::sqrt(dl) : 0.08 / dl;
                default:
                    if (l % 2 == 1)
                        return (l % 4 == 1 ? 1.0 : -1.0) / std::sqrt(dl);
                    return 0.1 / dl;
            }
        case 1:
            // The decay length grows from 3 harmonics at frame 0 to 18 at frame 5; the cosine
            // turns some weights negative.
            return std::exp(-dl / (3.0 * j + 3.0)) * std::cos((j + 1.0) * dl * 0.71) / std::sqrt(dl) +
                   (l == 1 ? 0.55 : 0.0);
        case 2:
        {
            // Two bumps climb with the frame, from harmonics 3 and 9 at frame 0 to 12 and 19 at
            // frame 5.
            const auto a = (dl - (1.8 * j + 3.0)) / 1.1;
            const auto b = (dl - (2.0 * j + 9.0)) / 1.8;
            return std::exp(-0.5 * a * a) / std::sqrt(dl) + 0.45 * std::exp(-0.5 * b * b) / dl + (l == 1 ? 0.22 : 0.0);
        }
        default:
            return (l == 1 ? 1.0 : 0.0) + (l == frame + 2 ? 0.75 : 0.0) + (l == 2 * frame + 5 ? 0.35 : 0.0) +
                   (l % 2 == 1 ? 0.12 / dl : 0.0);
    }
}
} // namespace

void computeSpectralTables(float* tables) noexcept
{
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
                const auto scale = 1.0 / std::max(peak, 0.001);
                auto* out = tables + f * spectralFamilyStride + j * spectralFrameStride + b * spectralBandStride;
                for (int k = 0; k < spectralTableLength; ++k)
                    out[k] = (float) (values[k] * scale);
                // readSpectral blends sample k with k + 1, so k = 1023 needs this repeat of sample
                // 0.
                out[spectralTableLength] = out[0];
            }
}

} // namespace quorvel
