// Loads the built VST3 and LV2 bundles with JUCE's hosting classes and checks
// what a host actually gets: identity, layouts, parameters, programs, sound.

#include "BuiltPlugin.h"
#include "engine/EngineSettings.h"
#include "library/FactoryLibrary.h"
#include "processor/ParameterCatalogue.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace quorvel
{
namespace
{
using host::blockSize;
using host::Format;
using host::formatName;
using host::sampleRate;
using LoadedPlugin = host::BuiltPlugin;

const juce::String lv2Uri{QUORVEL_LV2_URI};

const ParameterRow& row(int index) { return parameterCatalogue[(size_t) index]; }

juce::StringArray choicesOf(const ParameterRow& entry) { return juce::StringArray::fromTokens(entry.choices, "|", ""); }

// The id a host sees for a catalogue row. JUCE's VST3 wrapper hashes the
// string id and clears the top bit (for Studio One); the LV2 host names a
// patch property "des:" + its URI.
juce::String hostParameterId(Format f, const char* id)
{
    if (f == Format::vst3)
        return juce::String((juce::uint32) juce::String(id).hashCode() & 0x7fffffffu);
    return "des:" + lv2Uri + ":" + id;
}

// VST3 carries the plug-in's own skewed mapping. LV2 declares only minimum and
// maximum, so its host maps linearly; choices are index / (n - 1) in both.
float toNormalised(Format f, const ParameterRow& entry, float value)
{
    const auto skew = (f == Format::vst3 && !entry.isChoice()) ? entry.skew : 1.0f;
    return juce::NormalisableRange<float>(entry.min, entry.max, 0.0f, skew).convertTo0to1(value);
}

// Guards against testing a stale copy found elsewhere on the search path.
bool isMappedIntoThisProcess(const char* binary)
{
    const auto wanted = std::filesystem::weakly_canonical(binary).string();
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.size() >= wanted.size() && line.compare(line.size() - wanted.size(), wanted.size(), wanted) == 0)
            return true;
    return false;
}

// The catalogue rows found among the host's parameters by id, and the rest.
struct HostParameters
{
    std::vector<juce::AudioProcessorParameter*> rows;
    std::vector<juce::AudioProcessorParameter*> extras;
};

HostParameters partition(Format f, juce::AudioPluginInstance& plugin)
{
    std::map<juce::String, int> rowById;
    for (int i = 0; i < numParameters; ++i)
        rowById[hostParameterId(f, row(i).id)] = i;

    HostParameters result;
    result.rows.assign((size_t) numParameters, nullptr);
    for (auto* p : plugin.getParameters())
    {
        const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(p);
        const auto it = hosted != nullptr ? rowById.find(hosted->getParameterID()) : rowById.end();
        if (it == rowById.end())
        {
            result.extras.push_back(p);
            continue;
        }
        EXPECT_EQ(result.rows[(size_t) it->second], nullptr) << "two host parameters carry id " << row(it->second).id;
        result.rows[(size_t) it->second] = p;
    }
    return result;
}

// What the wrappers add by themselves: a bypass in both; VST3 also exports
// the program list and JUCE's non-automatable MIDI CC stand-ins.
bool isWrapperParameter(Format f, juce::AudioProcessorParameter& p)
{
    const auto name = p.getName(64);
    if (name == "Bypass")
        return true;
    return f == Format::vst3 && (name == "Program" || (name.startsWith("MIDI CC ") && !p.isAutomatable()));
}

struct Levels
{
    double rmsDb[2]{};
    float peak = 0.0f;
    bool finite = true;
};

Levels measure(const std::vector<float> (&channels)[2], size_t from, size_t to)
{
    Levels l;
    for (int c = 0; c < 2; ++c)
    {
        double sum = 0.0;
        for (auto i = from; i < to; ++i)
        {
            const auto x = channels[c][i];
            l.finite = l.finite && std::isfinite(x);
            l.peak = std::max(l.peak, std::abs(x));
            sum += (double) x * x;
        }
        l.rmsDb[c] = juce::Decibels::gainToDecibels(std::sqrt(sum / (double) std::max<size_t>(1, to - from)), -300.0);
    }
    return l;
}

// Drives an instance in whole host blocks and keeps everything it wrote.
struct Session
{
    juce::AudioPluginInstance& plugin;
    juce::AudioBuffer<float> block;
    std::vector<float> out[2];
    int midiEventsOut = 0;

    explicit Session(juce::AudioPluginInstance& p)
        : plugin(p), block(std::max({2, p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()}), blockSize)
    {
        plugin.prepareToPlay(sampleRate, blockSize);
    }

    ~Session() { plugin.releaseResources(); }

    // Renders at least `seconds`, with `first` (if any) at the start of the first block.
    void run(double seconds, const juce::MidiMessage* first = nullptr)
    {
        const auto blocks = (int) std::ceil(seconds * sampleRate / blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0 && first != nullptr)
                midi.addEvent(*first, 0);
            block.clear();
            plugin.processBlock(block, midi);
            midiEventsOut += midi.getNumEvents();
            for (int c = 0; c < 2; ++c)
                out[c].insert(out[c].end(), block.getReadPointer(c), block.getReadPointer(c) + blockSize);
        }
    }

    size_t length() const { return out[0].size(); }
};

const auto noteOn = juce::MidiMessage::noteOn(1, 48, (juce::uint8) 100);
const auto noteOff = juce::MidiMessage::noteOff(1, 48);

class PluginHost : public ::testing::TestWithParam<Format>
{
  protected:
    void SetUp() override
    {
        plugin = std::make_unique<LoadedPlugin>(GetParam());
        ASSERT_EQ(plugin->found.size(), 1) << formatName(GetParam()) << " descriptions found for the built bundle";
        ASSERT_NE(plugin->instance, nullptr) << "instance not created: " << plugin->error;
    }

    Format format() const { return GetParam(); }
    juce::AudioPluginInstance& instance() { return *plugin->instance; }
    const juce::PluginDescription& description() { return *plugin->found[0]; }

    std::unique_ptr<LoadedPlugin> plugin;
};

TEST_P(PluginHost, IsTheBuiltInstrumentTakingMidiIn)
{
    const auto& d = description();
    EXPECT_EQ(d.name, "Quorvel");
    EXPECT_EQ(d.manufacturerName, "Quorvel Audio");
    EXPECT_TRUE(d.isInstrument) << "category " << d.category;
    EXPECT_EQ(d.numInputChannels, 0);
    EXPECT_EQ(d.numOutputChannels, 2);

    auto& p = instance();
    EXPECT_EQ(p.getName(), "Quorvel");
    EXPECT_TRUE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_FALSE(p.isMidiEffect());

    const auto* binary = format() == Format::vst3 ? QUORVEL_VST3_BINARY : QUORVEL_LV2_BINARY;
    const auto* bundle = format() == Format::vst3 ? QUORVEL_VST3_BUNDLE : QUORVEL_LV2_BUNDLE;
    EXPECT_TRUE(juce::File(binary).isAChildOf(juce::File(bundle))) << binary << " is outside " << bundle;
    EXPECT_TRUE(isMappedIntoThisProcess(binary)) << "the loaded plug-in is not " << binary;
}

TEST_P(PluginHost, AcceptsOnlyStereoOutputWithoutInput)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        const char* name;
        Set input; // disabled: no input bus at all
        Set output;
        bool accepted;
    };
    const Case cases[] = {
        {"stereo out", Set::disabled(), Set::stereo(), true},
        {"mono out", Set::disabled(), Set::mono(), false},
        {"quad out", Set::disabled(), Set::quadraphonic(), false},
        {"stereo in, stereo out", Set::stereo(), Set::stereo(), false},
        {"mono in, stereo out", Set::mono(), Set::stereo(), false},
    };

    auto& p = instance();
    // Neither wrapper can grow an input bus, so an input case is refused on
    // the bus count before the plug-in is asked. LV2 checks against the ports
    // its bundle declares; VST3 asks the plug-in through setBusArrangements.
    EXPECT_EQ(p.getBusCount(true), 0);
    EXPECT_EQ(p.getBusCount(false), 1);
    EXPECT_FALSE(p.canAddBus(true));

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        juce::AudioProcessor::BusesLayout layout;
        if (!c.input.isDisabled())
            layout.inputBuses.add(c.input);
        layout.outputBuses.add(c.output);

        EXPECT_EQ(p.checkBusesLayoutSupported(layout), c.accepted);
        EXPECT_EQ(p.setBusesLayout(layout), c.accepted);
        EXPECT_EQ(p.getMainBusNumOutputChannels(), 2);
        EXPECT_EQ(p.getTotalNumInputChannels(), 0);
    }
}

TEST_P(PluginHost, ExposesEveryCatalogueRowUnderItsIdPlusOnlyWrapperParameters)
{
    const auto params = partition(format(), instance());
    for (int i = 0; i < numParameters; ++i)
        EXPECT_NE(params.rows[(size_t) i], nullptr) << "no host parameter with the id of " << row(i).id;

    int bypass = 0, program = 0;
    for (auto* p : params.extras)
    {
        EXPECT_TRUE(isWrapperParameter(format(), *p)) << "unexpected parameter \"" << p->getName(64) << "\"";
        bypass += p->getName(64) == "Bypass" ? 1 : 0;
        program += p->getName(64) == "Program" ? 1 : 0;
    }
    EXPECT_EQ(bypass, 1);
    EXPECT_EQ(program, format() == Format::vst3 ? 1 : 0);
    EXPECT_EQ(instance().getParameters().size(), numParameters + (int) params.extras.size());
}

// LV2 patch parameters carry no index and JUCE's LV2 host sorts them by URI,
// so there the order lives only in the bundle's writable list.
std::vector<std::string> lv2WritableOrder()
{
    const auto ttl = juce::File(QUORVEL_LV2_BUNDLE).getChildFile("dsp.ttl").loadFileAsString();
    const auto start = ttl.indexOf("patch:writable");
    const auto end = ttl.indexOf(start, ";");
    std::vector<std::string> ids;
    if (start < 0 || end < 0)
        return ids;
    for (const auto& token : juce::StringArray::fromTokens(ttl.substring(start, end), " \t\r\n,", ""))
        if (token.startsWith("plug:"))
            ids.push_back(token.fromFirstOccurrenceOf("plug:", false, false).toStdString());
    return ids;
}

TEST_P(PluginHost, KeepsCatalogueOrder)
{
    std::vector<std::string> expected;
    for (const auto& entry : parameterCatalogue)
        expected.emplace_back(entry.id);

    if (format() == Format::lv2)
    {
        EXPECT_EQ(lv2WritableOrder(), expected);
        return;
    }

    const auto params = partition(format(), instance());
    for (int i = 0; i < numParameters; ++i)
    {
        if (auto* p = params.rows[(size_t) i])
        {
            EXPECT_EQ(p->getParameterIndex(), i) << row(i).id;
        }
    }
}

TEST_P(PluginHost, ShowsNamesStepsAndDefaultsOfTheCatalogue)
{
    const auto params = partition(format(), instance());
    for (int i = 0; i < numParameters; ++i)
    {
        const auto& entry = row(i);
        auto* p = params.rows[(size_t) i];
        if (p == nullptr)
            continue; // reported by the id case
        SCOPED_TRACE(entry.id);
        EXPECT_EQ(p->getName(64), entry.name);
        EXPECT_EQ(p->isDiscrete(), entry.isChoice());
        if (entry.isChoice())
            EXPECT_EQ(p->getNumSteps(), choicesOf(entry).size());
        else
            EXPECT_EQ(p->getNumSteps(), juce::AudioProcessor::getDefaultNumParameterSteps());
        EXPECT_NEAR(p->getDefaultValue(), toNormalised(format(), entry, entry.defaultValue), 1e-5f);
        EXPECT_TRUE(p->isAutomatable());
    }
}

// The text a host shows for a float row. VST3 asks the plug-in; LV2 has no
// way to carry the plug-in's formatting, so its host prints the plain number.
void expectFloatText(Format f, juce::AudioProcessorParameter& p, int index, float value, const juce::String& text)
{
    const auto shown = p.getText(toNormalised(f, row(index), value), 1024);
    if (f == Format::vst3)
    {
        EXPECT_EQ(shown, text) << row(index).id << " at " << value;
        return;
    }
    const auto tolerance = 1e-5f * std::max(1.0f, std::abs(value));
    EXPECT_TRUE(shown.containsOnly("-+.0123456789e")) << row(index).id << " shows \"" << shown << "\"";
    EXPECT_NEAR(shown.getFloatValue(), value, tolerance) << row(index).id << " shows \"" << shown << "\"";
}

TEST_P(PluginHost, ShowsFloatValueTexts)
{
    const auto params = partition(format(), instance());
    const auto parameter = [&](const char* id) { return params.rows[(size_t) parameterIndex(id)]; };

    struct Example
    {
        const char* id;
        float value;
        const char* text;
    };
    // A value reaches the plug-in as a float position on a skewed range, so an
    // exact half such as 1799.5 comes back a hair under and is no fair probe
    // of rounding; values either side of the halves are.
    const Example examples[] = {
        {"cutoff", 1799.6f, "1800"},      {"cutoff", 1800.4f, "1800"}, {"cutoff", 1799.4f, "1799"},
        {"attack", 0.005f, "0.005"},      {"release", 6.0f, "6.000"},  {"decay", 0.18f, "0.180"},
        {"filterEnv", -5.0f, "-5.00"},    {"gain", 0.65f, "0.65"},     {"delayMs", 375.0f, "375"},
        {"fxHighCut", 20000.0f, "20000"}, {"lfo1Pan", -1.0f, "-1.00"},
    };
    for (const auto& e : examples)
        if (auto* p = parameter(e.id))
            expectFloatText(format(), *p, parameterIndex(e.id), e.value, e.text);

    for (int i = 0; i < numParameters; ++i)
    {
        const auto& entry = row(i);
        auto* p = params.rows[(size_t) i];
        if (entry.isChoice() || p == nullptr)
            continue;
        for (const auto v : {entry.min, entry.defaultValue, entry.max})
            expectFloatText(format(), *p, i, v, formatParameterValue(i, v));
    }
}

TEST_P(PluginHost, LabelsEveryChoiceByItsIndex)
{
    // LV2 hosts read these labels from the bundle, which the build corrects after
    // JUCE's helper writes it; a missing correction shows as wrong labels here.
    const auto params = partition(format(), instance());
    for (int i = 0; i < numParameters; ++i)
    {
        const auto& entry = row(i);
        auto* p = params.rows[(size_t) i];
        if (!entry.isChoice() || p == nullptr)
            continue;
        const auto choices = choicesOf(entry);
        for (int k = 0; k < choices.size(); ++k)
        {
            const auto shown = p->getText(toNormalised(format(), entry, (float) k), 1024);
            EXPECT_EQ(shown, choices[k]) << entry.id << " index " << k;
        }
    }
}

TEST_P(PluginHost, ListsTheFactoryPrograms)
{
    auto& p = instance();
    const auto& presets = FactoryLibrary::presets();
    ASSERT_GE(p.getNumPrograms(), 1);
    ASSERT_EQ(p.getNumPrograms(), (int) presets.size());

    std::vector<std::string> expected, shown;
    for (int i = 0; i < p.getNumPrograms(); ++i)
    {
        expected.push_back(presets[(size_t) i].name.toStdString());
        shown.push_back(p.getProgramName(i).toStdString());
    }

    if (format() == Format::lv2)
    {
        // JUCE's LV2 host lists presets in lilv's order, not the manifest's.
        std::sort(expected.begin(), expected.end());
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(shown, expected);
        return;
    }

    EXPECT_EQ(shown, expected);
    EXPECT_EQ(p.getProgramName(0), "Root Pressure");
    EXPECT_EQ(p.getCurrentProgram(), 0);

    // A fresh instance reports program 0's values; the LV2 host cannot tell,
    // it shows its bundle defaults and never reads values back.
    const auto params = partition(format(), p);
    const auto values = toParameterSnapshot(presets[0].values);
    for (int i = 0; i < numParameters; ++i)
    {
        if (auto* param = params.rows[(size_t) i])
        {
            EXPECT_NEAR(param->getValue(), toNormalised(format(), row(i), values[i]), 1e-5f) << row(i).id;
        }
    }
}

TEST_P(PluginHost, RendersANoteThatSoundsAndThenDecays)
{
    Session s(instance());

    s.run(0.1);
    const auto idle = measure(s.out, 0, s.length());
    EXPECT_TRUE(idle.finite);
    EXPECT_LT(idle.peak, 1e-6f) << "sound before any note";

    const auto held = s.length();
    s.run(0.5, &noteOn);
    const auto note = measure(s.out, held, s.length());
    EXPECT_TRUE(note.finite);
    EXPECT_LE(note.peak, 1.0f);
    for (int c = 0; c < 2; ++c)
        EXPECT_GT(note.rmsDb[c], -50.0) << "channel " << c;

    // Program 0's release is short and its echo and room are off, so two
    // seconds leave only the tail end of the filters.
    const auto released = s.length();
    s.run(2.0, &noteOff);
    const auto tail = measure(s.out, s.length() - (size_t) (0.25 * sampleRate), s.length());
    const auto afterRelease = measure(s.out, released, s.length());
    EXPECT_TRUE(afterRelease.finite);
    EXPECT_LE(afterRelease.peak, 1.0f);
    for (int c = 0; c < 2; ++c)
        EXPECT_LT(tail.rmsDb[c], std::min(-80.0, note.rmsDb[c] - 40.0)) << "channel " << c;

    EXPECT_EQ(s.midiEventsOut, 0);
}

TEST_P(PluginHost, StateRestoresInAFreshInstance)
{
    auto& a = instance();
    // A sound away from program 0: another program, then a few changes on top.
    // Hosts hand program and parameter changes over in the following blocks, and
    // a program change resets the engine one block after it arrives.
    Session first(a);
    const auto settle = [](Session& s) { s.run(3.0 * blockSize / sampleRate); };
    a.setCurrentProgram(120);
    settle(first);
    const auto params = partition(format(), a);
    const struct
    {
        const char* id;
        float value;
    } changes[]{{"cutoff", 640.0f}, {"osc2", 2.0f}, {"delay", 0.31f}, {"stereoWidth", 0.7f}};
    for (const auto& c : changes)
    {
        const auto index = parameterIndex(c.id);
        if (auto* param = params.rows[(size_t) index])
            param->setValueNotifyingHost(toNormalised(format(), row(index), c.value));
    }
    settle(first);
    juce::MemoryBlock state;
    a.getStateInformation(state);
    ASSERT_GT(state.getSize(), 0u);

    LoadedPlugin fresh(format());
    ASSERT_NE(fresh.instance, nullptr) << fresh.error;
    auto& b = *fresh.instance;
    b.setStateInformation(state.getData(), (int) state.getSize());

    if (format() == Format::vst3)
    {
        // The LV2 host never reads values back, so only VST3 can compare them.
        auto expected = toParameterSnapshot(FactoryLibrary::presets()[120]);
        for (const auto& c : changes)
            expected[parameterIndex(c.id)] = c.value;
        const auto restored = partition(format(), b);
        for (int i = 0; i < numParameters; ++i)
            if (auto* param = restored.rows[(size_t) i])
            {
                EXPECT_NEAR(param->getValue(), toNormalised(format(), row(i), expected[i]), 1e-5f) << row(i).id;
            }
        juce::MemoryBlock again;
        b.getStateInformation(again);
        EXPECT_EQ(again, state);
    }

    // Both then play the same note the same way. The first instance loads its
    // own state as well, so both start from a reset with the same history.
    a.setStateInformation(state.getData(), (int) state.getSize());
    settle(first);
    Session second(b);
    settle(second);
    const auto fromA = first.length(), fromB = second.length();
    for (auto* s : {&first, &second})
    {
        s->run(0.4, &noteOn);
        s->run(0.3, &noteOff);
    }
    ASSERT_EQ(first.length() - fromA, second.length() - fromB);
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < first.length() - fromA; ++i)
            ASSERT_EQ(first.out[c][fromA + i], second.out[c][fromB + i]) << "channel " << c << " sample " << i;
    EXPECT_GT(measure(first.out, fromA, first.length()).peak, 0.01f);
}

// A fresh instance plays program 0, and the host must show program 0's values,
// not the catalogue defaults its description lists.
TEST_P(PluginHost, AFreshInstanceShowsTheHostProgramZero)
{
    auto& a = instance();
    Session s(a);
    s.run(2.0 * blockSize / sampleRate);
    const auto expected = toParameterSnapshot(FactoryLibrary::presets()[0]);
    const auto hosted = partition(format(), a);
    int differing = 0;
    for (int i = 0; i < numParameters; ++i)
        if (auto* param = hosted.rows[(size_t) i])
        {
            differing += expected[i] != row(i).defaultValue ? 1 : 0;
            EXPECT_NEAR(param->getValue(), toNormalised(format(), row(i), expected[i]), 1e-5f) << row(i).id;
        }
    EXPECT_GT(differing, 0) << "program 0 should differ from the defaults somewhere, or this shows nothing";
}

// A host that selects a program and, before the next block, loads a state (as
// a host reopening a session does) or edits a parameter: the later value must
// win, also in what the plug-in reports back to the host, which applies it.
TEST_P(PluginHost, ALaterValueWinsOverAProgramChangeNotYetReported)
{
    auto& a = instance();
    a.setCurrentProgram(200);
    Session first(a);
    first.run(3.0 * blockSize / sampleRate);
    const auto sustain = parameterIndex("sustain");
    const auto edit = [&](juce::AudioPluginInstance& p)
    {
        if (auto* param = partition(format(), p).rows[(size_t) sustain])
            param->setValueNotifyingHost(toNormalised(format(), row(sustain), 0.8f));
    };
    edit(a);
    first.run(3.0 * blockSize / sampleRate);
    juce::MemoryBlock state;
    a.getStateInformation(state);

    // After a state load JUCE's VST3 host reads every value back itself; values
    // reported in blocks reach its parameters only through its message loop.
    // JUCE's LV2 host applies a program as a preset of its own, in the blocks
    // that follow, so an edit right after it races with the host, not with us.
    const struct
    {
        const char* name;
        std::function<void(juce::AudioPluginInstance&)> after;
        bool hostReadsBack, vst3Only;
    } cases[]{
        {"state load",
         [&](juce::AudioPluginInstance& p) { p.setStateInformation(state.getData(), (int) state.getSize()); }, true,
         false},
        {"host edit", edit, false, true},
    };
    for (const auto& c : cases)
    {
        if (c.vst3Only && format() != Format::vst3)
            continue;
        SCOPED_TRACE(c.name);
        LoadedPlugin fresh(format());
        ASSERT_NE(fresh.instance, nullptr) << fresh.error;
        auto& b = *fresh.instance;
        b.setCurrentProgram(200);
        c.after(b);
        Session second(b);
        second.run(4.0 * blockSize / sampleRate);

        juce::MemoryBlock again;
        b.getStateInformation(again);
        EXPECT_EQ(again, state);
        if (format() == Format::vst3 && c.hostReadsBack)
        {
            auto expected = toParameterSnapshot(FactoryLibrary::presets()[200]);
            expected[sustain] = 0.8f;
            const auto hosted = partition(format(), b);
            for (int i = 0; i < numParameters; ++i)
                if (auto* param = hosted.rows[(size_t) i])
                {
                    EXPECT_NEAR(param->getValue(), toNormalised(format(), row(i), expected[i]), 1e-5f) << row(i).id;
                }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PluginHost, ::testing::Values(Format::vst3, Format::lv2),
                         [](const ::testing::TestParamInfo<Format>& tested) { return formatName(tested.param); });

// A host choosing a VST3 program through the wrapper's "Program" parameter,
// on its message thread or, as pluginval does, from a test thread. From there
// the change reaches the plug-in in the next block, before the host tells the
// controller, which alone applies programs.
struct ProgramRoute
{
    const char* name;
    bool fromAnotherThread;
};

void PrintTo(const ProgramRoute& r, std::ostream* os) { *os << r.name; }

// The program the plug-in's own state names, read the way a host saves a VST3
// preset, which unlike getStateInformation does not first hand the host's
// pending changes to the controller.
int programInPluginState(juce::AudioPluginInstance& p)
{
    struct : juce::ExtensionsVisitor
    {
        juce::MemoryBlock preset;
        void visitVST3Client(const VST3Client& client) override { preset = client.getPreset(); }
    } visitor;
    p.getExtensions(visitor);
    const std::string bytes(static_cast<const char*>(visitor.preset.getData()), visitor.preset.getSize());
    const auto at = bytes.find("program=\"");
    return at == std::string::npos ? -1 : std::atoi(bytes.c_str() + at + 9);
}

class HostProgramChange : public ::testing::TestWithParam<ProgramRoute>
{
  protected:
    void SetUp() override
    {
        ASSERT_NE(plugin.instance, nullptr) << plugin.error;
        for (auto* p : plugin.instance->getParameters())
            if (p->getName(64) == "Program")
                program = p;
        ASSERT_NE(program, nullptr) << "no \"Program\" parameter";
        ASSERT_EQ(plugin.instance->getNumPrograms(), (int) FactoryLibrary::presets().size());
        hosted = partition(Format::vst3, *plugin.instance);
        for (int i = 0; i < numParameters; ++i)
            ASSERT_NE(hosted.rows[(size_t) i], nullptr) << row(i).id;
        session = std::make_unique<Session>(*plugin.instance);
        settle();
    }

    void settle() { session->run(3.0 * blockSize / sampleRate); }

    void select(int index)
    {
        const auto value = (float) index / (float) (plugin.instance->getNumPrograms() - 1);
        if (GetParam().fromAnotherThread)
            std::thread([&] { program->setValueNotifyingHost(value); }).join();
        else
            program->setValueNotifyingHost(value);
    }

    void expectHostShowsProgram(int index)
    {
        const auto expected = toParameterSnapshot(FactoryLibrary::presets()[(size_t) index]);
        for (int i = 0; i < numParameters; ++i)
            EXPECT_NEAR(hostRow(i).getValue(), toNormalised(Format::vst3, row(i), expected[i]), 1e-5f) << row(i).id;
    }

    juce::AudioProcessorParameter& hostRow(int i) { return *hosted.rows[(size_t) i]; }

    std::vector<float> shown()
    {
        std::vector<float> values;
        for (int i = 0; i < numParameters; ++i)
            values.push_back(hostRow(i).getValue());
        return values;
    }

    // Sets a row the way pluginval does, to a value the plug-in holds exactly.
    void setRandom(int i, juce::Random& random)
    {
        const auto& entry = row(i);
        hostRow(i).setValue(entry.isChoice()
                                ? toNormalised(Format::vst3, entry, (float) random.nextInt((int) entry.max + 1))
                                : random.nextFloat());
    }

    LoadedPlugin plugin{Format::vst3};
    juce::AudioProcessorParameter* program = nullptr;
    HostParameters hosted;
    std::unique_ptr<Session> session;
};

TEST_P(HostProgramChange, TheHostShowsEveryValueOfTheSelectedProgram)
{
    int previous = 0;
    for (const int index : {200, 57})
    {
        SCOPED_TRACE("program " + std::to_string(index));
        const auto before = toParameterSnapshot(FactoryLibrary::presets()[(size_t) previous]);
        const auto after = toParameterSnapshot(FactoryLibrary::presets()[(size_t) index]);
        int differing = 0;
        for (int i = 0; i < numParameters; ++i)
            differing += after[i] != before[i] ? 1 : 0;
        EXPECT_GT(differing, 0) << "the program should differ from the one before, or this shows nothing";

        // The plug-in reports the values when the host hands the blocks' output
        // back; reading its state would report them as well, so that comes last.
        select(index);
        settle();
        expectHostShowsProgram(index);
        EXPECT_EQ(plugin.instance->getCurrentProgram(), index);
        EXPECT_EQ(programInPluginState(*plugin.instance), index) << "not taken in the blocks after the change";
        previous = index;
    }
}

// pluginval saves the state straight after a program change and compares what
// the host shows with what loading that state brings back.
TEST_P(HostProgramChange, AStateSavedStraightAfterTheChangeComesWithTheHostShowingTheProgram)
{
    select(200);
    juce::MemoryBlock saved;
    plugin.instance->getStateInformation(saved);
    expectHostShowsProgram(200);
}

// pluginval's state restoration check after a program change: what the host
// shows before an edit is what the saved state must bring back, also for the
// rows the host never touched, which only the program set.
TEST_P(HostProgramChange, AStateSavedOnTopOfTheProgramRestoresWhatTheHostShowed)
{
    juce::Random random(0x1ee0a6e);
    select(200);
    settle();
    for (int i = 0; i < numParameters; i += 3)
        setRandom(i, random);
    const auto before = shown();
    juce::MemoryBlock saved;
    plugin.instance->getStateInformation(saved);

    for (int i = 0; i < numParameters; ++i)
        setRandom(i, random);
    plugin.instance->setStateInformation(saved.getData(), (int) saved.getSize());
    settle();

    for (int i = 0; i < numParameters; ++i)
        EXPECT_NEAR(hostRow(i).getValue(), before[(size_t) i], 1e-5f) << row(i).id;
    juce::MemoryBlock again;
    plugin.instance->getStateInformation(again);
    EXPECT_EQ(again, saved);
}

INSTANTIATE_TEST_SUITE_P(Vst3, HostProgramChange,
                         ::testing::Values(ProgramRoute{"OnTheMessageThread", false},
                                           ProgramRoute{"FromAnotherThread", true}),
                         [](const ::testing::TestParamInfo<ProgramRoute>& tested) { return tested.param.name; });

// A row's plain value in the plug-in's own part of a state the VST3 host
// saved: what the plug-in plays, and what a host that takes the plug-in's
// output values as its own (Ardour) shows and saves. Empty if not found.
std::optional<float> pluginValueInHostState(const juce::MemoryBlock& hostState, const char* id)
{
    const auto host = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), (int) hostState.getSize());
    const auto* component = host != nullptr ? host->getChildByName("IComponent") : nullptr;
    juce::MemoryBlock own;
    if (component == nullptr || !own.fromBase64Encoding(component->getAllSubText()))
        return {};
    const auto plugin = juce::AudioProcessor::getXmlFromBinary(own.getData(), (int) own.getSize());
    const auto* param = plugin != nullptr ? plugin->getChildByAttribute("id", id) : nullptr;
    if (param == nullptr || !param->hasAttribute("value"))
        return {};
    return (float) param->getDoubleAttribute("value");
}

// A host reopening a session the way Ardour does: it selects the program the
// session remembers, then loads the saved state before the next block. The
// program's values, still waiting in the wrapper to be reported, must not come
// out in the blocks after the load and undo the edits made on top of it.
TEST(PluginHostVst3, AReopenedSessionKeepsTheEditsMadeOnTopOfItsProgram)
{
    constexpr int programIndex = 200;
    const auto program = toParameterSnapshot(FactoryLibrary::presets()[programIndex]);
    const struct
    {
        const char* id;
        float value;
    } edits[]{{"sustain", 0.8f}, {"cutoff", 640.0f}, {"delay", 0.31f}};
    const auto blocks = [](Session& s, int n) { s.run(n * (double) blockSize / sampleRate); };

    LoadedPlugin first(Format::vst3);
    ASSERT_NE(first.instance, nullptr) << first.error;
    juce::MemoryBlock saved;
    {
        Session session(*first.instance);
        first.instance->setCurrentProgram(programIndex);
        blocks(session, 3);
        const auto hosted = partition(Format::vst3, *first.instance);
        for (const auto& e : edits)
        {
            const auto index = parameterIndex(e.id);
            ASSERT_NE(program[index], e.value) << e.id << " is the program's own value, so the edit shows nothing";
            ASSERT_NE(hosted.rows[(size_t) index], nullptr) << e.id;
            hosted.rows[(size_t) index]->setValueNotifyingHost(toNormalised(Format::vst3, row(index), e.value));
        }
        blocks(session, 3);
        first.instance->getStateInformation(saved);
    }
    for (const auto& e : edits)
    {
        const auto value = pluginValueInHostState(saved, e.id);
        ASSERT_TRUE(value.has_value()) << "no " << e.id << " in the saved state";
        ASSERT_NEAR(*value, e.value, 1e-4f * std::max(1.0f, e.value)) << e.id << " before the session is reopened";
    }

    LoadedPlugin reopened(Format::vst3);
    ASSERT_NE(reopened.instance, nullptr) << reopened.error;
    Session session(*reopened.instance);
    reopened.instance->setCurrentProgram(programIndex);
    reopened.instance->setStateInformation(saved.getData(), (int) saved.getSize());
    blocks(session, 4);

    // Saving again hands the values the blocks reported back to the plug-in,
    // as Ardour does at once.
    juce::MemoryBlock again;
    reopened.instance->getStateInformation(again);
    EXPECT_EQ(reopened.instance->getCurrentProgram(), programIndex);
    for (const auto& e : edits)
    {
        const auto value = pluginValueInHostState(again, e.id);
        ASSERT_TRUE(value.has_value()) << "no " << e.id << " in the state after the reopen";
        EXPECT_NEAR(*value, e.value, 1e-4f * std::max(1.0f, e.value))
            << e.id << " after the reopen (the program has " << program[parameterIndex(e.id)] << ")";
    }
}

// Both wrappers run the same engine from the same program, so one note must
// come out the same; a difference points at a wrapper's MIDI or buffer handling.
TEST(PluginHostFormats, RenderTheSameNoteSampleForSample)
{
    LoadedPlugin vst3(Format::vst3), lv2(Format::lv2);
    ASSERT_NE(vst3.instance, nullptr) << vst3.error;
    ASSERT_NE(lv2.instance, nullptr) << lv2.error;

    Session a(*vst3.instance), b(*lv2.instance);
    for (auto* s : {&a, &b})
    {
        s->run(0.3, &noteOn);
        s->run(0.3, &noteOff);
    }

    ASSERT_EQ(a.length(), b.length());
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < a.length(); ++i)
            ASSERT_NEAR(a.out[c][i], b.out[c][i], 1e-6f) << "channel " << c << " sample " << i;
}

} // namespace
} // namespace quorvel

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Hosting needs a message manager; VST3 instances are made on this thread.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
