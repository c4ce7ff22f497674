#pragma once

#include "FastMath.h"

// Small helpers for code written two doubles or four floats to an instruction.
namespace quorvel::lanes
{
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
