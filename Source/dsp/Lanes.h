#pragma once

#include "FastMath.h"

// A wider path, four doubles to an instruction, compiled for AVX2 alone and
// taken only where the processor reports it.
#if QUORVEL_FAST_SSE2 && (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__)
#include <immintrin.h>
#define QUORVEL_WIDE_LANES 1
#define QUORVEL_WIDE __attribute__((target("avx2")))
#endif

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
} // namespace quorvel::lanes
