/*
 * Sweeps a chain of all-passes on each side from one shared clock and blends the result with the
 * dry signal. process takes its phase from the clock, works out coefficients from phase and depth,
 * filters the pieces between snaps and hands the phase back, so the sweep and the all-pass
 * memories carry on from call to call. An unmixed phaser only moves the clock.
 */
#include "Phaser.h"

#include "../dsp/PhaseSteps.h"
#include "../dsp/PhaserLanes.h"

namespace quorvel::fx
{
void Phaser::setSampleRate(double sr) noexcept
{
    clock.forgetRate();
    sampleRate = sr;
}

void Phaser::reset() noexcept
{
    clock.restart();
    for (auto& channel : memory)
        std::fill(std::begin(channel), std::end(channel), 0.0f);
}

bool Phaser::isQuiet(const PhaserSettings& s) const noexcept
{
    return !(s.mix > 0.0f) || (!lanes::anyNonZero(memory[0], 4) && !lanes::anyNonZero(memory[1], 4));
}

void Phaser::process(const PhaserSettings& s, const StereoSpan& span) noexcept
{
    // Negated so that a NaN mix also counts as off.
    if (!(s.mix > 0.0f))
    {
        advance(s, span.length);
        return;
    }
    clock.setRate(s.rateHz, sampleRate);
    clock.settle();
    const auto increment = clock.increment;
    auto phase = clock.phase;
    const auto mix = s.mix;
    const auto depth = (double) s.depth;
    const auto snap = [this]
    {
        for (auto& channel : memory)
            for (auto& z : channel)
                z = lanes::snapped(z);
    };
#if QUORVEL_FAST_SSE2
    // A run's coefficients first, then its all-passes. The depth and rate
    // tested here keep the corner where phaserCoefficients' folds hold.
    if (depth >= 0.0 && depth <= 1.0 && sampleRate >= 2400.0)
    {
        const auto inLanes = [&](int start, int count)
        {
            // Room for spanLength samples, with two coefficients each, so no piece may be longer
            // than that.
            double phases[spanLength];
            stepPhases(phase, increment, phases, count);
            float coefficients[2 * spanLength];
#if QUORVEL_WIDE_LANES
            if (lanes::wide)
                lanes::phaserCoefficientsWide(phases, depth, sampleRate, coefficients, count);
            else
#endif
                lanes::phaserCoefficients(phases, depth, sampleRate, coefficients, count);
            lanes::allPassSpan(coefficients, mix, memory, span.left, span.right, start, count);
        };
        runBetweenSnaps(span.snapClock, span.length, span.length, inLanes, snap);
        clock.phase = phase;
        return;
    }
#endif
    float* channels[2]{span.left, span.right};
    const auto run = [&](int start, int count)
    {
        for (int n = start; n < start + count; ++n)
        {
            phase = wrapPhase(phase + increment);
            for (int ch = 0; ch < 2; ++ch)
            {
                // With the sine at its ends, depth 1 sweeps from 350 to 1150 Hz; depth 0 holds the
                // corner at 300.
                const auto fc = (fast::sinCycles(phase + 0.15 * ch) * 400.0 + 450.0) * depth + 300.0;
                const auto t = fast::tanPi(fc / sampleRate); // the corner stays under 1.2 kHz, so below a quarter turn
                // A corner of 300 Hz at 48000 gives t near 0.0196 and a near -0.961.
                const auto a = (float) ((t - 1.0) / (t + 1.0));
                auto& channel = channels[ch][n];
                auto x = channel;
                for (auto& z : memory[ch])
                {
                    const auto y = a * x + z;
                    // One memory serves a stage: it is made from this stage's x and y, so x may
                    // take the next stage's input only afterwards.
                    z = x - a * y;
                    x = y;
                }
                channel = (1.0f - mix) * channel + mix * x;
            }
        }
    };
    runBetweenSnaps(span.snapClock, span.length, span.length, run, snap);
    clock.phase = phase;
}
} // namespace quorvel::fx
