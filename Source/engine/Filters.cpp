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

float resonanceDamping(float resonance) noexcept { return 2.0f - 1.85f * std::clamp(resonance, 0.0f, 0.95f); }

struct StageOutputs
{
    float low, band, high;
};

// One trapezoidal state-variable stage (topology-preserving transform); it never
// self-oscillates because the damping k stays at 0.2425 or above.
inline StageOutputs svfStage(float x, float& s1, float& s2, float g, float h, float k) noexcept
{
    const auto bp = (g * (x - s2) + s1) * h;
    const auto lp = s2 + g * bp;
    s1 = 2.0f * bp - s1;
    s2 = 2.0f * lp - s2;
    return { lp, bp, x - k * bp - lp };
}

inline float pick(const StageOutputs& o, int type) noexcept
{
    return type == 0 ? o.low : (type == 1 ? o.high : o.band);
}

// The selectable 12/24 dB low-, high- and band-pass on one signal's four memories.
inline float selectableFilter(float x, float* memory, int select, float g, float h, float k) noexcept
{
    const auto type = (select - 1) / 2;
    auto y = pick(svfStage(x, memory[0], memory[1], g, h, k), type);
    if (select % 2 == 0)
        y = pick(svfStage(y, memory[2], memory[3], g, h, k), type);
    return y;
}
} // namespace

float macroDrive(const EngineSettings& s) noexcept { return std::clamp(s.drive + 0.5f * s.macroBite, 0.0f, 1.0f); }

float applyComb(Voice& v, float amount, float x, double sampleRate) noexcept
{
    // A feedback comb one note period long, its loop softly saturated.
    const auto delay = (uint64_t) std::clamp(sampleRate / v.frequency, 2.0, 2046.0);
    const auto c = v.combLine[(v.combWriteIndex + combLength - delay) % combLength];
    v.combLine[v.combWriteIndex] = fast::tanh(0.62f * c + x);
    v.combWriteIndex = (v.combWriteIndex + 1) % combLength;
    return x + amount * c;
}

void updateFilterCoefficients(Voice& v, const EngineSettings& s, float smoothedCutoff, float envelope,
                              float filterMod, double sampleRate) noexcept
{
    const auto octaves = envelope * s.filterEnv + 3.0f * filterMod + 2.0f * s.accent * v.accent + 2.5f * s.macroTone;
    auto fc = smoothedCutoff * std::exp2(octaves);
    fc = std::clamp(fc, 25.0f, (float) (0.4 * sampleRate));
    v.g = (float) std::tan(pi * (double) fc / sampleRate);
    v.h = 1.0f / (1.0f + v.g * (v.g + resonanceDamping(s.resonance)));
}

void renderFilterSection(Voice& v, const EngineSettings& s, float& mono, float& side, double sampleRate) noexcept
{
    renderFilterSection(v, s, voiceConstantsFor(s), mono, side, sampleRate);
}

void renderFilterSection(Voice& v, const EngineSettings& s, const VoiceConstants& c, float& mono, float& side,
                         double sampleRate) noexcept
{
    const auto k = c.resonanceK;
    const auto drive = c.drive;

    if (s.filterSelect >= 1 && s.filterSelect <= 6)
    {
        mono = selectableFilter(mono, v.filterMemory, s.filterSelect, v.g, v.h, k);
        side = selectableFilter(side, v.sideFilterMemory, s.filterSelect, v.g, v.h, k);
    }
    else
    {
        // Legacy modes; the side signal passes unfiltered.
        const auto first = svfStage(mono, v.filterMemory[0], v.filterMemory[1], v.g, v.h, k);
        if (s.filterMode == 2)
            mono = first.band;
        else if (s.filterMode == 1)
        {
            // Acid 24: a saturator between the two stages, pushed by the drive.
            const auto saturated = fast::tanh((2.0f * drive + 1.0f) * first.low);
            mono = svfStage(saturated, v.filterMemory[2], v.filterMemory[3], v.g, v.h, k).low;
        }
        else
            mono = first.low;
    }

    if (s.comb > 0.0f)
        mono = applyComb(v, s.comb, mono, sampleRate);
    mono = applyDrive(mono, drive, s.driveMode);
}

} // namespace quorvel
