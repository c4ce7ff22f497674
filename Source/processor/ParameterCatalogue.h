#pragma once

#include "../engine/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace quorvel
{
// The host-facing text of a float parameter value ("1800", "0.005", "-5.00").
juce::String formatParameterValue(int index, float value);

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

using RawParameterValues = std::array<std::atomic<float>*, numParameters>;

// One relaxed load per value, in catalogue order; safe on the audio thread.
ParameterSnapshot takeSnapshot(const RawParameterValues& raw) noexcept;

} // namespace quorvel
