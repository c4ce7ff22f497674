#include "engine/Filters.h"
#include "engine/Oscillators.h"
#include "support/EngineProbe.h"
#include "support/Spectrum.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvel
{
namespace
{
constexpr double sr = 48000.0;

// A sine through one voice's filter section; returns the steady-state gain in dB.
double gainDb(int filterSelect, float cutoff, double hz, float resonance = 0.0f, int filterMode = 0)
{
    EngineSettings s;
    s.filterSelect = choiceAt<FilterType>(filterSelect);
    s.filterMode = choiceAt<LegacyFilter>(filterMode);
    s.resonance = resonance;
    s.filterEnv = 0.0f;
    s.drive = 0.0f;
    s.driveMode = DriveShape::Hard; // "Hard" passes small signals unchanged
    test::VoiceFilterProbe voice(s, cutoff, sr);
    std::vector<float> in;
    for (int i = 0; i < 24000; ++i)
        in.push_back(0.1f * (float) std::sin(twoPi * hz * i / sr));
    const auto out = voice.run(in);
    return test::decibels(test::toneLevel(out, hz, sr, 12000) / 0.1);
}
} // namespace

TEST(Filters, TwentyFourDecibelModesFallTwiceAsSteeply)
{
    // Two octaves past the corner: about -24 dB for one stage, -48 dB for two.
    const struct
    {
        int select12, select24;
        float cutoff;
        double hz;
    } cases[]{
        {1, 2, 1000.0f, 4000.0}, // low-pass above the corner
        {3, 4, 1000.0f, 250.0},  // high-pass below it ("HP 24" removes a low fundamental twice as steeply)
    };
    for (const auto& c : cases)
    {
        const auto one = gainDb(c.select12, c.cutoff, c.hz);
        const auto two = gainDb(c.select24, c.cutoff, c.hz);
        EXPECT_NEAR(one, -24.0, 2.5) << c.select12;
        EXPECT_NEAR(two, 2.0 * one, 2.5) << c.select24;
    }
    // Pass bands stay near unity, and band-pass peaks at its corner.
    EXPECT_NEAR(gainDb(1, 4000.0f, 200.0), 0.0, 0.3);
    EXPECT_NEAR(gainDb(3, 200.0f, 4000.0), 0.0, 0.3);
    EXPECT_NEAR(gainDb(5, 1000.0f, 1000.0), -6.02, 0.2); // 1/k at the corner
    EXPECT_LT(gainDb(5, 1000.0f, 4000.0), -12.0);
}

TEST(Filters, LegacyModesAndResonanceClamp)
{
    // Legacy "LP 12" equals the selectable "LP 12"; "Bandpass" is the band output.
    EXPECT_NEAR(gainDb(0, 1000.0f, 4000.0, 0.0f, 0), gainDb(1, 1000.0f, 4000.0), 1e-6);
    EXPECT_NEAR(gainDb(0, 1000.0f, 1000.0, 0.0f, 2), gainDb(5, 1000.0f, 1000.0), 1e-6);
    // "Acid 24" falls at 24 dB per octave like "LP 24" for small signals.
    EXPECT_NEAR(gainDb(0, 1000.0f, 4000.0, 0.0f, 1), gainDb(2, 1000.0f, 4000.0), 1.0);
    // Resonance rings at the corner but is clamped at 0.95; it never self-oscillates.
    const auto peak = gainDb(1, 1000.0f, 1000.0, 0.95f);
    EXPECT_NEAR(peak, test::decibels(1.0 / (2.0 - 1.85 * 0.95)), 0.3); // 1/k with k = 0.2425
    EXPECT_NEAR(gainDb(1, 1000.0f, 1000.0, 1.0f), peak, 1e-9);
}

TEST(Filters, CutoffStaysBetween25HzAndPointFourOfTheRate)
{
    const struct
    {
        float cutoff, envelope, filterEnv, filterMod;
        double expectedHz;
    } cases[]{
        {25.0f, 1.0f, -5.0f, -1.0f, 25.0},
        {18000.0f, 1.0f, 5.0f, 1.0f, 0.4 * sr},
        {1000.0f, 1.0f, 2.0f, 0.0f, 4000.0},        // envelope depth in octaves
        {1000.0f, 0.0f, 2.0f, 1.0f / 3.0f, 2000.0}, // a full route is three octaves
    };
    for (const auto& c : cases)
    {
        Voice v;
        EngineSettings s;
        s.filterEnv = c.filterEnv;
        updateFilterCoefficients(v, s, c.cutoff, c.envelope, c.filterMod, sr);
        EXPECT_NEAR(v.g, std::tan(M_PI * c.expectedHz / sr), 1e-4 * v.g) << c.cutoff;
    }
}

TEST(Filters, AccentAndToneOpenTheCutoff)
{
    Voice v;
    v.accent = 1.0f;
    EngineSettings s;
    s.filterEnv = 0.0f;
    s.accent = 0.5f;
    s.macroTone = 0.4f; // one octave
    updateFilterCoefficients(v, s, 500.0f, 0.0f, 0.0f, sr);
    EXPECT_NEAR(v.g, std::tan(M_PI * 2000.0 / sr), 1e-5);
}

TEST(Filters, DriveShapesStayWithinFullScale)
{
    const struct
    {
        int mode;
        float in, drive, expected;
    } cases[]{
        {0, 0.5f, 0.0f, std::tanh(0.5f)},
        {0, 0.5f, 1.0f, std::tanh(3.0f)},
        {1, 0.5f, 0.0f, 0.5f},
        {1, 0.5f, 1.0f, 1.0f},
        {1, -3.0f, 0.0f, -1.0f},
        {2, 0.5f, 0.0f, 0.5f},
        {2, 1.5f, 0.0f, 0.5f},
        {2, 3.0f, 0.0f, -1.0f},
        {2, 0.5f, 0.6f, 0.0f},
        {7, 0.5f, 0.0f, std::tanh(0.5f)}, // unknown shapes fall back to "Soft"
    };
    for (const auto& c : cases)
        EXPECT_NEAR(applyDrive(c.in, c.drive, c.mode), c.expected, 1e-5f) << c.mode << " " << c.in << " " << c.drive;
}

TEST(Filters, CombDelayIsOneNotePeriodWithinItsLine)
{
    const struct
    {
        double hz;
        uint64_t delay;
    } cases[]{{480.0, 100}, {10.0, 2046}, {20000.0, 2}, {441.0, 108}};
    for (const auto& c : cases)
    {
        CombState comb;
        comb.delay = combDelayFor(c.hz, sr);
        const auto through = [&comb](float x)
        {
            combRun(comb, 0.5f, &x, 1);
            return x;
        };
        through(1.0f); // the impulse goes into the line
        uint64_t seenAt = 0;
        for (uint64_t i = 1; i < 3000 && seenAt == 0; ++i)
            if (through(0.0f) != 0.0f)
                seenAt = i;
        EXPECT_EQ(seenAt, c.delay) << c.hz << " Hz";
    }
}

} // namespace quorvel
