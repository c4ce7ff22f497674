#pragma once

#include "../processor/QuorvelProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvel
{
// The BROWSER page: find, audition and load factory sounds.
class PresetBrowser : public juce::Component
{
  public:
    explicit PresetBrowser(QuorvelProcessor& processor);

    // Re-applies the filter and shows the current sound.
    void refresh();

  private:
    QuorvelProcessor& processor;
};

} // namespace quorvel
