#pragma once

// The phaser's all-pass coefficients for a span, two sides to a sample.

#include "ClassicWave.h"
#include "SpanLanes.h"

#include <cstddef>
#include <cstdint>

namespace quorvel::lanes
{
#if QUORVEL_FAST_SSE2
// The phaser's all-pass coefficient for each phase, both sides as a pair of
// floats: the corner (sin * 400 + 450) * depth + 300 Hz, a quarter turn apart
// at 0.15, then a = (t - 1) / (t + 1) with t = tanPi(corner / rate). With the
// depth within 0..1 the corner stays within 0..0.48 of the rate, so h below is
// within 0..0.25 and h + 0.25 within 0.25..0.5, where sinCycles folds neither
// and the second to 0.5 - (h + 0.25).
inline void phaserCoefficients(const double* phases, double depth, double sampleRate, float* coefficients,
                               int count) noexcept
{
    const auto turn = _mm_setr_pd(0.0, 0.15);
    const auto rate = _mm_set1_pd(sampleRate), d = _mm_set1_pd(depth);
    const auto one = _mm_set1_pd(1.0), half = _mm_set1_pd(0.5), quarter = _mm_set1_pd(0.25);
    for (int k = 0; k < count; ++k)
    {
        const auto sine = sinCycles2(_mm_add_pd(_mm_set1_pd(phases[k]), turn));
        const auto fc = _mm_add_pd(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(sine, _mm_set1_pd(400.0)), _mm_set1_pd(450.0)), d),
                                   _mm_set1_pd(300.0));
        const auto h = _mm_mul_pd(half, _mm_div_pd(fc, rate));
        const auto t = _mm_div_pd(sinFolded2(h), sinFolded2(_mm_sub_pd(half, _mm_add_pd(h, quarter))));
        const auto a = _mm_cvtpd_ps(_mm_div_pd(_mm_sub_pd(t, one), _mm_add_pd(t, one)));
        _mm_storel_pi(reinterpret_cast<__m64*>(coefficients + 2 * k), a);
    }
}
#endif

#if QUORVEL_WIDE_LANES
// phaserCoefficients two samples to a register of four doubles, where the
// processor has AVX2: lane by lane the same operations.
QUORVEL_WIDE inline void phaserCoefficientsWide(const double* phases, double depth, double sampleRate,
                                                float* coefficients, int count) noexcept
{
    const auto turn = _mm256_setr_pd(0.0, 0.15, 0.0, 0.15);
    const auto rate = _mm256_set1_pd(sampleRate), d = _mm256_set1_pd(depth);
    const auto one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5), quarter = _mm256_set1_pd(0.25);
    int k = 0;
    for (; k + 2 <= count; k += 2)
    {
        const auto phase = _mm256_setr_pd(phases[k], phases[k], phases[k + 1], phases[k + 1]);
        const auto sine = sinCycles4(_mm256_add_pd(phase, turn));
        const auto fc = _mm256_add_pd(
            _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(sine, _mm256_set1_pd(400.0)), _mm256_set1_pd(450.0)), d),
            _mm256_set1_pd(300.0));
        const auto h = _mm256_mul_pd(half, _mm256_div_pd(fc, rate));
        const auto t = _mm256_div_pd(sinFolded4(h), sinFolded4(_mm256_sub_pd(half, _mm256_add_pd(h, quarter))));
        _mm_storeu_ps(coefficients + 2 * k,
                      _mm256_cvtpd_ps(_mm256_div_pd(_mm256_sub_pd(t, one), _mm256_add_pd(t, one))));
    }
    if (k < count)
        phaserCoefficients(phases + k, depth, sampleRate, coefficients + 2 * k, count - k);
}
#endif

#if QUORVEL_FAST_SSE2
// The phaser's four all-passes over samples start .. start + count - 1, both
// sides as the two low lanes of one register with the span's coefficients in
// pairs from coefficients[0]: each lane the same operations in the same order
// as one side. memory[side][stage] carries the all-passes from span to span.
inline void allPassSpan(const float* coefficients, float mix, float (&memory)[2][4], float* left, float* right,
                        int start, int count) noexcept
{
    const auto wet = _mm_set1_ps(mix), dry = _mm_set1_ps(1.0f - mix);
    __m128 z[4];
    for (int i = 0; i < 4; ++i)
        z[i] = _mm_setr_ps(memory[0][i], memory[1][i], 0.0f, 0.0f);
    for (int n = start; n < start + count; ++n)
    {
        const auto a =
            _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(coefficients + 2 * (n - start))));
        const auto channel = _mm_unpacklo_ps(_mm_load_ss(left + n), _mm_load_ss(right + n));
        auto x = channel;
        for (auto& stage : z)
        {
            const auto y = _mm_add_ps(_mm_mul_ps(a, x), stage);
            stage = _mm_sub_ps(x, _mm_mul_ps(a, y));
            x = y;
        }
        const auto out = _mm_add_ps(_mm_mul_ps(dry, channel), _mm_mul_ps(wet, x));
        _mm_store_ss(left + n, out);
        _mm_store_ss(right + n, _mm_shuffle_ps(out, out, _MM_SHUFFLE(1, 1, 1, 1)));
    }
    for (int i = 0; i < 4; ++i)
    {
        memory[0][i] = _mm_cvtss_f32(z[i]);
        memory[1][i] = _mm_cvtss_f32(_mm_shuffle_ps(z[i], z[i], _MM_SHUFFLE(1, 1, 1, 1)));
    }
}
#endif
} // namespace quorvel::lanes
