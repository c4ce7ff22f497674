#include "VoiceRun.h"

#include "Filters.h"
#include "Modulation.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

// Each stage of a voice runs over a stretch of at most one control period
// (16 samples) before the next stage starts. Within a stretch the per-voice
// coefficients hold, so every stage is a tight loop with its state in
// registers, and the arithmetic is the one a sample-at-a-time voice does.
namespace quorvel
{
namespace
{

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
        const auto k4 = _mm_unpacklo_epi64(ka, kb);
        int32_t spots[4];
        _mm_storeu_si128((__m128i*) spots, k4);
        if (_mm_movemask_epi8(_mm_cmpgt_epi32(k4, _mm_set1_epi32(spectralTableLength - 1))) != 0)
        {
            for (int i = n; i < n + 4; ++i)
                out[i] = one(i);
            continue;
        }

        // Samples of the run lie side by side, or every one reads entry 0.
        const auto j0 = (start + n) & mask;
        const auto weights = mask == 0 ? _mm_set1_ps(in.frameWeight[0]) : _mm_loadu_ps(in.frameWeight + j0);
        const auto sameFrames =
            mask == 0 ||
            (_mm_movemask_epi8(_mm_and_si128(
                 _mm_cmpeq_epi32(_mm_loadu_si128((const __m128i*) (in.frame + j0)), _mm_set1_epi32(in.frame[j0])),
                 _mm_cmpeq_epi32(_mm_loadu_si128((const __m128i*) (in.nextFrame + j0)),
                                 _mm_set1_epi32(in.nextFrame[j0])))) == 0xFFFF);
        // Each table's two neighbours in one load, then the firsts and seconds apart.
        const auto pairs =
            [](const float* t0, const float* t1, const float* t2, const float* t3, __m128& first, __m128& second)
        {
            const auto x = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), (const __m64*) t0), (const __m64*) t1);
            const auto y = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), (const __m64*) t2), (const __m64*) t3);
            first = _mm_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0));
            second = _mm_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1));
        };
        const auto read = [&](const float* family)
        {
            __m128 a0, a1, b0, b1;
            if (sameFrames)
            {
                const auto* a = spectralTable(family, in.frame[j0], bandLevel);
                const auto* b = spectralTable(family, in.nextFrame[j0], bandLevel);
                pairs(a + spots[0], a + spots[1], a + spots[2], a + spots[3], a0, a1);
                pairs(b + spots[0], b + spots[1], b + spots[2], b + spots[3], b0, b1);
            }
            else
            {
                const float* ta[4];
                const float* tb[4];
                for (int i = 0; i < 4; ++i)
                {
                    const int j = (start + n + i) & mask;
                    ta[i] = spectralTable(family, in.frame[j], bandLevel) + spots[i];
                    tb[i] = spectralTable(family, in.nextFrame[j], bandLevel) + spots[i];
                }
                pairs(ta[0], ta[1], ta[2], ta[3], a0, a1);
                pairs(tb[0], tb[1], tb[2], tb[3], b0, b1);
            }
            const auto lerp = [](__m128 x, __m128 y, __m128 t)
            { return _mm_add_ps(x, _mm_mul_ps(_mm_sub_ps(y, x), t)); };
            const auto a = lerp(a0, a1, r);
            const auto b = lerp(b0, b1, r);
            return lerp(a, b, weights);
        };
        auto spectral = read(k.family);
        if (crossfade)
        {
            const auto cf = mask == 0 ? _mm_set1_ps(in.crossfade[0]) : _mm_loadu_ps(in.crossfade + j0);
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

// The phase buffers are filled for the stretch's length before any read,
// which GCC cannot follow through the wave kernels.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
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

    // Whole buffers, a fixed size: a few stores rather than two calls.
    std::fill_n(mono, controlPeriod, 0.0f);
    std::fill_n(side, controlPeriod, 0.0f);

    // The phases of the stretch first, as each sample steps them: every
    // copy's in one loop, so their chains of sums run side by side. They are
    // stored two at a time, as the wave kernels load them.
    double phases1[copies][controlPeriod], phases2[copies][controlPeriod];
#if QUORVEL_WIDE_LANES
    if (lanes::wide)
        lanes::stepPhasesWide<copies>(v.osc1Phase, v.osc1Increment, v.osc2Phase, v.osc2Increment, length, phases1[0],
                                      phases2[0], controlPeriod);
    else
#endif
    {
        double a[copies], b[copies];
        for (int i = 0; i < copies; ++i)
        {
            a[i] = v.osc1Phase[i];
            b[i] = v.osc2Phase[i];
        }
        const auto step = [&](int i) // increments stay within 0..0.2
        {
            a[i] = fast::wrapStep(a[i] + v.osc1Increment[i]);
            b[i] = fast::wrapStep(b[i] + v.osc2Increment[i]);
        };
        int n = 0;
        for (; n + 2 <= length; n += 2)
            for (int i = 0; i < copies; ++i)
            {
                const auto a0 = a[i], b0 = b[i];
                step(i);
                _mm_storeu_pd(phases1[i] + n, _mm_set_pd(a[i], a0));
                _mm_storeu_pd(phases2[i] + n, _mm_set_pd(b[i], b0));
                step(i);
            }
        for (; n < length; ++n)
            for (int i = 0; i < copies; ++i)
            {
                phases1[i][n] = a[i];
                phases2[i][n] = b[i];
                step(i);
            }
        for (int i = 0; i < copies; ++i)
        {
            v.osc1Phase[i] = a[i];
            v.osc2Phase[i] = b[i];
        }
    }

    // Every copy's waves first, then their sums in one pass, each sample's
    // sum kept in a register from the first copy to the last.
    float waves1[copies][controlPeriod], waves2[copies][controlPeriod];
    for (int i = 0; i < copies; ++i)
    {
        const auto* p1 = phases1[i];
        const auto* p2 = phases2[i];
        const auto inc1 = v.osc1Increment[i], inc2 = v.osc2Increment[i];
        const auto band = v.bandLevel[i];

        // Osc 2 morphs the other way: a sine where osc 1 is a saw. Unheard, it
        // would only be multiplied by a zero mix.
        auto* t = waves2[i];
        auto* o1 = waves1[i];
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
    }

    for (int n = 0; n < length; ++n)
    {
        auto m = mono[n], sd = side[n];
        for (int i = 0; i < copies; ++i)
        {
            const auto o = osc2 != 1 ? waves1[i][n] : (1.0f - mix) * waves1[i][n] + mix * waves2[i][n];
            m += o * perCopy;
            if (copies == 3 && i != 1)
                sd += o * (float) (i - 1) * 0.25f * perCopy;
        }
        mono[n] = m;
        side[n] = sd;
    }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#if QUORVEL_WIDE_LANES
// The line's usual case, one copy of osc 1 and osc 2 mixed, as a kernel of its
// own: phases, waves and mix in one pass from registers where each
// oscillator keeps one wave kind over the stretch (a moving morph crosses
// from one pair to the next rarely), the general path where not.
QUORVEL_WIDE void mixedClassicPair(Voice& v, const RunConstants& k, const RunInputs& in, int start, int length,
                                   float* mono, float* side) noexcept
{
    static_assert(controlPeriod == 16, "a stretch in two eights");
    const auto mask = in.sampleMask;
    _mm256_storeu_ps(side, _mm256_setzero_ps());
    _mm256_storeu_ps(side + 8, _mm256_setzero_ps());
    if (!mixedPair(v.osc1Phase[0], v.osc2Phase[0], v.osc1Increment[0], v.osc2Increment[0],
                   in.osc1Shape + (start & mask), in.osc2Shape + (start & mask), mask, k.c.mix, k.c.perCopy, length,
                   mono))
        oscillators<1, 1, Bank::Classic, false>(v, k, in, start, length, mono, side);
}
#endif

template <int copies, int osc2> OscillatorKernel kernelFor(Bank bank, bool crossfade) noexcept
{
#if QUORVEL_WIDE_LANES
    if constexpr (copies == 1 && osc2 == 1)
        if (bank == Bank::Classic && lanes::wide)
            return mixedClassicPair;
#endif
    switch (bank)
    {
        case Bank::Classic: return oscillators<copies, osc2, Bank::Classic, false>;
        case Bank::Spectral:
            return crossfade ? oscillators<copies, osc2, Bank::Spectral, true>
                             : oscillators<copies, osc2, Bank::Spectral, false>;
        default:
            return crossfade ? oscillators<copies, osc2, Bank::Blend, true>
                             : oscillators<copies, osc2, Bank::Blend, false>;
    }
}

template <int copies> OscillatorKernel kernelFor(int osc2, Bank bank, bool crossfade) noexcept
{
    switch (osc2)
    {
        case 0: return kernelFor<copies, 0>(bank, crossfade);
        case 1: return kernelFor<copies, 1>(bank, crossfade);
        default: return kernelFor<copies, 2>(bank, crossfade);
    }
}

// Sub and noise after the copies, as the last term of the oscillator sum.
// The phases are filled for the stretch's length before the sine reads them,
// which GCC cannot follow into the wide kernel.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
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

#if QUORVEL_WIDE_LANES
    if (lanes::wide && noise == nullptr)
    {
        if (length <= 8)
            addSinesStretch<1>(v.subPhase, inc, c.sub, length, mono);
        else
            addSinesStretch<2>(v.subPhase, inc, c.sub, length, mono);
        return;
    }
#endif
    // Most stretches pass no wrap, and until one the sums are the steps: a
    // stretch that ends past 1 is stepped again with its wraps. The phases
    // are stored two at a time, as the sine kernels load them.
    double phases[controlPeriod + 1];
    {
        int n = 0;
        for (; n + 2 <= length; n += 2)
        {
            const auto first = phase;
            phase += inc;
            _mm_storeu_pd(phases + n, _mm_set_pd(phase, first));
            phase += inc;
        }
        for (; n < length; ++n)
        {
            phases[n] = phase;
            phase += inc;
        }
        if (phase >= 1.0)
        {
            phase = v.subPhase;
            for (n = 0; n + 2 <= length; n += 2)
            {
                const auto first = phase;
                phase = fast::wrapStep(phase + inc);
                _mm_storeu_pd(phases + n, _mm_set_pd(phase, first));
                phase = fast::wrapStep(phase + inc);
            }
            for (; n < length; ++n)
            {
                phases[n] = phase;
                phase = fast::wrapStep(phase + inc);
            }
        }
    }
    v.subPhase = phase;
    float sine[controlPeriod + 1];
    sinPhases(phases, length, sine);
    if (noise != nullptr)
        for (int n = 0; n < length; ++n)
            mono[n] += c.sub * sine[n] + c.noise * noise[n];
    else
        for (int n = 0; n < length; ++n)
            mono[n] += c.sub * sine[n];
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Which filter a voice runs: the selectable types pair one stage with two
// (low, high, band pass) on mono and side; Acid 24 puts a saturator pushed by
// the drive between its two stages; the side signal passes the legacy modes
// unfiltered.
struct FilterChoice
{
    int type = 0;
    bool twoStages = false, pushed = false, filtersSide = false;
    float push = 0.0f;
};

FilterChoice filterChoiceFor(const VoiceConstants& c) noexcept
{
    FilterChoice f;
    if (c.filterSelect >= FilterType::LP12 && c.filterSelect <= FilterType::BP24)
    {
        const auto pair = indexOf(c.filterSelect) - indexOf(FilterType::LP12);
        f.type = pair / 2;
        f.twoStages = pair % 2 == 1;
        f.filtersSide = true;
    }
    else if (c.filterMode == LegacyFilter::Acid24)
    {
        f.twoStages = f.pushed = true;
        f.push = 2.0f * c.drive + 1.0f;
    }
    else
        f.type = c.filterMode == LegacyFilter::Bandpass ? 2 : 0;
    return f;
}

// One signal of a group (mono or side) through its filter, piece by piece.
struct GroupSignal
{
    float* x = nullptr;
    SvfState stages[4][2]{};
    StageLanes4 lanes{};
};

// The filter section of a group: the selectable filter on mono and side, or
// a legacy mode on mono alone, over the pieces of the run in which no lane's
// coefficients change; every lane does the arithmetic svfStage does, so each
// voice comes out as it would alone. voices[l] is null for an unused lane, and
// a lane past its voice's end has zero coefficients over silence.
void filterGroup(Voice* const* voices, const VoiceScratch::Stretches* const* stretches, const VoiceConstants& c,
                 float* mono, float* side, int length) noexcept
{
    GroupSignal signals[2];
    signals[0].x = mono;
    signals[1].x = side;
    bool sideHeld = c.unison != 1; // a single copy has no side signal
    int used = 0;
    for (int l = 0; l < 4; ++l)
        if (voices[l] != nullptr)
        {
            used = l + 1;
            for (int stage = 0; stage < 2; ++stage)
            {
                signals[0].stages[l][stage] = voices[l]->filter[stage];
                signals[1].stages[l][stage] = voices[l]->sideFilter[stage];
            }
            sideHeld = sideHeld || !voices[l]->sideFilter[0].isZero() || !voices[l]->sideFilter[1].isZero();
        }

    const auto f = filterChoiceFor(c);
    // Silence into empty memories stays silence, and the memories stay empty.
    const auto signalCount = f.filtersSide && sideHeld ? 2 : 1;
    const auto kernel = filterLanes4For(f.type, f.twoStages, f.pushed);
    for (int i = 0; i < signalCount; ++i)
        signals[i].lanes.load(signals[i].stages);
    int at[4]{};
    for (int n = 0; n < length;)
    {
        float g[4]{}, h[4]{};
        auto end = length;
        for (int l = 0; l < 4; ++l)
            if (const auto* t = stretches[l]; t != nullptr)
            {
                if (at[l] < t->count)
                {
                    g[l] = t->g[at[l]];
                    h[l] = t->h[at[l]];
                    end = std::min(end, t->start[at[l] + 1]);
                }
            }
        for (int i = 0; i < signalCount; ++i)
            kernel(signals[i].x, n, end, signals[i].lanes, _mm_loadu_ps(g), _mm_loadu_ps(h), f.push, c.resonanceK);
        for (int l = 0; l < 4; ++l)
            if (const auto* t = stretches[l]; t != nullptr && at[l] < t->count && t->start[at[l] + 1] == end)
                ++at[l];
        n = end;
    }
    for (int i = 0; i < signalCount; ++i)
        signals[i].lanes.store(signals[i].stages);

    for (int l = 0; l < used; ++l)
        if (voices[l] != nullptr)
            for (int stage = 0; stage < 2; ++stage)
            {
                voices[l]->filter[stage] = signals[0].stages[l][stage];
                voices[l]->sideFilter[stage] = signals[1].stages[l][stage];
            }
}

// The pitch and filter of a control period, from the voice's envelopes as
// they stand after its first sample.
void controlTick(Voice& v, const RunConstants& k, const RunInputs& in, int j, float filterEnvelope, float pitchEnvLevel,
                 float glidePitch) noexcept
{
    const auto semitones = (double) (pitchEnvLevel * k.pitchEnv) + ((double) glidePitch - 69.0) +
                           7.0 * (double) in.modPitch[j] + (double) k.pitchBend[v.channel - 1];
    const auto& c = k.c;
    const double from[6]{semitones,        k.sampleRate,     (double) c.unison,
                         c.detuneRatio[0], c.detuneRatio[1], c.detuneRatio[2]};
    bool same = v.incrementsKnown && c.osc2Ratio == v.incrementsOsc2Ratio;
    for (int i = 0; i < 6 && same; ++i)
        same = from[i] == v.incrementsFrom[i];
    if (!same)
    {
        v.frequency = std::min(440.0 * std::exp2(semitones / 12.0), 0.18 * k.sampleRate);
        updateIncrements(v, c, k.sampleRate);
        std::copy(from, from + 6, v.incrementsFrom);
        v.incrementsOsc2Ratio = c.osc2Ratio;
        v.incrementsKnown = true;
    }
    updateFilterCoefficients(v, *k.settings, in.cutoff[j], filterEnvelope, in.modFilter[j], k.sampleRate);
}

// The envelopes, pitch envelope and glide over a stretch: the amplitude of
// each sample, then the control tick when the stretch starts a period.
// Inlined into both the group's and the lone voice's front, where the
// compiler would otherwise keep one copy and a call a stretch.
#if defined(__GNUC__) || defined(__clang__)
#define ENVELOPES_INLINE inline __attribute__((always_inline))
#else
#define ENVELOPES_INLINE __forceinline
#endif
ENVELOPES_INLINE void envelopeStretch(Voice& v, const RunConstants& k, const RunInputs& in, int start, int length,
                                      bool tick, float* amp) noexcept
{
    // The envelopes step in place: stepRun keeps its state in locals and
    // stores each field once, where a copy stored back whole would load the
    // fields just stored one by one as one wide value and wait for them.
    auto& ampEnvelope = v.ampEnvelope;
    auto& filterEnvelope = v.filterEnvelope;
    auto legacy = v.filterEnvLegacy, pitchLevel = v.pitchEnvLevel, glide = v.glidePitch;
    const auto note = (float) v.note, level = v.level;
    const auto* ampMod = in.ampMod + (start & in.sampleMask);
    if (ampEnvelope.state == Envelope::Sustain)
    {
        // A held sustain gives the same level every sample.
        ampEnvelope.level = k.sustain;
        const auto held = k.sustain * level;
        if (in.sampleMask == 0)
            std::fill(amp, amp + length, held * ampMod[0]);
        else
            for (int n = 0; n < length; ++n)
                amp[n] = held * ampMod[n];
    }
    else
    {
        // A held amp route's gain by value: read through its pointer, every
        // step would load it again after the store to amp that may alias it.
        if (in.sampleMask == 0)
            ampEnvelope.stepRun(k.ampAttackStep, k.ampDecayStep, k.sustain, length,
                                [amp, level, mod = ampMod[0]](int n, float e) { amp[n] = e * level * mod; });
        else
            ampEnvelope.stepRun(k.ampAttackStep, k.ampDecayStep, k.sustain, length,
                                [amp, level, ampMod](int n, float e) { amp[n] = e * level * ampMod[n]; });
    }

    // The control tick reads these after the stretch's first sample. A level
    // already at its resting value (0 for the decays, the note for the glide)
    // stays there, so its steps are skipped.
    float atFirst[3]{legacy, pitchLevel, glide};
    // A stretch has at least one sample.
    const auto stepStretch = [length](float& x, float& first, auto step)
    {
        x = step(x);
        first = x;
        for (int n = 1; n < length; ++n)
            x = step(x);
    };
    if (k.filterEnvMode == FilterEnvelopeMode::Adsr)
        filterEnvelope.stepRun(k.filterAttackStep, k.filterDecayStep, k.filterSustain, length,
                               [&](int n, float e)
                               {
                                   legacy = e;
                                   if (n == 0)
                                       atFirst[0] = e;
                               });
    else if (legacy != 0.0f)
        stepStretch(legacy, atFirst[0], [&](float x) { return x * k.legacyDecayFactor; });
    if (pitchLevel != 0.0f)
        stepStretch(pitchLevel, atFirst[1], [&](float x) { return x * k.pitchDecayFactor; });
    if (glide != note)
        stepStretch(glide, atFirst[2], [&](float x) { return x + (note - x) * k.glideCoefficient; });
    v.filterEnvLegacy = legacy;
    v.pitchEnvLevel = pitchLevel;
    v.glidePitch = glide;
    if (tick)
        controlTick(v, k, in, start & in.controlMask, atFirst[0], atFirst[1], atFirst[2]);
}
} // namespace

OscillatorKernel chooseOscillatorKernel(const RunConstants& k, const RunBanks& banks) noexcept
{
    const auto bank = !banks.anyAbove ? Bank::Classic : (!banks.anyBelow ? Bank::Spectral : Bank::Blend);
    const auto osc2 = k.c.fm ? 2 : (k.c.osc2Heard ? 1 : 0);
    return k.c.unison == 3 ? kernelFor<3>(osc2, bank, banks.crossfade) : kernelFor<1>(osc2, bank, banks.crossfade);
}

bool oscillatorsReadBankValues(const RunConstants& k, const RunBanks& banks) noexcept
{
    return k.c.fm || banks.anyAbove || banks.crossfade;
}

namespace
{
// Envelopes, control ticks, oscillators, sub and noise of voice p, into the scratch.
void voiceFront(Voice& v, int p, const RunConstants& k, const RunInputs& in, OscillatorKernel oscillatorKernel,
                int length, const float* noise, bool sideSilent, VoiceScratch& s) noexcept
{
    const auto group = p / 4, lane = p % 4;
    auto& t = s.stretches[p];
    t.count = 0;
    for (int start = 0; start < length;)
    {
        const auto phase = (int) ((uint32_t) v.controlCounter % (uint32_t) controlPeriod);
        const auto stretch = std::min(length - start, controlPeriod - phase);
        envelopeStretch(v, k, in, start, stretch, phase == 0, s.amp[p] + start);
        v.controlCounter += stretch;

        float mono[controlPeriod], side[controlPeriod];
        oscillatorKernel(v, k, in, start, stretch, mono, side);
        addSubAndNoise(v, k.c, noise != nullptr ? noise + start : nullptr, stretch, mono);
        for (int n = 0; n < stretch; ++n)
            s.mono[group][start + n][lane] = mono[n];
        if (!sideSilent)
            for (int n = 0; n < stretch; ++n)
                s.side[group][start + n][lane] = side[n];
        t.start[t.count] = start;
        t.g[t.count] = v.g;
        t.h[t.count] = v.h;
        t.combDelay[t.count] = (uint16_t) v.comb.delay;
        ++t.count;
        start += stretch;
    }
    t.start[t.count] = length;
}

// A voice's sample into left and right, spread by its side signal and panned.
inline void sumOne(float m, float side, float amp, float pan, float& left, float& right) noexcept
{
    const auto spread = 0.15f * side;
    left += (m - spread) * amp * 0.17f * (1.0f - pan);
    right += (m + spread) * amp * 0.17f * (1.0f + pan);
}

#if QUORVEL_FAST_SSE2
// sumOne four samples at a time.
inline void sum4(__m128 m, __m128 side, const float* amp, __m128 pan, float* left, float* right) noexcept
{
    const auto a = _mm_loadu_ps(amp);
    const auto spread = _mm_mul_ps(_mm_set1_ps(0.15f), side);
    const auto one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(0.17f);
    const auto l = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_sub_ps(m, spread), a), scale), _mm_sub_ps(one, pan));
    const auto r = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_add_ps(m, spread), a), scale), _mm_add_ps(one, pan));
    _mm_storeu_ps(left, _mm_add_ps(_mm_loadu_ps(left), l));
    _mm_storeu_ps(right, _mm_add_ps(_mm_loadu_ps(right), r));
}
#endif

// Comb, drive and the sum of voice p, from the scratch.
void voiceBack(Voice& v, int p, const RunConstants& k, const RunInputs& in, int length, bool sideSilent,
               const VoiceScratch& s, float* left, float* right) noexcept
{
    const auto& c = k.c;
    const auto group = p / 4, lane = p % 4;
    float mono[runCapacity + 3], side[runCapacity];
    for (int n = 0; n < length; ++n)
        mono[n] = s.mono[group][n][lane];
    if (sideSilent)
        std::fill(side, side + length, 0.0f);
    else
        for (int n = 0; n < length; ++n)
            side[n] = s.side[group][n][lane];
    mono[length] = mono[length + 1] = mono[length + 2] = 0.0f; // the drive's four-wide steps read on
    if (c.comb > 0.0f)
    {
        // The delay holds over a stretch.
        const auto& t = s.stretches[p];
        for (int i = 0; i < t.count; ++i)
        {
            v.comb.delay = t.combDelay[i];
            combRun(v.comb, c.comb, mono + t.start[i], t.start[i + 1] - t.start[i]);
        }
    }
    driveRun(mono, length, c.drive, indexOf(c.driveMode));

    const auto* amp = s.amp[p];
    int n = 0;
#if QUORVEL_FAST_SSE2
    for (; n + 4 <= length; n += 4)
        sum4(_mm_loadu_ps(mono + n), _mm_loadu_ps(side + n), amp + n,
             in.sampleMask == 0 ? _mm_set1_ps(in.pan[0]) : _mm_loadu_ps(in.pan + n), left + n, right + n);
#endif
    for (; n < length; ++n)
        sumOne(mono[n], side[n], amp[n], in.pan[n & in.sampleMask], left[n], right[n]);
}

// The filters of every group of four, each over its longest voice; the lanes
// past a voice's end hold silence.
// With the side silent no filter or sum reads the side lanes, so only mono's are cleared.
void filterVoices(Voice* const* voices, const int* lengths, int count, const VoiceConstants& c, bool sideSilent,
                  VoiceScratch& s) noexcept
{
    for (int group = 0; group * 4 < count; ++group)
    {
        Voice* lanes[4]{};
        const VoiceScratch::Stretches* stretches[4]{};
        int length = 0;
        for (int l = 0; l < 4; ++l)
            if (const auto p = group * 4 + l; p < count)
            {
                lanes[l] = voices[p];
                stretches[l] = &s.stretches[p];
                length = std::max(length, lengths[p]);
            }
        for (int l = 0; l < 4; ++l)
            for (int n = lanes[l] != nullptr ? lengths[group * 4 + l] : 0; n < length; ++n)
                s.mono[group][n][l] = 0.0f;
        if (!sideSilent)
            for (int l = 0; l < 4; ++l)
                for (int n = lanes[l] != nullptr ? lengths[group * 4 + l] : 0; n < length; ++n)
                    s.side[group][n][l] = 0.0f;
        filterGroup(lanes, stretches, c, &s.mono[group][0][0], &s.side[group][0][0], length);
    }
}

// A lone voice, stretch by stretch: right after each stretch's front, its
// filter, drive and sum in one pass, four samples at a time where it can,
// with the samples side by side and the stretch's coefficients in registers
// rather than stored per sample. Every sample's arithmetic is the one the
// group path above does.
struct LoneSettings
{
    float damping, push, drive, comb;
    int driveMode;
    bool sideFiltered;
};

// One stretch between its front and its back, with what its control tick
// set: the next stretch's tick changes the voice's before this one is done.
struct LoneStretch
{
    float mono[controlPeriod], side[controlPeriod], amp[controlPeriod];
    // g and h apart: copied side by side from the voice they would be moved as
    // one wide load of the two stores the tick has just made, which waits.
    float g = 0.0f;
    int start = 0;
    float h = 0.0f;
    int length = 0;
    uint64_t combDelay = 2;
};

template <int type, bool twoStages, bool pushed>
inline float loneFilter(float x, SvfState& a, SvfState& b, float g, float h, float k, float push) noexcept
{
    auto y = pick(svfStage(x, a.s1, a.s2, g, h, k), type);
    if (pushed)
        y = fast::tanh(push * y);
    if (twoStages)
        y = pick(svfStage(y, b.s1, b.s2, g, h, k), type);
    return y;
}

// The lone voice over the run with its filter fixed.
template <int type, bool twoStages, bool pushed, bool combed>
void renderLoneVoiceAs(Voice& v, const LoneSettings& o, const RunConstants& k, const RunInputs& in,
                       OscillatorKernel oscillatorKernel, int length, const float* noise, bool sideSilent, float* left,
                       float* right) noexcept
{
    const auto& c = k.c;
    const auto damping = o.damping, push = o.push;
    const auto sideFiltered = o.sideFiltered;
    static constexpr float silence[controlPeriod]{};
    // A held pan is read from a stretch's worth of copies, so the sum's loads
    // are the same whether it moves or not.
    const auto panHeld = in.sampleMask == 0;
    float heldPan[controlPeriod];
    if (panHeld)
        std::fill_n(heldPan, controlPeriod, in.pan[0]);

    // The front in two parts: envelopes with the control tick, then the
    // oscillators with sub and noise, which read what the tick worked out.
    const auto envelopes = [&](LoneStretch& s, int start)
    {
        const auto phase = (int) ((uint32_t) v.controlCounter % (uint32_t) controlPeriod);
        s.start = start;
        s.length = std::min(length - start, controlPeriod - phase);
        envelopeStretch(v, k, in, start, s.length, phase == 0, s.amp);
        v.controlCounter += s.length;
        s.g = v.g;
        s.h = v.h;
        if (combed)
            s.combDelay = v.comb.delay;
    };
    const auto waves = [&](LoneStretch& s)
    {
        oscillatorKernel(v, k, in, s.start, s.length, s.mono, s.side);
        addSubAndNoise(v, c, noise != nullptr ? noise + s.start : nullptr, s.length, s.mono);
    };

    // Drive and sum of a filtered stretch, the drive's shape fixed.
    const auto sumStretch = [&](const LoneStretch& s, auto mode)
    {
        constexpr int driveMode = decltype(mode)::value;
        const float* mono = s.mono;
        const float* side = sideSilent ? silence : s.side;
        const auto* amp = s.amp;
        const auto* pan = panHeld ? heldPan : in.pan + s.start;
        auto* l = left + s.start;
        auto* r = right + s.start;
        const auto count = s.length;
        int n = 0;
#if QUORVEL_FAST_SSE2
        // applyDrive four samples at a time, lane by lane the same arithmetic.
        const auto gains = _mm_set1_ps(1.0f + 5.0f * o.drive);
        for (; n + 4 <= count; n += 4)
        {
            const auto z = _mm_mul_ps(gains, _mm_loadu_ps(mono + n));
            __m128 d;
            if constexpr (driveMode == 1)
                d = _mm_min_ps(_mm_max_ps(z, _mm_set1_ps(-1.0f)), _mm_set1_ps(1.0f));
            else if constexpr (driveMode == 2)
            {
                float f[4];
                _mm_storeu_ps(f, z);
                d = _mm_setr_ps(fast::fold(f[0]), fast::fold(f[1]), fast::fold(f[2]), fast::fold(f[3]));
            }
            else
                d = tanh4FromTable(z);
            sum4(d, _mm_loadu_ps(side + n), amp + n, _mm_loadu_ps(pan + n), l + n, r + n);
        }
#endif
        for (; n < count; ++n)
            sumOne(applyDrive(mono[n], o.drive, driveMode), side[n], amp[n], pan[n], l[n], r[n]);
    };

    auto a = v.filter[0], b = v.filter[1];
    auto sa = v.sideFilter[0], sb = v.sideFilter[1];
    LoneStretch stretches[2];
    envelopes(stretches[0], 0);
    waves(stretches[0]);
    for (int i = 0;; ++i)
    {
        auto& s = stretches[i & 1];
        auto& next = stretches[(i + 1) & 1];
        const auto end = s.start + s.length;
        const auto hasNext = end < length;
        // The next stretch's control tick is a chain of long operations (the
        // pitch's and cutoff's powers, the tangent, two divisions) its
        // oscillators wait on; this stretch's filter, another chain, runs
        // beside it.
        if (hasNext)
            envelopes(next, end);

        // The filter alone in its loop, in place: the fewer instructions
        // between its steps, the further ahead the core reaches into the next
        // stretch's oscillators, which run beside the filter's chain.
        const auto g = s.g, h = s.h;
        auto* mono = s.mono;
        const auto count = s.length;
        if (sideFiltered)
            for (int n = 0; n < count; ++n)
            {
                mono[n] = loneFilter<type, twoStages, pushed>(mono[n], a, b, g, h, damping, push);
                s.side[n] = loneFilter<type, twoStages, false>(s.side[n], sa, sb, g, h, damping, 0.0f);
            }
        else
            for (int n = 0; n < count; ++n)
                mono[n] = loneFilter<type, twoStages, pushed>(mono[n], a, b, g, h, damping, push);
        if (combed)
        {
            // The comb reads the filtered stretch whole.
            const auto current = v.comb.delay;
            v.comb.delay = s.combDelay;
            combRun(v.comb, o.comb, mono, count);
            v.comb.delay = current;
        }
        if (hasNext)
            waves(next);
        switch (o.driveMode)
        {
            case 1: sumStretch(s, std::integral_constant<int, 1>{}); break;
            case 2: sumStretch(s, std::integral_constant<int, 2>{}); break;
            default: sumStretch(s, std::integral_constant<int, 0>{}); break;
        }
        if (!hasNext)
            break;
    }
    v.filter[0] = a;
    v.filter[1] = b;
    v.sideFilter[0] = sa;
    v.sideFilter[1] = sb;
}

using LoneRender = void (*)(Voice&, const LoneSettings&, const RunConstants&, const RunInputs&, OscillatorKernel, int,
                            const float*, bool, float*, float*) noexcept;

template <bool combed> LoneRender loneRenderFor(int type, bool twoStages, bool pushed) noexcept
{
    if (pushed)
        return renderLoneVoiceAs<0, true, true, combed>;
    static constexpr LoneRender renders[3][2]{
        {renderLoneVoiceAs<0, false, false, combed>, renderLoneVoiceAs<0, true, false, combed>},
        {renderLoneVoiceAs<1, false, false, combed>, renderLoneVoiceAs<1, true, false, combed>},
        {renderLoneVoiceAs<2, false, false, combed>, renderLoneVoiceAs<2, true, false, combed>}};
    return renders[std::clamp(type, 0, 2)][twoStages ? 1 : 0];
}

// A voice outside the full groups of four, added to left and right
// after the others.
void renderLoneVoice(Voice& v, const RunConstants& k, const RunInputs& in, OscillatorKernel oscillatorKernel,
                     int length, const float* noise, bool sideSilent, float* left, float* right) noexcept
{
    if (length <= 0)
        return;
    const auto& c = k.c;
    const auto f = filterChoiceFor(c);
    const auto sideFiltered =
        f.filtersSide && (c.unison != 1 || !v.sideFilter[0].isZero() || !v.sideFilter[1].isZero());
    const LoneSettings o{c.resonanceK, f.push, c.drive, c.comb, indexOf(c.driveMode), sideFiltered};
    const auto render = c.comb > 0.0f ? loneRenderFor<true>(f.type, f.twoStages, f.pushed)
                                      : loneRenderFor<false>(f.type, f.twoStages, f.pushed);
    render(v, o, k, in, oscillatorKernel, length, noise, sideSilent, left, right);
}

} // namespace

void renderVoicesOverRun(Voice* const* voices, const int* lengths, int count, const RunConstants& k,
                         const RunInputs& in, OscillatorKernel oscillators, bool noiseHeard, VoiceScratch& scratch,
                         float* left, float* right) noexcept
{
    // A single copy has no side signal, and with every side filter at rest
    // its side stays silence through the run.
    bool sideSilent = k.c.unison == 1;
    for (int p = 0; p < count && sideSilent; ++p)
        sideSilent = voices[p]->sideFilter[0].isZero() && voices[p]->sideFilter[1].isZero();
    // Only a full group of four fills the filters' lanes: fewer voices each
    // render alone, where the filter's chain runs beside the next stretch's
    // oscillators rather than after every voice's front. They come last, in
    // voice order, so the sum keeps its order.
    const auto grouped = count - count % 4;
    for (int p = 0; p < grouped; ++p)
        voiceFront(*voices[p], p, k, in, oscillators, lengths[p], noiseHeard ? scratch.noise[p] : nullptr, sideSilent,
                   scratch);
    filterVoices(voices, lengths, grouped, k.c, sideSilent, scratch);
    for (int p = 0; p < grouped; ++p)
        voiceBack(*voices[p], p, k, in, lengths[p], sideSilent, scratch, left, right);
    for (int p = grouped; p < count; ++p)
        renderLoneVoice(*voices[p], k, in, oscillators, lengths[p], noiseHeard ? scratch.noise[p] : nullptr, sideSilent,
                        left, right);
}

} // namespace quorvel
