/*
 * Shows the tips of six editor controls at three window sizes and measures where and how each one
 * is drawn. For every pairing it resizes the editor, opens the control's page, asks the control
 * for its tip text and hands that to the tooltip window. The resulting box is checked by redrawing
 * the text with free room around it, by comparing heights between sizes and by its distance from
 * the control. The 100 % pass has to run first, because the other sizes are divided by its height.
 */
#include "editor/QuorvelEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace quorvel
{
namespace
{
struct TooltipFixture : ::testing::Test
{
    // Declared first, so JUCE is running before the processor and editor are built and until both
    // are gone. The editor comes last because it refers to the processor.
    juce::ScopedJuceInitialiser_GUI juce;
    QuorvelProcessor processor;
    QuorvelEditor editor{processor};

    void SetUp() override { editor.setVisible(true); }
};

// A control whose tooltip the test shows, and the page it is on.
struct Target
{
    const char* what;
    EditorPage page;
    std::function<juce::Component&(QuorvelEditor&)> control;
};

// The controls are looked up through functions because the editor they belong to exists only while
// a test runs.
const Target targets[]{
    {"sequencer box", EditorPage::ArpMotion,
     [](QuorvelEditor& e) -> juce::Component& { return *e.paramCombos[param::sequenceMode]; }},
    {"parallel route knob", EditorPage::ModEnv,
     [](QuorvelEditor& e) -> juce::Component& { return *e.paramSliders[param::lfo2FM]; }},
    {"filter type box", EditorPage::Sound,
     [](QuorvelEditor& e) -> juce::Component& { return *e.paramCombos[param::filterSelect]; }},
    {"size box", EditorPage::Sound, [](QuorvelEditor& e) -> juce::Component& { return e.sizeBox; }},
    {"load patch button", EditorPage::Sound, [](QuorvelEditor& e) -> juce::Component& { return e.loadPatchButton; }},
    {"keyboard", EditorPage::Sound, [](QuorvelEditor& e) -> juce::Component& { return e.keyboard; }},
};

// Bright pixels (the tip's text) lying outside a box of the image.
int brightPixelsOutside(const juce::Image& image, juce::Rectangle<int> box)
{
    int count = 0;
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (!box.contains(x, y) && data.getPixelColour(x, y).getPerceivedBrightness() > 0.35f &&
                data.getPixelColour(x, y).getAlpha() > 40)
                ++count;
    return count;
}

// The rows of the image that hold bright pixels, top to bottom.
juce::Range<int> brightRows(const juce::Image& image)
{
    juce::Range<int> rows;
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (data.getPixelColour(x, y).getPerceivedBrightness() > 0.35f && data.getPixelColour(x, y).getAlpha() > 40)
            {
                // The union with a default empty range would stretch the rows up to 0, so the
                // first bright row starts the range itself. Rows 43 and 50 give 43 to 51, the end
                // being one past the last bright row.
                rows = rows.isEmpty() ? juce::Range<int>(y, y + 1) : rows.getUnionWith(juce::Range<int>(y, y + 1));
                break;
            }
    return rows;
}
} // namespace

// At the smallest, the design and the largest window size, a control's tip
// holds its whole text, grows with the window and sits just beside the control.
TEST_F(TooltipFixture, TipsFitTheirTextScaleWithTheWindowAndSitBesideTheirControl)
{
    for (const auto& target : targets)
    {
        // Set in the 100 % pass. A tip 40 pixels high there may be 16 to 28 high at 55 %, and 54
        // to 66 at 150 %.
        int heightAtFull = 0;
        for (const auto percent : {100, 55, 150})
        {
            const auto where = juce::String(target.what) + " at " + juce::String(percent) + " %";
            // Multiplied before dividing, since 55 / 100 alone would be 0 in whole numbers.
            editor.setSize(QuorvelEditor::designWidth * percent / 100, QuorvelEditor::designHeight * percent / 100);
            editor.showPage(target.page);
            auto& control = target.control(editor);
            ASSERT_TRUE(control.isVisible()) << where;
            auto* client = dynamic_cast<juce::TooltipClient*>(&control);
            ASSERT_NE(client, nullptr) << where;
            const auto tip = client->getTooltip();
            ASSERT_TRUE(tip.isNotEmpty()) << where;

            const auto controlArea = editor.getLocalArea(&control, control.getLocalBounds());
            // displayTip takes a screen position, while the control's area and the box read back
            // next are compared in the editor's own coordinates.
            editor.tooltipWindow.displayTip(editor.localPointToGlobal(controlArea.getCentre()), tip);
            const auto box = editor.tooltipWindow.getBounds();
            ASSERT_TRUE(editor.tooltipWindow.isVisible()) << where;

            // Drawn unclipped with room around it: any text outside the box would be cut on screen.
            const int room = 40;
            juce::Image image(juce::Image::ARGB, box.getWidth() + 2 * room, box.getHeight() + 2 * room, true);
            {
                // The inner block ends the Graphics object before the pixels are read, so all
                // drawing has reached the image.
                juce::Graphics g(image);
                g.setOrigin(room, room);
                editor.tooltipWindow.getLookAndFeel().drawTooltip(g, tip, box.getWidth(), box.getHeight());
            }
            const auto inside = juce::Rectangle<int>(room, room, box.getWidth(), box.getHeight());
            EXPECT_EQ(brightPixelsOutside(image, inside), 0) << where << ": text drawn outside its " << box.toString();
            const auto rows = brightRows(image);
            ASSERT_FALSE(rows.isEmpty()) << where << ": no text drawn";
            EXPECT_GE(rows.getStart(), room + 1) << where << ": the first line touches the top";
            // For a box 30 high the inside ends at 70, so the last bright row may be 68 at most,
            // leaving row 69 free.
            EXPECT_LE(rows.getEnd(), inside.getBottom() - 1) << where << ": the last line touches the bottom";

            // Scaled as the window is.
            if (percent == 100)
                heightAtFull = box.getHeight();
            else
                EXPECT_NEAR((double) box.getHeight() / heightAtFull, percent / 100.0, 0.15) << where;

            // Inside the window, clear of the control, and a few pixels from it.
            EXPECT_TRUE(editor.getLocalBounds().contains(box)) << where << ": " << box.toString();
            EXPECT_FALSE(box.intersects(controlArea)) << where << ": covers its control";
            const auto gapBelow = box.getY() - controlArea.getBottom();
            const auto gapAbove = controlArea.getY() - box.getBottom();
            // A tip above its control has a negative gapBelow, so the other gap counts. If the two
            // overlap vertically both are negative and the next check fails.
            const auto gap = gapBelow >= 0 ? gapBelow : gapAbove;
            EXPECT_GE(gap, 0) << where;
            // The allowed gap is 10 pixels at full size, 6 at 55 % (5.5 rounded up) and 15 at 150
            // %.
            EXPECT_LE(gap, (int) std::ceil(10 * percent / 100.0))
                << where << ": " << box.toString() << " vs " << controlArea.toString();
            EXPECT_TRUE(box.getHorizontalRange().intersects(controlArea.getHorizontalRange())) << where;
            editor.tooltipWindow.hideTip();
        }
    }
}

} // namespace quorvel
