/*
 * Filters a stereo block through a low cut, a high cut or both. process first brings the
 * coefficients up to date, then loads the memories into locals, runs the samples piece by piece
 * with snaps between, and stores the memories for the next call. A cut at its open end is skipped
 * and its memory stays as it stood.
 */
#include "OutputCuts.h"

#include "../dsp/FastMath.h"
#include "../dsp/OutputLanes.h"

#include <cmath>
#include <type_traits>

namespace quorvel::fx
{
namespace
{
float onePoleCoefficient(float hz, double sampleRate) noexcept
{
    // Grows with the corner: 1000 Hz at 48000 gives 1 - exp(-0.1309), about 0.123.
    return (float) (1.0 - std::exp(-twoPi * (double) hz / sampleRate));
}
} // namespace

void OutputCuts::setSampleRate(double sr) noexcept
{
    sampleRate = sr;
    // NaN equals nothing, itself included, so the next process with a cut on works its coefficient
    // out again for the new rate.
    lowHz = highHz = std::numeric_limits<float>::quiet_NaN();
}

void OutputCuts::reset() noexcept
{
    lowMemory[0] = lowMemory[1] = 0.0f;
    highMemory[0] = highMemory[1] = 0.0f;
}

bool OutputCuts::isQuiet(const CutSettings& s) const noexcept
{
    return (!s.lowOn() || !lanes::anyNonZero(lowMemory, 2)) && (!s.highOn() || !lanes::anyNonZero(highMemory, 2));
}

void OutputCuts::process(const CutSettings& s, const StereoSpan& span) noexcept
{
    const auto lowCut = s.lowOn();
    const auto highCut = s.highOn();
    if (lowCut && s.lowHz != lowHz)
    {
        lowHz = s.lowHz;
        lowCoefficient = onePoleCoefficient(s.lowHz, sampleRate);
    }
    if (highCut && s.highHz != highHz)
    {
        highHz = s.highHz;
        highCoefficient = onePoleCoefficient(s.highHz, sampleRate);
    }
    if (!lowCut && !highCut)
        return;

    const auto run = [&](auto withLowCut, auto withHighCut)
    {
        auto lowL = lowMemory[0], lowR = lowMemory[1];
        auto highL = highMemory[0], highR = highMemory[1];
        runBetweenSnaps(
            span.snapClock, span.length, span.length,
            [&](int start, int count)
            {
                lanes::cutsSpan<decltype(withLowCut)::value, decltype(withHighCut)::value>(
                    span.left, span.right, start, count, lowCoefficient, highCoefficient, lowL, lowR, highL, highR);
            },
            [&]
            {
                for (auto* memory : {&lowL, &lowR, &highL, &highR})
                    *memory = lanes::snapped(*memory);
            });
        lowMemory[0] = lowL;
        lowMemory[1] = lowR;
        highMemory[0] = highL;
        highMemory[1] = highR;
    };
    using On = std::true_type;
    using Off = std::false_type;
    // Both off has already returned, so the last branch means the high cut alone.
    if (lowCut && highCut)
        run(On{}, On{});
    else if (lowCut)
        run(On{}, Off{});
    else
        run(Off{}, On{});
}
} // namespace quorvel::fx
