#include "OutputStage.h"

#include "../dsp/FastMath.h"
#include "../dsp/OutputLanes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace quorvel::fx
{
void OutputStage::setSampleRate(double sr, float smoothing) noexcept
{
    smoothing::fillPowers(powers, smoothing);
    atRest = false;
    // Each power straight from the exponential, once, for the blocker's four-step form.
    const auto power = [sr](double k) { return (float) std::exp(-twoPi * 10.0 * k / sr); };
    dcPowers = {power(1.0), power(2.0), power(3.0), power(4.0)};
}

void OutputStage::prepare(double sr, float smoothing) noexcept
{
    setSampleRate(sr, smoothing);
    blocker = {};
}

void OutputStage::reset(const OutputSettings& s) noexcept
{
    blocker = {};
    smoothedGain = s.gain;
    smoothedWidth = s.width;
    gainSmoother = smoothing::restingOn(s.gain);
    widthSmoother = smoothing::restingOn(s.width);
    atRest = false;
}

void OutputStage::process(const OutputSettings& s, const StereoSpan& span) noexcept
{
    if (restsFor(s, span))
    {
        passAtRest(s, span);
        return;
    }
    auto gain = smoothedGain;
    auto width = smoothedWidth;
    smoothing::retarget(gainSmoother, gain, s.gain, powers);
    smoothing::retarget(widthSmoother, width, s.width, powers);
    auto m = blocker;
    const auto dc = dcPowers;
    const auto run = [&](int start, int count)
    {
        auto* l = span.left + start;
        auto* r = span.right + start;
        float gains[spanLength], widths[spanLength];
        // Each sample's value from its count since the target changed: no
        // recursion for the pass to wait on, and the same values for any cut.
        const auto gainMoves = gainSmoother.moving, widthMoves = widthSmoother.moving;
        if (gainMoves)
            smoothing::stepMoving<stop>(gainSmoother, gain, powers, count, gains, ~uint64_t{0});
        if (widthMoves)
            smoothing::stepMoving<stop>(widthSmoother, width, powers, count, widths, ~uint64_t{0});
        // Output gain with soft saturation (+9 dB into tanh), width, the DC
        // blocker and the limit.
        const auto pass = [&](auto& source)
        {
            if (widthMoves)
                lanes::outputPass<lanes::WidthIs::moving>(l, r, source, drive, widths, width, dc, m, count);
            else if (width == 1.0f)
                lanes::outputPass<lanes::WidthIs::one>(l, r, source, drive, widths, width, dc, m, count);
            else
                lanes::outputPass<lanes::WidthIs::fixed>(l, r, source, drive, widths, width, dc, m, count);
        };
        if (gainMoves)
        {
            lanes::GainArray stepped{gains};
            pass(stepped);
        }
        else
        {
            lanes::OneGain fixed{gain};
            pass(fixed);
        }
    };
    runBetweenSnaps(span.snapClock, span.length, spanLength, run, [&] { snapOutputs(m); });
    keepState(gain, width, m, !gainSmoother.moving && !widthSmoother.moving, s.gain, s.width);
}

void OutputStage::passAtRest(const OutputSettings& s, const StereoSpan& span) noexcept
{
    auto m = blocker;
    const auto gain = smoothedGain, width = smoothedWidth;
    float widths[spanLength]; // never read at rest
    lanes::OneGain fixed{gain};
    if (width == 1.0f)
        lanes::outputPass<lanes::WidthIs::one>(span.left, span.right, fixed, drive, widths, width, dcPowers, m,
                                               span.length);
    else
        lanes::outputPass<lanes::WidthIs::fixed>(span.left, span.right, fixed, drive, widths, width, dcPowers, m,
                                                 span.length);
    endAtRest(s, span, m);
}

#if QUORVEL_WIDE_LANES
void OutputStage::processAfterCave(const OutputSettings& s, const StereoSpan& span,
                                   const lanes::CaveStep& cave) noexcept
{
    if (smoothedWidth == 1.0f)
        lanes::caveThenOutputWide<lanes::WidthIs::one>(cave, span.left, span.right, smoothedGain, drive, smoothedWidth,
                                                       dcPowers, blocker, span.length);
    else
        lanes::caveThenOutputWide<lanes::WidthIs::fixed>(cave, span.left, span.right, smoothedGain, drive,
                                                         smoothedWidth, dcPowers, blocker, span.length);
    endAtRest(s, span, blocker);
}
void OutputStage::pieceAfterCave(const lanes::CaveStep& cave, float* l, float* r, int count) noexcept
{
    const auto one = smoothedWidth == 1.0f;
    if (count % 8 == 0)
    {
        if (one)
            lanes::caveThenOutputWide<lanes::WidthIs::one>(cave, l, r, smoothedGain, drive, smoothedWidth, dcPowers,
                                                           blocker, count);
        else
            lanes::caveThenOutputWide<lanes::WidthIs::fixed>(cave, l, r, smoothedGain, drive, smoothedWidth, dcPowers,
                                                             blocker, count);
        return;
    }
    lanes::caveRun(cave.toA, cave.toB, cave.hearA, cave.hearB, cave.decay, cave.send, cave.amount, l, r, count);
    float widths[spanLength]; // never read at rest
    lanes::OneGain fixed{smoothedGain};
    if (one)
        lanes::outputPass<lanes::WidthIs::one>(l, r, fixed, drive, widths, smoothedWidth, dcPowers, blocker, count);
    else
        lanes::outputPass<lanes::WidthIs::fixed>(l, r, fixed, drive, widths, smoothedWidth, dcPowers, blocker, count);
}
#endif

void OutputStage::endAtRest(const OutputSettings& s, const StereoSpan& span, lanes::DcMemories& m) noexcept
{
    if (span.length == spanLength - span.snapClock)
        snapOutputs(m);
    keepState(smoothedGain, smoothedWidth, m, true, s.gain, s.width);
}

void OutputStage::keepState(float gain, float width, const lanes::DcMemories& m, bool rested, float targetGain,
                            float targetWidth) noexcept
{
    // A NaN that got this far would stay in these memories and keep every
    // later block NaN; they start again from rest instead. x - x is zero for
    // every finite x and NaN otherwise; the blocker's memories are tested by
    // their exponent bits, which vectorises where a sum of differences would
    // be one long chain of adds.
    std::uint32_t notANumber = 0;
    for (const auto v : m.values)
    {
        std::uint32_t u;
        std::memcpy(&u, &v, sizeof u);
        notANumber |= (~u & 0x7f800000u) == 0 ? 1u : 0u;
    }
    if ((gain - gain) + (width - width) == 0.0f && notANumber == 0)
    {
        smoothedGain = gain;
        smoothedWidth = width;
        blocker = m;
        atRest = rested;
        restGain = targetGain;
        restWidth = targetWidth;
        return;
    }
    const auto finiteOr = [](float v, float fallback) { return std::isfinite(v) ? v : fallback; };
    smoothedGain = finiteOr(gain, finiteOr(targetGain, 0.0f));
    smoothedWidth = finiteOr(width, finiteOr(targetWidth, 1.0f));
    // A smoother that is still a number keeps moving as it was; one that is
    // not starts again at rest where its value now stands.
    if (!std::isfinite(gain))
        gainSmoother = smoothing::restingOn(smoothedGain);
    if (!std::isfinite(width))
        widthSmoother = smoothing::restingOn(smoothedWidth);
    // A side that met a NaN keeps its last input if that is a number, and
    // everything else starts from zero: as the one-step blocker would from
    // its last input and a zero output.
    auto next = m;
    for (int side = 0; side < 2; ++side)
    {
        auto finite = true;
        for (const auto* group : {next.last(side), next.steps(side), next.outputs(side)})
            for (int i = 0; i < 4; ++i)
                finite = finite && std::isfinite(group[i]);
        if (finite)
            continue;
        const auto input = finiteOr(next.last(side)[3], 0.0f);
        for (auto* group : {next.last(side), next.steps(side), next.outputs(side)})
            std::fill(group, group + 4, 0.0f);
        next.last(side)[3] = input;
    }
    blocker = next;
    atRest = false;
}

void OutputStage::advance(const OutputSettings& s, int numSamples) noexcept
{
    auto gain = smoothedGain;
    auto width = smoothedWidth;
    smoothing::retarget(gainSmoother, gain, s.gain, powers);
    smoothing::retarget(widthSmoother, width, s.width, powers);
    // Their values need no samples worked out until they may stop.
    for (int done = 0; done < numSamples && (gainSmoother.moving || widthSmoother.moving);)
    {
        const auto count = std::min(numSamples - done, spanLength);
        smoothing::step<stop>(gainSmoother, gain, powers, count, nullptr, 0);
        smoothing::step<stop>(widthSmoother, width, powers, count, nullptr, 0);
        done += count;
    }
    smoothedGain = gain;
    smoothedWidth = width;
    atRest = false;
}

} // namespace quorvel::fx
