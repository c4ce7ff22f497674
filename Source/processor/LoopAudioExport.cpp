#include "LoopAudioExport.h"

#include "../io/FileWriting.h"
#include "../io/MessageText.h"
#include "../melody/MidiExport.h"
#include "MidiFileInput.h"
#include "OfflineHost.h"
#include "QuorvelProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <variant>

namespace quorvel
{
namespace
{
juce::String loopsText(int loops) { return juce::String(loops) + (loops == 1 ? " loop" : " loops"); }

// What the fresh instance plays: the export's notes, repeated, on the sample grid of --midi.
struct LoopPlan
{
    std::vector<TimedMidiMessage> events;
    double tempo = 0.0;
    juce::String description;
    int64_t loopSamples = 0;
    int64_t musicSamples = 0;
};

juce::String checkRequest(const LoopAudioRequest& r)
{
    if (r.loops < 1 || r.loops > maxLoops)
        return "the number of loops is " + juce::String(r.loops) + ", not 1 to " + juce::String(maxLoops);
    if (!(r.sampleRate >= minOfflineSampleRate && r.sampleRate <= maxOfflineSampleRate))
        return "the sample rate " + juce::String(r.sampleRate) + " Hz is outside " +
               juce::String(minOfflineSampleRate) + " to " + juce::String(maxOfflineSampleRate);
    if (r.blockSize < 1 || r.blockSize > maxOfflineBlockSize)
        return "the block size " + juce::String(r.blockSize) + " is outside 1 to " + juce::String(maxOfflineBlockSize);
    return {};
}

// Loads the state into the fresh instance, takes the MIDI file SAVE MIDI would
// write from it, lays its notes out as --midi does, then switches the pattern
// players off. Empty on success, else the one-line reason.
juce::String prepare(QuorvelProcessor& processor, const LoopAudioRequest& request, LoopPlan& plan,
                     const std::function<bool()>& shouldStop, bool& stopped)
{
    if (auto wrong = checkRequest(request); wrong.isNotEmpty())
        return wrong;
    juce::String why;
    const auto size = request.state.getSize();
    if (size > (size_t) QuorvelProcessor::maxStateBytes)
        return "cannot load the state: too large: " + juce::String((juce::int64) size) + " bytes (at most " +
               juce::String(QuorvelProcessor::maxStateBytes) + ")";
    if (!processor.loadStateBlob(request.state.getData(), (int) size, &why))
        return "cannot load the state: " + why;

    const auto pattern = processor.getMelodyPattern();
    const auto settings = toEngineSettings(takeSnapshot(processor.rawValues));
    juce::MemoryBlock bytes;
    if (request.source == LoopSource::factory)
    {
        if (settings.sequenceMode == SequenceMode::Off && settings.arp == ArpMode::Off)
            return "nothing to export: the sound plays neither the factory sequencer nor the arp";
        const auto root = request.rootNote.value_or(pattern.noteForDegree(0));
        const auto tempo = request.tempoBpm.value_or((double) pattern.tempo);
        if (!processor.factorySequenceMidiBytes(bytes, root, tempo, &why))
            return why;
        plan.description = describeFactoryExport(settings, root, tempo);
    }
    else
    {
        if (!processor.melodyMidiBytes(bytes, &why))
            return why;
        plan.description = describeMelodyExport(pattern, settings);
    }
    plan.description << ", " << loopsText(request.loops);

    // Through the reader and the layout the renderer's --midi uses.
    const auto midi = readMidiFile(bytes.getData(), bytes.getSize(), shouldStop);
    if (midi.stopped)
    {
        stopped = true;
        return {};
    }
    if (!midi.error.empty() || !midi.firstTempoBpm || midi.isSmpte() || midi.lastTick <= 0)
        return "the exported MIDI data could not be read back";
    plan.tempo = std::clamp(*midi.firstTempoBpm, minTempo, maxTempo);

    // The loop is the end-of-track tick long; each repeat starts a whole loop later.
    auto repeated = midi;
    repeated.events.clear();
    repeated.events.reserve(midi.events.size() * (size_t) request.loops);
    for (int loop = 0; loop < request.loops; ++loop)
        for (auto e : midi.events)
        {
            e.tick += midi.lastTick * loop;
            repeated.events.push_back(e);
        }
    repeated.lastTick = midi.lastTick * request.loops;
    auto events = midiFileToTimedMessages(repeated, plan.tempo, request.sampleRate, shouldStop);
    if (!events)
    {
        stopped = true;
        return {};
    }
    plan.events = std::move(*events);
    plan.loopSamples = midiFileSampleAt(midi, midi.lastTick, plan.tempo, request.sampleRate);
    plan.musicSamples = plan.loopSamples * request.loops;

    // The notes are the players' output: the players themselves stay silent.
    processor.melodySwitch().setOn(false);
    processor.setParameterValue(param::arp, choiceValue(ArpMode::Off));
    processor.setParameterValue(param::sequenceMode, choiceValue(SequenceMode::Off));
    return {};
}

// Takes each piece of output as it is made; false (with why) stops the render.
using LoopSink = std::function<bool(const juce::AudioBuffer<float>& block, int numSamples, juce::String& why)>;

// The plan, or the result that ends the export before a sample is made.
std::variant<LoopPlan, LoopAudioResult> planLoop(QuorvelProcessor& processor, const LoopAudioRequest& request,
                                                 const std::function<bool()>& shouldStop)
{
    LoopPlan plan;
    LoopAudioResult ended;
    bool stopped = false;
    ended.error = prepare(processor, request, plan, shouldStop, stopped);
    ended.cancelled = stopped && ended.error.isEmpty();
    if (ended.error.isNotEmpty() || ended.cancelled)
        return ended;
    return plan;
}

LoopAudioResult renderWith(QuorvelProcessor& processor, const LoopAudioRequest& request, const LoopPlan& plan,
                           const LoopAudioCallbacks& callbacks, const LoopSink& sink)
{
    LoopAudioResult result;
    const auto stopRequested = [&] { return callbacks.shouldStop && callbacks.shouldStop(); };
    result.description = plan.description;
    result.loopSamples = plan.loopSamples;
    result.musicSamples = plan.musicSamples;

    OfflineHost host(processor, request.sampleRate, request.blockSize);
    host.playHead.bpm = plan.tempo;
    host.playHead.ppqPosition = 0.0;
    host.playHead.playing = true;

    const auto quiet = (float) juce::Decibels::decibelsToGain(tailQuietDb, -1000.0);
    const auto quietNeeded = (int64_t) std::llround(tailQuietSeconds * request.sampleRate);
    const auto maxTail = (int64_t) std::llround(maxTailSeconds * request.sampleRate);
    const auto music = plan.musicSamples;
    // A guess at the tail for the progress shown; it grows as the tail runs on.
    auto expected = (double) music + std::min(2.0 * request.sampleRate, (double) maxTail);
    double shown = 0.0;

    juce::AudioBuffer<float> block(2, request.blockSize);
    int64_t done = 0;
    int64_t quietRun = 0;
    int64_t end = -1; // the output's length, once known
    while (end < 0)
    {
        if (stopRequested())
        {
            result.cancelled = true;
            return result;
        }
        const auto n = request.blockSize;
        host.render(plan.events, block, n);

        // Only the tail counts towards the quiet stretch: it starts where the music ends.
        const auto* left = block.getReadPointer(0);
        const auto* right = block.getReadPointer(1);
        for (auto i = std::max<int64_t>(0, music - done); i < n && end < 0; ++i)
        {
            quietRun = std::abs(left[i]) < quiet && std::abs(right[i]) < quiet ? quietRun + 1 : 0;
            const auto at = done + i + 1; // samples up to and including this one
            if (quietRun >= quietNeeded)
                end = std::min(done + n, music + maxTail); // the rest of the block comes along
            else if (at - music >= maxTail)
                end = at;
        }
        const auto keep = (int) (end < 0 ? n : std::min<int64_t>(n, end - done));
        for (int ch = 0; ch < 2; ++ch)
            result.peak = std::max(result.peak, block.getMagnitude(ch, 0, keep));
        juce::String why;
        if (!sink(block, keep, why))
        {
            result.error = why;
            return result;
        }
        done += keep;

        if (callbacks.progress)
        {
            if (done >= music)
                expected = std::clamp((double) (done + quietNeeded - quietRun), expected, (double) (music + maxTail));
            shown = std::max(shown, std::min(0.99, (double) done / expected));
            callbacks.progress(end < 0 ? shown : 0.99);
        }
    }
    result.totalSamples = done;
    result.ok = true;
    return result;
}

juce::String cannotWrite(const juce::File& target, const juce::String& why)
{
    return "cannot write " + quotedText(target.getFileName()) + ": " + why;
}

juce::String reasonOf(const juce::Result& status, const char* fallback)
{
    return status.failed() && status.getErrorMessage().isNotEmpty() ? status.getErrorMessage() : juce::String(fallback);
}

LoopAudioResult writeWith(QuorvelProcessor& processor, const LoopAudioRequest& request, const LoopPlan& plan,
                          const juce::File& target, const LoopAudioCallbacks& callbacks)
{
    LoopAudioResult failed;
    const auto fail = [&](const juce::String& why)
    {
        failed.error = cannotWrite(target, why);
        return failed;
    };
    // Opened before any audio is made, so an unwritable folder fails at once.
    // Declared before the writer, so the writer (and its stream) are gone
    // before the temporary file is deleted.
    ReplacementFile temporary(target);
    if (temporary.refusal().isNotEmpty())
        return fail(temporary.refusal());
    auto stream = std::make_unique<juce::FileOutputStream>(temporary.temporaryFile());
    if (stream->failedToOpen())
        return fail(reasonOf(stream->getStatus(), "a file cannot be created in its folder"));
    auto* const out = stream.get();
    const auto bits = request.floatSamples ? 32 : 24;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(out, request.sampleRate, 2, bits, juce::StringPairArray(), 0));
    if (writer == nullptr)
        return fail("the WAV writer refused the format");
    stream.release(); // the writer owns it now

    auto result = renderWith(
        processor, request, plan, callbacks,
        [&](const juce::AudioBuffer<float>& block, int n, juce::String& why)
        {
            if (writer->writeFromAudioSampleBuffer(block, 0, n) && !out->getStatus().failed())
                return true;
            why = cannotWrite(
                target, reasonOf(out->getStatus(), "the write stopped part way (a full disk or a file-size limit)"));
            return false;
        });
    if (!result.ok)
        return result;

    // The header, then every byte to the disk; the writer's own flush reports
    // success on a short write, so the stream's status and the size on the
    // disk decide.
    const auto headerWritten = writer->flush();
    out->flush();
    if (!headerWritten || out->getStatus().failed())
        return fail(reasonOf(out->getStatus(), "the write stopped part way (a full disk or a file-size limit)"));
    const auto bytes = out->getPosition();
    writer.reset();
    if (temporary.temporaryFile().getSize() != bytes)
        return fail("only " + juce::String(temporary.temporaryFile().getSize()) + " of " + juce::String(bytes) +
                    " bytes reached the disk");
    {
        std::unique_ptr<juce::AudioFormatReader> check(
            wav.createReaderFor(temporary.temporaryFile().createInputStream().release(), true));
        if (check == nullptr || check->lengthInSamples != result.totalSamples || check->numChannels != 2 ||
            (int) check->bitsPerSample != bits)
            return fail("the file on the disk is not the WAV that was written");
    }
    if (const auto why = temporary.commit(); why.isNotEmpty())
        return fail(why);
    return result;
}
} // namespace

LoopAudioResult renderLoopAudio(const LoopAudioRequest& request, juce::AudioBuffer<float>& out,
                                const LoopAudioCallbacks& callbacks)
{
    QuorvelProcessor processor;
    int64_t written = 0;
    out.setSize(2, 0);
    const auto planned = planLoop(processor, request, callbacks.shouldStop);
    if (const auto* ended = std::get_if<LoopAudioResult>(&planned))
        return *ended;
    auto result =
        renderWith(processor, request, std::get<LoopPlan>(planned), callbacks,
                   [&](const juce::AudioBuffer<float>& block, int n, juce::String&)
                   {
                       if (written + n > out.getNumSamples())
                       {
                           const auto room = std::max<int64_t>(
                               {written + n, 2 * (int64_t) out.getNumSamples(), (int64_t) request.sampleRate});
                           out.setSize(2, (int) room, true, false, true);
                       }
                       for (int ch = 0; ch < 2; ++ch)
                           out.copyFrom(ch, (int) written, block, ch, 0, n);
                       written += n;
                       return true;
                   });
    out.setSize(2, result.ok ? (int) written : 0, true, false, true);
    if (result.ok && callbacks.progress)
        callbacks.progress(1.0);
    return result;
}

LoopAudioResult writeLoopAudio(const LoopAudioRequest& request, const juce::File& target,
                               const LoopAudioCallbacks& callbacks)
{
    QuorvelProcessor processor;
    const auto planned = planLoop(processor, request, callbacks.shouldStop);
    if (const auto* ended = std::get_if<LoopAudioResult>(&planned))
        return *ended;
    auto result = writeWith(processor, request, std::get<LoopPlan>(planned), target, callbacks);
    if (result.ok && callbacks.progress)
        callbacks.progress(1.0);
    return result;
}

struct LoopAudioJob::Impl
{
    std::thread thread;
    std::atomic<bool> busy{false};
    std::atomic<bool> stop{false};
    std::atomic<double> fraction{0.0};
    // False once the job is gone; a result still on its way is then dropped.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    void stopAndWait()
    {
        stop.store(true);
        if (thread.joinable())
            thread.join();
    }
};

LoopAudioJob::LoopAudioJob() : impl(std::make_unique<Impl>()) {}

LoopAudioJob::~LoopAudioJob()
{
    impl->alive->store(false);
    impl->stopAndWait();
}

bool LoopAudioJob::start(LoopAudioRequest request, juce::File target,
                         std::function<void(const LoopAudioResult&)> onDone)
{
    if (impl->busy.load())
        return false;
    if (impl->thread.joinable())
        impl->thread.join(); // the last one has finished
    impl->stop.store(false);
    impl->fraction.store(0.0);
    impl->busy.store(true);

    // Made here, on the message thread, and deleted there too: its parameter
    // state's timer runs on that thread, and a timer may not be deleted from
    // another while it could be running. The state is loaded and the notes
    // planned here as well, so the parameter state is only ever changed on
    // the thread its timer reads it on; the worker only plays, as an audio
    // thread would.
    auto processor = std::make_shared<QuorvelProcessor>();
    auto planned = std::make_shared<std::variant<LoopPlan, LoopAudioResult>>(planLoop(*processor, request, {}));
    auto* job = impl.get();
    impl->thread = std::thread(
        [job, processor, planned, request = std::move(request), target = std::move(target), onDone = std::move(onDone),
         alive = impl->alive]() mutable
        {
            LoopAudioCallbacks callbacks;
            callbacks.progress = [job](double f) { job->fraction.store(f); };
            callbacks.shouldStop = [job] { return job->stop.load(); };
            const auto* plan = std::get_if<LoopPlan>(planned.get());
            auto result = plan != nullptr ? writeWith(*processor, request, *plan, target, callbacks)
                                          : std::get<LoopAudioResult>(*planned);
            if (result.ok)
                job->fraction.store(1.0);
            job->busy.store(false);
            juce::MessageManager::callAsync(
                [alive = std::move(alive), onDone = std::move(onDone), processor = std::move(processor),
                 result = std::move(result)]() mutable
                {
                    processor.reset();
                    if (onDone && alive->load())
                        onDone(result);
                });
        });
    return true;
}

void LoopAudioJob::cancel() { impl->stopAndWait(); }

bool LoopAudioJob::running() const noexcept { return impl->busy.load(); }

double LoopAudioJob::progress() const noexcept { return impl->fraction.load(); }

} // namespace quorvel
