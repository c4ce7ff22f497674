#pragma once

// Pieces shared by the effects' span kernels: the silence floor and its tests,
// reads between two slots of a delay line, and the damping of a pair of taps.
// Each four- or eight-wide form does on every lane what the scalar form does.

#include "FastMath.h"
#include "Lanes.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace quorvel::lanes
{
// Work for stages that run a few steps apart, in stack-sized pieces.
constexpr int spanLength = 64;

// Recursive memories and fed-back line values below this are set to zero, so
// a tail reaches silence in a finite time instead of decaying (or stalling) just above it.
inline constexpr float silenceFloor = 1e-8f; // -160 dBFS

// A negative zero counts as zero. The bits of a whole chunk are OR-ed
// together, which vectorises, before the one test that may leave early.
inline bool anyNonZero(const float* values, int count) noexcept
{
    for (int start = 0; start < count; start += spanLength)
    {
        const auto end = std::min(count, start + spanLength);
        std::uint32_t bits = 0;
        for (int i = start; i < end; ++i)
        {
            std::uint32_t u;
            std::memcpy(&u, values + i, sizeof u);
            bits |= u << 1;
        }
        if (bits != 0)
            return true;
    }
    return false;
}

// Values written into a fed-back line are tested as they go in: a line's
// write is not on the next sample's critical path, so a compare and a mask cost little.
inline float snapped(float x) noexcept { return std::abs(x) < silenceFloor ? 0.0f : x; }

// Four-wide forms of the per-sample steps, each the same operations in the same
// order on every lane as the scalar step gives.
#if QUORVEL_FAST_SSE2
inline __m128 snapped4(__m128 x) noexcept
{
    const auto magnitude = _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
    return _mm_andnot_ps(_mm_cmplt_ps(magnitude, _mm_set1_ps(silenceFloor)), x);
}

// The highest lane set in a compare mask, or -1.
inline int lastLane(__m128 mask) noexcept
{
    const auto bits = _mm_movemask_ps(mask);
    return bits == 0 ? -1 : 31 - __builtin_clz((unsigned) bits);
}
#endif

#if QUORVEL_WIDE_LANES
// snapped4 eight floats wide, where the processor has AVX2.
QUORVEL_WIDE inline __m256 snapped8(__m256 x) noexcept
{
    const auto magnitude = _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
    return _mm256_andnot_ps(_mm256_cmp_ps(magnitude, _mm256_set1_ps(silenceFloor), _CMP_LT_OQ), x);
}

#endif

#if QUORVEL_WIDE_LANES
// fast::tanh4 eight floats wide, where the processor has AVX2: lane by lane
// the same clamp and the same operations in the same order.
QUORVEL_WIDE inline __m256 tanhStep8(__m256 acc, __m256 x2, float c) noexcept
{
    return _mm256_add_ps(_mm256_mul_ps(acc, x2), _mm256_set1_ps(c));
}

QUORVEL_WIDE inline __m256 tanh8(__m256 x) noexcept
{
    const auto edge = _mm256_set1_ps(fast::tanhEdge);
    const auto v = _mm256_min_ps(_mm256_max_ps(x, _mm256_sub_ps(_mm256_setzero_ps(), edge)), edge);
    const auto x2 = _mm256_mul_ps(v, v);
    auto p = _mm256_set1_ps(fast::tanhNumerator[0]);
    for (int i = 1; i < 7; ++i)
        p = tanhStep8(p, x2, fast::tanhNumerator[i]);
    auto q = _mm256_set1_ps(fast::tanhDenominator[0]);
    for (int i = 1; i < 4; ++i)
        q = tanhStep8(q, x2, fast::tanhDenominator[i]);
    return _mm256_div_ps(_mm256_mul_ps(v, p), q);
}

#endif

// The last k where a[k] or b[k] is not zero (a negative zero counting as
// zero), or -1; from the end, so a sounding run is found at once.
inline int lastNonZero(const float* a, const float* b, int count) noexcept
{
    auto k = count;
#if QUORVEL_FAST_SSE2
    // k is never negative here, so a mask does what a signed remainder would.
    while ((k & 3) != 0)
    {
        --k;
        if (a[k] != 0.0f || b[k] != 0.0f)
            return k;
    }
    const auto zero = _mm_setzero_ps();
    while (k > 0)
    {
        k -= 4;
        const auto lane =
            lastLane(_mm_or_ps(_mm_cmpneq_ps(_mm_loadu_ps(a + k), zero), _mm_cmpneq_ps(_mm_loadu_ps(b + k), zero)));
        if (lane >= 0)
            return k + lane;
    }
#else
    while (k > 0)
    {
        --k;
        if (a[k] != 0.0f || b[k] != 0.0f)
            return k;
    }
#endif
    return -1;
}

// Both sides of a run into their lines. A short run is the usual case, where
// a library copy's call and set-up cost more than the copy itself.
inline void copyPair(const float* a, const float* b, float* toA, float* toB, int count) noexcept
{
    int k = 0;
#if QUORVEL_FAST_SSE2
    for (; k + 4 <= count; k += 4)
    {
        _mm_storeu_ps(toA + k, _mm_loadu_ps(a + k));
        _mm_storeu_ps(toB + k, _mm_loadu_ps(b + k));
    }
#endif
    for (; k < count; ++k)
    {
        toA[k] = a[k];
        toB[k] = b[k];
    }
}

// Where a read `delay` samples back from writeIndex falls: the slot, the one
// after it and the fraction between. The delay is held inside the line, so
// one wrap of the position is enough.
struct ReadSpot
{
    std::size_t slot, next;
    float fraction;
};

inline ReadSpot readSpotFor(std::size_t length, std::size_t writeIndex, double delay) noexcept
{
    const auto longest = (double) (length - 1);
    delay = delay > 0.0 ? (delay < longest ? delay : longest) : 0.0;
    auto pos = (double) writeIndex - delay;
    if (pos < 0.0)
        pos += (double) length;
    const auto whole = fast::floor(pos);
    auto i = (std::size_t) whole;
    if (i >= length)
        i -= length;
    return {i, i + 1 == length ? 0 : i + 1, (float) (pos - whole)};
}

// Linear interpolation between the two samples around `delay` samples back.
inline float fractionalRead(const float* line, std::size_t length, std::size_t writeIndex, double delay) noexcept
{
    const auto spot = readSpotFor(length, writeIndex, delay);
    return line[spot.slot] + spot.fraction * (line[spot.next] - line[spot.slot]);
}

// Both damping memories over a span, and where the span's heard values are:
// the raw reads when the damping is off, else the memories after each step,
// written to tapA and tapB.
inline std::pair<const float*, const float*> dampSpan(float& dampA, float& dampB, const float* a, const float* b,
                                                      float keep, bool raw, float* tapA, float* tapB,
                                                      int count) noexcept
{
    if (raw)
    {
        // With keep exactly 1, memory += in - memory leaves the memory at the
        // input up to the sum's rounding: it takes the span's last inputs.
        if (count > 0)
        {
            dampA = a[count - 1];
            dampB = b[count - 1];
        }
        return {a, b};
    }
    for (int k = 0; k < count; ++k)
    {
        dampA += (a[k] - dampA) * keep;
        dampB += (b[k] - dampB) * keep;
        tapA[k] = dampA;
        tapB[k] = dampB;
    }
    return {tapA, tapB};
}

} // namespace quorvel::lanes
