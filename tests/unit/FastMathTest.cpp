#include "dsp/FastMath.h"
#include "engine/Filters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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
        // tanh4 overwrites its inputs, so the check below computes each argument again with the
        // same expression.
        fast::tanh4(lanes);
        for (int j = 0; j < 4; ++j)
            ASSERT_EQ(lanes[j], fast::tanh((float) (i + j) * 1.0e-4f)) << (i + j);
    }
}
} // namespace quorvel

namespace quorvel
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// The coefficients from the library's exp2f, the clamp and tan, with h both
// as a float division of the float g and worked out in double.
struct Library
{
    float g, h, exactH;
};
Library libraryCoefficients(float cutoff, float octaves, float k, double sr)
{
    const auto fc = std::clamp(cutoff * std::exp2(octaves), 25.0f, (float) (0.4 * sr));
    const auto exact = std::tan(pi * (double) fc / sr);
    const auto g = (float) exact;
    return {g, 1.0f / (1.0f + g * (g + k)), (float) (1.0 / (1.0 + exact * (exact + (double) k)))};
}

int floatSteps(float a, float b)
{
    int steps = 0;
    const auto high = std::max(a, b);
    for (auto x = std::min(a, b); x < high && steps < 100; x = std::nextafter(x, high))
        ++steps;
    return steps;
}
} // namespace

TEST(FastMath, FilterCurvesStayWithinTheirRelativeBounds)
{
    const struct
    {
        const char* name;
        double (*fast)(double);
        double (*exact)(double);
        double from, to, bound;
    } cases[]{
        // Octaves far past any the parameters reach; the clamp at ±126 is exact.
        {"exp2Float", [](double y) { return fast::exp2Float((float) y); },
         [](double y) { return std::exp2((double) (float) y); }, -126.0, 126.0, 1e-10},
        // π · 25 Hz at 192 kHz up to π · 0.4 of any rate.
        {"tanFraction",
         [](double t)
         {
             const auto f = fast::tanFraction(t);
             return f.num / f.den;
         },
         [](double t) { return std::tan(t); }, pi * 25.0 / 192000.0, 0.4 * pi, 3.5e-10},
    };
    for (const auto& c : cases)
    {
        double worst = 0.0;
        constexpr int steps = 400000;
        for (int i = 0; i <= steps; ++i)
        {
            const auto x = c.from + (c.to - c.from) * i / steps;
            worst = std::max(worst, std::abs(c.fast(x) / c.exact(x) - 1.0));
        }
        EXPECT_LT(worst, c.bound) << c.name;
    }
    EXPECT_EQ((float) fast::exp2Float(0.0f), 1.0f);
    EXPECT_EQ((float) fast::exp2Float(3.0f), 8.0f);
    EXPECT_EQ(fast::tanFraction(0.0).num, 0.0);
}

TEST(Filters, CoefficientsStayWithinAFloatStepOfTheLibrarys)
{
    // Every rate, cutoffs from below the floor to past the ceiling, the
    // envelope's reach both ways and the resonance's whole range, against
    // the library's float steps.
    int worstG = 0, worstH = 0, worstLibraryH = 0;
    for (const double sr : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0})
        for (const float resonance : {0.0f, 0.5f, 0.95f})
            for (float cutoff = 20.0f; cutoff <= 20000.0f; cutoff *= 1.0137f)
                for (float envelope = -1.0f; envelope <= 1.0f; envelope += 0.0913f)
                {
                    Voice v;
                    EngineSettings s;
                    s.filterEnv = 5.0f;
                    s.resonance = resonance;
                    updateFilterCoefficients(v, s, cutoff, envelope, 0.0f, sr);
                    const auto library = libraryCoefficients(cutoff, envelope * 5.0f, resonanceDamping(resonance), sr);
                    worstG = std::max(worstG, floatSteps(v.g, library.g));
                    worstH = std::max(worstH, floatSteps(v.h, library.exactH));
                    worstLibraryH = std::max(worstLibraryH, floatSteps(v.h, library.h));
                }
    EXPECT_LE(worstG, 1);
    // h from the float g carries that division's own roundings: within a step
    // of the exact value, and no further from the float division than it is.
    EXPECT_LE(worstH, 1);
    EXPECT_LE(worstLibraryH, 3);
}

TEST(Filters, NonFiniteAndExtremeCutoffsLandOnTheRangesEnds)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();
    constexpr double sr = 44100.0;
    const struct
    {
        float cutoff, envelope;
        double expectedHz;
    } cases[]{
        {nan, 0.0f, 25.0},          {1000.0f, nan, 25.0},    {inf, 0.0f, 0.4 * sr},    {-inf, 0.0f, 25.0},
        {1000.0f, inf, 0.4 * sr},   {1000.0f, -inf, 25.0},   {0.0f, 1e30f, 25.0},      {-5.0f, 0.0f, 25.0},
        {1000.0f, 30.0f, 0.4 * sr}, {1000.0f, -30.0f, 25.0}, {1e30f, 1e30f, 0.4 * sr},
    };
    for (const auto& c : cases)
    {
        Voice v;
        EngineSettings s;
        s.filterEnv = 5.0f;
        updateFilterCoefficients(v, s, c.cutoff, c.envelope, 0.0f, sr);
        const auto g = std::tan(pi * c.expectedHz / sr);
        EXPECT_NEAR(v.g, g, 1e-6 * g) << c.cutoff << " " << c.envelope;
        EXPECT_TRUE(std::isfinite(v.h) && v.h > 0.0f && v.h <= 1.0f) << c.cutoff << " " << c.envelope;
    }
}
} // namespace quorvel
