/*
 * Runs a stereo synthesiser plug-in with no audio input: it feeds host parameters, MIDI and
 * transport to a sound engine and a built-in melody player, and saves, loads and undoes its whole
 * state. In processBlock, settings, a pending reset and the transport are taken first, then the
 * block is rendered in stretches between events. Loads do not touch the engine directly; they
 * change parameters and leave a reset request that the next block picks up. State documents are
 * checked completely into a CheckedState before anything changes. Names, the saved point and undo
 * steps all build on the same state bytes.
 */
#include "QuorvelProcessor.h"

#include "../dsp/Lanes.h"
#include "../engine/Modulation.h"
#include "../io/FileWriting.h"
#include "../io/MessageText.h"
#include "../library/FactoryLibrary.h"
#include "../melody/MidiExport.h"
#include "../melody/StrictXmlTree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#if JUCE_USE_SSE_INTRINSICS
#include <xmmintrin.h>
#endif

namespace quorvel
{
namespace
{
// Null until setEditorFactory is called, and createEditor then returns no editor. Atomic, so it
// can be set and read from different threads.
std::atomic<QuorvelProcessor::EditorFactory> editorFactory{nullptr};

// Both the type of the live parameter tree and the root element a saved document must have; with
// another name here, states already saved would be refused.
constexpr const char* stateRootType = "QUORVEL";

#if JUCE_USE_SSE_INTRINSICS
// juce::ScopedNoDenormals inline, writing the control register only when the
// flush-to-zero and denormals-are-zero bits are not set already, as they
// mostly are on a host's audio thread.
class NoDenormals
{
  public:
    // The register as it was on entry is kept, since it also holds rounding and exception bits
    // that must come back unchanged.
    NoDenormals() noexcept : saved(_mm_getcsr())
    {
        // Only missing bits cause a write: 0x1f80 becomes 0x9fc0, while 0x9fc0 is left alone.
        if (const auto wanted = saved | flushBits; wanted != saved)
            _mm_setcsr(wanted);
    }
    ~NoDenormals()
    {
        // The same test as in the constructor, so the register is written back exactly when it was
        // changed there.
        if ((saved | flushBits) != saved)
            _mm_setcsr(saved);
    }
    // A copy would put the saved register back a second time, possibly over a later change.
    NoDenormals(const NoDenormals&) = delete;
    NoDenormals& operator=(const NoDenormals&) = delete;

  private:
    static constexpr unsigned flushBits = 0x8040;
    const unsigned saved;
};
#else
using NoDenormals = juce::ScopedNoDenormals;
#endif

// A host position at or beyond this many quarter notes, in either direction, is treated as no
// position at all.
constexpr double maxPositionMagnitude = 1e9;
// Handed to the engine with the host position. The melody does not use it: it has its own
// tolerance, counted in samples.
constexpr double jumpThresholdBeats = 0.1;
// Melody timing divides by the rate; below any real one it only has to stay finite.
constexpr double minMelodySampleRate = 8000.0;

} // namespace

void QuorvelProcessor::setEditorFactory(EditorFactory factory) noexcept { editorFactory.store(factory); }

namespace
{
// The tree's timer is a private base; a C-style cast may name it.
juce::Timer& treeTimer(const juce::AudioProcessorValueTreeState& tree)
{
    // A static_cast to a private base would not compile here, and the const has to go because
    // starting and stopping a timer are non-const calls.
    return (juce::Timer&) const_cast<juce::AudioProcessorValueTreeState&>(tree);
}
} // namespace

// With one editor open, a host that builds a second and then deletes the first takes the count 1,
// 2, 1, so the timer and the display keep running. A close without an open stays at 0.
void QuorvelProcessor::setEditorOpen(bool open)
{
    // Counted: a host may build the next editor before it deletes the last.
    openEditors = std::max(0, openEditors + (open ? 1 : -1));
    // Relaxed is enough: the flag only says whether to publish, and no other data depends on
    // seeing it in order.
    modulationDisplay.watched.store(openEditors > 0, std::memory_order_relaxed);
    if (openEditors == 0)
        treeTimer(parameters).stopTimer();
    else if (!treeTimer(parameters).isTimerRunning())
        treeTimer(parameters).startTimerHz(10); // as JUCE starts it
}

bool QuorvelProcessor::parameterTreeTimerRunning() const { return treeTimer(parameters).isTimerRunning(); }

QuorvelProcessor::QuorvelProcessor()
    : AudioProcessor(BusesProperties().withOutput("Stereo", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, stateRootType, createParameterLayout())
{
    for (int i = 0; i < numParameters; ++i)
    {
        // Both pointers are looked up by id once and kept by catalogue index, so the audio thread
        // needs no text look-up.
        rawValues[(size_t) i] = parameters.getRawParameterValue(parameterCatalogue[(size_t) i].id);
        hostParameters[(size_t) i] = parameters.getParameter(parameterCatalogue[(size_t) i].id);
    }
    // Listening starts before program 0 is applied, so the changes that makes are noticed too.
    addListener(&parameterChanges);
    applyProgram(0);
    treeTimer(parameters).stopTimer(); // until an editor opens
}

// The listener is a member, so it has to be taken off the list before the members are destroyed.
QuorvelProcessor::~QuorvelProcessor() { removeListener(&parameterChanges); }

// Brings engine.settings up to date and returns whether it was rewritten; processBlock passes the
// opposite to beginBlock. The host's settings and the engine's are kept apart because the melody
// overrides some of the engine's.
bool QuorvelProcessor::takeSettings(bool melodyOn) noexcept
{
    // Read before the values. A change that arrives while the snapshot is taken leaves the count
    // different from settingsTakenAt, so the next call reads again; with the order reversed it
    // could be missed.
    const auto count = parameterChanges.count.load(std::memory_order_acquire);
    const auto changed = settingsUntaken || count != settingsTakenAt;
    if (changed)
    {
        settingsTakenAt = count;
        settingsUntaken = false;
        hostSettings = toEngineSettings(takeSnapshot(rawValues, heldParameters));
        // Taken from the host's settings, before overrideForMelody alters the engine's copy.
        melodyArp = arpSettingsOf(hostSettings);
    }
    // settingsForMelody forces one more rewrite after the melody goes off, even if no parameter
    // moved; otherwise the engine would keep the melody's overrides.
    if (changed || melodyOn || settingsForMelody)
    {
        engine.settings = hostSettings;
        if (melodyOn)
            overrideForMelody(engine.settings);
        settingsForMelody = melodyOn;
        return true;
    }
    return false;
}

juce::AudioProcessorEditor* QuorvelProcessor::createEditor()
{
    if (auto factory = editorFactory.load())
        return factory(*this);
    return nullptr;
}

// Exactly stereo out and no main input. processBlock relies on this when it takes write pointers
// for channels 0 and 1 without checking the count.
bool QuorvelProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo() &&
           layouts.getMainInputChannelSet().size() == 0;
}

void QuorvelProcessor::prepareToPlay(double sampleRate, int)
{
    engine.prepare(sampleRate);
    keyboardState.reset();
    keyboardBridge.reset();
    melodyState = MelodyPlaybackState{};
    // The engine gets the rate as the host gave it; only the melody's copy is raised, so a rate of
    // 0 becomes 8000 and the divisions by it stay finite.
    melodyState.sampleRate = std::max(sampleRate, minMelodySampleRate);
    melodyToggle.showStep(-1);

    // JUCE's LV2 wrapper starts listening only after the constructor has chosen
    // program 0, so hosts would show the defaults the plug-in's description
    // lists; telling it every value once more makes them show what plays.
    if (wrapperType == wrapperType_LV2)
        for (auto* p : getParameters())
            p->sendValueChangedMessageToListeners(p->getValue());
}

// Whatever the host does not supply keeps HostTransport's default, so callers must look at the
// valid flags before trusting tempo or position.
QuorvelProcessor::HostTransport QuorvelProcessor::readHostTransport() const
{
    HostTransport t;
    if (auto* head = getPlayHead())
    {
        if (const auto info = head->getPosition())
        {
            if (const auto bpm = info->getBpm())
            {
                t.tempo = *bpm;
                // A tempo out of range keeps its number and is only marked. With the melody on it
                // gives way to the pattern's tempo; otherwise followHostTransport clamps it.
                t.tempoValid = std::isfinite(t.tempo) && t.tempo >= minTempo && t.tempo <= maxTempo;
            }
            if (const auto ppq = info->getPpqPosition())
            {
                t.position = *ppq;
                t.positionValid = std::isfinite(t.position) && std::abs(t.position) < maxPositionMagnitude;
            }
            t.playing = info->getIsPlaying();
        }
    }
    return t;
}

void QuorvelProcessor::followHostTransport(const HostTransport& t) noexcept
{
    // A tempo that is not finite is replaced before the clamp, as comparisons with NaN are false
    // and jlimit would let it through.
    engine.setTempo(juce::jlimit(minTempo, maxTempo, std::isfinite(t.tempo) ? t.tempo : defaultTempo));
    if (t.playing && t.positionValid)
        engine.followHostPosition(t.position, jumpThresholdBeats);
}

// Clears the player's state and the step shown together, so the display does not stay on a step
// that no longer plays.
void QuorvelProcessor::restartMelody() noexcept
{
    melodyState.restart();
    melodyToggle.showStep(-1);
}

// Lines the melody up with the host before a block and may replace t.tempo, so it has to run
// before followHostTransport. It compares with hostWasPlaying from the block before, which
// processBlock updates only afterwards.
void QuorvelProcessor::runMelodyTransport(HostTransport& t) noexcept
{
    auto& m = melodyState;
    if (m.wasEnabled && m.hostWasPlaying && !t.playing)
    {
        // The host just stopped: hold still where it stopped.
        m.holdAfterStop = t.positionValid;
        if (t.positionValid)
        {
            engine.releaseChannel(melodyChannel, false);
            // No step counts as played any more, so the step under the position starts afresh when
            // playback resumes.
            m.lastAbsoluteStep = -1;
            m.lastSlide = false;
            m.released = true;
            melodyToggle.showStep(-1);
        }
    }
    else if (!t.positionValid)
        m.holdAfterStop = false;

    if (t.playing && t.positionValid)
    {
        m.holdAfterStop = false;
        // Samples turned into beats: at 120 BPM and 48000 Hz one sample is 120 / (60 * 48000),
        // about 0.00004 beats, and the tolerance is jumpToleranceSamples of those.
        const auto tolerance =
            std::max(t.tempo, minTempo) * MelodyPlaybackState::jumpToleranceSamples / (60.0 * m.sampleRate);
        // More than rounding apart means the host looped or jumped, so the sounding note is let go
        // and the step forgotten. Smaller differences are taken over below without interrupting
        // the note.
        if (std::abs(m.positionBeats - t.position) > tolerance)
        {
            engine.releaseChannel(melodyChannel, false);
            m.lastAbsoluteStep = -1;
            m.lastSlide = false;
            m.released = true;
        }
        m.positionBeats = t.position;
    }

    // Comes last, so the tolerance above is worked out from the host's own tempo; from here on the
    // block runs at the pattern's.
    if (!t.tempoValid)
        t.tempo = melodyPatterns.playing().tempo;
}

// What MIDI may do while the melody plays: stop it or bend it. Other messages, notes included, are
// ignored. Returns false once the melody has been stopped, and processBlock then stops stepping it
// within the same block.
bool QuorvelProcessor::handleMelodyMidi(const juce::MidiMessage& message) noexcept
{
    if (message.isAllSoundOff() || message.isAllNotesOff())
    {
        melodyToggle.setOn(false);
        // All sound off cuts everything through a full engine reset; all notes off only releases
        // the notes.
        if (message.isAllSoundOff())
            engine.reset();
        else
            engine.releaseChannel(0, false);
        restartMelody();
        return false;
    }
    // The 14-bit wheel is centred on 8192 and scaled to a span of 2 each way: 0 gives -2, 8192
    // gives 0 and 16383 gives just under 2.
    if (message.isPitchWheel())
        engine.setPitchBend(melodyChannel, (float) (message.getPitchWheelValue() - 8192) / 8192.0f * 2.0f);
    return true;
}

void QuorvelProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Must live for the whole block, as its destructor puts the floating-point mode back.
    const NoDenormals noDenormals;
    const auto numSamples = buffer.getNumSamples();
    // The engine writes every sample of its two channels; only any others are cleared.
    for (int c = 2; c < buffer.getNumChannels(); ++c)
        buffer.clear(c, 0, numSamples);

    // Read once, so a click during the block cannot leave half of it rendered each way; the switch
    // takes effect in the next block.
    const auto melodyOn = melodyToggle.isOn();
    const auto settingsKept = !takeSettings(melodyOn);

    // Taking the request also clears it, so one request gives one reset; the result is used twice
    // below.
    const auto reset = takeEngineReset();

    // One try at the lock; when the message thread holds it, next block.
    melodyPatterns.pickUp();

    if (reset)
    {
        engine.reset();
        keyboardBridge.reset();
    }

    auto& m = melodyState;
    // A switch either way, or a reset, lets the sounding notes go and starts the melody from its
    // beginning, so no note from the old mode hangs on in the new one.
    if (melodyOn != m.wasEnabled || reset)
    {
        engine.releaseChannel(0, false);
        if (melodyOn)
        {
            engine.restartPatternsFromOff();
        }
        restartMelody();
        m.holdAfterStop = false;
    }

    auto transport = readHostTransport();
    if (melodyOn)
        runMelodyTransport(transport);
    followHostTransport(transport);
    // Stored only after runMelodyTransport has compared it, or the moment the host stops would go
    // unseen.
    m.hostWasPlaying = transport.playing;
    m.wasEnabled = melodyOn;
    engine.beginBlock(settingsKept);

    // Done before the iterators are taken, because adding events to the buffer could invalidate
    // them.
    keyboardBridge.mergeInto(midi);

    auto* left = buffer.getWritePointer(0);
    auto* right = buffer.getWritePointer(1);
    auto event = midi.cbegin();
    const auto end = midi.cend();
    auto stepping = melodyOn;
    // Only the melody counts its own beats (a division not worth waiting for otherwise).
    const auto beatsPerSample = melodyOn ? engine.tempo() / (60.0 * m.sampleRate) : 0.0;

    // A learned controller moves its parameter at the controller's sample: the
    // voices and the effects before it render with the settings they had.
    int effectsFrom = 0;
    const auto moveLearnedParameter = [&](int parameter, int controllerValue, int at)
    {
        // Works like ending one block and beginning another at sample at. With a controller at
        // sample 100 of 256, the effects process samples 0 to 99 with the old value, takeSettings
        // reads the new one, and the remaining 156 samples get their effects after the loop.
        hostParameters[(size_t) parameter]->setValueNotifyingHost(
            MidiLearn::normalisedValue(parameter, controllerValue));
        engine.endOutput();
        engine.applyEffects(left + effectsFrom, right + effectsFrom, at - effectsFrom);
        effectsFrom = at;
        engine.endBlock();
        takeSettings(melodyOn);
        engine.beginBlock();
        // The engine is pointed at the rest of the same buffer, so the next voice samples follow
        // on directly from those already written.
        engine.beginOutput(left + at, right + at);
    };

    engine.beginOutput(left, right);
    for (int i = 0; i < numSamples;)
    {
        // Takes every event due at or before this sample, so several at one position are handled
        // in their order before any sound is made from it.
        for (; event != end && (*event).samplePosition <= i; ++event)
        {
            const auto metadata = *event;
            // Longer messages such as SysEx are passed over before a MidiMessage is built from
            // them, since for large ones that would allocate on the audio thread.
            if (metadata.numBytes > 3)
                continue;
            // Controllers 0..119 only; a mapped one (mod wheel and sustain
            // included) no longer reaches the engine.
            if (metadata.numBytes == 3 && (metadata.data[0] & 0xf0) == 0xb0 && metadata.data[1] < 120)
                if (const auto target = midiLearn.parameterForControllerChange(metadata.data[1]); target >= 0)
                {
                    moveLearnedParameter(target, metadata.data[2], std::min(i, numSamples));
                    continue;
                }
            if (!melodyOn)
                engine.handleMidiMessage(metadata.getMessage());
            else if (stepping)
                stepping = handleMelodyMidi(metadata.getMessage());
        }
        // One sample at a time, because a step can begin at any sample. While the host is stopped
        // and the melody held, the faster path below renders instead.
        if (stepping && !m.holdAfterStop)
        {
            advanceMelody(m, melodyPatterns.playing(), melodyArp, engine, melodyToggle);
            m.positionBeats += beatsPerSample;
            engine.advanceSample();
            ++i;
            continue;
        }
        // Up to the next event the engine moves on by itself.
        const auto next = event != end ? std::clamp((*event).samplePosition, i + 1, numSamples) : numSamples;
        engine.advanceSamples(next - i);
        i = next;
    }
    engine.endOutput();
    // The view is published only while an editor is open; otherwise it is emptied, so the next
    // editor does not start with old values.
    if (modulationDisplay.isWatched())
        modulationDisplay.publish(engine.modulationView());
    else
        modulationDisplay.clear();
    // The stretch since the last learned controller, or the whole block if there was none.
    engine.applyEffects(left + effectsFrom, right + effectsFrom, numSamples - effectsFrom);
    // The melody was stopped by a message in this block and has already been released and
    // restarted. Recording it as off keeps the next block from treating the stop as a fresh
    // switch.
    if (melodyOn && !stepping)
        m.wasEnabled = false;

    engine.endBlock();
    // Measured after the effects, so the peak is that of the sound sent to the host.
    publishOutputPeak(lanes::peakOf(left, right, numSamples));
    // The host may read this buffer back as output, and the incoming events are not to be passed
    // on.
    midi.clear();
}

MelodyPattern QuorvelProcessor::getMelodyPattern() const { return melodyPatterns.pattern(); }

bool QuorvelProcessor::setMelodyPattern(const MelodyPattern& pattern) { return melodyPatterns.publish(pattern); }

// Channel 0 means all channels to the keyboard state. The engine itself is silenced by the next
// processBlock, which owns it, and not from here.
void QuorvelProcessor::panic()
{
    keyboardState.allNotesOff(0);
    melodyToggle.setOn(false);
    requestEngineReset();
}

// Built from the host's own settings, without the overrides the engine gets while the melody
// plays.
bool QuorvelProcessor::melodyMidiBytes(juce::MemoryBlock& bytes, juce::String* why) const
{
    return buildMelodyArpMidi(getMelodyPattern(), arpSettingsOf(toEngineSettings(takeSnapshot(rawValues))), bytes, why);
}

bool QuorvelProcessor::factorySequenceMidiBytes(juce::MemoryBlock& bytes, int rootNote, double tempoBpm,
                                                juce::String* why) const
{
    return buildFactorySequenceMidi(toEngineSettings(takeSnapshot(rawValues)), rootNote, tempoBpm, bytes, why);
}

bool QuorvelProcessor::exportMelodyMidi(const juce::File& target, juce::String* why) const
{
    juce::MemoryBlock bytes;
    // Nothing is written unless the bytes could be built, so a refusal there leaves the target
    // file alone.
    return melodyMidiBytes(bytes, why) && writeMidiBytes(bytes, target, why);
}

bool QuorvelProcessor::exportFactorySequenceMidi(const juce::File& target, int rootNote, double tempoBpm,
                                                 juce::String* why) const
{
    juce::MemoryBlock bytes;
    return factorySequenceMidiBytes(bytes, rootNote, tempoBpm, why) && writeMidiBytes(bytes, target, why);
}

int QuorvelProcessor::getNumPrograms() { return (int) FactoryLibrary::presets().size(); }

const juce::String QuorvelProcessor::getProgramName(int index)
{
    const auto& presets = FactoryLibrary::presets();
    if (index < 0 || index >= (int) presets.size())
        return {};
    return presets[(size_t) index].name;
}

// Takes a value in the parameter's own units and sends it as one complete gesture, so the host can
// record it as a single change. An unknown index is ignored.
void QuorvelProcessor::setParameterValue(int index, float value)
{
    if (index < 0 || index >= numParameters)
        return;
    if (auto* p = parameters.getParameter(parameterCatalogue[(size_t) index].id))
    {
        p->beginChangeGesture();
        p->setValueNotifyingHost(p->convertTo0to1(value));
        p->endChangeGesture();
    }
}

// An index outside the table changes nothing. The order counts: soundLoadPending is set last, so
// whoever settles the name afterwards finds the new values and program number in place.
void QuorvelProcessor::applyProgram(int index)
{
    const auto& presets = FactoryLibrary::presets();
    if (index < 0 || index >= (int) presets.size())
        return;

    const auto values = toParameterSnapshot(presets[(size_t) index].values);
    for (int i = 0; i < numParameters; ++i)
        setParameterValue(i, values[i]);
    currentProgram.store(index);
    requestEngineReset();
    soundLoadPending.store(true);
}

namespace
{
constexpr juce::uint32 stateMagic = 0x21324356; // the framework's binary XML container

// PARAM children of each earlier schema version, by its "schemaVersion" value,
// counted from the rows each version introduced; version 1 documents carry no
// version at all.
struct SchemaRow
{
    int version;
    int parameters;
};
// Worked out at compile time from parametersInSchema, with version v in row v - 1. The current
// parameter schema is left out, because readStateBlob tests for it separately.
constexpr auto olderSchemas = []
{
    std::array<SchemaRow, QuorvelProcessor::parameterSchemaVersion - 1> rows{};
    for (int version = 1; version < QuorvelProcessor::parameterSchemaVersion; ++version)
        rows[(size_t) version - 1] = {version, parametersInSchema(version)};
    return rows;
}();

// The state is a root, its PARAM children and, from schema 6, a MIDICC child
// per learned controller (one per parameter at most). Extra attributes on the
// root are kept, so it may carry a few more than the three it has.
constexpr XmlShape stateShape{2, 1 + 2 * numParameters, 64};
constexpr const char* controllerTag = "MIDICC";

// For messages only: 1.0 is shown as "1", while 0.5 stays "0.5".
juce::String shownNumber(float v)
{
    auto text = juce::String(v);
    return text.endsWith(".0") ? text.dropLastCharacters(2) : text;
}

// Stores the reason if the caller wants one and returns false, so a refusal can be written as a
// single return.
bool refuse(juce::String* whyRefused, const juce::String& why)
{
    if (whyRefused != nullptr)
        *whyRefused = why;
    return false;
}
} // namespace

void QuorvelProcessor::getStateInformation(juce::MemoryBlock& destData) { writeStateBlob(destData, true); }

// The host's save and the undo steps include learned controllers; a patch file does not.
void QuorvelProcessor::writeStateBlob(juce::MemoryBlock& destData, bool withControllers)
{
    // A copy, so the properties added below never reach the live tree. copyState also writes the
    // current parameter values into the tree first, which matters because the tree's own timer is
    // stopped while no editor is open.
    auto state = parameters.copyState();
    const auto controllers = withControllers ? midiLearn.mappings() : std::vector<std::pair<int, int>>{};
    state.setProperty("program", currentProgram.load(), nullptr);
    // The higher version is stamped only when MIDICC children follow; readStateBlob refuses
    // controllers under a lower one.
    state.setProperty("schemaVersion", controllers.empty() ? parameterSchemaVersion : controllerSchemaVersion, nullptr);
    // The pattern travels as XML text inside an attribute, which readStateBlob hands to the
    // melody's own reader.
    state.setProperty("melodyXml", getMelodyPattern().toValueTree().toXmlString(), nullptr);
    for (const auto& [cc, parameter] : controllers)
    {
        juce::ValueTree child(controllerTag);
        child.setProperty("cc", cc, nullptr);
        child.setProperty("id", parameterCatalogue[(size_t) parameter].id, nullptr);
        state.appendChild(child, nullptr);
    }
    if (const auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

// The interface has no way to report a refusal; a refused state leaves the instance as it was.
void QuorvelProcessor::setStateInformation(const void* data, int sizeInBytes) { loadStateBlob(data, sizeInBytes); }

bool QuorvelProcessor::takeStateDocument(const void* data, size_t size, std::string& whyRefused)
{
    // Checked at full width before the cast to int below, where a very large size could turn
    // negative or small.
    if (size > (size_t) maxStateBytes)
    {
        whyRefused = "too large: " + std::to_string(size) + " bytes (at most " + std::to_string(maxStateBytes) + ")";
        return false;
    }
    juce::String why;
    const auto taken = loadStateBlob(data, (int) size, &why);
    if (!taken)
        whyRefused = why.toStdString();
    return taken;
}

// Checks a whole document without touching the processor. out is written only at the very end, so
// after a refusal it still holds what it held before. The first fault found is the one reported.
bool QuorvelProcessor::readStateBlob(const void* data, int sizeInBytes, CheckedState& out, juce::String* whyRefused)
{
    if (data == nullptr || sizeInBytes <= 0)
        return refuse(whyRefused, "empty");
    if (sizeInBytes > maxStateBytes)
        return refuse(whyRefused, "too large: " + juce::String(sizeInBytes) + " bytes (at most " +
                                      juce::String(maxStateBytes) + ")");
    // The container by hand: magic, length, UTF-8 text, a zero byte. The text
    // ends at the stated length, the blob's end or a zero byte, whichever is first.
    const auto* bytes = static_cast<const char*>(data);
    // The size test comes first, so the eight header bytes can be read, and at least one byte of
    // text must follow them.
    if (sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt(bytes) != stateMagic)
        return refuse(whyRefused, "not a Quorvel state (no state header)");
    // For a 108-byte blob at most 100 bytes are text: a stated length of 90 gives 90, and a zero
    // byte at offset 50 of the text shortens that to 50.
    auto length = std::min((size_t) sizeInBytes - 8, (size_t) juce::ByteOrder::littleEndianInt(bytes + 4));
    if (const auto* zero = static_cast<const char*>(std::memchr(bytes + 8, 0, length)))
        length = (size_t) (zero - (bytes + 8));
    if (length == 0)
        return refuse(whyRefused, "not a Quorvel state (no document)");

    juce::String why;
    auto tree = readStrictXml(bytes + 8, length, stateShape, why);
    if (!tree.isValid())
        return refuse(whyRefused, "damaged: " + why);
    if (!tree.hasType(juce::Identifier(stateRootType)))
        return refuse(whyRefused,
                      "not a Quorvel state (root element <" + printableText(tree.getType().toString()) + ">)");

    // A document without a melody brings the default phrase.
    MelodyPattern melody;
    // Filled in first, so a document without melodyXml keeps this phrase; a melody that is present
    // but damaged refuses the whole document.
    melody.generate(false);
    if (tree.hasProperty("melodyXml"))
    {
        const auto text = tree.getProperty("melodyXml").toString();
        if (!MelodyPattern::fromXmlText(text.toRawUTF8(), text.getNumBytesAsUTF8(), melody, why))
            return refuse(whyRefused, why);
    }

    // Made once: each name made from its text is a look-up in the shared pool
    // under its lock, and a patch folder's scan reads thousands of rows.
    static const juce::Identifier paramType{"PARAM"}, idName{"id"}, valueName{"value"};
    std::array<bool, numParameters> seen{};
    // Kept in both directions with followsController: one parameter per controller and one
    // controller per parameter.
    std::array<int, MidiLearn::numControllers> controllers; // parameter per controller, -1 for none
    controllers.fill(-1);
    std::array<bool, numParameters> followsController{};
    int numControllers = 0;
    for (auto child : tree)
    {
        if (child.hasType(controllerTag))
        {
            const auto ccText = child.getProperty("cc").toString();
            const auto id = child.getProperty("id").toString();
            int cc = -1;
            if (!child.hasProperty("cc") || !child.hasProperty("id") || child.getNumProperties() != 2)
                return refuse(whyRefused, "damaged: a MIDICC needs exactly a cc and an id");
            if (!parseWholeNumber(ccText, cc) || cc < 0 || cc >= MidiLearn::numControllers)
                return refuse(whyRefused, "controller " + quotedText(ccText) + " is not a whole number from 0 to " +
                                              juce::String(MidiLearn::numControllers - 1));
            const auto index = parameterIndex(id.toStdString());
            if (index < 0)
                return refuse(whyRefused,
                              "controller " + juce::String(cc) + " drives unknown parameter " + quotedText(id));
            // Duplicates are refused and not resolved by order, so the result does not depend on
            // which child comes first.
            if (controllers[(size_t) cc] >= 0)
                return refuse(whyRefused, "controller " + juce::String(cc) + " is mapped twice");
            if (followsController[(size_t) index])
                return refuse(whyRefused, "parameter " + quotedText(id) + " follows two controllers");
            controllers[(size_t) cc] = index;
            followsController[(size_t) index] = true;
            ++numControllers;
            continue;
        }
        if (!child.hasType(paramType))
            return refuse(whyRefused,
                          "damaged: <" + printableText(child.getType().toString()) + "> where a PARAM belongs");
        const auto id = child.getProperty(idName).toString();
        const auto index = parameterIndex(id.toStdString());
        if (index < 0)
            return refuse(whyRefused, child.hasProperty(idName) ? "unknown parameter " + quotedText(id)
                                                                : juce::String("damaged: a PARAM without an id"));
        // With unknown and repeated ids refused, the number of PARAM children equals the number of
        // different parameters present. The schema check below relies on this.
        if (seen[(size_t) index])
            return refuse(whyRefused, "parameter " + quotedText(id) + " appears twice");
        if (!child.hasProperty(valueName))
            return refuse(whyRefused, "parameter " + quotedText(id) + " has no value");
        const auto text = child.getProperty(valueName).toString();
        double parsed = 0.0;
        if (!parseDecimal(text, parsed))
            return refuse(whyRefused, "parameter " + quotedText(id) + ": " + quotedText(text) + " is not a number");
        const auto& row = parameterCatalogue[(size_t) index];
        // Compared as float, the type the limits have: 0.95 read as a double lies above 0.95f, but
        // becomes equal to it here. A number too big for a float ends up infinite and is refused.
        const auto value = (float) parsed;
        if (!std::isfinite(value) || value < row.min || value > row.max)
            return refuse(whyRefused, "parameter " + quotedText(id) + " is " + printableText(text) + ", outside " +
                                          shownNumber(row.min) + " to " + shownNumber(row.max));
        // A choice is stored by index, so 2 is accepted and 2.5 is not, even within range.
        if (row.isChoice() && value != std::floor(value))
            return refuse(whyRefused,
                          "parameter " + quotedText(id) + " is " + printableText(text) + ", not a whole choice index");
        // The number, never the text, and as the parameter will hold it (it
        // keeps only what its normalised form gives back): a value it does not
        // hold would make the next save depend on what it held before this load.
        child.setProperty(valueName, (double) heldParameterValue(index, value), nullptr);
        seen[(size_t) index] = true;
    }

    // Controllers are taken off, leaving just the parameters to compare with a schema's count.
    const auto children = tree.getNumChildren() - numControllers;
    const auto hasVersion = tree.hasProperty("schemaVersion");
    int version = 0;
    // Text that is not a whole number counts as version 0, which matches no schema; hasVersion
    // still tells it apart from a document with no version at all.
    if (hasVersion && !parseWholeNumber(tree.getProperty("schemaVersion").toString(), version))
        version = 0;
    if (version > stateSchemaVersion)
        return refuse(whyRefused, "schema version " + printableText(tree.getProperty("schemaVersion").toString()) +
                                      " is newer than this build reads (" + juce::String(stateSchemaVersion) + ")");
    if (numControllers > 0 && version < controllerSchemaVersion)
        return refuse(whyRefused, "learned controllers need schema version " + juce::String(controllerSchemaVersion) +
                                      (hasVersion ? ", not " + juce::String(version) : juce::String()));
    // Schema 6 holds the parameters of schema 5.
    if (!(children == numParameters && version >= parameterSchemaVersion))
    {
        // Count and version must both fit one row. If version 3 had 80 parameters, 80 children
        // marked 3 would set base to 80, and 80 marked 2 would be refused. Version 1 fits only
        // when the attribute is absent.
        int base = -1;
        for (const auto& older : olderSchemas)
            if (children == older.parameters && (older.version == 1 ? !hasVersion : version == older.version))
                base = older.parameters;
        if (base < 0)
            return refuse(whyRefused, juce::String(children) + " parameters do not match " +
                                          (hasVersion ? "schema version " + juce::String(version)
                                                      : juce::String("a document without a schema version")));
        // An older document holds exactly its own version's parameters.
        for (int i = 0; i < base; ++i)
            if (!seen[(size_t) i])
                return refuse(whyRefused, "parameter " + quotedText(parameterCatalogue[(size_t) i].id) + " is missing");
        // Parameters added since that version get their defaults, so the tree ends up complete.
        // This needs new catalogue rows to be appended at the end: inserting one would shift which
        // indices count as old.
        for (int i = base; i < numParameters; ++i)
        {
            juce::ValueTree param("PARAM");
            const auto& row = parameterCatalogue[(size_t) i];
            param.setProperty("id", row.id, nullptr);
            param.setProperty("value", (double) heldParameterValue(i, row.defaultValue), nullptr);
            tree.appendChild(param, nullptr);
        }
        tree.setProperty("schemaVersion", parameterSchemaVersion, nullptr);
    }
    // The controllers live in the learn table, not in the parameter tree.
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild(i).hasType(controllerTag))
            tree.removeChild(i, nullptr);

    // The number only records which factory sound this came from, so one past
    // either end of the table is taken as that end.
    int program = 0;
    // Text that is no whole number is refused, while a number out of range is clamped below: -3
    // becomes 0.
    if (tree.hasProperty("program") && !parseWholeNumber(tree.getProperty("program").toString(), program))
        return refuse(whyRefused,
                      "program " + quotedText(tree.getProperty("program").toString()) + " is not a whole number");

    // Reached only when every check has passed.
    out.tree = tree;
    out.melody = melody;
    out.program = juce::jlimit(0, factoryPresetCount - 1, program);
    out.controllers = controllers;
    return true;
}

bool QuorvelProcessor::loadStateBlob(const void* data, int sizeInBytes, juce::String* whyRefused)
{
    return loadDocument(data, sizeInBytes, whyRefused, true);
}

bool QuorvelProcessor::loadDocument(const void* data, int sizeInBytes, juce::String* whyRefused, bool takeControllers)
{
    CheckedState read;
    if (!readStateBlob(data, sizeInBytes, read, whyRefused))
        return false;
    applyCheckedState(read, takeControllers);
    return true;
}

// Swaps in a checked document as a new sound: the melody stops and the engine is reset.
// restoreStateBlob is the gentler way, for undo.
void QuorvelProcessor::applyCheckedState(const CheckedState& read, bool takeControllers)
{
    // Accepted: everything changes together.
    parameters.replaceState(read.tree);
    if (takeControllers)
    {
        // Cleared first, so a document without controllers also removes the mappings the instance
        // had.
        midiLearn.clear();
        for (int cc = 0; cc < MidiLearn::numControllers; ++cc)
            if (read.controllers[(size_t) cc] >= 0)
                midiLearn.map(cc, read.controllers[(size_t) cc]);
    }
    setMelodyPattern(read.melody);
    melodyToggle.switchTo(false);
    currentProgram.store(read.program);
    requestEngineReset();
    // Set last, so the name and the saved point are taken from the finished load.
    soundLoadPending.store(true);
}

// Brings back an earlier state while sound goes on. Learned controllers in the document are
// checked but not applied, so the instance keeps its present mappings.
bool QuorvelProcessor::restoreStateBlob(const void* data, int sizeInBytes, juce::String* whyRefused)
{
    CheckedState read;
    if (!readStateBlob(data, sizeInBytes, read, whyRefused))
        return false;
    // Each parameter that differs moves as one host gesture; the tree then
    // takes the document whole, which moves nothing more but makes the next
    // save the same bytes. No engine reset and no melody stop: what plays
    // keeps playing with the restored values.
    for (const auto child : read.tree)
    {
        // Needs no range check: readStateBlob has refused unknown ids and filled in missing ones.
        const auto index = parameterIndex(child.getProperty("id").toString().toStdString());
        auto* p = parameters.getParameter(parameterCatalogue[(size_t) index].id);
        const auto target = (float) (double) child.getProperty("value");
        // An exact comparison works because readStateBlob stored the value as the parameter holds
        // it, so an unchanged parameter sends the host no gesture.
        if (p->convertFrom0to1(p->getValue()) != target)
        {
            p->beginChangeGesture();
            p->setValueNotifyingHost(p->convertTo0to1(target));
            p->endChangeGesture();
        }
    }
    parameters.replaceState(read.tree);
    // An equal pattern is not published again, so the audio thread is given nothing new to pick
    // up.
    if (getMelodyPattern() != read.melody)
        setMelodyPattern(read.melody);
    currentProgram.store(read.program);
    return true;
}

// Finishes a load that only left a flag: the name and the saved point are worked out when someone
// asks. The exchange clears the flag in the same step, so each load is settled once.
void QuorvelProcessor::settleSoundName()
{
    if (!soundLoadPending.exchange(false))
        return;
    loadedSoundName = getProgramName(currentProgram.load());
    getStateInformation(cleanState);
    edited = false;
}

// For sounds named by their file. Dropping the pending flag keeps settleSoundName from replacing
// that name with the factory program's.
void QuorvelProcessor::noteSoundLoaded(const juce::String& name)
{
    soundLoadPending.store(false);
    loadedSoundName = name;
    getStateInformation(cleanState);
    edited = false;
}

juce::String QuorvelProcessor::soundName()
{
    settleSoundName();
    return loadedSoundName;
}

bool QuorvelProcessor::soundEdited()
{
    settleSoundName();
    return edited;
}

UndoSnapshot QuorvelProcessor::undoSnapshot()
{
    // Before the state is read, so a load still pending gets its own name and saved point into the
    // snapshot.
    settleSoundName();
    UndoSnapshot s;
    getStateInformation(s.state);
    s.soundName = loadedSoundName;
    s.cleanState = cleanState;
    return s;
}

// Calls may nest: the outermost one names the step and takes the state before it, and inner ones
// only count. Each needs a matching endUserEdit.
void QuorvelProcessor::beginUserEdit(const juce::String& name)
{
    if (restoring)
        return; // what an undo moves is not a new edit
    if (editDepth++ > 0)
        return;
    editName = name;
    editBefore = undoSnapshot();
}

void QuorvelProcessor::endUserEdit()
{
    if (restoring)
        return;
    // An end without a begin is ignored, and inner ends only count down; just the outermost goes
    // on to record.
    if (editDepth <= 0 || --editDepth > 0)
        return;
    auto after = undoSnapshot();
    // A load inside the step (a program change, a patch) settles its own name
    // and saved point first; everything else is an edit of the sound.
    edited = after.state != after.cleanState;
    undoHistory.record(editName, std::move(editBefore), std::move(after));
    editBefore = {};
}

// Closes whatever is open as one step: from depth 3 it goes to 1, and the single end then takes it
// to 0 and records.
void QuorvelProcessor::endAllUserEdits()
{
    if (editDepth > 0)
    {
        editDepth = 1;
        endUserEdit();
    }
}

void QuorvelProcessor::recordUserEdit(const juce::String& name, const std::function<void()>& change)
{
    beginUserEdit(name);
    change();
    endUserEdit();
}

// Undo and redo share this path. The history moves only after the restore has succeeded, so a
// refusal leaves both the sound and the history where they were.
bool QuorvelProcessor::stepHistory(bool forward, juce::String* why)
{
    if (editDepth > 0)
        return refuse(why, "an edit is still in progress");
    const auto* step = forward ? undoHistory.redoTarget() : undoHistory.undoTarget();
    if (step == nullptr)
        return refuse(why, forward ? "nothing to redo" : "nothing to undo");
    // A copy, so the step stays valid whatever happens to the history while the state is restored.
    const auto target = *step;
    {
        // While this is set, beginUserEdit and endUserEdit return at once, so the gestures the
        // restore sends are not recorded as edits. It is put back on the early return too.
        const juce::ScopedValueSetter<bool> quiet(restoring, true);
        if (!restoreStateBlob(target.state.getData(), (int) target.state.getSize(), why))
            return false;
    }
    // The name and saved point come from the step itself; a load left pending would overwrite them
    // at the next look.
    soundLoadPending.store(false);
    loadedSoundName = target.soundName;
    cleanState = target.cleanState;
    edited = target.state != target.cleanState;
    if (forward)
        undoHistory.confirmRedo();
    else
        undoHistory.confirmUndo();
    return true;
}

ParameterSnapshot QuorvelProcessor::CheckedState::values() const
{
    static const juce::Identifier idName{"id"}, valueName{"value"};
    // Starting from the defaults means a parameter absent from the tree still gets a usable value.
    auto snapshot = ParameterSnapshot::defaults();
    for (const auto child : tree)
        if (const auto index = parameterIndex(child.getProperty(idName).toString().toStdString()); index >= 0)
            snapshot.values[index] = (float) child.getProperty(valueName);
    return snapshot;
}

// A document at the current schema with every parameter at its default, which readStateBlob
// accepts like any other. Loaded, it gives program 0 and the default phrase.
juce::MemoryBlock QuorvelProcessor::initStateBlob()
{
    // Neither a program nor a melody: the loader's own defaults for those.
    juce::ValueTree state{juce::Identifier(stateRootType)};
    state.setProperty("schemaVersion", parameterSchemaVersion, nullptr);
    for (int i = 0; i < numParameters; ++i)
    {
        const auto& row = parameterCatalogue[(size_t) i];
        juce::ValueTree param("PARAM");
        param.setProperty("id", row.id, nullptr);
        // Stored as the parameter will hold it, just as readStateBlob does, so the values do not
        // shift on the first load and save.
        param.setProperty("value", (double) heldParameterValue(i, row.defaultValue), nullptr);
        state.appendChild(param, nullptr);
    }
    juce::MemoryBlock blob;
    if (const auto xml = state.createXml())
        copyXmlToBinary(*xml, blob);
    return blob;
}

bool QuorvelProcessor::savePatchFile(const juce::File& file, juce::String* whyFailed)
{
    juce::MemoryBlock blob;
    writeStateBlob(blob, false);
    juce::String why;
    if (!replaceFileContents(file, blob.getData(), blob.getSize(), why))
        return refuse(whyFailed, why);
    // Only after the file has been written, so a failed save leaves the name and the edited mark
    // alone. The saved point is taken with controllers, unlike the file, because the undo states
    // compared with it include them.
    noteSoundLoaded(file.getFileNameWithoutExtension());
    return true;
}

bool QuorvelProcessor::loadPatchFile(const juce::File& file, juce::String* whyRefused)
{
    // A patch carries no controllers: the instance keeps its own.
    CheckedState state;
    if (!readPatchFile(file, state, whyRefused))
        return false;
    applyCheckedState(state, false);
    // Must follow applyCheckedState, which marks a load as pending; the other way round the sound
    // would be given the factory program's name.
    noteSoundLoaded(file.getFileNameWithoutExtension());
    return true;
}

// Reads and checks a patch without applying it, so files can be examined without changing what
// plays. The kind and size of the file are tested before it is opened.
bool QuorvelProcessor::readPatchFile(const juce::File& file, CheckedState& out, juce::String* whyRefused)
{
    if (const auto kind = nonRegularKind(file); kind.isNotEmpty())
        return refuse(whyRefused, "is " + kind);
    if (!file.existsAsFile())
        return refuse(whyRefused, "no such file");
    const auto size = file.getSize();
    if (size <= 0)
        return refuse(whyRefused, "empty file");
    if (size > maxPatchFileBytes)
        return refuse(whyRefused, "too large: " + juce::String(size) + " bytes (a patch is at most " +
                                      juce::String(maxPatchFileBytes) + ")");
    juce::FileInputStream in(file);
    if (!in.openedOk())
        return refuse(whyRefused, "cannot be read: " + in.getStatus().getErrorMessage());
    juce::MemoryBlock blob;
    // Too few bytes, or some left over, means the size no longer matches the one asked for above,
    // so half of a file being rewritten is not taken as a patch.
    if (in.readIntoMemoryBlock(blob, (int) size) != (size_t) size || !in.isExhausted())
        return refuse(whyRefused, "changed while it was read");
    return readStateBlob(blob.getData(), (int) blob.getSize(), out, whyRefused);
}

} // namespace quorvel
