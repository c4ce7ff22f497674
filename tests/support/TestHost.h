/*
 * Drives a processor through an offline host and measures what comes out. Notes queue in a shared
 * MIDI buffer until the next block is rendered, and each render overwrites the same stereo buffer.
 * Longer renders are built from single blocks, and the free functions reduce the returned samples
 * to a level or an onset index.
 */
#pragma once

#include "processor/OfflineHost.h"
#include "processor/QuorvelProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <memory>
#include <vector>

namespace quorvel::test
{
// A processor driven block by block like a host, with the play head exposed.
struct TestHost
{
    // Declared first so that JUCE is initialised before the processor is built and shut down only
    // after it is destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    QuorvelProcessor processor;
    OfflineHost host;
    juce::AudioBuffer<float> block;
    juce::MidiBuffer midi;

    explicit TestHost(double sampleRate = 48000.0, int blockSize = 64)
        : host(processor, sampleRate, blockSize), block(2, blockSize)
    {
    }

    // Takes the value in the parameter's own units and normalises it; the id must name an existing
    // parameter.
    void setParameter(const char* id, float value)
    {
        auto* p = processor.parameters.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }

    // Runs one block of n samples with the queued MIDI and returns the left channel.
    std::vector<float> run(int n)
    {
        // Old samples are neither kept nor cleared, and the allocation is reused when large
        // enough.
        block.setSize(2, n, false, false, true);
        processBlockAndKeep(n);
        return std::vector<float>(block.getReadPointer(0), block.getReadPointer(0) + n);
    }

    // Does not resize, so n must not exceed the block's current length, which the last run set.
    void processBlockAndKeep(int n)
    {
        juce::AudioBuffer<float> view(block.getArrayOfWritePointers(), 2, n);
        host.processBlock(view, midi);
    }

    // Renders total samples in blocks of the host size, MIDI only in the first block.
    std::vector<float> runFor(int total)
    {
        std::vector<float> out;
        out.reserve((size_t) total);
        while ((int) out.size() < total)
        {
            // The last block takes the remainder: 150 samples at a host size of 64 run as 64, 64
            // and 22.
            const auto n = std::min(host.blockSize(), total - (int) out.size());
            const auto b = run(n);
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    }

    void noteOn(int channel, int note, int velocity, int sample = 0)
    {
        midi.addEvent(juce::MidiMessage::noteOn(channel, note, (juce::uint8) velocity), sample);
    }
    void noteOff(int channel, int note, int sample = 0)
    {
        midi.addEvent(juce::MidiMessage::noteOff(channel, note), sample);
    }

    int soundingVoices() const
    {
        int n = 0;
        for (const auto& v : processor.synthEngine().allVoices())
            n += v.isSounding() ? 1 : 0;
        return n;
    }
};

inline double rms(const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    // Clamping lets the default mean the end of the signal.
    to = std::min(to, x.size());
    if (to <= from)
        return 0.0;
    double sum = 0.0;
    for (auto i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt(sum / (double) (to - from));
}

inline int firstNonZero(const std::vector<float>& x)
{
    for (size_t i = 0; i < x.size(); ++i)
        if (x[i] != 0.0f)
            return (int) i;
    return -1;
}

} // namespace quorvel::test
