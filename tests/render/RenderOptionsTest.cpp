#include "RenderOptions.h"

#include "library/FactoryLibrary.h"
#include "processor/ParameterCatalogue.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorvel::render
{
namespace
{
using Args = std::vector<std::string>;

void expectSameOptions(const RenderOptions& expected, const RenderOptions& actual)
{
    EXPECT_EQ(expected.action, actual.action);
    EXPECT_EQ(expected.midiPath, actual.midiPath);
    EXPECT_EQ(expected.program, actual.program);
    ASSERT_EQ(expected.parameters.size(), actual.parameters.size());
    for (size_t i = 0; i < expected.parameters.size(); ++i)
    {
        EXPECT_EQ(parameterCatalogue[(size_t) expected.parameters[i].index].id,
                  std::string(parameterCatalogue[(size_t) actual.parameters[i].index].id));
        EXPECT_FLOAT_EQ(expected.parameters[i].value, actual.parameters[i].value);
    }
    EXPECT_EQ(expected.sampleRate, actual.sampleRate);
    EXPECT_EQ(expected.blockSize, actual.blockSize);
    EXPECT_EQ(expected.bpm, actual.bpm);
    EXPECT_EQ(expected.seconds, actual.seconds);
    EXPECT_EQ(expected.stopped, actual.stopped);
    EXPECT_EQ(expected.outputPath, actual.outputPath);
    EXPECT_EQ(expected.presetsDirectory, actual.presetsDirectory);
}

ParameterSetting setting(const char* id, float value) { return {parameterIndex(id), value}; }

TEST(RenderOptions, AcceptsGoodCommandLines)
{
    struct Case
    {
        Args args;
        std::function<void(RenderOptions&)> expect; // applied to the defaults
    };
    const Case cases[] = {
        {{}, [](RenderOptions&) {}},
        {{"--midi", "in.mid", "--sr", "44100", "--block", "64", "--bpm", "138.5", "--seconds", "2.5", "--stopped", "-o",
          "take.wav"},
         [](RenderOptions& o)
         {
             o.midiPath = "in.mid";
             o.sampleRate = 44100.0;
             o.blockSize = 64;
             o.bpm = 138.5;
             o.seconds = 2.5;
             o.stopped = true;
             o.outputPath = "take.wav";
         }},
        {{"--bpm", "1.45e2", "--seconds", "1e-3"},
         [](RenderOptions& o)
         {
             o.bpm = 145.0;
             o.seconds = 0.001;
         }},
        {{"--bpm", "20", "--sr", "384000", "--block", "8192", "--seconds", "3600"},
         [](RenderOptions& o)
         {
             o.bpm = 20.0;
             o.sampleRate = 384000.0;
             o.blockSize = 8192;
             o.seconds = 3600.0;
         }},
        {{"--program", "Triplet Engine"}, [](RenderOptions& o) { o.program = 1; }},
        {{"--program", "2"}, [](RenderOptions& o) { o.program = 2; }},
        {{"--param", "cutoff=900"}, [](RenderOptions& o) { o.parameters = {setting("cutoff", 900.0f)}; }},
        {{"--param", "filterEnv=-5"}, [](RenderOptions& o) { o.parameters = {setting("filterEnv", -5.0f)}; }},
        {{"--param", "osc2=FM"}, [](RenderOptions& o) { o.parameters = {setting("osc2", 3.0f)}; }},
        {{"--param", "arpRate=1/16 T"}, [](RenderOptions& o) { o.parameters = {setting("arpRate", 2.0f)}; }},
        {{"--param", "osc2=1"}, [](RenderOptions& o) { o.parameters = {setting("osc2", 1.0f)}; }},
        // The choice named "2" is index 1: a name wins over an index.
        {{"--param", "arpOctaves=2"}, [](RenderOptions& o) { o.parameters = {setting("arpOctaves", 1.0f)}; }},
        {{"--param", "cutoff=900", "--param", "osc2=Fifth", "--param", "cutoff=1200"},
         [](RenderOptions& o) {
             o.parameters = {setting("cutoff", 900.0f), setting("osc2", 2.0f), setting("cutoff", 1200.0f)};
         }},
        {{"--list-presets"}, [](RenderOptions& o) { o.action = RenderOptions::Action::listPresets; }},
        {{"--all-presets", "renders/all"},
         [](RenderOptions& o)
         {
             o.action = RenderOptions::Action::allPresets;
             o.presetsDirectory = "renders/all";
         }},
        {{"--sr", "44100", "--block", "64", "--bpm", "150", "--stopped", "--param", "cutoff=900", "--all-presets",
          "a", "--all-presets", "b"},
         [](RenderOptions& o)
         {
             o.action = RenderOptions::Action::allPresets;
             o.presetsDirectory = "b";
             o.sampleRate = 44100.0;
             o.blockSize = 64;
             o.bpm = 150.0;
             o.stopped = true;
             o.parameters = {setting("cutoff", 900.0f)};
         }},
        {{"--all-presets", "--help"}, [](RenderOptions& o) { o.action = RenderOptions::Action::help; }},
        // Help is shown even when the rest of the line is wrong.
        {{"--bpm", "abc", "--help"}, [](RenderOptions& o) { o.action = RenderOptions::Action::help; }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        RenderOptions expected;
        c.expect(expected);
        try
        {
            expectSameOptions(expected, parseArguments(c.args));
        }
        catch (const UsageError& e)
        {
            ADD_FAILURE() << "rejected: " << e.what();
        }
    }
}

TEST(RenderOptions, RejectsBadCommandLinesWithOneExactMessage)
{
    const auto lastProgram = std::to_string(FactoryLibrary::presets().size() - 1);
    struct Case
    {
        Args args;
        std::string message;
    };
    const Case cases[] = {
        {{"--frobnicate"}, "unknown option \"--frobnicate\" (see --help)"},
        {{"-x"}, "unknown option \"-x\" (see --help)"},
        {{"out.wav"}, "unexpected argument \"out.wav\" (see --help)"},
        {{"--bpm"}, "--bpm: missing value, expected --bpm T"},
        {{"--midi", "--bpm", "120"}, "--midi: missing value, expected --midi FILE"},
        {{"-o"}, "-o: missing value, expected -o FILE"},
        {{"-o", ""}, "-o: empty file name"},
        {{"--midi", ""}, "--midi: empty file name"},
        {{"--bpm", "abc"}, "--bpm: \"abc\" is not a number"},
        {{"--bpm", "12x"}, "--bpm: \"12x\" is not a number"},
        {{"--bpm", " 120"}, "--bpm: \" 120\" is not a number"},
        {{"--bpm", ""}, "--bpm: \"\" is not a number"},
        {{"--bpm", "0x20"}, "--bpm: \"0x20\" is not a number"},
        {{"--bpm", "nan"}, "--bpm: \"nan\" is not a number"},
        {{"--bpm", "inf"}, "--bpm: \"inf\" is not a number"},
        {{"--bpm", "-inf"}, "--bpm: \"-inf\" is not a number"},
        {{"--bpm", "19.9"}, "--bpm: \"19.9\" is out of range (20 to 400)"},
        {{"--bpm", "400.5"}, "--bpm: \"400.5\" is out of range (20 to 400)"},
        {{"--sr", "7999"}, "--sr: \"7999\" is out of range (8000 to 384000)"},
        {{"--sr", "1e400"}, "--sr: \"1e400\" is out of range (8000 to 384000)"},
        {{"--sr", "44100.5"}, "--sr: \"44100.5\" is not a whole number"},
        {{"--block", "0"}, "--block: \"0\" is out of range (1 to 8192)"},
        {{"--block", "8193"}, "--block: \"8193\" is out of range (1 to 8192)"},
        {{"--block", "64.5"}, "--block: \"64.5\" is not a whole number"},
        {{"--seconds", "0"}, "--seconds: \"0\" is out of range (more than 0, up to 3600)"},
        {{"--seconds", "-1"}, "--seconds: \"-1\" is out of range (more than 0, up to 3600)"},
        {{"--seconds", "3600.01"}, "--seconds: \"3600.01\" is out of range (more than 0, up to 3600)"},
        {{"--program", "-1"}, "--program: \"-1\" is out of range (0 to " + lastProgram + ")"},
        {{"--program", "99999999999999999999"},
         "--program: \"99999999999999999999\" is out of range (0 to " + lastProgram + ")"},
        {{"--program", "No Such Preset"}, "--program: no preset named \"No Such Preset\" (see --list-presets)"},
        {{"--program", "root pressure"},
         "--program: no preset named \"root pressure\"; did you mean \"Root Pressure\"?"},
        {{"--param", "cutoff"}, "--param: \"cutoff\" is not ID=VALUE"},
        {{"--param", "=900"}, "--param: \"=900\" is not ID=VALUE"},
        {{"--param", "cutof=900"}, "--param: unknown parameter \"cutof\""},
        {{"--param", "Cutoff=900"}, "--param: unknown parameter \"Cutoff\"; did you mean \"cutoff\"?"},
        {{"--param", "cutoff="}, "--param cutoff: \"\" is not a number"},
        {{"--param", "cutoff=9OO"}, "--param cutoff: \"9OO\" is not a number"},
        {{"--param", "cutoff=24"}, "--param cutoff: \"24\" is out of range (25 to 18000)"},
        {{"--param", "cutoff=90000"}, "--param cutoff: \"90000\" is out of range (25 to 18000)"},
        {{"--param", "resonance=0.96"}, "--param resonance: \"0.96\" is out of range (0 to 0.95)"},
        {{"--param", "osc2=Saw"}, "--param osc2: \"Saw\" is not one of Dual, Octave, Fifth, FM"},
        {{"--param", "osc2=fm"}, "--param osc2: \"fm\" is not one of Dual, Octave, Fifth, FM; did you mean \"FM\"?"},
        {{"--param", "osc2=4"}, "--param osc2: \"4\" is out of range (0 to 3)"},
        {{"--param", "osc2=1.5"}, "--param osc2: \"1.5\" is not one of Dual, Octave, Fifth, FM"},
        {{"--param", "arpRate=1/16T"}, "--param arpRate: \"1/16T\" is not one of 1/8, 1/16, 1/16 T, 1/32"},
        // The first bad argument is the one reported.
        {{"--bpm", "abc", "--sr", "1"}, "--bpm: \"abc\" is not a number"},
        {{"--all-presets"}, "--all-presets: missing value, expected --all-presets DIR"},
        {{"--all-presets", "--sr", "8000"}, "--all-presets: missing value, expected --all-presets DIR"},
        {{"--all-presets", ""}, "--all-presets: empty directory name"},
        // Each preset brings its own program, phrase, length and file, in either order.
        {{"--all-presets", "out", "--midi", "in.mid"}, "--all-presets cannot be combined with --midi"},
        {{"--program", "1", "--all-presets", "out"}, "--all-presets cannot be combined with --program"},
        {{"--all-presets", "out", "-o", "x.wav"}, "--all-presets cannot be combined with -o"},
        {{"--seconds", "2", "--all-presets", "out"}, "--all-presets cannot be combined with --seconds"},
        {{"--all-presets", "out", "--list-presets"}, "--all-presets cannot be combined with --list-presets"},
        {{"--list-presets", "--all-presets", "out"}, "--all-presets cannot be combined with --list-presets"},
        // The conflict is found before the value it would have taken is looked at.
        {{"--all-presets", "out", "--program", "99999"}, "--all-presets cannot be combined with --program"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        try
        {
            parseArguments(c.args);
            ADD_FAILURE() << "accepted";
        }
        catch (const UsageError& e)
        {
            EXPECT_EQ(c.message, e.what());
        }
    }
}

} // namespace
} // namespace quorvel::render
