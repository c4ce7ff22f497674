#pragma once

#include "EffectUnit.h"
#include "EffectsView.h"

#include "../dsp/FeedbackLanes.h"

#include <algorithm>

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
    template <typename Run, typename Snap>
    void processPieces(const RoomSettings& s, const StereoSpan& span, Run&& run, Snap&& snap) noexcept;
    bool isQuiet(const RoomSettings&) const noexcept { return quiet.cleared() && !lanes::anyNonZero(damp, 2); }
    void advance(const RoomSettings& s, int numSamples) noexcept;

    bool ready() const noexcept { return !line[0].empty(); }
    std::size_t quietSamples() const noexcept { return quiet.samples; }

  private:
    std::vector<float> line[2]; // empty until prepare
    std::size_t index[2]{};
    // Each slot is read and then rewritten one line length later, so a run no
    // longer than the shorter line can read everything before writing anything.
    int longestRun = 1;
    float damp[2]{};
    LineQuiet quiet;
};
// process piece by piece, with `run(step, start, count)` doing the run caveRun
// would do over samples start .. start + count - 1 of the span and
// `snap()` beside the Cave's own snaps.
template <typename Run, typename Snap>
void CaveRoom::processPieces(const RoomSettings& s, const StereoSpan& span, Run&& runPiece, Snap&& snapAlso) noexcept
{
    // Two lines feeding each other crosswise.
    auto* lineA = line[0].data();
    auto* lineB = line[1].data();
    const auto lengthA = line[0].size();
    const auto lengthB = line[1].size();
    auto indexA = index[0];
    auto indexB = index[1];
    auto dampA = damp[0];
    auto dampB = damp[1];
    const auto run = [&](int start, int count)
    {
        float wrapA[spanLength], wrapB[spanLength];
        // A run's slots, in place unless the run crosses the line's end, when
        // they are gathered here and scattered back after.
        const auto slots = [count](float* l, std::size_t length, std::size_t i, float* gathered)
        {
            if (i + (std::size_t) count <= length)
                return l + i;
            const auto first = length - i;
            std::copy(l + i, l + length, gathered);
            std::copy(l, l + ((std::size_t) count - first), gathered + first);
            return gathered;
        };
        auto* a = slots(lineA, lengthA, indexA, wrapA);
        auto* b = slots(lineB, lengthB, indexB, wrapB);
        float heardA[spanLength], heardB[spanLength];
        const auto [hearA, hearB] =
            lanes::dampSpan(dampA, dampB, a, b, 1.0f - s.damp, s.damp == 0.0f, heardA, heardB, count);
        // A raw run hears the very slots it rewrites.
        runPiece(lanes::CaveStep{a, b, hearA, hearB, s.decay, !s.diffuse, s.send}, start, count);
        const auto loud = lanes::lastNonZero(a, b, count);
        if (loud >= 0)
            quiet.loudMark = start + loud;
        const auto scatter = [count](const float* from, float* l, std::size_t length, std::size_t i)
        {
            if (from == l + i)
                return;
            const auto first = length - i;
            std::copy(from, from + first, l + i);
            std::copy(from + first, from + count, l);
        };
        scatter(a, lineA, lengthA, indexA);
        scatter(b, lineB, lengthB, indexB);
        indexA += (std::size_t) count;
        indexB += (std::size_t) count;
        if (indexA >= lengthA)
            indexA -= lengthA;
        if (indexB >= lengthB)
            indexB -= lengthB;
    };
    runBetweenSnaps(span.snapClock, span.length, longestRun, run,
                    [&]
                    {
                        dampA = lanes::snapped(dampA);
                        dampB = lanes::snapped(dampB);
                        snapAlso();
                    });
    index[0] = indexA;
    index[1] = indexB;
    damp[0] = dampA;
    damp[1] = dampB;
    quiet.count(span.length);
}
} // namespace quorvel::fx
