// The golden cases through the whole plug-in: a fresh processor played by the
// offline host, as the renderer and a DAW would.
#include "GoldenCases.h"

#include "library/FactoryLibrary.h"
#include "processor/OfflineHost.h"
#include "processor/QuorvelProcessor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <stdexcept>

namespace quorvel::golden
{
namespace
{
void apply(QuorvelProcessor& processor, const Setting& s)
{
    const auto [index, value] = valueOf(s);
    auto* parameter = processor.parameters.getParameter(parameterCatalogue[(size_t) index].id);
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    parameter->endChangeGesture();
}
} // namespace

juce::AudioBuffer<float> render(const Case& c)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    QuorvelProcessor processor;
    processor.applyProgram(programIndex(c.program));
    for (const auto& s : c.settings)
        apply(processor, s);
    if (c.melodySeed)
    {
        MelodyPattern pattern;
        pattern.seed = *c.melodySeed;
        pattern.slides = 70; // enough slides in the first second to hear the glide
        pattern.generate(false);
        if (!processor.setMelodyPattern(pattern))
            throw std::runtime_error("melody pattern refused");
        processor.melodySwitch().setOn(true);
    }

    OfflineHost host(processor, c.sampleRate, c.blockSize);
    host.playHead.bpm = transportTempo;
    host.playHead.ppqPosition = 0.0;
    host.playHead.playing = true;

    std::vector<TimedMidiMessage> events;
    for (const auto& e : noteEvents(c))
        events.push_back({e.sample, e.message});
    const auto total = c.length();
    juce::AudioBuffer<float> out(2, (int) total);
    juce::AudioBuffer<float> segment(2, (int) total);
    const auto changes = changesInOrder(c);
    size_t nextChange = 0;
    int64_t done = 0;
    while (done < total)
    {
        while (nextChange < changes.size() && changes[nextChange].sample <= done)
            apply(processor, changes[nextChange++].setting);
        // Up to the block start at or after the next change, so the block size holds throughout.
        auto until = total;
        if (nextChange < changes.size())
        {
            const auto b = (int64_t) c.blockSize;
            until = std::min(total, (changes[nextChange].sample + b - 1) / b * b);
        }
        const auto n = until - done;
        host.render(events, segment, n);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom(ch, (int) done, segment, ch, 0, (int) n);
        done += n;
    }
    return out;
}

} // namespace quorvel::golden
