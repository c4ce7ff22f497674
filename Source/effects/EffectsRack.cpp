#include "EffectsRack.h"

#include "../dsp/ClassicWave.h"
#include "../dsp/FastMath.h"
#include "../dsp/Lanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace quorvel
{
namespace
{

std::size_t samplesOf(double seconds, double sampleRate) noexcept { return (std::size_t)(seconds * sampleRate); }

void resizeLine(std::vector<float>& line, std::size_t length) { line.assign(length, 0.0f); }

void clearLine(std::vector<float>& line) noexcept { std::fill(line.begin(), line.end(), 0.0f); }

// Increments here are small and positive, so one subtraction is the usual wrap.
double wrapPhase(double phase) noexcept
{
    if (phase >= 1.0)
        phase -= 1.0;
    if (phase >= 1.0 || phase < 0.0)
        phase -= std::floor(phase);
    return phase;
}

// How many of the steps after one from `before` to `after` provably add the
// same difference d = after - before, exactly. In a binade [2^e, 2^(e+1))
// every double is a whole number of ulps, so a sum that stays below the top
// rounds to the same whole number of ulps on from every phase, unless the
// increment lies exactly halfway (a tie goes to the even neighbour, which
// depends on the phase). The top is where the spacing doubles, and 1 is also
// where the phase wraps, so the count stops two steps short of it.
int evenSteps(double before, double after, double increment, int limit, double& d) noexcept
{
    if (!(before >= std::numeric_limits<double>::min() && after > before))
        return 0;
    std::uint64_t bits;
    std::memcpy(&bits, &before, sizeof bits);
    bits &= 0x7ff0000000000000u;
    double low;
    std::memcpy(&low, &bits, sizeof low);
    const auto top = 2.0 * low;
    if (!(after < top))
        return 0;
    // Both exact: after and before share a binade, and increment is within
    // half an ulp of d, which is at least one ulp.
    d = after - before;
    if (std::abs(increment - d) == low * 0x1p-53)
        return 0;
    // Step j adds d while after + (j - 1) * d + increment < top; increment is
    // under 2 * d, and the quotient's rounding costs one more.
    const auto room = (top - after) / d;
    if (room >= (double) limit + 2.0)
        return limit;
    return std::max(0, (int) room - 2);
}
} // namespace

// One step at a time where a step may wrap or cross a binade, and elsewhere
// the steps evenSteps vouches for all at once, which need not wait on each
// other. From a phase and an increment that are both at least zero (NaN aside)
// the sum is too, and stays so after a wrap, so whether to wrap is the one
// compare with 1.
void stepPhases(double& phase, double increment, double* phases, int count) noexcept
{
    auto p = phase;
    if (p >= 0.0 && increment >= 0.0)
    {
        for (int k = 0; k < count;)
        {
            const auto before = p;
            p += increment;
            if (p >= 1.0)
                p = wrapPhase(p);
            if (phases != nullptr)
                phases[k] = p;
            ++k;
            double d;
            const auto n = evenSteps(before, p, increment, count - k, d);
            if (n > 0)
            {
                if (phases != nullptr)
                    for (int j = 1; j <= n; ++j)
                        phases[k + j - 1] = p + (double) j * d;
                p += (double) n * d;
                k += n;
            }
        }
    }
    else
        for (int k = 0; k < count; ++k)
        {
            p = wrapPhase(p + increment);
            if (phases != nullptr)
                phases[k] = p;
        }
    phase = p;
}

namespace
{
[[maybe_unused]] void advance(std::size_t& index, std::size_t length) noexcept
{
    if (++index == length)
        index = 0;
}

// Where a read `delay` samples back from writeIndex falls: the slot, the one
// after it and the fraction between. The delay is held inside the line, so
// one wrap of the position is enough.
struct ReadSpot
{
    std::size_t slot, next;
    float fraction;
};

ReadSpot readSpotFor(std::size_t length, std::size_t writeIndex, double delay) noexcept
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
[[maybe_unused]] float fractionalRead(const float* line, std::size_t length, std::size_t writeIndex,
                                      double delay) noexcept
{
    const auto spot = readSpotFor(length, writeIndex, delay);
    return line[spot.slot] + spot.fraction * (line[spot.next] - line[spot.slot]);
}

float onePoleCoefficient(float hz, double sampleRate) noexcept
{
    return (float) (1.0 - std::exp(-twoPi * (double) hz / sampleRate));
}

// Work for stages that run a few steps apart, in stack-sized pieces.
constexpr int chunkSize = 64;

// A negative zero counts as zero. The bits of a whole chunk are OR-ed
// together, which vectorises, before the one test that may leave early.
bool anyNonZero(const float* values, int count) noexcept
{
    for (int start = 0; start < count; start += chunkSize)
    {
        const auto end = std::min(count, start + chunkSize);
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
float snapped(float x) noexcept { return std::abs(x) < EffectsRack::silenceFloor ? 0.0f : x; }

// Four-wide forms of the per-sample steps, each the same operations in the same
// order on every lane as the scalar step gives.
#if QUORVEL_FAST_SSE2
__m128 snapped4(__m128 x) noexcept
{
    const auto magnitude = _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
    return _mm_andnot_ps(_mm_cmplt_ps(magnitude, _mm_set1_ps(EffectsRack::silenceFloor)), x);
}

// The highest lane set in a compare mask, or -1.
int lastLane(__m128 mask) noexcept
{
    const auto bits = _mm_movemask_ps(mask);
    return bits == 0 ? -1 : 31 - __builtin_clz((unsigned) bits);
}
#endif

// Both damping memories over a span, and where the span's heard values are:
// the raw reads when the damping is off, else the memories after each step,
// written to tapA and tapB.
std::pair<const float*, const float*> dampSpan(float& dampA, float& dampB, const float* a, const float* b, float keep,
                                               bool raw, float* tapA, float* tapB, int count) noexcept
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

#if QUORVEL_WIDE_LANES
// snapped4 eight floats wide, where the processor has AVX2.
QUORVEL_WIDE __m256 snapped8(__m256 x) noexcept
{
    const auto magnitude = _mm256_and_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
    return _mm256_andnot_ps(_mm256_cmp_ps(magnitude, _mm256_set1_ps(EffectsRack::silenceFloor), _CMP_LT_OQ), x);
}

// echoMix over whole groups of eight, where the processor has AVX2; returns how many it did.
QUORVEL_WIDE int echoMixWide(float* writeL, float* writeR, const float* echoL, const float* echoR, float feedback,
                             float amount, float* left, float* right, int count) noexcept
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
void echoMix(float* writeL, float* writeR, const float* echoL, const float* echoR, float feedback, float amount,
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
// fast::tanh4 eight floats wide, where the processor has AVX2: lane by lane
// the same clamp and the same operations in the same order.
QUORVEL_WIDE __m256 tanhStep8(__m256 acc, __m256 x2, float c) noexcept
{
    return _mm256_add_ps(_mm256_mul_ps(acc, x2), _mm256_set1_ps(c));
}

QUORVEL_WIDE __m256 tanh8(__m256 x) noexcept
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

// caveRun over whole groups of eight; returns how many it did.
QUORVEL_WIDE int caveRunWide(float* toA, float* toB, const float* hearA, const float* hearB, float decay, bool send,
                             float amount, float* left, float* right, int count) noexcept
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

// One Cave run in place: toA[k] = snapped(tanh(hearB[k] * decay + left[k]))
// and toB[k] = snapped(tanh(hearA[k] * decay + right[k])), crosswise, then
// with `send` left[k] += hearA[k] * amount and right[k] += hearB[k] * amount.
// Each group of lanes reads all it needs before it writes, so the heard values
// may be the very slots written; eight or four at a time from the run's start
// and the rest one at a time (the forms agree for finite input).
void caveRun(float* toA, float* toB, const float* hearA, const float* hearB, float decay, bool send, float amount,
             float* left, float* right, int count) noexcept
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

// The last k where a[k] or b[k] is not zero (a negative zero counting as
// zero), or -1; from the end, so a sounding run is found at once.
int lastNonZero(const float* a, const float* b, int count) noexcept
{
    auto k = count;
#if QUORVEL_FAST_SSE2
    while (k % 4 != 0)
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

// Where fractionalRead reads for one sample of the chorus, both sides.
struct ChorusTap
{
    std::int32_t left, nextLeft, right, nextRight;
    float fractionLeft, fractionRight;
};

// The chorus taps for writes at index + k: delays of (sin * depth + 0.014) and
// (sin a quarter turn on * depth + 0.017) seconds, each read as fractionalRead
// reads it, both sides as the two lanes of one register.
void chorusTaps(const double* phases, double depth, double sampleRate, std::size_t length, std::size_t index,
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
QUORVEL_WIDE void chorusTapsWide(const double* phases, double depth, double sampleRate, std::size_t length,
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

#if QUORVEL_FAST_SSE2
// The phaser's all-pass coefficient for each phase, both sides as a pair of
// floats: the corner (sin * 400 + 450) * depth + 300 Hz, a quarter turn apart
// at 0.15, then a = (t - 1) / (t + 1) with t = tanPi(corner / rate). With the
// depth within 0..1 the corner stays within 0..0.48 of the rate, so h below is
// within 0..0.25 and h + 0.25 within 0.25..0.5, where sinCycles folds neither
// and the second to 0.5 - (h + 0.25).
void phaserCoefficients(const double* phases, double depth, double sampleRate, float* coefficients, int count) noexcept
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
QUORVEL_WIDE void phaserCoefficientsWide(const double* phases, double depth, double sampleRate, float* coefficients,
                                         int count) noexcept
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

// Recursive memories are snapped only every chunkSize samples, on a clock that
// runs across calls: a test on every step would lengthen each recursion's
// critical path, and a clock of its own keeps the output the same for any block
// size. Runs `run(start, count)` over pieces no longer than `longestRun` that
// end on those instants, and `snap()` at each.
template <typename Run, typename Snap>
void runBetweenSnaps(int clock, int numSamples, int longestRun, Run&& run, Snap&& snap) noexcept
{
    auto untilSnap = chunkSize - clock;
    for (int start = 0; start < numSamples;)
    {
        const auto count = std::min({longestRun, numSamples - start, untilSnap});
        run(start, count);
        start += count;
        untilSnap -= count;
        if (untilSnap == 0)
        {
            snap();
            untilSnap = chunkSize;
        }
    }
}

void skipIndex(std::size_t& index, int numSamples, std::size_t length) noexcept
{
    index = (index + (std::size_t) numSamples) % length;
}

// Samples since the last loud write, as if counted one sample at a time.
void countQuiet(EffectsRack::LineQuiet& q, int numSamples) noexcept
{
    q.samples = q.loudMark >= 0 ? (std::size_t)(numSamples - 1 - q.loudMark) : q.samples + (std::size_t) numSamples;
    q.samples = std::min(q.samples, q.length);
}
} // namespace

SpaceAmounts spaceAmountsOf(const EngineSettings& s) noexcept
{
    const auto macro = 0.3f * s.macroSpace;
    return {std::clamp(s.chorus + macro, 0.0f, 0.7f), std::clamp(s.delay + macro, 0.0f, 0.65f),
            std::clamp(s.space + macro, 0.0f, 0.65f)};
}

void EffectsRack::prepareCoefficients(double sr, float generalSmoothingCoefficient) noexcept
{
    sampleRate = sr;
    generalSmoothing = generalSmoothingCoefficient;
    dcCoefficient = (float) std::exp(-twoPi * 10.0 / sr);
    derived = Derived{};
}

void EffectsRack::prepare(double sr, float generalSmoothingCoefficient) noexcept
{
    prepareCoefficients(sr, generalSmoothingCoefficient);

    for (auto& line : chorusLine)
        resizeLine(line, samplesOf(0.05, sr) + 4);
    for (auto& line : echoLine)
        resizeLine(line, samplesOf(2.1, sr));
    resizeLine(caveLine[0], samplesOf(0.149, sr));
    resizeLine(caveLine[1], samplesOf(0.173, sr));
    for (int i = 0; i < 4; ++i)
        resizeLine(diffuseLine[i], samplesOf((0.039 + 0.013 * i) * 2.0, sr) + 4);

    clearState();
}

void EffectsRack::reset(const EngineSettings& s) noexcept
{
    for (auto* group : {chorusLine, echoLine, caveLine})
        for (int i = 0; i < 2; ++i)
            clearLine(group[i]);
    for (auto& line : diffuseLine)
        clearLine(line);
    clearState();
    smoothedGain = s.gain;
    smoothedWidth = s.stereoWidth;
}

void EffectsRack::clearState() noexcept
{
    chorusIndex = echoIndex = 0;
    snapClock = 0;
    std::fill(std::begin(caveIndex), std::end(caveIndex), std::size_t{0});
    std::fill(std::begin(diffuseIndex), std::end(diffuseIndex), std::size_t{0});
    chorusPhase = phaserPhase = 0.0;
    for (auto* memory : {echoDamp, caveDamp, lowCutMemory, highCutMemory, dcPreviousInput, dcPreviousOutput})
        memory[0] = memory[1] = 0.0f;
    std::fill(std::begin(diffuseDamp), std::end(diffuseDamp), 0.0f);
    for (auto& channel : phaserMemory)
        std::fill(std::begin(channel), std::end(channel), 0.0f);

    // Lines are all zeros now, which is as quiet as they get.
    const auto cleared = [](LineQuiet& q, std::size_t length) { q = {length, length, -1}; };
    cleared(chorusQuiet, chorusLine[0].size());
    cleared(echoQuiet, echoLine[0].size());
    cleared(caveQuiet, std::max(caveLine[0].size(), caveLine[1].size()));
    std::size_t diffuseLength = 0;
    for (const auto& line : diffuseLine)
        diffuseLength = std::max(diffuseLength, line.size());
    cleared(diffuseQuiet, diffuseLength);
}

void EffectsRack::process(const EngineSettings& s, double tempoBpm, float* left, float* right, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    // A stage whose state is silent and whose input is silent is skipped; its
    // output is then its input, so the next stage need not look at it again.
    enum class Input
    {
        unknown,
        silent,
        sounding
    } input = Input::unknown;
    const auto skips = [&](bool stateQuiet)
    {
        if (!stateQuiet)
            return false;
        if (input == Input::unknown)
            input = anyNonZero(left, numSamples) || anyNonZero(right, numSamples) ? Input::sounding : Input::silent;
        return input == Input::silent;
    };
    const auto ran = [&] { input = Input::unknown; };

    for (auto* q : {&chorusQuiet, &echoQuiet, &caveQuiet, &diffuseQuiet})
        q->loudMark = -1;
    const auto amounts = spaceAmountsOf(s);
    if (!chorusLine[0].empty())
    {
        if (skips(chorusQuiet.cleared()))
            advanceChorus(s, numSamples);
        else
        {
            processChorus(s, amounts.chorus, left, right, numSamples);
            ran();
        }
    }
    if (!echoLine[0].empty())
    {
        if (skips(echoIsQuiet()))
            skipIndex(echoIndex, numSamples, echoLine[0].size());
        else
        {
            processEcho(s, tempoBpm, amounts.echo, left, right, numSamples);
            ran();
        }
    }
    // The room shares the echo's readiness: both come with prepare.
    const auto diffuse = s.roomMode == RoomMode::Diffuse;
    if (!echoLine[0].empty() && !caveLine[0].empty())
    {
        // In Diffuse the Cave lines only listen, so they leave the signal as it was.
        if (skips(caveIsQuiet()))
        {
            skipIndex(caveIndex[0], numSamples, caveLine[0].size());
            skipIndex(caveIndex[1], numSamples, caveLine[1].size());
        }
        else
        {
            processCave(s, amounts.room, left, right, numSamples);
            if (!diffuse)
                ran();
        }
        if (diffuse)
        {
            if (skips(diffuseIsQuiet()))
                for (int i = 0; i < 4; ++i)
                    skipIndex(diffuseIndex[i], numSamples, diffuseLine[i].size());
            else
            {
                processDiffuse(s, amounts.room, left, right, numSamples);
                ran();
            }
        }
    }
    if (!(s.phaserMix > 0.0f) || skips(phaserIsQuiet(s)))
        advancePhaser(s, numSamples);
    else
    {
        processPhaser(s, left, right, numSamples);
        ran();
    }
    if (!(s.fxLowCut > 20.0f) && !(s.fxHighCut < 20000.0f))
        processOutputCuts(s, left, right, numSamples); // both bypassed
    else if (!skips(cutsAreQuiet(s)))
    {
        processOutputCuts(s, left, right, numSamples);
        ran();
    }
    if (skips(outputIsQuiet()))
    {
        advanceOutput(s, numSamples);
        std::fill(left, left + numSamples, 0.0f); // a negative zero in leaves as zero, as the full chain gives
        std::fill(right, right + numSamples, 0.0f);
    }
    else
        processOutput(s, left, right, numSamples);

    snapClock = (snapClock + numSamples) % chunkSize;
    countQuiet(chorusQuiet, numSamples);
    countQuiet(echoQuiet, numSamples);
    countQuiet(caveQuiet, numSamples);
    if (diffuse)
        countQuiet(diffuseQuiet, numSamples);
}

void EffectsRack::updateClockIncrements(const EngineSettings& s) noexcept
{
    if (s.chorusRate != derived.chorusRate)
    {
        derived.chorusRate = s.chorusRate;
        derived.chorusIncrement = (double) s.chorusRate / sampleRate;
    }
    if (s.phaserRate != derived.phaserRate)
    {
        derived.phaserRate = s.phaserRate;
        derived.phaserIncrement = (double) s.phaserRate / sampleRate;
    }
}

void EffectsRack::processChorus(const EngineSettings& s, float amount, float* left, float* right,
                                int numSamples) noexcept
{
    if (chorusLine[0].empty())
        return;
    updateClockIncrements(s);

    auto* lineL = chorusLine[0].data();
    auto* lineR = chorusLine[1].data();
    const auto length = chorusLine[0].size();
    const auto increment = derived.chorusIncrement;
    const auto depth = (double) s.chorusDepth * 0.004;
    auto index = chorusIndex;
    auto phase = chorusPhase;
    // A zero send adds nothing, so the taps need not be read, and the clock
    // can step the whole call at once.
    const auto send = amount > 0.0f;
    if (!send)
        stepPhases(phase, increment, nullptr, numSamples);
    // Runs that stop at the line's end, so a run's writes are side by side.
    for (int start = 0; start < numSamples;)
    {
        const auto count =
            (int) std::min<std::size_t>({(std::size_t) chunkSize, (std::size_t)(numSamples - start), length - index});
        auto* l = left + start;
        auto* r = right + start;
        const auto loud = lastNonZero(l, r, count);
        if (loud >= 0)
            chorusQuiet.loudMark = start + loud;
        if (send)
        {
            double phases[chunkSize];
            stepPhases(phase, increment, phases, count);
            ChorusTap taps[chunkSize];
#if QUORVEL_WIDE_LANES
            if (lanes::wide)
                chorusTapsWide(phases, depth, sampleRate, length, index, taps, count);
            else
#endif
                chorusTaps(phases, depth, sampleRate, length, index, taps, count);
            // Each sample is written before its taps are read, as one sample at a time.
            for (int k = 0; k < count; ++k)
            {
                lineL[index + (std::size_t) k] = l[k];
                lineR[index + (std::size_t) k] = r[k];
                const auto& t = taps[k];
                const auto tapR = lineR[t.right] + t.fractionRight * (lineR[t.nextRight] - lineR[t.right]);
                const auto tapL = lineL[t.left] + t.fractionLeft * (lineL[t.nextLeft] - lineL[t.left]);
                l[k] += tapL * amount;
                r[k] += tapR * amount;
            }
        }
        else
        {
            std::copy(l, l + count, lineL + index);
            std::copy(r, r + count, lineR + index);
        }
        index += (std::size_t) count;
        if (index == length)
            index = 0;
        start += count;
    }
    chorusIndex = index;
    chorusPhase = phase;
}

void EffectsRack::updateEchoDelay(const EngineSettings& s, double tempoBpm) noexcept
{
    auto& d = derived;
    if (indexOf(s.delaySync) == d.delaySync && indexOf(s.delayDivision) == d.delayDivision && s.delayMs == d.delayMs &&
        tempoBpm == d.tempoBpm)
        return;
    d.delaySync = indexOf(s.delaySync);
    d.delayDivision = indexOf(s.delayDivision);
    d.delayMs = s.delayMs;
    d.tempoBpm = tempoBpm;

    auto samples = s.delaySync != DelayClock::Free
                       ? sampleRate * 60.0 / tempoBpm * delayDivisionBeats[std::clamp(indexOf(s.delayDivision), 0, 5)]
                       : (double) s.delayMs * sampleRate * 0.001;
    const auto ceiling = 1.9 * sampleRate;
    // Written so that a tempo of 0 (infinite) or NaN still lands inside the range.
    samples = samples >= 1.0 ? (samples <= ceiling ? samples : ceiling) : 1.0;
    const auto length = echoLine[0].size();
    d.echoDelay = std::min((std::size_t) samples, length - 1);
    d.echoDelayRight = std::min(d.echoDelay + samplesOf(0.009, sampleRate), echoLine[1].size() - 1);
}

void EffectsRack::processEcho(const EngineSettings& s, double tempoBpm, float amount, float* left, float* right,
                              int numSamples) noexcept
{
    if (echoLine[0].empty())
        return;
    updateEchoDelay(s, tempoBpm);

    auto* lineL = echoLine[0].data();
    auto* lineR = echoLine[1].data();
    const auto length = echoLine[0].size();
    auto index = echoIndex;
    // Both delays are at least one sample, so a read never meets this sample's write.
    auto readL = index + length - derived.echoDelay;
    if (readL >= length)
        readL -= length;
    auto readR = index + length - derived.echoDelayRight;
    if (readR >= length)
        readR -= length;
    const auto keep = 1.0f - s.delayDamp;
    const auto raw = s.delayDamp == 0.0f;
    const auto feedback = s.delayFeedback;
    auto dampL = echoDamp[0];
    auto dampR = echoDamp[1];
    // A span no longer than the shorter delay reads only slots written before
    // it began, and one that stops short of the longer delay's distance from
    // the line's end rewrites a slot only after reading it, as the sample
    // by sample order does; so each span can read all its taps first.
    const auto shorter = std::min(derived.echoDelay, derived.echoDelayRight);
    const auto longer = std::max(derived.echoDelay, derived.echoDelayRight);
    const auto longestRun =
        (int) std::max<std::size_t>(1, std::min<std::size_t>({(std::size_t) chunkSize, shorter, length - longer}));
    const auto span = [&](int start, int count)
    {
        float tapL[chunkSize], tapR[chunkSize];
        const auto* inL = lineL + readL;
        const auto* inR = lineR + readR;
        const auto [echoL, echoR] = dampSpan(dampL, dampR, inL, inR, keep, raw, tapL, tapR, count);
        // Ping-pong: each side feeds the other.
        auto* writeL = lineL + index;
        auto* writeR = lineR + index;
        echoMix(writeL, writeR, echoL, echoR, feedback, amount, left + start, right + start, count);
        const auto loud = lastNonZero(writeL, writeR, count);
        if (loud >= 0)
            echoQuiet.loudMark = start + loud;
    };
    const auto run = [&](int start, int count)
    {
        while (count > 0)
        {
            const auto piece =
                (int) std::min<std::size_t>({(std::size_t) count, length - index, length - readL, length - readR});
            span(start, piece);
            start += piece;
            count -= piece;
            for (auto* i : {&index, &readL, &readR})
                if ((*i += (std::size_t) piece) == length)
                    *i = 0;
        }
    };
    runBetweenSnaps(snapClock, numSamples, longestRun, run,
                    [&]
                    {
                        dampL = snapped(dampL);
                        dampR = snapped(dampR);
                    });
    echoIndex = index;
    echoDamp[0] = dampL;
    echoDamp[1] = dampR;
}

void EffectsRack::processRoom(const EngineSettings& s, float amount, float* left, float* right, int numSamples) noexcept
{
    // The room shares the echo's readiness: both come with prepare.
    if (echoLine[0].empty() || caveLine[0].empty())
        return;
    // Cave always runs so switching algorithms keeps its tail; Diffuse reads
    // the same input, which Cave leaves alone while Diffuse is chosen.
    processCave(s, amount, left, right, numSamples);
    if (s.roomMode == RoomMode::Diffuse)
        processDiffuse(s, amount, left, right, numSamples);
}

void EffectsRack::processCave(const EngineSettings& s, float amount, float* left, float* right, int numSamples) noexcept
{
    const auto keep = 1.0f - s.roomDamp;
    const auto raw = s.roomDamp == 0.0f;
    const auto decay = s.roomDecay;
    const auto heard = s.roomMode != RoomMode::Diffuse;

    // Two lines feeding each other crosswise.
    auto* lineA = caveLine[0].data();
    auto* lineB = caveLine[1].data();
    const auto lengthA = caveLine[0].size();
    const auto lengthB = caveLine[1].size();
    auto indexA = caveIndex[0];
    auto indexB = caveIndex[1];
    auto dampA = caveDamp[0];
    auto dampB = caveDamp[1];
    // Each slot is read and then rewritten one line length later, so a run no
    // longer than the shorter line can read everything before writing anything.
    const auto longestRun = (int) std::min<std::size_t>({(std::size_t) chunkSize, lengthA, lengthB});
    const auto run = [&](int start, int count)
    {
        float heardA[chunkSize], heardB[chunkSize];
        float wrapA[chunkSize], wrapB[chunkSize];
        // A run's slots, in place unless the run crosses the line's end, when
        // they are gathered here and scattered back after.
        const auto slots = [count](float* line, std::size_t length, std::size_t index, float* gathered)
        {
            if (index + (std::size_t) count <= length)
                return line + index;
            const auto first = length - index;
            std::copy(line + index, line + length, gathered);
            std::copy(line, line + ((std::size_t) count - first), gathered + first);
            return gathered;
        };
        auto* a = slots(lineA, lengthA, indexA, wrapA);
        auto* b = slots(lineB, lengthB, indexB, wrapB);
        const auto [hearA, hearB] = dampSpan(dampA, dampB, a, b, keep, raw, heardA, heardB, count);
        // A raw run hears the very slots it rewrites.
        caveRun(a, b, hearA, hearB, decay, heard, amount, left + start, right + start, count);
        const auto loud = lastNonZero(a, b, count);
        if (loud >= 0)
            caveQuiet.loudMark = start + loud;
        const auto scatter = [count](const float* from, float* line, std::size_t length, std::size_t index)
        {
            if (from == line + index)
                return;
            const auto first = length - index;
            std::copy(from, from + first, line + index);
            std::copy(from + first, from + count, line);
        };
        scatter(a, lineA, lengthA, indexA);
        scatter(b, lineB, lengthB, indexB);
        for (auto [index, length] : {std::pair{&indexA, lengthA}, std::pair{&indexB, lengthB}})
            if ((*index += (std::size_t) count) >= length)
                *index -= length;
    };
    runBetweenSnaps(snapClock, numSamples, longestRun, run,
                    [&]
                    {
                        dampA = snapped(dampA);
                        dampB = snapped(dampB);
                    });
    caveIndex[0] = indexA;
    caveIndex[1] = indexB;
    caveDamp[0] = dampA;
    caveDamp[1] = dampB;
}

void EffectsRack::processDiffuse(const EngineSettings& s, float amount, float* left, float* right,
                                 int numSamples) noexcept
{
    const auto keep = 1.0f - s.roomDamp;
    const auto decay = s.roomDecay;
    if (s.roomSize != derived.roomSize)
    {
        derived.roomSize = s.roomSize;
        for (int i = 0; i < 4; ++i)
            derived.diffuseDelay[i] = (0.039 + 0.013 * i) * sampleRate * (double) s.roomSize;
    }
#if QUORVEL_FAST_SSE2
    // The four lines as the four lanes of one register, their reads' positions
    // as two pairs of doubles; each lane the same operations in the same order
    // as one line, and each sample still reads all four before writing any.
    float* lines[4];
    std::size_t lengths[4];
    double delays[4];
    for (int i = 0; i < 4; ++i)
    {
        lines[i] = diffuseLine[i].data();
        lengths[i] = diffuseLine[i].size();
        // The delay as fractionalRead holds it inside the line.
        const auto longest = (double) (lengths[i] - 1);
        const auto delay = derived.diffuseDelay[i];
        delays[i] = delay > 0.0 ? (delay < longest ? delay : longest) : 0.0;
    }
    const auto lanesRun = [&](int start, int count)
    {
        auto damp = _mm_loadu_ps(diffuseDamp);
        const auto keeps = _mm_set1_ps(keep), decays = _mm_set1_ps(decay), half = _mm_set1_ps(0.5f);
        const auto sends = _mm_set1_ps(amount), spread = _mm_set1_ps(0.7f);
        const auto delayLow = _mm_setr_pd(delays[0], delays[1]), delayHigh = _mm_setr_pd(delays[2], delays[3]);
        const auto lengthLow = _mm_setr_pd((double) lengths[0], (double) lengths[1]);
        const auto lengthHigh = _mm_setr_pd((double) lengths[2], (double) lengths[3]);
        const auto slots = _mm_setr_epi32((int) lengths[0], (int) lengths[1], (int) lengths[2], (int) lengths[3]);
        const auto lastSlots = _mm_sub_epi32(slots, _mm_set1_epi32(1));
        const auto zero = _mm_setzero_pd();
        while (count > 0)
        {
            // A piece in which no line's index wraps.
            auto piece = count;
            for (int i = 0; i < 4; ++i)
                piece = (int) std::min<std::size_t>((std::size_t) piece, lengths[i] - diffuseIndex[i]);
            float* at[4];
            for (int i = 0; i < 4; ++i)
                at[i] = lines[i] + diffuseIndex[i];
            auto writeLow = _mm_setr_pd((double) diffuseIndex[0], (double) diffuseIndex[1]);
            auto writeHigh = _mm_setr_pd((double) diffuseIndex[2], (double) diffuseIndex[3]);
            for (int k = 0; k < piece; ++k)
            {
                const auto n = start + k;
                auto posLow = _mm_sub_pd(writeLow, delayLow);
                auto posHigh = _mm_sub_pd(writeHigh, delayHigh);
                posLow = lanes::select(_mm_cmplt_pd(posLow, zero), _mm_add_pd(posLow, lengthLow), posLow);
                posHigh = lanes::select(_mm_cmplt_pd(posHigh, zero), _mm_add_pd(posHigh, lengthHigh), posHigh);
                // pos is within 0..length here, where floor is the truncation.
                const auto wholeLow = _mm_cvttpd_epi32(posLow), wholeHigh = _mm_cvttpd_epi32(posHigh);
                const auto fraction = lanes::lowAndHigh(_mm_sub_pd(posLow, _mm_cvtepi32_pd(wholeLow)),
                                                        _mm_sub_pd(posHigh, _mm_cvtepi32_pd(wholeHigh)));
                auto slot = _mm_unpacklo_epi64(wholeLow, wholeHigh);
                slot = _mm_sub_epi32(slot, _mm_and_si128(_mm_cmpgt_epi32(slot, lastSlots), slots));
                auto next = _mm_add_epi32(slot, _mm_set1_epi32(1));
                next = _mm_andnot_si128(_mm_cmpeq_epi32(next, slots), next);
                alignas(16) std::int32_t i[4], j[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(i), slot);
                _mm_store_si128(reinterpret_cast<__m128i*>(j), next);
                const auto here = _mm_setr_ps(lines[0][i[0]], lines[1][i[1]], lines[2][i[2]], lines[3][i[3]]);
                const auto there = _mm_setr_ps(lines[0][j[0]], lines[1][j[1]], lines[2][j[2]], lines[3][j[3]]);
                const auto read = _mm_add_ps(here, _mm_mul_ps(fraction, _mm_sub_ps(there, here)));
                damp = _mm_add_ps(damp, _mm_mul_ps(_mm_sub_ps(read, damp), keeps));
                const auto tap = damp;
                // Four lines through a sign-inverted Householder mix.
                auto sum = _mm_add_ss(tap, _mm_shuffle_ps(tap, tap, _MM_SHUFFLE(1, 1, 1, 1)));
                sum = _mm_add_ss(sum, _mm_movehl_ps(tap, tap));
                sum = _mm_add_ss(sum, _mm_shuffle_ps(tap, tap, _MM_SHUFFLE(3, 3, 3, 3)));
                sum = _mm_mul_ss(half, sum);
                sum = _mm_shuffle_ps(sum, sum, _MM_SHUFFLE(0, 0, 0, 0));
                const auto sides = _mm_unpacklo_ps(_mm_load_ss(left + n), _mm_load_ss(right + n));
                const auto input = _mm_movelh_ps(sides, sides);
                const auto w = snapped4(
                    fast::tanh4(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(sum, tap), decays), _mm_mul_ps(half, input))));
                _mm_store_ss(at[0] + k, w);
                _mm_store_ss(at[1] + k, _mm_shuffle_ps(w, w, _MM_SHUFFLE(1, 1, 1, 1)));
                _mm_store_ss(at[2] + k, _mm_movehl_ps(w, w));
                _mm_store_ss(at[3] + k, _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 3, 3)));
                // [tap0 + tap2, tap1 + tap3] * amount * 0.7
                const auto out =
                    _mm_add_ps(sides, _mm_mul_ps(_mm_mul_ps(_mm_add_ps(tap, _mm_movehl_ps(tap, tap)), sends), spread));
                _mm_store_ss(left + n, out);
                _mm_store_ss(right + n, _mm_shuffle_ps(out, out, _MM_SHUFFLE(1, 1, 1, 1)));
                writeLow = _mm_add_pd(writeLow, _mm_set1_pd(1.0));
                writeHigh = _mm_add_pd(writeHigh, _mm_set1_pd(1.0));
            }
            const auto loud = std::max(lastNonZero(at[0], at[1], piece), lastNonZero(at[2], at[3], piece));
            if (loud >= 0)
                diffuseQuiet.loudMark = start + loud;
            for (int i = 0; i < 4; ++i)
                if ((diffuseIndex[i] += (std::size_t) piece) == lengths[i])
                    diffuseIndex[i] = 0;
            start += piece;
            count -= piece;
        }
        _mm_storeu_ps(diffuseDamp, damp);
    };
    const auto snapDamp = [this]
    {
        for (auto& damp : diffuseDamp)
            damp = snapped(damp);
    };
    runBetweenSnaps(snapClock, numSamples, numSamples, lanesRun, snapDamp);
#else
    const auto run = [&](int start, int count)
    {
        for (int n = start; n < start + count; ++n)
        {
            // Four lines through a sign-inverted Householder mix.
            float tap[4];
            for (int i = 0; i < 4; ++i)
            {
                const auto read = fractionalRead(diffuseLine[i].data(), diffuseLine[i].size(), diffuseIndex[i],
                                                 derived.diffuseDelay[i]);
                diffuseDamp[i] += (read - diffuseDamp[i]) * keep;
                tap[i] = diffuseDamp[i];
            }
            const auto sum = 0.5f * (tap[0] + tap[1] + tap[2] + tap[3]);
            const float input[4]{left[n], right[n], left[n], right[n]};
            float w[4];
            for (int i = 0; i < 4; ++i)
                w[i] = (sum - tap[i]) * decay + 0.5f * input[i];
            fast::tanh4(w);
            for (int i = 0; i < 4; ++i)
            {
                const auto write = snapped(w[i]);
                diffuseLine[i][diffuseIndex[i]] = write;
                if (write != 0.0f)
                    diffuseQuiet.loudMark = n;
                advance(diffuseIndex[i], diffuseLine[i].size());
            }
            left[n] += (tap[0] + tap[2]) * amount * 0.7f;
            right[n] += (tap[1] + tap[3]) * amount * 0.7f;
        }
    };
    runBetweenSnaps(snapClock, numSamples, numSamples, run,
                    [this]
                    {
                        for (auto& damp : diffuseDamp)
                            damp = snapped(damp);
                    });
#endif
}

void EffectsRack::processPhaser(const EngineSettings& s, float* left, float* right, int numSamples) noexcept
{
    updateClockIncrements(s);
    const auto increment = derived.phaserIncrement;
    if (!(s.phaserMix > 0.0f))
    {
        advancePhaser(s, numSamples);
        return;
    }
    auto phase = phaserPhase;

    const auto mix = s.phaserMix;
    const auto depth = (double) s.phaserDepth;
    const auto snap = [this]
    {
        for (auto& channel : phaserMemory)
            for (auto& z : channel)
                z = snapped(z);
    };
#if QUORVEL_FAST_SSE2
    // A run's coefficients first, then its four all-passes with both sides as
    // the two low lanes of one register: each lane the same operations in the
    // same order as one side. The depth and rate tested here keep the corner
    // where phaserCoefficients' folds hold.
    if (depth >= 0.0 && depth <= 1.0 && sampleRate >= 2400.0)
    {
        const auto inLanes = [&](int start, int count)
        {
            double phases[chunkSize];
            stepPhases(phase, increment, phases, count);
            float coefficients[2 * chunkSize];
#if QUORVEL_WIDE_LANES
            if (lanes::wide)
                phaserCoefficientsWide(phases, depth, sampleRate, coefficients, count);
            else
#endif
                phaserCoefficients(phases, depth, sampleRate, coefficients, count);
            const auto wet = _mm_set1_ps(mix), dry = _mm_set1_ps(1.0f - mix);
            __m128 z[4];
            for (int i = 0; i < 4; ++i)
                z[i] = _mm_setr_ps(phaserMemory[0][i], phaserMemory[1][i], 0.0f, 0.0f);
            for (int n = start; n < start + count; ++n)
            {
                const auto a =
                    _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(coefficients + 2 * (n - start))));
                const auto channel = _mm_unpacklo_ps(_mm_load_ss(left + n), _mm_load_ss(right + n));
                auto x = channel;
                for (auto& memory : z)
                {
                    const auto y = _mm_add_ps(_mm_mul_ps(a, x), memory);
                    memory = _mm_sub_ps(x, _mm_mul_ps(a, y));
                    x = y;
                }
                const auto out = _mm_add_ps(_mm_mul_ps(dry, channel), _mm_mul_ps(wet, x));
                _mm_store_ss(left + n, out);
                _mm_store_ss(right + n, _mm_shuffle_ps(out, out, _MM_SHUFFLE(1, 1, 1, 1)));
            }
            for (int i = 0; i < 4; ++i)
            {
                phaserMemory[0][i] = _mm_cvtss_f32(z[i]);
                phaserMemory[1][i] = _mm_cvtss_f32(_mm_shuffle_ps(z[i], z[i], _MM_SHUFFLE(1, 1, 1, 1)));
            }
        };
        runBetweenSnaps(snapClock, numSamples, numSamples, inLanes, snap);
        phaserPhase = phase;
        return;
    }
#endif
    float* channels[2]{left, right};
    const auto run = [&](int start, int count)
    {
        for (int n = start; n < start + count; ++n)
        {
            phase = wrapPhase(phase + increment);
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto fc = (fast::sinCycles(phase + 0.15 * ch) * 400.0 + 450.0) * depth + 300.0;
                const auto t = fast::tanPi(fc / sampleRate); // the corner stays under 1.2 kHz, so below a quarter turn
                const auto a = (float) ((t - 1.0) / (t + 1.0));
                auto& channel = channels[ch][n];
                auto x = channel;
                for (auto& z : phaserMemory[ch])
                {
                    const auto y = a * x + z;
                    z = x - a * y;
                    x = y;
                }
                channel = (1.0f - mix) * channel + mix * x;
            }
        }
    };
    runBetweenSnaps(snapClock, numSamples, numSamples, run, snap);
    phaserPhase = phase;
}

void EffectsRack::processOutputCuts(const EngineSettings& s, float* left, float* right, int numSamples) noexcept
{
    const auto lowCut = s.fxLowCut > 20.0f;
    const auto highCut = s.fxHighCut < 20000.0f;
    if (lowCut && s.fxLowCut != derived.lowCutHz)
    {
        derived.lowCutHz = s.fxLowCut;
        derived.lowCutCoefficient = onePoleCoefficient(s.fxLowCut, sampleRate);
    }
    if (highCut && s.fxHighCut != derived.highCutHz)
    {
        derived.highCutHz = s.fxHighCut;
        derived.highCutCoefficient = onePoleCoefficient(s.fxHighCut, sampleRate);
    }
    if (!lowCut && !highCut)
        return;

    // Both sides in one loop, so their two recursions overlap.
    const auto run = [&](auto withLowCut, auto withHighCut)
    {
        const auto lowCoefficient = derived.lowCutCoefficient;
        const auto highCoefficient = derived.highCutCoefficient;
        auto lowL = lowCutMemory[0], lowR = lowCutMemory[1];
        auto highL = highCutMemory[0], highR = highCutMemory[1];
        const auto piece = [&](int start, int count)
        {
            auto n = start;
#if QUORVEL_FAST_SSE2
            // Both sides as the two low lanes of one register, four samples
            // to a load: each lane the same operations as one side.
            if (count >= 4)
            {
                auto low = _mm_setr_ps(lowL, lowR, 0.0f, 0.0f), high = _mm_setr_ps(highL, highR, 0.0f, 0.0f);
                const auto lowC = _mm_set1_ps(lowCoefficient), highC = _mm_set1_ps(highCoefficient);
                const auto step = [&](__m128 x)
                {
                    if (withLowCut)
                    {
                        low = _mm_add_ps(low, _mm_mul_ps(lowC, _mm_sub_ps(x, low)));
                        x = _mm_sub_ps(x, low);
                    }
                    if (withHighCut)
                    {
                        high = _mm_add_ps(high, _mm_mul_ps(highC, _mm_sub_ps(x, high)));
                        x = high;
                    }
                    return x;
                };
                for (; n + 4 <= start + count; n += 4)
                {
                    const auto l = _mm_loadu_ps(left + n), r = _mm_loadu_ps(right + n);
                    const auto early = _mm_unpacklo_ps(l, r), late = _mm_unpackhi_ps(l, r);
                    const auto y0 = step(early);
                    const auto y1 = step(_mm_movehl_ps(early, early));
                    const auto y2 = step(late);
                    const auto y3 = step(_mm_movehl_ps(late, late));
                    const auto a = _mm_movelh_ps(y0, y1), b = _mm_movelh_ps(y2, y3); // L R L R
                    _mm_storeu_ps(left + n, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
                    _mm_storeu_ps(right + n, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
                }
                lowL = _mm_cvtss_f32(low);
                lowR = _mm_cvtss_f32(_mm_shuffle_ps(low, low, _MM_SHUFFLE(1, 1, 1, 1)));
                highL = _mm_cvtss_f32(high);
                highR = _mm_cvtss_f32(_mm_shuffle_ps(high, high, _MM_SHUFFLE(1, 1, 1, 1)));
            }
#endif
            for (; n < start + count; ++n)
            {
                auto l = left[n], r = right[n];
                if (withLowCut)
                {
                    lowL += lowCoefficient * (l - lowL);
                    lowR += lowCoefficient * (r - lowR);
                    l = l - lowL;
                    r = r - lowR;
                }
                if (withHighCut)
                {
                    highL += highCoefficient * (l - highL);
                    highR += highCoefficient * (r - highR);
                    l = highL;
                    r = highR;
                }
                left[n] = l;
                right[n] = r;
            }
        };
        runBetweenSnaps(snapClock, numSamples, numSamples, piece,
                        [&]
                        {
                            for (auto* memory : {&lowL, &lowR, &highL, &highR})
                                *memory = snapped(*memory);
                        });
        lowCutMemory[0] = lowL;
        lowCutMemory[1] = lowR;
        highCutMemory[0] = highL;
        highCutMemory[1] = highR;
    };
    using On = std::true_type;
    using Off = std::false_type;
    if (lowCut && highCut)
        run(On{}, On{});
    else if (lowCut)
        run(On{}, Off{});
    else
        run(Off{}, On{});
}

namespace
{
// A float chase can stall one rounding step short of its target; landing on it
// keeps "exactly 1" reachable after the width has moved.
float chaseWidth(float width, float target, float coefficient) noexcept
{
    const auto next = width + (target - width) * coefficient;
    return next == width ? target : next;
}

enum class WidthIs
{
    one,    // at rest on exactly 1: the sides pass as they are
    fixed,  // at rest elsewhere: `width` for every sample
    moving, // widths[k] per sample, 1 passing as it is
};

#if QUORVEL_FAST_SSE2
// The output pass's memories in lanes: each side's last sample after the
// width stage, and the DC blocker's outputs as [L R] in the low two lanes.
struct OutputLanes
{
    __m128 lastL, lastR, y;
};

// Width, the DC blocker (y = step + dc * y on each side's step from its
// previous sample) and the limit to ±1 for four saturated samples of each
// side, stored to l and r. The recursion takes one multiply and one add a
// sample; the rest of the pass does not wait on it.
template <WidthIs mode>
inline __attribute__((always_inline)) void widenBlockAndLimit4(__m128 outLeft, __m128 outRight, const float* widths,
                                                               float width, float dc, OutputLanes& lanes, float* l,
                                                               float* r) noexcept
{
    if constexpr (mode != WidthIs::one)
    {
        const auto half = _mm_set1_ps(0.5f);
        const auto w = mode == WidthIs::fixed ? _mm_set1_ps(width) : _mm_loadu_ps(widths);
        const auto mid = _mm_mul_ps(half, _mm_add_ps(outLeft, outRight));
        const auto side = _mm_mul_ps(_mm_mul_ps(half, _mm_sub_ps(outLeft, outRight)), w);
        auto wideLeft = _mm_add_ps(mid, side), wideRight = _mm_sub_ps(mid, side);
        if constexpr (mode == WidthIs::moving)
        {
            const auto widen = _mm_cmpneq_ps(w, _mm_set1_ps(1.0f));
            wideLeft = _mm_or_ps(_mm_and_ps(widen, wideLeft), _mm_andnot_ps(widen, outLeft));
            wideRight = _mm_or_ps(_mm_and_ps(widen, wideRight), _mm_andnot_ps(widen, outRight));
        }
        outLeft = wideLeft;
        outRight = wideRight;
    }
    // [p3 c0 c1 c2]: the previous sample of each lane.
    const auto before = [](__m128 previous, __m128 current)
    {
        const auto t = _mm_shuffle_ps(previous, current, _MM_SHUFFLE(0, 0, 3, 3));
        return _mm_shuffle_ps(t, current, _MM_SHUFFLE(2, 1, 2, 0));
    };
    const auto stepL = _mm_sub_ps(outLeft, before(lanes.lastL, outLeft));
    const auto stepR = _mm_sub_ps(outRight, before(lanes.lastR, outRight));
    lanes.lastL = outLeft;
    lanes.lastR = outRight;
    // L R pairs, one sample to a recursion step in the low two lanes.
    const auto d = _mm_set1_ps(dc);
    const auto early = _mm_unpacklo_ps(stepL, stepR), late = _mm_unpackhi_ps(stepL, stepR);
    const auto y0 = _mm_add_ps(early, _mm_mul_ps(d, lanes.y));
    const auto y1 = _mm_add_ps(_mm_movehl_ps(early, early), _mm_mul_ps(d, y0));
    const auto y2 = _mm_add_ps(late, _mm_mul_ps(d, y1));
    lanes.y = _mm_add_ps(_mm_movehl_ps(late, late), _mm_mul_ps(d, y2));
    const auto a = _mm_movelh_ps(y0, y1), b = _mm_movelh_ps(y2, lanes.y);
    // max(lo, min(hi, y)) is std::clamp lane by lane, a NaN included.
    const auto lo = _mm_set1_ps(-1.0f), hi = _mm_set1_ps(1.0f);
    _mm_storeu_ps(l, _mm_max_ps(lo, _mm_min_ps(hi, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)))));
    _mm_storeu_ps(r, _mm_max_ps(lo, _mm_min_ps(hi, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)))));
}
#endif

#if QUORVEL_WIDE_LANES
// outputPass over whole groups of eight, where the processor has AVX2: the
// saturation eight wide, the rest as two groups of four. Returns how many it did.
template <WidthIs mode>
QUORVEL_WIDE int outputPassWide(float* l, float* r, const float* gains, float gain, float scale, const float* widths,
                                float width, float dc, OutputLanes& lanes, int count) noexcept
{
    const auto c = _mm256_set1_ps(scale), g = _mm256_set1_ps(gain);
    int k = 0;
    for (; k + 8 <= count; k += 8)
    {
        const auto gk = gains != nullptr ? _mm256_loadu_ps(gains + k) : g;
        const auto left = tanh8(_mm256_mul_ps(_mm256_mul_ps(gk, _mm256_loadu_ps(l + k)), c));
        const auto right = tanh8(_mm256_mul_ps(_mm256_mul_ps(gk, _mm256_loadu_ps(r + k)), c));
        widenBlockAndLimit4<mode>(_mm256_castps256_ps128(left), _mm256_castps256_ps128(right), widths + k, width, dc,
                                  lanes, l + k, r + k);
        widenBlockAndLimit4<mode>(_mm256_extractf128_ps(left, 1), _mm256_extractf128_ps(right, 1), widths + k + 4,
                                  width, dc, lanes, l + k + 4, r + k + 4);
    }
    return k;
}
#endif

// The output stage over one run, in place: tanh(gains[k] * x * scale) on each
// side (`gain` for every k when gains is null), the width stage, the DC blocker
// with `inL`, `inR`, `outL`, `outR` as its memories, and the limit to ±1. Four
// (or eight) at a time from the run's start and the rest one at a time (the
// forms agree for finite input). One pass, so the blocker's recursion has the
// saturation beside it rather than a loop of its own.
template <WidthIs mode>
void outputPass(float* l, float* r, const float* gains, float gain, float scale, const float* widths, float width,
                float dc, float& inL, float& inR, float& outL, float& outR, int count) noexcept
{
    int k = 0;
#if QUORVEL_FAST_SSE2
    if (count >= 4)
    {
        OutputLanes lanes{_mm_set1_ps(inL), _mm_set1_ps(inR), _mm_setr_ps(outL, outR, 0.0f, 0.0f)};
#if QUORVEL_WIDE_LANES
        if (lanes::wide)
            k = outputPassWide<mode>(l, r, gains, gain, scale, widths, width, dc, lanes, count);
#endif
        const auto c = _mm_set1_ps(scale), g = _mm_set1_ps(gain);
        for (; k + 4 <= count; k += 4)
        {
            const auto gk = gains != nullptr ? _mm_loadu_ps(gains + k) : g;
            const auto left = fast::tanh4(_mm_mul_ps(_mm_mul_ps(gk, _mm_loadu_ps(l + k)), c));
            const auto right = fast::tanh4(_mm_mul_ps(_mm_mul_ps(gk, _mm_loadu_ps(r + k)), c));
            widenBlockAndLimit4<mode>(left, right, widths + k, width, dc, lanes, l + k, r + k);
        }
        inL = _mm_cvtss_f32(_mm_shuffle_ps(lanes.lastL, lanes.lastL, _MM_SHUFFLE(3, 3, 3, 3)));
        inR = _mm_cvtss_f32(_mm_shuffle_ps(lanes.lastR, lanes.lastR, _MM_SHUFFLE(3, 3, 3, 3)));
        outL = _mm_cvtss_f32(lanes.y);
        outR = _mm_cvtss_f32(_mm_shuffle_ps(lanes.y, lanes.y, _MM_SHUFFLE(1, 1, 1, 1)));
    }
#endif
    for (; k < count; ++k)
    {
        const auto gk = gains != nullptr ? gains[k] : gain;
        auto outLeft = fast::tanh(gk * l[k] * scale), outRight = fast::tanh(gk * r[k] * scale);
        const auto w = mode == WidthIs::moving ? widths[k] : width;
        if (mode != WidthIs::one && w != 1.0f)
        {
            const auto mid = 0.5f * (outLeft + outRight);
            const auto side = 0.5f * (outLeft - outRight) * w;
            outLeft = mid + side;
            outRight = mid - side;
        }
        outL = (outLeft - inL) + dc * outL;
        outR = (outRight - inR) + dc * outR;
        inL = outLeft;
        inR = outRight;
        l[k] = std::clamp(outL, -1.0f, 1.0f);
        r[k] = std::clamp(outR, -1.0f, 1.0f);
    }
}
} // namespace

void EffectsRack::processOutput(const EngineSettings& s, float* left, float* right, int numSamples) noexcept
{
    const auto targetGain = s.gain;
    const auto targetWidth = s.stereoWidth;
    const auto smoothing = generalSmoothing;
    auto gain = smoothedGain;
    auto width = smoothedWidth;
    auto inL = dcPreviousInput[0], inR = dcPreviousInput[1];
    auto outL = dcPreviousOutput[0], outR = dcPreviousOutput[1];
    const auto dc = dcCoefficient;
    const auto sameBits = [](float a, float b)
    {
        std::uint32_t x, y;
        std::memcpy(&x, &a, sizeof x);
        std::memcpy(&y, &b, sizeof y);
        return x == y;
    };
    const auto run = [&](int start, int count)
    {
        auto* l = left + start;
        auto* r = right + start;
        float gains[chunkSize], widths[chunkSize];
        // A smoother whose next step gives back its own value has come to rest:
        // every later step gives the same, so the run needs no steps at all.
        const auto gainRests = sameBits(gain + (targetGain - gain) * smoothing, gain);
        const auto widthRests = sameBits(chaseWidth(width, targetWidth, smoothing), width);
        if (!(gainRests && widthRests))
            for (int k = 0; k < count; ++k)
            {
                gain += (targetGain - gain) * smoothing;
                width = chaseWidth(width, targetWidth, smoothing);
                gains[k] = gain;
                widths[k] = width;
            }
        // Output gain with soft saturation (+9 dB into tanh), width, the DC
        // blocker and the limit.
        const auto* perSample = gainRests && widthRests ? nullptr : gains;
        constexpr auto drive = 2.818383f;
        if (widthRests && width == 1.0f)
            outputPass<WidthIs::one>(l, r, perSample, gain, drive, widths, width, dc, inL, inR, outL, outR, count);
        else if (widthRests)
            outputPass<WidthIs::fixed>(l, r, perSample, gain, drive, widths, width, dc, inL, inR, outL, outR, count);
        else
            outputPass<WidthIs::moving>(l, r, perSample, gain, drive, widths, width, dc, inL, inR, outL, outR, count);
    };
    runBetweenSnaps(snapClock, numSamples, chunkSize, run,
                    [&]
                    {
                        outL = snapped(outL);
                        outR = snapped(outR);
                    });
    // A NaN that got this far would stay in these memories and keep every
    // later block NaN; they start again from rest instead.
    const auto finiteOr = [](float v, float fallback) { return std::isfinite(v) ? v : fallback; };
    smoothedGain = finiteOr(gain, finiteOr(targetGain, 0.0f));
    smoothedWidth = finiteOr(width, finiteOr(targetWidth, 1.0f));
    dcPreviousInput[0] = finiteOr(inL, 0.0f);
    dcPreviousInput[1] = finiteOr(inR, 0.0f);
    dcPreviousOutput[0] = finiteOr(outL, 0.0f);
    dcPreviousOutput[1] = finiteOr(outR, 0.0f);
}

bool EffectsRack::echoIsQuiet() const noexcept { return echoQuiet.cleared() && !anyNonZero(echoDamp, 2); }

bool EffectsRack::caveIsQuiet() const noexcept { return caveQuiet.cleared() && !anyNonZero(caveDamp, 2); }

bool EffectsRack::diffuseIsQuiet() const noexcept { return diffuseQuiet.cleared() && !anyNonZero(diffuseDamp, 4); }

bool EffectsRack::phaserIsQuiet(const EngineSettings& s) const noexcept
{
    return !(s.phaserMix > 0.0f) || (!anyNonZero(phaserMemory[0], 4) && !anyNonZero(phaserMemory[1], 4));
}

bool EffectsRack::cutsAreQuiet(const EngineSettings& s) const noexcept
{
    return (!(s.fxLowCut > 20.0f) || !anyNonZero(lowCutMemory, 2)) &&
           (!(s.fxHighCut < 20000.0f) || !anyNonZero(highCutMemory, 2));
}

bool EffectsRack::outputIsQuiet() const noexcept
{
    return !anyNonZero(dcPreviousInput, 2) && !anyNonZero(dcPreviousOutput, 2);
}

bool EffectsRack::isQuiet(const EngineSettings& s) const noexcept
{
    // Only state the chain would actually touch for these settings counts.
    const auto roomRuns = !echoLine[0].empty() && !caveLine[0].empty();
    return chorusQuiet.cleared() && (echoLine[0].empty() || echoIsQuiet()) &&
           (!roomRuns || (caveIsQuiet() && (s.roomMode != RoomMode::Diffuse || diffuseIsQuiet()))) &&
           phaserIsQuiet(s) && cutsAreQuiet(s) && outputIsQuiet();
}

namespace
{
// A clock stepped as the full stage steps it, one sample at a time.
void stepClock(double& phase, double increment, int numSamples) noexcept
{
    stepPhases(phase, increment, nullptr, numSamples);
}
} // namespace

void EffectsRack::advanceChorus(const EngineSettings& s, int numSamples) noexcept
{
    updateClockIncrements(s);
    stepClock(chorusPhase, derived.chorusIncrement, numSamples);
    skipIndex(chorusIndex, numSamples, chorusLine[0].size());
}

void EffectsRack::advancePhaser(const EngineSettings& s, int numSamples) noexcept
{
    updateClockIncrements(s);
    stepClock(phaserPhase, derived.phaserIncrement, numSamples);
}

void EffectsRack::advanceOutput(const EngineSettings& s, int numSamples) noexcept
{
    auto gain = smoothedGain;
    auto width = smoothedWidth;
    for (int n = 0; n < numSamples; ++n)
    {
        const auto before = gain, widthBefore = width;
        gain += (s.gain - gain) * generalSmoothing;
        width = chaseWidth(width, s.stereoWidth, generalSmoothing);
        // A step that moves neither has reached where every later step stays.
        if (gain == before && width == widthBefore)
            break;
    }
    smoothedGain = gain;
    smoothedWidth = width;
}

} // namespace quorvel
