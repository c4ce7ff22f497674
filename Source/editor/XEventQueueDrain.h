#pragma once

#include <juce_events/juce_events.h>

namespace quorvel
{
// Hands X events that already sit in Xlib's queue to JUCE while an editor is
// open. JUCE 7 reads the X connection only when its socket becomes readable,
// but any round trip made outside that read (a popup's window is destroyed
// with an XSync, for one) moves the events behind it into Xlib's queue and
// leaves the socket empty. On an X server without a compositor the Expose of
// the area a closed popup uncovered waits there until the next event arrives,
// a pointer move say, and the popup's pixels stay on the editor until then.
// Elsewhere (Windows, macOS, no display) this does nothing.
class XEventQueueDrain : private juce::Timer
{
  public:
    XEventQueueDrain();
    ~XEventQueueDrain() override;

  private:
    void timerCallback() override;
};
} // namespace quorvel
