#include "editor/ParameterTooltips.h"
#include "editor/QuorvelEditor.h"
#include "library/FactoryLibrary.h"
#include "support/GestureCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace quorvel
{
namespace
{
constexpr EditorPage controlPages[]{EditorPage::Sound, EditorPage::ArpMotion, EditorPage::Design, EditorPage::ModEnv,
                                    EditorPage::Effects};

// A processor and its editor, built headless at the design size.
struct EditorFixture : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    QuorvelProcessor processor;
    std::unique_ptr<QuorvelEditor> editor = std::make_unique<QuorvelEditor>(processor);

    void SetUp() override { editor->setSize(1120, 880); }

    float raw(const char* id) { return processor.parameters.getRawParameterValue(id)->load(); }
    void set(const char* id, float value)
    {
        auto* p = processor.parameters.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }
};

using test::GestureCounter;
} // namespace

TEST_F(EditorFixture, EveryParameterHasItsSlotLabelAndKind)
{
    std::map<int, int> pagesShowing;
    for (const auto page : controlPages)
    {
        editor->showPage(page);
        const auto* layout = pageLayoutFor(page);
        ASSERT_NE(layout, nullptr);
        std::set<int> listed;
        for (int section = 0; section < 6; ++section)
            for (int slot = 0; slot < 6; ++slot)
            {
                const auto row = layout->slots[section][slot];
                if (row < 0)
                    continue;
                listed.insert(row);
                ++pagesShowing[row];
                const auto bx = 364 * (section % 3) + 107 * (slot % 3);
                const auto by = 222 * (section / 3) + 80 * (slot / 3);
                const auto& entry = parameterCatalogue[(size_t) row];
                const auto& label = editor->paramLabels[(size_t) row];
                EXPECT_TRUE(label.isVisible()) << entry.id;
                EXPECT_EQ(label.getBounds(), juce::Rectangle<int>(bx + 36, by + 296, 104, 18)) << entry.id;
                juce::Component* control = entry.isChoice()
                                               ? static_cast<juce::Component*>(editor->paramCombos[(size_t) row].get())
                                               : editor->paramSliders[(size_t) row].get();
                ASSERT_NE(control, nullptr) << entry.id;
                EXPECT_TRUE(control->isVisible()) << entry.id;
                EXPECT_EQ(control->getComponentID(), entry.id);
                EXPECT_EQ(control->getBounds(), entry.isChoice() ? juce::Rectangle<int>(bx + 39, by + 326, 98, 28)
                                                                 : juce::Rectangle<int>(bx + 40, by + 313, 96, 62))
                    << entry.id;
            }
        // Nothing else is shown but the always-visible master and macros.
        for (int i = 0; i < numParameters; ++i)
            if (!listed.count(i) && i != param::gain && (i < param::macroTone || i > param::macroBite))
            {
                EXPECT_FALSE(editor->paramLabels[(size_t) i].isVisible()) << parameterCatalogue[(size_t) i].id;
            }
    }

    for (int i = 0; i < numParameters; ++i)
    {
        const auto alwaysShown = i == param::gain || (i >= param::macroTone && i <= param::macroBite);
        EXPECT_EQ(pagesShowing[i] == 0, alwaysShown) << parameterCatalogue[(size_t) i].id;
    }
    for (const auto row : {param::comb, param::delay, param::space, param::chorus, param::stereoWidth, param::lfoRate})
        EXPECT_EQ(pagesShowing[row], 4) << parameterCatalogue[(size_t) row].id;

    // Label texts and their exceptions, value decimals, the renamed box item.
    EXPECT_EQ(editor->paramLabels[param::cutoff].getText(), "Cutoff Hz");
    EXPECT_EQ(editor->paramLabels[param::delay].getText(), "Echo mix");
    EXPECT_EQ(editor->paramLabels[param::space].getText(), "Room mix");
    EXPECT_EQ(editor->paramLabels[param::gain].getText(), "MASTER OUTPUT");
    EXPECT_EQ(editor->paramCombos[param::filterEnvMode]->getItemText(0), "Decay");
    EXPECT_EQ(editor->paramCombos[param::filterEnvMode]->getItemText(1), "ADSR");
    EXPECT_EQ(editor->paramCombos[param::filterEnvMode]->getText(), "Decay"); // program 0 keeps the legacy mode
    const struct
    {
        int row;
        double value;
        const char* text;
    } texts[]{{param::cutoff, 1234.5, "1235"},
              {param::attack, 0.0125, "0.013"},
              {param::mix, 0.333, "0.33"},
              {param::fxLowCut, 20.4, "20"}};
    for (const auto& t : texts)
        EXPECT_EQ(editor->paramSliders[(size_t) t.row]->getTextFromValue(t.value), t.text);
}

TEST_F(EditorFixture, WindowSizesAndTheSizeBox)
{
    const struct
    {
        int w, h, expectW, expectH;
    } areas[]{{1180, 980, 840, 660}, {1920, 1080, 840, 660}, {1280, 720, 789, 620},
              {700, 600, 636, 500},  {675, 900, 616, 484},   {900, 583, 616, 484}};
    for (const auto& a : areas)
    {
        const juce::Rectangle<int> area(0, 0, a.w, a.h);
        EXPECT_EQ(QuorvelEditor::fittedSize(&area), juce::Point<int>(a.expectW, a.expectH)) << a.w << "x" << a.h;
    }
    EXPECT_EQ(QuorvelEditor::fittedSize(nullptr), juce::Point<int>(840, 660));

    editor->sizeBox.setSelectedId(7, juce::sendNotificationSync); // 150 %
    EXPECT_EQ(editor->getWidth(), 1680);
    EXPECT_EQ(editor->getHeight(), 1320);
    EXPECT_EQ(editor->sizeBox.getText(), "SIZE / 150%");

    editor->setSize(1000, 786);
    EXPECT_EQ(editor->sizeBox.getText(), "SIZE / 89%");
    EXPECT_EQ(editor->sizeBox.getSelectedId(), 0);
    // Children are laid out in design units and scaled as one picture.
    EXPECT_EQ(editor->panicButton.getBounds(), juce::Rectangle<int>(988, 105, 108, 34));
    EXPECT_NEAR(editor->panicButton.getTransform().mat00, 1000.0f / 1120.0f, 1e-6f);
}

TEST_F(EditorFixture, ChosenSizeOutlivesTheWindowButNotTheScreen)
{
    using P = juce::Point<int>;
    const juce::Rectangle<int> wide(0, 0, 1920, 1080), laptop(0, 0, 1280, 720), large(0, 0, 2560, 1600);
    const struct
    {
        P chosen;
        const juce::Rectangle<int>* area;
        P expect;
    } openings[]{{{}, &wide, {840, 660}},
                 {{1120, 880}, &wide, {1120, 880}},
                 {{1400, 1100}, &wide, {840, 660}},
                 {{1400, 1100}, &large, {1400, 1100}},
                 {{1120, 880}, &laptop, {789, 620}},
                 {{1120, 880}, nullptr, {1120, 880}},
                 {{500, 393}, &wide, {840, 660}},
                 {{1680, 1320}, &large, {1680, 1320}}};
    for (const auto& o : openings)
        EXPECT_EQ(QuorvelEditor::openingSize(o.chosen, o.area), o.expect)
            << o.chosen.toString() << " on " << (o.area != nullptr ? o.area->toString() : "no display");

    const auto stateNow = [this]
    {
        juce::MemoryBlock state;
        processor.getStateInformation(state);
        return state;
    };
    const auto before = stateNow();
    EXPECT_EQ(processor.chosenEditorSize, P(1120, 880)); // the fixture sized the window as a host would
    processor.chosenEditorSize = {};
    editor->showPage(EditorPage::Design); // a new layout is not a choice
    EXPECT_EQ(processor.chosenEditorSize, P());

    editor->sizeBox.setSelectedId(4, juce::sendNotificationSync); // 90 %, fits any screen it is tested on
    EXPECT_EQ(processor.chosenEditorSize, P(1008, 792));
    EXPECT_TRUE(stateNow() == before);
    editor.reset();
    editor = std::make_unique<QuorvelEditor>(processor);
    EXPECT_EQ(editor->getWidth(), 1008);
    EXPECT_EQ(editor->getHeight(), 792);

    editor->setSize(1000, 786); // the corner or the host
    EXPECT_EQ(processor.chosenEditorSize, P(1000, 786));

    editor->sizeBox.setSelectedId(1, juce::sendNotificationSync); // fit again next time too
    EXPECT_EQ(processor.chosenEditorSize, P());
    const auto fitted = editor->getBounds().getBottomRight();
    editor = std::make_unique<QuorvelEditor>(processor);
    EXPECT_EQ(editor->getBounds().getBottomRight(), fitted);

    QuorvelProcessor other; // another instance keeps its own
    EXPECT_EQ(other.chosenEditorSize, P());
}

TEST_F(EditorFixture, EveryVisibleControlOnEveryPageHasATooltip)
{
    // What the mouse can rest on: the control and the parts inside it (a
    // knob's value box, a box's label, a list's rows) show their own texts.
    const auto isControl = [](juce::Component& c)
    {
        return dynamic_cast<juce::Button*>(&c) != nullptr || dynamic_cast<juce::Slider*>(&c) != nullptr ||
               dynamic_cast<juce::ComboBox*>(&c) != nullptr || dynamic_cast<juce::TextEditor*>(&c) != nullptr ||
               dynamic_cast<juce::ListBox*>(&c) != nullptr || dynamic_cast<WaveEditor*>(&c) != nullptr ||
               dynamic_cast<juce::MidiKeyboardComponent*>(&c) != nullptr;
    };
    std::function<void(juce::Component&, bool, const juce::String&, int&)> walk;
    walk = [&](juce::Component& c, bool insideControl, const juce::String& where, int& controls)
    {
        if (!c.isVisible())
            return;
        const auto control = isControl(c);
        if (control && !insideControl)
            ++controls;
        auto* client = dynamic_cast<juce::TooltipClient*>(&c);
        if ((control || insideControl) && client != nullptr)
        {
            EXPECT_TRUE(client->getTooltip().trim().isNotEmpty())
                << where << ": " << typeid(c).name() << " '" << c.getName() << "' id '" << c.getComponentID() << "' at "
                << c.getBounds().toString() << " in " << typeid(*c.getParentComponent()).name();
        }
        for (auto* child : c.getChildren())
            walk(*child, control || insideControl, where, controls);
    };
    const std::pair<EditorPage, const char*> pages[]{
        {EditorPage::Sound, "SOUND"},     {EditorPage::ArpMotion, "ARP / MOTION"},
        {EditorPage::Design, "DESIGN"},   {EditorPage::ModEnv, "MOD / ENV"},
        {EditorPage::Effects, "EFFECTS"}, {EditorPage::MelodyLab, "MELODY LAB"},
        {EditorPage::Browser, "BROWSER"}};
    for (const auto& [page, name] : pages)
    {
        editor->showPage(page);
        int controls = 0;
        for (auto* child : editor->getChildren()) // the editor itself is not on the desktop here
            walk(*child, false, name, controls);
        EXPECT_GT(controls, 25) << name; // the walk reached the page's controls
    }

    // The knobs' texts come from one table that covers the whole catalogue.
    std::set<std::string> texts;
    for (const auto& row : parameterCatalogue)
    {
        EXPECT_STRNE(parameterTooltip(row.id), "") << row.id;
        texts.insert(parameterTooltip(row.id));
    }
    EXPECT_EQ(texts.size(), (size_t) numParameters - 11); // only the twelve parallel routes share one
    EXPECT_STREQ(parameterTooltip("noSuchParameter"), "");
}

TEST_F(EditorFixture, PresetBarStepsAndCategories)
{
    const struct
    {
        int category; // box id: 1 all sounds, 3 the presets 10..19
        int from, delta, to;
    } steps[]{{1, 239, +1, 0}, {1, 0, -1, 239}, {1, 57, +1, 58}, {3, 19, +1, 10}, {3, 5, -1, 14}, {3, 12, -1, 11}};
    for (const auto& s : steps)
    {
        processor.setCurrentProgram(s.from);
        editor->categoryBox.setSelectedId(s.category, juce::dontSendNotification);
        editor->stepPreset(s.delta);
        EXPECT_EQ(processor.getCurrentProgram(), s.to) << s.category << " " << s.from << " " << s.delta;
    }

    // The category that holds the current program keeps it; another loads its first.
    processor.setCurrentProgram(45);
    editor->categoryBox.setSelectedId(6, juce::sendNotificationSync); // "Sequence", 40..49
    EXPECT_EQ(processor.getCurrentProgram(), 45);
    EXPECT_EQ(editor->presetBox.getNumItems(), 10);
    EXPECT_EQ(editor->presetBox.getText(), "046  /  " + FactoryLibrary::presets()[45].name);
    editor->categoryBox.setSelectedId(14, juce::sendNotificationSync); // "303 Acid"
    EXPECT_EQ(processor.getCurrentProgram(), 120);
    editor->categoryBox.setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(editor->presetBox.getNumItems(), 240);

    // A change made elsewhere shows within one tick; the category follows unless on all sounds.
    editor->categoryBox.setSelectedId(14, juce::sendNotificationSync);
    processor.setCurrentProgram(200);
    editor->timerCallback();
    EXPECT_EQ(editor->categoryBox.getSelectedId(), 22);
    EXPECT_EQ(editor->presetBox.getSelectedId(), 201);
    editor->categoryBox.setSelectedId(1, juce::sendNotificationSync);
    processor.setCurrentProgram(3);
    editor->timerCallback();
    EXPECT_EQ(editor->categoryBox.getSelectedId(), 1);
    EXPECT_EQ(editor->presetBox.getSelectedId(), 4);
}

TEST_F(EditorFixture, TimerEnablesControlsAndPanicStopsTheMelody)
{
    set("filterEnvMode", 0.0f);
    editor->timerCallback();
    EXPECT_FALSE(editor->paramSliders[param::filterAttack]->isEnabled());
    EXPECT_FALSE(editor->paramLabels[param::filterRelease].isEnabled());
    set("filterEnvMode", 1.0f);
    editor->timerCallback();
    EXPECT_TRUE(editor->paramSliders[param::filterSustain]->isEnabled());

    processor.melodySwitch().setOn(true);
    editor->timerCallback();
    EXPECT_TRUE(editor->melodyToggle.getToggleState());
    for (const auto row : {param::arpPattern, param::sequenceMode, param::arpLatch})
        EXPECT_FALSE(editor->paramCombos[(size_t) row]->isEnabled());
    EXPECT_TRUE(editor->paramCombos[param::arp]->isEnabled());

    processor.takeEngineReset();
    editor->panicButton.onClick();
    EXPECT_FALSE(processor.melodySwitch().isOn());
    EXPECT_TRUE(processor.engineResetPending());
    editor->timerCallback();
    EXPECT_FALSE(editor->melodyToggle.getToggleState());
    EXPECT_TRUE(editor->paramCombos[param::arpPattern]->isEnabled());

    // The toggle itself switches playback and clears the playhead when off.
    editor->melodyToggle.setToggleState(true, juce::sendNotificationSync);
    EXPECT_TRUE(processor.melodySwitch().isOn());
    processor.melodySwitch().showStep(7);
    editor->melodyToggle.setToggleState(false, juce::sendNotificationSync);
    EXPECT_FALSE(processor.melodySwitch().isOn());
    EXPECT_EQ(processor.melodySwitch().playingStep(), -1);
}

TEST_F(EditorFixture, WaveEditorScansInOneGestureAndTheFamilyMenuSetsTheBank)
{
    GestureCounter gestures;
    processor.addListener(&gestures);
    auto& wave = *editor->waveEditor;
    const struct
    {
        float bank;
        const char* scanned;
    } banks[]{{0.0f, "morph"}, {1.0f, "wavePosition"}};
    for (const auto& b : banks)
    {
        set("waveBank", b.bank);
        gestures.begun.clear();
        gestures.ended.clear();
        wave.onDragStart();
        wave.onScan(0.25f);
        wave.onScan(-0.5f); // past the left edge
        EXPECT_EQ(raw(b.scanned), 0.0f) << b.scanned;
        wave.onScan(1.7f);
        EXPECT_EQ(raw(b.scanned), 1.0f) << b.scanned;
        wave.onScan(0.4f);
        wave.onDragEnd();
        EXPECT_NEAR(raw(b.scanned), 0.4f, 1e-6f) << b.scanned;
        const auto index = parameterIndex(b.scanned);
        EXPECT_EQ(gestures.begun[index], 1) << b.scanned;
        EXPECT_EQ(gestures.ended[index], 1) << b.scanned;
        EXPECT_EQ(editor->gestureParameter, nullptr);
    }

    // A drag keeps its parameter even if the bank changes under it.
    set("waveBank", 0.0f);
    wave.onDragStart();
    set("waveBank", 1.0f);
    wave.onScan(0.9f);
    wave.onDragEnd();
    EXPECT_NEAR(raw("morph"), 0.9f, 1e-6f);

    set("waveSet", 3.0f);
    editor->applyFamilyChoice(0);
    EXPECT_EQ(raw("waveBank"), 1.0f);
    editor->applyFamilyChoice(1);
    EXPECT_EQ(raw("waveBank"), 0.0f);
    EXPECT_EQ(raw("waveSet"), 3.0f);
    editor->applyFamilyChoice(4);
    EXPECT_EQ(raw("waveBank"), 1.0f);
    EXPECT_EQ(raw("waveSet"), 2.0f);

    // Closing the window during a drag ends the gesture.
    gestures.ended.clear();
    wave.onDragStart();
    editor.reset();
    EXPECT_EQ(gestures.ended[param::wavePosition], 1);
    processor.removeListener(&gestures);
}

TEST_F(EditorFixture, PanelPagesKeepTheFixedControls)
{
    for (const auto page : {EditorPage::MelodyLab, EditorPage::Browser})
    {
        editor->showPage(page);
        EXPECT_TRUE(editor->tabFor(page)->getToggleState());
        EXPECT_FALSE(editor->soundTab.getToggleState());
        EXPECT_FALSE(editor->waveEditor->isVisible());
        EXPECT_FALSE(editor->melodyToggle.isVisible());
        EXPECT_TRUE(editor->paramSliders[param::gain]->isVisible());
        EXPECT_TRUE(editor->paramSliders[param::macroBite]->isVisible());
        EXPECT_TRUE(editor->keyboard.isVisible());
        EXPECT_EQ(editor->melodyPanel->isVisible(), page == EditorPage::MelodyLab);
        EXPECT_EQ(editor->presetBrowser->isVisible(), page == EditorPage::Browser);
        EXPECT_FALSE(editor->paramSliders[param::cutoff]->isVisible());
    }
    editor->showPage(EditorPage::Sound);
    EXPECT_TRUE(editor->melodyToggle.isVisible());
    EXPECT_TRUE(editor->waveEditor->isVisible());
}

namespace
{
// A part of a page that shows that page's own content, in design units.
struct Region
{
    const char* name;
    juce::Rectangle<int> area;
};

struct PagePicture
{
    EditorPage page;
    const char* name;
    std::vector<Region> regions;
};

const juce::Rectangle<int> tabRow{220, 76, 872, 24}; // the lit tab names the page
juce::Rectangle<int> preview(int panel) { return {20 + 364 * panel, 149, 352, 100}; }
juce::Rectangle<int> section(int i) { return {20 + 364 * (i % 3), 256 + 222 * (i / 3), 352, 216}; }
// The frames' top edges and the sections' titles along one row of three.
juce::Rectangle<int> titles(int row) { return {20, 256 + 222 * row, 1080, 40}; }

// The preview that follows the page, the frames and titles of all six
// sections, and the controls of the first section and the last, where the
// routing guide is drawn on one page.
std::vector<Region> controlPageRegions()
{
    return {{"tabs", tabRow},
            {"envelope-preview", preview(2)},
            {"upper-titles", titles(0)},
            {"lower-titles", titles(1)},
            {"section1", section(0)},
            {"section6", section(5)}};
}

const std::vector<PagePicture>& pagePictures()
{
    static const std::vector<PagePicture> pages{{EditorPage::Sound, "sound", controlPageRegions()},
                                                {EditorPage::ArpMotion, "arp-motion", controlPageRegions()},
                                                {EditorPage::Design, "design", controlPageRegions()},
                                                {EditorPage::ModEnv, "mod-env", controlPageRegions()},
                                                {EditorPage::Effects, "effects", controlPageRegions()},
                                                {EditorPage::MelodyLab,
                                                 "melody-lab",
                                                 {{"tabs", tabRow},
                                                  {"settings", {24, 153, 1072, 192}},
                                                  {"grid", {48, 356, 1040, 240}},
                                                  {"step", {40, 596, 1056, 40}},
                                                  {"help", {24, 636, 1072, 48}}}},
                                                {EditorPage::Browser,
                                                 "browser",
                                                 {{"tabs", tabRow},
                                                  {"search", {24, 153, 1072, 96}},
                                                  {"list", {40, 248, 1040, 320}},
                                                  {"details", {24, 568, 1072, 120}}}}};
    return pages;
}

// One thumbnail pixel is the mean colour of this many design units square:
// coarse enough that glyph hinting and resampling at other sizes wash out,
// fine enough that a knob, a label or a curve still moves a cell.
constexpr int cell = 8;

juce::Image thumbnail(const juce::Image& shot, juce::Rectangle<int> area, float scale)
{
    juce::Image out(juce::Image::RGB, area.getWidth() / cell, area.getHeight() / cell, true);
    const juce::Image::BitmapData pixels(shot, juce::Image::BitmapData::readOnly);
    const auto edge = [scale](int design) { return juce::roundToInt((float) design * scale); };
    for (int cy = 0; cy < out.getHeight(); ++cy)
        for (int cx = 0; cx < out.getWidth(); ++cx)
        {
            const auto x0 = edge(area.getX() + cx * cell), x1 = edge(area.getX() + (cx + 1) * cell);
            const auto y0 = edge(area.getY() + cy * cell), y1 = edge(area.getY() + (cy + 1) * cell);
            double sum[3]{};
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                {
                    const auto c = pixels.getPixelColour(x, y);
                    sum[0] += c.getRed();
                    sum[1] += c.getGreen();
                    sum[2] += c.getBlue();
                }
            const auto n = (double) std::max(1, (x1 - x0) * (y1 - y0));
            out.setPixelAt(cx, cy,
                           juce::Colour((juce::uint8) juce::roundToInt(sum[0] / n),
                                        (juce::uint8) juce::roundToInt(sum[1] / n),
                                        (juce::uint8) juce::roundToInt(sum[2] / n)));
        }
    return out;
}

// How far a thumbnail is from its reference. A fault is mostly local (a
// label gone, one frame moved), so the region is split into tiles and judged
// by its worst: the difference there as a share of the reference's detail
// there (its distance from the region's mean colour), and of no less than the
// region's average detail, so that a plain tile with a little noise stays
// alike. A blank region scores about 1.
double unlikeness(const juce::Image& shot, const juce::Image& reference)
{
    constexpr int tileWidth = 16, tileHeight = 8; // in cells
    const auto w = reference.getWidth(), h = reference.getHeight();
    const auto tilesX = std::max(1, w / tileWidth), tilesY = std::max(1, h / tileHeight);
    const auto channels = [](juce::Colour c) {
        return std::array<double, 3>{(double) c.getRed(), (double) c.getGreen(), (double) c.getBlue()};
    };
    std::array<double, 3> mean{};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto r = channels(reference.getPixelAt(x, y));
            for (int k = 0; k < 3; ++k)
                mean[(size_t) k] += r[(size_t) k] / (w * h);
        }
    std::vector<double> difference((size_t) (tilesX * tilesY)), detail(difference.size()), cells(difference.size());
    double totalDetail = 0.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto t =
                (size_t) (std::min(x / tileWidth, tilesX - 1) + tilesX * std::min(y / tileHeight, tilesY - 1));
            const auto r = channels(reference.getPixelAt(x, y));
            const auto s = channels(shot.getPixelAt(x, y));
            for (size_t k = 0; k < 3; ++k)
            {
                difference[t] += std::abs(s[k] - r[k]);
                detail[t] += std::abs(r[k] - mean[k]);
            }
            totalDetail += std::abs(r[0] - mean[0]) + std::abs(r[1] - mean[1]) + std::abs(r[2] - mean[2]);
            cells[t] += 1.0;
        }
    double worst = 0.0;
    for (size_t t = 0; t < difference.size(); ++t)
        worst = std::max(worst, difference[t] / std::max({detail[t], totalDetail / (w * h) * cells[t], 1.0}));
    return worst;
}
} // namespace

// Each page is drawn at the smallest, the design and the largest size and
// held to reference thumbnails of its own regions, taken at the design size.
// A change meant to alter the look writes them anew with
//   QUORVEL_WRITE_EDITOR_REFERENCES=1 build/tests/editor/quorvel_editor_tests --gtest_filter='*PagesRender*'
// into tests/editor/reference/; look at them and commit them with the change.
// The full pictures are written to editor-pictures/ beside the test binary.
TEST_F(EditorFixture, PagesRenderToPictures)
{
    const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile("editor-pictures");
    dir.createDirectory();
    const juce::File referenceDir(QUORVEL_EDITOR_REFERENCE_DIR);
    const auto writing = juce::SystemStats::getEnvironmentVariable("QUORVEL_WRITE_EDITOR_REFERENCES", {}) == "1";
    if (writing)
    {
        ASSERT_TRUE(referenceDir.createDirectory()) << referenceDir.getFullPathName();
    }
    // The design size first, so that written references are there for the
    // others. The design size matches its references exactly on the machine
    // that wrote them; the others draw text and thin curves a little
    // differently, up to 0.14 at 150 % and 0.30 at 55 %. One section frame
    // with its title moved by 10 units scores 0.37 or more, a blank region
    // about 1; the margin at the design size is for another machine's hinting.
    const struct
    {
        int percent;
        double tolerance;
    } sizes[]{{100, 0.2}, {55, 0.45}, {150, 0.25}};
    for (const auto [percent, tolerance] : sizes)
    {
        const auto scale = (float) percent / 100.0f;
        editor->setSize(juce::roundToInt(1120 * scale), juce::roundToInt(880 * scale));
        for (const auto& [page, name, regions] : pagePictures())
        {
            editor->showPage(page);
            const auto image = editor->createComponentSnapshot(editor->getLocalBounds());
            ASSERT_TRUE(image.isValid());
            // The header's accent bar is where it belongs; at 55 % it is
            // under two pixels wide, so no pixel is all accent there.
            const auto bar = image.getPixelAt(juce::roundToInt(25.5f * scale), juce::roundToInt(40 * scale));
            const auto off = std::max({std::abs(bar.getRed() - CavePalette::accent.getRed()),
                                       std::abs(bar.getGreen() - CavePalette::accent.getGreen()),
                                       std::abs(bar.getBlue() - CavePalette::accent.getBlue())});
            EXPECT_LE(off, percent < 100 ? 48 : 0) << name << " at " << percent << " %";
            juce::FileOutputStream out(
                dir.getChildFile(juce::String("editor-") + name + "-" + juce::String(percent) + ".png"));
            out.setPosition(0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream(image, out);

            for (const auto& region : regions)
            {
                const auto file = referenceDir.getChildFile(juce::String(name) + "-" + region.name + ".png");
                const auto shot = thumbnail(image, region.area, scale);
                if (writing && percent == 100)
                {
                    file.deleteFile();
                    juce::FileOutputStream ref(file);
                    ASSERT_TRUE(ref.openedOk() && juce::PNGImageFormat().writeImageToStream(shot, ref))
                        << file.getFullPathName();
                    continue;
                }
                const auto reference = juce::ImageFileFormat::loadFrom(file);
                ASSERT_TRUE(reference.isValid()) << file.getFullPathName() << " is missing or unreadable";
                ASSERT_EQ(reference.getBounds(), shot.getBounds())
                    << file.getFullPathName() << " is for another region";
                const auto score = unlikeness(shot, reference);
                EXPECT_LE(score, tolerance) << name << " / " << region.name << " at " << percent << " % is unlike "
                                            << file.getFileName() << " (see " << dir.getFullPathName() << ")";
            }
        }
    }
}

} // namespace quorvel

namespace quorvel
{
// A patch result on the status line stays while nothing else happens, and
// gives way to the next sound or page the user moves to.
TEST_F(EditorFixture, StatusLineGivesWayToTheNextAction)
{
    const struct
    {
        const char* what;
        std::function<void(QuorvelEditor&, QuorvelProcessor&)> act;
        bool clears;
    } cases[]{
        {"a timer tick", [](QuorvelEditor& e, QuorvelProcessor&) { e.timerCallback(); }, false},
        {"the page already shown", [](QuorvelEditor& e, QuorvelProcessor&) { e.showPage(EditorPage::Sound); }, false},
        {"the next preset", [](QuorvelEditor& e, QuorvelProcessor&) { e.nextButton.onClick(); }, true},
        {"the previous preset", [](QuorvelEditor& e, QuorvelProcessor&) { e.stepPreset(-1); }, true},
        {"a preset from the list",
         [](QuorvelEditor& e, QuorvelProcessor&) { e.presetBox.setSelectedId(42, juce::sendNotificationSync); }, true},
        {"a category",
         [](QuorvelEditor& e, QuorvelProcessor&) { e.categoryBox.setSelectedId(7, juce::sendNotificationSync); }, true},
        {"a program from the host",
         [](QuorvelEditor& e, QuorvelProcessor& p)
         {
             p.setCurrentProgram(77);
             e.timerCallback();
         },
         true},
        {"another page", [](QuorvelEditor& e, QuorvelProcessor&) { e.showPage(EditorPage::Effects); }, true},
        {"the browser page", [](QuorvelEditor& e, QuorvelProcessor&) { e.showPage(EditorPage::Browser); }, true},
        {"PANIC", [](QuorvelEditor& e, QuorvelProcessor&) { e.panicButton.onClick(); }, true},
    };
    for (const auto& c : cases)
    {
        editor->showPage(EditorPage::Sound);
        editor->timerCallback();
        editor->patchChooserFinished(juce::File::getSpecialLocation(juce::File::tempDirectory)
                                         .getChildFile("no such folder")
                                         .getChildFile("missing.qvpatch"),
                                     false);
        const auto said = editor->statusLabel.getText();
        ASSERT_TRUE(said.startsWith("Patch failed: missing.qvpatch")) << said;
        c.act(*editor, processor);
        EXPECT_EQ(editor->statusLabel.getText(), c.clears ? juce::String() : said) << c.what;
    }

    // A patch that loads keeps its own result through the ticks after it.
    const auto patch = juce::File::createTempFile(".qvpatch");
    processor.setCurrentProgram(150);
    ASSERT_TRUE(processor.savePatchFile(patch));
    processor.setCurrentProgram(3);
    editor->timerCallback();
    editor->patchChooserFinished(patch, false);
    for (int tick = 0; tick < 3; ++tick)
        editor->timerCallback();
    EXPECT_EQ(editor->statusLabel.getText(), "Loaded: " + patch.getFileName());
    patch.deleteFile();
}
} // namespace quorvel

namespace quorvel
{
// JUCE's parameter tree flushes itself on a timer that wakes an idle host; it
// is ours to stop while no editor shows, even when a host builds the next
// editor before it deletes the last.
TEST(ParameterTreeTimer, RunsOnlyWhileAnEditorIsOpen)
{
    juce::ScopedJuceInitialiser_GUI juce;
    QuorvelProcessor processor;
    EXPECT_FALSE(processor.parameterTreeTimerRunning()) << "no editor yet";

    auto first = std::make_unique<QuorvelEditor>(processor);
    EXPECT_TRUE(processor.parameterTreeTimerRunning()) << "one editor";
    auto second = std::make_unique<QuorvelEditor>(processor);
    first.reset();
    EXPECT_TRUE(processor.parameterTreeTimerRunning()) << "the second still open";
    second.reset();
    EXPECT_FALSE(processor.parameterTreeTimerRunning()) << "all closed";

    // The state still carries a value set with no editor open.
    auto* p = processor.parameters.getParameter(parameterCatalogue[0].id);
    p->setValueNotifyingHost(p->getValue() > 0.5f ? 0.0f : 1.0f);
    const auto expected = processor.parameters.getRawParameterValue(parameterCatalogue[0].id)->load();
    const auto tree = processor.parameters.copyState();
    EXPECT_FLOAT_EQ((float) tree.getChildWithProperty("id", parameterCatalogue[0].id).getProperty("value"), expected);
}
} // namespace quorvel
