/*
 * Works out where the modulated knobs stand at the moment of the call. The work has two stages:
 * modulationPlanOf derives from the settings alone how far each LFO reaches each sum and which
 * source families move each target, then modulationViewOf adds the live state, namely LFO phases,
 * smoothed values and one sounding voice. modulationView reuses the plan held in derived while
 * derivedFresh is set and otherwise builds one on the spot.
 */
#include "../dsp/FastMath.h"
#include "SynthEngine.h"

#include <algorithm>
#include <iterator>

namespace quorvel
{
namespace
{
// An LFO's output at its present phase, as the engine's step gives it.
float lfoOutput(const LfoState& lfo, LfoShape shape) noexcept
{
    switch (shape)
    {
        case LfoShape::Sine: return (float) fast::sinCycles(lfo.phase);
        // Runs from -1 at phase 0 through 0 at 0.25 to 1 at 0.5 and back, for a phase within 0 to
        // 1.
        case LfoShape::Triangle: return (float) (1.0 - 4.0 * std::abs(lfo.phase - 0.5));
        // Sample and hold reads the value already held, as the state is const here and no new
        // random value may be drawn. An unnamed shape lands here too.
        default: return lfo.held;
    }
}

uint32_t lfoFamilies(float lfo1Amount, float lfo2Amount) noexcept
{
    // Negative amounts count as movement too. The amounts are already summed, so a parallel route
    // of -0.5 against a depth of 0.5 cancels and sets no bit.
    return (lfo1Amount != 0.0f ? modsource::lfo1 : 0u) | (lfo2Amount != 0.0f ? modsource::lfo2 : 0u);
}
} // namespace

SynthEngine::ModulationPlan SynthEngine::modulationPlanOf(const EngineSettings& s) noexcept
{
    ModulationPlan plan;

    // How much of each LFO reaches each of the six sums: the legacy route's
    // depth on its target plus the parallel route.
    const auto depth1 = lfo1DepthWithMotion(s.lfoDepth, s.macroMotion);
    const auto depth2 = lfo2DepthWithMotion(s.lfo2Depth, s.macroMotion);
    // An out-of-range target is pulled to the nearest named one, so 9 acts as FM (5) and the depth
    // still reaches a sum.
    const auto target1 = indexOf(clampChoice(s.lfoTarget)), target2 = indexOf(clampChoice(s.lfo2Target));
    // Entries must follow the LfoTarget order, because the loop below matches them to the target
    // by index.
    const float parallel1[choiceCount<LfoTarget>]{s.lfo1Filter, s.lfo1Pitch, s.lfo1Morph,
                                                  s.lfo1Amp,    s.lfo1Pan,   s.lfo1FM};
    const float parallel2[choiceCount<LfoTarget>]{s.lfo2Filter, s.lfo2Pitch, s.lfo2Morph,
                                                  s.lfo2Amp,    s.lfo2Pan,   s.lfo2FM};
    auto& amount1 = plan.amount1;
    auto& amount2 = plan.amount2;
    for (int k = 0; k < choiceCount<LfoTarget>; ++k)
    {
        // With lfoDepth 0.15, MOTION 0.4 and lfo1Filter 0.2, depth1 is 0.35 and the filter amount
        // 0.55 if the target is Filter. The sum is not clamped and can reach 2.
        amount1[k] = parallel1[k] + (k == target1 ? depth1 : 0.0f);
        amount2[k] = parallel2[k] + (k == target2 ? depth2 : 0.0f);
    }
    // The sums stand in the target choices' order.
    constexpr auto filter = indexOf(LfoTarget::Filter), pitch = indexOf(LfoTarget::Pitch),
                   morphSum = indexOf(LfoTarget::Morph), amp = indexOf(LfoTarget::Amplitude),
                   fm = indexOf(LfoTarget::FM);

    const auto macro = modsource::macro;
    auto& f = plan.families;
    f[modtarget::cutoff] = lfoFamilies(amount1[filter], amount2[filter]) | (s.macroTone != 0.0f ? macro : 0u);
    // Kept apart from the families, since an envelope moves the knob only while a voice sounds,
    // which the settings cannot tell.
    plan.filterEnvelope = s.filterEnv != 0.0f;
    f[modtarget::pitchEnv] = lfoFamilies(amount1[pitch], amount2[pitch]);
    plan.pitchEnvelope = s.pitchEnv != 0.0f;
    const auto morphFamilies = lfoFamilies(amount1[morphSum], amount2[morphSum]);
    // Only the knob of the selected bank is marked, although both banks share one modulation sum.
    f[modtarget::morph] = s.waveBank == WaveBank::Classic ? morphFamilies : 0u;
    f[modtarget::wavePosition] = s.waveBank == WaveBank::Spectral ? morphFamilies : 0u;
    f[modtarget::mix] =
        s.osc2 == Osc2Mode::FM ? lfoFamilies(amount1[fm], amount2[fm]) | (s.macroBite != 0.0f ? macro : 0u) : 0u;
    f[modtarget::drive] = s.macroBite != 0.0f ? macro : 0u;
    f[modtarget::delay] = f[modtarget::chorus] = f[modtarget::space] = s.macroSpace != 0.0f ? macro : 0u;
    f[modtarget::lfoDepth] = f[modtarget::lfo2Depth] = s.macroMotion != 0.0f ? macro : 0u;
    f[modtarget::gain] = lfoFamilies(amount1[amp], amount2[amp]);

    for (const auto families : f)
        plan.anyFamily = plan.anyFamily || families != 0;

    // These targets depend on the settings alone, so their values can be kept in the plan. Cutoff
    // and mix also follow the LFOs and are worked out for each view.
    for (const auto t : {modtarget::drive, modtarget::delay, modtarget::chorus, modtarget::space, modtarget::lfoDepth,
                         modtarget::lfo2Depth})
        plan.macroOnly[t] = macroOnlyValue(s, t);
    return plan;
}

ModulationView SynthEngine::modulationView() const noexcept
{
    return derivedFresh ? modulationViewOf(derived.modulation) : modulationViewOf(modulationPlanOf(settings));
}

// The plan must come from the current settings, because depths, macros and shapes are also read
// from settings directly.
ModulationView SynthEngine::modulationViewOf(const ModulationPlan& plan) const noexcept
{
    const auto& s = settings;
    const auto& amount1 = plan.amount1;
    const auto& amount2 = plan.amount2;
    ModulationView view;

    constexpr auto filter = indexOf(LfoTarget::Filter), pitch = indexOf(LfoTarget::Pitch),
                   morphSum = indexOf(LfoTarget::Morph), amp = indexOf(LfoTarget::Amplitude),
                   fm = indexOf(LfoTarget::FM);

    // Only voices that may sound are looked at: the rest are idle.
    const Voice* latest = nullptr;
    // Bit i stands for voice i, so bits 0b101 consider voices 0 and 2. The greatest age wins, and
    // the lower index keeps a tie.
    for (uint32_t bits = maybeSounding, i = 0; bits != 0; bits >>= 1, ++i)
        if (const auto& v = voices[i]; (bits & 1u) != 0 && v.isSounding() && (latest == nullptr || v.age > latest->age))
            latest = &v;

    // Leaves early with any false and all values zero when neither an LFO, a macro nor a sounding
    // voice's envelope moves a knob.
    if (!plan.anyFamily && (latest == nullptr || !(plan.filterEnvelope || plan.pitchEnvelope)))
        return view;

    const auto envelope = modsource::envelope;
    auto& f = view.families;
    std::copy(std::begin(plan.families), std::end(plan.families), f);
    f[modtarget::cutoff] |= latest != nullptr && plan.filterEnvelope ? envelope : 0u;
    f[modtarget::pitchEnv] |= latest != nullptr && plan.pitchEnvelope ? envelope : 0u;
    for (const auto families : f)
        view.any = view.any || families != 0;
    if (!view.any)
        return view;

    const auto l1 = lfoOutput(lfo1, s.lfoShape), l2 = lfoOutput(lfo2, s.lfo2Shape);
    float sum[choiceCount<LfoTarget>];
    for (int k = 0; k < choiceCount<LfoTarget>; ++k)
        sum[k] = l1 * amount1[k] + l2 * amount2[k];

    auto& value = view.value;
    auto octaves = 3.0f * sum[filter] + macroReach::toneOctaves * s.macroTone;
    auto semitones = 7.0f * sum[pitch];
    if (latest != nullptr)
    {
        // These weights must match updateFilterCoefficients, or the marker would drift from the
        // filter heard. An envelope of 0.5 with filterEnv 2 adds one octave.
        octaves += latest->filterEnvLegacy * s.filterEnv + 2.0f * s.accent * latest->accent;
        semitones += latest->pitchEnvLevel * s.pitchEnv;
    }
    // One octave above 1800 Hz gives 3600 Hz; at 48 kHz the ceiling is 19200 Hz.
    value[modtarget::cutoff] = std::clamp(smoothedCutoff * std::exp2(octaves), 25.0f, (float) (0.4 * sampleRate));
    value[modtarget::pitchEnv] = semitones;
    value[modtarget::morph] = std::clamp(smoothedMorph + 0.45f * sum[morphSum], 0.0f, 1.0f);
    value[modtarget::wavePosition] = std::clamp(smoothedWavePosition + 0.45f * sum[morphSum], 0.0f, 1.0f);
    value[modtarget::mix] = std::clamp(s.mix + 0.5f * sum[fm] + macroReach::biteFm * s.macroBite, 0.0f, 1.0f);
    for (const auto t : {modtarget::drive, modtarget::delay, modtarget::chorus, modtarget::space, modtarget::lfoDepth,
                         modtarget::lfo2Depth})
        value[t] = plan.macroOnly[t];
    // A sum of 1 scales the gain by 1.8 and a sum of -1 by 0.2; at -1.25 or below it reaches zero.
    value[modtarget::gain] = s.gain * std::clamp(1.0f + 0.8f * sum[amp], 0.0f, 1.8f);
    return view;
}

} // namespace quorvel
