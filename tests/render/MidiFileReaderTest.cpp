// The renderer's own MIDI file reader: what it makes of good files (checked
// against juce::MidiFile on files JUCE itself wrote), and that damaged ones
// are refused with a message naming the fault and where it is.

#include "MidiBytes.h"

#include "processor/MidiFileInput.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace quorvel
{
namespace
{
using namespace quorvel::test;

// RIFF sizes put the low byte first, where MIDI chunks put the high byte first: 1000 becomes e8 03
// 00 00.
Bytes littleEndian32(uint32_t v) { return {(uint8_t) v, (uint8_t) (v >> 8), (uint8_t) (v >> 16), (uint8_t) (v >> 24)}; }

MidiFileReadResult read(const Bytes& bytes) { return readMidiFile(bytes.data(), bytes.size()); }

struct Event
{
    int64_t tick;
    Bytes bytes;

    bool operator==(const Event& o) const { return tick == o.tick && bytes == o.bytes; }
};

// GoogleTest finds this by its name and argument when a comparison fails. The tick is printed in
// decimal, the bytes in hex, and the stream is put back to decimal after each byte for the next
// tick.
void PrintTo(const Event& e, std::ostream* os)
{
    *os << e.tick << ":";
    for (const auto b : e.bytes)
        *os << " " << std::hex << (int) b << std::dec;
}

std::vector<Event> eventsOf(const MidiFileReadResult& r)
{
    std::vector<Event> out;
    // Copies e.size bytes, since program change and channel pressure hold two and not three.
    for (const auto& e : r.events)
        out.push_back({e.tick, Bytes(e.bytes, e.bytes + e.size)});
    return out;
}

// A track JUCE writes as a host's file would be: every kind of channel message,
// tempo, text and system exclusive events, retriggered keys, long gaps.
juce::MidiMessageSequence randomTrack(juce::Random& random, bool withTempo)
{
    juce::MidiMessageSequence track;
    double tick = random.nextInt(3);
    const auto channel = [&] { return 1 + random.nextInt(16); };
    const auto data = [&] { return random.nextInt(128); };
    const auto count = 1 + random.nextInt(60);
    // Gaps of 1 to 500 ticks take one or two delta bytes, the long ones of 100000 to 1099999 take
    // three. Order within a tick is left to a test whose bytes are written by hand.
    for (int i = 0; i < count; ++i)
    {
        juce::MidiMessage m;
        switch (random.nextInt(10))
        {
            case 0: m = juce::MidiMessage::noteOn(channel(), data(), (juce::uint8)(1 + random.nextInt(127))); break;
            // Struck twice with no release between, this key makes JUCE insert a note-off on
            // reading, and the reader has to insert the same one.
            case 1: m = juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100); break; // struck again while held
            case 2: m = juce::MidiMessage::noteOff(channel(), data(), (juce::uint8) data()); break;
            case 3: m = juce::MidiMessage::controllerEvent(channel(), data(), data()); break;
            case 4: m = juce::MidiMessage::programChange(channel(), data()); break;
            case 5: m = juce::MidiMessage::channelPressureChange(channel(), data()); break;
            case 6: m = juce::MidiMessage::pitchWheel(channel(), random.nextInt(16384)); break;
            case 7: m = juce::MidiMessage::aftertouchChange(channel(), data(), data()); break;
            case 8:
                // At least 1 microsecond, because a tempo of 0 is refused. A track without tempos
                // gets text in their place.
                m = withTempo ? juce::MidiMessage::tempoMetaEvent(1 + random.nextInt(2000000))
                              : juce::MidiMessage::textMetaEvent(1, "verse");
                break;
            default:
            {
                const juce::uint8 body[] = {0x7e, 0x7f, 0x09, 0x01};
                m = juce::MidiMessage::createSysExMessage(body, (int) sizeof body);
                break;
            }
        }
        track.addEvent(m, tick);
        // One event a tick within a track; a few long gaps among short ones.
        tick += random.nextInt(10) == 0 ? 100000 + random.nextInt(1000000) : 1 + random.nextInt(500);
    }
    return track;
}

Bytes written(const juce::MidiFile& file)
{
    juce::MemoryOutputStream out;
    EXPECT_TRUE(file.writeTo(out, file.getNumTracks() == 1 ? 0 : 1));
    const auto* d = static_cast<const uint8_t*>(out.getData());
    return Bytes(d, d + out.getDataSize());
}

// What the renderer took from juce::MidiFile: channel messages of every
// track, merged by time in track order.
std::vector<Event> juceEvents(const juce::MidiFile& file)
{
    std::vector<Event> out;
    for (int t = 0; t < file.getNumTracks(); ++t)
        for (const auto* holder : *file.getTrack(t))
        {
            const auto& m = holder->message;
            if (m.isMetaEvent() || m.isSysEx())
                continue;
            out.push_back({(int64_t) m.getTimeStamp(), Bytes(m.getRawData(), m.getRawData() + m.getRawDataSize())});
        }
    // The sort must be stable: events of several tracks on one tick have to keep the order they
    // were pushed in, first track first.
    std::stable_sort(out.begin(), out.end(), [](const Event& a, const Event& b) { return a.tick < b.tick; });
    return out;
}

// The seed alone settles the file, so a failing seed can be run again by itself. Some files count
// ticks per quarter note, 1 to 32767, and the others ticks per SMPTE frame, 1 to 255, so neither
// division is ever 0.
juce::MidiFile randomFile(int seed)
{
    juce::Random random(seed);
    juce::MidiFile file;
    if (random.nextBool())
        file.setTicksPerQuarterNote(1 + random.nextInt(32767));
    else
        file.setSmpteTimeFormat(std::vector<int>{24, 25, 29, 30}[(size_t) random.nextInt(4)], 1 + random.nextInt(255));
    const auto tracks = 1 + random.nextInt(4);
    // Tempos may go into the first two tracks, so the earliest one can lie outside the first.
    for (int t = 0; t < tracks; ++t)
        file.addTrack(randomTrack(random, t < 2));
    return file;
}

// Each file is written by JUCE, then its bytes are read by both readers and the results compared.
// The events are held against the file as JUCE read it back, not the one it was made from, because
// reading adds the missing note-offs.
TEST(MidiFileReader, ReadsFilesJuceWritesAsJuceReadsThem)
{
    for (int seed = 1; seed <= 40; ++seed)
    {
        SCOPED_TRACE(seed);
        const auto file = randomFile(seed);
        const auto bytes = written(file);
        juce::MemoryInputStream in(bytes.data(), bytes.size(), false);
        juce::MidiFile juceRead;
        ASSERT_TRUE(juceRead.readFrom(in));

        const auto ours = read(bytes);
        ASSERT_TRUE(ours.ok()) << ours.error;
        EXPECT_EQ(juceEvents(juceRead), eventsOf(ours));
        EXPECT_EQ(file.getNumTracks(), ours.tracks);
        EXPECT_EQ((int64_t) juceRead.getLastTimestamp(), ours.lastTick);

        // findAllTempoEvents gathers tempos from all tracks in time order, so its first is the one
        // the reader must report. 500000 microseconds a quarter are 0.5 s, which is 60 / 0.5 = 120
        // BPM.
        juce::MidiMessageSequence tempos;
        juceRead.findAllTempoEvents(tempos);
        if (tempos.getNumEvents() == 0)
            EXPECT_FALSE(ours.firstTempoBpm.has_value());
        else
        {
            ASSERT_TRUE(ours.firstTempoBpm.has_value());
            EXPECT_DOUBLE_EQ(60.0 / tempos.getEventPointer(0)->message.getTempoSecondsPerQuarterNote(),
                             *ours.firstTempoBpm);
        }
        if (file.getTimeFormat() > 0)
            EXPECT_EQ(file.getTimeFormat(), ours.ticksPerQuarter);
        else
            EXPECT_GT(ours.ticksPerSecond, 0.0);
    }
}

// One track's events, written several ways a file may hold them.
const Bytes plainTrack{0x00, 0x90, 0x3c, 0x64, // note-on C4
                       0x60, 0x3e, 0x64,       // running status: D4
                       0x00, 0xc1, 0x05,       // program change, one data byte
                       0x81, 0x00, 0x80, 0x3c, 0x00, 0x00, 0x3e, 0x00, 0x00, 0xff, 0x2f, 0x00};
// Deltas add up: 0x60 is 96, and the two bytes 0x81 0x00 are 1 * 128 + 0 = 128, so the note-offs
// fall at 96 + 128 = 224. Events under running status are reported with the status byte the file
// leaves out.
const std::vector<Event> plainEvents{{0, {0x90, 0x3c, 0x64}},
                                     {96, {0x90, 0x3e, 0x64}},
                                     {96, {0xc1, 0x05}},
                                     {224, {0x80, 0x3c, 0x00}},
                                     {224, {0x80, 0x3e, 0x00}}};

Bytes riff(const Bytes& midi)
{
    // The LIST chunk claims 3 bytes and takes 4: a reader that does not skip the padding byte
    // would look for the data chunk one byte too early.
    const auto list = text("LIST") + littleEndian32(3) + text("abc") + Bytes{0}; // odd length, padded
    const auto data = text("data") + littleEndian32((uint32_t) midi.size()) + midi;
    const auto body = text("RMID") + list + data;
    return text("RIFF") + littleEndian32((uint32_t) body.size()) + body;
}

// Each form must give the same five events, ticks, division and track count as the plain file;
// what surrounds or follows them must leave no trace.
TEST(MidiFileReader, ReadsEveryFormAFileMayTakeAlike)
{
    const auto plain = smf(96, {plainTrack});
    // Ten bytes instead of six: the four extra ones must be skipped by the length given, or the
    // track would be sought too early.
    const auto headerOf10 = chunk("MThd", Bytes{0, 0, 0, 1, 0, 96, 0xaa, 0xbb, 0xcc, 0xdd});
    struct Case
    {
        const char* name;
        Bytes bytes;
    };
    // Among these, a text event does not end running status: the 0x3e after it is still a note-on
    // under 0x90. Bytes behind the end of track are not parsed, though they hold a further note
    // and a delta cut short. Four bytes off the end remove the end-of-track event with its delta,
    // and the track then ends with its chunk. 0x80 0x80 0x80 0x00 is a delta of 0 in four bytes,
    // the most a delta may have.
    const Case cases[] = {
        {"plain", plain},
        {"a longer header", headerOf10 + chunk("MTrk", plainTrack)},
        {"chunks of other kinds around the track",
         header(0, 1, 96) + chunk("XFIH", {1, 2, 3}) + chunk("MTrk", plainTrack) + chunk("XFKM", {})},
        {"wrapped in RIFF RMID", riff(plain)},
        {"meta and system exclusive events amid running status",
         smf(96, {{0x00, 0x90, 0x3c, 0x64, 0x00, 0xff, 0x01, 0x02, 'h',  'i',  0x60, 0x3e, 0x64,
                   0x00, 0xf0, 0x03, 0x7e, 0x01, 0xf7, 0x00, 0xf7, 0x01, 0xf8, 0x00, 0xc1, 0x05,
                   0x81, 0x00, 0x80, 0x3c, 0x00, 0x00, 0x3e, 0x00, 0x00, 0xff, 0x2f, 0x00}})},
        {"bytes after the end of track", smf(96, {plainTrack + Bytes{0x00, 0x90, 0x40, 0x40, 0x81}})},
        {"bytes after the last track", plain + Bytes{0x00, 0x01, 0x02}},
        {"no end of track", smf(96, {Bytes(plainTrack.begin(), plainTrack.end() - 4)})},
        {"a delta in the longest form",
         smf(96, {Bytes{0x80, 0x80, 0x80, 0x00} + Bytes(plainTrack.begin() + 1, plainTrack.end())})},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto r = read(c.bytes);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(plainEvents, eventsOf(r));
        EXPECT_EQ(96, r.ticksPerQuarter);
        EXPECT_EQ(1, r.tracks);
    }
}

TEST(MidiFileReader, OrdersATicksNoteOffsFirstAndReleasesAKeyStruckAgain)
{
    const Bytes first{0x00, 0x90, 0x3c, 0x64, // tick 0: C4 on
                      0x00, 0xb0, 0x40, 0x7f, // sustain
                      0x00, 0x90, 0x3e, 0x00, // D4 off as a zero-velocity note-on
                      0x0a, 0x90, 0x3c, 0x50, // tick 10: C4 again, never released
                      0x00, 0x91, 0x3c, 0x50, // the same key on another channel is another key
                      0x00, 0x80, 0x40, 0x00, 0x00, 0xff, 0x2f, 0x00};
    const Bytes second{0x0a, 0x90, 0x30, 0x40, 0x00, 0xff, 0x2f, 0x00};
    // At tick 0 the zero-velocity D4 moves ahead of C4 and keeps its bytes. At tick 10 the written
    // note-off for 0x40 comes first, then a C4 off the reader adds just before the new strike. The
    // same key on the second channel gets no note-off, and neither does C4 at the end of the
    // track, where it is still held.
    const std::vector<Event> expected{
        {0, {0x90, 0x3e, 0x00}},  {0, {0x90, 0x3c, 0x64}},  {0, {0xb0, 0x40, 0x7f}},
        {10, {0x80, 0x40, 0x00}}, {10, {0x80, 0x3c, 0x00}}, {10, {0x90, 0x3c, 0x50}},
        {10, {0x91, 0x3c, 0x50}}, {10, {0x90, 0x30, 0x40}}, // the second track after the first
    };
    const auto r = read(smf(480, {first, second}));
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(expected, eventsOf(r));
    EXPECT_EQ(2, r.tracks);
    EXPECT_EQ(10, r.lastTick);
}

TEST(MidiFileReader, TimesTheFileByItsDivisionAndFirstTempo)
{
    const auto tempo = tempoEvent;
    struct Case
    {
        const char* name;
        Bytes bytes;
        int ticksPerQuarter;
        double ticksPerSecond;
        std::optional<double> tempoBpm;
        int64_t tick;
        double seconds; // at 90 BPM when the file counts beats
    };
    // The high byte of an SMPTE division is the frame rate, negated, and the low byte the ticks
    // per frame: 0xe7 is -25 and 0x28 is 40, so 1000 ticks a second, and 1500 ticks are 1.5 s.
    // 0xe3 is -29, which runs at 30000 / 1001 frames a second, times 100 ticks. In the second case
    // 400000 microseconds at tick 10 beat 500000 at tick 20 and give 150 BPM; the 300000 after it
    // on the same tick comes too late.
    const Case cases[] = {
        {"beats", smf(480, {endOfTrack}), 480, 0.0, std::nullopt, 960, 960.0 / 480.0 * 60.0 / 90.0},
        {"the earliest tempo of any track",
         smf(480, {tempo(20, 500000) + endOfTrack, tempo(10, 400000) + tempo(0, 300000) + endOfTrack}), 480, 0.0, 150.0,
         0, 0.0},
        {"at one tick the first track's", smf(480, {tempo(10, 500000) + endOfTrack, tempo(10, 400000) + endOfTrack}),
         480, 0.0, 120.0, 0, 0.0},
        {"SMPTE 25 x 40", smf(0xe728, {endOfTrack}), 0, 1000.0, std::nullopt, 1500, 1.5},
        {"SMPTE 24 x 1", smf(0xe801, {endOfTrack}), 0, 24.0, std::nullopt, 48, 2.0},
        {"SMPTE 30 drop-frame runs at 29.97", smf(0xe364, {endOfTrack}), 0, 2997.002997002997, std::nullopt, 2997,
         0.999999},
        {"SMPTE ignores the tempo", smf(0xe250, {tempo(0, 250000) + endOfTrack}), 0, 2400.0, 240.0, 2400, 1.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto r = read(c.bytes);
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(c.ticksPerQuarter, r.ticksPerQuarter);
        EXPECT_NEAR(c.ticksPerSecond, r.ticksPerSecond, 1e-9);
        EXPECT_EQ(c.tempoBpm, r.firstTempoBpm);
        // The 90 BPM handed in counts for files in beats; SMPTE files go by their ticks per
        // second, even when they hold a tempo.
        EXPECT_NEAR(c.seconds, midiFileSecondsAt(r, c.tick, 90.0), 1e-6);
    }
}

TEST(MidiFileReader, RefusesADamagedFileNamingTheFaultAndWhereItIs)
{
    // The header takes 14 bytes and the chunk header 8, so the track's events begin at byte 22,
    // the place named below when the first event is at fault.
    const auto track = [](const Bytes& events) { return smf(480, {events}); };
    struct Case
    {
        const char* name;
        Bytes bytes;
        std::string error; // after "is not a standard MIDI file: "
    };
    // A place in a track is given as the start of the faulty event's delta time, not as the bad
    // byte. In the second track's case the first track fills bytes 22 to 25, the next chunk header
    // 26 to 33 and a good note 34 to 37, so the event with 0xf8 is named at 38 though that byte
    // lies at 40.
    const Case cases[] = {
        {"empty", {}, "it is empty"},
        {"text", text("C D E F G\n"), "it does not start with an MThd header"},
        {"short header", chunk("MThd", {0, 0, 0, 1}), "an MThd header of 4 bytes (it takes 6)"},
        {"header past the end", text("MThd") + bigEndian(100, 4) + Bytes{0, 0, 0, 1, 1, 0xe0},
         "the MThd header claims 100 bytes, but only 6 follow"},
        {"format 3", header(3, 1, 480) + chunk("MTrk", endOfTrack), "format 3 (only 0, 1 and 2 exist)"},
        {"format 0 of two tracks", header(0, 2, 480) + chunk("MTrk", endOfTrack) + chunk("MTrk", endOfTrack),
         "a format 0 file holds one track, but the header announces 2"},
        {"division 0", smf(0, {endOfTrack}), "a division of 0 ticks per quarter note"},
        {"SMPTE with 0 ticks per frame", smf(0xe700, {endOfTrack}), "SMPTE timing with 0 ticks per frame"},
        {"SMPTE at 23 frames", smf(0xe928, {endOfTrack}),
         "SMPTE timing at 23 frames a second (only 24, 25, 29.97 and 30 exist)"},
        {"a track missing", header(1, 2, 480) + chunk("MTrk", endOfTrack),
         "the header announces 2 tracks, but the file ends after 1"},
        {"a chunk header cut short", header(0, 1, 480) + text("MTr"), "the chunk header at byte 14 is cut short"},
        {"a track past the end", header(0, 1, 480) + text("MTrk") + bigEndian(100, 4) + endOfTrack,
         "track 1 chunk at byte 14 claims 100 bytes, but only 4 follow"},
        {"an unknown chunk past the end", header(0, 1, 480) + text("XYZW") + bigEndian(50, 4),
         "the chunk at byte 14 claims 50 bytes, but only 0 follow"},
        {"a five-byte delta", track({0x81, 0x81, 0x81, 0x81, 0x00, 0x90, 0x40, 0x40}),
         "track 1 at byte 22: a delta time longer than 4 bytes"},
        {"a delta cut short", track({0x81}), "track 1 at byte 22: the track ends inside a delta time"},
        {"a delta and no event", track({0x00}), "track 1 at byte 22: the track ends after a delta time, with no event"},
        {"an empty tempo", track({0x00, 0xff, 0x51, 0x00, 0x00, 0x90, 0x40, 0x40}),
         "track 1 at byte 22: a tempo event of 0 bytes (a tempo takes 3)"},
        {"a two-byte tempo", track({0x00, 0xff, 0x51, 0x02, 0x07, 0xa1}),
         "track 1 at byte 22: a tempo event of 2 bytes (a tempo takes 3)"},
        {"a four-byte tempo", track({0x00, 0xff, 0x51, 0x04, 0x07, 0xa1, 0x20, 0x00}),
         "track 1 at byte 22: a tempo event of 4 bytes (a tempo takes 3)"},
        {"a tempo of zero", track({0x00, 0xff, 0x51, 0x03, 0x00, 0x00, 0x00}),
         "track 1 at byte 22: a tempo of 0 microseconds per quarter note"},
        {"a meta event cut after its status", track({0x00, 0xff}),
         "track 1 at byte 22: the track ends inside a meta event"},
        {"a meta event past the end", track({0x00, 0xff, 0x01, 0x10, 'a', 'b', 'c'}),
         "track 1 at byte 22: a meta event of 16 bytes runs past the end of the track (3 left)"},
        {"a meta length of five bytes", track({0x00, 0xff, 0x01, 0x80, 0x80, 0x80, 0x80, 0x00}),
         "track 1 at byte 22: the length of a meta event is longer than 4 bytes"},
        {"a meta length cut short", track({0x00, 0xff, 0x01, 0x80}),
         "track 1 at byte 22: the track ends inside a meta event"},
        {"system exclusive past the end", track({0x00, 0xf0, 0x05, 0x7e, 0xf7}),
         "track 1 at byte 22: a system exclusive event of 5 bytes runs past the end of the track (2 left)"},
        {"a data byte with no status", track({0x00, 0x40, 0x40}),
         "track 1 at byte 22: data byte 0x40 with no status byte before it"},
        {"a clock byte", track({0x00, 0xf8}), "track 1 at byte 22: status byte 0xF8, which a MIDI file does not hold"},
        {"a channel message cut short", track({0x00, 0x90, 0x40}),
         "track 1 at byte 22: the track ends inside a channel message"},
        {"a status where data belongs", track({0x00, 0x90, 0xc0, 0x40}),
         "track 1 at byte 22: a channel message with data byte 0xC0 (data bytes are below 0x80)"},
        {"a fault in the second track", smf(480, {endOfTrack, {0x00, 0x90, 0x40, 0x40, 0x83, 0x60, 0xf8}}),
         "track 2 at byte 38: status byte 0xF8, which a MIDI file does not hold"},
        {"a RIFF file of another kind", text("RIFF") + littleEndian32(4) + text("WAVE"),
         "a RIFF file that is not RMID"},
        {"a RIFF RMID file without data", text("RIFF") + littleEndian32(4) + text("RMID"),
         "a RIFF RMID file with no data chunk"},
        {"a RIFF file past the end", text("RIFF") + littleEndian32(1000) + text("RMID"),
         "the RIFF chunk claims 1000 bytes, but only 4 follow"},
        {"a RIFF chunk past the end",
         text("RIFF") + littleEndian32(12) + text("RMID") + text("data") + littleEndian32(9),
         "the RIFF chunk at byte 12 claims 9 bytes, but only 0 follow"},
        {"a damaged file inside RIFF", riff(smf(0, {endOfTrack})), "a division of 0 ticks per quarter note"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto r = read(c.bytes);
        EXPECT_FALSE(r.ok());
        EXPECT_FALSE(r.stopped);
        EXPECT_EQ("is not a standard MIDI file: " + c.error, r.error);
        // Nothing read before the fault is handed out, not even a sound first track.
        EXPECT_TRUE(r.events.empty());
    }
}

// Whatever the bytes, the reader either refuses them or returns events that
// are well formed and in order, never anything in between.
void expectReadOrRefused(const Bytes& bytes)
{
    const auto r = read(bytes);
    if (!r.ok())
    {
        EXPECT_FALSE(r.error.empty());
        EXPECT_TRUE(r.events.empty());
        return;
    }
    // A file that was read has one clock or the other, or its ticks could not be turned into
    // seconds.
    EXPECT_TRUE(r.ticksPerQuarter > 0 || r.ticksPerSecond > 0.0);
    EXPECT_LE(r.events.size(), maxMidiFileEvents);
    int64_t previous = 0;
    for (const auto& e : r.events)
    {
        ASSERT_GE(e.tick, previous);
        ASSERT_LE(e.tick, r.lastTick);
        previous = e.tick;
        ASSERT_TRUE(e.bytes[0] >= 0x80 && e.bytes[0] < 0xf0);
        // 0xc0 and 0xd0, program change and channel pressure, share their top three bits and take
        // one data byte: 0xd3 & 0xe0 is 0xc0, so size 2, while 0x93 & 0xe0 is 0x80, so size 3.
        ASSERT_EQ((e.bytes[0] & 0xe0) == 0xc0 ? 2 : 3, e.size);
        for (int i = 1; i < e.size; ++i)
            ASSERT_LT(e.bytes[i], 0x80);
    }
    if (r.firstTempoBpm)
    {
        EXPECT_GT(*r.firstTempoBpm, 0.0);
    }
}

// The file is cut at every length short of its full one, then damaged 2000 times by one to four
// edits each. Inserted and erased bytes also put the chunk lengths out of step with what follows.
TEST(MidiFileReader, EveryCutAndCorruptionOfAGoodFileIsReadWholeOrRefused)
{
    for (int seed = 1; seed <= 6; ++seed)
    {
        SCOPED_TRACE(seed);
        const auto good = written(randomFile(seed));
        for (size_t length = 0; length < good.size(); ++length)
            expectReadOrRefused(Bytes(good.begin(), good.begin() + (std::ptrdiff_t) length));

        juce::Random random(seed);
        for (int i = 0; i < 2000; ++i)
        {
            auto bytes = good;
            for (int edits = 1 + random.nextInt(4); --edits >= 0;)
            {
                const auto at = (size_t) random.nextInt((int) bytes.size());
                switch (random.nextInt(3))
                {
                    case 0: bytes[at] = (uint8_t) random.nextInt(256); break;
                    case 1: bytes.insert(bytes.begin() + (std::ptrdiff_t) at, (uint8_t) random.nextInt(256)); break;
                    default: bytes.erase(bytes.begin() + (std::ptrdiff_t) at); break;
                }
                // nextInt needs a range above 0, so the edits stop once the last byte is erased.
                if (bytes.empty())
                    break;
            }
            expectReadOrRefused(bytes);
        }
    }
}

// Controller messages under running status: three bytes an event, none added.
Bytes controllerTrack(size_t events)
{
    // The first event states 0xb0 and takes four bytes; the rest lean on it. i % 120 keeps the
    // controller number a data byte, below 0x80.
    Bytes t{0x00, 0xb0, 0x07, 0x40};
    t.reserve(events * 3 + 4);
    for (size_t i = 1; i < events; ++i)
        t.insert(t.end(), {0x00, (uint8_t) (i % 120), 0x40});
    return t + endOfTrack;
}

// One key struck again and again, never released: each strike but the first
// brings a note-off of its own.
Bytes struckTrack(size_t strikes)
{
    // n strikes give n note-ons and n - 1 added note-offs, 2n - 1 events in all, and the end of
    // track makes 2n.
    Bytes t{0x00, 0x90, 0x3c, 0x64};
    t.reserve(strikes * 3 + 4);
    for (size_t i = 1; i < strikes; ++i)
        t.insert(t.end(), {0x00, 0x3c, 0x64});
    return t + endOfTrack;
}

TEST(MidiFileReader, TakesUpToTheEventLimitAndRefusesOneMore)
{
    // The limit is 4000000, so 3999999 controllers and the end of track just fit. Two tracks of
    // 2000000 pass it together though neither does alone. 2000000 strikes bring 1999999 note-offs,
    // which with the end of track come to 4000000 again, so added events count like those in the
    // file; one more strike is too many.
    constexpr auto limit = maxMidiFileEvents;
    struct Case
    {
        const char* name;
        Bytes bytes;
        size_t events; // kept, or 0 when refused
    };
    // Each track's end of track counts too.
    const Case cases[] = {
        {"at the limit", smf(480, {controllerTrack(limit - 1)}), limit - 1},
        {"one over, across tracks", smf(480, {controllerTrack(limit / 2), controllerTrack(limit / 2)}), 0},
        {"added note-offs at the limit", smf(480, {struckTrack(limit / 2)}), limit - 1},
        {"added note-offs one over", smf(480, {struckTrack(limit / 2 + 1)}), 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto r = read(c.bytes);
        EXPECT_EQ(c.events, r.events.size());
        EXPECT_EQ(c.events == 0 ? "has more than 4000000 events, the most a render reads" : "", r.error);
    }
}

TEST(MidiFileReader, RefusesMoreBytesThanTheLimitUnread)
{
    // 64 MiB and one byte, all zero: were the content looked at first, the error would be the
    // missing MThd header, so the size is tested before anything is parsed.
    const Bytes huge(maxMidiFileBytes + 1, 0);
    EXPECT_EQ("is 67108865 bytes; a MIDI file is at most 67108864 bytes", readMidiFile(huge.data(), huge.size()).error);
}

// The reader under the renderer's limits keeps to whatever limits it is given.
TEST(MidiFileReader, KeepsToTheLimitsItIsGiven)
{
    const auto file = smf(480, {controllerTrack(9)}); // ten events with the end of track
    const auto size = file.size();
    struct Case
    {
        const char* name;
        MidiFileLimits limits;
        size_t events; // kept, or 0 when refused
        std::string error;
        bool tooManyEvents;
    };
    // The end of track counts against the limit but is not among the nine events kept. The file is
    // 14 + 8 + 32 = 54 bytes, and a limit of 53 gives an error but leaves tooManyEvents false, so
    // a caller can tell the two refusals apart.
    const Case cases[] = {
        {"room for all", {size, 10}, 9, "", false},
        {"one event short", {size, 9}, 0, "has more than 9 events", true},
        {"one byte short",
         {size - 1, 10},
         0,
         "is " + std::to_string(size) + " bytes; a MIDI file is at most " + std::to_string(size - 1) + " bytes",
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto r = readStandardMidiFile(file.data(), file.size(), c.limits);
        EXPECT_EQ(c.events, r.events.size());
        EXPECT_EQ(c.error, r.error);
        EXPECT_EQ(c.tooManyEvents, r.tooManyEvents);
    }
}

TEST(MidiFileReader, GivesUpWhenAskedPartWay)
{
    const auto bytes = smf(480, {controllerTrack(300000)});
    int polls = 0;
    // Says yes on the second call alone, so the track has to be long enough for the reader to ask
    // twice. The count stays at 2: once told to stop, the reader does not ask again.
    const auto r = readMidiFile(bytes.data(), bytes.size(), [&] { return ++polls == 2; });
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.ok());
    // A stop leaves the error empty, so ok() has to look at more than the error.
    EXPECT_EQ("", r.error);
    EXPECT_TRUE(r.events.empty());
    EXPECT_EQ(2, polls);
}

} // namespace
} // namespace quorvel
