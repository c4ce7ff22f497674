/*
 * Google Test cases drive the melody panel and the editor around it without a window: they place
 * the controls, send mouse events or call handlers directly, then compare the processor's stored
 * pattern, the status text and the files on disk. The panel edits its own working pattern and
 * passes it to the processor, so checks often read the processor's copy to prove an edit arrived.
 * Timer callbacks are called by hand where a test needs one at a fixed moment. Background renders
 * post their results to the message loop, which has to be pumped before the panel sees them. File
 * tests write below a scratch folder.
 */
#include "editor/MelodyPanel.h"
#include "editor/CaveLook.h"
#include "editor/QuorvelEditor.h"
#include "editor/SaveFolder.h"
#include "support/ScratchDir.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

namespace juce
{
// One step of the message loop, as JUCE's own dispatch loops take it; its
// timed loop is compiled out without modal loops.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace quorvel
{
namespace
{
// Runs the message loop for a while: timers and posted results arrive.
void pumpMessages(int milliseconds)
{
    // The end time is fixed once, before the first pass. A pending message is dispatched at once;
    // the one-millisecond sleep comes only when the queue is empty, so waiting does not spin the
    // processor.
    for (const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
         juce::Time::getMillisecondCounter() < until;)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
}

// Builds the event a component would receive from the main mouse. A negative downAt.x means the
// press happened at p itself, so a plain press needs no fourth argument. For a drag, pass where
// the button went down: the event then carries both points and counts as moved, because they
// differ.
juce::MouseEvent pressAt(juce::Component& c, juce::Point<int> p, juce::ModifierKeys mods,
                         juce::Point<int> downAt = {-1, -1})
{
    const auto down = downAt.x < 0 ? p : downAt;
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p.toFloat(), mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c,
                            juce::Time::getCurrentTime(), down.toFloat(), juce::Time::getCurrentTime(), 1, down != p);
}

using test::ScratchDir;

// Members are destroyed in reverse order: the panel goes before the processor it was built on, and
// both before JUCE shuts down. Keep that order when adding members.
struct PanelFixture : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
    QuorvelProcessor processor;
    // Held by pointer so that a test can destroy the panel while the processor lives on, and build
    // another.
    std::unique_ptr<MelodyPanel> panel = std::make_unique<MelodyPanel>(processor);

    void SetUp() override
    {
        // The pixel positions used throughout the tests hold for this size. A panel made later in
        // a test needs the same call before its coordinates mean anything.
        panel->setBounds(0, 0, 1072, 539);
        panel->setVisible(true);
    }
    void set(const char* id, float value)
    {
        // The host-facing setter takes a value from 0 to 1, so the plain value is converted
        // through the parameter's own range first.
        auto* p = processor.parameters.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }
    // Reads the processor's pattern and not the panel's working copy, so a check on the result
    // fails if an edit stayed in the panel.
    MelodyStep stored(int step) { return processor.getMelodyPattern().steps[(size_t) step]; }
    // Whether any pixel of a rectangle differs from the panel's face colour.
    static bool inked(const juce::Image& image, juce::Rectangle<int> area)
    {
        // The right and bottom edges are exclusive: an area at y 426 with height 13 is read from
        // row 426 to row 438. The comparison is exact, so even a faint antialiased pixel counts as
        // ink.
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt(x, y).getARGB() != 0xff182230)
                    return true;
        return false;
    }
};
} // namespace

// A press with several modifiers must perform one action: the right button wins over shift, and
// alt wins over ctrl. The combined cases therefore also check that the losing action's field kept
// its value.
TEST_F(PanelFixture, GridPressesFollowTheModifierPriority)
{
    using Mods = juce::ModifierKeys;
    const auto right = Mods::rightButtonModifier, shift = Mods::shiftModifier, alt = Mods::altModifier,
               ctrl = Mods::ctrlModifier, left = Mods::leftButtonModifier;
    // The cases run in order on one panel, so edits pile up in the pattern. That is why the toggle
    // checks compare with the state just before their own press and not with fixed values.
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
        // The grid is 998 pixels wide from x 54, so at 32 steps a column is 31.1875 wide. For x
        // 500, (500 - 54) / 31.1875 is 14.3, which is step 14; for x 1051 it is 31.97, still step
        // 31.
        ASSERT_EQ(panel->stepAt({c.x, c.y}), c.step) << c.what;
        auto& s = panel->workingPattern.steps[(size_t) c.step];
        s.rest = c.step == 0; // a rest for the plain clicks to clear
        // Panel and processor must agree before the press; otherwise the difference between before
        // and after could come from this preparation and not from the click.
        processor.setMelodyPattern(panel->workingPattern);
        const auto before = stored(c.step);
        panel->mouseDown(pressAt(*panel, {c.x, c.y}, Mods(c.flags)));
        EXPECT_EQ(panel->selectedStep, c.step) << c.what;
        c.check(before, stored(c.step));
    }

    // Presses outside the grid change nothing.
    const auto before = processor.getMelodyPattern();
    // Each point lies one pixel beyond an edge: the grid covers x 54 to 1051 and y 211 to 420,
    // both ends included.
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
    // Degrees count from 0 with seven to an octave, so three octaves end at 20 and one octave ends
    // at 6. Both 20 here and 18 below must come down to 6.
    panel->workingPattern.steps[10].degree = 20;
    panel->workingPattern.steps[50].degree = 18; // behind length 32
    // Writing to the working pattern bypasses the controls, so it has to be committed by hand
    // before the range changes.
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
    // Steps are counted from 0 in the code and from 1 on screen, so the last of 16 steps is index
    // 15 and reads "STEP 16".
    EXPECT_EQ(panel->selectedStep, 15);
    EXPECT_TRUE(panel->stepLabel.getText().startsWith("STEP 16  /  "));
    EXPECT_EQ(processor.getMelodyPattern().length, 16);

    // The inspector edits the selected step.
    panel->degreeSlider.setValue(4.0, juce::sendNotificationSync);
    EXPECT_EQ(stored(15).degree, 4);
    panel->accentToggle.setToggleState(true, juce::sendNotificationSync);
    // Setting the toggle with a notification already runs the click handler when the state
    // changes. Running it again must leave the accent on, which holds if the handler copies the
    // toggle's state and fails if it flips the stored value.
    panel->accentToggle.onClick();
    EXPECT_TRUE(stored(15).accent);
}

TEST_F(PanelFixture, SeedFieldAndTheThreeButtons)
{
    const auto before = processor.getMelodyPattern();
    // Zero is below the range, 4294967296 is one more than an unsigned 32-bit number can hold, and
    // the empty text has no number. Each must be refused before the pattern is touched.
    for (const char* text : {"0", "4294967296", ""})
    {
        panel->seedEditor.setText(text, false);
        panel->generateFromField();
        EXPECT_EQ(panel->statusLabel.getText(), "Seed must be 1 to 4294967295") << '"' << text << '"';
        EXPECT_TRUE(processor.getMelodyPattern() == before) << text;
    }
    panel->seedEditor.setText("4242", false);
    panel->generateFromField();
    // The expected pattern starts from the same pattern as the panel's, because the comparison
    // covers the fields that generating leaves alone as well as the notes. It also relies on one
    // seed giving the same result each time.
    auto expected = before;
    expected.seed = 4242;
    expected.generate(false);
    EXPECT_TRUE(processor.getMelodyPattern() == expected);
    EXPECT_EQ(panel->seedEditor.getText(), "4242");

    panel->mutate();
    // A mutation moves on to the next seed, 4242 to 4243, so a mutated pattern can be recalled by
    // typing its number.
    EXPECT_EQ(processor.getMelodyPattern().seed, 4243u);
    EXPECT_EQ(panel->seedEditor.getText(), "4243");
    panel->newSeed();
    // A new seed is random, so the test checks a property of it: the lowest bit is set. An odd
    // number also cannot be the forbidden zero.
    EXPECT_EQ(processor.getMelodyPattern().seed & 1u, 1u);
    EXPECT_EQ(panel->seedEditor.getText(), juce::String(processor.getMelodyPattern().seed));
}

TEST_F(PanelFixture, GateSliderFollowsTheArpAndRestoresArriveByTimer)
{
    set("arp", 1.0f);
    // The change of target happens in the timer callback, not when the parameter is set. Moving
    // the slider before this tick would still follow the earlier arp state.
    panel->timerCallback(); // picks up the arp change
    EXPECT_EQ(panel->sliderCaptions[3].getText(), "ARP gate %");
    EXPECT_EQ(panel->exportSource.getItemText(0), "Export: Melody + ARP");
    const auto gate = processor.getMelodyPattern().gate;
    panel->gateSlider.setValue(50.0, juce::sendNotificationSync);
    // One slider serves two values in different units: with the arp on, 50 percent becomes 0.5 in
    // the parameter, while the pattern keeps its own gate. With the arp off, 40 goes into the
    // pattern as a whole percent and the parameter stays at 0.5.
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
    // Box ids are the pattern's index plus one, since JUCE uses id 0 for "nothing selected": key 9
    // is id 10 and scale 3 is id 4.
    EXPECT_EQ(panel->keyBox.getSelectedId(), 10);
    EXPECT_EQ(panel->scaleBox.getSelectedId(), 4);
    EXPECT_TRUE(panel->workingPattern == pattern);

    // The toggle switches playback and clears the playhead when off.
    panel->melodyToggle.setToggleState(true, juce::sendNotificationSync);
    panel->melodyToggle.onClick();
    EXPECT_TRUE(processor.melodySwitch().isOn());
    // Puts the playhead on a step first, so the -1 below proves that switching off cleared it and
    // not that it was never set.
    processor.melodySwitch().showStep(5);
    panel->melodyToggle.setToggleState(false, juce::sendNotificationSync);
    panel->melodyToggle.onClick();
    EXPECT_FALSE(processor.melodySwitch().isOn());
    EXPECT_EQ(processor.melodySwitch().playingStep(), -1);
}

// At 32 steps each sampled column shows its number; at 64 the columns are too narrow and just
// every fourth, counted from index 0, keeps one. Of the indices 1, 2, 4 and 5, only 4 has ink
// then.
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
            // At 64 steps a column is 15.59 wide, so index 4 starts at 54 + 62.4, cut to 116. The
            // sampled area runs from 117 for 13 pixels, which leaves out the column's edges and
            // ink from its neighbours.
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
    // Moves of 3 and 5 pixels stay below the threshold, 6 reaches it and fires, and 12 belongs to
    // the same press and must not fire again.
    for (const int dx : {3, 5, 6, 12})
        button.mouseDrag(pressAt(button, {10 + dx, 10}, juce::ModifierKeys::leftButtonModifier, down));
    EXPECT_EQ(fired, 1);
    button.mouseDown(pressAt(button, down, juce::ModifierKeys::leftButtonModifier));
    // The new press arms the button again. This move is 7 pixels straight down, so a threshold
    // that looked at x alone would miss it.
    button.mouseDrag(pressAt(button, {10, 17}, juce::ModifierKeys::leftButtonModifier, down));
    EXPECT_EQ(fired, 2);
}

TEST_F(PanelFixture, SaveAndDragExportsWithTheirStatusTexts)
{
    ScratchDir scratch;
    panel->saveMidiChosen(juce::File()); // cancelled
    EXPECT_EQ(scratch.dir.getNumberOfChildFiles(juce::File::findFiles), 0);

    // A name without an extension gets ".mid"; the ".midi" below is kept as typed and does not
    // become "phrase.midi.mid".
    panel->saveMidiChosen(scratch.dir.getChildFile("phrase"));
    EXPECT_EQ(panel->statusLabel.getText(), "MIDI saved");
    EXPECT_TRUE(scratch.dir.getChildFile("phrase.mid").existsAsFile());
    panel->saveMidiChosen(scratch.dir.getChildFile("phrase.midi"));
    EXPECT_TRUE(scratch.dir.getChildFile("phrase.midi").existsAsFile());

    panel->dragFolder = scratch.dir.getChildFile("drags");
    panel->dragExport();
    EXPECT_EQ(panel->lastDragFile.getFileName(), "Quorvel Melody.mid");
    // The panel's real file drag is in place here, and whether one can start depends on the
    // platform and session. Either text is accepted; the file must exist under its name in both
    // cases.
    EXPECT_TRUE(panel->statusLabel.getText() == "Use SAVE MIDI instead" ||
                panel->statusLabel.getText() == "Drop on a DAW MIDI track");
    // The earlier file keeps its name and the second export takes the next free one, so a file
    // already handed to another program is not overwritten.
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

    // A plain file where a parent folder is needed makes creating the folder fail on any platform,
    // without changing permissions.
    const auto blocker = scratch.dir.getChildFile("file");
    blocker.replaceWithText("x");
    panel->dragFolder = blocker.getChildFile("sub");
    panel->dragExport();
    EXPECT_EQ(panel->statusLabel.getText(), "Export folder unavailable");
}

// SAVE AUDIO and DRAG AUDIO: a 16-step loop keeps the background renders
// short; the files go to a scratch folder and the drag goes to a recorder.
struct AudioFixture : PanelFixture
{
    ScratchDir scratch;
    std::vector<juce::StringArray> drags;
    // What the recorder answers the panel; false plays a system that refuses the drag. The files
    // are recorded in both cases.
    bool dragStarts = true;

    void SetUp() override
    {
        // The base call comes first because the controls need their bounds. The replaced drag
        // function keeps the system's own drag from opening, which would wait for a real mouse.
        PanelFixture::SetUp();
        panel->stepsBox.setSelectedId(1, juce::sendNotificationSync);
        panel->dragFolder = scratch.dir.getChildFile("drags");
        panel->startFileDrag = [this](const juce::StringArray& files, juce::Component*)
        {
            drags.push_back(files);
            return dragStarts;
        };
    }
    // Pumps the message loop, where a render's result arrives, until the
    // panel has it; false only if it never comes.
    bool waitForRender()
    {
        // The panel clears renderingButton when it handles the posted result on this thread, so
        // sleeping alone would never end the wait. The limit of 120000 ms turns a lost result into
        // a failed test and not a hang.
        for (const auto until = juce::Time::getMillisecondCounter() + 120000; panel->renderingButton != nullptr;)
        {
            if (juce::Time::getMillisecondCounter() > until)
                return false;
            pumpMessages(10);
        }
        return true;
    }
    void press(DragOutButton& button)
    {
        button.mouseDown(pressAt(button, {10, 10}, juce::ModifierKeys::leftButtonModifier));
    }
    void dragOut(DragOutButton& button)
    {
        // The press is what starts a render or finds the finished file; the 20-pixel move, well
        // past the threshold of six, is what asks for the file to be handed out.
        press(button);
        button.mouseDrag(pressAt(button, {30, 10}, juce::ModifierKeys::leftButtonModifier, {10, 10}));
    }
    juce::String status() const { return panel->statusLabel.getText(); }
    juce::StringArray filesIn(const juce::File& folder) const
    {
        // Folders and hidden entries are listed so that a temporary file left behind shows up.
        // Sorting makes the comparison independent of the order the file system returns.
        juce::StringArray names; // hidden ones too
        for (const auto& f : folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
            names.add(f.getFileName());
        names.sort(false);
        return names;
    }
};

// The escaped bytes are a dash in UTF-8. They need the explicit UTF-8 wrapper because a JUCE
// string built from a plain char pointer expects ASCII.
const juce::String stillRendering = juce::CharPointer_UTF8("Still rendering \xe2\x80\x94 drag again");

// The controls sit right of the help lines and clear of everything else.
// At the look's fonts (buttons: 14 bold inside 7 units either side; boxes:
// the arrow's 30 units and the label's 5 either side) the button names fit as
// they are, and the progress text and the loops choice no narrower than the
// 0.7 below which the text would be cut short.
TEST_F(PanelFixture, AudioControlsFitRightOfTheHelpLines)
{
    // Listed from left to right; the spacing check below compares each control with the one before
    // it.
    juce::Component* controls[3]{&panel->loopsBox, &panel->saveAudioButton, &panel->dragAudioButton};
    EXPECT_EQ(controls[2]->getRight(), 1052);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(controls[i]->getY(), 490);
        EXPECT_EQ(controls[i]->getHeight(), 32);
        if (i > 0)
        {
            EXPECT_GT(controls[i]->getX(), controls[i - 1]->getRight());
        }
        for (auto* other : panel->getChildren())
        {
            if (other != controls[i] && other->isVisible())
            {
                EXPECT_FALSE(other->getBounds().intersects(controls[i]->getBounds()))
                    << other->getName() << " overlaps control " << i;
            }
        }
    }

    // Gives the horizontal scale at which the text just fills the room: 100 units for a text 125
    // wide is 0.8. At 1 or more it fits unsqueezed.
    const auto squeeze = [](const juce::Font& font, const juce::String& text, int room)
    { return (float) room / font.getStringWidthFloat(text); };
    const juce::Font buttonFont(14.0f, juce::Font::bold);
    for (auto* button : {&panel->saveAudioButton, static_cast<juce::TextButton*>(&panel->dragAudioButton)})
    {
        const auto room = button->getWidth() - 14;
        EXPECT_GE(squeeze(buttonFont, button->getButtonText(), room), 1.0f) << button->getButtonText();
        // 100 percent is the widest progress text, so the shorter ones fit as well.
        EXPECT_GT(squeeze(buttonFont, "RENDERING 100 %", room), 0.7f) << button->getButtonText();
    }
    CaveLook look;
    const auto boxFont = look.getComboBoxFont(panel->loopsBox);
    for (int k = 0; k < panel->loopsBox.getNumItems(); ++k)
        EXPECT_GT(squeeze(boxFont, panel->loopsBox.getItemText(k), panel->loopsBox.getWidth() - 40), 0.7f)
            << panel->loopsBox.getItemText(k);

    // With the controls hidden, nothing else is drawn where they go.
    for (auto* c : controls)
        c->setVisible(false);
    const auto image = panel->createComponentSnapshot(panel->getLocalBounds());
    EXPECT_FALSE(inked(image, {panel->loopsBox.getX() - 4, 480, 1052 + 4 - panel->loopsBox.getX(), 50}));
    // Guards the check above: a snapshot that came out blank would also show no ink there.
    EXPECT_TRUE(inked(image, {20, 486, 200, 42})); // the help lines themselves
}

// What the background render is asked for: the export source's loop, the
// loops choice, the saved state, the processor's rate or 48 kHz.
TEST_F(PanelFixture, AudioRequestFollowsTheControls)
{
    struct Case
    {
        int sourceId, loopsId;
        LoopSource source;
        int loops;
    };
    // The loops choice is not its id: ids 1, 2 and 3 mean 1, 2 and 4 loops.
    for (const auto& c :
         {Case{1, 1, LoopSource::melody, 1}, Case{1, 2, LoopSource::melody, 2}, Case{2, 3, LoopSource::factory, 4}})
    {
        panel->exportSource.setSelectedId(c.sourceId, juce::sendNotificationSync);
        panel->loopsBox.setSelectedId(c.loopsId, juce::sendNotificationSync);
        const auto request = panel->audioRequest();
        EXPECT_EQ(request.source, c.source);
        EXPECT_EQ(request.loops, c.loops);
        const auto& p = panel->workingPattern;
        if (c.source == LoopSource::factory)
        {
            // The factory source takes its root note and tempo from the melody controls: octave 1
            // with key 9 gives 36 + 12 + 9 = 57. The melody source leaves both empty because its
            // pattern is already in the state.
            EXPECT_EQ(request.rootNote, std::optional<int>(36 + 12 * p.octave + p.key));
            EXPECT_EQ(request.tempoBpm, std::optional<double>(p.tempo));
        }
        else
        {
            EXPECT_FALSE(request.rootNote.has_value() || request.tempoBpm.has_value());
        }
        juce::MemoryBlock state;
        processor.getStateInformation(state);
        EXPECT_TRUE(request.state == state);
        EXPECT_EQ(request.sampleRate, 48000.0);
        EXPECT_FALSE(request.floatSamples);
    }
    EXPECT_EQ(panel->loopsBox.getItemText(0), "1 loop");
    // Until now the processor had no rate from a host, so the request fell back to 48000; once a
    // rate is set, the request must follow it.
    processor.setRateAndBufferSizeDetails(44100.0, 256);
    EXPECT_EQ(panel->audioRequest().sampleRate, 44100.0);
}

// SAVE AUDIO's results and what the status says about them; the saved file
// holds the render of the same request, to the 24-bit step.
TEST_F(AudioFixture, SaveAudioWritesTheRenderAndSaysHowItWent)
{
    // Taken once and reused, so the saved file and the comparison render further down come from
    // identical input.
    const auto request = panel->audioRequest();
    panel->saveAudioChosen(juce::File(), request); // cancelled
    EXPECT_EQ(panel->renderingButton, nullptr);
    EXPECT_EQ(filesIn(scratch.dir).size(), 0);

    const auto blocker = scratch.dir.getChildFile("plain file");
    blocker.replaceWithText("x");
    scratch.dir.getChildFile("taken.wav").createDirectory();
    const struct
    {
        const char* name;
        juce::String status;
    } cases[]{
        {"loop", "Audio saved"},
        {"plain file/sub/loop.wav", "Audio folder cannot be created: " + blocker.getFullPathName() + " is a file"},
        {"taken.wav", "Audio save failed: cannot write \"taken.wav\": it is a folder"},
    };
    for (const auto& c : cases)
    {
        panel->saveAudioChosen(scratch.dir.getChildFile(c.name), request);
        ASSERT_TRUE(waitForRender());
        EXPECT_EQ(status(), c.status) << c.name;
        EXPECT_EQ(panel->saveAudioButton.getButtonText(), "SAVE AUDIO");
    }
    // Neither failed save may leave a partial file or folder, and the existing "taken.wav" folder
    // must survive.
    EXPECT_EQ(filesIn(scratch.dir), juce::StringArray({"loop.wav", "plain file", "taken.wav"}));
    EXPECT_TRUE(blocker.existsAsFile());

    juce::AudioBuffer<float> expected;
    ASSERT_TRUE(renderLoopAudio(request, expected).ok);
    // Two silent renders would match perfectly, so the level check makes sure there is sound to
    // compare.
    EXPECT_GT(expected.getMagnitude(0, expected.getNumSamples()), 0.1f);
    juce::WavAudioFormat wav;
    // The reader takes ownership of the released stream; the true argument has it deleted as well
    // if the file cannot be opened as WAV.
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(scratch.dir.getChildFile("loop.wav").createInputStream().release(), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->bitsPerSample, 24u);
    EXPECT_EQ(reader->sampleRate, 48000.0);
    ASSERT_EQ(reader->numChannels, 2u);
    ASSERT_EQ(reader->lengthInSamples, expected.getNumSamples());
    juce::AudioBuffer<float> saved(2, (int) reader->lengthInSamples);
    ASSERT_TRUE(reader->read(&saved, 0, saved.getNumSamples(), 0, true, true));
    const auto step = 1.0f / 8388608.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < saved.getNumSamples(); ++i)
            ASSERT_LE(std::abs(saved.getSample(ch, i) - juce::jlimit(-1.0f, 1.0f, expected.getSample(ch, i))),
                      1.001f * step)
                << "channel " << ch << ", sample " << i;

    // The factory source with program 0, which plays neither its sequencer nor its arp.
    panel->exportSource.setSelectedId(2, juce::sendNotificationSync);
    panel->saveAudioChosen(scratch.dir.getChildFile("factory.wav"), panel->audioRequest());
    ASSERT_TRUE(waitForRender());
    EXPECT_EQ(status(),
              "Audio save failed: nothing to export: the sound plays neither the factory sequencer nor the arp");
    EXPECT_FALSE(scratch.dir.getChildFile("factory.wav").exists());
}

// DRAG AUDIO renders at the press and hands the file out once it is there;
// until the result arrives, further presses of either button do nothing.
TEST_F(AudioFixture, DragAudioRendersAtThePressAndHandsOutTheFinishedFile)
{
    juce::MemoryBlock liveState;
    processor.getStateInformation(liveState);
    auto& button = panel->dragAudioButton;
    dragOut(button);
    // With no finished file yet, the press starts the render and the move that follows finds
    // nothing to hand out, hence the status text and the empty record.
    EXPECT_EQ(button.getButtonText(), "RENDERING 0 %");
    EXPECT_EQ(status(), stillRendering);
    EXPECT_TRUE(drags.empty());

    // Pressing again, or SAVE AUDIO, starts nothing else.
    press(button);
    panel->openSaveAudioDialog();
    EXPECT_EQ(panel->saveAudioChooser, nullptr);
    panel->saveAudioChosen(scratch.dir.getChildFile("meanwhile.wav"), panel->audioRequest());
    EXPECT_EQ(status(), "Audio not saved: another render is still running");
    EXPECT_EQ(panel->renderingButton, &button);

    // The button counts up from the job's progress at the timer.
    for (const auto until = juce::Time::getMillisecondCounter() + 120000;
         panel->audioJob.progress() < 0.1 && juce::Time::getMillisecondCounter() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    panel->timerCallback();
    const auto shown = button.getButtonText();
    EXPECT_TRUE(shown.startsWith("RENDERING ") && shown.endsWith(" %")) << shown;
    // The text after the first space, such as "12 %", is read as the number 12. Progress has
    // reached at least 0.1, so the button must show 10 or more.
    EXPECT_GE(shown.fromFirstOccurrenceOf(" ", false, false).getIntValue(), 10) << shown;

    ASSERT_TRUE(waitForRender());
    EXPECT_EQ(button.getButtonText(), "DRAG AUDIO");
    EXPECT_EQ(status(), "Audio ready to drag");
    const auto first = panel->dragFolder.getChildFile("Quorvel Loop.wav");
    EXPECT_EQ(filesIn(panel->dragFolder), juce::StringArray({"Quorvel Loop.wav"}));
    juce::MemoryBlock stateAfter; // the live instance was only read
    processor.getStateInformation(stateAfter);
    EXPECT_TRUE(stateAfter == liveState);

    // The same request again: no render, that file, whether the drag starts or not.
    for (const auto starts : {true, false})
    {
        dragStarts = starts;
        dragOut(button);
        EXPECT_EQ(panel->renderingButton, nullptr);
        // The first pass records one file and the second another, so the counts are 1 and 2. No
        // message loop runs in between, so the file must be there at the press.
        ASSERT_EQ(drags.size(), starts ? 1u : 2u);
        EXPECT_EQ(drags.back(), juce::StringArray(first.getFullPathName()));
        EXPECT_EQ(status(), starts ? "Drop on a DAW audio track" : "Use SAVE AUDIO instead");
    }

    // A changed pattern, or loops, renders anew into the next free name.
    const std::function<void()> changes[]{[&] { panel->mutate(); },
                                          [&] { panel->loopsBox.setSelectedId(2, juce::sendNotificationSync); }};
    for (size_t k = 0; k < std::size(changes); ++k)
    {
        changes[k]();
        dragOut(button);
        EXPECT_EQ(status(), stillRendering) << k;
        ASSERT_TRUE(waitForRender());
        // The first drag only started the render; this one finds the finished file. Names continue
        // from the first file: "(2)" for the mutated pattern, "(3)" for the changed loops.
        dragOut(button);
        const auto name = "Quorvel Loop (" + juce::String((int) k + 2) + ").wav";
        EXPECT_EQ(drags.back(), juce::StringArray(panel->dragFolder.getChildFile(name).getFullPathName())) << k;
        EXPECT_TRUE(panel->dragFolder.getChildFile(name).existsAsFile());
    }
    // Two drags from the reuse loop and one for each change. The drags that merely started a
    // render recorded nothing.
    EXPECT_EQ(drags.size(), 4u);
    EXPECT_TRUE(first.existsAsFile());

    // DRAG MIDI hands its file to the same drag.
    dragStarts = true;
    panel->dragExport();
    EXPECT_EQ(drags.back(), juce::StringArray(panel->lastDragFile.getFullPathName()));
    EXPECT_EQ(status(), "Drop on a DAW MIDI track");

    // A folder that cannot be made, and a render that fails.
    panel->mutate();
    const auto blocker = scratch.dir.getChildFile("file");
    blocker.replaceWithText("x");
    panel->dragFolder = blocker.getChildFile("sub");
    dragOut(button);
    EXPECT_EQ(status(), "Export folder unavailable");
    EXPECT_EQ(panel->renderingButton, nullptr);
    panel->dragFolder = scratch.dir.getChildFile("drags");
    panel->exportSource.setSelectedId(2, juce::sendNotificationSync);
    press(button);
    ASSERT_TRUE(waitForRender());
    EXPECT_EQ(status(),
              "Audio render failed: nothing to export: the sound plays neither the factory sequencer nor the arp");
    // A failed render leaves no file to reuse: the next press must try again, and the move must
    // not offer an older file from a previous request.
    const auto dragsBefore = drags.size();
    dragOut(button); // renders, and fails, again; nothing to hand out
    ASSERT_TRUE(waitForRender());
    EXPECT_EQ(drags.size(), dragsBefore);
}

// Closing the editor mid-render stops the job and leaves no file behind, for
// either button's target.
TEST_F(AudioFixture, ClosingMidRenderLeavesNoFile)
{
    // Both passes share the fixture, so each starts from the fresh panel built at the end of the
    // one before.
    for (const auto saving : {false, true})
    {
        // Four loops of 64 steps: far from done when the panel goes.
        panel->stepsBox.setSelectedId(3, juce::sendNotificationSync);
        panel->loopsBox.setSelectedId(3, juce::sendNotificationSync);
        const auto folder = scratch.dir.getChildFile(saving ? "saved" : "drags");
        folder.createDirectory();
        if (saving)
            panel->saveAudioChosen(folder.getChildFile("loop.wav"), panel->audioRequest());
        else
            press(panel->dragAudioButton);
        // Without this check the test could pass for a render that never started or had already
        // finished.
        ASSERT_TRUE(panel->audioJob.running());
        panel.reset();
        // The job may have posted its result before the panel went. Pumping delivers it now, so a
        // callback that still touched the destroyed panel would show here.
        pumpMessages(50); // the dropped result
        EXPECT_EQ(filesIn(folder), juce::StringArray()) << (saving ? "SAVE AUDIO" : "DRAG AUDIO");
        panel = std::make_unique<MelodyPanel>(processor);
        // The new panel has default bounds, folder and drag function; running the set-up again
        // restores them before the next pass uses the controls.
        SetUp();
    }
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
    // The second argument chooses saving (true) or loading (false). A bare name gets ".qvpatch",
    // while a typed extension such as ".txt" is kept.
    editor.patchChooserFinished(scratch.dir.getChildFile("Bass"), true);
    EXPECT_EQ(editor.statusLabel.getText(), "Saved: Bass.qvpatch");
    EXPECT_TRUE(scratch.dir.getChildFile("Bass.qvpatch").existsAsFile());
    editor.patchChooserFinished(scratch.dir.getChildFile("Bass.txt"), true);
    EXPECT_EQ(editor.statusLabel.getText(), "Saved: Bass.txt");

    // Moves the program, the melody switch and the category away from what was saved, so the
    // checks after loading cannot pass on leftover values.
    processor.setCurrentProgram(5);
    processor.melodySwitch().setOn(true);
    editor.categoryBox.setSelectedId(3, juce::dontSendNotification);
    editor.patchChooserFinished(scratch.dir.getChildFile("Bass.qvpatch"), false);
    EXPECT_EQ(editor.statusLabel.getText(), "Loaded: Bass.qvpatch");
    EXPECT_EQ(processor.getCurrentProgram(), 123);
    EXPECT_FALSE(processor.melodySwitch().isOn());
    EXPECT_EQ(editor.categoryBox.getSelectedId(), 1);
    // Preset ids are the program number plus one, so program 123 is id 124.
    EXPECT_EQ(editor.presetBox.getSelectedId(), 124);

    const auto junk = scratch.dir.getChildFile("junk.qvpatch");
    junk.replaceWithText("not a patch");
    editor.patchChooserFinished(junk, false);
    EXPECT_EQ(editor.statusLabel.getText(), "Patch failed: junk.qvpatch: not a Quorvel state (no state header)");
    // A rejected file must leave the running sound as it was.
    EXPECT_EQ(processor.getCurrentProgram(), 123);

    // What the file and its name bring stays on the one status line.
    juce::MemoryBlock blob;
    processor.getStateInformation(blob);
    // The state is eight header bytes, the XML text and one closing zero byte, so the text is the
    // size minus 9: 991 bytes of a 1000-byte state. The replacement puts an escaped line break
    // into a parameter's id, which XML turns into a real one when read.
    auto text = juce::String::fromUTF8(static_cast<const char*>(blob.getData()) + 8, (int) blob.getSize() - 9)
                    .replace("id=\"cutoff\"", "id=\"cutoff&#10;Loaded: Lead.qvpatch\"");
    juce::MemoryOutputStream forged;
    forged.writeInt(0x21324356);
    // The length is written from the changed text, which is longer than the original; reusing the
    // old header would cut off the end of the XML.
    forged.writeInt((int) text.getNumBytesAsUTF8());
    forged.write(text.toRawUTF8(), text.getNumBytesAsUTF8());
    forged.writeByte(0);
    // The file name holds a line break too. Both must appear in the status as a backslash and an
    // n; otherwise the text after the break could pass for a separate "Loaded" message.
    const auto named = scratch.dir.getChildFile("two\nlines.qvpatch");
    ASSERT_TRUE(named.replaceWithData(forged.getData(), forged.getDataSize()));
    editor.patchChooserFinished(named, false);
    EXPECT_EQ(editor.statusLabel.getText(),
              "Patch failed: two\\nlines.qvpatch: unknown parameter \"cutoff\\nLoaded: Lead.qvpatch\"");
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

    // The same three checks run for both kinds of save. They report in different places: MIDI on
    // the melody panel's label, patches on the editor's own.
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
        // Two folder levels are missing here, so making just the last one would not be enough.
        const auto fresh = scratch.dir.getChildFile(juce::String(s.kind) + " new/deeper/take" + ext);
        EXPECT_EQ(s.save(fresh), s.saved) << s.kind;
        EXPECT_GT(fresh.getSize(), 0) << s.kind;

        const auto blocked = blocker.getChildFile("sub/take" + ext);
        EXPECT_EQ(s.save(blocked),
                  juce::String(s.kind) + " folder cannot be created: " + blocker.getFullPathName() + " is a file")
            << s.kind;
        EXPECT_TRUE(blocker.existsAsFile());

        // The name is taken by a folder, so the parent folder is fine and the write itself fails,
        // which gives a different message from the blocked folder above.
        EXPECT_EQ(s.save(scratch.dir.getChildFile("taken" + ext)),
                  juce::String(s.kind) + " cannot be written: taken" + ext + ": it is a folder")
            << s.kind;
    }

    // The folder the dialogs start in is made the same way.
    juce::String why;
    const auto suggested = scratch.dir.getChildFile("Documents/Quorvel Patches");
    EXPECT_TRUE(makeSaveFolder(suggested, why));
    EXPECT_TRUE(suggested.isDirectory());
    EXPECT_FALSE(makeSaveFolder(blocker.getChildFile("Quorvel Patches"), why));
    // The reason names the existing file that stands in the way, not the folder that was asked
    // for, so the user can see what to move.
    EXPECT_EQ(why, blocker.getFullPathName() + " is a file");
}

} // namespace quorvel
