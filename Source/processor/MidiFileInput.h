#pragma once

#include "../io/MidiFileReader.h"

namespace quorvel
{
// What a MIDI file Quorvel reads (the renderer's --midi, a loop export's
// read-back) may cost. Larger files are refused before they are read.
inline constexpr size_t maxMidiFileBytes = 64u * 1024u * 1024u;
// Far more than any real song.
inline constexpr size_t maxMidiFileEvents = 4'000'000;

// A standard MIDI file read within those limits.
inline MidiFileReadResult readMidiFile(const void* data, size_t size, const std::function<bool()>& shouldStop = {})
{
    auto result = readStandardMidiFile(data, size, {maxMidiFileBytes, maxMidiFileEvents}, shouldStop);
    if (result.tooManyEvents)
        result.error += ", the most a render reads";
    return result;
}

} // namespace quorvel
