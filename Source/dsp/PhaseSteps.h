#pragma once

// Modulation clocks stepped a span at a time, bit for bit as one step a sample.
#include <cmath>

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
} // namespace quorvel
