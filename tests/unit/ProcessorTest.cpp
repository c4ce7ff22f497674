/*
 * Drives the whole processor through a test host, one block at a time, and observes it through the
 * output buffer, the peak value and the engine's read accessors. Notes, parameters, transport and
 * reset requests are set between blocks and take effect when the next block runs, so the tests set
 * something, run and then check. Most start from a host that has already run one block, because
 * the start-up reset would otherwise fall into the block being tested. The keyboard bridge is also
 * tested alone, with plain MIDI buffers.
 */
#include "support/TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel
{
using test::TestHost;

namespace
{
// A host with its first block behind it, so the start-up reset is consumed.
struct WarmHost : TestHost
{
    // A reset silences the voices, so a first note sharing its block with the start-up reset could
    // not be judged on its own.
    WarmHost() { run(64); }
};
} // namespace

TEST(Processor, AcceptsOnlyStereoOutputWithoutInput)
{
    // Has to be created before the processor and destroyed after it, which the order of these two
    // lines ensures.
    juce::ScopedJuceInitialiser_GUI juce;
    QuorvelProcessor p;
    // A disabled input set adds no bus at all, so passing {} describes a layout with zero input
    // buses and not one with an empty bus.
    const auto layout = [](juce::AudioChannelSet in, juce::AudioChannelSet out)
    {
        juce::AudioProcessor::BusesLayout l;
        if (!in.isDisabled())
            l.inputBuses.add(in);
        l.outputBuses.add(out);
        return l;
    };
    EXPECT_TRUE(p.isBusesLayoutSupported(layout({}, juce::AudioChannelSet::stereo())));
    EXPECT_FALSE(p.isBusesLayoutSupported(layout({}, juce::AudioChannelSet::mono())));
    EXPECT_FALSE(p.isBusesLayoutSupported(layout({}, juce::AudioChannelSet::create5point1())));
    EXPECT_FALSE(p.isBusesLayoutSupported(layout(juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo())));
    EXPECT_FALSE(p.isBusesLayoutSupported(layout(juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo())));

    EXPECT_EQ(p.getName(), "Quorvel");
    EXPECT_TRUE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_EQ(p.getTailLengthSeconds(), 12.0);
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Stereo");
    EXPECT_EQ(p.getBusCount(true), 0);
}

// Sample 37 must be the first one that is not zero: the block stays silent up to the event, and
// the note is already audible on its own sample.
TEST(Processor, NoteStartsAtItsSampleInsideTheBlock)
{
    WarmHost h;
    h.noteOn(1, 48, 100, 37);
    const auto out = h.run(64);
    EXPECT_EQ(test::firstNonZero(out), 37);
}

// Offsets in a block of 64 run from 0 to 63, so 64 is the first one outside. The second run shows
// that the event was discarded and not carried over to the next block.
TEST(Processor, EventsAtOrPastTheBlockEndAreDropped)
{
    WarmHost h;
    h.noteOn(1, 48, 100, 64);
    h.run(64);
    EXPECT_EQ(h.soundingVoices(), 0);
    EXPECT_TRUE(h.midi.isEmpty());
    h.run(64);
    EXPECT_EQ(h.soundingVoices(), 0);
}

TEST(Processor, LongMessagesAreSkipped)
{
    WarmHost h;
    const juce::uint8 sysex[]{0x7e, 0x7f, 0x09, 0x01};
    h.midi.addEvent(juce::MidiMessage::createSysExMessage(sysex, sizeof sysex), 0);
    // Placed after the long message, so it sounds only if skipping that message lets the event
    // loop continue.
    h.noteOn(1, 50, 100, 1);
    h.run(64);
    EXPECT_EQ(h.soundingVoices(), 1);
}

// Finite tempos are clamped to 20..400. A missing, NaN or infinite tempo gives 145, so infinity is
// not treated as a very large number and clamped to 400.
TEST(Processor, HostTempoIsLimitedAndFallsBackTo145)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        std::optional<double> bpm;
        // False means the play head gives no position at all, so the 120 in the last case never
        // reaches the engine.
        bool reportsPosition;
        double expected;
    } cases[]{
        {10.0, true, 20.0}, {133.0, true, 133.0}, {1000.0, true, 400.0}, {std::nullopt, true, 145.0},
        {nan, true, 145.0}, {inf, true, 145.0},   {-inf, true, 145.0},   {120.0, false, 145.0},
    };
    for (const auto& c : cases)
    {
        WarmHost h;
        h.host.playHead.bpm = c.bpm;
        h.host.playHead.reportsPosition = c.reportsPosition;
        h.run(32);
        EXPECT_DOUBLE_EQ(h.processor.synthEngine().tempo(), c.expected) << c.bpm.value_or(-1.0);
    }
}

// The host's position is taken only while it plays and only if it is finite and below 1e9 in size:
// 999999999 is followed, 1e9 itself is not. Otherwise the engine's clock runs on from where it
// was.
TEST(Processor, OnlyValidPlayingPositionsMoveTheEngineClock)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        std::optional<double> ppq;
        bool playing;
        bool followsHost;
    } cases[]{
        {8.0, true, true},  {-4.0, true, true},  {8.0, false, false},       {nan, true, false},
        {1e9, true, false}, {-1e9, true, false}, {999999999.0, true, true}, {std::nullopt, true, false},
    };
    for (const auto& c : cases)
    {
        WarmHost h;
        h.host.playHead.bpm = 120.0;
        h.host.playHead.ppqPosition = c.ppq;
        h.host.playHead.playing = c.playing;
        const auto before = h.processor.synthEngine().position();
        h.run(48);
        // Either way the clock moves on by the length of the block: 48 samples at 120 BPM and 48
        // kHz are 0.002 beats.
        const auto advance = 48.0 * 120.0 / (60.0 * 48000.0);
        const auto expected = c.followsHost ? *c.ppq + advance : before + advance;
        // The tolerance grows with the position, because near 1e9 neighbouring doubles are already
        // about 1e-7 apart and a fixed 1e-9 could not be met.
        EXPECT_NEAR(h.processor.synthEngine().position(), expected, 1e-9 * std::max(1.0, std::abs(expected)))
            << c.ppq.value_or(-1.0) << (c.playing ? " playing" : " stopped");
    }
}

// The shifts lie on both sides of the limit, and -8 shows that a jump backwards counts as well.
TEST(Processor, AJumpOfMoreThanATenthOfABeatRestartsThePattern)
{
    const struct
    {
        double shift;
        bool restarts;
    } cases[]{{0.05, false}, {0.099, false}, {0.15, true}, {-8.0, true}};
    for (const auto& c : cases)
    {
        WarmHost h;
        const auto& engine = h.processor.synthEngine();
        h.setParameter("arp", 1.0f);
        h.noteOn(1, 60, 100);
        h.run(16); // with nothing sounding the key's step plays at once
        ASSERT_EQ(engine.patternNote(), 60);
        ASSERT_NE(engine.patternStep(), noStep);
        const auto position = *h.host.playHead.ppqPosition;
        h.host.playHead.ppqPosition = position + c.shift;
        h.run(0); // the transport alone: no sample yet to play the next step
        // Compares two truths, so a small shift must keep the current note and step just as a
        // large one must clear them.
        EXPECT_EQ(engine.patternNote() == -1, c.restarts) << c.shift;
        EXPECT_EQ(engine.patternStep() == noStep, c.restarts) << c.shift;
    }
}

TEST(Processor, SyncedLfosFollowTheHostAndFreeOnesDoNot)
{
    WarmHost h;
    h.setParameter("lfoSync", 1.0f);
    h.setParameter("lfoRate", 2.0f); // one cycle per beat
    h.setParameter("lfo2Sync", 1.0f);
    h.setParameter("lfo2SyncRate", 4.0f); // four cycles per beat
    h.host.playHead.bpm = 145.0;
    h.host.playHead.ppqPosition = 3.3;
    h.run(1);
    const auto beatsPerSample = 145.0 / 60.0 / 48000.0;
    // At beat 3.3 one cycle per beat leaves a phase of 0.3, and four cycles make 13.2, which
    // leaves 0.2. The one rendered sample then adds its own small step.
    EXPECT_NEAR(h.processor.synthEngine().lfo1State().phase, 0.3 + beatsPerSample, 1e-9);
    EXPECT_NEAR(h.processor.synthEngine().lfo2State().phase, 0.2 + 4.0 * beatsPerSample, 1e-9);

    h.setParameter("lfoSync", 0.0f);
    h.setParameter("lfoRate", 1.0f);
    // Read before the song position jumps. With the clock set to free, the rate counts as Hz, so
    // one sample adds 1/48000 whatever the host reports.
    const auto phase = h.processor.synthEngine().lfo1State().phase;
    h.host.playHead.ppqPosition = 7.77;
    h.run(1);
    EXPECT_NEAR(h.processor.synthEngine().lfo1State().phase, phase + 1.0 / 48000.0, 1e-9);
}

TEST(Processor, ZeroSampleBlockDispatchesNothing)
{
    WarmHost h;
    h.noteOn(1, 50, 100);
    h.run(256);
    EXPECT_GT(h.processor.outputPeak(), 0.0f);

    h.noteOn(1, 55, 100);
    h.run(0);
    // The peak describes the latest block, so a block without samples sets it back to zero
    // although a voice is still sounding.
    EXPECT_EQ(h.processor.outputPeak(), 0.0f);
    EXPECT_TRUE(h.midi.isEmpty());
    // Only the first note sounds: the second one was removed from the buffer without being played.
    EXPECT_EQ(h.soundingVoices(), 1);
}

// A host hands over whatever its buffer held; every sample is written, in
// silence and while a note plays, at any length.
TEST(Processor, ABlockOverwritesWhatTheHostsBufferHeld)
{
    for (const int n : {1, 16, 64, 512})
        for (const bool note : {false, true})
        {
            // Both hosts get the same events, so their output may differ only if the old buffer
            // contents leak through.
            WarmHost clean, dirty;
            if (note)
            {
                clean.noteOn(1, 45, 100);
                dirty.noteOn(1, 45, 100);
            }
            for (int k = 0; k < 3; ++k)
            {
                clean.run(n);
                dirty.block.setSize(2, n, false, false, true);
                // NaN survives being added to or scaled and never compares equal, so one untouched
                // or mixed sample on the left fails the check. The plain 0.75 on the right shows
                // up as an offset.
                for (int ch = 0; ch < 2; ++ch)
                    std::fill(dirty.block.getWritePointer(ch), dirty.block.getWritePointer(ch) + n,
                              ch == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.75f);
                dirty.processBlockAndKeep(n);
                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto* a = clean.block.getReadPointer(ch);
                    const auto* b = dirty.block.getReadPointer(ch);
                    EXPECT_TRUE(std::equal(a, a + n, b))
                        << "block of " << n << (note ? " with a note" : " in silence") << ", channel " << ch;
                }
            }
        }
}

// The peak covers both channels by absolute value. It must equal the measured one exactly, so it
// has to be taken from the finished output.
TEST(Processor, OutputPeakIsTheLargestSampleOfTheBlock)
{
    WarmHost h;
    h.noteOn(1, 40, 127);
    h.run(512);
    float peak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        peak = std::max(peak, h.block.getMagnitude(ch, 0, 512));
    EXPECT_GT(peak, 0.0f);
    EXPECT_EQ(h.processor.outputPeak(), peak);
}

TEST(Processor, ResetRequestIsConsumedByOneBlock)
{
    WarmHost h;
    h.noteOn(1, 50, 100);
    h.run(64);
    ASSERT_EQ(h.soundingVoices(), 1);

    h.processor.requestEngineReset();
    h.run(64);
    EXPECT_EQ(h.soundingVoices(), 0);
    EXPECT_FALSE(h.processor.engineResetPending());

    h.noteOn(1, 52, 100);
    h.run(64);
    // The second block is the real check: a request still pending would silence the new note by
    // now.
    h.run(64);
    EXPECT_EQ(h.soundingVoices(), 1);
}

TEST(Processor, ProgramChangeResetsTheNextBlockAndOutOfRangeChangesNothing)
{
    WarmHost h;
    h.noteOn(1, 50, 100);
    h.run(64);
    const auto last = h.processor.getNumPrograms() - 1;

    h.processor.setCurrentProgram(last);
    EXPECT_EQ(h.processor.getCurrentProgram(), last);
    // Uses up the reset from the valid change, so a reset pending in the loop below could only
    // come from a rejected program number.
    h.run(64);
    EXPECT_EQ(h.soundingVoices(), 0);

    const auto cutoff = h.processor.rawValues[param::cutoff]->load();
    for (auto bad : {-1, last + 1, 1000})
    {
        h.processor.setCurrentProgram(bad);
        EXPECT_EQ(h.processor.getCurrentProgram(), last);
        EXPECT_FALSE(h.processor.engineResetPending());
        EXPECT_EQ(h.processor.getProgramName(bad), "");
    }
    EXPECT_EQ(h.processor.rawValues[param::cutoff]->load(), cutoff);
}

// Keys pressed on screen join the host's events in the next block. Releasing one moves its voice
// into the release stage instead of cutting it off.
TEST(Processor, OnScreenKeyboardNotesAreMergedIntoTheBlock)
{
    WarmHost h;
    h.processor.keyboardState.noteOn(1, 62, 0.8f);
    h.run(64);
    ASSERT_EQ(h.soundingVoices(), 1);
    EXPECT_EQ(h.processor.synthEngine().voice(0).note, 62);
    h.processor.keyboardState.noteOff(1, 62, 0.0f);
    h.run(64);
    EXPECT_EQ(h.processor.synthEngine().voice(0).ampEnvelope.state, Envelope::Release);
}

// The keyboard shows the host's notes without playing them a second time, and
// a reset (here a program change) clears both the display and pending keys.
TEST(Processor, KeyboardDisplayFollowsHostNotesWithoutPlayingThemAgain)
{
    WarmHost h;
    auto& keys = h.processor.keyboardState;
    h.noteOn(3, 50, 100);
    h.run(64);
    // The display catches up with the audio side only when this is called, so each check of the
    // keys has to follow it.
    h.processor.updateKeyboardDisplay();
    EXPECT_TRUE(keys.isNoteOn(3, 50));
    // If showing the key also played it, the extra blocks would bring up a second voice.
    h.run(256);
    EXPECT_EQ(h.soundingVoices(), 1);

    h.noteOff(3, 50);
    h.run(64);
    h.processor.updateKeyboardDisplay();
    EXPECT_FALSE(keys.isNoteOn(3, 50));

    keys.noteOn(1, 64, 0.8f);
    h.noteOn(2, 40, 100);
    h.run(64);
    h.processor.updateKeyboardDisplay();
    ASSERT_TRUE(keys.isNoteOn(2, 40));
    keys.noteOn(1, 67, 0.8f); // pending when the reset comes
    h.processor.setCurrentProgram(3);
    h.run(64);
    h.processor.updateKeyboardDisplay();
    // The mask 0xffff covers all sixteen channels, so the key must be up on every one of them.
    EXPECT_FALSE(keys.isNoteOnForChannels(0xffff, 40));
    EXPECT_FALSE(keys.isNoteOnForChannels(0xffff, 64));
    h.run(256);
    EXPECT_EQ(h.soundingVoices(), 0);
}

// Many keys at once reach the audio thread over several blocks, in order, none lost.
TEST(KeyboardBridge, HandsOverABurstOfKeysAFewPerBlockInOrder)
{
    juce::MidiKeyboardState keys;
    KeyboardBridge bridge(keys);
    // Two full blocks and five more events, so at least three of the four blocks below are needed
    // to empty the queue.
    constexpr int burst = KeyboardBridge::maxEventsPerBlock * 2 + 5;
    for (int i = 0; i < burst; ++i)
        keys.noteOn(1 + i % 16, i % 128, 0.5f);
    // Each event is reduced to one number, channel from zero plus 16 times the note. Event 3 is
    // sent on channel 4 as note 3 and must come out as 3 + 48 = 51 in fourth place.
    std::vector<int> order;
    for (int block = 0; block < 4; ++block)
    {
        juce::MidiBuffer midi;
        bridge.mergeInto(midi);
        EXPECT_LE(midi.getNumEvents(), KeyboardBridge::maxEventsPerBlock);
        for (const auto m : midi)
            order.push_back((m.getMessage().getChannel() - 1) + 16 * m.getMessage().getNoteNumber());
    }
    ASSERT_EQ((int) order.size(), burst);
    for (int i = 0; i < burst; ++i)
        EXPECT_EQ(order[(size_t) i], i % 16 + 16 * (i % 128)) << "event " << i;
}

// The engine's settings hold real counts and not choice indices: unison index 1, "Triple", becomes
// 3 voices, and arpOctaves index 2 becomes 3 octaves.
TEST(Processor, ParameterChangesReachTheEngineAtTheNextBlock)
{
    WarmHost h;
    h.setParameter("unison", 1.0f);
    h.setParameter("arpOctaves", 2.0f);
    h.setParameter("cutoff", 900.0f);
    h.run(16);
    EXPECT_EQ(h.processor.synthEngine().settings.unison, 3);
    EXPECT_EQ(h.processor.synthEngine().settings.arpOctaves, 3);
    // Cutoff passes through its skewed 0..1 position on the way, so it may come back very slightly
    // off 900.
    EXPECT_NEAR(h.processor.synthEngine().settings.cutoff, 900.0f, 0.01f);
}

} // namespace quorvel
