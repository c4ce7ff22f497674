#include "VoiceRun.h"

#include "Filters.h"
#include "Modulation.h"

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

template <int copies, int osc2> OscillatorKernel kernelFor(Bank bank, bool crossfade) noexcept
{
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

// The filters of up to four voices side by side, lane l for voice l of the
// group, over length samples of the scratch group; every lane does the
// arithmetic svfStage does, so each voice comes out as it would alone.
struct FilterLanes
{
    float* mono;
    float* side;
    const float* g;
    const float* h;
};

// One lane of a group, one sample at a time: a group with a single voice has
// nothing to share an instruction with. The type and stages are fixed per
// instance, so the loop holds the arithmetic alone.
template <int type, bool twoStages, bool pushed>
void filterLane(float* x, const float* g, const float* h, int length, SvfState (&stages)[2], int lane, float push,
                float damping) noexcept
{
    auto a = stages[0], b = stages[1];
    for (int n = 0; n < length; ++n)
    {
        const auto i = 4 * n + lane;
        auto y = pick(svfStage(x[i], a.s1, a.s2, g[i], h[i], damping), type);
        if (pushed)
            y = fast::tanh(push * y);
        if (twoStages)
            y = pick(svfStage(y, b.s1, b.s2, g[i], h[i], damping), type);
        x[i] = y;
    }
    stages[0] = a;
    stages[1] = b;
}

void filterSignalLane(float* x, const float* g, const float* h, int length, SvfState (&stages)[2], int lane, int type,
                      bool twoStages, float push, float damping) noexcept
{
    using Lane = void (*)(float*, const float*, const float*, int, SvfState(&)[2], int, float, float) noexcept;
    static constexpr Lane lanes[2][3][2]{{{filterLane<0, false, false>, filterLane<0, true, false>},
                                          {filterLane<1, false, false>, filterLane<1, true, false>},
                                          {filterLane<2, false, false>, filterLane<2, true, false>}},
                                         {{filterLane<0, false, true>, filterLane<0, true, true>},
                                          {filterLane<1, false, true>, filterLane<1, true, true>},
                                          {filterLane<2, false, true>, filterLane<2, true, true>}}};
    lanes[push > 0.0f ? 1 : 0][std::clamp(type, 0, 2)][twoStages ? 1 : 0](x, g, h, length, stages, lane, push, damping);
}

// One signal of the group through its filter, the used lanes only.
void filterSignal(float* x, const float* g, const float* h, int length, SvfState (&stages)[4][2], int lanesUsed,
                  int type, bool twoStages, float push, float damping) noexcept
{
#if QUORVEL_FAST_SSE2
    if (lanesUsed > 1)
    {
        filterSignal4(x, g, h, length, stages, type, twoStages, push, damping);
        return;
    }
#endif
    for (int l = 0; l < lanesUsed; ++l)
        filterSignalLane(x, g, h, length, stages[l], l, type, twoStages, push, damping);
}

// The filter section of a group: the selectable filter on mono and side, or
// a legacy mode on mono alone. voices[l] is null for an unused lane.
void filterGroup(Voice* const* voices, const VoiceConstants& c, FilterLanes lanes, int length) noexcept
{
    SvfState mono[4][2]{}, side[4][2]{};
    bool sideHeld = c.unison != 1; // a single copy has no side signal
    int used = 0;
    for (int l = 0; l < 4; ++l)
        if (voices[l] != nullptr)
        {
            used = l + 1;
            mono[l][0] = voices[l]->filter[0];
            mono[l][1] = voices[l]->filter[1];
            side[l][0] = voices[l]->sideFilter[0];
            side[l][1] = voices[l]->sideFilter[1];
            sideHeld = sideHeld || !side[l][0].isZero() || !side[l][1].isZero();
        }

    if (c.filterSelect >= FilterType::LP12 && c.filterSelect <= FilterType::BP24)
    {
        // The selectable types pair one stage with two: low, high, band pass.
        const auto pair = indexOf(c.filterSelect) - indexOf(FilterType::LP12);
        const auto type = pair / 2;
        const auto twoStages = pair % 2 == 1;
        filterSignal(lanes.mono, lanes.g, lanes.h, length, mono, used, type, twoStages, 0.0f, c.resonanceK);
        // Silence into empty memories stays silence, and the memories stay empty.
        if (sideHeld)
            filterSignal(lanes.side, lanes.g, lanes.h, length, side, used, type, twoStages, 0.0f, c.resonanceK);
    }
    else if (c.filterMode == LegacyFilter::Acid24) // a saturator between the stages, pushed by the drive
        filterSignal(lanes.mono, lanes.g, lanes.h, length, mono, used, 0, true, 2.0f * c.drive + 1.0f, c.resonanceK);
    else // the side signal passes the legacy modes unfiltered
        filterSignal(lanes.mono, lanes.g, lanes.h, length, mono, used, c.filterMode == LegacyFilter::Bandpass ? 2 : 0,
                     false, 0.0f, c.resonanceK);

    for (int l = 0; l < 4; ++l)
        if (voices[l] != nullptr)
        {
            voices[l]->filter[0] = mono[l][0];
            voices[l]->filter[1] = mono[l][1];
            voices[l]->sideFilter[0] = side[l][0];
            voices[l]->sideFilter[1] = side[l][1];
        }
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
        const auto mask = in.sampleMask;
        ampEnvelope.stepRun(k.ampAttackStep, k.ampDecayStep, k.sustain, length,
                            [&](int n, float e) { amp[n] = e * level * ampMod[n & mask]; });
    }

    // The control tick reads these after the stretch's first sample. A level
    // already at its resting value (0 for the decays, the note for the glide)
    // stays there, so its steps are skipped.
    float atFirst[3]{legacy, pitchLevel, glide};
    const auto stepStretch = [length](float& x, float& first, auto step)
    {
        for (int n = 0; n < length; ++n)
        {
            x = step(x);
            if (n == 0)
                first = x;
        }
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
    v.ampEnvelope = ampEnvelope;
    v.filterEnvelope = filterEnvelope;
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

namespace
{
// Envelopes, control ticks, oscillators, sub and noise of voice p, into the scratch.
void voiceFront(Voice& v, int p, const RunConstants& k, const RunInputs& in, OscillatorKernel oscillatorKernel,
                int length, const float* noise, bool sideSilent, VoiceScratch& s) noexcept
{
    const auto group = p / 4, lane = p % 4;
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
        {
            s.mono[group][start + n][lane] = mono[n];
            if (!sideSilent)
                s.side[group][start + n][lane] = side[n];
            s.g[group][start + n][lane] = v.g;
            s.h[group][start + n][lane] = v.h;
            s.combDelay[p][start + n] = (uint16_t) v.comb.delay;
        }
        start += stretch;
    }
}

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
        for (int start = 0; start < length;)
        {
            // The delay holds between control ticks.
            auto end = start + 1;
            while (end < length && s.combDelay[p][end] == s.combDelay[p][start])
                ++end;
            v.comb.delay = s.combDelay[p][start];
            combRun(v.comb, c.comb, mono + start, end - start);
            start = end;
        }
    driveRun(mono, length, c.drive, indexOf(c.driveMode));

    const auto* amp = s.amp[p];
    int n = 0;
#if QUORVEL_FAST_SSE2
    // Four samples to an instruction, each lane the sum written below.
    for (; n + 4 <= length; n += 4)
    {
        const auto pan = in.sampleMask == 0 ? _mm_set1_ps(in.pan[0]) : _mm_loadu_ps(in.pan + n);
        const auto m = _mm_loadu_ps(mono + n), a = _mm_loadu_ps(amp + n);
        const auto spread = _mm_mul_ps(_mm_set1_ps(0.15f), _mm_loadu_ps(side + n));
        const auto one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(0.17f);
        const auto l = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_sub_ps(m, spread), a), scale), _mm_sub_ps(one, pan));
        const auto r = _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_add_ps(m, spread), a), scale), _mm_add_ps(one, pan));
        _mm_storeu_ps(left + n, _mm_add_ps(_mm_loadu_ps(left + n), l));
        _mm_storeu_ps(right + n, _mm_add_ps(_mm_loadu_ps(right + n), r));
    }
#endif
    for (; n < length; ++n)
    {
        const auto pan = in.pan[n & in.sampleMask];
        const auto spread = 0.15f * side[n];
        left[n] += (mono[n] - spread) * amp[n] * 0.17f * (1.0f - pan);
        right[n] += (mono[n] + spread) * amp[n] * 0.17f * (1.0f + pan);
    }
}

// The filters of every group of four, each over its longest voice; the lanes
// past a voice's end hold silence.
void filterVoices(Voice* const* voices, const int* lengths, int count, const VoiceConstants& c,
                  VoiceScratch& s) noexcept
{
    for (int group = 0; group * 4 < count; ++group)
    {
        Voice* lanes[4]{};
        int length = 0;
        for (int l = 0; l < 4; ++l)
            if (const auto p = group * 4 + l; p < count)
            {
                lanes[l] = voices[p];
                length = std::max(length, lengths[p]);
            }
        // Only a group of more than one voice runs four lanes at once.
        for (int l = 0; l < 4 && count - group * 4 > 1; ++l)
            for (int n = lanes[l] != nullptr ? lengths[group * 4 + l] : 0; n < length; ++n)
                s.mono[group][n][l] = s.side[group][n][l] = s.g[group][n][l] = s.h[group][n][l] = 0.0f;
        filterGroup(lanes, c, {&s.mono[group][0][0], &s.side[group][0][0], &s.g[group][0][0], &s.h[group][0][0]},
                    length);
    }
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
    for (int p = 0; p < count; ++p)
        voiceFront(*voices[p], p, k, in, oscillators, lengths[p], noiseHeard ? scratch.noise[p] : nullptr, sideSilent,
                   scratch);
    filterVoices(voices, lengths, count, k.c, scratch);
    for (int p = 0; p < count; ++p)
        voiceBack(*voices[p], p, k, in, lengths[p], sideSilent, scratch, left, right);
}

} // namespace quorvel
