#pragma once

// The output stage over a span: the cuts, then saturation, width, the DC
// blocker and the limit in one pass.

#include "ClassicWave.h"
#include "FeedbackLanes.h"
#include "SpanLanes.h"

#include <cstddef>
#include <cstdint>

namespace quorvel::lanes
{
// A float chase can stall one rounding step short of its target; landing on it
// keeps "exactly 1" reachable after the width has moved.
inline float chaseWidth(float width, float target, float coefficient) noexcept
{
    const auto next = width + (target - width) * coefficient;
    return next == width ? target : next;
}

enum class WidthIs
{
    one,    // at rest on exactly 1: the sides pass as they are
    fixed,  // at rest elsewhere: `width` for every sample
    moving, // widths[k] per sample, 1 passing as it is
};

// Where the pass takes each sample's gain from: one for all of them, or an
// array of the smoother's steps.
struct OneGain
{
    float value;
    float one(int) const noexcept { return value; }
#if QUORVEL_FAST_SSE2
    __m128 four(int) const noexcept { return _mm_set1_ps(value); }
#endif
#if QUORVEL_WIDE_LANES
    QUORVEL_WIDE __m256 eight(int) const noexcept { return _mm256_set1_ps(value); }
#endif
};

struct GainArray
{
    const float* gains;
    float one(int k) const noexcept { return gains[k]; }
#if QUORVEL_FAST_SSE2
    __m128 four(int k) const noexcept { return _mm_loadu_ps(gains + k); }
#endif
#if QUORVEL_WIDE_LANES
    QUORVEL_WIDE __m256 eight(int k) const noexcept { return _mm256_loadu_ps(gains + k); }
#endif
};

// The DC blocker y[n] = s[n] + dc * y[n - 1] on each side's step s[n] = x[n] -
// x[n - 1], taken four samples at a time: y[n] = (s[n] + dc s[n - 1]) +
// (dc^2 s[n - 2] + dc^3 s[n - 3]) + dc^4 y[n - 4]. The same filter, but four
// lanes each wait on one multiply and add every four samples rather than
// every sample. Every form does these operations in this order.
struct DcPowers
{
    float d1 = 0.0f, d2 = 0.0f, d3 = 0.0f, d4 = 0.0f;
};

// The memories as the lanes hold them, the oldest first: each side's last four
// inputs, last four steps and last four outputs, left in 0-3 and right in 4-7.
// Every form keeps all four of each, so they never depend on the cut.
struct DcMemories
{
    static constexpr int count = 24;
    alignas(32) float values[count]{};
    float* last(int side) noexcept { return values + 4 * side; }
    float* steps(int side) noexcept { return values + 8 + 4 * side; }
    float* outputs(int side) noexcept { return values + 16 + 4 * side; }
};

inline float dcStep(DcMemories& m, int side, float x, const DcPowers& p) noexcept
{
    auto* last = m.last(side);
    auto* steps = m.steps(side);
    auto* y = m.outputs(side);
    const auto s = x - last[3];
    const auto out = ((s + p.d1 * steps[3]) + (p.d2 * steps[2] + p.d3 * steps[1])) + p.d4 * y[0];
    for (int i = 0; i < 3; ++i)
    {
        last[i] = last[i + 1];
        steps[i] = steps[i + 1];
        y[i] = y[i + 1];
    }
    last[3] = x;
    steps[3] = s;
    y[3] = out;
    return out;
}

#if QUORVEL_FAST_SSE2
// The output pass's memories in lanes, one register each, as DcMemories
// holds them.
struct OutputLanes
{
    __m128 lastL, lastR, stepL, stepR, yL, yR;
};

// One side's blocker over four samples x: s = x - [p3 x0 x1 x2], then the
// recursion above, lane n taking y[n - 4] from the same lane of the last four.
inline __attribute__((always_inline)) __m128 dcBlock4(__m128 x, __m128& last, __m128& steps, __m128& y,
                                                      const DcPowers& p) noexcept
{
    const auto t = _mm_shuffle_ps(last, x, _MM_SHUFFLE(0, 0, 3, 3));
    const auto s = _mm_sub_ps(x, _mm_shuffle_ps(t, x, _MM_SHUFFLE(2, 1, 2, 0)));
    const auto s2 = _mm_shuffle_ps(steps, s, _MM_SHUFFLE(1, 0, 3, 2));  // s[n - 2]
    const auto s1 = _mm_shuffle_ps(s2, s, _MM_SHUFFLE(2, 1, 2, 1));     // s[n - 1]
    const auto s3 = _mm_shuffle_ps(steps, s2, _MM_SHUFFLE(2, 1, 2, 1)); // s[n - 3]
    const auto near = _mm_add_ps(s, _mm_mul_ps(_mm_set1_ps(p.d1), s1));
    const auto far = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(p.d2), s2), _mm_mul_ps(_mm_set1_ps(p.d3), s3));
    y = _mm_add_ps(_mm_add_ps(near, far), _mm_mul_ps(_mm_set1_ps(p.d4), y));
    last = x;
    steps = s;
    return y;
}

// Width, the DC blocker and the limit to ±1 for four saturated samples of
// each side, stored to l and r. The sides' recursions run side by side and the
// rest of the pass does not wait on them.
template <WidthIs mode>
inline __attribute__((always_inline)) void widenBlockAndLimit4(__m128 outLeft, __m128 outRight, const float* widths,
                                                               float width, const DcPowers& p, OutputLanes& lanes,
                                                               float* l, float* r) noexcept
{
    if constexpr (mode != WidthIs::one)
    {
        const auto half = _mm_set1_ps(0.5f);
        const auto w = mode == WidthIs::fixed ? _mm_set1_ps(width) : _mm_loadu_ps(widths);
        const auto mid = _mm_mul_ps(half, _mm_add_ps(outLeft, outRight));
        const auto side = _mm_mul_ps(_mm_mul_ps(half, _mm_sub_ps(outLeft, outRight)), w);
        auto wideLeft = _mm_add_ps(mid, side), wideRight = _mm_sub_ps(mid, side);
        if constexpr (mode == WidthIs::moving)
        {
            const auto widen = _mm_cmpneq_ps(w, _mm_set1_ps(1.0f));
            wideLeft = _mm_or_ps(_mm_and_ps(widen, wideLeft), _mm_andnot_ps(widen, outLeft));
            wideRight = _mm_or_ps(_mm_and_ps(widen, wideRight), _mm_andnot_ps(widen, outRight));
        }
        outLeft = wideLeft;
        outRight = wideRight;
    }
    const auto yL = dcBlock4(outLeft, lanes.lastL, lanes.stepL, lanes.yL, p);
    const auto yR = dcBlock4(outRight, lanes.lastR, lanes.stepR, lanes.yR, p);
    // max(lo, min(hi, y)) is std::clamp lane by lane, a NaN included.
    const auto lo = _mm_set1_ps(-1.0f), hi = _mm_set1_ps(1.0f);
    _mm_storeu_ps(l, _mm_max_ps(lo, _mm_min_ps(hi, yL)));
    _mm_storeu_ps(r, _mm_max_ps(lo, _mm_min_ps(hi, yR)));
}
#endif

#if QUORVEL_WIDE_LANES
// The memories with both sides in one register, left in the low four lanes
// and right in the high four: the four-wide shuffles act on each half alone,
// so one instruction steps both sides' blockers.
struct WideOutputLanes
{
    __m256 last, steps, y;
};

QUORVEL_WIDE inline WideOutputLanes wideLanesOf(const DcMemories& m) noexcept
{
    return {_mm256_load_ps(m.values), _mm256_load_ps(m.values + 8), _mm256_load_ps(m.values + 16)};
}

QUORVEL_WIDE inline void keepWideLanes(const WideOutputLanes& w, DcMemories& m) noexcept
{
    _mm256_store_ps(m.values, w.last);
    _mm256_store_ps(m.values + 8, w.steps);
    _mm256_store_ps(m.values + 16, w.y);
}

// dcBlock4 on [left | right]: lane for lane the same operations.
QUORVEL_WIDE inline __attribute__((always_inline)) __m256 dcBlockPair(__m256 x, WideOutputLanes& m, __m256 d1,
                                                                      __m256 d2, __m256 d3, __m256 d4) noexcept
{
    const auto t = _mm256_shuffle_ps(m.last, x, _MM_SHUFFLE(0, 0, 3, 3));
    const auto s = _mm256_sub_ps(x, _mm256_shuffle_ps(t, x, _MM_SHUFFLE(2, 1, 2, 0)));
    const auto s2 = _mm256_shuffle_ps(m.steps, s, _MM_SHUFFLE(1, 0, 3, 2));
    const auto s1 = _mm256_shuffle_ps(s2, s, _MM_SHUFFLE(2, 1, 2, 1));
    const auto s3 = _mm256_shuffle_ps(m.steps, s2, _MM_SHUFFLE(2, 1, 2, 1));
    const auto near = _mm256_add_ps(s, _mm256_mul_ps(d1, s1));
    const auto far = _mm256_add_ps(_mm256_mul_ps(d2, s2), _mm256_mul_ps(d3, s3));
    m.y = _mm256_add_ps(_mm256_add_ps(near, far), _mm256_mul_ps(d4, m.y));
    m.last = x;
    m.steps = s;
    return m.y;
}

// widenBlockAndLimit4 over eight saturated samples of each side: the width
// eight wide, the blocker on [left 0-3 | right 0-3] and then [left 4-7 |
// right 4-7], the limit eight wide.
template <WidthIs mode>
QUORVEL_WIDE inline __attribute__((always_inline)) void
widenBlockAndLimit8(__m256 outLeft, __m256 outRight, const float* widths, float width, const DcPowers& p,
                    WideOutputLanes& m, float* l, float* r) noexcept
{
    if constexpr (mode != WidthIs::one)
    {
        const auto half = _mm256_set1_ps(0.5f);
        const auto w = mode == WidthIs::fixed ? _mm256_set1_ps(width) : _mm256_loadu_ps(widths);
        const auto mid = _mm256_mul_ps(half, _mm256_add_ps(outLeft, outRight));
        const auto side = _mm256_mul_ps(_mm256_mul_ps(half, _mm256_sub_ps(outLeft, outRight)), w);
        auto wideLeft = _mm256_add_ps(mid, side), wideRight = _mm256_sub_ps(mid, side);
        if constexpr (mode == WidthIs::moving)
        {
            const auto widen = _mm256_cmp_ps(w, _mm256_set1_ps(1.0f), _CMP_NEQ_UQ);
            wideLeft = _mm256_blendv_ps(outLeft, wideLeft, widen);
            wideRight = _mm256_blendv_ps(outRight, wideRight, widen);
        }
        outLeft = wideLeft;
        outRight = wideRight;
    }
    const auto d1 = _mm256_set1_ps(p.d1), d2 = _mm256_set1_ps(p.d2), d3 = _mm256_set1_ps(p.d3),
               d4 = _mm256_set1_ps(p.d4);
    const auto early = dcBlockPair(_mm256_permute2f128_ps(outLeft, outRight, 0x20), m, d1, d2, d3, d4);
    const auto late = dcBlockPair(_mm256_permute2f128_ps(outLeft, outRight, 0x31), m, d1, d2, d3, d4);
    const auto lo = _mm256_set1_ps(-1.0f), hi = _mm256_set1_ps(1.0f);
    _mm256_storeu_ps(l, _mm256_max_ps(lo, _mm256_min_ps(hi, _mm256_permute2f128_ps(early, late, 0x20))));
    _mm256_storeu_ps(r, _mm256_max_ps(lo, _mm256_min_ps(hi, _mm256_permute2f128_ps(early, late, 0x31))));
}

// outputPass over whole groups of eight, where the processor has AVX2.
// Returns how many it did.
template <WidthIs mode, typename Gains>
QUORVEL_WIDE inline int outputPassWide(float* l, float* r, Gains& gains, float scale, const float* widths, float width,
                                       const DcPowers& dc, DcMemories& m, int count) noexcept
{
    const auto c = _mm256_set1_ps(scale);
    // The memories in registers for the loop: through the caller's struct the
    // blocker's recursion would wait on a store and a reload every four samples.
    auto held = wideLanesOf(m);
    auto source = gains;
    int k = 0;
    for (; k + 8 <= count; k += 8)
    {
        const auto gk = source.eight(k);
        const auto left = tanh8(_mm256_mul_ps(_mm256_mul_ps(gk, _mm256_loadu_ps(l + k)), c));
        const auto right = tanh8(_mm256_mul_ps(_mm256_mul_ps(gk, _mm256_loadu_ps(r + k)), c));
        widenBlockAndLimit8<mode>(left, right, widths + k, width, dc, held, l + k, r + k);
    }
    keepWideLanes(held, m);
    gains = source;
    return k;
}

// caveRunWide and then outputPassWide at rest (one gain for every sample) over
// the same samples, in one loop of whole groups of eight: the Cave's
// saturation needs nothing from the DC blocker's recursion, so it fills the
// slots the recursion leaves idle. Each lane takes the same operations as the
// two passes one after the other; count is a multiple of eight.
template <WidthIs mode>
QUORVEL_WIDE inline void caveThenOutputWide(const CaveStep& cave, float* l, float* r, float gain, float scale,
                                            float width, const DcPowers& dc, DcMemories& m, int count) noexcept
{
    const auto d = _mm256_set1_ps(cave.decay), a = _mm256_set1_ps(cave.amount);
    const auto c = _mm256_set1_ps(scale), g = _mm256_set1_ps(gain);
    auto held = wideLanesOf(m);
    for (int k = 0; k + 8 <= count; k += 8)
    {
        const auto hA = _mm256_loadu_ps(cave.hearA + k), hB = _mm256_loadu_ps(cave.hearB + k);
        auto left = _mm256_loadu_ps(l + k), right = _mm256_loadu_ps(r + k);
        const auto wA = snapped8(tanh8(_mm256_add_ps(_mm256_mul_ps(hB, d), left)));
        const auto wB = snapped8(tanh8(_mm256_add_ps(_mm256_mul_ps(hA, d), right)));
        if (cave.send)
        {
            left = _mm256_add_ps(left, _mm256_mul_ps(hA, a));
            right = _mm256_add_ps(right, _mm256_mul_ps(hB, a));
        }
        _mm256_storeu_ps(cave.toA + k, wA);
        _mm256_storeu_ps(cave.toB + k, wB);
        const auto outLeft = tanh8(_mm256_mul_ps(_mm256_mul_ps(g, left), c));
        const auto outRight = tanh8(_mm256_mul_ps(_mm256_mul_ps(g, right), c));
        widenBlockAndLimit8<mode>(outLeft, outRight, nullptr, width, dc, held, l + k, r + k);
    }
    keepWideLanes(held, m);
}
#endif

#if QUORVEL_FAST_SSE2
// The pass's memories into lanes and back.
inline OutputLanes outputLanesOf(const DcMemories& m) noexcept
{
    const auto* v = m.values;
    return {_mm_load_ps(v),      _mm_load_ps(v + 4),  _mm_load_ps(v + 8),
            _mm_load_ps(v + 12), _mm_load_ps(v + 16), _mm_load_ps(v + 20)};
}

inline void outputMemoriesOf(const OutputLanes& lanes, DcMemories& m) noexcept
{
    auto* v = m.values;
    _mm_store_ps(v, lanes.lastL);
    _mm_store_ps(v + 4, lanes.lastR);
    _mm_store_ps(v + 8, lanes.stepL);
    _mm_store_ps(v + 12, lanes.stepR);
    _mm_store_ps(v + 16, lanes.yL);
    _mm_store_ps(v + 20, lanes.yR);
}
#endif

// The output stage over one run, in place: tanh(g * x * scale) on each side
// with each sample's g taken from `gains` in turn, the width stage, the DC
// blocker on the memories `m`, and the limit to ±1. Four (or eight) at a time
// from the run's start and the rest one at a time (the forms agree for finite
// input). One pass, so the blocker's recursion has the saturation beside it
// rather than a loop of its own.
template <WidthIs mode, typename Gains>
inline void outputPass(float* l, float* r, Gains& gains, float scale, const float* widths, float width,
                       const DcPowers& dc, DcMemories& m, int count) noexcept
{
    int k = 0;
#if QUORVEL_WIDE_LANES
    if (lanes::wide && count >= 8)
        k = outputPassWide<mode>(l, r, gains, scale, widths, width, dc, m, count);
#endif
#if QUORVEL_FAST_SSE2
    if (count - k >= 4)
    {
        auto lanes = outputLanesOf(m);
        const auto c = _mm_set1_ps(scale);
        for (; k + 4 <= count; k += 4)
        {
            const auto gk = gains.four(k);
            const auto left = fast::tanh4(_mm_mul_ps(_mm_mul_ps(gk, _mm_loadu_ps(l + k)), c));
            const auto right = fast::tanh4(_mm_mul_ps(_mm_mul_ps(gk, _mm_loadu_ps(r + k)), c));
            widenBlockAndLimit4<mode>(left, right, widths + k, width, dc, lanes, l + k, r + k);
        }
        outputMemoriesOf(lanes, m);
    }
#endif
    for (; k < count; ++k)
    {
        const auto gk = gains.one(k);
        auto outLeft = fast::tanh(gk * l[k] * scale), outRight = fast::tanh(gk * r[k] * scale);
        const auto w = mode == WidthIs::moving ? widths[k] : width;
        if (mode != WidthIs::one && w != 1.0f)
        {
            const auto mid = 0.5f * (outLeft + outRight);
            const auto side = 0.5f * (outLeft - outRight) * w;
            outLeft = mid + side;
            outRight = mid - side;
        }
        l[k] = std::clamp(dcStep(m, 0, outLeft, dc), -1.0f, 1.0f);
        r[k] = std::clamp(dcStep(m, 1, outRight, dc), -1.0f, 1.0f);
    }
}

// The output's low and high cuts, one pole each, over samples start .. start +
// count - 1 in place; low and high are the one-pole memories of each side.
// Both sides in one loop, so their two recursions overlap.
template <bool withLowCut, bool withHighCut>
void cutsSpan(float* left, float* right, int start, int count, float lowCoefficient, float highCoefficient, float& lowL,
              float& lowR, float& highL, float& highR) noexcept
{
    auto n = start;
#if QUORVEL_FAST_SSE2
    // Both sides as the two low lanes of one register, four samples
    // to a load: each lane the same operations as one side.
    if (count >= 4)
    {
        auto low = _mm_setr_ps(lowL, lowR, 0.0f, 0.0f), high = _mm_setr_ps(highL, highR, 0.0f, 0.0f);
        const auto lowC = _mm_set1_ps(lowCoefficient), highC = _mm_set1_ps(highCoefficient);
        const auto step = [&](__m128 x)
        {
            if (withLowCut)
            {
                low = _mm_add_ps(low, _mm_mul_ps(lowC, _mm_sub_ps(x, low)));
                x = _mm_sub_ps(x, low);
            }
            if (withHighCut)
            {
                high = _mm_add_ps(high, _mm_mul_ps(highC, _mm_sub_ps(x, high)));
                x = high;
            }
            return x;
        };
        for (; n + 4 <= start + count; n += 4)
        {
            const auto l = _mm_loadu_ps(left + n), r = _mm_loadu_ps(right + n);
            const auto early = _mm_unpacklo_ps(l, r), late = _mm_unpackhi_ps(l, r);
            const auto y0 = step(early);
            const auto y1 = step(_mm_movehl_ps(early, early));
            const auto y2 = step(late);
            const auto y3 = step(_mm_movehl_ps(late, late));
            const auto a = _mm_movelh_ps(y0, y1), b = _mm_movelh_ps(y2, y3); // L R L R
            _mm_storeu_ps(left + n, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            _mm_storeu_ps(right + n, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
        }
        lowL = _mm_cvtss_f32(low);
        lowR = _mm_cvtss_f32(_mm_shuffle_ps(low, low, _MM_SHUFFLE(1, 1, 1, 1)));
        highL = _mm_cvtss_f32(high);
        highR = _mm_cvtss_f32(_mm_shuffle_ps(high, high, _MM_SHUFFLE(1, 1, 1, 1)));
    }
#endif
    for (; n < start + count; ++n)
    {
        auto l = left[n], r = right[n];
        if (withLowCut)
        {
            lowL += lowCoefficient * (l - lowL);
            lowR += lowCoefficient * (r - lowR);
            l = l - lowL;
            r = r - lowR;
        }
        if (withHighCut)
        {
            highL += highCoefficient * (l - highL);
            highR += highCoefficient * (r - highR);
            l = highL;
            r = highR;
        }
        left[n] = l;
        right[n] = r;
    }
}
} // namespace quorvel::lanes
