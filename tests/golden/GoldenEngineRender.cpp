// The golden cases through the engine alone: what the processor's block does
// for a case without a melody, with nothing of the plug-in framework, so a
// build that has only the engine (another architecture's) checks its sound.
#include "GoldenCases.h"

#include "engine/EngineSettings.h"
#include "engine/SynthEngine.h"
#include "library/FactoryLibrary.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace quorvel::golden
{
namespace
{
// The processor's own: a host position this far from the engine's is a jump.
constexpr double jumpThresholdBeats = 0.1;

// A value as the processor holds it once its parameter has taken it: to the
// normalised form and back, in the double-precision skewed mapping of
// processor/ParameterCatalogue.cpp, whose second pass changes nothing. A
// choice is its index already.
float held(const ParameterRow& row, float value)
{
    const auto start = (double) row.min, end = (double) row.max, skew = (double) row.skew;
    auto p = std::clamp(((double) std::clamp(value, row.min, row.max) - start) / (end - start), 0.0, 1.0);
    if (skew != 1.0)
        p = std::pow(p, skew);
    p = std::clamp((double) (float) p, 0.0, 1.0);
    if (skew != 1.0 && p > 0.0)
        p = std::exp(std::log(p) / skew);
    return std::clamp((float) (start + (end - start) * p), row.min, row.max);
}

void apply(ParameterSnapshot& values, int index, float value)
{
    const auto& row = parameterCatalogue[(size_t) index];
    values[index] = row.isChoice() ? std::clamp(value, row.min, row.max) : held(row, value);
}

void apply(ParameterSnapshot& values, const Setting& s)
{
    const auto [index, value] = valueOf(s);
    apply(values, index, value);
}
} // namespace

bool rendersThroughEngine(const Case& c) { return !c.melodySeed; }

juce::AudioBuffer<float> renderThroughEngine(const Case& c)
{
    if (!rendersThroughEngine(c))
        throw std::runtime_error(std::string(c.name) + " plays a melody, which only the processor does");
    const auto program = toParameterSnapshot(FactoryLibrary::presets()[(size_t) programIndex(c.program)].values);
    auto values = ParameterSnapshot::defaults();
    for (int i = 0; i < numParameters; ++i)
        apply(values, i, program[i]);
    for (const auto& s : c.settings)
        apply(values, s);

    auto engine = std::make_unique<SynthEngine>();
    engine->prepare(c.sampleRate);

    const auto events = noteEvents(c);
    const auto changes = changesInOrder(c);
    const auto total = c.length();
    juce::AudioBuffer<float> out(2, (int) total);
    out.clear();
    size_t nextEvent = 0, nextChange = 0;
    double position = 0.0;
    for (int64_t start = 0; start < total; start += c.blockSize)
    {
        // Changes land at the first block that starts at or after them, as the
        // processor render sets them between its host's blocks.
        while (nextChange < changes.size() && changes[nextChange].sample <= start)
            apply(values, changes[nextChange++].setting);

        juce::ScopedNoDenormals noDenormals;
        const auto n = (int) std::min<int64_t>(c.blockSize, total - start);
        engine->settings = toEngineSettings(values);
        if (start == 0)
        {
            // A program was chosen: the first block starts from silence.
            engine->reset();
            engine->releaseChannel(0, false);
        }
        engine->setTempo(std::clamp(transportTempo, minTempo, maxTempo));
        engine->followHostPosition(position, jumpThresholdBeats);
        engine->beginBlock();

        auto* left = out.getWritePointer(0, (int) start);
        auto* right = out.getWritePointer(1, (int) start);
        engine->beginOutput(left, right);
        for (int i = 0; i < n;)
        {
            for (; nextEvent < events.size() && events[nextEvent].sample - start <= i; ++nextEvent)
                engine->handleMidiMessage(events[nextEvent].message);
            const auto next = nextEvent < events.size() && events[nextEvent].sample < start + n
                                  ? std::clamp((int) (events[nextEvent].sample - start), i + 1, n)
                                  : n;
            engine->advanceSamples(next - i);
            i = next;
        }
        engine->endOutput();
        engine->applyEffects(left, right, n);
        engine->endBlock();
        position += (double) n / c.sampleRate * transportTempo / 60.0;
    }
    return out;
}

} // namespace quorvel::golden
