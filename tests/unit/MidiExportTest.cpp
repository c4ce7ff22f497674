/*
 * Writes MIDI files through the melody, arp and factory sequence exporters, reads them back and
 * compares every note with an expected list. The melody expectations come from renderStep, while
 * the factory ones are literal tables of keys and tick lengths, so those do not depend on the code
 * that makes the notes. Each check flows from an export through readBack into expectMidicsvAgrees,
 * which compares both readers with the same list. The remaining tests cover refused input, failed
 * writes, and the processor's exports from its current parameters. A scratch file is often reused
 * within a test, so it must be read back before the next export replaces it.
 */
#include "melody/MidiExport.h"
#include "support/ScratchDir.h"
#include "support/TestHost.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel
{
namespace
{
struct Note
{
    // Comparison is exact, velocity and ticks included, so a note that is one tick off counts as
    // different.
    int note, velocity;
    int on, off; // ticks

    bool operator==(const Note& o) const
    {
        return note == o.note && velocity == o.velocity && on == o.on && off == o.off;
    }
};

std::ostream& operator<<(std::ostream& out, const Note& n)
{
    // expectSameList streams the differing items into its failure message, which is why Note needs
    // this operator.
    return out << "{note " << n.note << ", velocity " << n.velocity << ", ticks " << n.on << " to " << n.off << "}";
}

struct Exported
{
    // These defaults are values no good export has, so a file that could not be read fails the
    // caller's checks instead of passing as an empty one.
    int format = -1, tracks = 0, ticksPerQuarter = 0;
    int tempoMicroseconds = 0, endOfTrack = -1;
    juce::String trackName;
    std::vector<Note> notes;       // in note-on order
    std::vector<std::string> rows; // midicsv's event rows, empty without midicsv
};

using test::ScratchDir;

// Read back by two readers: JUCE's, for the structure, and Debian's midicsv,
// which must agree on every note event.
Exported readBack(const juce::File& file)
{
    Exported out;
    juce::FileInputStream in(file);
    juce::MidiFile midi;
    int fileType = -1;
    // The true asks JUCE to pair each note-on with its note-off, which the noteOffObject lookup
    // below depends on. On failure the caller gets the untouched defaults.
    if (!in.openedOk() || !midi.readFrom(in, true, &fileType))
        return out;
    out.format = fileType;
    out.tracks = midi.getNumTracks();
    out.ticksPerQuarter = midi.getTimeFormat();
    const auto& track = *midi.getTrack(0);
    for (int i = 0; i < track.getNumEvents(); ++i)
    {
        const auto& m = track.getEventPointer(i)->message;
        // The file is never converted to seconds, so JUCE's time stamps are still whole ticks and
        // the cast loses nothing.
        const auto tick = (int) m.getTimeStamp();
        // JUCE gives the tempo in seconds per quarter note. Rounding restores the whole
        // microseconds stored in the file, where a plain cast could come out one too low.
        if (m.isTempoMetaEvent())
            out.tempoMicroseconds = (int) std::lround(m.getTempoSecondsPerQuarterNote() * 1e6);
        else if (m.isTrackNameEvent())
            out.trackName = m.getTextFromTextMetaEvent();
        else if (m.isEndOfTrackMetaEvent())
            out.endOfTrack = tick;
        else if (m.isNoteOn())
        {
            // A note without a partner gets -1 as its end. No expected note ends there, so the
            // list comparison reports it.
            const auto* off = track.getEventPointer(i)->noteOffObject;
            out.notes.push_back(
                {m.getNoteNumber(), m.getVelocity(), tick, off ? (int) off->message.getTimeStamp() : -1});
        }
    }

    // The second reader is optional: without the program, rows stays empty and expectMidicsvAgrees
    // skips its part.
    if (juce::File("/usr/bin/midicsv").existsAsFile())
    {
        juce::ChildProcess csv;
        if (csv.start(juce::StringArray{"/usr/bin/midicsv", file.getFullPathName()}))
        {
            // Only note, tempo and end-of-track rows are kept, in file order. Removing the spaces
            // turns "1, 0, Tempo, 413793" into "1,0,Tempo,413793", the form in which the expected
            // rows are built.
            for (const auto& line : juce::StringArray::fromLines(csv.readAllProcessOutput()))
                if (line.contains("Note_on_c") || line.contains("Note_off_c") || line.contains("End_track") ||
                    line.contains("Tempo"))
                    out.rows.push_back(line.removeCharacters(" ").toStdString());
            // Asked for only after all output has been read, so that the program has run to its
            // end.
            EXPECT_EQ(csv.getExitCode(), 0u) << file.getFullPathName();
        }
    }
    return out;
}

// The note rows midicsv prints for these notes, all on channel 1 (0 to
// midicsv): by tick, a note-off ahead of a note-on on the same tick, and
// otherwise in the order the notes start.
std::vector<std::string> noteRows(const std::vector<Note>& notes)
{
    struct Row
    {
        int tick;
        bool on;
        std::string text;
    };
    std::vector<Row> rows;
    for (const auto& n : notes)
    {
        const auto key = std::to_string(n.note);
        // The leading 1 is midicsv's track number, and the 0 after the event name is the channel.
        rows.push_back(
            {n.on, true, "1," + std::to_string(n.on) + ",Note_on_c,0," + key + "," + std::to_string(n.velocity)});
        // Note-offs are expected with velocity 0, whatever the velocity of the note-on was.
        rows.push_back({n.off, false, "1," + std::to_string(n.off) + ",Note_off_c,0," + key + ",0"});
    }
    // The sort has to be stable: the comparison treats two note-ons on one tick as equal, and the
    // voices of a chord must keep the order they have in the list. For a note ending at 480 and
    // another starting there, !a.on && b.on puts the ending first.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.tick != b.tick ? a.tick < b.tick : !a.on && b.on; });
    std::vector<std::string> text;
    for (const auto& r : rows)
        text.push_back(r.text);
    return text;
}

// The first place two lists differ: gtest prints only 32 elements of each.
template <typename T>
void expectSameList(const std::vector<T>& got, const std::vector<T>& expected, const std::string& what)
{
    // A wrong size does not stop the comparison, so the first differing item is still reported;
    // the loop bound keeps it inside the shorter list.
    EXPECT_EQ(got.size(), expected.size()) << what;
    for (size_t i = 0; i < std::min(got.size(), expected.size()); ++i)
        if (!(got[i] == expected[i]))
        {
            // Stops at the first difference, because one missing note shifts the rest and would
            // make nearly each later item fail as well.
            ADD_FAILURE() << what << ": item " << i << " is " << got[i] << ", expected " << expected[i];
            return;
        }
}

// Both readers against the notes the file should hold: JUCE's pairs, and
// every note-on and note-off row midicsv prints, in file order.
void expectMidicsvAgrees(const Exported& e, const std::vector<Note>& expected, const std::string& what)
{
    expectSameList(e.notes, expected, what + ", read by JUCE");
    // GTEST_SKIP returns from this helper only. The calling test goes on with its later checks,
    // and the comparison with JUCE's notes above has already been made.
    if (e.rows.empty())
        GTEST_SKIP() << "midicsv is not installed";
    std::vector<std::string> notes;
    // The tempo and end-of-track rows are left out here, since noteRows builds only note events;
    // the two checks at the end cover them.
    for (const auto& row : e.rows)
        if (row.find("Note_") != std::string::npos)
            notes.push_back(row);
    expectSameList(notes, noteRows(expected), what + ", read by midicsv");
    // Also fixes the order in the file: the tempo stands at tick 0 ahead of the first note, and
    // the end of track follows the last note-off.
    EXPECT_EQ(e.rows.front(), "1,0,Tempo," + std::to_string(e.tempoMicroseconds)) << what;
    EXPECT_EQ(e.rows.back(), "1," + std::to_string(e.endOfTrack) + ",End_track") << what;
}

int ticksOf(double beats) { return (int) std::lround(beats * 960.0); }

// What melody playback sounds, step by step: the export must write the same.
std::vector<Note> played(const MelodyPattern& p, const MelodyArpSettings& arp = {})
{
    std::vector<Note> notes;
    for (int i = 0; i < p.length; ++i)
    {
        const auto sn = renderStep(p, arp, i);
        // A step with no notes adds nothing. The voices of a step share one start, one end and one
        // velocity, and stay in the order renderStep gives them.
        for (int k = 0; k < sn.count; ++k)
            notes.push_back({sn.notes[k], sn.velocity, ticksOf(sn.onBeat), ticksOf(sn.offBeat)});
    }
    return notes;
}

// Acid Coil on root 48 at 1/16 with gate 0.65: steps of 240 ticks, a plain
// note 156 long, a slide into another pitch one tick past the next start.
struct SequenceStep
{
    int key;
    bool accented;
    // In ticks: 156 is 0.65 of a 240-tick step, and 241 reaches one tick into the next step.
    int length;
};
constexpr SequenceStep acidCoil[16]{{48, true, 156},  {48, false, 156}, {60, true, 156},  {48, false, 241},
                                    {55, false, 156}, {48, true, 156},  {51, false, 241}, {48, false, 156},
                                    {48, true, 156},  {60, false, 241}, {58, false, 156}, {55, false, 156},
                                    {48, true, 156},  {51, false, 241}, {55, false, 156}, {60, false, 156}};

// The pattern once per octave, an octave up each time; a plain step at 82.
std::vector<Note> acidCoilNotes(int octaves, int accentedVelocity)
{
    std::vector<Note> notes;
    for (int o = 0; o < octaves; ++o)
        for (int i = 0; i < 16; ++i)
        {
            const auto& s = acidCoil[i];
            // One pass lasts 16 steps of 240 ticks, or 3840. Step 3 of the second pass starts at
            // 3840 + 720 = 4560, plays key 60 and, being a slide, ends at 4801.
            const auto on = 3840 * o + 240 * i;
            notes.push_back({s.key + 12 * o, s.accented ? accentedVelocity : 82, on, on + s.length});
        }
    return notes;
}

// Tests call this once for the export and again for the expected notes, so it has to yield the
// same phrase each time.
MelodyPattern defaultPhrase()
{
    MelodyPattern p;
    p.generate(false);
    return p;
}

// The two modes are given as choice indexes, where 0 switches the sequencer or the arp off. The
// fixed rate and gate are what the 240 and 156 ticks in the expected lists rest on, and with
// accent 0 the accented steps play as loud as the plain ones.
EngineSettings factorySettings(int sequenceMode, int arp, int octaves)
{
    EngineSettings s;
    s.sequenceMode = choiceAt<SequenceMode>(sequenceMode);
    s.arp = choiceAt<ArpMode>(arp);
    s.arpOctaves = octaves;
    s.arpRate = ArpRate::Sixteenth;
    s.arpGate = 0.65f;
    s.accent = 0.0f;
    s.arpPattern = SequencePattern::AcidCoil;
    return s;
}
} // namespace

TEST(MidiExport, DefaultMelodyFile)
{
    ScratchDir scratch;
    const auto file = scratch.dir.getChildFile("melody.mid");
    ASSERT_TRUE(writeMelodyMidi(defaultPhrase(), file));
    const auto e = readBack(file);
    EXPECT_EQ(e.format, 0);
    EXPECT_EQ(e.tracks, 1);
    EXPECT_EQ(e.ticksPerQuarter, 960);
    // 60,000,000 microseconds divided by 145 beats a minute, rounded to a whole number.
    EXPECT_EQ(e.tempoMicroseconds, 413793);
    EXPECT_EQ(e.trackName, "Quorvel / generated melody");
    // 32 steps of 240 ticks. The end of track marks the full length of the phrase, not the end of
    // its last note.
    EXPECT_EQ(e.endOfTrack, 7680);
    // Stops the test here if notes are missing, because the next lines index the first two.
    ASSERT_GE(e.notes.size(), 2u);
    EXPECT_EQ(e.notes[0].note, 48);
    EXPECT_EQ(e.notes[0].on, 0);
    EXPECT_EQ(e.notes[0].off, 156);
    EXPECT_EQ(e.notes[0].velocity, 88);
    EXPECT_EQ(e.notes[1].note, 55);
    EXPECT_EQ(e.notes[1].on, 240);
    // The second step starts at 240, and 156 ticks of gate end it at 396.
    EXPECT_EQ(e.notes[1].off, 396);
    EXPECT_EQ(e.notes[1].velocity, 118);
    expectMidicsvAgrees(e, played(defaultPhrase()), "default phrase");
}

TEST(MidiExport, MelodyVoicesSlidesAndArp)
{
    ScratchDir scratch;
    const auto file = scratch.dir.getChildFile("case.mid");

    // Two notes per sounding step, the step's degree first.
    auto thirds = defaultPhrase();
    thirds.harmony = 2;
    ASSERT_TRUE(writeMelodyMidi(thirds, file));
    auto e = readBack(file);
    int sounding = 0;
    // Covers the 32 steps the phrase plays; the steps array is longer than that. Rests are left
    // out because they write no note.
    for (int i = 0; i < 32; ++i)
        sounding += thirds.steps[(size_t) i].rest ? 0 : 1;
    ASSERT_EQ((int) e.notes.size(), 2 * sounding);
    EXPECT_EQ(e.notes[0].note, 48);
    // Both voices start on the same tick, so this also checks that the added voice, three
    // semitones up, is written second.
    EXPECT_EQ(e.notes[1].note, 51);
    expectMidicsvAgrees(e, played(thirds), "scale thirds");

    // A slide into another pitch overlaps by 12 ticks; into the same pitch it
    // ends on the tick the next note starts, note-off first.
    MelodyPattern slides;
    slides.length = 16;
    // The fourth value marks a slide. Step 0 slides from degree 0 to degree 2, and step 1 slides
    // into the same degree again, which gives the two cases checked below.
    slides.steps[0] = {0, false, false, true, false};
    slides.steps[1] = {2, false, false, true, false};
    slides.steps[2] = {2, false, false, false, false};
    ASSERT_TRUE(writeMelodyMidi(slides, file));
    e = readBack(file);
    // The second note starts at 240, so the first must end at 252.
    EXPECT_EQ(e.notes[0].off, e.notes[1].on + 12);
    EXPECT_EQ(e.notes[1].off, e.notes[2].on);
    if (!e.rows.empty())
    {
        // Gives a row's position in the file, or the position past the end if it is absent, so a
        // lost note-off cannot come out as the earlier one.
        const auto at = [&](const std::string& row)
        { return std::find(e.rows.begin(), e.rows.end(), row) - e.rows.begin(); };
        EXPECT_LT(at("1,480,Note_off_c,0,51,0"), at("1,480,Note_on_c,0,51,88"));
    }
    expectMidicsvAgrees(e, played(slides), "slides");

    // Arp at 1/8 over two octaves: one note per step, 480 ticks apart.
    const MelodyArpSettings arp{ArpMode::Up, ArpRate::Eighth, 2, 0.5f};
    ASSERT_TRUE(writeMelodyArpMidi(defaultPhrase(), arp, file));
    e = readBack(file);
    EXPECT_EQ(e.trackName, "Quorvel / Melody Lab + ARP");
    // The same 32 steps, now 480 ticks long each: 32 * 480 = 15360.
    EXPECT_EQ(e.endOfTrack, 15360);
    // Taken modulo 480, because a rest leaves a gap of several steps between two notes.
    for (size_t k = 1; k < e.notes.size(); ++k)
        EXPECT_EQ((e.notes[k].on - e.notes[0].on) % 480, 0);
    expectMidicsvAgrees(e, played(defaultPhrase(), arp), "arp up over two octaves");
}

TEST(MidiExport, FactorySequenceAndArpFiles)
{
    ScratchDir scratch;
    const auto file = scratch.dir.getChildFile("factory.mid");

    // Sequence mode 1 with the arp off, from root 48 at tempo 145. The length of 3840 below is one
    // pass of 16 steps.
    ASSERT_TRUE(writeFactorySequenceMidi(factorySettings(1, 0, 1), 48, 145.0, file));
    auto e = readBack(file);
    EXPECT_EQ(e.trackName, "Quorvel / Acid Coil");
    EXPECT_EQ(e.endOfTrack, 3840);
    ASSERT_EQ(e.notes.size(), 16u);
    EXPECT_EQ(e.notes[0].note, 48);
    EXPECT_EQ(e.notes[0].off, 156);
    // The first step is an accented one, but at accent 0 it gets the plain velocity.
    EXPECT_EQ(e.notes[0].velocity, 82);
    EXPECT_EQ(e.notes[3].off, 961); // slides into another pitch
    expectMidicsvAgrees(e, acidCoilNotes(1, 82), "Acid Coil");

    // Over three octaves, with the accented steps at full velocity.
    auto accented = factorySettings(2, 0, 3);
    // Full accent lifts the accented steps from 82 to 102, the velocity passed to acidCoilNotes
    // below.
    accented.accent = 1.0f;
    ASSERT_TRUE(writeFactorySequenceMidi(accented, 48, 145.0, file));
    e = readBack(file);
    ASSERT_EQ(e.notes.size(), 48u);
    // Notes 16 and 32 open the second and third pass, which play the same steps 12 and 24
    // semitones higher.
    EXPECT_EQ(e.notes[16].note, e.notes[0].note + 12);
    EXPECT_EQ(e.notes[32].note, e.notes[0].note + 24);
    expectMidicsvAgrees(e, acidCoilNotes(3, 102), "Acid Coil over three octaves");

    const struct
    {
        int arp, octaves;
        // One cycle of the arp, which is all the file holds. Mode 2 over three octaves climbs 48,
        // 60, 72 and comes back through 60; the root is not repeated, since the next cycle starts
        // on it.
        std::vector<int> notes;
    } arps[]{{2, 3, {48, 60, 72, 60}}, {1, 1, {48}}, {1, 3, {48, 60, 72}}};
    for (const auto& a : arps)
    {
        // Sequence mode 0 leaves the arp alone to play, which also changes the track name.
        ASSERT_TRUE(writeFactorySequenceMidi(factorySettings(0, a.arp, a.octaves), 48, 145.0, file));
        e = readBack(file);
        EXPECT_EQ(e.trackName, "Quorvel / single-root arp");
        std::vector<int> notes;
        std::vector<Note> expected;
        for (const auto& n : e.notes)
        {
            notes.push_back(n.note);
            // Arp notes have velocity 102 although the settings have accent 0.
            EXPECT_EQ(n.velocity, 102);
        }
        EXPECT_EQ(notes, a.notes) << a.arp << " " << a.octaves;
        // Each arp note takes one 1/16 step: the third starts at 480 and ends at 636.
        for (size_t i = 0; i < a.notes.size(); ++i)
            expected.push_back({a.notes[i], 102, 240 * (int) i, 240 * (int) i + 156});
        expectMidicsvAgrees(e, expected, "arp " + std::to_string(a.arp) + " over " + std::to_string(a.octaves));
    }
}

TEST(MidiExport, RefusedInputAndFailedWritesLeaveTheTargetAlone)
{
    ScratchDir scratch;
    const auto target = scratch.dir.getChildFile("kept.mid");
    ASSERT_TRUE(target.replaceWithText("not midi, but kept"));
    const auto before = target.loadFileAsString();

    auto invalid = defaultPhrase();
    // Step 40 lies beyond the 32 steps the phrase plays, so the refusal shows that unplayed steps
    // are checked too.
    invalid.steps[40].degree = 99;
    // These settings are valid in themselves, as the Acid Coil test exports them; the root or the
    // tempo passed along with them causes the refusal.
    auto tooFast = factorySettings(1, 0, 1);
    const struct
    {
        const char* what;
        std::function<bool(const juce::File&)> write;
    } refused[]{
        {"invalid pattern", [&](auto& f) { return writeMelodyMidi(invalid, f); }},
        {"invalid pattern with arp",
         [&](auto& f) {
             return writeMelodyArpMidi(invalid, {ArpMode::Up, ArpRate::Sixteenth, 1, 0.5f}, f);
         }},
        {"arp gate outside",
         [&](auto& f) {
             return writeMelodyArpMidi(defaultPhrase(), {ArpMode::Up, ArpRate::Sixteenth, 1, 0.05f}, f);
         }},
        {"arp octaves 4",
         [&](auto& f) {
             // Three octaves are accepted elsewhere in these tests, so 4 is the first count past
             // the range.
             return writeMelodyArpMidi(defaultPhrase(), {ArpMode::Up, ArpRate::Sixteenth, 4, 0.5f}, f);
         }},
        {"sequencer and arp off",
         [&](auto& f) { return writeFactorySequenceMidi(factorySettings(0, 0, 1), 48, 145.0, f); }},
        {"root 128", [&](auto& f) { return writeFactorySequenceMidi(tooFast, 128, 145.0, f); }},
        {"tempo 241", [&](auto& f) { return writeFactorySequenceMidi(tooFast, 48, 241.0, f); }},
        {"tempo NaN", [&](auto& f) { return writeFactorySequenceMidi(tooFast, 48, std::nan(""), f); }},
    };
    for (const auto& r : refused)
    {
        EXPECT_FALSE(r.write(target)) << r.what;
        // Compared after each refusal, so a writer that empties or replaces the file before
        // checking its input is caught at its own row.
        EXPECT_EQ(target.loadFileAsString(), before) << r.what;
    }

    // A folder that does not exist, and a target that cannot be replaced.
    EXPECT_FALSE(writeMelodyMidi(defaultPhrase(), scratch.dir.getChildFile("missing/x.mid")));
    const auto folder = scratch.dir.getChildFile("taken.mid");
    // create() makes the parent folder as well, so taken.mid becomes a folder with something in it
    // that a file cannot replace. The closing count of 2 is this folder and kept.mid, as the count
    // does not go into folders.
    ASSERT_TRUE(folder.getChildFile("inside").create());
    EXPECT_FALSE(writeMelodyMidi(defaultPhrase(), folder));
    EXPECT_TRUE(folder.getChildFile("inside").existsAsFile());
    // No temporary file is left behind next to the targets.
    EXPECT_EQ(scratch.dir.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 2);
}

TEST(MidiExport, ProcessorExportsReadTheLiveParameters)
{
    ScratchDir scratch;
    const auto file = scratch.dir.getChildFile("live.mid");
    test::TestHost h;
    auto& p = h.processor;

    ASSERT_TRUE(p.exportMelodyMidi(file));
    auto e = readBack(file);
    EXPECT_EQ(e.trackName, "Quorvel / generated melody");
    expectMidicsvAgrees(e, played(p.getMelodyPattern()), "live melody");
    h.setParameter("arp", 2.0f);
    h.setParameter("arpRate", 0.0f);
    ASSERT_TRUE(p.exportMelodyMidi(file));
    e = readBack(file);
    EXPECT_EQ(e.trackName, "Quorvel / Melody Lab + ARP");
    EXPECT_EQ(e.endOfTrack, 15360); // 32 steps of an eighth
    // Takes the settings from the live parameter values, so the expected notes follow what was set
    // above and not a second copy of the numbers.
    const auto live = toEngineSettings(takeSnapshot(p.rawValues));
    EXPECT_EQ(live.arp, ArpMode::UpDown);
    expectMidicsvAgrees(e, played(p.getMelodyPattern(), arpSettingsOf(live)), "live melody with the arp");

    // Program 0 plays neither the sequencer nor the arp once the arp is off again.
    h.setParameter("arp", 0.0f);
    EXPECT_FALSE(p.exportFactorySequenceMidi(file, 48, 145.0));
    h.setParameter("sequenceMode", 1.0f);
    // Choice 3 is the pattern whose track name is checked below.
    h.setParameter("arpPattern", 3.0f);
    h.setParameter("arpRate", 1.0f); // 1/16: steps of 240 ticks
    h.setParameter("arpGate", 0.65f);
    h.setParameter("accent", 1.0f);
    ASSERT_TRUE(p.exportFactorySequenceMidi(file, 45, 150.0));
    e = readBack(file);
    EXPECT_EQ(e.trackName, "Quorvel / Lotus Rise");
    // 60,000,000 / 150. The tempo changes only this event; the tick positions below stay those of
    // 1/16 steps.
    EXPECT_EQ(e.tempoMicroseconds, 400000);
    // Lotus Rise on root 45: accents on steps 1, 7, 9 and 15 at full accent,
    // slides from steps 2, 6, 10 and 14 into other pitches.
    constexpr SequenceStep lotusRise[16]{{45, true, 156},  {48, false, 241}, {52, false, 156}, {57, false, 156},
                                         {60, false, 156}, {64, false, 241}, {69, true, 156},  {64, false, 156},
                                         {60, true, 156},  {57, false, 241}, {55, false, 156}, {52, false, 156},
                                         {48, false, 156}, {52, false, 241}, {55, true, 156},  {57, false, 156}};
    std::vector<Note> lotus;
    for (int i = 0; i < 16; ++i)
        lotus.push_back({lotusRise[i].key, lotusRise[i].accented ? 102 : 82, 240 * i, 240 * i + lotusRise[i].length});
    expectMidicsvAgrees(e, lotus, "Lotus Rise from the live settings");

    // What plays the exports in memory gets the written files byte for byte.
    const auto sameBytes = [&](const juce::MemoryBlock& built, const char* what)
    {
        juce::MemoryBlock written;
        // Compares with whatever the file holds at that moment, so the export has to come first,
        // under the same settings. A failed read leaves only this lambda.
        ASSERT_TRUE(file.loadFileAsData(written));
        EXPECT_TRUE(built == written) << what;
    };
    juce::MemoryBlock built;
    // The file still holds the Lotus Rise export from above, and no parameter has changed since.
    ASSERT_TRUE(p.factorySequenceMidiBytes(built, 45, 150.0));
    sameBytes(built, "factory sequence");
    // The arp goes on first and off last on purpose: with it left at 0, switching the sequencer
    // off after the loop gives the refusal checked there.
    for (const auto arp : {1.0f, 0.0f})
    {
        h.setParameter("arp", arp);
        ASSERT_TRUE(p.exportMelodyMidi(file));
        ASSERT_TRUE(p.melodyMidiBytes(built));
        sameBytes(built, arp != 0.0f ? "melody through the arp" : "melody");
    }
    h.setParameter("sequenceMode", 0.0f);
    juce::String why;
    EXPECT_FALSE(p.factorySequenceMidiBytes(built, 45, 150.0, &why));
    EXPECT_EQ(why, "the factory sequencer and the arp are both off");
    // The block still held the last melody before the call, so a refusal has to empty it.
    EXPECT_EQ(built.getSize(), 0u);
}

} // namespace quorvel
