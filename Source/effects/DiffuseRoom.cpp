/*
 * Runs four delay lines that feed one another and adds their damped taps to the signal, through
 * diffuseSpan or a plain loop depending on the build. Both builds share the damping snap and the
 * loud mark, which count turns into quiet time. prepare has to come before process or advance, as
 * neither checks for empty lines.
 */
#include "DiffuseRoom.h"

#include "../dsp/DiffuseLanes.h"

namespace quorvel::fx
{
void DiffuseRoom::setSampleRate(double sr) noexcept
{
    sampleRate = sr;
    // NaN equals no size, so the next process works the delays out at the new rate even if the
    // setting has not moved.
    size = std::numeric_limits<float>::quiet_NaN();
}

void DiffuseRoom::prepare(double sr) noexcept
{
    setSampleRate(sr);
    for (int i = 0; i < 4; ++i)
        line[i].assign(samplesOf((0.039 + 0.013 * i) * 2.0, sr) + 4, 0.0f);
    reset();
}

void DiffuseRoom::reset() noexcept
{
    std::size_t longest = 0;
    for (auto& l : line)
    {
        clearLine(l);
        longest = std::max(longest, l.size());
    }
    std::fill(std::begin(index), std::end(index), std::size_t{0});
    std::fill(std::begin(damp), std::end(damp), 0.0f);
    quiet.clear(longest);
}

void DiffuseRoom::advance(const RoomSettings&, int numSamples) noexcept
{
    for (int i = 0; i < 4; ++i)
        skipIndex(index[i], numSamples, line[i].size());
    quiet.count(numSamples);
}

void DiffuseRoom::process(const RoomSettings& s, const StereoSpan& span) noexcept
{
    const auto keep = 1.0f - s.damp;
    const auto decay = s.decay;
    const auto amount = s.send;
    if (s.size != size)
    {
        size = s.size;
        for (int i = 0; i < 4; ++i)
            delay[i] = (0.039 + 0.013 * i) * sampleRate * (double) s.size;
    }
    const auto snapDamp = [this]
    {
        for (auto& d : damp)
            d = lanes::snapped(d);
    };
#if QUORVEL_FAST_SSE2
    float* lines[4];
    std::size_t lengths[4];
    double delays[4];
    for (int i = 0; i < 4; ++i)
    {
        lines[i] = line[i].data();
        lengths[i] = line[i].size();
        // The delay as fractionalRead holds it inside the line.
        const auto longest = (double) (lengths[i] - 1);
        // A NaN delay fails the first test and becomes 0.
        delays[i] = delay[i] > 0.0 ? (delay[i] < longest ? delay[i] : longest) : 0.0;
    }
    runBetweenSnaps(
        span.snapClock, span.length, span.length,
        [&](int start, int count)
        {
            lanes::diffuseSpan(lines, lengths, delays, index, damp, keep, decay, amount, span.left, span.right, start,
                               count, quiet.loudMark);
        },
        snapDamp);
#else
    const auto run = [&](int start, int count)
    {
        for (int n = start; n < start + count; ++n)
        {
            // Four lines through a sign-inverted Householder mix.
            float tap[4];
            for (int i = 0; i < 4; ++i)
            {
                const auto read = lanes::fractionalRead(line[i].data(), line[i].size(), index[i], delay[i]);
                damp[i] += (read - damp[i]) * keep;
                tap[i] = damp[i];
            }
            // Half the sum less each tap keeps the energy: taps 1, 0, 0, 0 become -0.5, 0.5, 0.5,
            // 0.5 before the decay.
            const auto sum = 0.5f * (tap[0] + tap[1] + tap[2] + tap[3]);
            const float input[4]{span.left[n], span.right[n], span.left[n], span.right[n]};
            float w[4];
            for (int i = 0; i < 4; ++i)
                w[i] = (sum - tap[i]) * decay + 0.5f * input[i];
            fast::tanh4(w);
            for (int i = 0; i < 4; ++i)
            {
                const auto write = lanes::snapped(w[i]);
                line[i][index[i]] = write;
                // Counted from the start of the span, not of the run: a last mark at 60 in a
                // 64-sample call leaves 3 quiet samples.
                if (write != 0.0f)
                    quiet.loudMark = n;
                if (++index[i] == line[i].size())
                    index[i] = 0;
            }
            span.left[n] += (tap[0] + tap[2]) * amount * 0.7f;
            span.right[n] += (tap[1] + tap[3]) * amount * 0.7f;
        }
    };
    // Each sample is read and written in turn, so only the snaps need to cut the runs.
    runBetweenSnaps(span.snapClock, span.length, span.length, run, snapDamp);
#endif
    quiet.count(span.length);
}
} // namespace quorvel::fx
