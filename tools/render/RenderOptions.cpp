#include "RenderOptions.h"

#include "library/FactoryLibrary.h"
#include "processor/ParameterCatalogue.h"

#include <charconv>
#include <cmath>
#include <locale>
#include <sstream>
#include <system_error>

namespace quorvel::render
{
namespace
{
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

std::string formatNumber(double x)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << x;
    return out.str();
}

struct Range
{
    double low;
    double high;
    bool lowExclusive = false;
    bool wholeNumber = false;
};

// from_chars is locale-free and takes no whitespace, so "12x", " 12" and "0x10"
// fail here; it does accept "nan" and "inf", which are refused explicitly.
double parseNumber(const std::string& what, const std::string& text, const Range& range)
{
    double value = 0.0;
    const auto* first = text.data();
    const auto* last = first + text.size();
    const auto [end, error] = std::from_chars(first, last, value);
    const bool outOfRange = error == std::errc::result_out_of_range && end == last;
    if (!outOfRange && (error != std::errc() || end != last || !std::isfinite(value)))
        throw UsageError(what + ": " + quoted(text) + " is not a number");
    if (!outOfRange && range.wholeNumber && value != std::floor(value))
        throw UsageError(what + ": " + quoted(text) + " is not a whole number");
    const bool belowLow = range.lowExclusive ? value <= range.low : value < range.low;
    if (outOfRange || belowLow || value > range.high)
    {
        const auto bounds = range.lowExclusive
                                ? "more than " + formatNumber(range.low) + ", up to " + formatNumber(range.high)
                                : formatNumber(range.low) + " to " + formatNumber(range.high);
        throw UsageError(what + ": " + quoted(text) + " is out of range (" + bounds + ")");
    }
    return value;
}

bool isWholeNumberText(const std::string& text)
{
    long long ignored = 0;
    const auto* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(text.data(), last, ignored);
    return !text.empty() && end == last && error != std::errc::invalid_argument;
}

std::string didYouMean(const juce::String& given, const juce::StringArray& candidates)
{
    for (const auto& c : candidates)
        if (c.equalsIgnoreCase(given))
            return "; did you mean " + quoted(c.toStdString()) + "?";
    return {};
}

int parseProgram(const std::string& text)
{
    const auto& presets = FactoryLibrary::presets();
    const auto count = (double) presets.size();
    if (isWholeNumberText(text))
        return (int) parseNumber("--program", text, {0.0, count - 1.0, false, true});

    juce::StringArray names;
    for (size_t i = 0; i < presets.size(); ++i)
    {
        if (presets[i].name.toStdString() == text)
            return (int) i;
        names.add(presets[i].name);
    }
    const auto hint = didYouMean(text, names);
    throw UsageError("--program: no preset named " + quoted(text) + (hint.empty() ? " (see --list-presets)" : hint));
}

ParameterSetting parseParameter(const std::string& text)
{
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        throw UsageError("--param: " + quoted(text) + " is not ID=VALUE");

    const auto id = text.substr(0, equals);
    const auto valueText = text.substr(equals + 1);
    const auto index = parameterIndex(id);
    if (index < 0)
    {
        juce::StringArray ids;
        for (const auto& row : parameterCatalogue)
            ids.add(row.id);
        throw UsageError("--param: unknown parameter " + quoted(id) + didYouMean(id, ids));
    }

    const auto& row = parameterCatalogue[(size_t) index];
    const auto what = "--param " + id;
    if (!row.isChoice())
        return {index, (float) parseNumber(what, valueText, {row.min, row.max})};

    // A choice is stored as its index, so the index is its value in its own units too.
    const auto choices = juce::StringArray::fromTokens(row.choices, "|", "");
    const auto byName = choices.indexOf(juce::String(valueText));
    if (byName >= 0)
        return {index, (float) byName};
    if (isWholeNumberText(valueText))
        return {index, (float) parseNumber(what, valueText, {row.min, row.max, false, true})};
    throw UsageError(what + ": " + quoted(valueText) + " is not one of " + choices.joinIntoString(", ").toStdString() +
                     didYouMean(valueText, choices));
}

bool looksLikeOption(const std::string& s) { return s == "-o" || (s.size() > 2 && s.compare(0, 2, "--") == 0); }

// Each preset brings its own phrase, length, program and file name.
bool conflictsWithAllPresets(const std::string& option)
{
    for (const auto* o : {"--midi", "--program", "-o", "--seconds", "--list-presets"})
        if (option == o)
            return true;
    return false;
}
} // namespace

RenderOptions parseArguments(const std::vector<std::string>& args)
{
    RenderOptions options;
    for (const auto& a : args)
    {
        if (a == "--help")
        {
            options.action = RenderOptions::Action::help;
            return options;
        }
    }

    std::optional<std::string> conflicting; // the first option given that --all-presets overrules
    bool allPresets = false;
    for (size_t i = 0; i < args.size(); ++i)
    {
        const auto& option = args[i];
        if (conflictsWithAllPresets(option))
        {
            if (allPresets)
                throw UsageError("--all-presets cannot be combined with " + option);
            if (!conflicting)
                conflicting = option;
        }
        // A following option means the value was forgotten, not that it is the value.
        const auto value = [&](const char* metavar) -> const std::string&
        {
            if (i + 1 >= args.size() || looksLikeOption(args[i + 1]))
                throw UsageError(option + ": missing value, expected " + option + " " + metavar);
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
        else if (option == "--sr")
            options.sampleRate = parseNumber(option, value("HZ"), {8000.0, 384000.0, false, true});
        else if (option == "--block")
            options.blockSize = (int) parseNumber(option, value("N"), {1.0, 8192.0, false, true});
        else if (option == "--bpm")
            options.bpm = parseNumber(option, value("T"), {20.0, 400.0});
        else if (option == "--seconds")
            options.seconds = parseNumber(option, value("S"), {0.0, 3600.0, true});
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
            if (conflicting)
                throw UsageError("--all-presets cannot be combined with " + *conflicting);
            const auto& directory = value("DIR");
            if (directory.empty())
                throw UsageError("--all-presets: empty directory name");
            allPresets = true;
            options.action = RenderOptions::Action::allPresets;
            options.presetsDirectory = directory;
        }
        else if (!option.empty() && option[0] == '-')
            throw UsageError("unknown option " + quoted(option) + " (see --help)");
        else
            throw UsageError("unexpected argument " + quoted(option) + " (see --help)");
    }
    return options;
}

std::string helpText()
{
    return R"(Usage: quorvel-render [options]

Renders Quorvel offline through the plug-in's own processor, driven as a host
drives it, into a stereo 32-bit float WAV file.

Options:
  --midi FILE        standard MIDI file to play; without it a built-in
                     8-bar rolling psytrance bass line plays
  --program N|NAME   factory program by index or exact name (default 0)
  --param ID=VALUE   set a parameter after the program, in its own units
                     (cutoff=900) or by choice name (osc2=FM,
                     "arpRate=1/16 T"); repeatable, applied in order
  --sr HZ            sample rate, 8000 to 384000 (default 48000)
  --block N          host block size, 1 to 8192 (default 512)
  --bpm T            transport tempo, 20 to 400 (default: the MIDI file's
                     first tempo, else 145)
  --seconds S        total length, up to 3600 (default: the MIDI file's or
                     the demo phrase's length plus a 2 s tail)
  --stopped          render with the transport stopped
  -o FILE            output WAV file (default quorvel-render.wav); an
                     existing file is replaced only by a complete render
  --all-presets DIR  render every factory program, each with a short phrase
                     suited to it, into DIR/"NNN Name.wav" (DIR is created
                     if missing); combines with --sr, --block, --bpm,
                     --stopped and --param (applied after each program), not
                     with --midi, --program, -o, --seconds or --list-presets
  --list-presets     print "index<TAB>name<TAB>category" lines and exit
  --help             show this help and exit

MIDI events are placed by beats at the transport tempo, so they stay on the
arpeggiator's grid; SMPTE-timed files are placed by their time in seconds.

Exit status: 0 done; 1 a file could not be read or written; 2 the command
line is wrong; 130 interrupted. Nothing is written unless the render completes;
with --all-presets, the files finished before a failure stay.
)";
}

} // namespace quorvel::render
