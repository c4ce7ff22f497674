/*
 * Turns a plain press into onDragStart, onScan positions and onDragEnd, with dragging linking the
 * three handlers.
 */
#include "WaveEditor.h"

namespace quorvel
{
namespace
{
// Unclamped on purpose: a drag past either edge is limited by whoever writes the parameter.
float scanPosition(const juce::Component& surface, const juce::MouseEvent& event)
{
    // The floor of 1 avoids dividing by a zero width; x = 150 on 600 gives 0.25, x = -30 gives
    // -0.05.
    return event.position.x / (float) juce::jmax(surface.getWidth(), 1);
}
} // namespace

WaveEditor::WaveEditor()
{
    setMouseCursor(juce::MouseCursor::LeftRightResizeCursor);
    setTooltip("Drag/click to scan the wave. Right click: select wavetable family.");
}

void WaveEditor::mouseDown(const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
    {
        if (onRightClick)
            onRightClick();
        // dragging stays unset, so this press's later moves and release report nothing.
        return;
    }
    dragging = true;
    if (onDragStart)
        onDragStart();
    // A click without movement still scans once, inside the start and end pair.
    if (onScan)
        onScan(scanPosition(*this, event));
}

void WaveEditor::mouseDrag(const juce::MouseEvent& event)
{
    if (dragging && onScan)
        onScan(scanPosition(*this, event));
}

void WaveEditor::mouseUp(const juce::MouseEvent&)
{
    if (dragging && onDragEnd)
        onDragEnd();
    dragging = false;
}

} // namespace quorvel
