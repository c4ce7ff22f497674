/*
 * Drives the processor through a dense, fixed schedule of MIDI, parameter, transport and pattern
 * changes and requires that processBlock makes no heap call on the calling thread. Everything runs
 * on one thread, so the setup between blocks may allocate freely: a guard is alive only around the
 * callback itself. A second test provokes known allocations, so that a zero from the first one
 * means something.
 */
#include "AllocationCounter.h"
#include "support/TestHost.h"

#include <gtest/gtest.h>

namespace quorvel
{
namespace
{
struct Counted
{
    std::size_t allocations = 0;
    int blocks = 0;
};
} // namespace

TEST(RealtimeSafety, ABusyRenderAllocatesNothingInTheAudioCallback)
{
    test::TestHost h(48000.0, 512);
    juce::MidiBuffer midi;
    midi.ensureSize(8192);
    juce::AudioBuffer<float> buffer(2, 512);
    Counted counted;

    const auto process = [&](int numSamples)
    {
        juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), 2, numSamples);
        {
            // Each guard resets the thread's count to zero, so the total has to be added up here,
            // before the next block's guard wipes it.
            test::AllocationGuard guard;
            h.processor.processBlock(view, midi);
            counted.allocations += test::AllocationGuard::count();
        }
        ++counted.blocks;
        midi.clear();
    };

    h.setParameter("unison", 1.0f);
    h.setParameter("osc2", 3.0f);
    // A learned controller moves its parameter mid-block and tells the host.
    h.processor.midiLearn.map(74, param::cutoff);
    for (int block = 0; block < 400; ++block)
    {
        // Sizes stay within 1 to 512, the buffer's capacity, and jump about: block 0 gives 1
        // sample, block 1 gives 98. Event offsets below are kept under n.
        const auto n = 1 + (block * 97) % 512;
        // More notes than voices, so stealing runs; several channels and a repeated key.
        for (int k = 0; k < 3; ++k)
            midi.addEvent(juce::MidiMessage::noteOn(1 + (block + k) % 4, 36 + (block * 7 + k * 5) % 48,
                                                    (juce::uint8)(40 + k * 30)),
                          (k * 131) % n);
        if (block % 3 == 0)
            midi.addEvent(juce::MidiMessage::noteOff(1 + block % 4, 36 + (block * 5) % 48), n - 1);
        // The pedal goes down at blocks 0, 20, 40 and up at 10, 30, 50.
        if (block % 10 == 0)
            midi.addEvent(juce::MidiMessage::controllerEvent(1, 64, block % 20 == 0 ? 127 : 0), n / 2);
        // In block 200, n is 457, so this lands at sample 89, ahead of controller 64 at 228.
        midi.addEvent(juce::MidiMessage::controllerEvent(2, 74, block % 128), (block * 53) % n);
        if (block == 200)
            h.processor.midiLearn.startLearning(param::drive); // the next controller is learned on the audio thread
        if (block % 7 == 0)
            midi.addEvent(juce::MidiMessage::pitchWheel(2, (block * 331) % 16384), n / 3);
        if (block % 50 == 25)
            midi.addEvent(juce::MidiMessage::allNotesOff(3), 0);
        if (block % 90 == 45)
            midi.addEvent(juce::MidiMessage::allSoundOff(1), 0);
        if (block % 60 == 30)
            h.processor.requestEngineReset();
        if (block % 40 == 20)
            h.processor.keyboardState.noteOn(16, 60, 0.7f); // on-screen keyboard merge
        if (block % 40 == 30)
            h.processor.keyboardState.noteOff(16, 60, 0.0f);
        if (block % 100 == 50)
            h.setParameter("arp", 1.0f);
        if (block % 100 == 80)
            h.setParameter("arp", 0.0f);
        // Melody playback on and off, new patterns handed over, the host stopping.
        if (block % 120 == 10)
            h.processor.melodySwitch().setOn(true);
        // On from block 10 to 100 of every 120, so patterns arrive in both states: block 5 while
        // off, block 20 while on.
        if (block % 120 == 100)
            h.processor.melodySwitch().setOn(false);
        if (block % 15 == 5)
        {
            auto pattern = h.processor.getMelodyPattern();
            pattern.harmony = block % 8;
            pattern.swing = block % 61;
            pattern.length = block % 2 == 0 ? 16 : 64;
            pattern.generate(block % 3 == 0);
            h.processor.setMelodyPattern(pattern);
        }
        h.host.playHead.playing = block % 200 < 150;
        // Multiples of 70 jump ahead for one block, then back: block 70 reports 7.5, block 71
        // reports 3.55.
        h.host.playHead.ppqPosition = block * 0.05 + (block % 70 == 0 ? 4.0 : 0.0);
        process(n);
    }
    // An empty block with no events must not allocate either; it is the 401st.
    process(0);

    EXPECT_EQ(counted.blocks, 401);
    EXPECT_EQ(counted.allocations, 0u);
}

TEST(RealtimeSafety, TheCounterSeesAnAllocation)
{
    // Guards the guard: a test that can never fail proves nothing.
    std::size_t seen = 0;
    {
        test::AllocationGuard guard;
        auto* p = new int(3);
        seen = test::AllocationGuard::count();
        delete p;
    }
    EXPECT_EQ(seen, 1u);
    {
        test::AllocationGuard guard;
        // HeapBlock bypasses operator new, so this checks the malloc replacement.
        juce::HeapBlock<float> block(1024);
        volatile float* keep = block.get();
        keep[0] = 1.0f;
        seen = test::AllocationGuard::count();
    }
    EXPECT_EQ(seen, 1u);
}

} // namespace quorvel
