#pragma once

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

// A parameter value already checked against the catalogue, in its own units.
struct ParameterSetting
{
    int index = 0;
    float value = 0.0f;
};

struct RenderOptions
{
    enum class Action
    {
        render,
        allPresets, // every factory program with its own phrase, one file each
        listPresets,
        help
    };

    Action action = Action::render;
    std::optional<std::string> midiPath;
    int program = 0;
    std::vector<ParameterSetting> parameters; // in command-line order
    double sampleRate = 48000.0;
    int blockSize = 512;
    std::optional<double> bpm;
    std::optional<double> seconds;
    bool stopped = false;
    std::string outputPath = "quorvel-render.wav";
    std::string presetsDirectory; // for allPresets
};

// Checks everything that can be checked without touching a file: numbers,
// ranges, preset names, parameter ids and choice names. Throws UsageError
// with a one-line message that does not carry the program name.
RenderOptions parseArguments(const std::vector<std::string>& args);

std::string helpText();

} // namespace quorvel::render
