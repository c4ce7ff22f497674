#include "Filters.h"

#include <algorithm>
#include <cmath>

namespace quorvel
{
namespace
{
constexpr double pi = 3.14159265358979323846;

float resonanceDamping(float resonance) noexcept { return 2.0f - 1.85f * std::clamp(resonance, 0.0f, 0.95f); }

// Trapezoidal (topology-preserving) state-variable stage; returns the low-pass.
float svfLowPass(float x, float& s1, float& s2, float g, float h) noexcept
{
    const auto bp = (g * (x - s2) + s1) * h;
    const auto lp = s2 + g * bp;
    s1 = 2.0f * bp - s1;
    s2 = 2.0f * lp - s2;
    return lp;
}
} // namespace

void updateFilterCoefficients(Voice& v, const EngineSettings& s, float smoothedCutoff, float envelope, float filterMod,
                              double sampleRate) noexcept
{
    const auto octaves = envelope * s.filterEnv + 3.0f * filterMod + 2.0f * s.accent * v.accent + 2.5f * s.macroTone;
    auto fc = smoothedCutoff * std::exp2(octaves);
    fc = std::clamp(fc, 25.0f, (float) (0.4 * sampleRate));
    v.g = (float) std::tan(pi * (double) fc / sampleRate);
    v.h = 1.0f / (1.0f + v.g * (v.g + resonanceDamping(s.resonance)));
}

void renderFilterSection(Voice& v, const EngineSettings& s, float& mono, float& side, double) noexcept
{
    // Stand-in until the full filter set lands: one low-pass stage, side unfiltered.
    (void) side;
    mono = svfLowPass(mono, v.filterMemory[0], v.filterMemory[1], v.g, v.h);

    const auto drive = std::clamp(s.drive + 0.5f * s.macroBite, 0.0f, 1.0f);
    mono = std::tanh((1.0f + 5.0f * drive) * mono);
}

} // namespace quorvel
