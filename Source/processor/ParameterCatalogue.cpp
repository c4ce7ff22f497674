#include "ParameterCatalogue.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace quorvel
{
juce::String formatParameterValue(int index, float value)
{
    const auto decimals = parameterCatalogue[(size_t) index].decimals;
    if (decimals == 0)
        return juce::String(std::lround(value));
    return juce::String(value, decimals);
}

namespace
{
// The framework's skewed mapping, worked out in double precision: a value that
// went to the normalised form and back once comes back the same the next time,
// so a saved state reloads and saves to the same bytes.
juce::NormalisableRange<float> rangeOf(const ParameterRow& entry)
{
    const auto skew = (double) entry.skew;
    juce::NormalisableRange<float> range{
        entry.min, entry.max,
        [skew](float start, float end, float proportion)
        {
            auto p = std::clamp((double) proportion, 0.0, 1.0);
            if (skew != 1.0 && p > 0.0)
                p = std::exp(std::log(p) / skew);
            return (float) ((double) start + ((double) end - (double) start) * p);
        },
        [skew](float start, float end, float value)
        {
            auto p = std::clamp(((double) value - (double) start) / ((double) end - (double) start), 0.0, 1.0);
            if (skew != 1.0)
                p = std::pow(p, skew);
            return (float) p;
        },
        [](float start, float end, float value) { return std::clamp(value, start, end); }};
    range.skew = entry.skew; // reported as before; the functions above do the mapping
    return range;
}
} // namespace

namespace
{
std::unique_ptr<juce::RangedAudioParameter> makeParameter(int i)
{
    const auto& entry = parameterCatalogue[(size_t) i];
    const juce::ParameterID pid{entry.id, 1};
    if (entry.isChoice())
        return std::make_unique<juce::AudioParameterChoice>(
            pid, entry.name, juce::StringArray::fromTokens(entry.choices, "|", ""), (int) entry.defaultValue);
    auto attributes = juce::AudioParameterFloatAttributes().withStringFromValueFunction(
        [i](float value, int) { return formatParameterValue(i, value); });
    return std::make_unique<juce::AudioParameterFloat>(pid, entry.name, rangeOf(entry), entry.defaultValue, attributes);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (int i = 0; i < numParameters; ++i)
        layout.add(makeParameter(i));
    return layout;
}

float heldParameterValue(int index, float v)
{
    // Parameters made as an instance makes them, only ever asked to convert
    // (const, so any thread may share them).
    static const auto table = []
    {
        std::vector<std::unique_ptr<juce::RangedAudioParameter>> made;
        for (int i = 0; i < numParameters; ++i)
            made.push_back(makeParameter(i));
        return made;
    }();
    const auto& p = *table[(size_t) index];
    for (int pass = 0; pass < 4; ++pass)
    {
        const auto held = p.convertFrom0to1(p.convertTo0to1(v));
        if (held == v)
            break;
        v = held;
    }
    return v;
}

ParameterSnapshot takeSnapshot(const RawParameterValues& raw, ParameterSnapshot& held) noexcept
{
    for (int i = 0; i < numParameters; ++i)
    {
        const auto value = raw[(size_t) i]->load(std::memory_order_relaxed);
        if (std::isfinite(value))
        {
            const auto& entry = parameterCatalogue[(size_t) i];
            held[i] = std::clamp(value, entry.min, entry.max);
        }
    }
    return held;
}

ParameterSnapshot takeSnapshot(const RawParameterValues& raw) noexcept
{
    auto held = ParameterSnapshot::defaults();
    return takeSnapshot(raw, held);
}

} // namespace quorvel
