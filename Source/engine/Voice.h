#pragma once

#include "Envelope.h"

#include <cstdint>

namespace quorvel
{
inline constexpr int numVoices = 16;
inline constexpr int maxUnison = 3;
inline constexpr int combLength = 2048;

// One of the sixteen voices. All of its memory lives in the record, so starting
// a note never allocates. A default-constructed voice is the idle template.
struct Voice
{
    int32_t note = -1;
    int32_t channel = 1;
    uint64_t age = 0;
    bool gate = false;
    float level = 0.0f;
    float filterEnvLegacy = 1.0f;
    float filterMemory[4]{}; // stage 1 s1, s2; stage 2 s1, s2
    float pitchEnvLevel = 1.0f;
    float glidePitch = 60.0f;
    float accent = 0.0f;
    float sideFilterMemory[4]{};
    float combLine[combLength]{};
    uint64_t combWriteIndex = 0;
    double osc1Phase[maxUnison]{};
    double osc2Phase[maxUnison]{};
    double subPhase = 0.0;
    double osc1Increment[maxUnison]{};
    double osc2Increment[maxUnison]{};
    double frequency = 440.0;
    // Worked out with the increments at the control rate, so each sample reads them.
    double subIncrement = 0.0;
    uint64_t combDelay = 2;
    int32_t bandLevel[maxUnison]{};
    float g = 0.1f;
    float h = 1.0f;
    int32_t controlCounter = 0;
    Envelope ampEnvelope;
    Envelope filterEnvelope;

    bool isSounding() const noexcept { return !ampEnvelope.isIdle(); }
};

} // namespace quorvel
