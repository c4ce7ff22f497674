#include "dsp/Envelope.h"
#include "engine/SynthEngine.h"
#include "support/EngineProbe.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvel
{
namespace
{
// One step with the segment increments of these times at 48 kHz, as the voices work them out.
float advance(Envelope& e, float attack, float decay, float sustain)
{
    return e.stepWith(Envelope::attackStepFor(attack, 48000.0), Envelope::decayStepFor(decay, sustain, 48000.0),
                      sustain);
}

int samplesUntil(Envelope& e, Envelope::State state, float a, float d, float s, int limit = 1000000)
{
    int n = 0;
    while (e.state != state && n < limit)
    {
        advance(e, a, d, s);
        ++n;
    }
    return n;
}

void render(SynthEngine& engine, int samples)
{
    float l = 0.0f, r = 0.0f;
    for (int i = 0; i < samples; ++i)
        test::renderSample(engine, l, r);
}
} // namespace

TEST(Envelope, SegmentLengthsInSamples)
{
    const struct
    {
        float attack, decay, sustain;
        int attackSamples, decaySamples;
    } cases[]{
        {0.001f, 0.01f, 0.5f, 48, 480},
        {0.00001f, 0.01f, 0.0f, 1, 480}, // an attack shorter than a sample takes one sample
        {0.1f, 1.0f, 0.75f, 4800, 48000},
    };
    for (const auto& c : cases)
    {
        Envelope e;
        e.start();
        // Levels are single precision: long ramps drift by a fraction of a percent.
        const auto tolerance = [](int n) { return std::max(1.0, 0.005 * n); };
        EXPECT_NEAR(samplesUntil(e, Envelope::Decay, c.attack, c.decay, c.sustain), c.attackSamples,
                    tolerance(c.attackSamples))
            << c.attack;
        EXPECT_EQ(e.level, 1.0f);
        EXPECT_NEAR(samplesUntil(e, Envelope::Sustain, c.attack, c.decay, c.sustain), c.decaySamples,
                    tolerance(c.decaySamples))
            << c.decay;
        EXPECT_EQ(e.level, c.sustain);
    }
}

TEST(Envelope, ReleaseLastsTheReleaseTimeFromAnyLevel)
{
    for (const int attackSamplesDone : {10, 240, 2000})
    {
        Envelope e;
        e.start();
        for (int i = 0; i < attackSamplesDone; ++i)
            advance(e, 0.01f, 0.05f, 0.3f);
        const auto from = e.level;
        e.release(0.1f, 48000.0);
        EXPECT_EQ(e.state, Envelope::Release);
        EXPECT_NEAR(e.releaseStep, from / 4800.0f, from / 4800.0f * 1e-3f);
        const auto n = samplesUntil(e, Envelope::Idle, 0.01f, 0.05f, 0.3f);
        EXPECT_NEAR(n, 4800, 1) << "released at level " << from;
    }
    // Only a held envelope enters the release; a second release changes nothing.
    Envelope idle;
    idle.release(0.1f, 48000.0);
    EXPECT_EQ(idle.state, Envelope::Idle);
    Envelope twice;
    twice.start();
    advance(twice, 0.001f, 0.1f, 0.5f);
    twice.release(0.1f, 48000.0);
    const auto step = twice.releaseStep;
    twice.release(1.0f, 48000.0);
    EXPECT_EQ(twice.releaseStep, step);
}

TEST(Envelope, SustainFollowsTheParameterWhileHeld)
{
    Envelope e;
    e.start();
    samplesUntil(e, Envelope::Sustain, 0.001f, 0.01f, 0.4f);
    EXPECT_EQ(advance(e, 0.001f, 0.01f, 0.9f), 0.9f);
}

// The voices step their envelopes a stretch at a time: every segment end
// (attack top, sustain reached, release by its count or by its level) must
// fall on the sample the one-step form gives, in any chunking.
TEST(Envelope, RunsGiveWhatStepsGive)
{
    const struct
    {
        const char* name;
        float attackStep, decayStep, sustain;
        int releaseAt, releaseSamples;
        float releaseStepScale; // above 1 the level reaches zero before the count does
    } cases[]{
        {"short segments", 0.03f, 0.02f, 0.4f, 150, 37, 1.0f},
        {"one-sample attack, zero sustain", 1.5f, 0.013f, 0.0f, 60, 200, 1.0f},
        {"released in the attack", 0.001f, 0.01f, 0.5f, 300, 101, 1.0f},
        {"level ends the release early", 0.05f, 0.01f, 0.6f, 120, 500, 3.0f},
        // Exact steps: each segment ends on the last sample of a 16-sample chunk.
        {"segments ending on a chunk's last sample", 0.0625f, 0.03125f, 0.5f, 128, 32, 2.0f},
        {"the count ending the release on a chunk's last sample", 0.0625f, 0.03125f, 0.5f, 128, 16, 0.5f},
    };
    for (const auto& c : cases)
        for (const int chunk : {1, 5, 16, 64})
        {
            Envelope stepped, run;
            stepped.start();
            run.start();
            for (int at = 0; at < 1200; at += chunk)
            {
                if (at >= c.releaseAt && stepped.isHeld())
                    for (auto* e : {&stepped, &run})
                    {
                        e->state = Envelope::Release;
                        e->releaseSamplesLeft = c.releaseSamples;
                        e->releaseStep = c.releaseStepScale * e->level / (float) c.releaseSamples;
                    }
                auto ahead = stepped;
                int ends = chunk;
                for (int n = 0; n < chunk; ++n)
                    if (ahead.stepWith(c.attackStep, c.decayStep, c.sustain), ahead.isIdle() && ends == chunk)
                        ends = n + 1;
                EXPECT_EQ(run.releaseStepsWithin(chunk), stepped.isIdle() ? 0 : ends)
                    << c.name << ", chunks of " << chunk << ", at " << at;

                float levels[64];
                run.stepRun(c.attackStep, c.decayStep, c.sustain, chunk, [&](int n, float e) { levels[n] = e; });
                for (int n = 0; n < chunk; ++n)
                {
                    const auto expected = stepped.stepWith(c.attackStep, c.decayStep, c.sustain);
                    ASSERT_EQ(levels[n], expected) << c.name << ", chunks of " << chunk << ", sample " << at + n;
                }
                ASSERT_EQ(run.state, stepped.state) << c.name << ", chunks of " << chunk << ", at " << at;
                ASSERT_EQ(run.level, stepped.level) << c.name << ", chunks of " << chunk << ", at " << at;
            }
            EXPECT_TRUE(stepped.isIdle()) << c.name;
        }
}

TEST(Modulation, FilterEnvelopeModes)
{
    SynthEngine engine;
    engine.prepare(48000.0);
    engine.settings.decay = 0.1f;
    engine.settings.release = 0.05f;
    engine.settings.filterRelease = 0.2f;
    engine.noteOn(1, 48, 1.0f);
    render(engine, 4800); // one time constant of the legacy decay
    const auto& v = engine.voice(0);
    EXPECT_NEAR(v.filterEnvLegacy, std::exp(-1.0f), 0.01f);

    // Legacy: note-off does not change its course.
    engine.noteOff(1, 48);
    render(engine, 1200);
    EXPECT_NEAR(v.filterEnvLegacy, std::exp(-1.25f), 0.01f);

    // ADSR: ramps down over the filter release from where it stands.
    SynthEngine adsr;
    adsr.prepare(48000.0);
    adsr.settings.filterEnvMode = FilterEnvelopeMode::Adsr;
    adsr.settings.filterSustain = 0.6f;
    adsr.settings.release = 1.0f;
    adsr.settings.filterRelease = 0.2f;
    adsr.noteOn(1, 48, 1.0f);
    render(adsr, 48000);
    EXPECT_NEAR(adsr.voice(0).filterEnvLegacy, 0.6f, 1e-6f);
    adsr.noteOff(1, 48);
    render(adsr, 4800);
    EXPECT_NEAR(adsr.voice(0).filterEnvLegacy, 0.3f, 0.01f);
}

TEST(Modulation, PitchZapAndGlide)
{
    SynthEngine engine;
    engine.prepare(48000.0);
    engine.settings.pitchEnv = 12.0f;
    engine.settings.pitchDecay = 0.05f;
    engine.settings.glide = 0.0f;
    engine.noteOn(melodyChannel, 69, 1.0f);
    render(engine, 1);
    EXPECT_NEAR(engine.voice(0).frequency, 880.0, 1.0); // starts an octave up
    render(engine, 2400 - 1);
    EXPECT_NEAR(engine.voice(0).pitchEnvLevel, std::exp(-1.0f), 0.01f);
    // Without glide a retune lands at once: a legato melody step moves the sounding voice.
    const int retuned[]{72};
    engine.playMelodyStep(retuned, 1, 1.0f, true, 0.0f);
    ASSERT_EQ(engine.voice(0).note, 72);
    render(engine, 1);
    EXPECT_EQ(engine.voice(0).glidePitch, 72.0f);
}

TEST(Modulation, LfoRatesShapesAndHeldValues)
{
    SynthEngine engine;
    engine.prepare(48000.0);
    engine.setTempo(145.0);
    engine.settings.lfo2Sync = LfoClock::HostSync;
    engine.settings.lfo2SyncRate = LfoDivision::OneBeat;
    engine.settings.lfoSync = LfoClock::Free;
    engine.settings.lfoRate = 0.0f; // free clocks never stop: at least 0.05 Hz
    render(engine, 48000);
    EXPECT_NEAR(engine.lfo2State().phase, std::fmod(145.0 / 60.0, 1.0), 1e-6); // 2.4167 Hz
    EXPECT_NEAR(engine.lfo1State().phase, 0.05, 1e-9);

    // S & H draws a new value once per cycle, at the wrap.
    SynthEngine sh;
    sh.prepare(48000.0);
    sh.settings.lfoSync = LfoClock::Free;
    sh.settings.lfoRate = 4.0f;
    sh.settings.lfoShape = LfoShape::SampleHold;
    int changes = 0;
    auto last = sh.lfo1State().held;
    for (int i = 0; i < 48000 + 100; ++i) // four cycles, with room for rounding in the phase
    {
        render(sh, 1);
        changes += sh.lfo1State().held != last ? 1 : 0;
        last = sh.lfo1State().held;
    }
    EXPECT_EQ(changes, 4);
    EXPECT_GE(last, -1.0f);
    EXPECT_LE(last, 1.0f);
}

TEST(Modulation, RoutesAndMacrosAddUpAndClamp)
{
    // LFO 1 as a triangle held at phase 0.5 gives +1 on the next sample (almost exactly).
    const struct
    {
        int target;
        float depth, motion, parallelPitch;
        float expectedPitch;
    } cases[]{
        {1, 1.0f, 0.0f, 0.0f, 1.0f},   // "Pitch" route at full depth
        {1, 1.0f, 0.0f, 1.0f, 2.0f},   // plus the parallel route
        {1, 0.6f, 1.0f, 0.0f, 1.0f},   // MOTION pushes 0.6 to 1.0, not 1.1
        {0, 1.0f, 0.0f, -0.5f, -0.5f}, // routed elsewhere, only the parallel route reaches pitch
    };
    for (const auto& c : cases)
    {
        SynthEngine engine;
        engine.prepare(48000.0);
        auto& s = engine.settings;
        s.lfoSync = LfoClock::Free;
        s.lfoRate = 0.05f;
        s.lfoShape = LfoShape::Triangle;
        s.lfoTarget = choiceAt<LfoTarget>(c.target);
        s.lfoDepth = c.depth;
        s.macroMotion = c.motion;
        s.lfo1Pitch = c.parallelPitch;
        s.lfo2Depth = 0.0f;
        engine.setLfoPhase(1, 0.5);
        engine.noteOn(1, 69, 1.0f);
        render(engine, 1);
        // One sample of the control rate: 7 semitones per unit of pitch modulation.
        const auto semitones = 12.0 * std::log2(engine.voice(0).frequency / 440.0);
        EXPECT_NEAR(semitones, 7.0 * c.expectedPitch, 1e-3) << c.target << " " << c.depth << " " << c.motion;
    }
}

} // namespace quorvel
