#pragma once

#include "../engine/EngineSettings.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace quorvel
{
// One factory sound, stored in the engine's own record form.
struct FactoryPreset
{
    juce::String name;
    juce::String category;
    EngineSettings values;
};

// The factory programs, built once on first use and immutable afterwards;
// safe to read from any thread.
struct FactoryLibrary
{
    static const std::vector<FactoryPreset>& presets();
    static juce::String categoryName(int category);
};

} // namespace quorvel
