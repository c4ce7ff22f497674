/*
 * Edits a melody pattern through a grid, boxes, sliders and buttons, and exports it as MIDI or
 * rendered audio. Edits change workingPattern, and commitPattern then hands the whole pattern to
 * the processor as an undo step. In the other direction a timer compares the processor's pattern
 * and arp settings with the panel's copies, and syncFromProcessor reloads the controls when they
 * differ. updatingControls is raised while code sets the controls, so that their handlers do not
 * write back. One audio job serves both SAVE AUDIO and DRAG AUDIO; renderingButton marks it as
 * busy and tells whose result arrives.
 */
#include "MelodyPanel.h"

#include "../io/MessageText.h"
#include "CaveLook.h"
#include "SaveFolder.h"

#include <cmath>
#include <utility>

namespace quorvel
{
namespace
{
const juce::Colour caption{0xff91a5bb};
// The grid covers y 211 to 421 and leaves 20 units free at the right, so its width is getWidth() -
// 74 (54 + 20). paint and mouseDown write the same numbers out as literals; changing only these
// constants would separate the hit test from the drawing.
constexpr int gridLeft = 54, gridTop = 211, gridHeight = 210;

// The combo tables run parallel: entry i of the titles, positions, widths and tips belongs to
// patternCombos(i). Entries 0 to 4 form the upper row and 5 to 7 the lower one, which is why the x
// positions start again at 20.
const char* const comboTitles[8]{"Root key", "Scale / mode", "Harmony voices", "Degree progression",
                                 "Steps",    "Style",        "Register",       "Octave range"};
constexpr int comboX[8]{20, 130, 320, 510, 820, 20, 150, 260};
constexpr int comboW[8]{100, 180, 180, 300, 220, 120, 100, 100};
const char* const comboTips[8]{
    "Root key of the scale; the whole grid moves with it.",
    "Scale or mode the grid rows follow. A smaller scale pulls high steps down.",
    "Notes per step: the melody alone, or stacked in-scale voices (thirds, sevenths, octaves...).",
    "Four chord roots, one per quarter of the pattern, that GENERATE builds the phrase on.",
    "Pattern length in 1/16 steps: 16, 32 or 64.",
    "How GENERATE moves between notes: acid jumps, a Goa walk, random or a rising spiral.",
    "Octave of the lowest grid row: C2, C3 or C4.",
    "Grid height in octaves, 1 to 3. A smaller range pulls high steps down."};
// In the order of settingsSliders and sliderFields. Index 3, the gate, is also addressed by number
// in the constructor and in syncFromProcessor, so moving it means changing those too.
const char* const sliderTitles[6]{"Density %", "Accents %", "Slides %", "Gate %", "Swing %", "Tempo BPM"};
const char* const sliderTips[6]{
    "Chance in % that a generated step plays a note rather than a rest. Used by GENERATE and MUTATE.",
    "Chance in % that a generated step is accented. Used by GENERATE and MUTATE.",
    "Chance in % that a generated step slides into the next. Used by GENERATE and MUTATE.",
    "Note length in % of a step. With ARP on this is the shared ARP gate.",
    "Delay of every second step, 0..60 in 1/400 beat (60 = 0.15 beat).",
    "Tempo in BPM when the host gives none, and the tempo of exported MIDI."};
// Members of the pattern behind the sliders; the constructor looks each one up with melodyField to
// get the slider's lowest and highest value.
int32_t MelodyPattern::*const sliderFields[6]{&MelodyPattern::density, &MelodyPattern::accents, &MelodyPattern::slides,
                                              &MelodyPattern::gate,    &MelodyPattern::swing,   &MelodyPattern::tempo};
const char* const arpTooltip = "Shared Sound / ARP-Motion control. When ARP is on it changes the edited melody, not "
                               "a separate factory pattern.";

// The loops choice's items, by id - 1.
constexpr int loopCounts[3]{1, 2, 4};

// Drops the fraction instead of rounding, so a render progress of 0.999 shows as 99 %, not as 100
// %.
int truncated(double value) noexcept { return (int) value; }

// A drag's file: "Quorvel Melody.mid", then "Quorvel Melody (2).mid" and so on
// once the name is taken, so an earlier drop a host still reads stays as it was.
juce::File numberedChild(const juce::File& folder, const juce::String& base, const juce::String& extension)
{
    // Only finds a free name and creates nothing: two calls with no file written between them
    // return the same one.
    auto file = folder.getChildFile(base + extension);
    for (int n = 2; file.exists(); ++n)
        file = folder.getChildFile(base + " (" + juce::String(n) + ")" + extension);
    return file;
}

// Decides whether a finished render can be dragged again. A field that affects the sound but is
// not compared here would let pressDragAudio hand out a file made with its old value.
bool sameRequest(const LoopAudioRequest& a, const LoopAudioRequest& b)
{
    return a.state == b.state && a.source == b.source && a.loops == b.loops && a.rootNote == b.rootNote &&
           a.tempoBpm == b.tempoBpm && a.sampleRate == b.sampleRate && a.blockSize == b.blockSize &&
           a.floatSamples == b.floatSamples;
}
} // namespace

void DragOutButton::mouseDown(const juce::MouseEvent& e)
{
    // Each press starts a new gesture, so the next movement may trigger one drag again.
    dragStarted = false;
    juce::TextButton::mouseDown(e);
    if (onPress)
        onPress();
}

void DragOutButton::mouseDrag(const juce::MouseEvent& e)
{
    juce::TextButton::mouseDrag(e);
    // Movement under 6 units still counts as a click. From 6 on the flag lets onDragOut run once
    // per press, although mouseDrag keeps arriving while the button is held.
    if (!dragStarted && e.getDistanceFromDragStart() >= 6)
    {
        dragStarted = true;
        if (onDragOut)
            onDragOut();
    }
}

// Fills each box with its items before anything selects one, connects the handlers, and calls
// syncFromProcessor and starts the timer last, when all controls exist.
MelodyPanel::MelodyPanel(QuorvelProcessor& p) : processor(p)
{
    workingPattern = processor.getMelodyPattern();

    melodyToggle.setColour(juce::ToggleButton::textColourId, juce::Colour(0xffb9ee72));
    melodyToggle.setTooltip("ON loops the edited melody. OFF returns to normal MIDI keys. ARP direction, rate, "
                            "octaves and gate below are shared with Sound / ARP-Motion.");
    melodyToggle.onClick = [this] { processor.melodySwitch().switchTo(melodyToggle.getToggleState()); };
    addAndMakeVisible(melodyToggle);

    // Item ids start at 1 because a ComboBox uses id 0 for "nothing selected". That is the reason
    // for the + 1 and - 1 wherever an id meets a zero-based value.
    arpMode.addItemList({"ARP: Off", "ARP: Up", "ARP: Up / Down"}, 1);
    arpRate.addItemList({"Rate: 1/8", "Rate: 1/16", "Rate: 1/16 T", "Rate: 1/32"}, 1);
    arpOctaves.addItemList({"1 oct", "2 oct", "3 oct"}, 1);
    for (auto* box : {&arpMode, &arpRate, &arpOctaves})
    {
        box->setTooltip(arpTooltip);
        addAndMakeVisible(*box);
    }
    using Attachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;
    // The boxes need their items by now: the attachment picks the item to show from the
    // parameter's position in its range and the number of items.
    arpModeAttachment = std::make_unique<Attachment>(processor.parameters, "arp", arpMode);
    arpRateAttachment = std::make_unique<Attachment>(processor.parameters, "arpRate", arpRate);
    arpOctavesAttachment = std::make_unique<Attachment>(processor.parameters, "arpOctaves", arpOctaves);
    for (const auto& [box, id] :
         {std::pair<juce::ComboBox*, const char*>{&arpMode, "arp"}, {&arpRate, "arpRate"}, {&arpOctaves, "arpOctaves"}})
    {
        auto* parameter = processor.parameters.getParameter(id);
        arpRecorders.push_back(
            std::make_unique<ChoiceEditRecorder>(processor, *box, *parameter, parameter->getName(64)));
    }

    exportSource.addItem("Export: Melody Lab", 1);
    exportSource.addItem("Export: Factory sequence / arp", 2);
    exportSource.setTooltip("SAVE / DRAG source only. Factory uses current Sound/Movement sequence, Root key, "
                            "Register and Tempo BPM. MELODY ON uses the edited grid and shared ARP settings. Arps "
                            "export a single held root.");
    exportSource.onChange = [this]
    { setStatus(exportSource.getSelectedId() == 2 ? "Factory: set root/register + BPM" : "Export the edited grid"); };
    // Sent asynchronously, so the handler above runs once the message loop gets to it and puts the
    // export hint in the status line.
    exportSource.setSelectedId(1, juce::sendNotificationAsync);
    addAndMakeVisible(exportSource);

    // The id comes from the number of items so far, so the first name gets 1 and id - 1 is the
    // entry's place in its table. The order of these tables is therefore the order of the stored
    // values.
    for (const auto* name : melodyKeyNames)
        keyBox.addItem(name, keyBox.getNumItems() + 1);
    for (const auto& s : melodyScales)
        scaleBox.addItem(s.name, scaleBox.getNumItems() + 1);
    for (const auto* name : harmonyNames)
        harmonyBox.addItem(name, harmonyBox.getNumItems() + 1);
    for (const auto& progression : melodyProgressions)
        progressionBox.addItem(progression.name, progressionBox.getNumItems() + 1);
    stepsBox.addItemList({"16 steps", "32 steps", "64 steps"}, 1);
    for (const auto* name : melodyStyleNames)
        styleBox.addItem(name, styleBox.getNumItems() + 1);
    for (const auto* name : melodyRegisterNames)
        registerBox.addItem(name, registerBox.getNumItems() + 1);
    rangeBox.addItemList({"1 octave", "2 octaves", "3 octaves"}, 1);
    const auto addCaption = [this](juce::Label& label, const char* text)
    {
        label.setText(text, juce::dontSendNotification);
        label.setFont(juce::Font(11.0f));
        label.setColour(juce::Label::textColourId, caption);
        addAndMakeVisible(label);
    };
    for (int i = 0; i < 8; ++i)
    {
        addCaption(comboCaptions[(size_t) i], comboTitles[i]);
        auto* box = patternCombos(i);
        box->setTooltip(comboTips[i]);
        // Any one of the eight boxes makes applyControls read all of them again; only the gate
        // slider needs to say that it was the one moved.
        box->onChange = [this] { applyControls(false); };
        addAndMakeVisible(*box);
    }
    for (int k = 0; k < 6; ++k)
    {
        addCaption(sliderCaptions[(size_t) k], sliderTitles[k]);
        auto* slider = settingsSliders(k);
        slider->setTooltip(sliderTips[k]); // before the value box is made, which copies it
        slider->setSliderStyle(juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle(juce::Slider::TextBoxRight, false, 34, 22);
        slider->setColour(juce::Slider::thumbColourId, juce::Colour(0xffb9ee72));
        const auto& field = melodyField(sliderFields[k]);
        slider->setRange(field.low, field.high, 1.0);
        const auto isGate = k == 3;
        slider->onValueChange = [this, isGate] { applyControls(isGate); };
        // A drag is one undo step.
        slider->onDragStart = [this] { processor.beginUserEdit("Melody settings"); };
        slider->onDragEnd = [this] { processor.endUserEdit(); };
        addAndMakeVisible(*slider);
    }

    generateButton.onClick = [this] { generateFromField(); };
    newSeedButton.onClick = [this] { newSeed(); };
    mutateButton.onClick = [this] { mutate(); };
    generateButton.setTooltip("Writes a new phrase from the seed and the settings; the same seed repeats it. Locked "
                              "steps stay.");
    newSeedButton.setTooltip("Picks a new random seed and generates from it.");
    mutateButton.setTooltip("Moves to the next seed and rewrites about half of the unlocked steps.");
    saveMidiButton.setTooltip("Saves the Export source as a .mid file (960 ticks per beat, channel 1).");
    dragMidiButton.setTooltip("Drag onto a DAW MIDI track to drop the Export source as a .mid file.");
    saveMidiButton.onClick = [this] { openSaveDialog(); };
    dragMidiButton.onDragOut = [this] { dragExport(); };
    for (auto* b : std::initializer_list<juce::Component*>{&generateButton, &newSeedButton, &mutateButton,
                                                           &saveMidiButton, &dragMidiButton})
        addAndMakeVisible(b);

    loopsBox.addItemList({"1 loop", "2 loops", "4 loops"}, 1);
    loopsBox.setSelectedId(1, juce::dontSendNotification);
    loopsBox.setTooltip("How many times SAVE AUDIO and DRAG AUDIO play the loop before its tail.");
    saveAudioButton.setTooltip("Renders the Export source's loop with the current sound to a WAV file: 24-bit "
                               "stereo, tail included.");
    dragAudioButton.setTooltip("Drag onto a DAW audio track to drop the Export source's loop as a WAV file. "
                               "Rendering starts at the press.");
    saveAudioButton.onClick = [this] { openSaveAudioDialog(); };
    dragAudioButton.onPress = [this] { pressDragAudio(); };
    dragAudioButton.onDragOut = [this] { dragAudioOut(); };
    for (auto* c : std::initializer_list<juce::Component*>{&loopsBox, &saveAudioButton, &dragAudioButton})
        addAndMakeVisible(c);

    // Ten digits allow numbers up to 9999999999, more than 32 bits hold, so generateFromField
    // still checks the range.
    seedEditor.setInputRestrictions(10, "0123456789");
    seedEditor.setTooltip("Fixed seed: GENERATE repeats it. NEW SEED makes a new phrase. MUTATE changes unlocked "
                          "steps.");
    addAndMakeVisible(seedEditor);

    statusLabel.setFont(juce::Font(11.0f));
    statusLabel.setColour(juce::Label::textColourId, caption);
    statusLabel.setJustificationType(juce::Justification::topLeft);
    addAndMakeVisible(statusLabel);
    stepLabel.setColour(juce::Label::textColourId, juce::Colour(0xffb9ee72));
    addAndMakeVisible(stepLabel);

    degreeSlider.setTooltip("Pitch of the selected step in scale degrees above the lowest row.");
    degreeSlider.setSliderStyle(juce::Slider::LinearHorizontal);
    degreeSlider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 40, 24);
    // refreshStepInspector sets this slider whenever another step is selected; the guard keeps
    // that from being stored as an edit.
    degreeSlider.onValueChange = [this]
    {
        if (updatingControls)
            return;
        workingPattern.steps[(size_t) selectedStep].degree = truncated(degreeSlider.getValue());
        commitPattern("Step pitch");
    };
    degreeSlider.onDragStart = [this] { processor.beginUserEdit("Step pitch"); };
    degreeSlider.onDragEnd = [this] { processor.endUserEdit(); };
    addAndMakeVisible(degreeSlider);

    // Each toggle is paired with the step member it controls, so one handler body serves all four.
    // The handlers capture the pair's two pointers by value, since this array is gone once the
    // constructor returns.
    const std::pair<juce::ToggleButton*, bool MelodyStep::*> stepFlags[]{{&restToggle, &MelodyStep::rest},
                                                                         {&accentToggle, &MelodyStep::accent},
                                                                         {&slideToggle, &MelodyStep::slide},
                                                                         {&lockToggle, &MelodyStep::locked}};
    restToggle.setTooltip("The selected step is silent (right click on the grid).");
    accentToggle.setTooltip("The selected step plays louder and brighter (Ctrl click on the grid).");
    slideToggle.setTooltip("The selected step glides into the next one (Shift click on the grid).");
    lockToggle.setTooltip("GENERATE and MUTATE leave the selected step alone (Alt click on the grid).");
    for (const auto& [toggle, flag] : stepFlags)
    {
        toggle->setColour(juce::ToggleButton::textColourId, juce::Colour(0xffedf3fa));
        toggle->onClick = [this, button = toggle, member = flag]
        {
            if (updatingControls)
                return;
            workingPattern.steps[(size_t) selectedStep].*member = button->getToggleState();
            commitPattern("Step " + button->getButtonText().toLowerCase());
        };
        addAndMakeVisible(*toggle);
    }

    syncFromProcessor();
    startTimerHz(20);
}

MelodyPanel::~MelodyPanel()
{
    stopTimer();
    audioJob.cancel(); // its partial file goes with it
}

// The order must match the combo tables at the top, as captions, tips and positions are looked up
// with the same index.
juce::ComboBox* MelodyPanel::patternCombos(int index) noexcept
{
    juce::ComboBox* boxes[8]{&keyBox,   &scaleBox, &harmonyBox,  &progressionBox,
                             &stepsBox, &styleBox, &registerBox, &rangeBox};
    return boxes[index];
}

juce::Slider* MelodyPanel::settingsSliders(int index) noexcept
{
    juce::Slider* sliders[6]{&densitySlider, &accentsSlider, &slidesSlider, &gateSlider, &swingSlider, &tempoSlider};
    return sliders[index];
}

MelodyArpSettings MelodyPanel::liveArpSettings() const
{
    return arpSettingsOf(toEngineSettings(processor.parameterSnapshot()));
}

void MelodyPanel::setStatus(const juce::String& text) { statusLabel.setText(text, juce::dontSendNotification); }

// The last argument names middle C as octave 4, so note 60 reads "C4".
juce::String MelodyPanel::noteName(int degree) const
{
    return juce::MidiMessage::getMidiNoteName(workingPattern.noteForDegree(degree), true, true, 4);
}

// Hands the whole working pattern to the processor inside one undo step; every edit in this panel
// that changes the pattern ends here. A refused pattern stays in workingPattern for the moment,
// but on a visible panel the next timer tick notices any difference from the processor's pattern
// and loads that one back.
void MelodyPanel::commitPattern(const juce::String& stepName)
{
    auto taken = false;
    processor.recordUserEdit(stepName, [this, &taken] { taken = processor.setMelodyPattern(workingPattern); });
    if (!taken)
    {
        setStatus("Invalid melody settings");
        return;
    }
    refreshStepInspector();
    repaint();
}

// Rebuilds all settings from the controls, whichever of them moved. The gate is the exception:
// with the arp on its slider shows the arp gate, so storing it on every call would overwrite the
// pattern's own. With a pattern gate of 60 and an arp gate of 80 %, moving Density must not turn
// the 60 into 80.
void MelodyPanel::applyControls(bool gateMoved)
{
    if (updatingControls)
        return;
    const ScopedUserEdit step(processor, "Melody settings"); // the arp gate and the pattern together
    auto& p = workingPattern;
    p.key = keyBox.getSelectedId() - 1;
    p.scale = scaleBox.getSelectedId() - 1;
    p.harmony = harmonyBox.getSelectedId() - 1;
    p.progression = progressionBox.getSelectedId() - 1;
    // The limit keeps the table index within 0 to 2 even when nothing is selected: id 0 is treated
    // as id 1.
    p.length = melodyLengths[juce::jlimit(1, 3, stepsBox.getSelectedId()) - 1];
    p.style = styleBox.getSelectedId() - 1;
    p.octave = registerBox.getSelectedId() - 1;
    // No - 1 here: the id is itself the number of octaves, 1 to 3.
    p.range = rangeBox.getSelectedId();
    p.density = truncated(densitySlider.getValue());
    p.accents = truncated(accentsSlider.getValue());
    p.slides = truncated(slidesSlider.getValue());
    p.swing = truncated(swingSlider.getValue());
    p.tempo = truncated(tempoSlider.getValue());
    if (gateMoved)
    {
        const auto value = truncated(gateSlider.getValue());
        if (choiceFromValue<ArpMode>(processor.parameters.getRawParameterValue("arp")->load()) != ArpMode::Off)
        {
            // With the arp on, the gate slider is the shared arp gate.
            const auto gate = (float) value * 0.01f;
            auto* parameter = processor.parameters.getParameter("arpGate");
            // The slider's 80 becomes 0.80 for the parameter. The tolerance absorbs float error,
            // so a slider that already matches the arp gate sends the host no empty gesture.
            if (std::abs(gate - processor.parameters.getRawParameterValue("arpGate")->load()) > 0.0001f)
            {
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost(parameter->convertTo0to1(gate));
                parameter->endChangeGesture();
            }
        }
        else
            p.gate = value;
    }
    // A box with nothing selected gives scale -1 or range 0. Such values skip the clamping, which
    // needs a real scale and range, and are left for the processor to judge in commitPattern.
    if (p.scale >= 0 && p.scale < 12 && p.range >= 1 && p.range <= 3)
        p.clampDegrees(); // narrowing the scale or the range pulls high notes down
    // Shortening the pattern may cut off the selected step: with index 39 selected, going from 64
    // to 16 steps selects index 15, the last one.
    selectedStep = std::min(selectedStep, p.length - 1);
    commitPattern();
}

void MelodyPanel::generateFromField()
{
    const auto text = seedEditor.getText();
    // Read as 64 bits, so a number too large is refused instead of wrapping: 4294967296 would
    // become seed 0 in the cast below. Zero is refused as well.
    const auto value = text.getLargeIntValue();
    if (text.isEmpty() || value < 1 || value > 4294967295LL)
    {
        setStatus("Seed must be 1 to 4294967295");
        return;
    }
    workingPattern.seed = (uint32_t) value;
    workingPattern.generate(false);
    commitPattern("GENERATE");
}

// The new seed is written to the field as well, so a later GENERATE starts from the same number.
void MelodyPanel::newSeed()
{
    workingPattern.seed = newMelodySeed();
    seedEditor.setText(juce::String(workingPattern.seed), true);
    workingPattern.generate(false);
    commitPattern("NEW SEED");
}

void MelodyPanel::mutate()
{
    // Continues from the pattern's own seed, not from the field: a number typed there but not yet
    // generated is replaced.
    workingPattern.seed = nextMelodySeed(workingPattern.seed);
    seedEditor.setText(juce::String(workingPattern.seed), true);
    workingPattern.generate(true);
    commitPattern("MUTATE");
}

// Loads the processor's state into all controls without notifying their handlers. It also replaces
// the text of the seed field and workingPattern itself, so it should run only when something
// outside the panel has changed.
void MelodyPanel::syncFromProcessor()
{
    melodyToggle.setToggleState(processor.melodySwitch().isOn(), juce::dontSendNotification);
    updatingControls = true;
    workingPattern = processor.getMelodyPattern();
    const auto& p = workingPattern;
    keyBox.setSelectedId(p.key + 1, juce::dontSendNotification);
    scaleBox.setSelectedId(p.scale + 1, juce::dontSendNotification);
    harmonyBox.setSelectedId(p.harmony + 1, juce::dontSendNotification);
    progressionBox.setSelectedId(p.progression + 1, juce::dontSendNotification);
    stepsBox.setSelectedId(p.length == 16 ? 1 : (p.length == 32 ? 2 : 3), juce::dontSendNotification);
    styleBox.setSelectedId(p.style + 1, juce::dontSendNotification);
    registerBox.setSelectedId(p.octave + 1, juce::dontSendNotification);
    rangeBox.setSelectedId(p.range, juce::dontSendNotification);

    cachedArpSettings = liveArpSettings();
    const auto arpOn = cachedArpSettings.mode != ArpMode::Off;
    sliderCaptions[3].setText(arpOn ? "ARP gate %" : "Gate %", juce::dontSendNotification);
    // 1 is the id of the item, not its position. Only the wording changes with the arp; the id
    // that the exports test stays the same.
    exportSource.changeItemText(1, arpOn ? "Export: Melody + ARP" : "Export: Melody Lab");
    densitySlider.setValue(p.density, juce::dontSendNotification);
    accentsSlider.setValue(p.accents, juce::dontSendNotification);
    slidesSlider.setValue(p.slides, juce::dontSendNotification);
    // The arp gate is a fraction and the slider shows percent. A float 0.7 times 100 comes out
    // just under 70, hence the rounding.
    gateSlider.setValue(arpOn ? std::round(cachedArpSettings.gate * 100.0) : p.gate, juce::dontSendNotification);
    swingSlider.setValue(p.swing, juce::dontSendNotification);
    tempoSlider.setValue(p.tempo, juce::dontSendNotification);
    seedEditor.setText(juce::String(p.seed), false);
    selectedStep = std::min(selectedStep, p.length - 1);
    updatingControls = false;
    refreshStepInspector();
    repaint();
}

void MelodyPanel::refreshStepInspector()
{
    // Restores the previous value on leaving, so this works both inside and outside an update that
    // has already raised the flag.
    const juce::ScopedValueSetter<bool> quiet(updatingControls, true);
    const auto& step = workingPattern.steps[(size_t) selectedStep];
    restToggle.setToggleState(step.rest, juce::dontSendNotification);
    accentToggle.setToggleState(step.accent, juce::dontSendNotification);
    slideToggle.setToggleState(step.slide, juce::dontSendNotification);
    lockToggle.setToggleState(step.locked, juce::dontSendNotification);
    // The range goes first, because a slider limits a value to the range it has at that time. With
    // 7 notes and 2 octaves the highest degree is 2 * 7 - 1 = 13; under the 1 octave limit of 6, a
    // degree of 10 would be shown as 6.
    degreeSlider.setRange(0.0, workingPattern.range * workingPattern.noteCount() - 1, 1.0);
    degreeSlider.setValue(step.degree, juce::dontSendNotification);
    stepLabel.setText("STEP " + juce::String(selectedStep + 1) + "  /  " + noteName(step.degree),
                      juce::dontSendNotification);
}

// Follows changes that come from elsewhere, such as the host, undo or the playhead. Render
// progress, the melody switch and the playhead step are tracked on a hidden panel too; comparing
// the pattern waits until the panel is visible, and the first tick after that catches up.
void MelodyPanel::timerCallback()
{
    if (renderingButton != nullptr)
        renderingButton->setButtonText("RENDERING " + juce::String(truncated(audioJob.progress() * 100.0)) + " %");
    melodyToggle.setToggleState(processor.melodySwitch().isOn(), juce::dontSendNotification);
    // Only the cell being left and the cell being entered are redrawn, not the whole grid.
    if (const auto step = processor.melodySwitch().playingStep(); step != playheadStep)
    {
        repaintStep(playheadStep);
        playheadStep = step;
        repaintStep(playheadStep);
    }
    if (!isVisible())
        return;
    const auto arp = liveArpSettings();
    const auto arpChanged = arp.mode != cachedArpSettings.mode || arp.rate != cachedArpSettings.rate ||
                            arp.octaves != cachedArpSettings.octaves || arp.gate != cachedArpSettings.gate;
    // After an edit made here both patterns are equal, so nothing is reloaded. Syncing on every
    // tick would reset the seed field twenty times a second while someone types in it.
    if (arpChanged || processor.getMelodyPattern() != workingPattern)
        syncFromProcessor();
}

void MelodyPanel::repaintStep(int step)
{
    // The step is -1 before any was played or may lie beyond a pattern that has just become
    // shorter; neither has a cell to redraw.
    if (step < 0 || step >= workingPattern.length)
        return;
    const auto stepW = (float) (getWidth() - 74) / (float) workingPattern.length;
    const auto x = (float) gridLeft + (float) step * stepW;
    // Two units either side: the next step's line and a slide's tail overlap the cell.
    repaint(juce::Rectangle<float>(x, (float) gridTop, stepW, (float) gridHeight)
                .getSmallestIntegerContainer()
                .expanded(2, 1));
}

// Gives the step under a point, or -1 outside the grid, which also covers a panel too narrow to
// have one and so avoids a division by zero. With a grid 960 wide and 16 steps, a click 125 units
// in gives 125 * 16 / 960 = 2, the third step.
int MelodyPanel::stepAt(juce::Point<int> position) const noexcept
{
    const auto gridWidth = getWidth() - 74;
    if (position.x < gridLeft || position.x >= getWidth() - 20 || position.y < gridTop ||
        position.y >= gridTop + gridHeight || gridWidth <= 0)
        return -1;
    return juce::jlimit(0, workingPattern.length - 1, (position.x - gridLeft) * workingPattern.length / gridWidth);
}

void MelodyPanel::mouseDown(const juce::MouseEvent& e)
{
    const auto position = e.getPosition();
    const auto s = stepAt(position);
    if (s < 0)
        return;
    // Selected before the change is committed, so that the inspector refreshed by commitPattern
    // shows the clicked step.
    selectedStep = s;
    auto& step = workingPattern.steps[(size_t) s];
    const auto& mods = e.mods;
    // The first match wins, so a right-click with Alt held toggles the rest and not the lock. Only
    // a click without any of these changes the pitch.
    if (mods.isPopupMenu())
        step.rest = !step.rest;
    else if (mods.isAltDown())
        step.locked = !step.locked;
    else if (mods.isCtrlDown())
        step.accent = !step.accent;
    else if (mods.isShiftDown())
        step.slide = !step.slide;
    else
    {
        const auto rows = workingPattern.range * workingPattern.noteCount();
        step.rest = false;
        // Rows count upwards from the bottom. With 14 rows, y = 420 gives 0, y = 300 gives 120 *
        // 14 / 210 = 8, and the top line, y = 211, gives 13. A click on a rest also makes it sound
        // again, because the flag is cleared above.
        step.degree = juce::jlimit(0, rows - 1, (420 - position.y) * rows / 210);
    }
    commitPattern("Melody grid");
}

// Id 2 is the factory source, which gets the note of the lowest grid row as root and the tempo of
// this pattern; the melody export takes its data from the processor. `why` may be left out, as
// dragExport does.
bool MelodyPanel::exportTo(const juce::File& file, juce::String* why)
{
    if (exportSource.getSelectedId() == 2)
        return processor.exportFactorySequenceMidi(file, workingPattern.noteForDegree(0), workingPattern.tempo, why);
    return processor.exportMelodyMidi(file, why);
}

void MelodyPanel::openSaveDialog()
{
    // A chooser that exists means the dialog is still open; a second press does nothing. It is
    // kept as a member because launchAsync returns at once and the chooser has to outlive this
    // call.
    if (saveChooser != nullptr)
        return;
    const auto name = exportSource.getSelectedId() == 2 ? "Quorvel Factory Sequence.mid" : "Quorvel Melody.mid";
    // A fresh account may have no documents folder yet; the dialog still
    // opens, so another folder can be chosen.
    juce::String why;
    if (!makeSaveFolder(saveFolder, why))
        setStatus("MIDI folder cannot be created: " + why);
    saveChooser = std::make_unique<juce::FileChooser>("Save MIDI", saveFolder.getChildFile(name), "*.mid", true);
    // The panel may be deleted while the dialog is open; the pointer is then null and the result
    // is dropped.
    juce::Component::SafePointer<MelodyPanel> safe(this);
    saveChooser->launchAsync(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                                 juce::FileBrowserComponent::warnAboutOverwriting,
                             [safe](const juce::FileChooser& chooser)
                             {
                                 if (safe != nullptr)
                                     safe->saveMidiChosen(chooser.getResult());
                             });
}

void MelodyPanel::saveMidiChosen(const juce::File& result)
{
    // An empty File means that the dialog was cancelled, which leaves the status line alone.
    if (result != juce::File())
    {
        const auto file = result.getFileExtension().isEmpty() ? result.withFileExtension(".mid") : result;
        juce::String why;
        if (!makeSaveFolder(file.getParentDirectory(), why))
            setStatus("MIDI folder cannot be created: " + why);
        else if (!exportTo(file, &why))
            setStatus("MIDI cannot be written: " + printableText(file.getFileName()) + ": " + why);
        else
            setStatus("MIDI saved");
    }
    // Reset after a cancel or a failure too, or openSaveDialog would refuse to open again.
    saveChooser.reset();
}

void MelodyPanel::dragExport()
{
    if (!dragFolder.createDirectory())
    {
        setStatus("Export folder unavailable");
        return;
    }
    lastDragFile = numberedChild(
        dragFolder, exportSource.getSelectedId() == 2 ? "Quorvel Factory Sequence" : "Quorvel Melody", ".mid");
    // The file is written in full before the drag starts, since the drag passes on only its path.
    if (!exportTo(lastDragFile))
    {
        setStatus("Enable factory Seq/Arp, or choose Melody Lab");
        return;
    }
    const auto started = startFileDrag({lastDragFile.getFullPathName()}, &dragMidiButton);
    setStatus(started ? "Drop on a DAW MIDI track" : "Use SAVE MIDI instead");
}

// Takes a snapshot of the processor's state, so a render made from it does not follow later edits.
// The root note and tempo are set for the factory source alone; for the melody they keep the
// request's defaults.
LoopAudioRequest MelodyPanel::audioRequest()
{
    LoopAudioRequest request;
    processor.getStateInformation(request.state);
    if (exportSource.getSelectedId() == 2)
    {
        // The root and tempo SAVE MIDI gives the factory export.
        request.source = LoopSource::factory;
        request.rootNote = workingPattern.noteForDegree(0);
        request.tempoBpm = workingPattern.tempo;
    }
    // The loops id is limited and used as a table position: id 3 gives 4 loops, and no selection
    // gives 1.
    request.loops = loopCounts[juce::jlimit(1, 3, loopsBox.getSelectedId()) - 1];
    // The rate is 0 until the host has prepared the processor, so a default stands in.
    const auto rate = processor.getSampleRate();
    request.sampleRate = rate > 0.0 ? rate : defaultLoopSampleRate;
    return request;
}

bool MelodyPanel::startAudioRender(juce::TextButton& button, LoopAudioRequest request, const juce::File& target)
{
    // Busy from here until the result arrives, which is a little after the job
    // itself stops running.
    if (renderingButton != nullptr ||
        !audioJob.start(std::move(request), target, [this](const LoopAudioResult& result) { audioRenderDone(result); }))
        return false;
    renderingButton = &button;
    // The label has to be saved before the progress text replaces it; audioRenderDone puts it
    // back.
    renderingButtonText = button.getButtonText();
    button.setButtonText("RENDERING 0 %");
    return true;
}

void MelodyPanel::audioRenderDone(const LoopAudioResult& result)
{
    // Clearing the pointer ends the busy state first, so every way out below leaves the panel
    // ready for another render and the timer no longer writes progress on the button.
    auto* const button = std::exchange(renderingButton, nullptr);
    if (button == nullptr)
        return;
    button->setButtonText(renderingButtonText);
    // A cancelled job is no failure: the label is back and the status stays as it is.
    if (result.cancelled)
        return;
    if (button == &saveAudioButton)
    {
        setStatus(result.ok ? juce::String("Audio saved") : "Audio save failed: " + result.error);
        return;
    }
    // Only a render started by DRAG AUDIO reaches this; saving a file does not change what can be
    // dragged.
    dragAudioReady = result.ok;
    setStatus(result.ok ? juce::String("Audio ready to drag") : "Audio render failed: " + result.error);
}

void MelodyPanel::openSaveAudioDialog()
{
    if (saveAudioChooser != nullptr || renderingButton != nullptr)
        return;
    auto request = audioRequest(); // the sound as it is at the press
    juce::String why;
    if (!makeSaveFolder(saveFolder, why))
        setStatus("Audio folder cannot be created: " + why);
    saveAudioChooser =
        std::make_unique<juce::FileChooser>("Save audio", saveFolder.getChildFile("Quorvel Loop.wav"), "*.wav", true);
    juce::Component::SafePointer<MelodyPanel> safe(this);
    saveAudioChooser->launchAsync(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                                      juce::FileBrowserComponent::warnAboutOverwriting,
                                  [safe, request](const juce::FileChooser& chooser)
                                  {
                                      if (safe != nullptr)
                                          safe->saveAudioChosen(chooser.getResult(), request);
                                  });
}

// Renders the sound captured when SAVE AUDIO was pressed, not the one at the time the file was
// chosen. A DRAG AUDIO press may have started a render while the dialog was open; this one is then
// refused with a message instead of being queued.
void MelodyPanel::saveAudioChosen(const juce::File& result, LoopAudioRequest request)
{
    if (result != juce::File())
    {
        const auto file = result.getFileExtension().isEmpty() ? result.withFileExtension(".wav") : result;
        juce::String why;
        if (!makeSaveFolder(file.getParentDirectory(), why))
            setStatus("Audio folder cannot be created: " + why);
        else if (!startAudioRender(saveAudioButton, std::move(request), file))
            setStatus("Audio not saved: another render is still running");
    }
    saveAudioChooser.reset();
}

// Starts the render at the press, because the drag needs a finished file. The usual course is to
// press, wait for the ready message, then press and drag: the second press finds an equal request
// and an existing file and renders nothing. If any setting changed in between, a new file is made.
void MelodyPanel::pressDragAudio()
{
    if (renderingButton != nullptr)
        return; // the render under way is the one the next drag hands out
    auto request = audioRequest();
    if (dragAudioReady && dragAudioRequest.has_value() && sameRequest(*dragAudioRequest, request) &&
        dragAudioFile.existsAsFile())
        return;
    // Withdrawn before anything can fail, so an error below does not leave the previous render
    // marked as ready for the changed sound.
    dragAudioReady = false;
    if (!dragFolder.createDirectory())
    {
        setStatus("Export folder unavailable");
        return;
    }
    dragAudioFile = numberedChild(dragFolder, "Quorvel Loop", ".wav");
    // Kept as a copy for the next press to compare with; it must be stored before the request is
    // moved into the job.
    dragAudioRequest = request;
    startAudioRender(dragAudioButton, std::move(request), dragAudioFile);
}

void MelodyPanel::dragAudioOut()
{
    if (renderingButton != nullptr)
    {
        setStatus(juce::CharPointer_UTF8("Still rendering \xe2\x80\x94 drag again"));
        return;
    }
    if (!dragAudioReady || !dragAudioFile.existsAsFile())
        return; // the press has said why
    const auto started = startFileDrag({dragAudioFile.getFullPathName()}, &dragAudioButton);
    setStatus(started ? "Drop on a DAW audio track" : "Use SAVE AUDIO instead");
}

// Places most controls at fixed positions; only those reckoned from w follow the panel's width.
// Captions sit 19 units above their control.
void MelodyPanel::resized()
{
    const auto w = getWidth();
    melodyToggle.setBounds(220, 8, 136, 27);
    arpMode.setBounds(364, 8, 158, 27);
    arpRate.setBounds(530, 8, 116, 27);
    arpOctaves.setBounds(654, 8, 70, 27);
    exportSource.setBounds(w - 340, 8, 320, 27);
    for (int i = 0; i < 8; ++i)
    {
        const auto top = i < 5 ? 42 : 99;
        comboCaptions[(size_t) i].setBounds(comboX[i], top, comboW[i], 18);
        patternCombos(i)->setBounds(comboX[i], top + 19, comboW[i], 27);
    }
    for (int k = 0; k < 6; ++k)
    {
        // Each slider takes 102 units plus a gap of 10, so the gate at k = 3 starts at 706 and the
        // last one ends at 1032.
        sliderCaptions[(size_t) k].setBounds(370 + 112 * k, 99, 102, 18);
        settingsSliders(k)->setBounds(370 + 112 * k, 118, 102, 27);
    }
    generateButton.setBounds(20, 160, 104, 32);
    newSeedButton.setBounds(134, 160, 104, 32);
    mutateButton.setBounds(248, 160, 94, 32);
    seedEditor.setBounds(352, 163, 120, 27);
    saveMidiButton.setBounds(490, 160, 112, 32);
    dragMidiButton.setBounds(614, 160, 130, 32);
    statusLabel.setBounds(756, 157, w - 776, 40);
    // Right of the help lines (the longer ends at 748), the one free place on
    // the page. The button names fit as they are; the progress text and the
    // loops choice are narrowed a little, never cut.
    dragAudioButton.setBounds(w - 122, 490, 102, 32);
    saveAudioButton.setBounds(w - 230, 490, 102, 32);
    // The three end at w - 20, in line with the grid's right edge, with 6 units between
    // neighbours: this box ends at w - 236 and SAVE AUDIO starts at w - 230.
    loopsBox.setBounds(w - 316, 490, 80, 32);
    stepLabel.setBounds(20, 449, 155, 30);
    degreeSlider.setBounds(170, 449, 270, 30);
    const int toggleX[4]{470, 610, 750, 890};
    juce::ToggleButton* toggles[4]{&restToggle, &accentToggle, &slideToggle, &lockToggle};
    for (int i = 0; i < 4; ++i)
        toggles[i]->setBounds(toggleX[i], 450, 130, 28);
}

// Draws from back to front: panel, row bands, row names and lines, then for each step its
// highlights, note and marks. Its cell geometry has to agree with stepAt, mouseDown and
// repaintStep, which reckon it separately.
void MelodyPanel::paint(juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto& p = workingPattern;
    const auto rows = p.range * p.noteCount();
    const auto gridWidth = w - 74.0f;
    const auto stepW = gridWidth / (float) p.length;
    const auto rowH = 210.0f / (float) rows;

    g.setColour(juce::Colour(0xff182230));
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 8.0f);
    g.setColour(juce::Colour(0xff34495e));
    g.drawRoundedRectangle(getLocalBounds().toFloat().reduced(0.5f), 8.0f, 1.0f);

    g.setColour(juce::Colour(0xffedf3fa));
    g.setFont(juce::Font(18.0f, juce::Font::bold));
    g.drawText("MELODY LAB", 20, 8, 400, 27, juce::Justification::centredLeft);

    g.setColour(juce::Colour(0xff0b0f16));
    g.fillRoundedRectangle(54.0f, 211.0f, gridWidth, 210.0f, 4.0f);
    // Every second row from the bottom is shaded. Row r starts at 421 - (r + 1) * rowH: with 14
    // rows rowH is 15, so row 0 runs from 406 to 421.
    for (int r = 0; r < rows; r += 2)
    {
        g.setColour(juce::Colour(0xff14202e));
        g.fillRect(54.0f, 421.0f - (float) (r + 1) * rowH, gridWidth, rowH);
    }
    g.setColour(caption);
    g.setFont(9.0f);
    for (int r = 0; r < rows; ++r)
        g.drawText(noteName(r), 16, 421 - (int) ((float) (r + 1) * rowH), 34, (int) rowH,
                   juce::Justification::centredLeft);
    g.setFont(10.0f);
    g.drawText("SEED", 353, 146, 100, 14, juce::Justification::centredLeft);
    g.setColour(juce::Colour(0xff263447));
    for (int r = 0; r <= rows; ++r)
        g.drawHorizontalLine(211 + (int) ((float) r * rowH), 54.0f, 54.0f + gridWidth);

    for (int j = 0; j < p.length; ++j)
    {
        const auto x = 54.0f + (float) j * stepW;
        const auto& step = p.steps[(size_t) j];
        if (j == selectedStep)
        {
            g.setColour(juce::Colour(0xffb9ee72).withAlpha(0.1f));
            g.fillRect(x, 211.0f, stepW, 210.0f);
        }
        // A translucent layer over the selection's own, so a step that is both selected and
        // playing shows both colours.
        if (j == playheadStep)
        {
            g.setColour(juce::Colour(0xff6ed7ee).withAlpha(0.18f));
            g.fillRect(x, 211.0f, stepW, 210.0f);
        }
        // Every fourth line is brighter, which marks the beats in a grid of sixteenths.
        g.setColour(juce::Colour(j % 4 == 0 ? 0xff415369 : 0xff253244));
        g.drawVerticalLine((int) x, 211.0f, 421.0f);
        if (step.rest)
        {
            g.setColour(caption.withAlpha(0.5f));
            g.drawLine(x + 0.35f * stepW, 313.0f, x + 0.65f * stepW, 319.0f, 1.0f);
        }
        else
        {
            const auto top = 421.0f - (float) (step.degree + 1) * rowH;
            g.setColour(juce::Colour(step.accent ? 0xffc296f3 : 0xffb9ee72));
            // The minimum sizes keep a note visible when many steps or rows make its cell very
            // small.
            g.fillRoundedRectangle(x + 2.0f, top + 1.0f, std::max(stepW - 4.0f, 2.0f), std::max(rowH - 2.0f, 3.0f),
                                   2.0f);
            if (step.slide)
            {
                g.setColour(juce::Colour(0xff6ed7ee));
                // Ends one unit inside the next cell to join the two notes; the margin in
                // repaintStep has to cover this overhang.
                g.drawLine(x + 0.45f * stepW, top + rowH / 2.0f, x + stepW + 1.0f, top + rowH / 2.0f, 2.0f);
            }
        }
        // Outside the branches above because a rest can be locked as well.
        if (step.locked)
        {
            g.setColour(juce::Colour(0xffedf3fa));
            g.fillEllipse(x + stepW / 2.0f - 2.0f, 214.0f, 4.0f, 4.0f);
        }
        // With 64 steps the cells are too narrow for every number, so only 1, 5, 9 and so on are
        // drawn.
        if (p.length <= 32 || j % 4 == 0)
        {
            g.setColour(j == selectedStep ? juce::Colour(0xffb9ee72) : caption);
            g.setFont(10.0f);
            g.drawText(juce::String(j + 1), (int) x, 425, (int) stepW, 15, juce::Justification::centred);
        }
    }

    g.setColour(caption);
    g.setFont(11.0f);
    g.drawText("Click grid: pitch  |  Right click: rest  |  Shift: slide  |  Ctrl: accent  |  Alt: lock", 20, 486,
               getWidth() - 40, 20, juce::Justification::centredLeft);
    g.drawText("MELODY ON loops this grid. ARP changes its step division, direction, octave and gate. Factory "
               "sequence is bypassed while Melody is ON.",
               20, 510, getWidth() - 40, 18, juce::Justification::centredLeft);
}

} // namespace quorvel
