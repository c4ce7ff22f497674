#pragma once

#include "FastMath.h"
#include "Lanes.h"

namespace quorvel
{
// The voice drive: "Soft" tanh, "Hard" clip, "Fold" triangle fold; always within -1..1.
inline float applyDrive(float x, float drive, int mode) noexcept
{
    const auto z = (1.0f + 5.0f * drive) * x;
    switch (mode)
    {
        case 1: return z < -1.0f ? -1.0f : (z > 1.0f ? 1.0f : z);
        case 2: return fast::fold(z); // asin(sin(π z / 2)) · 2 / π
        default: return fast::tanh(z);
    }
}

#if QUORVEL_FAST_SSE2
// fast::tanh4 with its constants read whole from a table, for a loop that
// runs it often: the same clamp and the same operations in the same order.
// The table is written nowhere, but not const: a compiler that sees its values
// rebuilds each broadcast, two instructions a constant, where one load would do.
struct Tanh4Table
{
    alignas(16) float low[4], high[4], numerator[7][4], denominator[4][4];
};

inline Tanh4Table tanh4Table = []
{
    Tanh4Table t{};
    for (int l = 0; l < 4; ++l)
    {
        t.low[l] = -fast::tanhEdge;
        t.high[l] = fast::tanhEdge;
        for (int i = 0; i < 7; ++i)
            t.numerator[i][l] = fast::tanhNumerator[i];
        for (int i = 0; i < 4; ++i)
            t.denominator[i][l] = fast::tanhDenominator[i];
    }
    return t;
}();

inline __m128 tanh4FromTable(__m128 x) noexcept
{
    const auto& t = tanh4Table;
    const auto v = _mm_min_ps(_mm_max_ps(x, _mm_load_ps(t.low)), _mm_load_ps(t.high));
    const auto x2 = _mm_mul_ps(v, v);
    auto p = _mm_load_ps(t.numerator[0]);
    for (int i = 1; i < 7; ++i)
        p = _mm_add_ps(_mm_mul_ps(p, x2), _mm_load_ps(t.numerator[i]));
    auto q = _mm_load_ps(t.denominator[0]);
    for (int i = 1; i < 4; ++i)
        q = _mm_add_ps(_mm_mul_ps(q, x2), _mm_load_ps(t.denominator[i]));
    return _mm_div_ps(_mm_mul_ps(v, p), q);
}
#endif

// applyDrive over count samples (x with room for count rounded up to four),
// written so the soft and hard shapes run four samples to an instruction.
inline void applyDriveToAll(float* x, int count, float drive, int mode) noexcept
{
    const auto gain = 1.0f + 5.0f * drive;
    const auto padded = (count + 3) & ~3;
    switch (mode)
    {
        case 1:
            for (int i = 0; i < padded; ++i)
            {
                const auto z = gain * x[i];
                x[i] = z < -1.0f ? -1.0f : (z > 1.0f ? 1.0f : z);
            }
            break;
        case 2:
            for (int i = 0; i < count; ++i)
                x[i] = fast::fold(gain * x[i]);
            break;
        default:
#if QUORVEL_FAST_SSE2
            // Loaded once and stored once: four scalar stores read back as one
            // vector would wait for the stores to land.
            for (int i = 0; i < padded; i += 4)
                _mm_storeu_ps(x + i, tanh4FromTable(_mm_mul_ps(_mm_set1_ps(gain), _mm_loadu_ps(x + i))));
#else
            for (int i = 0; i < padded; i += 4)
            {
                for (int j = i; j < i + 4; ++j)
                    x[j] *= gain;
                fast::tanh4(x + i);
            }
#endif
            break;
    }
}

// The drive over length samples in place (x with room for length rounded up to four).
inline void driveRun(float* x, int length, float drive, int mode) noexcept
{
#if QUORVEL_FAST_SSE2
    if (mode == 2)
    {
        // fast::fold two samples at a time, its floor as a truncation that
        // matches fast::floor wherever it fits 32 bits.
        const auto gain = 1.0f + 5.0f * drive;
        const auto one = _mm_set1_pd(1.0), limit = _mm_set1_pd(1073741824.0);
        int n = 0;
        for (; n + 2 <= length; n += 2)
        {
            // Two samples in one load and one multiply: two stores read back
            // as one load would wait for both to land.
            const auto z = _mm_mul_ps(_mm_set1_ps(gain), _mm_loadl_pi(_mm_setzero_ps(), (const __m64*) (x + n)));
            auto t = _mm_add_pd(_mm_cvtps_pd(z), one);
            const auto q = _mm_mul_pd(t, _mm_set1_pd(0.25));
            const auto magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), q);
            if (_mm_movemask_pd(_mm_cmplt_pd(magnitude, limit)) != 3)
            {
                x[n] = fast::fold(gain * x[n]);
                x[n + 1] = fast::fold(gain * x[n + 1]);
                continue;
            }
            const auto whole = _mm_cvtepi32_pd(_mm_cvttpd_epi32(q));
            const auto below = lanes::select(_mm_cmpgt_pd(whole, q), _mm_sub_pd(whole, one), whole);
            t = _mm_sub_pd(t, _mm_mul_pd(_mm_set1_pd(4.0), below));
            const auto folded =
                lanes::select(_mm_cmple_pd(t, _mm_set1_pd(2.0)), _mm_sub_pd(t, one), _mm_sub_pd(_mm_set1_pd(3.0), t));
            _mm_storel_pi((__m64*) (x + n), _mm_cvtpd_ps(folded));
        }
        for (; n < length; ++n)
            x[n] = fast::fold(gain * x[n]);
        return;
    }
#endif
    applyDriveToAll(x, length, drive, mode);
}

} // namespace quorvel
