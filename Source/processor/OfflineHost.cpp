/*
 * Runs an AudioProcessor block by block without an audio device, and lays out a read MIDI file as
 * messages at sample positions. render cuts such a sorted list into blocks, gathers each block's
 * messages in midiScratch, has the processor fill scratch and copies that to the caller's buffer.
 * processBlock alone advances the sample count and the beat position, so direct calls and
 * successive renders share one timeline.
 */
#include "OfflineHost.h"

#include <algorithm>
#include <cmath>

namespace quorvel
{
juce::Optional<juce::AudioPlayHead::PositionInfo> OfflinePlayHead::getPosition() const
{
    if (!reportsPosition)
        return {};
    PositionInfo info;
    // Tempo and beat are set only when the caller has them, so the processor can tell a missing
    // value from a real one.
    if (bpm)
        info.setBpm(*bpm);
    if (ppqPosition)
        info.setPpqPosition(*ppqPosition);
    info.setIsPlaying(playing);
    return info;
}

// At least one sample per block, or render's loop would never advance. The processor is held by
// reference and must outlive the host.
OfflineHost::OfflineHost(juce::AudioProcessor& p, double sampleRate, int blockSize)
    : processor(p), rate(sampleRate), maxBlock(std::max(1, blockSize))
{
    processor.setPlayConfigDetails(0, 2, rate, maxBlock);
    // Set before prepareToPlay, so the play head is already there if the processor asks for it.
    processor.setPlayHead(&playHead);
    processor.prepareToPlay(rate, maxBlock);
    scratch.setSize(2, maxBlock);
    midiScratch.ensureSize(4096);
}

OfflineHost::~OfflineHost()
{
    processor.releaseResources();
    // The play head is a member of this host, so the processor must not keep a pointer to it.
    processor.setPlayHead(nullptr);
}

void OfflineHost::processBlock(juce::AudioBuffer<float>& block, juce::MidiBuffer& midi)
{
    processor.processBlock(block, midi);
    rendered += block.getNumSamples();
    // Moved after the call, so the processor sees the beat at the block's start. 480 samples at
    // 48000 Hz and 120 BPM add 0.01 * 120 / 60 = 0.02 beats.
    if (playHead.playing && playHead.ppqPosition)
        *playHead.ppqPosition += (double) block.getNumSamples() / rate * playHead.bpm.value_or(120.0) / 60.0;
}

namespace
{
constexpr int stopPollEvents = 1 << 16;

// Events arrive sorted, so each one belongs at the end of the block's buffer:
// writing it there in MidiBuffer's own layout (position, size, bytes) skips
// addEvent's search from the start, which made a block of many events take
// quadratic time. Anything but a channel message goes through addEvent.
void appendInOrder(juce::MidiBuffer& buffer, const juce::MidiMessage& message, int position)
{
    const auto* bytes = message.getRawData();
    const auto size = message.getRawDataSize();
    if (size < 1 || bytes[0] < 0x80 || bytes[0] >= 0xf0)
    {
        buffer.addEvent(message, position);
        return;
    }
    const auto length = (juce::uint16) std::min(size, juce::MidiMessage::getMessageLengthFromFirstByte(bytes[0]));
    juce::uint8 header[sizeof(juce::int32) + sizeof(juce::uint16)];
    juce::writeUnaligned<juce::int32>(header, position);
    juce::writeUnaligned<juce::uint16>(header + sizeof(juce::int32), length);
    buffer.data.addArray(&header[0], (int) sizeof(header));
    buffer.data.addArray(bytes, length);
}
} // namespace

int64_t OfflineHost::render(const std::vector<TimedMidiMessage>& events, juce::AudioBuffer<float>& out,
                            int64_t numSamples, const std::function<void(int64_t)>& progress,
                            const std::function<bool()>& shouldStop)
{
    const auto firstSample = rendered;
    // Event positions count from the host's first sample, not from this call, so the same list can
    // be passed again to carry on. Events before the current position are skipped.
    auto next = std::lower_bound(events.begin(), events.end(), firstSample,
                                 [](const TimedMidiMessage& e, int64_t s) { return e.sample < s; });
    int64_t done = 0;
    while (done < numSamples)
    {
        if (shouldStop && shouldStop())
            return done;
        // The last block may be shorter: 1000 samples in blocks of 512 run as 512 and 488.
        const auto n = (int) std::min<int64_t>(maxBlock, numSamples - done);
        const auto blockStart = rendered;
        midiScratch.clear();
        // An event exactly at the block's end belongs to the next block, so positions run from 0
        // to n - 1. Counting from 1 avoids a second poll right after the one above.
        for (int added = 1; next != events.end() && next->sample < blockStart + n; ++next, ++added)
        {
            // This block has not been processed yet, so done and rendered still agree on what was
            // finished.
            if (added % stopPollEvents == 0 && shouldStop && shouldStop())
                return done;
            appendInOrder(midiScratch, next->message, (int) (next->sample - blockStart));
        }

        // Refers to scratch's channels instead of allocating, cut to n samples.
        juce::AudioBuffer<float> block(scratch.getArrayOfWritePointers(), 2, n);
        processBlock(block, midiScratch);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom(ch, (int) done, block, ch, 0, n);
        done += n;
        if (progress)
            progress(done);
    }
    return done;
}

int64_t midiFileSampleAt(const MidiFileReadResult& file, int64_t tick, double tempoBpm, double sampleRate) noexcept
{
    // No sample past this is ever rendered; the cap keeps a far-off tick from
    // overflowing the conversion, and keeps the order as it clamps.
    constexpr double latestSample = 1.0e18;
    // Ticks times samples per tick: at 120 BPM, 48000 Hz and 480 ticks per quarter that is 50, so
    // tick 960 lands on sample 48000. A beat-timed file needs a tempo above zero.
    const auto exact = file.isSmpte() ? midiFileSecondsAt(file, tick, tempoBpm) * sampleRate
                                      : (double) tick * (60.0 / tempoBpm * sampleRate / (double) file.ticksPerQuarter);
    return (int64_t) std::llround(std::min(exact, latestSample));
}

std::optional<std::vector<TimedMidiMessage>> midiFileToTimedMessages(const MidiFileReadResult& file, double tempoBpm,
                                                                     double sampleRate,
                                                                     const std::function<bool()>& shouldStop)
{
    // The reader sorted the events by tick, so they are in order of sample too.
    std::vector<TimedMidiMessage> out;
    out.reserve(file.events.size());
    for (size_t i = 0; i < file.events.size(); ++i)
    {
        // Also polls at the first event, so a stop already asked for ends it at once. A file with
        // no events gives an empty list, not nullopt.
        if (i % stopPollEvents == 0 && shouldStop && shouldStop())
            return std::nullopt;
        const auto& e = file.events[i];
        out.push_back({midiFileSampleAt(file, e.tick, tempoBpm, sampleRate), juce::MidiMessage(e.bytes, e.size)});
    }
    return out;
}

} // namespace quorvel
