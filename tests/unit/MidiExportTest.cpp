#include "melody/MidiExport.h"
#include "support/TestHost.h"
#include "support/ScratchDir.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvel
{
namespace
{
struct Note
{
    int note, velocity;
    int on, off; // ticks
};

struct Exported
{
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
    if (!in.openedOk() || !midi.readFrom(in, true, &fileType))
        return out;
    out.format = fileType;
    out.tracks = midi.getNumTracks();
    out.ticksPerQuarter = midi.getTimeFormat();
    const auto& track = *midi.getTrack(0);
    for (int i = 0; i < track.getNumEvents(); ++i)
    {
        const auto& m = track.getEventPointer(i)->message;
        const auto tick = (int) m.getTimeStamp();
        if (m.isTempoMetaEvent())
            out.tempoMicroseconds = (int) std::lround(m.getTempoSecondsPerQuarterNote() * 1e6);
        else if (m.isTrackNameEvent())
            out.trackName = m.getTextFromTextMetaEvent();
        else if (m.isEndOfTrackMetaEvent())
            out.endOfTrack = tick;
        else if (m.isNoteOn())
        {
            const auto* off = track.getEventPointer(i)->noteOffObject;
            out.notes.push_back({m.getNoteNumber(), m.getVelocity(), tick, off ? (int) off->message.getTimeStamp() : -1});
        }
    }

    if (juce::File("/usr/bin/midicsv").existsAsFile())
    {
        juce::ChildProcess csv;
        if (csv.start(juce::StringArray{"/usr/bin/midicsv", file.getFullPathName()}))
        {
            for (const auto& line : juce::StringArray::fromLines(csv.readAllProcessOutput()))
                if (line.contains("Note_on_c") || line.contains("Note_off_c") || line.contains("End_track") ||
                    line.contains("Tempo"))
                    out.rows.push_back(line.removeCharacters(" ").toStdString());
            EXPECT_EQ(csv.getExitCode(), 0u) << file.getFullPathName();
        }
    }
    return out;
}

// The rows midicsv must print for these notes, in file order.
void expectMidicsvAgrees(const Exported& e)
{
    if (e.rows.empty())
        GTEST_SKIP() << "midicsv is not installed";
    int ons = 0, offs = 0;
    for (const auto& row : e.rows)
    {
        ons += row.find("Note_on_c") != std::string::npos ? 1 : 0;
        offs += row.find("Note_off_c") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(ons, (int) e.notes.size());
    EXPECT_EQ(offs, (int) e.notes.size());
    EXPECT_EQ(e.rows.front(), "1,0,Tempo," + std::to_string(e.tempoMicroseconds));
    EXPECT_EQ(e.rows.back(), "1," + std::to_string(e.endOfTrack) + ",End_track");
    const auto& first = e.notes.front();
    const auto firstOn = "1," + std::to_string(first.on) + ",Note_on_c,0," + std::to_string(first.note) + "," +
                         std::to_string(first.velocity);
    EXPECT_NE(std::find(e.rows.begin(), e.rows.end(), firstOn), e.rows.end()) << firstOn;
}

MelodyPattern defaultPhrase()
{
    MelodyPattern p;
    p.generate(false);
    return p;
}

EngineSettings factorySettings(int sequenceMode, int arp, int octaves)
{
    EngineSettings s;
    s.sequenceMode = sequenceMode;
    s.arp = arp;
    s.arpOctaves = octaves;
    s.arpRate = 1; // 1/16
    s.arpGate = 0.65f;
    s.accent = 0.0f;
    s.arpPattern = 0; // "Acid Coil"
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
    EXPECT_EQ(e.tempoMicroseconds, 413793);
    EXPECT_EQ(e.trackName, "Quorvel / generated melody");
    EXPECT_EQ(e.endOfTrack, 7680);
    ASSERT_GE(e.notes.size(), 2u);
    EXPECT_EQ(e.notes[0].note, 48);
    EXPECT_EQ(e.notes[0].on, 0);
    EXPECT_EQ(e.notes[0].off, 156);
    EXPECT_EQ(e.notes[0].velocity, 88);
    EXPECT_EQ(e.notes[1].note, 55);
    EXPECT_EQ(e.notes[1].on, 240);
    EXPECT_EQ(e.notes[1].off, 396);
    EXPECT_EQ(e.notes[1].velocity, 118);
    expectMidicsvAgrees(e);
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
    for (int i = 0; i < 32; ++i)
        sounding += thirds.steps[(size_t) i].rest ? 0 : 1;
    ASSERT_EQ((int) e.notes.size(), 2 * sounding);
    EXPECT_EQ(e.notes[0].note, 48);
    EXPECT_EQ(e.notes[1].note, 51);

    // A slide into another pitch overlaps by 12 ticks; into the same pitch it
    // ends on the tick the next note starts, note-off first.
    MelodyPattern slides;
    slides.length = 16;
    slides.steps[0] = {0, false, false, true, false};
    slides.steps[1] = {2, false, false, true, false};
    slides.steps[2] = {2, false, false, false, false};
    ASSERT_TRUE(writeMelodyMidi(slides, file));
    e = readBack(file);
    EXPECT_EQ(e.notes[0].off, e.notes[1].on + 12);
    EXPECT_EQ(e.notes[1].off, e.notes[2].on);
    if (!e.rows.empty())
    {
        const auto at = [&](const std::string& row) { return std::find(e.rows.begin(), e.rows.end(), row) - e.rows.begin(); };
        EXPECT_LT(at("1,480,Note_off_c,0,51,0"), at("1,480,Note_on_c,0,51,88"));
    }

    // Arp at 1/8 over two octaves: one note per step, 480 ticks apart.
    const MelodyArpSettings arp{1, 0, 2, 0.5f};
    ASSERT_TRUE(writeMelodyArpMidi(defaultPhrase(), arp, file));
    e = readBack(file);
    EXPECT_EQ(e.trackName, "Quorvel / Melody Lab + ARP");
    EXPECT_EQ(e.endOfTrack, 15360);
    for (size_t k = 1; k < e.notes.size(); ++k)
        EXPECT_EQ((e.notes[k].on - e.notes[0].on) % 480, 0);
    expectMidicsvAgrees(e);
}

TEST(MidiExport, FactorySequenceAndArpFiles)
{
    ScratchDir scratch;
    const auto file = scratch.dir.getChildFile("factory.mid");

    ASSERT_TRUE(writeFactorySequenceMidi(factorySettings(1, 0, 1), 48, 145.0, file));
    auto e = readBack(file);
    EXPECT_EQ(e.trackName, "Quorvel / Acid Coil");
    EXPECT_EQ(e.endOfTrack, 3840);
    ASSERT_EQ(e.notes.size(), 16u);
    EXPECT_EQ(e.notes[0].note, 48);
    EXPECT_EQ(e.notes[0].off, 156);
    EXPECT_EQ(e.notes[0].velocity, 82);
    EXPECT_EQ(e.notes[3].off, 961); // slides into another pitch
    expectMidicsvAgrees(e);

    ASSERT_TRUE(writeFactorySequenceMidi(factorySettings(2, 0, 3), 48, 145.0, file));
    e = readBack(file);
    ASSERT_EQ(e.notes.size(), 48u);
    EXPECT_EQ(e.notes[16].note, e.notes[0].note + 12);
    EXPECT_EQ(e.notes[32].note, e.notes[0].note + 24);

    const struct
    {
        int arp, octaves;
        std::vector<int> notes;
    } arps[]{{2, 3, {48, 60, 72, 60}}, {1, 1, {48}}, {1, 3, {48, 60, 72}}};
    for (const auto& a : arps)
    {
        ASSERT_TRUE(writeFactorySequenceMidi(factorySettings(0, a.arp, a.octaves), 48, 145.0, file));
        e = readBack(file);
        EXPECT_EQ(e.trackName, "Quorvel / single-root arp");
        std::vector<int> notes;
        for (const auto& n : e.notes)
        {
            notes.push_back(n.note);
            EXPECT_EQ(n.velocity, 102);
        }
        EXPECT_EQ(notes, a.notes) << a.arp << " " << a.octaves;
    }
}

TEST(MidiExport, RefusedInputAndFailedWritesLeaveTheTargetAlone)
{
    ScratchDir scratch;
    const auto target = scratch.dir.getChildFile("kept.mid");
    ASSERT_TRUE(target.replaceWithText("not midi, but kept"));
    const auto before = target.loadFileAsString();

    auto invalid = defaultPhrase();
    invalid.steps[40].degree = 99;
    auto tooFast = factorySettings(1, 0, 1);
    const struct
    {
        const char* what;
        std::function<bool(const juce::File&)> write;
    } refused[]{
        {"invalid pattern", [&](auto& f) { return writeMelodyMidi(invalid, f); }},
        {"invalid pattern with arp", [&](auto& f) { return writeMelodyArpMidi(invalid, {1, 1, 1, 0.5f}, f); }},
        {"arp gate outside", [&](auto& f) { return writeMelodyArpMidi(defaultPhrase(), {1, 1, 1, 0.05f}, f); }},
        {"arp octaves 4", [&](auto& f) { return writeMelodyArpMidi(defaultPhrase(), {1, 1, 4, 0.5f}, f); }},
        {"sequencer and arp off", [&](auto& f) { return writeFactorySequenceMidi(factorySettings(0, 0, 1), 48, 145.0, f); }},
        {"root 128", [&](auto& f) { return writeFactorySequenceMidi(tooFast, 128, 145.0, f); }},
        {"tempo 241", [&](auto& f) { return writeFactorySequenceMidi(tooFast, 48, 241.0, f); }},
        {"tempo NaN", [&](auto& f) { return writeFactorySequenceMidi(tooFast, 48, std::nan(""), f); }},
    };
    for (const auto& r : refused)
    {
        EXPECT_FALSE(r.write(target)) << r.what;
        EXPECT_EQ(target.loadFileAsString(), before) << r.what;
    }

    // A folder that does not exist, and a target that cannot be replaced.
    EXPECT_FALSE(writeMelodyMidi(defaultPhrase(), scratch.dir.getChildFile("missing/x.mid")));
    const auto folder = scratch.dir.getChildFile("taken.mid");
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
    EXPECT_EQ(readBack(file).trackName, "Quorvel / generated melody");
    h.setParameter("arp", 2.0f);
    h.setParameter("arpRate", 0.0f);
    ASSERT_TRUE(p.exportMelodyMidi(file));
    auto e = readBack(file);
    EXPECT_EQ(e.trackName, "Quorvel / Melody Lab + ARP");
    EXPECT_EQ(e.endOfTrack, 15360); // 32 steps of an eighth

    // Program 0 plays neither the sequencer nor the arp once the arp is off again.
    h.setParameter("arp", 0.0f);
    EXPECT_FALSE(p.exportFactorySequenceMidi(file, 48, 145.0));
    h.setParameter("sequenceMode", 1.0f);
    h.setParameter("arpPattern", 3.0f);
    ASSERT_TRUE(p.exportFactorySequenceMidi(file, 45, 150.0));
    e = readBack(file);
    EXPECT_EQ(e.trackName, "Quorvel / Lotus Rise");
    EXPECT_EQ(e.tempoMicroseconds, 400000);
    EXPECT_EQ(e.notes.front().note, 45);
}

} // namespace quorvel
