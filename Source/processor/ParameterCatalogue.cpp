#include "ParameterCatalogue.h"

#include "../dsp/Simd.h"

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

namespace
{
// Each row's range side by side, so four rows are checked at once.
struct RowRanges
{
    float min[numParameters];
    float max[numParameters];
};
constexpr RowRanges rowRanges = []
{
    RowRanges r{};
    for (int i = 0; i < numParameters; ++i)
    {
        r.min[i] = parameterCatalogue[(size_t) i].min;
        r.max[i] = parameterCatalogue[(size_t) i].max;
    }
    return r;
}();
constexpr bool rangesInOrder()
{
    for (int i = 0; i < numParameters; ++i)
        if (!(rowRanges.min[i] <= rowRanges.max[i]))
            return false;
    return true;
}
static_assert(rangesInOrder(), "the clamp below takes each row's minimum first");
} // namespace

ParameterSnapshot takeSnapshot(const RawParameterValues& raw, ParameterSnapshot& held) noexcept
{
    // Every value read first, then checked and clamped four rows at a time.
    float values[numParameters];
    for (int i = 0; i < numParameters; ++i)
        values[i] = raw[(size_t) i]->load(std::memory_order_relaxed);
    int i = 0;
#if QUORVEL_FAST_SSE2
    for (; i + 4 <= numParameters; i += 4)
    {
        const auto v = _mm_loadu_ps(values + i);
        // x - x is 0 only where x is finite; std::clamp's order of tests, -0 kept.
        const auto finite = _mm_cmpeq_ps(_mm_sub_ps(v, v), _mm_setzero_ps());
        const auto clamped =
            _mm_min_ps(_mm_loadu_ps(rowRanges.max + i), _mm_max_ps(_mm_loadu_ps(rowRanges.min + i), v));
        const auto kept = _mm_loadu_ps(held.values + i);
        _mm_storeu_ps(held.values + i, _mm_or_ps(_mm_and_ps(finite, clamped), _mm_andnot_ps(finite, kept)));
    }
#endif
    for (; i < numParameters; ++i)
        if (std::isfinite(values[i]))
            held[i] = std::clamp(values[i], rowRanges.min[i], rowRanges.max[i]);
    return held;
}

ParameterSnapshot takeSnapshot(const RawParameterValues& raw) noexcept
{
    auto held = ParameterSnapshot::defaults();
    return takeSnapshot(raw, held);
}

} // namespace quorvel
