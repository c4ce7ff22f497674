#include "CaveRoom.h"

#include "../dsp/FeedbackLanes.h"

#include <algorithm>

namespace quorvel::fx
{
void CaveRoom::prepare(double sr) noexcept
{
    line[0].assign(samplesOf(0.149, sr), 0.0f);
    line[1].assign(samplesOf(0.173, sr), 0.0f);
    longestRun = (int) std::max<std::size_t>(
        1, std::min<std::size_t>({(std::size_t) spanLength, line[0].size(), line[1].size()}));
    reset();
}

void CaveRoom::reset() noexcept
{
    for (auto& l : line)
        clearLine(l);
    index[0] = index[1] = 0;
    damp[0] = damp[1] = 0.0f;
    quiet.clear(std::max(line[0].size(), line[1].size()));
}

void CaveRoom::advance(const RoomSettings&, int numSamples) noexcept
{
    skipIndex(index[0], numSamples, line[0].size());
    skipIndex(index[1], numSamples, line[1].size());
    quiet.count(numSamples);
}

void CaveRoom::process(const RoomSettings& s, const StereoSpan& span) noexcept
{
    if (!ready())
        return;
    // The usual call is one run; everything else goes piece by piece.
    if (takesInOnePiece(span))
        processInOnePiece(s, span,
                          [&span](const lanes::CaveStep& c) {
                              lanes::caveRun(c.toA, c.toB, c.hearA, c.hearB, c.decay, c.send, c.amount, span.left,
                                             span.right, span.length);
                          });
    else
        processPieces(s, span);
}

void CaveRoom::processPieces(const RoomSettings& s, const StereoSpan& span) noexcept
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
        lanes::caveRun(a, b, hearA, hearB, s.decay, !s.diffuse, s.send, span.left + start, span.right + start, count);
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
                    });
    index[0] = indexA;
    index[1] = indexB;
    damp[0] = dampA;
    damp[1] = dampB;
    quiet.count(span.length);
}
} // namespace quorvel::fx
