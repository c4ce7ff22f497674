#pragma once

#include "../dsp/Random.h"
#include "ParameterTable.h"

#include <cstdint>

namespace quorvel
{
inline constexpr uint32_t lfo1Seed = 0x87654321u;
inline constexpr uint32_t lfo2Seed = 0x456789abu;

// LFO cycles per quarter-note beat for the host-synced divisions.
inline constexpr double syncCyclesPerBeat[5]{0.25, 0.5, 1.0, 2.0, 4.0};

// How far the other macros reach, as the engine applies them and the editor
// shows them: TONE opens the cutoff by up to 2.5 octaves, BITE adds to the FM
// index and the drive, SPACE to each effect send (chorus, echo and room).
namespace macroReach
{
inline constexpr float toneOctaves = 2.5f;
inline constexpr float biteFm = 0.35f;
inline constexpr float biteDrive = 0.5f;
inline constexpr float spaceSend = 0.3f;
} // namespace macroReach

// Each LFO's depth with MOTION's share added, as the engine applies it and the
// editor shows it.
inline float lfo1DepthWithMotion(float depth, float motion) noexcept
{
    const auto d = depth + 0.5f * motion;
    return d < 0.0f ? 0.0f : (d > 1.0f ? 1.0f : d);
}
inline float lfo2DepthWithMotion(float depth, float motion) noexcept
{
    const auto d = depth + 0.3f * motion;
    return d < 0.0f ? 0.0f : (d > 1.0f ? 1.0f : d);
}

inline double cyclesPerBeatOf(float divisionValue) noexcept
{
    auto index = (int) divisionValue;
    index = index < 0 ? 0 : (index > 4 ? 4 : index);
    return syncCyclesPerBeat[index];
}
static_assert(std::size(syncCyclesPerBeat) == choiceCount<LfoDivision>, "one cycle rate per LFO 2 division");
inline double cyclesPerBeatOf(LfoDivision division) noexcept { return cyclesPerBeatOf((float) indexOf(division)); }

struct LfoState
{
    double phase = 0.0;
    float held = 0.0f;
    uint32_t random = 0;
};

// The six modulation sums, indexed as the target choices.
struct ModulationSums
{
    float filter = 0.0f;
    float pitch = 0.0f;
    float morph = 0.0f;
    float amp = 0.0f;
    float pan = 0.0f;
    float fm = 0.0f;
};

} // namespace quorvel
