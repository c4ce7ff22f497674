#pragma once

#include "ParameterTable.h"

#include <cstdint>

namespace quorvel
{
// The engine's per-block settings, in the record's own field order (floats and
// integers grouped), which is also the storage order of a factory sound.
// Float: copied. Choice: index truncated toward zero. UnisonCount: 3 copies for
// "Triple", else 1. OctaveCount: the "Octaves" choice plus one.
#define QUORVEL_ENGINE_FIELDS(X)                                                                                       \
    X(morph, Float)                                                                                                    \
    X(mix, Float)                                                                                                      \
    X(detune, Float)                                                                                                   \
    X(sub, Float)                                                                                                      \
    X(noise, Float)                                                                                                    \
    X(cutoff, Float)                                                                                                   \
    X(resonance, Float)                                                                                                \
    X(filterEnv, Float)                                                                                                \
    X(attack, Float)                                                                                                   \
    X(decay, Float)                                                                                                    \
    X(sustain, Float)                                                                                                  \
    X(release, Float)                                                                                                  \
    X(lfoRate, Float)                                                                                                  \
    X(lfoDepth, Float)                                                                                                 \
    X(drive, Float)                                                                                                    \
    X(delay, Float)                                                                                                    \
    X(space, Float)                                                                                                    \
    X(gain, Float)                                                                                                     \
    X(arpGate, Float)                                                                                                  \
    X(osc2, Choice)                                                                                                    \
    X(unison, UnisonCount)                                                                                             \
    X(lfoShape, Choice)                                                                                                \
    X(lfoSync, Choice)                                                                                                 \
    X(arp, Choice)                                                                                                     \
    X(arpRate, Choice)                                                                                                 \
    X(arpOctaves, OctaveCount)                                                                                         \
    X(pitchEnv, Float)                                                                                                 \
    X(pitchDecay, Float)                                                                                               \
    X(lfo2Rate, Float)                                                                                                 \
    X(lfo2Depth, Float)                                                                                                \
    X(glide, Float)                                                                                                    \
    X(accent, Float)                                                                                                   \
    X(comb, Float)                                                                                                     \
    X(chorus, Float)                                                                                                   \
    X(delayFeedback, Float)                                                                                            \
    X(lfoTarget, Choice)                                                                                               \
    X(lfo2Target, Choice)                                                                                              \
    X(arpPattern, Choice)                                                                                              \
    X(filterMode, Choice)                                                                                              \
    X(lfo2Shape, Choice)                                                                                               \
    X(sequenceMode, Choice)                                                                                            \
    X(filterSelect, Choice)                                                                                            \
    X(lfo2Sync, Choice)                                                                                                \
    X(lfo2SyncRate, Choice)                                                                                            \
    X(stereoWidth, Float)                                                                                              \
    X(macroTone, Float)                                                                                                \
    X(macroMotion, Float)                                                                                              \
    X(macroSpace, Float)                                                                                               \
    X(macroBite, Float)                                                                                                \
    X(wavePosition, Float)                                                                                             \
    X(waveBank, Choice)                                                                                                \
    X(waveSet, Choice)                                                                                                 \
    X(filterEnvMode, Choice)                                                                                           \
    X(arpLatch, Choice)                                                                                                \
    X(driveMode, Choice)                                                                                               \
    X(delaySync, Choice)                                                                                               \
    X(delayDivision, Choice)                                                                                           \
    X(roomMode, Choice)                                                                                                \
    X(filterAttack, Float)                                                                                             \
    X(filterDecay, Float)                                                                                              \
    X(filterSustain, Float)                                                                                            \
    X(filterRelease, Float)                                                                                            \
    X(delayMs, Float)                                                                                                  \
    X(delayDamp, Float)                                                                                                \
    X(chorusRate, Float)                                                                                               \
    X(chorusDepth, Float)                                                                                              \
    X(roomDecay, Float)                                                                                                \
    X(roomDamp, Float)                                                                                                 \
    X(roomSize, Float)                                                                                                 \
    X(phaserMix, Float)                                                                                                \
    X(phaserRate, Float)                                                                                               \
    X(phaserDepth, Float)                                                                                              \
    X(fxLowCut, Float)                                                                                                 \
    X(fxHighCut, Float)                                                                                                \
    X(lfo1Filter, Float)                                                                                               \
    X(lfo1Pitch, Float)                                                                                                \
    X(lfo1Morph, Float)                                                                                                \
    X(lfo1Amp, Float)                                                                                                  \
    X(lfo1Pan, Float)                                                                                                  \
    X(lfo1FM, Float)                                                                                                   \
    X(lfo2Filter, Float)                                                                                               \
    X(lfo2Pitch, Float)                                                                                                \
    X(lfo2Morph, Float)                                                                                                \
    X(lfo2Amp, Float)                                                                                                  \
    X(lfo2Pan, Float)                                                                                                  \
    X(lfo2FM, Float)

struct EngineSettings
{
#define QUORVEL_DECLARE_FIELD(name, kind) EngineField##kind name;
    using EngineFieldFloat = float;
    using EngineFieldChoice = int32_t;
    using EngineFieldUnisonCount = int32_t;
    using EngineFieldOctaveCount = int32_t;
    QUORVEL_ENGINE_FIELDS(QUORVEL_DECLARE_FIELD)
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
    return static_cast<PlayMode>(s.sequenceMode != 0 ? s.sequenceMode + 2 : s.arp);
}

} // namespace quorvel
