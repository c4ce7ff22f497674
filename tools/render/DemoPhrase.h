#pragma once

#include "processor/OfflineHost.h"

#include <vector>

namespace quorvel::render
{
struct PhraseNote
{
    double startBeat = 0.0;
    double lengthBeats = 0.0;
    int note = 0;
    int velocity = 0;
};

// The phrase played when no MIDI file is given: a rolling bass line that
// leaves the first 16th of every beat to the kick, over 8 bars of 4/4.
inline constexpr double demoPhraseBeats = 32.0;
std::vector<PhraseNote> demoPhraseNotes();

// Note-ons and note-offs on channel 1, laid out by beats at the given tempo
// and sorted by sample.
std::vector<TimedMidiMessage> phraseToTimedMessages(const std::vector<PhraseNote>& notes, double bpm,
                                                    double sampleRate);

} // namespace quorvel::render
