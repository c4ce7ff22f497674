#pragma once

#include "EffectUnit.h"
#include "EffectsView.h"

#include "../dsp/FeedbackLanes.h"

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
    // A call that is one run: it ends on or before the next snap and crosses
    // neither line's end.
    bool takesInOnePiece(const StereoSpan& span) const noexcept
    {
        const auto n = (std::size_t) span.length;
        return span.length > 0 && span.length <= longestRun && span.length <= spanLength - span.snapClock &&
               index[0] + n <= line[0].size() && index[1] + n <= line[1].size();
    }
    // process for such a call, with `run(step)` doing the run caveRun would
    // do over the span: the rack's may do more beside it.
    template <typename Run> void processInOnePiece(const RoomSettings& s, const StereoSpan& span, Run&& run) noexcept
    {
        const auto n = span.length;
        auto* a = line[0].data() + index[0];
        auto* b = line[1].data() + index[1];
        auto dampA = damp[0], dampB = damp[1];
        float heardA[spanLength], heardB[spanLength];
        const auto [hearA, hearB] =
            lanes::dampSpan(dampA, dampB, a, b, 1.0f - s.damp, s.damp == 0.0f, heardA, heardB, n);
        // A raw run hears the very slots it rewrites.
        run(lanes::CaveStep{a, b, hearA, hearB, s.decay, !s.diffuse, s.send});
        const auto loud = lanes::lastNonZero(a, b, n);
        if (loud >= 0)
            quiet.loudMark = loud;
        if (n == spanLength - span.snapClock)
        {
            dampA = lanes::snapped(dampA);
            dampB = lanes::snapped(dampB);
        }
        damp[0] = dampA;
        damp[1] = dampB;
        for (int k = 0; k < 2; ++k)
            if ((index[k] += (std::size_t) n) == line[k].size())
                index[k] = 0;
        quiet.count(n);
    }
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
