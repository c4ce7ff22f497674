#include "editor/QuorvelEditor.h"
#include "support/TestHost.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvel
{
namespace
{
// A played instance with everything at its catalogue default, LFO 1 and the
// filter envelope off, and an editor on it at 100 %.
struct PlayedEditor
{
    test::TestHost host;
    std::unique_ptr<QuorvelEditor> editor;

    PlayedEditor()
    {
        for (const auto& row : parameterCatalogue)
            host.setParameter(row.id, row.defaultValue);
        host.setParameter("lfoDepth", 0.0f);
        host.setParameter("filterEnv", 0.0f);
        editor = std::make_unique<QuorvelEditor>(host.processor);
        editor->setSize(QuorvelEditor::designWidth, QuorvelEditor::designHeight);
        editor->showPage(EditorPage::Sound);
    }

    // Some audio, then the editor's tick, then the picture.
    juce::Image playAndPaint(float tone)
    {
        host.setParameter("macroTone", tone);
        host.runFor(4800);
        editor->timerCallback();
        juce::Image image(juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
        juce::Graphics g(image);
        editor->paintEntireComponent(g, false);
        return image;
    }

    ReadableSlider& cutoff() { return *editor->paramSliders[param::cutoff]; }

    // Where on the editor a knob's track passes at a proportion of its travel.
    juce::Point<int> trackPoint(ReadableSlider& knob, double proportion)
    {
        const auto area = editor->caveLook.getSliderLayout(knob).sliderBounds;
        const auto w = (float) std::max(area.getWidth() - 6, 0), h = (float) std::max(area.getHeight() - 6, 0);
        const auto r = std::min(w, h) / 2.0f;
        const auto cx = (float) area.getX() + 3.0f + w / 2.0f, cy = (float) area.getY() + 3.0f + h / 2.0f;
        const auto rotary = knob.getRotaryParameters();
        const auto a =
            rotary.startAngleRadians + (float) proportion * (rotary.endAngleRadians - rotary.startAngleRadians);
        return knob.getPosition() + juce::Point<float>(cx + std::sin(a) * r, cy - std::cos(a) * r).roundToInt();
    }
};

bool looksLike(juce::Colour pixel, juce::Colour wanted)
{
    const auto near = [](juce::uint8 a, juce::uint8 b) { return std::abs((int) a - (int) b) <= 12; };
    return near(pixel.getRed(), wanted.getRed()) && near(pixel.getGreen(), wanted.getGreen()) &&
           near(pixel.getBlue(), wanted.getBlue());
}

int pixelsLike(const juce::Image& image, juce::Rectangle<int> area, juce::Colour wanted)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += looksLike(image.getPixelAt(x, y), wanted) ? 1 : 0;
    return n;
}
} // namespace

// TONE at 1 opens the filter by 2.5 octaves: the cutoff knob shows a dot in
// the macro colour where 1800 Hz x 2^2.5 sits on its track, and at 0 it shows none.
TEST(ModulationMarkers, ToneShowsOnTheCutoffKnobInTheMacroColour)
{
    PlayedEditor played;
    const auto still = played.playAndPaint(0.0f);
    const auto bounds = played.cutoff().getBounds();
    EXPECT_EQ(pixelsLike(still, bounds, CavePalette::macroAccent), 0);

    const auto toned = played.playAndPaint(1.0f);
    const auto opened = played.cutoff().valueToProportionOfLength(1800.0 * std::exp2(2.5));
    const auto at = played.trackPoint(played.cutoff(), opened);
    EXPECT_TRUE(looksLike(toned.getPixelAt(at.x, at.y), CavePalette::macroAccent))
        << "at " << at.x << ", " << at.y << ": " << toned.getPixelAt(at.x, at.y).toDisplayString(true);
    EXPECT_GT(pixelsLike(toned, bounds, CavePalette::macroAccent), 10);
    // Only the moved knob: its neighbour in the section stays as it was.
    const auto resonance = played.editor->paramSliders[param::resonance]->getBounds();
    EXPECT_EQ(pixelsLike(toned, resonance, CavePalette::macroAccent), 0);

    const auto backToStill = played.playAndPaint(0.0f);
    EXPECT_EQ(pixelsLike(backToStill, bounds, CavePalette::macroAccent), 0);
}

// While TONE is dragged the cutoff knob shows the whole span TONE covers,
// from the knob's value to 2.5 octaves above it; the drag's end takes it away.
TEST(ModulationMarkers, DraggedMacroShowsItsSpan)
{
    PlayedEditor played;
    played.playAndPaint(0.0f);
    auto& tone = *played.editor->paramSliders[param::macroTone];
    ASSERT_TRUE(tone.onDragStart != nullptr);
    tone.onDragStart();
    const auto& marker = played.cutoff().marker;
    EXPECT_TRUE(marker.spanShown);
    EXPECT_NEAR(marker.spanFrom, played.cutoff().valueToProportionOfLength(1800.0), 1.0e-3);
    EXPECT_NEAR(marker.spanTo, played.cutoff().valueToProportionOfLength(1800.0 * std::exp2(2.5)), 1.0e-3);
    EXPECT_FALSE(played.editor->paramSliders[param::drive]->marker.shown()); // BITE's, not TONE's
    tone.onDragEnd();
    EXPECT_FALSE(played.cutoff().marker.shown());
}

} // namespace quorvel
