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
    smoothingCoefficient = smoothing;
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
    atRest = false;
}

void OutputStage::process(const OutputSettings& s, const StereoSpan& span) noexcept
{
    const auto targetGain = s.gain;
    const auto targetWidth = s.width;
    const auto smoothing = smoothingCoefficient;
    auto gain = smoothedGain;
    auto width = smoothedWidth;
    auto m = blocker;
    const auto dc = dcPowers;
    const auto restedBefore = atRest && sameBits(targetGain, restGain) && sameBits(targetWidth, restWidth);
    if (restsFor(s, span))
    {
        passAtRest(s, span);
        return;
    }
    auto rested = restedBefore;
    const auto run = [&](int start, int count)
    {
        auto* l = span.left + start;
        auto* r = span.right + start;
        float gains[spanLength], widths[spanLength];
        // A smoother whose next step gives back its own value has come to rest:
        // every later step gives the same, so the run needs no steps at all.
        const auto gainRests = restedBefore || sameBits(gain + (targetGain - gain) * smoothing, gain);
        const auto widthRests = restedBefore || sameBits(lanes::chaseWidth(width, targetWidth, smoothing), width);
        rested = gainRests && widthRests;
        // Output gain with soft saturation (+9 dB into tanh), width, the DC
        // blocker and the limit.
        const auto pass = [&](auto& source)
        {
            if (widthRests && width == 1.0f)
                lanes::outputPass<lanes::WidthIs::one>(l, r, source, drive, widths, width, dc, m, count);
            else if (widthRests)
                lanes::outputPass<lanes::WidthIs::fixed>(l, r, source, drive, widths, width, dc, m, count);
            else
                lanes::outputPass<lanes::WidthIs::moving>(l, r, source, drive, widths, width, dc, m, count);
        };
        if (rested)
        {
            lanes::OneGain fixed{gain};
            pass(fixed);
        }
        else if (widthRests)
        {
            // A width at rest stays where it is: only the gain steps. Its
            // recursion is the call's longest chain, so each piece's gains are
            // stepped while the piece before goes through the pass: pieces of
            // 16, the last taking the rest (the pass gives the same for any cut).
            const auto chase = [&](int from, int to)
            {
                for (int k = from; k < to; ++k)
                    gains[k] = gain += (targetGain - gain) * smoothing;
            };
            const auto pieceEnd = [count](int from) { return count - from >= 32 ? from + 16 : count; };
            auto from = 0, to = pieceEnd(0);
            chase(0, to);
            while (from < count)
            {
                const auto next = pieceEnd(to);
                chase(to, next);
                lanes::GainArray stepped{gains + from};
                const auto n = to - from;
                if (width == 1.0f)
                    lanes::outputPass<lanes::WidthIs::one>(l + from, r + from, stepped, drive, widths, width, dc, m, n);
                else
                    lanes::outputPass<lanes::WidthIs::fixed>(l + from, r + from, stepped, drive, widths, width, dc, m,
                                                             n);
                from = to;
                to = next;
            }
        }
        else
        {
            for (int k = 0; k < count; ++k)
            {
                gain += (targetGain - gain) * smoothing;
                width = lanes::chaseWidth(width, targetWidth, smoothing);
                gains[k] = gain;
                widths[k] = width;
            }
            lanes::GainArray stepped{gains};
            pass(stepped);
        }
    };
    runBetweenSnaps(span.snapClock, span.length, spanLength, run, [&] { snapOutputs(m); });
    keepState(gain, width, m, rested, targetGain, targetWidth);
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
    // At rest on the targets a step gives them back, so no step is needed.
    if (smoothedGain == s.gain && smoothedWidth == s.width)
        return;
    auto gain = smoothedGain;
    auto width = smoothedWidth;
    for (int n = 0; n < numSamples; ++n)
    {
        const auto before = gain, widthBefore = width;
        gain += (s.gain - gain) * smoothingCoefficient;
        width = lanes::chaseWidth(width, s.width, smoothingCoefficient);
        // A step that moves neither has reached where every later step stays.
        if (gain == before && width == widthBefore)
            break;
    }
    smoothedGain = gain;
    smoothedWidth = width;
    atRest = false;
}

} // namespace quorvel::fx
