#pragma once

#include "../processor/QuorvelProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvel
{
// The MELODY LAB page's panel.
class MelodyPanel : public juce::Component
{
  public:
    explicit MelodyPanel(QuorvelProcessor& processor);

    // Re-reads the processor's pattern and the melody switch into the controls.
    void syncFromProcessor();

  private:
    QuorvelProcessor& processor;
};

} // namespace quorvel
