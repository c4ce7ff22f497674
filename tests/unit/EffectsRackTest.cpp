#include "effects/EffectsRack.h"
#include "dsp/FastMath.h"
#include "dsp/PhaseSteps.h"
#include "engine/EffectsSettings.h"
#include "support/EngineProbe.h"
#include "support/Spectrum.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace quorvel
{
namespace
{
constexpr double sr = 48000.0;

float smoothingAt(double rate) { return (float) (1.0 - std::exp(-1.0 / (0.010 * rate))); }

EffectsRack preparedRack(const EngineSettings& s, double rate = sr)
{
    EffectsRack rack;
    rack.prepare(rate, smoothingAt(rate));
    rack.reset(effectsViewOf(s, 120.0));
    return rack;
}

void process(EffectsRack& rack, const EngineSettings& s, double tempo, float* l, float* r, int n)
{
    rack.process(effectsViewOf(s, tempo), l, r, n);
}

// One unit of a rack alone, at the send given rather than the settings' own.
fx::StereoSpan spanOf(const EffectsRack& rack, float* l, float* r, int n) { return {l, r, n, rack.snapClock()}; }

void chorusAlone(EffectsRack& rack, const EngineSettings& s, float send, float* l, float* r, int n)
{
    auto v = effectsViewOf(s, 145.0).chorus;
    v.send = send;
    rack.chorus().process(v, spanOf(rack, l, r, n));
}

void echoAlone(EffectsRack& rack, const EngineSettings& s, double tempo, float send, float* l, float* r, int n)
{
    auto v = effectsViewOf(s, tempo).echo;
    v.send = send;
    rack.echo().process(v, spanOf(rack, l, r, n));
}

// Cave always, Diffuse beside it when chosen, as the chain runs the room.
void roomAlone(EffectsRack& rack, const EngineSettings& s, float send, float* l, float* r, int n)
{
    auto v = effectsViewOf(s, 145.0).room;
    v.send = send;
    rack.cave().process(v, spanOf(rack, l, r, n));
    if (v.diffuse)
        rack.diffuse().process(v, spanOf(rack, l, r, n));
}

void phaserAlone(EffectsRack& rack, const EngineSettings& s, float* l, float* r, int n)
{
    rack.phaser().process(effectsViewOf(s, 145.0).phaser, spanOf(rack, l, r, n));
}

void cutsAlone(EffectsRack& rack, const EngineSettings& s, float* l, float* r, int n)
{
    rack.cuts().process(effectsViewOf(s, 145.0).cuts, spanOf(rack, l, r, n));
}

// Every send at zero and the phaser off: only the output stage shapes the signal.
EngineSettings drySettings()
{
    EngineSettings s;
    s.chorus = s.delay = s.space = s.macroSpace = 0.0f;
    s.phaserMix = 0.0f;
    return s;
}

struct Stereo
{
    std::vector<float> left, right;
};

// Feeds `input(n, l, r)` through `stage(l, r)` one sample at a time.
template <typename Input, typename Stage> Stereo run(int samples, Input input, Stage stage)
{
    Stereo out;
    out.left.reserve((size_t) samples);
    out.right.reserve((size_t) samples);
    for (int n = 0; n < samples; ++n)
    {
        float l = 0.0f, r = 0.0f;
        input(n, l, r);
        stage(l, r);
        out.left.push_back(l);
        out.right.push_back(r);
    }
    return out;
}

auto throughRack(EffectsRack& rack, const EngineSettings& s, double tempo = 145.0)
{
    return [&rack, &s, tempo](float& l, float& r) { process(rack, s, tempo, &l, &r, 1); };
}

const auto impulse = [](int n, float& l, float& r) { l = r = n == 0 ? 1.0f : 0.0f; };
const auto leftImpulse = [](int n, float& l, float&) { l = n == 0 ? 1.0f : 0.0f; };

struct Noise
{
    uint32_t state = 12345u;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return (float) (state >> 8) / 8388608.0f - 1.0f;
    }
};

// The sample indices where a signal is not exactly zero, with their values.
std::vector<std::pair<size_t, float>> events(const std::vector<float>& x)
{
    std::vector<std::pair<size_t, float>> found;
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0.0f)
            found.emplace_back(i, x[i]);
    return found;
}

// Index of the first sample where two renders part, or -1.
long firstDifference(const Stereo& a, const Stereo& b)
{
    for (size_t i = 0; i < a.left.size(); ++i)
        if (a.left[i] != b.left[i] || a.right[i] != b.right[i])
            return (long) i;
    return -1;
}

size_t nineMilliseconds() { return (size_t) (0.009 * sr); }
} // namespace

TEST(EffectsRack, BeforePrepareOnlyTheDryPathRuns)
{
    EngineSettings s;
    s.chorus = 0.7f;
    s.delay = s.space = 0.65f;
    s.macroSpace = 1.0f;
    s.phaserMix = 0.5f;
    s.fxLowCut = 100.0f;
    // The engine's state before prepare: coefficients for its default rate, no lines.
    EffectsRack unprepared;
    unprepared.prepareCoefficients(sr, smoothingAt(sr));
    unprepared.reset(effectsViewOf(s, 120.0));

    // With all sends at zero a prepared rack adds nothing from its lines, but the
    // phaser, cut, gain and DC blocker still act.
    auto sendsOff = s;
    sendsOff.chorus = sendsOff.delay = sendsOff.space = sendsOff.macroSpace = 0.0f;
    auto dryRack = preparedRack(sendsOff);
    auto wetRack = preparedRack(s);

    const int samples = 20000; // past the first echo and the first cave return
    const auto bare = run(samples, impulse, throughRack(unprepared, s));
    const auto dry = run(samples, impulse, throughRack(dryRack, sendsOff));
    const auto wet = run(samples, impulse, throughRack(wetRack, s));
    EXPECT_EQ(firstDifference(bare, dry), -1);
    EXPECT_NE(firstDifference(wet, dry), -1);
}

TEST(EffectsRack, SpaceMacroRaisesAndClampsTheSends)
{
    const struct
    {
        float chorus, delay, space, macro;
        float expectChorus, expectEcho, expectRoom;
    } cases[]{
        {0.0f, 0.15f, 0.1f, 0.0f, 0.0f, 0.15f, 0.1f},
        {0.0f, 0.15f, 0.1f, 1.0f, 0.3f, 0.45f, 0.4f},
        {0.5f, 0.5f, 0.5f, 1.0f, 0.7f, 0.65f, 0.65f},
        {0.7f, 0.65f, 0.65f, 0.5f, 0.7f, 0.65f, 0.65f},
    };
    for (const auto& c : cases)
    {
        EngineSettings s;
        s.chorus = c.chorus;
        s.delay = c.delay;
        s.space = c.space;
        s.macroSpace = c.macro;
        const auto a = spaceAmountsOf(s);
        EXPECT_FLOAT_EQ(a.chorus, c.expectChorus) << c.macro;
        EXPECT_FLOAT_EQ(a.echo, c.expectEcho) << c.macro;
        EXPECT_FLOAT_EQ(a.room, c.expectRoom) << c.macro;
    }
}

TEST(EffectsRack, ResetClearsEveryMemoryIndexAndLine)
{
    EngineSettings s;
    s.chorus = s.delay = s.space = 0.5f;
    s.delayDamp = s.roomDamp = 0.3f;
    s.roomMode = RoomMode::Diffuse;
    s.phaserMix = 0.5f;
    s.fxLowCut = 80.0f;
    s.fxHighCut = 9000.0f;
    auto used = preparedRack(s);
    Noise noise;
    const auto noisy = [&](int, float& l, float& r)
    {
        l = noise.next();
        r = noise.next();
    };
    run(20000, noisy, throughRack(used, s));
    used.reset(effectsViewOf(s, 120.0));

    auto fresh = preparedRack(s);
    const int samples = 40000; // two echo repeats and many room passes
    EXPECT_EQ(
        firstDifference(run(samples, impulse, throughRack(used, s)), run(samples, impulse, throughRack(fresh, s))), -1);
}

TEST(EffectsRack, QuietShortcutMatchesTheFullChain)
{
    // Damped or not, with cuts or without, every tail reaches exact zero (no
    // denormal flushing needed) and the shortcut returns after each silence.
    // Behind a long, faint echo the room falls quiet between repeats and is
    // skipped while the echo still runs, until the next repeat reaches it.
    constexpr double rate = 8000.0;
    constexpr int longSilence = 120000; // past the long echo's tail and its line
    const struct
    {
        const char* name;
        bool damped;
        float delayMs;
    } configs[]{
        {"undamped", false, 10.0f}, {"damped, with cuts", true, 10.0f}, {"echo outlives the room", false, 1900.0f}};
    for (const auto& config : configs)
    {
        EngineSettings s;
        s.chorus = s.delay = s.space = 0.5f;
        s.delaySync = DelayClock::Free;
        s.delayMs = config.delayMs;
        s.delayFeedback = 0.05f;
        s.roomDecay = 0.1f;
        s.phaserMix = 0.5f;
        s.roomMode = RoomMode::Diffuse;
        if (config.damped)
        {
            s.delayDamp = s.roomDamp = 0.2f;
            s.fxLowCut = 100.0f;
            s.fxHighCut = 3000.0f;
        }
        auto shortcut = preparedRack(s, rate);
        auto full = preparedRack(s, rate);
        // The chain with no unit asleep: what the shortcut must give.
        const auto everyStage = [&full, &s](float& l, float& r)
        { full.processAwake(effectsViewOf(s, 145.0), &l, &r, 1); };

        const struct
        {
            int samples;
            bool noise;
            int roomMode;
            float width, gain;
        } segments[]{
            {2000, false, 1, 1.0f, 0.65f},       // fresh rack: clocks and smoothers must still run
            {100, true, 1, 1.0f, 0.65f},         // into the diffuse lines, shorter than their first tap
            {longSilence, false, 0, 0.5f, 0.9f}, // Cave while the diffuse lines hold it unread
            {3000, false, 1, 0.5f, 0.9f},        // back to Diffuse: the held burst must play out
            {800, true, 1, 1.2f, 0.4f},          {longSilence, false, 1, 1.2f, 0.4f}, {800, true, 1, 1.2f, 0.4f},
        };
        Noise noise;
        for (const auto& seg : segments)
        {
            s.roomMode = choiceAt<RoomMode>(seg.roomMode);
            s.stereoWidth = seg.width;
            s.gain = seg.gain;
            Stereo outputs[2];
            for (int which = 0; which < 2; ++which)
            {
                auto copy = noise;
                const auto input = [&](int, float& l, float& r)
                {
                    l = seg.noise ? copy.next() : 0.0f;
                    r = seg.noise ? copy.next() : 0.0f;
                };
                outputs[which] = which == 0 ? run(seg.samples, input, throughRack(shortcut, s))
                                            : run(seg.samples, input, everyStage);
                if (which == 1)
                    noise = copy;
            }
            ASSERT_EQ(firstDifference(outputs[0], outputs[1]), -1) << config.name << " " << seg.samples;
            if (seg.samples == longSilence)
            {
                auto diffuse = s;
                diffuse.roomMode = RoomMode::Diffuse;
                EXPECT_TRUE(shortcut.isQuiet(effectsViewOf(s, 145.0))) << config.name << " " << seg.roomMode;
                // The unread diffuse burst keeps Diffuse off the shortcut.
                EXPECT_EQ(shortcut.isQuiet(effectsViewOf(diffuse, 145.0)), seg.roomMode == indexOf(RoomMode::Diffuse))
                    << config.name << " " << seg.roomMode;
            }
        }
        EXPECT_EQ(shortcut.chorus().phase(), full.chorus().phase());
        EXPECT_EQ(shortcut.phaser().phase(), full.phaser().phase());
        EXPECT_EQ(shortcut.output().width(), full.output().width());
        EXPECT_EQ(shortcut.output().gain(), full.output().gain());
    }
}

TEST(EffectsRack, ZeroSendsStillRecordWhatALaterSendPlays)
{
    // A unit at zero send passes its input, but its lines take that input in
    // all the same: turned up later, it plays what came before. A unit that
    // slept through a loud input at zero send would come back without it.
    constexpr double rate = 8000.0;
    const struct
    {
        const char* name;
        bool diffuse;
        void (*raise)(EngineSettings&);
        int listen; // samples of silence after the raise, past the unit's first return
    } cases[]{
        {"chorus", false, [](EngineSettings& s) { s.chorus = 0.5f; }, 400},
        {"echo", false, [](EngineSettings& s) { s.delay = 0.5f; }, 3000},
        {"cave", false, [](EngineSettings& s) { s.space = 0.5f; }, 3000},
        {"diffuse", true, [](EngineSettings& s) { s.space = 0.5f; }, 3000},
    };
    for (const auto& c : cases)
    {
        auto s = drySettings();
        s.delaySync = DelayClock::Free;
        s.delayMs = 100.0f;
        s.delayFeedback = 0.3f;
        s.roomDecay = 0.5f;
        s.roomMode = c.diffuse ? RoomMode::Diffuse : RoomMode::Cave;
        // The rack as it runs, the chain with no unit asleep, and that chain left at zero send.
        EffectsRack racks[3]{preparedRack(s, rate), preparedRack(s, rate), preparedRack(s, rate)};
        auto raised = s;
        c.raise(raised);
        const auto through = [&racks](int which, const EngineSettings& settings)
        {
            return [&racks, which, &settings](float& l, float& r)
            {
                if (which == 0)
                    racks[0].process(effectsViewOf(settings, 145.0), &l, &r, 1);
                else
                    racks[which].processAwake(effectsViewOf(settings, 145.0), &l, &r, 1);
            };
        };
        Stereo after[3];
        for (int which = 0; which < 3; ++which)
        {
            // Longer than the chorus line, and in blocks for the rack as it
            // runs, so its records cross the lines' ends within a call.
            Noise noise;
            std::vector<float> noiseL(1000), noiseR(1000);
            for (size_t i = 0; i < noiseL.size(); ++i)
                noiseL[i] = 0.5f * noise.next(), noiseR[i] = 0.5f * noise.next();
            for (size_t at = 0; at < noiseL.size();)
            {
                const auto n = which == 0 ? std::min<size_t>(128, noiseL.size() - at) : 1;
                if (which == 0)
                    racks[0].process(effectsViewOf(s, 145.0), &noiseL[at], &noiseR[at], (int) n);
                else
                    racks[which].processAwake(effectsViewOf(s, 145.0), &noiseL[at], &noiseR[at], (int) n);
                at += n;
            }
            after[which] = run(
                c.listen, [](int, float& l, float& r) { l = r = 0.0f; }, through(which, which == 2 ? s : raised));
        }
        EXPECT_EQ(firstDifference(after[0], after[1]), -1) << c.name;
        EXPECT_NE(firstDifference(after[1], after[2]), -1) << c.name << ": the raise must bring back the input";
    }
}

TEST(EffectsRack, CaveIntoTheOutputInOneLoopGivesWhatTheyGiveApart)
{
    // With nothing between them doing anything, the Cave and the output stage
    // may share a loop; the awake chain runs them one after the other, and
    // every sample and memory must come out the same, sent or not, damped or
    // raw, at any width, through a tail into silence.
    const struct
    {
        double rate;
        float send, damp, width;
        int block;
    } cases[]{
        {48000.0, 0.0f, 0.0f, 1.0f, 16},
        {48000.0, 0.5f, 0.0f, 1.0f, 64},
        {48000.0, 0.5f, 0.3f, 1.5f, 16},
        {8000.0, 0.3f, 0.0f, 0.5f, 32},
        {8000.0, 0.8f, 0.6f, 1.0f, 8},
        // Calls that meet snaps and line ends, piece by piece; at 44.1 kHz
        // the lines end between groups of eight.
        {48000.0, 0.5f, 0.0f, 1.0f, 512},
        {8000.0, 0.4f, 0.2f, 1.5f, 100},
        {48000.0, 0.6f, 0.0f, 0.7f, 1000},
        {44100.0, 0.0f, 0.0f, 1.0f, 512},
        {44100.0, 0.3f, 0.2f, 1.3f, 37},
        {44100.0, 0.0f, 0.0f, 0.6f, 200},
        // Dry into the output: its blocker's memories fall below the floor within the silence.
        {8000.0, 0.0f, 0.0f, 1.0f, 64},
        {8000.0, 0.0f, 0.0f, 0.5f, 256},
    };
    for (const auto& c : cases)
    {
        auto s = drySettings();
        s.space = c.send;
        s.roomMode = RoomMode::Cave;
        s.roomDecay = 0.7f;
        s.roomDamp = c.damp;
        s.stereoWidth = c.width;
        auto together = preparedRack(s, c.rate), apart = preparedRack(s, c.rate);
        Noise noise;
        for (int at = 0; at + c.block <= 12000; at += c.block)
        {
            std::vector<float> l((size_t) c.block), r((size_t) c.block);
            for (size_t i = 0; i < l.size(); ++i)
                l[i] = at < 6000 ? 0.5f * noise.next() : 0.0f, r[i] = at < 6000 ? 0.5f * noise.next() : 0.0f;
            auto expectL = l, expectR = r;
            together.process(effectsViewOf(s, 145.0), l.data(), r.data(), c.block);
            apart.processAwake(effectsViewOf(s, 145.0), expectL.data(), expectR.data(), c.block);
            ASSERT_TRUE(l == expectL && r == expectR) << c.rate << " send " << c.send << " sample " << at;
        }
        EXPECT_EQ(together.cave().quietSamples(), apart.cave().quietSamples());
        EXPECT_EQ(together.output().gain(), apart.output().gain());
        EXPECT_EQ(together.output().width(), apart.output().width());
    }
}

// How long a tail that keeps `gainPerPass` of itself every `passSeconds`
// takes to fall from full scale to the rack's silence floor.
double secondsToFloor(double gainPerPass, double passSeconds)
{
    return passSeconds * std::log((double) EffectsRack::silenceFloor) / std::log(gainPerPass);
}

TEST(EffectsRack, EveryRecursiveTailEndsInExactSilence)
{
    // A geometric tail alone never reaches zero, or stalls just above it (the
    // cuts, and anything among the denormals, which nothing flushes here).
    // Each case rings one recursion; everything else feeds back as little as it can.
    const auto pole = [](double hz) { return std::exp(-2.0 * M_PI * hz / sr); };
    const auto allPass = [](double hz) { return (1.0 - std::tan(M_PI * hz / sr)) / (1.0 + std::tan(M_PI * hz / sr)); };
    const auto perSample = 1.0 / sr;
    const struct
    {
        const char* name;
        void (*set)(EngineSettings&);
        double tailSeconds;
    } cases[]{
        {"echo with feedback", [](EngineSettings& s) { s.delay = 0.5f, s.delayMs = 300.0f, s.delayFeedback = 0.5f; },
         secondsToFloor(0.5, 0.309)},
        {"damped echo",
         [](EngineSettings& s) { s.delay = 0.5f, s.delayMs = 300.0f, s.delayFeedback = 0.5f, s.delayDamp = 0.6f; },
         secondsToFloor(0.5, 0.309)},
        {"cave", [](EngineSettings& s) { s.space = 0.5f, s.roomDecay = 0.8f; }, secondsToFloor(0.8, 0.173)},
        {"damped cave", [](EngineSettings& s) { s.space = 0.5f, s.roomDecay = 0.8f, s.roomDamp = 0.6f; },
         secondsToFloor(0.8, 0.173)},
        {"diffuse room",
         [](EngineSettings& s)
         { s.space = 0.5f, s.roomMode = RoomMode::Diffuse, s.roomSize = 2.0f, s.roomDecay = 0.8f; },
         secondsToFloor(0.8, 0.156)},
        {"damped diffuse room",
         [](EngineSettings& s)
         { s.space = 0.5f, s.roomMode = RoomMode::Diffuse, s.roomSize = 2.0f, s.roomDecay = 0.8f, s.roomDamp = 0.6f; },
         secondsToFloor(0.8, 0.156)},
        // Four all-passes in a row, their corners never below 300 Hz.
        {"phaser", [](EngineSettings& s) { s.phaserMix = 0.5f; }, 4.0 * secondsToFloor(allPass(300.0), perSample)},
        {"low cut", [](EngineSettings& s) { s.fxLowCut = 80.0f; }, secondsToFloor(pole(80.0), perSample)},
        {"high cut", [](EngineSettings& s) { s.fxHighCut = 3000.0f; }, secondsToFloor(pole(3000.0), perSample)},
        {"DC blocker alone", [](EngineSettings&) {}, 0.0},
    };
    // What every case shares: the faint echo's and room's own tails, the DC
    // blocker's, and the echo line (the longest) rewritten once with zeros.
    const auto sharedSeconds =
        secondsToFloor(0.05, 0.019) + secondsToFloor(0.1, 0.173) + secondsToFloor(pole(10.0), perSample) + 2.1;
    constexpr int block = 512;
    for (const auto& c : cases)
    {
        auto s = drySettings();
        s.delaySync = DelayClock::Free;
        s.delayMs = 10.0f;
        s.delayFeedback = 0.05f;
        s.roomDecay = 0.1f;
        c.set(s);
        auto rack = preparedRack(s);
        std::vector<float> left(block), right(block);
        Noise noise;
        // A 0.1 s burst quiet enough that no line builds up past full scale.
        for (int b = 0; b < (int) (0.1 * sr) / block; ++b)
        {
            for (int i = 0; i < block; ++i)
            {
                left[(size_t) i] = 0.25f * noise.next();
                right[(size_t) i] = 0.25f * noise.next();
            }
            process(rack, s, 145.0, left.data(), right.data(), block);
        }
        EXPECT_FALSE(rack.isQuiet(effectsViewOf(s, 145.0))) << c.name;

        const auto bound = c.tailSeconds + sharedSeconds + 1.0; // a second to spare
        for (int b = 0; b < (int) (bound * sr) / block; ++b)
        {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            process(rack, s, 145.0, left.data(), right.data(), block);
        }
        EXPECT_TRUE(rack.isQuiet(effectsViewOf(s, 145.0))) << c.name << " after " << bound << " s";
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        process(rack, s, 145.0, left.data(), right.data(), block);
        EXPECT_TRUE(events(left).empty() && events(right).empty()) << c.name << " after " << bound << " s";
    }
}

TEST(EffectsRack, BlocksGiveWhatSampleBySampleGives)
{
    // Stages run a whole block each; any state one stage read from another, or a
    // line run read before its write, would show up as a difference here.
    juce::ScopedNoDenormals noDenormals;
    const struct
    {
        double rate;
        int roomMode;
        float damp, width;
    } cases[]{{48000.0, 0, 0.0f, 1.0f}, {48000.0, 1, 0.3f, 1.5f}, {8000.0, 1, 0.0f, 0.5f}, {8000.0, 0, 0.4f, 1.0f}};
    const int blockSizes[]{1, 3, 64, 65, 500, 2048};
    for (const auto& c : cases)
    {
        EngineSettings s;
        s.chorus = 0.4f;
        s.delay = 0.3f;
        s.space = 0.5f;
        s.delaySync = DelayClock::Free;
        s.delayMs = 3.0f; // shorter than most blocks
        s.delayFeedback = 0.6f;
        s.roomMode = choiceAt<RoomMode>(c.roomMode);
        s.roomSize = 0.5f;
        s.roomDamp = s.delayDamp = c.damp;
        s.phaserMix = 0.4f;
        s.fxLowCut = 60.0f;
        s.fxHighCut = 9000.0f;
        s.stereoWidth = c.width;
        auto bySample = preparedRack(s, c.rate);
        auto byBlock = preparedRack(s, c.rate);
        Noise noise;
        long at = 0;
        for (int round = 0; round < 24; ++round)
        {
            const auto n = blockSizes[round % 6];
            // Bursts, then silence long enough for the quiet shortcut to return.
            const auto loud = round % 4 != 3;
            std::vector<float> left((size_t) n), right((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                left[(size_t) i] = loud ? noise.next() : 0.0f;
                right[(size_t) i] = loud ? noise.next() : 0.0f;
            }
            auto expectL = left, expectR = right;
            for (int i = 0; i < n; ++i)
                process(bySample, s, 145.0, &expectL[(size_t) i], &expectR[(size_t) i], 1);
            process(byBlock, s, 145.0, left.data(), right.data(), n);
            for (int i = 0; i < n; ++i, ++at)
                ASSERT_TRUE(left[(size_t) i] == expectL[(size_t) i] && right[(size_t) i] == expectR[(size_t) i])
                    << c.rate << " mode " << c.roomMode << " sample " << at;
            if (round == 11)
                s.gain = 0.3f; // the smoothers move inside blocks too
            if (round == 17)
                s.stereoWidth = c.width == 1.0f ? 1.4f : 1.0f; // the width as well, onto 1 or off it
        }
        const auto quietCounts = [](EffectsRack& rack)
        {
            return std::vector<std::size_t>{rack.chorus().quietSamples(), rack.echo().quietSamples(),
                                            rack.cave().quietSamples(), rack.diffuse().quietSamples()};
        };
        EXPECT_EQ(quietCounts(byBlock), quietCounts(bySample));
    }
}

TEST(EffectsRackClock, StepsAreThoseOfThePlainLoopBitForBit)
{
    // Runs of steps are taken at once where no step can wrap or change its
    // rounding; these start just under a binade's top or the wrap, on a tie
    // (an increment of 1.5 ulps), on a stall (under half an ulp) and off the
    // cheap path altogether, for rates the rack meets and for odd ones.
    const auto plain = [](double p, double increment)
    {
        p += increment;
        if (p >= 1.0)
            p -= 1.0;
        if (p >= 1.0 || p < 0.0)
            p -= std::floor(p);
        return p;
    };
    const struct
    {
        double phase, increment;
    } cases[]{
        {0.0, 0.5 / 48000.0},
        {0.3, 7.0 / 44100.0},
        {0.999, 2.0 / 8000.0},
        {0.5 - 0x1p-50, 0x1p-52},
        {1.0 - 0x1p-40, 0.25 / 96000.0},
        {0.75, 3.0 * 0x1p-54},  // a tie in [0.5, 1)
        {0.375, 5.0 * 0x1p-55}, // a tie in [0.25, 0.5)
        {0.6, 0x1p-54},         // exactly half an ulp
        {0.6, 1e-18},           // stalls
        {1e-310, 1e-5},         // starts below the normal range
        {0.1, 0.3},
        {0.2, 0.999999},
        {0.4, 1.0},
        {0.9, 2.5},
        {-0.25, 1e-4},
        {1.5, 1e-4},
    };
    const int lengths[]{1, 2, 3, 64, 1000, 50000};
    for (const auto& c : cases)
        for (const auto length : lengths)
        {
            std::vector<double> expected((size_t) length), phases((size_t) length);
            auto p = c.phase;
            for (auto& e : expected)
                e = p = plain(p, c.increment);
            auto stored = c.phase, unstored = c.phase;
            stepPhases(stored, c.increment, phases.data(), length);
            stepPhases(unstored, c.increment, nullptr, length);
            EXPECT_EQ(stored, p) << c.phase << " + " << c.increment << " x " << length;
            EXPECT_EQ(unstored, p) << c.phase << " + " << c.increment << " x " << length;
            for (size_t k = 0; k < expected.size(); ++k)
                ASSERT_EQ(phases[k], expected[k]) << c.phase << " + " << c.increment << " step " << k;
        }
}

TEST(EffectsRackChorus, TapsCentreOnFourteenAndSeventeenMilliseconds)
{
    auto s = drySettings();
    s.chorusDepth = 0.0f;
    auto rack = preparedRack(s);
    const auto out = run(1000, impulse, [&](float& l, float& r) { chorusAlone(rack, s, 0.5f, &l, &r, 1); });
    // One tap per side, the dry signal at full level; nothing else.
    const struct
    {
        const std::vector<float>& signal;
        size_t tap;
        float dry;
    } sides[]{{out.left, 672, 1.0f}, {out.right, 816, 1.0f}};
    for (const auto& side : sides)
    {
        float near = 0.0f;
        for (const auto& [at, value] : events(side.signal))
        {
            if (at == 0)
                EXPECT_EQ(value, side.dry);
            else if (at + 1 >= side.tap && at <= side.tap + 2)
                near += value;
            else
                ADD_FAILURE() << "stray output at " << at;
        }
        EXPECT_NEAR(near, 0.5f, 1e-6f) << side.tap;
    }
}

TEST(EffectsRackChorus, ZeroSendPassesDryButItsClockRuns)
{
    auto s = drySettings();
    s.chorusRate = 0.7f;
    const int blockSizes[]{1, 7, 64, 300, 4096};
    for (const auto block : blockSizes)
    {
        auto rack = preparedRack(s);
        Noise noise;
        auto expected = 0.0;
        const auto increment = (double) s.chorusRate / sr;
        for (int done = 0; done < 20000; done += block)
        {
            std::vector<float> left((size_t) block), right((size_t) block);
            for (int i = 0; i < block; ++i)
                left[(size_t) i] = noise.next(), right[(size_t) i] = noise.next();
            const auto dryL = left, dryR = right;
            chorusAlone(rack, s, 0.0f, left.data(), right.data(), block);
            ASSERT_EQ(left, dryL) << block;
            ASSERT_EQ(right, dryR) << block;
            for (int i = 0; i < block; ++i)
                expected = expected + increment >= 1.0 ? expected + increment - 1.0 : expected + increment;
        }
        EXPECT_EQ(rack.chorus().phase(), expected) << block;
    }
}

TEST(EffectsRackEcho, DelayFollowsTheClockUpToItsCeiling)
{
    const auto dotted145 = (size_t) (0.75 * 60.0 / 145.0 * sr);
    const struct
    {
        const char* name;
        int sync;
        double bpm;
        int division;
        float ms;
        size_t expected;
    } cases[]{
        {"1/8 dotted at 145", 1, 145.0, 0, 375.0f, dotted145},
        {"1/8 triplet at 120", 1, 120.0, 4, 375.0f, 8000},
        {"1/2 at 40 is cut", 1, 40.0, 5, 375.0f, 91200},
        {"division past the table", 1, 120.0, 9, 375.0f, 48000},
        {"tempo 0", 1, 0.0, 0, 375.0f, 91200},
        {"375 ms", 0, 145.0, 0, 375.0f, 18000},
        {"1900 ms ceiling", 0, 145.0, 0, 1900.0f, 91200},
    };
    for (const auto& c : cases)
    {
        auto s = drySettings();
        s.delaySync = choiceAt<DelayClock>(c.sync);
        s.delayDivision = choiceAt<DelayDivision>(c.division);
        s.delayMs = c.ms;
        s.delayDamp = 0.0f;
        auto rack = preparedRack(s);
        const auto right = c.expected + nineMilliseconds();
        const auto out =
            run((int) right + 2, impulse, [&](float& l, float& r) { echoAlone(rack, s, c.bpm, 1.0f, &l, &r, 1); });
        const auto left = events(out.left), rightEvents = events(out.right);
        ASSERT_GE(left.size(), 2u) << c.name;
        ASSERT_GE(rightEvents.size(), 2u) << c.name;
        EXPECT_EQ(left[1].first, c.expected) << c.name;
        EXPECT_EQ(rightEvents[1].first, right) << c.name; // 9 ms later
    }
}

TEST(EffectsRackEcho, RepeatsPingPongAndPassUnfilteredWithoutDamping)
{
    auto s = drySettings();
    s.delayFeedback = 0.5f;
    s.delayDamp = 0.0f;
    auto rack = preparedRack(s);
    const auto d = (size_t) (0.75 * 60.0 / 145.0 * sr);
    const auto dr = d + nineMilliseconds();
    const auto out = run((int) (2 * d + 2 * dr + 1), leftImpulse,
                         [&](float& l, float& r) { echoAlone(rack, s, 145.0, 1.0f, &l, &r, 1); });
    // A left impulse bounces left, right, left, right, each time scaled by the feedback.
    using Events = std::vector<std::pair<size_t, float>>;
    EXPECT_EQ(events(out.left), (Events{{0, 1.0f}, {d, 1.0f}, {2 * d + dr, 0.25f}}));
    EXPECT_EQ(events(out.right), (Events{{d + dr, 0.5f}, {2 * d + 2 * dr, 0.125f}}));
}

TEST(EffectsRackEcho, DampingLowPassesEveryRepeat)
{
    const auto d = (size_t) (0.75 * 60.0 / 145.0 * sr);
    const auto dr = d + nineMilliseconds();
    for (const auto damp : {0.3f, 0.6f, 0.9f})
    {
        auto s = drySettings();
        s.delayFeedback = 0.5f;
        s.delayDamp = damp;
        auto rack = preparedRack(s);
        const auto out = run((int) (2 * d + 2 * dr), leftImpulse,
                             [&](float& l, float& r) { echoAlone(rack, s, 145.0, 1.0f, &l, &r, 1); });
        // First repeat on the left, second on the right; the one-pole keeps each
        // repeat's total (its DC gain is 1) but spreads it wider every pass.
        double first = 0.0, second = 0.0, firstPeak = 0.0, secondPeak = 0.0;
        for (size_t i = d; i < 2 * d + dr; ++i)
        {
            first += out.left[i];
            firstPeak = std::max(firstPeak, (double) out.left[i]);
        }
        for (size_t i = d + dr; i < 2 * d + 2 * dr; ++i)
        {
            second += out.right[i];
            secondPeak = std::max(secondPeak, (double) out.right[i]);
        }
        EXPECT_NEAR(out.left[d], 1.0f - damp, 1e-6f) << damp;
        EXPECT_NEAR(out.left[d + 1], (1.0f - damp) * damp, 1e-6f) << damp;
        EXPECT_NEAR(first, 1.0, 1e-4) << damp;
        EXPECT_NEAR(second, 0.5, 1e-4) << damp;
        EXPECT_LT(secondPeak / second, firstPeak / first) << damp;
    }
}

TEST(EffectsRackRoom, CaveLinesFeedEachOtherCrosswise)
{
    auto s = drySettings();
    s.roomMode = RoomMode::Cave;
    s.roomDamp = 0.0f;
    s.roomDecay = 0.6f;
    auto rack = preparedRack(s);
    const auto a = (size_t) (0.149 * sr), b = (size_t) (0.173 * sr);
    const auto out = run((int) (a + b + 1), [](int n, float& l, float&) { l = n == 0 ? 0.5f : 0.0f; },
                         [&](float& l, float& r) { roomAlone(rack, s, 1.0f, &l, &r, 1); });
    using Events = std::vector<std::pair<size_t, float>>;
    // The saturator may be any tanh within a millionth of the library's.
    const auto expectEvents = [](const Events& got, const Events& expected)
    {
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_EQ(got[i].first, expected[i].first);
            EXPECT_NEAR(got[i].second, expected[i].second, 1e-6f);
        }
    };
    expectEvents(events(out.left), Events{{0, 0.5f}, {a, std::tanh(0.5f)}});
    expectEvents(events(out.right), Events{{a + b, std::tanh(std::tanh(0.5f) * 0.6f)}});
}

TEST(EffectsRackRoom, DiffuseAtLargestSizeReadsTapThreeInsideItsLine)
{
    for (const auto rate : {8000.0, 44100.0, 48000.0, 192000.0})
    {
        auto s = drySettings();
        s.roomMode = RoomMode::Diffuse;
        s.roomSize = 2.0f;
        s.roomDamp = 0.0f;
        auto rack = preparedRack(s, rate);
        const auto tap3 = 0.078 * rate * 2.0; // 156 ms
        ASSERT_LE(tap3, (double) rack.diffuse().lineLength(3) - 1.0) << rate;
        const auto at = (size_t) tap3;
        // A right impulse enters lines 1 and 3; line 3 returns it 156 ms later, with
        // the fractional read splitting it over two samples. Tap 1's return (104 ms)
        // has not come back round to the right side yet.
        const auto out = run((int) at + 3, [](int n, float&, float& r) { r = n == 0 ? 1.0f : 0.0f; },
                             [&](float& l, float& r) { roomAlone(rack, s, 1.0f, &l, &r, 1); });
        EXPECT_EQ(out.right[at - 1], 0.0f) << rate;
        EXPECT_NEAR(out.right[at] + out.right[at + 1] + out.right[at + 2], std::tanh(0.5f) * 0.7f, 1e-6f) << rate;
    }
}

TEST(EffectsRackPhaser, ZeroMixBypassesButItsClockRuns)
{
    auto s = drySettings();
    s.phaserRate = 1.0f;
    auto rack = preparedRack(s);
    Noise noise;
    std::vector<float> input;
    const auto out = run(
        12000,
        [&](int, float& l, float& r) { l = noise.next(), r = noise.next(), input.push_back(l), input.push_back(r); },
        [&](float& l, float& r) { phaserAlone(rack, s, &l, &r, 1); });
    for (size_t i = 0; i < out.left.size(); ++i)
    {
        ASSERT_EQ(out.left[i], input[2 * i]) << i;
        ASSERT_EQ(out.right[i], input[2 * i + 1]) << i;
    }
    for (const auto& channel : rack.phaser().memories())
    {
        for (const auto z : channel)
            EXPECT_EQ(z, 0.0f);
    }
    EXPECT_NEAR(rack.phaser().phase(), 0.25, 1e-9); // 12000 samples of 1 Hz

    s.phaserMix = 0.5f;
    float l = 0.5f, r = 0.5f;
    phaserAlone(rack, s, &l, &r, 1);
    EXPECT_NE(l, 0.5f);
}

TEST(EffectsRackOutput, CutsAreBypassedAtTheirDefaults)
{
    EngineSettings s;
    auto rack = preparedRack(s);
    Noise noise;
    for (int i = 0; i < 1000; ++i)
    {
        const auto l = noise.next(), r = noise.next();
        auto outL = l, outR = r;
        cutsAlone(rack, s, &outL, &outR, 1);
        ASSERT_EQ(outL, l);
        ASSERT_EQ(outR, r);
    }
}

TEST(EffectsRackOutput, CutsAttenuateBeyondTheirCorners)
{
    const struct
    {
        float lowCut, highCut;
        double hz;
        double minDb, maxDb;
    } cases[]{
        {200.0f, 20000.0f, 50.0, -20.0, -9.0},  // low cut removes lows
        {200.0f, 20000.0f, 2000.0, -0.5, 0.1},  // and keeps the rest
        {20.0f, 2000.0f, 10000.0, -20.0, -9.0}, // high cut removes highs
        {20.0f, 2000.0f, 200.0, -0.5, 0.1},
    };
    for (const auto& c : cases)
    {
        EngineSettings s;
        s.fxLowCut = c.lowCut;
        s.fxHighCut = c.highCut;
        auto rack = preparedRack(s);
        const auto out = run(
            24000, [&](int n, float& l, float& r) { l = r = 0.5f * (float) std::sin(2.0 * M_PI * c.hz * n / sr); },
            [&](float& l, float& r) { cutsAlone(rack, s, &l, &r, 1); });
        const auto db = test::decibels(test::toneLevel(out.left, c.hz, sr, 12000) / 0.5);
        EXPECT_GT(db, c.minDb) << c.lowCut << " " << c.highCut << " " << c.hz;
        EXPECT_LT(db, c.maxDb) << c.lowCut << " " << c.highCut << " " << c.hz;
        EXPECT_EQ(out.left, out.right);
    }
}

TEST(EffectsRackOutput, WidthScalesTheSideAndLeavesMidAlone)
{
    Noise noise;
    const auto input = [&](int, float& l, float& r) { l = 0.1f * noise.next(), r = 0.1f * noise.next(); };
    auto s = drySettings();
    auto unityRack = preparedRack(s);
    const auto unity = run(4800, input, throughRack(unityRack, s));
    for (const auto width : {0.0f, 0.5f, 1.5f})
    {
        s.stereoWidth = width;
        auto rack = preparedRack(s);
        noise = Noise{};
        const auto out = run(4800, input, throughRack(rack, s));
        for (size_t i = 0; i < out.left.size(); ++i)
        {
            const auto side = out.left[i] - out.right[i], unitySide = unity.left[i] - unity.right[i];
            ASSERT_NEAR(side, width * unitySide, 1e-5f) << width << " " << i;
            ASSERT_NEAR(out.left[i] + out.right[i], unity.left[i] + unity.right[i], 1e-5f) << width << " " << i;
            if (width == 0.0f)
            {
                ASSERT_EQ(out.left[i], out.right[i]) << i;
            }
        }
    }
}

TEST(EffectsRackOutput, WidthOfExactlyOneKeepsTheChannelsApart)
{
    // Each side's output must not depend on the other side at all, also after the
    // width has travelled back to 1 from elsewhere.
    for (const auto startWidth : {1.0f, 0.5f, 1.5f})
    {
        auto s = drySettings();
        s.stereoWidth = startWidth;
        auto a = preparedRack(s), b = preparedRack(s);
        s.stereoWidth = 1.0f;
        Noise noise;
        std::vector<float> left;
        const auto outA = run(
            48000, [&](int, float& l, float& r) { l = noise.next(), r = 0.3f, left.push_back(l); }, throughRack(a, s));
        const auto outB = run(
            48000, [&](int n, float& l, float& r) { l = left[(size_t) n], r = -0.7f; }, throughRack(b, s));
        const auto settled = std::vector<float>(outA.left.begin() + 24000, outA.left.end());
        EXPECT_EQ(settled, std::vector<float>(outB.left.begin() + 24000, outB.left.end())) << startWidth;
    }
}

TEST(EffectsRackOutput, NeverLeavesTheUnitRange)
{
    EngineSettings s;
    s.gain = 1.0f;
    s.stereoWidth = 1.5f;
    auto rack = preparedRack(s);
    Noise noise;
    float peak = 0.0f;
    run(
        20000, [&](int n, float& l, float& r) { l = (n % 2 ? 1e6f : -1e6f), r = 1e3f * noise.next(); },
        [&](float& l, float& r)
        {
            process(rack, s, 145.0, &l, &r, 1);
            peak = std::max({peak, std::abs(l), std::abs(r)});
        });
    EXPECT_EQ(peak, 1.0f); // reached, and never passed
}

TEST(EffectsRackOutput, DcBlockerCornerIsTenHertz)
{
    for (const auto rate : {44100.0, 48000.0, 96000.0})
    {
        const auto s = drySettings();
        auto rack = preparedRack(s, rate);
        const auto out = run((int) rate / 10, [](int, float& l, float& r) { l = r = 0.2f; }, throughRack(rack, s));
        // A step passes at once, then decays by e every 1/(2 pi 10) seconds.
        EXPECT_FLOAT_EQ(out.left[0], std::tanh(s.gain * 0.2f * 2.818383f)) << rate;
        const auto tau = (size_t) std::lround(rate / (2.0 * M_PI * 10.0));
        EXPECT_NEAR(out.left[tau] / out.left[0], std::exp(-1.0), 0.002) << rate;
        EXPECT_NEAR(out.left[2 * tau] / out.left[0], std::exp(-2.0), 0.002) << rate;
    }
}

TEST(EffectsRackOutput, DcBlockerGivesTheSameForEveryCut)
{
    // The blocker steps four samples at a time in the wide forms and one at a
    // time in the short ones; each must do the same operations on the same
    // memories, so any cut into calls gives one sample at a time bit for bit,
    // at rest, with the width off 1 and with both smoothers moving. And the
    // four-step form is the one-step filter y = (x - x') + dc y'.
    const int cuts[]{1, 3, 5, 8, 37, 512};
    const struct
    {
        const char* name;
        fx::OutputSettings start, next;
    } settings[]{
        {"at rest", {0.5f, 1.0f}, {0.5f, 1.0f}},
        {"width off one", {0.5f, 0.6f}, {0.5f, 0.6f}},
        {"moving", {0.5f, 1.0f}, {0.8f, 1.3f}},
    };
    const auto dc = std::exp(-2.0 * M_PI * 10.0 / sr);
    for (const auto cut : cuts)
        for (const auto& c : settings)
        {
            auto byCut = preparedRack(drySettings()), bySample = preparedRack(drySettings());
            byCut.output().reset(c.start);
            bySample.output().reset(c.start);
            Noise noise;
            double modelIn = 0.0, modelOut = 0.0, worst = 0.0;
            for (int at = 0; at < 4096; at += cut)
            {
                // A DC offset under the noise, so the blocker has work to do.
                std::vector<float> l((size_t) cut), r((size_t) cut);
                for (size_t i = 0; i < l.size(); ++i)
                    l[i] = 0.3f + 0.2f * noise.next(), r[i] = -0.2f + 0.2f * noise.next();
                const auto in = l;
                auto expectL = l, expectR = r;
                const auto& v = at < 2048 ? c.start : c.next;
                byCut.output().process(v, {l.data(), r.data(), cut, at % fx::spanLength});
                for (int i = 0; i < cut; ++i)
                    bySample.output().process(
                        v, {&expectL[(size_t) i], &expectR[(size_t) i], 1, (at + i) % fx::spanLength});
                ASSERT_TRUE(l == expectL && r == expectR) << c.name << " cut " << cut << " at " << at;
                if (c.start.width != 1.0f || &v != &c.start)
                    continue;
                // Gain at rest and width 1: the left side alone, in doubles.
                for (int i = 0; i < cut; ++i)
                {
                    const auto x = (double) fast::tanh(c.start.gain * in[(size_t) i] * 2.818383f);
                    modelOut = (x - modelIn) + dc * modelOut;
                    modelIn = x;
                    worst = std::max(worst, std::abs(modelOut - (double) l[(size_t) i]));
                }
            }
            EXPECT_LT(worst, 1e-5) << c.name << " cut " << cut;
        }
}

TEST(EffectsRackOutput, SmoothersAtRestStillFollowEveryLaterChange)
{
    // Smoothers at rest skip their steps; whatever moves them off that rest
    // (a new target, a reset, steps taken while the stage slept) must bring
    // the steps back, or the gain or width would stay where it stood.
    const struct
    {
        const char* name;
        void (*disturb)(fx::OutputStage&); // after coming to rest on gain 0.65, width 1
        fx::OutputSettings next;
    } cases[]{
        {"new gain", [](fx::OutputStage&) {}, {0.3f, 1.0f}},
        {"new width", [](fx::OutputStage&) {}, {0.65f, 0.5f}},
        {"reset elsewhere",
         [](fx::OutputStage& o) {
             o.reset({0.3f, 1.5f});
         },
         {0.65f, 1.0f}},
        {"moved while asleep",
         [](fx::OutputStage& o) {
             o.advance({0.3f, 0.5f}, 480);
         },
         {0.65f, 1.0f}},
    };
    for (const auto& c : cases)
    {
        const fx::OutputSettings rest{0.65f, 1.0f};
        auto rack = preparedRack(drySettings());
        auto& output = rack.output();
        output.reset(rest);
        std::vector<float> l(64, 0.1f), r(64, -0.1f);
        const auto block = [&](const fx::OutputSettings& v)
        {
            std::fill(l.begin(), l.end(), 0.1f);
            std::fill(r.begin(), r.end(), -0.1f);
            output.process(v, spanOf(rack, l.data(), r.data(), (int) l.size()));
        };
        block(rest);
        c.disturb(output);
        const auto gainBefore = output.gain(), widthBefore = output.width();
        block(c.next);
        // Each step closes part of the distance, so after a block it is smaller.
        const auto nearer = [](float before, float after, float target)
        { return before == target || std::abs(after - target) < std::abs(before - target); };
        EXPECT_TRUE(nearer(gainBefore, output.gain(), c.next.gain)) << c.name << " " << output.gain();
        EXPECT_TRUE(nearer(widthBefore, output.width(), c.next.width)) << c.name << " " << output.width();
    }
}

TEST(EffectsRackOutput, MovingSmoothersGiveWhatOneSampleAtATimeGives)
{
    // A host automating the gain or width gives a new target every block, so
    // the smoothers move through every sample of every call: each sample's
    // value must depend only on where it stands since its target changed, in
    // blocks of any size as one sample at a time, follow the one-pole
    // recursion, and on stopping land on the target itself, so the stage is
    // at rest there (and a width of exactly 1 keeps the sides apart).
    const struct
    {
        const char* name;
        fx::OutputSettings start;
        fx::OutputSettings (*at)(int sample, int round); // the settings of the call starting there
        bool stops;                                      // at rest on the last settings by the end
    } cases[]{
        {"gain every block, width at 1",
         {0.5f, 1.0f},
         [](int, int round) {
             return fx::OutputSettings{0.2f + 0.7f * (float) ((round * 7) % 11) / 10.0f, 1.0f};
         },
         false},
        {"gain every block, width at 0.6",
         {0.5f, 0.6f},
         [](int, int round) {
             return fx::OutputSettings{0.2f + 0.7f * (float) ((round * 7) % 11) / 10.0f, 0.6f};
         },
         false},
        {"width every block",
         {0.5f, 1.0f},
         [](int, int round) {
             return fx::OutputSettings{0.5f, 0.3f + (float) ((round * 5) % 7) / 5.0f};
         },
         false},
        {"both every block",
         {0.4f, 0.8f},
         [](int, int round) {
             return fx::OutputSettings{0.2f + 0.7f * (float) ((round * 3) % 5) / 4.0f,
                                       0.5f + (float) ((round * 5) % 7) / 6.0f};
         },
         false},
        {"both stop, the width on 1",
         {0.5f, 1.4f},
         [](int, int) {
             return fx::OutputSettings{0.85f, 1.0f};
         },
         true},
        {"retargeted mid-move",
         {0.2f, 1.0f},
         [](int sample, int)
         {
             return sample < 1000   ? fx::OutputSettings{0.9f, 0.5f}
                    : sample < 2000 ? fx::OutputSettings{0.3f, 1.2f}
                                    : fx::OutputSettings{0.6f, 0.7f};
         },
         true},
    };
    const int blocks[]{1, 16, 31, 33, 37, 48, 64, 512};
    const double coefficient = smoothingAt(sr);
    for (const auto block : blocks)
        for (const auto& c : cases)
        {
            auto byBlock = preparedRack(drySettings()), bySample = preparedRack(drySettings());
            byBlock.output().reset(c.start);
            bySample.output().reset(c.start);
            Noise noise;
            const auto decay = std::pow(1.0 - coefficient, block);
            fx::OutputSettings v{};
            for (int at = 0, round = 0; at < 12000; at += block, ++round)
            {
                v = c.at(at, round);
                // Where the recursion takes each value from where the call found it.
                const auto gainThen = byBlock.output().gain(), widthThen = byBlock.output().width();
                const auto modelGain = v.gain + (gainThen - v.gain) * decay;
                const auto modelWidth = v.width + (widthThen - v.width) * decay;
                std::vector<float> l((size_t) block), r((size_t) block);
                for (size_t i = 0; i < l.size(); ++i)
                    l[i] = 0.4f * noise.next(), r[i] = 0.4f * noise.next();
                auto expectL = l, expectR = r;
                byBlock.output().process(v, {l.data(), r.data(), block, at % fx::spanLength});
                for (int i = 0; i < block; ++i)
                    bySample.output().process(
                        v, {&expectL[(size_t) i], &expectR[(size_t) i], 1, (at + i) % fx::spanLength});
                ASSERT_TRUE(l == expectL && r == expectR) << c.name << ", block " << block << " at " << at;
                ASSERT_EQ(byBlock.output().gain(), bySample.output().gain()) << c.name << ", block " << block;
                ASSERT_EQ(byBlock.output().width(), bySample.output().width()) << c.name << ", block " << block;
                // Within a float step or so of the recursion (the call's start
                // and end each rounded to a float), or on the target where a
                // float chase would have stalled: a step of the coefficient
                // times the distance below half a float step.
                const auto near = [&](float value, double model, float target)
                {
                    const auto ulp = std::ldexp(1.0, std::ilogb(std::max(std::abs(value), std::abs(target))) - 23);
                    return value == target ? std::abs(model - target) * coefficient <= ulp
                                           : std::abs(value - model) <= 1.5 * ulp;
                };
                ASSERT_TRUE(near(byBlock.output().gain(), modelGain, v.gain))
                    << c.name << ", block " << block << " at " << at << ": gain " << byBlock.output().gain() << " for "
                    << modelGain;
                ASSERT_TRUE(near(byBlock.output().width(), modelWidth, v.width))
                    << c.name << ", block " << block << " at " << at << ": width " << byBlock.output().width()
                    << " for " << modelWidth;
            }
            if (!c.stops)
                continue;
            float l = 0.1f, r = -0.1f;
            EXPECT_TRUE(byBlock.output().gain() == v.gain && byBlock.output().width() == v.width &&
                        byBlock.output().restsFor(v, spanOf(byBlock, &l, &r, 1)))
                << c.name << ", block " << block << ": " << byBlock.output().gain() << ", " << byBlock.output().width();
        }
}

// A NaN that reaches the output stage (a width or gain that is not a number)
// must not stay in its smoothers or DC blocker: once the settings are numbers
// again, the next block is finite.
TEST(EffectsRackOutput, RecoversFromASettingThatWasNotANumber)
{
    for (const auto field : {&EngineSettings::stereoWidth, &EngineSettings::gain})
    {
        auto s = drySettings();
        auto rack = preparedRack(s);
        Noise noise;
        std::vector<float> l(256), r(256);
        const auto block = [&]
        {
            for (size_t i = 0; i < l.size(); ++i)
            {
                l[i] = 0.5f * noise.next();
                r[i] = 0.5f * noise.next();
            }
            process(rack, s, 145.0, l.data(), r.data(), (int) l.size());
        };
        const auto good = s.*field;
        s.*field = std::numeric_limits<float>::quiet_NaN();
        block();
        s.*field = good;
        block(); // the block in which the stage starts again from rest
        block();
        for (size_t i = 0; i < l.size(); ++i)
            ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << "sample " << i;
    }
}

} // namespace quorvel
