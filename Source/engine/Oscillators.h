#pragma once

#include "EngineSettings.h"
#include "FastMath.h"
#include "Voice.h"

#include <cstdint>

namespace quorvel
{
inline constexpr double twoPi = 6.283185307179586476925286766559;

// Two-sample polynomial correction of a unit step (polyBLEP), t the phase.
inline float polyBlep(double t, double dt) noexcept
{
    if (t < dt)
    {
        const auto x = t / dt;
        return (float) (2.0 * x - x * x - 1.0);
    }
    if (t > 1.0 - dt)
    {
        const auto x = (t - 1.0) / dt;
        return (float) (x * x + 2.0 * x + 1.0);
    }
    return 0.0f;
}

// Band-limited morph wave: shape 0 saw, 0.5 square, 1 sine, crossfaded between.
inline float classicWave(double phase, double increment, float shape) noexcept
{
    if (shape >= 1.0f)
        return (float) fast::sinCycles(phase);

    const auto halfPhase = fast::frac(phase + 0.5);
    const auto square = (phase < 0.5 ? 1.0f : -1.0f) + polyBlep(phase, increment) - polyBlep(halfPhase, increment);
    if (shape < 0.5f)
    {
        const auto saw = (float) (2.0 * phase - 1.0) - polyBlep(phase, increment);
        return saw + (square - saw) * 2.0f * shape;
    }
    const auto sine = (float) fast::sinCycles(phase);
    return square + (sine - square) * 2.0f * (shape - 0.5f);
}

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

    // The frame pair and weight for tablePosition, shared by every copy of every voice.
    int frame = 0, nextFrame = 0;
    float frameWeight = 0.0f;
    void setTablePosition(float position) noexcept;
};

// Band level for an increment: the richest table whose top harmonic stays below 0.4 cycles per sample.
int spectralBandLevel(double increment) noexcept;

// One reading of a family block at phase x (any real), frame position p and band level b.
float readSpectral(const float* family, double x, float position, int bandLevel) noexcept;
float readSpectral(const float* family, double x, const OscillatorFrame& frame, int bandLevel) noexcept;

struct OscillatorOutput
{
    float mono = 0.0f;
    float side = 0.0f;
};

// Per-note constants of the oscillator and filter stages that follow from the settings alone.
struct VoiceConstants
{
    int unison = 1;
    float perCopy = 1.0f; // 1 / unison
    bool fm = false;
    float resonanceK = 2.0f; // state-variable damping from the resonance
    float drive = 0.0f;      // drive after the BITE macro
    double detuneRatio[maxUnison] { 1.0, 1.0, 1.0 };
    double osc2Ratio = 1.0;
};
VoiceConstants voiceConstantsFor(const EngineSettings& s) noexcept;

// Per-copy increments from the voice frequency; run at the 16-sample control rate.
void updateIncrements(Voice& voice, const VoiceConstants& c, double sampleRate) noexcept;
inline void updateIncrements(Voice& voice, const EngineSettings& s, double sampleRate) noexcept
{
    updateIncrements(voice, voiceConstantsFor(s), sampleRate);
}

// One sample of both oscillators over the unison copies, plus sub and noise.
// noiseState is the engine's first random generator.
OscillatorOutput renderOscillators(Voice& voice, const EngineSettings& s, const OscillatorFrame& frame,
                                   uint32_t& noiseState, double sampleRate) noexcept;
OscillatorOutput renderOscillators(Voice& voice, const EngineSettings& s, const VoiceConstants& constants,
                                   const OscillatorFrame& frame, uint32_t& noiseState, double sampleRate) noexcept;

} // namespace quorvel
