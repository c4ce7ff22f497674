/*
 * Builds the plug-in window and keeps it in step with the processor. The constructor makes one
 * label and one control for each catalogue row; showing a page then hides or places them from
 * layout tables, in fixed design units that a single transform scales to the window. User edits
 * travel through attachments and undo steps into the processor, while a 24 Hz timer polls the
 * processor and repaints just the regions that differ from what was last shown. Changes to the
 * sound that come from elsewhere are noticed by comparing the current program with lastProgram, so
 * code that has refreshed the lists itself updates that field too.
 */
#include "QuorvelEditor.h"

#include "../io/MessageText.h"
#include "../library/FactoryLibrary.h"
#include "Logo.h"
#include "ParameterTooltips.h"
#include "Previews.h"
#include "SaveFolder.h"

#include <cmath>

#ifndef QUORVEL_VERSION
#error "QUORVEL_VERSION is set by the build from the project's version in CMakeLists.txt"
#endif

namespace quorvel
{
namespace
{
using namespace param;
// Marks an empty slot in a layout. It is negative so it can't collide with a catalogue index, and
// placeControls has to test for it before indexing any array.
constexpr int none = -1;

const juce::String& footerText()
{
    // Built on the first call and then reused, so painting doesn't join the strings again each
    // time.
    static const juce::String text = "v" + juce::String(QUORVEL_VERSION) + "   /   " +
                                     juce::String(factoryPresetCount) + " PRESETS   /   CLASSIC + SPECTRAL   /   MIDI";
    return text;
}

// Six titles, then six sections of six slots holding catalogue indices. Sections and slots both
// run left to right in rows of three, so section 4 is the middle panel of the lower row. A
// parameter has a single control, so a row listed twice on one page would end up in the later slot
// and leave the earlier one blank.
const PageLayout soundPage{{"01   OSCILLATORS", "02   FILTER / COLOR", "03   AMPLITUDE", "04   FILTER ENVELOPE / ADSR",
                            "05   ARP / MELODY", "06   QUICK FX"},
                           {{waveBank, waveSet, osc2, mix, detune, unison},
                            {filterSelect, cutoff, resonance, filterEnv, drive, comb},
                            {attack, decay, sustain, release, sub, noise},
                            {filterEnvMode, filterAttack, filterDecay, filterSustain, filterRelease, glide},
                            {arp, arpRate, arpOctaves, arpGate, arpLatch, accent},
                            {delay, space, chorus, stereoWidth, lfoRate, lfoDepth}}};

const PageLayout arpMotionPage{{"01   ARP / CLOCK / LATCH", "02   TWO LFO ROUTES", "03   ACCENT / SLIDE SEQUENCE",
                                "04   ECHO / AMBIENCE", "05   STEREO / COMB COLOR", "06   VOICE / ENVELOPE"},
                               {{arp, arpRate, arpOctaves, arpGate, arpLatch, none},
                                {lfoTarget, lfo2Depth, lfo2Target, lfo2Shape, lfo2Sync, lfo2SyncRate},
                                {sequenceMode, arpPattern, glide, accent, pitchEnv, pitchDecay},
                                {delayFeedback, delay, space, none, none, none},
                                {comb, chorus, stereoWidth, detune, sub, none},
                                {lfo2Rate, decay, release, osc2, unison, lfoRate}}};

const PageLayout designPage{{"01   OSCILLATOR DESIGN", "02   FILTER DESIGN", "03   LFO 1 / RATE", "04   LFO 2 / CLOCK",
                             "05   EFFECTS RACK", "06   ENVELOPE / PITCH"},
                            {{morph, detune, waveBank, wavePosition, waveSet, unison},
                             {filterSelect, cutoff, resonance, filterEnv, drive, filterMode},
                             {lfoTarget, lfoRate, lfoDepth, lfoShape, lfoSync, lfo2Rate},
                             {lfo2Depth, lfo2Target, lfo2Shape, lfo2Sync, lfo2SyncRate, stereoWidth},
                             {delay, space, chorus, delayFeedback, comb, noise},
                             {attack, decay, sustain, release, pitchEnv, pitchDecay}}};

// The sixth section has no controls because paint writes the routing text into that panel; a
// control placed there would cover the text.
const PageLayout modEnvPage{{"01   FILTER ENVELOPE", "02   LFO 1 / LEGACY ROUTE", "03   LFO 1 / PARALLEL ROUTES",
                             "04   LFO 2 / LEGACY ROUTE", "05   LFO 2 / PARALLEL ROUTES", "06   ROUTING GUIDE"},
                            {{filterEnvMode, filterAttack, filterDecay, filterSustain, filterRelease, filterEnv},
                             {lfoRate, lfoDepth, lfoShape, lfoSync, lfoTarget, none},
                             {lfo1Filter, lfo1Pitch, lfo1Morph, lfo1Amp, lfo1Pan, lfo1FM},
                             {lfo2Rate, lfo2Depth, lfo2Target, lfo2Shape, lfo2Sync, lfo2SyncRate},
                             {lfo2Filter, lfo2Pitch, lfo2Morph, lfo2Amp, lfo2Pan, lfo2FM},
                             {none, none, none, none, none, none}}};

const PageLayout effectsPage{{"01   DRIVE / COMB", "02   STEREO ECHO", "03   ROOM / DIFFUSION", "04   CHORUS / WIDTH",
                              "05   STEREO PHASER", "06   OUTPUT TONE"},
                             {{drive, driveMode, comb, none, none, none},
                              {delay, delayFeedback, delaySync, delayDivision, delayMs, delayDamp},
                              {space, roomDecay, roomDamp, roomMode, roomSize, none},
                              {chorus, chorusRate, chorusDepth, stereoWidth, none, none},
                              {phaserMix, phaserRate, phaserDepth, none, none, none},
                              {fxLowCut, fxHighCut, none, none, none, none}}};

// The position in this array is also the macro number given to modulationMarkers and the card
// number from left to right, so the order matters in three places.
constexpr int macroRows[4]{macroTone, macroMotion, macroSpace, macroBite};
// Entry n belongs to size box item n + 2. The values have to stay inside the resize limits, which
// run from 55% to 150% of the design size.
constexpr int sizePercents[6]{60, 75, 90, 100, 125, 150};

juce::Rectangle<float> box(float x, float y, float w, float h) { return {x, y, w, h}; }
// In design units. The width of 225 is the full-scale length that paint multiplies by the level,
// and the same rectangle is what gets repainted when the level moves.
const juce::Rectangle<float> meterArea{867.0f, 58.0f, 225.0f, 5.0f};
} // namespace

// Gives a pointer to a constant table, or null for Melody Lab and Browser, which fill the page
// area with their own component. Callers must test for null before reading titles or slots.
const PageLayout* pageLayoutFor(EditorPage page) noexcept
{
    switch (page)
    {
        case EditorPage::Sound: return &soundPage;
        case EditorPage::ArpMotion: return &arpMotionPage;
        case EditorPage::Design: return &designPage;
        case EditorPage::ModEnv: return &modEnvPage;
        case EditorPage::Effects: return &effectsPage;
        default: return nullptr;
    }
}

juce::String ReadableSlider::getTextFromValue(double value)
{
    // Zero decimals takes the integer path below, because that one prints no decimal point.
    if (decimals > 0)
        return juce::String(value, decimals);
    // The integer cast also drops a negative zero: -0.4 rounds to -0.0 and prints as "0".
    return juce::String((juce::int64) std::round(value)); // halves away from zero
}

// Sorts a press into menu, reset, still, or the base slider's own handling, and mouseDrag and
// mouseUp act on that choice. An ordinary press is held back from the base slider until the mouse
// really moves, so a click without movement starts no gesture and leaves no empty undo step.
void ReadableSlider::mouseDown(const juce::MouseEvent& e)
{
    press = Press::none;
    stillDown.reset();
    // Tested before isEnabled, so a disabled knob still opens its menu.
    if (e.mods.isPopupMenu() && onMenu)
    {
        press = Press::menu;
        onMenu();
        return;
    }
    if (!isEnabled() || e.mods.isPopupMenu() || e.mods.isAltDown())
    {
        // press stays none here, which lets the matching drag and release pass through to the base
        // slider as well.
        juce::Slider::mouseDown(e); // menus and the alt-click reset stay the slider's own
        return;
    }
    // Reacts to the second press of a double-click rather than its release. The first press was
    // still and changed nothing, so the reset is the one gesture made.
    if (e.getNumberOfClicks() >= 2 && isDoubleClickReturnEnabled())
    {
        press = Press::reset;
        // Fires onDragStart now and onDragEnd when the scope ends, so the reset is wrapped as a
        // gesture just like a drag.
        const ScopedDragNotification gesture{*this};
        // Sent synchronously so that the value arrives while the gesture above is still open.
        setValue(getDoubleClickReturnValue(), juce::sendNotificationSync);
        return;
    }
    press = Press::still;
    // Keeps a copy of the event, because the original is gone by the time mouseDrag needs it.
    stillDown.emplace(e);
}

// Turns a still press into a real drag at the first true movement, and swallows movement that
// follows a menu or reset press.
void ReadableSlider::mouseDrag(const juce::MouseEvent& e)
{
    if (press == Press::reset || press == Press::menu)
        return;
    if (press == Press::still)
    {
        // JUCE reports this once the pointer has gone past a small threshold, so a slight tremor
        // during a click stays a click.
        if (!e.mouseWasDraggedSinceMouseDown())
            return;
        press = Press::dragging;
        // This late mouseDown is where the base slider starts its drag and onDragStart fires. It
        // has to come before the base mouseDrag below, which relies on the state it sets.
        juce::Slider::mouseDown(*stillDown); // from the press position, so no movement is lost
    }
    juce::Slider::mouseDrag(e);
}

// Passes the release on just when the base slider has seen the press, that is for a drag or for a
// press it handled itself. A release without its press would reach a slider that never started a
// gesture.
void ReadableSlider::mouseUp(const juce::MouseEvent& e)
{
    // Copied and cleared first, so the state is already back to idle when the base class runs its
    // callbacks.
    const auto was = press;
    press = Press::none;
    stillDown.reset();
    if (was != Press::still && was != Press::reset && was != Press::menu)
        juce::Slider::mouseUp(e);
}

void ReadableSlider::mouseDoubleClick(const juce::MouseEvent&)
{
    // The second press has done it; the slider's own handler would add a gesture.
}

void FittedKeyboard::resized()
{
    // Key positions scale with the key width, so one unit-width measure gives the width that fills.
    const auto span = getKeyPosition(getRangeEnd(), 1.0f).getEnd() - getKeyPosition(getRangeStart(), 1.0f).getStart();
    // For the range 24 to 96 used by this editor there are 43 white keys, so the span is 43 and a
    // length of 1072 gives a key width of about 24.93.
    const auto length = (float) (getOrientation() == horizontalKeyboard ? getWidth() : getHeight());
    // The width test ends the recursion: setKeyWidth calls back into this method, the same
    // division then gives the same number, and control falls through to the base layout. The tests
    // for zero keep an empty component from dividing by zero or asking for a zero width.
    if (span > 0.0f && length > 0.0f && getKeyWidth() != length / span)
    {
        setKeyWidth(length / span); // lays the keys out again through this override
        return;
    }
    juce::MidiKeyboardComponent::resized();
}

// The order of the steps matters. Controls come first, then the exceptions for gain and macros,
// then the list of components to scale, and last the opening size, the page and the timer, which
// use what was made before.
QuorvelEditor::QuorvelEditor(QuorvelProcessor& p)
    : juce::AudioProcessorEditor(p), processor(p),
      keyboard(p.keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard)
{
    setLookAndFeel(&caveLook);
    // This already calls resized, which returns at once because waveEditor is still null.
    setSize(designWidth, designHeight);

    // Item 1 is the fitted size and items 2 to 7 are the percentages in order. JUCE reserves id 0
    // for nothing selected, so ids start at 1.
    sizeBox.addItem("SIZE / FIT SCREEN", 1);
    for (int n = 0; n < 6; ++n)
        sizeBox.addItem("SIZE / " + juce::String(sizePercents[n]) + "%", n + 2);

    logoImage = loadLogoImage();
    // The part of the image that isn't transparent; paint crops to it so empty borders don't
    // shrink or shift the logo.
    logoBounds = opaqueBounds(logoImage);

    // Id 1 means every category and id k + 2 means category k. The list, the stepping and the
    // timer all convert with this same offset.
    categoryBox.addItem("All sounds", 1);
    for (int k = 0; k < factoryCategoryCount; ++k)
        categoryBox.addItem(FactoryLibrary::categoryName(k), k + 2);
    categoryBox.setSelectedId(1, juce::dontSendNotification);

    sizeBox.onChange = [this]
    {
        const auto id = sizeBox.getSelectedId();
        if (id == 1)
        {
            // An empty size fails the minimum test in openingSize, so the next window is fitted to
            // its display again instead of reopening at a stored size.
            processor.chosenEditorSize = {};
            fitToScreen();
        }
        else if (id >= 2 && id <= 7)
        {
            // Item 4, for example, reads entry 2, which is 90, and gives 1008 x 792 from the 1120
            // x 880 design.
            const auto percent = sizePercents[id - 2] / 100.0;
            setSize((int) std::lround(designWidth * percent), (int) std::lround(designHeight * percent));
            processor.chosenEditorSize = {getWidth(), getHeight()}; // also when it was the size already
        }
    };
    categoryBox.onChange = [this]
    {
        const auto c = categoryBox.getSelectedId();
        // Picking the category that already holds the current preset just filters the list.
        // Another category loads its first preset as one undo step, and All sounds leaves the
        // sound alone.
        if (c >= 2 && c != categoryOfPreset(processor.getCurrentProgram()) + 2)
            processor.recordUserEdit("Program change",
                                     [this, c] { processor.setCurrentProgram(firstPresetOf(c - 2)); });
        // Noted here so the next timer tick doesn't take this change for one made elsewhere and do
        // the same refresh again.
        lastProgram = processor.getCurrentProgram();
        refreshPresetList();
        clearStatus();
    };
    presetBox.onChange = [this]
    {
        // Ids are program numbers plus one. lastProgram is left alone here, so the next timer tick
        // sees the change and refreshes the list and browser.
        if (const auto id = presetBox.getSelectedId(); id > 0)
            processor.recordUserEdit("Program change", [this, id] { processor.setCurrentProgram(id - 1); });
        clearStatus();
    };
    previousButton.onClick = [this] { stepPreset(-1); };
    nextButton.onClick = [this] { stepPreset(+1); };
    panicButton.onClick = [this]
    {
        processor.panic();
        clearStatus();
    };
    const std::pair<juce::TextButton*, EditorPage> tabs[]{
        {&soundTab, EditorPage::Sound},     {&arpMotionTab, EditorPage::ArpMotion},
        {&designTab, EditorPage::Design},   {&modEnvTab, EditorPage::ModEnv},
        {&effectsTab, EditorPage::Effects}, {&melodyLabTab, EditorPage::MelodyLab},
        {&browserTab, EditorPage::Browser}};
    // The page is copied with an init-capture because a structured binding can't be captured by
    // plain name before C++20, and because the array is gone once the constructor returns.
    for (const auto& [tab, target] : tabs)
        tab->onClick = [this, target = target] { showPage(target); };
    // Sends the button's state to the processor; the timer writes the processor's state back, so
    // the button ends up showing what is really in force.
    melodyToggle.onClick = [this] { processor.melodySwitch().switchTo(melodyToggle.getToggleState()); };
    savePatchButton.onClick = [this] { openPatchChooser(true); };
    loadPatchButton.onClick = [this] { openPatchChooser(false); };

    for (auto* c : std::initializer_list<juce::Component*>{
             &categoryBox, &presetBox, &previousButton, &nextButton, &panicButton, &keyboard, &soundTab, &arpMotionTab,
             &designTab, &modEnvTab, &effectsTab, &melodyLabTab, &browserTab, &savePatchButton, &loadPatchButton,
             &statusLabel, &melodyToggle})
        addAndMakeVisible(c);
    addAndMakeVisible(sizeBox);
    statusLabel.setColour(juce::Label::textColourId, CavePalette::muted);
    statusLabel.setFont(juce::Font(11.0f));
    melodyPanel = std::make_unique<MelodyPanel>(processor);
    presetBrowser = std::make_unique<PresetBrowser>(processor);
    // Reads patchFolder at each call, so the browser follows the member rather than a copy taken
    // now.
    presetBrowser->userFolder = [this] { return patchFolder; }; // the user library is where SAVE PATCH saves
    // Added without being made visible; resized shows each panel on its own page.
    addChildComponent(*melodyPanel);
    addChildComponent(*presetBrowser);

    keyboard.setAvailableRange(24, 96);
    keyboard.setLowestVisibleKey(36); // where it opens should the range ever not fit; keys widen to fill it
    keyboard.setColour(juce::MidiKeyboardComponent::whiteNoteColourId, juce::Colour(0xffbec9c8));
    keyboard.setColour(juce::MidiKeyboardComponent::blackNoteColourId, CavePalette::background);
    keyboard.setColour(juce::MidiKeyboardComponent::keyDownOverlayColourId, CavePalette::accent.withAlpha(0.7f));

    // One label and one control per catalogue row.
    for (int i = 0; i < numParameters; ++i)
    {
        // i is at once the catalogue index, the param constant and the array index. Each row fills
        // exactly one of paramCombos[i] and paramSliders[i] and leaves the other null, which is
        // why later code tests the pointers.
        const auto& row = parameterCatalogue[(size_t) i];
        auto& label = paramLabels[(size_t) i];
        label.setText(row.name, juce::dontSendNotification);
        label.setJustificationType(juce::Justification::centred);
        label.setColour(juce::Label::textColourId, CavePalette::muted);
        label.setFont(juce::Font(13.0f));
        addAndMakeVisible(label);
        if (row.isChoice())
        {
            auto combo = std::make_unique<juce::ComboBox>();
            // The items have to be present before the attachment is made, since it selects one of
            // them straight away.
            combo->addItemList(juce::StringArray::fromTokens(row.choices, "|", ""), 1);
            if (i == param::filterEnvMode)
                // Renamed before the attachment selects it, so it shows (item ids count from 1).
                combo->changeItemText(indexOf(FilterEnvelopeMode::LegacyDecay) + 1, "Decay");
            combo->setTooltip(parameterTooltip(row.id));
            addAndMakeVisible(*combo);
            comboAttachments.push_back(std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment>(
                processor.parameters, row.id, *combo));
            choiceRecorders.push_back(std::make_unique<ChoiceEditRecorder>(
                processor, *combo, *processor.parameters.getParameter(row.id), row.name));
            // Listens to the combo's mouse events to open the parameter menu. addMouseListener
            // takes no ownership, so menuTriggers keeps the listener alive.
            auto trigger = std::make_unique<ControlMenuTrigger>();
            // box is the bare address taken before the unique_ptr is moved into paramCombos; the
            // move changes the owner, not the address.
            trigger->onMenu = [this, i, box = combo.get()]
            { showControlMenu(menuContext(), i, box, midiLearnItems(processor, i)); };
            combo->addMouseListener(trigger.get(), false);
            menuTriggers.push_back(std::move(trigger));
            paramCombos[(size_t) i] = std::move(combo);
        }
        else
        {
            auto slider = std::make_unique<ReadableSlider>();
            slider->setTooltip(parameterTooltip(row.id)); // before the value box is made, which copies it
            slider->setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
            slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 84, 18);
            // Read by the getTextFromValue override. Set before the attachment, which pushes the
            // current value into the slider and so produces text at once.
            slider->decimals = row.decimals;
            addAndMakeVisible(*slider);
            sliderAttachments.push_back(std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
                processor.parameters, row.id, *slider));
            slider->setDoubleClickReturnValue(true, row.defaultValue); // after the attachment, which sets its own
            // A gesture is one undo step however many values it passes through.
            slider->onDragStart = [this, name = juce::String(row.name)] { processor.beginUserEdit(name); };
            // Must stay paired with beginUserEdit. A mouse drag and the double-click reset both
            // send the two callbacks, so a step that opens also closes.
            slider->onDragEnd = [this] { processor.endUserEdit(); };
            slider->onMenu = [this, i, knob = slider.get()]
            { showControlMenu(menuContext(), i, knob, midiLearnItems(processor, i)); };
            paramSliders[(size_t) i] = std::move(slider);
        }
    }

    const auto presetCount = juce::String(factoryPresetCount);
    const std::pair<juce::SettableTooltipClient*, juce::String> fixedTips[]{
        {&sizeBox, "Window size in % of 1120 x 880. FIT SCREEN fits the display; the choice is kept while the "
                   "plug-in stays loaded."},
        {&categoryBox,
         "Preset category: the preset list and < > stay inside it. All sounds lists all " + presetCount + "."},
        {&presetBox, "Factory preset: choosing one loads it and replaces every sound setting."},
        {&previousButton, "Previous preset, wrapping inside the chosen category."},
        {&nextButton, "Next preset, wrapping inside the chosen category."},
        {&panicButton, "Stops every sounding note and turns Melody playback off."},
        {&soundTab, "Oscillators, filter, amplitude, arp and quick effects."},
        {&arpMotionTab, "Arp clock, sequencer, LFO routes, echo and voice."},
        {&designTab, "Oscillator and filter design, both LFOs, effects and envelopes."},
        {&modEnvTab, "Filter envelope and every LFO route, legacy and parallel."},
        {&effectsTab, "Drive, echo, room, chorus, phaser and output tone."},
        {&melodyLabTab, "Generate, edit and export melodies played through the shared arp."},
        {&browserTab, "Search, audition and load the " + presetCount + " factory presets."},
        {&savePatchButton, "Save the whole sound and the melody to a .qvpatch file."},
        {&loadPatchButton, "Load a .qvpatch file; it replaces the whole sound and the melody."}};
    for (const auto& [control, tip] : fixedTips)
        control->setTooltip(tip);
    melodyToggle.setTooltip("ON plays the Melody Lab grid through the shared arp. OFF plays normal MIDI keys. Edit "
                            "notes in MELODY LAB.");

    // These replace the catalogue names the loop has just set, so they must come after it. Only
    // the visible label changes; undo steps and the value entry tooltip keep the catalogue name.
    paramLabels[param::delay].setText("Echo mix", juce::dontSendNotification);
    paramLabels[param::space].setText("Room mix", juce::dontSendNotification);
    paramLabels[param::gain].setText("MASTER OUTPUT", juce::dontSendNotification);
    paramLabels[param::gain].setColour(juce::Label::textColourId, CavePalette::accent);
    // Gain and the macros appear in no page layout. placeControls sets them at fixed places on
    // every page, which is why they get their own text box shapes here.
    paramSliders[param::gain]->setTextBoxStyle(juce::Slider::TextBoxRight, false, 58, 22);
    for (const auto row : macroRows)
    {
        // Dereferenced without a test, so a macro must be a continuous row and not a choice; a
        // choice row has no slider.
        auto& s = *paramSliders[(size_t) row];
        s.setSliderStyle(juce::Slider::LinearHorizontal);
        s.setTextBoxStyle(juce::Slider::TextBoxRight, false, 44, 20);
        s.setColour(juce::Slider::thumbColourId, CavePalette::accent);
        s.setColour(juce::Slider::trackColourId, CavePalette::accent.darker(0.5f));
    }
    // While a macro is dragged its targets show the span it covers.
    for (int n = 0; n < 4; ++n)
    {
        auto& s = *paramSliders[(size_t) macroRows[n]];
        // Each keeps the undo step the knob loop gave every gesture.
        s.onDragStart = [this, n, beginStep = s.onDragStart]
        {
            // Opens the undo step before the markers change, and onDragEnd undoes the two in the
            // reverse order.
            beginStep();
            modulationMarkers.macroGesture(n, true);
            modulationMarkers.update(processor.modulationDisplay);
        };
        s.onValueChange = [this, n]
        {
            // Just the macro under the mouse refreshes the markers at once. A value moved by
            // automation waits for the next timer tick.
            if (modulationMarkers.draggedMacro() == n)
                modulationMarkers.update(processor.modulationDisplay);
        };
        s.onDragEnd = [this, n, endStep = s.onDragEnd]
        {
            modulationMarkers.macroGesture(n, false);
            modulationMarkers.update(processor.modulationDisplay);
            endStep();
        };
    }

    waveEditor = std::make_unique<WaveEditor>();
    addAndMakeVisible(*waveEditor);
    waveEditor->onDragStart = [this]
    {
        // The undo step encloses the host's change gesture: opened before it here and closed after
        // it in onDragEnd.
        processor.beginUserEdit("Wave scan");
        // Fixed for the whole drag. If the wave bank changed meanwhile, scannedParameter would
        // name another parameter and the gesture begun here would never be ended.
        gestureParameter = scannedParameter();
        if (gestureParameter != nullptr)
            gestureParameter->beginChangeGesture();
    };
    waveEditor->onScan = [this](float x)
    {
        // Outside a drag there is no held parameter, so the one that fits the present wave bank is
        // looked up instead.
        auto* target = gestureParameter != nullptr ? gestureParameter : scannedParameter();
        if (target != nullptr)
            target->setValueNotifyingHost(juce::jlimit(0.0f, 1.0f, x));
        repaintChangedRegions(meterLevel); // the drag shows at once, not at the next tick
    };
    waveEditor->onDragEnd = [this]
    {
        if (gestureParameter != nullptr)
            gestureParameter->endChangeGesture();
        gestureParameter = nullptr;
        processor.endUserEdit();
    };
    waveEditor->onRightClick = [this] { showFamilyMenu(); };

    // resized applies the scale transform to the components in this list. A child left out would
    // be drawn at its design position and size whatever the window's size.
    for (auto* c : std::initializer_list<juce::Component*>{
             &melodyToggle, &modEnvTab,        &effectsTab,        waveEditor.get(), &sizeBox,         &categoryBox,
             &presetBox,    &previousButton,   &nextButton,        &panicButton,     &keyboard,        &soundTab,
             &arpMotionTab, &designTab,        &melodyLabTab,      &browserTab,      &savePatchButton, &loadPatchButton,
             &statusLabel,  melodyPanel.get(), presetBrowser.get()})
        scaledComponents.push_back(c);
    for (int i = 0; i < numParameters; ++i)
    {
        scaledComponents.push_back(&paramLabels[(size_t) i]);
        if (paramSliders[(size_t) i])
            scaledComponents.push_back(paramSliders[(size_t) i].get());
        if (paramCombos[(size_t) i])
            scaledComponents.push_back(paramCombos[(size_t) i].get());
    }

    setResizable(true, true);
    // 55% and 150% of 1120 x 880. openingSize tests a remembered size against the same four
    // numbers, so the two places have to change together.
    setResizeLimits(616, 484, 1680, 1320);
    // Keeps width to height at 1120 to 880, so a resized window has no unused strip beside or
    // below the drawing.
    if (auto* sizeRules = getConstrainer())
        sizeRules->setFixedAspectRatio((double) designWidth / designHeight);
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(getScreenBounds());
    const auto opening = openingSize(processor.chosenEditorSize, display != nullptr ? &display->userArea : nullptr);
    setSize(opening.x, opening.y);

    // Lays out and repaints even when the page is the same as before, which matters because
    // setSize calls resized only for a size that differs.
    showPage(EditorPage::Sound);
    lastProgram = processor.getCurrentProgram();
    refreshPresetList();
    // Run once by hand so toggles, enabled states, previews and the sound's name are right before
    // the first tick arrives.
    timerCallback();
    startTimerHz(24);
    processor.setEditorOpen(true);
    // Set after the sizes chosen above, so that the opening size isn't stored as if the user had
    // picked it.
    remembersSize = true;
    setWantsKeyboardFocus(true); // Ctrl+Z and the redo keys
}

QuorvelEditor::~QuorvelEditor()
{
    // Reached when the window closes in the middle of a wave drag; onDragEnd won't come any more,
    // and the host would be left with an open gesture.
    if (gestureParameter != nullptr)
        gestureParameter->endChangeGesture();
    // Closes any undo step whose control disappears before it could send its end callback.
    processor.endAllUserEdits();
    stopTimer();
    processor.setEditorOpen(false);
    // caveLook belongs to this editor, so the pointer to it is dropped before the members are
    // destroyed.
    setLookAndFeel(nullptr);
}

// showPage uses the result without testing it, so a page added to its list needs a case and a
// button here as well.
juce::TextButton* QuorvelEditor::tabFor(EditorPage p) noexcept
{
    switch (p)
    {
        case EditorPage::Sound: return &soundTab;
        case EditorPage::ArpMotion: return &arpMotionTab;
        case EditorPage::Design: return &designTab;
        case EditorPage::ModEnv: return &modEnvTab;
        case EditorPage::Effects: return &effectsTab;
        case EditorPage::MelodyLab: return &melodyLabTab;
        case EditorPage::Browser: return &browserTab;
    }
    return nullptr;
}

juce::RangedAudioParameter* QuorvelEditor::scannedParameter() const
{
    // Every bank other than Classic counts as spectral and scans wavePosition; Classic scans
    // morph.
    const auto spectral =
        choiceFromValue<WaveBank>(processor.parameters.getRawParameterValue("waveBank")->load()) != WaveBank::Classic;
    return processor.parameters.getParameter(spectral ? "wavePosition" : "morph");
}

float QuorvelEditor::scale() const noexcept
{
    // The smaller ratio wins, so the whole design fits even if the window's proportions are off:
    // 840 x 700 gives 0.75 from the width, not 0.795 from the height.
    return std::min((float) getWidth() / (float) designWidth, (float) getHeight() / (float) designHeight);
}

// Picks a scale from 0.55 to 0.75 that leaves 60 units of width and 100 of height free on the
// display. A 1366 x 728 work area gives 628 / 880 = 0.714 and so a window of 799 x 628.
juce::Point<int> QuorvelEditor::fittedSize(const juce::Rectangle<int>* userArea)
{
    // Used as it is when no display is known, giving 840 x 660.
    auto s = 0.75;
    if (userArea != nullptr)
    {
        s = std::min({(userArea->getWidth() - 60) / (double) designWidth,
                      (userArea->getHeight() - 100) / (double) designHeight, 0.75});
        // The floor wins over fitting: a 640 x 480 work area would need about 0.43 but gets 0.55,
        // which is 616 x 484, the smallest size the resize limits permit.
        s = std::max(s, 0.55);
    }
    return {(int) std::lround(designWidth * s), (int) std::lround(designHeight * s)};
}

// Returns the remembered size if it is within the limits and fits this display, else the fitted
// one. The empty size of 0 x 0 fails the minimum, so it means no choice. A stored 1680 x 1320 on a
// 1920 x 1080 area fails on height, 1320 against 980, and becomes 840 x 660.
juce::Point<int> QuorvelEditor::openingSize(juce::Point<int> chosen, const juce::Rectangle<int>* userArea)
{
    const auto allowed = chosen.x >= 616 && chosen.x <= 1680 && chosen.y >= 484 && chosen.y <= 1320;
    // The same margins as the fitted size leave room for the host's frame.
    const auto fits =
        userArea == nullptr || (chosen.x <= userArea->getWidth() - 60 && chosen.y <= userArea->getHeight() - 100);
    return allowed && fits ? chosen : fittedSize(userArea);
}

void QuorvelEditor::fitToScreen()
{
    // Switches remembering off until this method returns, so resized doesn't store the fitted size
    // as a choice. Otherwise the window would reopen at that fixed size instead of being fitted
    // afresh.
    const juce::ScopedValueSetter<bool> fitting(remembersSize, false);
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect(getScreenBounds());
    const auto size = display != nullptr ? fittedSize(&display->userArea) : fittedSize(nullptr);
    setSize(size.x, size.y);
}

void QuorvelEditor::showPage(EditorPage p)
{
    // Compared before currentPage is overwritten; the status line is cleared for a real change of
    // page and kept when the same page is shown again.
    const auto pageChanged = p != currentPage;
    currentPage = p;
    for (auto candidate : {EditorPage::Sound, EditorPage::ArpMotion, EditorPage::Design, EditorPage::ModEnv,
                           EditorPage::Effects, EditorPage::MelodyLab, EditorPage::Browser})
        tabFor(candidate)->setToggleState(candidate == p, juce::dontSendNotification);
    // The panel is brought up to date as it is opened, since the timer doesn't refresh it while
    // another page is showing.
    if (p == EditorPage::MelodyLab)
        melodyPanel->syncFromProcessor();
    if (p == EditorPage::Browser)
        presetBrowser->refresh();
    if (pageChanged)
        clearStatus();
    // Control and panel visibility depend on currentPage and are set in resized, so this must
    // follow the assignment above.
    resized();
    repaint();
}

// Hides every parameter control, then places and shows those on the current page. Hiding first
// means a control from the previous page can't linger, and positions needn't be tracked between
// pages.
void QuorvelEditor::placeControls()
{
    for (int i = 0; i < numParameters; ++i)
    {
        paramLabels[(size_t) i].setVisible(false);
        if (paramSliders[(size_t) i])
            paramSliders[(size_t) i]->setVisible(false);
        if (paramCombos[(size_t) i])
            paramCombos[(size_t) i]->setVisible(false);
    }

    if (const auto* layout = pageLayoutFor(currentPage))
        for (int section = 0; section < 6; ++section)
            for (int slot = 0; slot < 6; ++slot)
            {
                const auto row = layout->slots[section][slot];
                if (row == none)
                    continue;
                // The steps of 364 and 222 are the panel spacing used in paint, so both must
                // change together. Section 4, slot 5 gives bx = 364 + 214 = 578 and by = 222 + 80
                // = 302, which puts its label at 614, 598.
                const auto bx = 364 * (section % 3) + 107 * (slot % 3);
                const auto by = 222 * (section / 3) + 80 * (slot / 3);
                const juce::String id = parameterCatalogue[(size_t) row].id;
                auto& label = paramLabels[(size_t) row];
                label.setBounds(bx + 36, by + 296, 104, 18);
                label.setVisible(true);
                if (auto& slider = paramSliders[(size_t) row])
                {
                    slider->setBounds(bx + 40, by + 313, 96, 62);
                    slider->setComponentID(id);
                    slider->setVisible(true);
                }
                if (auto& combo = paramCombos[(size_t) row])
                {
                    combo->setBounds(bx + 39, by + 326, 98, 28);
                    combo->setComponentID(id);
                    combo->setVisible(true);
                }
            }

    // Gain and the macros were hidden with the rest above, so they are shown again here for every
    // page, including those without a layout.
    paramLabels[param::gain].setBounds(582, 10, 174, 19);
    paramSliders[param::gain]->setBounds(582, 27, 174, 40);
    paramLabels[param::gain].setVisible(true);
    paramSliders[param::gain]->setVisible(true);
    for (int n = 0; n < 4; ++n)
    {
        const auto row = (size_t) macroRows[n];
        // 271 is the spacing of the macro cards that paint draws at y 706.
        paramLabels[row].setBounds(36 + 271 * n, 724, 75, 20);
        paramSliders[row]->setBounds(111 + 271 * n, 717, 163, 36);
        paramLabels[row].setVisible(true);
        paramSliders[row]->setVisible(true);
    }
}

// Positions are given in design units and don't depend on the window's size; the transform at the
// end does the scaling. It also runs on a page change, so visibility by page is decided here too.
void QuorvelEditor::resized()
{
    if (waveEditor == nullptr)
        return; // still being built: the first size is set before the children exist
    // A size the user (or the host) picked is remembered; page changes lay out
    // again at the same size and are not a choice.
    if (const juce::Point<int> size{getWidth(), getHeight()}; size != laidOutSize)
    {
        // Noted even while remembering is off, so a later page change at the same size isn't
        // mistaken for a new choice.
        laidOutSize = size;
        if (remembersSize)
            processor.chosenEditorSize = size;
    }
    savePatchButton.setBounds(782, 20, 145, 30);
    loadPatchButton.setBounds(939, 20, 153, 30);
    sizeBox.setBounds(24, 76, 160, 24);
    const std::pair<juce::TextButton*, int> tabs[]{{&soundTab, 220},  {&arpMotionTab, 346}, {&designTab, 472},
                                                   {&modEnvTab, 598}, {&effectsTab, 724},   {&melodyLabTab, 850},
                                                   {&browserTab, 976}};
    for (const auto& [tab, x] : tabs)
        tab->setBounds(x, 76, 116, 24);
    categoryBox.setBounds(24, 105, 186, 34);
    previousButton.setBounds(220, 105, 30, 34);
    presetBox.setBounds(260, 105, 672, 34);
    nextButton.setBounds(942, 105, 30, 34);
    panicButton.setBounds(988, 105, 108, 34);
    statusLabel.setBounds(24, 139, 1072, 14);
    // Sits on the title line of the fifth panel, whose corner is at 388, 482 on the Sound page,
    // and is hidden elsewhere.
    melodyToggle.setBounds(566, 490, 154, 25);
    melodyToggle.setVisible(currentPage == EditorPage::Sound);
    melodyPanel->setBounds(24, 153, 1072, 539);
    melodyPanel->setVisible(currentPage == EditorPage::MelodyLab);
    presetBrowser->setBounds(24, 153, 1072, 539);
    presetBrowser->setVisible(currentPage == EditorPage::Browser);

    placeControls();

    waveEditor->setBounds(36, 181, 320, 56);
    waveEditor->setVisible(isControlPage(currentPage));
    keyboard.setBounds(24, 779, 1072, 65);

    const auto s = scale();
    const auto transform = juce::AffineTransform::scale(s);
    for (auto* c : scaledComponents)
        c->setTransform(transform);

    // Shows the real scale, such as 71% for 799 x 628, even if the list has no such entry. Sending
    // no notification keeps the box's onChange from resizing the window again.
    sizeBox.setText("SIZE / " + juce::String((int) std::lround(100.0 * s)) + "%", juce::dontSendNotification);
}

void QuorvelEditor::paint(juce::Graphics& g)
{
    g.fillAll(CavePalette::background);
    // From here on coordinates are design units. The background is filled before this, so it
    // covers the window itself rather than the scaled design.
    g.addTransform(juce::AffineTransform::scale(scale()));

    g.setGradientFill(
        juce::ColourGradient(juce::Colour(0xff1c2935), 0.0f, 0.0f, CavePalette::background, 1120.0f, 88.0f, false));
    g.fillRect(0, 0, 1120, 88);
    g.setColour(CavePalette::accent);
    g.fillRoundedRectangle(box(24, 22, 3, 35), 1.0f);
    g.setColour(CavePalette::text);
    g.setFont(26.0f);
    g.drawText("QUORVEL", box(40, 17, 470, 34), juce::Justification::centredLeft, true);
    g.setColour(CavePalette::muted);
    g.setFont(10.0f);
    g.drawText("PSYTRANCE SYNTHESIS  /  WAVETABLE  /  MIDI", box(42, 51, 470, 18), juce::Justification::centredLeft,
               true);
    // The loaded sound, and a mark once it is edited since its load or save.
    g.setFont(14.0f);
    g.setColour(CavePalette::text.withAlpha(0.8f));
    // Uses the values the timer last stored, and the area is the one the timer repaints when
    // either of them changes.
    g.drawText(shownSoundName + (shownSoundEdited ? "  *" : ""), soundNameArea(), juce::Justification::centredLeft,
               true);

    g.setColour(CavePalette::panel);
    g.fillRoundedRectangle(box(570, 9, 198, 60), 7.0f);
    g.setColour(CavePalette::accent);
    g.drawRoundedRectangle(box(570, 9, 198, 60), 7.0f, 1.3f);
    g.setColour(CavePalette::muted);
    g.setFont(11.0f);
    g.drawText("LEVEL", box(782, 50, 74, 20), juce::Justification::centredRight, true);
    g.setColour(CavePalette::panel.brighter(0.3f));
    g.fillRoundedRectangle(meterArea, 2.0f);
    g.setColour(CavePalette::accent);
    // Clamped because the level can exceed 1, and the bar would then run past its track.
    g.fillRoundedRectangle(meterArea.withWidth(225.0f * juce::jlimit(0.0f, 1.0f, meterLevel)), 2.0f);

    if (const auto* layout = pageLayoutFor(currentPage))
    {
        // Draws from the values that repaintChangedRegions last compared, so the picture and the
        // next comparison start from the same state.
        paintPreviews(g, shownPreviews, currentPage);
        for (int i = 0; i < 6; ++i)
        {
            const auto x = (float) (24 + 364 * (i % 3));
            const auto y = (float) (260 + 222 * (i / 3));
            g.setColour(CavePalette::panel);
            g.fillRoundedRectangle(box(x, y, 344, 210), 6.0f);
            g.setColour(juce::Colour(0xff2d3b4c));
            g.drawRoundedRectangle(box(x, y, 344, 210), 6.0f, 1.0f);
            g.setColour(CavePalette::accent);
            g.setFont(11.0f);
            g.drawText(layout->titles[i], box(x + 14, y + 8, 316, 23), juce::Justification::centredLeft, true);
        }
        if (currentPage == EditorPage::ModEnv)
        {
            g.setColour(CavePalette::muted);
            g.setFont(14.0f);
            g.drawFittedText("Filter ADSR and its mode are on SOUND too. Select ADSR to use independent times.\n"
                             "\n"
                             "Parallel routes are independent of the legacy depth.\n"
                             "0 = off   /   negative = inverted\n"
                             "\n"
                             "Filter, pitch, wave, amp, pan and FM can all move together.",
                             juce::Rectangle<int>(770, 524, 300, 142), juce::Justification::topLeft, 9);
        }
    }

    const juce::Colour stripes[3]{CavePalette::accent, juce::Colour(0xff6ed7ee), juce::Colour(0xffc296f3)};
    for (int n = 0; n < 4; ++n)
    {
        const auto x = (float) (24 + 271 * n);
        g.setColour(CavePalette::panel);
        g.fillRoundedRectangle(box(x, 706, 259, 57), 6.0f);
        // With three colours for four cards, the last card takes the first colour again.
        g.setColour(stripes[n % 3]);
        g.fillRoundedRectangle(box(x, 706, 3, 57), 1.0f);
    }

    g.setColour(CavePalette::muted);
    g.setFont(10.0f);
    g.drawText(footerText(), box(24, 851, 660, 20), juce::Justification::centredLeft, true);

    // An image with nothing opaque gives empty bounds, and the scale below divides by their width
    // and height.
    if (logoImage.isValid() && !logoBounds.isEmpty())
    {
        g.setColour(CavePalette::muted.brighter(0.2f));
        // Largest centred rectangle inside the box that keeps the logo's proportions.
        const auto target = juce::RectanglePlacement(juce::RectanglePlacement::centred)
                                .appliedTo(logoBounds.toFloat(), box(744, 846, 150, 30));
        const auto clipped = logoImage.getClippedImage(logoBounds);
        // Scales first and moves second, so the offset isn't scaled. The last argument uses the
        // image as a mask for the current colour, which is why setColour comes first.
        g.drawImageTransformed(clipped,
                               juce::AffineTransform::scale(target.getWidth() / (float) logoBounds.getWidth(),
                                                            target.getHeight() / (float) logoBounds.getHeight())
                                   .translated(target.getX(), target.getY()),
                               true);
    }
}

// Pulls processor state into the window 24 times a second. Controls are written without
// notification, so that showing a state isn't taken for a user's edit and sent back.
void QuorvelEditor::timerCallback()
{
    processor.updateKeyboardDisplay();
    melodyToggle.setToggleState(processor.melodySwitch().isOn(), juce::dontSendNotification);
    // The four filter envelope times and levels are enabled in ADSR mode alone; in the other modes
    // their knobs and labels are greyed.
    const auto adsr =
        choiceFromValue<FilterEnvelopeMode>(processor.parameters.getRawParameterValue("filterEnvMode")->load()) ==
        FilterEnvelopeMode::Adsr;
    for (const auto row : {param::filterAttack, param::filterDecay, param::filterSustain, param::filterRelease})
    {
        paramLabels[(size_t) row].setEnabled(adsr);
        paramSliders[(size_t) row]->setEnabled(adsr);
    }
    const auto melodyOff = !processor.melodySwitch().isOn();
    // These three choices can't be changed while the melody plays and come back when it is
    // switched off.
    for (const auto row : {param::arpPattern, param::sequenceMode, param::arpLatch})
        paramCombos[(size_t) row]->setEnabled(melodyOff);
    // The meter jumps up to a new peak at once and otherwise falls by 14% per tick: 1.0 becomes
    // 0.86, then about 0.74, and is below 0.03 after a second.
    repaintChangedRegions(std::max(meterLevel * 0.86f, processor.outputPeak()));
    // One auto declaration must give both variables the same type, so the edited flag is carried
    // as a string and tested with isNotEmpty.
    if (const auto name = processor.soundName(), edited = juce::String(processor.soundEdited() ? "*" : "");
        name != shownSoundName || edited.isNotEmpty() != shownSoundEdited)
    {
        shownSoundName = name;
        shownSoundEdited = edited.isNotEmpty();
        repaintDesignArea(soundNameArea());
    }
    modulationMarkers.update(processor.modulationDisplay);
    // A learn that ended with a controller taken: the status line says what it moves now.
    const auto learning = processor.midiLearn.isLearning();
    const auto learnCount = processor.midiLearn.changeCount();
    // Needs both the end of learning and a new change count since the last tick, so a learn that
    // ends without a change leaves the status line alone.
    if (wasLearning && !learning && learnCount != shownLearnCount)
        if (const auto mapping = processor.midiLearn.lastLearned())
            statusLabel.setText(learnedText(*mapping), juce::dontSendNotification);
    wasLearning = learning;
    shownLearnCount = learnCount;

    const auto p = processor.getCurrentProgram();
    // True for a change of program that didn't update lastProgram itself, such as one from the
    // host or from the preset box.
    if (p != lastProgram)
    {
        lastProgram = p;
        // All sounds stays selected, as it lists every preset. Another category moves to the one
        // that holds the new program, since the list would otherwise lack it.
        if (categoryBox.getSelectedId() != 1 && categoryBox.getSelectedId() != categoryOfPreset(p) + 2)
            categoryBox.setSelectedId(categoryOfPreset(p) + 2, juce::dontSendNotification);
        refreshPresetList();
        if (currentPage == EditorPage::Browser)
            presetBrowser->refresh();
        clearStatus(); // another sound now: what was said about the last one no longer holds
    }
    // Everything else the timer touches (toggles, enabled states, the preset
    // boxes, the keyboard) repaints itself when it changes.
}

void QuorvelEditor::repaintChangedRegions(float newMeterLevel)
{
    // Compares what is visible: a fall from 1.4 to 1.2 leaves the bar full, so nothing is
    // repainted.
    if (juce::jlimit(0.0f, 1.0f, newMeterLevel) != juce::jlimit(0.0f, 1.0f, meterLevel))
        repaintDesignArea(meterArea);
    // Stored without the clamp, because the timer's decay continues from the true level.
    meterLevel = newMeterLevel;

    const auto values = PreviewValues::read(processor.parameters);
    if (isControlPage(currentPage))
        for (int panel = 0; panel < 3; ++panel)
            if (previewPanelDiffers(values, shownPreviews, currentPage, panel))
                repaintDesignArea(previewPanelArea(panel));
    shownPreviews = values; // the panel pages draw no previews; showing a page repaints it whole
}

// Turns design units into window pixels, rounding outwards. At a scale of 0.75 the meter's left
// edge of 867 becomes 650.25, so the repaint starts at 650 less the margin.
void QuorvelEditor::repaintDesignArea(juce::Rectangle<float> area)
{
    // A pixel of margin: anti-aliased edges reach into the next pixel.
    repaint((area * scale()).getSmallestIntegerContainer().expanded(1));
}

void QuorvelEditor::refreshPresetList()
{
    const auto current = processor.getCurrentProgram();
    // Silent, as is the selection at the end; a notification would run onChange and could load a
    // preset just because the list was rebuilt.
    presetBox.clear(juce::dontSendNotification);
    const auto c = categoryBox.getSelectedId();
    const auto& presets = FactoryLibrary::presets();
    // The item id is the program number plus one whatever the filter, so the id alone is enough to
    // load a preset. Program 6 shows as "007" and has id 7.
    for (int i = 0; i < (int) presets.size(); ++i)
        if (c == 1 || c == categoryOfPreset(i) + 2)
            presetBox.addItem(juce::String(i + 1).paddedLeft('0', 3) + "  /  " + presets[(size_t) i].name, i + 1);
    presetBox.setSelectedId(current + 1, juce::dontSendNotification);
}

void QuorvelEditor::stepPreset(int delta)
{
    const auto c = categoryBox.getSelectedId();
    const auto base = c >= 2 ? firstPresetOf(c - 2) : 0;
    const auto span = c >= 2 ? presetsPerCategory : factoryPresetCount;
    // Works relative to the category's first preset and wraps both ways. The extra + span is
    // needed because % keeps the sign in C++: with base 40 and span 20, stepping back from 40
    // gives -1, then 19, so the target is 59.
    const auto target = base + ((processor.getCurrentProgram() - base + delta) % span + span) % span;
    processor.recordUserEdit("Program change", [this, target] { processor.setCurrentProgram(target); });
    // Updated at once for the timer's sake; the refresh it would trigger is done on the next line.
    lastProgram = processor.getCurrentProgram();
    refreshPresetList();
    clearStatus();
}

void QuorvelEditor::clearStatus()
{
    // A result is for the action that gave it; the next one takes the line.
    statusLabel.setText({}, juce::dontSendNotification);
}

void QuorvelEditor::showFamilyMenu()
{
    juce::PopupMenu menu;
    // The ids are what applyFamilyChoice decodes: 1 is the classic bank, and 2 to 5 are the
    // spectral families in the order of WaveFamily.
    menu.addItem(1, "Classic morph");
    menu.addSeparator();
    menu.addItem(2, "Original spectral");
    menu.addItem(3, "Digital spectral");
    menu.addItem(4, "Vocal / formant");
    menu.addItem(5, "Hollow / organ");
    // The menu answers later, when the editor may already be closed; the pointer then reads as
    // null and the choice is dropped.
    juce::Component::SafePointer<QuorvelEditor> safe(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(waveEditor.get()),
                       [safe](int result)
                       {
                           if (safe != nullptr)
                               safe->applyFamilyChoice(result);
                       });
}

void QuorvelEditor::applyFamilyChoice(int result)
{
    if (result == 0)
        return; // dismissed
    // Groups both parameter writes into one undo step, so a single undo brings back the former
    // bank and family together.
    const ScopedUserEdit step(processor, "Wave family");
    // Takes a value in the parameter's own units and wraps the write in its own gesture, since no
    // control is being dragged that would supply one.
    const auto set = [this](const char* id, float value)
    {
        auto* parameter = processor.parameters.getParameter(id);
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
        parameter->endChangeGesture();
    };
    set("waveBank", choiceValue(result == 1 ? WaveBank::Classic : WaveBank::Spectral));
    // Result 3, for instance, is family index 1. Choosing Classic leaves waveSet as it was.
    if (result >= 2)
        set("waveSet", choiceValue(choiceAt<WaveFamily>(result - 2))); // the families follow "Classic morph"
    repaintChangedRegions(meterLevel);
}

void QuorvelEditor::openPatchChooser(bool save)
{
    // A chooser that exists means a dialog is open, so a second click does nothing until
    // patchChooserFinished resets it.
    if (patchChooser != nullptr)
        return;
    const auto folder = patchFolder;
    // The dialog opens even without its folder, so another one can be chosen.
    if (juce::String why; save && !makeSaveFolder(folder, why))
        statusLabel.setText("Patch folder cannot be created: " + why, juce::dontSendNotification);
    // Held as a member because the dialog runs asynchronously and the chooser has to live until it
    // has answered.
    patchChooser = std::make_unique<juce::FileChooser>(save ? "Save your sound" : "Load your sound",
                                                       folder.getChildFile("My Sound.qvpatch"), "*.qvpatch", true);
    const auto modes = save ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                                  juce::FileBrowserComponent::warnAboutOverwriting
                            : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    juce::Component::SafePointer<QuorvelEditor> safe(this);
    patchChooser->launchAsync(modes,
                              [safe, save](const juce::FileChooser& chooser)
                              {
                                  if (safe != nullptr)
                                      safe->patchChooserFinished(chooser.getResult(), save);
                              });
}

// Does the save or load for the chosen file. Each way out resets patchChooser; without that the
// two patch buttons would stop responding.
void QuorvelEditor::patchChooserFinished(const juce::File& result, bool save)
{
    auto file = result;
    // A cancelled dialog gives an empty File, which skips straight to the reset at the end.
    if (file != juce::File())
    {
        // A typed "Lead" becomes "Lead.qvpatch", while a name that already has an extension is
        // kept as typed.
        if (save && file.getFileExtension().isEmpty())
            file = file.withFileExtension(".qvpatch");
        juce::String why;
        if (save && !makeSaveFolder(file.getParentDirectory(), why))
        {
            statusLabel.setText("Patch folder cannot be created: " + why, juce::dontSendNotification);
            patchChooser.reset();
            return;
        }
        auto ok = false;
        // Saving changes no sound and so makes no undo step; loading is recorded as one. ok is
        // read straight afterwards, which counts on recordUserEdit running the lambda before it
        // returns.
        if (save)
            ok = processor.savePatchFile(file, &why);
        else
            processor.recordUserEdit("LOAD PATCH", [&] { ok = processor.loadPatchFile(file, &why); });
        // A failure quotes a name that may hold anything; it stays one line.
        statusLabel.setText(ok ? (save ? "Saved: " : "Loaded: ") + file.getFileName()
                               : (save ? "Patch cannot be written: " : "Patch failed: ") +
                                     printableText(file.getFileName()) + ": " + why,
                            juce::dontSendNotification);
        if (ok && save)
            presetBrowser->rereadUserPatches();
        if (ok && !save)
        {
            // The sound now comes from a file picked in the dialog, so the browser's note of its
            // own loaded patch no longer applies. The category returns to All sounds, whose list
            // holds any program number.
            presetBrowser->forgetLoadedUserPatch();
            categoryBox.setSelectedId(1, juce::dontSendNotification);
            lastProgram = processor.getCurrentProgram();
            refreshPresetList();
        }
    }
    patchChooser.reset();
}

bool QuorvelEditor::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // isCommandDown means Cmd on macOS and Ctrl elsewhere. Returning false hands the key on to
    // whoever else may want it.
    if (!mods.isCommandDown() || mods.isAltDown())
        return false;
    // Upper-cased so that both forms of the letter match the tests below.
    const auto code = juce::CharacterFunctions::toUpperCase((juce::juce_wchar) key.getKeyCode());
    // The comma discards the result and returns true, so the key counts as handled even when there
    // is nothing left to undo. With Shift it redoes.
    if (code == 'Z')
        return stepHistory(mods.isShiftDown()), true;
    if (code == 'Y' && !mods.isShiftDown())
        return stepHistory(true), true;
    return false;
}

// Undoes or redoes one step and then refreshes everything that shows sound or melody, because a
// step can have changed either.
bool QuorvelEditor::stepHistory(bool forward)
{
    // Read before the step is taken, since afterwards the history names the next step instead of
    // this one.
    const auto name = forward ? processor.undoHistory.redoName() : processor.undoHistory.undoName();
    juce::String why;
    if (!(forward ? processor.redo(&why) : processor.undo(&why)))
    {
        statusLabel.setText((forward ? "Redo: " : "Undo: ") + why, juce::dontSendNotification);
        return false;
    }
    statusLabel.setText((forward ? "Redo: " : "Undo: ") + name, juce::dontSendNotification);
    melodyPanel->syncFromProcessor();
    // The refresh follows here, so the timer needn't react, and its clearStatus would wipe the
    // message just written.
    lastProgram = processor.getCurrentProgram();
    refreshPresetList();
    if (currentPage == EditorPage::Browser)
        presetBrowser->refresh();
    repaintChangedRegions(meterLevel);
    return true;
}

// Bundles what a control's menu needs from the editor. Each callback holds a pointer that turns
// null with the editor, because a menu can outlive the window.
ControlMenuContext QuorvelEditor::menuContext()
{
    juce::Component::SafePointer<QuorvelEditor> safe(this);
    ControlMenuContext context{processor, {}, {}, {}};
    context.showStatus = [safe](const juce::String& text)
    {
        if (safe != nullptr)
            safe->statusLabel.setText(text, juce::dontSendNotification);
    };
    context.openValueEntry = [safe](int index)
    {
        if (safe != nullptr)
            safe->openValueEntry(index);
    };
    // The same refresh as after a successful stepHistory, for undo and redo chosen from the menu;
    // the status text is left to the caller.
    context.historyMoved = [safe]
    {
        if (safe == nullptr)
            return;
        safe->melodyPanel->syncFromProcessor();
        safe->lastProgram = safe->processor.getCurrentProgram();
        safe->refreshPresetList();
    };
    return context;
}

// Returns the row's slider or else its combo, and null for an index outside the catalogue, which
// openValueEntry checks.
juce::Component* QuorvelEditor::controlFor(int index) const noexcept
{
    if (index < 0 || index >= numParameters)
        return nullptr;
    if (paramSliders[(size_t) index])
        return paramSliders[(size_t) index].get();
    return paramCombos[(size_t) index].get();
}

void QuorvelEditor::openValueEntry(int index)
{
    auto* control = controlFor(index);
    if (control == nullptr)
        return;
    // At most one entry is open, so an earlier one is dropped with its text before valueEntryIndex
    // changes.
    closeValueEntry();
    valueEntryIndex = index;
    valueEntry = std::make_unique<juce::TextEditor>("Enter value");
    auto& entry = *valueEntry;
    entry.setColour(juce::TextEditor::backgroundColourId, CavePalette::panel.brighter(0.2f));
    entry.setColour(juce::TextEditor::textColourId, CavePalette::text);
    entry.setColour(juce::TextEditor::outlineColourId, CavePalette::accent);
    entry.setColour(juce::TextEditor::focusedOutlineColourId, CavePalette::accent);
    entry.setJustification(juce::Justification::centred);
    entry.setFont(juce::Font(13.0f));
    // false keeps the starting text from being reported as a change.
    entry.setText(controlmenu::valueText(processor, index), false);
    entry.setTooltip("Type a value in " + juce::String(parameterCatalogue[(size_t) index].name) +
                     "'s units; Return sets it, Escape leaves it");
    // Over the control, at the same scale.
    const auto area = control->getBounds();
    // getBounds is in design units, before the transform, so the entry is placed in the same
    // units: as wide as the control, 24 high and centred on it.
    entry.setBounds(area.getX(), area.getCentreY() - 12, area.getWidth(), 24);
    // The entry is made long after scaledComponents was filled, so it needs its own transform.
    entry.setTransform(juce::AffineTransform::scale(scale()));
    addAndMakeVisible(entry);
    entry.onReturnKey = [this] { commitValueEntry(); };
    entry.onEscapeKey = [this]
    {
        // Closing destroys the editor whose callback is running, so it is put off until that call
        // has returned.
        juce::MessageManager::callAsync(
            [safe = juce::Component::SafePointer<QuorvelEditor>(this)]
            {
                if (safe != nullptr)
                    safe->closeValueEntry();
            });
    };
    // Losing the focus acts like Escape: the entry closes and the typed value isn't applied.
    entry.onFocusLost = entry.onEscapeKey;
    entry.selectAll();
    // JUCE expects a component to be on screen before it takes the keyboard focus.
    if (isShowing())
        entry.grabKeyboardFocus();
}

void QuorvelEditor::commitValueEntry()
{
    if (valueEntry == nullptr)
        return;
    juce::String why;
    // A refused text sets the reason in why and keeps both the entry and its index for another
    // try.
    if (!controlmenu::enterValue(processor, valueEntryIndex, valueEntry->getText(), why))
    {
        statusLabel.setText(why, juce::dontSendNotification);
        return; // stays open to be corrected
    }
    statusLabel.setText({}, juce::dontSendNotification);
    // Deferred for the same reason as Escape, since this runs inside the entry's own onReturnKey.
    juce::MessageManager::callAsync(
        [safe = juce::Component::SafePointer<QuorvelEditor>(this)]
        {
            if (safe != nullptr)
                safe->closeValueEntry();
        });
}

// May be called with nothing open, as the queued calls from Return and from the lost focus can
// both arrive; the second finds a null pointer and changes nothing.
void QuorvelEditor::closeValueEntry()
{
    valueEntry.reset();
    valueEntryIndex = -1;
}

} // namespace quorvel
