#pragma once

#include "../engine/Tempo.h"
#include "../io/MidiFileReader.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>
#include <vector>

namespace quorvel
{
// The rates and block sizes an offline render runs at.
inline constexpr double minOfflineSampleRate = 8000.0;
inline constexpr double maxOfflineSampleRate = 384000.0;
inline constexpr int maxOfflineBlockSize = 8192;

// A play head whose transport the caller sets between blocks.
class OfflinePlayHead : public juce::AudioPlayHead
{
  public:
    std::optional<double> bpm = defaultTempo;
    std::optional<double> ppqPosition = 0.0;
    bool playing = true;
    bool reportsPosition = true; // false: the host has no position at all

    juce::Optional<PositionInfo> getPosition() const override;
};

// One MIDI message at an absolute sample position of a render.
struct TimedMidiMessage
{
    int64_t sample = 0;
    juce::MidiMessage message;
};

// Drives an AudioProcessor as a host does: prepare, a play head that advances
// with the rendered samples, MIDI split into blocks at their exact positions.
class OfflineHost
{
  public:
    OfflineHost(juce::AudioProcessor& processor, double sampleRate, int blockSize);
    ~OfflineHost();

    OfflinePlayHead playHead;

    // Renders numSamples more samples into out (stereo, resized by the caller
    // to hold them at startSample). Events must be sorted by sample.
    // progress, when set, is called after each block with the samples done.
    // shouldStop, when set, is polled between blocks and while a block's MIDI
    // is gathered; returns the samples rendered, short of numSamples if stopped.
    int64_t render(const std::vector<TimedMidiMessage>& events, juce::AudioBuffer<float>& out, int64_t numSamples,
                   const std::function<void(int64_t)>& progress = {}, const std::function<bool()>& shouldStop = {});

    // One block of numSamples with the given MIDI (positions within the block).
    void processBlock(juce::AudioBuffer<float>& block, juce::MidiBuffer& midi);

    int64_t samplesRendered() const noexcept { return rendered; }
    double sampleRate() const noexcept { return rate; }
    int blockSize() const noexcept { return maxBlock; }

  private:
    juce::AudioProcessor& processor;
    double rate;
    int maxBlock;
    int64_t rendered = 0;
    juce::AudioBuffer<float> scratch;
    juce::MidiBuffer midiScratch;
};

// Sample positions for the events of a read MIDI file, in beats (ticks over
// the file's resolution) laid out at a fixed tempo, so the notes stay on the
// same beat grid as the transport; SMPTE-timed files are placed by their
// seconds. nullopt when shouldStop, polled as it goes, asked to give up.
// The sample position of one tick of the file, as that layout places it.
int64_t midiFileSampleAt(const MidiFileReadResult& file, int64_t tick, double tempoBpm, double sampleRate) noexcept;

std::optional<std::vector<TimedMidiMessage>> midiFileToTimedMessages(const MidiFileReadResult& file, double tempoBpm,
                                                                     double sampleRate,
                                                                     const std::function<bool()>& shouldStop = {});

} // namespace quorvel
