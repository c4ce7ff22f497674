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
    c.fm = s.osc2 == 3;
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
    for (int b = 0; b < spectralBandLevels - 1; ++b)
        if ((double) spectralHarmonics[b] * increment <= 0.4)
            return b;
    return spectralBandLevels - 1;
}

float readSpectral(const float* family, double x, float position, int bandLevel) noexcept
{
    const auto q = fast::frac(x) * spectralTableLength;
    auto k = (int) q;
    if (k >= spectralTableLength) // frac so close to 1 that it rounds up
        k = spectralTableLength - 1;
    const auto r = (float) (q - (double) k);
    const auto u = position * (float) (spectralFrames - 1);
    const auto j = std::min((int) u, spectralFrames - 1);
    const auto j2 = std::min(j + 1, spectralFrames - 1);
    const auto v = u - (float) j;
    const auto* tj = spectralTable(family, j, bandLevel);
    const auto* tj2 = spectralTable(family, j2, bandLevel);
    const auto a = tj[k] + (tj[k + 1] - tj[k]) * r;
    const auto b = tj2[k] + (tj2[k + 1] - tj2[k]) * r;
    return a + (b - a) * v;
}

OscillatorOutput renderOscillators(Voice& v, const EngineSettings& s, const OscillatorFrame& frame,
                                   uint32_t& noiseState, double sampleRate) noexcept
{
    const auto n = unisonCount(s);
    const bool fm = s.osc2 == 3;
    const auto m = frame.morph;
    const auto w = frame.fmIndex;
    const auto blend = frame.bankBlend;

    OscillatorOutput out;
    for (int i = 0; i < n; ++i)
    {
        // Osc 2 morphs the other way: a sine where osc 1 is a saw.
        const auto t = classicWave(v.osc2Phase[i], v.osc2Increment[i], 1.0f - m);
        const auto fmOffset = fm ? 4.0 * (double) w * (double) t : 0.0;

        float spectral = 0.0f;
        if (blend > 0.0f)
        {
            const auto x = v.osc1Phase[i] + fmOffset / twoPi;
            const auto b = spectralBandLevel(v.osc1Increment[i]);
            spectral = readSpectral(frame.family, x, frame.tablePosition, b);
            if (frame.familyCrossfade < 1.0f)
            {
                const auto leaving = readSpectral(frame.previousFamily, x, frame.tablePosition, b);
                spectral = leaving + (spectral - leaving) * frame.familyCrossfade;
            }
        }

        float classic = 0.0f;
        if (blend < 1.0f)
            classic = fm ? (float) fast::sinCycles(v.osc1Phase[i] + fmOffset / twoPi)
                         : classicWave(v.osc1Phase[i], v.osc1Increment[i], m);

        const auto o1 = blend >= 1.0f ? spectral : (blend <= 0.0f ? classic : classic + (spectral - classic) * blend);
        const auto o = fm ? o1 : (1.0f - s.mix) * o1 + s.mix * t;
        const auto d = n == 3 ? (float) (i - 1) : 0.0f;
        out.mono += o / (float) n;
        out.side += o * d * 0.25f / (float) n;
        v.osc1Phase[i] = wrap(v.osc1Phase[i] + v.osc1Increment[i]);
        v.osc2Phase[i] = wrap(v.osc2Phase[i] + v.osc2Increment[i]);
    }

    const auto r = nextBipolarRandom(noiseState);
    out.mono += s.sub * (float) fast::sinCycles(v.subPhase) + s.noise * r;
    v.subPhase = wrap(v.subPhase + v.frequency / (2.0 * sampleRate));
    return out;
}

} // namespace quorvel
