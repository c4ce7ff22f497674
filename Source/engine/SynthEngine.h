#pragma once

#include "../dsp/ClosedSmoother.h"
#include "../effects/EffectsRack.h"
#include "EffectsSettings.h"
#include "EngineSettings.h"
#include "Modulation.h"
#include "ModulationDisplay.h"
#include "Oscillators.h"
#include "Tempo.h"
#include "Voice.h"
#include "VoiceRun.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace quorvel
{
inline constexpr int numChannels = 16;
inline constexpr int numNotes = 128;
inline constexpr int melodyChannel = 16; // notes the plug-in plays itself
inline constexpr int64_t noStep = std::numeric_limits<int64_t>::min();

// Sixteen voices, with the held-key table the arpeggiator and sequencer read,
// the two LFOs, the engine-wide smoothers and the effects rack.
//
// Threads: everything here belongs to the audio thread. The processor fills
// `settings` between blocks (from its parameter snapshot) and calls the rest
// from processBlock; the editor reads only what the processor copies out
// (modulationView, through the processor). No locks, no allocation.
//
// A block: beginBlock, beginOutput, then sample by sample the MIDI and pattern
// calls due there followed by advanceSample (or advanceSamples for a stretch
// with nothing between), then endOutput, applyEffects and endBlock. The
// engine-wide values (LFOs, pattern clock, smoothers, bank blend) move one
// sample at a time in advanceSample, which records what the voices will read
// into the current voice run (VoiceRun.h); the voices themselves are rendered
// a run at a time when it is flushed, which gives the same samples as visiting
// every voice every sample. While nothing moves (`settled`), a sample only
// steps the clocks; while only the smoothers, the clocks and heard LFOs move,
// advanceSamples records whole stretches at once, with the same values.
struct SynthEngine
{
    // The input record, filled by the caller between blocks; the engine only reads it.
    EngineSettings settings;

    SynthEngine() noexcept;

    void prepare(double newSampleRate) noexcept;
    void reset() noexcept;

    void handleMidiMessage(const juce::MidiMessage& message) noexcept;
    void noteOn(int channel, int note, float velocity) noexcept;
    void noteOff(int channel, int note) noexcept;
    void setSustain(int channel, bool down) noexcept;
    void setPitchBend(int channel, float semitones) noexcept;
    void releaseChannel(int channel, bool hard) noexcept;

    // A voice started or released directly, past the held-key table.
    void startVoice(int channel, int note, float level) noexcept;
    void releaseVoiceAt(int index) noexcept { releaseVoice(voices[index]); }
    bool playMelodyStep(const int* notes, int count, float velocity, bool legato, float accent) noexcept;

    // The voices of a block: beginOutput with the block's buffers, then for each
    // sample that sample's calls (MIDI, pattern and melody steps) followed by
    // advanceSample, then endOutput. Samples are written by endOutput at the latest.
    // advanceSamples(n) is n calls of advanceSample with nothing between them.
    void beginOutput(float* left, float* right) noexcept;
    void advanceSample() noexcept;
    void advanceSamples(int count) noexcept;
    void endOutput() noexcept;
    void applyEffects(float* left, float* right, int numSamples) noexcept
    {
        // The view worked out with the other derived values, unless outside a block.
        if (derivedFresh)
            effects.process(derived.effects, left, right, numSamples);
        else
            effects.process(effectsViewOf(settings, tempoBpm), left, right, numSamples);
    }

    // A caller that changes settings and tempo only between blocks brackets
    // each block with these, so the settings are compared once per block
    // rather than once per sample. Without them every sample checks.
    // settingsKept: settings not written since the last beginBlock, so only
    // the tempo and the rate are compared.
    void beginBlock(bool settingsKept = false) noexcept;
    void endBlock() noexcept { derivedFresh = false; }

    // What a host's transport does at the start of a block: the tempo, and
    // while it plays its position in quarter notes. A position further than
    // jumpBeats from the engine's own ends the pattern note and restarts the
    // step grid; LFOs on host sync take their phase from the position.
    void setTempo(double bpm) noexcept { tempoBpm = bpm; }
    void followHostPosition(double position, double jumpBeats) noexcept;
    // A new source of pattern notes (the melody) starts: as if no pattern had
    // played, the step grid starts again at the next sample.
    void restartPatternsFromOff() noexcept
    {
        lastPlayMode = (int) PlayMode::Off;
        lastStep = noStep;
    }
    // Moves LFO 1 or 2 to a point of its cycle, as a retrigger would; the held
    // value stays until the next wrap.
    void setLfoPhase(int lfo, double phase) noexcept { (lfo == 1 ? lfo1 : lfo2).phase = phase - std::floor(phase); }

    PlayMode playMode() const noexcept { return playModeOf(settings); }
    // The latch keeps released keys held, but only while a pattern plays.
    bool latchHolds() const noexcept { return settings.arpLatch != ArpLatch::Off && playMode() != PlayMode::Off; }
    bool anyKeyHeld() const noexcept { return heldCount > 0; }

    // What the engine stands at, read between samples. Channels count from 1
    // as in noteOn; one out of range reads as untouched.
    using VoiceSlots = Voice[numVoices];
    const VoiceSlots& allVoices() const noexcept { return voices; }
    const Voice& voice(int index) const noexcept { return voices[index]; }
    // The velocity of a key counted as held (down, on the pedal or latched), 0 once it is up.
    float heldKeyVelocity(int channel, int note) const noexcept
    {
        return channelInRange(channel) && note >= 0 && note < numNotes ? heldVelocity[channel - 1][note] : 0.0f;
    }
    bool sustainPedalDown(int channel) const noexcept { return channelInRange(channel) && sustainDown[channel - 1]; }
    float channelPitchBend(int channel) const noexcept
    {
        return channelInRange(channel) ? pitchBend[channel - 1] : 0.0f;
    }

    // The note the arpeggiator or sequencer sounds, -1 for none; whether it
    // slides into the next step; the step last played, noStep when the grid
    // starts again at the next sample.
    int patternNote() const noexcept { return arpNote; }
    bool patternSlidePending() const noexcept { return slidePending; }
    int64_t patternStep() const noexcept { return lastStep; }

    double tempo() const noexcept { return tempoBpm; }
    double position() const noexcept { return beatPosition; } // quarter notes, host or own
    // LFO 1's generator also gives the voices their noise; those draws are
    // counted and made later, so the state shown has caught up with them.
    LfoState lfo1State() const noexcept
    {
        auto state = lfo1;
        state.random = xorshift32Advance(state.random, noiseDrawsPending);
        return state;
    }
    LfoState lfo2State() const noexcept { return lfo2; }

    // Where the oscillators stand between the banks and between two families.
    struct WaveBlend
    {
        float bank;            // 0 classic, 1 spectral
        int family;            // the family switched to
        int previousFamily;    // the family faded out
        float familyCrossfade; // 1 once the switch is over
    };
    WaveBlend waveBlend() const noexcept { return {bankBlend, currentFamily, previousFamily, familyCrossfade}; }

    // Where each knob a modulation source moves stands now, read between
    // blocks (after endOutput); per-voice sources are read from the voice
    // started last that still sounds. Works nothing out when nothing is modulated.
    ModulationView modulationView() const noexcept;

    // What of that view follows from the settings alone, worked out with the
    // other derived values: how much of each LFO reaches each sum, the
    // families each knob shows without the envelopes, the macro-only values.
    struct ModulationPlan
    {
        float amount1[choiceCount<LfoTarget>]{}, amount2[choiceCount<LfoTarget>]{};
        uint32_t families[modtarget::count]{};
        bool filterEnvelope = false, pitchEnvelope = false; // add the envelope family while a voice sounds
        bool anyFamily = false;                             // in families
        float macroOnly[modtarget::count]{};
    };
    static ModulationPlan modulationPlanOf(const EngineSettings& s) noexcept;

    uint64_t samplesRendered() const noexcept { return sampleCounter; } // since the last reset
    uint64_t voicesStarted() const noexcept { return voiceAgeCounter; } // the age the last started voice has

  private:
    ModulationView modulationViewOf(const ModulationPlan& plan) const noexcept;
    Voice voices[numVoices];
    // A bit for every voice that may be sounding (set when a voice starts,
    // cleared once it is found idle), so a sample visits only those.
    uint32_t maybeSounding = 0;
    // A bit for every voice whose comb's line may hold more than zeros (a
    // comb ran on it since it was last cleared).
    uint32_t combLinesWritten = 0;
    float heldVelocity[numChannels][numNotes]{};
    // The table's held keys (a velocity above zero) as bits, channel c at bit
    // c - 1 of its note's entry, and their count: what the arpeggiator, the
    // sequencer and a note off ask of the table, without a walk over it.
    uint16_t heldChannels[numNotes]{};
    int heldCount = 0;
    bool keyReleased[numChannels][numNotes]{};
    bool sustainDown[numChannels]{};
    float pitchBend[numChannels]{};

    int arpNote = -1;
    int arpChannel = 1;
    bool slidePending = false;
    int64_t lastStep = noStep;
    int lastPlayMode = (int) PlayMode::Off;
    bool latchWasActive = false;

    double sampleRate = 48000.0;
    double tempoBpm = defaultTempo;
    double beatPosition = 0.0;

    LfoState lfo1{0.0, 0.0f, lfo1Seed};
    LfoState lfo2{0.0, 0.0f, lfo2Seed};

    // The engine-wide smoothers in closed form (dsp/ClosedSmoother.h): the
    // cutoff's values worked out only where a voice reads them.
    using Smoother = smoothing::Smoother;
    using SmootherPowers = smoothing::Powers;
    void prepareSmoothers() noexcept;

    float smoothedCutoff = 1800.0f;
    float smoothedMorph = 0.15f;
    float smoothedWavePosition = 0.0f;
    Smoother cutoffSmoother, morphSmoother, positionSmoother;
    SmootherPowers cutoffPowers{}, generalPowers{};
    float bankBlend = 0.0f;
    int currentFamily = 0;
    int previousFamily = 0;
    const float* currentFamilyTable = nullptr; // the tables of the two families above
    const float* previousFamilyTable = nullptr;
    float familyCrossfade = 1.0f;
    float cutoffSmoothing = 0.0f;
    float generalSmoothing = 0.0f;

    float legacyDecayFactor = 1.0f;
    float pitchDecayFactor = 1.0f;
    float glideCoefficient = 1.0f;

    uint64_t sampleCounter = 0;
    uint64_t voiceAgeCounter = 0;

    EffectsRack effects;

    // Values that follow from the settings, the tempo and the rate alone,
    // worked out again only when one of those changes.
    struct Derived
    {
        EngineSettings from;
        double tempo = -1.0;
        double rate = -1.0;
        double beatStep = 0.0;
        double lfo1Step = 0.0, lfo2Step = 0.0;
        float lfo1Depth = 0.0f, lfo2Depth = 0.0f;
        LfoTarget lfo1Target = LfoTarget::Filter, lfo2Target = LfoTarget::Filter;
        bool lfo1Used = false, lfo2Used = false; // any depth or route above zero
        // Whether the LFOs reach what voices read every sample (morph, amp,
        // pan, FM), and what they read once a control period (filter, pitch).
        bool lfoReachesValues = false, lfoReachesControl = false;
        float ampAttackStep = 0.0f, ampDecayStep = 0.0f;
        float filterAttackStep = 0.0f, filterDecayStep = 0.0f;
        VoiceConstants voice;
        float legacyDecayFactor = 1.0f, pitchDecayFactor = 1.0f, glideCoefficient = 1.0f;
        fx::EffectsView effects;
        ModulationPlan modulation;
    } derived;
    bool derivedFresh = false; // inside beginBlock/endBlock

    // Samples recorded by advanceSample and not yet rendered by the voices:
    // they start at outLeft/outRight and there are runLength of them.
    RunInputs runInputs;
    // What every run's voices read that changes only where the values it is
    // taken from do (the derived values, the rate, the coefficients, the
    // family tables); renderRun adds the few settings it reads directly.
    RunConstants runConstants;
    VoiceScratch scratch;
    RunBanks runBanks;
    bool runSteady = false;        // every sample of the run reads the first one's values
    bool runControlSteady = false; // and its control values (cutoff, filter and pitch modulation)
    // The samples of the run at which some sounding voice starts a control
    // period, bit j for sample j: the only ones whose control values are read.
    uint64_t runControlTicks = 0;
    // Samples of the run whose FM index, bank blend and crossfade (and, in the
    // second mask, frames) advanceMoving left unwritten, each the same as the
    // sample's before: bit j for sample j. Only the kernels other than the
    // Classic bank's without FM read them, so renderRun writes them for those alone.
    uint64_t runBlendPending = 0;
    uint64_t runFramesPending = 0;
    bool settled = false; // the engine-wide values stand still until the settings change
    // The run's first entry holds what a settled sample records, as recorded
    // since the engine last moved or its settings changed; settledBanks, the banks it used.
    bool settledFirstKept = false;
    RunBanks settledBanks;
    float* outLeft = nullptr;
    float* outRight = nullptr;
    int runLength = 0;
    // Voices draw from the first generator once each per sample; when nothing
    // reads the values, only their count is kept and the state catches up later.
    uint64_t noiseDrawsPending = 0;

    static bool channelInRange(int channel) noexcept { return channel >= 1 && channel <= numChannels; }
    // Every write to heldVelocity goes through these (c counts from 0 here).
    void setHeld(int c, int note, float velocity) noexcept
    {
        const bool was = heldVelocity[c][note] > 0.0f, is = velocity > 0.0f;
        heldVelocity[c][note] = velocity;
        if (was != is)
        {
            heldChannels[note] ^= (uint16_t) (1u << (unsigned) c);
            heldCount += is ? 1 : -1;
        }
    }
    void clearHeldChannel(int c) noexcept
    {
        for (int n = 0; n < numNotes; ++n)
            setHeld(c, n, 0.0f);
    }
    void clearHeldKeys() noexcept;
    // The k-th held key (from 0) in order of note, then channel; false if fewer are held.
    bool heldKeyAt(int64_t k, int& channel, int& note, float& velocity) const noexcept;
    void releaseVoice(Voice& v) noexcept;
    // Back to the idle template, its comb's line cleared only if written.
    void clearVoice(Voice& v) noexcept;

    // Arpeggiator and sequencer.
    void releasePatternNote() noexcept;
    void stepPatterns() noexcept;
    void arpStep(int64_t step) noexcept;
    void sequencerStep(int64_t step) noexcept;

    void settleNoise() noexcept
    {
        lfo1.random = xorshift32Advance(lfo1.random, noiseDrawsPending);
        noiseDrawsPending = 0;
    }
    // Renders the recorded samples: called before anything changes a voice or
    // what the voices read, so every voice sees each change on its sample.
    void flushVoices() noexcept;
    void recordSample(int j, const ModulationSums& mod) noexcept;
    // The values of sample j with the morph and wave position smoothers at morph and position.
    void recordValues(int j, const ModulationSums& mod, float morph, float position) noexcept;
    void recordControl(int j, const ModulationSums& mod, float cutoff) noexcept
    {
        runInputs.modFilter[j] = mod.filter;
        runInputs.modPitch[j] = mod.pitch;
        runInputs.cutoff[j] = cutoff;
    }
    // A sample with nothing moving: recorded only where the run is not steady.
    void recordSettledSample(int j) noexcept;
    uint64_t controlTicksFromHere() const noexcept;
    void renderRun() noexcept;
    // The values advanceMoving left for later, written where the run's kernel reads them.
    void fillPendingValues() noexcept;
    // With no pattern playing or just stopped, stepPatterns has nothing to do.
    bool patternsMayStep() const noexcept
    {
        return playMode() != PlayMode::Off || latchWasActive || lastPlayMode != (int) PlayMode::Off;
    }
    // The six sums of the LFOs as their clocks stand, or with their phases at phase1 and phase2.
    ModulationSums lfoModulation() const noexcept { return lfoModulationAt(lfo1.phase, lfo2.phase); }
    ModulationSums lfoModulationAt(double phase1, double phase2) const noexcept;
    // Only its filter and pitch sums (the rest zero), which are all a control tick reads.
    ModulationSums lfoControlAt(double phase1, double phase2) const noexcept;
    template <bool everyRoute> ModulationSums lfoSumsAt(double phase1, double phase2) const noexcept;
    // How many of the next samples (at most count) advanceMoving can take in
    // one go: 0 unless only the smoothers, the clocks and heard LFOs move.
    // patternsChecked: a playing pattern has had its first sample in full
    // since the settings last changed, so only its steps and gates are watched.
    int movingStretch(int count, bool patternsChecked) noexcept;
    // What stepPatterns would act on at beat: a new step, or the gate closing on a sounding note.
    bool patternActsAt(double beat) const noexcept;
    // count samples of a movingStretch: the clocks, then the smoothers and the
    // recorded values over the whole stretch.
    void advanceMoving(int count) noexcept;
    // Whether any engine-wide value the voices read may change at a later sample.
    bool anythingMoves() const noexcept;
    void refreshDerived() noexcept;
    void refreshDerivedIfChanged() noexcept;
    void refreshControlCoefficients() noexcept;
};

} // namespace quorvel
