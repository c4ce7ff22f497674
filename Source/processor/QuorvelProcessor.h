#pragma once

#include "../engine/SynthEngine.h"
#include "ParameterCatalogue.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace quorvel
{
// The plug-in instance a host talks to: parameters, audio callback, programs.
class QuorvelProcessor : public juce::AudioProcessor
{
  public:
    // The editor lives outside the core library; the plug-in installs its
    // factory before the first instance is made. Without one there is no editor.
    using EditorFactory = juce::AudioProcessorEditor* (*) (QuorvelProcessor&);
    static void setEditorFactory(EditorFactory factory) noexcept;

    QuorvelProcessor();
    ~QuorvelProcessor() override;

    const juce::String getName() const override { return "Quorvel"; }
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlock;

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 12.0; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override;
    int getCurrentProgram() override { return currentProgram.load(); }
    void setCurrentProgram(int index) override { applyProgram(index); }
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // Sets all 86 parameters from a factory preset, one host gesture each,
    // and asks the next block to reset the engine. Out of range: no change.
    void applyProgram(int index);

    juce::AudioProcessorValueTreeState parameters;
    juce::MidiKeyboardState keyboardState;
    std::atomic<float> outputPeak{0.0f};
    RawParameterValues rawValues{};
    SynthEngine engine;
    std::atomic<int32_t> currentProgram{0};
    std::atomic<bool> programChanged{false};

  private:
    void readHostTransport() noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuorvelProcessor)
};

} // namespace quorvel
