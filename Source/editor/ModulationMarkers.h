#pragma once

#include "../engine/ModulationDisplay.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace quorvel
{
// What a knob shows beside its own value: where a modulation source moves it
// (a dot on the track and a thin ring from the value to it), and while a macro
// is dragged the span the macro covers on it. Positions are proportions of the
// knob's travel, 0..1.
struct KnobMarker
{
    uint32_t families = 0; // the sources moving it now; none: no live marker
    float position = 0.0f;
    bool spanShown = false;
    float spanFrom = 0.0f, spanTo = 0.0f;

    bool shown() const noexcept { return families != 0 || spanShown; }
    // Differs by more than the knob can show (a fraction of a degree).
    bool differsFrom(const KnobMarker& other) const noexcept;
};

// A knob that can carry a marker; the look reads it while drawing.
class MarkedKnob
{
  public:
    KnobMarker marker;
};

// The colour of a source family; with several at once the first of LFO 1,
// LFO 2, envelopes, macros.
juce::Colour modulationColour(uint32_t families) noexcept;

// Draws the marker over a rotary knob drawn at centre (cx, cy) with track radius r.
void drawKnobMarker(juce::Graphics& g, const KnobMarker& marker, float cx, float cy, float r, float startAngle,
                    float endAngle, float valueAngle);

// Keeps the modulated knobs' markers in step with the audio thread's view, at
// the editor's tick: only a knob whose marker moved is repainted, and nothing
// at all is done while nothing is modulated and nothing is shown.
class ModulationMarkers
{
  public:
    // The knob of each target (catalogue row), and the settings now (for a
    // dragged macro's span).
    using KnobFor = std::function<juce::Slider*(int row)>;
    using SettingsNow = std::function<EngineSettings()>;

    ModulationMarkers(KnobFor knobFor, SettingsNow settingsNow)
        : knob(std::move(knobFor)), settings(std::move(settingsNow))
    {
    }

    void update(const ModulationDisplay& display);
    // A macro drag (0..3: TONE, MOTION, SPACE, BITE) starts or ends.
    void macroGesture(int macro, bool active);
    int draggedMacro() const noexcept { return dragged; }

  private:
    KnobFor knob;
    SettingsNow settings;
    int dragged = -1;
    bool anyShown = false;
};

} // namespace quorvel
