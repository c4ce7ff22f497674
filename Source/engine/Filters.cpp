#include "Filters.h"

#include "../dsp/FastMath.h"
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
    // The clamp in this order takes a NaN cutoff to the bottom of the range.
    const auto fc =
        std::max(25.0f, std::min(smoothedCutoff * (float) fast::exp2Float(octaves), (float) (0.4 * sampleRate)));
    const auto tan = fast::tanFraction((double) fc * (pi / sampleRate));
    // h = 1 / (1 + g (g + k)) from the fraction's parts, so its division runs
    // beside g's rather than after it: the next stretch's filter waits on both.
    const auto k = (double) resonanceDamping(s.resonance);
    const auto den2 = tan.den * tan.den;
    v.g = (float) (tan.num / tan.den);
    v.h = (float) (den2 / (den2 + tan.num * (tan.num + k * tan.den)));
}

} // namespace quorvel
