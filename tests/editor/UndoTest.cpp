/*
 * Makes edits the way a user would, through knobs, boxes, the melody panel, patch loading and the
 * control menu, and checks what the undo history records. Most tests save the processor's whole
 * state before and after an edit and compare the blocks, so anything an undo forgets to restore
 * shows up. MenuFixture adds a pretend clipboard and status line to UndoFixture, so menu actions
 * run without a menu on screen. The later tests cover the text form of parameter values and the
 * MIDI learn items of the same menu.
 */
#include "editor/ControlMenu.h"
#include "editor/QuorvelEditor.h"
#include "processor/ParameterText.h"
#include "support/GestureCounter.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvel
{
namespace
{
// Both points are in the component's own coordinates. The last argument marks the event as a drag
// as soon as the pointer has left the place where it went down, so a press at p == down counts as
// a plain click.
juce::MouseEvent mouseAt(juce::Component& c, juce::Point<float> p, juce::Point<float> down,
                         juce::ModifierKeys mods = juce::ModifierKeys{juce::ModifierKeys::leftButtonModifier})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, down, now, 1,
                            p != down);
}

// A drag of many values: one gesture.
void dragKnob(juce::Slider& s, int steps)
{
    // Each step moves the pointer 3 pixels further up from the centre, so 12 steps end 36 pixels
    // above it. The release repeats the last drag position, so it brings no new value of its own.
    const auto c = s.getLocalBounds().getCentre().toFloat();
    s.mouseDown(mouseAt(s, c, c));
    for (int n = 1; n <= steps; ++n)
        s.mouseDrag(mouseAt(s, c.translated(0, -3.0f * (float) n), c));
    s.mouseUp(mouseAt(s, c.translated(0, -3.0f * (float) steps), c));
}

using test::GestureCounter;

struct UndoFixture : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    QuorvelProcessor processor;
    // Declared after the processor it refers to, so it is destroyed first.
    std::unique_ptr<QuorvelEditor> editor = std::make_unique<QuorvelEditor>(processor);
    juce::TemporaryFile scratchDir;

    void SetUp() override
    {
        editor->setSize(1120, 880);
        // TemporaryFile only picks a free name. The folder is made here, and TearDown removes it
        // with the patches written into it.
        scratchDir.getFile().createDirectory();
    }
    void TearDown() override { scratchDir.getFile().deleteRecursively(); }

    // The complete saved state. Comparing two of these as bytes only works while equal sounds are
    // written out identically.
    juce::MemoryBlock state()
    {
        juce::MemoryBlock b;
        processor.getStateInformation(b);
        return b;
    }
    ReadableSlider& knob(int index) { return *editor->paramSliders[(size_t) index]; }
    juce::ComboBox& box(int index) { return *editor->paramCombos[(size_t) index]; }
    void hostSets(const char* id, float value)
    {
        auto* p = processor.parameters.getParameter(id);
        // The host interface takes values from 0 to 1, so the plain value is converted first. No
        // gesture is opened around it, which is what sets host automation apart from a knob drag
        // here.
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }
    juce::File patchOf(std::function<void(QuorvelProcessor&)> shape)
    {
        // A second processor shapes and saves the patch, so making the file neither changes the
        // sound under test nor adds to its history.
        QuorvelProcessor other;
        shape(other);
        const auto file = scratchDir.getFile().getChildFile("Other Bass.qvpatch");
        EXPECT_TRUE(other.savePatchFile(file));
        return file;
    }
};
} // namespace

// Every kind of user edit is one step that undoes to the state before it, byte
// for byte, and redoes to the state after it.
TEST_F(UndoFixture, EveryEditUndoesAndRedoesToTheExactStates)
{
    struct Case
    {
        const char* what;
        // The name the history must show for the step. Several edits share one, as every way of
        // choosing a factory sound is a "Program change".
        juce::String stepName;
        std::function<void()> edit;
    };
    // The cases run in this order on one processor, each starting from the state the one before it
    // left. Every edit must therefore change something whatever the current values are.
    const Case cases[]{
        {"knob drag", "Cutoff Hz", [&] { dragKnob(knob(param::cutoff), 12); }},
        {"macro drag", parameterCatalogue[param::macroTone].name, [&] { dragKnob(knob(param::macroTone), 8); }},
        {"choice box", parameterCatalogue[param::osc2].name,
         [&]
         {
             // Index 0 goes to 1 and every other index goes to 0, so the choice is sure to change.
             // The synchronous notification runs the box's handler before the edit returns, in
             // time for the state to be read.
             box(param::osc2)
                 .setSelectedItemIndex(box(param::osc2).getSelectedItemIndex() == 0 ? 1 : 0,
                                       juce::sendNotificationSync);
         }},
        {"preset box", "Program change", [&] { editor->presetBox.setSelectedId(42, juce::sendNotificationSync); }},
        {"next preset", "Program change", [&] { editor->stepPreset(+1); }},
        {"family menu", "Wave family", [&] { editor->applyFamilyChoice(4); }},
        {"browser load", "Program change",
         [&]
         {
             // Selecting the row is only preparation; loadSelected makes the change that has to be
             // recorded.
             editor->presetBrowser->list.selectRow(7);
             editor->presetBrowser->loadSelected();
         }},
        {"LOAD PATCH", "LOAD PATCH",
         [&]
         {
             // The false at the end of this call means load. The sound name test passes true to
             // save.
             editor->patchChooserFinished(patchOf(
                                              [](QuorvelProcessor& o)
                                              {
                                                  o.setCurrentProgram(100);
                                                  o.setParameterValue(param::resonance, 0.77f);
                                              }),
                                          false);
         }},
        {"menu reset", "Reset Cutoff Hz", [&] { controlmenu::resetToDefault(processor, param::cutoff); }},
        {"menu enter", "Cutoff Hz",
         [&]
         {
             juce::String why;
             EXPECT_TRUE(controlmenu::enterValue(processor, param::cutoff, "1234.5", why)) << why;
         }},
        {"menu paste choice", "Paste " + juce::String(parameterCatalogue[param::lfo2Target].name),
         [&]
         {
             juce::String why;
             EXPECT_TRUE(controlmenu::pasteValue(processor, param::lfo2Target, "2", why)) << why;
         }},
        {"melody grid", "Melody grid",
         [&]
         {
             auto& panel = *editor->melodyPanel;
             panel.setBounds(24, 153, 1072, 539);
             panel.syncFromProcessor();
             const juce::Point<float> p{200.0f, 300.0f};
             // Confirms that the point lies on a step of the grid, so a changed layout fails here
             // by name. A failed ASSERT leaves only this lambda; the caller's comparison of states
             // then stops the test.
             ASSERT_GE(panel.stepAt(p.toInt()), 0);
             panel.mouseDown(mouseAt(panel, p, p));
         }},
        {"melody step toggle", "Step accent",
         [&]
         {
             editor->melodyPanel->syncFromProcessor();
             // The button is flipped silently and its handler called by hand, so the handler runs
             // once and already sees the new toggle state.
             editor->melodyPanel->accentToggle.setToggleState(!editor->melodyPanel->accentToggle.getToggleState(),
                                                              juce::dontSendNotification);
             editor->melodyPanel->accentToggle.onClick();
         }},
        {"melody setting box", "Melody settings",
         [&]
         {
             auto& b = editor->melodyPanel->scaleBox;
             b.setSelectedItemIndex(b.getSelectedItemIndex() == 0 ? 1 : 0, juce::sendNotificationSync);
         }},
        {"GENERATE", "GENERATE",
         [&]
         {
             // The field is filled without a notification, so the step can only come from
             // generateFromField.
             editor->melodyPanel->seedEditor.setText("777", false);
             editor->melodyPanel->generateFromField();
         }},
        {"NEW SEED", "NEW SEED", [&] { editor->melodyPanel->newSeed(); }},
        {"MUTATE", "MUTATE", [&] { editor->melodyPanel->mutate(); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto before = state();
        // Taken before the edit, because the history grows by one with each case and the check is
        // on the difference.
        const auto steps = processor.undoHistory.size();
        c.edit();
        const auto after = state();
        // An edit that changed nothing would make the undo and redo comparisons below pass without
        // proving anything.
        ASSERT_NE(before, after);
        ASSERT_EQ(processor.undoHistory.size(), steps + 1) << "one step however many values passed";
        EXPECT_EQ(processor.undoHistory.undoName(), c.stepName);
        ASSERT_TRUE(processor.undo());
        EXPECT_EQ(state(), before);
        // The redo also prepares the next case: it leaves the edit applied and the history one
        // step longer than before.
        ASSERT_TRUE(processor.redo());
        EXPECT_EQ(state(), after);
    }
    // All the way back and forward again through the whole sequence.
    const auto last = state();
    // undo returns false once nothing is left, which ends the loop. There are far fewer cases than
    // the hundred steps the history holds, so the first edit is still reachable.
    while (processor.undo())
        ;
    EXPECT_FALSE(processor.undoHistory.canUndo());
    while (processor.redo())
        ;
    EXPECT_EQ(state(), last);
}

// Values that arrive from the host, from program code, from a program change or from a restored
// state must leave the history empty, so a user's undo never reverts something the user did not
// do.
TEST_F(UndoFixture, HostAutomationAndProgramCodeAreNotEdits)
{
    hostSets("cutoff", 900.0f);
    hostSets("osc2", 1.0f); // moves the attached box, which must not record it
    processor.setParameterValue(param::resonance, 0.5f);
    processor.setCurrentProgram(12);
    juce::MemoryBlock blob;
    processor.getStateInformation(blob);
    // The state is restored from its own copy. Only the history matters here, not a change in
    // sound.
    processor.setStateInformation(blob.getData(), (int) blob.getSize());
    EXPECT_EQ(processor.undoHistory.size(), 0);
    EXPECT_FALSE(processor.undo());
}

TEST_F(UndoFixture, UndoKeepsTheMelodyPlayingAndTheEngineRunning)
{
    dragKnob(knob(param::cutoff), 5);
    // Switched on after the drag, so an undo that restored the switch together with the sound
    // would turn it off and fail below.
    processor.melodySwitch().setOn(true);
    // Takes away a reset left pending by the setup, so that one found after the undo could only
    // come from the undo.
    processor.takeEngineReset();
    ASSERT_TRUE(processor.undo());
    EXPECT_TRUE(processor.melodySwitch().isOn());
    EXPECT_FALSE(processor.engineResetPending());
}

TEST_F(UndoFixture, HistoryKeepsTheLastHundredSteps)
{
    // states[n] holds the state after n edits, with the untouched one at index 0.
    std::vector<juce::MemoryBlock> states{state()};
    for (int n = 0; n < 130; ++n)
    {
        juce::String why;
        // Every round enters a different value, 100 to 229, so each one makes a step of its own.
        ASSERT_TRUE(controlmenu::enterValue(processor, param::cutoff, juce::String(100 + n), why));
        states.push_back(state());
    }
    EXPECT_EQ(processor.undoHistory.size(), 100);
    for (int n = 0; n < 100; ++n)
        ASSERT_TRUE(processor.undo());
    EXPECT_FALSE(processor.undo());
    // Of 130 steps the oldest 30 were dropped, so 100 undos stop at the state after the 30th edit,
    // with the cutoff at 129.
    EXPECT_EQ(state(), states[30]);
}

TEST_F(UndoFixture, KeysUndoAndRedo)
{
    const auto before = state();
    dragKnob(knob(param::resonance), 6);
    const auto after = state();
    // Command on macOS and Ctrl on other systems.
    const auto cmd = juce::ModifierKeys::commandModifier;
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress('z', cmd, 0)));
    EXPECT_EQ(state(), before);
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress('z', cmd | juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_EQ(state(), after);
    // Undone once more so that the second redo key, Y, has a step to bring back.
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress('z', cmd, 0)));
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress('y', cmd, 0)));
    EXPECT_EQ(state(), after);
    EXPECT_TRUE(editor->statusLabel.getText().contains("Redo")) << editor->statusLabel.getText();
    // A plain Z is not taken, so keyPressed returns false and the key stays free for other uses.
    EXPECT_FALSE(editor->keyPressed(juce::KeyPress('z', 0, 0)));
}

TEST_F(UndoFixture, TheSoundNameAndItsEditedMark)
{
    // Called by hand instead of waiting for the timer. The editor's own copies, shownSoundName and
    // shownSoundEdited, are read further down only after such a call.
    editor->timerCallback();
    EXPECT_EQ(processor.soundName(), processor.getProgramName(0));
    EXPECT_FALSE(processor.soundEdited());
    dragKnob(knob(param::cutoff), 4);
    EXPECT_TRUE(processor.soundEdited());
    ASSERT_TRUE(processor.undo());
    // The mark depends on whether the sound differs from the loaded one, not on whether an edit
    // ever happened: undo clears it and redo sets it again.
    EXPECT_FALSE(processor.soundEdited()) << "back at the loaded sound";
    ASSERT_TRUE(processor.redo());
    EXPECT_TRUE(processor.soundEdited());

    const auto file = scratchDir.getFile().getChildFile("Night Lead.qvpatch");
    editor->patchChooserFinished(file, true);
    // The name comes from the file, without its extension.
    EXPECT_EQ(processor.soundName(), "Night Lead");
    EXPECT_FALSE(processor.soundEdited()) << "saving clears the mark";

    editor->stepPreset(+1);
    // Saving under a name did not move the program number, so one step forward from program 0 is
    // program 1.
    EXPECT_EQ(processor.soundName(), processor.getProgramName(1));
    EXPECT_FALSE(processor.soundEdited());
    ASSERT_TRUE(processor.undo());
    // The step carries the sound's name as well as its values, so the name from before the load
    // returns.
    EXPECT_EQ(processor.soundName(), "Night Lead") << "undoing a load brings the name back";

    processor.noteSoundLoaded("User Pad");
    EXPECT_EQ(processor.soundName(), "User Pad");

    editor->patchChooserFinished(file, false);
    EXPECT_EQ(processor.soundName(), "Night Lead");
    editor->timerCallback();
    EXPECT_EQ(editor->shownSoundName, "Night Lead");
    EXPECT_FALSE(editor->shownSoundEdited);
    dragKnob(knob(param::drive), 4);
    // The mark the editor shows follows the drag only at this call.
    editor->timerCallback();
    EXPECT_TRUE(editor->shownSoundEdited);
}

namespace
{
// Supplies what the menu needs from its surroundings: a status line, a way to open the value entry
// and a clipboard. All of them are members here, so a test can read them and the system clipboard
// stays untouched.
struct MenuFixture : UndoFixture
{
    juce::String status, clipboard;
    int entryOpenedFor = -1;
    ControlMenuContext context()
    {
        // The functions capture this, so a context must not outlive the fixture.
        ControlMenuContext c{
            processor, [this](const juce::String& s) { status = s; }, [this](int i) { entryOpenedFor = i; }, {}};
        c.copyText = [this](const juce::String& t) { clipboard = t; };
        c.pasteText = [this] { return clipboard; };
        return c;
    }
    // The menu's items by text, as a user sees them.
    std::map<juce::String, juce::PopupMenu::Item> items(const juce::PopupMenu& menu)
    {
        // Holds copies of the items, which stay usable after the menu is gone. Items with the same
        // text would fall together, and asking for a missing text adds a blank item without an
        // action, so tests count a text before relying on it.
        std::map<juce::String, juce::PopupMenu::Item> found;
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            if (!it.getItem().isSeparator)
                found[it.getItem().text] = it.getItem();
        return found;
    }
};
} // namespace

TEST_F(MenuFixture, TheMenuItemsAndWhatTheyDo)
{
    auto ctx = context();
    auto menu = items(buildControlMenu(ctx, param::cutoff));
    for (const auto* text : {"Reset to default", "Enter value...", "Copy value", "Paste value", "Undo", "Redo"})
        EXPECT_EQ(menu.count(text), 1u) << text;
    // With an empty history both items are there but greyed out, and their names mention no step.
    EXPECT_FALSE(menu["Undo"].isEnabled);
    EXPECT_FALSE(menu["Redo"].isEnabled);

    GestureCounter gestures;
    processor.addListener(&gestures);
    const auto before = state();
    menu["Enter value..."].action();
    EXPECT_EQ(entryOpenedFor, param::cutoff);

    processor.setParameterValue(param::cutoff, 2345.0f);
    // Cleared after the value is set from code, so the counts below come from menu actions alone.
    gestures.begun.clear();
    gestures.ended.clear();
    menu["Copy value"].action();
    // The text is the value the parameter holds, to its last digit.
    float copied = 0.0f;
    std::string ignored;
    ASSERT_TRUE(parseParameterValue(param::cutoff, clipboard.toStdString(), copied, ignored)) << clipboard;
    // The held value is compared rather than 2345, since the trip through the 0 to 1 range may
    // round it.
    const auto held = processor.parameters.getRawParameterValue("cutoff")->load();
    EXPECT_EQ(copied, held);
    // Moves the cutoff away from the copied value, so the paste below has something to bring back.
    menu["Reset to default"].action();
    EXPECT_NEAR(processor.parameters.getRawParameterValue("cutoff")->load(),
                parameterCatalogue[param::cutoff].defaultValue, 0.01f);
    // One begin and one end for the reset. The counts are running totals, so the paste brings both
    // to 2.
    EXPECT_EQ(gestures.begun[param::cutoff], 1);
    EXPECT_EQ(gestures.ended[param::cutoff], 1);
    menu["Paste value"].action();
    EXPECT_EQ(processor.parameters.getRawParameterValue("cutoff")->load(), held);
    EXPECT_EQ(gestures.begun[param::cutoff], 2);
    EXPECT_EQ(gestures.ended[param::cutoff], 2);

    // An item map is a picture of the menu when it was built. It is built again here to show the
    // step the paste added.
    menu = items(buildControlMenu(ctx, param::cutoff));
    ASSERT_EQ(menu.count("Undo Paste Cutoff Hz"), 1u);
    EXPECT_TRUE(menu["Undo Paste Cutoff Hz"].isEnabled);
    menu["Undo Paste Cutoff Hz"].action();
    // The paste followed the reset, so undoing it lands on the default and not on the copied
    // value.
    EXPECT_NEAR(processor.parameters.getRawParameterValue("cutoff")->load(),
                parameterCatalogue[param::cutoff].defaultValue, 0.01f);
    menu = items(buildControlMenu(ctx, param::cutoff));
    ASSERT_EQ(menu.count("Redo Paste Cutoff Hz"), 1u);
    // Must come before the counter goes out of scope, or the processor would keep a pointer to a
    // dead listener.
    processor.removeListener(&gestures);
    (void) before;

    // Extra items come after the built-in ones, in order, and run their own actions.
    int learned = 0;
    const auto extended = buildControlMenu(
        ctx, param::cutoff, {{"Learn MIDI CC", true, false, [&] { ++learned; }}, {"Forget CC 74", false, false, {}}});
    // A list in menu order, because the map from items() sorts by text and loses the order being
    // checked.
    std::vector<juce::String> texts;
    for (juce::PopupMenu::MenuItemIterator it(extended); it.next();)
        if (!it.getItem().isSeparator)
            texts.push_back(it.getItem().text);
    // Guards the index below: size() - 2 on a shorter list would wrap around to a huge number.
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "Learn MIDI CC");
    EXPECT_EQ(texts.back(), "Forget CC 74");
    items(extended)["Learn MIDI CC"].action();
    EXPECT_EQ(learned, 1);
}

TEST_F(MenuFixture, RefusedValuesChangeNothingAndSayWhy)
{
    struct Case
    {
        // The numbers sit just past the limits: 24 under the cutoff's 25 and 18001 over its 18000.
        // The text "nan" must be refused although common number parsers accept it, and 1.5 falls
        // between two choices.
        int index;
        const char* text;
        const char* reason;
    } cases[]{
        {param::cutoff, "abc", "is not a number"}, {param::cutoff, "24", "out of range (25 to 18000)"},
        {param::cutoff, "18001", "out of range"},  {param::cutoff, "nan", "is not a number"},
        {param::osc2, "1.5", "is not one of"},     {param::osc2, "7", "out of range"},
        {param::resonance, "", "is not a number"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const auto before = state();
        juce::String why;
        EXPECT_FALSE(controlmenu::enterValue(processor, c.index, c.text, why));
        EXPECT_TRUE(why.contains(c.reason)) << why;
        EXPECT_TRUE(why.startsWith(parameterCatalogue[(size_t) c.index].name)) << why;
        // Pasting goes by the same rules as entering, and neither may touch the state.
        EXPECT_FALSE(controlmenu::pasteValue(processor, c.index, c.text, why));
        EXPECT_EQ(state(), before);
    }
    EXPECT_EQ(processor.undoHistory.size(), 0);

    // Through the editor's entry: a refusal stays open and says why in the status line.
    editor->openValueEntry(param::cutoff);
    ASSERT_NE(editor->valueEntry, nullptr);
    editor->valueEntry->setText("lots", false);
    editor->commitValueEntry();
    EXPECT_TRUE(editor->statusLabel.getText().contains("is not a number")) << editor->statusLabel.getText();
    EXPECT_NE(editor->valueEntry, nullptr);
    // The entry left open by the refusal is used again. This time the value is in range, so it is
    // set and recorded under the parameter's name.
    editor->valueEntry->setText("440", false);
    editor->commitValueEntry();
    EXPECT_NEAR(processor.parameters.getRawParameterValue("cutoff")->load(), 440.0f, 0.01f);
    EXPECT_EQ(processor.undoHistory.undoName(), "Cutoff Hz");
}

// What Copy value writes, Paste value and Enter value read back as the same value, for every row.
TEST(ParameterText, EveryValueReadsBackExactly)
{
    for (int i = 0; i < numParameters; ++i)
    {
        const auto& row = parameterCatalogue[(size_t) i];
        // Both ends, the middle and two uneven places. A range of 25 to 18000 gives 9012.5 at 0.5
        // and about 2487.575 at 0.137, which needs more digits than a rounded display would keep.
        for (const auto f : {0.0, 0.137, 0.5, 0.91, 1.0})
        {
            auto v = (float) (row.min + (row.max - row.min) * f);
            // A choice only has whole values, and the parser refuses anything between them.
            if (row.isChoice())
                v = std::round(v);
            const auto text = parameterValueText(i, v);
            float back = -1.0f;
            std::string why;
            ASSERT_TRUE(parseParameterValue(i, text.toStdString(), back, why)) << row.id << " " << text << " " << why;
            // Compared exactly, so the text must carry every digit needed to rebuild the same
            // float.
            EXPECT_EQ(back, v) << row.id << " " << text;
        }
    }
}

} // namespace quorvel

namespace quorvel
{
namespace
{
// Learn, take over and forget through the menu's own items, a controller
// arriving in a block as a host would send it.
TEST_F(MenuFixture, MidiLearnItemsLearnTakeOverAndForget)
{
    // Blocks may only be processed between prepareToPlay and releaseResources, which closes the
    // test.
    processor.prepareToPlay(48000.0, 64);
    juce::AudioBuffer<float> buffer(2, 64);
    const auto sendCc = [&](int cc, int value)
    {
        juce::MidiBuffer midi;
        // Channel 1, at sample 10 of the 64 in the block. Each call processes one whole block, so
        // the controller has been handled when it returns.
        midi.addEvent(juce::MidiMessage::controllerEvent(1, cc, value), 10);
        processor.processBlock(buffer, midi);
    };
    const auto menuFor = [&](int index)
    {
        // Built anew on every call, because the items depend on whether a learn is waiting and
        // which controller is mapped.
        auto found = items(buildControlMenu(context(), index, midiLearnItems(processor, index)));
        return found;
    };

    auto menu = menuFor(param::cutoff);
    ASSERT_EQ(menu.count("Learn MIDI CC"), 1u);
    EXPECT_EQ(menu.count("Forget CC 74"), 0u);
    menu["Learn MIDI CC"].action();
    // While the parameter waits for a controller, its menu offers to cancel.
    EXPECT_EQ(menuFor(param::cutoff).count("Cancel MIDI learn"), 1u);
    sendCc(74, 127);
    EXPECT_EQ(processor.midiLearn.ccFor(param::cutoff), 74);
    EXPECT_EQ(learnedText(*processor.midiLearn.lastLearned()), "CC 74 moves Cutoff Hz");

    // Resonance takes CC 74 over, and the line says from which parameter.
    menuFor(param::resonance)["Learn MIDI CC"].action();
    sendCc(74, 64);
    EXPECT_EQ(processor.midiLearn.ccFor(param::resonance), 74);
    // A controller moves one parameter at a time, so learning CC 74 for the resonance takes it
    // from the cutoff.
    EXPECT_FALSE(processor.midiLearn.ccFor(param::cutoff).has_value());
    EXPECT_EQ(learnedText(*processor.midiLearn.lastLearned()), juce::String("CC 74 moves ") +
                                                                   parameterCatalogue[param::resonance].name +
                                                                   " (it moved Cutoff Hz before)");

    menu = menuFor(param::resonance);
    ASSERT_EQ(menu.count("Forget CC 74"), 1u);
    menu["Forget CC 74"].action();
    EXPECT_FALSE(processor.midiLearn.ccFor(param::resonance).has_value());
    // The takeover left no second mapping behind, so forgetting this one empties the list.
    EXPECT_TRUE(processor.midiLearn.mappings().empty());
    processor.releaseResources();
}
} // namespace
} // namespace quorvel
