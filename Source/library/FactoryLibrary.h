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

// The factory programs come category by category, each category as large.
inline constexpr int presetsPerCategory = 10;
inline constexpr int factoryCategoryCount = 24;
inline constexpr int factoryPresetCount = factoryCategoryCount * presetsPerCategory;

constexpr int categoryOfPreset(int program) noexcept { return program / presetsPerCategory; }
constexpr int firstPresetOf(int category) noexcept { return category * presetsPerCategory; }

// The factory programs, built once on first use and immutable afterwards;
// safe to read from any thread.
struct FactoryLibrary
{
    static const std::vector<FactoryPreset>& presets();
    static juce::String categoryName(int category);
};

// The 86 parameter values of a factory sound, ready to set in catalogue order.
inline ParameterSnapshot toParameterSnapshot(const FactoryPreset& preset) noexcept
{
    return toParameterSnapshot(preset.values);
}

// The character text the browser shows and searches, such as
// "Classic / Percussive / Mono".
juce::String characterTags(const EngineSettings& values);

// The browser's search: the query, trimmed and lower-cased, split at every
// single space; a preset matches when its name, category and character text
// contain every piece. An empty query matches everything.
bool matchesSearch(const FactoryPreset& preset, const juce::String& query);
// The same for any listed sound, by its three texts.
bool matchesSearch(const juce::String& name, const juce::String& category, const juce::String& character,
                   const juce::String& query);

} // namespace quorvel
