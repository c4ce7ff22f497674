/*
 * Sizes, clears and runs the two Cave lines, with the sample work left to the templates in the
 * header. process picks the path: a call that fits one run hands caveRun the whole span, any other
 * is cut into pieces. advance needs prepared lines, since it takes the indices modulo their
 * length.
 */
#include "CaveRoom.h"

#include "../dsp/FeedbackLanes.h"

namespace quorvel::fx
{
void CaveRoom::prepare(double sr) noexcept
{
    line[0].assign(samplesOf(0.149, sr), 0.0f);
    line[1].assign(samplesOf(0.173, sr), 0.0f);
    // At least 1, because runBetweenSnaps given a longest run of 0 would never move on.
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
    // Cleared lines count as quiet at once; after a loud write, the longer line sets the wait.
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
        processPieces(
            s, span,
            [&span](const lanes::CaveStep& c, int start, int count)
            {
                lanes::caveRun(c.toA, c.toB, c.hearA, c.hearB, c.decay, c.send, c.amount, span.left + start,
                               span.right + start, count);
            },
            [] {});
}

} // namespace quorvel::fx
