/*
 * Checks that audio blocks go on being processed while another thread is held inside the keyboard
 * state's note-on callback. One thread presses a key and gets stuck in the listener, a second
 * renders twenty blocks against a time limit, and the test thread then frees the first. The
 * pressed key must still sound in a later block.
 */
#include "processor/OfflineHost.h"
#include "processor/QuorvelProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace quorvel
{
namespace
{
// A keyboard listener that stays inside its call, as a busy user interface
// may; the keyboard state holds its lock all the while.
struct StuckListener : juce::MidiKeyboardState::Listener
{
    std::mutex m;
    std::condition_variable cv;
    // Both are guarded by m and only ever go from false to true, so a wait that begins after the
    // change returns at once.
    bool entered = false, released = false;

    void handleNoteOn(juce::MidiKeyboardState*, int, int, float) override
    {
        std::unique_lock<std::mutex> lock(m);
        entered = true;
        cv.notify_all();
        // Waiting gives up m, so the test thread can get into waitUntilEntered() and release(),
        // but not the keyboard state's own lock.
        cv.wait(lock, [this] { return released; });
    }
    void handleNoteOff(juce::MidiKeyboardState*, int, int, float) override {}

    void waitUntilEntered()
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [this] { return entered; });
    }
    void release()
    {
        const std::lock_guard<std::mutex> lock(m);
        released = true;
        cv.notify_all();
    }
};
} // namespace

TEST(KeyboardHandOff, TheAudioThreadDoesNotWaitForTheKeyboard)
{
    juce::ScopedJuceInitialiser_GUI juce;
    QuorvelProcessor processor;
    OfflineHost host(processor, 48000.0, 64);
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    host.processBlock(buffer, midi);

    StuckListener stuck;
    processor.keyboardState.addListener(&stuck);
    std::thread ui([&] { processor.keyboardState.noteOn(1, 60, 0.8f); });
    // Without this the blocks could run before the lock is taken, and the test would pass without
    // proving anything.
    stuck.waitUntilEntered();

    auto audio = std::async(std::launch::async,
                            [&]
                            {
                                for (int b = 0; b < 20; ++b)
                                {
                                    midi.clear();
                                    host.processBlock(buffer, midi);
                                }
                            });
    // Generous: twenty blocks take well under a millisecond; a wait takes forever.
    const auto finished = audio.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Must come before the join and the wait: the key press, and the audio thread if it did block,
    // can finish only after this.
    stuck.release();
    ui.join();
    audio.wait();
    processor.keyboardState.removeListener(&stuck);
    EXPECT_TRUE(finished) << "the audio thread waited for the keyboard state's lock";

    // The key pressed meanwhile still arrives.
    midi.clear();
    host.processBlock(buffer, midi);
    // A lost note would give 0 and one started twice 2.
    int sounding = 0;
    for (const auto& v : processor.synthEngine().allVoices())
        sounding += v.ampEnvelope.state != Envelope::Idle && v.note == 60 ? 1 : 0;
    EXPECT_EQ(sounding, 1);
}
} // namespace quorvel
