#pragma once

// Modulation clocks stepped a span at a time, bit for bit as one step a sample.
#include <cmath>
#include <limits>

namespace quorvel
{
// Into 0..1; increments are small and positive, so one subtraction is the usual wrap.
inline double wrapPhase(double phase) noexcept
{
    if (phase >= 1.0)
        phase -= 1.0;
    if (phase >= 1.0 || phase < 0.0)
        phase -= std::floor(phase);
    return phase;
}

// Steps a modulation clock `count` times by phase = wrap(phase + increment),
// wrapping into 0..1, and stores each step's phase in `phases` unless it is
// null; the result is bit for bit that of the plain per-sample loop.
void stepPhases(double& phase, double increment, double* phases, int count) noexcept;

// A clock that nobody reads while its unit sleeps: the steps are counted and
// taken in one go when it is read or its rate changes, which gives the very
// phase stepping them one block at a time gives, since stepPhases takes any
// count exactly as that many single steps.
struct ModulationClock
{
    double phase = 0.0;
    double increment = 0.0;
    float rateHz = std::numeric_limits<float>::quiet_NaN(); // what increment was worked out for
    int pending = 0;

    void settle() noexcept
    {
        if (pending > 0)
            stepPhases(phase, increment, nullptr, pending);
        pending = 0;
    }
    // Steps already counted keep the increment they were counted at.
    void setRate(float hz, double sampleRate) noexcept
    {
        if (hz != rateHz)
        {
            settle();
            rateHz = hz;
            increment = (double) hz / sampleRate;
        }
    }
    void forgetRate() noexcept
    {
        settle();
        rateHz = std::numeric_limits<float>::quiet_NaN();
    }
    void skip(int samples) noexcept
    {
        if (pending > (1 << 30) - samples)
            settle();
        pending += samples;
    }
    double now() const noexcept
    {
        auto p = phase;
        if (pending > 0)
            stepPhases(p, increment, nullptr, pending);
        return p;
    }
    void restart() noexcept
    {
        phase = 0.0;
        pending = 0;
    }
};
} // namespace quorvel
