#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <string>

namespace quorvel::golden
{
// The one rule a render is held to against its committed file, whichever
// build made it: empty when the renders match; otherwise where and how they
// first differ.
std::string difference(const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& actual,
                       double sampleRate);

} // namespace quorvel::golden
