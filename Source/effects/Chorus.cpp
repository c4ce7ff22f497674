#include "Chorus.h"

#include "../dsp/ChorusLanes.h"
#include "../dsp/PhaseSteps.h"

namespace quorvel::fx
{
void Chorus::setSampleRate(double sr) noexcept
{
    sampleRate = sr;
    rateHz = std::numeric_limits<float>::quiet_NaN();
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
    clock = 0.0;
    quiet.clear(line[0].size());
}

void Chorus::updateIncrement(const ChorusSettings& s) noexcept
{
    if (s.rateHz != rateHz)
    {
        rateHz = s.rateHz;
        increment = (double) s.rateHz / sampleRate;
    }
}

void Chorus::advance(const ChorusSettings& s, int numSamples) noexcept
{
    updateIncrement(s);
    stepPhases(clock, increment, nullptr, numSamples);
    skipIndex(index, numSamples, line[0].size());
    quiet.count(numSamples);
}

void Chorus::process(const ChorusSettings& s, const StereoSpan& span) noexcept
{
    if (!ready())
        return;
    updateIncrement(s);

    auto* lineL = line[0].data();
    auto* lineR = line[1].data();
    const auto length = line[0].size();
    const auto depth = (double) s.depth * 0.004;
    const auto amount = s.send;
    const auto numSamples = span.length;
    auto at = index;
    auto phase = clock;
    // A zero send adds nothing, so the taps need not be read, and the clock
    // can step the whole call at once.
    const auto send = amount > 0.0f;
    if (!send)
        stepPhases(phase, increment, nullptr, numSamples);
    // Runs that stop at the line's end, so a run's writes are side by side.
    for (int start = 0; start < numSamples;)
    {
        const auto count =
            (int) std::min<std::size_t>({(std::size_t) spanLength, (std::size_t)(numSamples - start), length - at});
        auto* l = span.left + start;
        auto* r = span.right + start;
        const auto loud = lanes::lastNonZero(l, r, count);
        if (loud >= 0)
            quiet.loudMark = start + loud;
        if (send)
        {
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
        }
        else
        {
            std::copy(l, l + count, lineL + at);
            std::copy(r, r + count, lineR + at);
        }
        at += (std::size_t) count;
        if (at == length)
            at = 0;
        start += count;
    }
    index = at;
    clock = phase;
    quiet.count(numSamples);
}
} // namespace quorvel::fx
