#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel::golden
{
// A parameter in its own units ("cutoff=900") or by choice name ("osc2=FM").
struct Setting
{
    const char* id;
    const char* value;
};

// Set from the first block that starts at or after `sample`.
struct Change
{
    int64_t sample;
    Setting setting;
};

struct Note
{
    int64_t on;
    int64_t off;
    int key;
    int velocity = 100;
};

struct Case
{
    const char* name;
    double sampleRate;
    int blockSize;
    const char* program; // factory program by name
    std::vector<Setting> settings;
    std::vector<Note> notes;
    std::vector<Change> changes = {};
    std::optional<uint32_t> melodySeed = {}; // MELODY ON with a pattern generated from this seed
    double seconds = 1.0;

    int64_t length() const { return (int64_t) std::llround(seconds * sampleRate); }
};

const std::vector<Case>& cases();

// gtest names a failing case by this rather than by its bytes.
void PrintTo(const Case& c, std::ostream* os);

// The host's transport throughout a render: playing from beat 0 at this tempo.
inline constexpr double transportTempo = 145.0;

// What the renders share. Each throws std::runtime_error for an unknown
// program, id or choice name.
int programIndex(const char* name);
struct ParameterValue
{
    int index;   // into parameterCatalogue
    float value; // in the parameter's own units; a choice's index
};
ParameterValue valueOf(const Setting& s);
struct NoteEvent
{
    int64_t sample;
    juce::MidiMessage message;
};
std::vector<NoteEvent> noteEvents(const Case& c); // sorted as a host sends them
std::vector<Change> changesInOrder(const Case& c);

// A fresh processor playing the case through the offline host: stereo, length() samples.
juce::AudioBuffer<float> render(const Case& c);

// The same case played by the engine alone, as the processor drives it: the
// blocks, the transport and the MIDI at the same samples. A melody case needs
// the processor, so these are the cases without one.
bool rendersThroughEngine(const Case& c);
juce::AudioBuffer<float> renderThroughEngine(const Case& c);

// The committed form: interleaved stereo 32-bit float, little-endian, no header.
std::string fileName(const Case& c);
bool writeRaw(const juce::AudioBuffer<float>& audio, const juce::File& file);
std::optional<juce::AudioBuffer<float>> readRaw(const juce::File& file);

} // namespace quorvel::golden
