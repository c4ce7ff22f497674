// quorvel-render: plays MIDI (or a demo phrase, or the Melody Lab pattern)
// through the plug-in's own processor offline and writes a WAV file, or
// exports the melody or factory sequence as MIDI or as audio, or saves a patch
// file.
// Run with --help for the options.

#include "PresetPhrase.h"
#include "RenderJob.h"
#include "RenderOptions.h"

#include "io/MessageText.h"
#include "library/FactoryLibrary.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <locale>
#include <sstream>

#if JUCE_WINDOWS
#include <io.h>
#else
#include <unistd.h>
#endif

namespace
{
using namespace quorvel;
using namespace quorvel::render;

// Written by the signal handler and polled by the render through the shouldStop callbacks. A
// volatile sig_atomic_t is a type a handler may portably write. It is never set back, so one
// signal also stops whatever would have come next.
volatile std::sig_atomic_t stopRequested = 0;

// Does no more than raise the flag, since printing or throwing is not allowed in a signal handler.
// The work notices the flag at its next poll and stops by an exception, so destructors run as
// usual.
extern "C" void onStopSignal(int) { stopRequested = 1; }

// Asks about stderr because the bar is drawn there: redirecting stdout to a file keeps the bar,
// and redirecting stderr drops it.
bool stderrIsTerminal()
{
#if JUCE_WINDOWS
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

// Whatever a message quotes, it stays one line.
std::string shownPath(const std::string& path)
{
    return quotedText(juce::String::fromUTF8(path.c_str()), wholeText).toStdString();
}

void printError(const std::string& message)
{
    // The program name is added here, once for all messages, because the thrown texts do not carry
    // it.
    std::cerr << "quorvel-render: " << printableText(juce::String::fromUTF8(message.c_str()), wholeText) << std::endl;
}

// Redrawn only when the shown percentage changes; short renders are done
// before a bar would be readable, so they get none.
class ProgressBar
{
  public:
    // The limit is on the length of the audio, not on the time the render takes. At 48000 Hz,
    // 240000 samples are exactly 5 s and get no bar; one sample more does.
    ProgressBar(int64_t totalSamples, double sampleRate)
        : enabled(stderrIsTerminal() && (double) totalSamples / sampleRate > 5.0), rate(sampleRate)
    {
    }

    void update(int64_t done, int64_t total)
    {
        if (!enabled)
            return;
        // Multiplying before dividing keeps the percentage, as 1 * 100 / 3 gives 33 where 1 / 3
        // would give 0. A total of zero cannot reach the division as long as it is the total given
        // to the constructor, since such a bar is not enabled.
        const auto percent = (int) (done * 100 / total);
        if (percent == shownPercent)
            return;
        shownPercent = percent;
        constexpr int width = 30;
        // Rounds down, so 50% fills 15 of the 30 places, 99% fills 29, and the bar is full only at
        // 100%.
        const auto filled = percent * width / 100;
        std::ostringstream line;
        line.imbue(std::locale::classic());
        line << "\r[" << std::string((size_t) filled, '#') << std::string((size_t) (width - filled), '.') << "] "
             << std::setw(3) << percent << "%  " << std::fixed << std::setprecision(1) << (double) done / rate << " / "
             << (double) total / rate << " s";
        std::cerr << line.str() << std::flush;
    }

    void clear()
    {
        // Sixty spaces cover the longest line: at 3600.0 s the text is 56 characters wide. A wider
        // bar or longer text needs a larger number here.
        if (enabled && shownPercent >= 0)
            std::cerr << "\r" << std::string(60, ' ') << "\r" << std::flush;
        // Back to -1, so a second clear() prints nothing and a later update() draws again even at
        // the same percentage.
        shownPercent = -1;
    }

  private:
    bool enabled;
    double rate;
    int shownPercent = -1;
};

// Full scale is 1.0, so a peak of 1.0 reads 0.0 dBFS and 0.5 reads -6.0 dBFS. Silence is written
// out by hand, since the logarithm of zero has no finite value.
std::string decibels(float peak)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    if (peak > 0.0f)
        out << std::fixed << std::setprecision(1) << 20.0 * std::log10((double) peak) << " dBFS";
    else
        out << "-inf dBFS";
    return out.str();
}

std::string summary(const std::string& what, const RenderOptions& options, const RenderResult& result)
{
    const auto seconds = (double) result.samples / options.sampleRate;
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // The precision stays set on the stream until changed, so it is set anew before each number.
    // The render time is held at a millionth of a second or more to avoid dividing by zero; 10 s
    // of audio made in 0.5 s reads "20.0x real time".
    out << "Wrote " << what << ": " << std::fixed << std::setprecision(2) << seconds << " s at " << std::setprecision(0)
        << options.sampleRate << " Hz, peak " << decibels(result.peak) << ", " << std::setprecision(1)
        << seconds / std::max(result.wallSeconds, 1e-6) << "x real time";
    return out.str();
}

// "Wrote loop.wav: melody, 32 steps, 145 BPM, 2 loops; 5.80 s (2 x 1.66 s and
// a 2.48 s tail) at 48000 Hz, 24-bit, peak -6.1 dBFS"
std::string exportAudioSummary(const RenderOptions& options, const ExportAudioResult& result)
{
    // Turns sample counts into seconds at the output rate. The tail is whatever the file holds
    // beyond musicSamples.
    const auto seconds = [&](int64_t samples) { return (double) samples / options.sampleRate; };
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "Wrote " << options.exportPath << ": " << result.description << "; " << std::fixed << std::setprecision(2)
        << seconds(result.totalSamples) << " s (" << options.loops << " x " << seconds(result.loopSamples)
        << " s and a " << seconds(result.totalSamples - result.musicSamples) << " s tail) at " << std::setprecision(0)
        << options.sampleRate << " Hz, " << (options.floatSamples ? "32-bit float" : "24-bit") << ", peak "
        << decibels(result.peak);
    return out.str();
}

// One file per factory program, each written whole before the next starts, so
// a failure or Ctrl-C part way leaves the finished ones in place.
int renderAllPresets(const RenderOptions& options, const RenderCallbacks& callbacks)
{
    const auto& shownDirectory = options.presetsDirectory;
    // A relative path is taken from the current directory, and an absolute one is used as it is.
    const auto directory =
        juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(shownDirectory.c_str()));
    // Checked before creating, so that a file in the way gets a message of its own. A directory
    // that already exists is no failure for createDirectory().
    if (directory.existsAsFile())
        throw FileError("--all-presets: " + shownPath(shownDirectory) + " is a file, not a directory");
    if (const auto made = directory.createDirectory(); made.failed())
        throw FileError("--all-presets: cannot create " + shownPath(shownDirectory) + ": " +
                        made.getErrorMessage().toStdString());

    const auto separator = juce::String(juce::File::getSeparatorString()).toStdString();
    // "out" and "out/" both lead to "out/NNN Name.wav" where the separator is a slash. The path
    // stays as the user typed it, so messages show it in that form.
    const auto prefix = juce::String(shownDirectory).endsWith(separator) ? shownDirectory : shownDirectory + separator;

    const auto& presets = FactoryLibrary::presets();
    RenderResult all;
    for (size_t i = 0; i < presets.size(); ++i)
    {
        const auto name = presetFileName(i, presets[i].name);
        // A fresh copy for each program, so --param, --sr and the rest apply to all of them while
        // only the program and the file name change. parseArguments has refused --program and -o
        // here, so nothing the user asked for is overwritten.
        auto each = options;
        each.program = (int) i;
        each.outputPath = prefix + name;
        const auto input = presetInput(presets[i], options.bpm, options.sampleRate);
        RenderResult result;
        try
        {
            result = renderToWav(each, input, callbacks);
        }
        catch (const Interrupted&)
        {
            // Programs 0 to i - 1 are finished at this point, so `i` is also their number. The
            // exception is thrown again with that count added; other errors pass through
            // unchanged.
            throw Interrupted("interrupted after " + std::to_string(i) + " of " + std::to_string(presets.size()) +
                              " presets; " + shownPath(each.outputPath) + " left unchanged");
        }
        std::cout << name << "  peak " << decibels(result.peak) << std::endl;
        // Lengths and render times add up while the peak is the highest of all, so the closing
        // line gives the speed of the whole run and its loudest file.
        all.samples += result.samples;
        all.peak = std::max(all.peak, result.peak);
        all.wallSeconds += result.wallSeconds;
    }
    std::cout << summary(std::to_string(presets.size()) + " presets to " + shownDirectory, options, all) << std::endl;
    return 0;
}

// The first column is the index that --program accepts. Lines end in a plain newline and the
// stream is flushed once at the end.
int listPresets()
{
    const auto& presets = FactoryLibrary::presets();
    for (size_t i = 0; i < presets.size(); ++i)
        std::cout << i << '\t' << presets[i].name << '\t' << presets[i].category << '\n';
    std::cout << std::flush;
    return 0;
}

// Picks the one action to carry out. It returns 0 or throws, and main turns the exception into an
// exit code. Arguments are parsed in full first, so a usage error shows up before any file is
// touched.
int run(const std::vector<std::string>& args)
{
    const auto options = parseArguments(args);
    if (options.action == RenderOptions::Action::help)
    {
        std::cout << helpText() << std::flush;
        return 0;
    }
    if (options.action == RenderOptions::Action::listPresets)
        return listPresets();

    if (options.action == RenderOptions::Action::exportMidi)
    {
        const auto result = exportMidi(options);
        std::cout << "Wrote " << options.exportPath << ": " << result.description << ", " << result.notes << " notes"
                  << std::endl;
        return 0;
    }

    if (options.action == RenderOptions::Action::savePatch)
    {
        const auto result = savePatch(options);
        std::cout << "Wrote " << options.savePatchPath << ": patch of \"" << result.programName << "\" (program "
                  << result.program << "), " << result.bytes << " bytes" << std::endl;
        return 0;
    }

    // Installed only now, so a signal during the MIDI export or patch saving above keeps its
    // default effect. From here on a signal only raises the flag, and whatever runs has to be
    // given a way to poll it.
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
    if (options.action == RenderOptions::Action::exportAudio)
    {
        const auto result = exportAudio(options, [] { return stopRequested != 0; });
        std::cout << exportAudioSummary(options, result) << std::endl;
        return 0;
    }
    if (options.action == RenderOptions::Action::allPresets)
    {
        RenderCallbacks callbacks;
        callbacks.shouldStop = [] { return stopRequested != 0; };
        return renderAllPresets(options, callbacks);
    }

    // Read first so that a bad patch is reported before any file is opened.
    const auto pattern = melodyPatternFor(options);
    // The order of the tests does not matter for --melody and --midi, as parseArguments refuses
    // the pair. With neither, the built-in phrase plays. The MIDI reader also gets --seconds,
    // which decides whether a file of over an hour is accepted.
    const auto input = options.melody     ? melodyInput(pattern, options.bpm)
                       : options.midiPath ? loadMidiInput(*options.midiPath, options.bpm, options.sampleRate,
                                                          options.seconds, [] { return stopRequested != 0; })
                                          : demoInput(options.bpm, options.sampleRate);
    // Printed before the bar exists, so these lines cannot land in the middle of it.
    for (const auto& note : input.notes)
        printError("note: " + note);

    ProgressBar bar(totalSamplesFor(options, input), options.sampleRate);
    RenderCallbacks callbacks;
    // The callback holds a reference to the bar, so the bar has to outlive the render call that
    // uses it.
    callbacks.progress = [&bar](int64_t done, int64_t total) { bar.update(done, total); };
    callbacks.shouldStop = [] { return stopRequested != 0; };

    try
    {
        const auto result = renderToWav(options, input, callbacks);
        // The bar leaves the cursor on its own line, so it is wiped before the summary is printed.
        bar.clear();
        std::cout << summary(options.outputPath, options, result) << std::endl;
        return 0;
    }
    catch (...)
    {
        // Catches everything only to wipe the bar, then throws the same exception on, so that main
        // prints its message on an empty line.
        bar.clear();
        throw;
    }
}
} // namespace

int main(int argc, char* argv[])
{
#if !JUCE_WINDOWS
    // Past a file-size limit a write should fail and be reported, not kill us.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    // Leaves out the program name, so index 0 is the first real argument.
    std::vector<std::string> args(argv + 1, argv + argc);
    try
    {
        return run(args);
    }
    catch (const UsageError& e)
    {
        printError(e.what());
        return exitUsage;
    }
    catch (const FileError& e)
    {
        printError(e.what());
        return exitFile;
    }
    catch (const Interrupted& e)
    {
        // 130 is the shell's customary code for a program ended by Ctrl-C, 128 plus signal number
        // 2. SIGTERM raises the same flag and so ends with the same code.
        printError(e.what());
        return exitInterrupted;
    }
}
