/*
 * Plays a processor held in a test host through 22500 blocks of random length, with random notes,
 * parameter values, engine resets and transport jumps. Each turn of the loop changes parameters
 * and fills the MIDI buffer first, then runs processBlock alone under an allocation guard, then
 * scans the output and moves the song position on. The findings gather in three totals that are
 * judged after the last block, so one bad block does not hide later ones.
 */
#include "AllocationCounter.h"
#include "support/TestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace quorvel
{
// Two minutes of random playing while every parameter jumps at random between
// blocks: the output must stay finite and within full scale, and the audio
// callback must never touch the heap.
TEST(Soak, RandomNotesAndParametersStayFiniteBoundedAndAllocationFree)
{
    test::TestHost h(48000.0, 256);
    // A fixed seed, so that a failing run can be repeated with the same draws.
    std::mt19937 random(20261220);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    juce::MidiBuffer midi;
    midi.ensureSize(8192);
    juce::AudioBuffer<float> buffer(2, 256);

    const auto seconds = 120;
    const auto blocks = seconds * 48000 / 256;
    std::size_t allocations = 0;
    int badSamples = 0;
    float peak = 0.0f;
    for (int block = 0; block < blocks; ++block)
    {
        for (auto* p : h.processor.getParameters())
            if (random() % 8 == 0) // a new random value for about one parameter in eight per block
                p->setValueNotifyingHost(unit(random));
        // Falls on blocks 1000, 3000 and so on up to 21000.
        if (block % 2000 == 1000)
            h.processor.requestEngineReset();

        const auto n = 1 + (int) (random() % 256);
        for (int e = 0, count = (int) (random() % 4); e < count; ++e)
        {
            // Below n, so the event lies inside the block however short it is.
            const auto at = (int) (random() % (unsigned) n);
            const auto channel = 1 + (int) (random() % 16);
            const auto note = (int) (random() % 128);
            switch (random() % 8)
            {
                case 0:
                case 1:
                case 2:
                    // Velocity starts at 1, since a note-on of velocity 0 is a note-off.
                    midi.addEvent(juce::MidiMessage::noteOn(channel, note, (juce::uint8)(1 + random() % 127)), at);
                    break;
                case 3:
                case 4: midi.addEvent(juce::MidiMessage::noteOff(channel, note), at); break;
                case 5:
                    midi.addEvent(juce::MidiMessage::controllerEvent(channel, 64, (int) (random() % 128)), at);
                    break;
                case 6: midi.addEvent(juce::MidiMessage::pitchWheel(channel, (int) (random() % 16384)), at); break;
                default:
                    if (random() % 50 == 0)
                        midi.addEvent(juce::MidiMessage::allNotesOff(channel), at);
                    break;
            }
        }
        if (block % 500 == 0)
        {
            h.host.playHead.playing = random() % 3 != 0;
            h.host.playHead.bpm = 20.0 + 380.0 * unit(random);
            h.host.playHead.ppqPosition = 1000.0 * unit(random);
        }

        // Shares the buffer's memory, and is made before the guard opens so that the count holds
        // processBlock alone.
        juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), 2, n);
        {
            test::AllocationGuard guard;
            h.processor.processBlock(view, midi);
            allocations += test::AllocationGuard::count();
        }
        midi.clear();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const auto x = view.getSample(ch, i);
                // NaN and infinity are kept out of peak, which would otherwise say nothing about
                // the level.
                if (!std::isfinite(x) || std::abs(x) > 1.0f)
                    ++badSamples;
                else
                    peak = std::max(peak, std::abs(x));
            }
        // 256 samples at 120 BPM move the position on by 256 / 48000 * 2 = 0.0107 quarter notes.
        if (h.host.playHead.ppqPosition)
            *h.host.playHead.ppqPosition += n / 48000.0 * h.host.playHead.bpm.value_or(120.0) / 60.0;
    }

    EXPECT_EQ(badSamples, 0);
    EXPECT_EQ(allocations, 0u);
    EXPECT_GT(peak, 0.01f); // it really played
}

} // namespace quorvel
