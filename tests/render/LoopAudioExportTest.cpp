// The loop's audio export against the renderer's own --midi path: the notes of
// the MIDI file SAVE MIDI writes, played into a fresh instance of the saved
// sound, sample for sample; then its length and tail, its WAV files, and what
// it leaves on the disk when it fails or is stopped.

#include "RenderJob.h"

#include "processor/LoopAudioExport.h"
#include "processor/MidiFileInput.h"
#include "processor/QuorvelProcessor.h"
#include "support/ScratchDir.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <utility>
#include <vector>

namespace quorvel
{
namespace
{
using Settings = std::vector<std::pair<const char*, float>>;

// A sound under test and the loop to export from it. Parameter values are in each parameter's own
// units, such as 1900 for delayMs, and stateOf turns them into the 0 to 1 a host sends.
struct Sound
{
    const char* name;
    LoopSource source;
    Settings parameters; // over program 0
    int swing = 0;       // the pattern's, when not 0
};

// Program 0 with the settings, and the pattern's swing: what a host would save.
juce::MemoryBlock stateOf(const Sound& sound)
{
    QuorvelProcessor processor;
    for (const auto& [id, value] : sound.parameters)
    {
        // Ids must be ones the processor knows, since the result is used at once.
        auto* p = processor.parameters.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }
    if (sound.swing != 0)
    {
        auto pattern = processor.getMelodyPattern();
        pattern.swing = sound.swing;
        EXPECT_TRUE(processor.setMelodyPattern(pattern));
    }
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    return state;
}

// Every sample of both channels over the first n, with the first difference named.
void expectSameSamples(const juce::AudioBuffer<float>& got, const juce::AudioBuffer<float>& expected, int n)
{
    // An ASSERT or FAIL here leaves this helper alone, and the calling test goes on. Samples are
    // compared exactly, and the first mismatch ends the search.
    ASSERT_GE(got.getNumSamples(), n);
    ASSERT_GE(expected.getNumSamples(), n);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            if (got.getSample(ch, i) != expected.getSample(ch, i))
            {
                FAIL() << "channel " << ch << ", sample " << i << " of " << n << ": " << got.getSample(ch, i)
                       << ", the --midi render has " << expected.getSample(ch, i);
            }
}

// Where a stretch of quietSeconds below the threshold, counted from the
// music's end, is first complete; -1 if it never is.
int64_t firstQuietPoint(const juce::AudioBuffer<float>& a, int64_t from, double sampleRate)
{
    // decibelsToGain gives 0 at or below its floor, -100 dB by default, and no sample is quieter
    // than 0; the floor of -1000 keeps a very low threshold usable.
    const auto quiet = (float) juce::Decibels::decibelsToGain(tailQuietDb, -1000.0);
    const auto needed = (int64_t) std::llround(tailQuietSeconds * sampleRate);
    int64_t run = 0;
    for (auto i = from; i < a.getNumSamples(); ++i)
    {
        // Both channels must be quiet at the same sample, and one loud sample starts the count
        // again. The result is a length, not an index: with 100 samples needed and quiet from
        // sample 1000 on, the run completes at index 1099 and 1100 is returned.
        run = std::abs(a.getSample(0, (int) i)) < quiet && std::abs(a.getSample(1, (int) i)) < quiet ? run + 1 : 0;
        if (run >= needed)
            return i + 1;
    }
    return -1;
}

// Takes in folders and files at any depth, so a leftover temporary file shows up; the set makes
// listings comparable whatever order the disk gives.
std::set<juce::String> filesIn(const juce::File& dir)
{
    std::set<juce::String> names;
    for (const auto& f : dir.findChildFiles(juce::File::findFilesAndDirectories, true, "*"))
        names.insert(f.getRelativePathFrom(dir));
    return names;
}

// Members are destroyed in reverse order, so JUCE stays initialised until the scratch folder is
// gone.
class LoopAudioExport : public ::testing::Test
{
  protected:
    juce::ScopedJuceInitialiser_GUI juce;
    test::ScratchDir scratch;

    // The export as SAVE MIDI writes it from that state, repeated `loops`
    // times a whole loop apart (each repeat without the opening meta events),
    // played by the renderer as `--patch STATE --param arp=0 --param
    // sequenceMode=0 --midi FILE` plays it.
    juce::AudioBuffer<float> renderedByMidi(const juce::MemoryBlock& state, LoopSource source, int loops,
                                            double sampleRate)
    {
        // This processor writes the MIDI file and supplies the pattern; it renders no audio. The
        // sound reaches the renderer through the patch file instead.
        QuorvelProcessor processor;
        EXPECT_TRUE(processor.loadStateBlob(state.getData(), (int) state.getSize()));
        const auto saved = scratch.dir.getChildFile("saved.mid");
        // The factory sequence takes its root from the pattern: octave 1 and key 0 give 36 + 12 =
        // 48.
        const auto pattern = processor.getMelodyPattern();
        EXPECT_TRUE(source == LoopSource::melody ? processor.exportMelodyMidi(saved)
                                                 : processor.exportFactorySequenceMidi(
                                                       saved, 36 + 12 * pattern.octave + pattern.key, pattern.tempo));
        const auto patch = scratch.dir.getChildFile("state.qvpatch");
        EXPECT_TRUE(patch.replaceWithData(state.getData(), state.getSize()));

        juce::MidiFile file;
        {
            juce::FileInputStream in(saved);
            EXPECT_TRUE(file.readFrom(in));
        }
        const auto& one = *file.getTrack(0);
        // The last event is the end of track, so its tick is the loop's full length, any closing
        // rest included.
        const auto loopTicks = one.getEndTime();
        juce::MidiMessageSequence track;
        // Each pass adds a whole loop length to the ticks: with 3840 ticks a loop, the third pass
        // starts at 7680. End-of-track events are left out of all passes, because one in the
        // middle would end the track there. addEvent puts equal ticks in the order they were
        // added, so a note-off on the seam stays ahead of the next pass's note-on.
        for (int loop = 0; loop < loops; ++loop)
            for (const auto* e : one)
                if (!e->message.isEndOfTrackMetaEvent() && (loop == 0 || !e->message.isMetaEvent()))
                    track.addEvent(e->message, loopTicks * loop);
        track.updateMatchedPairs();
        track.addEvent(juce::MidiMessage::endOfTrack(), loopTicks * loops);
        juce::MidiFile repeated;
        repeated.setTicksPerQuarterNote(file.getTimeFormat());
        repeated.addTrack(track);
        // A single loop plays the saved file itself, byte for byte as it was written.
        const auto played = loops == 1 ? saved : scratch.dir.getChildFile("played.mid");
        if (loops > 1)
        {
            // FileOutputStream appends to a file that exists, and an earlier case may have left
            // one here. The stream closes at the end of this block, before the renderer opens the
            // file.
            played.deleteFile();
            juce::FileOutputStream out(played);
            EXPECT_TRUE(repeated.writeTo(out));
        }

        render::RenderOptions options;
        options.patchPath = patch.getFullPathName().toStdString();
        // The notes in the file are already what the arp or sequencer played; left on, these would
        // play them a second time.
        options.parameters = {{parameterIndex("arp"), 0.0f}, {parameterIndex("sequenceMode"), 0.0f}};
        options.sampleRate = sampleRate;
        options.blockSize = 512;
        const auto input = render::loadMidiInput(played.getFullPathName().toStdString(), {}, sampleRate);
        return render::renderToBuffer(options, input);
    }
};

const Sound melody{"the melody", LoopSource::melody, {}, 24};
const Sound melodyArp{"the melody through the arp",
                      LoopSource::melody,
                      {{"arp", 2.0f}, {"arpRate", 2.0f}, {"arpOctaves", 2.0f}, {"delay", 0.3f}}};
const Sound acid{"the factory sequence", LoopSource::factory, {{"sequenceMode", 1.0f}, {"arpPattern", 3.0f}}};

// Compares two routes from one state: the export renders it directly, the reference goes through a
// MIDI file on disk and the renderer's own loader. One, two and three loops take in both a single
// pass and the seams between passes.
TEST_F(LoopAudioExport, PlaysTheSavedMidiFileAsTheRendererPlaysIt)
{
    struct Case
    {
        const Sound& sound;
        int loops;
        const char* description;
    };
    const Case cases[] = {
        {melody, 1, "melody, 32 steps, 145 BPM, 1 loop"},
        {melodyArp, 2, "melody through the arp (Up / Down), 32 steps, 145 BPM, 2 loops"},
        {acid, 3, "factory sequence (Acid), root 48, 145 BPM, 3 loops"},
    };
    for (const auto sampleRate : {48000.0, 44100.0})
        for (const auto& c : cases)
        {
            SCOPED_TRACE(juce::String(c.sound.name) + " at " + juce::String(sampleRate) + " Hz");
            LoopAudioRequest request;
            request.state = stateOf(c.sound);
            request.source = c.sound.source;
            request.loops = c.loops;
            request.sampleRate = sampleRate;
            juce::AudioBuffer<float> exported;
            const auto result = renderLoopAudio(request, exported);
            ASSERT_TRUE(result.ok) << result.error;
            EXPECT_EQ(result.description, c.description);
            EXPECT_EQ(result.totalSamples, exported.getNumSamples());
            EXPECT_EQ(result.musicSamples, c.loops * result.loopSamples);

            // The reference is the music and a 2 s tail: all of it that overlaps.
            const auto reference = renderedByMidi(request.state, c.sound.source, c.loops, sampleRate);
            // The two tails may differ in length, so the comparison stops at the shorter; it must
            // still reach past the music, or the tail would go unchecked.
            const auto overlap = std::min(exported.getNumSamples(), reference.getNumSamples());
            ASSERT_GT(overlap, result.musicSamples);
            expectSameSamples(exported, reference, overlap);
            // Two silent renders would match as well, so the last loop has to be heard.
            EXPECT_GT(exported.getMagnitude(0, (int) result.musicSamples - (int) result.loopSamples,
                                            (int) result.loopSamples),
                      0.01f)
                << "the last loop is silent";
        }
}

// Checks the export's lengths against figures worked out apart from it: the loop from the MIDI
// bytes, the end of the tail from a search of the finished audio.
TEST_F(LoopAudioExport, LastsTheLoopsAndATailThatEndsQuietOrAtEightSeconds)
{
    struct Case
    {
        Sound sound;
        int loops;
        int blockSize;
        bool capped;
    };
    const Case cases[] = {
        {acid, 2, 512, false},
        {melodyArp, 1, 333, false},
        // A six-second release into an echo that repeats every 1.9 s at 0.7.
        {{"a long release and echo",
          LoopSource::factory,
          {{"sequenceMode", 1.0f}, {"release", 6.0f}, {"delay", 0.65f}, {"delayFeedback", 0.7f}, {"delayMs", 1900.0f}}},
         1,
         512,
         true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sound.name);
        LoopAudioRequest request;
        request.state = stateOf(c.sound);
        request.source = c.sound.source;
        request.loops = c.loops;
        request.blockSize = c.blockSize;
        std::vector<double> progress;
        LoopAudioCallbacks callbacks;
        callbacks.progress = [&](double f) { progress.push_back(f); };
        juce::AudioBuffer<float> audio;
        const auto result = renderLoopAudio(request, audio, callbacks);
        ASSERT_TRUE(result.ok) << result.error;

        // One loop is the end-of-track tick in samples, laid out as --midi lays it.
        QuorvelProcessor processor;
        // Ticks over ticks per quarter give quarter notes, and 60 over the tempo turns those into
        // seconds. At 480 ticks a quarter and 145 BPM, 3840 ticks are 8 quarters, 3.3103 s or
        // 158897 samples. The request keeps its default rate, which these figures take to be 48000
        // Hz.
        ASSERT_TRUE(processor.loadStateBlob(request.state.getData(), (int) request.state.getSize()));
        juce::MemoryBlock midiBytes;
        ASSERT_TRUE(c.sound.source == LoopSource::melody ? processor.melodyMidiBytes(midiBytes)
                                                         : processor.factorySequenceMidiBytes(midiBytes, 48, 145.0));
        const auto midi = readMidiFile(midiBytes.getData(), midiBytes.getSize());
        ASSERT_TRUE(midi.ok());
        EXPECT_EQ(result.loopSamples,
                  std::llround((double) midi.lastTick * 60.0 / *midi.firstTempoBpm * 48000.0 / midi.ticksPerQuarter));
        EXPECT_EQ(result.musicSamples, c.loops * result.loopSamples);
        EXPECT_EQ(result.totalSamples, audio.getNumSamples());

        const auto quietPoint = firstQuietPoint(audio, result.musicSamples, request.sampleRate);
        const auto maxTail = (int64_t) (maxTailSeconds * 48000.0);
        if (c.capped)
        {
            // The echo leaves no quiet stretch that is long enough, so the limit alone ends the
            // tail, to the sample.
            EXPECT_EQ(quietPoint, -1);
            EXPECT_EQ(result.totalSamples, result.musicSamples + maxTail);
        }
        else
        {
            ASSERT_GT(quietPoint, 0);
            // The export may finish the block in which the quiet completes: with blocks of 512 and
            // a quiet point at 200000, a total of 200000 to 200511 passes.
            EXPECT_GE(result.totalSamples, quietPoint);
            EXPECT_LT(result.totalSamples, quietPoint + c.blockSize);
            const auto last = (int) std::llround(tailQuietSeconds * 48000.0);
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_LT(audio.getMagnitude(ch, audio.getNumSamples() - last, last),
                          juce::Decibels::decibelsToGain(tailQuietDb));
        }
        EXPECT_GT(result.peak, 0.01f);
        EXPECT_EQ(result.peak, std::max(audio.getMagnitude(0, 0, audio.getNumSamples()),
                                        audio.getMagnitude(1, 0, audio.getNumSamples())));

        ASSERT_FALSE(progress.empty());
        // 1.0 is kept for the finished export: the report before it may not pass 0.99, so there
        // must be at least two reports.
        EXPECT_EQ(progress.back(), 1.0);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_LE(progress[progress.size() - 2], 0.99);
    }
}

TEST_F(LoopAudioExport, WritesTwentyFourBitOrFloatWavs)
{
    LoopAudioRequest request;
    request.state = stateOf(melodyArp);
    request.sampleRate = 44100.0;
    juce::AudioBuffer<float> expected;
    ASSERT_TRUE(renderLoopAudio(request, expected).ok);

    for (const auto floatSamples : {false, true})
    {
        SCOPED_TRACE(floatSamples ? "float" : "24-bit");
        request.floatSamples = floatSamples;
        const auto target = scratch.dir.getChildFile("Quorvel Loop.wav");
        // Something stands at the target, so the export has to replace it; the listing afterwards
        // must hold the WAV and nothing else, such as a temporary file.
        ASSERT_TRUE(target.replaceWithText("an earlier file"));
        const auto result = writeLoopAudio(request, target);
        ASSERT_TRUE(result.ok) << result.error;
        EXPECT_EQ(filesIn(scratch.dir), std::set<juce::String>{"Quorvel Loop.wav"});

        juce::WavAudioFormat wav;
        // The reader takes over the stream, hence release(); true has the stream deleted if no
        // reader can be made.
        std::unique_ptr<juce::AudioFormatReader> reader(
            wav.createReaderFor(target.createInputStream().release(), true));
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->numChannels, 2u);
        EXPECT_EQ(reader->sampleRate, 44100.0);
        EXPECT_EQ(reader->bitsPerSample, floatSamples ? 32u : 24u);
        EXPECT_EQ(reader->usesFloatingPointData, floatSamples);
        ASSERT_EQ(reader->lengthInSamples, result.totalSamples);
        ASSERT_EQ(result.totalSamples, expected.getNumSamples());
        juce::AudioBuffer<float> read(2, (int) reader->lengthInSamples);
        ASSERT_TRUE(reader->read(&read, 0, read.getNumSamples(), 0, true, true));

        // One step of 24 bits: the largest sample value is 2^23 - 1 = 8388607. Rounding may cost
        // up to a step, and the extra 1 % below allows for float arithmetic; float files must
        // match exactly.
        const auto lsb = 1.0f / 8388607.0f;
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < read.getNumSamples(); ++i)
                worst = std::max(
                    worst, std::abs(read.getSample(ch, i) - juce::jlimit(-1.0f, 1.0f, expected.getSample(ch, i))));
        if (floatSamples)
            EXPECT_EQ(worst, 0.0f);
        else
            EXPECT_LE(worst, lsb * 1.01f);
    }
}

// Runs a stopped export and six refused ones, each of which must leave the folder's listing and
// the earlier file's text unchanged. An empty error marks the case that is stopped.
TEST_F(LoopAudioExport, StoppedOrFailedExportsLeaveNothingBehind)
{
    const auto earlier = scratch.dir.getChildFile("Quorvel Loop.wav");
    ASSERT_TRUE(earlier.replaceWithText("an earlier file"));
    const auto folder = scratch.dir.getChildFile("a folder");
    ASSERT_TRUE(folder.createDirectory());
    const auto before = filesIn(scratch.dir);

    const auto good = stateOf(acid);
    juce::MemoryBlock damaged(good);
    damaged[0] = 'x';
    struct Case
    {
        const char* name;
        juce::MemoryBlock state;
        LoopSource source;
        juce::File target;
        juce::String error; // "" when stopped
        int loops = 1;
    };
    const Case cases[] = {
        {"stopped part way", good, LoopSource::factory, earlier, ""},
        {"a folder that does not exist", good, LoopSource::factory, scratch.dir.getChildFile("none/Quorvel Loop.wav"),
         "cannot write \"Quorvel Loop.wav\": no such folder " + scratch.dir.getChildFile("none").getFullPathName()},
        {"a target that is a folder", good, LoopSource::factory, folder, "cannot write \"a folder\": it is a folder"},
        {"a damaged state", damaged, LoopSource::factory, earlier,
         "cannot load the state: not a Quorvel state (no state header)"},
        {"no state", {}, LoopSource::melody, earlier, "cannot load the state: empty"},
        {"nothing to export", stateOf(melody), LoopSource::factory, earlier,
         "nothing to export: the sound plays neither the factory sequencer nor the arp"},
        {"too many loops", good, LoopSource::factory, earlier, "the number of loops is 17, not 1 to 16", 17},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        LoopAudioRequest request;
        request.state = c.state;
        request.source = c.source;
        request.loops = c.loops;
        double reached = 0.0;
        LoopAudioCallbacks callbacks;
        callbacks.progress = [&](double f) { reached = f; };
        // Asks for a stop once the render has passed 0.3, so the stop lands after work has begun.
        // The refused cases carry the same callbacks but must fail with their own error and not
        // count as cancelled.
        callbacks.shouldStop = [&] { return reached > 0.3; };
        const auto result = writeLoopAudio(request, c.target, callbacks);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.cancelled, c.error.isEmpty());
        EXPECT_EQ(result.error, c.error);
        if (c.error.isEmpty())
        {
            EXPECT_GT(reached, 0.3);
            EXPECT_LT(reached, 0.99);
        }
        EXPECT_EQ(filesIn(scratch.dir), before);
        EXPECT_EQ(earlier.loadFileAsString(), "an earlier file");
    }
}

} // namespace
} // namespace quorvel
