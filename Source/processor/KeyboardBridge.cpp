/*
 * Runs two one-way paths between the keyboard state and the audio thread. Key events from the
 * state's callbacks go through push into the fifo, and mergeInto takes them out into the block.
 * The other way, mergeInto records the host's notes as bits, and updateDisplay replays the changed
 * ones into the state. That replay fires the same callbacks, so the echoing flag keeps it out of
 * the fifo.
 */
#include "KeyboardBridge.h"

#include <algorithm>

namespace quorvel
{
KeyboardBridge::KeyboardBridge(juce::MidiKeyboardState& s) : state(s) { state.addListener(this); }

// The state is held by reference and used here, so it must outlive the bridge.
KeyboardBridge::~KeyboardBridge() { state.removeListener(this); }

void KeyboardBridge::handleNoteOn(juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    push(channel, note, velocity, true);
}

void KeyboardBridge::handleNoteOff(juce::MidiKeyboardState*, int channel, int note, float velocity)
{
    push(channel, note, velocity, false);
}

void KeyboardBridge::push(int channel, int note, float velocity, bool on)
{
    if (echoing)
        return;
    // Full only if the audio thread has stopped; the events then lapse, as the notes would.
    const auto scope = fifo.write(1);
    if (scope.blockSize1 + scope.blockSize2 == 0)
        return;
    // A single slot lies in one of the two blocks. The event becomes readable when scope is
    // destroyed, after the fields below are filled.
    auto& e = events[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
    e.channel = (uint8_t) juce::jlimit(1, 16, channel);
    e.note = (uint8_t) juce::jlimit(0, 127, note);
    // A note-on with velocity 0 would count as a note-off, so note-ons start at 1: 0.5 gives 64,
    // and 0.001 rounds to 0 and is raised to 1.
    e.velocity = (uint8_t) juce::jlimit(on ? 1 : 0, 127, (int) (velocity * 127.0f + 0.5f));
    e.on = on;
}

void KeyboardBridge::mergeInto(juce::MidiBuffer& midi)
{
    // Runs before the queued events are added, so that on-screen keys are not recorded as the
    // host's.
    for (const auto metadata : midi)
        markHostNote(metadata.getMessage());

    // A few at a time keeps the block's MIDI within what hosts reserve for it;
    // the rest follow in the next blocks (a panic resets everything anyway).
    const auto ready = std::min(fifo.getNumReady(), maxEventsPerBlock);
    if (ready == 0)
        return;
    const auto scope = fifo.read(ready);
    const auto add = [&](int start, int size)
    {
        for (int i = start; i < start + size; ++i)
        {
            const auto& e = events[(size_t) i];
            midi.addEvent(e.on ? juce::MidiMessage::noteOn(e.channel, e.note, e.velocity)
                               : juce::MidiMessage::noteOff(e.channel, e.note, e.velocity),
                          0);
        }
    };
    // A read that wraps round the ring comes in two parts: 100 events from index 4090 are 6, then
    // 94 from index 0.
    add(scope.startIndex1, scope.blockSize1);
    add(scope.startIndex2, scope.blockSize2);
}

void KeyboardBridge::markHostNote(const juce::MidiMessage& m) noexcept
{
    const auto channel = m.getChannel() - 1;
    // Messages without a channel, such as SysEx, report channel 0 and end here as -1.
    if (channel < 0)
        return;
    if (m.isNoteOnOrOff())
    {
        // Channel 2, note 60 gives 1 * 128 + 60 = 188, which is bit 60 of word 2.
        const auto bit = channel * 128 + m.getNoteNumber();
        const auto mask = uint64_t{1} << (bit % 64);
        auto& word = hostNotes[(size_t) (bit / 64)];
        if (m.isNoteOn())
            word.fetch_or(mask, std::memory_order_relaxed);
        else
            word.fetch_and(~mask, std::memory_order_relaxed);
    }
    else if (m.isAllNotesOff() || m.isAllSoundOff())
    {
        hostNotes[(size_t) (channel * 2)].store(0, std::memory_order_relaxed);
        hostNotes[(size_t) (channel * 2 + 1)].store(0, std::memory_order_relaxed);
    }
}

void KeyboardBridge::reset() noexcept
{
    // The returned scope ends at once, which marks the events as read.
    fifo.read(fifo.getNumReady());
    for (auto& word : hostNotes)
        word.store(0, std::memory_order_relaxed);
    // Set last, so an updateDisplay that sees the flag does not read the bits from before the
    // reset.
    clearDisplay.store(true);
}

void KeyboardBridge::updateDisplay()
{
    const juce::ScopedValueSetter<bool> quiet(echoing, true);
    if (clearDisplay.exchange(false))
    {
        // Key by key, so the on-screen keyboard hears of each and redraws it.
        for (int channel = 1; channel <= 16; ++channel)
            for (int note = 0; note < 128; ++note)
                if (state.isNoteOn(channel, note))
                    state.processNextMidiEvent(juce::MidiMessage::noteOff(channel, note));
        // With nothing shown, host notes held since the reset count as changed below and light up
        // again.
        shownNotes.fill(0);
    }
    for (int w = 0; w < words; ++w)
    {
        const auto now = hostNotes[(size_t) w].load(std::memory_order_relaxed);
        // Set bits are the keys that differ from the display; a note that came and went between
        // two calls leaves none.
        auto changed = now ^ shownNotes[(size_t) w];
        shownNotes[(size_t) w] = now;
        for (int b = 0; changed != 0; ++b, changed >>= 1)
        {
            if ((changed & 1u) == 0)
                continue;
            const auto bit = w * 64 + b;
            const auto channel = bit / 128 + 1, note = bit % 128;
            state.processNextMidiEvent(((now >> b) & 1u) != 0
                                           ? juce::MidiMessage::noteOn(channel, note, (juce::uint8) 100)
                                           : juce::MidiMessage::noteOff(channel, note));
        }
    }
}
} // namespace quorvel
