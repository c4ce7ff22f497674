/*
 * Turns the bytes of a standard MIDI file, bare or inside a RIFF RMID wrapper, into one list of
 * channel messages ordered by tick, with the timing and first tempo beside it. Parser goes from
 * readFile to readSmf, which hands each MTrk chunk to readTrack; that collects one track's
 * messages and passes them to addTrackEvents, which orders them and appends them to the shared
 * result. Positions are offsets into the whole buffer, so errors name bytes of the file even
 * inside a wrapper. A false return means the error or the stopped flag is already set, and callers
 * just pass it up.
 */
#include "MidiFileReader.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace quorvel
{
namespace
{
// The stop callback is asked when the event count reaches a multiple of 65536, so a file with
// fewer events never calls it.
constexpr size_t stopPollEvents = 1u << 16;

uint32_t bigEndian32(const uint8_t* d) noexcept
{
    return (uint32_t) d[0] << 24 | (uint32_t) d[1] << 16 | (uint32_t) d[2] << 8 | (uint32_t) d[3];
}

uint32_t littleEndian32(const uint8_t* d) noexcept
{
    return (uint32_t) d[3] << 24 | (uint32_t) d[2] << 16 | (uint32_t) d[1] << 8 | (uint32_t) d[0];
}

int bigEndian16(const uint8_t* d) noexcept { return d[0] << 8 | d[1]; }

// Reads four bytes unchecked; callers make sure they are there.
bool isTag(const uint8_t* d, const char* tag) noexcept { return std::equal(d, d + 4, tag); }

std::string hexByte(uint8_t b)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", (unsigned) b);
    return text;
}

// A note-on with velocity 0 counts as a note-off, the usual MIDI convention, and isNoteOn leaves
// it out, so no message is both.
bool isNoteOff(const MidiFileEvent& e) noexcept
{
    const auto type = e.bytes[0] & 0xf0;
    return type == 0x80 || (type == 0x90 && e.bytes[2] == 0);
}

bool isNoteOn(const MidiFileEvent& e) noexcept { return (e.bytes[0] & 0xf0) == 0x90 && e.bytes[2] != 0; }

enum class Vlq
{
    ok,
    cutShort,
    tooLong
};

// Variable-length quantities are at most four bytes (28 bits) in a MIDI file.
Vlq readVlq(const uint8_t* d, size_t& p, size_t end, uint32_t& value) noexcept
{
    // Seven bits a byte, highest first, with the top bit set on all but the last: 0x81 0x48 gives
    // 1 * 128 + 72 = 200. p moves past the bytes read even on failure, so callers keep the start
    // for their messages.
    value = 0;
    for (int i = 0; i < 4; ++i)
    {
        if (p >= end)
            return Vlq::cutShort;
        const auto b = d[p++];
        value = value << 7 | (b & 0x7fu);
        if ((b & 0x80) == 0)
            return Vlq::ok;
    }
    return Vlq::tooLong;
}

class Parser
{
  public:
    // The callback and the result are held by reference and must outlive the parser.
    Parser(const uint8_t* bytes, size_t events, const std::function<bool()>& stop, MidiFileReadResult& out)
        : d(bytes), maxEvents(events), shouldStop(stop), r(out)
    {
    }

    // The file itself, or the data chunk of a RIFF RMID wrapper.
    bool readFile(size_t size)
    {
        if (size == 0)
            return malformed("it is empty");
        if (size >= 4 && isTag(d, "RIFF"))
            return readRiff(size);
        return readSmf(0, size);
    }

  private:
    const uint8_t* d;
    const size_t maxEvents;
    const std::function<bool()>& shouldStop;
    MidiFileReadResult& r;
    // Counts meta and system exclusive events and added note-offs too, across all tracks.
    size_t eventsRead = 0;
    // -1 until a tempo has been seen, since 0 is a valid tick.
    int64_t tempoTick = -1;
    std::vector<MidiFileEvent> track;

    bool malformed(const std::string& what)
    {
        r.error = "is not a standard MIDI file: " + what;
        return false;
    }

    bool inTrack(size_t at, const std::string& what)
    {
        // r.tracks counts finished tracks, so the one being read is the next, numbered from 1.
        return malformed("track " + std::to_string(r.tracks + 1) + " at byte " + std::to_string(at) + ": " + what);
    }

    bool readRiff(size_t size)
    {
        // The RIFF length includes the four bytes of "RMID", so less than 4 cannot be right. The
        // size test comes first, as the others read up to byte 11.
        if (size < 12 || !isTag(d + 8, "RMID") || littleEndian32(d + 4) < 4)
            return malformed("a RIFF file that is not RMID");
        // Worked out in 64 bits, since a claimed length near 4 GB plus 8 would wrap in 32.
        const auto riffEnd = 8 + (uint64_t) littleEndian32(d + 4);
        if (riffEnd > size)
            return malformed("the RIFF chunk claims " + std::to_string(riffEnd - 8) + " bytes, but only " +
                             std::to_string(size - 8) + " follow");
        for (uint64_t p = 12; p + 8 <= riffEnd;)
        {
            const auto length = (uint64_t) littleEndian32(d + p + 4);
            // The loop condition guarantees p + 8 <= riffEnd, so this subtraction cannot go below
            // zero.
            if (length > riffEnd - p - 8)
                return malformed("the RIFF chunk at byte " + std::to_string(p) + " claims " + std::to_string(length) +
                                 " bytes, but only " + std::to_string(riffEnd - p - 8) + " follow");
            // The first data chunk settles the result; later chunks are not looked at.
            if (isTag(d + p, "data"))
                return readSmf((size_t) p + 8, (size_t) (p + 8 + length));
            // A chunk of 5 bytes moves p by 8 + 5 + 1 = 14.
            p += 8 + length + (length & 1); // RIFF chunks are padded to even lengths
        }
        return malformed("a RIFF RMID file with no data chunk");
    }

    bool readSmf(size_t begin, size_t end)
    {
        if (end - begin < 8 || !isTag(d + begin, "MThd"))
            return malformed("it does not start with an MThd header");
        const auto headerLength = (uint64_t) bigEndian32(d + begin + 4);
        if (headerLength < 6)
            return malformed("an MThd header of " + std::to_string(headerLength) + " bytes (it takes 6)");
        if (headerLength > end - begin - 8)
            return malformed("the MThd header claims " + std::to_string(headerLength) + " bytes, but only " +
                             std::to_string(end - begin - 8) + " follow");
        const auto* h = d + begin + 8;
        r.format = bigEndian16(h);
        const auto announced = bigEndian16(h + 2);
        const auto division = bigEndian16(h + 4);
        if (r.format > 2)
            return malformed("format " + std::to_string(r.format) + " (only 0, 1 and 2 exist)");
        if (r.format == 0 && announced != 1)
            return malformed("a format 0 file holds one track, but the header announces " + std::to_string(announced));
        if (!readDivision(division))
            return false;

        // Uses the stated header length, so a header longer than 6 bytes is accepted and its extra
        // bytes skipped. With the usual 6, a bare file's first chunk is at byte 14.
        size_t p = begin + 8 + (size_t) headerLength;
        // Runs until the announced number of MTrk chunks has been read. Other chunks do not count
        // towards it, and bytes after the last announced track are ignored.
        while (r.tracks < announced)
        {
            // Each length is checked against what is left before p moves, so p can reach end but
            // never pass it.
            if (p == end)
                return malformed("the header announces " + std::to_string(announced) +
                                 " tracks, but the file ends after " + std::to_string(r.tracks));
            if (end - p < 8)
                return malformed("the chunk header at byte " + std::to_string(p) + " is cut short");
            const auto length = (uint64_t) bigEndian32(d + p + 4);
            const auto isTrack = isTag(d + p, "MTrk");
            if (length > end - p - 8)
                return malformed(std::string(isTrack ? "track " + std::to_string(r.tracks + 1) : "the") +
                                 " chunk at byte " + std::to_string(p) + " claims " + std::to_string(length) +
                                 " bytes, but only " + std::to_string(end - p - 8) + " follow");
            // Chunks of other kinds are for other programs: skipped, as the format asks.
            if (isTrack && !readTrack(p + 8, p + 8 + (size_t) length))
                return false;
            // Counted only once the track is read, which inTrack relies on for its numbering.
            r.tracks += isTrack ? 1 : 0;
            p += 8 + (size_t) length;
        }
        // One merge of the tracks, stable, so a tick keeps the tracks' order and each track its own.
        if (r.tracks > 1)
            std::stable_sort(r.events.begin(), r.events.end(),
                             [](const MidiFileEvent& a, const MidiFileEvent& b) { return a.tick < b.tick; });
        return true;
    }

    bool readDivision(int division)
    {
        // The top bit chooses the timing: clear means ticks per quarter note, set means SMPTE
        // frames.
        if ((division & 0x8000) == 0)
        {
            if (division == 0)
                return malformed("a division of 0 ticks per quarter note");
            r.ticksPerQuarter = division;
            return true;
        }
        // The high byte is the frame rate as a negative signed byte. 0xE728 gives 0xE7 = -25, so
        // 25 frames a second, and 0x28 = 40 ticks a frame, so 1000 ticks a second.
        const auto framesPerSecond = -(int) (int8_t) (uint8_t) (division >> 8);
        const auto ticksPerFrame = division & 0xff;
        if (framesPerSecond != 24 && framesPerSecond != 25 && framesPerSecond != 29 && framesPerSecond != 30)
            return malformed("SMPTE timing at " + std::to_string(framesPerSecond) +
                             " frames a second (only 24, 25, 29.97 and 30 exist)");
        if (ticksPerFrame == 0)
            return malformed("SMPTE timing with 0 ticks per frame");
        // 29 stands for 30 drop-frame, which runs at 29.97 frames a second.
        r.ticksPerSecond = (framesPerSecond == 29 ? 30000.0 / 1001.0 : (double) framesPerSecond) * ticksPerFrame;
        return true;
    }

    // Counts the events read and the note-offs added, so the limit bounds what is kept.
    bool roomForAnEvent()
    {
        // Only tests; the caller counts. With a limit of N the Nth event still passes, as N - 1
        // are counted by then.
        if (eventsRead < maxEvents)
            return true;
        r.error = "has more than " + std::to_string(maxEvents) + " events";
        r.tooManyEvents = true;
        return false;
    }

    bool stopRequested()
    {
        // The increment stands first so that every event is counted, even when no callback was
        // given.
        if (++eventsRead % stopPollEvents == 0 && shouldStop && shouldStop())
        {
            r.stopped = true;
            return true;
        }
        return false;
    }

    // A meta or system exclusive event's length and body, bounded by the track.
    bool readLength(size_t& p, size_t end, size_t at, const char* what, uint32_t& length)
    {
        // On success p is at the first byte of the body, which is known to fit in the track; the
        // caller steps over it.
        const auto read = readVlq(d, p, end, length);
        if (read == Vlq::tooLong)
            return inTrack(at, std::string("the length of a ") + what + " is longer than 4 bytes");
        if (read == Vlq::cutShort)
            return inTrack(at, std::string("the track ends inside a ") + what);
        if (length > end - p)
            return inTrack(at, std::string("a ") + what + " of " + std::to_string(length) +
                                   " bytes runs past the end of the track (" + std::to_string(end - p) + " left)");
        return true;
    }

    bool readTrack(size_t p, size_t end)
    {
        track.clear();
        int64_t tick = 0;
        uint8_t running = 0;
        while (p < end)
        {
            // The start of the delta time, which is the byte every message about this event names.
            const auto at = p;
            uint32_t delta = 0;
            const auto read = readVlq(d, p, end, delta);
            if (read == Vlq::tooLong)
                return inTrack(at, "a delta time longer than 4 bytes");
            if (read == Vlq::cutShort)
                return inTrack(at, "the track ends inside a delta time");
            if (p == end)
                return inTrack(at, "the track ends after a delta time, with no event");
            // One delta can be 268435455, and nine of those already overflow a signed 32-bit tick.
            tick += delta;
            // The limit is tested before stopRequested counts the event; swapped, the limit would
            // take one event fewer.
            if (!roomForAnEvent() || stopRequested())
                return false;
            // Taken before the event's kind is known, so the end-of-track event counts and silence
            // after the last note is part of the length.
            r.lastTick = std::max(r.lastTick, tick);

            const auto status = d[p];
            if (status == 0xff)
            {
                if (end - p < 2)
                    return inTrack(at, "the track ends inside a meta event");
                const auto type = d[p + 1];
                p += 2;
                uint32_t length = 0;
                if (!readLength(p, end, at, "meta event", length))
                    return false;
                // readLength has already shown that the body lies inside the track, so readTempo
                // may read its three bytes without a bounds check.
                if (type == 0x51 && !readTempo(p, length, tick, at))
                    return false;
                p += length;
                // Leaves the loop, not the method, so the track's messages are still added. A
                // track that simply runs out of bytes without this event ends the same way.
                if (type == 0x2f)
                    break; // end of track: whatever follows is not part of it
                continue;  // meta and system exclusive events leave the running status alone, as JUCE did
            }
            if (status == 0xf0 || status == 0xf7)
            {
                ++p;
                uint32_t length = 0;
                if (!readLength(p, end, at, "system exclusive event", length))
                    return false;
                p += length;
                continue;
            }
            // 0xF7 and 0xFF were handled above, so this refuses 0xF1 to 0xF6 and 0xF8 to 0xFE.
            if (status > 0xf0)
                return inTrack(at, "status byte " + hexByte(status) + ", which a MIDI file does not hold");
            // Under running status the byte here is already the first data byte, so p stays on it.
            // After 0x90 0x3C 0x40, a delta followed by 0x3E 0x40 is another note-on.
            if (status & 0x80)
            {
                running = status;
                ++p;
            }
            else if (running == 0)
                return inTrack(at, "data byte " + hexByte(status) + " with no status byte before it");

            MidiFileEvent e;
            e.tick = tick;
            e.bytes[0] = running;
            // The mask drops bit 4, so 0xC0 and 0xD0 both match, while 0xE0 does not and takes two
            // data bytes.
            e.size = (running & 0xe0) == 0xc0 ? 2 : 3; // program change and channel pressure take one data byte
            if ((size_t) (e.size - 1) > end - p)
                return inTrack(at, "the track ends inside a channel message");
            for (int i = 1; i < e.size; ++i)
            {
                const auto b = d[p++];
                // Keeps each data byte below 128, which addTrackEvents needs to index its key
                // table.
                if (b & 0x80)
                    return inTrack(at,
                                   "a channel message with data byte " + hexByte(b) + " (data bytes are below 0x80)");
                e.bytes[i] = b;
            }
            track.push_back(e);
        }
        return addTrackEvents();
    }

    bool readTempo(size_t p, uint32_t length, int64_t tick, size_t at)
    {
        if (length != 3)
            return inTrack(at, "a tempo event of " + std::to_string(length) + " bytes (a tempo takes 3)");
        // Three bytes, highest first: 0x07 0xA1 0x20 is 500000 microseconds, which makes 60000000
        // / 500000 = 120 BPM.
        const auto microsPerQuarter = (uint32_t) d[p] << 16 | (uint32_t) d[p + 1] << 8 | (uint32_t) d[p + 2];
        if (microsPerQuarter == 0)
            return inTrack(at, "a tempo of 0 microseconds per quarter note");
        // The earliest; at one tick the first track's, then the first in the track.
        if (tempoTick < 0 || tick < tempoTick)
        {
            tempoTick = tick;
            r.firstTempoBpm = 60.0e6 / microsPerQuarter;
        }
        return true;
    }

    // Note-offs first within a tick, and a key struck again while it still
    // sounds released before it, so no note is cut off by its own earlier end.
    bool addTrackEvents()
    {
        // Ticks never fall within a track, so the sort only moves note-offs ahead of other
        // messages at their tick; being stable, it keeps the rest in file order.
        std::stable_sort(track.begin(), track.end(),
                         [](const MidiFileEvent& a, const MidiFileEvent& b)
                         { return a.tick < b.tick || (a.tick == b.tick && isNoteOff(a) && !isNoteOff(b)); });
        // Starts afresh for each track, so a key held in one track does not cause a release in
        // another.
        std::array<std::array<bool, 128>, 16> held{};
        for (const auto& e : track)
        {
            auto& key = held[e.bytes[0] & 0x0fu][e.bytes[1]];
            if (isNoteOn(e))
            {
                // Note-ons for one key at ticks 0 and 240 and a note-off at 480 become on at 0,
                // off at 240, on at 240, off at 480.
                if (key)
                {
                    // Added note-offs count against the limit too; otherwise a file of repeated
                    // strikes could nearly double what is kept.
                    if (!roomForAnEvent())
                        return false;
                    ++eventsRead;
                    MidiFileEvent off;
                    off.tick = e.tick;
                    off.bytes[0] = (uint8_t) (0x80 | (e.bytes[0] & 0x0f));
                    off.bytes[1] = e.bytes[1];
                    off.size = 3;
                    r.events.push_back(off);
                }
                key = true;
            }
            else if (isNoteOff(e))
                key = false;
            r.events.push_back(e);
        }
        return true;
    }
};
} // namespace

MidiFileReadResult readStandardMidiFile(const void* data, size_t size, const MidiFileLimits& limits,
                                        const std::function<bool()>& shouldStop)
{
    MidiFileReadResult result;
    if (size > limits.maxBytes)
    {
        result.error = "is " + std::to_string(size) + " bytes; a MIDI file is at most " +
                       std::to_string(limits.maxBytes) + " bytes";
        return result;
    }
    // Null data is passed on with size 0, so it is reported as an empty file and never read.
    Parser parser(data != nullptr ? static_cast<const uint8_t*>(data) : nullptr, limits.maxEvents, shouldStop, result);
    if (!parser.readFile(data != nullptr ? size : 0))
    {
        // A failed or stopped read hands back no events, even if some tracks were complete. Other
        // fields already filled in keep their values.
        result.events.clear();
        result.events.shrink_to_fit();
    }
    return result;
}

double midiFileSecondsAt(const MidiFileReadResult& file, int64_t tick, double tempoBpm) noexcept
{
    // SMPTE ticks are fixed in real time, so the tempo plays no part.
    if (file.isSmpte())
        return (double) tick / file.ticksPerSecond;
    // Without a usable division or tempo every tick is at 0 seconds, which avoids dividing by
    // zero.
    if (file.ticksPerQuarter <= 0 || tempoBpm <= 0.0)
        return 0.0;
    // One tempo holds from tick 0: 960 ticks at 480 per quarter is 2 quarters, and at 120 BPM that
    // is 2 * 60 / 120 = 1 second.
    return (double) tick / (double) file.ticksPerQuarter * 60.0 / tempoBpm;
}

} // namespace quorvel
