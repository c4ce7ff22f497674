#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace quorvel
{
// An invisible input surface over the wave preview: click or drag scans the
// wave, a right click asks for the family menu. It draws nothing itself.
class WaveEditor : public juce::Component, public juce::SettableTooltipClient
{
  public:
    WaveEditor();

    std::function<void(float)> onScan; // horizontal position, 0..1 across the surface
    std::function<void()> onRightClick, onDragStart, onDragEnd;
    bool dragging = false;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
};

} // namespace quorvel
