#include "editor/QuorvelEditor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel
{
namespace
{
// Stands in for the window's peer: collects the areas the editor and its
// children ask to have repainted, in editor coordinates.
struct DirtyAreas : juce::CachedComponentImage
{
    explicit DirtyAreas(juce::Component& c) : owner(c) {}
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        areas.add(owner.getLocalBounds());
        return false;
    }
    bool invalidate(const juce::Rectangle<int>& area) override
    {
        areas.add(area);
        return false;
    }
    void releaseResources() override {}

    juce::Component& owner;
    juce::RectangleList<int> areas;
};

// An editor on a "screen" that, like a window, only ever repaints the areas asked for.
struct Screen
{
    juce::ScopedJuceInitialiser_GUI juce;
    QuorvelProcessor processor;
    QuorvelEditor editor{processor};
    DirtyAreas* dirty = nullptr;
    juce::Image shown;

    Screen(EditorPage page, int width)
    {
        editor.setSize(width, width * QuorvelEditor::designHeight / QuorvelEditor::designWidth);
        editor.setVisible(true); // hidden components drop their repaints
        editor.showPage(page);
        dirty = new DirtyAreas(editor);
        editor.setCachedComponentImage(dirty); // owned by the editor
        shown = paint();
    }

    juce::Image paint()
    {
        juce::Image image(juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
        juce::Graphics g(image);
        editor.paintEntireComponent(g, false);
        return image;
    }

    // One tick of both timers as the app runs them (or none, for what must
    // show at once); returns the areas asked for since the last one.
    juce::RectangleList<int> tick(bool timers = true)
    {
        if (timers)
        {
            editor.timerCallback();
            editor.melodyPanel->timerCallback();
        }
        auto areas = dirty->areas;
        dirty->areas.clear();
        return areas;
    }

    // The screen takes the new picture's pixels in those areas only. Copied
    // rather than painted under a clip: JUCE's renderer draws a shape cut by
    // a clip's right edge one level lighter in that last column, which would
    // hide what this is about.
    void show(const juce::RectangleList<int>& areas, const juce::Image& picture)
    {
        const juce::Image::BitmapData from(picture, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData to(shown, juce::Image::BitmapData::writeOnly);
        for (const auto& r : areas)
            for (int y = r.getY(); y < r.getBottom(); ++y)
                std::memcpy(to.getPixelPointer(r.getX(), y), from.getPixelPointer(r.getX(), y),
                            (size_t) (r.getWidth() * from.pixelStride));
    }

    void set(const char* id, float value)
    {
        auto* p = processor.parameters.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }
};

std::optional<juce::Point<int>> firstDifference(const juce::Image& a, const juce::Image& b)
{
    const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly), db(b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (da.getPixelColour(x, y) != db.getPixelColour(x, y))
                return juce::Point<int>{x, y};
    return std::nullopt;
}

struct Change
{
    const char* what;
    std::function<void(Screen&)> apply;
    int ticks = 1;
    bool local = false; // only a small part of the surface may be repainted
};

const Change changes[]{
    {"nothing", [](Screen&) {}, 2, true},
    {"cutoff", [](Screen& s) { s.set("cutoff", 2400.0f); }},
    {"master output", [](Screen& s) { s.set("gain", 0.4f); }},
    {"tone macro", [](Screen& s) { s.set("macroTone", 0.6f); }},
    {"filter envelope to ADSR", [](Screen& s) { s.set("filterEnvMode", 1.0f); }},
    {"filter decay", [](Screen& s) { s.set("filterDecay", 0.9f); }},
    {"filter sustain", [](Screen& s) { s.set("filterSustain", 0.6f); }},
    {"amp attack", [](Screen& s) { s.set("attack", 0.3f); }},
    {"amp release", [](Screen& s) { s.set("release", 1.2f); }},
    {"classic morph", [](Screen& s) { s.set("morph", 0.7f); }},
    {"LFO shape", [](Screen& s) { s.set("lfoShape", 2.0f); }},
    {"spectral bank", [](Screen& s) { s.set("waveBank", 1.0f); }},
    {"spectral family", [](Screen& s) { s.set("waveSet", 3.0f); }},
    {"wave position", [](Screen& s) { s.set("wavePosition", 0.85f); }},
    {"wave drag", [](Screen& s) { s.editor.waveEditor->onScan(0.3f); }, 0},
    {"family menu", [](Screen& s) { s.editor.applyFamilyChoice(2); }, 0},
    {"meter up", [](Screen& s) { s.processor.publishOutputPeak(0.8f); }, 1, true},
    {"meter falls", [](Screen& s) { s.processor.publishOutputPeak(0.0f); }, 3, true},
    {"meter past full scale", [](Screen& s) { s.processor.publishOutputPeak(1.7f); }, 2, true},
    {"melody on", [](Screen& s) { s.processor.melodySwitch().setOn(true); }},
    {"playhead", [](Screen& s) { s.processor.melodySwitch().showStep(3); }, 1, true},
    {"playhead steps", [](Screen& s) { s.processor.melodySwitch().showStep(4); }, 1, true},
    {"playhead jumps", [](Screen& s) { s.processor.melodySwitch().showStep(13); }, 1, true},
    {"melody off",
     [](Screen& s)
     {
         s.processor.melodySwitch().setOn(false);
         s.processor.melodySwitch().showStep(-1);
     }},
    {"program change", [](Screen& s) { s.processor.setCurrentProgram(57); }},
    {"program change to the envelope's defaults", [](Screen& s) { s.processor.setCurrentProgram(0); }},
    {"filter envelope back to decay", [](Screen& s) { s.set("filterEnvMode", 0.0f); }},
};
} // namespace

// After each change and timer tick, the picture built from only the areas the
// editor asked to repaint is the picture a full repaint draws.
TEST(EditorRepaint, OnlyTheChangedAreasRepaintToTheFullPicture)
{
    const std::pair<EditorPage, const char*> pages[]{
        {EditorPage::Sound, "sound"},    {EditorPage::ArpMotion, "arp-motion"}, {EditorPage::Design, "design"},
        {EditorPage::ModEnv, "mod-env"}, {EditorPage::Effects, "effects"},      {EditorPage::MelodyLab, "melody-lab"},
        {EditorPage::Browser, "browser"}};
    for (const auto width : {1120, 840})
        for (const auto& [page, name] : pages)
        {
            Screen screen(page, width);
            screen.tick();
            screen.shown = screen.paint();
            for (const auto& change : changes)
            {
                change.apply(screen);
                for (int t = 0; t < std::max(change.ticks, 1); ++t)
                {
                    const auto areas = screen.tick(change.ticks > 0);
                    const auto where = juce::String(name) + " at " + juce::String(width) + ", " + change.what +
                                       ", tick " + juce::String(t + 1);
                    if (change.local)
                    {
                        juce::int64 pixels = 0;
                        for (const auto& r : areas)
                            pixels += (juce::int64) r.getWidth() * r.getHeight();
                        EXPECT_LT(pixels, screen.editor.getWidth() * screen.editor.getHeight() / 50) << where;
                    }
                    if (change.ticks == 0 && isControlPage(page))
                    {
                        EXPECT_FALSE(areas.isEmpty()) << where << ": shows only at the next tick";
                    }
                    const auto full = screen.paint();
                    screen.show(areas, full);
                    if (const auto at = firstDifference(screen.shown, full))
                    {
                        ADD_FAILURE() << where << ": stale pixel at " << at->x << ", " << at->y;
                        screen.shown = full; // judge the next change on its own
                    }
                }
            }

            // And the screen shows what a window opened now would.
            QuorvelEditor fresh(screen.processor);
            fresh.setSize(screen.editor.getWidth(), screen.editor.getHeight());
            fresh.showPage(page);
            fresh.melodyPanel->timerCallback();
            juce::Image opened(juce::Image::ARGB, fresh.getWidth(), fresh.getHeight(), true);
            {
                juce::Graphics g(opened);
                fresh.paintEntireComponent(g, false);
            }
            if (const auto at = firstDifference(screen.shown, opened))
                ADD_FAILURE() << name << " at " << width << ": differs from a new window at " << at->x << ", " << at->y;
        }
}

// A tick with nothing new on any page asks for no repaint at all.
TEST(EditorRepaint, AnIdleTickRepaintsNothing)
{
    for (const auto page : {EditorPage::Sound, EditorPage::MelodyLab, EditorPage::Browser})
    {
        Screen screen(page, 1120);
        screen.tick();
        for (int t = 0; t < 3; ++t)
            EXPECT_TRUE(screen.tick().isEmpty()) << (int) page << " tick " << t;
    }
}

} // namespace quorvel
