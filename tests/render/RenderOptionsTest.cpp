/*
 * Pins down how a command line becomes a RenderOptions value, and how the render length and the
 * melody settings behave at their edges. Two tests feed tables of argument lists to
 * parseArguments: accepted lines are compared field by field with a default RenderOptions changed
 * by a lambda, and refused lines by the exact text of the UsageError. A third test derives its
 * arguments from parameterCatalogue, so it follows the ranges stored there. The last two bypass
 * the parser, filling RenderOptions or MelodySettings by hand before calling totalSamplesFor and
 * applyMelodySettings. The rows share no state, as each one builds its own objects, though the
 * melody rows all start from copies of one starting pattern.
 */
#include "RenderOptions.h"
#include "RenderJob.h"

#include "library/FactoryLibrary.h"
#include "processor/ParameterCatalogue.h"
#include "processor/QuorvelProcessor.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <limits>

namespace quorvel::render
{
namespace
{
using Args = std::vector<std::string>;

// Compares one field per line, so a failure names the field that differs instead of reporting two
// unequal structs. A new field in RenderOptions needs a line here, or the table rows will pass
// whatever the parser stores in it.
void expectSameOptions(const RenderOptions& expected, const RenderOptions& actual)
{
    EXPECT_EQ(expected.action, actual.action);
    EXPECT_EQ(expected.midiPath, actual.midiPath);
    EXPECT_EQ(expected.program, actual.program);
    EXPECT_EQ(expected.patchPath, actual.patchPath);
    EXPECT_EQ(expected.savePatchPath, actual.savePatchPath);
    // ASSERT leaves this helper at once on a size mismatch, since the loop below indexes both
    // lists by the expected size. The fields after it then go uncompared for that row, but the
    // caller moves on to its next row.
    ASSERT_EQ(expected.parameters.size(), actual.parameters.size());
    for (size_t i = 0; i < expected.parameters.size(); ++i)
    {
        // The indices are turned back into ids so a mismatch prints two parameter names rather
        // than two numbers. The std::string on one side makes this a comparison of text, not of
        // addresses.
        EXPECT_EQ(parameterCatalogue[(size_t) expected.parameters[i].index].id,
                  std::string(parameterCatalogue[(size_t) actual.parameters[i].index].id));
        // Order matters: entry i must match entry i, so the list has to keep the order of the
        // command line. The comparison allows the few units in the last place that EXPECT_FLOAT_EQ
        // grants; exact values are demanded by the catalogue test further down.
        EXPECT_FLOAT_EQ(expected.parameters[i].value, actual.parameters[i].value);
    }
    // Exact equality is fine for these numbers: text such as 138.5 and the literal 138.5 round to
    // the same double when the text is parsed correctly.
    EXPECT_EQ(expected.sampleRate, actual.sampleRate);
    EXPECT_EQ(expected.blockSize, actual.blockSize);
    EXPECT_EQ(expected.bpm, actual.bpm);
    // This is an optional, so a length that was not given is different from any given length.
    // totalSamplesFor depends on that difference.
    EXPECT_EQ(expected.seconds, actual.seconds);
    EXPECT_EQ(expected.stopped, actual.stopped);
    EXPECT_EQ(expected.outputPath, actual.outputPath);
    EXPECT_EQ(expected.presetsDirectory, actual.presetsDirectory);
    EXPECT_EQ(expected.melody, actual.melody);
    EXPECT_EQ(expected.exportPath, actual.exportPath);
    EXPECT_EQ(expected.exportSource, actual.exportSource);
    EXPECT_EQ(expected.rootNote, actual.rootNote);
    EXPECT_EQ(expected.loops, actual.loops);
    EXPECT_EQ(expected.floatSamples, actual.floatSamples);

    // The seed is compared apart from the table below because its values reach 4294967295, which a
    // 32-bit int cannot hold.
    const auto& m = expected.melodySettings;
    const auto& n = actual.melodySettings;
    EXPECT_EQ(m.seed, n.seed);
    // Pointers to members let one loop compare all the optional<int> settings. Being optionals,
    // they tell "not given" from "given as 0": --slides 0 must arrive as a set value, because an
    // unset one leaves the pattern's own slides alone. A new setting of this type needs a row here
    // to be compared at all.
    const std::pair<const char*, std::optional<int> MelodySettings::*> fields[] = {
        {"key", &MelodySettings::key},
        {"scale", &MelodySettings::scale},
        {"style", &MelodySettings::style},
        {"harmony", &MelodySettings::harmony},
        {"progression", &MelodySettings::progression},
        {"octave", &MelodySettings::octave},
        {"length", &MelodySettings::length},
        {"range", &MelodySettings::range},
        {"density", &MelodySettings::density},
        {"accents", &MelodySettings::accents},
        {"slides", &MelodySettings::slides},
        {"gate", &MelodySettings::gate},
        {"swing", &MelodySettings::swing},
        {"tempo", &MelodySettings::tempo},
    };
    // The expression in the macro is the same for each row, so the streamed name is what tells a
    // reader which setting failed.
    for (const auto& [name, field] : fields)
        EXPECT_EQ(m.*field, n.*field) << name;
}

// Builds an expected entry from the parameter's id, so the tables hold no catalogue positions and
// survive a reordering. A choice is stored as its index in a float: FM is the last of Dual,
// Octave, Fifth, FM and becomes 3.0f.
ParameterSetting setting(const char* id, float value) { return {parameterIndex(id), value}; }

// Each row must parse without an error and give the defaults plus the changes its lambda makes. A
// row therefore also proves that options it does not mention keep their default values.
TEST(RenderOptions, AcceptsGoodCommandLines)
{
    struct Case
    {
        Args args;
        std::function<void(RenderOptions&)> expect; // applied to the defaults
    };
    // The first row fixes that an empty command line is valid and means plain defaults. Rows that
    // repeat an option or swap the order of options are deliberate: they fix which value wins and
    // that order does not decide whether a combination is legal.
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
             // Exponents are accepted for ordinary numbers, so 1.45e2 is 145. The seed is stricter
             // and refuses 1e3, as the table of bad lines shows.
             o.bpm = 145.0;
             o.seconds = 0.001;
         }},
        {{"--bpm", "20", "--sr", "384000", "--block", "8192", "--seconds", "3600"},
         [](RenderOptions& o)
         {
             // The limits are inclusive: 20 is the lowest tempo, and the three values below are
             // the highest of their ranges. The matching refusals just outside, such as 19.9 and
             // 8193, are in the other table.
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
             // Repeated --param options are not merged. All three entries stay in the order given,
             // with cutoff present twice, so a caller that applies them from first to last ends
             // with 1200.
             o.parameters = {setting("cutoff", 900.0f), setting("osc2", 2.0f), setting("cutoff", 1200.0f)};
         }},
        {{"--list-presets"}, [](RenderOptions& o) { o.action = RenderOptions::Action::listPresets; }},
        {{"--all-presets", "renders/all"},
         [](RenderOptions& o)
         {
             o.action = RenderOptions::Action::allPresets;
             o.presetsDirectory = "renders/all";
         }},
        {{"--sr", "44100", "--block", "64", "--bpm", "150", "--stopped", "--param", "cutoff=900", "--all-presets", "a",
          "--all-presets", "b"},
         [](RenderOptions& o)
         {
             // Of two directories the later one wins, so "b" replaces "a". The other options here
             // are legal beside --all-presets because they change how a preset is rendered, not
             // which preset, phrase, length or file is used.
             o.action = RenderOptions::Action::allPresets;
             o.presetsDirectory = "b";
             o.sampleRate = 44100.0;
             o.blockSize = 64;
             o.bpm = 150.0;
             o.stopped = true;
             o.parameters = {setting("cutoff", 900.0f)};
         }},
        {{"--all-presets", "--help"}, [](RenderOptions& o) { o.action = RenderOptions::Action::help; }},
        {{"--melody"}, [](RenderOptions& o) { o.melody = true; }},
        {{"--melody", "--bpm", "150", "--seconds", "4", "--stopped", "-o", "m.wav"},
         [](RenderOptions& o)
         {
             o.melody = true;
             o.bpm = 150.0;
             o.seconds = 4.0;
             o.stopped = true;
             o.outputPath = "m.wav";
         }},
        // Every pattern setting at an edge of its range, names in any case.
        {{"--melody",
          "--seed",
          "4294967295",
          "--key",
          "a#",
          "--scale",
          "PHRYGIAN dominant",
          "--style",
          "goa walk",
          "--harmony",
          "Sus 4",
          "--progression",
          "I - IV - V - I",
          "--register",
          "High / C4",
          "--length",
          "64",
          "--range",
          "3",
          "--density",
          "10",
          "--accents",
          "100",
          "--slides",
          "0",
          "--gate",
          "95",
          "--swing",
          "60",
          "--melody-tempo",
          "240"},
         [](RenderOptions& o)
         {
             // The names map to their positions in the lists that the error messages print,
             // counted from 0. Phrygian dominant is the tenth scale, so 9; Sus 4 is the eighth
             // harmony, so 7. The key counts semitones up from C, which makes A# 10.
             o.melody = true;
             auto& m = o.melodySettings;
             // This is the largest 32-bit unsigned value and the last seed accepted; 4294967296 is
             // refused in the other table.
             m.seed = 4294967295u;
             m.key = 10;
             m.scale = 9;
             m.style = 1;
             m.harmony = 7;
             m.progression = 2;
             m.octave = 2;
             m.length = 64;
             m.range = 3;
             m.density = 10;
             m.accents = 100;
             m.slides = 0;
             m.gate = 95;
             m.swing = 60;
             m.tempo = 240;
         }},
        {{"--melody", "--seed", "1", "--length", "16", "--range", "1", "--density", "100", "--gate", "10",
          "--melody-tempo", "40", "--register", "0"},
         [](RenderOptions& o)
         {
             o.melody = true;
             auto& m = o.melodySettings;
             m.seed = 1u;
             // These are the opposite ends of the ranges in the row above: shortest length,
             // narrowest range, fullest density, shortest gate and slowest tempo.
             m.length = 16;
             m.range = 1;
             m.density = 100;
             m.gate = 10;
             m.tempo = 40;
             // A register may also be given by its index, 0 to 2. The value 0 has to count as set,
             // not as a missing register.
             m.octave = 0;
         }},
        // Flats are the sharp below; a register by its first word.
        {{"--melody", "--key", "Db", "--register", "mid"},
         [](RenderOptions& o)
         {
             o.melody = true;
             // Db is one semitone above C, the same key as C#, hence 1. The register "mid" matches
             // the first word of "Mid / C3" in any case and gives 1.
             o.melodySettings.key = 1;
             o.melodySettings.octave = 1;
         }},
        {{"--melody", "--key", "cb", "--key", "Bb"},
         [](RenderOptions& o)
         {
             o.melody = true;
             // The last --key wins, so Bb gives 10. The cb before it still has to be accepted,
             // though it is a flat below the key with index 0.
             o.melodySettings.key = 10;
         }},
        {{"--export-midi", "x.mid"},
         [](RenderOptions& o)
         {
             // With no --source the export source stays at its default, the melody. That is why
             // --bpm on such a line is refused in the other table with the message about a melody
             // export.
             o.action = RenderOptions::Action::exportMidi;
             o.exportPath = "x.mid";
         }},
        // The settings may come before the export that needs them.
        {{"--seed", "9", "--melody", "--param", "arp=Up", "--export-midi", "x.mid", "--source", "Melody"},
         [](RenderOptions& o)
         {
             o.action = RenderOptions::Action::exportMidi;
             o.exportPath = "x.mid";
             // --melody beside a melody export is redundant but legal, while beside --source
             // factory it is refused. "Melody" with a capital shows that the source name ignores
             // case. No exportSource is set here because the default already is the melody.
             o.melody = true;
             o.melodySettings.seed = 9u;
             o.parameters = {setting("arp", 1.0f)};
         }},
        {{"--export-midi", "x.mid", "--source", "factory", "--program", "3", "--root", "127", "--bpm", "240", "--key",
          "E"},
         [](RenderOptions& o)
         {
             o.action = RenderOptions::Action::exportMidi;
             o.exportPath = "x.mid";
             // The factory source is what makes --root and --bpm legal in an export. Both sit at
             // their upper ends here, 127 and 240; the tempo range of an export is narrower than
             // the general 20 to 400. Pattern settings such as --key are still accepted and
             // stored.
             o.exportSource = RenderOptions::ExportSource::factory;
             o.program = 3;
             o.rootNote = 127;
             o.bpm = 240.0;
             o.melodySettings.key = 4;
         }},
        {{"--export-midi", "x.mid", "--source", "factory", "--root", "0", "--bpm", "40"},
         [](RenderOptions& o)
         {
             o.action = RenderOptions::Action::exportMidi;
             o.exportPath = "x.mid";
             o.exportSource = RenderOptions::ExportSource::factory;
             // The lower ends, inclusive again: root 0 has to count as a given note, and 40 is the
             // slowest tempo an export takes.
             o.rootNote = 0;
             o.bpm = 40.0;
         }},
        // The loop as audio takes the export's source, root and tempo, the rate and block size.
        {{"--export-audio", "x.wav", "--source", "factory", "--root", "45", "--bpm", "138", "--loops", "16", "--float",
          "--sr", "44100", "--block", "256", "--seed", "4"},
         [](RenderOptions& o)
         {
             o.action = RenderOptions::Action::exportAudio;
             o.exportPath = "x.wav";
             o.exportSource = RenderOptions::ExportSource::factory;
             o.rootNote = 45;
             o.bpm = 138.0;
             // 16 is the highest loop count accepted. Together with --float it belongs to the
             // audio export alone; the MIDI export refuses --loops.
             o.loops = 16;
             o.floatSamples = true;
             o.sampleRate = 44100.0;
             o.blockSize = 256;
             o.melodySettings.seed = 4u;
         }},
        {{"--loops", "1", "--export-audio", "x.wav"},
         [](RenderOptions& o)
         {
             // --loops 1 leaves nothing to set in the expected options, so this row also fixes
             // that the default is one loop. The option comes before the export that permits it,
             // so that rule has to be applied with the whole line known.
             o.action = RenderOptions::Action::exportAudio;
             o.exportPath = "x.wav";
         }},
        // A patch takes the program's place; parameters and the pattern apply over it.
        {{"--patch", "bass.qpatch"}, [](RenderOptions& o) { o.patchPath = "bass.qpatch"; }},
        {{"--param", "cutoff=900", "--patch", "a", "--melody", "--seed", "3", "--patch", "b"},
         [](RenderOptions& o)
         {
             // The later --patch replaces the earlier one, whereas the parameter given before
             // either of them is kept.
             o.patchPath = "b";
             o.parameters = {setting("cutoff", 900.0f)};
             o.melody = true;
             o.melodySettings.seed = 3u;
         }},
        {{"--patch", "a", "--export-midi", "x.mid", "--source", "factory"},
         [](RenderOptions& o)
         {
             // A patch may take the place of --program in a factory export too. Only the two
             // together are refused, because both choose the sound.
             o.patchPath = "a";
             o.action = RenderOptions::Action::exportMidi;
             o.exportPath = "x.mid";
             o.exportSource = RenderOptions::ExportSource::factory;
         }},
        // Saving takes the pattern settings without --melody; the name stays as given.
        {{"--seed", "9", "--save-patch", "mine", "--program", "3", "--param", "cutoff=500", "--key", "E"},
         [](RenderOptions& o)
         {
             o.action = RenderOptions::Action::savePatch;
             o.savePatchPath = "mine";
             o.program = 3;
             o.parameters = {setting("cutoff", 500.0f)};
             o.melodySettings.seed = 9u;
             o.melodySettings.key = 4;
         }},
        {{"--patch", "in", "--save-patch", "in"},
         [](RenderOptions& o)
         {
             // Reading and saving under the same name is a legal line, so the parser must not
             // treat equal paths as a conflict.
             o.patchPath = "in";
             o.action = RenderOptions::Action::savePatch;
             o.savePatchPath = "in";
         }},
        // Help is shown even when the rest of the line is wrong.
        {{"--bpm", "abc", "--help"}, [](RenderOptions& o) { o.action = RenderOptions::Action::help; }},
    };

    for (const auto& c : cases)
    {
        // The failures below come from lines shared by the whole table, so the printed argument
        // list is what identifies the row. It covers the helper's failures as well.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        RenderOptions expected;
        // The lambda runs on freshly built defaults for each row, so nothing set by one row can
        // leak into the next.
        c.expect(expected);
        // Catching UsageError inside the loop turns a refusal into one failure for this row and
        // lets the remaining rows run. An exception of another type would leave the loop and end
        // the test.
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

// Each row must be refused with a UsageError whose whole text matches. The wording, the quoted
// input and the printed ranges are thus part of the contract, and changing a message means
// changing its rows.
TEST(RenderOptions, RejectsBadCommandLinesWithOneExactMessage)
{
    // The highest valid preset index is taken from the library, so adding a preset does not break
    // the two --program range messages. The library must hold at least one preset, or size() - 1
    // wraps around.
    const auto lastProgram = std::to_string(FactoryLibrary::presets().size() - 1);
    struct Case
    {
        // An empty string is an argument in its own right. --bpm with "" has a value that is not a
        // number, while --bpm at the end of the line has no value at all, and the two give
        // different messages.
        Args args;
        // Values are quoted as typed, not as parsed. 1e400 is too large for a double, yet it is
        // reported as out of range with its own text, not as infinity or as something that is not
        // a number.
        std::string message;
    };
    // Two rules run through these rows. A following word such as --bpm is taken as the next
    // option, so --midi before it lacks its value, but -1 and -inf are read as values and judged
    // as such. When a line has several faults, the first bad argument is reported, except that a
    // forbidden combination comes before the range of the value involved: --all-presets out
    // --program 99999 names the conflict, not the number.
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
        {{"--all-presets", "out", "--melody"}, "--all-presets cannot be combined with --melody"},
        {{"--export-midi", "x.mid", "--all-presets", "out"}, "--all-presets cannot be combined with --export-midi"},

        // The melody is the input, so there is no MIDI file to play.
        {{"--melody", "--midi", "in.mid"}, "--melody cannot be combined with --midi"},
        {{"--midi", "in.mid", "--melody"}, "--melody cannot be combined with --midi"},
        // A pattern setting implies nothing, not even --melody.
        {{"--seed", "3"}, "--seed: only with --melody, --export-midi, --export-audio or --save-patch"},
        {{"--gate", "50", "--seed", "3", "-o", "x.wav"},
         "--gate: only with --melody, --export-midi, --export-audio or --save-patch"},
        {{"--patch", "p", "--seed", "3"}, "--seed: only with --melody, --export-midi, --export-audio or --save-patch"},
        {{"--melody", "--seed"}, "--seed: missing value, expected --seed N"},
        {{"--melody", "--key", "--seed", "2"}, "--key: missing value, expected --key NAME"},
        {{"--melody", "--seed", "0"}, "--seed: \"0\" is out of range (1 to 4294967295)"},
        {{"--melody", "--seed", "4294967296"}, "--seed: \"4294967296\" is out of range (1 to 4294967295)"},
        {{"--melody", "--seed", "-1"}, "--seed: \"-1\" is out of range (1 to 4294967295)"},
        {{"--melody", "--seed", "05"}, "--seed: \"05\" is not a plain decimal whole number (1 to 4294967295)"},
        {{"--melody", "--seed", "+5"}, "--seed: \"+5\" is not a plain decimal whole number (1 to 4294967295)"},
        {{"--melody", "--seed", "1e3"}, "--seed: \"1e3\" is not a plain decimal whole number (1 to 4294967295)"},
        {{"--melody", "--seed", ""}, "--seed: \"\" is not a plain decimal whole number (1 to 4294967295)"},
        {{"--melody", "--key", "H"},
         "--key: \"H\" is not one of C, C#, D, D#, E, F, F#, G, G#, A, A#, B (or a flat such as Db)"},
        {{"--melody", "--key", "C##"},
         "--key: \"C##\" is not one of C, C#, D, D#, E, F, F#, G, G#, A, A#, B (or a flat such as Db)"},
        {{"--melody", "--key", "C#b"},
         "--key: \"C#b\" is not one of C, C#, D, D#, E, F, F#, G, G#, A, A#, B (or a flat such as Db)"},
        {{"--melody", "--scale", "Phrygian dom"},
         "--scale: \"Phrygian dom\" is not one of Natural minor, Major / Ionian, Dorian, Phrygian, Lydian, "
         "Mixolydian, Locrian, Harmonic minor, Melodic minor, Phrygian dominant, Minor pentatonic, Whole tone"},
        {{"--melody", "--style", "acid"},
         "--style: \"acid\" is not one of Acid 303, Goa walk, Forest random, Rising spiral"},
        {{"--melody", "--harmony", "2"},
         "--harmony: \"2\" is not one of Mono acid, Octaves, Scale thirds, Scale fifths, Diatonic triads, "
         "Diatonic sevenths, Sus 2, Sus 4"},
        {{"--melody", "--progression", "i-iv-v-i"},
         "--progression: \"i-iv-v-i\" is not one of Root pedal, i - VI - III - VII, i - iv - v - i, "
         "i - VII - VI - VII, i - II - v - i"},
        {{"--melody", "--register", "Top"},
         "--register: \"Top\" is not one of Low / C2, Mid / C3, High / C4 (or Low, Mid, High, 0 to 2)"},
        {{"--melody", "--register", "1.5"},
         "--register: \"1.5\" is not one of Low / C2, Mid / C3, High / C4 (or Low, Mid, High, 0 to 2)"},
        {{"--melody", "--register", "3"}, "--register: \"3\" is out of range (0 to 2)"},
        {{"--melody", "--length", "48"}, "--length: \"48\" is not one of 16, 32, 64"},
        {{"--melody", "--length", "32.0"}, "--length: \"32.0\" is not one of 16, 32, 64"},
        {{"--melody", "--range", "0"}, "--range: \"0\" is out of range (1 to 3)"},
        {{"--melody", "--range", "4"}, "--range: \"4\" is out of range (1 to 3)"},
        {{"--melody", "--density", "9"}, "--density: \"9\" is out of range (10 to 100)"},
        {{"--melody", "--density", "50.5"}, "--density: \"50.5\" is not a whole number"},
        {{"--melody", "--accents", "101"}, "--accents: \"101\" is out of range (0 to 100)"},
        {{"--melody", "--slides", "-1"}, "--slides: \"-1\" is out of range (0 to 100)"},
        {{"--melody", "--gate", "9"}, "--gate: \"9\" is out of range (10 to 95)"},
        {{"--melody", "--gate", "96"}, "--gate: \"96\" is out of range (10 to 95)"},
        {{"--melody", "--swing", "61"}, "--swing: \"61\" is out of range (0 to 60)"},
        {{"--melody", "--melody-tempo", "39"}, "--melody-tempo: \"39\" is out of range (40 to 240)"},
        {{"--melody", "--melody-tempo", "241"}, "--melody-tempo: \"241\" is out of range (40 to 240)"},
        {{"--melody", "--melody-tempo", "fast"}, "--melody-tempo: \"fast\" is not a number"},

        // An export writes no audio and plays no MIDI, in either order.
        {{"--export-midi"}, "--export-midi: missing value, expected --export-midi FILE"},
        {{"--export-midi", ""}, "--export-midi: empty file name"},
        {{"--export-midi", "x.mid", "-o", "x.wav"}, "--export-midi cannot be combined with -o"},
        {{"-o", "x.wav", "--export-midi", "x.mid"}, "--export-midi cannot be combined with -o"},
        {{"--midi", "in.mid", "--export-midi", "x.mid"}, "--export-midi cannot be combined with --midi"},
        {{"--export-midi", "x.mid", "--seconds", "2"}, "--export-midi cannot be combined with --seconds"},
        {{"--list-presets", "--export-midi", "x.mid"}, "--export-midi cannot be combined with --list-presets"},
        {{"--export-midi", "x.mid", "--seconds", "-5"}, "--export-midi cannot be combined with --seconds"},
        {{"--root", "40"}, "--root: only with --export-midi or --export-audio"},
        {{"--melody", "--source", "factory"}, "--source: only with --export-midi or --export-audio"},
        {{"--export-midi", "x.mid", "--source", "both"}, "--source: \"both\" is not one of melody, factory"},
        {{"--export-midi", "x.mid", "--root", "40"}, "--root: only with --source factory"},
        {{"--export-midi", "x.mid", "--source", "factory", "--root", "128"},
         "--root: \"128\" is out of range (0 to 127)"},
        {{"--export-midi", "x.mid", "--source", "factory", "--melody"},
         "--melody cannot be combined with --source factory"},
        {{"--export-midi", "x.mid", "--bpm", "140"},
         "--bpm: a melody export keeps the pattern's own tempo; set it with --melody-tempo"},
        {{"--export-midi", "x.mid", "--source", "factory", "--bpm", "241"},
         "--bpm: \"241\" is out of range for --export-midi (40 to 240)"},
        {{"--bpm", "39.5", "--source", "factory", "--export-midi", "x.mid"},
         "--bpm: \"39.5\" is out of range for --export-midi (40 to 240)"},

        // The loop as audio: as many loops as asked, the export's own checks.
        {{"--export-audio"}, "--export-audio: missing value, expected --export-audio FILE"},
        {{"--export-audio", ""}, "--export-audio: empty file name"},
        {{"--export-audio", "x.wav", "--loops", "0"}, "--loops: \"0\" is out of range (1 to 16)"},
        {{"--export-audio", "x.wav", "--loops", "17"}, "--loops: \"17\" is out of range (1 to 16)"},
        {{"--export-audio", "x.wav", "--loops", "x"}, "--loops: \"x\" is not a number"},
        {{"--export-audio", "x.wav", "--loops", "1.5"}, "--loops: \"1.5\" is not a whole number"},
        {{"--export-midi", "x.mid", "--loops", "2"}, "--loops: only with --export-audio"},
        {{"--float", "-o", "x.wav"}, "--float: only with --export-audio"},
        {{"--export-audio", "x.wav", "-o", "y.wav"}, "--export-audio cannot be combined with -o"},
        {{"--stopped", "--export-audio", "x.wav"}, "--export-audio cannot be combined with --stopped"},
        {{"--export-audio", "x.wav", "--export-midi", "x.mid"}, "--export-audio cannot be combined with --export-midi"},
        {{"--export-audio", "x.wav", "--all-presets", "out"}, "--all-presets cannot be combined with --export-audio"},
        {{"--export-audio", "x.wav", "--bpm", "140"},
         "--bpm: a melody export keeps the pattern's own tempo; set it with --melody-tempo"},
        {{"--export-audio", "x.wav", "--source", "factory", "--bpm", "30"},
         "--bpm: \"30\" is out of range for --export-audio (40 to 240)"},

        // A patch is a whole sound, program included; saving one writes no audio.
        {{"--patch"}, "--patch: missing value, expected --patch FILE"},
        {{"--patch", "--melody"}, "--patch: missing value, expected --patch FILE"},
        {{"--patch", ""}, "--patch: empty file name"},
        {{"--patch", "p", "--program", "1"}, "--patch cannot be combined with --program"},
        {{"--program", "1", "--patch", "p"}, "--patch cannot be combined with --program"},
        {{"--all-presets", "out", "--patch", "p"}, "--all-presets cannot be combined with --patch"},
        {{"--patch", "p", "--all-presets", "out"}, "--all-presets cannot be combined with --patch"},
        {{"--save-patch"}, "--save-patch: missing value, expected --save-patch FILE"},
        {{"--save-patch", "--seed", "3"}, "--save-patch: missing value, expected --save-patch FILE"},
        {{"--save-patch", ""}, "--save-patch: empty file name"},
        {{"--save-patch", "p", "-o", "x.wav"}, "--save-patch cannot be combined with -o"},
        {{"-o", "x.wav", "--save-patch", "p"}, "--save-patch cannot be combined with -o"},
        {{"--save-patch", "p", "--midi", "in.mid"}, "--save-patch cannot be combined with --midi"},
        {{"--seconds", "2", "--save-patch", "p"}, "--save-patch cannot be combined with --seconds"},
        {{"--save-patch", "p", "--list-presets"}, "--save-patch cannot be combined with --list-presets"},
        {{"--save-patch", "p", "--melody"}, "--save-patch cannot be combined with --melody"},
        {{"--melody", "--save-patch", "p"}, "--save-patch cannot be combined with --melody"},
        {{"--save-patch", "p", "--all-presets", "out"}, "--all-presets cannot be combined with --save-patch"},
        {{"--all-presets", "out", "--save-patch", "p"}, "--all-presets cannot be combined with --save-patch"},
        {{"--save-patch", "p", "--export-midi", "x.mid"}, "--export-midi cannot be combined with --save-patch"},
        {{"--export-midi", "x.mid", "--save-patch", "p"}, "--export-midi cannot be combined with --save-patch"},
        {{"--save-patch", "p", "--root", "40"}, "--root: only with --export-midi or --export-audio"},
        {{"--save-patch", "p", "--seed", "0"}, "--seed: \"0\" is out of range (1 to 4294967295)"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // Only the exception counts here, so the returned options are dropped. The try sits inside
        // the loop so that each row is judged even after another has failed.
        try
        {
            parseArguments(c.args);
            // Reached only if parseArguments returned normally, which for this table is the
            // failure.
            ADD_FAILURE() << "accepted";
        }
        catch (const UsageError& e)
        {
            // message is a std::string, so the texts are compared and not the pointers. A mismatch
            // prints both in full.
            EXPECT_EQ(c.message, e.what());
        }
    }
}

// The settings applied to a pattern: which fields change, and whether the steps do.
// The shortest decimal that reads back as x: what the catalogue's author wrote.
std::string shortestText(float x)
{
    // 64 characters are ample: the shortest form of a float needs about 15 at most, as in
    // -1.1754944e-38.
    char text[64];
    // Without a precision argument, to_chars writes the fewest digits that still identify this
    // float. 0.95f gives "0.95", whereas the same value widened to double would give a long string
    // starting 0.9499999.
    const auto [end, error] = std::to_chars(text, text + sizeof text, x);
    // EXPECT is used because ASSERT returns without a value and so cannot stand in a function that
    // returns a string.
    EXPECT_EQ(std::errc(), error);
    // to_chars writes no terminating zero, so the string has to be built from the start and end
    // pointers.
    return std::string(text, end);
}

// Takes both ends of each float row through the parser as text, then the nearest float beyond each
// end. It guards against rounding at the border: an end such as 0.95 has no exact float, and
// comparing a double with the stored float could refuse the very limit that the message prints.
TEST(RenderOptions, ParametersTakeEveryRangeEndTheCatalogueStoresAndNothingPastIt)
{
    // Choices are named, some by digits ("arpOctaves=2"), so only the float rows count here.
    int ends = 0;
    for (const auto& row : parameterCatalogue)
    {
        if (row.isChoice())
            continue;
        // end is a copy of one of the two fields, so the exact comparison with row.min on the next
        // line is reliable and tells which way is outward.
        for (const auto end : {row.min, row.max})
        {
            // Steps to the neighbouring float, the smallest overshoot a stored value can have.
            // From 0.95 upward that is about 0.95000005. From a minimum of 0 downward it is a tiny
            // negative number, which must be refused and not rounded to 0.
            const auto outward = std::nextafter(end, end == row.min ? -INFINITY : INFINITY);
            const auto inside = std::string(row.id) + "=" + shortestText(end);
            const auto outside = shortestText(outward);
            SCOPED_TRACE(inside + ", outside " + outside);
            // Counted before the parser is called, so the total reflects the rows visited and not
            // the ones that passed.
            ++ends;
            try
            {
                const auto options = parseArguments({"--param", inside});
                // ASSERT protects the [0] below from an empty list. On failure it ends the whole
                // test, not just this row.
                ASSERT_EQ(1u, options.parameters.size());
                EXPECT_EQ(parameterIndex(row.id), options.parameters[0].index);
                // Exact equality on purpose: a limit that came back one step too high would lie
                // outside the row's range.
                EXPECT_EQ(end, options.parameters[0].value);
            }
            catch (const UsageError& e)
            {
                ADD_FAILURE() << "refused: " << e.what();
            }
            try
            {
                // A separate try from the one above, so a refused end does not prevent the check
                // just outside it.
                parseArguments({"--param", std::string(row.id) + "=" + outside});
                ADD_FAILURE() << "accepted";
            }
            catch (const UsageError& e)
            {
                // The expected text stops at the opening bracket because the limits printed after
                // it differ from row to row. Finding it at position 0 means the message has to
                // begin with it.
                const auto expected = "--param " + std::string(row.id) + ": \"" + outside + "\" is out of range (";
                EXPECT_EQ(0u, std::string(e.what()).find(expected)) << e.what();
            }
        }
    }
    // Keeps the test from passing emptily if the loop skips the rows. Each float row adds two
    // ends, so more than 100 needs at least 51 such rows.
    EXPECT_GT(ends, 100);
}

// Without a given length the result is the music plus a two second tail, capped at 3600 seconds:
// 1.5 s gives 3.5 s or 3500 samples, and 3599 s gives 3601 s, cut to 3600000 samples. A given
// length replaces all of that, so 90000 s of music with 10 s asked for gives 10000, and 0.25 s may
// cut the music short.
TEST(RenderLength, IsTheMusicAndItsTailWithinTheHourUnlessGiven)
{
    struct Case
    {
        double musicSeconds;
        std::optional<double> seconds;
        int64_t samples; // at 1000 Hz
    };
    const Case cases[] = {
        {0.0, std::nullopt, 2000},
        {1.5, std::nullopt, 3500},
        {3597.5, std::nullopt, 3599500},
        {3599.0, std::nullopt, 3600000},
        {3600.0, std::nullopt, 3600000},
        {90000.0, 10.0, 10000},
        {1.5, 0.25, 250},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.musicSeconds);
        RenderOptions options;
        // At 1000 Hz a sample count reads as milliseconds. The rate is below the 8000 that --sr
        // accepts, which works because the options are filled in directly and not parsed.
        options.sampleRate = 1000.0;
        options.seconds = c.seconds;
        RenderInput input;
        // The length is worked out from this field and the options, so the rest of the input stays
        // at its defaults.
        input.musicSeconds = c.musicSeconds;
        EXPECT_EQ(c.samples, totalSamplesFor(options, input));
    }
}

// Compares applyMelodySettings with the same change made by hand: copy the starting pattern, set
// the fields, and generate new steps only where the row says so. Whole patterns are compared, so a
// setting that touches a foreign field or rebuilds steps needlessly fails.
TEST(MelodySettings, ChangeOnlyTheirOwnFieldsAndRegenerateOnlyFromGeneratorInputs)
{
    const auto start = startingMelodyPattern();
    // All the cases below build on this pattern, so there is no point in going on if it is
    // invalid.
    ASSERT_TRUE(start.isValid());
    {
        // JUCE has to be initialised before the processor exists and shut down after it is gone.
        // Declaring it first gives that order, since locals are destroyed in reverse, and the
        // block limits both to this one check.
        juce::ScopedJuceInitialiser_GUI juceInit;
        const QuorvelProcessor processor;
        // Ties the command line's starting pattern to the plugin's: if the processor's default
        // melody changes, startingMelodyPattern has to change with it.
        EXPECT_TRUE(start == processor.getMelodyPattern()) << "the renderer's pattern is not a new processor's";
    }

    struct Case
    {
        const char* name;
        std::function<void(MelodySettings&)> set;
        // Writes the expected field values straight into a pattern, independently of
        // applyMelodySettings. The steps are left out because the loop generates them when
        // regenerates is true.
        std::function<void(MelodyPattern&)> fields; // what changes besides the steps
        // Used twice: as the expected answer of settings.regenerates(), and to decide whether the
        // expected pattern gets new steps.
        bool regenerates;
    };
    // The first row changes nothing and must return the starting pattern unchanged, steps
    // included. The settings that keep the steps share one row, while those that feed the
    // generator have a row each, so that one missing from regenerates() cannot hide behind
    // another.
    const Case cases[] = {
        {"nothing", [](MelodySettings&) {}, [](MelodyPattern&) {}, false},
        {"key, register, harmony, gate, swing and tempo keep the steps",
         [](MelodySettings& m)
         {
             m.key = 7;
             m.octave = 2;
             m.harmony = 4;
             m.gate = 30;
             m.swing = 40;
             m.tempo = 100;
         },
         [](MelodyPattern& p)
         {
             p.key = 7;
             p.octave = 2;
             p.harmony = 4;
             p.gate = 30;
             p.swing = 40;
             p.tempo = 100;
         },
         false},
        {"seed", [](MelodySettings& m) { m.seed = 2u; }, [](MelodyPattern& p) { p.seed = 2; }, true},
        {"scale", [](MelodySettings& m) { m.scale = 10; }, [](MelodyPattern& p) { p.scale = 10; }, true},
        {"style", [](MelodySettings& m) { m.style = 2; }, [](MelodyPattern& p) { p.style = 2; }, true},
        {"progression", [](MelodySettings& m) { m.progression = 1; }, [](MelodyPattern& p) { p.progression = 1; },
         true},
        {"length", [](MelodySettings& m) { m.length = 64; }, [](MelodyPattern& p) { p.length = 64; }, true},
        {"range", [](MelodySettings& m) { m.range = 3; }, [](MelodyPattern& p) { p.range = 3; }, true},
        {"density", [](MelodySettings& m) { m.density = 40; }, [](MelodyPattern& p) { p.density = 40; }, true},
        {"accents", [](MelodySettings& m) { m.accents = 90; }, [](MelodyPattern& p) { p.accents = 90; }, true},
        {"slides", [](MelodySettings& m) { m.slides = 80; }, [](MelodyPattern& p) { p.slides = 80; }, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MelodySettings settings;
        c.set(settings);
        EXPECT_EQ(c.regenerates, settings.regenerates());
        // A copy, so that start stays as it was for the following rows.
        auto expected = start;
        // The fields must be set before generate, which derives the steps from them. In the other
        // order the expected steps would belong to the old seed, scale or length.
        c.fields(expected);
        if (c.regenerates)
            expected.generate(false);
        const auto result = applyMelodySettings(settings, start);
        // Equality alone would not reveal an invalid result if the expected pattern were invalid
        // in the same way.
        EXPECT_TRUE(result.isValid());
        EXPECT_TRUE(expected == result);
    }

    // Shrinking the range or the scale leaves steps past the length that the
    // new one cannot play; they are folded in rather than making the pattern invalid.
    for (const auto* narrowed : {"range", "scale"})
    {
        SCOPED_TRACE(narrowed);
        // Prepares a pattern with all three octaves of range and 64 steps, so that the steps from
        // 16 on can hold degrees that a narrower pattern has no room for.
        MelodySettings wide;
        wide.length = 64;
        wide.range = 3;
        wide.style = 2;
        const auto widePattern = applyMelodySettings(wide, start);
        // Only the length and one other field are set. The rest comes from widePattern, so in the
        // scale case the range is still 3.
        MelodySettings narrow;
        narrow.length = 16;
        if (std::string(narrowed) == "range")
            narrow.range = 1;
        else
            narrow.scale = 10; // five notes instead of seven
        // Shortening to 16 leaves the later steps outside the part that is played, but they still
        // count for validity. The new limit is the range times the notes in the scale: with seven
        // notes, range 1 allows degrees below 7 where range 3 allowed 21, and five notes with
        // range 3 allow degrees below 15.
        const auto result = applyMelodySettings(narrow, widePattern);
        EXPECT_TRUE(result.isValid());
        // Starts at 16, the first step past the new length, and runs to the end of the storage,
        // since these are the steps that could keep a degree from the wider pattern.
        for (int i = 16; i < melodyStepCount; ++i)
            EXPECT_LT(result.steps[(size_t) i].degree, result.range * result.noteCount()) << i;
    }
}

} // namespace
} // namespace quorvel::render
