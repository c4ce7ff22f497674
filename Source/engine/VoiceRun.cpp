#include "VoiceRun.h"

#include "FastMath.h"
#include "Filters.h"
#include "Modulation.h"
#include "SpectralTables.h"

#include <algorithm>
#include <cmath>

// Each stage of a voice runs over a stretch of at most one control period
// (16 samples) before the next stage starts. Within a stretch the per-voice
// coefficients hold, so every stage is a tight loop with its state in
// registers, and the arithmetic is the one a sample-at-a-time voice does.
namespace quorvel
{
namespace
{
constexpr int controlPeriod = 16;

enum class Bank
{
    Classic,  // blend 0 throughout
    Spectral, // blend 1 throughout
    Blend     // anything between, decided per sample
};

inline float readSpectralAt(const float* family, TableSpot spot, const RunInputs& in, int j, int bandLevel) noexcept
{
    const auto* tj = spectralTable(family, in.frame[j], bandLevel) + spot.k;
    const auto* tj2 = spectralTable(family, in.nextFrame[j], bandLevel) + spot.k;
    const auto a = tj[0] + (tj[1] - tj[0]) * spot.r;
    const auto b = tj2[0] + (tj2[1] - tj2[0]) * spot.r;
    return a + (b - a) * in.frameWeight[j];
}

// osc2: 0 unheard (no mix, no FM), 1 mixed in, 2 FM.
template <int copies, int osc2, Bank bank, bool crossfade>
void oscillators(Voice& v, const RunConstants& k, const RunInputs& in, int start, int length, float* mono,
                 float* side) noexcept
{
    constexpr double cyclesPerRadian = 1.0 / twoPi;
    constexpr bool fm = osc2 == 2;
    const auto mix = k.c.mix;
    const auto perCopy = k.c.perCopy;

    double p1[copies], p2[copies], inc1[copies], inc2[copies];
    int band[copies];
    for (int i = 0; i < copies; ++i)
    {
        p1[i] = v.osc1Phase[i];
        p2[i] = v.osc2Phase[i];
        inc1[i] = v.osc1Increment[i];
        inc2[i] = v.osc2Increment[i];
        band[i] = v.bandLevel[i];
    }

    for (int n = 0; n < length; ++n)
    {
        const int j = (start + n) & in.sampleMask;
        float m = 0.0f, s = 0.0f;
        for (int i = 0; i < copies; ++i)
        {
            const auto t = osc2 != 0 ? classicWave(p2[i], inc2[i], in.osc2Shape[j]) : 0.0f;
            const auto fmCycles = fm ? 4.0 * (double) in.fmIndex[j] * (double) t * cyclesPerRadian : 0.0;

            float o1;
            if constexpr (bank == Bank::Classic)
                o1 = fm ? (float) fast::sinCycles(p1[i] + fmCycles) : classicWave(p1[i], inc1[i], in.osc1Shape[j]);
            else
            {
                const auto blend = in.bankBlend[j];
                float spectral = 0.0f;
                if (bank == Bank::Spectral || blend > 0.0f)
                {
                    const auto spot = tableSpotFor(p1[i] + fmCycles);
                    spectral = readSpectralAt(k.family, spot, in, j, band[i]);
                    if (crossfade && in.crossfade[j] < 1.0f)
                    {
                        const auto leaving = readSpectralAt(k.previousFamily, spot, in, j, band[i]);
                        spectral = leaving + (spectral - leaving) * in.crossfade[j];
                    }
                }
                if constexpr (bank == Bank::Spectral)
                    o1 = spectral;
                else
                {
                    float classic = 0.0f;
                    if (blend < 1.0f)
                        classic = fm ? (float) fast::sinCycles(p1[i] + fmCycles)
                                     : classicWave(p1[i], inc1[i], in.osc1Shape[j]);
                    o1 = blend >= 1.0f ? spectral
                                       : (blend <= 0.0f ? classic : classic + (spectral - classic) * blend);
                }
            }

            const auto o = osc2 != 1 ? o1 : (1.0f - mix) * o1 + mix * t;
            m += o * perCopy;
            if (copies == 3 && i != 1)
                s += o * (float) (i - 1) * 0.25f * perCopy;
            p1[i] = fast::wrapStep(p1[i] + inc1[i]); // increments stay within 0..0.2
            p2[i] = fast::wrapStep(p2[i] + inc2[i]);
        }
        mono[n] = m;
        side[n] = s;
    }

    for (int i = 0; i < copies; ++i)
    {
        v.osc1Phase[i] = p1[i];
        v.osc2Phase[i] = p2[i];
    }
}

template <int copies, int osc2>
OscillatorKernel kernelFor(Bank bank, bool crossfade) noexcept
{
    switch (bank)
    {
        case Bank::Classic: return oscillators<copies, osc2, Bank::Classic, false>;
        case Bank::Spectral:
            return crossfade ? oscillators<copies, osc2, Bank::Spectral, true>
                             : oscillators<copies, osc2, Bank::Spectral, false>;
        default:
            return crossfade ? oscillators<copies, osc2, Bank::Blend, true> : oscillators<copies, osc2, Bank::Blend, false>;
    }
}

template <int copies>
OscillatorKernel kernelFor(int osc2, Bank bank, bool crossfade) noexcept
{
    switch (osc2)
    {
        case 0: return kernelFor<copies, 0>(bank, crossfade);
        case 1: return kernelFor<copies, 1>(bank, crossfade);
        default: return kernelFor<copies, 2>(bank, crossfade);
    }
}

// Sub and noise after the copies, as the last term of the oscillator sum.
void addSubAndNoise(Voice& v, const VoiceConstants& c, const float* noise, int length, float* mono) noexcept
{
    auto phase = v.subPhase;
    const auto inc = v.subIncrement;
    if (c.sub != 0.0f && noise != nullptr)
        for (int n = 0; n < length; ++n)
        {
            mono[n] += c.sub * (float) fast::sinCycles(phase) + c.noise * noise[n];
            phase = fast::wrapStep(phase + inc); // at most 0.09 cycles a sample
        }
    else if (c.sub != 0.0f)
        for (int n = 0; n < length; ++n)
        {
            mono[n] += c.sub * (float) fast::sinCycles(phase);
            phase = fast::wrapStep(phase + inc);
        }
    else
    {
        if (noise != nullptr)
            for (int n = 0; n < length; ++n)
                mono[n] += c.noise * noise[n];
        for (int n = 0; n < length; ++n)
            phase = fast::wrapStep(phase + inc);
    }
    v.subPhase = phase;
}

template <int type, bool twoStages>
void selectable(float* x, int length, float* memory, float g, float h, float kd) noexcept
{
    auto a1 = memory[0], a2 = memory[1], b1 = memory[2], b2 = memory[3];
    for (int n = 0; n < length; ++n)
    {
        auto y = detail::pick(detail::svfStage(x[n], a1, a2, g, h, kd), type);
        if (twoStages)
            y = detail::pick(detail::svfStage(y, b1, b2, g, h, kd), type);
        x[n] = y;
    }
    memory[0] = a1;
    memory[1] = a2;
    memory[2] = b1;
    memory[3] = b2;
}

void selectableFilter(float* x, int length, float* memory, int select, float g, float h, float kd) noexcept
{
    switch (select)
    {
        case 1: selectable<0, false>(x, length, memory, g, h, kd); break;
        case 2: selectable<0, true>(x, length, memory, g, h, kd); break;
        case 3: selectable<1, false>(x, length, memory, g, h, kd); break;
        case 4: selectable<1, true>(x, length, memory, g, h, kd); break;
        case 5: selectable<2, false>(x, length, memory, g, h, kd); break;
        default: selectable<2, true>(x, length, memory, g, h, kd); break;
    }
}

void filterStretch(Voice& v, const VoiceConstants& c, float* mono, float* side, int length, bool sideSilent) noexcept
{
    const auto kd = c.resonanceK;
    const auto g = v.g, h = v.h;
    if (c.filterSelect >= 1 && c.filterSelect <= 6)
    {
        selectableFilter(mono, length, v.filterMemory, c.filterSelect, g, h, kd);
        // Silence into empty memories stays silence, and the memories stay empty.
        const auto* m = v.sideFilterMemory;
        if (!sideSilent || m[0] != 0.0f || m[1] != 0.0f || m[2] != 0.0f || m[3] != 0.0f)
            selectableFilter(side, length, v.sideFilterMemory, c.filterSelect, g, h, kd);
        return;
    }

    // Legacy modes; the side signal passes unfiltered.
    auto s1 = v.filterMemory[0], s2 = v.filterMemory[1];
    if (c.filterMode == 2)
        for (int n = 0; n < length; ++n)
            mono[n] = detail::svfStage(mono[n], s1, s2, g, h, kd).band;
    else if (c.filterMode == 1)
    {
        // Acid 24: a saturator between the two stages, pushed by the drive.
        const auto push = 2.0f * c.drive + 1.0f;
        for (int n = 0; n < length; ++n)
            mono[n] = push * detail::svfStage(mono[n], s1, s2, g, h, kd).low;
        for (int n = 0; n < length; n += 4)
            fast::tanh4(mono + n);
        auto t1 = v.filterMemory[2], t2 = v.filterMemory[3];
        for (int n = 0; n < length; ++n)
            mono[n] = detail::svfStage(mono[n], t1, t2, g, h, kd).low;
        v.filterMemory[2] = t1;
        v.filterMemory[3] = t2;
    }
    else
        for (int n = 0; n < length; ++n)
            mono[n] = detail::svfStage(mono[n], s1, s2, g, h, kd).low;
    v.filterMemory[0] = s1;
    v.filterMemory[1] = s2;
}

// The comb reads one period back, at least two samples: a stretch no longer
// than the delay reads only what earlier stretches wrote, so its loop
// saturation can run over the stretch at once.
void combStretch(Voice& v, float amount, float* mono, int length) noexcept
{
    const auto delay = v.combDelay;
    auto write = v.combWriteIndex;
    for (int n = 0; n < length;)
    {
        const auto chunk = (int) std::min<uint64_t>(delay, (uint64_t) (length - n));
        float feed[controlPeriod + 3]{};
        for (int t = 0; t < chunk; ++t)
        {
            const auto c = v.combLine[(write + (uint64_t) t + combLength - delay) % combLength];
            feed[t] = 0.62f * c + mono[n + t];
            mono[n + t] += amount * c;
        }
        for (int t = 0; t < chunk; t += 4)
            fast::tanh4(feed + t);
        for (int t = 0; t < chunk; ++t)
            v.combLine[(write + (uint64_t) t) % combLength] = feed[t];
        write = (write + (uint64_t) chunk) % combLength;
        n += chunk;
    }
    v.combWriteIndex = write;
}

void driveStretch(float* x, int length, float drive, int mode) noexcept { applyDriveToAll(x, length, drive, mode); }

// The pitch and filter of a control period, from the voice's envelopes as
// they stand after its first sample.
void controlTick(Voice& v, const RunConstants& k, const RunInputs& in, int j, float filterEnvelope, float pitchEnvLevel,
                 float glidePitch) noexcept
{
    const auto semitones = (double) (pitchEnvLevel * k.pitchEnv) + ((double) glidePitch - 69.0) +
                           7.0 * (double) in.modPitch[j] + (double) k.pitchBend[v.channel - 1];
    v.frequency = std::min(440.0 * std::exp2(semitones / 12.0), 0.18 * k.sampleRate);
    updateIncrements(v, k.c, k.sampleRate);
    updateFilterCoefficients(v, *k.settings, in.cutoff[j], filterEnvelope, in.modFilter[j], k.sampleRate);
}

// The envelopes, pitch envelope and glide over a stretch: the amplitude of
// each sample, then the control tick when the stretch starts a period.
void envelopeStretch(Voice& v, const RunConstants& k, const RunInputs& in, int start, int length, bool tick,
                     float* amp) noexcept
{
    auto ampEnvelope = v.ampEnvelope;
    auto filterEnvelope = v.filterEnvelope;
    auto legacy = v.filterEnvLegacy, pitchLevel = v.pitchEnvLevel, glide = v.glidePitch;
    const auto note = (float) v.note, level = v.level;
    float atFirst[3]{};
    for (int n = 0; n < length; ++n)
    {
        amp[n] = ampEnvelope.stepWith(k.ampAttackStep, k.ampDecayStep, k.sustain) * level *
                 in.ampMod[(start + n) & in.sampleMask];
        legacy = k.filterEnvMode == 1 ? filterEnvelope.stepWith(k.filterAttackStep, k.filterDecayStep, k.filterSustain)
                                      : legacy * k.legacyDecayFactor;
        pitchLevel *= k.pitchDecayFactor;
        glide += (note - glide) * k.glideCoefficient;
        if (n == 0)
        {
            atFirst[0] = legacy;
            atFirst[1] = pitchLevel;
            atFirst[2] = glide;
        }
    }
    v.ampEnvelope = ampEnvelope;
    v.filterEnvelope = filterEnvelope;
    v.filterEnvLegacy = legacy;
    v.pitchEnvLevel = pitchLevel;
    v.glidePitch = glide;
    if (tick)
        controlTick(v, k, in, start & in.sampleMask, atFirst[0], atFirst[1], atFirst[2]);
}
} // namespace

OscillatorKernel chooseOscillatorKernel(const RunConstants& k, const RunBanks& banks) noexcept
{
    const auto bank = !banks.anyAbove ? Bank::Classic : (!banks.anyBelow ? Bank::Spectral : Bank::Blend);
    const auto osc2 = k.c.fm ? 2 : (k.c.osc2Heard ? 1 : 0);
    return k.c.unison == 3 ? kernelFor<3>(osc2, bank, banks.crossfade) : kernelFor<1>(osc2, bank, banks.crossfade);
}

int samplesUntilIdle(const Voice& voice, int length) noexcept
{
    if (voice.ampEnvelope.state != Envelope::Release)
        return voice.ampEnvelope.isIdle() ? 0 : length;
    auto e = voice.ampEnvelope;
    for (int n = 0; n < length; ++n)
        if (e.stepWith(0.0f, 0.0f, 0.0f), e.isIdle())
            return n + 1;
    return length;
}

void renderVoiceRun(Voice& v, const RunConstants& k, const RunInputs& in, OscillatorKernel oscillatorKernel,
                    int length, const float* noise, float* left, float* right) noexcept
{
    const auto& c = k.c;
    for (int start = 0; start < length;)
    {
        const auto phase = (int) ((uint32_t) v.controlCounter % (uint32_t) controlPeriod);
        const auto stretch = std::min(length - start, controlPeriod - phase);

        // Padded to a multiple of four for the four-wide steps.
        float amp[controlPeriod], mono[controlPeriod + 3]{}, side[controlPeriod + 3]{};
        envelopeStretch(v, k, in, start, stretch, phase == 0, amp);
        v.controlCounter += stretch;

        oscillatorKernel(v, k, in, start, stretch, mono, side);
        addSubAndNoise(v, c, noise != nullptr ? noise + start : nullptr, stretch, mono);
        filterStretch(v, c, mono, side, stretch, c.unison == 1);
        if (c.comb > 0.0f)
            combStretch(v, c.comb, mono, stretch);
        driveStretch(mono, stretch, c.drive, c.driveMode);

        for (int n = 0; n < stretch; ++n)
        {
            const auto pan = in.pan[(start + n) & in.sampleMask];
            const auto spread = 0.15f * side[n];
            left[start + n] += (mono[n] - spread) * amp[n] * 0.17f * (1.0f - pan);
            right[start + n] += (mono[n] + spread) * amp[n] * 0.17f * (1.0f + pan);
        }
        start += stretch;
    }
}

} // namespace quorvel
