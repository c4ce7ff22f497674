/*
 * Turns the engine's settings and the tempo into the view the effects read, with the macro added
 * to the three sends first.
 */
#include "EffectsSettings.h"

#include "Modulation.h"

#include <algorithm>

namespace quorvel
{
SpaceAmounts spaceAmountsOf(const EngineSettings& s) noexcept
{
    // Each send stops at its own knob's end.
    const auto macro = macroReach::spaceSend * s.macroSpace;
    // With a max of 1, a knob at 0.8 and a macro share of 0.5 give 1, not 1.3; a negative sum
    // gives 0.
    const auto send = [macro](float knob, param::Index row)
    { return std::clamp(knob + macro, 0.0f, parameterCatalogue[row].max); };
    return {send(s.chorus, param::chorus), send(s.delay, param::delay), send(s.space, param::space)};
}

fx::EffectsView effectsViewOf(const EngineSettings& s, double tempoBpm) noexcept
{
    const auto sends = spaceAmountsOf(s);
    fx::EffectsView v;
    // Filled by position: the values must follow the member order in EffectsView.h, or two floats
    // could swap unnoticed.
    v.chorus = {sends.chorus, s.chorusRate, s.chorusDepth};
    v.echo = {sends.echo,
              s.delaySync != DelayClock::Free,
              delayDivisionBeats[indexOf(clampChoice(s.delayDivision))],
              s.delayMs,
              tempoBpm,
              s.delayFeedback,
              s.delayDamp};
    v.room = {sends.room, s.roomMode == RoomMode::Diffuse, s.roomDecay, s.roomDamp, s.roomSize};
    v.phaser = {s.phaserMix, s.phaserRate, s.phaserDepth};
    v.cuts = {s.fxLowCut, s.fxHighCut};
    v.output = {s.gain, s.stereoWidth};
    return v;
}
} // namespace quorvel
