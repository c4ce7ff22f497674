#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <optional>

namespace quorvel
{
// The loop a MIDI export describes, rendered to audio: a fresh processor loads
// the state a host would save, the export's notes play into it (with its own
// pattern players off, since the notes already are their output), then the
// release and effect tail until the output has stayed quiet.
enum class LoopSource
{
    melody, // the Melody Lab loop, through the arp when it is on
    factory // the factory sequencer or the arp on one root note
};

inline constexpr int maxLoops = 16;
inline constexpr double tailQuietDb = -90.0;
inline constexpr double tailQuietSeconds = 0.1;
inline constexpr double maxTailSeconds = 8.0;
inline constexpr double defaultLoopSampleRate = 48000.0; // when the host gives none

struct LoopAudioRequest
{
    juce::MemoryBlock state; // getStateInformation's blob
    LoopSource source = LoopSource::melody;
    int loops = 1;                  // 1 to maxLoops
    std::optional<int> rootNote;    // factory: the pattern's key and register unless given
    std::optional<double> tempoBpm; // factory: the pattern's tempo unless given; melody: always the pattern's
    double sampleRate = defaultLoopSampleRate;
    int blockSize = 512;
    bool floatSamples = false; // 32-bit float WAV instead of 24-bit
};

struct LoopAudioResult
{
    bool ok = false;
    bool cancelled = false;
    // One line, when not ok and not cancelled: "cannot load the state: ...",
    // "nothing to export: ...", "cannot write "Quorvel Loop.wav": ...".
    juce::String error;
    juce::String description; // "melody, 32 steps, 145 BPM, 1 loop"
    int64_t loopSamples = 0;  // one loop
    int64_t musicSamples = 0; // loops × loopSamples
    int64_t totalSamples = 0; // music and tail
    float peak = 0.0f;
};

struct LoopAudioCallbacks
{
    std::function<void(double fraction)> progress; // after each block, at most 0.99 until complete, then 1
    std::function<bool()> shouldStop;              // polled between blocks
};

// Both make a QuorvelProcessor on the calling thread, so JUCE must be set up
// (a ScopedJuceInitialiser_GUI, as the renderer and the tests hold; a plug-in
// has one). Neither touches any other instance.

// The render kept in memory (stereo), for callers that check samples.
LoopAudioResult renderLoopAudio(const LoopAudioRequest& request, juce::AudioBuffer<float>& out,
                                const LoopAudioCallbacks& callbacks = {});

// The render as a stereo WAV, through a temporary file next to the target that
// replaces it only once complete; on failure or cancel nothing is left behind
// and the target is as it was.
LoopAudioResult writeLoopAudio(const LoopAudioRequest& request, const juce::File& target,
                               const LoopAudioCallbacks& callbacks = {});

// One background render at a time, for the editor; every call on the message
// thread. start() refuses while one runs; cancel() (and the destructor) stop
// it and wait, leaving no file. onDone runs on the message thread, never
// after the job is destroyed; after cancel() it still comes, cancelled.
// The rendering instance is made and deleted on the message thread (its
// parameter state's timer lives there) and plays on the job's own thread.
class LoopAudioJob
{
  public:
    LoopAudioJob();
    ~LoopAudioJob();

    bool start(LoopAudioRequest request, juce::File target, std::function<void(const LoopAudioResult&)> onDone);
    void cancel();
    bool running() const noexcept;
    double progress() const noexcept; // 0 to 1 of the running render

  private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace quorvel
