/*
 * Builds a fixed bass phrase as notes measured in beats, then turns any such list into MIDI events
 * at sample positions. Tempo and sample rate enter only in the second step, so one phrase can be
 * laid out at any speed.
 */
#include "DemoPhrase.h"

#include <algorithm>
#include <cmath>

namespace quorvel::render
{
std::vector<PhraseNote> demoPhraseNotes()
{
    // E2 for four bars, G2 for two, then A2 and F#2 to turn the phrase around.
    constexpr int roots[8]{40, 40, 40, 40, 43, 43, 45, 42};
    constexpr double sixteenth = 0.25;
    constexpr double gate = 0.7;
    constexpr int velocity = 100;

    std::vector<PhraseNote> notes;
    // Bar 1, beat 2 (both counted from 0) gives starts at 6.25, 6.5 and 6.75 beats, each 0.175
    // beats long; 96 notes in all.
    for (int bar = 0; bar < 8; ++bar)
        for (int beat = 0; beat < 4; ++beat)
            for (int step = 1; step < 4; ++step)
                notes.push_back({(bar * 4 + beat) + step * sixteenth, gate * sixteenth, roots[bar], velocity});
    return notes;
}

std::vector<TimedMidiMessage> phraseToTimedMessages(const std::vector<PhraseNote>& notes, double bpm, double sampleRate)
{
    const auto samplesPerBeat = 60.0 / bpm * sampleRate;
    // Rounded from the absolute beat, so errors don't add up: at 145 BPM and 48 kHz, beat 0.25 is
    // 4965.5 samples and lands on 4966.
    const auto at = [samplesPerBeat](double beat) { return (int64_t) std::llround(beat * samplesPerBeat); };

    std::vector<TimedMidiMessage> out;
    out.reserve(notes.size() * 2);
    for (const auto& n : notes)
    {
        out.push_back({at(n.startBeat), juce::MidiMessage::noteOn(1, n.note, (juce::uint8) n.velocity)});
        out.push_back({at(n.startBeat + n.lengthBeats), juce::MidiMessage::noteOff(1, n.note)});
    }
    // Offs before ons at the same sample, so a repeated note retriggers.
    std::stable_sort(out.begin(), out.end(),
                     [](const TimedMidiMessage& a, const TimedMidiMessage& b)
                     {
                         if (a.sample != b.sample)
                             return a.sample < b.sample;
                         return a.message.isNoteOff() && !b.message.isNoteOff();
                     });
    return out;
}

} // namespace quorvel::render
