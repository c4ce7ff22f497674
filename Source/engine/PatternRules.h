#pragma once

#include <algorithm>
#include <cstdint>

// How patterns turn steps into notes, shared by the engine's arpeggiator and
// sequencer, melody playback and the MIDI writers, so an export is what plays.
namespace quorvel
{
// A step's place in a cycle of `length`; steps before the host's zero
// (pre-roll) still land on a place.
constexpr int64_t wrapStep(int64_t step, int64_t length) noexcept
{
    const auto r = step % length;
    return r < 0 ? r + length : r;
}

// Steps until an arpeggio of `positions` notes repeats. Up/down turns at the
// ends without playing them twice.
constexpr int64_t arpCycleSteps(int64_t positions, bool upDown) noexcept
{
    return upDown ? std::max<int64_t>(2 * positions - 2, 1) : positions;
}

// Where step `step` falls on that arpeggio, counted from the bottom.
constexpr int64_t arpPosition(int64_t step, int64_t positions, bool upDown) noexcept
{
    const auto cycle = arpCycleSteps(positions, upDown);
    const auto n = wrapStep(step, cycle);
    return n < positions ? n : cycle - n;
}

// The arpeggio walks each octave's keys before climbing: position n over
// `keys` rising keys plays key n % keys, n / keys octaves up.
constexpr int64_t arpKeyIndex(int64_t position, int64_t keys) noexcept { return position % keys; }

constexpr int arpOctaveNote(int keyNote, int64_t position, int64_t keys) noexcept
{
    return std::clamp(keyNote + 12 * (int) (position / keys), 0, 127);
}

// The melody sequence climbs an octave per bar of `barSteps`, wrapping after
// `octaves`. Bars are floored so a pre-roll bar keeps one octave throughout.
constexpr int barOctaveShift(int64_t step, int64_t barSteps, int octaves) noexcept
{
    const auto bar = (step - wrapStep(step, barSteps)) / barSteps;
    return 12 * (int) wrapStep(bar, octaves);
}

// A slid melody note overlaps the next one by this much (in sixteenth-grid
// beats), so the synth hears legato and a MIDI file keeps the tie.
inline constexpr double slideOverlapBeats = 0.0125;

// A factory sequence step's level: accent is 1 on an accented step, else 0,
// and `amount` the accent setting.
constexpr float sequenceStepLevel(float accent, float amount) noexcept { return 0.8f + 0.2f * accent * amount; }

inline constexpr int accentedVelocity = 118;
inline constexpr int plainVelocity = 88;

constexpr int melodyVelocity(bool accent) noexcept { return accent ? accentedVelocity : plainVelocity; }

} // namespace quorvel
