#pragma once

// An exponential smoother in closed form: k samples after its target last
// changed it stands at target + (from - target) * r^k, so a stretch of
// samples is worked out without a chain of steps, any sample on its own, and
// the values do not depend on how the samples are cut into runs or blocks. It
// stops moving where a step as large as its coefficient times its distance
// would no longer move it in floats.

#include "Lanes.h"
#include "Simd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// The moving smoother's steps kept out of line: inline, its frame would be
// set up in every caller whose smoothers mostly stand.
#if defined(__GNUC__) || defined(__clang__)
#define QUORVEL_OUT_OF_LINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define QUORVEL_OUT_OF_LINE __declspec(noinline)
#else
#define QUORVEL_OUT_OF_LINE
#endif

namespace quorvel::smoothing
{
struct Smoother
{
    float target = 0.0f;
    float from = 0.0f;       // where it stood when the target changed
    uint32_t steps = 0;      // samples since then
    double blockPower = 1.0; // r^(64 * (steps / 64))
    uint32_t checkFrom = 0;  // it cannot stop before this many steps
    bool moving = false;
};

// r^j for j up to 64, for a smoother with coefficient 1 - r.
struct Powers
{
    double of[65];
    float coefficient;
    double logR;
};

// Where a smoother that stops stays: where it stood, short of the target by
// up to half a float step divided by the coefficient, as a float chase
// stalls; or on the target itself, so a setting at rest is exactly its value.
enum class Stop
{
    holds,
    onTarget,
};

// Not for the audio thread's every block: 65 calls of pow.
inline void fillPowers(Powers& powers, float coefficient) noexcept
{
    const auto r = 1.0 - (double) coefficient;
    for (int j = 0; j <= 64; ++j)
        powers.of[j] = std::pow(r, (double) j);
    powers.coefficient = coefficient;
    powers.logR = std::log(r);
}

// A smoother at rest on value, which value stands at.
inline Smoother restingOn(float value) noexcept { return Smoother{value, value}; }

inline void retarget(Smoother& s, float& value, float target, const Powers& r) noexcept
{
    if (target == s.target)
        return;
    s.target = target;
    s.from = value;
    s.steps = 0;
    s.blockPower = 1.0;
    s.moving = value != target;
    const auto distance = std::abs((double) value - (double) target);
    if (!std::isfinite(distance))
    {
        value = target;
        s.moving = false;
        return;
    }
    // While its step stays far above half a float step of anything between
    // the two values (at most 2^-24 of the larger), the smoother cannot stop.
    const auto step = distance * (double) r.coefficient;
    const auto larger = std::max(std::abs((double) value), std::abs((double) target));
    const auto floorStep = std::ldexp(larger, -22);
    // (Float steps are not relative to the value among the subnormals.)
    s.checkFrom =
        step > floorStep && larger > 1.0e-30 ? (uint32_t) std::min(std::log(floorStep / step) / r.logR, 4.0e9) : 0;
}

namespace detail
{
#if QUORVEL_WIDE_LANES
// A moving smoother's values within one block of 64, four doubles to an
// instruction: the same products and sums as two at a time. Returns how many
// it did.
QUORVEL_WIDE inline int stretchWide(double target, double distance, double power, const double* powers, int stretch,
                                    float* out) noexcept
{
    const auto t = _mm256_set1_pd(target), d = _mm256_set1_pd(distance), p = _mm256_set1_pd(power);
    int n = 0;
    for (; n + 4 <= stretch; n += 4)
        _mm_storeu_ps(out + n, _mm256_cvtpd_ps(
                                   _mm256_add_pd(t, _mm256_mul_pd(d, _mm256_mul_pd(p, _mm256_loadu_pd(powers + n))))));
    return n;
}
#endif
} // namespace detail

// Moves a moving s count samples on (at most 64), leaving the last one's
// value in value. With out, sample i's value goes to out[i] at least where bit
// i of wanted is set.
template <Stop stop = Stop::holds>
QUORVEL_OUT_OF_LINE void stepMoving(Smoother& s, float& value, const Powers& r, int count, float* out,
                                    uint64_t wanted) noexcept
{
    const auto target = (double) s.target, distance = (double) s.from - target;
    const auto valueAt = [&](uint32_t k, double power)
    { return (float) (target + distance * (power * r.of[k & 63u])); };
    const auto all = count < 64 ? (uint64_t{1} << count) - 1 : ~uint64_t{0};
    const bool mayStop = (uint64_t) s.steps + (uint64_t) count > s.checkFrom;
    if (!mayStop && (out == nullptr || (wanted & all) != all))
    {
        // No sample here is one it stops at: only the wanted values, from the
        // same products as sample by sample (one more factor at each multiple of 64).
        if (out != nullptr)
            for (auto bits = wanted & all; bits != 0; bits &= bits - 1)
            {
                const auto i = lanes::lowestBit(bits);
                const auto k = s.steps + 1 + (uint32_t) i;
                auto power = s.blockPower;
                for (auto b = s.steps >> 6; b < (k >> 6); ++b)
                    power *= r.of[64];
                out[i] = valueAt(k, power);
            }
        const auto before = s.steps >> 6;
        s.steps += (uint32_t) count;
        for (auto b = before; b < (s.steps >> 6); ++b)
            s.blockPower *= r.of[64];
        value = valueAt(s.steps, s.blockPower);
        return;
    }

    // Every sample, in stretches within one block of 64, which need no chain.
    float own[64];
    auto* values = out != nullptr ? out : own;
    for (int i = 0; i < count;)
    {
        const auto into = (s.steps + 1) & 63u;
        if (into == 0)
            s.blockPower *= r.of[64];
        const auto stretch = std::min(count - i, 64 - (int) into);
        const auto* powers = r.of + into;
        const auto power = s.blockPower;
        int n = 0;
#if QUORVEL_WIDE_LANES
        if (lanes::wide)
            n = detail::stretchWide(target, distance, power, powers, stretch, values + i);
#endif
#if QUORVEL_FAST_SSE2
        const auto target2 = _mm_set1_pd(target), distance2 = _mm_set1_pd(distance), power2 = _mm_set1_pd(power);
        const auto pair = [&](int at) {
            return _mm_cvtpd_ps(
                _mm_add_pd(target2, _mm_mul_pd(distance2, _mm_mul_pd(power2, _mm_loadu_pd(powers + at)))));
        };
        // Four to a store: the stores, not the arithmetic, are what a moving stretch waits on.
        for (; n + 4 <= stretch; n += 4)
            _mm_storeu_ps(values + i + n, _mm_movelh_ps(pair(n), pair(n + 2)));
        // A pair's low 64 bits: floats are only 4-byte aligned, which storel allows.
        for (; n + 2 <= stretch; n += 2)
            _mm_storel_pi(reinterpret_cast<__m64*>(values + i + n), pair(n));
#endif
        for (; n < stretch; ++n)
            values[i + n] = (float) (target + distance * (power * powers[n]));
        i += stretch;
        s.steps += (uint32_t) stretch;
    }
    value = values[count - 1];
    if (!mayStop)
        return;

    // It stops at the first sample where a step of its own size would no
    // longer move it, as a smoother stepped sample by sample in floats does.
    const auto stopsAt = [&](float v) { return v + (s.target - v) * r.coefficient == v; };
    int i = 0;
#if QUORVEL_FAST_SSE2
    const auto target4 = _mm_set1_ps(s.target), coefficient4 = _mm_set1_ps(r.coefficient);
    for (; i + 4 <= count; i += 4)
    {
        const auto v = _mm_loadu_ps(values + i);
        const auto stops = _mm_cmpeq_ps(_mm_add_ps(v, _mm_mul_ps(_mm_sub_ps(target4, v), coefficient4)), v);
        if (const auto mask = _mm_movemask_ps(stops); mask != 0)
        {
            i += lanes::lowestBit((uint32_t) mask);
            break;
        }
    }
#endif
    for (; i < count && !stopsAt(values[i]); ++i)
    {
    }
    if (i < count)
    {
        value = stop == Stop::holds ? values[i] : s.target;
        s.moving = false;
        std::fill(values + i + (stop == Stop::holds ? 1 : 0), values + count, value);
    }
}

// stepMoving for any smoother: a standing one is the usual case and needs
// none of the moving one's frame, so it is inline at the call.
template <Stop stop = Stop::holds>
inline void step(Smoother& s, float& value, const Powers& r, int count, float* out, uint64_t wanted) noexcept
{
    if (count <= 0)
        return;
    if (s.moving)
    {
        stepMoving<stop>(s, value, r, count, out, wanted);
        return;
    }
    // Often only the first sample's value is wanted.
    if (out != nullptr)
        std::fill(out, out + ((wanted >> 1) != 0 ? count : 1), value);
}
} // namespace quorvel::smoothing
