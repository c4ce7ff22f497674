#include "QuorvelProcessor.h"

#include "../engine/Modulation.h"
#include "../library/FactoryLibrary.h"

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
}

void QuorvelProcessor::readHostTransport() noexcept
{
    auto tempo = defaultTempo;
    auto position = 0.0;
    bool positionValid = false;
    bool playing = false;

    if (auto* head = getPlayHead())
    {
        if (const auto info = head->getPosition())
        {
            if (const auto bpm = info->getBpm())
                tempo = *bpm;
            if (const auto ppq = info->getPpqPosition())
            {
                position = *ppq;
                positionValid = std::isfinite(position) && std::abs(position) < maxPositionMagnitude;
            }
            playing = info->getIsPlaying();
        }
    }

    if (!std::isfinite(tempo))
        tempo = defaultTempo;
    engine.tempoBpm = juce::jlimit(minTempo, maxTempo, tempo);

    if (playing && positionValid)
    {
        if (std::abs(engine.beatPosition - position) > jumpThresholdBeats)
        {
            engine.releasePatternNote();
            engine.lastStep = noStep;
        }
        engine.beatPosition = position;
        const auto& s = engine.settings;
        if (s.lfoSync != 0)
            engine.lfo1.phase = fractionalPart(position * cyclesPerBeatOf(s.lfoRate));
        if (s.lfo2Sync != 0)
            engine.lfo2.phase = fractionalPart(position * cyclesPerBeatOf((float) s.lfo2SyncRate));
    }
}

void QuorvelProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    const auto numSamples = buffer.getNumSamples();
    buffer.clear();

    engine.settings = toEngineSettings(takeSnapshot(rawValues));

    if (programChanged.exchange(false))
    {
        engine.reset();
        keyboardState.reset();
    }

    readHostTransport();
    engine.beginBlock();

    keyboardState.processNextMidiBuffer(midi, 0, numSamples, true);

    auto* left = buffer.getWritePointer(0);
    auto* right = buffer.getWritePointer(1);
    auto event = midi.cbegin();
    const auto end = midi.cend();
    float peak = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        for (; event != end && (*event).samplePosition <= i; ++event)
        {
            const auto metadata = *event;
            if (metadata.numBytes > 3)
                continue;
            engine.handleMidiMessage(metadata.getMessage());
        }

        engine.renderVoices(left[i], right[i]);
    }
    engine.applyEffects(left, right, numSamples);
    for (int i = 0; i < numSamples; ++i)
        peak = std::max(peak, std::max(std::abs(left[i]), std::abs(right[i])));

    engine.endBlock();
    outputPeak.store(peak);
    midi.clear();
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
