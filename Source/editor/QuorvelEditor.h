#pragma once

#include "../processor/QuorvelProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace quorvel
{
// Plain parameter editor until the designed window exists.
class QuorvelEditor : public juce::GenericAudioProcessorEditor
{
  public:
    explicit QuorvelEditor(QuorvelProcessor& p) : juce::GenericAudioProcessorEditor(p) {}
};

} // namespace quorvel
