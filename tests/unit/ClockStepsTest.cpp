#include "engine/ClockSteps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace quorvel
{
namespace
{
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The clock as the engine steps it one sample at a time.
std::vector<double> oneAtATime(double start, double step, int count)
{
    std::vector<double> values;
    for (int i = 0; i < count; ++i)
        values.push_back(start += step);
    return values;
}

// Every wanted value (all of them, or every third from the second) and the
// last one returned, bit for bit; the first that differs.
::testing::AssertionResult givesTheSums(double start, double step, int count)
{
    const auto expected = oneAtATime(start, step, count);
    const auto expectedLast = count > 0 ? expected.back() : start;
    for (const uint64_t wanted : {~uint64_t{0}, uint64_t{0x2492492492492492}})
    {
        std::vector<double> out((size_t) count, -1.0);
        const auto last = stepClock(start, step, count, out.data(), wanted);
        for (int i = 0; i < count; ++i)
            if (((wanted >> i) & 1u) != 0 && !sameBits(out[(size_t) i], expected[(size_t) i]))
                return ::testing::AssertionFailure()
                       << "value " << i << " is " << out[(size_t) i] << ", expected " << expected[(size_t) i];
        if (!sameBits(last, expectedLast))
            return ::testing::AssertionFailure() << "the last is " << last << ", expected " << expectedLast;
    }
    if (const auto last = stepClock(start, step, count, nullptr, 0); !sameBits(last, expectedLast))
        return ::testing::AssertionFailure() << "the last alone is " << last << ", expected " << expectedLast;
    return ::testing::AssertionSuccess();
}

constexpr double ulpOfOne = std::numeric_limits<double>::epsilon(); // the float step of 1 .. 2
} // namespace

TEST(ClockSteps, GiveTheSumsOfOneStepAtATime)
{
    const auto beatStep = 145.0 / (60.0 * 48000.0), lfoStep = 2.0 / 48000.0;
    const auto inf = std::numeric_limits<double>::infinity(), big = std::numeric_limits<double>::max();
    const struct
    {
        const char* name;
        double start, step;
        int count;
    } cases[]{
        {"a beat position at 145 BPM", 10.3, beatStep, 64},
        {"a beat position across a power of two", 16.0 - 20.0 * beatStep, beatStep, 64},
        {"a 2 Hz phase", 0.37, lfoStep, 64},
        {"a phase just after its wrap, through several binades", 1.0e-6, lfoStep, 64},
        {"a phase up to its last step below 1", 1.0 - 65.0 * lfoStep, lfoStep, 64},
        {"a standing clock", 0.25, 0.0, 64},
        {"a step below half the float step", 1.5, 0.3 * ulpOfOne, 64},
        {"a tie on an odd step, from an odd value", 1.0 + 3.0 * ulpOfOne, 1.5 * ulpOfOne, 40},
        {"a tie on an odd step, from an even value", 1.0 + 4.0 * ulpOfOne, 1.5 * ulpOfOne, 40},
        {"a tie on an even step, from an odd value", 1.0 + 3.0 * ulpOfOne, 2.5 * ulpOfOne, 40},
        {"a tie on an even step, from an even value", 1.0 + 4.0 * ulpOfOne, 2.5 * ulpOfOne, 40},
        {"a tie on half the float step", 1.0 + ulpOfOne, 0.5 * ulpOfOne, 40},
        // The first step lands from below the binade on an odd value, and
        // every later one ties: the increment differs from the first to the second.
        {"a tie on an odd step past a power of two", 2.0 - ulpOfOne, 3.0 * ulpOfOne, 40},
        {"a tie on an even step past a power of two", 2.0 - 3.0 * ulpOfOne, 5.0 * ulpOfOne, 40},
        {"a phase's tie past a half", 0.5 - 0.25 * ulpOfOne, 0.75 * ulpOfOne, 64},
        {"from zero", 0.0, lfoStep, 64},
        {"from below zero", -1.0e-4, lfoStep, 64},
        {"below zero throughout", -3.0, beatStep, 64},
        {"a step back", 0.5, -lfoStep, 64},
        {"three steps", 0.6, lfoStep, 3},
        {"two steps", 0.6, lfoStep, 2},
        {"one step", 0.6, lfoStep, 1},
        {"no steps", 0.6, lfoStep, 0},
        {"up to the largest double", big * 0.5, big * 0.125, 8},
        {"an infinite step", 0.5, inf, 8},
        {"a step that is not a number", 0.5, std::nan(""), 8},
        {"from infinity", inf, lfoStep, 8},
        {"among the subnormals", 4.0 * std::numeric_limits<double>::denorm_min(),
         3.0 * std::numeric_limits<double>::denorm_min(), 16},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(givesTheSums(c.start, c.step, c.count)) << c.name;

    // Phases and rates as the LFOs and the tempo give them, and steps of a
    // whole number and a half of the float step, where every addition ties.
    std::mt19937_64 random{7};
    std::uniform_real_distribution<double> unit{0.0, 1.0};
    for (int k = 0; k < 3000; ++k)
    {
        const auto start = k % 3 == 0 ? unit(random) * 64.0 : unit(random);
        const auto binadeStep = std::ldexp(1.0, std::ilogb(start == 0.0 ? 1.0 : start) - 52);
        const auto step = k % 2 == 0 ? std::exp(-4.0 - 10.0 * unit(random))
                                     : binadeStep * ((double) (random() % 9) + 0.5 * (double) (random() % 2));
        const auto count = 1 + (int) (random() % 64);
        EXPECT_TRUE(givesTheSums(start, step, count)) << "from " << start << " by " << step << ", " << count;
    }
}

} // namespace quorvel
