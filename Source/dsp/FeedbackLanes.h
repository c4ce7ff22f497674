#pragma once

// The two fed-back pairs of lines, echo and Cave room, over a span whose
// taps are read before any of its slots is written.

#include "ClassicWave.h"
#include "SpanLanes.h"

#include <cstddef>
#include <cstdint>

namespace quorvel::lanes
{
#if QUORVEL_WIDE_LANES
// echoMix over whole groups of eight, where the processor has AVX2; returns how many it did.
QUORVEL_WIDE inline int echoMixWide(float* writeL, float* writeR, const float* echoL, const float* echoR,
                                    float feedback, float amount, float* left, float* right, int count) noexcept
{
    const auto f = _mm256_set1_ps(feedback), g = _mm256_set1_ps(amount);
    int k = 0;
    for (; k + 8 <= count; k += 8)
    {
        const auto eL = _mm256_loadu_ps(echoL + k), eR = _mm256_loadu_ps(echoR + k);
        const auto l = _mm256_loadu_ps(left + k), r = _mm256_loadu_ps(right + k);
        _mm256_storeu_ps(writeL + k, snapped8(_mm256_add_ps(_mm256_mul_ps(eR, f), l)));
        _mm256_storeu_ps(writeR + k, snapped8(_mm256_add_ps(_mm256_mul_ps(eL, f), r)));
        _mm256_storeu_ps(left + k, _mm256_add_ps(l, _mm256_mul_ps(eL, g)));
        _mm256_storeu_ps(right + k, _mm256_add_ps(r, _mm256_mul_ps(eR, g)));
    }
    return k;
}
#endif

// The echo's run after its taps are known: writeL[k] = snapped(echoR[k] *
// feedback + left[k]) and writeR[k] = snapped(echoL[k] * feedback + right[k]),
// then left[k] += echoL[k] * amount and right[k] += echoR[k] * amount.
inline void echoMix(float* writeL, float* writeR, const float* echoL, const float* echoR, float feedback, float amount,
                    float* left, float* right, int count) noexcept
{
    int k = 0;
#if QUORVEL_WIDE_LANES
    if (lanes::wide)
        k = echoMixWide(writeL, writeR, echoL, echoR, feedback, amount, left, right, count);
#endif
#if QUORVEL_FAST_SSE2
    const auto f = _mm_set1_ps(feedback), g = _mm_set1_ps(amount);
    for (; k + 4 <= count; k += 4)
    {
        const auto eL = _mm_loadu_ps(echoL + k), eR = _mm_loadu_ps(echoR + k);
        const auto l = _mm_loadu_ps(left + k), r = _mm_loadu_ps(right + k);
        _mm_storeu_ps(writeL + k, snapped4(_mm_add_ps(_mm_mul_ps(eR, f), l)));
        _mm_storeu_ps(writeR + k, snapped4(_mm_add_ps(_mm_mul_ps(eL, f), r)));
        _mm_storeu_ps(left + k, _mm_add_ps(l, _mm_mul_ps(eL, g)));
        _mm_storeu_ps(right + k, _mm_add_ps(r, _mm_mul_ps(eR, g)));
    }
#endif
    for (; k < count; ++k)
    {
        const auto eL = echoL[k], eR = echoR[k];
        writeL[k] = snapped(eR * feedback + left[k]);
        writeR[k] = snapped(eL * feedback + right[k]);
        left[k] += eL * amount;
        right[k] += eR * amount;
    }
}

#if QUORVEL_WIDE_LANES
// caveRun over whole groups of eight; returns how many it did.
QUORVEL_WIDE inline int caveRunWide(float* toA, float* toB, const float* hearA, const float* hearB, float decay,
                                    bool send, float amount, float* left, float* right, int count) noexcept
{
    const auto d = _mm256_set1_ps(decay), g = _mm256_set1_ps(amount);
    int k = 0;
    for (; k + 8 <= count; k += 8)
    {
        const auto hA = _mm256_loadu_ps(hearA + k), hB = _mm256_loadu_ps(hearB + k);
        const auto l = _mm256_loadu_ps(left + k), r = _mm256_loadu_ps(right + k);
        const auto wA = snapped8(tanh8(_mm256_add_ps(_mm256_mul_ps(hB, d), l)));
        const auto wB = snapped8(tanh8(_mm256_add_ps(_mm256_mul_ps(hA, d), r)));
        if (send)
        {
            _mm256_storeu_ps(left + k, _mm256_add_ps(l, _mm256_mul_ps(hA, g)));
            _mm256_storeu_ps(right + k, _mm256_add_ps(r, _mm256_mul_ps(hB, g)));
        }
        _mm256_storeu_ps(toA + k, wA);
        _mm256_storeu_ps(toB + k, wB);
    }
    return k;
}
#endif

// What one Cave run writes and hears, for caveRun's arguments in one piece.
struct CaveStep
{
    float* toA;
    float* toB;
    const float* hearA;
    const float* hearB;
    float decay;
    bool send;
    float amount;
};

// One Cave run in place: toA[k] = snapped(tanh(hearB[k] * decay + left[k]))
// and toB[k] = snapped(tanh(hearA[k] * decay + right[k])), crosswise, then
// with `send` left[k] += hearA[k] * amount and right[k] += hearB[k] * amount.
// Each group of lanes reads all it needs before it writes, so the heard values
// may be the very slots written; eight or four at a time from the run's start
// and the rest one at a time (the forms agree for finite input).
inline void caveRun(float* toA, float* toB, const float* hearA, const float* hearB, float decay, bool send,
                    float amount, float* left, float* right, int count) noexcept
{
    int k = 0;
#if QUORVEL_WIDE_LANES
    if (lanes::wide)
        k = caveRunWide(toA, toB, hearA, hearB, decay, send, amount, left, right, count);
#endif
#if QUORVEL_FAST_SSE2
    const auto d = _mm_set1_ps(decay), g = _mm_set1_ps(amount);
    for (; k + 4 <= count; k += 4)
    {
        const auto hA = _mm_loadu_ps(hearA + k), hB = _mm_loadu_ps(hearB + k);
        const auto l = _mm_loadu_ps(left + k), r = _mm_loadu_ps(right + k);
        const auto wA = snapped4(fast::tanh4(_mm_add_ps(_mm_mul_ps(hB, d), l)));
        const auto wB = snapped4(fast::tanh4(_mm_add_ps(_mm_mul_ps(hA, d), r)));
        if (send)
        {
            _mm_storeu_ps(left + k, _mm_add_ps(l, _mm_mul_ps(hA, g)));
            _mm_storeu_ps(right + k, _mm_add_ps(r, _mm_mul_ps(hB, g)));
        }
        _mm_storeu_ps(toA + k, wA);
        _mm_storeu_ps(toB + k, wB);
    }
#endif
    for (; k < count; ++k)
    {
        const auto hA = hearA[k], hB = hearB[k];
        const auto wA = snapped(fast::tanh(hB * decay + left[k]));
        const auto wB = snapped(fast::tanh(hA * decay + right[k]));
        if (send)
        {
            left[k] += hA * amount;
            right[k] += hB * amount;
        }
        toA[k] = wA;
        toB[k] = wB;
    }
}

} // namespace quorvel::lanes
