/*
 * Gives the hint text for a synth parameter, looked up by the parameter's id. The data is one
 * constant table pairing each id with a sentence or two, and a single function scans it and
 * returns the matching text. Nothing is built or changed at run time, so calls need no set-up and
 * share no mutable state. The ranges and caps in the texts are typed by hand, not read from the
 * parameter table, so a changed limit has to be edited here too. The echo cap of 0.65, for
 * example, stands in both the "delay" and the "macroSpace" rows.
 */
#include "ParameterTooltips.h"

#include "../engine/ParameterTable.h"

#include <array>

namespace quorvel
{
namespace
{
// Shared by the last twelve rows of the table, six destinations for each of the two LFOs, which
// all hold this same pointer. An edit here therefore changes twelve hints at once, and the wording
// has to fit every one of them, which is why it names neither an LFO nor a destination. The
// compiler joins the two literals with nothing between them, so the space after "legacy" is what
// keeps it apart from "depth/target"; the split texts in the table depend on the same trailing
// space.
const char* const routeTooltip = "Independent bipolar route: 0 off, negative reverses phase. Adds to the legacy "
                                 "depth/target; several destinations can run together.";

// In catalogue order.
const std::array<ParameterTooltip, numParameters> tooltips{{
    {"morph", "Classic wave shape, 0..1: saw at 0, square at 0.5, sine at 1. Osc 2 morphs the other way."},
    {"mix", "Osc 1 / Osc 2 balance, 0..1. With Osc 2 on FM it sets the FM depth instead."},
    {"detune", "Spread of the Triple unison copies, 0..1 = up to +/-0.35 semitone. No effect on Single."},
    {"sub", "Sine one octave below the note, level 0..1."},
    {"noise", "White noise level, 0..0.5."},
    {"cutoff", "Filter cutoff in Hz. TONE, the filter envelope, accents and LFO filter routes move it from here."},
    {"resonance", "Filter peak, 0..0.95. Rings strongly near the top but never self-oscillates."},
    {"filterEnv", "Filter envelope depth in octaves, -5..5; negative closes the filter on each note."},
    {"attack", "Amplitude attack in seconds."},
    {"decay", "Amplitude decay in seconds. In Decay filter mode it also times the filter sweep."},
    {"sustain", "Amplitude level while the key is held, 0..1."},
    {"release", "Amplitude release in seconds after the key is let go."},
    {"lfoRate", "Host sync: 0=4 beats, 1=2 beats, 2=1 beat, 3=1/2 beat, 4=1/4 beat. Free mode: Hz."},
    {"lfoDepth", "LFO 1 depth on its LFO 1 target, 0..1. MOTION adds up to 0.5."},
    {"drive", "Voice saturation before the effects, 0..1. BITE adds up to 0.5; the shape is Drive shape."},
    {"delay", "Echo mix, 0..0.65: ping-pong echo timed by Delay clock and division. SPACE adds up to 0.3."},
    {"space", "Room mix, 0..0.65. SPACE adds up to 0.3."},
    {"gain", "Master output level, 0..1, with soft saturation before the limiter."},
    {"arpGate", "Arp and sequencer note length as a part of a step, 0.10..0.95."},
    {"osc2", "Osc 2: Dual (slightly detuned), Octave up, Fifth up, or FM on osc 1 (Osc balance sets the depth)."},
    {"unison", "Single or Triple oscillator copies per voice; Triple spreads them by Detune and in stereo."},
    {"lfoShape", "LFO 1 wave: sine, triangle or sample & hold."},
    {"lfoSync", "LFO 1 clock: free in Hz, or locked to the host tempo in beats (see LFO rate)."},
    {"arp", "Arpeggiator: Off, Up or Up / Down over the held keys. Shared with Melody Lab."},
    {"arpRate", "Arp step length in notes: 1/8, 1/16, 1/16 triplet or 1/32, at the host tempo."},
    {"arpOctaves", "How many octaves the arp climbs: 1, 2 or 3."},
    {"pitchEnv", "Zap: pitch offset at note start in semitones, -48..48, falling back to the note."},
    {"pitchDecay", "Zap decay in seconds: how fast the pitch offset falls back."},
    {"lfoTarget", "Where LFO depth sends LFO 1: filter, pitch, morph, amplitude, pan or FM."},
    {"lfo2Rate", "LFO 2 free-running Hz; ignored when LFO 2 clock is Host sync."},
    {"lfo2Depth", "LFO 2 depth on its LFO 2 target, 0..1. MOTION adds up to 0.3."},
    {"lfo2Target", "Where LFO 2 depth sends LFO 2: filter, pitch, morph, amplitude, pan or FM."},
    {"glide", "Slide time in seconds between tied sequencer and melody notes. 0 = none."},
    {"accent", "Accent strength, 0..1: accented sequencer steps play louder and open the filter up to 2 octaves."},
    {"arpPattern", "Factory sequence the Seq engine plays from the held root note."},
    {"filterMode", "The Legacy filter's type: LP 12, Acid 24 (saturated 24 dB low-pass) or Bandpass."},
    {"comb", "Comb filter tuned to the note, 0..0.7: metallic, hollow colour."},
    {"chorus", "Stereo chorus mix, 0..0.7. SPACE adds up to 0.3."},
    {"delayFeedback", "Echo repeats, 0.05..0.7: how much of each echo comes back."},
    {"lfo2Shape", "LFO 2 wave: sine, triangle or sample & hold."},
    {"sequenceMode",
     "Factory sequencer: Off, Acid (one octave) or Melody (climbs the arp octaves). Overrides the arp."},
    {"filterSelect",
     "LP, HP or BP with 12/24 dB stages. Legacy uses the original filter setting to preserve old patches."},
    {"stereoWidth", "0 = mono, 1 = original stereo, 1.5 = wider. Applied to the complete effects output."},
    {"lfo2Sync", "LFO 2 clock: free in Hz, or locked to the host tempo by LFO 2 division."},
    {"lfo2SyncRate", "LFO 2 cycle length in beats while LFO 2 clock is Host sync."},
    {"macroTone", "TONE: opens the filter, adding 0..2.5 octaves to Cutoff Hz. The Cutoff knob stays where it is."},
    {"macroMotion", "MOTION: adds 0..0.5 to LFO depth and 0..0.3 to LFO 2 depth (each at most 1). The parallel "
                    "routes are not moved."},
    {"macroSpace", "SPACE: adds 0..0.3 to Echo mix, Room mix and Stereo chorus (capped at 0.65, 0.65 and 0.7)."},
    {"macroBite", "BITE: adds 0..0.5 to Drive (at most 1) and 0..0.35 to the FM depth when Osc 2 is FM."},
    {"waveBank", "Osc 1 source: Classic morph waves or a Spectral wavetable family (right click the wave)."},
    {"wavePosition", "Scan six frames in the selected spectral family. LFO Morph routes scan the wavetable when Wave "
                     "bank is Spectral."},
    {"waveSet", "Spectral wavetable family: Original, Digital, Vocal or Hollow."},
    {"filterEnvMode", "Decay keeps the original amplitude-decay-driven filter sweep. ADSR enables the four "
                      "independent filter envelope controls."},
    {"filterAttack", "Filter envelope attack in seconds (ADSR mode)."},
    {"filterDecay", "Filter envelope decay in seconds (ADSR mode)."},
    {"filterSustain", "Filter envelope level while the key is held, 0..1 (ADSR mode)."},
    {"filterRelease", "Filter envelope release in seconds (ADSR mode)."},
    {"arpLatch", "On: the arp or sequencer keeps playing after the keys are let go; a new chord replaces it."},
    {"driveMode", "Drive shape: Soft (tanh), Hard (clip) or Fold."},
    {"delaySync", "Echo clock: free in ms, or locked to the host tempo by Delay division."},
    {"delayDivision", "Echo time in notes while Delay clock is Host sync."},
    {"delayMs", "Echo time in milliseconds while Delay clock is Free ms."},
    {"delayDamp", "Echo damping, 0..0.95: each repeat gets darker."},
    {"chorusRate", "Chorus sweep speed in Hz."},
    {"chorusDepth", "Chorus sweep depth, 0..2 (x 4 ms); 1 is the original amount."},
    {"roomDecay", "Room feedback, 0.1..0.9: how long the room rings."},
    {"roomDamp", "Room damping, 0..0.95: higher is a darker tail."},
    {"roomMode", "Room algorithm: Cave (two cross-fed echo lines) or Diffuse (four lines, a denser tail; Room size)."},
    {"roomSize", "Diffuse room size, 0.25..2; 1 is the original room. Cave ignores it."},
    {"phaserMix", "Stereo phaser mix, 0..0.7. 0 = off."},
    {"phaserRate", "Phaser sweep speed in Hz."},
    {"phaserDepth", "Phaser sweep depth, 0..1."},
    {"fxLowCut", "Output low cut in Hz after the effects. 20 = open."},
    {"fxHighCut", "Output high cut in Hz after the effects. 20000 = open."},
    {"lfo1Filter", routeTooltip},
    {"lfo1Pitch", routeTooltip},
    {"lfo1Morph", routeTooltip},
    {"lfo1Amp", routeTooltip},
    {"lfo1Pan", routeTooltip},
    {"lfo1FM", routeTooltip},
    {"lfo2Filter", routeTooltip},
    {"lfo2Pitch", routeTooltip},
    {"lfo2Morph", routeTooltip},
    {"lfo2Amp", routeTooltip},
    {"lfo2Pan", routeTooltip},
    {"lfo2FM", routeTooltip},
}};
} // namespace

// Compares the id with each row in turn and returns the text of the first exact match, so if an id
// were entered twice, the later row would never be reached. Case counts: "lfo1FM" finds its row,
// "lfo1Fm" does not. The view is only read during the call and needs no terminating zero. The
// result points at constant text that lives as long as the program's code is loaded, so the caller
// must not free it and may keep the pointer.
const char* parameterTooltip(std::string_view id) noexcept
{
    // The match is by id and not by position, so a row in the wrong place would still give the
    // right hint. For "cutoff" the loop passes morph, mix, detune, sub and noise, then returns
    // from the sixth row. The array's size is fixed by numParameters: one row too many does not
    // compile, while a missing row is not reported as a count error, so a new parameter needs its
    // row added by hand.
    for (const auto& row : tooltips)
        if (id == row.id)
            return row.text;
    // Reached when no row matches, for instance with "Cutoff" in place of "cutoff". The caller
    // gets an empty string and never a null pointer, so the result can go straight into a string
    // type. Since each row above has a text, an empty result means the id is not in the table.
    return "";
}

} // namespace quorvel
