#pragma once

#include "melody/MelodyPattern.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::render
{
// The command line is wrong: exit code 2.
struct UsageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// A file could not be read or written: exit code 1.
struct FileError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

inline constexpr int exitUsage = 2;
inline constexpr int exitFile = 1;
inline constexpr int exitInterrupted = 130;

// The longest render, given with --seconds or made by a MIDI file.
inline constexpr double maxRenderSeconds = 3600.0;

// A parameter value already checked against the catalogue, in its own units.
struct ParameterSetting
{
    int index = 0;
    float value = 0.0f;
};

// A controller the render drives a parameter with, as MIDI learn maps it.
struct ControllerMapping
{
    int cc = 0;
    int index = 0;
};

// Melody Lab settings from the command line; only the ones given change the pattern.
struct MelodySettings
{
    std::optional<uint32_t> seed;
    std::optional<int> key, scale, style, harmony, progression, octave, length, range, density, accents, slides, gate,
        swing, tempo;

    bool any() const noexcept;
    // The generator's inputs: changing one rewrites the steps.
    bool regenerates() const noexcept;
};

// A new processor's pattern: the defaults generated from seed 1.
MelodyPattern startingMelodyPattern();

// The settings over `base`, generated afresh when one of them shapes the
// steps. The result is always a valid pattern.
MelodyPattern applyMelodySettings(const MelodySettings& settings, MelodyPattern base);

struct RenderOptions
{
    enum class Action
    {
        render,
        allPresets, // every factory program with its own phrase, one file each
        listPresets,
        exportMidi,  // a MIDI file of the melody or the factory sequence instead of audio
        exportAudio, // that loop played by the sound, with its tail, as a WAV file
        savePatch,   // the set-up sound and pattern as a patch file instead of audio
        help
    };

    enum class ExportSource
    {
        melody,
        factory
    };

    Action action = Action::render;
    std::optional<std::string> midiPath;
    int program = 0;
    std::optional<std::string> patchPath;       // replaces the program; --param still applies after it
    std::vector<ParameterSetting> parameters;   // in command-line order
    std::vector<ControllerMapping> controllers; // --cc, each controller and parameter once
    double sampleRate = 48000.0;
    int blockSize = 512;
    std::optional<double> bpm;
    std::optional<double> seconds;
    bool stopped = false;
    std::string outputPath = "quorvel-render.wav";
    std::string presetsDirectory; // for allPresets
    bool melody = false;          // MELODY ON: the pattern plays, no MIDI input
    MelodySettings melodySettings;
    std::string exportPath; // for exportMidi and exportAudio
    ExportSource exportSource = ExportSource::melody;
    std::optional<int> rootNote; // factory export only
    int loops = 1;               // exportAudio only
    bool floatSamples = false;   // exportAudio: 32-bit float instead of 24-bit
    std::string savePatchPath;   // for savePatch
};

// Checks everything that can be checked without touching a file: numbers,
// ranges, preset names, parameter ids and choice names. Throws UsageError
// with a one-line message that does not carry the program name.
RenderOptions parseArguments(const std::vector<std::string>& args);

std::string helpText();

} // namespace quorvel::render
