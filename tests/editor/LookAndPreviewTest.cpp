/*
 * Checks the editor's preview curves, wave scanning surface, logo loader and custom look by
 * calling them directly and comparing numbers, event logs or pixels. The curve tests pass a
 * PreviewValues record to the value functions and compare with closed formulas, hand-worked levels
 * or the spectral tables. The drawing tests paint into an off-screen image from canvas() and probe
 * its pixels through near(), distance() and mostDifferent(). The wave editor tests send made-up
 * mouse events through ScanRecorder, which turns callbacks into strings, so order and values are
 * checked together. JUCE's GUI has to be initialised before components or images are made.
 */
#include "dsp/SpectralTables.h"
#include "editor/CaveLook.h"
#include "editor/Logo.h"
#include "editor/Previews.h"
#include "editor/WaveEditor.h"
#include "engine/Oscillators.h"
#include "processor/QuorvelProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorvel
{
namespace
{
// 321 points make 320 equal intervals, so the phases the tests rely on fall exactly on points: j =
// 80 is 0.25, j = 160 is 0.5 and j = 320 is 1.0. Eight steps of 40 points also fit.
constexpr int curvePoints = 321;

// Dividing by the number of intervals, not of points, makes the last phase exactly 1.0. The cast
// keeps the division from truncating to 0.
double phaseOf(int j) { return (double) j / (curvePoints - 1); }

PreviewValues classicAt(float morph)
{
    // Fields not set here keep the defaults of PreviewValues, so a test that depends on another
    // field has to set it itself.
    PreviewValues v;
    v.waveBank = 0.0f;
    v.morph = morph;
    return v;
}

PreviewValues spectralAt(float waveSet, float position)
{
    // The set goes in as a raw float, so callers can pass 2.9 or -1 and test how such values are
    // reduced to a family.
    PreviewValues v;
    v.waveBank = 1.0f;
    v.waveSet = waveSet;
    v.wavePosition = position;
    return v;
}

// Rendering is anti-aliased and premultiplied, so colours are compared per channel with a little slack.
::testing::AssertionResult near(juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    // The limit is inclusive: with the default of 3, channel values 100 and 103 match, 100 and 104
    // do not.
    const auto off = [&](juce::uint8 a, juce::uint8 b) { return std::abs((int) a - (int) b) > tolerance; };
    // Alpha counts as well, so an unpainted transparent pixel does not pass for an opaque colour
    // with the same red, green and blue.
    if (off(actual.getRed(), expected.getRed()) || off(actual.getGreen(), expected.getGreen()) ||
        off(actual.getBlue(), expected.getBlue()) || off(actual.getAlpha(), expected.getAlpha()))
        return ::testing::AssertionFailure()
               << actual.toDisplayString(true) << " is not " << expected.toDisplayString(true);
    return ::testing::AssertionSuccess();
}

int distance(juce::Colour a, juce::Colour b)
{
    // The sum runs from 0 to 765. Alpha is left out, so transparent black and opaque black are 0
    // apart; use near() where alpha matters.
    return std::abs((int) a.getRed() - (int) b.getRed()) + std::abs((int) a.getGreen() - (int) b.getGreen()) +
           std::abs((int) a.getBlue() - (int) b.getBlue());
}

// The pixel in an area that differs most from a reference colour: the text on a plain face.
juce::Colour mostDifferent(const juce::Image& image, juce::Rectangle<int> area, juce::Colour reference)
{
    // Starting from the reference sets a distance of 0 to beat, and the comparison is strict, so
    // an area of one plain colour returns the reference itself. Tests use that to show that no
    // text was drawn.
    auto best = reference;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (distance(image.getPixelAt(x, y), reference) > distance(best, reference))
                best = image.getPixelAt(x, y);
    return best;
}

juce::Image canvas(int width, int height, juce::Colour fill = juce::Colours::transparentBlack)
{
    juce::Image image{juce::Image::ARGB, width, height, true};
    // clear() overwrites pixels instead of blending, so a transparent fill leaves alpha 0 and
    // painted pixels can be told from unpainted ones.
    image.clear(image.getBounds(), fill);
    return image;
}

struct GuiTest : ::testing::Test
{
    // As a fixture member it is built before the test body and torn down after the body's locals
    // are gone, so components made in a test live wholly inside it.
    juce::ScopedJuceInitialiser_GUI gui;
};
} // namespace

// ---- preview values ----------------------------------------------------------------------------

TEST(PreviewWave, ClassicMorphShowsSawSquareAndSine)
{
    struct Case
    {
        float morph;
        const char* name;
        std::function<double(double)> ideal;
    };
    const Case cases[]{
        {0.0f, "saw", [](double p) { return 2.0 * p - 1.0; }},
        {0.5f, "square", [](double p) { return p < 0.5 ? 1.0 : -1.0; }},
        {1.0f, "sine", [](double p) { return std::sin(twoPi * p); }},
    };
    // Points 4 to 316 are phases 0.0125 to 0.9875, which stay clear of the wrap, where the saw
    // falls from 1 to -1 and the square jumps back up. At j = 80 the saw is 2 * 0.25 - 1 = -0.5.
    for (const auto& c : cases)
        for (int j = 4; j <= 316; ++j)
        {
            if (j == 160) // the square's falling edge
                continue;
            const auto m = phaseOf(j);
            EXPECT_NEAR(previewWaveValue(classicAt(c.morph), m), c.ideal(m), 1e-5) << c.name << " at " << m;
        }
}

TEST(PreviewWave, LastPointRepeatsTheFirst)
{
    // Exact equality means phase 1.0 has to wrap to 0.0 rather than come close to it. The mix
    // covers both banks and positions between frames: 0.37 * 5 = 1.85 lies between frames 1 and 2.
    const PreviewValues cases[]{classicAt(0.0f),        classicAt(0.3f),        classicAt(0.5f),
                                classicAt(1.0f),        spectralAt(0.0f, 0.0f), spectralAt(1.0f, 0.37f),
                                spectralAt(2.0f, 0.8f), spectralAt(3.0f, 1.0f)};
    for (const auto& values : cases)
        EXPECT_EQ(previewWaveValue(values, 1.0), previewWaveValue(values, 0.0))
            << "bank " << values.waveBank << " set " << values.waveSet << " morph " << values.morph << " position "
            << values.wavePosition;
}

TEST(PreviewWave, SpectralReadsTheRichestTableOfOneFamily)
{
    struct Case
    {
        // The input and the table it has to resolve to. A set of 2.9 drops to family 2, 7 is held
        // at 3 and -1 at 0; a position of 1.6 is held at 1.0, which is frame 5.
        float waveSet, position;
        int family, frame;
    };
    // The set is truncated and limited like the oscillator's; the position too.
    const Case cases[]{
        {0.0f, 0.0f, 0, 0}, {0.0f, 1.0f, 0, 5}, {1.0f, 0.0f, 1, 0},  {2.9f, 1.0f, 2, 5},
        {3.0f, 0.0f, 3, 0}, {7.0f, 1.0f, 3, 5}, {-1.0f, 0.0f, 0, 0}, {1.0f, 1.6f, 1, 5},
    };
    for (const auto& c : cases)
    {
        // The expected numbers are read from the table itself, so the test keeps working when the
        // table contents change.
        const auto* table = spectralTable(spectralFamilyTable(c.family), c.frame, 0);
        const auto values = spectralAt(c.waveSet, c.position);
        for (int k = 0; k < spectralTableLength; k += 37)
        {
            // Phase k / length lands on sample k, so the stored value has to come back without
            // interpolation.
            EXPECT_FLOAT_EQ(previewWaveValue(values, (double) k / spectralTableLength), table[k])
                << "set " << c.waveSet << " position " << c.position << " sample " << k;
            // Half a sample further on, linear interpolation has to give the mean of the two
            // neighbours: 0.2 and 0.4 would give 0.3.
            EXPECT_NEAR(previewWaveValue(values, (k + 0.5) / spectralTableLength), 0.5f * (table[k] + table[k + 1]),
                        1e-5)
                << "between samples " << k << " and " << k + 1;
        }
    }
}

TEST(PreviewWave, SpectralPositionBlendsNeighbouringFrames)
{
    const auto* family = spectralFamilyTable(1);
    const auto* frame2 = spectralTable(family, 2, 0);
    const auto* frame3 = spectralTable(family, 3, 0);
    const auto values = spectralAt(1.0f, 0.5f); // u = 2.5
    // Frames run from 0 to 5, so position 0.5 weighs frames 2 and 3 equally and the blend is a
    // plain average. Reading at whole samples keeps interpolation along the table out of the
    // result.
    for (int k = 0; k < spectralTableLength; k += 61)
        EXPECT_NEAR(previewWaveValue(values, (double) k / spectralTableLength), 0.5f * (frame2[k] + frame3[k]), 1e-5)
            << "sample " << k;
}

TEST(PreviewLfo, SineAndTriangle)
{
    struct Case
    {
        float shape;
        double m, expected;
    };
    // The triangle climbs from -1 at phase 0 to 1 at 0.5 and falls back, at 4 per unit of phase:
    // at 0.875 it is 1 - 4 * 0.375 = -0.5.
    const Case cases[]{
        {0.0f, 0.0, 0.0},  {0.0f, 0.25, 1.0}, {0.0f, 0.75, -1.0},  {0.0f, 1.0, 0.0}, {1.0f, 0.0, -1.0},
        {1.0f, 0.25, 0.0}, {1.0f, 0.5, 1.0},  {1.0f, 0.875, -0.5}, {1.9f, 0.5, 1.0}, // truncated to the triangle
    };
    for (const auto& c : cases)
    {
        PreviewValues v;
        v.lfoShape = c.shape;
        EXPECT_NEAR(previewLfoValue(v, c.m), c.expected, 1e-6) << "shape " << c.shape << " at " << c.m;
    }
}

TEST(PreviewLfo, SampleAndHoldIsEightFlatStepsOfFortyPoints)
{
    PreviewValues v;
    v.lfoShape = 2.0f;
    std::vector<float> curve;
    for (int j = 0; j < curvePoints; ++j)
        curve.push_back(previewLfoValue(v, phaseOf(j)));

    // The steps cover points 0 to 319. The last one is compared with point 320, phase 1.0, which
    // is also the last entry of the curve, so the value there has to differ from step 7.
    for (int step = 0; step < 8; ++step)
    {
        for (int j = step * 40; j < step * 40 + 40; ++j)
            EXPECT_EQ(curve[(size_t) j], curve[(size_t) step * 40]) << "point " << j;
        // Neighbouring steps have to differ; steps further apart may share a value.
        EXPECT_NE(curve[(size_t) step * 40 + 40], curve[(size_t) step * 40]) << "no step after " << step;
    }
    for (const auto value : curve)
    {
        EXPECT_GE(value, -1.0f);
        EXPECT_LE(value, 1.0f);
    }
}

TEST(PreviewEnvelope, LegacyDecayCurve)
{
    PreviewValues v;
    v.filterEnvMode = 0.0f;
    // The curve starts at 2 - 1 = 1, passes 2 * e^-1 - 1 = -0.264 at 0.2 and ends at 2 * e^-5 - 1
    // = -0.987, just short of the floor.
    for (const auto m : {0.0, 0.2, 0.5, 1.0})
        EXPECT_NEAR(previewEnvelopeValue(v, true, m), 2.0 * std::exp(-5.0 * m) - 1.0, 1e-6) << m;
}

TEST(PreviewEnvelope, AdsrSegments)
{
    // A 0.1, D 0.2, S 0.25, R 0.4: T = 1.0 s, so the phase is the time.
    struct Case
    {
        double m, level;
    };
    // The attack ends at 0.1, the decay at 0.3, a plateau of 0.3 s at 0.6 and the release at 1.0.
    // At 0.2 the decay is half done, 1 - 0.5 * 0.75 = 0.625; at 0.8 the release is half done, 0.25
    // / 2 = 0.125.
    const Case cases[]{{0.0, 0.0},   {0.05, 0.5}, {0.1, 1.0},   {0.2, 0.625}, {0.3, 0.25},
                       {0.45, 0.25}, {0.6, 0.25}, {0.8, 0.125}, {1.0, 0.0}};
    PreviewValues filter;
    filter.filterEnvMode = 1.0f;
    filter.filterAttack = 0.1f, filter.filterDecay = 0.2f, filter.filterSustain = 0.25f, filter.filterRelease = 0.4f;
    PreviewValues amplitude;
    amplitude.filterEnvMode = 0.0f; // the amplitude panel ignores the filter's mode
    amplitude.attack = 0.1f, amplitude.decay = 0.2f, amplitude.sustain = 0.25f, amplitude.release = 0.4f;

    for (const auto& c : cases)
    {
        // Levels 0..1 are stretched to -1..1, so 0.625 becomes 0.25. The flag picks the filter's
        // times when true and the amplitude's when false.
        EXPECT_NEAR(previewEnvelopeValue(filter, true, c.m), 2.0 * c.level - 1.0, 1e-5) << "filter at " << c.m;
        EXPECT_NEAR(previewEnvelopeValue(amplitude, false, c.m), 2.0 * c.level - 1.0, 1e-5) << "amplitude at " << c.m;
    }
}

TEST(PreviewEnvelope, MinimumTimesLeaveAlmostOnlyThePlateau)
{
    PreviewValues v;
    // The total is 0.001 + 0.01 + 0.3 + 0.01 = 0.321 s, so neighbouring points are about 1.003 ms
    // apart and the whole attack fits between the first two.
    v.attack = 0.001f, v.decay = 0.01f, v.sustain = 0.6f, v.release = 0.01f;
    int plateau = 0;
    for (int j = 0; j < curvePoints; ++j)
    {
        const auto value = previewEnvelopeValue(v, false, phaseOf(j));
        ASSERT_TRUE(std::isfinite(value));
        // A sustain of 0.6 is drawn at 2 * 0.6 - 1 = 0.2.
        if (std::abs(value - 0.2f) < 1e-6f)
            ++plateau;
    }
    // The plateau lasts from 0.011 to 0.311 s, which is points 11 to 310, or 300 of them; 295
    // leaves room for rounding at its ends.
    EXPECT_GE(plateau, 295); // 0.3 of 0.321 s
    EXPECT_LT(plateau, curvePoints);
}

TEST(PreviewEnvelope, ZeroSustainDropsToTheFloorAfterTheDecay)
{
    PreviewValues v;
    v.filterEnvMode = 1.0f;
    v.filterAttack = 0.05f, v.filterDecay = 0.15f, v.filterSustain = 0.0f, v.filterRelease = 0.5f;
    const auto total = 0.05 + 0.15 + 0.3 + 0.5;
    for (int j = 0; j < curvePoints; ++j)
    {
        const auto m = phaseOf(j);
        const auto value = previewEnvelopeValue(v, true, m);
        // The decay reaches zero at 0.05 + 0.15 = 0.2 s, and from there plateau and release both
        // lie on the floor. Point 0 falls in neither branch, because the attack starts at the
        // floor too.
        if (m * total >= 0.2 + 1e-9)
        {
            EXPECT_FLOAT_EQ(value, -1.0f) << "point " << j;
        }
        else if (m * total > 0.0)
        {
            EXPECT_GT(value, -1.0f) << "point " << j;
        }
    }
}

TEST(PreviewValuesRead, TakesRawParameterValues)
{
    juce::ScopedJuceInitialiser_GUI gui;
    QuorvelProcessor processor;
    const auto set = [&](const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter(id);
        // The host call takes a value in 0..1, so the real value is converted first. read() then
        // has to return real units: a release of 1.5, not its normalised position.
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    };
    set("waveBank", 1.0f);
    set("waveSet", 3.0f);
    set("wavePosition", 0.4f);
    set("morph", 0.7f);
    set("lfoShape", 2.0f);
    set("filterEnvMode", 1.0f);
    set("filterSustain", 0.3f);
    set("release", 1.5f);
    set("attack", 0.25f);

    const auto v = PreviewValues::read(processor.parameters);
    EXPECT_FLOAT_EQ(v.waveBank, 1.0f);
    EXPECT_FLOAT_EQ(v.waveSet, 3.0f);
    // The tolerances here and below cover the rounding of the trip to 0..1 and back.
    EXPECT_NEAR(v.wavePosition, 0.4f, 1e-5f);
    EXPECT_NEAR(v.morph, 0.7f, 1e-5f);
    EXPECT_FLOAT_EQ(v.lfoShape, 2.0f);
    EXPECT_FLOAT_EQ(v.filterEnvMode, 1.0f);
    EXPECT_NEAR(v.filterSustain, 0.3f, 1e-4f);
    EXPECT_NEAR(v.release, 1.5f, 1e-3f);
    EXPECT_NEAR(v.attack, 0.25f, 1e-3f);
    // decay and filterDecay were not set above, so these two compare with whatever the parameters
    // hold from the start.
    EXPECT_FLOAT_EQ(v.decay, processor.parameters.getRawParameterValue("decay")->load());
    EXPECT_FLOAT_EQ(v.filterDecay, processor.parameters.getRawParameterValue("filterDecay")->load());
}

TEST_F(GuiTest, PreviewPanelsDrawEachCurveInItsColour)
{
    // Sine wave, sine LFO, legacy filter decay: each curve's height at m = 0.25 is known.
    auto values = classicAt(1.0f);
    values.lfoShape = 0.0f;
    values.filterEnvMode = 0.0f;
    auto image = canvas(1120, 300, CavePalette::background);
    {
        // The Graphics lives in its own block, so drawing has ended before the pixels are read.
        juce::Graphics g{image};
        paintPreviews(g, values, EditorPage::Sound);
    }
    const juce::Colour colours[3]{CavePalette::accent, juce::Colour(0xff6ed7ee), juce::Colour(0xffc296f3)};
    // The filter's decay at 0.25 is 2 * e^-1.25 - 1 = -0.427, so its curve lies below the middle
    // while the other two are at their peak.
    const double heights[3]{1.0, 1.0, 2.0 * std::exp(-1.25) - 1.0};
    for (int e = 0; e < 3; ++e)
    {
        // The three frames start at x = 24, 388 and 752.
        const auto x0 = 24 + 364 * e;
        EXPECT_TRUE(near(image.getPixelAt(x0 + 4, 240), CavePalette::panel.darker(0.12f))) << "frame " << e;
        EXPECT_TRUE(near(image.getPixelAt(x0 - 6, 200), CavePalette::background)) << "outside frame " << e;

        // The brightest spot down the column at m = 0.25 sits on the curve, in the panel's colour.
        const auto x = x0 + 12 + 80;
        // -1 means no row yet. The test for it comes first in the condition, so row -1 is not
        // sampled, and on a tie the upper row stays.
        int curveRow = -1;
        for (int y = 184; y <= 235; ++y)
            if (curveRow < 0 ||
                distance(image.getPixelAt(x, y), colours[e]) < distance(image.getPixelAt(x, curveRow), colours[e]))
                curveRow = y;
        // Row 209 is the middle and one unit is 23 rows: a height of 1 lies at row 186, the
        // filter's -0.427 at about 218.8.
        EXPECT_NEAR(curveRow, 209.0 - 23.0 * heights[e], 1.5) << "panel " << e;
        // Anti-aliasing mixes the thin line with the panel behind it, hence a limit of 90 on a
        // scale of 765.
        EXPECT_LT(distance(image.getPixelAt(x, curveRow), colours[e]), 90) << "panel " << e;
    }
}

// ---- wave editor -------------------------------------------------------------------------------

namespace
{
// The callbacks capture this, so a recorder has to stay where it was built for as long as its
// surface receives events.
struct ScanRecorder
{
    WaveEditor surface;
    std::vector<std::string> log;

    ScanRecorder()
    {
        // At a width of 320, x = 32 is the fraction 0.1 and x = 160 is 0.5.
        surface.setSize(320, 56);
        surface.onScan = [this](float x) { log.push_back("scan " + std::to_string(x)); };
        surface.onDragStart = [this] { log.push_back("start"); };
        surface.onDragEnd = [this] { log.push_back("end"); };
        surface.onRightClick = [this] { log.push_back("menu"); };
    }

    juce::MouseEvent event(float x, juce::ModifierKeys mods)
    {
        // The press position is given as the current one even for drags, and y stays at 20, so x
        // is the one thing that varies between events of the same button.
        const auto now = juce::Time::getCurrentTime();
        return {juce::Desktop::getInstance().getMainMouseSource(),
                {x, 20.0f},
                mods,
                juce::MouseInputSource::defaultPressure,
                juce::MouseInputSource::defaultOrientation,
                juce::MouseInputSource::defaultRotation,
                juce::MouseInputSource::defaultTiltX,
                juce::MouseInputSource::defaultTiltY,
                &surface,
                &surface,
                now,
                {x, 20.0f},
                now,
                1,
                false};
    }

    // A press at the first position, drags through the rest, a release at the last.
    void press(const std::vector<float>& xs, bool rightButton = false)
    {
        const juce::ModifierKeys mods{rightButton ? juce::ModifierKeys::rightButtonModifier
                                                  : juce::ModifierKeys::leftButtonModifier};
        surface.mouseDown(event(xs.front(), mods));
        for (size_t i = 1; i < xs.size(); ++i)
            surface.mouseDrag(event(xs[i], mods));
        // The release carries no button flags and so looks the same after a left or a right press.
        // The surface has to remember whether a drag began, or a right click would log an end.
        surface.mouseUp(event(xs.back(), juce::ModifierKeys{}));
    }
};

// Formats as the onScan recorder does, with six decimals, so fractions are compared as text to
// that precision.
std::string scan(float x) { return "scan " + std::to_string(x); }
} // namespace

TEST_F(GuiTest, WaveEditorPressDragRelease)
{
    struct Case
    {
        const char* name;
        // Pixel positions on the 320 wide surface: -80 gives -0.25 and 480 gives 1.5. In the right
        // click row the drag to 200 has to report nothing.
        std::vector<float> xs;
        bool rightButton;
        std::vector<std::string> expected;
    };
    // The surface reports x / w as it is; limiting to 0..1 is the parameter writer's job.
    const Case cases[]{
        {"left edge", {0.0f}, false, {"start", scan(0.0f), "end"}},
        {"right edge", {320.0f}, false, {"start", scan(1.0f), "end"}},
        {"drag past both edges",
         {160.0f, -80.0f, 480.0f, 240.0f},
         false,
         {"start", scan(0.5f), scan(-0.25f), scan(1.5f), scan(0.75f), "end"}},
        {"right click", {80.0f, 200.0f}, true, {"menu"}},
    };
    for (const auto& c : cases)
    {
        ScanRecorder recorder;
        recorder.press(c.xs, c.rightButton);
        EXPECT_EQ(recorder.log, c.expected) << c.name;
        EXPECT_FALSE(recorder.surface.dragging) << c.name;
    }
}

TEST_F(GuiTest, WaveEditorRightClickLeavesARunningDragAlone)
{
    ScanRecorder recorder;
    const juce::ModifierKeys left{juce::ModifierKeys::leftButtonModifier};
    recorder.surface.mouseDown(recorder.event(32.0f, left));
    // The second button opens the menu without ending or restarting the drag: no second start, and
    // no scan of 64 / 320 = 0.2, may appear in the log.
    recorder.surface.mouseDown(recorder.event(64.0f, juce::ModifierKeys{juce::ModifierKeys::rightButtonModifier}));
    EXPECT_TRUE(recorder.surface.dragging);
    recorder.surface.mouseDrag(recorder.event(96.0f, left));
    recorder.surface.mouseUp(recorder.event(96.0f, {}));
    recorder.surface.mouseUp(recorder.event(96.0f, {})); // a stray second release ends nothing
    const std::vector<std::string> expected{"start", scan(0.1f), "menu", scan(0.3f), "end"};
    EXPECT_EQ(recorder.log, expected);
}

TEST_F(GuiTest, WaveEditorSkipsUnsetCallbacksAndZeroWidth)
{
    ScanRecorder recorder;
    // Calling an empty std::function throws, so the surface has to test a callback before using
    // it.
    recorder.surface.onDragStart = nullptr;
    recorder.surface.onDragEnd = nullptr;
    recorder.surface.onRightClick = nullptr;
    // A width of 0 would make x / w a division by zero; with 1 in its place, x = 3 is reported as
    // 3.
    recorder.surface.setSize(0, 56);
    recorder.press({3.0f, 5.0f});
    recorder.press({3.0f}, true);
    const std::vector<std::string> expected{scan(3.0f), scan(5.0f)}; // width taken as 1
    EXPECT_EQ(recorder.log, expected);

    recorder.surface.onScan = nullptr;
    // Even with no callback left, the press has to run through and the release has to clear the
    // drag state.
    recorder.press({1.0f, 2.0f});
    EXPECT_FALSE(recorder.surface.dragging);
}

TEST_F(GuiTest, WaveEditorCursorAndTooltip)
{
    WaveEditor surface;
    EXPECT_TRUE(surface.getMouseCursor() == juce::MouseCursor::LeftRightResizeCursor);
    EXPECT_EQ(surface.getTooltip(), "Drag/click to scan the wave. Right click: select wavetable family.");
    EXPECT_FALSE(surface.dragging);
}

// ---- logo --------------------------------------------------------------------------------------

TEST_F(GuiTest, OpaqueBoundsOfSyntheticImages)
{
    struct Case
    {
        const char* name;
        std::vector<juce::Rectangle<int>> marks; // areas given alpha 1 of 255
        juce::Rectangle<int> expected;
    };
    // For the two blocks, columns 1-2 and 6-8 join to 1-8 and rows 4 and 0-1 join to 0-4, which
    // makes {1, 0, 8, 5}.
    const Case cases[]{
        {"transparent", {}, {}},
        {"one pixel", {{5, 2, 1, 1}}, {5, 2, 1, 1}},
        {"corner pixels", {{0, 0, 1, 1}, {9, 5, 1, 1}}, {0, 0, 10, 6}},
        {"block", {{2, 1, 4, 3}}, {2, 1, 4, 3}},
        {"two blocks", {{1, 4, 2, 1}, {6, 0, 3, 2}}, {1, 0, 8, 5}},
    };
    for (const auto& c : cases)
    {
        auto image = canvas(10, 6);
        // Since clear() overwrites, the mark keeps alpha 1, the smallest value above zero. Any
        // higher threshold in opaqueBounds() would miss it.
        for (const auto& mark : c.marks)
            image.clear(mark, juce::Colour::fromRGBA(255, 255, 255, 1));
        EXPECT_EQ(opaqueBounds(image), c.expected) << c.name;
    }

    // A null image has to give an empty rectangle, and an image without an alpha channel counts as
    // opaque throughout, even when it is black.
    EXPECT_TRUE(opaqueBounds(juce::Image{}).isEmpty());
    EXPECT_EQ(opaqueBounds(juce::Image{juce::Image::RGB, 7, 3, true}), juce::Rectangle<int>(0, 0, 7, 3));
}

TEST_F(GuiTest, EmbeddedLogoDecodesWithTransparentMargins)
{
    const auto logo = loadLogoImage();
    ASSERT_TRUE(logo.isValid());
    EXPECT_TRUE(logo.hasAlphaChannel());
    const auto bounds = opaqueBounds(logo);
    EXPECT_FALSE(bounds.isEmpty());
    EXPECT_TRUE(logo.getBounds().contains(bounds));
    EXPECT_NE(bounds, logo.getBounds()); // a mask: the artwork does not fill the whole image
}

// ---- look and feel -----------------------------------------------------------------------------

TEST_F(GuiTest, ButtonFaceAndOutlineFollowLitAndPress)
{
    struct Case
    {
        const char* text;
        bool toggled, enabled, highlighted, down;
        juce::Colour face, outline;
    };
    const juce::Colour plainOutline{0xff35495e};
    // Toggled buttons are lit, also when disabled. Untoggled ones are lit when enabled with the
    // text GENERATE or LOAD PRESET, in capitals: Generate stays plain. Where a button is both
    // highlighted and down, the down colour wins.
    const Case cases[]{
        {"SOUND", true, true, false, false, CavePalette::accent, CavePalette::accent},
        {"SOUND", true, true, true, false, CavePalette::accent.brighter(0.1f), CavePalette::accent},
        {"SOUND", true, true, true, true, CavePalette::accent.darker(0.15f), CavePalette::accent},
        {"SOUND", false, true, false, false, juce::Colour(0xff1b2939), plainOutline},
        {"SOUND", false, true, true, false, juce::Colour(0xff293b50), plainOutline},
        {"SOUND", false, true, true, true, juce::Colour(0xff354358), plainOutline},
        {"GENERATE", false, true, false, false, CavePalette::accent, CavePalette::accent},
        {"LOAD PRESET", false, true, true, false, CavePalette::accent.brighter(0.1f), CavePalette::accent},
        {"GENERATE", false, false, false, false, juce::Colour(0xff1b2939), plainOutline},
        {"Generate", false, true, false, false, juce::Colour(0xff1b2939), plainOutline},
        {"GENERATE", true, false, false, false, CavePalette::accent, CavePalette::accent},
    };
    CaveLook look;
    for (const auto& c : cases)
    {
        juce::TextButton button{c.text};
        button.setBounds(0, 0, 90, 28);
        button.setToggleState(c.toggled, juce::dontSendNotification);
        button.setEnabled(c.enabled);
        auto image = canvas(90, 28);
        {
            juce::Graphics g{image};
            // Red is passed as the button's background colour and is in no expected face, so a
            // look that used it would fail.
            look.drawButtonBackground(g, button, juce::Colours::red, c.highlighted, c.down);
        }
        EXPECT_TRUE(near(image.getPixelAt(45, 14), c.face)) << c.text << " toggled " << c.toggled << " down " << c.down;
        EXPECT_TRUE(near(image.getPixelAt(0, 14), c.outline, 8)) << c.text << " toggled " << c.toggled;
        EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0) << "rounded corner";
    }
}

TEST_F(GuiTest, ButtonTextIsDarkWhenLitAndFadedWhenDisabled)
{
    struct Case
    {
        const char* text;
        bool toggled, enabled;
        juce::Colour face, ink;
    };
    const juce::Colour plainFace{0xff1b2939};
    const Case cases[]{
        {"GENERATE", false, true, CavePalette::accent, CavePalette::background},
        {"GENERATE", false, false, plainFace, plainFace.interpolatedWith(CavePalette::text, 0.4f)},
        {"DESIGN", true, true, CavePalette::accent, CavePalette::background},
        {"DESIGN", false, true, plainFace, CavePalette::text},
    };
    CaveLook look;
    for (const auto& c : cases)
    {
        juce::TextButton button{c.text};
        button.setLookAndFeel(&look);
        button.setBounds(0, 0, 120, 30);
        button.setToggleState(c.toggled, juce::dontSendNotification);
        button.setEnabled(c.enabled);
        auto image = canvas(120, 30);
        {
            juce::Graphics g{image};
            // Painting through the component runs both background and text drawing, where the test
            // above calls the background method alone.
            button.paintEntireComponent(g, false);
        }
        EXPECT_TRUE(near(image.getPixelAt(3, 15), c.face)) << c.text << " face";
        // The area spans x 7 to 112 of 120, which keeps the outline out of the search for the
        // text's strongest pixel.
        const auto ink = mostDifferent(image, {7, 2, 106, 26}, c.face);
        EXPECT_TRUE(near(ink, c.ink, 12)) << c.text << " text, enabled " << c.enabled;
        EXPECT_TRUE(near(mostDifferent(image, {2, 4, 4, 22}, c.face), c.face)) << "text inside its margins";
        button.setLookAndFeel(nullptr);
    }
}

TEST_F(GuiTest, ValueBoxesGetTheDarkBoxAndNameLabelsTheDefault)
{
    const juce::Colour box{0xff101925};
    // A red canvas tells a label that draws no background from one that draws the dark box.
    const auto marker = juce::Colours::red;
    struct Case
    {
        const char* name;
        bool insideSlider, expectBox;
    };
    const Case cases[]{{"ParameterValue", false, true}, {"cutoff", true, true}, {"cutoff", false, false}};
    CaveLook look;
    for (const auto& c : cases)
    {
        juce::Slider slider;
        juce::Label label{c.name};
        // The parent slider is what turns the second row's label into a value box; the third row
        // has the same name without it.
        if (c.insideSlider)
            slider.addAndMakeVisible(label);
        label.setBounds(0, 0, 60, 20);
        auto image = canvas(60, 20, marker);
        {
            juce::Graphics g{image};
            look.drawLabel(g, label);
        }
        EXPECT_TRUE(near(image.getPixelAt(30, 10), c.expectBox ? box : marker)) << c.name;
        if (c.insideSlider)
            slider.removeChildComponent(&label);
    }
}

TEST_F(GuiTest, ValueBoxTextShowsOnlyWhileNotEditing)
{
    const juce::Colour box{0xff101925};
    CaveLook look;
    juce::Component parent;
    parent.setSize(80, 24);
    juce::Label label{"ParameterValue", "0.50"};
    label.setEditable(true);
    parent.addAndMakeVisible(label);
    label.setBounds(0, 0, 80, 24);

    const auto render = [&]
    {
        auto image = canvas(80, 24);
        juce::Graphics g{image};
        look.drawLabel(g, label);
        // Copies of a juce::Image share their pixels, so the returned one holds what was drawn
        // through g.
        return image;
    };
    const juce::Rectangle<int> inner{4, 4, 72, 16};
    EXPECT_TRUE(near(mostDifferent(render(), inner, box), CavePalette::text, 12));

    label.showEditor();
    ASSERT_TRUE(label.isBeingEdited());
    // While the editor is open the label's own text must not show behind it, so the search has to
    // come back with the plain box colour.
    EXPECT_TRUE(near(mostDifferent(render(), inner, box), box));
}

TEST_F(GuiTest, SliderTextBoxIsNamedValueBoxInBoldFourteen)
{
    CaveLook look;
    juce::Slider slider{juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow};
    // The look hands over a newly made label, which the caller has to delete.
    std::unique_ptr<juce::Label> label{look.createSliderTextBox(slider)};
    ASSERT_NE(label, nullptr);
    // This is the name by which drawLabel() recognises a value box even outside a slider.
    EXPECT_EQ(label->getName(), "ParameterValue");
    EXPECT_FLOAT_EQ(label->getFont().getHeight(), 14.0f);
    EXPECT_TRUE(label->getFont().isBold());
    EXPECT_EQ(label->findColour(juce::Label::textColourId), CavePalette::text);
    EXPECT_EQ(label->findColour(juce::Label::outlineColourId), juce::Colour(0x00000000));
}

TEST_F(GuiTest, RotaryKnobArcsAndPointer)
{
    // 66 × 66: radius 30 around (33, 33); the default arc passes through twelve o'clock.
    CaveLook look;
    juce::Slider slider{juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox};
    slider.setBounds(0, 0, 66, 66);
    const auto rotary = slider.getRotaryParameters();
    const auto render = [&](float position)
    {
        auto image = canvas(66, 66);
        juce::Graphics g{image};
        look.drawRotarySlider(g, 0, 0, 66, 66, position, rotary.startAngleRadians, rotary.endAngleRadians, slider);
        return image;
    };

    EXPECT_TRUE(near(render(0.0f).getPixelAt(33, 3), juce::Colour(0xff344458), 8)) << "track at the top";
    EXPECT_TRUE(near(render(1.0f).getPixelAt(33, 3), CavePalette::accent, 8)) << "value arc at the top";

    // Pointing straight up at half way: 35 % .. 70 % of the radius above the centre.
    const auto half = render(0.5f);
    // 70 % of the radius is 21 and 35 % is 10.5, so the pointer covers rows 12 to 22.5. Rows 13,
    // 17 and 21 lie on it, 9 and 26 are clear of both ends.
    for (const auto y : {13, 17, 21})
        EXPECT_TRUE(near(half.getPixelAt(32, y), CavePalette::text, 8)) << "pointer at " << y;
    EXPECT_FALSE(near(half.getPixelAt(32, 9), CavePalette::text, 40)) << "pointer stops at 70 %";
    EXPECT_FALSE(near(half.getPixelAt(32, 26), CavePalette::text, 40)) << "pointer starts at 35 %";
}

TEST_F(GuiTest, ComboBoxFrameAndArrow)
{
    CaveLook look;
    juce::ComboBox box;
    box.setBounds(0, 0, 140, 24);
    auto image = canvas(140, 24);
    {
        juce::Graphics g{image};
        // The button area is passed as zeros, so the arrow's place has to come from the width and
        // height.
        look.drawComboBox(g, 140, 24, false, 0, 0, 0, 0, box);
    }
    EXPECT_TRUE(near(image.getPixelAt(20, 12), juce::Colour(0xff101925)));
    EXPECT_TRUE(near(image.getPixelAt(0, 12), juce::Colour(0xff35495e), 8));
    EXPECT_LT(distance(mostDifferent(image, {115, 8, 16, 8}, juce::Colour(0xff101925)), CavePalette::muted), 60)
        << "arrow near the right end";
}

} // namespace quorvel
