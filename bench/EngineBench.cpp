#include "Scenarios.h"
#include "processor/OfflineHost.h"
#include "processor/QuorvelProcessor.h"

#include <benchmark/benchmark.h>

#include <initializer_list>
#include <memory>
#include <utility>

namespace
{
constexpr int blockSize = 512;

// One instance driven like a host at the scenario's sample rate (its
// argument), one block per benchmark iteration.
struct Session
{
    double sampleRate;
    juce::ScopedJuceInitialiser_GUI juce;
    quorvel::QuorvelProcessor processor;
    quorvel::OfflineHost host;
    juce::AudioBuffer<float> buffer{2, blockSize};
    juce::MidiBuffer midi;

    explicit Session(const benchmark::State& state)
        : sampleRate((double) state.range(0)), host(processor, sampleRate, blockSize)
    {
        midi.ensureSize(4096);
    }

    void setParameter(const char* id, float value)
    {
        auto* p = processor.parameters.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }

    template <typename Settings> void setParameters(const Settings& values)
    {
        for (const auto& [id, value] : values)
            setParameter(id, value);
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
    state.counters["realtime_factor"] = benchmark::Counter(
        (double) state.iterations() * blockSize / (double) state.range(0), benchmark::Counter::kIsRate);
}

void holdSixteenNotes(Session& s)
{
    for (int i = 0; i < 16; ++i)
        s.midi.addEvent(juce::MidiMessage::noteOn(1, 36 + i * 3, (juce::uint8) 100), i);
}

void everyEffectOn(Session& s) { s.setParameters(quorvel::bench::everyEffect); }

// (a) 16 held notes on program 0.
void BM_SixteenHeldNotes(benchmark::State& state)
{
    Session s(state);
    s.block(); // consumes the start-up reset
    holdSixteenNotes(s);
    for (auto _ : state)
        s.block();
    reportRealtimeFactor(state);
}

// (b) A rolling bass on program 0: one note per sixteenth at 145 BPM, 70 % gate.
void BM_MonoSixteenthLine(benchmark::State& state)
{
    Session s(state);
    s.block();
    const auto samplesPerStep = s.sampleRate * 60.0 / 145.0 / 4.0;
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
            if (off >= position + blockSize)
                break;
            s.midi.addEvent(juce::MidiMessage::noteOff(1, note), (int) (off - position));
            ++step;
        }
        s.block();
        position += blockSize;
    }
    reportRealtimeFactor(state);
}

// (c) The worst case: everything that costs, at once.
void BM_WorstCase(benchmark::State& state)
{
    Session s(state);
    s.setParameters(quorvel::bench::worstCaseVoice);
    everyEffectOn(s);
    s.block();
    holdSixteenNotes(s);
    int blocks = 0;
    for (auto _ : state)
    {
        // A family switch every second block keeps a 12 ms crossfade running most of the time.
        if (++blocks % 2 == 0)
            s.setParameter("waveSet", (float) ((blocks / 2) % 4));
        s.block();
    }
    reportRealtimeFactor(state);
}

// (d) An arpeggio and a factory sequence from held keys, transport playing.
void patterned(benchmark::State& state, const char* mode, float value)
{
    Session s(state);
    s.setParameter(mode, value);
    s.block();
    for (const int note : {45, 48, 52})
        s.midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 100), 0);
    for (auto _ : state)
        s.block();
    reportRealtimeFactor(state);
}
void BM_Arpeggio(benchmark::State& state) { patterned(state, "arp", 2.0f); }
void BM_FactorySequence(benchmark::State& state) { patterned(state, "sequenceMode", 1.0f); }

// (e) An idle instance with every effect on.
void BM_IdleWithEffects(benchmark::State& state)
{
    Session s(state);
    everyEffectOn(s);
    s.block();
    for (auto _ : state)
        s.block();
    reportRealtimeFactor(state);
}

// (f) Idle again after playing: one chord held for half a second and
// released, 20 s of tails, then silence with every effect on.
void BM_IdleAfterAChord(benchmark::State& state)
{
    Session s(state);
    everyEffectOn(s);
    s.block();
    for (const int note : {45, 52, 57, 60})
        s.midi.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 100), 0);
    const auto blocksIn = [&](double seconds) { return (int) (seconds * s.sampleRate / blockSize); };
    for (int b = blocksIn(0.5); --b >= 0;)
        s.block();
    for (const int note : {45, 52, 57, 60})
        s.midi.addEvent(juce::MidiMessage::noteOff(1, note), 0);
    for (int b = blocksIn(20.0); --b >= 0;)
        s.block();
    for (auto _ : state)
        s.block();
    reportRealtimeFactor(state);
}
} // namespace

// Every scenario at 48 and 96 kHz.
BENCHMARK(BM_SixteenHeldNotes)->Arg(48000)->Arg(96000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MonoSixteenthLine)->Arg(48000)->Arg(96000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorstCase)->Arg(48000)->Arg(96000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Arpeggio)->Arg(48000)->Arg(96000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FactorySequence)->Arg(48000)->Arg(96000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleWithEffects)->Arg(48000)->Arg(96000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IdleAfterAChord)->Arg(48000)->Arg(96000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
