#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvel::test
{
// A press on a list row at x, as the list box hands it to its model.
inline juce::MouseEvent listClick(juce::Component& list, float x, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return {juce::Desktop::getInstance().getMainMouseSource(),
            {x, 17.0f},
            juce::ModifierKeys(),
            juce::MouseInputSource::defaultPressure,
            juce::MouseInputSource::defaultOrientation,
            juce::MouseInputSource::defaultRotation,
            juce::MouseInputSource::defaultTiltX,
            juce::MouseInputSource::defaultTiltY,
            &list,
            &list,
            now,
            {x, 17.0f},
            now,
            clicks,
            false};
}
} // namespace quorvel::test
