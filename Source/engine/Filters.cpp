#include "Filters.h"

#include "Modulation.h"

#include <algorithm>
#include <cmath>

namespace quorvel
{
namespace
{
constexpr double pi = 3.14159265358979323846;
} // namespace

void updateFilterCoefficients(Voice& v, const EngineSettings& s, float smoothedCutoff, float envelope, float filterMod,
                              double sampleRate) noexcept
{
    const auto octaves =
        envelope * s.filterEnv + 3.0f * filterMod + 2.0f * s.accent * v.accent + macroReach::toneOctaves * s.macroTone;
    auto fc = smoothedCutoff * std::exp2(octaves);
    fc = std::clamp(fc, 25.0f, (float) (0.4 * sampleRate));
    v.g = (float) std::tan(pi * (double) fc / sampleRate);
    v.h = 1.0f / (1.0f + v.g * (v.g + resonanceDamping(s.resonance)));
}

} // namespace quorvel
