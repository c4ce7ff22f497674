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

} // namespace quorvel
