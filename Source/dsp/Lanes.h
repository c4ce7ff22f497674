#pragma once

#include "FastMath.h"
#include "Simd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// A wider path, four doubles to an instruction, compiled for AVX2 alone and
// taken only where the processor reports it: Simd.h says where it exists.

// Small helpers for code written two doubles or four floats to an instruction.
namespace quorvel::lanes
{
#if QUORVEL_WIDE_LANES
// Found once when the library loads, so no audio-thread call asks.
extern const bool wide;
#endif

// A double's sign and exponent bits: equal for two positive values in one binade.
inline uint64_t exponentBits(double x) noexcept
{
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits >> 52;
}

// Index of the lowest set bit of a mask; bits is never zero.
inline int lowestBit(uint64_t bits) noexcept
{
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctzll(bits);
#else
    int n = 0;
    for (; (bits & 1u) == 0; bits >>= 1)
        ++n;
    return n;
#endif
}

// Whether a phase stepped by step, at first after one step and at last
// after the stretch's, stays above 0 and below 1 within one binade:
// steadyPhases' test.
inline bool steadyStretch(double step, double first, double last) noexcept
{
    return step >= 0.0 && first > 0.0 && last < 1.0 && exponentBits(first) == exponentBits(last);
}

// An oscillator's phase, within 0..1 and stepped by step as fast::wrapStep
// steps it, over a stretch of count steps (3 to 64): out[k] gets its value
// after k steps for k = 0..filled (filled >= count; out[0] is start). True
// where none of the first count steps reaches 1 and, from the first on, they
// stay in one binade: then, by the rule stepClock (engine/ClockSteps.h)
// follows, each value is the second's plus a whole number of one increment,
// exact, with no chain of sums, and out[0..count] are the values one step at
// a time gives. False otherwise, and then out is to be filled one step at a
// time. Those past count are the same rule's and need not be the steps'.
inline bool steadyPhases(double start, double step, int count, int filled, double* out) noexcept
{
    const auto first = start + step, second = first + step;
    const auto increment = (second + step) - second;
    out[0] = start;
    out[1] = first;
    for (int k = 2; k <= filled; ++k)
        out[k] = second + (double) (k - 2) * increment;
    return count >= 3 && steadyStretch(step, first, second + (double) (count - 2) * increment);
}

#if QUORVEL_FAST_SSE2
inline __m128d select(__m128d mask, __m128d yes, __m128d no) noexcept
{
    return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
}

inline __m128 lowAndHigh(__m128d low, __m128d high) noexcept
{
    return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
}

#endif

// The largest magnitude of two signals; a NaN sample is passed over.
inline float peakOf(const float* left, const float* right, int length) noexcept
{
    float peak = 0.0f;
    int n = 0;
#if QUORVEL_FAST_SSE2
    const auto magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    auto peaks = _mm_setzero_ps();
    for (; n + 4 <= length; n += 4)
    {
        // max_ps keeps its second operand when the first is NaN.
        peaks = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(left + n), magnitude), peaks);
        peaks = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(right + n), magnitude), peaks);
    }
    float four[4];
    _mm_storeu_ps(four, peaks);
    peak = std::max(std::max(four[0], four[1]), std::max(four[2], four[3]));
#endif
    for (; n < length; ++n)
        peak = std::max(peak, std::max(std::abs(left[n]), std::abs(right[n])));
    return peak;
}

#if QUORVEL_WIDE_LANES
// One sample's step of every lane, as fast::wrapStep steps one phase: x +
// increment, less 1 from 1 up. The wrap (rare) is taken only when some lane
// has one, so the chains wait on nothing but their sums.
QUORVEL_WIDE inline void wrapSteps(__m256d& x, __m256d& y, __m256d dx, __m256d dy) noexcept
{
    const auto one = _mm256_set1_pd(1.0);
    x = _mm256_add_pd(x, dx);
    y = _mm256_add_pd(y, dy);
    const auto wx = _mm256_cmp_pd(x, one, _CMP_GE_OQ), wy = _mm256_cmp_pd(y, one, _CMP_GE_OQ);
    if (__builtin_expect(_mm256_movemask_pd(_mm256_or_pd(wx, wy)) != 0, 0))
    {
        x = _mm256_sub_pd(x, _mm256_and_pd(wx, one));
        y = _mm256_sub_pd(y, _mm256_and_pd(wy, one));
    }
}

QUORVEL_WIDE inline void storeRun(double* to, __m256d run, const __m256i* inside) noexcept
{
    if (inside != nullptr)
        _mm256_maskstore_pd(to, *inside, run);
    else
        _mm256_storeu_pd(to, run);
}

// Four samples of four lanes turned into each lane's run of four, stored
// whole, or only the samples in inside's lanes where it is given.
template <int copies>
QUORVEL_WIDE inline void storeRuns(__m256d r0, __m256d r1, __m256d r2, __m256d r3, double* out, int stride,
                                   const __m256i* inside = nullptr) noexcept
{
    const auto t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    const auto t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
    storeRun(out, _mm256_permute2f128_pd(t0, t2, 0x20), inside);
    if (copies > 1)
        storeRun(out + stride, _mm256_permute2f128_pd(t1, t3, 0x20), inside);
    if (copies > 2)
        storeRun(out + 2 * stride, _mm256_permute2f128_pd(t0, t2, 0x31), inside);
    if (copies > 3)
        storeRun(out + 3 * stride, _mm256_permute2f128_pd(t1, t3, 0x31), inside);
}

// Samples 0 .. 4 × fours - 1 of one phase's steady stretch four to a
// register: the start and the first step's value from head's low and high
// lanes, then second plus k - 2 increments for sample k.
template <int fours>
QUORVEL_WIDE inline void steadyFours(__m128d head, __m256d second, __m256d increment, __m256d* r) noexcept
{
    for (int j = 0; j < fours; ++j)
    {
        const auto k = (double) (4 * j);
        r[j] = _mm256_add_pd(second, _mm256_mul_pd(_mm256_setr_pd(k - 2.0, k - 1.0, k, k + 1.0), increment));
    }
    r[0] = _mm256_blend_pd(r[0], _mm256_castpd128_pd256(head), 0x3);
}

// The phases of up to four copies of two oscillators over a stretch, one
// copy to a lane, each stepped as fast::wrapStep steps it. Phase n of copy i
// goes to out[i * stride + n], in runs of four stored whole, as the wave
// kernels load them. The chains of sums stay: with up to eight phases, most
// stretches have one crossing a power of two, where steadyPhases fails.
template <int copies>
QUORVEL_WIDE inline void stepPhasesWide(double* first, const double* firstStep, double* second,
                                        const double* secondStep, int length, double* firstOut, double* secondOut,
                                        int stride) noexcept
{
    static_assert(copies >= 1 && copies <= 4, "one copy to a lane");
    // The copies' lanes read and written in one masked move each: values put
    // together in memory a word at a time would wait to be read whole.
    const auto used = _mm256_cmpgt_epi64(_mm256_set1_epi64x(copies), _mm256_setr_epi64x(0, 1, 2, 3));
    auto x = _mm256_maskload_pd(first, used), y = _mm256_maskload_pd(second, used); // idle lanes stay at 0
    const auto dx = _mm256_maskload_pd(firstStep, used), dy = _mm256_maskload_pd(secondStep, used);
    // The four steps are written out here and in the tail: as a loop over
    // arrays, the compiler keeps the phases in memory rather than registers.
    int n = 0;
    for (; n + 4 <= length; n += 4)
    {
        const auto x0 = x, y0 = y;
        wrapSteps(x, y, dx, dy);
        const auto x1 = x, y1 = y;
        wrapSteps(x, y, dx, dy);
        const auto x2 = x, y2 = y;
        wrapSteps(x, y, dx, dy);
        const auto x3 = x, y3 = y;
        wrapSteps(x, y, dx, dy);
        storeRuns<copies>(x0, x1, x2, x3, firstOut + n, stride);
        storeRuns<copies>(y0, y1, y2, y3, secondOut + n, stride);
    }
    if (n < length)
    {
        // The tail as one more run of four, its steps past the end taken but
        // neither stored nor kept: the phases stand where the last sample
        // inside left them.
        const auto count = length - n; // 1 to 3
        const auto x0 = x, y0 = y;
        wrapSteps(x, y, dx, dy);
        const auto x1 = x, y1 = y;
        wrapSteps(x, y, dx, dy);
        const auto x2 = x, y2 = y;
        wrapSteps(x, y, dx, dy);
        const auto inside = _mm256_cmpgt_epi64(_mm256_set1_epi64x(count), _mm256_setr_epi64x(0, 1, 2, 3));
        storeRuns<copies>(x0, x1, x2, x, firstOut + n, stride, &inside);
        storeRuns<copies>(y0, y1, y2, y, secondOut + n, stride, &inside);
        // Where count steps left them, picked without a branch.
        const auto two = _mm256_castsi256_pd(_mm256_set1_epi64x(count >= 2 ? -1 : 0));
        const auto three = _mm256_castsi256_pd(_mm256_set1_epi64x(count >= 3 ? -1 : 0));
        x = _mm256_blendv_pd(_mm256_blendv_pd(x1, x2, two), x, three);
        y = _mm256_blendv_pd(_mm256_blendv_pd(y1, y2, two), y, three);
    }
    _mm256_maskstore_pd(first, used, x);
    _mm256_maskstore_pd(second, used, y);
}
#endif
} // namespace quorvel::lanes
