#pragma once

#include <utility>

// The settings the engine bench and the side-by-side bench play, by
// parameter id, so both time the same sound.
namespace quorvel::bench
{
using Setting = std::pair<const char*, float>;

// The worst case's voice settings: everything that costs, at once.
inline constexpr Setting worstCaseVoice[]{{"unison", 1.0f},     {"waveBank", 1.0f},  {"filterSelect", 2.0f}, // LP 24
                                          {"comb", 0.3f},       {"driveMode", 2.0f},                         // Fold
                                          {"sustain", 0.8f},    {"lfoDepth", 0.5f},  {"lfo2Depth", 0.5f},
                                          {"lfo1Filter", 0.3f}, {"lfo1Pan", 0.4f},   {"lfo2Morph", 0.5f},
                                          {"lfo2Pitch", 0.02f}};

// Every effect of the rack on.
inline constexpr Setting everyEffect[]{{"chorus", 0.4f},        {"delay", 0.3f},      {"space", 0.3f},
                                       {"roomMode", 1.0f},      {"phaserMix", 0.4f},  {"fxLowCut", 60.0f},
                                       {"fxHighCut", 12000.0f}, {"stereoWidth", 1.5f}};
} // namespace quorvel::bench
