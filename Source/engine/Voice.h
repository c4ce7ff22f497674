#pragma once

#include "../dsp/Comb.h"
#include "../dsp/Envelope.h"
#include "../dsp/StateVariable.h"

#include <cstdint>

namespace quorvel
{
inline constexpr int numVoices = 16;
inline constexpr int maxUnison = 3;

// What a voice holds besides its comb's line.
struct VoiceCore
{
    int32_t note = -1;
    int32_t channel = 1;
    uint64_t age = 0;
    bool gate = false;
    float level = 0.0f;
    float filterEnvLegacy = 1.0f;
    SvfState filter[2]; // the second stage only for 24 dB and Acid 24
    float pitchEnvLevel = 1.0f;
    float glidePitch = 60.0f;
    float accent = 0.0f;
    SvfState sideFilter[2];
    double osc1Phase[maxUnison]{};
    double osc2Phase[maxUnison]{};
    double subPhase = 0.0;
    double osc1Increment[maxUnison]{};
    double osc2Increment[maxUnison]{};
    double frequency = 440.0;
    // Worked out with the increments at the control rate, so each sample reads them.
    double subIncrement = 0.0;
    int32_t bandLevel[maxUnison]{};
    float g = 0.1f;
    float h = 1.0f;
    int32_t controlCounter = 0;
    // What the frequency and increments were last worked out from (semitones,
    // sample rate, unison count, detune and osc 2 ratios): a control tick
    // that would work them out again from the same values keeps them.
    bool incrementsKnown = false;
    double incrementsFrom[6]{};
    double incrementsOsc2Ratio = 1.0;
    Envelope ampEnvelope;
    Envelope filterEnvelope;
};

// One of the sixteen voices. All of its memory lives in the record, so starting
// a note never allocates. A default-constructed voice is the idle template.
struct Voice : VoiceCore
{
    // Last and apart: most of a voice's bytes are this line, written only
    // while a comb sounds.
    CombState comb;

    bool isSounding() const noexcept { return !ampEnvelope.isIdle(); }

    // Back to the idle template. lineClear: the comb's line holds only zeros
    // (no comb has run on it since it was last cleared), so its 8 KB are not
    // written again, which would be most of a note start's cost.
    void clear(bool lineClear) noexcept
    {
        static_cast<VoiceCore&>(*this) = VoiceCore{};
        if (!lineClear)
        {
            comb = CombState{};
            return;
        }
        constexpr CombState idle{};
        comb.writeIndex = idle.writeIndex;
        comb.delay = idle.delay;
    }
};

} // namespace quorvel
