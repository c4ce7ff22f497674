#include "editor/MelodyPanel.h"
#include "editor/QuorvelEditor.h"
#include "editor/SaveFolder.h"
#include "support/ScratchDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace quorvel
{
namespace
{
juce::MouseEvent pressAt(juce::Component& c, juce::Point<int> p, juce::ModifierKeys mods,
                         juce::Point<int> downAt = {-1, -1})
{
    const auto down = downAt.x < 0 ? p : downAt;
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p.toFloat(), mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                            juce::Time::getCurrentTime(), down.toFloat(), juce::Time::getCurrentTime(), 1, down != p);
}

using test::ScratchDir;

struct PanelFixture : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    QuorvelProcessor processor;
    std::unique_ptr<MelodyPanel> panel = std::make_unique<MelodyPanel>(processor);

    void SetUp() override
    {
        panel->setBounds(0, 0, 1072, 539);
        panel->setVisible(true);
    }
    void set(const char* id, float value)
    {
        auto* p = processor.parameters.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }
    MelodyStep stored(int step) { return processor.getMelodyPattern().steps[(size_t) step]; }
    // Whether any pixel of a rectangle differs from the panel's face colour.
    static bool inked(const juce::Image& image, juce::Rectangle<int> area)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt(x, y).getARGB() != 0xff182230)
                    return true;
        return false;
    }
};
} // namespace

TEST_F(PanelFixture, GridPressesFollowTheModifierPriority)
{
    using Mods = juce::ModifierKeys;
    const auto right = Mods::rightButtonModifier, shift = Mods::shiftModifier, alt = Mods::altModifier,
               ctrl = Mods::ctrlModifier, left = Mods::leftButtonModifier;
    const struct
    {
        const char* what;
        int x, y, flags;
        int step;
        std::function<void(const MelodyStep& before, const MelodyStep& after)> check;
    } cases[]{
        {"top row", 54, 211, left, 0,
         [](auto&, auto& a)
         {
             EXPECT_EQ(a.degree, 13);
             EXPECT_FALSE(a.rest);
         }},
        {"bottom row clears a rest", 80, 420, left, 0,
         [](auto&, auto& a)
         {
             EXPECT_EQ(a.degree, 0);
             EXPECT_FALSE(a.rest);
         }},
        {"right click with shift toggles the rest only", 500, 300, right | shift, 14,
         [](auto& b, auto& a)
         {
             EXPECT_NE(a.rest, b.rest);
             EXPECT_EQ(a.slide, b.slide);
             EXPECT_EQ(a.degree, b.degree);
         }},
        {"alt with ctrl toggles the lock only", 500, 300, left | alt | ctrl, 14,
         [](auto& b, auto& a)
         {
             EXPECT_NE(a.locked, b.locked);
             EXPECT_EQ(a.accent, b.accent);
         }},
        {"ctrl toggles the accent", 1051, 300, left | ctrl, 31,
         [](auto& b, auto& a) { EXPECT_NE(a.accent, b.accent); }},
        {"shift toggles the slide", 600, 300, left | shift, 17, [](auto& b, auto& a) { EXPECT_NE(a.slide, b.slide); }},
    };
    for (const auto& c : cases)
    {
        ASSERT_EQ(panel->stepAt({c.x, c.y}), c.step) << c.what;
        auto& s = panel->workingPattern.steps[(size_t) c.step];
        s.rest = c.step == 0; // a rest for the plain clicks to clear
        processor.setMelodyPattern(panel->workingPattern);
        const auto before = stored(c.step);
        panel->mouseDown(pressAt(*panel, {c.x, c.y}, Mods(c.flags)));
        EXPECT_EQ(panel->selectedStep, c.step) << c.what;
        c.check(before, stored(c.step));
    }

    // Presses outside the grid change nothing.
    const auto before = processor.getMelodyPattern();
    for (const juce::Point<int> outside : {juce::Point<int>{53, 300}, {1052, 300}, {300, 210}, {300, 421}})
    {
        EXPECT_EQ(panel->stepAt(outside), -1);
        panel->mouseDown(pressAt(*panel, outside, Mods(left)));
    }
    EXPECT_TRUE(processor.getMelodyPattern() == before);
}

TEST_F(PanelFixture, ControlsNarrowClampAndMoveTheSelection)
{
    // Octave range 3 -> 1 clamps every step, also the hidden ones.
    panel->rangeBox.setSelectedId(3, juce::sendNotificationSync);
    panel->workingPattern.steps[10].degree = 20;
    panel->workingPattern.steps[50].degree = 18; // behind length 32
    panel->commitPattern();
    panel->rangeBox.setSelectedId(1, juce::sendNotificationSync);
    const auto p = processor.getMelodyPattern();
    EXPECT_EQ(p.range, 1);
    EXPECT_EQ(p.steps[10].degree, 6);
    EXPECT_EQ(p.steps[50].degree, 6);
    EXPECT_EQ(panel->degreeSlider.getMaximum(), 6.0);

    // 64 -> 16 steps with step 40 selected selects 15.
    panel->stepsBox.setSelectedId(3, juce::sendNotificationSync);
    panel->selectedStep = 40;
    panel->stepsBox.setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(panel->selectedStep, 15);
    EXPECT_TRUE(panel->stepLabel.getText().startsWith("STEP 16  /  "));
    EXPECT_EQ(processor.getMelodyPattern().length, 16);

    // The inspector edits the selected step.
    panel->degreeSlider.setValue(4.0, juce::sendNotificationSync);
    EXPECT_EQ(stored(15).degree, 4);
    panel->accentToggle.setToggleState(true, juce::sendNotificationSync);
    panel->accentToggle.onClick();
    EXPECT_TRUE(stored(15).accent);
}

TEST_F(PanelFixture, SeedFieldAndTheThreeButtons)
{
    const auto before = processor.getMelodyPattern();
    for (const char* text : {"0", "4294967296", ""})
    {
        panel->seedEditor.setText(text, false);
        panel->generateFromField();
        EXPECT_EQ(panel->statusLabel.getText(), "Seed must be 1 to 4294967295") << '"' << text << '"';
        EXPECT_TRUE(processor.getMelodyPattern() == before) << text;
    }
    panel->seedEditor.setText("4242", false);
    panel->generateFromField();
    auto expected = before;
    expected.seed = 4242;
    expected.generate(false);
    EXPECT_TRUE(processor.getMelodyPattern() == expected);
    EXPECT_EQ(panel->seedEditor.getText(), "4242");

    panel->mutate();
    EXPECT_EQ(processor.getMelodyPattern().seed, 4243u);
    EXPECT_EQ(panel->seedEditor.getText(), "4243");
    panel->newSeed();
    EXPECT_EQ(processor.getMelodyPattern().seed & 1u, 1u);
    EXPECT_EQ(panel->seedEditor.getText(), juce::String(processor.getMelodyPattern().seed));
}

TEST_F(PanelFixture, GateSliderFollowsTheArpAndRestoresArriveByTimer)
{
    set("arp", 1.0f);
    panel->timerCallback(); // picks up the arp change
    EXPECT_EQ(panel->sliderCaptions[3].getText(), "ARP gate %");
    EXPECT_EQ(panel->exportSource.getItemText(0), "Export: Melody + ARP");
    const auto gate = processor.getMelodyPattern().gate;
    panel->gateSlider.setValue(50.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(processor.parameters.getRawParameterValue("arpGate")->load(), 0.5f);
    EXPECT_EQ(processor.getMelodyPattern().gate, gate);

    set("arp", 0.0f);
    panel->timerCallback();
    EXPECT_EQ(panel->sliderCaptions[3].getText(), "Gate %");
    panel->gateSlider.setValue(40.0, juce::sendNotificationSync);
    EXPECT_EQ(processor.getMelodyPattern().gate, 40);
    EXPECT_FLOAT_EQ(processor.parameters.getRawParameterValue("arpGate")->load(), 0.5f);

    // A state restored by the host reaches the controls at the next tick.
    QuorvelProcessor other;
    auto pattern = other.getMelodyPattern();
    pattern.key = 9;
    pattern.scale = 3;
    other.setMelodyPattern(pattern);
    juce::MemoryBlock state;
    other.getStateInformation(state);
    ASSERT_TRUE(processor.loadStateBlob(state.getData(), (int) state.getSize()));
    panel->timerCallback();
    EXPECT_EQ(panel->keyBox.getSelectedId(), 10);
    EXPECT_EQ(panel->scaleBox.getSelectedId(), 4);
    EXPECT_TRUE(panel->workingPattern == pattern);

    // The toggle switches playback and clears the playhead when off.
    panel->melodyToggle.setToggleState(true, juce::sendNotificationSync);
    panel->melodyToggle.onClick();
    EXPECT_TRUE(processor.melodyEnabled.load());
    processor.currentMelodyStep = 5;
    panel->melodyToggle.setToggleState(false, juce::sendNotificationSync);
    panel->melodyToggle.onClick();
    EXPECT_FALSE(processor.melodyEnabled.load());
    EXPECT_EQ(processor.currentMelodyStep.load(), -1);
}

TEST_F(PanelFixture, StepNumbersUnderTheGrid)
{
    for (const int length : {32, 64})
    {
        panel->stepsBox.setSelectedId(length == 32 ? 2 : 3, juce::sendNotificationSync);
        panel->selectedStep = 0;
        const auto image = panel->createComponentSnapshot(panel->getLocalBounds());
        const auto stepW = 998.0f / (float) length;
        for (const int j : {1, 2, 4, 5})
        {
            const auto x = (int) (54.0f + (float) j * stepW);
            const auto shown = length == 32 || j % 4 == 0;
            EXPECT_EQ(inked(image, {x + 1, 426, (int) stepW - 2, 13}), shown) << length << " step " << j + 1;
        }
    }
}

TEST_F(PanelFixture, DragButtonFiresOnceAfterSixPixels)
{
    int fired = 0;
    auto& button = panel->dragMidiButton;
    button.onDragOut = [&] { ++fired; };
    const juce::Point<int> down{10, 10};
    button.mouseDown(pressAt(button, down, juce::ModifierKeys::leftButtonModifier));
    for (const int dx : {3, 5, 6, 12})
        button.mouseDrag(pressAt(button, {10 + dx, 10}, juce::ModifierKeys::leftButtonModifier, down));
    EXPECT_EQ(fired, 1);
    button.mouseDown(pressAt(button, down, juce::ModifierKeys::leftButtonModifier));
    button.mouseDrag(pressAt(button, {10, 17}, juce::ModifierKeys::leftButtonModifier, down));
    EXPECT_EQ(fired, 2);
}

TEST_F(PanelFixture, SaveAndDragExportsWithTheirStatusTexts)
{
    ScratchDir scratch;
    panel->saveMidiChosen(juce::File()); // cancelled
    EXPECT_EQ(scratch.dir.getNumberOfChildFiles(juce::File::findFiles), 0);

    panel->saveMidiChosen(scratch.dir.getChildFile("phrase"));
    EXPECT_EQ(panel->statusLabel.getText(), "MIDI saved");
    EXPECT_TRUE(scratch.dir.getChildFile("phrase.mid").existsAsFile());
    panel->saveMidiChosen(scratch.dir.getChildFile("phrase.midi"));
    EXPECT_TRUE(scratch.dir.getChildFile("phrase.midi").existsAsFile());

    panel->dragFolder = scratch.dir.getChildFile("drags");
    panel->dragExport();
    EXPECT_EQ(panel->lastDragFile.getFileName(), "Quorvel Melody.mid");
    EXPECT_TRUE(panel->statusLabel.getText() == "Use SAVE MIDI instead" ||
                panel->statusLabel.getText() == "Drop on a DAW MIDI track");
    panel->dragExport();
    EXPECT_EQ(panel->lastDragFile.getFileName(), "Quorvel Melody (2).mid");

    // Program 0 has neither sequencer nor arp for the factory source.
    panel->exportSource.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(panel->statusLabel.getText(), "Factory: set root/register + BPM");
    panel->dragExport();
    EXPECT_EQ(panel->statusLabel.getText(), "Enable factory Seq/Arp, or choose Melody Lab");
    panel->saveMidiChosen(scratch.dir.getChildFile("factory.mid"));
    EXPECT_EQ(panel->statusLabel.getText(),
              "MIDI cannot be written: factory.mid: the factory sequencer and the arp are both off");
    EXPECT_FALSE(scratch.dir.getChildFile("factory.mid").exists());

    const auto blocker = scratch.dir.getChildFile("file");
    blocker.replaceWithText("x");
    panel->dragFolder = blocker.getChildFile("sub");
    panel->dragExport();
    EXPECT_EQ(panel->statusLabel.getText(), "Export folder unavailable");
}

TEST(PatchDialogs, ResultsSaveLoadAndReport)
{
    juce::ScopedJuceInitialiser_GUI juce;
    QuorvelProcessor processor;
    QuorvelEditor editor(processor);
    ScratchDir scratch;

    editor.patchChooserFinished(juce::File(), true); // cancelled: nothing written, text unchanged
    EXPECT_EQ(scratch.dir.getNumberOfChildFiles(juce::File::findFiles), 0);
    EXPECT_EQ(editor.statusLabel.getText(), "");

    processor.setCurrentProgram(123);
    editor.patchChooserFinished(scratch.dir.getChildFile("Bass"), true);
    EXPECT_EQ(editor.statusLabel.getText(), "Saved: Bass.qvpatch");
    EXPECT_TRUE(scratch.dir.getChildFile("Bass.qvpatch").existsAsFile());
    editor.patchChooserFinished(scratch.dir.getChildFile("Bass.txt"), true);
    EXPECT_EQ(editor.statusLabel.getText(), "Saved: Bass.txt");

    processor.setCurrentProgram(5);
    processor.melodyEnabled = true;
    editor.categoryBox.setSelectedId(3, juce::dontSendNotification);
    editor.patchChooserFinished(scratch.dir.getChildFile("Bass.qvpatch"), false);
    EXPECT_EQ(editor.statusLabel.getText(), "Loaded: Bass.qvpatch");
    EXPECT_EQ(processor.getCurrentProgram(), 123);
    EXPECT_FALSE(processor.melodyEnabled.load());
    EXPECT_EQ(editor.categoryBox.getSelectedId(), 1);
    EXPECT_EQ(editor.presetBox.getSelectedId(), 124);

    const auto junk = scratch.dir.getChildFile("junk.qvpatch");
    junk.replaceWithText("not a patch");
    editor.patchChooserFinished(junk, false);
    EXPECT_EQ(editor.statusLabel.getText(), "Patch failed: junk.qvpatch: not a Quorvel state (no state header)");
    EXPECT_EQ(processor.getCurrentProgram(), 123);
}

// SAVE MIDI and SAVE PATCH make the folder of the chosen file, and say why
// when that folder or the file cannot be made.
TEST(SaveDialogs, MissingFoldersAreMadeAndFailuresSayWhy)
{
    juce::ScopedJuceInitialiser_GUI juce;
    QuorvelProcessor processor;
    QuorvelEditor editor(processor);
    ScratchDir scratch;
    const auto blocker = scratch.dir.getChildFile("plain file");
    blocker.replaceWithText("x");
    scratch.dir.getChildFile("taken.mid").createDirectory();
    scratch.dir.getChildFile("taken.qvpatch").createDirectory();

    const struct
    {
        const char* kind;
        const char* extension;
        std::function<juce::String(const juce::File&)> save;
        const char* saved;
    } savers[]{{"MIDI", ".mid",
                [&](const juce::File& f)
                {
                    editor.melodyPanel->saveMidiChosen(f);
                    return editor.melodyPanel->statusLabel.getText();
                },
                "MIDI saved"},
               {"Patch", ".qvpatch",
                [&](const juce::File& f)
                {
                    editor.patchChooserFinished(f, true);
                    return editor.statusLabel.getText();
                },
                "Saved: take.qvpatch"}};
    for (const auto& s : savers)
    {
        const juce::String ext = s.extension;
        const auto fresh = scratch.dir.getChildFile(juce::String(s.kind) + " new/deeper/take" + ext);
        EXPECT_EQ(s.save(fresh), s.saved) << s.kind;
        EXPECT_GT(fresh.getSize(), 0) << s.kind;

        const auto blocked = blocker.getChildFile("sub/take" + ext);
        EXPECT_EQ(s.save(blocked),
                  juce::String(s.kind) + " folder cannot be created: " + blocker.getFullPathName() + " is a file")
            << s.kind;
        EXPECT_TRUE(blocker.existsAsFile());

        EXPECT_EQ(s.save(scratch.dir.getChildFile("taken" + ext)),
                  juce::String(s.kind) + " cannot be written: taken" + ext + ": is a folder")
            << s.kind;
    }

    // The folder the dialogs start in is made the same way.
    juce::String why;
    const auto suggested = scratch.dir.getChildFile("Documents/Quorvel Patches");
    EXPECT_TRUE(makeSaveFolder(suggested, why));
    EXPECT_TRUE(suggested.isDirectory());
    EXPECT_FALSE(makeSaveFolder(blocker.getChildFile("Quorvel Patches"), why));
    EXPECT_EQ(why, blocker.getFullPathName() + " is a file");
}

} // namespace quorvel
