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

} // namespace quorvel
