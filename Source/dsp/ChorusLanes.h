#pragma once

// Where the chorus reads its two taps for each sample of a span.

#include "ClassicWave.h"
#include "SpanLanes.h"

#include <cstddef>
#include <cstdint>

namespace quorvel::lanes
{
// Where fractionalRead reads for one sample of the chorus, both sides.
struct ChorusTap
{
    std::int32_t left, nextLeft, right, nextRight;
    float fractionLeft, fractionRight;
};

// The chorus taps for writes at index + k: delays of (sin * depth + 0.014) and
// (sin a quarter turn on * depth + 0.017) seconds, each read as fractionalRead
// reads it, both sides as the two lanes of one register.
inline void chorusTaps(const double* phases, double depth, double sampleRate, std::size_t length, std::size_t index,
                       ChorusTap* taps, int count) noexcept
{
    int k = 0;
#if QUORVEL_FAST_SSE2
    const auto longest = _mm_set1_pd((double) (length - 1));
    const auto lengths = _mm_set1_pd((double) length);
    const auto zero = _mm_setzero_pd();
    const auto turn = _mm_setr_pd(0.0, 0.25);
    const auto base = _mm_setr_pd(0.014, 0.017);
    const auto d = _mm_set1_pd(depth), rate = _mm_set1_pd(sampleRate);
    const auto lastSlot = _mm_set1_epi32((int) length - 1);
    const auto slots = _mm_set1_epi32((int) length);
    const auto oneSlot = _mm_set1_epi32(1);
    // The write index as a double, stepped exactly: it stays a whole number far below 2^53.
    auto writeAt = _mm_set1_pd((double) index);
    for (; k < count; ++k)
    {
        // Phases stay within 0..1, where sinCycles2 is sinCycles.
        const auto phase = _mm_set1_pd(phases[k]);
        auto delay = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(sinCycles2(_mm_add_pd(phase, turn)), d), base), rate);
        // delay > 0 ? (delay < longest ? delay : longest) : 0
        delay = _mm_and_pd(_mm_cmpgt_pd(delay, zero), _mm_min_pd(delay, longest));
        auto pos = _mm_sub_pd(writeAt, delay);
        writeAt = _mm_add_pd(writeAt, _mm_set1_pd(1.0));
        pos = lanes::select(_mm_cmplt_pd(pos, zero), _mm_add_pd(pos, lengths), pos);
        // pos is within 0..length here, where floor is the truncation.
        const auto whole = _mm_cvttpd_epi32(pos);
        const auto fraction = _mm_cvtpd_ps(_mm_sub_pd(pos, _mm_cvtepi32_pd(whole)));
        auto i = _mm_sub_epi32(whole, _mm_and_si128(_mm_cmpgt_epi32(whole, lastSlot), slots));
        auto next = _mm_add_epi32(i, oneSlot);
        next = _mm_andnot_si128(_mm_cmpeq_epi32(next, slots), next);
        // [left, nextLeft, right, nextRight]
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&taps[k].left), _mm_unpacklo_epi32(i, next));
        _mm_storel_pi(reinterpret_cast<__m64*>(&taps[k].fractionLeft), fraction);
    }
#endif
    for (; k < count; ++k)
    {
        const auto at = index + (std::size_t) k;
        const auto one = [&](double delay, std::int32_t& slot, std::int32_t& next, float& fraction)
        {
            const auto spot = readSpotFor(length, at, delay);
            slot = (std::int32_t) spot.slot;
            next = (std::int32_t) spot.next;
            fraction = spot.fraction;
        };
        auto& t = taps[k];
        one((fast::sinCycles(phases[k] + 0.25) * depth + 0.017) * sampleRate, t.right, t.nextRight, t.fractionRight);
        one((fast::sinCycles(phases[k]) * depth + 0.014) * sampleRate, t.left, t.nextLeft, t.fractionLeft);
    }
}

#if QUORVEL_WIDE_LANES
// chorusTaps two samples at a time, both sides of both in one register of four
// doubles, where the processor has AVX2: lane by lane the same operations.
QUORVEL_WIDE inline void chorusTapsWide(const double* phases, double depth, double sampleRate, std::size_t length,
                                        std::size_t index, ChorusTap* taps, int count) noexcept
{
    int k = 0;
    const auto longest = _mm256_set1_pd((double) (length - 1));
    const auto lengths = _mm256_set1_pd((double) length);
    const auto zero = _mm256_setzero_pd();
    const auto turn = _mm256_setr_pd(0.0, 0.25, 0.0, 0.25);
    const auto base = _mm256_setr_pd(0.014, 0.017, 0.014, 0.017);
    const auto d = _mm256_set1_pd(depth), rate = _mm256_set1_pd(sampleRate);
    const auto lastSlot = _mm_set1_epi32((int) length - 1);
    const auto slots = _mm_set1_epi32((int) length);
    const auto oneSlot = _mm_set1_epi32(1);
    auto writeAt = _mm256_setr_pd((double) index, (double) index, (double) index + 1.0, (double) index + 1.0);
    for (; k + 2 <= count; k += 2)
    {
        const auto phase = _mm256_setr_pd(phases[k], phases[k], phases[k + 1], phases[k + 1]);
        auto delay = _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(sinCycles4(_mm256_add_pd(phase, turn)), d), base), rate);
        delay = _mm256_and_pd(_mm256_cmp_pd(delay, zero, _CMP_GT_OQ), _mm256_min_pd(delay, longest));
        auto pos = _mm256_sub_pd(writeAt, delay);
        writeAt = _mm256_add_pd(writeAt, _mm256_set1_pd(2.0));
        pos = _mm256_blendv_pd(pos, _mm256_add_pd(pos, lengths), _mm256_cmp_pd(pos, zero, _CMP_LT_OQ));
        const auto whole = _mm256_cvttpd_epi32(pos);
        const auto fraction = _mm256_cvtpd_ps(_mm256_sub_pd(pos, _mm256_cvtepi32_pd(whole)));
        const auto i = _mm_sub_epi32(whole, _mm_and_si128(_mm_cmpgt_epi32(whole, lastSlot), slots));
        auto next = _mm_add_epi32(i, oneSlot);
        next = _mm_andnot_si128(_mm_cmpeq_epi32(next, slots), next);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&taps[k].left), _mm_unpacklo_epi32(i, next));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&taps[k + 1].left), _mm_unpackhi_epi32(i, next));
        _mm_storel_pi(reinterpret_cast<__m64*>(&taps[k].fractionLeft), fraction);
        _mm_storeh_pi(reinterpret_cast<__m64*>(&taps[k + 1].fractionLeft), fraction);
    }
    if (k < count)
        chorusTaps(phases + k, depth, sampleRate, length, index + (std::size_t) k, taps + k, count - k);
}
#endif

} // namespace quorvel::lanes
