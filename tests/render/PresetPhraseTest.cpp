/*
 * Checks how a preset is matched to a short phrase, and how that phrase becomes timed MIDI and a
 * file name. The play modes and category of a preset pick a phrase kind, the kind gives notes
 * measured in beats, and the input step lays those out in samples at a tempo. Phrases are held to
 * limits of pitch, length and place in the beat, not to lists of notes, so one can be rewritten
 * within them. The tests share no state.
 */
#include "PresetPhrase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quorvel::render
{
namespace
{
// Both play modes are written even when they are Off, so the defaults in EngineSettings cannot
// sway which phrase is picked.
FactoryPreset presetOf(const char* category, SequenceMode sequenceMode = SequenceMode::Off, ArpMode arp = ArpMode::Off)
{
    FactoryPreset p{"Test", category, EngineSettings()};
    p.values.sequenceMode = sequenceMode;
    p.values.arp = arp;
    return p;
}

TEST(PresetPhrase, ThePlayModeDecidesBeforeTheCategory)
{
    struct Case
    {
        FactoryPreset preset;
        PresetPhraseKind kind;
    };
    // The sequencer is looked at first, then the arpeggiator, and the category only when both are
    // off. A category that matches nothing falls back to the melody.
    const Case cases[] = {
        {presetOf("Pad", SequenceMode::Acid), PresetPhraseKind::heldKey},
        // the sequencer overrides the arpeggiator
        {presetOf("Psy Bass", SequenceMode::Melody, ArpMode::Up), PresetPhraseKind::heldKey},
        {presetOf("Psy Bass", SequenceMode::Off, ArpMode::UpDown), PresetPhraseKind::heldChord},
        {presetOf("Zaps", SequenceMode::Off, ArpMode::Up), PresetPhraseKind::heldChord},
        {presetOf("Psy Rolling Bass"), PresetPhraseKind::rollingBass},
        {presetOf("Evolving Pads"), PresetPhraseKind::pad},
        {presetOf("Stabs"), PresetPhraseKind::offbeatChords},
        {presetOf("Psy FX"), PresetPhraseKind::effectHits},
        {presetOf("Goa Lead"), PresetPhraseKind::melody},
        {presetOf("A category nobody has made yet"), PresetPhraseKind::melody},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.preset.category + " seq " + juce::String(indexOf(c.preset.values.sequenceMode)) + " arp " +
                     juce::String(indexOf(c.preset.values.arp)));
        EXPECT_EQ(c.kind, phraseKindOf(c.preset));
    }
}

TEST(PresetPhrase, EachPhraseIsShortClosedAndInItsRegister)
{
    struct Case
    {
        PresetPhraseKind kind;
        const char* name;
        int lowest, highest;
    };
    const Case cases[] = {
        {PresetPhraseKind::heldKey, "held key", 45, 45},
        {PresetPhraseKind::heldChord, "held chord", 57, 64},
        {PresetPhraseKind::rollingBass, "rolling bass", 33, 45},
        {PresetPhraseKind::pad, "pad", 50, 69},
        {PresetPhraseKind::offbeatChords, "offbeat chords", 50, 69},
        {PresetPhraseKind::effectHits, "effect hits", 55, 67},
        {PresetPhraseKind::melody, "melody", 57, 76},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto phrase = presetPhrase(c.kind);
        ASSERT_FALSE(phrase.notes.empty());
        // Four bars at 145 BPM is the longest a phrase may take.
        EXPECT_LE(phrase.beats, 16.0);
        // The latest end is tracked over all notes, since the last one in the list need not be the
        // last to stop.
        double lastEnd = 0.0;
        for (const auto& n : phrase.notes)
        {
            EXPECT_GE(n.startBeat, 0.0);
            EXPECT_GT(n.lengthBeats, 0.0);
            EXPECT_GE(n.note, c.lowest);
            EXPECT_LE(n.note, c.highest);
            EXPECT_GT(n.velocity, 0);
            lastEnd = std::max(lastEnd, n.startBeat + n.lengthBeats);
        }
        EXPECT_LE(lastEnd, phrase.beats);
        // With the check above, a phrase of 16 beats must have its last note end after beat 15 and
        // no later than beat 16.
        EXPECT_GT(lastEnd, phrase.beats - 1.0) << "the phrase stops well before its length";
    }
}

TEST(PresetPhrase, HeldPhrasesHoldForFourBarsFromTheDownbeat)
{
    for (const auto kind : {PresetPhraseKind::heldKey, PresetPhraseKind::heldChord})
        for (const auto& n : presetPhrase(kind).notes)
        {
            EXPECT_EQ(0.0, n.startBeat);
            // Together with the 16-beat limit on every phrase, this makes a held phrase exactly 16
            // beats long.
            EXPECT_EQ(16.0, n.lengthBeats);
        }
}

TEST(PresetPhrase, BassAndHitsLeaveTheKickItsSixteenth)
{
    for (const auto kind :
         {PresetPhraseKind::rollingBass, PresetPhraseKind::effectHits, PresetPhraseKind::offbeatChords})
        for (const auto& n : presetPhrase(kind).notes)
        {
            SCOPED_TRACE(n.startBeat);
            // The place within the beat: a start at 2.75 gives 0.75, which leaves room for a
            // length of 0.25 at most.
            const auto intoBeat = n.startBeat - std::floor(n.startBeat);
            EXPECT_GE(intoBeat, 0.25);
            EXPECT_LE(intoBeat + n.lengthBeats, 1.0) << "runs into the next kick";
        }
}

TEST(PresetPhrase, InputIsLaidOutAtTheTempo)
{
    for (const double bpm : {145.0, 100.0})
    {
        SCOPED_TRACE(bpm);
        const auto preset = presetOf("Goa Lead");
        // The 145 round passes no tempo and so checks the default; the 100 round checks that a
        // given tempo is used.
        const auto input = presetInput(preset, bpm == 145.0 ? std::nullopt : std::optional<double>(bpm), 48000.0);
        EXPECT_EQ(bpm, input.tempo);
        EXPECT_DOUBLE_EQ(presetPhrase(PresetPhraseKind::melody).beats * 60.0 / bpm, input.musicSeconds);
        ASSERT_FALSE(input.events.empty());
        // Looking at the last event alone covers the rest only while the events are in time order.
        EXPECT_LE(input.events.back().sample, std::llround(input.musicSeconds * 48000.0));
    }
}

TEST(PresetPhrase, FileNamesAreNumberedAndSafeOnEverySystem)
{
    struct Case
    {
        size_t program;
        const char* name;
        const char* file;
    };
    // Numbers are padded to three digits but not cut, so 1000 keeps four. Each reserved or control
    // character becomes one hyphen, and spaces stay.
    const Case cases[] = {
        {0, "Root Pressure", "000 Root Pressure.wav"},
        {42, "FM / Metallic", "042 FM - Metallic.wav"},
        {239, "a\\b:c*d?e\"f<g>h|i", "239 a-b-c-d-e-f-g-h-i.wav"},
        {7, "Tab\there", "007 Tab-here.wav"},
        {1000, "Past the library", "1000 Past the library.wav"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.file, presetFileName(c.program, juce::String::fromUTF8(c.name)));
}

} // namespace
} // namespace quorvel::render
