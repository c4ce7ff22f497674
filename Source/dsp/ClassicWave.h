#pragma once

#include "FastMath.h"
#include "Lanes.h"

#include <algorithm>
#include <cstdint>

// The band-limited Classic morph wave, one sample at a time and four at a time.
namespace quorvel
{
// Two-sample polynomial correction of a unit step (polyBLEP), t the phase.
inline float polyBlep(double t, double dt) noexcept
{
    if (t < dt)
    {
        const auto x = t / dt;
        return (float) (2.0 * x - x * x - 1.0);
    }
    if (t > 1.0 - dt)
    {
        const auto x = (t - 1.0) / dt;
        return (float) (x * x + 2.0 * x + 1.0);
    }
    return 0.0f;
}

// A morph position as the pair of waves it crossfades and the weight between
// them, worked out once per sample rather than once per copy. The weights are
// exact doublings, so the crossfade rounds as it would with the position.
struct WaveShape
{
    enum Kind : int32_t
    {
        SawToSquare = 0,
        SquareToSine = 1,
        Sine = 2
    };
    int32_t kind = SawToSquare;
    float weight = 0.0f; // 2 × shape, or 2 × (shape − 0.5)
};

inline WaveShape waveShapeFor(float shape) noexcept
{
    if (shape >= 1.0f)
        return {WaveShape::Sine, 0.0f};
    if (shape < 0.5f)
        return {WaveShape::SawToSquare, 2.0f * shape};
    return {WaveShape::SquareToSine, 2.0f * (shape - 0.5f)};
}

inline float classicWave(double phase, double increment, const WaveShape& shape) noexcept
{
    if (shape.kind == WaveShape::Sine)
        return fast::sinPhase(phase);

    const auto edge = polyBlep(phase, increment);
    const auto halfPhase = fast::frac(phase + 0.5);
    const auto square = (phase < 0.5 ? 1.0f : -1.0f) + edge - polyBlep(halfPhase, increment);
    if (shape.kind == WaveShape::SawToSquare)
    {
        const auto saw = (float) (2.0 * phase - 1.0) - edge;
        return saw + (square - saw) * shape.weight;
    }
    const auto sine = fast::sinPhase(phase);
    return square + (sine - square) * shape.weight;
}

// Band-limited morph wave: shape 0 saw, 0.5 square, 1 sine, crossfaded between.
inline float classicWave(double phase, double increment, float shape) noexcept
{
    return classicWave(phase, increment, waveShapeFor(shape));
}

#if QUORVEL_FAST_SSE2
using lanes::lowAndHigh;
using lanes::select;

// The Classic waves four samples at a time: the same operations as
// classicWave, in the same order, two doubles or four floats to an
// instruction (four doubles where the processor has AVX2), so every sample
// comes out exactly as classicWave gives it. Phases are within 0..1, as the
// oscillators keep them.

// Few of the eight corrections of four samples are near an edge: one at a
// time, each divides only when it is.
inline void edgeCorrections(const double* phase, const double* halves, double increment, __m128& edge,
                            __m128& later) noexcept
{
    float e[4], l[4];
    for (int i = 0; i < 4; ++i)
    {
        e[i] = polyBlep(phase[i], increment);
        l[i] = polyBlep(halves[i], increment);
    }
    edge = _mm_loadu_ps(e);
    later = _mm_loadu_ps(l);
}

// fast::sinCycles for cycles already folded into -0.25..0.25: the same
// polynomial in the same order.
inline __m128d sinFolded2(__m128d x) noexcept
{
    const auto t = _mm_mul_pd(x, _mm_set1_pd(twoPi));
    const auto t2 = _mm_mul_pd(t, t);
    auto p = _mm_add_pd(_mm_set1_pd(fast::sinTerms[4]), _mm_mul_pd(t2, _mm_set1_pd(fast::sinTerms[5])));
    for (int i = 3; i >= 0; --i)
        p = _mm_add_pd(_mm_set1_pd(fast::sinTerms[i]), _mm_mul_pd(t2, p));
    return _mm_mul_pd(t, p);
}

// fast::sinCycles for cycles within 0..1.5, its folds written with few
// instructions for the same values: x - 1 or x - 0 (which is x, a negative
// zero included), then sign(x) * 0.5 - x where |x| > 0.25.
inline __m128d sinCycles2(__m128d x) noexcept
{
    const auto sign = _mm_set1_pd(-0.0);
    x = _mm_sub_pd(x, _mm_and_pd(_mm_cmpge_pd(x, _mm_set1_pd(0.5)), _mm_set1_pd(1.0)));
    const auto outer = _mm_cmpgt_pd(_mm_andnot_pd(sign, x), _mm_set1_pd(0.25));
    const auto mirrored = _mm_sub_pd(_mm_or_pd(_mm_and_pd(sign, x), _mm_set1_pd(0.5)), x);
    return sinFolded2(select(outer, mirrored, x));
}

// Four samples of one wave kind.
inline __m128 classicWave4(const double* phase, double increment, WaveShape::Kind kind, const float* weight) noexcept
{
    const auto a = _mm_loadu_pd(phase), b = _mm_loadu_pd(phase + 2);
    if (kind == WaveShape::Sine)
        return fast::sinPhase4(lowAndHigh(a, b));

    const auto dt = _mm_set1_pd(increment);
    const auto one = _mm_set1_pd(1.0), half = _mm_set1_pd(0.5);
    const auto wrapHalf = [&](__m128d p)
    {
        const auto h = _mm_add_pd(p, half);
        return select(_mm_cmpge_pd(h, one), _mm_sub_pd(h, one), h);
    };
    const auto ha = wrapHalf(a), hb = wrapHalf(b);
    // Away from both edges every correction is zero: most samples, and no division.
    const auto top = _mm_sub_pd(one, dt);
    const auto nearEdge = [&](__m128d p) { return _mm_or_pd(_mm_cmplt_pd(p, dt), _mm_cmpgt_pd(p, top)); };
    const auto anyNear =
        _mm_movemask_pd(_mm_or_pd(_mm_or_pd(nearEdge(a), nearEdge(b)), _mm_or_pd(nearEdge(ha), nearEdge(hb))));
    auto edge = _mm_setzero_ps(), later = _mm_setzero_ps();
    if (anyNear != 0)
    {
        double halves[4];
        _mm_storeu_pd(halves, ha);
        _mm_storeu_pd(halves + 2, hb);
        edgeCorrections(phase, halves, increment, edge, later);
    }
    const auto sign = [&](__m128d p) { return select(_mm_cmplt_pd(p, half), one, _mm_set1_pd(-1.0)); };
    const auto square = _mm_sub_ps(_mm_add_ps(lowAndHigh(sign(a), sign(b)), edge), later);
    const auto w = _mm_loadu_ps(weight);
    if (kind == WaveShape::SawToSquare)
    {
        const auto two = _mm_set1_pd(2.0);
        const auto saw =
            _mm_sub_ps(lowAndHigh(_mm_sub_pd(_mm_mul_pd(two, a), one), _mm_sub_pd(_mm_mul_pd(two, b), one)), edge);
        return _mm_add_ps(saw, _mm_mul_ps(_mm_sub_ps(square, saw), w));
    }
    const auto sine = fast::sinPhase4(lowAndHigh(a, b));
    return _mm_add_ps(square, _mm_mul_ps(_mm_sub_ps(sine, square), w));
}
#endif

#if QUORVEL_WIDE_LANES
// The same four samples with their doubles in one register.
QUORVEL_WIDE inline __m256d select4(__m256d mask, __m256d yes, __m256d no) noexcept
{
    return _mm256_or_pd(_mm256_and_pd(mask, yes), _mm256_andnot_pd(mask, no));
}

// Four phases in two halves: the oscillators store their phases two at a
// time as they step them, and a load within one store is forwarded from it
// at once, where one across two waits for both to land.
QUORVEL_WIDE inline __m256d loadPhases4(const double* phase) noexcept
{
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(phase)), _mm_loadu_pd(phase + 2), 1);
}

QUORVEL_WIDE inline __m256d sinFolded4(__m256d x) noexcept
{
    const auto t = _mm256_mul_pd(x, _mm256_set1_pd(twoPi));
    const auto t2 = _mm256_mul_pd(t, t);
    auto p = _mm256_add_pd(_mm256_set1_pd(fast::sinTerms[4]), _mm256_mul_pd(t2, _mm256_set1_pd(fast::sinTerms[5])));
    for (int i = 3; i >= 0; --i)
        p = _mm256_add_pd(_mm256_set1_pd(fast::sinTerms[i]), _mm256_mul_pd(t2, p));
    return _mm256_mul_pd(t, p);
}

// sinCycles2's folds four doubles wide.
QUORVEL_WIDE inline __m256d sinCycles4(__m256d x) noexcept
{
    const auto sign = _mm256_set1_pd(-0.0);
    x = _mm256_sub_pd(x, _mm256_and_pd(_mm256_cmp_pd(x, _mm256_set1_pd(0.5), _CMP_GE_OS), _mm256_set1_pd(1.0)));
    const auto outer = _mm256_cmp_pd(_mm256_andnot_pd(sign, x), _mm256_set1_pd(0.25), _CMP_GT_OS);
    const auto mirrored = _mm256_sub_pd(_mm256_or_pd(_mm256_and_pd(sign, x), _mm256_set1_pd(0.5)), x);
    return sinFolded4(select4(outer, mirrored, x));
}

// sine holds sinPhase of the four phases, worked out eight at a time beforehand.
QUORVEL_WIDE inline __m128 classicWave4Wide(const double* phase, double increment, WaveShape::Kind kind,
                                            const float* weight, const float* sine) noexcept
{
    if (kind == WaveShape::Sine)
        return _mm_loadu_ps(sine);
    const auto a = loadPhases4(phase);

    const auto one = _mm256_set1_pd(1.0), half = _mm256_set1_pd(0.5);
    // A phase within dt of 0 or 1, or half a cycle from one, is within dt of
    // an edge: ||p - 0.5| - 0.25| > 0.25 - dt. The margin is far above the
    // rounding, so no correction is missed; a sample taken in needlessly gets
    // its zero from polyBlep all the same.
    const auto magnitude = _mm256_set1_pd(-0.0);
    const auto fromQuarter = _mm256_sub_pd(_mm256_andnot_pd(magnitude, _mm256_sub_pd(a, half)), _mm256_set1_pd(0.25));
    const auto reach = _mm256_set1_pd(0.25 - increment * (1.0 + 1e-6) - 1e-12);
    const auto near = _mm256_cmp_pd(_mm256_andnot_pd(magnitude, fromQuarter), reach, _CMP_GT_OS);
    auto edge = _mm_setzero_ps(), later = _mm_setzero_ps();
    if (_mm256_movemask_pd(near) != 0)
    {
        auto ha = _mm256_add_pd(a, half);
        ha = select4(_mm256_cmp_pd(ha, one, _CMP_GE_OS), _mm256_sub_pd(ha, one), ha);
        double halves[4];
        _mm256_storeu_pd(halves, ha);
        edgeCorrections(phase, halves, increment, edge, later);
    }
    const auto sign = select4(_mm256_cmp_pd(a, half, _CMP_LT_OS), one, _mm256_set1_pd(-1.0));
    const auto square = _mm_sub_ps(_mm_add_ps(_mm256_cvtpd_ps(sign), edge), later);
    const auto w = _mm_loadu_ps(weight);
    if (kind == WaveShape::SawToSquare)
    {
        const auto saw = _mm_sub_ps(_mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), a), one)), edge);
        return _mm_add_ps(saw, _mm_mul_ps(_mm_sub_ps(square, saw), w));
    }
    return _mm_add_ps(square, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(sine), square), w));
}

// sinPhase of eight phases in two registers, as sinPhase gives them one by one.
QUORVEL_WIDE inline __m256 sinPhases8(__m256d low, __m256d high) noexcept
{
    return fast::sinPhase8(
        _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)), _mm256_cvtpd_ps(high), 1));
}

// The first count (1..7) of eight lanes.
QUORVEL_WIDE inline __m256i tailMask(int count) noexcept
{
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// The last count (1..7) phases of a stretch in eight, read with masks so
// nothing past them is touched; the lanes past them hold a quarter cycle,
// far from every edge, so they ask for no correction.
QUORVEL_WIDE inline void tailPhases(const double* phase, int count, double* tail) noexcept
{
    const auto lanes = _mm256_setr_epi64x(0, 1, 2, 3);
    const auto low = _mm256_cmpgt_epi64(_mm256_set1_epi64x(count), lanes);
    const auto high = _mm256_cmpgt_epi64(_mm256_set1_epi64x(count - 4), lanes);
    const auto quarter = _mm256_set1_pd(0.25);
    _mm256_storeu_pd(tail, _mm256_blendv_pd(quarter, _mm256_maskload_pd(phase, low), _mm256_castsi256_pd(low)));
    _mm256_storeu_pd(tail + 4,
                     _mm256_blendv_pd(quarter, _mm256_maskload_pd(phase + 4, high), _mm256_castsi256_pd(high)));
}

// sinPhase of phases within 0..1, eight at a time.
QUORVEL_WIDE inline void sinPhasesWide(const double* phase, int length, float* out) noexcept
{
    int n = 0;
    for (; n + 8 <= length; n += 8)
    {
        const auto low = _mm256_cvtpd_ps(loadPhases4(phase + n));
        const auto high = _mm256_cvtpd_ps(loadPhases4(phase + n + 4));
        _mm256_storeu_ps(out + n, fast::sinPhase8(_mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1)));
    }
    if (n < length)
    {
        // The tail eight wide too: lanes past the end read a phase of their
        // own and store nothing, so no phase or output past it is touched.
        double tail[8];
        tailPhases(phase + n, length - n, tail);
        _mm256_maskstore_ps(out + n, tailMask(length - n), sinPhases8(loadPhases4(tail), loadPhases4(tail + 4)));
    }
}
#endif

#if QUORVEL_FAST_SSE2
// The shapes of samples start..start+3 of a run whose sample j reads entry
// j & mask (mask 0 or -1): whether they share one kind, and their weights.
inline bool fourShapes(const WaveShape* shapes, int start, int32_t mask, WaveShape::Kind& kind, float* weight) noexcept
{
    static_assert(sizeof(WaveShape) == 8, "kind and weight side by side");
    if (mask == 0)
    {
        kind = (WaveShape::Kind) shapes[0].kind;
        _mm_storeu_ps(weight, _mm_set1_ps(shapes[0].weight));
        return true;
    }
    // Four shapes in two loads: the kinds from the even words, the weights from the odd.
    const auto* s = shapes + start;
    const auto a = _mm_loadu_ps(reinterpret_cast<const float*>(s));
    const auto b = _mm_loadu_ps(reinterpret_cast<const float*>(s + 2));
    const auto kinds = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    kind = (WaveShape::Kind) s[0].kind;
    _mm_storeu_ps(weight, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(kinds, _mm_set1_epi32(s[0].kind))) == 0xFFFF;
}

// classicWave over a stretch with a kernel of four samples: out[n] for
// phase[n] and the shape of entry (start + n) & mask of shapes, mask 0 or -1.
// The kernel is handed sine + n, the sines of its samples where the caller
// has them.
template <typename Four>
inline void classicWavesWith(Four four, const double* phase, double increment, const WaveShape* shapes, int start,
                             int32_t mask, int length, float* out, const float* sine = nullptr) noexcept
{
    int n = 0;
    for (; n + 4 <= length; n += 4)
    {
        WaveShape::Kind kind;
        float weight[4];
        if (fourShapes(shapes, start + n, mask, kind, weight))
            _mm_storeu_ps(out + n, four(phase + n, increment, kind, weight, sine != nullptr ? sine + n : nullptr));
        else
            for (int i = n; i < n + 4; ++i)
                out[i] = classicWave(phase[i], increment, shapes[start + i]);
    }
    for (; n < length; ++n)
        out[n] = classicWave(phase[n], increment, shapes[(start + n) & mask]);
}

#if QUORVEL_WIDE_LANES
struct WideWaves
{
    QUORVEL_WIDE __m128 operator()(const double* phase, double increment, WaveShape::Kind kind, const float* weight,
                                   const float* sine) const noexcept
    {
        return classicWave4Wide(phase, increment, kind, weight, sine);
    }
};

// polyBlep of four phases and of the phases half a cycle on, side by side,
// with polyBlep's compares, division and sums in its order. With increments
// below 0.25 a phase is near one edge at most, so each lane divides once.
QUORVEL_WIDE inline void edgeCorrections4(const double* phase, double increment, __m128& edge, __m128& later) noexcept
{
    if (!(increment < 0.25))
    {
        float e[4], l[4];
        for (int i = 0; i < 4; ++i)
        {
            e[i] = polyBlep(phase[i], increment);
            l[i] = polyBlep(fast::frac(phase[i] + 0.5), increment);
        }
        edge = _mm_loadu_ps(e);
        later = _mm_loadu_ps(l);
        return;
    }
    const auto one = _mm256_set1_pd(1.0), dt = _mm256_set1_pd(increment);
    const auto t = loadPhases4(phase);
    auto h = _mm256_add_pd(t, _mm256_set1_pd(0.5));
    h = _mm256_blendv_pd(h, _mm256_sub_pd(h, one), _mm256_cmp_pd(h, one, _CMP_GE_OQ));
    const auto top = _mm256_sub_pd(one, dt);
    const auto tLow = _mm256_cmp_pd(t, dt, _CMP_LT_OQ), tHigh = _mm256_cmp_pd(t, top, _CMP_GT_OQ);
    const auto hLow = _mm256_cmp_pd(h, dt, _CMP_LT_OQ), hHigh = _mm256_cmp_pd(h, top, _CMP_GT_OQ);
    // The one phase each lane corrects for, less 1 where it is near the top.
    const auto onEdge = _mm256_or_pd(tLow, tHigh);
    const auto low = _mm256_or_pd(tLow, hLow);
    const auto near = _mm256_blendv_pd(h, t, onEdge);
    const auto x = _mm256_div_pd(_mm256_blendv_pd(_mm256_sub_pd(near, one), near, low), dt);
    const auto x2 = _mm256_mul_pd(x, x), twice = _mm256_mul_pd(_mm256_set1_pd(2.0), x);
    const auto rising = _mm256_sub_pd(_mm256_sub_pd(twice, x2), one);
    const auto falling = _mm256_add_pd(_mm256_add_pd(x2, twice), one);
    const auto value = _mm256_blendv_pd(falling, rising, low);
    const auto zero = _mm256_setzero_pd();
    edge = _mm256_cvtpd_ps(_mm256_and_pd(onEdge, value));
    later = _mm256_cvtpd_ps(_mm256_blendv_pd(_mm256_and_pd(_mm256_or_pd(hLow, hHigh), value), zero, onEdge));
}

// Eight samples of one wave kind, eight floats to an instruction, each as
// classicWave gives it. The doubles are needed only for the saw's 2p - 1,
// which is exact near p = 0.5, so its float is below zero exactly where p is
// below 0.5 (no phase rounds it to a zero): the square's sign and the edge
// test then run on the floats. In the saw's units an edge is near where
// ||s| - 0.5| > 0.5 - 2 dt; a margin of 1e-6, far above a float's rounding
// here, lets no correction be missed.
// The sine, where the kind has one, from the same phases, as sinPhasesWide
// gives it. The phases come in two registers; phase holds them in memory
// too, or is null, and then the rare edge corrections store them first.
QUORVEL_WIDE inline __m256 classicWave8Of(__m256d first, __m256d second, const double* phase, double increment,
                                          WaveShape::Kind kind, __m256 w) noexcept
{
    if (kind == WaveShape::Sine)
        return sinPhases8(first, second);
    const auto one = _mm256_set1_pd(1.0), two = _mm256_set1_pd(2.0);
    const auto low = _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(two, first), one));
    const auto high = _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(two, second), one));
    const auto saw = _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1); // before its correction

    const auto magnitude = _mm256_set1_ps(-0.0f), half = _mm256_set1_ps(0.5f);
    const auto fromHalf = _mm256_andnot_ps(magnitude, _mm256_sub_ps(_mm256_andnot_ps(magnitude, saw), half));
    const auto reach = _mm256_set1_ps((float) (0.5 - 2.0 * increment - 1e-6));
    auto edge = _mm256_setzero_ps(), later = _mm256_setzero_ps();
    if (_mm256_movemask_ps(_mm256_cmp_ps(fromHalf, reach, _CMP_GT_OQ)) != 0)
    {
        double stored[8];
        if (phase == nullptr)
        {
            _mm256_storeu_pd(stored, first);
            _mm256_storeu_pd(stored + 4, second);
            phase = stored;
        }
        __m128 e[2], l[2];
        edgeCorrections4(phase, increment, e[0], l[0]);
        edgeCorrections4(phase + 4, increment, e[1], l[1]);
        edge = _mm256_insertf128_ps(_mm256_castps128_ps256(e[0]), e[1], 1);
        later = _mm256_insertf128_ps(_mm256_castps128_ps256(l[0]), l[1], 1);
    }
    const auto below = _mm256_cmp_ps(saw, _mm256_setzero_ps(), _CMP_LT_OQ);
    const auto sign = _mm256_blendv_ps(_mm256_set1_ps(-1.0f), _mm256_set1_ps(1.0f), below);
    const auto square = _mm256_sub_ps(_mm256_add_ps(sign, edge), later);
    if (kind == WaveShape::SawToSquare)
    {
        const auto corrected = _mm256_sub_ps(saw, edge);
        return _mm256_add_ps(corrected, _mm256_mul_ps(_mm256_sub_ps(square, corrected), w));
    }
    const auto sine = sinPhases8(first, second);
    return _mm256_add_ps(square, _mm256_mul_ps(_mm256_sub_ps(sine, square), w));
}

QUORVEL_WIDE inline __m256 classicWave8Wide(const double* phase, double increment, WaveShape::Kind kind,
                                            const float* weight) noexcept
{
    return classicWave8Of(loadPhases4(phase), loadPhases4(phase + 4), phase, increment, kind, _mm256_loadu_ps(weight));
}

// The shapes of samples start..start+7 of a run whose sample j reads entry
// j & mask (mask 0 or -1): whether they share one kind, and their weights.
QUORVEL_WIDE inline bool eightShapes(const WaveShape* shapes, int start, int32_t mask, WaveShape::Kind& kind,
                                     float* weight) noexcept
{
    if (mask == 0)
    {
        kind = (WaveShape::Kind) shapes[0].kind;
        _mm256_storeu_ps(weight, _mm256_set1_ps(shapes[0].weight));
        return true;
    }
    // Kinds from the even words, weights from the odd, then the weights' pairs in order.
    const auto* s = shapes + start;
    const auto a = _mm256_loadu_ps(reinterpret_cast<const float*>(s));
    const auto b = _mm256_loadu_ps(reinterpret_cast<const float*>(s + 4));
    const auto kinds = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    const auto weights = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)); // 0 1 4 5 2 3 6 7
    _mm256_storeu_ps(weight,
                     _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(weights), _MM_SHUFFLE(3, 1, 2, 0))));
    kind = (WaveShape::Kind) s[0].kind;
    return _mm256_movemask_epi8(_mm256_cmpeq_epi32(kinds, _mm256_set1_epi32(s[0].kind))) == -1;
}

// Whether any of entries start..start+length-1 (or entry 0, mask 0) has a sine in it.
inline bool anySine(const WaveShape* shapes, int start, int32_t mask, int length) noexcept
{
    if (mask == 0)
        return shapes[0].kind != WaveShape::SawToSquare;
    for (int n = 0; n < length; ++n)
        if (shapes[start + n].kind != WaveShape::SawToSquare)
            return true;
    return false;
}

// Up to eight samples four or one at a time, their sines first where any
// shape has them.
QUORVEL_WIDE inline void classicWavesOf(const double* phase, double increment, const WaveShape* shapes, int start,
                                        int32_t mask, int length, float* out) noexcept
{
    float sine[8];
    if (anySine(shapes, start, mask, length))
        sinPhasesWide(phase, length, sine);
    classicWavesWith(WideWaves{}, phase, increment, shapes, start, mask, length, out, sine);
}

// The whole stretch in one call, flattened so the wide kernels inline into
// its loop. Eight samples of one kind go through at once, their sines worked
// out from the same loads; the rest four or one at a time.
QUORVEL_WIDE __attribute__((flatten)) inline void classicWavesWide(const double* phase, double increment,
                                                                   const WaveShape* shapes, int start, int32_t mask,
                                                                   int length, float* out) noexcept
{
    int n = 0;
    for (; n + 8 <= length; n += 8)
    {
        WaveShape::Kind kind;
        float weight[8];
        if (eightShapes(shapes, start + n, mask, kind, weight))
            _mm256_storeu_ps(out + n, classicWave8Wide(phase + n, increment, kind, weight));
        else
            classicWavesOf(phase + n, increment, shapes, start + n, mask, 8, out + n);
    }
    if (n == length)
        return;
    // The tail as one more eight, its lanes past the end on phases of their
    // own and shapes like the last, storing only the samples inside.
    const auto count = length - n;
    WaveShape tailShapes[8];
    const WaveShape* own = shapes;
    if (mask != 0)
    {
        for (int i = 0; i < 8; ++i)
            tailShapes[i] = shapes[start + n + std::min(i, count - 1)];
        own = tailShapes;
    }
    WaveShape::Kind kind;
    float weight[8];
    if (!eightShapes(own, 0, mask, kind, weight))
    {
        classicWavesOf(phase + n, increment, shapes, start + n, mask, count, out + n);
        return;
    }
    double tail[8];
    tailPhases(phase + n, count, tail);
    _mm256_maskstore_ps(out + n, tailMask(count), classicWave8Wide(tail, increment, kind, weight));
}

// The first count lanes of eight, for any count (none below 1, all from 8).
QUORVEL_WIDE inline __m256 firstLanes(int count) noexcept
{
    return _mm256_castsi256_ps(_mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
}

// Eight phases in order from the steps of two phases side by side, x[n]
// holding sample n of both: first from the low lanes, second from the high.
QUORVEL_WIDE inline void splitPairs4(const __m128d* x, __m256d& first, __m256d& second) noexcept
{
    const auto even = _mm256_insertf128_pd(_mm256_castpd128_pd256(x[0]), x[2], 1);
    const auto odd = _mm256_insertf128_pd(_mm256_castpd128_pd256(x[1]), x[3], 1);
    first = _mm256_unpacklo_pd(even, odd);
    second = _mm256_unpackhi_pd(even, odd);
}

// Lane i of the eight at offset 8 - count is all ones where i < count
// (1..8): a stretch's last lanes cut with one load.
alignas(32) inline constexpr int32_t lanesFromCount[16]{-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};

// Osc 1 and osc 2 of one copy mixed, each of one wave kind over a stretch of
// at most 8 × eights samples (more than 8 × (eights − 1)), w1 and w2 holding
// each sample's weight eight to a register: the phases stepped side by side
// in one register, then waves and mix eight samples at a time from
// registers, into out's 16 samples (zeros past length), each as the general
// path gives it: the same sums, waves, (1 − mix) · w1 + mix · w2 and
// 0 + o · gain. Phases only rise (no increment is negative), so where the
// last stands below 1 none wrapped on the way and the steps need no compare;
// where one wraps (about one stretch in twenty) they are taken again, each
// less 1 from 1 up as wrapStep takes it. The chain of sums stays: with two
// phases, one stretch in three or so crosses a power of two, and the branch
// that would leave it out (lanes::steadyPhases) misses often enough to cost
// more than the chain, which runs beside the filter's. Only the last eight
// can end early, so it alone is cut.
template <int eights>
QUORVEL_WIDE __attribute__((flatten)) inline void
mixedPairStretch(double& phase1, double& phase2, double inc1, double inc2, WaveShape::Kind kind1, const __m256* w1,
                 WaveShape::Kind kind2, const __m256* w2, float mix, float gain, int length, float* out) noexcept
{
    constexpr int steps = 8 * eights;
    const auto d = _mm_set_pd(inc2, inc1);
    __m128d x[steps + 1];
    x[0] = _mm_set_pd(phase2, phase1);
    for (int n = 0; n < steps; ++n)
        x[n + 1] = _mm_add_pd(x[n], d);
    double last[2];
    _mm_storeu_pd(last, x[length]);
    if (__builtin_expect(!(last[0] < 1.0 && last[1] < 1.0), 0))
    {
        const auto one = _mm_set1_pd(1.0);
        for (int n = 0; n < steps; ++n)
        {
            const auto y = _mm_add_pd(x[n], d);
            x[n + 1] = _mm_sub_pd(y, _mm_and_pd(_mm_cmpge_pd(y, one), one));
        }
        _mm_storeu_pd(last, x[length]);
    }

    const auto keep = _mm256_set1_ps(1.0f - mix), take = _mm256_set1_ps(mix), g = _mm256_set1_ps(gain);
    const auto cut = _mm256_loadu_ps(reinterpret_cast<const float*>(lanesFromCount + 8 * eights - length));
    for (int e = 0; e < eights; ++e)
    {
        __m256d a0, a1, b0, b1;
        splitPairs4(x + 8 * e, a0, b0);
        splitPairs4(x + 8 * e + 4, a1, b1);
        const auto wave1 = classicWave8Of(a0, a1, nullptr, inc1, kind1, w1[e]);
        const auto wave2 = classicWave8Of(b0, b1, nullptr, inc2, kind2, w2[e]);
        const auto o = _mm256_add_ps(_mm256_mul_ps(keep, wave1), _mm256_mul_ps(take, wave2));
        const auto m = _mm256_add_ps(_mm256_setzero_ps(), _mm256_mul_ps(o, g));
        _mm256_storeu_ps(out + 8 * e, e + 1 < eights ? m : _mm256_and_ps(m, cut));
    }
    if (eights == 1)
        _mm256_storeu_ps(out + 8, _mm256_setzero_ps());
    phase1 = last[0];
    phase2 = last[1];
}

// Entries 0..length-1 of a stretch's moving shapes as one kind and each
// sample's weight, zeros past length: false where the kind changes inside
// the stretch.
QUORVEL_WIDE inline bool oneKindOver(const WaveShape* shapes, int length, WaveShape::Kind& kind, __m256* w) noexcept
{
    kind = (WaveShape::Kind) shapes[0].kind;
    alignas(32) float weight[16]{};
    bool same = true;
    int n = 0;
    for (; n + 8 <= length; n += 8)
    {
        WaveShape::Kind k;
        same = eightShapes(shapes, n, -1, k, weight + n) && k == kind && same;
    }
    for (; n < length; ++n)
    {
        same = same && shapes[n].kind == kind;
        weight[n] = shapes[n].weight;
    }
    w[0] = _mm256_load_ps(weight);
    w[1] = _mm256_load_ps(weight + 8);
    return same;
}

// mixedPairStretch for a stretch of up to 16 samples whose sample n reads
// entry n & mask (mask 0 or -1) of each oscillator's shapes: false, with
// nothing written, where either oscillator's kind changes inside it. A held
// shape's weight goes straight to a register.
QUORVEL_WIDE __attribute__((flatten)) inline bool mixedPair(double& phase1, double& phase2, double inc1, double inc2,
                                                            const WaveShape* shapes1, const WaveShape* shapes2,
                                                            int32_t mask, float mix, float gain, int length,
                                                            float* out) noexcept
{
    WaveShape::Kind kind1, kind2;
    __m256 w1[2], w2[2];
    if (mask == 0)
    {
        kind1 = (WaveShape::Kind) shapes1[0].kind;
        kind2 = (WaveShape::Kind) shapes2[0].kind;
        w1[0] = w1[1] = _mm256_set1_ps(shapes1[0].weight);
        w2[0] = w2[1] = _mm256_set1_ps(shapes2[0].weight);
    }
    else if (!oneKindOver(shapes1, length, kind1, w1) || !oneKindOver(shapes2, length, kind2, w2))
        return false;
    if (length <= 8)
        mixedPairStretch<1>(phase1, phase2, inc1, inc2, kind1, w1, kind2, w2, mix, gain, length, out);
    else
        mixedPairStretch<2>(phase1, phase2, inc1, inc2, kind1, w1, kind2, w2, mix, gain, length, out);
    return true;
}

// out[n] += level · sinPhase(phase n) over a stretch of at most 8 × eights
// samples (out holds 16; those past length are kept), the phase stepped as
// wrapStep steps it, the sines from registers as sinPhasesWide gives them.
// As above, the steps are taken again with their wraps where one wraps.
template <int eights>
QUORVEL_WIDE __attribute__((flatten)) inline void addSinesStretch(double& phase, double increment, float level,
                                                                  int length, float* out) noexcept
{
    constexpr int steps = 8 * eights, fours = 2 * eights;
    const auto first = phase + increment, second = first + increment;
    const auto step = (second + increment) - second;
    auto last = second + (double) (length - 2) * step;
    __m256d q[fours];
    if (__builtin_expect(length >= 3 && lanes::steadyStretch(increment, first, last), 1))
        lanes::steadyFours<fours>(_mm_set_pd(first, phase), _mm256_set1_pd(second), _mm256_set1_pd(step), q);
    else
    {
        double p[steps + 1];
        p[0] = phase;
        p[1] = first;
        for (int n = 1; n < steps; ++n)
            p[n + 1] = p[n] + increment;
        if (!(p[length] < 1.0))
            for (int n = 0; n < steps; ++n)
                p[n + 1] = fast::wrapStep(p[n] + increment);
        last = p[length];
        for (int f = 0; f < fours; ++f)
            q[f] = _mm256_loadu_pd(p + 4 * f);
    }
    const auto l = _mm256_set1_ps(level);
    for (int e = 0; e < eights; ++e)
    {
        const auto low = _mm256_cvtpd_ps(q[2 * e]);
        const auto high = _mm256_cvtpd_ps(q[2 * e + 1]);
        const auto sine = fast::sinPhase8(_mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1));
        const auto before = _mm256_loadu_ps(out + 8 * e);
        const auto sum = _mm256_add_ps(before, _mm256_mul_ps(l, sine));
        _mm256_storeu_ps(out + 8 * e, _mm256_blendv_ps(before, sum, firstLanes(length - 8 * e)));
    }
    phase = last;
}
#endif
#endif

// sinPhase of phases within 0..1, as many to an instruction as the processor takes.
inline void sinPhases(const double* phase, int length, float* out) noexcept
{
#if QUORVEL_WIDE_LANES
    if (lanes::wide)
    {
        sinPhasesWide(phase, length, out);
        return;
    }
#endif
    int n = 0;
#if QUORVEL_FAST_SSE2
    for (; n + 4 <= length; n += 4)
        _mm_storeu_ps(out + n,
                      fast::sinPhase4(lanes::lowAndHigh(_mm_loadu_pd(phase + n), _mm_loadu_pd(phase + n + 2))));
#endif
    for (; n < length; ++n)
        out[n] = fast::sinPhase(phase[n]);
}

inline void classicWaves(const double* phase, double increment, const WaveShape* shapes, int start, int32_t mask,
                         int length, float* out) noexcept
{
#if QUORVEL_WIDE_LANES
    if (lanes::wide)
    {
        classicWavesWide(phase, increment, shapes, start, mask, length, out);
        return;
    }
#endif
#if QUORVEL_FAST_SSE2
    classicWavesWith([](const double* p, double inc, WaveShape::Kind kind, const float* weight, const float*)
                     { return classicWave4(p, inc, kind, weight); },
                     phase, increment, shapes, start, mask, length, out);
#else
    for (int n = 0; n < length; ++n)
        out[n] = classicWave(phase[n], increment, shapes[(start + n) & mask]);
#endif
}

} // namespace quorvel
