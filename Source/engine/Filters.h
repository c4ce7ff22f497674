#pragma once

#include "../dsp/Comb.h"
#include "../dsp/Drive.h"
#include "../dsp/StateVariable.h"
#include "EngineSettings.h"
#include "Voice.h"

namespace quorvel
{
// Cutoff-dependent coefficients g and h of the voice; run at the control rate.
// envelope is the voice's filter-envelope value, filterMod the summed LFO route.
void updateFilterCoefficients(Voice& voice, const EngineSettings& s, float smoothedCutoff, float envelope,
                              float filterMod, double sampleRate) noexcept;

// Per-voice comb tuned to one period of the note (2..2046 samples); returns x plus the delayed tap.
float applyComb(Voice& voice, float amount, float x, double sampleRate) noexcept;

// Filters the mono and side signals in place, then applies comb and drive to mono.
void renderFilterSection(Voice& voice, const EngineSettings& s, float& mono, float& side, double sampleRate) noexcept;


} // namespace quorvel
