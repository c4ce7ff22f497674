#pragma once

// The effects' view of the engine's settings: sends after the SPACE macro,
// the echo's clock in beats, the room's algorithm by name.

#include "../effects/EffectsView.h"
#include "EngineSettings.h"

#include <iterator>

namespace quorvel
{
// Echo time in quarter-note beats, indexed by "Delay division":
// 1/8 dotted, 1/4, 1/8, 1/16, 1/8 triplet, 1/2.
inline constexpr double delayDivisionBeats[]{0.75, 1.0, 0.5, 0.25, 1.0 / 3.0, 2.0};
static_assert(std::size(delayDivisionBeats) == choiceCount<DelayDivision>, "one length for each division");

// Chorus, echo and room send levels after the SPACE macro.
struct SpaceAmounts
{
    float chorus = 0.0f;
    float echo = 0.0f;
    float room = 0.0f;
};

SpaceAmounts spaceAmountsOf(const EngineSettings& s) noexcept;

fx::EffectsView effectsViewOf(const EngineSettings& s, double tempoBpm) noexcept;
} // namespace quorvel
