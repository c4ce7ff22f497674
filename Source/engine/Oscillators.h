#pragma once

#include "EngineSettings.h"
#include "Voice.h"

#include <cstdint>

namespace quorvel
{
inline constexpr double twoPi = 6.283185307179586476925286766559;

// Two-sample polynomial correction of a unit step (polyBLEP), t the phase.
float polyBlep(double t, double dt) noexcept;

// Band-limited morph wave: shape 0 saw, 0.5 square, 1 sine, crossfaded between.
float classicWave(double phase, double increment, float shape) noexcept;

// What the oscillators need from the engine for one sample, shared by all voices.
struct OscillatorFrame
{
    float morph = 0.0f;        // smoothed, before modulation
    float wavePosition = 0.0f; // smoothed, before modulation
    float bankBlend = 0.0f;
    float morphMod = 0.0f;
    float fmMod = 0.0f;
};

struct OscillatorOutput
{
    float mono = 0.0f;
    float side = 0.0f;
};

// Per-copy increments from the voice frequency; run at the 16-sample control rate.
void updateIncrements(Voice& voice, const EngineSettings& s, double sampleRate) noexcept;

// One sample of both oscillators over the unison copies, plus sub and noise.
// noiseState is the engine's first random generator.
OscillatorOutput renderOscillators(Voice& voice, const EngineSettings& s, const OscillatorFrame& frame,
                                   uint32_t& noiseState, double sampleRate) noexcept;

} // namespace quorvel
