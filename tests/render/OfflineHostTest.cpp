// The offline host's MIDI path: a read file laid out in samples, then handed
// to a processor block by block, every event at its sample and in order.

#include "MidiBytes.h"

#include "processor/MidiFileInput.h"
#include "processor/OfflineHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quorvel
{
namespace
{
using namespace quorvel::test;

// One MIDI event as the processor got it. Equality takes in both the sample and the raw bytes, so
// comparing two vectors of these also checks the order of events that share a sample.
struct Heard
{
    int64_t sample;
    Bytes bytes;

    bool operator==(const Heard& o) const { return sample == o.sample && bytes == o.bytes; }
};

// Writes down every MIDI event it is given, at its sample from the start.
class RecordingProcessor : public juce::AudioProcessor
{
  public:
    RecordingProcessor() : AudioProcessor(BusesProperties().withOutput("Out", juce::AudioChannelSet::stereo())) {}

    std::vector<Heard> heard;

    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        for (const auto m : midi)
            heard.push_back({blockStart + m.samplePosition, Bytes(m.data, m.data + m.numBytes)});
        // Event positions count from the start of their block, so this moves on only after the
        // loop, and by the block's real length so that shorter blocks keep the count right.
        blockStart += buffer.getNumSamples();
        buffer.clear();
    }

    const juce::String getName() const override { return "recorder"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

  private:
    // Nothing sets this back to zero, so each host needs a fresh processor.
    int64_t blockStart = 0;
};

// Builds the list a recorder should hold after a render of that many samples. The limit itself is
// left out: with 10000, an event at 9999 is in and one at 10000 is not.
std::vector<Heard> expectedFrom(const std::vector<TimedMidiMessage>& events, int64_t before)
{
    std::vector<Heard> out;
    for (const auto& e : events)
        if (e.sample < before)
            out.push_back(
                {e.sample, Bytes(e.message.getRawData(), e.message.getRawData() + e.message.getRawDataSize())});
    return out;
}

// 200,000 events on the first sample, then some on either side of block
// edges, a system exclusive message among them, and some past the render.
std::vector<TimedMidiMessage> crowdedEvents(int blockSize)
{
    std::vector<TimedMidiMessage> events;
    for (int i = 0; i < 200000; ++i)
        events.push_back({0, i % 2 == 0 ? juce::MidiMessage::noteOn(1 + i % 16, i % 128, (juce::uint8) 100)
                                        : juce::MidiMessage::noteOff(1 + i % 16, (i - 1) % 128)});
    const juce::uint8 sysex[] = {0x7e, 0x7f, 0x09, 0x01};
    for (const int64_t sample : {1, blockSize - 1, blockSize, blockSize, 2 * blockSize + 1, 5000, 9999, 10000, 12000})
    {
        events.push_back({sample, juce::MidiMessage::controllerEvent(2, 7, (int) (sample % 128))});
        if (sample == blockSize)
            events.push_back({sample, juce::MidiMessage::createSysExMessage(sysex, (int) sizeof sysex)});
        events.push_back({sample, juce::MidiMessage::programChange(3, (int) (sample % 128))});
    }
    // The samples above do not ascend for every block size: at 8192, 2 * blockSize + 1 is 16385
    // and comes before 5000. A stable sort keeps events of one sample in the order they were
    // added.
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedMidiMessage& a, const TimedMidiMessage& b) { return a.sample < b.sample; });
    return events;
}

TEST(OfflineHost, HandsEveryEventToTheProcessorAtItsSampleInOrder)
{
    struct Case
    {
        int blockSize;
        std::vector<int64_t> renders; // the lengths of successive render calls
    };
    // Render lengths need not be multiples of the block size. With 64, the first call covers 3
    // samples; with 8192, the second call is sample 9999 alone, which has events of its own.
    const Case cases[] = {
        {512, {10000}},
        {1, {700, 1, 2000}},
        {64, {3, 4000, 6000}},
        {8192, {9999, 1}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.blockSize);
        RecordingProcessor processor;
        OfflineHost host(processor, 48000.0, c.blockSize);
        const auto events = crowdedEvents(c.blockSize);
        int64_t total = 0;
        for (const auto n : c.renders)
        {
            juce::AudioBuffer<float> out(2, (int) n);
            // Every call gets the whole list, whose samples count from the host's first sample and
            // not from this call, so the host has to carry its position on between calls.
            EXPECT_EQ(n, host.render(events, out, n));
            total += n;
        }
        EXPECT_EQ(total, host.samplesRendered());
        const auto expected = expectedFrom(events, total);
        ASSERT_EQ(expected.size(), processor.heard.size());
        EXPECT_TRUE(expected == processor.heard);
    }
}

TEST(OfflineHost, StopsBetweenBlocksAndPartWayThroughABlocksEvents)
{
    struct Case
    {
        const char* name;
        int stopAtPoll; // 1 is before the first block
        int64_t rendered;
    };
    // Poll 2 comes during the gathering and poll 5 after it, so these numbers hang on how often
    // the host polls while it gathers and on the size of the crowd.
    const Case cases[] = {
        {"before the first block", 1, 0},
        {"while the first block's 200,000 events are gathered", 2, 0},
        {"before the second block", 5, 512},
    };
    const auto events = crowdedEvents(512);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingProcessor processor;
        OfflineHost host(processor, 48000.0, 512);
        juce::AudioBuffer<float> out(2, 4096);
        int polls = 0;
        EXPECT_EQ(c.rendered, host.render(events, out, 4096, {}, [&] { return ++polls == c.stopAtPoll; }));
        EXPECT_EQ(c.rendered, host.samplesRendered());
        // A stop during gathering must hand over nothing, as 0 rendered samples give an empty
        // expectation. After 512 samples it is 200,004 events: the 200,000 on sample 0 and two
        // each on samples 1 and 511.
        EXPECT_EQ(expectedFrom(events, c.rendered).size(), processor.heard.size());
    }
}

Bytes oneTrackFile(int division, const Bytes& events) { return smf(division, {events + endOfTrack}); }

// Uses EXPECT because an ASSERT cannot be used in a function that returns a value, so the caller
// carries on even after a failed read.
MidiFileReadResult read(const Bytes& bytes)
{
    auto r = readMidiFile(bytes.data(), bytes.size());
    EXPECT_TRUE(r.ok()) << r.error;
    return r;
}

TEST(MidiLayout, PlacesEventsByBeatsAtTheTempoOrBySmpteSeconds)
{
    // A note-on two ticks in, and another 0x3fff ticks after it.
    const Bytes notes{0x02, 0x90, 0x3c, 0x64, 0xff, 0x7f, 0x90, 0x3e, 0x64};
    struct Case
    {
        const char* name;
        // As in a MIDI file header: ticks a quarter, or, with the top bit set, a negative SMPTE
        // frame rate in the high byte and ticks a frame in the low one. 0xe7 is -25 and 0x28 is
        // 40.
        int division;
        double tempo, sampleRate;
        int64_t first, second;
    };
    // The notes sit at ticks 2 and 2 + 16383 = 16385. At 480 a quarter and 120 BPM a tick is 50
    // samples, giving 100 and 819250. At 96 and 140 BPM it is 196.875, so 393.75 rounds to 394.
    const Case cases[] = {
        {"480 a quarter at 120", 480, 120.0, 48000.0, 100, 819250},
        {"1 a quarter at 20", 1, 20.0, 384000.0, 2304000, 18875520000},
        {"the tempo scales beats", 96, 140.0, 44100.0, 394, 3225797},
        {"SMPTE 25 x 40 whatever the tempo", 0xe728, 60.0, 48000.0, 96, 786480},
        {"SMPTE 30 drop-frame", 0xe302, 120.0, 48000.0, 1602, 13121108},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto events = midiFileToTimedMessages(read(oneTrackFile(c.division, notes)), c.tempo, c.sampleRate);
        ASSERT_TRUE(events.has_value());
        ASSERT_EQ(2u, events->size());
        EXPECT_EQ(c.first, (*events)[0].sample);
        EXPECT_EQ(c.second, (*events)[1].sample);
        EXPECT_TRUE((*events)[1].message.isNoteOn());
        EXPECT_EQ(0x3e, (*events)[1].message.getNoteNumber());
    }
}

TEST(MidiLayout, PlacesANoteYearsAwayWithoutOverflowAndInOrder)
{
    // 4000 longest deltas at one tick a quarter: over 10^12 ticks, which at
    // 20 BPM and 384 kHz is further than a 64-bit sample count reaches safely.
    Bytes events{0x00, 0x90, 0x3c, 0x64};
    // A delta holds at most four bytes, so empty text events carry the long run. The three
    // messages expected below show that they are left out of the layout.
    for (int i = 0; i < 4000; ++i)
        events.insert(events.end(), {0xff, 0xff, 0xff, 0x7f, 0xff, 0x01, 0x00});
    // The status byte is given again because a meta event ends running status; the last note-on
    // then leaves it out.
    events.insert(events.end(), {0x00, 0x90, 0x3e, 0x64, 0x00, 0x3f, 0x64});
    const auto file = read(oneTrackFile(1, events));
    const auto laidOut = midiFileToTimedMessages(file, 20.0, 384000.0);
    ASSERT_TRUE(laidOut.has_value());
    ASSERT_EQ(3u, laidOut->size());
    EXPECT_EQ(0, (*laidOut)[0].sample);
    EXPECT_GT((*laidOut)[1].sample, (int64_t) 1e17);
    EXPECT_LE((*laidOut)[1].sample, (*laidOut)[2].sample);
    EXPECT_EQ(0x3f, (*laidOut)[2].message.getNoteNumber());
}

TEST(MidiLayout, AFileOfAQuarterMillionEventsAtOneTickReachesTheProcessorWhole)
{
    // 200,000 note-ons and offs on tick 0, then the same again a beat later.
    Bytes events{0x00, 0x90, 0x3c, 0x64};
    // Running status: each event is a delta, a note and a velocity. Odd ones have velocity 0,
    // which MIDI reads as note-off.
    for (int i = 1; i < 200000; ++i)
        events.insert(events.end(), {0x00, (uint8_t) (i % 128), (uint8_t) (i % 2 == 0 ? 0x64 : 0x00)});
    // 0x83 0x60 is 3 * 128 + 96 = 480 ticks, one beat, so this note-off falls at half a second,
    // sample 24000.
    events.insert(events.end(), {0x83, 0x60, 0x80, 0x3c, 0x00});
    const auto file = read(oneTrackFile(480, events));
    const auto laidOut = midiFileToTimedMessages(file, 120.0, 48000.0);
    ASSERT_TRUE(laidOut.has_value());
    ASSERT_EQ(file.events.size(), laidOut->size());
    ASSERT_GE(laidOut->size(), 200001u);

    RecordingProcessor processor;
    OfflineHost host(processor, 48000.0, 512);
    juce::AudioBuffer<float> out(2, 48000);
    host.render(*laidOut, out, 48000);
    ASSERT_EQ(laidOut->size(), processor.heard.size());
    EXPECT_TRUE(expectedFrom(*laidOut, 48000) == processor.heard);
    EXPECT_EQ(24000, processor.heard.back().sample);

    int polls = 0;
    // A layout stopped part way gives no value, not a shortened list.
    EXPECT_FALSE(midiFileToTimedMessages(file, 120.0, 48000.0, [&] { return ++polls == 2; }).has_value());
}

} // namespace
} // namespace quorvel
