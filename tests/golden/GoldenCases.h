#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <optional>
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

// A fresh processor playing the case through the offline host: stereo, length() samples.
// Throws std::runtime_error for an unknown program, id or choice name.
juce::AudioBuffer<float> render(const Case& c);

// The committed form: interleaved stereo 32-bit float, little-endian, no header.
std::string fileName(const Case& c);
bool writeRaw(const juce::AudioBuffer<float>& audio, const juce::File& file);
std::optional<juce::AudioBuffer<float>> readRaw(const juce::File& file);

} // namespace quorvel::golden
