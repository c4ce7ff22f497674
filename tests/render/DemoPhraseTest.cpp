/*
 * Checks the demo phrase twice: first as notes placed in beats, then as the timed note messages
 * made from them. The musical rules, such as grid, gate length, velocity and root note, are
 * checked on the beats, where tempo plays no part. The second test lays the same notes out at
 * three tempos and walks the messages in order, following which key is sounding.
 */
#include "DemoPhrase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace quorvel::render
{
namespace
{
TEST(DemoPhrase, RollsThreeSixteenthsAfterEveryKickOverEightBars)
{
    const auto notes = demoPhraseNotes();
    const int rootOfBar[8]{40, 40, 40, 40, 43, 43, 45, 42};

    std::map<int, int> notesPerBeat;
    for (const auto& n : notes)
    {
        SCOPED_TRACE(n.startBeat);
        // Splits a start into its beat and its place within the beat: 5.75 gives beat 5 and
        // sixteenth 3, and 5 / 4 picks bar 1 of rootOfBar.
        const auto beat = (int) std::floor(n.startBeat);
        const auto sixteenth = (n.startBeat - beat) / 0.25;
        EXPECT_DOUBLE_EQ(std::round(sixteenth), sixteenth) << "off the 16th grid";
        EXPECT_NE(0.0, sixteenth) << "the kick's 16th must stay free";
        EXPECT_GT(n.lengthBeats, 0.5 * 0.25);
        EXPECT_LT(n.lengthBeats, 0.9 * 0.25) << "a gate this long would run into the next 16th";
        EXPECT_LE(n.startBeat + n.lengthBeats, demoPhraseBeats);
        EXPECT_NEAR(100, n.velocity, 12);
        // These two end the test before beat is used as an index, since 32 beats fill the 8 bars
        // of the table.
        ASSERT_GE(beat, 0);
        ASSERT_LT(beat, 32);
        EXPECT_EQ(rootOfBar[beat / 4], n.note);
        ++notesPerBeat[beat];
    }
    EXPECT_EQ(32u, notesPerBeat.size());
    for (const auto& [beat, count] : notesPerBeat)
        EXPECT_EQ(3, count) << "beat " << beat;
}

TEST(DemoPhrase, LaysOutByBeatsAtTheTempoWithEveryNoteClosed)
{
    const auto notes = demoPhraseNotes();
    for (const double bpm : {145.0, 120.0, 63.5})
    {
        SCOPED_TRACE(bpm);
        const double sampleRate = 48000.0;
        const auto samplesPerBeat = 60.0 / bpm * sampleRate;
        const auto events = phraseToTimedMessages(notes, bpm, sampleRate);
        ASSERT_EQ(notes.size() * 2, events.size());

        EXPECT_TRUE(events.front().message.isNoteOn());
        // At 120 BPM a beat is 24000 samples, so the first note, one sixteenth in, is due at
        // sample 6000.
        EXPECT_EQ(std::llround(0.25 * samplesPerBeat), events.front().sample);
        EXPECT_TRUE(events.back().message.isNoteOff());
        EXPECT_LE(events.back().sample, std::llround(demoPhraseBeats * samplesPerBeat));

        // Mono line: each note-on is closed by its note-off before the next one.
        int sounding = -1;
        int64_t previous = 0;
        for (const auto& e : events)
        {
            EXPECT_GE(e.sample, previous);
            previous = e.sample;
            if (e.message.isNoteOn())
            {
                EXPECT_EQ(-1, sounding) << "overlap at sample " << e.sample;
                sounding = e.message.getNoteNumber();
            }
            else
            {
                ASSERT_TRUE(e.message.isNoteOff());
                EXPECT_EQ(sounding, e.message.getNoteNumber());
                sounding = -1;
            }
        }
        EXPECT_EQ(-1, sounding);
    }
}

} // namespace
} // namespace quorvel::render
