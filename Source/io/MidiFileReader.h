#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel
{
// Standard MIDI files are read by this reader rather than juce::MidiFile,
// which trusts the lengths a file states. Every length here is checked against
// the bytes that are really there, so any input is either read or refused.

// What the caller lets one file cost.
struct MidiFileLimits
{
    size_t maxBytes = 0; // larger files are refused before they are read
    // Bounds the memory a file can ask for. Every event counts, meta and system
    // exclusive ones and added note-offs included, so a result never holds more.
    size_t maxEvents = 0;
};

// One channel message (note, controller, program, pressure or pitch bend).
struct MidiFileEvent
{
    int64_t tick = 0; // from the start of the file
    uint8_t bytes[3]{};
    uint8_t size = 0; // 2 or 3
};

struct MidiFileReadResult
{
    // Empty when the file was read; otherwise what is wrong, worded to follow
    // the file's name ("is not a standard MIDI file: track 2 at byte 310: ...").
    std::string error;
    bool stopped = false;       // shouldStop asked to give up part way
    bool tooManyEvents = false; // refused for the event limit

    int format = 0;
    int tracks = 0;              // MTrk chunks read
    int ticksPerQuarter = 0;     // beat-timed files
    double ticksPerSecond = 0.0; // SMPTE-timed files
    // Every track's channel messages in order of tick, then track, then file
    // order, except that within a track a tick's note-offs come before its
    // note-ons, and a key struck again while still held is released first.
    std::vector<MidiFileEvent> events;
    std::optional<double> firstTempoBpm; // the earliest tempo event's
    int64_t lastTick = 0;                // of the last event of any kind

    bool ok() const noexcept { return error.empty() && !stopped; }
    bool isSmpte() const noexcept { return ticksPerSecond > 0.0; }
};

// Reads a standard MIDI file (or one wrapped in a RIFF RMID chunk) from memory.
// Never throws; time and memory are bounded by the size of the input and
// limits.maxEvents. shouldStop, when set, is polled as the file is read.
MidiFileReadResult readStandardMidiFile(const void* data, size_t size, const MidiFileLimits& limits,
                                        const std::function<bool()>& shouldStop = {});

// Seconds from the start of the file: ticks over the resolution at tempoBpm,
// or for an SMPTE-timed file the time it states, whatever the tempo.
double midiFileSecondsAt(const MidiFileReadResult& file, int64_t tick, double tempoBpm) noexcept;

} // namespace quorvel
