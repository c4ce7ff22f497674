#include "melody/MelodyPlayback.h"
#include "support/TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <vector>

namespace quorvel
{
using test::TestHost;

namespace
{
// A plain pattern: every step sounds degree 0 unless a case says otherwise.
MelodyPattern plain() { return MelodyPattern{}; }

MelodyArpSettings arpOff() { return {}; }

// Notes on the melody channel that are still held, lowest voice first.
std::vector<int> heldMelodyNotes(const SynthEngine& e)
{
    std::vector<int> notes;
    for (const auto& v : e.allVoices())
        if (v.channel == melodyChannel && v.gate && v.isSounding())
            notes.push_back(v.note);
    return notes;
}

int heldNotesOn(const SynthEngine& e, int channel)
{
    int n = 0;
    for (const auto& v : e.allVoices())
        n += v.channel == channel && v.gate && v.isSounding() ? 1 : 0;
    return n;
}

// Melody on, by default in one-sample blocks so every step start can be seen at its sample.
struct MelodyHost : TestHost
{
    explicit MelodyHost(bool hostPlays = false, int blockSize = 1) : TestHost(48000.0, blockSize)
    {
        host.playHead.playing = hostPlays;
        run(1); // the start-up reset
        processor.melodySwitch().setOn(true);
    }

    // Samples at which the playhead step changed, and to what.
    std::vector<std::pair<int, int>> stepStarts(int samples)
    {
        std::vector<std::pair<int, int>> starts;
        auto last = processor.melodySwitch().playingStep();
        for (int k = 0; k < samples; ++k)
        {
            run(1);
            const auto now = processor.melodySwitch().playingStep();
            if (now != last)
                starts.push_back({k, now});
            last = now;
        }
        return starts;
    }
};

double samplesPerBeat(double bpm) { return 48000.0 * 60.0 / bpm; }

// A melody voice's first sample, counted from the first block with the melody on.
struct NoteStart
{
    int64_t sample;
    int note, velocity;

    bool operator==(const NoteStart& o) const { return sample == o.sample && note == o.note && velocity == o.velocity; }
};

std::ostream& operator<<(std::ostream& out, const NoteStart& n)
{
    return out << "{sample " << n.sample << ", note " << n.note << ", velocity " << n.velocity << "}";
}
} // namespace

TEST(MelodyRenderStep, TimingGateSwingSlidesAndRepeats)
{
    const struct
    {
        const char* what;
        std::function<void(MelodyPattern&)> setUp;
        int step;
        double on, off;
        bool slide;
    } cases[]{
        {"gate 65 %", [](auto& p) { p.steps[1].degree = 1; }, 0, 0.0, 0.1625, false},
        {"swing delays odd steps",
         [](auto& p)
         {
             p.swing = 60;
             p.gate = 95;
             p.steps[2].degree = 2;
         },
         1, 0.4, 0.5, false},
        {"even step may reach the swung start",
         [](auto& p)
         {
             p.swing = 60;
             p.gate = 95;
             p.steps[1].degree = 2;
         },
         0, 0.0, 0.2375, false},
        {"slide into another pitch overlaps",
         [](auto& p)
         {
             p.steps[0].slide = true;
             p.steps[1].degree = 2;
         },
         0, 0.0, 0.2625, true},
        {"slide into the same pitch restrikes", [](auto& p) { p.steps[0].slide = true; }, 0, 0.0, 0.25, false},
        {"slide before a rest is a plain step",
         [](auto& p)
         {
             p.steps[0].slide = true;
             p.steps[1].rest = true;
         },
         0, 0.0, 0.1625, false},
        {"slide on the last step is a plain step",
         [](auto& p)
         {
             p.length = 16;
             p.steps[15].slide = true;
             p.steps[15].degree = 3;
         },
         15, 3.75, 3.9125, false},
        {"repeated pitch ends at the next start",
         [](auto& p)
         {
             p.gate = 95;
             p.swing = 20;
         },
         0, 0.0, 0.2375, false},
    };
    for (const auto& c : cases)
    {
        auto p = plain();
        c.setUp(p);
        const auto sn = renderStep(p, arpOff(), c.step);
        EXPECT_NEAR(sn.onBeat, c.on, 1e-12) << c.what;
        EXPECT_NEAR(sn.offBeat, c.off, 1e-12) << c.what;
        EXPECT_EQ(sn.slide, c.slide) << c.what;
    }

    auto p = plain();
    p.steps[3].accent = true;
    EXPECT_EQ(renderStep(p, arpOff(), 3).velocity, 118);
    EXPECT_EQ(renderStep(p, arpOff(), 2).velocity, 88);
    p.steps[2].rest = true;
    EXPECT_EQ(renderStep(p, arpOff(), 2).count, 0);
}

TEST(MelodyRenderStep, ArpWalksTheChordOverOctaves)
{
    auto p = plain();
    p.harmony = 4; // diatonic triads: 48, 51, 55 on degree 0
    const MelodyArpSettings upDown{ArpMode::UpDown, ArpRate::Sixteenth, 2, 0.5f};
    const int expected[10]{48, 51, 55, 60, 63, 67, 63, 60, 55, 51};
    for (int i = 0; i < 10; ++i)
    {
        const auto sn = renderStep(p, upDown, i);
        ASSERT_EQ(sn.count, 1);
        EXPECT_EQ(sn.notes[0], expected[i]) << "step " << i;
    }
    EXPECT_EQ(renderStep(p, upDown, 10).notes[0], 48); // the cycle starts again

    const struct
    {
        MelodyArpSettings arp;
        double stepBeats;
    } rates[]{{{ArpMode::Up, ArpRate::Eighth, 1, 0.5f}, 0.5},
              {{ArpMode::Up, ArpRate::Sixteenth, 1, 0.5f}, 0.25},
              {{ArpMode::Up, ArpRate::SixteenthTriplet, 1, 0.5f}, 1.0 / 6.0},
              {{ArpMode::Up, ArpRate::ThirtySecond, 1, 0.5f}, 0.125}};
    for (const auto& r : rates)
    {
        const auto sn = renderStep(p, r.arp, 3);
        EXPECT_NEAR(sn.onBeat, 3 * r.stepBeats, 1e-12) << indexOf(r.arp.rate);
        // The arp's gate, not the pattern's.
        EXPECT_NEAR(sn.offBeat - sn.onBeat, 0.5 * r.stepBeats, 1e-12) << indexOf(r.arp.rate);
    }

    // Octave shifts past the top are played as 127.
    auto high = plain();
    high.key = 11;
    high.octave = 2;
    high.range = 3;
    high.harmony = 5;
    for (auto& s : high.steps)
        s.degree = 20; // note 105 and three more voices up to 115
    int highest = 0;
    for (int i = 0; i < 12; ++i)
        highest = std::max(highest, renderStep(high, {ArpMode::Up, ArpRate::Sixteenth, 3, 0.5f}, i).notes[0]);
    EXPECT_EQ(highest, 127);
}

TEST(MelodyPlayback, FreeRunningStepsStartOnTheirSamplesOnChannelSixteen)
{
    // Host-sized blocks, so nearly every step starts inside one. A two-second
    // attack makes each new voice's envelope count the samples it has run by
    // the block's end, which gives the sample it started on.
    constexpr int block = 512;
    MelodyHost h(false, block);
    h.setParameter("attack", 2.0f);
    const auto attackStep = 1.0 / (2.0 * 48000.0);

    // Pitches that move, a rest, an accent and swung odd steps, whose starts fall between samples.
    auto pattern = plain();
    pattern.length = 16;
    pattern.swing = 40;
    for (int i = 0; i < 16; ++i)
        pattern.steps[(size_t) i].degree = i % 5;
    pattern.steps[5].rest = true;
    pattern.steps[6].accent = true;
    ASSERT_TRUE(h.processor.setMelodyPattern(pattern));

    std::vector<NoteStart> expected;
    for (int loop = 0; loop < 2; ++loop)
        for (int i = 0; i < 16; ++i)
            if (!pattern.steps[(size_t) i].rest)
            {
                const auto beat = loop * 4.0 + i * 0.25 + (i % 2 == 1 ? 0.1 : 0.0);
                expected.push_back({(int64_t) std::ceil(beat * samplesPerBeat(145.0) - 1e-6),
                                    pattern.chordForStep(i).notes[0], pattern.steps[(size_t) i].accent ? 118 : 88});
            }

    std::vector<NoteStart> starts;
    const auto& engine = h.processor.synthEngine();
    // The blocks that end within the two loops.
    for (int64_t at = 0; at + block <= (int64_t) (samplesPerBeat(145.0) * 8.0); at += block)
    {
        const auto before = engine.voicesStarted();
        h.run(block);
        for (const auto& v : engine.allVoices())
            if (v.age > before)
            {
                EXPECT_EQ(v.channel, melodyChannel);
                ASSERT_EQ(v.ampEnvelope.state, Envelope::Attack) << "a voice started in the block at " << at;
                const auto ran = std::lround(v.ampEnvelope.level / attackStep);
                starts.push_back({at + block - ran, v.note, (int) std::lround(v.level * 127.0f)});
            }
    }
    std::sort(starts.begin(), starts.end(), [](const auto& a, const auto& b) { return a.sample < b.sample; });
    EXPECT_EQ(starts, expected);
    EXPECT_EQ(heldNotesOn(engine, 1), 0);

    // The melody's own settings override the arp and sequencer while it plays.
    const auto& s = engine.settings;
    EXPECT_EQ(s.arp, ArpMode::Off);
    EXPECT_EQ(s.sequenceMode, SequenceMode::Off);
    EXPECT_GE(s.glide, 0.045f);
    EXPECT_GE(s.accent, 0.45f);
}

TEST(MelodyPlayback, FollowsTheHostHoldsAfterStopAndRestartsOnJumps)
{
    MelodyHost h(true);
    auto& head = h.host.playHead;
    head.ppqPosition = 10.0; // loop of 8 beats: inside step 8
    h.run(1);
    EXPECT_EQ(h.processor.melodySwitch().playingStep(), 8);
    EXPECT_FALSE(heldMelodyNotes(h.processor.synthEngine()).empty());
    h.runFor(2000);

    // The host stops: silence and no stepping until it plays again.
    head.playing = false;
    const auto stoppedAt = *head.ppqPosition;
    h.runFor(12000);
    EXPECT_EQ(h.processor.melodySwitch().playingStep(), -1);
    EXPECT_TRUE(heldMelodyNotes(h.processor.synthEngine()).empty());
    EXPECT_EQ(h.processor.melodyPlayback().positionBeats, stoppedAt);

    head.playing = true;
    head.ppqPosition = 1.0; // a loop back to step 4
    h.run(1);
    EXPECT_EQ(h.processor.melodySwitch().playingStep(), 4);

    // A jump while playing releases the old notes and triggers the new step.
    h.runFor(300);
    head.ppqPosition = 6.5;
    h.run(1);
    EXPECT_EQ(h.processor.melodySwitch().playingStep(), 26);
}

TEST(MelodyPlayback, HostMidiWhileOn)
{
    MelodyHost h;
    h.runFor(100);
    h.noteOn(1, 60, 100);
    h.run(1);
    EXPECT_EQ(heldNotesOn(h.processor.synthEngine(), 1), 0); // keys are ignored

    const struct
    {
        int value;
        float bend;
    } wheels[]{{16383, 2.0f * 8191.0f / 8192.0f}, {0, -2.0f}, {8192, 0.0f}};
    for (const auto& w : wheels)
    {
        h.midi.addEvent(juce::MidiMessage::pitchWheel(3, w.value), 0);
        h.run(1);
        EXPECT_FLOAT_EQ(h.processor.synthEngine().channelPitchBend(melodyChannel), w.bend) << w.value;
    }
}

TEST(MelodyPlayback, AllNotesOffEndsPlaybackMidBlock)
{
    for (const bool soundOff : {false, true})
    {
        TestHost h(48000.0, 64);
        h.host.playHead.playing = false;
        h.run(64);
        h.processor.melodySwitch().setOn(true);
        h.runFor(640);
        ASSERT_FALSE(heldMelodyNotes(h.processor.synthEngine()).empty());

        h.midi.addEvent(soundOff ? juce::MidiMessage::allSoundOff(1) : juce::MidiMessage::allNotesOff(1), 10);
        h.noteOn(1, 60, 100, 20); // still ignored in this block
        h.run(64);
        EXPECT_FALSE(h.processor.melodySwitch().isOn());
        EXPECT_EQ(h.processor.melodySwitch().playingStep(), -1);
        EXPECT_TRUE(heldMelodyNotes(h.processor.synthEngine()).empty());
        EXPECT_EQ(heldNotesOn(h.processor.synthEngine(), 1), 0);

        h.noteOn(1, 60, 100);
        h.run(64);
        EXPECT_EQ(heldNotesOn(h.processor.synthEngine(), 1), 1) << "the next block plays keys again";
    }
}

TEST(MelodyPlayback, StoredPatternsArriveAtTheNextBlockUnlessTheLockIsBusy)
{
    TestHost h(48000.0, 64);
    h.run(64);
    auto pattern = h.processor.getMelodyPattern();
    pattern.key = 7;
    pattern.steps[0].degree = 4;

    auto invalid = pattern;
    invalid.length = 20;
    EXPECT_FALSE(h.processor.setMelodyPattern(invalid));
    EXPECT_EQ(h.processor.getMelodyPattern().length, 32);

    ASSERT_TRUE(h.processor.setMelodyPattern(pattern));
    {
        // The audio thread must not wait: with the lock held it keeps the old copy.
        const auto busy = h.processor.melodyHandOff().holdStore();
        h.run(64);
        EXPECT_EQ(h.processor.melodyHandOff().playing().key, 0);
    }
    h.run(64);
    EXPECT_TRUE(h.processor.melodyHandOff().playing() == pattern);
    h.run(64);
    EXPECT_TRUE(h.processor.melodyHandOff().playing() == pattern);
}

} // namespace quorvel
