#pragma once

namespace quorvel
{
// The transport tempo the engine follows: a host tempo outside the window is
// held at its edge, and the default stands in while a host gives none.
inline constexpr double defaultTempo = 145.0;
inline constexpr double minTempo = 20.0;
inline constexpr double maxTempo = 400.0;

} // namespace quorvel
