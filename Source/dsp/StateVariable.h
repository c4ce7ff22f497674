#pragma once

#include "FastMath.h"

#include <algorithm>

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
// The memories' updates are written out in terms of x - s2 and s1 with
// coefficients of g and h alone (s1 = 2 bp - s1, s2 = s2 + 2 g bp, expanded),
// which a caller holding g and h works out once: each memory's path from one
// sample to the next is then three operations, and the recursion, not the
// arithmetic, sets the pace of a single voice.
inline StageOutputs svfStage(float x, float& s1, float& s2, float g, float h, float k) noexcept
{
    const auto hg = h * g;
    const auto u = x - s2;
    const auto bp = hg * u + h * s1;
    const auto lp = s2 + g * bp;
    const auto next1 = (2.0f * hg) * u + (2.0f * h - 1.0f) * s1;
    const auto next2 = (s2 + (2.0f * g) * h * s1) + (2.0f * g) * hg * u;
    s1 = next1;
    s2 = next2;
    return {lp, bp, x - k * bp - lp};
}

inline float pick(const StageOutputs& o, int type) noexcept
{
    return type == 0 ? o.low : (type == 1 ? o.high : o.band);
}

#if QUORVEL_FAST_SSE2
// svfStage and pick four signals to an instruction, lane by lane the same arithmetic.
struct StageLanes
{
    __m128 low, band, high;
};

inline StageLanes svfStage4(__m128 x, __m128& s1, __m128& s2, __m128 g, __m128 h, __m128 k) noexcept
{
    const auto two = _mm_set1_ps(2.0f);
    const auto hg = _mm_mul_ps(h, g);
    const auto u = _mm_sub_ps(x, s2);
    const auto bp = _mm_add_ps(_mm_mul_ps(hg, u), _mm_mul_ps(h, s1));
    const auto lp = _mm_add_ps(s2, _mm_mul_ps(g, bp));
    const auto next1 = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(two, hg), u),
                                  _mm_mul_ps(_mm_sub_ps(_mm_mul_ps(two, h), _mm_set1_ps(1.0f)), s1));
    const auto twoG = _mm_mul_ps(two, g);
    const auto next2 =
        _mm_add_ps(_mm_add_ps(s2, _mm_mul_ps(_mm_mul_ps(twoG, h), s1)), _mm_mul_ps(_mm_mul_ps(twoG, hg), u));
    s1 = next1;
    s2 = next2;
    return {lp, bp, _mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(k, bp)), lp)};
}

inline __m128 pick4(const StageLanes& o, int type) noexcept
{
    return type == 0 ? o.low : (type == 1 ? o.high : o.band);
}

// The memories of four signals' two stages, lane l for signal l.
struct StageLanes4
{
    __m128 a1, a2, b1, b2;

    void load(const SvfState (&stages)[4][2]) noexcept
    {
        const auto at = [&](int stage, bool second, int l)
        { return second ? stages[l][stage].s2 : stages[l][stage].s1; };
        a1 = _mm_setr_ps(at(0, false, 0), at(0, false, 1), at(0, false, 2), at(0, false, 3));
        a2 = _mm_setr_ps(at(0, true, 0), at(0, true, 1), at(0, true, 2), at(0, true, 3));
        b1 = _mm_setr_ps(at(1, false, 0), at(1, false, 1), at(1, false, 2), at(1, false, 3));
        b2 = _mm_setr_ps(at(1, true, 0), at(1, true, 1), at(1, true, 2), at(1, true, 3));
    }

    void store(SvfState (&stages)[4][2]) const noexcept
    {
        float m[4][4];
        _mm_storeu_ps(m[0], a1);
        _mm_storeu_ps(m[1], a2);
        _mm_storeu_ps(m[2], b1);
        _mm_storeu_ps(m[3], b2);
        for (int l = 0; l < 4; ++l)
        {
            stages[l][0] = {m[0][l], m[1][l]};
            stages[l][1] = {m[2][l], m[3][l]};
        }
    }
};

// Samples from..to of four signals interleaved sample by sample through one
// or two stages of one type, the coefficients of each lane held; with a
// saturator between the stages (pushed) for Acid 24.
template <int type, bool twoStages, bool pushed>
void filterLanes4(float* x, int from, int to, StageLanes4& stages, __m128 g, __m128 h, float push,
                  float damping) noexcept
{
    auto a1 = stages.a1, a2 = stages.a2, b1 = stages.b1, b2 = stages.b2;
    const auto k = _mm_set1_ps(damping);
    const auto pushing = _mm_set1_ps(push);
    for (int n = from; n < to; ++n)
    {
        auto y = pick4(svfStage4(_mm_loadu_ps(x + 4 * n), a1, a2, g, h, k), type);
        if (pushed)
            y = fast::tanh4(_mm_mul_ps(pushing, y));
        if (twoStages)
            y = pick4(svfStage4(y, b1, b2, g, h, k), type);
        _mm_storeu_ps(x + 4 * n, y);
    }
    stages = {a1, a2, b1, b2};
}

// filterLanes4 of a type (0 low, 1 high, 2 band), one or two stages, pushed
// when push is above zero.
using FilterLanes4 = void (*)(float*, int, int, StageLanes4&, __m128, __m128, float, float) noexcept;

inline FilterLanes4 filterLanes4For(int type, bool twoStages, bool pushed) noexcept
{
    static constexpr FilterLanes4 lanes[2][3][2]{{{filterLanes4<0, false, false>, filterLanes4<0, true, false>},
                                                  {filterLanes4<1, false, false>, filterLanes4<1, true, false>},
                                                  {filterLanes4<2, false, false>, filterLanes4<2, true, false>}},
                                                 {{filterLanes4<0, false, true>, filterLanes4<0, true, true>},
                                                  {filterLanes4<1, false, true>, filterLanes4<1, true, true>},
                                                  {filterLanes4<2, false, true>, filterLanes4<2, true, true>}}};
    return lanes[pushed ? 1 : 0][std::clamp(type, 0, 2)][twoStages ? 1 : 0];
}
#endif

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
