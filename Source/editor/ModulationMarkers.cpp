/*
 * Turns the audio thread's modulation readings into markers stored on the knobs, and paints such a
 * marker. An update builds a fresh marker per target, first the span of a dragged macro, worked
 * out on a copy of the settings, then the live families and position. The marker replaces the
 * knob's stored one, with a repaint, only when the difference would show. macroGesture picks the
 * macro whose span the next update works out.
 */
#include "ModulationMarkers.h"

#include "CaveLook.h"

#include <cmath>

namespace quorvel
{
namespace
{
// A 0.2 % step of the travel is half a degree of the arc: less does not show.
constexpr float positionEpsilon = 0.002f;

bool near(float a, float b) noexcept { return std::abs(a - b) <= positionEpsilon; }

float proportionOf(juce::Slider& knob, float value)
{
    // A value past the knob's range is held at the nearer end, so the marker stays on the arc: 1.2
    // on a 0..1 knob is placed at 1.
    const auto clamped = juce::jlimit(knob.getMinimum(), knob.getMaximum(), (double) value);
    return (float) knob.valueToProportionOfLength(clamped);
}
} // namespace

bool KnobMarker::differsFrom(const KnobMarker& other) const noexcept
{
    if (families != other.families || spanShown != other.spanShown)
        return true;
    // With no family the position is not drawn, so a leftover difference in it must not cause a
    // repaint.
    if (families != 0 && !near(position, other.position))
        return true;
    return spanShown && !(near(spanFrom, other.spanFrom) && near(spanTo, other.spanTo));
}

juce::Colour modulationColour(uint32_t families) noexcept
{
    if ((families & modsource::lfo1) != 0)
        return CavePalette::lfo1Accent;
    if ((families & modsource::lfo2) != 0)
        return CavePalette::lfo2Accent;
    if ((families & modsource::envelope) != 0)
        return CavePalette::envelopeAccent;
    // Also the answer for a mask with none of the bits above, zero included.
    return CavePalette::macroAccent;
}

void drawKnobMarker(juce::Graphics& g, const KnobMarker& marker, float cx, float cy, float r, float startAngle,
                    float endAngle, float valueAngle)
{
    const auto angleAt = [&](float position) { return startAngle + position * (endAngle - startAngle); };
    if (marker.spanShown)
    {
        // The macro's whole reach, laid over the track.
        juce::Path span;
        span.addCentredArc(cx, cy, r, r, 0.0f, angleAt(marker.spanFrom), angleAt(marker.spanTo), true);
        g.setColour(CavePalette::macroAccent.withAlpha(0.5f));
        g.strokePath(span, juce::PathStrokeType(3.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
    // A span can stand alone, on a knob the dragged macro reaches but nothing moves now.
    if (marker.families == 0)
        return;

    const auto colour = modulationColour(marker.families);
    const auto a = angleAt(marker.position);
    // A thin ring between the track and the body, from the knob's own value to where it is moved.
    const auto inner = r - 2.6f;
    if (std::abs(a - valueAngle) > 1.0e-4f && inner > 0.0f)
    {
        juce::Path ring;
        ring.addCentredArc(cx, cy, inner, inner, 0.0f, valueAngle, a, true);
        g.setColour(colour.withAlpha(0.8f));
        g.strokePath(ring, juce::PathStrokeType(1.4f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
    // Angles run clockwise from twelve o'clock and y grows downwards: a = 0 gives (cx, cy - r).
    const auto x = cx + std::sin(a) * r, y = cy - std::cos(a) * r;
    g.setColour(CavePalette::background);
    g.fillEllipse(x - 3.8f, y - 3.8f, 7.6f, 7.6f);
    g.setColour(colour);
    g.fillEllipse(x - 2.8f, y - 2.8f, 5.6f, 5.6f);
}

void ModulationMarkers::macroGesture(int macro, bool active)
{
    // The end of a macro other than the held one is ignored, so it cannot clear a newer drag.
    if (active)
        dragged = macro;
    else if (dragged == macro)
        dragged = -1;
}

void ModulationMarkers::update(const ModulationDisplay& display)
{
    const auto any = display.any.load(std::memory_order_relaxed);
    // anyShown lets one more pass through after modulation stops, which clears the markers still
    // on the knobs.
    if (!any && !anyShown && dragged < 0)
        return; // the idle editor: nothing modulated, nothing shown

    // A dragged macro's span: each of its targets at the macro's 0 and 1.
    KnobMarker spans[modtarget::count];
    if (dragged >= 0)
    {
        auto s = settings();
        auto& amount = macroAmount(s, dragged);
        const auto& targets = macroTargetsOf[dragged];
        for (int k = 0; k < targets.count; ++k)
        {
            const auto t = targets.targets[k];
            auto* target = knob(modTargetParameter[t]);
            if (target == nullptr || !macroTargetHeard(s, t))
                continue;
            amount = 0.0f;
            const auto from = macroOnlyValue(s, t);
            amount = 1.0f;
            const auto to = macroOnlyValue(s, t);
            spans[t].spanShown = true;
            spans[t].spanFrom = proportionOf(*target, from);
            spans[t].spanTo = proportionOf(*target, to);
        }
    }

    anyShown = false;
    for (int t = 0; t < modtarget::count; ++t)
    {
        auto* target = knob(modTargetParameter[t]);
        auto* marked = dynamic_cast<MarkedKnob*>(target);
        // Covers a target without a knob too, as the cast of a null pointer is null.
        if (marked == nullptr)
            continue;
        auto next = spans[t];
        if (any)
            if (const auto families = display.families[t].load(std::memory_order_relaxed); families != 0)
            {
                next.families = families;
                next.position = proportionOf(*target, display.value[t].load(std::memory_order_relaxed));
            }
        // Counted before the skip below: an unchanged marker is still on screen, and missing it
        // would let the early return leave it there for good.
        anyShown = anyShown || next.shown();
        // Compared with the stored marker, not the last reading, so slow drift adds up: at 0.0015
        // a tick, the second tick repaints.
        if (!next.differsFrom(marked->marker))
            continue;
        marked->marker = next;
        target->repaint(); // nothing when it is hidden; showing a page repaints it whole
    }
}

} // namespace quorvel
