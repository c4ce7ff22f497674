// Every parameter of the built VST3 and LV2, and the VST3's Program, set by
// the host to NaN, +inf, -inf, 1.5 and -1 (normalised, through the hosted
// parameter as a DAW's automation would): at the start of a render, and in
// the middle of one followed by a valid value. Every sample must stay finite
// and bounded, and the render must be the one a host gets that never sent a
// value that is not a number, or sent the end of the range instead of one
// outside it: so nothing the bad value did lingers once it is gone.

#include "BuiltPlugin.h"

#include "engine/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::host
{
namespace
{
constexpr int programRow = numParameters; // after the catalogue's rows
constexpr float bound = 4.0f;
const juce::String lv2Uri{QUORVEL_LV2_URI};

struct BadValue
{
    const char* name;
    float value;
};

const BadValue badValues[]{{"NaN", std::numeric_limits<float>::quiet_NaN()},
                           {"+inf", std::numeric_limits<float>::infinity()},
                           {"-inf", -std::numeric_limits<float>::infinity()},
                           {"1.5", 1.5f},
                           {"-1", -1.0f}};

// The id a host sees for a catalogue row (see PluginHostTest.cpp).
juce::String hostParameterId(Format f, const char* id)
{
    if (f == Format::vst3)
        return juce::String((juce::uint32) juce::String(id).hashCode() & 0x7fffffffu);
    return "des:" + lv2Uri + ":" + id;
}

juce::AudioProcessorParameter* findParameter(Format f, juce::AudioPluginInstance& plugin, int rowIndex)
{
    for (auto* p : plugin.getParameters())
    {
        if (rowIndex == programRow)
        {
            if (p->getName(64) == "Program")
                return p;
            continue;
        }
        const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(p);
        if (hosted != nullptr &&
            hosted->getParameterID() == hostParameterId(f, parameterCatalogue[(size_t) rowIndex].id))
            return p;
    }
    return nullptr;
}

struct Render
{
    std::vector<float> out[2];
};

// One fresh instance playing a held note: `before` blocks, then the bad
// value (if any), `during` blocks, then the valid value, `after` blocks.
struct Timeline
{
    int before, during, after;
};

constexpr Timeline atTheStart{0, 12, 0};
constexpr Timeline midStream{8, 8, 16};

Render render(Format f, int rowIndex, const Timeline& t, std::optional<float> bad, float valid, juce::String& error)
{
    Render r;
    BuiltPlugin plugin(f);
    if (plugin.instance == nullptr)
    {
        error = "no instance: " + plugin.error;
        return r;
    }
    auto& p = *plugin.instance;
    auto* parameter = findParameter(f, p, rowIndex);
    if (parameter == nullptr)
    {
        error = "no host parameter";
        return r;
    }
    juce::AudioBuffer<float> block(std::max({2, p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()}),
                                   blockSize);
    p.prepareToPlay(sampleRate, blockSize);
    bool first = true;
    const auto run = [&](int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            if (std::exchange(first, false))
                midi.addEvent(juce::MidiMessage::noteOn(1, 48, (juce::uint8) 100), 0);
            block.clear();
            p.processBlock(block, midi);
            for (int c = 0; c < 2; ++c)
                r.out[c].insert(r.out[c].end(), block.getReadPointer(c), block.getReadPointer(c) + blockSize);
        }
    };
    run(t.before);
    if (bad.has_value())
        parameter->setValue(*bad);
    run(t.during);
    if (t.after > 0)
    {
        parameter->setValue(valid);
        run(t.after);
    }
    p.releaseResources();
    return r;
}

struct Row
{
    Format format;
    int index;
};

std::string rowName(int index) { return index == programRow ? "Program" : parameterCatalogue[(size_t) index].id; }

class NonFiniteAutomation : public ::testing::TestWithParam<Row>
{
};

TEST_P(NonFiniteAutomation, KeepsTheOutputFiniteAndRecovers)
{
    const auto [format, index] = GetParam();
    if (format == Format::lv2 && index == programRow)
        GTEST_SKIP() << "the LV2 plug-in has no Program parameter";

    // The valid value that ends the bad stretch: the row's default (program 0).
    float valid = 0.0f;
    if (index != programRow)
    {
        const auto& entry = parameterCatalogue[(size_t) index];
        valid = juce::NormalisableRange<float>(entry.min, entry.max, 0.0f,
                                               format == Format::vst3 && !entry.isChoice() ? entry.skew : 1.0f)
                    .convertTo0to1(entry.defaultValue);
    }

    // What the bad value must amount to: nothing when it is not a number, the
    // nearer end of the range when it is outside it. JUCE's LV2 host clamps an
    // infinity to the range's end before it sends anything, so there the
    // plug-in only ever sees NaN as a non-finite value.
    const auto equivalent = [format](float bad) -> std::optional<float>
    {
        if (std::isnan(bad) || (std::isinf(bad) && format == Format::vst3))
            return std::nullopt;
        return std::clamp(bad, 0.0f, 1.0f);
    };

    juce::String error;
    for (const auto* timeline : {&atTheStart, &midStream})
    {
        std::map<float, Render> references;
        for (const auto& bad : badValues)
        {
            const auto where = std::string(bad.name) + (timeline == &atTheStart ? " at the start" : " mid-stream");
            SCOPED_TRACE(where);
            const auto r = render(format, index, *timeline, bad.value, valid, error);
            ASSERT_TRUE(error.isEmpty()) << error;
            for (int c = 0; c < 2; ++c)
            {
                for (size_t i = 0; i < r.out[c].size(); ++i)
                    ASSERT_TRUE(std::isfinite(r.out[c][i]) && std::abs(r.out[c][i]) <= bound)
                        << "channel " << c << " sample " << i << " is " << r.out[c][i];
            }

            // The same render with the bad value's equivalent, or none: after
            // the valid value (and, as it is taken, before) the two must agree.
            const auto same = equivalent(bad.value);
            const auto key = same.value_or(-1.0f);
            if (references.count(key) == 0)
            {
                references[key] = render(format, index, *timeline, same, valid, error);
                ASSERT_TRUE(error.isEmpty()) << error;
            }
            const auto& reference = references[key];
            ASSERT_EQ(r.out[0].size(), reference.out[0].size());
            for (int c = 0; c < 2; ++c)
            {
                for (size_t i = 0; i < r.out[c].size(); ++i)
                    ASSERT_NEAR(r.out[c][i], reference.out[c][i], 1e-5f)
                        << "channel " << c << " sample " << i << " differs from a render "
                        << (same ? "given " + std::to_string(*same) : std::string("never given it"));
            }
        }
    }
}

std::vector<Row> rows()
{
    std::vector<Row> all;
    for (const auto f : {Format::vst3, Format::lv2})
        for (int i = 0; i <= programRow; ++i)
            all.push_back({f, i});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Rows, NonFiniteAutomation, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& tested)
                         { return formatName(tested.param.format) + "_" + rowName(tested.param.index); });

} // namespace
} // namespace quorvel::host

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Hosting needs a message manager; instances are made on this thread.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
