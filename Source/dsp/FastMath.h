#pragma once

#include "Simd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quorvel
{
inline constexpr double twoPi = 6.283185307179586476925286766559;
} // namespace quorvel

// Cheaper stand-ins for the library functions on the per-sample paths. Each
// one keeps its absolute error below 1e-6 over the inputs it sees here (the
// tests sweep them); none is used where a coefficient is computed rarely.
namespace quorvel::fast
{
// floor for |x| below 2^62, without a library call on baseline x86-64.
inline double floor(double x) noexcept
{
    const auto i = (double) (int64_t) x;
    return i > x ? i - 1.0 : i;
}

// The fractional part x - floor(x), 0 <= result < 1. Phases are almost always
// within one cycle of 0..1, where one compare replaces the floor exactly.
inline double frac(double x) noexcept
{
    if (x >= 1.0)
        return x < 2.0 ? x - 1.0 : x - floor(x);
    if (x < 0.0)
        return x >= -1.0 ? x + 1.0 : x - floor(x);
    return x;
}

// frac for a phase in 0..1 plus an increment in 0..1, the only case the
// oscillators' phase steps produce: then one compare is the whole of frac.
// The wrap is rare (once a cycle), so the step that does not wrap is laid out
// as the straight path: a loop of several phases then takes no branch.
inline double wrapStep(double x) noexcept
{
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_expect(x >= 1.0, 0) ? x - 1.0 : x;
#else
    return x >= 1.0 ? x - 1.0 : x;
#endif
}

// The odd Taylor terms of sin up to the 11th power, which every width of
// sinCycles evaluates in the same order.
inline constexpr double sinTerms[6]{1.0, -1.0 / 6.0, 1.0 / 120.0, -1.0 / 5040.0, 1.0 / 362880.0, -1.0 / 39916800.0};

// sin(2π·cycles) for any finite cycles. Folded to a quarter wave, then an
// odd Taylor polynomial to the 11th power: error below 6e-8.
inline double sinCycles(double cycles) noexcept
{
    auto x = cycles; // brought to -0.5 .. 0.5, as x - floor(x + 0.5)
    if (x >= 0.5)
        x = x < 1.5 ? x - 1.0 : x - floor(x + 0.5);
    else if (x < -0.5)
        x = x >= -1.5 ? x + 1.0 : x - floor(x + 0.5);
    if (x > 0.25)
        x = 0.5 - x;
    else if (x < -0.25)
        x = -0.5 - x;
    const auto t = x * twoPi; // -π/2 .. π/2
    const auto t2 = t * t;
    const auto* c = sinTerms;
    return t * (c[0] + t2 * (c[1] + t2 * (c[2] + t2 * (c[3] + t2 * (c[4] + t2 * c[5])))));
}

// The odd terms, lowest power first, of a fit of sin(2π·x) over the quarter
// wave |x| <= 0.25: 3.4e-9 from the sine before rounding, well below a
// float's step, so five terms in float do where the double series needs six.
inline constexpr float sinPhaseTerms[5]{6.28318501f, -41.3416557f, 81.6010056f, -76.5497818f, 39.536705f};

// sin(2π·phase) as a float, for a phase within 0..1 (as the oscillators keep
// them), worked out in float: folded to a quarter wave, then the fit above in
// two halves side by side, so its chain of roundings is short (each wave
// waits on it). Error below 3e-7, most of it the phase's rounding to a float.
inline float sinPhase(double phase) noexcept
{
    // Onto -0.25 .. 0.25 by one of three exact steps, each worked out from
    // the phase itself so none waits for another.
    auto x = (float) phase;
    x = x <= 0.25f ? x : (x < 0.75f ? 0.5f - x : x - 1.0f);
    const auto* c = sinPhaseTerms;
    const auto x2 = x * x, x4 = x2 * x2;
    const auto low = c[0] + c[1] * x2;
    const auto high = (c[2] + c[3] * x2) + c[4] * x4;
    return x * (low + x4 * high);
}

// 2^y for |y| below about 1000. Rounded split and a 7th-power Taylor series
// on -0.5..0.5: relative error below 1e-8.
inline double exp2(double y) noexcept
{
    const auto whole = floor(y + 0.5);
    const auto f = (y - whole) * 0.69314718055994530942; // ln 2
    const auto p =
        1.0 +
        f * (1.0 + f * (0.5 + f * (1.0 / 6.0 + f * (1.0 / 24.0 + f * (1.0 / 120.0 + f * (1.0 / 720.0 + f / 5040.0))))));
    const auto bits = (uint64_t) ((int64_t) whole + 1023) << 52;
    double scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return p * scale;
}

// tanh as an odd rational fit, degree 13 over degree 6 in x, on ±7.9 where
// tanh is within 3e-7 of ±1 at the edges: error below 4e-7 everywhere, and no
// library call or exponent, so the compiler can keep it in registers.
// The fit's clamp and coefficients, highest power of x² first; every width
// evaluates them in this order.
inline constexpr float tanhEdge = 7.99881172180175781f;
inline constexpr float tanhNumerator[7]{-2.76076847742355e-16f, 2.00018790482477e-13f, -8.60467152213735e-11f,
                                        5.12229709037114e-08f,  1.48572235717979e-05f, 6.37261928875436e-04f,
                                        4.89352455891786e-03f};
inline constexpr float tanhDenominator[4]{1.19825839466702e-06f, 1.18534705686654e-04f, 2.26843463243900e-03f,
                                          4.89352518554385e-03f};

inline float tanh(float x) noexcept
{
    x = std::min(std::max(x, -tanhEdge), tanhEdge); // the same clamp, as minss and maxss
    const auto x2 = x * x;
    auto p = tanhNumerator[0];
    for (int i = 1; i < 7; ++i)
        p = p * x2 + tanhNumerator[i];
    auto q = tanhDenominator[0];
    for (int i = 1; i < 4; ++i)
        q = q * x2 + tanhDenominator[i];
    return x * p / q;
}

#if QUORVEL_FAST_SSE2
// tanh of four floats in a register, each exactly as tanh above gives it for
// finite input: the same clamp and the same operations in the same order.
inline __m128 tanh4(__m128 x) noexcept
{
    const auto edge = _mm_set1_ps(tanhEdge);
    const auto v = _mm_min_ps(_mm_max_ps(x, _mm_sub_ps(_mm_setzero_ps(), edge)), edge);
    const auto x2 = _mm_mul_ps(v, v);
    const auto step = [&](__m128 acc, float c) { return _mm_add_ps(_mm_mul_ps(acc, x2), _mm_set1_ps(c)); };
    auto p = _mm_set1_ps(tanhNumerator[0]);
    for (int i = 1; i < 7; ++i)
        p = step(p, tanhNumerator[i]);
    auto q = _mm_set1_ps(tanhDenominator[0]);
    for (int i = 1; i < 4; ++i)
        q = step(q, tanhDenominator[i]);
    return _mm_div_ps(_mm_mul_ps(v, p), q);
}
#endif

#if QUORVEL_FAST_SSE2
// sinPhase of four phases already in floats, each exactly as sinPhase gives
// it: the same fold and the same products and sums in the same order.
inline __m128 sinPhase4(__m128 x) noexcept
{
    const auto pick = [](__m128 mask, __m128 yes, __m128 no)
    { return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no)); };
    const auto mirrored = _mm_sub_ps(_mm_set1_ps(0.5f), x), wrapped = _mm_sub_ps(x, _mm_set1_ps(1.0f));
    x = pick(_mm_cmple_ps(x, _mm_set1_ps(0.25f)), x, pick(_mm_cmplt_ps(x, _mm_set1_ps(0.75f)), mirrored, wrapped));
    const auto c = [](int i) { return _mm_set1_ps(sinPhaseTerms[i]); };
    const auto x2 = _mm_mul_ps(x, x), x4 = _mm_mul_ps(x2, x2);
    const auto low = _mm_add_ps(c(0), _mm_mul_ps(c(1), x2));
    const auto high = _mm_add_ps(_mm_add_ps(c(2), _mm_mul_ps(c(3), x2)), _mm_mul_ps(c(4), x4));
    return _mm_mul_ps(x, _mm_add_ps(low, _mm_mul_ps(x4, high)));
}
#endif

#if QUORVEL_WIDE_LANES
// The same, eight floats to an instruction.
QUORVEL_WIDE inline __m256 sinPhase8(__m256 x) noexcept
{
    const auto mirrored = _mm256_sub_ps(_mm256_set1_ps(0.5f), x);
    const auto wrapped = _mm256_sub_ps(x, _mm256_set1_ps(1.0f));
    const auto beyond = _mm256_blendv_ps(wrapped, mirrored, _mm256_cmp_ps(x, _mm256_set1_ps(0.75f), _CMP_LT_OS));
    x = _mm256_blendv_ps(beyond, x, _mm256_cmp_ps(x, _mm256_set1_ps(0.25f), _CMP_LE_OS));
    const auto* c = sinPhaseTerms;
    const auto x2 = _mm256_mul_ps(x, x), x4 = _mm256_mul_ps(x2, x2);
    const auto low = _mm256_add_ps(_mm256_set1_ps(c[0]), _mm256_mul_ps(_mm256_set1_ps(c[1]), x2));
    const auto high = _mm256_add_ps(_mm256_add_ps(_mm256_set1_ps(c[2]), _mm256_mul_ps(_mm256_set1_ps(c[3]), x2)),
                                    _mm256_mul_ps(_mm256_set1_ps(c[4]), x4));
    return _mm256_mul_ps(x, _mm256_add_ps(low, _mm256_mul_ps(x4, high)));
}
#endif

// tanh over four floats, each exactly as tanh above gives it for finite input.
inline void tanh4(float* x) noexcept
{
#if QUORVEL_FAST_SSE2
    _mm_storeu_ps(x, tanh4(_mm_loadu_ps(x)));
#else
    for (int i = 0; i < 4; ++i)
        x[i] = tanh(x[i]);
#endif
}

// tan(π·x) for |x| below 0.25 (angles under 45 degrees), from one folded sine
// and cosine: error below 1e-6 over that range.
inline double tanPi(double x) noexcept { return sinCycles(0.5 * x) / sinCycles(0.5 * x + 0.25); }

// 2^(j/64) for j = 0 .. 63, the table exp2Float scales its short series by.
// clang-format off
inline constexpr double exp2Sixtyfourths[64]{
    1.0, 1.0108892860517005, 1.0218971486541166, 1.0330248790212284,
    1.0442737824274138, 1.0556451783605572, 1.0671404006768237, 1.0787607977571199,
    1.0905077326652577, 1.1023825833078409, 1.1143867425958924, 1.1265216186082418,
    1.1387886347566916, 1.1511892299529827, 1.1637248587775775, 1.1763969916502812,
    1.189207115002721, 1.2021567314527031, 1.215247359980469, 1.22848053610687,
    1.241857812073484, 1.2553807570246911, 1.2690509571917332, 1.2828700160787783,
    1.2968395546510096, 1.3109612115247644, 1.3252366431597413, 1.3396675240533029,
    1.3542555469368927, 1.3690024229745905, 1.383909881963832, 1.3989796725383112,
    1.4142135623730951, 1.42961333839197, 1.4451808069770467, 1.460917794180647,
    1.4768261459394993, 1.4929077282912648, 1.5091644275934228, 1.5255981507445384,
    1.5422108254079407, 1.5590044002378369, 1.5759808451078865, 1.593142151342267,
    1.6104903319492543, 1.6280274218573478, 1.6457554781539649, 1.6636765803267364,
    1.681792830507429, 1.7001063537185235, 1.7186192981224779, 1.7373338352737062,
    1.7562521603732995, 1.7753764925265212, 1.7947090750031072, 1.8142521755003989,
    1.8340080864093424, 1.8539791250833855, 1.8741676341103, 1.8945759815869656,
    1.9152065613971474, 1.9360617934922943, 1.9571441241754002, 1.9784560263879509,
};
// clang-format on

// 2^y for a float y, in double: relative error below 4e-11, so as a float it
// is the library's exp2f but for the rare value next to a rounding tie. y is
// held to -126 .. 126 first (a NaN goes to -126), which a float of 2^y at
// either end would overflow or flush alike. The filter's coefficients wait
// on this every tick, so its chain is kept short: y rounds to a 64th by the
// rounding of one add, the table gives 2^(j/64) with the octaves added to its
// exponent, and a cubic covers the rest, |r| <= 1/128.
inline double exp2Float(float y) noexcept
{
    const auto x = (double) std::max(-126.0f, std::min(y, 126.0f));
    constexpr double shift = 105553116266496.0; // 1.5 · 2^46: its add rounds x to a 64th
    const auto shifted = x + shift;
    const auto r = x - (shifted - shift); // exact
    uint64_t bits, shiftBits;
    std::memcpy(&bits, &shifted, sizeof bits);
    std::memcpy(&shiftBits, &shift, sizeof shiftBits);
    const auto n = (int64_t) (bits - shiftBits); // round(64 x)
    uint64_t entry;
    std::memcpy(&entry, &exp2Sixtyfourths[n & 63], sizeof entry);
    entry += (uint64_t) (n >> 6) << 52; // n >> 6 is floor(n / 64): the whole octaves
    double scale;
    std::memcpy(&scale, &entry, sizeof scale);
    constexpr double c1 = 0.69314718055994529, c2 = 0.24022650695910069, c3 = 0.055504108664821576;
    return ((1.0 + c1 * r) + (r * r) * (c2 + c3 * r)) * scale;
}

// tan t as the fraction num / den, for 0 <= t <= 0.4π: the convergent of
// Lambert's continued fraction to the 13 (the [7/6] Padé form), relative
// error below 3.5e-10 there (it grows towards the pole at π/2). Kept as two
// parts so a caller can start more than one division on them at once.
struct TanFraction
{
    double num, den;
};

inline TanFraction tanFraction(double t) noexcept
{
    const auto z = t * t, z2 = z * z;
    const auto num = t * ((135135.0 - 17325.0 * z) + z2 * (378.0 - z));
    const auto den = (135135.0 - 62370.0 * z) + z2 * (3150.0 - 28.0 * z);
    return {num, den};
}

// The triangle fold asin(sin(π z / 2)) · 2 / π, exactly, without trigonometry.
inline float fold(float z) noexcept
{
    auto t = (double) z + 1.0;
    t -= 4.0 * floor(t * 0.25); // 0 .. 4
    return (float) (t <= 2.0 ? t - 1.0 : 3.0 - t);
}

} // namespace quorvel::fast
