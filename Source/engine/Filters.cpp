#include "Filters.h"

#include "Modulation.h"

#include <algorithm>
#include <cmath>

namespace quorvel
{
void updateFilterCoefficients(Voice& v, const EngineSettings& s, float smoothedCutoff, float envelope, float filterMod,
                              double sampleRate) noexcept
{
    const auto octaves =
        envelope * s.filterEnv + 3.0f * filterMod + 2.0f * s.accent * v.accent + macroReach::toneOctaves * s.macroTone;
    auto fc = smoothedCutoff * std::exp2(octaves);
    fc = std::clamp(fc, 25.0f, (float) (0.4 * sampleRate));
    // Within 6e-8 of tan over 25 Hz .. 0.4 of the rate, then rounded to a float:
    // the library's tan was a call a control period for nothing more.
    v.g = (float) fast::tanPi((double) fc / sampleRate);
    v.h = 1.0f / (1.0f + v.g * (v.g + resonanceDamping(s.resonance)));
}

} // namespace quorvel
