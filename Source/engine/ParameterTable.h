#pragma once

// The parameter list as plain data: the engine and the effects read it, so it
// stays free of the plug-in framework.

#include <array>
#include <string_view>

namespace quorvel
{
// One row of the host parameter list. Values are in the parameter's own units;
// a choice row stores its choice index and has min 0, max = choices - 1.
struct ParameterRow
{
    const char* id;
    const char* name;
    float min;
    float max;
    float defaultValue;
    float skew;
    const char* choices; // "|"-separated; empty for a float parameter
    int since;           // state schema version that introduced the row

    constexpr bool isChoice() const noexcept { return choices[0] != '\0'; }
};

inline constexpr int numParameters = 86;

// Catalogue positions by id. The order is the host's parameter order and the
// index order of ParameterSnapshot; rows are only ever appended.
namespace param
{
enum Index : int
{
    morph,
    mix,
    detune,
    sub,
    noise,
    cutoff,
    resonance,
    filterEnv,
    attack,
    decay,
    sustain,
    release,
    lfoRate,
    lfoDepth,
    drive,
    delay,
    space,
    gain,
    arpGate,
    osc2,
    unison,
    lfoShape,
    lfoSync,
    arp,
    arpRate,
    arpOctaves,
    pitchEnv,
    pitchDecay,
    lfoTarget,
    lfo2Rate,
    lfo2Depth,
    lfo2Target,
    glide,
    accent,
    arpPattern,
    filterMode,
    comb,
    chorus,
    delayFeedback,
    lfo2Shape,
    sequenceMode,
    filterSelect,
    stereoWidth,
    lfo2Sync,
    lfo2SyncRate,
    macroTone,
    macroMotion,
    macroSpace,
    macroBite,
    waveBank,
    wavePosition,
    waveSet,
    filterEnvMode,
    filterAttack,
    filterDecay,
    filterSustain,
    filterRelease,
    arpLatch,
    driveMode,
    delaySync,
    delayDivision,
    delayMs,
    delayDamp,
    chorusRate,
    chorusDepth,
    roomDecay,
    roomDamp,
    roomMode,
    roomSize,
    phaserMix,
    phaserRate,
    phaserDepth,
    fxLowCut,
    fxHighCut,
    lfo1Filter,
    lfo1Pitch,
    lfo1Morph,
    lfo1Amp,
    lfo1Pan,
    lfo1FM,
    lfo2Filter,
    lfo2Pitch,
    lfo2Morph,
    lfo2Amp,
    lfo2Pan,
    lfo2FM
};
} // namespace param

extern const std::array<ParameterRow, numParameters> parameterCatalogue;

// Exact, case-sensitive; -1 when the id is unknown.
int parameterIndex(std::string_view id) noexcept;

// Decimals shown for a float parameter's value text: 0, 2 or 3.
int valueToTextDecimals(std::string_view id) noexcept;

// The 86 values in catalogue order, choices as their index.
struct ParameterSnapshot
{
    float values[numParameters];

    float& operator[](int i) noexcept { return values[i]; }
    float operator[](int i) const noexcept { return values[i]; }

    static ParameterSnapshot defaults() noexcept;
};

} // namespace quorvel
