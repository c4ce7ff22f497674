#pragma once

#include "FastMath.h"
#include "Simd.h"

#include <algorithm>
#include <cmath>

// A wider path, four doubles to an instruction, compiled for AVX2 alone and
// taken only where the processor reports it: Simd.h says where it exists.

// Small helpers for code written two doubles or four floats to an instruction.
namespace quorvel::lanes
{
#if QUORVEL_WIDE_LANES
// Found once when the library loads, so no audio-thread call asks.
extern const bool wide;
#endif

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
} // namespace quorvel::lanes
