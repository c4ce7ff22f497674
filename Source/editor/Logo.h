#pragma once

#include <juce_graphics/juce_graphics.h>

namespace quorvel
{
// The embedded logo, decoded; invalid if the data cannot be decoded.
juce::Image loadLogoImage();

// The smallest rectangle holding every pixel whose alpha is above 0; empty
// for an invalid or fully transparent image.
juce::Rectangle<int> opaqueBounds(const juce::Image& image);

} // namespace quorvel
