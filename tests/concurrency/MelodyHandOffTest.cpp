#include "processor/OfflineHost.h"
#include "processor/QuorvelProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quorvel
{
// The message thread stores patterns and exports while the audio thread plays
// the melody: the audio thread must only ever pick up whole patterns, and (in
// the ThreadSanitizer build) nothing may be shared without synchronisation.
TEST(MelodyHandOff, PatternsStoredWhileTheAudioThreadPlaysArriveWhole)
{
    juce::ScopedJuceInitialiser_GUI juce;
    QuorvelProcessor processor;
    OfflineHost host(processor, 48000.0, 64);
    host.playHead.playing = false;
    processor.melodySwitch().setOn(true);

    // Every stored pattern carries its serial number in the seed and in every
    // step's degree pattern, so a torn copy shows as a mismatch.
    const auto patternNumber = [](uint32_t n)
    {
        MelodyPattern p;
        p.seed = n;
        p.key = (int) (n % 12);
        for (int k = 0; k < melodyStepCount; ++k)
            p.steps[(size_t) k].degree = (int) ((n + (uint32_t) k) % 14);
        return p;
    };

    std::atomic<bool> done{false};
    std::atomic<int> blocks{0};
    std::atomic<int> torn{0};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, 64);
            juce::MidiBuffer midi;
            while (!done.load())
            {
                host.processBlock(buffer, midi);
                const auto& played = processor.melodyHandOff().playing();
                if (played.seed > 1 && !(played == patternNumber(played.seed)))
                    torn.fetch_add(1);
                blocks.fetch_add(1);
            }
        });

    uint32_t stored = 1;
    while (blocks.load() < 3000)
    {
        ASSERT_TRUE(processor.setMelodyPattern(patternNumber(++stored)));
        const auto back = processor.getMelodyPattern();
        EXPECT_EQ(back.seed, stored);
        processor.melodySwitch().setOn((stored % 50) != 0); // switch off and on now and then
        processor.melodySwitch().playingStep();
    }
    done = true;
    audio.join();

    EXPECT_EQ(torn.load(), 0);
    // The last pattern reaches the audio thread at the next block.
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    host.processBlock(buffer, midi);
    EXPECT_EQ(processor.melodyHandOff().playing().seed, stored);
}

} // namespace quorvel
