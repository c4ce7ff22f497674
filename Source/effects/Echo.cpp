#include "Echo.h"

#include "../dsp/FeedbackLanes.h"

namespace quorvel::fx
{
void Echo::setSampleRate(double sr) noexcept
{
    sampleRate = sr;
    derived = Derived{};
}

void Echo::prepare(double sr) noexcept
{
    setSampleRate(sr);
    for (auto& l : line)
        l.assign(samplesOf(2.1, sr), 0.0f);
    reset();
}

void Echo::reset() noexcept
{
    for (auto& l : line)
        clearLine(l);
    index = 0;
    damp[0] = damp[1] = 0.0f;
    quiet.clear(line[0].size());
}

void Echo::advance(const EchoSettings&, int numSamples) noexcept
{
    skipIndex(index, numSamples, line[0].size());
    quiet.count(numSamples);
}

void Echo::deriveDelay(const EchoSettings& s) noexcept
{
    auto& d = derived;
    d.sync = s.sync;
    d.beats = s.beats;
    d.delayMs = s.delayMs;
    d.tempoBpm = s.tempoBpm;

    auto samples = s.sync ? sampleRate * 60.0 / s.tempoBpm * s.beats : (double) s.delayMs * sampleRate * 0.001;
    const auto ceiling = 1.9 * sampleRate;
    // Written so that a tempo of 0 (infinite) or NaN still lands inside the range.
    samples = samples >= 1.0 ? (samples <= ceiling ? samples : ceiling) : 1.0;
    const auto length = line[0].size();
    d.left = std::min((std::size_t) samples, length - 1);
    d.right = std::min(d.left + samplesOf(0.009, sampleRate), line[1].size() - 1);
    // A span no longer than the shorter delay reads only slots written before
    // it began, and one that stops short of the longer delay's distance from
    // the line's end rewrites a slot only after reading it, as the sample
    // by sample order does; so each span can read all its taps first.
    const auto shorter = std::min(d.left, d.right);
    const auto longer = std::max(d.left, d.right);
    d.longestRun =
        (int) std::max<std::size_t>(1, std::min<std::size_t>({(std::size_t) spanLength, shorter, length - longer}));
}

namespace
{
// One piece whose taps and writes all lie side by side: the last sample
// written non-zero, or -1.
inline int echoSlots(const EchoSettings& s, const float* inL, const float* inR, float* writeL, float* writeR,
                     float& dampL, float& dampR, float* left, float* right, int count) noexcept
{
    float tapL[spanLength], tapR[spanLength];
    const auto [echoL, echoR] =
        lanes::dampSpan(dampL, dampR, inL, inR, 1.0f - s.damp, s.damp == 0.0f, tapL, tapR, count);
    // Ping-pong: each side feeds the other.
    lanes::echoMix(writeL, writeR, echoL, echoR, s.feedback, s.send, left, right, count);
    return lanes::lastNonZero(writeL, writeR, count);
}
} // namespace

void Echo::process(const EchoSettings& s, const StereoSpan& span) noexcept
{
    if (!ready())
        return;
    updateDelay(s);

    const auto length = line[0].size();
    const auto at = index;
    // Both delays are at least one sample, so a read never meets this sample's write.
    auto readL = at + length - derived.left;
    if (readL >= length)
        readL -= length;
    auto readR = at + length - derived.right;
    if (readR >= length)
        readR -= length;
    const auto n = span.length;
    const auto untilSnap = spanLength - span.snapClock;
    const auto count = (std::size_t) n;
    // The usual call is one piece that ends on or before the next snap and
    // meets no line's end; everything else goes piece by piece.
    if (n > 0 && n <= derived.longestRun && n <= untilSnap && at + count <= length && readL + count <= length &&
        readR + count <= length)
    {
        auto* lineL = line[0].data();
        auto* lineR = line[1].data();
        auto dampL = damp[0], dampR = damp[1];
        const auto loud =
            echoSlots(s, lineL + readL, lineR + readR, lineL + at, lineR + at, dampL, dampR, span.left, span.right, n);
        if (loud >= 0)
            quiet.loudMark = loud;
        if (n == untilSnap)
        {
            dampL = lanes::snapped(dampL);
            dampR = lanes::snapped(dampR);
        }
        damp[0] = dampL;
        damp[1] = dampR;
        index = at + count == length ? 0 : at + count;
        quiet.count(n);
        return;
    }
    processPieces(s, span, readL, readR);
}

void Echo::processPieces(const EchoSettings& s, const StereoSpan& span, std::size_t readL, std::size_t readR) noexcept
{
    auto* lineL = line[0].data();
    auto* lineR = line[1].data();
    const auto length = line[0].size();
    auto at = index;
    auto dampL = damp[0];
    auto dampR = damp[1];
    const auto run = [&](int start, int count)
    {
        while (count > 0)
        {
            // Pieces stop where the write or either read reaches the line's end.
            const auto room = std::min(length - at, std::min(length - readL, length - readR));
            const auto n = (int) std::min((std::size_t) count, room);
            const auto loud = echoSlots(s, lineL + readL, lineR + readR, lineL + at, lineR + at, dampL, dampR,
                                        span.left + start, span.right + start, n);
            if (loud >= 0)
                quiet.loudMark = start + loud;
            start += n;
            count -= n;
            at += (std::size_t) n;
            readL += (std::size_t) n;
            readR += (std::size_t) n;
            if (at == length)
                at = 0;
            if (readL == length)
                readL = 0;
            if (readR == length)
                readR = 0;
        }
    };
    runBetweenSnaps(span.snapClock, span.length, derived.longestRun, run,
                    [&]
                    {
                        dampL = lanes::snapped(dampL);
                        dampR = lanes::snapped(dampR);
                    });
    index = at;
    damp[0] = dampL;
    damp[1] = dampR;
    quiet.count(span.length);
}
} // namespace quorvel::fx
