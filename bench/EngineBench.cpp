#include "processor/OfflineHost.h"
#include "processor/QuorvelProcessor.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// One instance driven like a host, one block per benchmark iteration.
struct Session
{
    juce::ScopedJuceInitialiser_GUI juce;
    quorvel::QuorvelProcessor processor;
    quorvel::OfflineHost host{processor, sampleRate, blockSize};
    juce::AudioBuffer<float> buffer{2, blockSize};
    juce::MidiBuffer midi;

    Session() { midi.ensureSize(4096); }

    void setParameter(const char* id, float value)
    {
        auto* p = processor.parameters.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }

    void block()
    {
        host.processBlock(buffer, midi);
        midi.clear();
    }
};

void reportRealtimeFactor(benchmark::State& state)
{
    // Seconds of audio per second of CPU time: 100 means a hundred times faster than real time.
    state.counters["realtime_factor"] =
        benchmark::Counter((double) state.iterations() * blockSize / sampleRate, benchmark::Counter::kIsRate);
}

void heldNotes(benchmark::State& state, bool tripleUnison)
{
    Session s;
    if (tripleUnison)
        s.setParameter("unison", 1.0f);
    s.setParameter("sustain", 0.8f);
    s.block(); // consumes the start-up reset
    for (int i = 0; i < 16; ++i)
        s.midi.addEvent(juce::MidiMessage::noteOn(1, 36 + i * 3, (juce::uint8) 100), i);
    for (auto _ : state)
        s.block();
    benchmark::DoNotOptimize(s.buffer.getSample(0, 0));
    reportRealtimeFactor(state);
}

void BM_SixteenHeldNotes(benchmark::State& state) { heldNotes(state, false); }
void BM_SixteenHeldNotesTripleUnison(benchmark::State& state) { heldNotes(state, true); }

// A rolling bass: one note per sixteenth at 145 BPM, 70 % gate, never two at once.
void BM_MonoSixteenthLine(benchmark::State& state)
{
    Session s;
    s.block();
    const auto samplesPerStep = sampleRate * 60.0 / 145.0 / 4.0;
    int64_t position = 0;
    int64_t step = 0;
    for (auto _ : state)
    {
        for (;;)
        {
            const auto on = (int64_t) ((double) step * samplesPerStep);
            const auto off = (int64_t) (((double) step + 0.7) * samplesPerStep);
            if (on >= position + blockSize)
                break;
            const auto note = 40 + (int) (step % 3) * 2;
            if (on >= position)
                s.midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 100), (int) (on - position));
            if (off < position + blockSize)
            {
                s.midi.addEvent(juce::MidiMessage::noteOff(1, note), (int) (off - position));
                ++step;
            }
            else
                break;
        }
        s.block();
        position += blockSize;
    }
    reportRealtimeFactor(state);
}
} // namespace

BENCHMARK(BM_SixteenHeldNotes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SixteenHeldNotesTripleUnison)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MonoSixteenthLine)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
