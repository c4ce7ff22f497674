#pragma once

// A voice run is up to runCapacity consecutive samples of a block over which
// no voice is started, released or retuned and nothing the voices read
// changes except through the per-sample values recorded here. The engine
// (SynthEngine::advanceSample, on the audio thread, the only thread that
// touches any of this) records each sample's engine-wide values into
// RunInputs as it moves the LFOs, smoothers and clocks; a steady run, in
// which every sample would read the same values, records only its first.
// The run is flushed (renderVoicesOverRun, through SynthEngine::flushVoices)
// when it is full, before anything changes a voice or what voices read (a
// MIDI event, a pattern step, a new LFO sample-and-hold value, a family
// switch, a coefficient change) and at the end of the block's output. Each
// sounding voice is then rendered over the whole run in one pass, stage by
// stage, which gives exactly the samples a visit to every voice every sample gives.

#include "EngineSettings.h"
#include "Oscillators.h"
#include "Voice.h"

#include <cstdint>

namespace quorvel
{
// Longest run of samples the voices render in one go.
inline constexpr int runCapacity = 64;
// A voice works out its pitch and filter once every this many of its samples.
inline constexpr int controlPeriod = 16;
static_assert(runCapacity <= 64, "a run's samples fit the bits of one 64-bit mask");

// What the voices read from the engine at each sample of a run.
struct RunInputs
{
    float modFilter[runCapacity];
    float modPitch[runCapacity];
    float ampMod[runCapacity]; // the LFO amp route's gain
    float pan[runCapacity];
    float cutoff[runCapacity]; // the smoothed cutoff
    float fmIndex[runCapacity];
    float bankBlend[runCapacity];
    float crossfade[runCapacity];
    WaveShape osc1Shape[runCapacity];
    WaveShape osc2Shape[runCapacity];
    int32_t frame[runCapacity];
    int32_t nextFrame[runCapacity];
    float frameWeight[runCapacity];

    // Sample j of the run reads entry j & sampleMask of the values read every
    // sample, and entry j & controlMask of those read once a control period
    // (cutoff, modFilter, modPitch): 0 when every sample reads the first
    // one's values, which are then the only ones recorded. The two move
    // apart: an automated cutoff or an LFO on the filter alone leaves every
    // sample's wave, blend and pan as they were.
    int32_t sampleMask = -1;
    int32_t controlMask = -1;

    // Copies the first sample's control values to the samples before end.
    void spreadFirstControl(int end) noexcept
    {
        for (int j = 1; j < end; ++j)
        {
            modFilter[j] = modFilter[0];
            modPitch[j] = modPitch[0];
            cutoff[j] = cutoff[0];
        }
    }

    // Copies the first sample's other values to the samples before end.
    void spreadFirstValues(int end) noexcept
    {
        for (int j = 1; j < end; ++j)
        {
            ampMod[j] = ampMod[0];
            pan[j] = pan[0];
            fmIndex[j] = fmIndex[0];
            bankBlend[j] = bankBlend[0];
            crossfade[j] = crossfade[0];
            osc1Shape[j] = osc1Shape[0];
            osc2Shape[j] = osc2Shape[0];
            frame[j] = frame[0];
            nextFrame[j] = nextFrame[0];
            frameWeight[j] = frameWeight[0];
        }
    }
};

// What stays the same over a whole run.
struct RunConstants
{
    VoiceConstants c;
    const EngineSettings* settings = nullptr;
    const float* pitchBend = nullptr; // per channel
    double sampleRate = 48000.0;
    float ampAttackStep = 0.0f, ampDecayStep = 0.0f, sustain = 0.0f;
    float filterAttackStep = 0.0f, filterDecayStep = 0.0f, filterSustain = 0.0f;
    FilterEnvelopeMode filterEnvMode = FilterEnvelopeMode::LegacyDecay;
    float pitchEnv = 0.0f, legacyDecayFactor = 1.0f, pitchDecayFactor = 1.0f, glideCoefficient = 1.0f;
    const float* family = nullptr;
    const float* previousFamily = nullptr;
};

// Which banks a run's samples use, gathered as they are recorded.
struct RunBanks
{
    bool anyAbove = false;  // a bank blend above 0: the Spectral bank sounds
    bool anyBelow = false;  // a blend below 1: the Classic bank sounds
    bool crossfade = false; // a family crossfade under way
};

// How the oscillators of a run are rendered, chosen once for the run. mono
// and side have room for a control period (16 samples) whatever the length.
using OscillatorKernel = void (*)(Voice&, const RunConstants&, const RunInputs&, int start, int length, float* mono,
                                  float* side) noexcept;
OscillatorKernel chooseOscillatorKernel(const RunConstants& k, const RunBanks& banks) noexcept;
// Whether the kernel chooseOscillatorKernel picks reads the run's FM index,
// bank blend, crossfade and frames: all but the Classic bank's without FM or
// a crossfade, which read the shapes alone.
bool oscillatorsReadBankValues(const RunConstants& k, const RunBanks& banks) noexcept;

// Room for a run's voices between their stages. The filters run four voices
// to an instruction, so each group of four keeps its samples side by side.
struct VoiceScratch
{
    static constexpr int groups = (numVoices + 3) / 4;
    // A run crosses the start of at most this many control periods.
    static constexpr int maxStretches = runCapacity / controlPeriod + 1;
    float mono[groups][runCapacity][4];
    float side[groups][runCapacity][4];
    float amp[numVoices][runCapacity];
    float noise[numVoices][runCapacity];

    // A voice's stretches over the run: where each starts (the last entry its
    // length), with the filter coefficients and comb delay its control tick
    // left, which hold over the stretch.
    struct Stretches
    {
        int count = 0;
        int start[maxStretches + 1];
        float g[maxStretches], h[maxStretches];
        uint16_t combDelay[maxStretches];
    };
    Stretches stretches[numVoices];
};

// Renders the run's sounding voices (voices[p] for p below count, in voice
// order, each over its first lengths[p] samples) and adds them to left and
// right. scratch.noise[p] holds voice p's noise values when noiseHeard.
void renderVoicesOverRun(Voice* const* voices, const int* lengths, int count, const RunConstants& k,
                         const RunInputs& in, OscillatorKernel oscillators, bool noiseHeard, VoiceScratch& scratch,
                         float* left, float* right) noexcept;

} // namespace quorvel
