/*
 * Turns the command line into one checked RenderOptions value, or throws UsageError with a message
 * naming the option at fault. parseArguments walks the arguments once from left to right, handing
 * each value to a small parser that returns a ready index or number, and judges rules that depend
 * on the chosen action only after that walk, so options may come in either order. The pattern
 * settings stay optional all the way through: applyMelodySettings later lays the given ones over a
 * base pattern and regenerates its steps only if one of the generator's inputs was given.
 */
#include "RenderOptions.h"

#include "engine/ParameterTable.h"
#include "io/MessageText.h"
#include "io/StrictXml.h"
#include "library/FactoryLibrary.h"
#include "processor/LoopAudioExport.h"
#include "processor/MidiLearn.h"
#include "processor/OfflineHost.h"
#include "processor/ParameterText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <locale>
#include <sstream>
#include <system_error>

namespace quorvel::render
{
namespace
{
std::string quoted(const std::string& s) { return quotedText(juce::String::fromUTF8(s.c_str())).toStdString(); }

std::string formatNumber(double x) { return plainNumberText(x); }

// The shared reader, with the option it belongs to in front of its reason.
double parseNumber(const std::string& what, const std::string& text, const NumberRange& range)
{
    // The reader's `why` lives only inside the if statement, so a failed read always leaves
    // through the throw and the initial 0.0 is never returned as if it had been typed. The final
    // message reads like "--sr: reason".
    double value = 0.0;
    if (std::string why; !readNumberText(text, range, value, why))
        throw UsageError(what + ": " + why);
    return value;
}

// Accepts an index or an exact name. Text that is a whole number is always taken as an index, so
// an out-of-range number is reported as such and never looked up among the names.
int parseProgram(const std::string& text)
{
    const auto& presets = FactoryLibrary::presets();
    // Held as a double because the range limits are doubles. It also keeps `count - 1.0` at -1 for
    // an empty list, where the unsigned size would wrap round to a huge upper limit.
    const auto count = (double) presets.size();
    if (isWholeNumberText(text))
        return (int) parseNumber("--program", text, {0.0, count - 1.0, false, true});

    juce::StringArray names;
    for (size_t i = 0; i < presets.size(); ++i)
    {
        // The comparison is exact, case included, unlike parseName below. If two presets shared a
        // name, the lower index would win.
        if (presets[i].name.toStdString() == text)
            return (int) i;
        // Names are collected during the search, so the list is complete exactly when it is
        // needed: after the last one has failed to match.
        names.add(presets[i].name);
    }
    // An empty hint means no name was near enough to suggest, and the message then points to
    // --list-presets instead.
    const auto hint = didYouMean(text, names);
    throw UsageError("--program: no preset named " + quoted(text) + (hint.empty() ? " (see --list-presets)" : hint));
}

// An id that names no catalogue row, with the nearest one as a hint.
std::string unknownParameter(const std::string& option, const std::string& id)
{
    // Built only on the error path, so a valid id costs no list. The hint is joined on without a
    // separator and has to bring its own leading text.
    juce::StringArray ids;
    for (const auto& row : parameterCatalogue)
        ids.add(row.id);
    return option + ": unknown parameter " + quoted(id) + didYouMean(id, ids);
}

// Reads CC=ID into a pair of numbers. `earlier` holds the mappings accepted so far, which lets a
// clash be reported while the text that caused it is still at hand.
ControllerMapping parseController(const std::string& text, const std::vector<ControllerMapping>& earlier)
{
    // Splits at the first equals sign. "74=cutoff" gives "74" and "cutoff"; "=cutoff" and "cutoff"
    // are refused here, while an empty right-hand side is left to the id lookup.
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        throw UsageError("--cc: " + quoted(text) + " is not CC=ID");
    const auto ccText = text.substr(0, equals);
    const auto id = text.substr(equals + 1);
    int cc = -1;
    // Both a failed parse and a number outside the table end in the same message. The upper limit
    // is taken from MidiLearn, so the text follows the table size: numControllers entries make
    // numControllers - 1 the highest number.
    if (!quorvel::parseWholeNumber(juce::String(ccText), cc) || cc < 0 || cc >= MidiLearn::numControllers)
        throw UsageError("--cc: controller " + quoted(ccText) + " is not a whole number from 0 to " +
                         std::to_string(MidiLearn::numControllers - 1));
    const auto index = parameterIndex(id);
    if (index < 0)
        throw UsageError(unknownParameter("--cc", id));
    // Keeps the mapping one to one in both directions. After "74=cutoff", another "74=..." fails
    // on the controller and "71=cutoff" fails on the parameter. The second test compares catalogue
    // indices, not the typed ids.
    for (const auto& m : earlier)
    {
        if (m.cc == cc)
            throw UsageError("--cc: controller " + std::to_string(cc) + " is given twice");
        if (m.index == index)
            throw UsageError("--cc: parameter " + quoted(id) + " is given two controllers");
    }
    return {cc, index};
}

// Reads ID=VALUE into a catalogue index and a value in the parameter's own units. Repeats are not
// refused here: parseArguments appends each result, so a later setting of the same parameter
// follows the earlier one in the list.
ParameterSetting parseParameter(const std::string& text)
{
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        throw UsageError("--param: " + quoted(text) + " is not ID=VALUE");

    // Only the first equals sign divides the text, so the value keeps its spaces and any further
    // equals signs: "arpRate=1/16 T" gives "arpRate" and "1/16 T".
    const auto id = text.substr(0, equals);
    const auto valueText = text.substr(equals + 1);
    const auto index = parameterIndex(id);
    if (index < 0)
        throw UsageError(unknownParameter("--param", id));

    // How the text is read depends on the parameter, so the index must be found first. The reason
    // for a refusal is put behind the id, as in "--param cutoff: reason".
    float parsed = 0.0f;
    if (std::string why; !parseParameterValue(index, valueText, parsed, why))
        throw UsageError("--param " + id + ": " + why);
    return {index, parsed};
}

// Tells a forgotten value from a real one. "-5" and a bare "--" do not count as options, so a
// negative number reaches its own parser and gets a range message rather than "missing value". The
// cost is that a file name starting with "--" needs a path in front, such as "./--x.wav".
bool looksLikeOption(const std::string& s) { return s == "-o" || (s.size() > 2 && s.compare(0, 2, "--") == 0); }

// The options an option overrules. Each preset brings its own phrase, length,
// program and file name; an export writes no audio; the melody is the input;
// a patch holds a whole sound, program included. A saved patch does not keep
// MELODY ON (loading one switches it off), so --melody there would mean nothing.
const std::vector<std::string>& overruledBy(const std::string& option)
{
    // The lists are static because they are returned by reference and must outlive the call. A
    // conflict needs listing on one side only, since parseArguments asks in both directions:
    // --melody names --midi, and --midi has no list at all.
    static const std::vector<std::string> none;
    static const std::vector<std::string> allPresets{
        "--midi",   "--program",     "-o",      "--seconds",    "--list-presets",
        "--melody", "--export-midi", "--patch", "--save-patch", "--export-audio"};
    // Every two different options that set the action appear together in at least one of these
    // lists: --all-presets, --list-presets, --export-midi, --export-audio and --save-patch. That
    // is what lets parseArguments simply assign the action; a new action option has to be listed
    // against all the others.
    static const std::vector<std::string> exportMidi{"-o", "--midi", "--seconds", "--list-presets", "--save-patch"};
    // The loop plays with the transport running, for as long as it lasts.
    static const std::vector<std::string> exportAudio{"-o",           "--midi",        "--seconds", "--list-presets",
                                                      "--save-patch", "--export-midi", "--stopped"};
    static const std::vector<std::string> savePatch{"-o", "--midi", "--seconds", "--list-presets", "--melody"};
    static const std::vector<std::string> melody{"--midi"};
    static const std::vector<std::string> patch{"--program"};
    if (option == "--all-presets")
        return allPresets;
    if (option == "--export-midi")
        return exportMidi;
    if (option == "--export-audio")
        return exportAudio;
    if (option == "--save-patch")
        return savePatch;
    if (option == "--melody")
        return melody;
    if (option == "--patch")
        return patch;
    return none;
}

bool contains(const std::vector<std::string>& list, const std::string& s)
{
    return std::find(list.begin(), list.end(), s) != list.end();
}

std::string joined(const juce::StringArray& names) { return names.joinIntoString(", ").toStdString(); }

// Names match whole, ignoring case.
int parseName(const std::string& what, const std::string& text, const juce::StringArray& names)
{
    // The position in the table is the result, and callers store it as the setting itself, so the
    // order of a table carries meaning. With the names melody and factory, the text "FACTORY"
    // gives 1.
    for (int i = 0; i < names.size(); ++i)
        if (names[i].equalsIgnoreCase(juce::String(text)))
            return i;
    throw UsageError(what + ": " + quoted(text) + " is not one of " + joined(names));
}

// Collects one name per row and keeps the table's order, so an index into the result is also an
// index into the table. `nameOf` picks the name out of a row, which lets tables of structs and
// tables of plain strings share this.
template <typename Table, typename NameOf> juce::StringArray namesOf(const Table& table, NameOf nameOf)
{
    juce::StringArray names;
    for (const auto& row : table)
        names.add(nameOf(row));
    return names;
}

// The `nameOf` for tables whose rows are already plain names.
const char* itself(const char* name) { return name; }

// The limits are doubles because the shared reader works in doubles. Whole numbers of int size are
// exact there, so converting back loses nothing.
int parseWhole(const std::string& what, const std::string& text, double low, double high)
{
    return (int) parseNumber(what, text, {low, high, false, true});
}

// A melody setting given as a number, within the range the pattern keeps.
int parseWhole(const std::string& what, const std::string& text, int32_t MelodyPattern::*member)
{
    // The limits come from the pattern's own field table, looked up by member, so a range changed
    // there applies here without an edit. Only the help text spells the numbers out again.
    const auto& field = melodyField(member);
    return parseWhole(what, text, field.low, field.high);
}

// Returns the key as a semitone from 0 for C to 11 for B. Flats have no rows of their own and are
// worked out before the plain search.
int parseKey(const std::string& text)
{
    const auto names = namesOf(melodyKeyNames, itself);
    // A flat is the sharp below it: Db is C#, Cb is B.
    if (text.size() == 2 && (text[1] == 'b' || text[1] == 'B'))
    {
        // The first letter is looked up ignoring case, and adding 11 modulo 12 steps one semitone
        // down without going negative. "Db" is 2 + 11 = 13, which gives 1 (C#); "Cb" is 0 + 11 =
        // 11 (B); "bb" is 11 + 11 = 22, which gives 10 (A#). An unknown letter such as in "Hb"
        // falls through to the error below.
        const auto natural = names.indexOf(juce::String(text.substr(0, 1)), true);
        if (natural >= 0 && names[natural].length() == 1)
            return (natural + 11) % 12;
    }
    for (int i = 0; i < names.size(); ++i)
        if (names[i].equalsIgnoreCase(juce::String(text)))
            return i;
    throw UsageError("--key: " + quoted(text) + " is not one of " + joined(names) + " (or a flat such as Db)");
}

// "Low / C2", its first word "Low", or its index.
int parseRegister(const std::string& text)
{
    const auto names = namesOf(melodyRegisterNames, itself);
    // Names are tried before numbers, each in full and then up to its first space, ignoring case,
    // so "low" and "Low / C2" give the same index.
    for (int i = 0; i < names.size(); ++i)
        if (names[i].equalsIgnoreCase(juce::String(text)) ||
            names[i].upToFirstOccurrenceOf(" ", false, false).equalsIgnoreCase(juce::String(text)))
            return i;
    // A number is the index itself. One outside the field's range throws from parseWhole with a
    // range message, so the list of names below is shown only for text that is no number.
    if (isWholeNumberText(text))
        return parseWhole("--register", text, &MelodyPattern::octave);
    throw UsageError("--register: " + quoted(text) + " is not one of " + joined(names) + " (or Low, Mid, High, 0 to " +
                     std::to_string(names.size() - 1) + ")");
}

uint32_t parseSeed(const std::string& text)
{
    // Whether a seed is valid is decided here alone. The rest of the function only chooses which
    // of two messages explains the refusal.
    if (const auto seed = parseMelodySeed(juce::String(text)))
        return *seed;
    // Plain decimal only: no plus sign, point, exponent or leading zero.
    const auto from = text.compare(0, 1, "-") == 0 ? 1u : 0u;
    // One leading minus sign is skipped, so a negative number counts as out of range rather than
    // malformed. Among refused texts, "4294967296", "0" and "-5" are out of range, while "+5",
    // "1e3", "007", a lone "-" and empty text are not plain decimal numbers.
    const auto digits = text.size() > from && text.find_first_not_of("0123456789", from) == std::string::npos;
    const auto leadingZero = text.size() > from + 1 && text[from] == '0';
    if (digits && !leadingZero)
        throw UsageError("--seed: " + quoted(text) + " is out of range (1 to 4294967295)");
    throw UsageError("--seed: " + quoted(text) + " is not a plain decimal whole number (1 to 4294967295)");
}

// Compares text with text, so only the plain spelling of a listed length matches: "16" passes,
// "016" and "16.0" do not. The list for the error message grows during the search and is complete
// once nothing has matched.
int parseLength(const std::string& text)
{
    std::string names;
    for (const auto length : melodyLengths)
    {
        if (text == std::to_string(length))
            return length;
        names += (names.empty() ? "" : ", ") + std::to_string(length);
    }
    throw UsageError("--length: " + quoted(text) + " is not one of " + names);
}

// Fills one field of the melody settings; false when `option` is not a melody setting.
bool parseMelodySetting(const std::string& option, const std::function<const std::string&(const char*)>& value,
                        MelodySettings& m)
{
    // `value` is a callback that takes the next argument, so it may run only in the branch that
    // matched. When no branch matches, nothing has been consumed and the caller can go on to test
    // its other options. A repeated setting overwrites the earlier one.
    if (option == "--seed")
        m.seed = parseSeed(value("N"));
    else if (option == "--key")
        m.key = parseKey(value("NAME"));
    else if (option == "--scale")
        m.scale =
            parseName(option, value("NAME"), namesOf(melodyScales, [](const MelodyScale& row) { return row.name; }));
    else if (option == "--style")
        m.style = parseName(option, value("NAME"), namesOf(melodyStyleNames, itself));
    else if (option == "--harmony")
        m.harmony = parseName(option, value("NAME"), namesOf(harmonyNames, itself));
    else if (option == "--progression")
        m.progression = parseName(option, value("NAME"),
                                  namesOf(melodyProgressions, [](const MelodyProgression& row) { return row.name; }));
    else if (option == "--register")
        m.octave = parseRegister(value("NAME|N"));
    else if (option == "--length")
        m.length = parseLength(value("STEPS"));
    else if (option == "--range")
        m.range = parseWhole(option, value("OCTAVES"), &MelodyPattern::range);
    else if (option == "--density")
        m.density = parseWhole(option, value("PERCENT"), &MelodyPattern::density);
    else if (option == "--accents")
        m.accents = parseWhole(option, value("PERCENT"), &MelodyPattern::accents);
    else if (option == "--slides")
        m.slides = parseWhole(option, value("PERCENT"), &MelodyPattern::slides);
    else if (option == "--gate")
        m.gate = parseWhole(option, value("PERCENT"), &MelodyPattern::gate);
    else if (option == "--swing")
        m.swing = parseWhole(option, value("PERCENT"), &MelodyPattern::swing);
    else if (option == "--melody-tempo")
        m.tempo = parseWhole(option, value("T"), &MelodyPattern::tempo);
    else
        return false;
    return true;
}
} // namespace

// Tests whether settings were given, not whether they differ from zero: "--key C" stores 0 and
// still counts. Together with regenerates() this covers each field of the struct once, so a new
// field belongs in exactly one of the two lists.
bool MelodySettings::any() const noexcept
{
    return regenerates() || key || harmony || octave || gate || swing || tempo;
}

// Presence alone decides, so giving a setting the value the pattern already has still rewrites the
// steps, and so does "--accents 0". The help text names the same nine options and has to change
// along with this list.
bool MelodySettings::regenerates() const noexcept
{
    return seed || scale || style || progression || length || range || density || accents || slides;
}

// Builds the pattern that the settings change when no patch supplies one. It is returned by value,
// so each caller gets its own to alter.
MelodyPattern startingMelodyPattern()
{
    MelodyPattern pattern;
    pattern.generate(false);
    return pattern;
}

// Works on its own copy of the base pattern, so the caller's stays as it was. Fields whose setting
// was not given keep the base's values, whether those came from a patch or from the defaults.
MelodyPattern applyMelodySettings(const MelodySettings& m, MelodyPattern p)
{
    // Copies a setting only if it was given. The seed is handled apart because it is an unsigned
    // 32-bit number, and half its range would not fit the int these settings use.
    const auto set = [](int32_t& field, const std::optional<int>& value)
    {
        if (value)
            field = *value;
    };
    if (m.seed)
        p.seed = *m.seed;
    set(p.key, m.key);
    set(p.scale, m.scale);
    set(p.style, m.style);
    set(p.harmony, m.harmony);
    set(p.progression, m.progression);
    set(p.octave, m.octave);
    set(p.length, m.length);
    set(p.range, m.range);
    set(p.density, m.density);
    set(p.accents, m.accents);
    set(p.slides, m.slides);
    set(p.gate, m.gate);
    set(p.swing, m.swing);
    set(p.tempo, m.tempo);
    // Comes after all the copying because generate() works from the pattern's own fields; run
    // earlier, it would build the steps from old values. When only key, harmony, register, gate,
    // swing or tempo were given, the base's steps survive untouched, including ones loaded from a
    // patch.
    if (m.regenerates())
    {
        p.generate(false);
        // The steps past the length keep what a wider scale or range gave them;
        // fold them into this one so the pattern stays valid.
        p.clampDegrees();
    }
    return p;
}

// Works in three stages: a search for --help, one walk over the arguments that reads the values,
// and checks between options that need the final action. The first problem found is thrown, so the
// caller gets either a complete result or a single message.
RenderOptions parseArguments(const std::vector<std::string>& args)
{
    RenderOptions options;
    // --help wins wherever it stands, even beside an unknown option or a bad value, because this
    // search runs before anything else is read. The returned options then hold only defaults and
    // the help action.
    for (const auto& a : args)
    {
        if (a == "--help")
        {
            options.action = RenderOptions::Action::help;
            return options;
        }
    }

    std::vector<std::string> given; // options so far, to find a conflict before its value is read
    // Each remembers the first option of a group that makes sense only with certain actions. They
    // cannot be judged on the spot, since "--loops 2 --export-audio loop.wav" is valid although
    // the action comes second.
    std::optional<std::string> firstMelodySetting, firstExportSetting, firstAudioSetting;
    std::optional<std::string> bpmText;
    for (size_t i = 0; i < args.size(); ++i)
    {
        // A reference into `args`, which does not change during the walk, so it still names this
        // option after `value` has moved `i` on to the argument behind it.
        const auto& option = args[i];
        // Asks both ways, because a conflict may be listed under either option. For "--midi a.mid
        // --melody", --midi has no list but that of --melody names it, so the message is "--melody
        // cannot be combined with --midi".
        for (const auto& earlier : given)
        {
            if (contains(overruledBy(earlier), option))
                throw UsageError(earlier + " cannot be combined with " + option);
            if (contains(overruledBy(option), earlier))
                throw UsageError(option + " cannot be combined with " + earlier);
        }
        // Only options land here, since `value` steps over their arguments. No list names its own
        // option, so repeating one is not a conflict: single values are overwritten by the last,
        // while --param and --cc add to their lists.
        given.push_back(option);
        // A following option means the value was forgotten, not that it is the value.
        const auto value = [&](const char* metavar) -> const std::string&
        {
            // "-o --float" is reported as a missing file name instead of writing a file called
            // "--float". An empty argument does get through, which is why each file or directory
            // option checks for empty text itself.
            if (i + 1 >= args.size() || looksLikeOption(args[i + 1]))
                throw UsageError(option + ": missing value, expected " + option + " " + metavar);
            // Moves `i` forward, so a branch may call this only once per option; a second call
            // would swallow the argument after the value.
            return args[++i];
        };

        if (option == "--midi")
        {
            const auto& path = value("FILE");
            if (path.empty())
                throw UsageError("--midi: empty file name");
            options.midiPath = path;
        }
        else if (option == "--program")
            options.program = parseProgram(value("N|NAME"));
        else if (option == "--param")
            options.parameters.push_back(parseParameter(value("ID=VALUE")));
        else if (option == "--cc")
            options.controllers.push_back(parseController(value("CC=ID"), options.controllers));
        else if (option == "--sr")
            options.sampleRate =
                parseNumber(option, value("HZ"), {minOfflineSampleRate, maxOfflineSampleRate, false, true});
        else if (option == "--block")
            options.blockSize = (int) parseNumber(option, value("N"), {1.0, (double) maxOfflineBlockSize, false, true});
        else if (option == "--bpm")
        {
            // The text is kept as typed for the tempo check after the loop, which quotes it. The
            // range here is the transport's; a factory export allows less, but whether this is one
            // is not known yet.
            bpmText = value("T");
            options.bpm = parseNumber(option, *bpmText, {20.0, 400.0});
        }
        else if (option == "--seconds")
            options.seconds = parseNumber(option, value("S"), {0.0, maxRenderSeconds, true});
        else if (option == "--stopped")
            options.stopped = true;
        else if (option == "-o")
        {
            const auto& path = value("FILE");
            if (path.empty())
                throw UsageError("-o: empty file name");
            options.outputPath = path;
        }
        else if (option == "--list-presets")
            options.action = RenderOptions::Action::listPresets;
        else if (option == "--all-presets")
        {
            const auto& directory = value("DIR");
            if (directory.empty())
                throw UsageError("--all-presets: empty directory name");
            options.action = RenderOptions::Action::allPresets;
            options.presetsDirectory = directory;
        }
        else if (option == "--melody")
            options.melody = true;
        else if (parseMelodySetting(option, value, options.melodySettings))
        {
            // Only the first such option is remembered, because the error message names just one.
            if (!firstMelodySetting)
                firstMelodySetting = option;
        }
        else if (option == "--export-midi")
        {
            const auto& path = value("FILE");
            if (path.empty())
                throw UsageError("--export-midi: empty file name");
            // Both exports share exportPath. The conflict check refuses --export-midi together
            // with --export-audio, so the path always belongs to the action set beside it.
            options.action = RenderOptions::Action::exportMidi;
            options.exportPath = path;
        }
        else if (option == "--export-audio")
        {
            const auto& path = value("FILE");
            if (path.empty())
                throw UsageError("--export-audio: empty file name");
            options.action = RenderOptions::Action::exportAudio;
            options.exportPath = path;
        }
        else if (option == "--loops")
        {
            options.loops = parseWhole(option, value("N"), 1.0, (double) maxLoops);
            if (!firstAudioSetting)
                firstAudioSetting = option;
        }
        else if (option == "--float")
        {
            options.floatSamples = true;
            if (!firstAudioSetting)
                firstAudioSetting = option;
        }
        else if (option == "--patch")
        {
            const auto& path = value("FILE");
            if (path.empty())
                throw UsageError("--patch: empty file name");
            options.patchPath = path;
        }
        else if (option == "--save-patch")
        {
            const auto& path = value("FILE");
            if (path.empty())
                throw UsageError("--save-patch: empty file name");
            options.action = RenderOptions::Action::savePatch;
            options.savePatchPath = path;
        }
        else if (option == "--source")
        {
            // parseName gives the position in this short list, so 0 stands for melody. Swapping
            // the two names would swap the sources.
            options.exportSource = parseName(option, value("melody|factory"), {"melody", "factory"}) == 0
                                       ? RenderOptions::ExportSource::melody
                                       : RenderOptions::ExportSource::factory;
            if (!firstExportSetting)
                firstExportSetting = option;
        }
        else if (option == "--root")
        {
            // The field is optional because 0 is a real MIDI note and cannot double as "not
            // given".
            options.rootNote = parseWhole(option, value("NOTE"), 0.0, 127.0);
            if (!firstExportSetting)
                firstExportSetting = option;
        }
        else if (!option.empty() && option[0] == '-')
            throw UsageError("unknown option " + quoted(option) + " (see --help)");
        else
            throw UsageError("unexpected argument " + quoted(option) + " (see --help)");
    }

    // From here on the action and the source are final, so the rules between options can be judged
    // whatever their order was.
    const auto exportingAudio = options.action == RenderOptions::Action::exportAudio;
    const auto exporting = options.action == RenderOptions::Action::exportMidi || exportingAudio;
    // Used only in the tempo message below, which is reached only while exporting, so the value it
    // has for other actions is never shown.
    const std::string exportOption = exportingAudio ? "--export-audio" : "--export-midi";
    const auto saving = options.action == RenderOptions::Action::savePatch;
    const auto factory = options.exportSource == RenderOptions::ExportSource::factory;
    // The melody settings also give a factory export its default root and tempo.
    if (firstMelodySetting && !options.melody && !exporting && !saving)
        throw UsageError(*firstMelodySetting + ": only with --melody, --export-midi, --export-audio or --save-patch");
    // This also catches "--source factory" without an export, so past this point a factory source
    // implies an export.
    if (firstExportSetting && !exporting)
        throw UsageError(*firstExportSetting + ": only with --export-midi or --export-audio");
    // Stricter than the check above: --loops and --float shape the audio file and mean nothing for
    // a MIDI export, while --source and --root serve both.
    if (firstAudioSetting && !exportingAudio)
        throw UsageError(*firstAudioSetting + ": only with --export-audio");
    // Only the factory source clashes with --melody. With the melody source the switch is
    // accepted, as it asks for what is exported anyway.
    if (exporting && factory && options.melody)
        throw UsageError("--melody cannot be combined with --source factory");
    if (exporting && !factory && options.rootNote)
        throw UsageError("--root: only with --source factory");
    if (exporting && !factory && options.bpm)
        throw UsageError("--bpm: a melody export keeps the pattern's own tempo; set it with --melody-tempo");
    // A factory export takes the tempi a melody's own tempo may have.
    const auto& tempo = melodyField(&MelodyPattern::tempo);
    // Narrows the 20 to 400 accepted earlier, with both limits still allowed. With the 40 to 240
    // given in the help text, "--bpm 300" suits an ordinary render but is refused for a factory
    // export.
    if (exporting && factory && options.bpm && (*options.bpm < tempo.low || *options.bpm > tempo.high))
    {
        // Safe to dereference because the --bpm branch sets the text and the number together, and
        // the condition above requires the number.
        const std::string& shown = *bpmText;
        throw UsageError("--bpm: " + quoted(shown) + " is out of range for " + exportOption + " (" +
                         formatNumber(tempo.low) + " to " + formatNumber(tempo.high) + ")");
    }
    return options;
}

// The text is one raw string, so its line breaks and spacing print exactly as they stand, and a
// closing parenthesis directly followed by a double quote would end it early. Limits, defaults and
// names are written out by hand and do not follow the constants and tables the parsers use, so a
// change there needs one here.
std::string helpText()
{
    return R"(Usage: quorvel-render [options]

Renders Quorvel offline through the plug-in's own processor, driven as a host
drives it, into a stereo 32-bit float WAV file.

Options:
  --midi FILE        standard MIDI file to play; without it a built-in
                     8-bar rolling psytrance bass line plays. At most
                     64 MiB and 4000000 events; a file lasting over an hour
                     is refused unless --seconds sets the length, and then
                     only that much of it plays
  --melody           switch MELODY ON and play the Melody Lab pattern (the
                     settings below) instead of MIDI; not with --midi
  --program N|NAME   factory program by index or exact name (default 0)
  --patch FILE       start from a saved patch instead: its parameters,
                     program number and Melody Lab pattern (the starting
                     pattern for the settings below); not with --program or
                     --all-presets
  --param ID=VALUE   set a parameter after the program or patch, in its own
                     units (cutoff=900) or by choice name (osc2=FM,
                     "arpRate=1/16 T"); repeatable, applied in order
  --cc CC=ID         let MIDI controller CC (0 to 119, any channel) drive
                     parameter ID over its whole range, as MIDI learn does
                     (--cc 74=cutoff); the --midi file's CC events then move
                     it at their sample; repeatable, each controller and
                     parameter once; a mapped CC 1 or 64 only drives its
                     parameter
  --sr HZ            sample rate, 8000 to 384000 (default 48000)
  --block N          host block size, 1 to 8192 (default 512)
  --bpm T            transport tempo, 20 to 400 (default: the MIDI file's
                     first tempo; with --melody the pattern's tempo; else 145)
  --seconds S        total length, up to 3600 (default: the MIDI file's, the
                     demo phrase's or two loops of the pattern's length plus
                     a 2 s tail, within 3600)
  --stopped          render with the transport stopped
  -o FILE            output WAV file (default quorvel-render.wav); an
                     existing file is replaced only by a complete render
  --all-presets DIR  render every factory program, each with a short phrase
                     suited to it, into DIR/"NNN Name.wav" (DIR is created
                     if missing); combines with --sr, --block, --bpm,
                     --stopped and --param (applied after each program), not
                     with --midi, --program, --patch, -o, --seconds, --melody,
                     --export-midi, --export-audio, --save-patch or
                     --list-presets
  --list-presets     print "index<TAB>name<TAB>category" lines and exit
  --help             show this help and exit

Melody Lab pattern (with --melody, --export-midi, --export-audio or
--save-patch; each changes only its own setting of the patch's pattern or
else the default one, generated from seed 1; names ignore case):
  --seed N           generator seed, 1 to 4294967295
  --key NAME         C, C#, D, D#, E, F, F#, G, G#, A, A#, B (or Db, Eb, ...)
  --scale NAME       Natural minor, Major / Ionian, Dorian, Phrygian, Lydian,
                     Mixolydian, Locrian, Harmonic minor, Melodic minor,
                     Phrygian dominant, Minor pentatonic, Whole tone
  --style NAME       Acid 303, Goa walk, Forest random, Rising spiral
  --harmony NAME     Mono acid, Octaves, Scale thirds, Scale fifths,
                     Diatonic triads, Diatonic sevenths, Sus 2, Sus 4
  --progression NAME Root pedal, "i - VI - III - VII", "i - iv - v - i",
                     "i - VII - VI - VII", "i - II - v - i"
  --register NAME|N  Low / C2, Mid / C3, High / C4 (or Low, Mid, High, 0 to 2)
  --length STEPS     16, 32 or 64 sixteenths
  --range OCTAVES    1 to 3
  --density PERCENT  10 to 100, the share of steps that play
  --accents PERCENT  0 to 100
  --slides PERCENT   0 to 100
  --gate PERCENT     10 to 95
  --swing PERCENT    0 to 60
  --melody-tempo T   the pattern's own tempo, 40 to 240; --bpm stays the
                     transport's
  --seed, --scale, --style, --progression, --length, --range, --density,
  --accents and --slides generate the steps afresh; the others keep them.

MIDI export (writes a MIDI file instead of audio):
  --export-midi FILE format 0 standard MIDI file, 960 ticks per quarter; an
                     existing file is replaced only by a complete one; not
                     with -o, --midi, --seconds, --save-patch or
                     --list-presets
  --source melody|factory
                     melody (default): the pattern, through the arpeggiator
                     when --program/--patch/--param turn it on, at
                     --melody-tempo;
                     factory: the program's factory sequencer, or its
                     arpeggiator alone, on one root note at --bpm (40 to 240,
                     default the pattern's tempo)
  --root NOTE        the factory export's MIDI note, 0 to 127 (default the
                     pattern's key in its register: 36 + 12 x register + key)

Loop audio export (the loop as audio instead of MIDI):
  --export-audio FILE
                     the notes --export-midi would write (the same --source,
                     --root and --bpm), played by the sound set up with
                     --program or --patch and --param, its own sequencer,
                     arp and melody off, into a stereo 24-bit WAV at --sr and
                     --block: the loops, then the tail until the sound has
                     stayed below -90 dBFS for 100 ms (at most 8 s); an
                     existing file is replaced only by a complete one; not
                     with -o, --midi, --seconds, --stopped, --export-midi,
                     --save-patch or --list-presets
  --loops N          the loop played N times, 1 to 16 (default 1)
  --float            32-bit float samples instead of 24-bit integers

Patch files (instead of audio):
  --save-patch FILE  write the sound and pattern set up by --program or
                     --patch, --param and the pattern settings as a patch
                     file, the name as given; an existing file is replaced
                     only by a complete one; not with -o, --midi, --seconds,
                     --melody (a patch never keeps MELODY ON), --all-presets,
                     --export-midi, --export-audio or --list-presets

MIDI events are placed by beats at the transport tempo, so they stay on the
arpeggiator's grid; SMPTE-timed files are placed by their time in seconds.

Exit status: 0 done; 1 a file could not be read or written, a --patch
is missing, empty, over 1048576 bytes or not a Quorvel patch, or a --midi
file is damaged, too large or over an hour long; 2 the command line is
wrong or asks for the impossible (a factory export of a program without
sequencer or arp); 130 interrupted. Nothing is written unless the
render completes; with --all-presets, the files finished before a failure
stay.
)";
}

} // namespace quorvel::render
