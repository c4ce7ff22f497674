#pragma once

#include "FastMath.h"

namespace quorvel
{
// State-variable damping k from the resonance: 2 down to 0.2425, never self-oscillating.
inline float resonanceDamping(float resonance) noexcept
{
    return 2.0f - 1.85f * (resonance < 0.0f ? 0.0f : (resonance > 0.95f ? 0.95f : resonance));
}

// The two integrator memories of one stage.
struct SvfState
{
    float s1 = 0.0f;
    float s2 = 0.0f;

    bool isZero() const noexcept { return s1 == 0.0f && s2 == 0.0f; }
};

struct StageOutputs
{
    float low, band, high;
};

// One trapezoidal state-variable stage (topology-preserving transform); it never
// self-oscillates because the damping k stays at 0.2425 or above.
// Written so that each memory's path from one sample to the next is short
// (s2 = 2 lp - s2 as s2 + 2 g bp): the recursion, not the arithmetic, sets
// the pace of a single voice.
inline StageOutputs svfStage(float x, float& s1, float& s2, float g, float h, float k) noexcept
{
    const auto bp = (h * g) * (x - s2) + h * s1;
    const auto lp = s2 + g * bp;
    s1 = 2.0f * bp - s1;
    s2 = s2 + (2.0f * g) * bp;
    return {lp, bp, x - k * bp - lp};
}

inline float pick(const StageOutputs& o, int type) noexcept
{
    return type == 0 ? o.low : (type == 1 ? o.high : o.band);
}

namespace detail
{
template <int type, bool twoStages>
void selectableRun(float* x, int length, SvfState (&stages)[2], float g, float h, float k) noexcept
{
    auto a = stages[0], b = stages[1];
    for (int n = 0; n < length; ++n)
    {
        auto y = pick(svfStage(x[n], a.s1, a.s2, g, h, k), type);
        if (twoStages)
            y = pick(svfStage(y, b.s1, b.s2, g, h, k), type);
        x[n] = y;
    }
    stages[0] = a;
    stages[1] = b;
}
} // namespace detail

// The selectable filter over length samples in place: select 1..6 is low-,
// high- and band-pass, each 12 then 24 dB, the second stage only for 24 dB.
inline void selectableFilter(float* x, int length, SvfState (&stages)[2], int select, float g, float h,
                             float k) noexcept
{
    switch (select)
    {
        case 1: detail::selectableRun<0, false>(x, length, stages, g, h, k); break;
        case 2: detail::selectableRun<0, true>(x, length, stages, g, h, k); break;
        case 3: detail::selectableRun<1, false>(x, length, stages, g, h, k); break;
        case 4: detail::selectableRun<1, true>(x, length, stages, g, h, k); break;
        case 5: detail::selectableRun<2, false>(x, length, stages, g, h, k); break;
        default: detail::selectableRun<2, true>(x, length, stages, g, h, k); break;
    }
}

} // namespace quorvel
