#pragma once

#include "../engine/EngineSettings.h"
#include "../engine/PatternRules.h"
#include "MelodyPattern.h"
#include "MelodySwitch.h"

#include <algorithm>
#include <cstdint>

namespace quorvel
{
struct SynthEngine;

// The shared arpeggiator as melody playback and the arp export read it.
struct MelodyArpSettings
{
    ArpMode mode = ArpMode::Off;
    ArpRate rate = ArpRate::Sixteenth;
    int octaves = 1; // 1..3
    float gate = 0.65f;
};

// What one step plays.
struct StepNote
{
    int32_t notes[4]{};
    int count = 0; // 0 for a rest
    int velocity = plainVelocity;
    double onBeat = 0.0;  // from the start of the pattern loop
    double offBeat = 0.0; // when the notes end
    bool slide = false;   // held and glided into the next step
    bool accent = false;
};

// While the melody plays it always glides and accents a little, so the
// pattern's slides and accents are heard whatever the sound's own settings.
inline constexpr float melodyMinGlide = 0.045f;
inline constexpr float melodyMinAccent = 0.45f;

// A block's engine settings while the melody plays: the arp and the sequencer
// make way for it (the parameters themselves keep their values).
inline void overrideForMelody(EngineSettings& settings) noexcept
{
    settings.arp = ArpMode::Off;
    settings.sequenceMode = SequenceMode::Off;
    settings.glide = std::max(melodyMinGlide, settings.glide);
    settings.accent = std::max(melodyMinAccent, settings.accent);
}

// The arp settings of a block's engine settings (or of a parameter snapshot).
MelodyArpSettings arpSettingsOf(const EngineSettings& settings) noexcept;

// The melody's native step is a sixteenth; with the arp on it becomes the arp's step.
double arpStepScale(const MelodyArpSettings& arp) noexcept;

StepNote renderStep(const MelodyPattern& pattern, const MelodyArpSettings& arp, int step) noexcept;

// Audio-thread bookkeeping of melody playback.
struct MelodyPlaybackState
{
    bool wasEnabled = false;
    bool lastSlide = false;
    bool released = true;
    double positionBeats = 0.0;
    double sampleRate = 48000.0;
    int64_t lastAbsoluteStep = -1;
    bool hostWasPlaying = false;
    bool holdAfterStop = false;

    // A host position further than this many samples' worth of beats from
    // where playback stands is a jump (a loop back), not drift.
    static constexpr double jumpToleranceSamples = 2.5;

    // Back to the start of the loop with nothing sounding or pending.
    void restart() noexcept
    {
        positionBeats = 0.0;
        lastAbsoluteStep = -1;
        lastSlide = false;
        released = true;
    }
};

// One sample of melody stepping: starts the step under the position when it
// is new, and releases its notes once their time is up.
void advanceMelody(MelodyPlaybackState& state, const MelodyPattern& pattern, const MelodyArpSettings& arp,
                   SynthEngine& engine, MelodySwitch& shown) noexcept;

} // namespace quorvel
