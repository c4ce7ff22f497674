#pragma once

#include "EffectUnit.h"
#include "EffectsView.h"

namespace quorvel::fx
{
// The Cave room: two lines of 149 and 173 ms feeding each other crosswise
// through a soft saturation. It runs whichever room is chosen, so switching
// keeps its tail; while Diffuse is chosen it only listens.
class CaveRoom
{
  public:
    void prepare(double sampleRate) noexcept;
    void reset() noexcept;
    void process(const RoomSettings& s, const StereoSpan& span) noexcept;
    bool isQuiet(const RoomSettings&) const noexcept { return quiet.cleared() && !lanes::anyNonZero(damp, 2); }
    void advance(const RoomSettings& s, int numSamples) noexcept;

    bool ready() const noexcept { return !line[0].empty(); }
    std::size_t quietSamples() const noexcept { return quiet.samples; }

  private:
    void processPieces(const RoomSettings& s, const StereoSpan& span) noexcept;

    std::vector<float> line[2]; // empty until prepare
    std::size_t index[2]{};
    // Each slot is read and then rewritten one line length later, so a run no
    // longer than the shorter line can read everything before writing anything.
    int longestRun = 1;
    float damp[2]{};
    LineQuiet quiet;
};
} // namespace quorvel::fx
