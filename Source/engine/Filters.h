#pragma once

#include "EngineSettings.h"
#include "FastMath.h"
#include "Oscillators.h"
#include "Voice.h"

#include <algorithm>
#include <cstdint>

namespace quorvel
{
// State-variable damping k from the resonance: 2 down to 0.2425, never self-oscillating.
inline float resonanceDamping(float resonance) noexcept
{
    return 2.0f - 1.85f * (resonance < 0.0f ? 0.0f : (resonance > 0.95f ? 0.95f : resonance));
}
// Cutoff-dependent coefficients g and h of the voice; run at the control rate.
// envelope is the voice's filter-envelope value, filterMod the summed LFO route.
void updateFilterCoefficients(Voice& voice, const EngineSettings& s, float smoothedCutoff, float envelope,
                              float filterMod, double sampleRate) noexcept;

// The comb's delay: one period of the note, 2..2046 samples.
inline uint64_t combDelayFor(double frequency, double sampleRate) noexcept
{
    return (uint64_t) std::clamp(sampleRate / frequency, 2.0, 2046.0);
}

// Per-voice comb tuned to one period of the note (2..2046 samples); returns x plus the delayed tap.
float applyComb(Voice& voice, float amount, float x, double sampleRate) noexcept;

// The voice drive: "Soft" tanh, "Hard" clip, "Fold" triangle fold; always within -1..1.
inline float applyDrive(float x, float drive, int mode) noexcept
{
    const auto z = (1.0f + 5.0f * drive) * x;
    switch (mode)
    {
        case 1: return z < -1.0f ? -1.0f : (z > 1.0f ? 1.0f : z);
        case 2: return fast::fold(z); // asin(sin(π z / 2)) · 2 / π
        default: return fast::tanh(z);
    }
}

// Filters the mono and side signals in place, then applies comb and drive to mono.
void renderFilterSection(Voice& voice, const EngineSettings& s, float& mono, float& side, double sampleRate) noexcept;

namespace detail
{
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
    return {lp, bp, x - k * bp - lp};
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
} // namespace detail

// applyDrive over count samples (x with room for count rounded up to four),
// written so the soft and hard shapes run four samples to an instruction.
inline void applyDriveToAll(float* x, int count, float drive, int mode) noexcept
{
    const auto gain = 1.0f + 5.0f * drive;
    const auto padded = (count + 3) & ~3;
    switch (mode)
    {
        case 1:
            for (int i = 0; i < padded; ++i)
            {
                const auto z = gain * x[i];
                x[i] = z < -1.0f ? -1.0f : (z > 1.0f ? 1.0f : z);
            }
            break;
        case 2:
            for (int i = 0; i < count; ++i)
                x[i] = fast::fold(gain * x[i]);
            break;
        default:
            for (int i = 0; i < padded; i += 4)
            {
                for (int j = i; j < i + 4; ++j)
                    x[j] *= gain;
                fast::tanh4(x + i);
            }
            break;
    }
}

} // namespace quorvel
