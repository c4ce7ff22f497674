#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace quorvel
{
// Carries the keyboard state's events (on-screen keys, audition, panic) to the
// audio thread, and the host's notes back to the keyboard display, without the
// audio thread taking the state's lock: the state holds that lock while it
// calls its listeners on the message thread, so merging through the state
// itself could make the audio thread wait for the user interface.
class KeyboardBridge : private juce::MidiKeyboardState::Listener
{
  public:
    explicit KeyboardBridge(juce::MidiKeyboardState& state);
    ~KeyboardBridge() override;

    // Audio thread: the pending events go to the start of the block, in order,
    // and the block's notes are noted for the display.
    void mergeInto(juce::MidiBuffer& midi);
    // Audio thread: pending events are dropped and the display is asked to clear.
    void reset() noexcept;

    // Message thread (the editor's timer): the display follows the host's notes.
    // Notes shown this way are not sent back to the audio thread.
    void updateDisplay();

    static constexpr int capacity = 4096; // every note of every channel, twice over
    static constexpr int maxEventsPerBlock = 128;

  private:
    struct KeyEvent
    {
        uint8_t channel = 1, note = 0, velocity = 0;
        bool on = false;
    };

    void handleNoteOn(juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void handleNoteOff(juce::MidiKeyboardState*, int channel, int note, float velocity) override;
    void push(int channel, int note, float velocity, bool on);
    void markHostNote(const juce::MidiMessage& m) noexcept;

    juce::MidiKeyboardState& state;
    // Writers are serialised by the state's own lock, which it holds around its listener calls.
    juce::AbstractFifo fifo{capacity};
    std::array<KeyEvent, capacity> events{};
    bool echoing = false; // message thread only

    // One bit per channel and note: the host's notes as the audio thread last saw them.
    static constexpr int words = 16 * 128 / 64;
    std::array<std::atomic<uint64_t>, words> hostNotes{};
    std::array<uint64_t, words> shownNotes{};
    std::atomic<bool> clearDisplay{false};
};
} // namespace quorvel
