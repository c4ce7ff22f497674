#include "XEventQueueDrain.h"

#if JUCE_LINUX || JUCE_BSD
// JUCE's own switch for code outside the module that needs its X11 wrappers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#include <juce_gui_basics/juce_gui_basics.h>
#endif

namespace quorvel
{
XEventQueueDrain::XEventQueueDrain()
{
#if JUCE_LINUX || JUCE_BSD
    // The same rate as JUCE's own repaints, so an uncovered area is drawn in the next frame.
    startTimerHz(60);
#endif
}

XEventQueueDrain::~XEventQueueDrain() { stopTimer(); }

void XEventQueueDrain::timerCallback()
{
#if JUCE_LINUX || JUCE_BSD
    auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowing != nullptr ? windowing->getDisplay() : nullptr;
    if (display == nullptr)
        return;
    auto* x = juce::X11Symbols::getInstance();
    int connection = -1;
    {
        const juce::XWindowSystemUtilities::ScopedXLock lock;
        // QueuedAlready: counts what Xlib holds without reading or flushing the connection.
        if (x->xEventsQueued(display, QueuedAlready) <= 0)
            return;
        connection = x->xConnectionNumber(display);
    }
    // JUCE's handler for the connection takes every queued event, as when the socket is readable.
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(connection);
#endif
}
} // namespace quorvel
