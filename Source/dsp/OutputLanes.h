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

#if QUORVEL_FAST_SSE2
// The output pass's memories in lanes: each side's last sample after the
// width stage, and the DC blocker's outputs as [L R] in the low two lanes.
struct OutputLanes
{
    __m128 lastL, lastR, y;
};

// Width, the DC blocker (y = step + dc * y on each side's step from its
// previous sample) and the limit to ±1 for four saturated samples of each
// side, stored to l and r. The recursion takes one multiply and one add a
// sample; the rest of the pass does not wait on it.
template <WidthIs mode>
inline __attribute__((always_inline)) void widenBlockAndLimit4(__m128 outLeft, __m128 outRight, const float* widths,
                                                               float width, float dc, OutputLanes& lanes, float* l,
                                                               float* r) noexcept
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
    // [p3 c0 c1 c2]: the previous sample of each lane.
    const auto before = [](__m128 previous, __m128 current)
    {
        const auto t = _mm_shuffle_ps(previous, current, _MM_SHUFFLE(0, 0, 3, 3));
        return _mm_shuffle_ps(t, current, _MM_SHUFFLE(2, 1, 2, 0));
    };
    const auto stepL = _mm_sub_ps(outLeft, before(lanes.lastL, outLeft));
    const auto stepR = _mm_sub_ps(outRight, before(lanes.lastR, outRight));
    lanes.lastL = outLeft;
    lanes.lastR = outRight;
    // L R pairs, one sample to a recursion step in the low two lanes.
    const auto d = _mm_set1_ps(dc);
    const auto early = _mm_unpacklo_ps(stepL, stepR), late = _mm_unpackhi_ps(stepL, stepR);
    const auto y0 = _mm_add_ps(early, _mm_mul_ps(d, lanes.y));
    const auto y1 = _mm_add_ps(_mm_movehl_ps(early, early), _mm_mul_ps(d, y0));
    const auto y2 = _mm_add_ps(late, _mm_mul_ps(d, y1));
    lanes.y = _mm_add_ps(_mm_movehl_ps(late, late), _mm_mul_ps(d, y2));
    const auto a = _mm_movelh_ps(y0, y1), b = _mm_movelh_ps(y2, lanes.y);
    // max(lo, min(hi, y)) is std::clamp lane by lane, a NaN included.
    const auto lo = _mm_set1_ps(-1.0f), hi = _mm_set1_ps(1.0f);
    _mm_storeu_ps(l, _mm_max_ps(lo, _mm_min_ps(hi, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)))));
    _mm_storeu_ps(r, _mm_max_ps(lo, _mm_min_ps(hi, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)))));
}
#endif

#if QUORVEL_WIDE_LANES
// outputPass over whole groups of eight, where the processor has AVX2: the
// saturation eight wide, the rest as two groups of four. Returns how many it did.
template <WidthIs mode, typename Gains>
QUORVEL_WIDE inline int outputPassWide(float* l, float* r, Gains& gains, float scale, const float* widths, float width,
                                       float dc, OutputLanes& lanes, int count) noexcept
{
    const auto c = _mm256_set1_ps(scale);
    // The memories in registers for the loop: through the caller's struct the
    // blocker's recursion would wait on a store and a reload every four samples.
    auto held = lanes;
    auto source = gains;
    int k = 0;
    for (; k + 8 <= count; k += 8)
    {
        const auto gk = source.eight(k);
        const auto left = tanh8(_mm256_mul_ps(_mm256_mul_ps(gk, _mm256_loadu_ps(l + k)), c));
        const auto right = tanh8(_mm256_mul_ps(_mm256_mul_ps(gk, _mm256_loadu_ps(r + k)), c));
        widenBlockAndLimit4<mode>(_mm256_castps256_ps128(left), _mm256_castps256_ps128(right), widths + k, width, dc,
                                  held, l + k, r + k);
        widenBlockAndLimit4<mode>(_mm256_extractf128_ps(left, 1), _mm256_extractf128_ps(right, 1), widths + k + 4,
                                  width, dc, held, l + k + 4, r + k + 4);
    }
    lanes = held;
    gains = source;
    return k;
}
#endif

#if QUORVEL_WIDE_LANES
// caveRunWide and then outputPassWide at rest (one gain for every sample) over
// the same samples, in one loop of whole groups of eight: the Cave's
// saturation needs nothing from the DC blocker's recursion, so it fills the
// slots the recursion leaves idle. Each lane takes the same operations as the
// two passes one after the other; count is a multiple of eight.
template <WidthIs mode>
QUORVEL_WIDE inline void caveThenOutputWide(const CaveStep& cave, float* l, float* r, float gain, float scale,
                                            float width, float dc, OutputLanes& lanes, int count) noexcept
{
    const auto d = _mm256_set1_ps(cave.decay), a = _mm256_set1_ps(cave.amount);
    const auto c = _mm256_set1_ps(scale), g = _mm256_set1_ps(gain);
    auto held = lanes;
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
        widenBlockAndLimit4<mode>(_mm256_castps256_ps128(outLeft), _mm256_castps256_ps128(outRight), nullptr, width, dc,
                                  held, l + k, r + k);
        widenBlockAndLimit4<mode>(_mm256_extractf128_ps(outLeft, 1), _mm256_extractf128_ps(outRight, 1), nullptr, width,
                                  dc, held, l + k + 4, r + k + 4);
    }
    lanes = held;
}
#endif

#if QUORVEL_FAST_SSE2
// The pass's memories into lanes and back.
inline OutputLanes outputLanesOf(float inL, float inR, float outL, float outR) noexcept
{
    return {_mm_set1_ps(inL), _mm_set1_ps(inR), _mm_setr_ps(outL, outR, 0.0f, 0.0f)};
}

inline void outputMemoriesOf(const OutputLanes& lanes, float& inL, float& inR, float& outL, float& outR) noexcept
{
    inL = _mm_cvtss_f32(_mm_shuffle_ps(lanes.lastL, lanes.lastL, _MM_SHUFFLE(3, 3, 3, 3)));
    inR = _mm_cvtss_f32(_mm_shuffle_ps(lanes.lastR, lanes.lastR, _MM_SHUFFLE(3, 3, 3, 3)));
    outL = _mm_cvtss_f32(lanes.y);
    outR = _mm_cvtss_f32(_mm_shuffle_ps(lanes.y, lanes.y, _MM_SHUFFLE(1, 1, 1, 1)));
}
#endif

// The output stage over one run, in place: tanh(g * x * scale) on each side
// with each sample's g taken from `gains` in turn, the width stage, the DC
// blocker with `inL`, `inR`, `outL`, `outR` as its memories, and the limit to
// ±1. Four (or eight) at a time from the run's start and the rest one at a
// time (the forms agree for finite input). One pass, so the blocker's
// recursion has the saturation beside it rather than a loop of its own.
template <WidthIs mode, typename Gains>
inline void outputPass(float* l, float* r, Gains& gains, float scale, const float* widths, float width, float dc,
                       float& inL, float& inR, float& outL, float& outR, int count) noexcept
{
    int k = 0;
#if QUORVEL_FAST_SSE2
    if (count >= 4)
    {
        auto lanes = outputLanesOf(inL, inR, outL, outR);
#if QUORVEL_WIDE_LANES
        if (lanes::wide)
            k = outputPassWide<mode>(l, r, gains, scale, widths, width, dc, lanes, count);
#endif
        const auto c = _mm_set1_ps(scale);
        for (; k + 4 <= count; k += 4)
        {
            const auto gk = gains.four(k);
            const auto left = fast::tanh4(_mm_mul_ps(_mm_mul_ps(gk, _mm_loadu_ps(l + k)), c));
            const auto right = fast::tanh4(_mm_mul_ps(_mm_mul_ps(gk, _mm_loadu_ps(r + k)), c));
            widenBlockAndLimit4<mode>(left, right, widths + k, width, dc, lanes, l + k, r + k);
        }
        outputMemoriesOf(lanes, inL, inR, outL, outR);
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
        outL = (outLeft - inL) + dc * outL;
        outR = (outRight - inR) + dc * outR;
        inL = outLeft;
        inR = outRight;
        l[k] = std::clamp(outL, -1.0f, 1.0f);
        r[k] = std::clamp(outR, -1.0f, 1.0f);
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
