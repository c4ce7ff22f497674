/*
 * Measures the strength of a single frequency in a signal and converts linear levels to decibels.
 */
#pragma once

#include <cmath>
#include <vector>

namespace quorvel::test
{
// Level of one frequency in a signal (Goertzel with a Hann window), linear.
inline double toneLevel(const std::vector<float>& x, double hz, double sampleRate, size_t from = 0)
{
    const auto n = x.size() - from;
    const auto w = 2.0 * M_PI * hz / sampleRate;
    const auto coeff = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0, windowSum = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const auto hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * (double) i / (double) (n - 1));
        windowSum += hann;
        const auto s0 = (double) x[from + i] * hann + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const auto power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    // A sine of amplitude A gives a magnitude near A * windowSum / 2, so this scaling returns A;
    // the clamp catches a power rounded just below zero.
    return 2.0 * std::sqrt(std::max(power, 0.0)) / windowSum;
}

// The floor turns silence into -240 dB instead of minus infinity.
inline double decibels(double linear) { return 20.0 * std::log10(std::max(linear, 1e-12)); }

} // namespace quorvel::test
