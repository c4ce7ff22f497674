// Runs the built quorvel-render binary the way a user would and checks what
// it leaves on disk and says on stdout and stderr.

#include "MidiBytes.h"
#include "PresetPhrase.h"
#include "RenderOptions.h"

#include "library/FactoryLibrary.h"
#include "processor/MidiFileInput.h"
#include "processor/QuorvelProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>

#if !defined(_WIN32)
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
// Passed to posix_spawn in spawn() so that the child runs with this process's environment. POSIX
// defines the variable but leaves its declaration to the program.
extern char** environ;
#endif

namespace
{
using Args = std::vector<std::string>;
using namespace quorvel::test;

// What one finished run left behind: its exit code and the full text of both output streams. run()
// and runWithFileSizeLimit() fill it after the process has ended; a run started with spawn() is
// checked through waitpid and errLogText() instead.
struct CliResult
{
    // Stays -1 on POSIX when the process was ended by a signal. No exit status there can be
    // negative, so a crash cannot pass for one of the codes the tests expect.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Makes one word of a shell command out of any argument, spaces and line breaks included. Inside
// POSIX single quotes nothing is special except the quote itself, so that one is written by
// closing the quotes, adding an escaped quote and opening them again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& s)
{
#if defined(_WIN32)
    return "\"" + s + "\""; // no argument here holds a double quote
#else
    std::string quoted = "'";
    for (const auto c : s)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
#endif
}

// Splits captured output so that tests can demand an exact number of lines. The final line break
// adds no element: "a\n" gives one line and empty text gives none, but "a\n\n" gives two, so a
// stray blank line still breaks a check for one line.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Appends b to a copy of a, so shared lists such as savedFrom stay unchanged. Order matters to the
// callers: where an option is repeated the renderer lets the last one win, so b can override a.
Args joined(Args a, const Args& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A decoded WAV file with its format facts. peak() and firstAudibleSample() read channels 0 and 1
// without checking, so they need a file with at least two channels; rms() looks at channel 0
// alone.
struct Wav
{
    unsigned channels = 0;
    unsigned bitsPerSample = 0;
    bool isFloat = false;
    double sampleRate = 0.0;
    juce::AudioBuffer<float> audio;

    int length() const { return audio.getNumSamples(); }
    float peak() const { return std::max(audio.getMagnitude(0, 0, length()), audio.getMagnitude(1, 0, length())); }

    // Index of the first frame in which either channel rises above the threshold; the default of
    // 1e-5 is -100 dBFS. A silent file gives -1, which fails a comparison against a note's onset
    // just as sound that comes too early does.
    int firstAudibleSample(float threshold = 1.0e-5f) const
    {
        for (int i = 0; i < length(); ++i)
            if (std::abs(audio.getSample(0, i)) > threshold || std::abs(audio.getSample(1, i)) > threshold)
                return i;
        return -1;
    }

    // Level of the left channel over a time window. Both ends are clamped to the file, so a window
    // that runs past the end shrinks, and one that is empty gives 0.0. At 16000 Hz the window from
    // 0.5 to 1 s covers samples 8000 up to, but not including, 16000.
    double rms(double fromSeconds, double toSeconds) const
    {
        const auto from = juce::jlimit(0, length(), (int) (fromSeconds * sampleRate));
        const auto to = juce::jlimit(from, length(), (int) (toSeconds * sampleRate));
        return to > from ? audio.getRMSLevel(0, from, to - from) : 0.0;
    }
};

// Decodes a whole file into memory, or gives nothing when the WAV format does not recognise it.
// Callers assert on the result before they dereference it.
std::optional<Wav> readWav(const juce::File& file)
{
    juce::WavAudioFormat format;
    // The stream is released into the format's care: the reader owns it from here, and the final
    // true has it deleted if no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr)
        return std::nullopt;
    Wav wav;
    wav.channels = reader->numChannels;
    wav.bitsPerSample = reader->bitsPerSample;
    wav.isFloat = reader->usesFloatingPointData;
    wav.sampleRate = reader->sampleRate;
    // The buffer must have its size before the read, which fills what is there and does not grow
    // it. The two true flags in the read ask for both the left and the right channel.
    wav.audio.setSize((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read(&wav.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return wav;
}

// How the one-note test file expresses time. The tick positions mean nothing by themselves; the
// header's time format and an optional tempo event turn them into seconds.
enum class Timing
{
    beatsAt120, // 480 ticks per quarter with a tempo event
    // The same ticks as beatsAt120 with the tempo event left out, so the renderer has to supply a
    // tempo. The timing test expects 145 BPM.
    beatsNoTempo,
    smpte, // 25 fps x 40 subframes: 1000 ticks a second
};

// One A2 from beat 2 to beat 3, or from 1 s to 1.5 s in the SMPTE file.
void writeOneNoteMidi(const juce::File& file, Timing timing)
{
    juce::MidiMessageSequence track;
    // 500000 microseconds per quarter note is 120 BPM. At tick 0 it governs the whole track.
    if (timing == Timing::beatsAt120)
        track.addEvent(juce::MidiMessage::tempoMetaEvent(500000), 0.0);
    const auto smpte = timing == Timing::smpte;
    // In beats, tick 960 at 480 a quarter is beat 2, which is 1 s at 120 BPM. In SMPTE time there
    // are 25 x 40 = 1000 ticks a second, so tick 1000 is 1 s whatever the tempo. Note 45 is A2.
    track.addEvent(juce::MidiMessage::noteOn(1, 45, (juce::uint8) 110), smpte ? 1000.0 : 960.0);
    track.addEvent(juce::MidiMessage::noteOff(1, 45), smpte ? 1500.0 : 1440.0);
    track.updateMatchedPairs();

    juce::MidiFile midi;
    // Only the header differs here; the track keeps its raw tick numbers either way.
    if (smpte)
        midi.setSmpteTimeFormat(25, 40);
    else
        midi.setTicksPerQuarterNote(480);
    midi.addTrack(track);
    // JUCE opens an existing file for appending, so the path given must be new or the MIDI data
    // would land behind the old contents. The asserts below leave only this helper; the calling
    // test carries on with a recorded failure.
    juce::FileOutputStream out(file);
    ASSERT_TRUE(out.openedOk());
    ASSERT_TRUE(midi.writeTo(out));
}

// The binary and its arguments as exec wants them.
struct ArgvOf
{
    // Owns the characters that argv points into. The object therefore has to outlive the exec or
    // spawn call, and a copy of it would still point into the strings of the original.
    std::vector<std::string> words;
    std::vector<char*> argv;

    // Puts the binary's path first, as argv[0], and the test's arguments after it.
    explicit ArgvOf(const Args& args) : words{QUORVEL_RENDER_BINARY}
    {
        // Every word must be in place before a pointer is taken: a later insertion could
        // reallocate the vector and leave the pointers dangling.
        words.insert(words.end(), args.begin(), args.end());
        for (auto& w : words)
            argv.push_back(w.data());
        // The exec family finds the end of the list by this null pointer.
        argv.push_back(nullptr);
    }
};

// Gives each case a scratch tree of its own and the means to run the binary in it. Outputs go to
// work/, prepared files to inputs/ and captured streams to logs/. run() goes through a shell and
// waits, spawn() returns at once for tests that signal or time the process. Both write the same
// two log files, so one child runs at a time and its logs are read before the next starts. Most
// tests list the files first, run, then compare the listing and the old target.
class RenderCli : public ::testing::Test
{
  protected:
    juce::File root, work, inputs, logs;

    // Runs before each case. The asserts matter: when a directory cannot be made, googletest skips
    // the test body, so nothing runs against a half-built tree.
    void SetUp() override
    {
        // ctest runs the cases as parallel processes: a random name keeps them apart.
        root = juce::File::getSpecialLocation(juce::File::tempDirectory)
                   .getNonexistentChildFile(
                       "quorvel-render-test-" + juce::String::toHexString(juce::Random().nextInt64()), "", false);
        work = root.getChildFile("work");
        inputs = root.getChildFile("inputs");
        // Kept apart from work/ and inputs/ because filesOnDisk() walks those two only. The logs
        // that each run creates would otherwise look like files the renderer left behind.
        logs = root.getChildFile("logs");
        for (const auto& d : {work, inputs, logs})
            ASSERT_TRUE(d.createDirectory());
    }

    // Removes the tree with whatever the case wrote. This needs write permission in the folders,
    // which is why a test that takes it away gives it back straight after the run.
    void TearDown() override { root.deleteRecursively(); }

    std::string path(const juce::File& f) const { return f.getFullPathName().toStdString(); }

    // Runs the binary through the shell with both streams redirected to the log files and waits
    // for it. It judges nothing itself: the caller checks the exit code. The redirections
    // truncate, so the result holds this run's text alone.
    CliResult run(const Args& args) const
    {
        const auto outLog = logs.getChildFile("stdout.txt");
        const auto errLog = logs.getChildFile("stderr.txt");
        std::string command = shellQuote(QUORVEL_RENDER_BINARY);
        // Each argument is quoted separately, so one with a space, a line break or an empty value
        // still arrives as a single argument.
        for (const auto& a : args)
            command += " " + shellQuote(a);
        command += " >" + shellQuote(path(outLog)) + " 2>" + shellQuote(path(errLog));
#if defined(_WIN32)
        command = "\"" + command + "\""; // cmd.exe strips one outer pair
#endif
        // Blocks with no time limit. Tests of something that might hang, or that must be
        // interrupted, use spawn() instead.
        const auto status = std::system(command.c_str());
        CliResult result;
#if defined(_WIN32)
        result.exitCode = status;
#else
        // On POSIX, std::system returns a packed wait status rather than the code itself; on Linux
        // an exit code of 2 comes back as 512. It has to be unpacked, and an end by signal becomes
        // -1.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
        result.out = outLog.loadFileAsString().toStdString();
        result.err = errLog.loadFileAsString().toStdString();
        return result;
    }

#if !defined(_WIN32)
    // Starts the binary without waiting, its output going to logs/.
    pid_t spawn(const Args& args) const
    {
        // Held in a local so that the strings behind argv live until posix_spawn has returned.
        ArgvOf command(args);
        auto& argv = command.argv;
        const auto outLog = path(logs.getChildFile("stdout.txt"));
        const auto errLog = path(logs.getChildFile("stderr.txt"));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Carried out in the child before the binary starts: descriptor 1 and then 2 are opened on
        // the log files. O_TRUNC drops the text of an earlier run in the same case, so the logs
        // show this process only.
        posix_spawn_file_actions_addopen(&actions, 1, outLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        // Starts argv[0] by its path, without a search through PATH. The call reports failure
        // through its return value, not through errno, which is why 0 is what counts as success.
        const auto spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(0, spawned);
        // Callers must assert that the result is above 0 before they signal it: kill() with a pid
        // of -1 addresses every process the user may signal.
        return spawned == 0 ? pid : -1;
    }

    // A render is under way once its temporary file sits next to the target
    // (given up after about ten seconds).
    bool temporaryFileAppears() const
    {
        // Each round sleeps for at least 1 ms, so 10000 rounds take about ten seconds or somewhat
        // longer.
        for (int i = 0; i < 10000; ++i)
        {
            // Works by counting: the test must have placed exactly one file in work/ beforehand,
            // its earlier target. A second file can then only come from the renderer.
            if (work.getNumberOfChildFiles(juce::File::findFiles) > 1)
                return true;
            juce::Thread::sleep(1);
        }
        // Also the result when the process ended before the file was seen, so callers report it
        // only after they have stopped and reaped the child.
        return false;
    }

    // The wait status, or nothing if it was still running after `seconds`
    // (it is killed then, so a hang fails the test instead of stalling it).
    static std::optional<int> waitWithin(pid_t pid, double seconds)
    {
        // Measured on the clock, not in rounds, so slow polling does not stretch the limit.
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
        for (;;)
        {
            int status = 0;
            // With WNOHANG the call returns at once: 0 while the child runs, its pid once it has
            // ended and been reaped, or -1 on an error such as a child that was already reaped.
            const auto done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid)
                return status;
            if (done < 0)
                return std::nullopt;
            // Checked after the poll, so a process that has just finished still counts as
            // finished. SIGKILL cannot be caught, so the blocking wait that follows ends soon and
            // leaves no zombie.
            if (juce::Time::getMillisecondCounterHiRes() > deadline)
            {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                return std::nullopt;
            }
            juce::Thread::sleep(5);
        }
    }

    // The stderr text of a process started with spawn(). It is complete only once that process has
    // been reaped.
    std::string errLogText() const { return logs.getChildFile("stderr.txt").loadFileAsString().toStdString(); }
#endif

    // Puts a prepared file in inputs/ and returns it. The check is an EXPECT because an ASSERT
    // returns without a value, which a function with a result cannot do; a failed write still
    // fails the test.
    juce::File writeInput(const char* name, const Bytes& bytes) const
    {
        const auto file = inputs.getChildFile(name);
        EXPECT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
        return file;
    }

    // Everything under work/ and inputs/, as relative paths.
    std::set<std::string> filesOnDisk() const
    {
        // Compares by name only. A file that was overwritten in place looks the same here, so
        // tests check the earlier target's contents as well. Links are listed but not followed.
        std::set<std::string> names;
        for (const auto& d : {work, inputs})
            for (const auto& f :
                 d.findChildFiles(juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
                names.insert(f.getRelativePathFrom(root).toStdString());
        return names;
    }

#if !defined(_WIN32)
    // A write that cannot complete: a disk that fills part way (a file-size
    // limit stands in for it) or a folder the user may not write into.
    struct WriteFailure
    {
        // The first field is the label shown in the failure trace.
        const char* what;
        // Largest size, in bytes, of any file the child may write, its logs included.
        // RLIM_INFINITY leaves the disk case out.
        rlim_t limit;
        // When set, the run happens as this user if the tests run as root. Otherwise the value
        // only marks the case as one about permissions, and work/ is made read-only instead.
        std::optional<uid_t> user;
        std::string message; // the line's start; the system's reason follows
    };
    // Each case fails with one line and leaves the earlier target and every other file as they were.
    void expectWriteFailuresSayWhy(const Args& args, const juce::File& target, const juce::String& earlier,
                                   const std::vector<WriteFailure>& cases);
#endif

    // Renders a short demo with extra arguments and returns the audio.
    std::optional<Wav> renderShort(const Args& extra, const std::string& name)
    {
        // Half a second at 16 kHz, 8000 frames, unless the extra arguments say otherwise. They
        // come last, so a test can override the length or the rate, as the melody test does with 2
        // s at 8 kHz.
        const auto out = work.getChildFile(name);
        Args args{"--sr", "16000", "--seconds", "0.5", "-o", path(out)};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto result = run(args);
        // A failed run is recorded but does not stop the function; the caller then asserts on the
        // optional it gets.
        EXPECT_EQ(0, result.exitCode) << result.err;
        return readWav(out);
    }
};

TEST_F(RenderCli, DemoReplacesTheTargetWithAComplete32BitFloatStereoWav)
{
    // The target starts out as a text file. If the renderer appended to it or wrote in place
    // without truncating, the WAV would not read back with the exact format and length checked
    // below.
    const auto target = work.getChildFile("demo.wav");
    ASSERT_TRUE(target.replaceWithText("an earlier take"));

    const auto result = run({"--seconds", "1.5", "--sr", "44100", "--block", "256", "-o", path(target)});
    ASSERT_EQ(0, result.exitCode) << result.err;
    EXPECT_EQ("", result.err);

    const auto wav = readWav(target);
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(2u, wav->channels);
    EXPECT_EQ(32u, wav->bitsPerSample);
    EXPECT_TRUE(wav->isFloat);
    EXPECT_EQ(44100.0, wav->sampleRate);
    // 1.5 x 44100 = 66150 frames. With --seconds given the length is exact and no tail is added.
    EXPECT_EQ(std::llround(1.5 * 44100), wav->length());
    EXPECT_GT(wav->peak(), 0.001f) << "silent";
    EXPECT_LE(wav->peak(), 1.0f);
    EXPECT_EQ(std::set<std::string>({"work/demo.wav"}), filesOnDisk()) << "a temporary file was left behind";

    // One summary line whose peak is the file's peak.
    const auto lines = linesOf(result.out);
    ASSERT_EQ(1u, lines.size()) << result.out;
    const auto& summary = lines[0];
    EXPECT_EQ(0u, summary.find("Wrote " + path(target) + ": 1.50 s at 44100 Hz, peak ")) << summary;
    EXPECT_NE(std::string::npos, summary.find("x real time")) << summary;
    // "peak " has five characters, so this is the index of the number's first character; stod
    // reads the number and stops at the unit after it.
    const auto peakAt = summary.find("peak ") + 5;
    // The peak in the summary must match the file's. The tolerance is half a step of a one-decimal
    // figure plus a little for floating-point error: a peak of 0.5 is -6.02 dBFS, which would
    // print as -6.0.
    EXPECT_NEAR(20.0 * std::log10(wav->peak()), std::stod(summary.substr(peakAt)), 0.051) << summary;
}

TEST_F(RenderCli, DemoPhraseRestsOnEveryBeatAtTheTransportTempo)
{
    const auto target = work.getChildFile("demo.wav");
    const auto result = run({"--bpm", "120", "--seconds", "2", "--sr", "16000", "-o", path(target)});
    ASSERT_EQ(0, result.exitCode) << result.err;
    const auto wav = readWav(target);
    ASSERT_TRUE(wav.has_value());

    // At 120 BPM a beat is 0.5 s; the kick's 16th is its first eighth of a second.
    for (int beat = 0; beat < 4; ++beat)
    {
        SCOPED_TRACE(beat);
        // For beat 1, start is 0.5 s: the rest is measured from 0.525 to 0.625 s and the notes
        // from 0.625 to 1.0 s. The first 25 ms are left out so that the sound of the previous beat
        // has time to fade.
        const auto start = beat * 0.5;
        const auto rest = wav->rms(start + 0.025, start + 0.125);
        const auto notes = wav->rms(start + 0.125, start + 0.5);
        EXPECT_GT(notes, 0.01);
        // The rest must be at least 20 dB below the notes. The ratio is used, not an absolute
        // level, so the test does not depend on how loud the preset is; the check above it rules
        // out plain silence.
        EXPECT_LT(rest, 0.1 * notes);
    }
}

TEST_F(RenderCli, MidiNotesSoundWhereTheTimingPutsThem)
{
    struct Case
    {
        const char* name;
        Timing timing;
        Args extra;
        // The note-on's time under the tempo that should apply. Beat 2 is 1.0 s at 120 BPM, 2.0 s
        // at 60 and 2 x 60 / 145 = 0.83 s when the file has no tempo.
        double onsetSeconds;
        double lengthSeconds; // the last event plus the 2 s tail
    };
    // The note ends on beat 3, so at 120 BPM the file is 1.5 + 2 = 3.5 s long and at 60 BPM 3 + 2
    // = 5 s. The SMPTE rows expect the same times with and without --bpm, because those ticks
    // count seconds, not beats.
    const Case cases[] = {
        {"tempo from the file", Timing::beatsAt120, {}, 1.0, 1.5 + 2.0},
        {"--bpm overrides the file", Timing::beatsAt120, {"--bpm", "60"}, 2.0, 3.0 + 2.0},
        {"no tempo: 145 BPM", Timing::beatsNoTempo, {}, 2.0 * 60.0 / 145.0, 3.0 * 60.0 / 145.0 + 2.0},
        {"SMPTE by seconds", Timing::smpte, {}, 1.0, 1.5 + 2.0},
        {"SMPTE ignores the tempo", Timing::smpte, {"--bpm", "60"}, 1.0, 1.5 + 2.0},
    };

    const double sampleRate = 16000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The name keeps only the lower-case letters of the case's label, which leaves a usable
        // file name. The labels differ in those letters, so each case writes a new file, as
        // writeOneNoteMidi() needs.
        const auto midi =
            inputs.getChildFile(juce::String(c.name).retainCharacters("abcdefghijklmnopqrstuvwxyz") + ".mid");
        writeOneNoteMidi(midi, c.timing);
        const auto target = work.getChildFile("midi.wav");
        Args args{"--midi", path(midi), "--sr", "16000", "-o", path(target)};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto result = run(args);
        ASSERT_EQ(0, result.exitCode) << result.err;

        const auto wav = readWav(target);
        ASSERT_TRUE(wav.has_value());
        // One sample of slack covers the rounding of a length that is not a whole number of
        // samples, as at 145 BPM.
        EXPECT_NEAR(c.lengthSeconds * sampleRate, wav->length(), 1.0);
        const auto onset = (int) std::llround(c.onsetSeconds * sampleRate);
        // -1 for a silent file, which the first of the two checks below catches. The window they
        // leave is 10 ms, or 160 samples at 16 kHz.
        const auto firstAudible = wav->firstAudibleSample();
        EXPECT_GE(firstAudible, onset) << "sound before the note-on";
        EXPECT_LE(firstAudible, onset + (int) (0.01 * sampleRate)) << "the note came late or not at all";
        // A click at the onset would pass the two checks above; this one asks for a note that
        // keeps sounding.
        EXPECT_GT(wav->rms(c.onsetSeconds, c.onsetSeconds + 0.2), 0.01);
    }
}

TEST_F(RenderCli, BadInputFailsWithOneLineAndLeavesTheTargetAlone)
{
    const auto target = work.getChildFile("out.wav");
    const juce::String earlier = "an earlier take";
    ASSERT_TRUE(target.replaceWithText(earlier));
    ASSERT_TRUE(inputs.getChildFile("notes.txt").replaceWithText("C D E F G\n"));
    writeOneNoteMidi(inputs.getChildFile("ok.mid"), Timing::beatsAt120);
    // Taken once every input is in place. Each refused run must leave exactly this set of names.
    const auto before = filesOnDisk();

    struct Case
    {
        Args args; // "{in}" and "{work}" stand for the directories
        int exitCode;
        // Looked for anywhere in the line, because several messages continue with a path or a
        // system reason.
        std::string fragment;
    };
    // The exit code separates two kinds of failure: 2 for a command line that makes no sense by
    // itself, 1 for a file or directory that cannot be read or written. The range rows use values
    // such as 3601 s and program 240 that sit just past a limit.
    const Case cases[] = {
        {{"--frobnicate"}, 2, "unknown option \"--frobnicate\""},
        {{"--seconds", "0.2", "--bpm"}, 2, "--bpm: missing value"},
        {{"--bpm", "12x"}, 2, "--bpm: \"12x\" is not a number"},
        {{"--sr", "1000"}, 2, "--sr: \"1000\" is out of range"},
        {{"--seconds", "3601"}, 2, "--seconds: \"3601\" is out of range"},
        {{"--program", "240"}, 2, "--program: \"240\" is out of range"},
        {{"--program", "No Such Preset"}, 2, "no preset named \"No Such Preset\""},
        {{"--param", "cutof=900"}, 2, "unknown parameter \"cutof\""},
        {{"--param", "osc2=Saw"}, 2, "--param osc2: \"Saw\" is not one of"},
        {{"--param", "cutoff=90000"}, 2, "--param cutoff: \"90000\" is out of range (25 to 18000)"},
        {{"--cc", "74"}, 2, "--cc: \"74\" is not CC=ID"},
        {{"--cc", "120=cutoff"}, 2, "--cc: controller \"120\" is not a whole number from 0 to 119"},
        {{"--cc", "x=cutoff"}, 2, "--cc: controller \"x\" is not a whole number from 0 to 119"},
        {{"--cc", "74=cutof"}, 2, "--cc: unknown parameter \"cutof\""},
        {{"--cc", "74=cutoff", "--cc", "74=morph"}, 2, "--cc: controller 74 is given twice"},
        {{"--cc", "74=cutoff", "--cc", "71=cutoff"}, 2, "--cc: parameter \"cutoff\" is given two controllers"},
        {{"--midi", "{in}/missing.mid"}, 1, "--midi: cannot read"},
        {{"--midi", "{in}/notes.txt"}, 1, "is not a standard MIDI file"},
        {{"--midi", "{in}"}, 1, "is a directory"},
        {{"--midi", "{in}/ok.mid", "-o", "{work}/no/such/dir/out.wav"}, 1, "-o: cannot write"},
        {{"--midi", "{in}/ok.mid", "-o", "{work}"}, 1, "is a directory"},
        // What the command line brings is quoted on one line too.
        {{"--param", "cut\nquorvel-render: Wrote out.wav=900"},
         2,
         "unknown parameter \"cut\\nquorvel-render: Wrote out.wav\""},
        {{"--midi", "{in}/ok.mid", "-o", "{work}/no\nsuch/out.wav"}, 1, "/no\\nsuch/out.wav\": no such directory"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // The case's own arguments follow these. That lets a case replace the target with its own
        // -o, and it puts a trailing --bpm at the very end, where it really lacks its value.
        Args args{"--seconds", "0.2", "-o", path(target)};
        // Copied, not referenced, because the placeholders are replaced in place. They exist
        // because the scratch directory's name is random and unknown when the table is written.
        for (auto a : c.args)
        {
            a = juce::String(a)
                    .replace("{in}", inputs.getFullPathName())
                    .replace("{work}", work.getFullPathName())
                    .toStdString();
            args.push_back(a);
        }
        const auto result = run(args);
        EXPECT_EQ(c.exitCode, result.exitCode);
        EXPECT_EQ("", result.out);
        const auto lines = linesOf(result.err);
        // Exactly one line, even for the rows whose argument contains a line break: the message
        // has to show that as a backslash and an n. Otherwise an argument could forge a second
        // line of output.
        ASSERT_EQ(1u, lines.size()) << result.err;
        EXPECT_EQ(0u, lines[0].find("quorvel-render: ")) << lines[0];
        EXPECT_NE(std::string::npos, lines[0].find(c.fragment)) << lines[0];
        EXPECT_EQ(earlier, target.loadFileAsString());
        EXPECT_EQ(before, filesOnDisk());
    }
}

#if !defined(_WIN32)
// Ctrl-C halfway through: the earlier file stays and the half-written one goes.
TEST_F(RenderCli, InterruptedRenderLeavesTheTargetAndNoTemporaryFile)
{
    const auto target = work.getChildFile("long.wav");
    const juce::String earlier = "an earlier take";
    ASSERT_TRUE(target.replaceWithText(earlier));

    // An hour of audio: far longer than it takes to notice that it started.
    const auto pid = spawn({"--sr", "8000", "--block", "8192", "--seconds", "3600", "-o", path(target)});
    // Must come before the kill below, since spawn() reports failure as -1.
    ASSERT_GT(pid, 0);

    // Only remembered here. It is asserted after the process has been signalled and reaped,
    // because a failed assert at this point would leave an hour-long render running behind the
    // test.
    const auto started = temporaryFileAppears();
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    ASSERT_TRUE(started) << "no temporary file appeared";

    // The process must end by itself with 130, the usual 128 plus the number of SIGINT, 2. Being
    // killed by the signal would mean that nothing had cleaned up.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(130, WEXITSTATUS(status));
    const auto lines = linesOf(errLogText());
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("quorvel-render: interrupted; \"" + path(target) + "\" left unchanged", lines[0]);
    EXPECT_EQ(earlier, target.loadFileAsString());
    // The count that showed a second file during the render is back to the target alone.
    EXPECT_EQ(std::set<std::string>({"work/long.wav"}), filesOnDisk());
}
#endif

// One A2 that starts at once and ends `ticks` later, at one tick a quarter
// and 60 BPM: a tick is a second.
Bytes noteLasting(uint32_t ticks)
{
    // After a delta of 0 comes a note-on (0x90) for note 0x2d, 45, at velocity 0x6e, 110; then the
    // variable-length delta and the note-off. The division of 1 makes ticks and seconds equal, so
    // 51723 ticks last 14 h 22 min 3 s.
    return smf(1, {tempoEvent(0, 1000000) + Bytes{0x00, 0x90, 0x2d, 0x6e} + vlq(ticks) + Bytes{0x80, 0x2d, 0x00} +
                   endOfTrack});
}

// Controller messages under running status, three bytes each.
Bytes controllers(size_t count)
{
    // The first message carries the status byte 0xb0 and the rest leave it out, so count messages
    // take 4 + 3 x (count - 1) bytes. Four million of them are about 12 MB, well below the
    // file-size limit, so it is the event limit that stops such a file.
    Bytes events{0x00, 0xb0, 0x07, 0x40};
    events.reserve(3 * count + 8);
    // The remainder keeps the value below 128. A byte with its top bit set would be read as a new
    // status byte and end the running status.
    for (size_t i = 1; i < count; ++i)
        events.insert(events.end(), {0x00, 0x07, (uint8_t) (i % 128)});
    return events;
}

// Each file breaks a limit or a rule of the format, and the message is compared as a whole. The
// run must say which file and why on one line, with nothing written.
TEST_F(RenderCli, AHostileMidiFileIsRefusedWithOneLineAndNothingIsWritten)
{
    const auto target = work.getChildFile("out.wav");
    const juce::String earlier = "an earlier take";
    ASSERT_TRUE(target.replaceWithText(earlier));

    // The 44 bytes that once asked for 51 TB of WAV: a note 2^28 - 1 quarters in.
    const auto farNote = smf(
        1, {tempoEvent(0, 1000000) + vlq(0x0fffffff) + Bytes{0x90, 0x3c, 0x64, 0x00, 0x80, 0x3c, 0x00} + endOfTrack});
    // Guards the builders as much as the file: 14 bytes of header, 8 of track header, 7 of tempo
    // event, 4 of delta, 3 of note-on, 4 of note-off and 4 of end-of-track.
    ASSERT_EQ(44u, farNote.size());
    // One byte past the size limit, without writing 64 MiB where sparse files exist.
    const auto huge = inputs.getChildFile("huge.mid");
    {
        auto* f = std::fopen(path(huge).c_str(), "wb");
        ASSERT_NE(nullptr, f);
        // Seeking to the limit and writing one byte there makes a file of 67108864 + 1 bytes.
        // Where the file system supports holes, the gap takes no space.
        ASSERT_EQ(0, std::fseek(f, (long) quorvel::maxMidiFileBytes, SEEK_SET));
        ASSERT_EQ(0, std::fputc(0, f));
        ASSERT_EQ(0, std::fclose(f));
    }
    // A middle C that lasts one quarter note: 0x83 0x60 is the variable-length form of 3 x 128 +
    // 96 = 480 ticks.
    const Bytes note{0x00, 0x90, 0x3c, 0x64, 0x83, 0x60, 0x80, 0x3c, 0x00};

    struct Case
    {
        juce::File file;
        std::string message; // after --midi: "FILE"
    };
    // Shared by the files that are only too long. It names the way out, which a later test takes
    // on one of the same files.
    const std::string overAnHour = ", longer than the one-hour limit; --seconds S renders its first S seconds";
    // 2^28 - 1 seconds is 74565:24:15. The division 0xe728 means 25 frames of 40 ticks, 1000 a
    // second, so 3600001 ticks are 1 ms over the hour and are reported rounded up. Bytes 0 to 21
    // are the headers, so the first event is at byte 22. In the crowded file the controllers alone
    // reach the event limit, and the end-of-track event goes past it.
    std::vector<Case> cases{
        {writeInput("far.mid", farNote), "lasts 74565:24:15" + overAnHour},
        {writeInput("long.mid", noteLasting(51723)), "lasts 14:22:03" + overAnHour},
        {writeInput("smpte.mid",
                    smf(0xe728, {Bytes{0x00, 0x90, 0x3c, 0x64} + vlq(3600001) + Bytes{0x80, 0x3c, 0x00} + endOfTrack})),
         "lasts 1:00:01" + overAnHour},
        {writeInput("empty-tempo.mid", smf(480, {Bytes{0x00, 0xff, 0x51, 0x00} + note + endOfTrack})),
         "is not a standard MIDI file: track 1 at byte 22: a tempo event of 0 bytes (a tempo takes 3)"},
        {writeInput("division0.mid", smf(0, {note + endOfTrack})),
         "is not a standard MIDI file: a division of 0 ticks per quarter note"},
        {writeInput("smpte0.mid", smf(0xe700, {note + endOfTrack})),
         "is not a standard MIDI file: SMPTE timing with 0 ticks per frame"},
        {writeInput("crowded.mid", smf(480, {controllers(quorvel::maxMidiFileEvents) + endOfTrack})),
         "has more than 4000000 events, the most a render reads"},
        {huge, "is 67108865 bytes; a MIDI file is at most 67108864 bytes"},
    };
#if !defined(_WIN32)
    // Reading a pipe with no writer would wait for ever.
    const auto pipe = inputs.getChildFile("pipe.mid");
    // It goes in before the listing is taken, and the run must refuse it by its type without
    // opening it for a blocking read.
    ASSERT_EQ(0, ::mkfifo(path(pipe).c_str(), 0600));
    cases.push_back({pipe, "is a FIFO, not a regular file"});
#endif
    const auto before = filesOnDisk();

    for (const auto& c : cases)
    {
        SCOPED_TRACE(path(c.file));
        const auto result = run({"--midi", path(c.file), "--sr", "8000", "-o", path(target)});
        EXPECT_EQ(1, result.exitCode);
        EXPECT_EQ("", result.out);
        const auto lines = linesOf(result.err);
        ASSERT_EQ(1u, lines.size()) << result.err;
        EXPECT_EQ("quorvel-render: --midi: \"" + path(c.file) + "\" " + c.message, lines[0]);
        EXPECT_EQ(earlier, target.loadFileAsString());
        EXPECT_EQ(before, filesOnDisk());
    }
}

TEST_F(RenderCli, SecondsRendersTheStartOfAMidiFileLongerThanAnHour)
{
    // The same 51723-second file that is refused without --seconds. What counts is the length to
    // be rendered, not the length of the file.
    const auto midi = writeInput("long.mid", noteLasting(51723));
    const auto target = work.getChildFile("start.wav");
    const auto result = run({"--midi", path(midi), "--sr", "8000", "--seconds", "1", "-o", path(target)});
    ASSERT_EQ(0, result.exitCode) << result.err;
    EXPECT_EQ("", result.err);
    const auto wav = readWav(target);
    ASSERT_TRUE(wav.has_value());
    // One second exactly: the 2 s tail is not added when --seconds cuts the file off.
    EXPECT_EQ(8000, wav->length());
    EXPECT_GT(wav->rms(0.0, 0.5), 0.01) << "the held note does not sound";
}

#if !defined(_WIN32)
// 200,000 note events on one tick once took minutes to reach the processor.
TEST_F(RenderCli, AMidiFileOf200000EventsOnOneTickRenders)
{
    // All events sit at delta 0. This first message holds the only status byte; the three-byte
    // entries added below rely on running status and keep their data bytes under 128.
    Bytes events{0x00, 0x90, 0x2d, 0x6e}; // held to the end, with notes struck and released around it
    for (int i = 1; i < 200000; ++i)
        events.insert(events.end(), {0x00, (uint8_t) (48 + i % 24), (uint8_t) (i % 2 == 0 ? 0x00 : 0x50)});
    const auto midi = writeInput("crowded.mid", smf(480, {events + endOfTrack}));
    const auto target = work.getChildFile("crowded.wav");

    // Started without waiting so that waitWithin() can kill it after a minute. Through run() a
    // hang would stall the whole test.
    const auto pid = spawn({"--midi", path(midi), "--sr", "8000", "-o", path(target)});
    ASSERT_GT(pid, 0);
    // Empty when the time ran out, so it is asserted before the status is unpacked.
    const auto status = waitWithin(pid, 60.0);
    ASSERT_TRUE(status.has_value()) << "still running after 60 s";
    ASSERT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << errLogText();
    const auto wav = readWav(target);
    ASSERT_TRUE(wav.has_value());
    EXPECT_EQ(2 * 8000, wav->length()); // the tick, then the 2 s tail
    EXPECT_GT(wav->rms(0.0, 1.0), 0.01);
}

// A file near the event limit, over half an hour long: reading it, laying it
// out and rendering it each take a while, and Ctrl-C or TERM ends any of them.
TEST_F(RenderCli, CtrlCEndsAMidiRenderAtAnyStageWithinMoments)
{
    // A note struck on every tick at 480 a quarter and 120 BPM.
    auto events = tempoEvent(0, 500000) + Bytes{0x00, 0x90, 0x3c, 0x64, 0x01, 0x3c, 0x00};
    // Each pair is a note-on and a note-off one tick later. Half of 4000000 less 2 gives 1999998
    // pairs, or 3999996 events, which leaves room for the tempo and end-of-track events under the
    // limit. At 960 ticks a second that is about 35 minutes, also under the one-hour limit.
    const auto pairs = quorvel::maxMidiFileEvents / 2 - 2;
    events.reserve(events.size() + 6 * pairs);
    // Starts at 1 because the first pair, with the status byte, is already there. The six-byte
    // pairs rely on running status, where a velocity of 0 stands for the note-off.
    for (size_t i = 1; i < pairs; ++i)
        events.insert(events.end(), {0x00, 0x3c, 0x64, 0x01, 0x3c, 0x00});
    const auto midi = writeInput("busy.mid", smf(480, {events + endOfTrack}));
    const auto target = work.getChildFile("busy.wav");
    const juce::String earlier = "an earlier take";
    ASSERT_TRUE(target.replaceWithText(earlier));
    const auto before = filesOnDisk();

    struct Case
    {
        int signal;
        int afterMs; // from the start, spread over reading, laying out and rendering
    };
    // The delays are guesses at where a run will be, since the test cannot see its stage. It does
    // not need to: the demands are the same for all stages, apart from the earliest moments.
    const Case cases[] = {{SIGINT, 30}, {SIGINT, 120}, {SIGINT, 300}, {SIGTERM, 300}, {SIGINT, 700}, {SIGINT, 1500}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.signal) + " after " + std::to_string(c.afterMs) + " ms");
        const auto pid = spawn({"--midi", path(midi), "--sr", "8000", "-o", path(target)});
        ASSERT_GT(pid, 0);
        juce::Thread::sleep(c.afterMs);
        // Read just before the signal goes out, so the time measured below includes its delivery
        // and the cleanup, up to the next 5 ms poll.
        const auto sent = juce::Time::getMillisecondCounterHiRes();
        ::kill(pid, c.signal);
        // The wait allows 30 s although the limit tested is 5: a slow end is then reported with
        // its time, and only a real hang is killed.
        const auto status = waitWithin(pid, 30.0);
        const auto seconds = (juce::Time::getMillisecondCounterHiRes() - sent) / 1000.0;
        ASSERT_TRUE(status.has_value()) << "still running 30 s after the signal";
        EXPECT_LT(seconds, 5.0);

        // Only a signal in the first moments, before the handler is set, may end it the default way.
        const auto handled = WIFEXITED(*status) && WEXITSTATUS(*status) == 130;
        // From 300 ms on the handler must be in place, so an end by signal fails. Before that, at
        // 30 or 120 ms, such an end is accepted; but a process that did exit by itself must still
        // have used 130 and its one line.
        if (c.afterMs >= 300 || !WIFSIGNALED(*status))
        {
            ASSERT_TRUE(handled) << errLogText();
            const auto lines = linesOf(errLogText());
            ASSERT_EQ(1u, lines.size()) << errLogText();
            EXPECT_EQ(0u, lines[0].find("quorvel-render: interrupted")) << lines[0];
        }
        EXPECT_EQ(earlier, target.loadFileAsString());
        // Holds for an early default kill too: no temporary file may exist before the handler that
        // would remove it.
        EXPECT_EQ(before, filesOnDisk());
    }
}
#endif

#if !defined(_WIN32)
// Runs the binary under a file-size limit, with SIGXFSZ at its default of
// killing the process, as a shell's ulimit -f leaves it; with a user id, as
// that user (the tests run as root, for whom no folder is read-only).
CliResult runWithFileSizeLimit(const Args& args, rlim_t bytes, const juce::File& logs,
                               std::optional<uid_t> user = std::nullopt)
{
    // Everything that allocates memory, the argument list and the log paths, is prepared before
    // the fork. The child may not allocate between fork and exec.
    ArgvOf command(args);
    auto& argv = command.argv;
    const auto outLog = logs.getChildFile("stdout.txt").getFullPathName().toStdString();
    const auto errLog = logs.getChildFile("stderr.txt").getFullPathName().toStdString();

    // The child sets its limit, streams and user on itself, and exec carries them over to the
    // renderer; the test process keeps its own. The limit covers each file the child writes, so it
    // also has to leave room for the message in the stderr log.
    const auto pid = ::fork();
    if (pid == 0)
    {
        // Only async-signal-safe calls between fork and exec.
        const rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_DFL);
        ::dup2(::open(outLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
        ::dup2(::open(errLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        // The order is fixed: groups first, the user id last, because after setuid the process no
        // longer has the right to change its groups. _exit skips the cleanup handlers copied from
        // the test process, and 126 here and 127 for a failed exec both differ from the 1 that the
        // tests expect.
        if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0))
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    CliResult result;
    int status = 0;
    EXPECT_EQ(pid, ::waitpid(pid, &status, 0));
    // The point of the default SIGXFSZ: a renderer that does not deal with the signal itself dies
    // here instead of reporting a failed write.
    EXPECT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = juce::File(outLog).loadFileAsString().toStdString();
    result.err = juce::File(errLog).loadFileAsString().toStdString();
    return result;
}

void RenderCli::expectWriteFailuresSayWhy(const Args& args, const juce::File& target, const juce::String& earlier,
                                          const std::vector<WriteFailure>& cases)
{
    // Whoever the user is, the files it makes here must be readable afterwards.
    ASSERT_EQ(0, ::chmod(path(logs).c_str(), 0777));
    // The other user needs search permission on the scratch directory to reach work/ at all;
    // without it the failure would come from the path and not from the folder under test.
    ASSERT_EQ(0, ::chmod(path(root).c_str(), 0755));
    const auto before = filesOnDisk();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Read-only folders do not stop root, so a permission case needs an ordinary user. As root
        // the run switches to one; otherwise the test takes its own write permission on work/
        // away.
        if (c.user && ::geteuid() != 0)
        {
            ASSERT_EQ(0, ::chmod(path(work).c_str(), 0555)); // no one to become: the folder itself is read-only
        }
        // The user is passed on only when the switch is possible. Permissions on work/ are
        // restored right after the run and before any check, since an assert that returned early
        // would otherwise leave a folder that TearDown() cannot empty.
        const auto result =
            runWithFileSizeLimit(args, c.limit, logs, c.user && ::geteuid() == 0 ? c.user : std::nullopt);
        ::chmod(path(work).c_str(), 0755);
        EXPECT_EQ(1, result.exitCode);
        EXPECT_EQ("", result.out);
        const auto lines = linesOf(result.err);
        ASSERT_EQ(1u, lines.size()) << result.err;
        EXPECT_EQ(0u, lines[0].find("quorvel-render: " + c.message)) << lines[0];
        // The fixed part is known to open the line, so a longer line means that something follows
        // it. The system's own wording is not compared, as it differs between platforms.
        EXPECT_GT(lines[0].size(), ("quorvel-render: " + c.message).size()) << "the reason is missing";
        EXPECT_EQ(earlier, target.loadFileAsString());
        EXPECT_EQ(before, filesOnDisk());
    }
}

TEST_F(RenderCli, AFileSizeLimitFailsTheWriteWithOneLineAndLeavesTheTarget)
{
    // The header's size, from a render that fits: the limit then falls where a
    // write of samples starts, the one case in which the system sends SIGXFSZ.
    const auto probe = work.getChildFile("probe.wav");
    const Args args{"--sr", "8000", "--seconds", "5"};
    ASSERT_EQ(0, run(joined(args, {"-o", path(probe)})).exitCode);
    // 5 s x 8000 frames x 2 channels x 4 bytes = 320000 bytes of samples. What the probe file has
    // beyond that is the header, so the test does not depend on which chunks the writer puts in
    // front.
    const auto samplesBytes = (int64_t) 5 * 8000 * 2 * 4;
    const auto headerBytes = probe.getSize() - samplesBytes;
    ASSERT_GT(headerBytes, 0);
    ASSERT_TRUE(probe.deleteFile());

    const auto target = work.getChildFile("capped.wav");
    const juce::String earlier = "an earlier take";
    ASSERT_TRUE(target.replaceWithText(earlier));
    const auto before = filesOnDisk();

    // The renderer writes in chunks of 16384 stereo float frames.
    for (const auto limit : {headerBytes + 16384 * 8, headerBytes + 2 * 16384 * 8 + 1000})
    {
        // A chunk is 16384 x 8 = 131072 bytes. The first limit lets one chunk through and stops
        // the next at its first byte; the second lets two through and cuts the third after 1000
        // bytes, where the system reports a short write first. Both lie below the 320000 bytes
        // needed.
        SCOPED_TRACE(limit);
        const auto result = runWithFileSizeLimit(joined(args, {"-o", path(target)}), (rlim_t) limit, logs);
        EXPECT_EQ(1, result.exitCode);
        EXPECT_EQ("", result.out);
        const auto lines = linesOf(result.err);
        ASSERT_EQ(1u, lines.size()) << result.err;
        EXPECT_EQ(0u, lines[0].find("quorvel-render: -o: cannot write \"" + path(target) + "\": ")) << lines[0];
        EXPECT_EQ(earlier, target.loadFileAsString());
        EXPECT_EQ(before, filesOnDisk());
    }
}
#endif

#if !defined(_WIN32)
// A patch save that cannot complete says why and leaves the earlier patch
// whole: a disk that fills up part way (a file-size limit stands in for it)
// and a folder the user may not write into.
TEST_F(RenderCli, APatchSaveThatCannotCompleteSaysWhyAndKeepsTheEarlierPatch)
{
    const auto target = work.getChildFile("kept.qvpatch");
    // The earlier file is a real patch, so a partial overwrite would show up in the comparison of
    // its text.
    ASSERT_EQ(0, run({"--program", "3", "--save-patch", path(target)}).exitCode);
    const auto earlier = target.loadFileAsString();
    // Shows that a patch is larger than the 8 KB limit below. A smaller one would fit, and the
    // save would succeed.
    ASSERT_GT(target.getSize(), 8192);
    // Another program and another cutoff than the patch already there, so a save that went through
    // would change the file.
    const Args save{"--program", "200", "--param", "cutoff=900", "--save-patch", path(target)};
    // One case limits the size and leaves the user alone, the other the reverse, so each message
    // can have only one cause.
    expectWriteFailuresSayWhy(
        save, target, earlier,
        {{"the disk fills after 8 KB", 8192, std::nullopt,
          "--save-patch: cannot write \"" + path(target) + "\": write failed: "},
         {"a folder the user may not write into", RLIM_INFINITY, (uid_t) 65534,
          "--save-patch: cannot write \"" + path(target) + "\": cannot write into " + path(work) + ": "}});
}
#endif

TEST_F(RenderCli, ParametersAndProgramsReachTheSound)
{
    // Two argument lists and whether they must sound the same. A setting that is parsed but never
    // reaches the sound shows up as two equal renders where a difference is expected.
    struct Case
    {
        const char* name;
        Args a, b;
        bool same;
    };
    // The first row carries the others: if two equal runs were not identical, a difference would
    // prove nothing. The last row shows that a repeated parameter takes its final value, FM then
    // Dual being the same as Dual alone.
    const Case cases[] = {
        {"a render repeats exactly", {}, {}, true},
        {"a choice by name", {"--param", "osc2=FM"}, {}, false},
        {"a value in its own units", {"--param", "cutoff=900"}, {}, false},
        {"a program by name", {"--program", "Deep Circuit"}, {"--program", "0"}, false},
        {"parameters come after the program",
         {"--program", "Deep Circuit", "--param", "cutoff=900"},
         {"--program", "Deep Circuit"},
         false},
        {"the last setting wins", {"--param", "osc2=FM", "--param", "osc2=Dual"}, {"--param", "osc2=Dual"}, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto a = renderShort(c.a, "a.wav");
        const auto b = renderShort(c.b, "b.wav");
        ASSERT_TRUE(a.has_value() && b.has_value());
        ASSERT_EQ(a->length(), b->length());
        // Samples are compared for exact equality, without a tolerance. The loop condition stops
        // at the first difference in either channel.
        bool identical = true;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < a->length() && identical; ++i)
                identical = a->audio.getSample(ch, i) == b->audio.getSample(ch, i);
        EXPECT_EQ(c.same, identical);
    }

    // A choice with a space survives the shell and the parser.
    EXPECT_TRUE(renderShort({"--param", "arpRate=1/16 T", "--param", "filterSelect=HP 24"}, "c.wav").has_value());
}

// High-frequency share of the left channel: the first difference against the signal.
double brightness(const Wav& wav, double fromSeconds, double toSeconds)
{
    // Starts at sample 1 at the earliest because each step reads the sample before it. The upper
    // end is clamped to the file.
    const auto from = juce::jlimit(1, wav.length(), (int) (fromSeconds * wav.sampleRate));
    const auto to = juce::jlimit(from, wav.length(), (int) (toSeconds * wav.sampleRate));
    double level = 0.0, edge = 0.0;
    for (int i = from; i < to; ++i)
    {
        // The step between neighbouring samples grows with frequency. For a pure tone the result
        // is 2 sin(pi f / rate): at 16 kHz, 1000 Hz gives 0.39 and 4000 Hz gives 1.41.
        const double x = wav.audio.getSample(0, i), d = x - wav.audio.getSample(0, i - 1);
        level += x * x;
        edge += d * d;
    }
    // Dividing by the signal's own energy takes the volume out, so a louder note does not count as
    // a brighter one. Silence gives 0 instead of a division by zero.
    return level > 0.0 ? std::sqrt(edge / level) : 0.0;
}

TEST_F(RenderCli, AMappedControllerSweepMovesTheCutoff)
{
    // One held A2 for 3 s at 120 BPM; CC 74 at 0 for the first second, then
    // rising to 127 over the next and held there.
    juce::MidiMessageSequence track;
    track.addEvent(juce::MidiMessage::tempoMetaEvent(500000), 0.0);
    track.addEvent(juce::MidiMessage::controllerEvent(1, 74, 0), 0.0);
    track.addEvent(juce::MidiMessage::noteOn(1, 45, (juce::uint8) 110), 0.0);
    // The 128 values are spread over ticks 960 to 1920, about 7.6 ticks apart, which is the second
    // between 1 s and 2 s at 120 BPM. The note-off at tick 2880 falls at 3 s, where the render
    // stops.
    for (int v = 0; v <= 127; ++v)
        track.addEvent(juce::MidiMessage::controllerEvent(1, 74, v), 960.0 + v * 960.0 / 127.0);
    track.addEvent(juce::MidiMessage::noteOff(1, 45), 2880.0);
    track.updateMatchedPairs();
    juce::MidiFile file;
    file.setTicksPerQuarterNote(480);
    file.addTrack(track);
    const auto midi = inputs.getChildFile("sweep.mid");
    {
        juce::FileOutputStream out(midi);
        ASSERT_TRUE(out.openedOk());
        ASSERT_TRUE(file.writeTo(out));
    }

    // Both renders share the file and all settings but the mapping, so a difference between them
    // can only come from --cc.
    const auto render = [&](const Args& extra, const char* name)
    {
        const auto out = work.getChildFile(name);
        Args args{"--midi", path(midi), "--sr", "16000", "--seconds", "3", "--param", "filterEnv=0", "-o", path(out)};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto result = run(args);
        EXPECT_EQ(0, result.exitCode) << result.err;
        EXPECT_EQ("", result.err);
        return readWav(out);
    };
    const auto mapped = render({"--cc", "74=cutoff"}, "mapped.wav");
    const auto unmapped = render({}, "unmapped.wav");
    ASSERT_TRUE(mapped.has_value() && unmapped.has_value());

    // Closed at CC 0, open at 127; unmapped, the sweep changes nothing.
    const auto mappedRise = brightness(*mapped, 2.2, 2.9) / brightness(*mapped, 0.3, 0.9);
    const auto unmappedRise = brightness(*unmapped, 2.2, 2.9) / brightness(*unmapped, 0.3, 0.9);
    // The mapped note must end more than four times as bright as it began. The unmapped one may
    // drift by a fifth at most, which rules out that the note brightens by itself.
    EXPECT_GT(mappedRise, 4.0);
    EXPECT_NEAR(unmappedRise, 1.0, 0.2);
    // Brightness follows the sweep: each quarter of the rise is brighter than the one before.
    for (double t = 1.0; t < 1.75; t += 0.25)
        EXPECT_LT(brightness(*mapped, t, t + 0.25), brightness(*mapped, t + 0.25, t + 0.5)) << "at " << t << " s";
}

TEST_F(RenderCli, ListsPresetsAsTabSeparatedLines)
{
    const auto result = run({"--list-presets"});
    ASSERT_EQ(0, result.exitCode) << result.err;
    EXPECT_EQ("", result.err);
    const auto lines = linesOf(result.out);
    // The library is linked into the test, so the listing is checked against the same table the
    // binary was built from. The literal first line also pins the format: number, name and
    // category, with tabs between them.
    const auto& presets = quorvel::FactoryLibrary::presets();
    ASSERT_EQ(presets.size(), lines.size());
    EXPECT_EQ("0\tRoot Pressure\tPsy Bass", lines[0]);
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(std::to_string(i) + "\t" + presets[i].name.toStdString() + "\t" + presets[i].category.toStdString(),
                  lines[i]);
    EXPECT_EQ(std::set<std::string>(), filesOnDisk());
}

TEST_F(RenderCli, AllPresetsWritesOneNamedFilePerPresetIntoANewDirectory)
{
    const auto& presets = quorvel::FactoryLibrary::presets();
    // Neither of the two levels exists, so the renderer has to create the parent as well.
    const auto directory = work.getChildFile("renders/factory");
    // Low rate and an unusual tempo and block keep it quick and show they reach every render.
    const auto result = run({"--all-presets", path(directory), "--sr", "8000", "--bpm", "170", "--block", "256"});
    ASSERT_EQ(0, result.exitCode) << result.err;
    EXPECT_EQ("", result.err);

    // The whole expected tree, directories included, with names from the same function the
    // renderer takes them from. Comparing sets reports a missing and an extra file alike.
    std::set<std::string> expected{"work/renders", "work/renders/factory"};
    for (size_t i = 0; i < presets.size(); ++i)
        expected.insert("work/renders/factory/" + quorvel::render::presetFileName(i, presets[i].name));
    ASSERT_EQ(expected, filesOnDisk()) << "a file is missing, misnamed or temporary";

    const auto lines = linesOf(result.out);
    // One line per preset in library order, then the summary.
    ASSERT_EQ(presets.size() + 1, lines.size()) << result.out;
    for (size_t i = 0; i < presets.size(); ++i)
    {
        const auto name = quorvel::render::presetFileName(i, presets[i].name);
        SCOPED_TRACE(name);
        const auto wav = readWav(directory.getChildFile(name));
        ASSERT_TRUE(wav.has_value());
        EXPECT_EQ(2u, wav->channels);
        EXPECT_EQ(8000.0, wav->sampleRate);
        // Each preset plays its own phrase, so the lengths differ. The test builds the same input
        // at the same tempo and rate and adds the 2 s tail; a tempo that did not reach a render
        // would show in its length.
        const auto input = quorvel::render::presetInput(presets[i], 170.0, 8000.0);
        EXPECT_EQ(std::llround((input.musicSeconds + 2.0) * 8000.0), wav->length());
        EXPECT_GT(wav->peak(), 0.001f) << "silent";

        // "NNN Name.wav  peak -12.3 dBFS", with the file's own peak.
        const auto prefix = name + "  peak ";
        // Asserted because the number is then read from the position just after this prefix.
        ASSERT_EQ(0u, lines[i].find(prefix)) << lines[i];
        EXPECT_NEAR(20.0 * std::log10(wav->peak()), std::stod(lines[i].substr(prefix.size())), 0.051) << lines[i];
    }
    EXPECT_EQ(0u,
              lines.back().find("Wrote " + std::to_string(presets.size()) + " presets to " + path(directory) + ": "))
        << lines.back();
}

TEST_F(RenderCli, AllPresetsFailsOnAnUnusableDirectoryAndKeepsFinishedFiles)
{
    const auto& presets = quorvel::FactoryLibrary::presets();
    // The third preset, or the last one if the library is smaller. With index 2, presets 0 and 1
    // are written before the run stops.
    const auto blocked = std::min<size_t>(2, presets.size() - 1);
    const auto blockedName = quorvel::render::presetFileName(blocked, presets[blocked].name);
    const juce::String earlier = "not a directory";
    ASSERT_TRUE(inputs.getChildFile("plain.txt").replaceWithText(earlier));
    // A directory where a preset's file should go stops the run at that preset.
    ASSERT_TRUE(work.getChildFile("partial").getChildFile(blockedName).createDirectory());

    struct Case
    {
        std::string directory; // relative to the test's root
        std::string fragment;
        std::set<std::string> leftOnDisk; // besides inputs/plain.txt and the blocking directory
        size_t linesOut;                  // one per finished preset
    };
    // What a stopped run may leave: the directory and the files of the presets before the blocked
    // one, and no temporary file for the blocked one itself.
    std::set<std::string> finished{"work/partial"};
    for (size_t i = 0; i < blocked; ++i)
        finished.insert("work/partial/" + quorvel::render::presetFileName(i, presets[i].name));
    // The row with work/partial comes last on purpose. Its finished files stay on disk, while the
    // rows before it expect none.
    const Case cases[] = {
        {"inputs/plain.txt", "--all-presets: \"{root}/inputs/plain.txt\" is a file, not a directory", {}, 0},
        {"inputs/plain.txt/sub", "--all-presets: cannot create \"{root}/inputs/plain.txt/sub\"", {}, 0},
        {"work/partial", "--all-presets: \"{root}/work/partial/" + blockedName + "\" is a directory", finished,
         blocked},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.directory);
        // Joined as text because the messages quote the path as it was given.
        const auto result = run({"--all-presets", path(root) + "/" + c.directory, "--sr", "8000"});
        EXPECT_EQ(1, result.exitCode);
        const auto lines = linesOf(result.err);
        ASSERT_EQ(1u, lines.size()) << result.err;
        const auto fragment = juce::String(c.fragment).replace("{root}", root.getFullPathName()).toStdString();
        EXPECT_EQ(0u, lines[0].find("quorvel-render: " + fragment)) << lines[0];
        // Progress lines are printed as presets finish, so stdout is not empty in a partial run:
        // it has one line for each finished file and no summary.
        EXPECT_EQ(c.linesOut, linesOf(result.out).size()) << result.out;

        auto expected = c.leftOnDisk;
        // These are there before every run. work/partial can occur twice, which a set ignores.
        expected.insert({"inputs/plain.txt", "work/partial", "work/partial/" + blockedName});
        EXPECT_EQ(expected, filesOnDisk());
        EXPECT_EQ(earlier, inputs.getChildFile("plain.txt").loadFileAsString());
        for (const auto& f : c.leftOnDisk)
        {
            if (f == "work/partial")
                continue;
            EXPECT_TRUE(readWav(root.getChildFile(f)).has_value()) << f << " is not a complete WAV";
        }
    }
}

// True only when length and samples match exactly on the first two channels. The lengths are
// compared first because the loops index both files by the length of a.
bool sameAudio(const Wav& a, const Wav& b)
{
    if (a.length() != b.length())
        return false;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < a.length(); ++i)
            if (a.audio.getSample(ch, i) != b.audio.getSample(ch, i))
                return false;
    return true;
}

TEST_F(RenderCli, MelodyPlaysThePatternForTwoLoopsAndTheSeedShapesIt)
{
    struct Case
    {
        const char* name;
        Args extra;
        // A step is a sixteenth, so 32 steps are 8 beats and two loops 16: at 145 BPM 6.62 s, at
        // 120 8 s, at 96 10 s, each with the 2 s tail. Sixteen steps halve that. --seconds gives
        // the total, with no tail.
        double seconds; // the whole file
    };
    // The default pattern is 32 sixteenths: 8 beats a loop.
    const Case cases[] = {
        {"the pattern's tempo drives the transport", {}, 16.0 * 60.0 / 145.0 + 2.0},
        {"--bpm sets the transport", {"--bpm", "120"}, 8.0 + 2.0},
        {"--melody-tempo without --bpm", {"--melody-tempo", "120"}, 8.0 + 2.0},
        {"--bpm wins over --melody-tempo", {"--melody-tempo", "120", "--bpm", "96"}, 10.0 + 2.0},
        {"a shorter pattern", {"--length", "16"}, 8.0 * 60.0 / 145.0 + 2.0},
        {"--seconds", {"--seconds", "1.25"}, 1.25},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto target = work.getChildFile("melody.wav");
        Args args{"--melody", "--sr", "8000", "-o", path(target)};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto result = run(args);
        ASSERT_EQ(0, result.exitCode) << result.err;
        EXPECT_EQ("", result.err);
        const auto wav = readWav(target);
        ASSERT_TRUE(wav.has_value());
        EXPECT_NEAR(c.seconds * 8000.0, wav->length(), 1.0);
        EXPECT_GT(wav->peak(), 0.001f) << "silent";
        EXPECT_GT(wav->rms(0.0, 1.0), 0.005) << "the melody does not start at once";
    }

    // All renders made here have the same length, 2 s at 8 kHz, so the comparisons below turn on
    // the sound and never on the number of frames.
    const auto render = [&](const Args& extra, const std::string& name)
    {
        const auto target = work.getChildFile(name);
        Args args{"--melody", "--sr", "8000", "--seconds", "2", "-o", path(target)};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto result = run(args);
        EXPECT_EQ(0, result.exitCode) << result.err;
        return readWav(target);
    };
    // Without --seed the result must equal that of --seed 1; a different seed must change it.
    const auto seedOne = render({}, "one.wav");
    const auto again = render({"--seed", "1"}, "again.wav");
    const auto seedTwo = render({"--seed", "2"}, "two.wav");
    // The same length and rate without --melody. A difference shows that --melody does not simply
    // fall back to the demo phrase.
    const auto demo = renderShort({"--seconds", "2", "--sr", "8000"}, "demo.wav");
    ASSERT_TRUE(seedOne && again && seedTwo && demo);
    EXPECT_TRUE(sameAudio(*seedOne, *again)) << "the default pattern is not the one from seed 1";
    EXPECT_FALSE(sameAudio(*seedOne, *seedTwo)) << "the seed did not reach the pattern";
    EXPECT_FALSE(sameAudio(*seedOne, *demo)) << "the demo phrase played instead of the melody";
}

// What a general MIDI reader finds in an exported file. The starting values are ones that a good
// file replaces, so a missing event shows up in the checks.
struct MidiFacts
{
    int format = -1;
    int tracks = 0;
    int ticksPerQuarter = 0;
    int notes = 0;
    double tempo = 0.0;
    // One above the highest MIDI note, 127, so the first note always replaces it. It stays 128 in
    // a file without notes.
    int lowestNote = 128;
};

std::optional<MidiFacts> readMidi(const juce::File& file)
{
    juce::FileInputStream in(file);
    juce::MidiFile midi;
    MidiFacts facts;
    // The stream is tested first, because the || then keeps an unopened file from being read. The
    // format number comes back through the third argument.
    if (in.failedToOpen() || !midi.readFrom(in, true, &facts.format))
        return std::nullopt;
    facts.tracks = midi.getNumTracks();
    facts.ticksPerQuarter = midi.getTimeFormat();
    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* event : *midi.getTrack(t))
        {
            const auto& m = event->message;
            // JUCE does not count a note-on with velocity 0 here, as that is a note-off, so each
            // sounded note is counted once.
            if (m.isNoteOn())
            {
                ++facts.notes;
                facts.lowestNote = std::min(facts.lowestNote, m.getNoteNumber());
            }
            // Back to BPM: 0.4138 s per quarter note gives 145. With several tempo events the last
            // one read would stay.
            if (m.isTempoMetaEvent())
                facts.tempo = 60.0 / m.getTempoSecondsPerQuarterNote();
        }
    return facts;
}

TEST_F(RenderCli, ExportMidiWritesAFileMidiToolsRead)
{
    struct Case
    {
        const char* name;
        Args args;
        std::string summary; // after "Wrote FILE: ", before the note count
        double tempo;
        // A factory export has a fixed root, so its lowest note can be stated.
        int lowestNote; // or -1 when a melody decides it
    };
    // For key A in the low register the root is 36 + 0 + 9 = 45. The last two rows show the order
    // for a factory export's tempo: --bpm when given, otherwise --melody-tempo.
    const Case cases[] = {
        {"the default melody", {}, "melody, 32 steps, 145 BPM", 145.0, -1},
        {"the melody's own settings",
         {"--seed", "77", "--length", "64", "--melody-tempo", "132", "--harmony", "Diatonic triads"},
         "melody, 64 steps, 132 BPM",
         132.0,
         -1},
        {"the melody through the arp",
         {"--source", "melody", "--param", "arp=Up / Down"},
         "melody through the arp (Up / Down), 32 steps, 145 BPM",
         145.0,
         -1},
        // The pattern's root: 36 + 12 x register + key.
        {"the factory sequencer",
         {"--source", "factory", "--param", "sequenceMode=Acid", "--key", "A", "--register", "Low"},
         "factory sequence (Acid), root 45, 145 BPM",
         145.0,
         -1},
        {"the factory arp on a given root",
         {"--source", "factory", "--param", "arp=Up", "--root", "52", "--bpm", "138"},
         "factory arp (Up), root 52, 138 BPM",
         138.0,
         52},
        {"the factory export takes the pattern's tempo",
         {"--source", "factory", "--param", "arp=Up", "--melody-tempo", "150"},
         "factory arp (Up), root 48, 150 BPM",
         150.0,
         48},
    };
    // An independent reader, used when it is installed. It guards against a file that only JUCE's
    // own reader would accept.
    const juce::File midicsv("/usr/bin/midicsv");

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto target = work.getChildFile("export.mid");
        ASSERT_TRUE(target.replaceWithText("an earlier export"));
        Args args{"--export-midi", path(target)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = run(args);
        ASSERT_EQ(0, result.exitCode) << result.err;
        EXPECT_EQ("", result.err);
        EXPECT_EQ(std::set<std::string>({"work/export.mid"}), filesOnDisk()) << "a temporary file was left behind";

        const auto midi = readMidi(target);
        ASSERT_TRUE(midi.has_value()) << "not a MIDI file";
        EXPECT_EQ(0, midi->format);
        EXPECT_EQ(1, midi->tracks);
        EXPECT_EQ(960, midi->ticksPerQuarter);
        EXPECT_GT(midi->notes, 0);
        EXPECT_NEAR(c.tempo, midi->tempo, 0.01);
        // Skipped for -1, where the melody's own notes decide the lowest one.
        if (c.lowestNote >= 0)
        {
            EXPECT_EQ(c.lowestNote, midi->lowestNote);
        }

        const auto lines = linesOf(result.out);
        ASSERT_EQ(1u, lines.size()) << result.out;
        // The note count in the summary is checked against the notes actually found in the file,
        // not against a fixed number.
        EXPECT_EQ("Wrote " + path(target) + ": " + c.summary + ", " + std::to_string(midi->notes) + " notes", lines[0]);

        if (midicsv.existsAsFile())
        {
            // Written to logs/ so that the listing of work/ in the next round still holds the
            // export alone.
            const auto csv = logs.getChildFile("export.csv");
            const auto status =
                std::system((shellQuote(path(midicsv)) + " " + shellQuote(path(target)) + " " + shellQuote(path(csv)) +
                             " 2>" + shellQuote(path(logs.getChildFile("midicsv.txt"))))
                                .c_str());
            EXPECT_EQ(0, status) << logs.getChildFile("midicsv.txt").loadFileAsString();
            EXPECT_TRUE(csv.loadFileAsString().contains("Note_on_c"));
        }
    }
    // Comes after all the checks above have run, so a skip only reports that the second reader was
    // missing; a failure found before it still counts.
    if (!midicsv.existsAsFile())
        GTEST_SKIP() << "midicsv is not installed; only juce::MidiFile read the exports";
}

TEST_F(RenderCli, ARefusedOrFailedExportLeavesEveryFileAlone)
{
    const auto target = work.getChildFile("kept.mid");
    const juce::String earlier = "an earlier export";
    ASSERT_TRUE(target.replaceWithText(earlier));
    // A name the file system takes, but too long for the temporary file beside it.
    const auto longName = std::string(250, 'n') + ".mid";
    const auto longTarget = work.getChildFile(longName);
    // Tries a name of 262 characters. If this works, the temporary file would fit as well, the
    // export would succeed and its two rows are left out. The probe is deleted before the listing
    // is taken.
    const auto roomForTemporary = work.getChildFile(std::string(262, 'n')).create().wasOk();
    work.getChildFile(std::string(262, 'n')).deleteFile();
    {
        juce::FileOutputStream out(longTarget); // replaceWithText would need a temporary file too
        ASSERT_TRUE(out.openedOk() && out.writeText(earlier, false, false, nullptr));
    }
    const auto before = filesOnDisk();

    // One row per refusal. Exit code 2 means that the request itself makes no sense and 1 that the
    // path cannot be written, as for the other outputs.
    struct Case
    {
        std::string target;
        Args extra;
        int exitCode;
        std::string message; // "{target}" stands for the path given
    };
    // In the second row the arp is set to Up and then to Off, and the last setting wins, so
    // nothing is left to export. A tempo of 250 is refused here with a range that the message ties
    // to --export-midi.
    const Case cases[] = {
        {path(target),
         {"--source", "factory"},
         2,
         "--export-midi: program \"Root Pressure\" plays neither the factory sequencer nor the arpeggiator; choose "
         "a sequence or arp program or set sequenceMode/arp"},
        {path(target),
         {"--source", "factory", "--program", "Triplet Engine", "--param", "arp=Up", "--param", "arp=Off"},
         2,
         "--export-midi: program \"Triplet Engine\" plays neither"},
        {path(target),
         {"--source", "factory", "--bpm", "250"},
         2,
         "--bpm: \"250\" is out of range for --export-midi (40 to 240)"},
        {path(target), {"--seed", "0"}, 2, "--seed: \"0\" is out of range (1 to 4294967295)"},
        {path(work.getChildFile("no/such/dir/x.mid")),
         {},
         1,
         "--export-midi: cannot write \"{target}\": no such directory"},
        {path(work.getChildFile("no/such/dir/x.mid")),
         {"--source", "factory", "--param", "arp=Up"},
         1,
         "--export-midi: cannot write \"{target}\": no such directory"},
        {path(work), {}, 1, "--export-midi: \"{target}\" is a directory"},
        {path(longTarget), {}, 1, "--export-midi: cannot write \"{target}\""},
        {path(longTarget),
         {"--source", "factory", "--param", "sequenceMode=Melody"},
         1,
         "--export-midi: cannot write \"{target}\""},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.target + " " + ::testing::PrintToString(c.extra));
        // Compared by path because the rows carry no flag of their own for this.
        if (c.target == path(longTarget) && roomForTemporary)
            continue; // this file system takes names long enough for the temporary file
        Args args{"--export-midi", c.target};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto result = run(args);
        EXPECT_EQ(c.exitCode, result.exitCode);
        EXPECT_EQ("", result.out);
        const auto lines = linesOf(result.err);
        ASSERT_EQ(1u, lines.size()) << result.err;
        const auto message = juce::String(c.message).replace("{target}", c.target).toStdString();
        // Checked as an opening only, since the rest of the line can be the system's reason, or
        // the remainder of a long message that a row shortens.
        EXPECT_EQ(0u, lines[0].find("quorvel-render: " + message)) << lines[0];
        EXPECT_EQ(before, filesOnDisk());
        EXPECT_EQ(earlier, target.loadFileAsString());
        EXPECT_EQ(earlier, longTarget.loadFileAsString());
    }
}

TEST_F(RenderCli, ExportAudioWritesTheLoopAsAWavAndSaysWhatItHolds)
{
    struct Case
    {
        const char* name;
        Args args;
        std::string summary; // after "Wrote FILE: ", up to the seconds
        // Includes the loop count, singular for one loop. The text after it holds measured values
        // and is taken apart below.
        int loops;
        double sampleRate;
        bool isFloat;
    };
    const Case cases[] = {
        {"two loops of the default melody", {"--loops", "2"}, "melody, 32 steps, 145 BPM, 2 loops", 2, 48000.0, false},
        {"the factory sequence in float at 44.1 kHz",
         {"--source", "factory", "--param", "sequenceMode=Acid", "--root", "45", "--bpm", "150", "--float", "--sr",
          "44100"},
         "factory sequence (Acid), root 45, 150 BPM, 1 loop",
         1,
         44100.0,
         true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto target = work.getChildFile("loop.wav");
        ASSERT_TRUE(target.replaceWithText("an earlier export"));
        const auto result = run(joined({"--export-audio", path(target)}, c.args));
        ASSERT_EQ(0, result.exitCode) << result.err;
        EXPECT_EQ("", result.err);
        EXPECT_EQ(std::set<std::string>({"work/loop.wav"}), filesOnDisk()) << "a temporary file was left behind";

        const auto wav = readWav(target);
        ASSERT_TRUE(wav.has_value());
        EXPECT_EQ(2u, wav->channels);
        // An audio export is 24-bit integer unless --float is given, unlike a plain render, which
        // is 32-bit float.
        EXPECT_EQ(c.isFloat ? 32u : 24u, wav->bitsPerSample);
        EXPECT_EQ(c.isFloat, wav->isFloat);
        EXPECT_EQ(c.sampleRate, wav->sampleRate);
        EXPECT_GT(wav->peak(), 0.01f);

        // "; 6.76 s (2 x 3.31 s and a 0.14 s tail) at 48000 Hz, 24-bit, peak -12.2 dBFS"
        const auto lines = linesOf(result.out);
        ASSERT_EQ(1u, lines.size()) << result.out;
        const auto opening = "Wrote " + path(target) + ": " + c.summary + "; ";
        ASSERT_EQ(0u, lines[0].find(opening)) << lines[0];
        double seconds = 0.0, loopSeconds = 0.0, tailSeconds = 0.0;
        int loops = 0, rate = 0;
        char format[32]{};
        // Six conversions must succeed, so any change of wording before the last one shows. The
        // %31[^,] takes everything up to the comma and leaves room in the 32-character buffer for
        // the terminating zero.
        ASSERT_EQ(6, std::sscanf(lines[0].c_str() + opening.size(),
                                 "%lf s (%d x %lf s and a %lf s tail) at %d Hz, %31[^,]", &seconds, &loops,
                                 &loopSeconds, &tailSeconds, &rate, format))
            << lines[0];
        EXPECT_NEAR((double) wav->length() / c.sampleRate, seconds, 0.005);
        EXPECT_EQ(c.loops, loops);
        // The printed parts must add up: 2 x 3.31 + 0.14 = 6.76. Each figure is rounded to two
        // decimals and the loop's error counts once per loop, hence the wider tolerance than for
        // the total.
        EXPECT_NEAR(seconds, loops * loopSeconds + tailSeconds, 0.02);
        EXPECT_GE(tailSeconds, 0.1);
        EXPECT_EQ((int) c.sampleRate, rate);
        EXPECT_EQ(std::string(c.isFloat ? "32-bit float" : "24-bit"), format);
    }
}

TEST_F(RenderCli, ARefusedOrFailedAudioExportLeavesEveryFileAlone)
{
    const auto target = work.getChildFile("kept.wav");
    const juce::String earlier = "an earlier export";
    ASSERT_TRUE(target.replaceWithText(earlier));
    const auto before = filesOnDisk();
    // Plain strings, because they appear both in the arguments and inside the expected messages.
    const auto kept = path(target);
    const auto missing = path(work.getChildFile("no/such/dir/x.wav"));

    struct Case
    {
        Args args;
        int exitCode;
        std::string message;
    };
    const Case cases[] = {
        {{"--export-audio", kept, "--source", "factory"},
         2,
         "--export-audio: program \"Root Pressure\" plays neither the factory sequencer nor the arpeggiator; choose "
         "a sequence or arp program or set sequenceMode/arp"},
        {{"--export-audio", kept, "--loops", "0"}, 2, "--loops: \"0\" is out of range (1 to 16)"},
        {{"--export-audio", kept, "--loops", "17"}, 2, "--loops: \"17\" is out of range (1 to 16)"},
        {{"--export-audio", kept, "--loops", "x"}, 2, "--loops: \"x\" is not a number"},
        {{"--export-audio", missing}, 1, "--export-audio: cannot write \"" + missing + "\": no such directory"},
        {{"--export-audio", path(work)}, 1, "--export-audio: \"" + path(work) + "\" is a directory"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto result = run(c.args);
        EXPECT_EQ(c.exitCode, result.exitCode);
        EXPECT_EQ("", result.out);
        const auto lines = linesOf(result.err);
        ASSERT_EQ(1u, lines.size()) << result.err;
        // The whole line is compared, so these messages must have nothing after them.
        EXPECT_EQ("quorvel-render: " + c.message, lines[0]);
        EXPECT_EQ(before, filesOnDisk());
        EXPECT_EQ(earlier, target.loadFileAsString());
    }

#if !defined(_WIN32)
    // A disk that fills up part way through the samples (a file-size limit stands in for it).
    for (const auto limit : {(rlim_t) 100000, (rlim_t) 600001})
    {
        // Two default loops are over 1.9 MB: 2 x 3.31 s x 48000 frames x 6 bytes. Both limits
        // therefore fall among the samples, one early and one later.
        SCOPED_TRACE(limit);
        const auto result = runWithFileSizeLimit({"--export-audio", kept, "--loops", "2"}, limit, logs);
        EXPECT_EQ(1, result.exitCode);
        EXPECT_EQ("", result.out);
        const auto lines = linesOf(result.err);
        ASSERT_EQ(1u, lines.size()) << result.err;
        EXPECT_EQ(0u, lines[0].find("quorvel-render: --export-audio: cannot write \"" + kept + "\": ")) << lines[0];
        EXPECT_EQ(before, filesOnDisk());
        EXPECT_EQ(earlier, target.loadFileAsString());
    }

    // Sixteen loops of a slow 64-step melody at 384 kHz: minutes of audio,
    // stopped once its temporary file shows that it has started.
    const auto pid =
        spawn({"--export-audio", kept, "--loops", "16", "--length", "64", "--melody-tempo", "40", "--sr", "384000"});
    // Checked before the kill below, which must never see a pid of -1. The export it guards lasts
    // 16 loops x 16 beats x 1.5 s = 384 s of audio at a high rate, so it is still running when the
    // signal arrives.
    ASSERT_GT(pid, 0);
    const auto started = temporaryFileAppears();
    ::kill(pid, SIGINT);
    // The process is stopped and reaped before any assert, including the one about the temporary
    // file, so that a failed check leaves nothing running.
    const auto status = waitWithin(pid, 30.0);
    ASSERT_TRUE(started) << "no temporary file appeared";
    ASSERT_TRUE(status.has_value()) << "still running 30 s after Ctrl-C";
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(130, WEXITSTATUS(*status));
    EXPECT_EQ(std::vector<std::string>{"quorvel-render: interrupted; \"" + kept + "\" left unchanged"},
              linesOf(errLogText()));
    EXPECT_EQ(before, filesOnDisk());
    EXPECT_EQ(earlier, target.loadFileAsString());
#endif
}

// The whole file as raw bytes. A file that cannot be read gives an empty block, and two of those
// compare equal, so callers first check that the runs that wrote the files succeeded.
juce::MemoryBlock bytesOf(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return bytes;
}

// What the saved patch is built from, and the same settings given directly.
const Args savedFrom{"--program", "120", "--param", "cutoff=500", "--seed", "9"};
// The same without the seed. The sound does not depend on the seed, so this matches the patch in a
// plain render but not once the melody plays.
const Args savedSound{"--program", "120", "--param", "cutoff=500"};

TEST_F(RenderCli, SavePatchWritesTheProcessorsOwnStateUnderTheNameGiven)
{
    const auto patch = work.getChildFile("acid lead"); // no extension added
    const auto result = run(joined({"--save-patch", path(patch)}, savedFrom));
    ASSERT_EQ(0, result.exitCode) << result.err;
    EXPECT_EQ("", result.err);
    EXPECT_EQ(std::set<std::string>({"work/acid lead"}), filesOnDisk()) << "a temporary file was left behind";
    const auto& presets = quorvel::FactoryLibrary::presets();
    // Guards the index used from here on; the patch is made from program 120.
    ASSERT_GT(presets.size(), 120u);
    const auto lines = linesOf(result.out);
    ASSERT_EQ(1u, lines.size()) << result.out;
    EXPECT_EQ("Wrote " + path(patch) + ": patch of \"" + presets[120].name.toStdString() + "\" (program 120), " +
                  std::to_string(patch.getSize()) + " bytes",
              lines[0]);

    // The processor is used inside the test process here, so JUCE has to be initialised first.
    // Declared before the processor, it is also destroyed after it.
    juce::ScopedJuceInitialiser_GUI juceInit;
    quorvel::QuorvelProcessor processor;
    ASSERT_TRUE(processor.loadPatchFile(patch));
    EXPECT_EQ(120, processor.getCurrentProgram());
    // The expected values come from the library, not from the file: the preset as it ships, with
    // the one change the command line made.
    const auto factory = quorvel::toParameterSnapshot(presets[120]);
    for (int i = 0; i < quorvel::numParameters; ++i)
    {
        const auto* id = quorvel::parameterCatalogue[(size_t) i].id;
        const auto expected = std::string(id) == "cutoff" ? 500.0f : factory[i];
        // The tolerance grows with the value, because a parameter passes through a normalised
        // float on its way: about 0.5 for a cutoff of 500, and 0.001 for a value of 0.
        EXPECT_NEAR(expected, processor.parameters.getRawParameterValue(id)->load(), 1.0e-3f * (1.0f + expected)) << id;
    }
    // The melody expected in the patch: the starting pattern with seed 9 and nothing else changed,
    // built by the same function the renderer offers for its options.
    quorvel::render::MelodySettings seeded;
    seeded.seed = 9u;
    EXPECT_TRUE(quorvel::render::applyMelodySettings(seeded, quorvel::render::startingMelodyPattern()) ==
                processor.getMelodyPattern());

    // Loaded and saved again it is the same bytes: the file is the state blob itself.
    const auto again = work.getChildFile("again");
    // A load followed by a save must not change a byte, so nothing is lost or reordered on the
    // way.
    ASSERT_TRUE(processor.savePatchFile(again));
    EXPECT_EQ(bytesOf(patch), bytesOf(again));
    juce::MemoryBlock blob;
    processor.getStateInformation(blob);
    // Compares the file with what a host would be given to store.
    EXPECT_EQ(bytesOf(patch), blob);
}

TEST_F(RenderCli, APatchSoundsAndPlaysLikeTheSettingsItWasSavedFrom)
{
    const auto patch = work.getChildFile("saved.qpatch");
    const auto saved = run(joined({"--save-patch", path(patch)}, savedFrom));
    ASSERT_EQ(0, saved.exitCode) << saved.err;

    // Selects the kind of file a case compares, and with it the arguments and the extension used
    // below.
    enum class Output
    {
        wav,
        midi
    };
    struct Case
    {
        const char* name;
        Output output;
        Args withPatch; // after --patch
        Args other;
        bool same;
    };
    // Rows that must differ stand beside those that must match. Without them the test would also
    // pass if --patch were ignored, or if the patch's melody were lost and the default one used.
    const Case cases[] = {
        {"the sound", Output::wav, {}, savedSound, true},
        {"not the default sound", Output::wav, {}, {}, false},
        {"parameters apply after the patch",
         Output::wav,
         {"--param", "cutoff=2000"},
         joined(savedSound, {"--param", "cutoff=2000"}),
         true},
        {"the melody", Output::wav, {"--melody"}, joined(savedFrom, {"--melody"}), true},
        {"the patch's melody, not the default one", Output::wav, {"--melody"}, joined(savedSound, {"--melody"}), false},
        {"pattern settings change the patch's melody",
         Output::wav,
         {"--melody", "--key", "E", "--gate", "30"},
         joined(savedFrom, {"--melody", "--key", "E", "--gate", "30"}),
         true},
        {"the melody export", Output::midi, {}, savedFrom, true},
        {"the factory export",
         Output::midi,
         {"--source", "factory", "--param", "arp=Up"},
         joined(savedFrom, {"--source", "factory", "--param", "arp=Up"}),
         true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto extension = c.output == Output::wav ? ".wav" : ".mid";
        const auto a = work.getChildFile(juce::String("a") + extension);
        const auto b = work.getChildFile(juce::String("b") + extension);
        const auto outputTo = [&](const juce::File& f)
        {
            // The output arguments come last on both sides and are the same but for the file name,
            // so they cannot cause a difference.
            return c.output == Output::wav ? Args{"--sr", "8000", "--seconds", "1", "-o", path(f)}
                                           : Args{"--export-midi", path(f)};
        };
        // --patch stands first and the settings follow it, which is the order in which they should
        // take effect.
        const auto viaPatch = run(joined(joined({"--patch", path(patch)}, c.withPatch), outputTo(a)));
        ASSERT_EQ(0, viaPatch.exitCode) << viaPatch.err;
        EXPECT_EQ("", viaPatch.err);
        const auto direct = run(joined(c.other, outputTo(b)));
        ASSERT_EQ(0, direct.exitCode) << direct.err;
        // Compares whole files, headers included. That works because neither format records its
        // own name, and a and b are written anew in each case.
        EXPECT_EQ(c.same, bytesOf(a) == bytesOf(b));
    }
}

TEST_F(RenderCli, ABadPatchFailsWithOneLineNamingItAndWritesNothing)
{
    // A valid patch from which the damaged ones are derived, so each differs from a readable file
    // in one respect only.
    const auto good = inputs.getChildFile("good");
    ASSERT_EQ(0, run(joined({"--save-patch", path(good)}, savedFrom)).exitCode);
    const auto goodBytes = bytesOf(good);
    const auto write = [&](const char* name, const void* data, size_t size)
    {
        const auto file = inputs.getChildFile(name);
        EXPECT_TRUE(file.replaceWithData(data, size));
        return file;
    };
    // The limit is 1048576 bytes, 2^20. One byte more is refused for its size; a file of exactly
    // that size gets past this check and is refused for its contents instead.
    const std::vector<char> tooBig(1048577, 'x'), atTheLimit(1048576, 'x');
    const std::string junk = "not a patch\n";
    const auto empty = inputs.getChildFile("empty");
    // Made with create(), because JUCE's replaceWithData deletes the file when it is given no
    // bytes.
    ASSERT_TRUE(empty.create().wasOk());
    ASSERT_TRUE(inputs.getChildFile("folder").createDirectory());
    // Read as a file, a FIFO would wait for a writer that never comes.
    ASSERT_EQ(0, ::mkfifo(path(inputs.getChildFile("pipe")).c_str(), 0600));

    struct Case
    {
        juce::File file;
        std::string message; // "{file}" stands for the path given
    };
    // The good patch with its document edited: text it brings is quoted in
    // the refusal, which stays one line whatever that text holds.
    const auto goodText = std::string(static_cast<const char*>(goodBytes.getData()) + 8, goodBytes.getSize() - 9);
    // Replaces the nth occurrence of a text in the good document and wraps the result as a patch
    // again. The damage is then in the document alone and not in the wrapping.
    const auto edited = [&](const char* name, const std::string& from, const std::string& to, int occurrence = 1)
    {
        auto text = goodText;
        auto at = std::string::npos;
        // The first search starts at 0 and each later one just after the previous hit, so
        // occurrence 3 finds the third step.
        for (int i = 0; i < occurrence; ++i)
            at = text.find(from, at == std::string::npos ? 0 : at + 1);
        EXPECT_NE(at, std::string::npos) << from;
        // The EXPECT above does not stop the function, and replacing at npos would throw.
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
        juce::MemoryOutputStream blob;
        // JUCE writes this number low byte first, which gives the characters VC2! at the start of
        // the file. The length that follows is that of the edited text, so the reader gets past
        // the header and meets the edit.
        blob.writeInt(0x21324356);
        blob.writeInt((int) text.size());
        blob.write(text.data(), text.size());
        blob.writeByte(0);
        return write(name, blob.getData(), blob.getDataSize());
    };
    // Where the control character will stand: id=" is 4 characters and cut another 3. The position
    // counts from the start of the document, without the 8 bytes of header.
    const auto controlAt = goodText.find("id=\"cutoff\"") + 7;

    // The escaped line break in the forged id must come out as a visible \n, and an id of 5000
    // characters is cut to 80 and three dots. The truncated file keeps half its bytes, so its
    // document ends at that half less the 8 bytes of header, which is the position the message
    // gives.
    const Case cases[] = {
        {edited("forged", "id=\"cutoff\"", "id=\"cutoff&#10;Wrote song.wav: 2.00 s at 48000 Hz, peak -3.0 dBFS\""),
         "--patch: \"{file}\": unknown parameter \"cutoff\\nWrote song.wav: 2.00 s at 48000 Hz, peak -3.0 dBFS\""},
        {edited("control", "id=\"cutoff\"", "id=\"cut\x01off\""),
         "--patch: \"{file}\": damaged: control character at byte " + std::to_string(controlAt)},
        {edited("long id", "id=\"cutoff\"", "id=\"" + std::string(5000, 'i') + "\""),
         "--patch: \"{file}\": unknown parameter \"" + std::string(80, 'i') + "...\""},
        {edited("melody version", "version=&quot;1&quot;", "version=&quot;2&quot;"),
         "--patch: \"{file}\": the melody is not a valid Melody Lab pattern: version 2 is newer than this build "
         "reads (1)"},
        {edited("melody degree", "&lt;STEP degree=&quot;", "&lt;STEP degree=&quot;9999", 3),
         "--patch: \"{file}\": the melody is not a valid Melody Lab pattern: step 3: degree 9999"},
        {inputs.getChildFile("missing"), "--patch: no such file: \"{file}\""},
        {inputs.getChildFile("folder"), "--patch: \"{file}\" is a directory"},
        {inputs.getChildFile("pipe"), "--patch: \"{file}\" is a FIFO, not a regular file"},
        {empty, "--patch: \"{file}\" is empty"},
        {write("too big", tooBig.data(), tooBig.size()),
         "--patch: \"{file}\" is 1048577 bytes; a patch is at most 1048576"},
        {write("at the limit", atTheLimit.data(), atTheLimit.size()),
         "--patch: \"{file}\": not a Quorvel state (no state header)"},
        {write("junk", junk.data(), junk.size()), "--patch: \"{file}\": not a Quorvel state (no state header)"},
        {write("truncated", goodBytes.getData(), goodBytes.getSize() / 2),
         "--patch: \"{file}\": damaged: unterminated attribute value at byte " +
             std::to_string(goodBytes.getSize() / 2 - 8)},
    };

    // Every action that reads a patch, each with an earlier file at its target.
    const auto wav = work.getChildFile("out.wav");
    const auto mid = work.getChildFile("out.mid");
    const auto saved = work.getChildFile("out.qpatch");
    // Loading has to fail before any of these writes, so the same message is expected whatever the
    // action.
    const Args actions[] = {
        {"-o", path(wav)},
        {"--melody", "--seed", "4", "-o", path(wav)},
        {"--export-midi", path(mid)},
        {"--export-midi", path(mid), "--source", "factory", "--param", "arp=Up"},
        {"--save-patch", path(saved), "--param", "cutoff=900"},
    };
    const juce::String earlier = "an earlier file";
    for (const auto& f : {wav, mid, saved})
        ASSERT_TRUE(f.replaceWithText(earlier));
    // Includes the three earlier files and all the bad patches.
    const auto before = filesOnDisk();

    for (const auto& c : cases)
        for (const auto& action : actions)
        {
            SCOPED_TRACE(path(c.file) + " " + ::testing::PrintToString(action));
            const auto result = run(joined({"--patch", path(c.file)}, action));
            // 1, not 2: the command line is in order, the file it names is not.
            EXPECT_EQ(1, result.exitCode);
            EXPECT_EQ("", result.out);
            const auto lines = linesOf(result.err);
            ASSERT_EQ(1u, lines.size()) << result.err;
            const auto message = juce::String(c.message).replace("{file}", path(c.file)).toStdString();
            // The degree case names the step and the range; the digits after 9999 are the saved degree's.
            if (c.message.find("degree 9999") != std::string::npos)
            {
                EXPECT_EQ(0u, lines[0].find("quorvel-render: " + message)) << lines[0];
                EXPECT_NE(std::string::npos, lines[0].find(" is outside 0 to ")) << lines[0];
            }
            else
                EXPECT_EQ("quorvel-render: " + message, lines[0]);
            EXPECT_EQ(before, filesOnDisk());
            for (const auto& f : {wav, mid, saved})
                EXPECT_EQ(earlier, f.loadFileAsString());
        }
}

TEST_F(RenderCli, AFailedSaveLeavesTheTargetAsItWas)
{
    const auto target = work.getChildFile("kept.qpatch");
    const juce::String earlier = "an earlier patch";
    ASSERT_TRUE(target.replaceWithText(earlier));
    // A name the file system takes, but too long for the temporary file beside it.
    const auto longTarget = work.getChildFile(std::string(250, 'n'));
    // Finds out whether this file system would take the longer temporary name. If so, the save to
    // the long target would succeed and its row is skipped.
    const auto roomForTemporary = work.getChildFile(std::string(262, 'n')).create().wasOk();
    work.getChildFile(std::string(262, 'n')).deleteFile();
    {
        juce::FileOutputStream out(longTarget);
        ASSERT_TRUE(out.openedOk() && out.writeText(earlier, false, false, nullptr));
    }
    // Taken after the probe has been deleted and both earlier files are in place.
    const auto before = filesOnDisk();

    struct Case
    {
        std::string target;
        std::string message; // "{target}" stands for the path given
    };
    const Case cases[] = {
        {path(work.getChildFile("no/such/dir/p")), "--save-patch: cannot write \"{target}\": no such directory"},
        {path(work), "--save-patch: \"{target}\" is a directory"},
        {path(longTarget), "--save-patch: cannot write \"{target}\": cannot write into " + path(work) + ": "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.target);
        // Only the long-name row depends on the file system.
        if (c.target == path(longTarget) && roomForTemporary)
            continue; // this file system takes names long enough for the temporary file
        const auto result = run(joined({"--save-patch", c.target}, savedFrom));
        EXPECT_EQ(1, result.exitCode);
        EXPECT_EQ("", result.out);
        const auto lines = linesOf(result.err);
        ASSERT_EQ(1u, lines.size()) << result.err;
        // The system's own reason may follow.
        EXPECT_EQ(
            0u, lines[0].find("quorvel-render: " + juce::String(c.message).replace("{target}", c.target).toStdString()))
            << lines[0];
        EXPECT_EQ(before, filesOnDisk());
        EXPECT_EQ(earlier, target.loadFileAsString());
        EXPECT_EQ(earlier, longTarget.loadFileAsString());
    }

    // A good save replaces the earlier file whole.
    const auto result = run(joined({"--save-patch", path(target)}, savedFrom));
    ASSERT_EQ(0, result.exitCode) << result.err;
    EXPECT_EQ(before, filesOnDisk());
    juce::ScopedJuceInitialiser_GUI juceInit;
    quorvel::QuorvelProcessor processor;
    // Loading the result shows that the file is a complete patch with no trace of the old text.
    EXPECT_TRUE(processor.loadPatchFile(target));
}

#if !defined(_WIN32)
namespace
{
// What sits at a path, without following a link.
std::string kindAt(const std::string& at)
{
    struct stat info;
    // lstat looks at the link itself. With stat, a link and the file it points to would look
    // alike, and the tests could not tell whether a link had been replaced.
    if (::lstat(at.c_str(), &info) != 0)
        return "nothing";
    if (S_ISLNK(info.st_mode))
    {
        char to[4096];
        const auto n = ::readlink(at.c_str(), to, sizeof(to));
        // readlink adds no terminating zero, so the length has to come from its result; a failure,
        // -1, becomes an empty name.
        return "link to " + std::string(to, (size_t) std::max<ssize_t>(0, n));
    }
    // A regular file is described with its size, so that swapping another node for a file, or
    // writing into one, changes the description.
    return S_ISREG(info.st_mode)    ? "file of " + std::to_string(info.st_size) + " bytes"
           : S_ISFIFO(info.st_mode) ? "fifo"
           : S_ISSOCK(info.st_mode) ? "socket"
           : S_ISCHR(info.st_mode)  ? "character device"
           : S_ISDIR(info.st_mode)  ? "folder"
                                    : "other";
}

// Leaves a socket node at the path. Returns false when that fails, and the test asserts on it.
bool bindSocket(const std::string& at)
{
    const auto fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address has a fixed array for the path. A path must be shorter than the array so that
    // the zeros it was initialised with still end it.
    if (fd < 0 || at.size() >= sizeof(address.sun_path))
        return false;
    at.copy(address.sun_path, at.size());
    const auto bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    // Closing the descriptor does not remove the node from the file system, and the node is all
    // the test needs.
    return bound;
}
} // namespace

// Every output goes through one writer, which replaces only what a rename may
// replace: a pipe, a socket or a device node at the target is refused (a
// rename would swap it for a plain file and report success), a link to a
// regular file has that file replaced and stays a link.
TEST_F(RenderCli, EveryOutputRefusesATargetThatIsNoRegularFileAndWritesThroughALink)
{
    struct Output
    {
        const char* option;
        Args extra;
        // Four characters that tell the formats apart: RIFF for WAV, MThd for MIDI, VC2! for a
        // patch.
        const char* magic; // how the written file starts
    };
    const Output outputs[] = {
        {"-o", {"--sr", "8000", "--seconds", "0.1"}, "RIFF"},
        {"--export-audio", {"--sr", "8000", "--length", "16", "--melody-tempo", "240"}, "RIFF"},
        {"--export-midi", {}, "MThd"},
        {"--save-patch", {}, "VC2!"},
    };
    using Make = std::function<bool(const std::string& target)>;
    // Each row makes one kind of node at the target and gives the reason the refusal must end
    // with. The links are judged by what they lead to, and the message names both the link's text
    // and the kind behind it.
    const struct
    {
        const char* what;
        Make make;
        std::string reason;
        bool needsRoot = false;
    } refused[]{
        {"a FIFO", [](const std::string& t) { return ::mkfifo(t.c_str(), 0644) == 0; },
         "it is a FIFO, not a regular file"},
        {"a socket", bindSocket, "it is a socket, not a regular file"},
        // /dev/full's numbers, in the scratch folder: the real /dev is never touched.
        {"a character device",
         [](const std::string& t) { return ::mknod(t.c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0; },
         "it is a character device, not a regular file", true},
        {"a link to nothing", [](const std::string& t) { return ::symlink("gone.bin", t.c_str()) == 0; },
         "it is a link to \"gone.bin\", which does not exist"},
        {"a link to a FIFO",
         [this](const std::string& t)
         { return ::mkfifo(path(work.getChildFile("pipe")).c_str(), 0644) == 0 && ::symlink("pipe", t.c_str()) == 0; },
         "it is a link to \"pipe\", a FIFO, not a regular file"},
    };
    const auto asRoot = ::geteuid() == 0;
    const auto target = path(work.getChildFile("target"));
    // Names and kinds of what lies directly in work/. Comparing it before and after a run shows a
    // swapped node and a leftover temporary file alike.
    const auto listing = [&]
    {
        std::string out;
        for (const auto& f :
             work.findChildFiles(juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
            out += f.getFileName().toStdString() + ": " + kindAt(path(f)) + "; ";
        return out;
    };
    // Uses unlink so that a link is removed itself and what it points to stays. It handles
    // everything these tests put into work/, since none of it is a folder.
    const auto clear = [&]
    {
        for (const auto& f :
             work.findChildFiles(juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
            ::unlink(path(f).c_str());
    };

    for (const auto& output : outputs)
    {
        for (const auto& r : refused)
        {
            SCOPED_TRACE(std::string(output.option) + " onto " + r.what);
            // Only the row is skipped, with a note on stdout; skipping the test would lose the
            // other rows.
            if (r.needsRoot && !asRoot)
            {
                std::cout << "[ SKIPPED  ] row \"" << r.what << "\": making a device node needs root" << std::endl;
                continue;
            }
            // Also removes the pipe beside the target that the last row makes. Left in place, it
            // would make mkfifo fail for the next output.
            clear();
            ASSERT_TRUE(r.make(target));
            const auto before = listing();
            const auto result = run(joined({output.option, target}, output.extra));
            EXPECT_EQ(1, result.exitCode);
            EXPECT_EQ("", result.out);
            EXPECT_EQ(std::vector<std::string>{"quorvel-render: " + std::string(output.option) + ": cannot write \"" +
                                               target + "\": " + r.reason},
                      linesOf(result.err));
            EXPECT_EQ(before, listing());
        }

        // A link to a regular file in another folder: that file is replaced, the link stays.
        SCOPED_TRACE(std::string(output.option) + " through a link");
        clear();
        // In another folder than the link, so a writer that put its temporary file beside the link
        // and one that put it beside the real file can both be caught leaving it behind.
        const auto real = inputs.getChildFile("real.out");
        ASSERT_TRUE(real.replaceWithText("an earlier file"));
        ASSERT_EQ(0, ::symlink(path(real).c_str(), target.c_str()));
        const auto result = run(joined({output.option, target}, output.extra));
        EXPECT_EQ(0, result.exitCode) << result.err;
        // The summary names the path the user gave, not the file behind the link.
        EXPECT_EQ(0u, result.out.find("Wrote " + target + ": ")) << result.out;
        // The link must be the same link as before. A plain rename onto the target would have
        // turned it into a regular file.
        EXPECT_EQ("link to " + path(real), kindAt(target));
        juce::MemoryBlock bytes;
        ASSERT_TRUE(real.loadFileAsData(bytes));
        EXPECT_EQ(std::string(output.magic), std::string(static_cast<const char*>(bytes.getData()), 4));
        EXPECT_EQ(1, inputs.getNumberOfChildFiles(juce::File::findFiles)) << "a temporary file was left";
        ASSERT_TRUE(real.deleteFile());
    }
}

// A MIDI export that cannot be written says why, as the other outputs do.
TEST_F(RenderCli, AMidiExportThatCannotBeWrittenSaysWhy)
{
    const auto target = work.getChildFile("kept.mid");
    const Args exportArgs{"--export-midi", path(target), "--length", "64"};
    // A limit the file passes but the one-line message (on stderr, under the same limit) does not.
    constexpr rlim_t limit = 400;
    ASSERT_EQ(0, run(exportArgs).exitCode);
    // Makes sure the limit is reached: if the export were 400 bytes or less it would succeed under
    // it.
    ASSERT_GT(target.getSize(), (int64_t) limit);
    const juce::String earlier = "an earlier export";
    // The successful export from the size check is replaced by known text, which each failed run
    // must then leave alone.
    ASSERT_TRUE(target.replaceWithText(earlier));
    expectWriteFailuresSayWhy(
        exportArgs, target, earlier,
        {{"the disk fills part way", limit, std::nullopt,
          "--export-midi: cannot write \"" + path(target) + "\": write failed: "},
         {"a folder the user may not write into", RLIM_INFINITY, (uid_t) 65534,
          "--export-midi: cannot write \"" + path(target) + "\": cannot write into " + path(work) + ": "}});
}
#endif

TEST_F(RenderCli, HelpNamesEveryOptionAndTheExitCodes)
{
    // Help is a successful run and goes to stdout, so it can be piped into a pager.
    const auto result = run({"--help"});
    ASSERT_EQ(0, result.exitCode) << result.err;
    // Plain substring checks, so wording and layout may change around them. The space after
    // --melody is needed: without it the entry would be met by --melody-tempo. The last three
    // fragments belong to the list of exit codes that the other tests rely on.
    for (const auto* option : {"Usage: quorvel-render",
                               "--midi FILE",
                               "--program N|NAME",
                               "--param ID=VALUE",
                               "--sr HZ",
                               "--block N",
                               "--bpm T",
                               "--seconds S",
                               "--stopped",
                               "-o FILE",
                               "--all-presets DIR",
                               "--list-presets",
                               "--help",
                               "quorvel-render.wav",
                               "--melody ",
                               "--seed N",
                               "--key NAME",
                               "--scale NAME",
                               "--style NAME",
                               "--harmony NAME",
                               "--progression NAME",
                               "--register NAME|N",
                               "--length STEPS",
                               "--range OCTAVES",
                               "--density PERCENT",
                               "--accents PERCENT",
                               "--slides PERCENT",
                               "--gate PERCENT",
                               "--swing PERCENT",
                               "--melody-tempo T",
                               "--export-midi FILE",
                               "--source melody|factory",
                               "--root NOTE",
                               "--export-audio FILE",
                               "--loops N",
                               "--float",
                               "--patch FILE",
                               "--save-patch FILE",
                               "Exit status",
                               "1 a file",
                               "2 the command"})
        EXPECT_NE(std::string::npos, result.out.find(option)) << option;
}

} // namespace
