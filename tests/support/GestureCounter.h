/*
 * Tallies gesture begins and ends separately as the callbacks arrive, ignoring value changes and
 * other processor changes.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>

namespace quorvel::test
{
// Counts the host gestures per parameter index.
struct GestureCounter : juce::AudioProcessorListener
{
    // An index gets its entry at its first callback, so an untouched parameter is absent, not
    // zero.
    std::map<int, int> begun, ended;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override { ++begun[index]; }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override { ++ended[index]; }
};
} // namespace quorvel::test
