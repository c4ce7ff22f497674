#include "SynthEngine.h"

#include "../dsp/FastMath.h"
#include "../dsp/Lanes.h"
#include "../dsp/Simd.h"
#include "../dsp/SpectralTables.h"
#include "ClockSteps.h"
#include "FactorySequence.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

namespace quorvel
{
namespace
{
bool validChannel(int channel) noexcept { return channel >= 1 && channel <= numChannels; }
bool validNote(int note) noexcept { return note >= 0 && note < numNotes; }
double fractionalPart(double x) noexcept { return x - std::floor(x); }

#if QUORVEL_WIDE_LANES
// One eight of recordShapes' kinds and weights, the same operations on each lane.
QUORVEL_WIDE inline void storeShapes8(__m256 x, WaveShape* out) noexcept
{
    const auto one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
    // Ordered compares, false for a NaN as SSE's are.
    const auto top = _mm256_cmp_ps(x, one, _CMP_GE_OS), below = _mm256_cmp_ps(x, half, _CMP_LT_OS);
    const auto offset = _mm256_sub_ps(x, _mm256_andnot_ps(below, half));
    const auto weight = _mm256_andnot_ps(top, _mm256_add_ps(offset, offset));
    const auto kind = _mm256_castsi256_ps(
        _mm256_sub_epi32(_mm256_add_epi32(_mm256_set1_epi32(WaveShape::SquareToSine), _mm256_castps_si256(below)),
                         _mm256_castps_si256(top)));
    // The unpacks pair within each half: shapes 0, 1, 4, 5 and 2, 3, 6, 7.
    const auto low = _mm256_unpacklo_ps(kind, weight), high = _mm256_unpackhi_ps(kind, weight);
    _mm256_storeu_ps(reinterpret_cast<float*>(out), _mm256_permute2f128_ps(low, high, 0x20));
    _mm256_storeu_ps(reinterpret_cast<float*>(out + 4), _mm256_permute2f128_ps(low, high, 0x31));
}

// recordShapes eight at a time; returns how many it did.
QUORVEL_WIDE int recordShapesWide(const float* morph, int count, WaveShape* shapes1, WaveShape* shapes2) noexcept
{
    const auto zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const auto noModulation = _mm256_set1_ps(0.45f * 0.0f);
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const auto x = _mm256_min_ps(one, _mm256_max_ps(zero, _mm256_add_ps(_mm256_loadu_ps(morph + i), noModulation)));
        storeShapes8(x, shapes1 + i);
        storeShapes8(_mm256_sub_ps(one, x), shapes2 + i);
    }
    return i;
}

#endif

// The wave shapes of count smoothed morph values with no LFO on them, for
// osc 1 and its mirror for osc 2: waveShapeFor's, four at a time without its
// branches, which a sweep through the middle of the morph would mispredict.
void recordShapes(const float* morph, int count, WaveShape* shapes1, WaveShape* shapes2) noexcept
{
    static_assert(sizeof(WaveShape) == 8, "a shape is its kind and weight side by side");
    int i = 0;
#if QUORVEL_WIDE_LANES
    if (lanes::wide)
        i = recordShapesWide(morph, count, shapes1, shapes2);
#endif
#if QUORVEL_FAST_SSE2
    const auto zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), half = _mm_set1_ps(0.5f);
    // The morph route's term with no LFO on it, added as the per-sample path
    // adds it: a -0 morph comes out +0 either way.
    const auto noModulation = _mm_set1_ps(0.45f * 0.0f);
    static_assert(WaveShape::SawToSquare == 0 && WaveShape::SquareToSine == 1 && WaveShape::Sine == 2);
    const auto squareToSine = _mm_set1_epi32(WaveShape::SquareToSine);
    const auto store = [&](__m128 x, WaveShape* out)
    {
        // Below the middle x - 0 is x itself (never -0 here) and doubling is
        // adding it to itself: the weight waveShapeFor rounds to either way.
        const auto top = _mm_cmpge_ps(x, one), below = _mm_cmplt_ps(x, half);
        const auto offset = _mm_sub_ps(x, _mm_andnot_ps(below, half));
        const auto weight = _mm_andnot_ps(top, _mm_add_ps(offset, offset));
        // The middle kind, one down below it, one up at the top (the masks are -1 where they hold).
        const auto kind = _mm_castsi128_ps(
            _mm_sub_epi32(_mm_add_epi32(squareToSine, _mm_castps_si128(below)), _mm_castps_si128(top)));
        _mm_storeu_ps(reinterpret_cast<float*>(out), _mm_unpacklo_ps(kind, weight));
        _mm_storeu_ps(reinterpret_cast<float*>(out + 2), _mm_unpackhi_ps(kind, weight));
    };
    for (; i + 4 <= count; i += 4)
    {
        // std::clamp's order of tests, NaN included.
        const auto x = _mm_min_ps(one, _mm_max_ps(zero, _mm_add_ps(_mm_loadu_ps(morph + i), noModulation)));
        store(x, shapes1 + i);
        store(_mm_sub_ps(one, x), shapes2 + i);
    }
#endif
    for (; i < count; ++i)
    {
        const auto shape = std::clamp(morph[i] + 0.45f * 0.0f, 0.0f, 1.0f);
        shapes1[i] = waveShapeFor(shape);
        shapes2[i] = waveShapeFor(1.0f - shape);
    }
}

} // namespace

SynthEngine::SynthEngine() noexcept
{
    // Usable before prepare: coefficients for the default rate, effect lines still empty.
    runConstants.sampleRate = sampleRate;
    cutoffSmoothing = (float) (1.0 - std::exp(-1.0 / (0.015 * sampleRate)));
    generalSmoothing = (float) (1.0 - std::exp(-1.0 / (0.010 * sampleRate)));
    prepareSmoothers();
    effects.prepareCoefficients(sampleRate, generalSmoothing);
    reset();
}

void SynthEngine::prepare(double newSampleRate) noexcept
{
    sampleRate = std::max(newSampleRate, 8000.0);
    runConstants.sampleRate = sampleRate;
    cutoffSmoothing = (float) (1.0 - std::exp(-1.0 / (0.015 * sampleRate)));
    generalSmoothing = (float) (1.0 - std::exp(-1.0 / (0.010 * sampleRate)));
    prepareSmoothers();
    effects.prepare(sampleRate, generalSmoothing);
    prefaultSpectralTables(); // mapped in here, not on the audio thread
    reset();
}

void SynthEngine::reset() noexcept
{
    flushVoices();
    for (auto& v : voices)
        clearVoice(v);
    clearHeldKeys();
    for (int c = 0; c < numChannels; ++c)
    {
        std::fill(std::begin(keyReleased[c]), std::end(keyReleased[c]), false);
        sustainDown[c] = false;
        pitchBend[c] = 0.0f;
    }
    arpNote = -1;
    lastStep = noStep;
    slidePending = false;
    latchWasActive = false;
    lastPlayMode = (int) playMode();

    smoothedCutoff = settings.cutoff;
    smoothedMorph = settings.morph;
    smoothedWavePosition = settings.wavePosition;
    cutoffSmoother = smoothing::restingOn(settings.cutoff);
    morphSmoother = smoothing::restingOn(settings.morph);
    positionSmoother = smoothing::restingOn(settings.wavePosition);
    bankBlend = settings.waveBank == WaveBank::Spectral ? 1.0f : 0.0f;
    currentFamily = previousFamily = indexOf(settings.waveSet);
    currentFamilyTable = previousFamilyTable = spectralFamilyTable(currentFamily);
    runConstants.family = runConstants.previousFamily = currentFamilyTable;
    familyCrossfade = 1.0f;

    beatPosition = 0.0;
    sampleCounter = 0;
    voiceAgeCounter = 0;
    lfo1 = LfoState{0.0, 0.0f, lfo1Seed};
    lfo2 = LfoState{0.0, 0.0f, lfo2Seed};
    noiseDrawsPending = 0;
    settled = false;
    settledFirstKept = false;
    effects.reset(effectsViewOf(settings, tempoBpm));
}

void SynthEngine::prepareSmoothers() noexcept
{
    smoothing::fillPowers(cutoffPowers, cutoffSmoothing);
    smoothing::fillPowers(generalPowers, generalSmoothing);
}

void SynthEngine::handleMidiMessage(const juce::MidiMessage& m) noexcept
{
    const auto channel = m.getChannel();
    if (m.isNoteOn())
    {
        noteOn(channel, m.getNoteNumber(), (float) m.getVelocity() / 127.0f);
        return;
    }
    if (!m.isNoteOff())
    {
        if (m.isController())
        {
            switch (m.getControllerNumber())
            {
                case 120: releaseChannel(channel, true); break;
                case 123: releaseChannel(channel, false); break;
                case 64: setSustain(channel, m.getControllerValue() >= 64); break;
                default: break;
            }
        }
        else if (m.isPitchWheel())
        {
            setPitchBend(channel, (float) (m.getPitchWheelValue() - 8192) / 8192.0f * 2.0f);
        }
        return;
    }
    noteOff(channel, m.getNoteNumber());
}

void SynthEngine::clearHeldKeys() noexcept
{
    for (auto& row : heldVelocity)
        std::fill(std::begin(row), std::end(row), 0.0f);
    std::fill(std::begin(heldChannels), std::end(heldChannels), uint16_t{0});
    heldCount = 0;
}

bool SynthEngine::heldKeyAt(int64_t k, int& channel, int& note, float& velocity) const noexcept
{
    if (k < 0 || k >= heldCount)
        return false;
    for (int n = 0; n < numNotes; ++n)
    {
        for (uint32_t bits = heldChannels[n]; bits != 0; bits &= bits - 1)
            if (k-- == 0)
            {
                const auto c = lanes::lowestBit(bits);
                channel = c + 1;
                note = n;
                velocity = heldVelocity[c][n];
                return true;
            }
    }
    return false;
}

void SynthEngine::noteOn(int channel, int note, float velocity) noexcept
{
    flushVoices();
    if (!validChannel(channel) || !validNote(note))
        return;

    const auto mode = playMode();
    const bool active = mode != PlayMode::Off;
    if (latchHolds())
    {
        // A key pressed while no key is physically down starts a new latched chord.
        bool anyPhysicallyDown = false;
        for (int n = 0; n < numNotes && !anyPhysicallyDown; ++n)
            for (uint32_t bits = heldChannels[n]; bits != 0; bits &= bits - 1)
                if (!keyReleased[lanes::lowestBit(bits)][n])
                {
                    anyPhysicallyDown = true;
                    break;
                }
        if (!anyPhysicallyDown)
        {
            clearHeldKeys();
            releasePatternNote();
            lastStep = noStep;
        }
    }

    const auto level = std::clamp(velocity, 0.0f, 1.0f);
    setHeld(channel - 1, note, level);
    keyReleased[channel - 1][note] = false;

    if (!active)
        startVoice(channel, note, level);
    else if (arpNote == -1)
        lastStep = noStep; // trigger a step on the next sample instead of waiting for the grid
}

void SynthEngine::noteOff(int channel, int note) noexcept
{
    flushVoices();
    if (!validChannel(channel) || !validNote(note))
        return;

    const auto mode = playMode();
    const bool active = mode != PlayMode::Off;
    const bool pedalUp = !sustainDown[channel - 1];
    keyReleased[channel - 1][note] = true;
    if (pedalUp && !latchHolds())
        setHeld(channel - 1, note, 0.0f);

    for (auto& v : voices)
    {
        if (v.channel == channel && v.note == note)
        {
            v.gate = false;
            if (pedalUp && !active)
                releaseVoice(v);
        }
    }

    if (active && !anyKeyHeld())
        releasePatternNote();
}

void SynthEngine::setSustain(int channel, bool down) noexcept
{
    flushVoices();
    if (!validChannel(channel))
        return;

    sustainDown[channel - 1] = down;
    if (down)
        return;

    const bool active = playMode() != PlayMode::Off;
    const bool latched = latchHolds();
    if (!latched)
        for (int n = 0; n < numNotes; ++n)
            if (keyReleased[channel - 1][n])
                setHeld(channel - 1, n, 0.0f);

    for (auto& v : voices)
        if (v.channel == channel && !v.gate)
            releaseVoice(v);

    if (active && !anyKeyHeld())
        releasePatternNote();
}

void SynthEngine::setPitchBend(int channel, float semitones) noexcept
{
    flushVoices();
    if (!validChannel(channel))
        return;
    pitchBend[channel - 1] = std::clamp(semitones, -2.0f, 2.0f);
}

void SynthEngine::releaseChannel(int channel, bool hard) noexcept
{
    flushVoices();
    if (channel < 0 || channel > numChannels)
        return;

    for (auto& v : voices)
    {
        if (channel != 0 && v.channel != channel)
            continue;
        v.gate = false;
        if (hard)
            clearVoice(v);
        else
            releaseVoice(v);
    }

    for (int c = 1; c <= numChannels; ++c)
    {
        if (channel != 0 && c != channel)
            continue;
        clearHeldChannel(c - 1);
        std::fill(std::begin(keyReleased[c - 1]), std::end(keyReleased[c - 1]), false);
        sustainDown[c - 1] = false;
    }

    if (channel == 0 || channel == arpChannel)
        arpNote = -1;
}

void SynthEngine::startVoice(int channel, int note, float level) noexcept
{
    flushVoices();
    Voice* chosen = nullptr;
    for (auto& v : voices)
        if (!v.isSounding())
        {
            chosen = &v;
            break;
        }
    if (chosen == nullptr)
    {
        // Steal the note started longest ago; the first one wins a tie.
        chosen = &voices[0];
        for (auto& v : voices)
            if (v.age < chosen->age)
                chosen = &v;
    }

    auto& v = *chosen;
    clearVoice(v);
    v.level = level;
    v.note = note;
    v.channel = channel;
    v.age = ++voiceAgeCounter;
    v.gate = true;
    v.pitchEnvLevel = 1.0f;
    v.ampEnvelope.start();
    maybeSounding |= 1u << (unsigned) (chosen - voices);
    v.filterEnvelope.start();
    v.filterEnvLegacy = 1.0f;
    v.glidePitch = (float) note;

    // Fixed, spread start phases keep unison copies from summing as one.
    static constexpr double osc1Start[maxUnison]{0.0, 0.21, 0.47};
    static constexpr double osc2Start[maxUnison]{0.13, 0.38, 0.69};
    for (int i = 0; i < maxUnison; ++i)
    {
        v.osc1Phase[i] = osc1Start[i];
        v.osc2Phase[i] = osc2Start[i];
    }
    v.subPhase = 0.0;
}

void SynthEngine::followHostPosition(double position, double jumpBeats) noexcept
{
    if (std::abs(beatPosition - position) > jumpBeats)
    {
        releasePatternNote();
        lastStep = noStep;
    }
    beatPosition = position;
    // No new held value is drawn by the alignment.
    if (settings.lfoSync != LfoClock::Free)
        lfo1.phase = fractionalPart(position * cyclesPerBeatOf(settings.lfoRate));
    if (settings.lfo2Sync != LfoClock::Free)
        lfo2.phase = fractionalPart(position * cyclesPerBeatOf(settings.lfo2SyncRate));
}

void SynthEngine::clearVoice(Voice& v) noexcept
{
    const auto bit = 1u << (unsigned) (&v - voices);
    v.clear((combLinesWritten & bit) == 0);
    combLinesWritten &= ~bit;
}

void SynthEngine::releaseVoice(Voice& v) noexcept
{
    flushVoices();
    v.ampEnvelope.release(settings.release, sampleRate);
    v.filterEnvelope.release(settings.filterRelease, sampleRate);
}

bool SynthEngine::playMelodyStep(const int* notes, int count, float velocity, bool legato, float accent) noexcept
{
    flushVoices();
    Voice* collected[4]{};
    int numCollected = 0;
    for (auto& v : voices)
    {
        if (v.channel != melodyChannel || !v.gate || !v.isSounding())
            continue;
        if (numCollected < 4)
            collected[numCollected++] = &v;
        else
        {
            v.gate = false;
            releaseVoice(v);
        }
    }

    for (int k = 0; k < numCollected; ++k)
    {
        if (legato && k < count)
            continue;
        collected[k]->gate = false;
        releaseVoice(*collected[k]);
    }

    for (int k = 0; k < std::min(count, 4); ++k)
    {
        Voice* affected = nullptr;
        if (legato && k < numCollected)
        {
            affected = collected[k];
            affected->level = velocity;
            affected->note = notes[k];
            affected->controlCounter = 0; // recompute pitch and filter at its next sample
        }
        else
        {
            startVoice(melodyChannel, notes[k], velocity);
            for (auto& v : voices)
                if (v.age == voiceAgeCounter)
                    affected = &v;
        }
        if (affected != nullptr)
            affected->accent = accent;
    }
    return legato;
}

void SynthEngine::refreshControlCoefficients() noexcept
{
    legacyDecayFactor = runConstants.legacyDecayFactor = derived.legacyDecayFactor;
    pitchDecayFactor = runConstants.pitchDecayFactor = derived.pitchDecayFactor;
    glideCoefficient = runConstants.glideCoefficient = derived.glideCoefficient;
}

namespace
{
// Advances one LFO clock by a sample; a new held random value is drawn each
// time the phase wraps.
inline void advanceLfoClock(LfoState& lfo, double phaseStep) noexcept
{
    lfo.phase += phaseStep;
    if (lfo.phase >= 1.0)
    {
        lfo.phase -= std::floor(lfo.phase);
        lfo.held = nextBipolarRandom(lfo.random);
    }
}

// How many of the next samples (at most most) an LFO clock steps with its
// phase below 1 at each sample's wrap check. The margin is far above the
// rounding of a run's additions.
inline int stepsBeforeWrap(double phase, double step, int most) noexcept
{
    const auto room = 1.0 - phase - 1.0e-9;
    if (!(room > 0.0) || !(step >= 0.0))
        return 0;
    if (step == 0.0)
        return most;
    const auto steps = room / step - 1.0;
    return steps >= (double) most ? most : std::max(0, (int) steps);
}

// The LFO's output where its clock stands.
inline float lfoValue(const LfoState& lfo, LfoShape shape) noexcept
{
    switch (shape)
    {
        case LfoShape::Sine: return (float) fast::sinCycles(lfo.phase);
        case LfoShape::Triangle: return (float) (1.0 - 4.0 * std::abs(lfo.phase - 0.5));
        default: return lfo.held;
    }
}
} // namespace

void SynthEngine::refreshDerivedIfChanged() noexcept
{
    if (derived.tempo != tempoBpm || derived.rate != sampleRate ||
        std::memcmp(&derived.from, &settings, sizeof settings) != 0)
        refreshDerived();
}

void SynthEngine::beginBlock(bool settingsKept) noexcept
{
    if (!settingsKept || derived.tempo != tempoBpm || derived.rate != sampleRate)
        refreshDerivedIfChanged();
    derivedFresh = true;
}

void SynthEngine::refreshDerived() noexcept
{
    flushVoices();
    settled = false;
    settledFirstKept = false;
    const auto& s = settings;
    auto& d = derived;
    d.from = s;
    d.tempo = tempoBpm;
    d.rate = sampleRate;
    d.beatStep = tempoBpm / (60.0 * sampleRate);
    const auto hz1 =
        s.lfoSync != LfoClock::Free ? tempoBpm * cyclesPerBeatOf(s.lfoRate) / 60.0 : std::max((double) s.lfoRate, 0.05);
    const auto hz2 =
        s.lfo2Sync != LfoClock::Free ? tempoBpm * cyclesPerBeatOf(s.lfo2SyncRate) / 60.0 : (double) s.lfo2Rate;
    d.lfo1Step = hz1 / sampleRate;
    d.lfo2Step = hz2 / sampleRate;
    d.lfo1Depth = lfo1DepthWithMotion(s.lfoDepth, s.macroMotion);
    d.lfo2Depth = lfo2DepthWithMotion(s.lfo2Depth, s.macroMotion);
    d.lfo1Target = clampChoice(s.lfoTarget);
    d.lfo2Target = clampChoice(s.lfo2Target);
    d.lfo1Used = d.lfo1Depth != 0.0f || s.lfo1Filter != 0.0f || s.lfo1Pitch != 0.0f || s.lfo1Morph != 0.0f ||
                 s.lfo1Amp != 0.0f || s.lfo1Pan != 0.0f || s.lfo1FM != 0.0f;
    d.lfo2Used = d.lfo2Depth != 0.0f || s.lfo2Filter != 0.0f || s.lfo2Pitch != 0.0f || s.lfo2Morph != 0.0f ||
                 s.lfo2Amp != 0.0f || s.lfo2Pan != 0.0f || s.lfo2FM != 0.0f;
    // A route at zero adds a zero (of either sign), which leaves every input as it was.
    const auto control = [](LfoTarget t) { return t == LfoTarget::Filter || t == LfoTarget::Pitch; };
    d.lfoReachesControl = (d.lfo1Depth != 0.0f && control(d.lfo1Target)) ||
                          (d.lfo2Depth != 0.0f && control(d.lfo2Target)) || s.lfo1Filter != 0.0f ||
                          s.lfo1Pitch != 0.0f || s.lfo2Filter != 0.0f || s.lfo2Pitch != 0.0f;
    d.lfoReachesValues = (d.lfo1Depth != 0.0f && !control(d.lfo1Target)) ||
                         (d.lfo2Depth != 0.0f && !control(d.lfo2Target)) || s.lfo1Morph != 0.0f || s.lfo1Amp != 0.0f ||
                         s.lfo1Pan != 0.0f || s.lfo1FM != 0.0f || s.lfo2Morph != 0.0f || s.lfo2Amp != 0.0f ||
                         s.lfo2Pan != 0.0f || s.lfo2FM != 0.0f;
    d.ampAttackStep = Envelope::attackStepFor(s.attack, sampleRate);
    d.ampDecayStep = Envelope::decayStepFor(s.decay, s.sustain, sampleRate);
    d.filterAttackStep = Envelope::attackStepFor(s.filterAttack, sampleRate);
    d.filterDecayStep = Envelope::decayStepFor(s.filterDecay, s.filterSustain, sampleRate);
    d.voice = voiceConstantsFor(s);
    d.legacyDecayFactor = (float) std::exp(-1.0 / (std::max((double) s.decay, 0.01) * sampleRate));
    d.pitchDecayFactor = (float) std::exp(-1.0 / (std::max((double) s.pitchDecay, 0.01) * sampleRate));
    d.glideCoefficient = s.glide > 0.0f ? (float) (1.0 - std::exp(-1.0 / ((double) s.glide * sampleRate))) : 1.0f;
    d.effects = effectsViewOf(s, tempoBpm);
    d.modulation = modulationPlanOf(s);
    // The run just flushed above rendered with the values before these.
    auto& k = runConstants;
    k.c = d.voice;
    k.ampAttackStep = d.ampAttackStep;
    k.ampDecayStep = d.ampDecayStep;
    k.filterAttackStep = d.filterAttackStep;
    k.filterDecayStep = d.filterDecayStep;
    smoothing::retarget(cutoffSmoother, smoothedCutoff, s.cutoff, cutoffPowers);
    smoothing::retarget(morphSmoother, smoothedMorph, s.morph, generalPowers);
    smoothing::retarget(positionSmoother, smoothedWavePosition, s.wavePosition, generalPowers);
}

namespace
{
// One target's sum: its two main routes, (0 + first) + second, as adding
// them into a zeroed table per target gives it, then its two own routes.
// In registers: a table written a float at a time and read four at a time
// waits for its stores to land.
struct MainRoutes
{
    LfoTarget target1, target2;
    float first, second; // each LFO's value times its depth
};
inline float routeSum(const MainRoutes& m, LfoTarget target, float l1, float l2, float route1, float route2) noexcept
{
    return (0.0f + (m.target1 == target ? m.first : 0.0f)) + (m.target2 == target ? m.second : 0.0f) + l1 * route1 +
           l2 * route2;
}
} // namespace

template <bool everyRoute> ModulationSums SynthEngine::lfoSumsAt(double phase1, double phase2) const noexcept
{
    const auto& s = settings;
    const auto& d = derived;
    // An LFO that reaches no destination still runs its clock and draws its
    // held values, so only its shape is left uncomputed.
    const auto l1 = lfoValue({phase1, lfo1.held, 0}, d.lfo1Used ? s.lfoShape : LfoShape::SampleHold);
    const auto l2 = lfoValue({phase2, lfo2.held, 0}, d.lfo2Used ? s.lfo2Shape : LfoShape::SampleHold);
    if (!d.lfo1Used && !d.lfo2Used)
        return {};

    const MainRoutes m{d.lfo1Target, d.lfo2Target, l1 * d.lfo1Depth, l2 * d.lfo2Depth};
    ModulationSums mod;
    mod.filter = routeSum(m, LfoTarget::Filter, l1, l2, s.lfo1Filter, s.lfo2Filter);
    mod.pitch = routeSum(m, LfoTarget::Pitch, l1, l2, s.lfo1Pitch, s.lfo2Pitch);
    if constexpr (everyRoute)
    {
        mod.morph = routeSum(m, LfoTarget::Morph, l1, l2, s.lfo1Morph, s.lfo2Morph);
        mod.amp = routeSum(m, LfoTarget::Amplitude, l1, l2, s.lfo1Amp, s.lfo2Amp);
        mod.pan = routeSum(m, LfoTarget::Pan, l1, l2, s.lfo1Pan, s.lfo2Pan);
        mod.fm = routeSum(m, LfoTarget::FM, l1, l2, s.lfo1FM, s.lfo2FM);
    }
    return mod; // an unused LFO's held value meets only zero depths here
}

ModulationSums SynthEngine::lfoModulationAt(double phase1, double phase2) const noexcept
{
    return lfoSumsAt<true>(phase1, phase2);
}

// A control tick reads only the filter and pitch sums.
ModulationSums SynthEngine::lfoControlAt(double phase1, double phase2) const noexcept
{
    return lfoSumsAt<false>(phase1, phase2);
}

void SynthEngine::beginOutput(float* left, float* right) noexcept
{
    flushVoices();
    outLeft = left;
    outRight = right;
}

void SynthEngine::endOutput() noexcept
{
    flushVoices();
    outLeft = outRight = nullptr;
}

void SynthEngine::flushVoices() noexcept
{
    if (runLength == 0)
        return;
    renderRun();
    outLeft += runLength;
    outRight += runLength;
    runLength = 0;
    runBlendPending = runFramesPending = 0;
    runBanks = {};
}

void SynthEngine::advanceSample() noexcept
{
    if (runLength == runCapacity)
        flushVoices();
    if (!derivedFresh)
        refreshDerivedIfChanged();

    if (patternsMayStep())
        stepPatterns();
    beatPosition += derived.beatStep;

    // A new held value of LFO 1 comes from the generator the voices draw
    // noise from, after their draws of the samples before.
    if (lfo1.phase + derived.lfo1Step >= 1.0)
    {
        flushVoices();
        settleNoise();
    }

    if (settled)
    {
        // Nothing but the clocks moves until the settings do: the LFOs are
        // unheard and every smoother, blend and crossfade stands still. One
        // sample at a time, the form advanceSamples' loop is held to in tests.
        advanceLfoClock(lfo1, derived.lfo1Step);
        advanceLfoClock(lfo2, derived.lfo2Step);
        ++sampleCounter;
        if (maybeSounding != 0)
            recordSettledSample(runLength);
        ++runLength;
        return;
    }

    settledFirstKept = false;
    // The clocks step, and draw their held values, whether the LFOs are heard or not.
    advanceLfoClock(lfo1, derived.lfo1Step);
    advanceLfoClock(lfo2, derived.lfo2Step);

    // A smoother that has stopped gives each sample the value of the one before.
    const auto lfosHeard = derived.lfo1Used || derived.lfo2Used;
    auto steadyValues = !morphSmoother.moving && !positionSmoother.moving && !(lfosHeard && derived.lfoReachesValues);
    const auto steadyControl = !cutoffSmoother.moving && !(lfosHeard && derived.lfoReachesControl);
    smoothing::step(cutoffSmoother, smoothedCutoff, cutoffPowers, 1, nullptr, 0);
    smoothing::step(morphSmoother, smoothedMorph, generalPowers, 1, nullptr, 0);
    smoothing::step(positionSmoother, smoothedWavePosition, generalPowers, 1, nullptr, 0);
    const auto blendTarget = settings.waveBank == WaveBank::Spectral ? 1.0f : 0.0f;
    if (bankBlend != blendTarget)
    {
        // Snap once close; also when float steps stall short of the target, as
        // they do about 1.4e-5 below 1.0, or both banks would run forever.
        const auto next = bankBlend + (blendTarget - bankBlend) * generalSmoothing;
        bankBlend = (next == bankBlend || std::abs(blendTarget - next) < 0.00001f) ? blendTarget : next;
    }
    if (indexOf(settings.waveSet) != currentFamily)
    {
        flushVoices(); // the family tables are the same for a whole run
        previousFamily = currentFamily;
        currentFamily = indexOf(settings.waveSet);
        previousFamilyTable = runConstants.previousFamily = currentFamilyTable;
        currentFamilyTable = runConstants.family = spectralFamilyTable(currentFamily);
        familyCrossfade = 0.0f;
    }
    if (familyCrossfade < 1.0f)
        familyCrossfade = std::min(1.0f, familyCrossfade + (float) (1.0 / (0.012 * sampleRate)));
    const auto coefficientsCurrent = legacyDecayFactor == derived.legacyDecayFactor &&
                                     pitchDecayFactor == derived.pitchDecayFactor &&
                                     glideCoefficient == derived.glideCoefficient;
    if (sampleCounter % 16 == 0 && !coefficientsCurrent)
    {
        flushVoices(); // the samples before still use the old coefficients
        refreshControlCoefficients();
    }

    steadyValues = steadyValues && bankBlend == blendTarget && familyCrossfade >= 1.0f;
    // With nothing moving, each sample reads what the one before read.
    settled = !anythingMoves();

    ++sampleCounter;
    const int j = runLength++;
    if (maybeSounding == 0)
        return; // no voice reads this sample, and one that starts renders the run first

    // LFOs that reach only the control values are worked out only where a
    // voice reads those: at the start of one of its control periods.
    if (j == 0)
        runControlTicks = controlTicksFromHere();
    ModulationSums mod;
    if ((derived.lfo1Used || derived.lfo2Used) && (derived.lfoReachesValues || ((runControlTicks >> j) & 1u) != 0))
        mod = lfoModulation();

    if (j == 0)
    {
        runSteady = steadyValues;
        runControlSteady = steadyControl;
        recordSample(j, mod);
        return;
    }
    if (runSteady && !steadyValues)
    {
        runSteady = false;
        runInputs.spreadFirstValues(j);
    }
    if (runControlSteady && !steadyControl)
    {
        runControlSteady = false;
        runInputs.spreadFirstControl(j);
    }
    if (!runSteady)
        recordValues(j, mod, smoothedMorph, smoothedWavePosition);
    if (!runControlSteady)
        recordControl(j, mod, smoothedCutoff);
}

bool SynthEngine::anythingMoves() const noexcept
{
    const auto& d = derived;
    const auto blendTarget = settings.waveBank == WaveBank::Spectral ? 1.0f : 0.0f;
    return cutoffSmoother.moving || morphSmoother.moving || positionSmoother.moving ||
           ((d.lfo1Used || d.lfo2Used) && (d.lfoReachesValues || d.lfoReachesControl)) || bankBlend != blendTarget ||
           familyCrossfade < 1.0f || indexOf(settings.waveSet) != currentFamily ||
           legacyDecayFactor != d.legacyDecayFactor || pitchDecayFactor != d.pitchDecayFactor ||
           glideCoefficient != d.glideCoefficient;
}

int SynthEngine::movingStretch(int count, bool patternsChecked) noexcept
{
    // A pattern step, a blend or crossfade under way, a family switch or new
    // coefficients are left to advanceSample, as is each sample an LFO wraps at.
    const auto& d = derived;
    const auto blendTarget = settings.waveBank == WaveBank::Spectral ? 1.0f : 0.0f;
    const auto patterns = patternsMayStep();
    if (settled || (patterns && !patternsChecked) || bankBlend != blendTarget || familyCrossfade < 1.0f ||
        indexOf(settings.waveSet) != currentFamily || legacyDecayFactor != d.legacyDecayFactor ||
        pitchDecayFactor != d.pitchDecayFactor || glideCoefficient != d.glideCoefficient)
        return 0;
    if (runLength == runCapacity)
        flushVoices();
    const auto most = std::min(count, runCapacity - runLength);
    const auto n =
        std::min(stepsBeforeWrap(lfo1.phase, d.lfo1Step, most), stepsBeforeWrap(lfo2.phase, d.lfo2Step, most));
    if (!patterns)
        return n;
    // Up to the sample a pattern acts at, whose step is taken in full.
    auto beat = beatPosition;
    for (int i = 0; i < n; ++i, beat += d.beatStep)
        if (patternActsAt(beat))
            return i;
    return n;
}

bool SynthEngine::patternActsAt(double beat) const noexcept
{
    const auto at = gridPositionAt(beat, arpStepBeats(settings.arpRate));
    return at.valid &&
           (at.step != lastStep || (!slidePending && arpNote >= 0 && at.fraction >= (double) settings.arpGate));
}

void SynthEngine::advanceMoving(int count) noexcept
{
    settledFirstKept = false;
    const auto& d = derived;
    double phase1[runCapacity], phase2[runCapacity]; // each sample's, after its step
    const auto lfosHeard = d.lfo1Used || d.lfo2Used;
    beatPosition = stepClock(beatPosition, d.beatStep, count, nullptr, 0);
    const bool valuesMove = morphSmoother.moving || positionSmoother.moving || (lfosHeard && d.lfoReachesValues);
    const bool controlMove = cutoffSmoother.moving || (lfosHeard && d.lfoReachesControl);
    const auto j0 = runLength;
    runLength += count;
    sampleCounter += (uint64_t) count;
    if (maybeSounding == 0)
    {
        lfo1.phase = stepClock(lfo1.phase, d.lfo1Step, count, nullptr, 0);
        lfo2.phase = stepClock(lfo2.phase, d.lfo2Step, count, nullptr, 0);
        smoothing::step(cutoffSmoother, smoothedCutoff, cutoffPowers, count, nullptr, 0);
        smoothing::step(morphSmoother, smoothedMorph, generalPowers, count, nullptr, 0);
        smoothing::step(positionSmoother, smoothedWavePosition, generalPowers, count, nullptr, 0);
        settled = !anythingMoves();
        return;
    }

    // As advanceSample records them: the LFOs worked out where their values
    // are read, every sample for the values and at the ticks for the control.
    if (j0 == 0)
    {
        runControlTicks = controlTicksFromHere();
        runSteady = !valuesMove;
        runControlSteady = !controlMove;
    }
    else
    {
        if (runSteady && valuesMove)
        {
            runSteady = false;
            runInputs.spreadFirstValues(j0);
        }
        if (runControlSteady && controlMove)
        {
            runControlSteady = false;
            runInputs.spreadFirstControl(j0);
        }
    }
    // The samples whose values are recorded (all, or the first of a run), and
    // of those whose control values are read, the ticks.
    const auto all = count < 64 ? (uint64_t{1} << count) - 1 : ~uint64_t{0};
    const auto valueSamples = runSteady ? uint64_t{j0 == 0} : all;
    const auto ticks = runControlTicks >> j0;
    const auto controlSamples = runControlSteady ? uint64_t{j0 == 0} : (ticks | uint64_t{j0 == 0}) & all;

    const auto morphMoves = morphSmoother.moving, positionMoves = positionSmoother.moving;
    const bool lfoValues = lfosHeard && d.lfoReachesValues;
    // The phases only where the sums below are worked out; unheard, they are only kept.
    const auto phasesRead = lfosHeard ? (lfoValues ? valueSamples : 0) | controlSamples : 0;
    lfo1.phase = stepClock(lfo1.phase, d.lfo1Step, count, phase1, phasesRead);
    lfo2.phase = stepClock(lfo2.phase, d.lfo2Step, count, phase2, phasesRead);
    // A smoother standing still is read past the first sample only where the
    // LFOs move the values: its copies would otherwise be written for nobody.
    const auto standing = lfoValues ? valueSamples : valueSamples & 1u;
    float cutoff[runCapacity], morph[runCapacity], position[runCapacity];
    smoothing::step(cutoffSmoother, smoothedCutoff, cutoffPowers, count, cutoff, controlSamples);
    smoothing::step(morphSmoother, smoothedMorph, generalPowers, count, morph, morphMoves ? valueSamples : standing);
    smoothing::step(positionSmoother, smoothedWavePosition, generalPowers, count, position,
                    positionMoves ? valueSamples : standing);

    // The values' sums of LFOs that reach none of them are all +0, as in
    // ModulationSums{}; the control values read only the filter and pitch sums.
    const auto valuesModAt = [&](int i)
    { return lfoValues ? lfoModulationAt(phase1[i], phase2[i]) : ModulationSums{}; };
    const auto controlModAt = [&](int i)
    {
        return lfosHeard && (d.lfoReachesValues || ((ticks >> i) & 1u) != 0) ? lfoControlAt(phase1[i], phase2[i])
                                                                             : ModulationSums{};
    };
    if (runSteady)
    {
        if (j0 == 0)
            recordValues(0, valuesModAt(0), morph[0], position[0]);
    }
    else if (lfoValues)
    {
        for (auto bits = valueSamples; bits != 0; bits &= bits - 1)
        {
            const auto i = lanes::lowestBit(bits);
            recordValues(j0 + i, valuesModAt(i), morph[i], position[i]);
        }
    }
    else if (!runSteady)
    {
        // Only the smoothers move the values (an LFO's sums for them are all
        // zero): the shapes and frames follow them, the rest stands as at the
        // first sample recorded here.
        auto& in = runInputs;
        const int f = 0, jf = j0;
        recordValues(jf, valuesModAt(f), morph[f], position[f]);
        // Held in locals, so the copies are plain stores. Every kernel reads
        // the gain and pan; the FM index, blend, crossfade and frames are
        // copied only if the run's kernel reads them (settings written later
        // in the run may still change which one it is).
        const auto ampMod = in.ampMod[jf], pan = in.pan[jf];
        for (int i = f + 1; i < count; ++i)
        {
            in.ampMod[j0 + i] = ampMod;
            in.pan[j0 + i] = pan;
        }
        const auto later = (all & ~uint64_t{1}) << j0;
        runBlendPending |= later;
        if (morphMoves)
            recordShapes(morph + f + 1, count - f - 1, in.osc1Shape + jf + 1, in.osc2Shape + jf + 1);
        else
        {
            const auto shape1 = in.osc1Shape[jf], shape2 = in.osc2Shape[jf];
            for (int i = f + 1; i < count; ++i)
            {
                in.osc1Shape[j0 + i] = shape1;
                in.osc2Shape[j0 + i] = shape2;
            }
        }
        if (positionMoves)
            for (int i = f + 1; i < count; ++i)
            {
                const auto pair = framePairFor(std::clamp(position[i] + 0.45f * 0.0f, 0.0f, 1.0f));
                in.frame[j0 + i] = pair.frame;
                in.nextFrame[j0 + i] = pair.nextFrame;
                in.frameWeight[j0 + i] = pair.weight;
            }
        else
            runFramesPending |= later;
    }
    // Only a tick's control values are read, and the first sample's of a run.
    for (auto bits = controlSamples; bits != 0; bits &= bits - 1)
    {
        const auto i = lanes::lowestBit(bits);
        recordControl(j0 + i, controlModAt(i), cutoff[i]);
    }
    settled = !anythingMoves();
}

uint64_t SynthEngine::controlTicksFromHere() const noexcept
{
    // A voice whose counter stands at c starts a period c samples short of
    // the next whole period (now when c is 0), then every period.
    uint64_t ticks = 0;
    for (auto bits = maybeSounding; bits != 0; bits &= bits - 1)
    {
        const auto phase = (int) ((uint32_t) voices[lanes::lowestBit(bits)].controlCounter % (uint32_t) controlPeriod);
        for (auto t = (controlPeriod - phase) % controlPeriod; t < runCapacity; t += controlPeriod)
            ticks |= uint64_t{1} << t;
    }
    return ticks;
}

void SynthEngine::recordSettledSample(int j) noexcept
{
    if (j == 0)
    {
        runSteady = runControlSteady = true;
        // While the engine stays settled every run's first sample records the
        // same values: they still stand in the run's first entry.
        if (settledFirstKept)
            runBanks = settledBanks;
        else
        {
            recordSample(0, {});
            settledBanks = runBanks;
            settledFirstKept = true;
        }
        return;
    }
    if (!runSteady)
        recordValues(j, {}, smoothedMorph, smoothedWavePosition);
    if (!runControlSteady)
        recordControl(j, {}, smoothedCutoff);
}

void SynthEngine::advanceSamples(int count) noexcept
{
    // The first sample steps the patterns in full: a mode or latch change is
    // dealt with there, and cannot happen again before the settings change.
    bool firstSample = true;
    while (count > 0)
    {
        if (!derivedFresh)
            refreshDerivedIfChanged();
        // A settled engine takes the short way below; it stays settled until
        // the settings change, which they cannot here. One in which only the
        // smoothers, the clocks and heard LFOs move takes stretches of its own.
        if (!settled)
        {
            if (const auto n = movingStretch(count, !firstSample); n > 0)
            {
                advanceMoving(n);
                firstSample = false;
                count -= n;
                continue;
            }
            advanceSample();
            firstSample = false;
            --count;
            continue;
        }
        if (runLength == runCapacity)
            flushVoices();
        const auto n = std::min(count, runCapacity - runLength);
        const auto beatStep = derived.beatStep, lfo1Step = derived.lfo1Step, lfo2Step = derived.lfo2Step;
        const bool patterns = patternsMayStep();
        const auto patternActs = [this](double beat) { return patternActsAt(beat); };
        // The clocks and the run's counters stay in registers; only a pattern
        // event, a sample to record or a wrap of an LFO leaves the loop's few
        // instructions, and writes them back first.
        auto beat = beatPosition;
        auto phase1 = lfo1.phase, phase2 = lfo2.phase;
        auto length = runLength;
        bool recording = false; // whether this run still records each sample
        const auto store = [&]
        {
            beatPosition = beat;
            lfo1.phase = phase1;
            lfo2.phase = phase2;
            runLength = length;
        };
        const auto load = [&]
        {
            phase1 = lfo1.phase;
            phase2 = lfo2.phase;
            length = runLength;
            recording = maybeSounding != 0 && (length == 0 || !runSteady || !runControlSteady);
        };
        load();
        for (int k = 0; k < n; ++k)
        {
            // With no pattern to watch and nothing to record, the samples
            // before the next wrap need nothing but the clocks' additions.
            if (!patterns && !recording)
                if (const auto free =
                        std::min(stepsBeforeWrap(phase1, lfo1Step, n - k), stepsBeforeWrap(phase2, lfo2Step, n - k));
                    free > 0)
                {
                    for (int i = 0; i < free; ++i)
                    {
                        beat += beatStep;
                        phase1 += lfo1Step;
                        phase2 += lfo2Step;
                    }
                    length += free;
                    k += free - 1;
                    firstSample = false;
                    continue;
                }
            if (patterns && (firstSample || patternActs(beat)))
            {
                store();
                stepPatterns();
                load();
            }
            firstSample = false;
            beat += beatStep;
            const bool wraps1 = phase1 + lfo1Step >= 1.0, wraps2 = phase2 + lfo2Step >= 1.0;
            if (wraps1 || wraps2 || recording)
            {
                store();
                if (wraps1)
                {
                    flushVoices();
                    settleNoise();
                }
                if (maybeSounding != 0)
                    recordSettledSample(runLength);
                advanceLfoClock(lfo1, lfo1Step);
                advanceLfoClock(lfo2, lfo2Step);
                ++runLength;
                load();
                continue;
            }
            phase1 += lfo1Step;
            phase2 += lfo2Step;
            ++length;
        }
        store();
        sampleCounter += (uint64_t) n;
        count -= n;
    }
}

void SynthEngine::recordSample(int j, const ModulationSums& mod) noexcept
{
    recordValues(j, mod, smoothedMorph, smoothedWavePosition);
    recordControl(j, mod, smoothedCutoff);
}

void SynthEngine::recordValues(int j, const ModulationSums& mod, float smoothMorph, float smoothPosition) noexcept
{
    auto& in = runInputs;
    const auto morph = std::clamp(smoothMorph + 0.45f * mod.morph, 0.0f, 1.0f);
    in.osc1Shape[j] = waveShapeFor(morph);
    in.osc2Shape[j] = waveShapeFor(1.0f - morph);
    const auto pair = framePairFor(std::clamp(smoothPosition + 0.45f * mod.morph, 0.0f, 1.0f));
    in.frame[j] = pair.frame;
    in.nextFrame[j] = pair.nextFrame;
    in.frameWeight[j] = pair.weight;
    in.fmIndex[j] = std::clamp(settings.mix + 0.5f * mod.fm + macroReach::biteFm * settings.macroBite, 0.0f, 1.0f);
    in.bankBlend[j] = bankBlend;
    in.crossfade[j] = familyCrossfade;
    in.ampMod[j] = std::clamp(1.0f + 0.8f * mod.amp, 0.0f, 1.8f);
    in.pan[j] = std::clamp(0.8f * mod.pan, -0.9f, 0.9f);
    runBanks.anyAbove |= bankBlend > 0.0f;
    runBanks.anyBelow |= bankBlend < 1.0f;
    runBanks.crossfade |= familyCrossfade < 1.0f;
}

void SynthEngine::fillPendingValues() noexcept
{
    if (!oscillatorsReadBankValues(runConstants, runBanks))
        return;
    auto& in = runInputs;
    // Samples in order, so each copies one already filled.
    for (auto bits = runBlendPending; bits != 0; bits &= bits - 1)
    {
        const auto j = lanes::lowestBit(bits);
        in.fmIndex[j] = in.fmIndex[j - 1];
        in.bankBlend[j] = in.bankBlend[j - 1];
        in.crossfade[j] = in.crossfade[j - 1];
    }
    for (auto bits = runFramesPending; bits != 0; bits &= bits - 1)
    {
        const auto j = lanes::lowestBit(bits);
        in.frame[j] = in.frame[j - 1];
        in.nextFrame[j] = in.nextFrame[j - 1];
        in.frameWeight[j] = in.frameWeight[j - 1];
    }
}

void SynthEngine::renderRun() noexcept
{
    const auto n = runLength;
    std::fill(outLeft, outLeft + n, 0.0f);
    std::fill(outRight, outRight + n, 0.0f);

    for (auto bits = maybeSounding; bits != 0; bits &= bits - 1)
        if (const auto v = lanes::lowestBit(bits); !voices[v].isSounding())
            maybeSounding &= ~(1u << (unsigned) v);
    if (maybeSounding == 0)
        return;

    // What changes only with the settings, the rate, the coefficients or the
    // family tables is kept in runConstants; the settings read here may have
    // been written since the derived values were, so they are read afresh.
    auto& k = runConstants;
    // Every voice rendered here may write its comb's line (a NaN amount counted too).
    if (!(k.c.comb == 0.0f))
        combLinesWritten |= maybeSounding;
    k.settings = &settings; // this engine's, also in a copy of it
    k.pitchBend = pitchBend;
    k.sustain = settings.sustain;
    k.filterSustain = settings.filterSustain;
    k.filterEnvMode = settings.filterEnvMode;
    k.pitchEnv = settings.pitchEnv;

    // Voices in bit order, each with the samples it sounds for: to the end of
    // the run, or to the sample its release ends on.
    int lengths[numVoices], count = 0;
    uint64_t draws = 0;
    Voice* sounding[numVoices];
    for (auto bits = maybeSounding; bits != 0; bits &= bits - 1)
    {
        const auto v = lanes::lowestBit(bits);
        sounding[count] = &voices[v];
        lengths[count] = voices[v].ampEnvelope.releaseStepsWithin(n);
        draws += (uint64_t) lengths[count];
        ++count;
    }

    const bool noiseHeard = k.c.noise != 0.0f;
    if (noiseHeard)
    {
        // Each sample, every voice still sounding draws once, in voice order.
        float stream[runCapacity * numVoices];
        int drawsBefore[runCapacity]; // draws of the run before this sample's first
        int earlierVoices[runCapacity];
        settleNoise();
        for (uint64_t d = 0; d < draws; ++d)
            stream[d] = nextBipolarRandom(lfo1.random);
        int total = 0;
        for (int j = 0; j < n; ++j)
        {
            drawsBefore[j] = total;
            earlierVoices[j] = 0;
            for (int p = 0; p < count; ++p)
                total += lengths[p] > j ? 1 : 0;
        }
        for (int p = 0; p < count; ++p)
            for (int j = 0; j < lengths[p]; ++j)
                scratch.noise[p][j] = stream[drawsBefore[j] + earlierVoices[j]++];
    }
    else
        noiseDrawsPending += draws;

    fillPendingValues();
    runInputs.sampleMask = runSteady ? 0 : -1;
    runInputs.controlMask = runControlSteady ? 0 : -1;
    renderVoicesOverRun(sounding, lengths, count, k, runInputs, chooseOscillatorKernel(k, runBanks), noiseHeard,
                        scratch, outLeft, outRight);
}

} // namespace quorvel
