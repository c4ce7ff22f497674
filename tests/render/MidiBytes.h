#pragma once

// Standard MIDI file bytes built by hand, so a test can say exactly what a
// file holds, damage included.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::test
{
using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes bigEndian(uint32_t v, int bytes)
{
    Bytes out;
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back((uint8_t) (v >> (8 * i)));
    return out;
}

// A variable-length quantity, as delta times and lengths are written.
inline Bytes vlq(uint32_t v)
{
    Bytes out{(uint8_t) (v & 0x7f)};
    while ((v >>= 7) != 0)
        out.insert(out.begin(), (uint8_t) (0x80 | (v & 0x7f)));
    return out;
}

inline Bytes chunk(const char* tag, const Bytes& body)
{
    return text(tag) + bigEndian((uint32_t) body.size(), 4) + body;
}

inline Bytes header(int format, int tracks, int division)
{
    return chunk("MThd",
                 bigEndian((uint32_t) format, 2) + bigEndian((uint32_t) tracks, 2) + bigEndian((uint32_t) division, 2));
}

// Format 0 for one track, 1 for more; each track as given, no end added.
inline Bytes smf(int division, const std::vector<Bytes>& tracks)
{
    auto out = header(tracks.size() == 1 ? 0 : 1, (int) tracks.size(), division);
    for (const auto& t : tracks)
        out = out + chunk("MTrk", t);
    return out;
}

inline const Bytes endOfTrack{0x00, 0xff, 0x2f, 0x00};

inline Bytes tempoEvent(uint32_t delta, uint32_t microsPerQuarter)
{
    return vlq(delta) + Bytes{0xff, 0x51, 0x03} + bigEndian(microsPerQuarter, 3);
}

} // namespace quorvel::test
