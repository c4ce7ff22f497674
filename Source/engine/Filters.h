#pragma once

#include "../dsp/Comb.h"
#include "../dsp/Drive.h"
#include "../dsp/StateVariable.h"
#include "EngineSettings.h"
#include "Voice.h"

namespace quorvel
{
struct FilterCoefficients
{
    float g, h;
};

// Cutoff-dependent coefficients g and h of a voice with the given accent; run
// at the control rate. envelope is the voice's filter-envelope value,
// filterMod the summed LFO route. They read nothing else of the voice, so a
// run can work out every stretch's before it renders any.
FilterCoefficients filterCoefficientsFor(const EngineSettings& s, float accent, float smoothedCutoff, float envelope,
                                         float filterMod, double sampleRate) noexcept;

// count ticks of one voice at once (cutoff, envelope and filterMod the
// inputs of each), into g and h: each exactly as the form above gives it, two
// to an instruction where it can.
void filterCoefficientsFor(const EngineSettings& s, float accent, const float* smoothedCutoff, const float* envelope,
                           const float* filterMod, int count, double sampleRate, float* g, float* h) noexcept;

// The same, into the voice's g and h.
inline void updateFilterCoefficients(Voice& voice, const EngineSettings& s, float smoothedCutoff, float envelope,
                                     float filterMod, double sampleRate) noexcept
{
    const auto f = filterCoefficientsFor(s, voice.accent, smoothedCutoff, envelope, filterMod, sampleRate);
    voice.g = f.g;
    voice.h = f.h;
}

} // namespace quorvel
