#include "dsp/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvel
{
namespace
{
template <typename Fast, typename Exact> double worstError(Fast fast, Exact exact, double from, double to, int steps)
{
    double worst = 0.0;
    for (int i = 0; i <= steps; ++i)
    {
        const auto x = from + (to - from) * i / steps;
        worst = std::max(worst, std::abs((double) fast(x) - (double) exact(x)));
    }
    return worst;
}
} // namespace

TEST(FastMath, StaysWithinAMillionthOfTheLibrary)
{
    const double pi = 3.14159265358979323846;
    // Phases as the oscillators and LFOs pass them, FM offsets included.
    EXPECT_LT(worstError(
                  fast::sinCycles, [&](double p) { return std::sin(2.0 * pi * p); }, -3.0, 3.0, 600001),
              1e-6);
    // The oscillators' float sine, over the phases they keep.
    EXPECT_LT(worstError(
                  fast::sinPhase, [&](double p) { return std::sin(2.0 * pi * p); }, 0.0, 1.0, 1000003),
              3e-7);
    EXPECT_LT(worstError([](double x) { return fast::tanh((float) x); }, [](double x) { return std::tanh(x); }, -40.0,
                         40.0, 800001),
              1e-6);
    // The phaser's corner stays below 1.2 kHz; the sweep covers any rate from 8 kHz up.
    EXPECT_LT(worstError(
                  fast::tanPi, [&](double x) { return std::tan(pi * x); }, -0.15, 0.15, 300001),
              1e-6);
    EXPECT_LT(worstError([](double x) { return fast::fold((float) x); },
                         [&](double x) { return std::asin(std::sin(pi * x / 2.0)) * 2.0 / pi; }, -30.0, 30.0, 600001),
              1e-6);
    for (const double y : {-20.0, -1.5, 0.0, 0.25, 1.0, 7.7, 30.0})
        EXPECT_NEAR(fast::exp2(y) / std::exp2(y), 1.0, 1e-8) << y;
}

TEST(FastMath, KeepsTheShapesEndpoints)
{
    EXPECT_EQ(fast::tanh(0.0f), 0.0f);
    EXPECT_NEAR(fast::tanh(50.0f), 1.0f, 1e-6f);
    EXPECT_NEAR(fast::tanh(-50.0f), -1.0f, 1e-6f);
    for (float x = -20.0f; x <= 20.0f; x += 0.001f)
        ASSERT_LE(std::abs(fast::tanh(x)), 1.0f) << x; // a saturator never overshoots
    EXPECT_EQ(fast::sinCycles(0.0), 0.0);
    EXPECT_NEAR(fast::sinCycles(0.25), 1.0, 1e-7);
    for (const double p : {0.0, 0.5, 1.0 - 1e-12})
        EXPECT_EQ(std::abs(fast::sinPhase(p)), 0.0f) << p;
    EXPECT_NEAR(fast::sinPhase(0.25), 1.0f, 1e-7f);
    EXPECT_NEAR(fast::sinPhase(0.75), -1.0f, 1e-7f);
    EXPECT_LE(std::abs(fast::sinPhase(0.2500001)), 1.0f);
    EXPECT_EQ(fast::fold(1.0f), 1.0f);
    EXPECT_EQ(fast::fold(-1.0f), -1.0f);
}

} // namespace quorvel

namespace quorvel
{
TEST(FastMath, FourWideTanhMatchesTheSingleOneExactly)
{
    float lanes[4];
    for (int i = -200000; i < 200000; i += 4)
    {
        for (int j = 0; j < 4; ++j)
            lanes[j] = (float) (i + j) * 1.0e-4f;
        fast::tanh4(lanes);
        for (int j = 0; j < 4; ++j)
            ASSERT_EQ(lanes[j], fast::tanh((float) (i + j) * 1.0e-4f)) << (i + j);
    }
}
} // namespace quorvel
