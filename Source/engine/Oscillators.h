#pragma once

#include "../dsp/ClassicWave.h"
#include "../dsp/SpectralTables.h"
#include "EngineSettings.h"
#include "Modulation.h"
#include "Voice.h"

#include <cstdint>

namespace quorvel
{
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

// One reading of a family block at phase x (any real), frame position p and band level b.
float readSpectral(const float* family, double x, float position, int bandLevel) noexcept;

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
    FilterType filterSelect = FilterType::Legacy;
    LegacyFilter filterMode = LegacyFilter::LP12;
    DriveShape driveMode = DriveShape::Soft;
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

} // namespace quorvel
