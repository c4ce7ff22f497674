#pragma once

#include "EngineSettings.h"
#include "FastMath.h"
#include "Modulation.h"
#include "SpectralTables.h"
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

// A morph position as the pair of waves it crossfades and the weight between
// them, worked out once per sample rather than once per copy. The weights are
// exact doublings, so the crossfade rounds as it would with the position.
struct WaveShape
{
    enum Kind : int32_t
    {
        SawToSquare = 0,
        SquareToSine = 1,
        Sine = 2
    };
    int32_t kind = SawToSquare;
    float weight = 0.0f; // 2 × shape, or 2 × (shape − 0.5)
};

inline WaveShape waveShapeFor(float shape) noexcept
{
    if (shape >= 1.0f)
        return {WaveShape::Sine, 0.0f};
    if (shape < 0.5f)
        return {WaveShape::SawToSquare, 2.0f * shape};
    return {WaveShape::SquareToSine, 2.0f * (shape - 0.5f)};
}

inline float classicWave(double phase, double increment, const WaveShape& shape) noexcept
{
    if (shape.kind == WaveShape::Sine)
        return (float) fast::sinCycles(phase);

    const auto edge = polyBlep(phase, increment);
    const auto halfPhase = fast::frac(phase + 0.5);
    const auto square = (phase < 0.5 ? 1.0f : -1.0f) + edge - polyBlep(halfPhase, increment);
    if (shape.kind == WaveShape::SawToSquare)
    {
        const auto saw = (float) (2.0 * phase - 1.0) - edge;
        return saw + (square - saw) * shape.weight;
    }
    const auto sine = (float) fast::sinCycles(phase);
    return square + (sine - square) * shape.weight;
}

// Band-limited morph wave: shape 0 saw, 0.5 square, 1 sine, crossfaded between.
inline float classicWave(double phase, double increment, float shape) noexcept
{
    return classicWave(phase, increment, waveShapeFor(shape));
}

// What the oscillators need from the engine for one sample, shared by all voices.
struct OscillatorFrame
{
    float morph = 0.0f;                    // Classic morph position after modulation, 0..1
    float tablePosition = 0.0f;            // Spectral frame position after modulation, 0..1
    float fmIndex = 0.0f;                  // FM depth after modulation and BITE, 0..1
    float bankBlend = 0.0f;                // 0 Classic .. 1 Spectral
    const float* family = nullptr;         // current Spectral family block
    const float* previousFamily = nullptr; // the family being left during a crossfade
    float familyCrossfade = 1.0f;

    // The frame pair and weight for tablePosition, shared by every copy of every voice.
    int frame = 0, nextFrame = 0;
    float frameWeight = 0.0f;
    void setTablePosition(float position) noexcept;

    // The two oscillators' wave pairs for morph (osc 2 runs the other way).
    WaveShape osc1Shape, osc2Shape;
    void setMorph(float newMorph) noexcept
    {
        morph = newMorph;
        osc1Shape = waveShapeFor(newMorph);
        osc2Shape = waveShapeFor(1.0f - newMorph);
    }
};

// The two Spectral frames a position 0..1 falls between, and the weight of the second.
struct FramePair
{
    int frame, nextFrame;
    float weight;
};
FramePair framePairFor(float position) noexcept;

// Band level for an increment: the richest table whose top harmonic stays below 0.4 cycles per sample.
int spectralBandLevel(double increment) noexcept;

// One reading of a family block at phase x (any real), frame position p and band level b.
float readSpectral(const float* family, double x, float position, int bandLevel) noexcept;

// Where a phase falls in a table: the sample index and the fraction past it.
struct TableSpot
{
    int k;
    float r;
};

inline TableSpot tableSpotFor(double x) noexcept
{
    const auto q = fast::frac(x) * spectralTableLength;
    auto k = (int) q;
    if (k >= spectralTableLength) // frac so close to 1 that it rounds up
        k = spectralTableLength - 1;
    return {k, (float) (q - (double) k)};
}

inline float readSpectral(const float* family, TableSpot spot, int frame, int nextFrame, float frameWeight,
                          int bandLevel) noexcept
{
    const auto* tj = spectralTable(family, frame, bandLevel) + spot.k;
    const auto* tj2 = spectralTable(family, nextFrame, bandLevel) + spot.k;
    const auto a = tj[0] + (tj[1] - tj[0]) * spot.r;
    const auto b = tj2[0] + (tj2[1] - tj2[0]) * spot.r;
    return a + (b - a) * frameWeight;
}

inline float readSpectral(const float* family, double x, const OscillatorFrame& f, int bandLevel) noexcept
{
    return readSpectral(family, tableSpotFor(x), f.frame, f.nextFrame, f.frameWeight, bandLevel);
}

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
    float mix = 0.0f, sub = 0.0f, noise = 0.0f;
    bool osc2Heard = true; // false only when osc 2 is neither mixed in nor modulating
    int32_t filterSelect = 0, filterMode = 0, driveMode = 0;
    float comb = 0.0f;
    double detuneRatio[maxUnison]{1.0, 1.0, 1.0};
    double osc2Ratio = 1.0;
};
VoiceConstants voiceConstantsFor(const EngineSettings& s) noexcept;

// Per-copy increments from the voice frequency, with the values each sample
// reads from them (band levels, sub increment, comb delay); run at the 16-sample control rate.
void updateIncrements(Voice& voice, const VoiceConstants& c, double sampleRate) noexcept;
inline void updateIncrements(Voice& voice, const EngineSettings& s, double sampleRate) noexcept
{
    updateIncrements(voice, voiceConstantsFor(s), sampleRate);
}

// One sample of both oscillators over the unison copies, plus sub and noise,
// through the voices' own kernels. noiseState is the engine's first random generator.
OscillatorOutput renderOscillators(Voice& voice, const EngineSettings& s, const OscillatorFrame& frame,
                                   uint32_t& noiseState, double sampleRate) noexcept;

} // namespace quorvel
