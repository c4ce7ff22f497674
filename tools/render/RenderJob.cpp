#include "RenderJob.h"

#include "DemoPhrase.h"
#include "io/FileWriting.h"
#include "io/MessageText.h"
#include "melody/MidiExport.h"
#include "processor/LoopAudioExport.h"
#include "processor/MidiFileInput.h"
#include "processor/QuorvelProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <locale>
#include <memory>
#include <sstream>

namespace quorvel::render
{
namespace
{

// Paths as given, whole: the user needs all of one to act on it.
std::string quoted(const std::string& s)
{
    return quotedText(juce::String::fromUTF8(s.c_str()), wholeText).toStdString();
}

// A relative path is taken from the working directory; getChildFile returns an absolute one as it
// stands.
juce::File resolve(const std::string& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(path.c_str()));
}

std::string formatTempo(double bpm) { return tempoText(bpm).toStdString(); }

// What an input is when it is no regular file, a folder in the renderer's own
// word for it.
std::string directoryAsSaid(const juce::String& kind)
{
    return kind == "a folder" ? std::string("a directory") : kind.toStdString();
}

// Made by every output before any work: a folder and a missing folder in the
// renderer's own words, anything else the writer would refuse as it says it.
void checkOutput(const std::string& what, const std::string& shownPath, const juce::File& target)
{
    const auto check = checkWriteTarget(target);
    if (check.isFolder)
        throw FileError(what + ": " + quoted(shownPath) + " is a directory");
    if (check.folderMissing)
        throw FileError(what + ": cannot write " + quoted(shownPath) + ": no such directory");
    if (check.refusal.isNotEmpty())
        throw FileError(what + ": cannot write " + quoted(shownPath) + ": " + check.refusal.toStdString());
}
} // namespace

RenderInput demoInput(std::optional<double> bpm, double sampleRate)
{
    RenderInput input;
    input.tempo = bpm.value_or(defaultTempo);
    input.events = phraseToTimedMessages(demoPhraseNotes(), input.tempo, sampleRate);
    // The bare length of the phrase, 16 seconds for 32 beats at 120 BPM; totalSamplesFor adds the
    // tail.
    input.musicSeconds = demoPhraseBeats * 60.0 / input.tempo;
    return input;
}

// The events stay empty here: renderChunks gives the pattern to the processor, which plays it
// itself.
RenderInput melodyInput(const MelodyPattern& pattern, std::optional<double> bpm)
{
    RenderInput input;
    input.tempo = bpm.value_or((double) pattern.tempo);
    // Two passes of the pattern, whose length counts steps of a quarter beat: 16 steps at 120 BPM
    // make 2 * 16 * 0.25 * 60 / 120 = 4 seconds.
    input.musicSeconds = 2.0 * pattern.length * 0.25 * 60.0 / input.tempo;
    input.melody = pattern;
    return input;
}

namespace
{
// "14:22:03", rounded up so that anything over the limit reads as over it.
std::string formatDuration(double seconds)
{
    // Capped before the cast, because converting a double too large for int64_t is undefined.
    // 3600.2 seconds becomes 3601 and reads "1:00:01".
    const auto whole = (int64_t) std::ceil(std::min(seconds, 1.0e15));
    std::ostringstream out;
    // The classic locale keeps digit grouping out of a large hour count.
    out.imbue(std::locale::classic());
    out << whole / 3600 << ':' << std::setfill('0') << std::setw(2) << whole / 60 % 60 << ':' << std::setw(2)
        << whole % 60;
    return out.str();
}

// The whole file in memory, in pieces so that Ctrl-C is heard while a large one loads.
std::vector<uint8_t> readMidiBytes(const juce::File& file, const std::string& path,
                                   const std::function<bool()>& shouldStop)
{
    const auto interrupted = [&]
    { return Interrupted("interrupted while reading " + quoted(path) + "; nothing written"); };
    const auto limit = "; a MIDI file is at most " + std::to_string(maxMidiFileBytes) + " bytes";
    const auto size = file.getSize();
    if (size > (int64_t) maxMidiFileBytes)
        throw FileError("--midi: " + quoted(path) + " is " + std::to_string(size) + " bytes" + limit);

    juce::FileInputStream in(file);
    if (in.failedToOpen())
        throw FileError("--midi: cannot read " + quoted(path) + ": " + in.getStatus().getErrorMessage().toStdString());
    std::vector<uint8_t> bytes;
    bytes.reserve((size_t) size);
    constexpr size_t piece = 1u << 20;
    // One byte past the limit tells a file that grew since it was measured.
    while (bytes.size() <= maxMidiFileBytes)
    {
        if (shouldStop && shouldStop())
            throw interrupted();
        const auto at = bytes.size();
        bytes.resize(at + piece);
        const auto got = in.read(bytes.data() + at, (int) piece);
        bytes.resize(at + (size_t) std::max(0, got));
        if (got < 0 || in.getStatus().failed())
            throw FileError("--midi: cannot read " + quoted(path) + ": " +
                            in.getStatus().getErrorMessage().toStdString());
        if (got == 0)
            break;
    }
    if (bytes.size() > maxMidiFileBytes)
        throw FileError("--midi: " + quoted(path) + " grew while it was read" + limit);
    return bytes;
}
} // namespace

RenderInput loadMidiInput(const std::string& path, std::optional<double> bpm, double sampleRate,
                          std::optional<double> seconds, const std::function<bool()>& shouldStop)
{
    const auto file = resolve(path);
    // A pipe or a device could block the read, or never end, before Ctrl-C is heard.
    if (const auto kind = nonRegularKind(file); kind.isNotEmpty())
        throw FileError("--midi: " + quoted(path) + " is " + directoryAsSaid(kind));
    if (!file.existsAsFile())
        throw FileError("--midi: cannot read " + quoted(path) + ": no such file");

    const auto bytes = readMidiBytes(file, path, shouldStop);
    const auto midi = readMidiFile(bytes.data(), bytes.size(), shouldStop);
    const auto interrupted = [&]
    { return Interrupted("interrupted while reading " + quoted(path) + "; nothing written"); };
    if (midi.stopped)
        throw interrupted();
    if (!midi.error.empty())
        throw FileError("--midi: " + quoted(path) + " " + midi.error);

    RenderInput input;
    input.tempo = defaultTempo;
    if (bpm)
        input.tempo = *bpm;
    else if (midi.firstTempoBpm)
    {
        // The engine clamps the transport to this window; placing the notes at
        // the clamped tempo keeps them on the grid it actually plays.
        const auto fileTempo = *midi.firstTempoBpm;
        input.tempo = std::clamp(fileTempo, minTempo, maxTempo);
        if (input.tempo != fileTempo)
            input.notes.push_back("the file's tempo " + formatTempo(fileTempo) + " BPM is outside " +
                                  formatTempo(minTempo) + " to " + formatTempo(maxTempo) + "; using " +
                                  formatTempo(input.tempo));
    }

    // Checked before the layout: a few bytes can claim years of music.
    input.musicSeconds = midiFileSecondsAt(midi, midi.lastTick, input.tempo);
    if (!seconds && input.musicSeconds > maxRenderSeconds)
        throw FileError("--midi: " + quoted(path) + " lasts " + formatDuration(input.musicSeconds) +
                        ", longer than the one-hour limit; --seconds S renders its first S seconds");

    auto events = midiFileToTimedMessages(midi, input.tempo, sampleRate, shouldStop);
    if (!events)
        throw interrupted();
    input.events = std::move(*events);
    if (std::none_of(input.events.begin(), input.events.end(),
                     [](const TimedMidiMessage& e) { return e.message.isNoteOn(); }))
        input.notes.push_back(quoted(path) + " has no notes; the render will be silent");
    return input;
}

int64_t totalSamplesFor(const RenderOptions& options, const RenderInput& input)
{
    // An explicit length is used as it is, with no tail added and no cap; only the default of
    // music plus tail is held to maxRenderSeconds.
    const auto seconds = options.seconds.value_or(std::min(input.musicSeconds + tailSeconds, maxRenderSeconds));
    // At least one sample, so no render is empty: 0.00001 seconds at 48 kHz is 0.48 samples, which
    // rounds to 0 and is raised to 1.
    return std::max<int64_t>(1, (int64_t) std::llround(seconds * options.sampleRate));
}

namespace
{
// The size and existence checks come first so that each gets its own message;
// the processor then refuses anything that is not a whole state document.
void loadPatch(QuorvelProcessor& processor, const std::string& shownPath)
{
    const auto file = resolve(shownPath);
    const auto what = "--patch: " + quoted(shownPath);
    if (const auto kind = nonRegularKind(file); kind.isNotEmpty())
        throw FileError(what + " is " + directoryAsSaid(kind));
    if (!file.existsAsFile())
        throw FileError("--patch: no such file: " + quoted(shownPath));
    const auto size = file.getSize();
    if (size == 0)
        throw FileError(what + " is empty");
    if (size > QuorvelProcessor::maxPatchFileBytes)
        throw FileError(what + " is " + std::to_string(size) + " bytes; a patch is at most " +
                        std::to_string(QuorvelProcessor::maxPatchFileBytes));
    {
        juce::FileInputStream in(file);
        if (in.failedToOpen())
            throw FileError("--patch: cannot read " + quoted(shownPath) + ": " +
                            in.getStatus().getErrorMessage().toStdString());
    }
    juce::String why;
    if (!processor.loadPatchFile(file, &why))
        throw FileError(what + ": " + why.toStdString());
}

// The program or the patch, then the parameters in command-line order, as a host would set them.
void setUp(QuorvelProcessor& processor, const RenderOptions& options)
{
    if (options.patchPath)
        loadPatch(processor, *options.patchPath);
    else
        processor.applyProgram(options.program);
    for (const auto& setting : options.parameters)
        processor.setParameterValue(setting.index, setting.value);
    for (const auto& mapping : options.controllers)
        processor.midiLearn.map(mapping.cc, mapping.index);
}

using ChunkSink = std::function<void(const juce::AudioBuffer<float>& chunk, int numSamples)>;

// The one render loop behind every output: a fresh processor set up as the
// options say, played in whole host blocks, each chunk handed on as it is made.
RenderResult renderChunks(const RenderOptions& options, const RenderInput& input, const RenderCallbacks& callbacks,
                          const ChunkSink& sink)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    QuorvelProcessor processor;
    setUp(processor, options);
    if (input.melody)
    {
        const auto accepted = processor.setMelodyPattern(*input.melody);
        jassert(accepted); // applyMelodySettings only makes valid patterns
        juce::ignoreUnused(accepted);
        processor.melodySwitch().setOn(true);
    }

    OfflineHost host(processor, options.sampleRate, options.blockSize);
    host.playHead.bpm = input.tempo;
    host.playHead.playing = !options.stopped;

    // Streamed in whole host blocks, so an hour at 384 kHz needs no hour of memory
    // and the processor sees the same block size throughout.
    const auto total = totalSamplesFor(options, input);
    const auto chunkSamples = options.blockSize * std::max(1, 16384 / options.blockSize);
    juce::AudioBuffer<float> chunk(2, chunkSamples);
    RenderResult result;
    const auto started = juce::Time::getMillisecondCounterHiRes();

    while (result.samples < total)
    {
        if (callbacks.shouldStop && callbacks.shouldStop())
            throw Interrupted("interrupted");
        const auto n = (int) std::min<int64_t>(chunkSamples, total - result.samples);
        if (host.render(input.events, chunk, n, {}, callbacks.shouldStop) < n)
            throw Interrupted("interrupted");
        for (int ch = 0; ch < 2; ++ch)
            result.peak = std::max(result.peak, chunk.getMagnitude(ch, 0, n));
        sink(chunk, n);
        result.samples += n;
        if (callbacks.progress)
            callbacks.progress(result.samples, total);
    }
    result.wallSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    return result;
}
} // namespace

RenderResult renderToWav(const RenderOptions& options, const RenderInput& input, const RenderCallbacks& callbacks)
{
    // Errors name the option the path came from.
    const std::string what = options.action == RenderOptions::Action::allPresets ? "--all-presets" : "-o";
    const auto& shownPath = options.outputPath;
    const auto target = resolve(shownPath);
    checkOutput(what, shownPath, target);

    // Opened before any audio is made, so an unwritable path fails at once.
    const auto cannotWrite = [&](const juce::String& why)
    { return FileError(what + ": cannot write " + quoted(shownPath) + ": " + why.toStdString()); };
    ReplacementFile temporary(target);
    if (temporary.refusal().isNotEmpty())
        throw cannotWrite(temporary.refusal());
    auto stream = std::make_unique<juce::FileOutputStream>(temporary.temporaryFile());
    if (stream->failedToOpen())
        throw cannotWrite(stream->getStatus().getErrorMessage());

    juce::WavAudioFormat wav;
    auto* const out = stream.get();
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(out, options.sampleRate, 2, 32, juce::StringPairArray(), 0));
    if (writer == nullptr)
        throw cannotWrite("the WAV writer refused the format");
    stream.release(); // the writer owns it now

    RenderResult result;
    try
    {
        result = renderChunks(options, input, callbacks,
                              [&](const juce::AudioBuffer<float>& chunk, int n)
                              {
                                  if (!writer->writeFromAudioSampleBuffer(chunk, 0, n))
                                      throw cannotWrite(out->getStatus().failed() ? out->getStatus().getErrorMessage()
                                                                                  : "write failed");
                              });
    }
    catch (const Interrupted&)
    {
        throw Interrupted("interrupted; " + quoted(shownPath) + " left unchanged");
    }

    if (!writer->flush())
        throw cannotWrite("could not finish the WAV header");
    out->flush();
    if (out->getStatus().failed())
        throw cannotWrite(out->getStatus().getErrorMessage());
    writer.reset();

    if (const auto why = temporary.commit(); why.isNotEmpty())
        throw cannotWrite(why);
    return result;
}

juce::AudioBuffer<float> renderToBuffer(const RenderOptions& options, const RenderInput& input,
                                        const RenderCallbacks& callbacks)
{
    // Sized by the same function that sets the length in renderChunks, so the chunks fill it
    // exactly. The count has to fit an int: an hour at 384 kHz is 1,382,400,000 samples and still
    // does.
    juce::AudioBuffer<float> audio(2, (int) totalSamplesFor(options, input));
    int written = 0;
    renderChunks(options, input, callbacks,
                 [&](const juce::AudioBuffer<float>& chunk, int n)
                 {
                     for (int ch = 0; ch < 2; ++ch)
                         audio.copyFrom(ch, written, chunk, ch, 0, n);
                     written += n;
                 });
    return audio;
}

namespace
{
// Read back with the same reader --midi uses.
int noteOnsIn(const juce::File& file)
{
    // Gives -1 for a file that can't be loaded or parsed, which keeps failure apart from 0, a
    // valid file without notes.
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
        return -1;
    const auto midi = readMidiFile(bytes.getData(), bytes.getSize());
    if (!midi.ok())
        return -1;
    int notes = 0;
    // The mask drops the channel, so 0x93 counts as a note-on like 0x90. Velocity 0 is left out
    // because it means a note-off.
    for (const auto& e : midi.events)
        notes += (e.bytes[0] & 0xF0) == 0x90 && e.size == 3 && e.bytes[2] > 0 ? 1 : 0;
    return notes;
}
} // namespace

MelodyPattern melodyPatternFor(const RenderOptions& options)
{
    // Without a patch the settings go onto the starting pattern and no processor is needed. With
    // one, they go onto the pattern stored in the patch.
    if (!options.patchPath)
        return applyMelodySettings(options.melodySettings, startingMelodyPattern());
    juce::ScopedJuceInitialiser_GUI juceInit;
    QuorvelProcessor processor;
    loadPatch(processor, *options.patchPath);
    return applyMelodySettings(options.melodySettings, processor.getMelodyPattern());
}

namespace
{
// A fresh processor with the sound and the pattern the options ask for.
void setUpWithPattern(QuorvelProcessor& processor, const RenderOptions& options)
{
    setUp(processor, options);
    // Read back from the processor after setUp, so the settings change the pattern a patch brought
    // instead of replacing it whole.
    const auto accepted =
        processor.setMelodyPattern(applyMelodySettings(options.melodySettings, processor.getMelodyPattern()));
    jassert(accepted); // applyMelodySettings only makes valid patterns
    juce::ignoreUnused(accepted);
}
} // namespace

namespace
{
// A factory export of a sound with neither the sequencer nor the arp has
// nothing to export; `what` is the option that asked for it.
void refuseAnEmptyFactoryExport(QuorvelProcessor& processor, const RenderOptions& options, const std::string& what)
{
    const auto live = toEngineSettings(takeSnapshot(processor.rawValues));
    // A patch brings its own program number.
    const auto program = quoted(processor.getProgramName(processor.getCurrentProgram()).toStdString());
    if (options.exportSource == RenderOptions::ExportSource::factory && live.sequenceMode == SequenceMode::Off &&
        live.arp == ArpMode::Off)
        throw UsageError(what + ": program " + program +
                         " plays neither the factory sequencer nor the arpeggiator; choose a sequence or arp program "
                         "or set sequenceMode/arp");
}
} // namespace

ExportResult exportMidi(const RenderOptions& options)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    QuorvelProcessor processor;
    setUpWithPattern(processor, options);
    const auto pattern = processor.getMelodyPattern();
    const auto live = toEngineSettings(takeSnapshot(processor.rawValues));
    const auto factory = options.exportSource == RenderOptions::ExportSource::factory;
    refuseAnEmptyFactoryExport(processor, options, "--export-midi");

    const auto& shownPath = options.exportPath;
    const auto target = resolve(shownPath);
    checkOutput("--export-midi", shownPath, target);

    ExportResult result;
    bool written = false;
    juce::String why;
    if (factory)
    {
        const auto root = options.rootNote.value_or(pattern.noteForDegree(0));
        const auto tempo = options.bpm.value_or((double) pattern.tempo);
        written = processor.exportFactorySequenceMidi(target, root, tempo, &why);
        result.description = describeFactoryExport(live, root, tempo).toStdString();
    }
    else
    {
        written = processor.exportMelodyMidi(target, &why);
        result.description = describeMelodyExport(pattern, live).toStdString();
    }

    if (!written)
        throw FileError("--export-midi: cannot write " + quoted(shownPath) + ": " + why.toStdString());
    result.notes = noteOnsIn(target);
    if (result.notes < 0)
        throw FileError("--export-midi: " + quoted(shownPath) + " could not be read back");
    return result;
}

ExportAudioResult exportAudio(const RenderOptions& options, const std::function<bool()>& shouldStop)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    LoopAudioRequest request;
    {
        QuorvelProcessor processor;
        setUpWithPattern(processor, options);
        refuseAnEmptyFactoryExport(processor, options, "--export-audio");
        processor.getStateInformation(request.state);
    }

    const auto& shownPath = options.exportPath;
    const auto target = resolve(shownPath);
    checkOutput("--export-audio", shownPath, target);

    request.source =
        options.exportSource == RenderOptions::ExportSource::factory ? LoopSource::factory : LoopSource::melody;
    request.loops = options.loops;
    request.rootNote = options.rootNote;
    request.tempoBpm = options.bpm; // the parser takes it for a factory export only
    request.sampleRate = options.sampleRate;
    request.blockSize = options.blockSize;
    request.floatSamples = options.floatSamples;
    LoopAudioCallbacks callbacks;
    callbacks.shouldStop = shouldStop;

    const auto loop = writeLoopAudio(request, target, callbacks);
    if (loop.cancelled)
        throw Interrupted("interrupted; " + quoted(shownPath) + " left unchanged");
    if (!loop.ok)
    {
        // The core names the file; the command line names the path it was given.
        const auto named = "cannot write " + quotedText(target.getFileName());
        const auto error = loop.error.startsWith(named) ? "cannot write " + quoted(shownPath) +
                                                              loop.error.substring(named.length()).toStdString()
                                                        : loop.error.toStdString();
        throw FileError("--export-audio: " + error);
    }

    ExportAudioResult result;
    result.description = loop.description.toStdString();
    result.loopSamples = loop.loopSamples;
    result.musicSamples = loop.musicSamples;
    result.totalSamples = loop.totalSamples;
    result.peak = loop.peak;
    return result;
}

SavePatchResult savePatch(const RenderOptions& options)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    QuorvelProcessor processor;
    setUpWithPattern(processor, options);

    const auto& shownPath = options.savePatchPath;
    const auto target = resolve(shownPath);
    checkOutput("--save-patch", shownPath, target);
    juce::String why;
    if (!processor.savePatchFile(target, &why))
        throw FileError("--save-patch: cannot write " + quoted(shownPath) + ": " + why.toStdString());

    SavePatchResult result;
    result.program = processor.getCurrentProgram();
    result.programName = processor.getProgramName(result.program).toStdString();
    result.bytes = target.getSize();
    return result;
}

} // namespace quorvel::render
