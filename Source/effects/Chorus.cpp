#include "Chorus.h"

#include "../dsp/ChorusLanes.h"
#include "../dsp/PhaseSteps.h"

namespace quorvel::fx
{
void Chorus::setSampleRate(double sr) noexcept
{
    clock.forgetRate();
    sampleRate = sr;
}

void Chorus::prepare(double sr) noexcept
{
    setSampleRate(sr);
    for (auto& l : line)
        l.assign(samplesOf(0.05, sr) + 4, 0.0f);
    reset();
}

void Chorus::reset() noexcept
{
    for (auto& l : line)
        clearLine(l);
    index = 0;
    clock.restart();
    quiet.clear(line[0].size());
}

void Chorus::advance(const ChorusSettings& s, int numSamples) noexcept
{
    clock.setRate(s.rateHz, sampleRate);
    clock.skip(numSamples);
    skipIndex(index, numSamples, line[0].size());
    quiet.count(numSamples);
}

void Chorus::process(const ChorusSettings& s, const StereoSpan& span) noexcept
{
    if (!ready())
        return;
    clock.setRate(s.rateHz, sampleRate);
    auto* lineL = line[0].data();
    auto* lineR = line[1].data();
    const auto length = line[0].size();
    const auto numSamples = span.length;
    const auto loud = lanes::lastNonZero(span.left, span.right, numSamples);
    if (loud >= 0)
        quiet.loudMark = loud;
    auto at = index;
    // A zero send adds nothing, so the taps need not be read, and the clock
    // can take the whole call's steps whenever it is next read: the lines
    // only record, in as few copies as their end allows.
    if (!(s.send > 0.0f))
    {
        clock.skip(numSamples);
        for (int start = 0; start < numSamples;)
        {
            const auto count = (int) std::min((std::size_t)(numSamples - start), length - at);
            lanes::copyPair(span.left + start, span.right + start, lineL + at, lineR + at, count);
            at += (std::size_t) count;
            if (at == length)
                at = 0;
            start += count;
        }
        index = at;
        quiet.count(numSamples);
        return;
    }
    clock.settle();
    const auto increment = clock.increment;
    const auto depth = (double) s.depth * 0.004;
    const auto amount = s.send;
    auto phase = clock.phase;
    // Runs that stop at the line's end, so a run's writes are side by side.
    for (int start = 0; start < numSamples;)
    {
        const auto count = (int) std::min((std::size_t) std::min(spanLength, numSamples - start), length - at);
        auto* l = span.left + start;
        auto* r = span.right + start;
        double phases[spanLength];
        stepPhases(phase, increment, phases, count);
        lanes::ChorusTap taps[spanLength];
#if QUORVEL_WIDE_LANES
        if (lanes::wide)
            lanes::chorusTapsWide(phases, depth, sampleRate, length, at, taps, count);
        else
#endif
            lanes::chorusTaps(phases, depth, sampleRate, length, at, taps, count);
        // Each sample is written before its taps are read, as one sample at a time.
        for (int k = 0; k < count; ++k)
        {
            lineL[at + (std::size_t) k] = l[k];
            lineR[at + (std::size_t) k] = r[k];
            const auto& t = taps[k];
            const auto tapR = lineR[t.right] + t.fractionRight * (lineR[t.nextRight] - lineR[t.right]);
            const auto tapL = lineL[t.left] + t.fractionLeft * (lineL[t.nextLeft] - lineL[t.left]);
            l[k] += tapL * amount;
            r[k] += tapR * amount;
        }
        at += (std::size_t) count;
        if (at == length)
            at = 0;
        start += count;
    }
    index = at;
    clock.phase = phase;
    quiet.count(numSamples);
}
} // namespace quorvel::fx
