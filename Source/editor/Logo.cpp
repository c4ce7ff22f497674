/*
 * Decodes the logo built into the binary and measures the box around its visible pixels.
 */
#include "Logo.h"

#include <QuorvelLogo.h>

namespace quorvel
{
juce::Image loadLogoImage()
{
    return juce::ImageFileFormat::loadFrom(quorvel_logo::logo_png, (size_t) quorvel_logo::logo_pngSize);
}

juce::Rectangle<int> opaqueBounds(const juce::Image& image)
{
    if (!image.isValid())
        return {};

    // Scans every pixel once at start-up; the image is small.
    const juce::Image::BitmapData pixels{image, juce::Image::BitmapData::readOnly};
    // The edges start inside out, so the first visible pixel sets all four, and right stays -1 if
    // there is none.
    int left = pixels.width, top = pixels.height, right = -1, bottom = -1;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            if (pixels.getPixelColour(x, y).getAlpha() > 0)
            {
                left = juce::jmin(left, x);
                right = juce::jmax(right, x);
                top = juce::jmin(top, y);
                bottom = juce::jmax(bottom, y);
            }

    if (right < 0)
        return {};
    // Right and bottom are inclusive, hence the + 1: a single visible pixel gives a 1 x 1 box.
    return {left, top, right + 1 - left, bottom + 1 - top};
}

} // namespace quorvel
