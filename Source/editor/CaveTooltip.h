#pragma once

#include "CaveLook.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quorvel
{
// The editor's tooltip: drawn at the scale of the control it explains, sized
// to hold its whole text, and placed beside that control rather than at the
// pointer.
class CaveTooltipWindow : public juce::TooltipWindow
{
  public:
    explicit CaveTooltipWindow(juce::Component* parent);
    ~CaveTooltipWindow() override;

    // The text as laid out at full size, and the box it needs at a scale
    // (its top left at 0, 0).
    static juce::TextLayout layoutText(const juce::String& text, juce::Colour colour);
    static juce::Rectangle<int> boxFor(const juce::String& text, float scale);
    // Where a box of that size goes beside a control (both in the same
    // coordinates), kept inside the area.
    static juce::Rectangle<int> placeBeside(juce::Rectangle<int> box, juce::Rectangle<int> control,
                                            juce::Rectangle<int> area, float scale);

  private:
    struct Look : CaveLook
    {
        explicit Look(CaveTooltipWindow& w) : window(w) {}
        juce::Rectangle<int> getTooltipBounds(const juce::String& text, juce::Point<int> position,
                                              juce::Rectangle<int> parentArea) override;
        void drawTooltip(juce::Graphics&, const juce::String& text, int width, int height) override;

        CaveTooltipWindow& window;
        float scale = 1.0f; // of the tip last placed, which is the one drawn
    };

    // The control at a point of the parent whose tooltip is this text, or null.
    juce::Component* controlShowing(const juce::String& text, juce::Point<int> position) const;

    Look look{*this};
};

} // namespace quorvel
