/*
 * Works out what one pattern step plays and when, and drives the engine from that. renderStep
 * depends only on the pattern, the arp settings and the step index, so live playback and MIDI
 * export can share it. advanceMelody maps the running beat position to a step, renders it and
 * starts or releases notes, while MelodyPlaybackState remembers what the previous call left
 * sounding. Times are laid out in steps of 0.25 beat, then stretched by arpStepScale.
 */
#include "MelodyPlayback.h"

#include "../engine/FactorySequence.h"
#include "../engine/PatternRules.h"
#include "../engine/SynthEngine.h"

#include <algorithm>
#include <cmath>

namespace quorvel
{
namespace
{

// The notes of a step with the arp, when on, picking one voice of its chord.
ChordNotes stepNotes(const MelodyPattern& pattern, const MelodyArpSettings& arp, int step) noexcept
{
    auto chord = pattern.chordForStep(step);
    if (arp.mode != ArpMode::Off && chord.count > 0)
    {
        // The position comes from the step index, not a running count, so rests use up positions
        // too and the arp starts over with the loop.
        const auto n = arpPosition(step, chord.count * arp.octaves, arp.mode == ArpMode::UpDown);
        const auto note = arpOctaveNote(chord.notes[arpKeyIndex(n, chord.count)], n, chord.count);
        chord = {};
        chord.notes[0] = note;
        chord.count = 1;
    }
    return chord;
}
} // namespace

MelodyArpSettings arpSettingsOf(const EngineSettings& s) noexcept
{
    return {s.arp, s.arpRate, s.arpOctaves, s.arpGate}; // the octave field is already a count
}

double arpStepScale(const MelodyArpSettings& arp) noexcept
{
    if (arp.mode == ArpMode::Off)
        return 1.0;
    // Ratio of an arp step to a sixteenth: a step of 0.5 beat gives 2.0, so 32 steps last 16 beats
    // instead of 8.
    return 4.0 * arpStepBeats(arp.rate);
}

StepNote renderStep(const MelodyPattern& pattern, const MelodyArpSettings& arp, int i) noexcept
{
    const auto scale = arpStepScale(arp);
    StepNote sn;
    const auto chord = stepNotes(pattern, arp, i);
    std::copy(std::begin(chord.notes), std::end(chord.notes), sn.notes);
    sn.count = chord.count;
    const auto& step = pattern.steps[(size_t) i];
    sn.accent = step.accent;
    sn.velocity = melodyVelocity(step.accent);
    sn.onBeat = (i * 0.25 + pattern.swingOffset(i)) * scale;

    const auto hasNext = i + 1 < pattern.length;
    const auto nextStart = (i + 1) * 0.25 + pattern.swingOffset(i + 1);
    if (step.slide && hasNext && !pattern.steps[(size_t) i + 1].rest)
    {
        sn.slide = true;
        sn.offBeat = (nextStart + slideOverlapBeats) * scale;
    }
    else
    {
        const auto g = arp.mode != ArpMode::Off ? (double) arp.gate : pattern.gate * 0.01;
        // With swing 60, step 1 starts at beat 0.40; gate 95 would end it at 0.6375, past step 2
        // at 0.5, so the next start caps it.
        sn.offBeat = std::min(nextStart, i * 0.25 + pattern.swingOffset(i) + g * 0.25) * scale;
    }

    // A pitch struck again by the next step ends where it starts again, untied.
    if (hasNext)
    {
        const auto next = stepNotes(pattern, arp, i + 1);
        for (int a = 0; a < sn.count; ++a)
            for (int b = 0; b < next.count; ++b)
                if (sn.notes[a] == next.notes[b])
                {
                    sn.offBeat = std::min(sn.offBeat, nextStart * scale);
                    sn.slide = false;
                }
    }
    return sn;
}

void advanceMelody(MelodyPlaybackState& state, const MelodyPattern& pattern, const MelodyArpSettings& arp,
                   SynthEngine& engine, MelodySwitch& shown) noexcept
{
    const auto length = pattern.length;
    const auto scale = arpStepScale(arp);
    const auto loop = scale * length * 0.25;

    const auto loops = (int64_t) std::floor(state.positionBeats / loop);
    const auto inLoop = state.positionBeats - (double) loops * loop;
    // The margin lets a position that rounding left just short of a step count as there; the clamp
    // below stops it from running past the last step.
    const auto u = inLoop / scale + 1e-8;
    auto i = std::clamp((int) std::floor(u * 4.0), 0, length - 1);
    if (i % 2 == 1 && pattern.swingOffset(i) + i * 0.25 > u)
        --i; // the swung step has not started yet

    const auto sn = renderStep(pattern, arp, i);
    const auto absolute = (int64_t) length * loops + i;
    if (absolute != state.lastAbsoluteStep)
    {
        engine.playMelodyStep(sn.notes, sn.count, (float) sn.velocity / 127.0f, state.lastSlide && !state.released,
                              sn.accent ? 1.0f : 0.0f);
        state.lastSlide = sn.slide;
        state.released = sn.count == 0;
        state.lastAbsoluteStep = absolute;
        shown.showStep(i);
    }
    // A sliding step is not released at its offBeat: its notes stay held so the next step can take
    // over from them.
    if (!state.released && !state.lastSlide && inLoop + 1e-8 >= sn.offBeat)
    {
        engine.playMelodyStep(nullptr, 0, 0.0f, false, 0.0f);
        state.released = true;
    }
}

} // namespace quorvel
