#pragma once

// The built VST3 or LV2 bundle loaded with JUCE's hosting classes, as a DAW
// would load it; shared by the host tests that are their own executables.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <ostream>
#include <string>

namespace quorvel::host
{
enum class Format
{
    vst3,
    lv2
};

inline std::string formatName(Format f) { return f == Format::vst3 ? "VST3" : "LV2"; }

// Names the format in gtest's failure messages instead of its bytes.
inline void PrintTo(Format f, std::ostream* os) { *os << formatName(f); }

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

struct BuiltPlugin
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::OwnedArray<juce::PluginDescription> found;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;

    explicit BuiltPlugin(Format f)
    {
        if (f == Format::vst3)
        {
            format = std::make_unique<juce::VST3PluginFormat>();
            format->findAllTypesForFile(found, QUORVEL_VST3_BUNDLE);
        }
        else
        {
            // An LV2 plug-in is looked up by URI once its bundle's directory is in the world.
            auto lv2 = std::make_unique<juce::LV2PluginFormat>();
            const auto bundles = juce::File(QUORVEL_LV2_BUNDLE).getParentDirectory();
            lv2->searchPathsForPlugins(juce::FileSearchPath(bundles.getFullPathName()), false, false);
            lv2->findAllTypesForFile(found, QUORVEL_LV2_URI);
            format = std::move(lv2);
        }
        if (found.size() == 1)
            instance = format->createInstanceFromDescription(*found[0], sampleRate, blockSize, error);
        else
            error = juce::String(found.size()) + " descriptions found for the built bundle";
    }
};

} // namespace quorvel::host
