#include "CaveTooltip.h"

#include <cmath>

namespace quorvel
{
namespace
{
// At full size, the framework's own tooltip measures.
constexpr float fontHeight = 13.0f;
constexpr float maxTextWidth = 400.0f;
constexpr float marginX = 7.0f;
constexpr float marginY = 4.0f;
constexpr float gap = 4.0f;
constexpr float cornerSize = 5.0f;
} // namespace

CaveTooltipWindow::CaveTooltipWindow(juce::Component* parent) : juce::TooltipWindow(parent)
{
    setLookAndFeel(&look);
    // Hovering a tip reaches the control under it, so the tip is never in its own way.
    setInterceptsMouseClicks(false, false);
}

CaveTooltipWindow::~CaveTooltipWindow()
{
    hideTip();
    setLookAndFeel(nullptr);
}

juce::TextLayout CaveTooltipWindow::layoutText(const juce::String& text, juce::Colour colour)
{
    juce::AttributedString s;
    s.setJustification(juce::Justification::centred);
    s.append(text, juce::Font(fontHeight, juce::Font::bold), colour);
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths(s, maxTextWidth);
    return layout;
}

juce::Rectangle<int> CaveTooltipWindow::boxFor(const juce::String& text, float scale)
{
    // Laid out at full size and scaled as a picture, so the lines break the same at every size.
    const auto layout = layoutText(text, juce::Colours::black);
    // Rounded up: a box cut to whole pixels below the text's height cuts the last line.
    return {(int) std::ceil((layout.getWidth() + 2.0f * marginX) * scale),
            (int) std::ceil((layout.getHeight() + 2.0f * marginY) * scale)};
}

juce::Rectangle<int> CaveTooltipWindow::placeBeside(juce::Rectangle<int> box, juce::Rectangle<int> control,
                                                    juce::Rectangle<int> area, float scale)
{
    const auto space = (int) std::ceil(gap * scale);
    // Under the control, or over it when there is no room below; left edges lined up.
    auto y = control.getBottom() + space;
    if (y + box.getHeight() > area.getBottom() && control.getY() - space - box.getHeight() >= area.getY())
        y = control.getY() - space - box.getHeight();
    return box.withPosition(control.getX(), y).constrainedWithin(area);
}

juce::Component* CaveTooltipWindow::controlShowing(const juce::String& text, juce::Point<int> position) const
{
    auto* parent = getParentComponent();
    if (parent == nullptr)
        return nullptr;
    for (auto* c = parent->getComponentAt(position); c != nullptr && c != parent; c = c->getParentComponent())
        if (auto* client = dynamic_cast<juce::TooltipClient*>(c); client != nullptr && client->getTooltip() == text)
            return c;
    return nullptr;
}

juce::Rectangle<int> CaveTooltipWindow::Look::getTooltipBounds(const juce::String& text, juce::Point<int> position,
                                                               juce::Rectangle<int> parentArea)
{
    auto* control = window.controlShowing(text, position);
    auto* parent = window.getParentComponent();
    if (control == nullptr || parent == nullptr)
    {
        // Not one of ours (a tip shown by hand, or one on the desktop): beside the pointer.
        scale = 1.0f;
        return placeBeside(boxFor(text, scale), juce::Rectangle<int>(position, position).expanded(8), parentArea,
                           scale);
    }
    // The control's transform to the parent is the window's scale.
    const auto local = control->getLocalBounds();
    const auto shown = parent->getLocalArea(control, local.toFloat());
    scale = local.getWidth() > 0 ? juce::jlimit(0.25f, 4.0f, shown.getWidth() / (float) local.getWidth()) : 1.0f;
    return placeBeside(boxFor(text, scale), shown.getSmallestIntegerContainer(), parentArea, scale);
}

void CaveTooltipWindow::Look::drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height)
{
    const juce::Rectangle<float> bounds{(float) width, (float) height};
    const auto corner = cornerSize * scale;
    g.setColour(findColour(juce::TooltipWindow::backgroundColourId));
    g.fillRoundedRectangle(bounds, corner);
    g.setColour(findColour(juce::TooltipWindow::outlineColourId));
    g.drawRoundedRectangle(bounds.reduced(0.5f), corner, 1.0f);
    g.addTransform(juce::AffineTransform::scale(scale));
    layoutText(text, findColour(juce::TooltipWindow::textColourId)).draw(g, bounds / scale);
}

} // namespace quorvel
