#pragma once

#include "ParameterTable.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// The step grid and the eight built-in patterns. Plain constexpr data with no
// engine dependency beyond the parameter table, so the MIDI exporter reads
// exactly what the engine plays.
namespace quorvel
{
inline constexpr int numArpRates = 4;

// Step length in quarter-note beats: "1/8", "1/16", "1/16 T", "1/32".
inline constexpr double arpStepBeatsTable[numArpRates]{0.5, 0.25, 1.0 / 6.0, 0.125};

constexpr double arpStepBeats(int arpRate) noexcept
{
    return arpStepBeatsTable[std::clamp(arpRate, 0, numArpRates - 1)];
}
constexpr double arpStepBeats(ArpRate rate) noexcept { return arpStepBeats(indexOf(rate)); }
static_assert(numArpRates == choiceCount<ArpRate>, "one step length per arp rate");

// Where a beat position falls on a grid of steps stepBeats long: the step and
// how far into it. Not valid for a position no step index can hold, or NaN.
struct GridPosition
{
    int64_t step;
    double fraction;
    bool valid;
};

inline GridPosition gridPositionAt(double beat, double stepBeats) noexcept
{
    const auto position = beat / stepBeats;
    const auto whole = std::floor(position);
    if (!(std::fabs(whole) < 9.0e18))
        return {0, 0.0, false};
    return {(int64_t) whole, position - whole, true};
}

inline constexpr int sequenceLength = 16;
inline constexpr int8_t restOffset = -128;

// Offsets are semitones above the lowest held key; bit s of a mask belongs to
// step s + 1; -128 marks a rest. A slide bit on a rest does nothing, the rest
// ends the slide.
struct FactorySequence
{
    const char* name;
    int8_t offsets[sequenceLength];
    uint16_t accentMask;
    uint16_t slideMask;

    constexpr bool isRest(int s) const noexcept { return offsets[s] == restOffset; }
    constexpr bool accented(int s) const noexcept { return ((accentMask >> s) & 1) != 0; }
    constexpr bool slides(int s) const noexcept { return ((slideMask >> s) & 1) != 0; }
};

inline constexpr int numFactorySequences = 8;
inline constexpr FactorySequence factorySequences[numFactorySequences]{
    {"Acid Coil", {0, 0, 12, 0, 7, 0, 3, 0, 0, 12, 10, 7, 0, 3, 7, 12}, 0x1125, 0x2248},
    {"Goa Minor", {0, 7, 12, 15, 14, 12, 7, 3, 0, 3, 7, 10, 12, 10, 7, 3}, 0x1111, 0x2084},
    {"Forest Gaps", {0, -128, 7, 0, 12, -128, 3, 7, 0, 10, -128, 7, 3, 0, -128, 12}, 0x1215, 0x0840},
    {"Lotus Rise", {0, 3, 7, 12, 15, 19, 24, 19, 15, 12, 10, 7, 3, 7, 10, 12}, 0x4141, 0x2222},
    {"Rubber Steps", {0, 0, -128, 12, 0, 7, 0, -128, 3, 0, 10, 0, 7, -128, 12, 0}, 0x0509, 0x0448},
    {"Eastern Spiral", {0, 1, 7, 12, 13, 12, 7, 1, 0, 1, 4, 7, 12, 7, 4, 1}, 0x1111, 0x2082},
    {"Triplet Pulse", {0, 7, 12, 0, 3, 7, 0, 10, 12, 0, 7, 3, 0, 12, 7, -128}, 0x1249, 0x2492},
    {"Night Circuit", {0, -128, 12, 7, 0, 3, -128, 10, 7, 0, 12, -128, 3, 7, 10, 0}, 0x4115, 0x1248},
};

constexpr const FactorySequence& factorySequence(int arpPattern) noexcept
{
    return factorySequences[std::clamp(arpPattern, 0, numFactorySequences - 1)];
}
constexpr const FactorySequence& factorySequence(SequencePattern pattern) noexcept
{
    return factorySequence(indexOf(pattern));
}
static_assert(numFactorySequences == choiceCount<SequencePattern>, "one pattern per sequence choice");

} // namespace quorvel
