#pragma once

#include "ParameterTable.h"

#include <cstdint>

namespace quorvel
{
// The engine's per-block settings, one field per parameter row and in the
// rows' order (floats and integers grouped), which is also the storage order
// of a factory sound. Float: copied. Choice: index truncated toward zero, as
// the row's named enum (ParameterTable.h). UnisonCount: 3 copies for "Triple",
// else 1. OctaveCount: the "Octaves" choice plus one.
// The oscillator copies a voice plays for each unison choice.
constexpr int32_t unisonCopies(Unison unison) noexcept { return unison == Unison::Triple ? 3 : 1; }

struct EngineSettings
{
#define QUORVEL_DECLARE_FIELD(name, place, since, kind, ...) EngineField##kind<param::name> name;
    template <int> using EngineFieldFloat = float;
    template <int row> using EngineFieldChoice = ChoiceType<row>;
    template <int> using EngineFieldUnisonCount = int32_t;
    template <int> using EngineFieldOctaveCount = int32_t;
    QUORVEL_PARAMETERS(QUORVEL_DECLARE_FIELD)
#undef QUORVEL_DECLARE_FIELD

    // The catalogue defaults (unison count 1, octave count 1).
    EngineSettings() noexcept;
    explicit EngineSettings(const ParameterSnapshot& snapshot) noexcept;
};

static_assert(sizeof(EngineSettings) == numParameters * 4, "one four-byte field per parameter");

EngineSettings toEngineSettings(const ParameterSnapshot& snapshot) noexcept;
ParameterSnapshot toParameterSnapshot(const EngineSettings& settings) noexcept;

// How held keys are played; derived from sequenceMode and arp.
enum class PlayMode : int
{
    Off = 0,
    ArpUp = 1,
    ArpUpDown = 2,
    SeqAcid = 3,
    SeqMelody = 4
};

inline PlayMode playModeOf(const EngineSettings& s) noexcept
{
    return static_cast<PlayMode>(s.sequenceMode != SequenceMode::Off ? indexOf(s.sequenceMode) + 2 : indexOf(s.arp));
}

} // namespace quorvel
