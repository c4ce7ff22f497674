#pragma once

#include "EngineSettings.h"
#include "FastMath.h"
#include "Voice.h"

namespace quorvel
{
// Cutoff-dependent coefficients g and h of the voice; run at the control rate.
// envelope is the voice's filter-envelope value, filterMod the summed LFO route.
void updateFilterCoefficients(Voice& voice, const EngineSettings& s, float smoothedCutoff, float envelope,
                              float filterMod, double sampleRate) noexcept;

// The drive after the BITE macro, shared by the voice drive and the Acid 24 saturator.
float macroDrive(const EngineSettings& s) noexcept;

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
struct VoiceConstants;
void renderFilterSection(Voice& voice, const EngineSettings& s, const VoiceConstants& constants, float& mono,
                         float& side, double sampleRate) noexcept;

} // namespace quorvel
