#pragma once

#include "EditorPage.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace quorvel
{
// The parameter values the three preview panels draw from, read raw.
struct PreviewValues
{
    float waveBank = 0, waveSet = 0, wavePosition = 0, morph = 0.15f, lfoShape = 0;
    float filterEnvMode = 0, filterAttack = 0.005f, filterDecay = 0.18f, filterSustain = 0, filterRelease = 0.12f;
    float attack = 0.005f, decay = 0.18f, sustain = 0.5f, release = 0.12f;

    static PreviewValues read(juce::AudioProcessorValueTreeState& parameters);
};

// Curve values in -1..1 at phase m (0..1).
float previewWaveValue(const PreviewValues&, double m);
float previewLfoValue(const PreviewValues&, double m);
float previewEnvelopeValue(const PreviewValues&, bool filterEnvelope, double m);

// Whether a page's envelope panel shows the filter envelope (else the amplitude one).
constexpr bool showsFilterEnvelope(EditorPage page) noexcept
{
    return page == EditorPage::Sound || page == EditorPage::ModEnv;
}

// Whether a panel (0 wave, 1 LFO, 2 envelope) draws differently for two sets of values.
bool previewPanelDiffers(const PreviewValues& a, const PreviewValues& b, EditorPage page, int panel) noexcept;
// The area a panel's drawing stays inside, in design units.
juce::Rectangle<float> previewPanelArea(int panel) noexcept;

// The three panels in design units, as the editor's paint draws them.
void paintPreviews(juce::Graphics&, const PreviewValues&, EditorPage page);

} // namespace quorvel
