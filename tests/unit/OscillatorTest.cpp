#include "dsp/SpectralTables.h"
#include "engine/Oscillators.h"
#include "engine/SynthEngine.h"
#include "support/EngineProbe.h"
#include "support/Spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quorvel
{
namespace
{
// Away from the wave's edges the correction is zero, so the ideal shapes show.
double idealSaw(double p) { return 2.0 * p - 1.0; }
double idealSquare(double p) { return p < 0.5 ? 1.0 : -1.0; }
double idealSine(double p) { return std::sin(twoPi * p); }

struct Render
{
    SynthEngine engine;
    std::vector<float> left;

    explicit Render(void (*setup)(EngineSettings&))
    {
        engine.prepare(48000.0);
        setup(engine.settings);
        engine.reset();
    }

    void play(int note, int samples)
    {
        engine.noteOn(1, note, 1.0f);
        for (int i = 0; i < samples; ++i)
        {
            float l = 0.0f, r = 0.0f;
            test::renderSample(engine, l, r);
            left.push_back(l);
        }
    }
};

// One started voice at a fixed frequency, its oscillators driven directly.
struct OneVoice
{
    SynthEngine engine;
    Voice v; // a copy of the engine's started voice, the engine's own left alone
    EngineSettings s;
    OscillatorFrame frame;

    OneVoice(int note, double hz)
    {
        engine.startVoice(1, note, 1.0f);
        v = engine.voice(0);
        v.frequency = hz;
        s.sub = 0.0f;
        s.noise = 0.0f;
        frame.family = frame.previousFamily = spectralFamilyTable(0);
    }

    void tune() { updateIncrements(v, s, 48000.0); }
    OscillatorOutput next() { return test::oscillatorSample(v, s, frame); }
};

void plainOutput(EngineSettings& s)
{
    // Open filter, no drive colour to speak of, full sustain: the oscillators as they are.
    s.cutoff = 18000.0f;
    s.filterEnv = 0.0f;
    s.resonance = 0.0f;
    s.drive = 0.0f;
    s.sub = 0.0f;
    s.attack = 0.001f;
    s.sustain = 1.0f;
    s.gain = 0.2f;
    s.lfoDepth = 0.0f;
    s.lfo2Depth = 0.0f;
}
} // namespace

TEST(ClassicWave, MorphPositionsGiveSawSquareAndSine)
{
    const struct
    {
        float shape;
        double (*ideal)(double);
    } cases[]{{0.0f, idealSaw}, {0.5f, idealSquare}, {1.0f, idealSine}};
    const double dt = 0.01;
    for (const auto& c : cases)
        for (double p = 0.02; p < 0.98; p += 0.01)
        {
            if (std::abs(p - 0.5) < 0.02)
                continue;
            EXPECT_NEAR(classicWave(p, dt, c.shape), c.ideal(p), 1e-5) << "shape " << c.shape << " phase " << p;
        }

    // Halfway between two shapes is their average.
    EXPECT_NEAR(classicWave(0.3, dt, 0.25f), 0.5 * (idealSaw(0.3) + idealSquare(0.3)), 1e-5);
    EXPECT_NEAR(classicWave(0.3, dt, 0.75f), 0.5 * (idealSquare(0.3) + idealSine(0.3)), 1e-5);
}

TEST(ClassicWave, PolyBlepSmoothsOnlyTheSamplesNextToAnEdge)
{
    EXPECT_FLOAT_EQ(polyBlep(0.0, 0.1), -1.0f);
    EXPECT_FLOAT_EQ(polyBlep(0.05, 0.1), -0.25f);
    EXPECT_FLOAT_EQ(polyBlep(0.95, 0.1), 0.25f);
    EXPECT_FLOAT_EQ(polyBlep(0.5, 0.1), 0.0f);
    // The saw's jump at phase 0 is split across the edge instead of stepping.
    EXPECT_NEAR(classicWave(0.0, 0.01, 0.0f), 0.0, 1e-6);
}

TEST(SpectralTables, EveryTableIsNormalisedAndWrapsForInterpolation)
{
    for (int f = 0; f < spectralFamilies; ++f)
        for (int j = 0; j < spectralFrames; ++j)
            for (int b = 0; b < spectralBandLevels; ++b)
            {
                const auto* t = spectralTable(spectralFamilyTable(f), j, b);
                float peak = 0.0f;
                for (int k = 0; k < spectralTableLength; ++k)
                    peak = std::max(peak, std::abs(t[k]));
                EXPECT_NEAR(peak, 1.0f, 1e-6f) << f << "/" << j << "/" << b;
                EXPECT_EQ(t[spectralTableLength], t[0]);
            }
    // Out-of-range families clamp to the nearest one.
    EXPECT_EQ(spectralFamilyTable(-3), spectralFamilyTable(0));
    EXPECT_EQ(spectralFamilyTable(9), spectralFamilyTable(3));
}

TEST(SpectralTables, BuiltDataIsTheRecipesWorkedOutBitForBit)
{
    // The set is stored when Quorvel is built; it must be exactly what the
    // recipes give at run time, the sign of every zero included.
    std::vector<float> fresh((size_t) spectralTableSize);
    computeSpectralTables(fresh.data());
    const auto* stored = spectralFamilyTable(0);
    for (int f = 1; f < spectralFamilies; ++f)
        ASSERT_EQ(spectralFamilyTable(f), stored + f * spectralFamilyStride) << "families are one block";
    int differing = 0, first = -1;
    for (int i = 0; i < spectralTableSize; ++i)
    {
        uint32_t a = 0, b = 0;
        std::memcpy(&a, &stored[i], sizeof a);
        std::memcpy(&b, &fresh[(size_t) i], sizeof b);
        if (a != b && differing++ == 0)
            first = i;
    }
    EXPECT_EQ(differing, 0) << "first at " << first << ": stored " << (first >= 0 ? stored[first] : 0.0f)
                            << ", worked out " << (first >= 0 ? fresh[(size_t) first] : 0.0f);
}

TEST(SpectralTables, RecipesHoldTheirHarmonics)
{
    const auto harmonic = [](const float* t, int l)
    {
        double re = 0.0, im = 0.0;
        for (int k = 0; k < spectralTableLength; ++k)
        {
            re += t[k] * std::cos(twoPi * l * k / spectralTableLength);
            im += t[k] * std::sin(twoPi * l * k / spectralTableLength);
        }
        return std::sqrt(re * re + im * im) * 2.0 / spectralTableLength;
    };
    const auto* original = spectralFamilyTable(0);
    // Frame 0 is a pure sine; frame 2 a square: odd harmonics at 1/l, no even ones.
    EXPECT_NEAR(harmonic(spectralTable(original, 0, 0), 1), 1.0, 1e-4);
    EXPECT_NEAR(harmonic(spectralTable(original, 0, 0), 3), 0.0, 1e-4);
    const auto* square = spectralTable(original, 2, 0);
    EXPECT_NEAR(harmonic(square, 3) / harmonic(square, 1), 1.0 / 3.0, 1e-4);
    EXPECT_NEAR(harmonic(square, 4), 0.0, 1e-4);
    // Band level b holds nothing above its top harmonic.
    for (int b = 0; b < spectralBandLevels; ++b)
    {
        const auto* saw = spectralTable(original, 1, b);
        EXPECT_GT(harmonic(saw, spectralHarmonics[b]), 0.01) << b;
        EXPECT_NEAR(harmonic(saw, spectralHarmonics[b] + 1), 0.0, 1e-4) << b;
    }
}

TEST(SpectralTables, BandLevelFollowsTheIncrement)
{
    const struct
    {
        double hz;
        int level;
    } cases[]{{100.0, 0}, {600.0, 0}, {601.0, 1}, {1200.0, 1}, {2400.0, 2}, {4800.0, 3}, {4801.0, 4}, {12000.0, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(spectralBandLevel(c.hz / 48000.0), c.level) << c.hz << " Hz";
}

TEST(Oscillators, HighNotesHaveNoStrongAliases)
{
    // 3520 Hz at 48 kHz: harmonics 7..13 lie above Nyquist and would fold back between the real ones.
    const struct
    {
        int waveBank;
        float morph;
        double worstAliasDb;
    } cases[]{
        {1, 0.0f, -90.0}, // Spectral: band level 3 holds four harmonics, nothing to fold
        {0, 0.0f, -25.0}, // Classic saw: polyBLEP keeps the folds well under the fundamental
    };
    for (const auto& c : cases)
    {
        OneVoice o(105, 3520.0);
        o.s.mix = 0.0f;
        o.tune();
        o.frame.setTablePosition(0.2f); // frame 1, the saw
        o.frame.morph = c.morph;
        o.frame.bankBlend = (float) c.waveBank;
        std::vector<float> out;
        for (int i = 0; i < 9600; ++i)
            out.push_back(o.next().mono);

        const auto fundamental = test::toneLevel(out, 3520.0, 48000.0);
        ASSERT_GT(fundamental, 0.1);
        for (int h = 7; h <= 13; ++h)
        {
            auto alias = std::fmod(3520.0 * h, 48000.0);
            if (alias > 24000.0)
                alias = 48000.0 - alias;
            EXPECT_LT(test::decibels(test::toneLevel(out, alias, 48000.0) / fundamental), c.worstAliasDb)
                << "bank " << c.waveBank << " harmonic " << h;
        }
    }
}

TEST(Oscillators, SingleUnisonHasNoSideAndTripleCopiesDiffer)
{
    SynthEngine engine;
    engine.prepare(48000.0);
    engine.startVoice(1, 57, 1.0f);
    auto v = engine.voice(0); // started voices, copied out and driven directly
    v.frequency = 220.0;
    OscillatorFrame frame;
    frame.family = frame.previousFamily = spectralFamilyTable(0);

    EngineSettings single;
    single.noise = 0.0f;
    single.sub = 0.0f;
    single.detune = 1.0f;
    updateIncrements(v, single, 48000.0);
    double sideEnergy = 0.0;
    for (int i = 0; i < 500; ++i)
        sideEnergy += std::abs(test::oscillatorSample(v, single, frame).side);
    EXPECT_EQ(sideEnergy, 0.0);

    // Three copies at zero detune: start phases apart, so not one copy times three.
    EngineSettings triple = single;
    triple.unison = 3;
    triple.detune = 0.0f;
    engine.startVoice(1, 57, 1.0f);
    auto t = engine.voice(1);
    t.frequency = 220.0;
    updateIncrements(t, triple, 48000.0);
    EXPECT_EQ(t.osc1Increment[0], t.osc1Increment[2]);
    double difference = 0.0, side = 0.0;
    for (int i = 0; i < 500; ++i)
    {
        const auto oneCopy = classicWave(t.osc1Phase[1], t.osc1Increment[1], 0.0f) * (1.0f - triple.mix) +
                             classicWave(t.osc2Phase[1], t.osc2Increment[1], 1.0f) * triple.mix;
        const auto out = test::oscillatorSample(t, triple, frame);
        difference += std::abs(out.mono - oneCopy);
        side += std::abs(out.side);
    }
    EXPECT_GT(difference, 10.0);
    EXPECT_GT(side, 1.0);
}

TEST(Oscillators, DetuneAndIntervalsSetTheIncrements)
{
    Voice v; // the idle template
    v.frequency = 1000.0;
    const struct
    {
        int osc2, unison;
        float detune;
        double inc1Outer, osc2Ratio;
    } cases[]{
        {0, 3, 1.0f, std::exp2(0.35 / 12.0), std::exp2(0.07 / 12.0)},
        {1, 1, 1.0f, 1.0, 2.0},
        {2, 3, 0.0f, 1.0, std::exp2(7.0 / 12.0)},
        {3, 1, 0.5f, 1.0, std::exp2(0.07 / 12.0)},
    };
    for (const auto& c : cases)
    {
        EngineSettings s;
        s.osc2 = choiceAt<Osc2Mode>(c.osc2);
        s.unison = c.unison;
        s.detune = c.detune;
        updateIncrements(v, s, 48000.0);
        const auto last = c.unison == 3 ? 2 : 0;
        EXPECT_NEAR(v.osc1Increment[last], c.inc1Outer * 1000.0 / 48000.0, 1e-12);
        EXPECT_NEAR(v.osc2Increment[last] / v.osc1Increment[last], c.osc2Ratio, 1e-9);
    }
    // The 0.2 cycles-per-sample ceiling stops an octave from tracking a high note.
    v.frequency = 8000.0;
    EngineSettings octave;
    octave.osc2 = Osc2Mode::Octave;
    updateIncrements(v, octave, 48000.0);
    EXPECT_DOUBLE_EQ(v.osc2Increment[0], 0.2);
}

TEST(Oscillators, FmModeTurnsBalanceIntoModulationDepth)
{
    OneVoice o(57, 220.0);
    o.s.osc2 = Osc2Mode::FM;
    o.tune();
    o.frame.fmIndex = 0.0f;
    // Index 0: a plain sine on osc 1, osc 2 not heard at all.
    for (int i = 0; i < 200; ++i)
    {
        const auto expected = std::sin(twoPi * o.v.osc1Phase[0]);
        EXPECT_NEAR(o.next().mono, expected, 1e-5);
    }
    // A deeper index bends the sine away from itself.
    o.frame.fmIndex = 1.0f;
    double away = 0.0;
    for (int i = 0; i < 200; ++i)
    {
        const auto plain = std::sin(twoPi * o.v.osc1Phase[0]);
        away += std::abs(o.next().mono - plain);
    }
    EXPECT_GT(away, 10.0);
}

TEST(Oscillators, FamilySwitchCrossfadesOverTwelveMilliseconds)
{
    Render r(
        [](EngineSettings& s)
        {
            plainOutput(s);
            s.waveBank = WaveBank::Spectral;
            s.wavePosition = 1.0f;
            s.mix = 0.0f;
        });
    r.play(45, 4800);
    const auto before = r.engine.waveBlend().familyCrossfade;
    r.engine.settings.waveSet = WaveFamily::Digital;
    float l = 0.0f, rr = 0.0f;
    test::renderSample(r.engine, l, rr);
    EXPECT_EQ(before, 1.0f);
    EXPECT_GT(r.engine.waveBlend().familyCrossfade, 0.0f);
    EXPECT_LT(r.engine.waveBlend().familyCrossfade, 0.01f);
    int samples = 1;
    while (r.engine.waveBlend().familyCrossfade < 1.0f && samples < 2000)
    {
        test::renderSample(r.engine, l, rr);
        ++samples;
    }
    EXPECT_NEAR(samples, 576, 1); // 12 ms at 48 kHz
    EXPECT_EQ(r.engine.waveBlend().previousFamily, 0);
    EXPECT_EQ(r.engine.waveBlend().family, 1);
}

TEST(Oscillators, BankSwitchGlidesOverAboutTenMilliseconds)
{
    SynthEngine engine;
    engine.prepare(48000.0);
    engine.settings.waveBank = WaveBank::Spectral;
    float l = 0.0f, r = 0.0f;
    test::renderSample(engine, l, r);
    EXPECT_GT(engine.waveBlend().bank, 0.0f);
    for (int i = 1; i < 480; ++i)
        test::renderSample(engine, l, r);
    EXPECT_NEAR(engine.waveBlend().bank, 1.0f - std::exp(-1.0f), 0.01f); // one time constant
    for (int i = 0; i < 48000; ++i)
        test::renderSample(engine, l, r);
    EXPECT_EQ(engine.waveBlend().bank, 1.0f); // snapped
}

} // namespace quorvel
