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
    float morph = 0.0f;        // Classic morph position after modulation, 0..1
    float tablePosition = 0.0f; // Spectral frame position after modulation, 0..1
    float fmIndex = 0.0f;      // FM depth after modulation and BITE, 0..1
    float bankBlend = 0.0f;    // 0 Classic .. 1 Spectral
    const float* family = nullptr;         // current Spectral family block
    const float* previousFamily = nullptr; // the family being left during a crossfade
    float familyCrossfade = 1.0f;
};

// Band level for an increment: the richest table whose top harmonic stays below 0.4 cycles per sample.
int spectralBandLevel(double increment) noexcept;

// One reading of a family block at phase x (any real), frame position p and band level b.
float readSpectral(const float* family, double x, float position, int bandLevel) noexcept;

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
