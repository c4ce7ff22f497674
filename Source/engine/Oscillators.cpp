/*
 * Prepares the values the oscillators read for each sample, keeping the costly powers out of that
 * path. voiceConstantsFor turns the settings into ratios, levels and flags, and updateIncrements
 * combines them with one voice's frequency, so changed settings need new constants first.
 * setTablePosition likewise finds a frame pair once for many readings.
 */
#include "Oscillators.h"

#include "Filters.h"

#include <algorithm>
#include <cmath>

namespace quorvel
{
namespace
{
int unisonCount(const EngineSettings& s) noexcept
{
    // Any count other than 3 becomes 1, which keeps the copy loops inside the per-copy arrays.
    return s.unison == unisonCopies(Unison::Triple) ? unisonCopies(Unison::Triple) : unisonCopies(Unison::Single);
}

double osc2Interval(Osc2Mode mode) noexcept
{
    switch (mode)
    {
        case Osc2Mode::Octave: return 12.0;
        case Osc2Mode::Fifth: return 7.0;
        default: return 0.07; // "Dual" and "FM": a slight detune
    }
}

} // namespace

VoiceConstants voiceConstantsFor(const EngineSettings& s) noexcept
{
    VoiceConstants c;
    c.unison = unisonCount(s);
    c.perCopy = 1.0f / (float) c.unison;
    c.fm = s.osc2 == Osc2Mode::FM;
    c.resonanceK = resonanceDamping(s.resonance);
    c.drive = std::clamp(s.drive + macroReach::biteDrive * s.macroBite, 0.0f, 1.0f);
    c.mix = s.mix;
    c.sub = s.sub;
    c.noise = s.noise;
    // In FM mode mix is the base FM index, and LFOs or BITE can raise it from 0, so osc 2 must
    // still run.
    c.osc2Heard = c.fm || s.mix != 0.0f;
    c.filterSelect = s.filterSelect;
    c.filterMode = s.filterMode;
    c.driveMode = s.driveMode;
    c.comb = s.comb;
    c.osc2Ratio = std::pow(2.0, osc2Interval(s.osc2) / 12.0);
    for (int i = 0; i < c.unison; ++i)
    {
        // Three copies sit at -1, 0 and 1 times the detune, at most 0.35 semitone. The middle
        // ratio is exactly 1, which updateIncrements tests for.
        const auto d = c.unison == unisonCopies(Unison::Triple) ? (double) (i - 1) : 0.0;
        c.detuneRatio[i] = std::pow(2.0, d * (double) s.detune * 0.35 / 12.0);
    }
    return c;
}

void updateIncrements(Voice& v, const VoiceConstants& c, double sampleRate) noexcept
{
    // One division serves every copy without detune (1 × f is f) and the sub
    // (a halving is exact, so f / 2sr is half of f / sr).
    const auto cycles = v.frequency / sampleRate;
    for (int i = 0; i < c.unison; ++i)
    {
        const auto ratio = c.detuneRatio[i];
        const auto inc1 = std::min(ratio == 1.0 ? cycles : ratio * v.frequency / sampleRate, 0.2);
        v.osc1Increment[i] = inc1;
        // Built on the capped osc 1 increment and capped again: 0.15 an octave up would be 0.3 and
        // becomes 0.2.
        v.osc2Increment[i] = std::min(c.osc2Ratio * inc1, 0.2);
        v.bandLevel[i] = spectralBandLevel(inc1);
    }
    v.subIncrement = 0.5 * cycles;
    v.comb.delay = combDelayFor(v.frequency, sampleRate);
}

void OscillatorFrame::setTablePosition(float position) noexcept
{
    tablePosition = position;
    const auto pair = framePairFor(position);
    frame = pair.frame;
    nextFrame = pair.nextFrame;
    frameWeight = pair.weight;
}

float readSpectral(const float* family, double x, float position, int bandLevel) noexcept
{
    OscillatorFrame f;
    f.setTablePosition(position);
    return readSpectral(family, x, f, bandLevel);
}

} // namespace quorvel
