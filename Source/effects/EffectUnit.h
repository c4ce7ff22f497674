#pragma once

// What every effect unit shares: the span it runs over, how it knows its
// delay lines hold nothing but zeros, and the clock its recursive memories are
// snapped to zero on.
//
// A unit has prepare(sampleRate) (lines sized, then cleared), reset (cleared
// again, nothing allocated), process(settings, span), isQuiet(settings) (silent
// input would leave its output and state at zero) and advance(settings, n):
// what n samples of silent input do to a quiet unit, which is only moving its
// clocks, indices and smoothers. The rack uses the last two to let a unit sleep.

#include "../dsp/SpanLanes.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

namespace quorvel::fx
{
using lanes::silenceFloor;
using lanes::spanLength;

// The two sides of a block, and where the snap clock stood at its start.
struct StereoSpan
{
    float* left;
    float* right;
    int length;
    int snapClock;
};

// One group of lines: samples since a non-zero value was last written into
// any of them, up to the longest line, where they hold nothing but zeros.
struct LineQuiet
{
    std::size_t samples = 0;
    std::size_t length = 0;
    // Within one process call: the last sample with a non-zero write, or -1.
    int loudMark = -1;

    bool cleared() const noexcept { return samples >= length; }
    // Freshly zeroed lines of this length.
    void clear(std::size_t lineLength) noexcept { *this = {lineLength, lineLength, -1}; }
    // After a call of numSamples: samples since the last loud write, as if
    // counted one sample at a time.
    void count(int numSamples) noexcept
    {
        samples = loudMark >= 0 ? (std::size_t)(numSamples - 1 - loudMark) : samples + (std::size_t) numSamples;
        samples = std::min(samples, length);
        loudMark = -1;
    }
};

// Recursive memories are snapped only every spanLength samples, on a clock that
// runs across calls: a test on every step would lengthen each recursion's
// critical path, and a clock of its own keeps the output the same for any block
// size. Runs `run(start, count)` over pieces no longer than `longestRun` that
// end on those instants, and `snap()` at each.
template <typename Run, typename Snap>
void runBetweenSnaps(int clock, int numSamples, int longestRun, Run&& run, Snap&& snap) noexcept
{
    auto untilSnap = spanLength - clock;
    for (int start = 0; start < numSamples;)
    {
        const auto count = std::min({longestRun, numSamples - start, untilSnap});
        run(start, count);
        start += count;
        untilSnap -= count;
        if (untilSnap == 0)
        {
            snap();
            untilSnap = spanLength;
        }
    }
}

inline std::size_t samplesOf(double seconds, double sampleRate) noexcept { return (std::size_t)(seconds * sampleRate); }

inline void skipIndex(std::size_t& index, int numSamples, std::size_t length) noexcept
{
    index = (index + (std::size_t) numSamples) % length;
}

inline void clearLine(std::vector<float>& line) noexcept { std::fill(line.begin(), line.end(), 0.0f); }
} // namespace quorvel::fx
