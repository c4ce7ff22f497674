#include "Filters.h"

#include "FastMath.h"
#include "Oscillators.h"

#include <algorithm>
#include <cmath>

namespace quorvel
{
namespace
{
constexpr double pi = 3.14159265358979323846;

uint64_t combDelayFor(const Voice& v, double sampleRate) noexcept
{
    return (uint64_t) std::clamp(sampleRate / v.frequency, 2.0, 2046.0);
}
} // namespace

float applyComb(Voice& v, float amount, float x, double sampleRate) noexcept
{
    return applyComb(v, amount, x, combDelayFor(v, sampleRate));
}

void updateFilterCoefficients(Voice& v, const EngineSettings& s, float smoothedCutoff, float envelope, float filterMod,
                              double sampleRate) noexcept
{
    const auto octaves = envelope * s.filterEnv + 3.0f * filterMod + 2.0f * s.accent * v.accent + 2.5f * s.macroTone;
    auto fc = smoothedCutoff * std::exp2(octaves);
    fc = std::clamp(fc, 25.0f, (float) (0.4 * sampleRate));
    v.g = (float) std::tan(pi * (double) fc / sampleRate);
    v.h = 1.0f / (1.0f + v.g * (v.g + resonanceDamping(s.resonance)));
}

void renderFilterSection(Voice& v, const EngineSettings& s, float& mono, float& side, double sampleRate) noexcept
{
    // Called with a hand-made voice: the comb delay follows its frequency now.
    v.combDelay = combDelayFor(v, sampleRate);
    const auto c = voiceConstantsFor(s);
    float* combSlot = nullptr;
    float combFeed = 0.0f;
    renderPreparedFilterAndComb(v, c, mono, side, combSlot, combFeed);
    if (combSlot != nullptr)
        *combSlot = fast::tanh(combFeed);
    mono = applyDrive(mono, c.drive, s.driveMode);
}

} // namespace quorvel
