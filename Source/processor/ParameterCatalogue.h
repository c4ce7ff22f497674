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

// What the parameter at a catalogue index holds once set to v (it keeps only
// what its normalised form gives back); a second pass changes nothing more.
// Needs no instance; safe on any thread but the audio thread (first use builds a table).
float heldParameterValue(int index, float v);

using RawParameterValues = std::array<std::atomic<float>*, numParameters>;

// One relaxed load per value, in catalogue order; safe on the audio thread.
// A value that is not a finite number never passes (a host can set NaN or
// infinity through a wrapper): the row's value in `held` stands in for it,
// and every finite value is clamped to its row and kept in `held`.
ParameterSnapshot takeSnapshot(const RawParameterValues& raw, ParameterSnapshot& held) noexcept;
// The same with the defaults standing in, for one-off reads.
ParameterSnapshot takeSnapshot(const RawParameterValues& raw) noexcept;

} // namespace quorvel
