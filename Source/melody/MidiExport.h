#pragma once

#include "MelodyPattern.h"
#include "MelodyPlayback.h"

#include "../engine/EngineSettings.h"

#include <juce_core/juce_core.h>

namespace quorvel
{
// Standard MIDI files of format 0, 960 ticks per quarter, notes on channel 1.
// Each writer refuses input it cannot export (false, nothing written) and
// writes through a temporary file, so a failed write leaves the target as it was.
// why, when given, gets one line saying what was refused or which write failed.

// The melody with its harmony voices, its own gate and swing.
bool writeMelodyMidi(const MelodyPattern& pattern, const juce::File& target, juce::String* why = nullptr);

// The melody as the arpeggiator plays it; with the arp off, writeMelodyMidi.
bool writeMelodyArpMidi(const MelodyPattern& pattern, const MelodyArpSettings& arp, const juce::File& target,
                        juce::String* why = nullptr);

// The factory sequencer, or the arpeggiator alone, on one held root note.
bool writeFactorySequenceMidi(const EngineSettings& settings, int rootNote, double tempoBpm, const juce::File& target,
                              juce::String* why = nullptr);

// The same files built in memory, byte for byte what the writers above write,
// for whatever plays them rather than saving them. Each refuses what its
// writer refuses, with the same why, and then leaves bytes empty.
bool buildMelodyMidi(const MelodyPattern& pattern, juce::MemoryBlock& bytes, juce::String* why = nullptr);
bool buildMelodyArpMidi(const MelodyPattern& pattern, const MelodyArpSettings& arp, juce::MemoryBlock& bytes,
                        juce::String* why = nullptr);
bool buildFactorySequenceMidi(const EngineSettings& settings, int rootNote, double tempoBpm, juce::MemoryBlock& bytes,
                              juce::String* why = nullptr);

// Built bytes to a file, through a temporary file beside it.
bool writeMidiBytes(const juce::MemoryBlock& bytes, const juce::File& target, juce::String* why = nullptr);

// One line naming what an export holds, the words the renderer's summaries and
// the loop's audio export share: "melody through the arp (Up), 32 steps, 145 BPM",
// "factory sequence (Acid), root 48, 145 BPM", "factory arp (Up / Down), ...".
juce::String describeMelodyExport(const MelodyPattern& pattern, const EngineSettings& settings);
juce::String describeFactoryExport(const EngineSettings& settings, int rootNote, double tempoBpm);

// A tempo as the command line takes it: "145", "137.5", whatever the locale.
juce::String tempoText(double bpm);

} // namespace quorvel
