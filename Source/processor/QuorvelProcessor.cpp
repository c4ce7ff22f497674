#include "QuorvelProcessor.h"

#include "../engine/Modulation.h"
#include "../library/FactoryLibrary.h"
#include "../melody/MidiExport.h"

#include <cmath>

namespace quorvel
{
namespace
{
std::atomic<QuorvelProcessor::EditorFactory> editorFactory{nullptr};

constexpr double defaultTempo = 145.0;
constexpr double minTempo = 20.0;
constexpr double maxTempo = 400.0;
constexpr double maxPositionMagnitude = 1e9;
constexpr double jumpThresholdBeats = 0.1;

double fractionalPart(double x) noexcept { return x - std::floor(x); }
} // namespace

void QuorvelProcessor::setEditorFactory(EditorFactory factory) noexcept { editorFactory.store(factory); }

QuorvelProcessor::QuorvelProcessor()
    : AudioProcessor(BusesProperties().withOutput("Stereo", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, "QUORVEL", createParameterLayout())
{
    for (int i = 0; i < numParameters; ++i)
        rawValues[(size_t) i] = parameters.getRawParameterValue(parameterCatalogue[(size_t) i].id);
    applyProgram(0);
    sharedMelody.generate(false);
    audioMelody = sharedMelody;
}

QuorvelProcessor::~QuorvelProcessor() = default;

juce::AudioProcessorEditor* QuorvelProcessor::createEditor()
{
    if (auto factory = editorFactory.load())
        return factory(*this);
    return nullptr;
}

bool QuorvelProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo() &&
           layouts.getMainInputChannelSet().size() == 0;
}

void QuorvelProcessor::prepareToPlay(double sampleRate, int)
{
    engine.prepare(sampleRate);
    keyboardState.reset();
    melodyState = MelodyPlaybackState{};
    melodyState.sampleRate = std::max(sampleRate, 8000.0);
    currentMelodyStep.store(-1);
}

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
    engine.tempoBpm = juce::jlimit(minTempo, maxTempo, std::isfinite(t.tempo) ? t.tempo : defaultTempo);

    if (t.playing && t.positionValid)
    {
        if (std::abs(engine.beatPosition - t.position) > jumpThresholdBeats)
        {
            engine.releasePatternNote();
            engine.lastStep = noStep;
        }
        engine.beatPosition = t.position;
        const auto& s = engine.settings;
        if (s.lfoSync != 0)
            engine.lfo1.phase = fractionalPart(t.position * cyclesPerBeatOf(s.lfoRate));
        if (s.lfo2Sync != 0)
            engine.lfo2.phase = fractionalPart(t.position * cyclesPerBeatOf((float) s.lfo2SyncRate));
    }
}

void QuorvelProcessor::restartMelody() noexcept
{
    melodyState.restart();
    currentMelodyStep.store(-1);
}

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
            m.lastAbsoluteStep = -1;
            m.lastSlide = false;
            m.released = true;
            currentMelodyStep.store(-1);
        }
    }
    else if (!t.positionValid)
        m.holdAfterStop = false;

    if (t.playing && t.positionValid)
    {
        m.holdAfterStop = false;
        // More than two and a half samples' worth of beats away is a jump.
        const auto tolerance = std::max(t.tempo, 20.0) * 2.5 / (60.0 * m.sampleRate);
        if (std::abs(m.positionBeats - t.position) > tolerance)
        {
            engine.releaseChannel(melodyChannel, false);
            m.lastAbsoluteStep = -1;
            m.lastSlide = false;
            m.released = true;
        }
        m.positionBeats = t.position;
    }

    if (!t.tempoValid)
        t.tempo = audioMelody.tempo;
}

bool QuorvelProcessor::handleMelodyMidi(const juce::MidiMessage& message) noexcept
{
    if (message.isAllSoundOff() || message.isAllNotesOff())
    {
        melodyEnabled.store(false);
        if (message.isAllSoundOff())
            engine.reset();
        else
            engine.releaseChannel(0, false);
        restartMelody();
        return false;
    }
    if (message.isPitchWheel())
        engine.pitchBend[melodyChannel - 1] =
            juce::jlimit(-2.0f, 2.0f, (float) (message.getPitchWheelValue() - 8192) / 8192.0f * 2.0f);
    return true;
}

void QuorvelProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const auto numSamples = buffer.getNumSamples();
    buffer.clear();

    engine.settings = toEngineSettings(takeSnapshot(rawValues));
    auto& s = engine.settings;
    melodyArp = {s.arp, s.arpRate, s.arpOctaves, s.arpGate};

    const auto reset = programChanged.exchange(false);

    // One try at the lock; when the message thread holds it, next block.
    if (const juce::SpinLock::ScopedTryLockType lock(melodyLock); lock.isLocked())
    {
        if (const auto version = melodyVersion.load(); version != appliedMelodyVersion)
        {
            audioMelody = sharedMelody;
            appliedMelodyVersion = version;
        }
    }

    const auto melodyOn = melodyEnabled.load();
    if (melodyOn)
    {
        s.arp = 0;
        s.sequenceMode = 0;
        s.glide = std::max(0.045f, s.glide);
        s.accent = std::max(0.45f, s.accent);
    }

    if (reset)
    {
        engine.reset();
        keyboardState.reset();
    }

    auto& m = melodyState;
    if (melodyOn != m.wasEnabled || reset)
    {
        engine.releaseChannel(0, false);
        if (melodyOn)
        {
            engine.lastPlayMode = (int) PlayMode::Off;
            engine.lastStep = noStep;
        }
        restartMelody();
        m.holdAfterStop = false;
    }

    auto transport = readHostTransport();
    if (melodyOn)
        runMelodyTransport(transport);
    followHostTransport(transport);
    m.hostWasPlaying = transport.playing;
    m.wasEnabled = melodyOn;
    engine.beginBlock();

    keyboardState.processNextMidiBuffer(midi, 0, numSamples, true);

    auto* left = buffer.getWritePointer(0);
    auto* right = buffer.getWritePointer(1);
    auto event = midi.cbegin();
    const auto end = midi.cend();
    auto stepping = melodyOn;
    const auto beatsPerSample = engine.tempoBpm / (60.0 * m.sampleRate);

    for (int i = 0; i < numSamples; ++i)
    {
        for (; event != end && (*event).samplePosition <= i; ++event)
        {
            const auto metadata = *event;
            if (metadata.numBytes > 3)
                continue;
            if (!melodyOn)
                engine.handleMidiMessage(metadata.getMessage());
            else if (stepping)
                stepping = handleMelodyMidi(metadata.getMessage());
        }
        if (stepping && !m.holdAfterStop)
        {
            advanceMelody(m, audioMelody, melodyArp, engine, currentMelodyStep);
            m.positionBeats += beatsPerSample;
        }
        engine.renderVoices(left[i], right[i]);
    }
    engine.applyEffects(left, right, numSamples);
    if (melodyOn && !stepping)
        m.wasEnabled = false;

    float peak = 0.0f;
    for (int i = 0; i < numSamples; ++i)
        peak = std::max(peak, std::max(std::abs(left[i]), std::abs(right[i])));
    engine.endBlock();
    outputPeak.store(peak);
    midi.clear();
}

MelodyPattern QuorvelProcessor::getMelodyPattern() const
{
    const juce::SpinLock::ScopedLockType lock(melodyLock);
    return sharedMelody;
}

bool QuorvelProcessor::setMelodyPattern(const MelodyPattern& pattern)
{
    if (!pattern.isValid())
        return false;
    const juce::SpinLock::ScopedLockType lock(melodyLock);
    sharedMelody = pattern;
    ++melodyVersion;
    return true;
}

bool QuorvelProcessor::exportMelodyMidi(const juce::File& target) const
{
    const auto live = toEngineSettings(takeSnapshot(rawValues));
    return writeMelodyArpMidi(getMelodyPattern(), {live.arp, live.arpRate, live.arpOctaves, live.arpGate}, target);
}

bool QuorvelProcessor::exportFactorySequenceMidi(const juce::File& target, int rootNote, double tempoBpm) const
{
    return writeFactorySequenceMidi(toEngineSettings(takeSnapshot(rawValues)), rootNote, tempoBpm, target);
}

int QuorvelProcessor::getNumPrograms() { return (int) FactoryLibrary::presets().size(); }

const juce::String QuorvelProcessor::getProgramName(int index)
{
    const auto& presets = FactoryLibrary::presets();
    if (index < 0 || index >= (int) presets.size())
        return {};
    return presets[(size_t) index].name;
}

void QuorvelProcessor::applyProgram(int index)
{
    const auto& presets = FactoryLibrary::presets();
    if (index < 0 || index >= (int) presets.size())
        return;

    const auto values = toParameterSnapshot(presets[(size_t) index].values);
    for (int i = 0; i < numParameters; ++i)
    {
        if (auto* p = parameters.getParameter(parameterCatalogue[(size_t) i].id))
        {
            p->beginChangeGesture();
            p->setValueNotifyingHost(p->convertTo0to1(values[i]));
            p->endChangeGesture();
        }
    }
    currentProgram.store(index);
    programChanged.store(true);
}

void QuorvelProcessor::getStateInformation(juce::MemoryBlock&) {}

void QuorvelProcessor::setStateInformation(const void*, int) {}

} // namespace quorvel
