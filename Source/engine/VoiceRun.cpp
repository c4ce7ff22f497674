#include "VoiceRun.h"

#include "FastMath.h"
#include "Filters.h"
#include "Modulation.h"
#include "SpectralTables.h"

#include <algorithm>
#include <cmath>

// Each stage of a voice runs over a stretch of at most one control period
// (16 samples) before the next stage starts. Within a stretch the per-voice
// coefficients hold, so every stage is a tight loop with its state in
// registers, and the arithmetic is the one a sample-at-a-time voice does.
namespace quorvel
{
namespace
{
constexpr int controlPeriod = 16;

enum class Bank
{
    Classic,  // blend 0 throughout
    Spectral, // blend 1 throughout
    Blend     // anything between, decided per sample
};

inline float readSpectralAt(const float* family, TableSpot spot, const RunInputs& in, int j, int bandLevel) noexcept
{
    return readSpectral(family, spot, in.frame[j], in.nextFrame[j], in.frameWeight[j], bandLevel);
}

#if QUORVEL_FAST_SSE2
// The Classic waves four samples at a time: the same operations as
// classicWave, in the same order, two doubles or four floats to an
// instruction, so every sample comes out exactly as classicWave gives it.
// Phases are within 0..1, as the oscillators keep them.
inline __m128d select(__m128d mask, __m128d yes, __m128d no) noexcept
{
    return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
}

inline __m128 lowAndHigh(__m128d low, __m128d high) noexcept
{
    return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
}

inline __m128d polyBlep2(__m128d t, __m128d dt) noexcept
{
    const auto one = _mm_set1_pd(1.0), two = _mm_set1_pd(2.0);
    const auto x1 = _mm_div_pd(t, dt);
    const auto rising = _mm_sub_pd(_mm_sub_pd(_mm_mul_pd(two, x1), _mm_mul_pd(x1, x1)), one);
    const auto x2 = _mm_div_pd(_mm_sub_pd(t, one), dt);
    const auto falling = _mm_add_pd(_mm_add_pd(_mm_mul_pd(x2, x2), _mm_mul_pd(two, x2)), one);
    const auto late = _mm_and_pd(_mm_cmpgt_pd(t, _mm_sub_pd(one, dt)), falling);
    return select(_mm_cmplt_pd(t, dt), rising, late);
}

// fast::sinCycles for cycles within 0..1.5.
inline __m128d sinCycles2(__m128d x) noexcept
{
    const auto half = _mm_set1_pd(0.5), quarter = _mm_set1_pd(0.25);
    x = select(_mm_cmpge_pd(x, half), _mm_sub_pd(x, _mm_set1_pd(1.0)), x);
    x = select(_mm_cmpgt_pd(x, quarter), _mm_sub_pd(half, x),
               select(_mm_cmplt_pd(x, _mm_set1_pd(-0.25)), _mm_sub_pd(_mm_set1_pd(-0.5), x), x));
    const auto t = _mm_mul_pd(x, _mm_set1_pd(6.283185307179586476925286766559));
    const auto t2 = _mm_mul_pd(t, t);
    auto p = _mm_add_pd(_mm_set1_pd(1.0 / 362880.0), _mm_mul_pd(t2, _mm_set1_pd(-1.0 / 39916800.0)));
    p = _mm_add_pd(_mm_set1_pd(-1.0 / 5040.0), _mm_mul_pd(t2, p));
    p = _mm_add_pd(_mm_set1_pd(1.0 / 120.0), _mm_mul_pd(t2, p));
    p = _mm_add_pd(_mm_set1_pd(-1.0 / 6.0), _mm_mul_pd(t2, p));
    p = _mm_add_pd(_mm_set1_pd(1.0), _mm_mul_pd(t2, p));
    return _mm_mul_pd(t, p);
}

// Four samples of one wave kind.
inline __m128 classicWave4(const double* phase, double increment, WaveShape::Kind kind, const float* weight) noexcept
{
    const auto a = _mm_loadu_pd(phase), b = _mm_loadu_pd(phase + 2);
    if (kind == WaveShape::Sine)
        return lowAndHigh(sinCycles2(a), sinCycles2(b));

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
    const auto anyNear = _mm_movemask_pd(_mm_or_pd(_mm_or_pd(nearEdge(a), nearEdge(b)), _mm_or_pd(nearEdge(ha), nearEdge(hb))));
    auto edge = _mm_setzero_ps(), later = _mm_setzero_ps();
    if (anyNear != 0)
    {
        edge = lowAndHigh(polyBlep2(a, dt), polyBlep2(b, dt));
        later = lowAndHigh(polyBlep2(ha, dt), polyBlep2(hb, dt));
    }
    const auto sign = [&](__m128d p) { return select(_mm_cmplt_pd(p, half), one, _mm_set1_pd(-1.0)); };
    const auto square = _mm_sub_ps(_mm_add_ps(lowAndHigh(sign(a), sign(b)), edge), later);
    const auto w = _mm_loadu_ps(weight);
    if (kind == WaveShape::SawToSquare)
    {
        const auto two = _mm_set1_pd(2.0);
        const auto saw = _mm_sub_ps(
            lowAndHigh(_mm_sub_pd(_mm_mul_pd(two, a), one), _mm_sub_pd(_mm_mul_pd(two, b), one)), edge);
        return _mm_add_ps(saw, _mm_mul_ps(_mm_sub_ps(square, saw), w));
    }
    const auto sine = lowAndHigh(sinCycles2(a), sinCycles2(b));
    return _mm_add_ps(square, _mm_mul_ps(_mm_sub_ps(sine, square), w));
}
#endif

// classicWave over a stretch: out[n] for phase[n] and the shape of run sample
// (start + n) & mask.
void classicWaves(const double* phase, double increment, const WaveShape* shapes, int start, int32_t mask, int length,
                  float* out) noexcept
{
    int n = 0;
#if QUORVEL_FAST_SSE2
    for (; n + 4 <= length; n += 4)
    {
        const auto& first = shapes[(start + n) & mask];
        const auto kind = first.kind;
        float weight[4];
        bool oneKind = true;
        for (int i = 0; i < 4; ++i)
        {
            const auto& shape = shapes[(start + n + i) & mask];
            oneKind = oneKind && shape.kind == kind;
            weight[i] = shape.weight;
        }
        if (oneKind)
            _mm_storeu_ps(out + n, classicWave4(phase + n, increment, (WaveShape::Kind) kind, weight));
        else
            for (int i = n; i < n + 4; ++i)
                out[i] = classicWave(phase[i], increment, shapes[(start + i) & mask]);
    }
#endif
    for (; n < length; ++n)
        out[n] = classicWave(phase[n], increment, shapes[(start + n) & mask]);
}

// The Spectral reading of a stretch without FM, phases within 0..1: the table
// spots and the interpolation four samples at a time, exactly as
// readSpectral gives them; only the table loads stay one by one.
template <bool crossfade>
void spectralWaves(const double* phase, const RunConstants& k, const RunInputs& in, int start, int length,
                   int bandLevel, float* out) noexcept
{
    const auto mask = in.sampleMask;
    const auto one = [&](int n)
    {
        const int j = (start + n) & mask;
        const auto spot = tableSpotFor(phase[n]);
        auto spectral = readSpectralAt(k.family, spot, in, j, bandLevel);
        if (crossfade && in.crossfade[j] < 1.0f)
        {
            const auto leaving = readSpectralAt(k.previousFamily, spot, in, j, bandLevel);
            spectral = leaving + (spectral - leaving) * in.crossfade[j];
        }
        return spectral;
    };
    int n = 0;
#if QUORVEL_FAST_SSE2
    const auto size = _mm_set1_pd((double) spectralTableLength);
    for (; n + 4 <= length; n += 4)
    {
        const auto qa = _mm_mul_pd(_mm_loadu_pd(phase + n), size);
        const auto qb = _mm_mul_pd(_mm_loadu_pd(phase + n + 2), size);
        const auto ka = _mm_cvttpd_epi32(qa), kb = _mm_cvttpd_epi32(qb);
        const auto r = lowAndHigh(_mm_sub_pd(qa, _mm_cvtepi32_pd(ka)), _mm_sub_pd(qb, _mm_cvtepi32_pd(kb)));
        int32_t spots[4];
        _mm_storel_epi64((__m128i*) spots, ka);
        _mm_storel_epi64((__m128i*) (spots + 2), kb);
        if (spots[0] >= spectralTableLength || spots[1] >= spectralTableLength || spots[2] >= spectralTableLength ||
            spots[3] >= spectralTableLength)
        {
            for (int i = n; i < n + 4; ++i)
                out[i] = one(i);
            continue;
        }

        const auto read = [&](const float* family)
        {
            float a0[4], a1[4], b0[4], b1[4], w[4];
            for (int i = 0; i < 4; ++i)
            {
                const int j = (start + n + i) & mask;
                const auto* ta = spectralTable(family, in.frame[j], bandLevel) + spots[i];
                const auto* tb = spectralTable(family, in.nextFrame[j], bandLevel) + spots[i];
                a0[i] = ta[0];
                a1[i] = ta[1];
                b0[i] = tb[0];
                b1[i] = tb[1];
                w[i] = in.frameWeight[j];
            }
            const auto lerp = [](__m128 x, __m128 y, __m128 t) { return _mm_add_ps(x, _mm_mul_ps(_mm_sub_ps(y, x), t)); };
            const auto a = lerp(_mm_loadu_ps(a0), _mm_loadu_ps(a1), r);
            const auto b = lerp(_mm_loadu_ps(b0), _mm_loadu_ps(b1), r);
            return lerp(a, b, _mm_loadu_ps(w));
        };
        auto spectral = read(k.family);
        if (crossfade)
        {
            float amount[4];
            for (int i = 0; i < 4; ++i)
                amount[i] = in.crossfade[(start + n + i) & mask];
            const auto cf = _mm_loadu_ps(amount);
            const auto fading = _mm_cmplt_ps(cf, _mm_set1_ps(1.0f));
            if (_mm_movemask_ps(fading) != 0)
            {
                const auto leaving = read(k.previousFamily);
                const auto mixed = _mm_add_ps(leaving, _mm_mul_ps(_mm_sub_ps(spectral, leaving), cf));
                spectral = _mm_or_ps(_mm_and_ps(fading, mixed), _mm_andnot_ps(fading, spectral));
            }
        }
        _mm_storeu_ps(out + n, spectral);
    }
#endif
    for (; n < length; ++n)
        out[n] = one(n);
}

// osc2: 0 unheard (no mix, no FM), 1 mixed in, 2 FM.
template <int copies, int osc2, Bank bank, bool crossfade>
void oscillators(Voice& v, const RunConstants& k, const RunInputs& in, int start, int length, float* mono,
                 float* side) noexcept
{
    constexpr double cyclesPerRadian = 1.0 / twoPi;
    constexpr bool fm = osc2 == 2;
    const auto mix = k.c.mix;
    const auto perCopy = k.c.perCopy;
    const auto mask = in.sampleMask;

    for (int n = 0; n < length; ++n)
        mono[n] = side[n] = 0.0f;

    for (int i = 0; i < copies; ++i)
    {
        // The phases of the stretch first, as each sample steps them.
        double p1[controlPeriod], p2[controlPeriod];
        const auto inc1 = v.osc1Increment[i], inc2 = v.osc2Increment[i];
        const auto band = v.bandLevel[i];
        {
            auto a = v.osc1Phase[i], b = v.osc2Phase[i];
            for (int n = 0; n < length; ++n)
            {
                p1[n] = a;
                p2[n] = b;
                a = fast::wrapStep(a + inc1); // increments stay within 0..0.2
                b = fast::wrapStep(b + inc2);
            }
            v.osc1Phase[i] = a;
            v.osc2Phase[i] = b;
        }

        // Osc 2 morphs the other way: a sine where osc 1 is a saw. Unheard, it
        // would only be multiplied by a zero mix.
        float t[controlPeriod], o1[controlPeriod];
        if (osc2 != 0)
            classicWaves(p2, inc2, in.osc2Shape, start, mask, length, t);
        if (bank == Bank::Classic && !fm)
            classicWaves(p1, inc1, in.osc1Shape, start, mask, length, o1);
        else if (bank == Bank::Spectral && !fm)
            spectralWaves<crossfade>(p1, k, in, start, length, band, o1);
        else
            for (int n = 0; n < length; ++n)
            {
                const int j = (start + n) & mask;
                const auto fmCycles = fm ? 4.0 * (double) in.fmIndex[j] * (double) t[n] * cyclesPerRadian : 0.0;
                if constexpr (bank == Bank::Classic)
                    o1[n] = (float) fast::sinCycles(p1[n] + fmCycles);
                else
                {
                    const auto blend = in.bankBlend[j];
                    float spectral = 0.0f;
                    if (bank == Bank::Spectral || blend > 0.0f)
                    {
                        const auto spot = tableSpotFor(p1[n] + fmCycles);
                        spectral = readSpectralAt(k.family, spot, in, j, band);
                        if (crossfade && in.crossfade[j] < 1.0f)
                        {
                            const auto leaving = readSpectralAt(k.previousFamily, spot, in, j, band);
                            spectral = leaving + (spectral - leaving) * in.crossfade[j];
                        }
                    }
                    if constexpr (bank == Bank::Spectral)
                        o1[n] = spectral;
                    else
                    {
                        float classic = 0.0f;
                        if (blend < 1.0f)
                            classic = fm ? (float) fast::sinCycles(p1[n] + fmCycles)
                                         : classicWave(p1[n], inc1, in.osc1Shape[j]);
                        o1[n] = blend >= 1.0f ? spectral
                                              : (blend <= 0.0f ? classic : classic + (spectral - classic) * blend);
                    }
                }
            }

        for (int n = 0; n < length; ++n)
        {
            const auto o = osc2 != 1 ? o1[n] : (1.0f - mix) * o1[n] + mix * t[n];
            mono[n] += o * perCopy;
            if (copies == 3 && i != 1)
                side[n] += o * (float) (i - 1) * 0.25f * perCopy;
        }
    }
}

template <int copies, int osc2>
OscillatorKernel kernelFor(Bank bank, bool crossfade) noexcept
{
    switch (bank)
    {
        case Bank::Classic: return oscillators<copies, osc2, Bank::Classic, false>;
        case Bank::Spectral:
            return crossfade ? oscillators<copies, osc2, Bank::Spectral, true>
                             : oscillators<copies, osc2, Bank::Spectral, false>;
        default:
            return crossfade ? oscillators<copies, osc2, Bank::Blend, true> : oscillators<copies, osc2, Bank::Blend, false>;
    }
}

template <int copies>
OscillatorKernel kernelFor(int osc2, Bank bank, bool crossfade) noexcept
{
    switch (osc2)
    {
        case 0: return kernelFor<copies, 0>(bank, crossfade);
        case 1: return kernelFor<copies, 1>(bank, crossfade);
        default: return kernelFor<copies, 2>(bank, crossfade);
    }
}

// Sub and noise after the copies, as the last term of the oscillator sum.
void addSubAndNoise(Voice& v, const VoiceConstants& c, const float* noise, int length, float* mono) noexcept
{
    auto phase = v.subPhase;
    const auto inc = v.subIncrement;
    if (c.sub == 0.0f)
    {
        if (noise != nullptr)
            for (int n = 0; n < length; ++n)
                mono[n] += c.noise * noise[n];
        for (int n = 0; n < length; ++n)
            phase = fast::wrapStep(phase + inc); // at most 0.09 cycles a sample
        v.subPhase = phase;
        return;
    }

    double phases[controlPeriod + 1];
    for (int n = 0; n < length; ++n)
    {
        phases[n] = phase;
        phase = fast::wrapStep(phase + inc);
    }
    v.subPhase = phase;
    float sine[controlPeriod + 1];
    int n = 0;
#if QUORVEL_FAST_SSE2
    for (; n + 2 <= length; n += 2)
        _mm_storel_pi((__m64*) (sine + n), _mm_cvtpd_ps(sinCycles2(_mm_loadu_pd(phases + n))));
#endif
    for (; n < length; ++n)
        sine[n] = (float) fast::sinCycles(phases[n]);
    if (noise != nullptr)
        for (n = 0; n < length; ++n)
            mono[n] += c.sub * sine[n] + c.noise * noise[n];
    else
        for (n = 0; n < length; ++n)
            mono[n] += c.sub * sine[n];
}

template <int type, bool twoStages>
void selectable(float* x, int length, float* memory, float g, float h, float kd) noexcept
{
    auto a1 = memory[0], a2 = memory[1], b1 = memory[2], b2 = memory[3];
    for (int n = 0; n < length; ++n)
    {
        auto y = detail::pick(detail::svfStage(x[n], a1, a2, g, h, kd), type);
        if (twoStages)
            y = detail::pick(detail::svfStage(y, b1, b2, g, h, kd), type);
        x[n] = y;
    }
    memory[0] = a1;
    memory[1] = a2;
    memory[2] = b1;
    memory[3] = b2;
}

void selectableFilter(float* x, int length, float* memory, int select, float g, float h, float kd) noexcept
{
    switch (select)
    {
        case 1: selectable<0, false>(x, length, memory, g, h, kd); break;
        case 2: selectable<0, true>(x, length, memory, g, h, kd); break;
        case 3: selectable<1, false>(x, length, memory, g, h, kd); break;
        case 4: selectable<1, true>(x, length, memory, g, h, kd); break;
        case 5: selectable<2, false>(x, length, memory, g, h, kd); break;
        default: selectable<2, true>(x, length, memory, g, h, kd); break;
    }
}

void filterStretch(Voice& v, const VoiceConstants& c, float* mono, float* side, int length, bool sideSilent) noexcept
{
    const auto kd = c.resonanceK;
    const auto g = v.g, h = v.h;
    if (c.filterSelect >= 1 && c.filterSelect <= 6)
    {
        selectableFilter(mono, length, v.filterMemory, c.filterSelect, g, h, kd);
        // Silence into empty memories stays silence, and the memories stay empty.
        const auto* m = v.sideFilterMemory;
        if (!sideSilent || m[0] != 0.0f || m[1] != 0.0f || m[2] != 0.0f || m[3] != 0.0f)
            selectableFilter(side, length, v.sideFilterMemory, c.filterSelect, g, h, kd);
        return;
    }

    // Legacy modes; the side signal passes unfiltered.
    auto s1 = v.filterMemory[0], s2 = v.filterMemory[1];
    if (c.filterMode == 2)
        for (int n = 0; n < length; ++n)
            mono[n] = detail::svfStage(mono[n], s1, s2, g, h, kd).band;
    else if (c.filterMode == 1)
    {
        // Acid 24: a saturator between the two stages, pushed by the drive.
        const auto push = 2.0f * c.drive + 1.0f;
        for (int n = 0; n < length; ++n)
            mono[n] = push * detail::svfStage(mono[n], s1, s2, g, h, kd).low;
        for (int n = 0; n < length; n += 4)
            fast::tanh4(mono + n);
        auto t1 = v.filterMemory[2], t2 = v.filterMemory[3];
        for (int n = 0; n < length; ++n)
            mono[n] = detail::svfStage(mono[n], t1, t2, g, h, kd).low;
        v.filterMemory[2] = t1;
        v.filterMemory[3] = t2;
    }
    else
        for (int n = 0; n < length; ++n)
            mono[n] = detail::svfStage(mono[n], s1, s2, g, h, kd).low;
    v.filterMemory[0] = s1;
    v.filterMemory[1] = s2;
}

// The comb reads one period back, at least two samples: a stretch no longer
// than the delay reads only what earlier stretches wrote, so its loop
// saturation can run over the stretch at once.
void combStretch(Voice& v, float amount, float* mono, int length) noexcept
{
    const auto delay = v.combDelay;
    auto write = v.combWriteIndex;
    for (int n = 0; n < length;)
    {
        const auto chunk = (int) std::min<uint64_t>(delay, (uint64_t) (length - n));
        float feed[controlPeriod + 3]{};
        for (int t = 0; t < chunk; ++t)
        {
            const auto c = v.combLine[(write + (uint64_t) t + combLength - delay) % combLength];
            feed[t] = 0.62f * c + mono[n + t];
            mono[n + t] += amount * c;
        }
        for (int t = 0; t < chunk; t += 4)
            fast::tanh4(feed + t);
        for (int t = 0; t < chunk; ++t)
            v.combLine[(write + (uint64_t) t) % combLength] = feed[t];
        write = (write + (uint64_t) chunk) % combLength;
        n += chunk;
    }
    v.combWriteIndex = write;
}

void driveStretch(float* x, int length, float drive, int mode) noexcept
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
            const float z[2]{gain * x[n], gain * x[n + 1]};
            auto t = _mm_add_pd(_mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd((const double*) z))), one);
            const auto q = _mm_mul_pd(t, _mm_set1_pd(0.25));
            const auto magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), q);
            if (_mm_movemask_pd(_mm_cmplt_pd(magnitude, limit)) != 3)
            {
                x[n] = fast::fold(z[0]);
                x[n + 1] = fast::fold(z[1]);
                continue;
            }
            const auto whole = _mm_cvtepi32_pd(_mm_cvttpd_epi32(q));
            const auto below = select(_mm_cmpgt_pd(whole, q), _mm_sub_pd(whole, one), whole);
            t = _mm_sub_pd(t, _mm_mul_pd(_mm_set1_pd(4.0), below));
            const auto folded =
                select(_mm_cmple_pd(t, _mm_set1_pd(2.0)), _mm_sub_pd(t, one), _mm_sub_pd(_mm_set1_pd(3.0), t));
            _mm_storel_pi((__m64*) (x + n), _mm_cvtpd_ps(folded));
        }
        for (; n < length; ++n)
            x[n] = fast::fold(gain * x[n]);
        return;
    }
#endif
    applyDriveToAll(x, length, drive, mode);
}

// The pitch and filter of a control period, from the voice's envelopes as
// they stand after its first sample.
void controlTick(Voice& v, const RunConstants& k, const RunInputs& in, int j, float filterEnvelope, float pitchEnvLevel,
                 float glidePitch) noexcept
{
    const auto semitones = (double) (pitchEnvLevel * k.pitchEnv) + ((double) glidePitch - 69.0) +
                           7.0 * (double) in.modPitch[j] + (double) k.pitchBend[v.channel - 1];
    v.frequency = std::min(440.0 * std::exp2(semitones / 12.0), 0.18 * k.sampleRate);
    updateIncrements(v, k.c, k.sampleRate);
    updateFilterCoefficients(v, *k.settings, in.cutoff[j], filterEnvelope, in.modFilter[j], k.sampleRate);
}

// The envelopes, pitch envelope and glide over a stretch: the amplitude of
// each sample, then the control tick when the stretch starts a period.
void envelopeStretch(Voice& v, const RunConstants& k, const RunInputs& in, int start, int length, bool tick,
                     float* amp) noexcept
{
    auto ampEnvelope = v.ampEnvelope;
    auto filterEnvelope = v.filterEnvelope;
    auto legacy = v.filterEnvLegacy, pitchLevel = v.pitchEnvLevel, glide = v.glidePitch;
    const auto note = (float) v.note, level = v.level;
    float atFirst[3]{};
    for (int n = 0; n < length; ++n)
    {
        amp[n] = ampEnvelope.stepWith(k.ampAttackStep, k.ampDecayStep, k.sustain) * level *
                 in.ampMod[(start + n) & in.sampleMask];
        legacy = k.filterEnvMode == 1 ? filterEnvelope.stepWith(k.filterAttackStep, k.filterDecayStep, k.filterSustain)
                                      : legacy * k.legacyDecayFactor;
        pitchLevel *= k.pitchDecayFactor;
        glide += (note - glide) * k.glideCoefficient;
        if (n == 0)
        {
            atFirst[0] = legacy;
            atFirst[1] = pitchLevel;
            atFirst[2] = glide;
        }
    }
    v.ampEnvelope = ampEnvelope;
    v.filterEnvelope = filterEnvelope;
    v.filterEnvLegacy = legacy;
    v.pitchEnvLevel = pitchLevel;
    v.glidePitch = glide;
    if (tick)
        controlTick(v, k, in, start & in.sampleMask, atFirst[0], atFirst[1], atFirst[2]);
}
} // namespace

OscillatorKernel chooseOscillatorKernel(const RunConstants& k, const RunBanks& banks) noexcept
{
    const auto bank = !banks.anyAbove ? Bank::Classic : (!banks.anyBelow ? Bank::Spectral : Bank::Blend);
    const auto osc2 = k.c.fm ? 2 : (k.c.osc2Heard ? 1 : 0);
    return k.c.unison == 3 ? kernelFor<3>(osc2, bank, banks.crossfade) : kernelFor<1>(osc2, bank, banks.crossfade);
}

int samplesUntilIdle(const Voice& voice, int length) noexcept
{
    if (voice.ampEnvelope.state != Envelope::Release)
        return voice.ampEnvelope.isIdle() ? 0 : length;
    auto e = voice.ampEnvelope;
    for (int n = 0; n < length; ++n)
        if (e.stepWith(0.0f, 0.0f, 0.0f), e.isIdle())
            return n + 1;
    return length;
}

void renderVoiceRun(Voice& v, const RunConstants& k, const RunInputs& in, OscillatorKernel oscillatorKernel,
                    int length, const float* noise, float* left, float* right) noexcept
{
    const auto& c = k.c;
    for (int start = 0; start < length;)
    {
        const auto phase = (int) ((uint32_t) v.controlCounter % (uint32_t) controlPeriod);
        const auto stretch = std::min(length - start, controlPeriod - phase);

        // Padded to a multiple of four for the four-wide steps.
        float amp[controlPeriod], mono[controlPeriod + 3]{}, side[controlPeriod + 3]{};
        envelopeStretch(v, k, in, start, stretch, phase == 0, amp);
        v.controlCounter += stretch;

        oscillatorKernel(v, k, in, start, stretch, mono, side);
        addSubAndNoise(v, c, noise != nullptr ? noise + start : nullptr, stretch, mono);
        filterStretch(v, c, mono, side, stretch, c.unison == 1);
        if (c.comb > 0.0f)
            combStretch(v, c.comb, mono, stretch);
        driveStretch(mono, stretch, c.drive, c.driveMode);

        for (int n = 0; n < stretch; ++n)
        {
            const auto pan = in.pan[(start + n) & in.sampleMask];
            const auto spread = 0.15f * side[n];
            left[start + n] += (mono[n] - spread) * amp[n] * 0.17f * (1.0f - pan);
            right[start + n] += (mono[n] + spread) * amp[n] * 0.17f * (1.0f + pan);
        }
        start += stretch;
    }
}

OscillatorOutput renderOscillators(Voice& v, const EngineSettings& s, const OscillatorFrame& frame,
                                   uint32_t& noiseState, double sampleRate) noexcept
{
    // Called with a hand-made frame and voice: work out what the engine keeps
    // ready, then run the voices' kernels over a one-sample stretch.
    for (int i = 0; i < maxUnison; ++i)
        v.bandLevel[i] = spectralBandLevel(v.osc1Increment[i]);
    v.subIncrement = v.frequency / (2.0 * sampleRate);

    RunInputs in;
    in.sampleMask = 0;
    in.osc1Shape[0] = waveShapeFor(frame.morph);
    in.osc2Shape[0] = waveShapeFor(1.0f - frame.morph);
    const auto pair = framePairFor(frame.tablePosition);
    in.frame[0] = pair.frame;
    in.nextFrame[0] = pair.nextFrame;
    in.frameWeight[0] = pair.weight;
    in.fmIndex[0] = frame.fmIndex;
    in.bankBlend[0] = frame.bankBlend;
    in.crossfade[0] = frame.familyCrossfade;
    RunConstants k;
    k.c = voiceConstantsFor(s);
    k.family = frame.family;
    k.previousFamily = frame.previousFamily;
    const RunBanks banks{frame.bankBlend > 0.0f, frame.bankBlend < 1.0f, frame.familyCrossfade < 1.0f};

    float mono[1], side[1];
    chooseOscillatorKernel(k, banks)(v, k, in, 0, 1, mono, side);
    const auto r = nextBipolarRandom(noiseState);
    addSubAndNoise(v, k.c, &r, 1, mono);
    return {mono[0], side[0]};
}

void renderFilterSection(Voice& v, const EngineSettings& s, float& mono, float& side, double sampleRate) noexcept
{
    // Called with a hand-made voice: the comb delay follows its frequency now.
    v.combDelay = combDelayFor(v.frequency, sampleRate);
    const auto c = voiceConstantsFor(s);
    float m[4]{mono}, sd[4]{side}; // room for the four-wide steps
    filterStretch(v, c, m, sd, 1, side == 0.0f);
    if (c.comb > 0.0f)
        combStretch(v, c.comb, m, 1);
    driveStretch(m, 1, c.drive, c.driveMode);
    mono = m[0];
    side = sd[0];
}

float applyComb(Voice& v, float amount, float x, double sampleRate) noexcept
{
    v.combDelay = combDelayFor(v.frequency, sampleRate);
    float b[1]{x};
    combStretch(v, amount, b, 1);
    return b[0];
}

} // namespace quorvel
