#pragma once

#include "RenderOptions.h"

#include "processor/OfflineHost.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::render
{
// The render was stopped from outside (Ctrl-C): nothing was written.
struct Interrupted : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

inline constexpr double defaultTempo = 145.0;
inline constexpr double tailSeconds = 2.0;

// What to play and at which transport tempo.
struct RenderInput
{
    std::vector<TimedMidiMessage> events;
    double tempo = defaultTempo;
    double musicSeconds = 0.0;           // up to the last event, before any tail
    std::vector<std::string> notes;      // things worth telling the user, not errors
    std::optional<MelodyPattern> melody; // plays with MELODY ON instead of the events
};

RenderInput demoInput(std::optional<double> bpm, double sampleRate);

// Two loops of the pattern, at the transport tempo (the pattern's unless given).
RenderInput melodyInput(const MelodyPattern& pattern, std::optional<double> bpm);

// Throws FileError for a missing, unreadable, oversized or damaged MIDI file,
// and for one lasting more than maxRenderSeconds unless `seconds` sets the
// render's length; Interrupted when shouldStop says so. Beat-timed files are
// laid out by beats at the tempo; SMPTE-timed ones by seconds.
RenderInput loadMidiInput(const std::string& path, std::optional<double> bpm, double sampleRate,
                          std::optional<double> seconds = {}, const std::function<bool()>& shouldStop = {});

int64_t totalSamplesFor(const RenderOptions& options, const RenderInput& input);

struct RenderResult
{
    int64_t samples = 0;
    float peak = 0.0f;
    double wallSeconds = 0.0;
};

struct RenderCallbacks
{
    std::function<void(int64_t done, int64_t total)> progress;
    std::function<bool()> shouldStop;
};

// Renders through a fresh QuorvelProcessor into a temporary file next to the
// target and moves it over the target only once the file is complete; on any
// failure the target is untouched and the temporary file is gone.
// Throws FileError or Interrupted.
RenderResult renderToWav(const RenderOptions& options, const RenderInput& input, const RenderCallbacks& callbacks = {});

// The same render kept in memory (stereo), for short renders whose samples
// are checked rather than saved. Throws Interrupted.
juce::AudioBuffer<float> renderToBuffer(const RenderOptions& options, const RenderInput& input,
                                        const RenderCallbacks& callbacks = {});

struct ExportResult
{
    std::string description; // "melody, 32 steps, 145 BPM"
    int notes = 0;           // as read back from the written file
};

// The Melody Lab pattern a render or export starts from, with the melody
// settings over it: the patch's when --patch is given (reading it, so a bad
// patch fails before anything is written), else a new processor's.
// Throws FileError.
MelodyPattern melodyPatternFor(const RenderOptions& options);

// Writes the MIDI export the options ask for through a fresh processor set up
// as for a render. Throws UsageError when the program has nothing to export
// and FileError when the file cannot be written; either way the target is
// left as it was.
ExportResult exportMidi(const RenderOptions& options);

struct ExportAudioResult
{
    std::string description; // "melody, 32 steps, 145 BPM, 2 loops"
    int64_t loopSamples = 0;
    int64_t musicSamples = 0;
    int64_t totalSamples = 0; // the loops and the tail
    float peak = 0.0f;
};

// Writes the loop the MIDI export would hold, played by the sound the options
// set up, as a WAV file (LoopAudioExport's writeLoopAudio). Throws UsageError
// when the program has nothing to export, FileError when the file cannot be
// written and Interrupted when shouldStop says so; the target is then left as
// it was.
ExportAudioResult exportAudio(const RenderOptions& options, const std::function<bool()>& shouldStop = {});

struct SavePatchResult
{
    std::string programName;
    int program = 0;
    int64_t bytes = 0;
};

// Writes the sound and pattern the options set up as a patch file. Throws
// FileError when it cannot be written; the target is then left as it was.
SavePatchResult savePatch(const RenderOptions& options);

} // namespace quorvel::render
