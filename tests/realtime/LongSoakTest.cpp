#include "AllocationCounter.h"
#include "support/TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace quorvel
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int maxBlock = 512;

// QUORVEL_SOAK_SECONDS shortens (or lengthens) the run, e.g. for the
// ThreadSanitizer build, where everything is many times slower.
int soakSeconds()
{
    if (const auto* text = std::getenv("QUORVEL_SOAK_SECONDS"))
    {
        const auto seconds = std::atoi(text);
        if (seconds > 0)
            return seconds;
    }
    return 600;
}

int blockSizeFrom(std::mt19937& random)
{
    // Mostly the sizes hosts use, now and then anything down to one sample.
    constexpr int usual[]{32, 64, 128, 256, 441, 480, 512};
    if (random() % 3 == 0)
        return 1 + (int) (random() % (unsigned) maxBlock);
    return usual[random() % std::size(usual)];
}

void addRandomMidi(std::mt19937& random, juce::MidiBuffer& midi, int n)
{
    for (int e = 0, count = (int) (random() % 5); e < count; ++e)
    {
        const auto at = (int) (random() % (unsigned) n);
        const auto channel = 1 + (int) (random() % 16);
        const auto note = (int) (random() % 128);
        switch (random() % 10)
        {
            case 0:
            case 1:
            case 2:
                midi.addEvent(juce::MidiMessage::noteOn(channel, note, (juce::uint8)(1 + random() % 127)), at);
                break;
            case 3:
            case 4: midi.addEvent(juce::MidiMessage::noteOff(channel, note), at); break;
            case 5: midi.addEvent(juce::MidiMessage::controllerEvent(channel, 64, (int) (random() % 128)), at); break;
            case 6:
                midi.addEvent(
                    juce::MidiMessage::controllerEvent(channel, (int) (random() % 120), (int) (random() % 128)), at);
                break;
            case 7: midi.addEvent(juce::MidiMessage::pitchWheel(channel, (int) (random() % 16384)), at); break;
            case 8: midi.addEvent(juce::MidiMessage::channelPressureChange(channel, (int) (random() % 128)), at); break;
            default:
                if (random() % 40 == 0)
                    midi.addEvent(juce::MidiMessage::allNotesOff(channel), at);
                else if (random() % 200 == 0)
                    midi.addEvent(juce::MidiMessage::allSoundOff(channel), at);
                break;
        }
    }
}

// What a host's transport does between blocks: start, stop, jump (also into
// a pre-roll before bar one), change tempo, or report no position at all.
void moveTransport(std::mt19937& random, OfflinePlayHead& head)
{
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    switch (random() % 6)
    {
        case 0: head.playing = true; break;
        case 1: head.playing = false; break;
        case 2: head.ppqPosition = 2000.0 * unit(random); break;
        case 3: head.ppqPosition = -4.0 * unit(random); break;
        case 4: head.bpm = 20.0 + 380.0 * unit(random); break;
        default: head.reportsPosition = random() % 4 != 0; break;
    }
}

MelodyPattern generatedPattern(std::mt19937& random, MelodyPattern p)
{
    switch (random() % 3)
    {
        case 0:
        {
            // New settings, a fresh phrase from them.
            MelodyPattern fresh;
            fresh.key = (int32_t) (random() % 12);
            fresh.octave = (int32_t) (random() % 3);
            fresh.scale = (int32_t) (random() % 12);
            fresh.harmony = (int32_t) (random() % 8);
            fresh.progression = (int32_t) (random() % 5);
            fresh.length = (int32_t) (16u << (random() % 3));
            fresh.style = (int32_t) (random() % 4);
            fresh.range = 1 + (int32_t) (random() % 3);
            fresh.density = 10 + (int32_t) (random() % 91);
            fresh.slides = (int32_t) (random() % 101);
            fresh.gate = 10 + (int32_t) (random() % 86);
            fresh.swing = (int32_t) (random() % 61);
            fresh.tempo = 40 + (int32_t) (random() % 201);
            fresh.seed = 1 + (uint32_t) (random() % 4000000000u);
            fresh.generate(false);
            return fresh;
        }
        case 1:
            p.seed = nextMelodySeed(p.seed);
            p.generate(true);
            return p;
        default:
        {
            // A few steps edited by hand.
            const auto degrees = p.range * p.noteCount();
            for (int k = 0, count = 1 + (int) (random() % 6); k < count; ++k)
            {
                auto& step = p.steps[random() % (unsigned) melodyStepCount];
                step.degree = (int32_t) (random() % (unsigned) degrees);
                step.rest = random() % 4 == 0;
                step.accent = random() % 3 == 0;
                step.slide = random() % 3 == 0;
                step.locked = random() % 5 == 0;
            }
            return p;
        }
    }
}
} // namespace

// Ten minutes of everything a session throws at the instrument at once. The
// audio thread plays random MIDI on all channels in varying block sizes,
// automates parameters every block and moves the transport; meanwhile the
// main thread saves and loads states, changes programs, switches the melody
// on and off, stores new patterns and plays the on-screen keyboard. Every
// sample must be finite and within full scale, and the audio thread must
// never touch the heap.
TEST(Soak, TenMinutesOfEverything)
{
    test::TestHost h(sampleRate, maxBlock);
    auto& processor = h.processor;
    const auto totalSamples = (int64_t) soakSeconds() * (int64_t) sampleRate;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ(parameters.size(), numParameters);

    std::atomic<int64_t> rendered{0};
    std::atomic<bool> finished{false};
    std::size_t allocations = 0;
    int64_t badSamples = 0;
    float peak = 0.0f;

    std::thread audio(
        [&]
        {
            std::mt19937 random(20270115);
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            juce::AudioBuffer<float> buffer(2, maxBlock);
            juce::MidiBuffer midi;
            midi.ensureSize(16384);
            auto& head = h.host.playHead;
            int64_t done = 0;

            while (done < totalSamples)
            {
                const auto n = (int) std::min<int64_t>(blockSizeFrom(random), totalSamples - done);
                addRandomMidi(random, midi, n);
                if (random() % 200 == 0)
                    moveTransport(random, head);

                juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), 2, n);
                {
                    test::AllocationGuard guard;
                    // Automation arrives with the block, as a plug-in wrapper delivers it.
                    for (int k = 0, count = 1 + (int) (random() % 4); k < count; ++k)
                    {
                        auto* p = parameters[(int) (random() % (unsigned) numParameters)];
                        const auto extreme = random() % 10 == 0;
                        p->setValueNotifyingHost(extreme ? (float) (random() % 2) : unit(random));
                    }
                    h.host.processBlock(view, midi);
                    allocations += test::AllocationGuard::count();
                }
                midi.clear();

                for (int ch = 0; ch < 2; ++ch)
                {
                    const auto* x = view.getReadPointer(ch);
                    for (int i = 0; i < n; ++i)
                    {
                        if (!std::isfinite(x[i]) || std::abs(x[i]) > 1.0f)
                            ++badSamples;
                        else
                            peak = std::max(peak, std::abs(x[i]));
                    }
                }
                done += n;
                rendered.store(done);
            }
            finished = true;
        });

    // The main thread acts about every 10 to 40 ms of rendered audio, so the
    // run does the same amount of work however fast the machine renders.
    std::mt19937 random(20270116);
    std::vector<juce::MemoryBlock> saved(1);
    processor.getStateInformation(saved.front());
    int loads = 0, failedLoads = 0, rejectedPatterns = 0, programs = 0, patterns = 0, toggles = 0;
    std::vector<int> heldKeys;
    int64_t nextAction = 0;
    while (!finished.load())
    {
        if (rendered.load() < nextAction)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        nextAction += (int64_t) (sampleRate * (0.01 + 0.03 * (double) (random() % 1000) / 1000.0));

        switch (random() % 8)
        {
            case 0:
            {
                juce::MemoryBlock state;
                processor.getStateInformation(state);
                if (saved.size() < 16)
                    saved.push_back(std::move(state));
                else
                    saved[random() % saved.size()] = std::move(state);
                break;
            }
            case 1:
            {
                const auto& state = saved[random() % saved.size()];
                ++loads;
                if (!processor.loadStateBlob(state.getData(), (int) state.getSize()))
                    ++failedLoads;
                break;
            }
            case 2:
                processor.setCurrentProgram((int) (random() % (unsigned) processor.getNumPrograms()));
                ++programs;
                break;
            case 3:
                processor.melodySwitch().setOn(!processor.melodySwitch().isOn());
                ++toggles;
                break;
            case 4:
            case 5:
                if (!processor.setMelodyPattern(generatedPattern(random, processor.getMelodyPattern())))
                    ++rejectedPatterns;
                ++patterns;
                break;
            default:
                // The editor's keyboard, pressed and released on the message thread.
                if (heldKeys.empty() || random() % 2 == 0)
                {
                    heldKeys.push_back(24 + (int) (random() % 72));
                    processor.keyboardState.noteOn(1, heldKeys.back(), 0.8f);
                }
                else
                {
                    processor.keyboardState.noteOff(1, heldKeys.back(), 0.0f);
                    heldKeys.pop_back();
                }
                break;
        }
    }
    audio.join();

    EXPECT_EQ(badSamples, 0);
    EXPECT_EQ(allocations, 0u);
    EXPECT_GT(peak, 0.01f); // it really played
    EXPECT_EQ(failedLoads, 0);
    EXPECT_EQ(rejectedPatterns, 0);
    // Every kind of main-thread change really happened during the render.
    EXPECT_GT(loads, 0);
    EXPECT_GT(programs, 0);
    EXPECT_GT(patterns, 0);
    EXPECT_GT(toggles, 0);
}

} // namespace quorvel
