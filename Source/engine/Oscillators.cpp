#include "Oscillators.h"

#include "FastMath.h"
#include "Modulation.h"
#include "SpectralTables.h"

#include <algorithm>
#include <cmath>

namespace quorvel
{
namespace
{
int unisonCount(const EngineSettings& s) noexcept { return s.unison == 3 ? 3 : 1; }

double osc2Interval(int mode) noexcept
{
    switch (mode)
    {
        case 1: return 12.0;
        case 2: return 7.0;
        default: return 0.07; // "Dual" and "FM": a slight detune
    }
}

double wrap(double phase) noexcept { return fast::frac(phase); }
} // namespace

VoiceConstants voiceConstantsFor(const EngineSettings& s) noexcept
{
    VoiceConstants c;
    c.unison = unisonCount(s);
    c.perCopy = 1.0f / (float) c.unison;
    c.fm = s.osc2 == 3;
    c.resonanceK = 2.0f - 1.85f * std::clamp(s.resonance, 0.0f, 0.95f);
    c.drive = std::clamp(s.drive + 0.5f * s.macroBite, 0.0f, 1.0f);
    c.osc2Ratio = std::pow(2.0, osc2Interval(s.osc2) / 12.0);
    for (int i = 0; i < c.unison; ++i)
    {
        const auto d = c.unison == 3 ? (double) (i - 1) : 0.0;
        c.detuneRatio[i] = std::pow(2.0, d * (double) s.detune * 0.35 / 12.0);
    }
    return c;
}

void updateIncrements(Voice& v, const VoiceConstants& c, double sampleRate) noexcept
{
    for (int i = 0; i < c.unison; ++i)
    {
        const auto inc1 = std::min(c.detuneRatio[i] * v.frequency / sampleRate, 0.2);
        v.osc1Increment[i] = inc1;
        v.osc2Increment[i] = std::min(c.osc2Ratio * inc1, 0.2);
    }
}

int spectralBandLevel(double increment) noexcept
{
    // H × increment <= 0.4 with H a power of two, compared without the multiply.
    static_assert(spectralHarmonics[0] == 32 && spectralHarmonics[3] == 4);
    if (increment <= 0.4 / 32.0)
        return 0;
    if (increment <= 0.4 / 16.0)
        return 1;
    if (increment <= 0.4 / 8.0)
        return 2;
    if (increment <= 0.4 / 4.0)
        return 3;
    return spectralBandLevels - 1;
}

void OscillatorFrame::setTablePosition(float position) noexcept
{
    tablePosition = position;
    const auto u = position * (float) (spectralFrames - 1);
    frame = std::min((int) u, spectralFrames - 1);
    nextFrame = std::min(frame + 1, spectralFrames - 1);
    frameWeight = u - (float) frame;
}

float readSpectral(const float* family, double x, const OscillatorFrame& f, int bandLevel) noexcept
{
    const auto q = fast::frac(x) * spectralTableLength;
    auto k = (int) q;
    if (k >= spectralTableLength) // frac so close to 1 that it rounds up
        k = spectralTableLength - 1;
    const auto r = (float) (q - (double) k);
    const auto* tj = spectralTable(family, f.frame, bandLevel);
    const auto* tj2 = spectralTable(family, f.nextFrame, bandLevel);
    const auto a = tj[k] + (tj[k + 1] - tj[k]) * r;
    const auto b = tj2[k] + (tj2[k + 1] - tj2[k]) * r;
    return a + (b - a) * f.frameWeight;
}

float readSpectral(const float* family, double x, float position, int bandLevel) noexcept
{
    OscillatorFrame f;
    f.setTablePosition(position);
    return readSpectral(family, x, f, bandLevel);
}

OscillatorOutput renderOscillators(Voice& v, const EngineSettings& s, const OscillatorFrame& frame,
                                   uint32_t& noiseState, double sampleRate) noexcept
{
    return renderOscillators(v, s, voiceConstantsFor(s), frame, noiseState, sampleRate);
}

OscillatorOutput renderOscillators(Voice& v, const EngineSettings& s, const VoiceConstants& c,
                                   const OscillatorFrame& frame, uint32_t& noiseState, double sampleRate) noexcept
{
    constexpr double cyclesPerRadian = 1.0 / twoPi;
    const auto n = c.unison;
    const bool fm = c.fm;
    const auto m = frame.morph;
    const auto w = frame.fmIndex;
    const auto blend = frame.bankBlend;
    const auto mix = s.mix;

    OscillatorOutput out;
    for (int i = 0; i < n; ++i)
    {
        // Osc 2 morphs the other way: a sine where osc 1 is a saw.
        const auto t = classicWave(v.osc2Phase[i], v.osc2Increment[i], 1.0f - m);
        const auto fmCycles = fm ? 4.0 * (double) w * (double) t * cyclesPerRadian : 0.0;

        float spectral = 0.0f;
        if (blend > 0.0f)
        {
            const auto x = v.osc1Phase[i] + fmCycles;
            const auto b = spectralBandLevel(v.osc1Increment[i]);
            spectral = readSpectral(frame.family, x, frame, b);
            if (frame.familyCrossfade < 1.0f)
            {
                const auto leaving = readSpectral(frame.previousFamily, x, frame, b);
                spectral = leaving + (spectral - leaving) * frame.familyCrossfade;
            }
        }

        float classic = 0.0f;
        if (blend < 1.0f)
            classic = fm ? (float) fast::sinCycles(v.osc1Phase[i] + fmCycles)
                         : classicWave(v.osc1Phase[i], v.osc1Increment[i], m);

        const auto o1 = blend >= 1.0f ? spectral : (blend <= 0.0f ? classic : classic + (spectral - classic) * blend);
        const auto o = fm ? o1 : (1.0f - mix) * o1 + mix * t;
        out.mono += o * c.perCopy;
        if (n == 3)
            out.side += o * (float) (i - 1) * 0.25f * c.perCopy;
        v.osc1Phase[i] = wrap(v.osc1Phase[i] + v.osc1Increment[i]);
        v.osc2Phase[i] = wrap(v.osc2Phase[i] + v.osc2Increment[i]);
    }

    const auto r = nextBipolarRandom(noiseState);
    out.mono += s.sub * (float) fast::sinCycles(v.subPhase) + s.noise * r;
    v.subPhase = wrap(v.subPhase + v.frequency / (2.0 * sampleRate));
    return out;
}

} // namespace quorvel
