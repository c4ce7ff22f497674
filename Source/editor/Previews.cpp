/*
 * Draws three small graphs (wave, LFO shape, envelope) from a PreviewValues snapshot, without
 * running the synth engine. paintPreviews walks m from 0 to 1 across each panel, and panelValue
 * passes it to the wave, LFO or envelope function, whose result is plotted around a centre line.
 * The page matters only to the third panel, which shows either the filter or the amplitude
 * envelope. previewPanelDiffers and previewPanelArea tell a caller which panels changed between
 * two snapshots and what area they cover, so they must be kept in step with what is drawn.
 */
#include "Previews.h"

#include "CaveLook.h"
#include "dsp/SpectralTables.h"
#include "engine/Oscillators.h"

#include <cmath>

namespace quorvel
{
namespace
{
// The oscillator's phase step the previews are read at: slow enough for the richest band level.
constexpr double previewIncrement = 0.001;
// One step per pixel: the graph is 320 pixels wide, the same as its four grid gaps of 80.
constexpr int curveSteps = 320;

// An unknown id gives a null pointer; read then keeps the value the PreviewValues field started
// with.
float raw(juce::AudioProcessorValueTreeState& parameters, const char* id, float fallback)
{
    const auto* value = parameters.getRawParameterValue(id);
    return value != nullptr ? value->load() : fallback;
}

const juce::Colour panelColours[3]{CavePalette::accent, juce::Colour(0xff6ed7ee), juce::Colour(0xffc296f3)};

juce::String panelTitle(const PreviewValues& values, EditorPage page, int panel)
{
    if (panel == 0)
        return choiceFromValue<WaveBank>(values.waveBank) != WaveBank::Classic
                   ? "WAVETABLE / DRAG TO SCAN - RIGHT CLICK"
                   : "CLASSIC OSCILLATOR / WAVE PREVIEW";
    if (panel == 1)
        return "LFO 1 / SHAPE PREVIEW";
    if (!showsFilterEnvelope(page))
        return "AMPLITUDE ENVELOPE / ADSR";
    return choiceFromValue<FilterEnvelopeMode>(values.filterEnvMode) != FilterEnvelopeMode::LegacyDecay
               ? "FILTER ENVELOPE / ADSR"
               : "FILTER ENVELOPE / LEGACY DECAY";
}

float panelValue(const PreviewValues& values, EditorPage page, int panel, double m)
{
    if (panel == 0)
        return previewWaveValue(values, m);
    if (panel == 1)
        return previewLfoValue(values, m);
    return previewEnvelopeValue(values, showsFilterEnvelope(page), m);
}

float adsrLevel(double t, double a, double d, double s, double r)
{
    // previewEnvelopeValue adds the same 0.3 to its total; if only one is changed, the release no
    // longer ends at the right edge.
    constexpr double hold = 0.3; // time at the sustain level before the release is shown
    if (t < a)
        return (float) (t / a);
    if (t < a + d)
        return (float) (1.0 - (t - a) * (1.0 - s) / d);
    if (t < a + d + hold)
        return (float) s;
    return (float) (s * std::max(0.0, 1.0 - (t - a - d - hold) / r));
}
} // namespace

PreviewValues PreviewValues::read(juce::AudioProcessorValueTreeState& parameters)
{
    PreviewValues v;
    v.waveBank = raw(parameters, "waveBank", v.waveBank);
    v.waveSet = raw(parameters, "waveSet", v.waveSet);
    v.wavePosition = raw(parameters, "wavePosition", v.wavePosition);
    v.morph = raw(parameters, "morph", v.morph);
    v.lfoShape = raw(parameters, "lfoShape", v.lfoShape);
    v.filterEnvMode = raw(parameters, "filterEnvMode", v.filterEnvMode);
    v.filterAttack = raw(parameters, "filterAttack", v.filterAttack);
    v.filterDecay = raw(parameters, "filterDecay", v.filterDecay);
    v.filterSustain = raw(parameters, "filterSustain", v.filterSustain);
    v.filterRelease = raw(parameters, "filterRelease", v.filterRelease);
    v.attack = raw(parameters, "attack", v.attack);
    v.decay = raw(parameters, "decay", v.decay);
    v.sustain = raw(parameters, "sustain", v.sustain);
    v.release = raw(parameters, "release", v.release);
    return v;
}

float previewWaveValue(const PreviewValues& values, double m)
{
    if (choiceFromValue<WaveBank>(values.waveBank) != WaveBank::Classic)
    {
        // One family, no crossfade: the preview shows where the scan is, not how it got there.
        const auto family = juce::jlimit(0, spectralFamilies - 1, (int) values.waveSet);
        const auto position = juce::jlimit(0.0f, 1.0f, values.wavePosition);
        return readSpectral(spectralFamilyTable(family), m, position, spectralBandLevel(previewIncrement));
    }
    // The last point of a curve has m = 1, the start of the next cycle, so it is read as phase 0.
    return classicWave(m >= 1.0 ? 0.0 : m, previewIncrement, values.morph);
}

float previewLfoValue(const PreviewValues& values, double m)
{
    switch (choiceFromValue<LfoShape>(values.lfoShape))
    {
        case LfoShape::Sine: return (float) std::sin(twoPi * m);
        // Runs from -1 at m = 0 up to 1 at m = 0.5 and back to -1.
        case LfoShape::Triangle: return (float) (1.0 - 4.0 * std::abs(m - 0.5));
        // The remaining shapes share one picture of eight steps: m = 0.3 falls in step 2 and gives
        // sin(5.42), about -0.76.
        default:
            // Fixed step heights: a random preview would flicker on every repaint.
            return (float) std::sin(2.71 * std::floor(8.0 * m));
    }
}

float previewEnvelopeValue(const PreviewValues& values, bool filterEnvelope, double m)
{
    // Falls from 1 at m = 0 to about -0.99 at m = 1, and uses none of the four time and level
    // settings.
    if (filterEnvelope && choiceFromValue<FilterEnvelopeMode>(values.filterEnvMode) == FilterEnvelopeMode::LegacyDecay)
        return (float) (2.0 * std::exp(-5.0 * m) - 1.0);

    const auto a = (double) (filterEnvelope ? values.filterAttack : values.attack);
    const auto d = (double) (filterEnvelope ? values.filterDecay : values.decay);
    const auto s = (double) (filterEnvelope ? values.filterSustain : values.sustain);
    const auto r = (double) (filterEnvelope ? values.filterRelease : values.release);
    // Scaling by the total makes an envelope of any length fill the panel. With the times 0.1, 0.2
    // and 0.4 the total is 1.0.
    const auto total = a + d + 0.3 + r;
    // Maps a level of 0 to 1 onto the -1 to 1 that the drawing expects: 0.25 becomes -0.5.
    return 2.0f * adsrLevel(total * m, a, d, s, r) - 1.0f;
}

// Compares the fields that panelTitle and panelValue read for the panel; a field added there must
// be added here, or its change goes unnoticed. Both snapshots are judged for one page, so a change
// of page is not detected.
bool previewPanelDiffers(const PreviewValues& a, const PreviewValues& b, EditorPage page, int panel) noexcept
{
    if (panel == 0)
        return a.waveBank != b.waveBank || a.waveSet != b.waveSet || a.wavePosition != b.wavePosition ||
               a.morph != b.morph;
    if (panel == 1)
        return a.lfoShape != b.lfoShape;
    if (showsFilterEnvelope(page))
        return a.filterEnvMode != b.filterEnvMode || a.filterAttack != b.filterAttack ||
               a.filterDecay != b.filterDecay || a.filterSustain != b.filterSustain ||
               a.filterRelease != b.filterRelease;
    return a.attack != b.attack || a.decay != b.decay || a.sustain != b.sustain || a.release != b.release;
}

juce::Rectangle<float> previewPanelArea(int panel) noexcept
{
    // The frame and a margin for the wide stroke's mitred corners.
    return juce::Rectangle<float>{24.0f + 364.0f * (float) panel, 153.0f, 344.0f, 93.0f}.expanded(6.0f);
}

void paintPreviews(juce::Graphics& g, const PreviewValues& values, EditorPage page)
{
    for (int panel = 0; panel < 3; ++panel)
    {
        // The frame repeats the numbers in previewPanelArea, and the two must change together.
        // Panels start at x 24, 388 and 752.
        const auto x0 = 24.0f + 364.0f * (float) panel;
        const auto colour = panelColours[panel];

        const juce::Rectangle<float> frame{x0, 153.0f, 344.0f, 93.0f};
        g.setColour(CavePalette::panel.darker(0.12f));
        g.fillRoundedRectangle(frame, 6.0f);
        g.setColour(juce::Colour(0xff2a3849));
        g.drawRoundedRectangle(frame, 6.0f, 1.0f);

        g.setColour(colour);
        g.setFont(11.0f);
        g.drawText(panelTitle(values, page, panel), juce::Rectangle<float>{x0 + 12.0f, 159.0f, 320.0f, 20.0f},
                   juce::Justification::centredLeft, true);

        g.setColour(juce::Colour(0xff283444));
        for (int j = 0; j <= 4; ++j)
        {
            const auto x = x0 + 12.0f + 80.0f * (float) j;
            g.drawLine(x, 184.0f, x, 235.0f);
        }
        g.drawLine(x0 + 12.0f, 209.0f, x0 + 332.0f, 209.0f);

        juce::Path curve;
        // Includes both ends, so 320 steps make 321 points.
        for (int j = 0; j <= curveSteps; ++j)
        {
            const auto m = (double) j / curveSteps;
            // Values of 1 and -1 land at y 186 and 232, just inside the grid lines that run from
            // 184 to 235.
            const juce::Point<float> point{x0 + 12.0f + (float) j, 209.0f - 23.0f * panelValue(values, page, panel, m)};
            if (j == 0)
                curve.startNewSubPath(point);
            else
                curve.lineTo(point);
        }
        // The wide faint stroke goes first, so the thin line lies on top of its glow.
        g.setColour(colour.withAlpha(0.12f));
        g.strokePath(curve, juce::PathStrokeType(6.0f));
        g.setColour(colour);
        g.strokePath(curve, juce::PathStrokeType(1.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
}

} // namespace quorvel
