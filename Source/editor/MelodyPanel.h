#pragma once

#include "../processor/LoopAudioExport.h"
#include "../processor/QuorvelProcessor.h"
#include "ControlMenu.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel
{
// A text button that also hands out a drag: once per press, as soon as the
// mouse has moved six pixels from where it went down.
class DragOutButton : public juce::TextButton
{
  public:
    using juce::TextButton::TextButton;
    std::function<void()> onPress; // at the press, before any drag
    std::function<void()> onDragOut;
    bool dragStarted = false;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
};

// The MELODY LAB page: pattern settings, generator buttons, the pitch grid,
// the step inspector, playback switch, the shared arp choices, and the export
// of the loop as MIDI or as rendered audio.
class MelodyPanel : public juce::Component, private juce::Timer
{
  public:
    explicit MelodyPanel(QuorvelProcessor& processor);
    ~MelodyPanel() override;

    // Re-reads the processor's pattern and the melody switch into the controls.
    void syncFromProcessor();
    void applyControls(bool gateMoved);
    // One undo step named stepName, unless it joins an edit already open.
    void commitPattern(const juce::String& stepName = "Melody edit");
    void refreshStepInspector();
    void generateFromField();
    void newSeed();
    void mutate();
    // The export of the selected source into a file; the SAVE MIDI dialog's result.
    bool exportTo(const juce::File& file, juce::String* why = nullptr);
    void saveMidiChosen(const juce::File& result);
    void openSaveDialog();
    void dragExport();
    // The loop audio the controls ask for now: export source, loops, the
    // state as a host would save it, the processor's rate.
    LoopAudioRequest audioRequest();
    void openSaveAudioDialog();
    // The SAVE AUDIO dialog's result, rendered from the request taken at the press.
    void saveAudioChosen(const juce::File& result, LoopAudioRequest request);
    // DRAG AUDIO renders at the press and hands the file out on the drag.
    void pressDragAudio();
    void dragAudioOut();

    void paint(juce::Graphics&) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent&) override;
    void timerCallback() override;

    // The grid cell under a press, or -1 outside the grid.
    int stepAt(juce::Point<int> position) const noexcept;

    QuorvelProcessor& processor;
    MelodyPattern workingPattern;
    int selectedStep = 0;
    int playheadStep = -1;
    bool updatingControls = false;
    MelodyArpSettings cachedArpSettings;
    std::unique_ptr<juce::FileChooser> saveChooser;
    juce::File lastDragFile;
    std::unique_ptr<juce::FileChooser> saveAudioChooser;
    // The last DRAG AUDIO render, and the request it was made from: a press
    // asking for exactly the same hands this file out again.
    juce::File dragAudioFile;
    std::optional<LoopAudioRequest> dragAudioRequest;
    bool dragAudioReady = false;
    // Starts an external drag of files; replaced by tests, which have no display.
    std::function<bool(const juce::StringArray&, juce::Component*)> startFileDrag =
        [](const juce::StringArray& files, juce::Component* source)
    { return juce::DragAndDropContainer::performExternalDragDropOfFiles(files, false, source); };
    // Where the SAVE MIDI dialog starts; the user's documents folder unless a test moves it.
    juce::File saveFolder = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
    // Where DRAG MIDI writes; the user's application data folder unless a test moves it.
    juce::File dragFolder =
        juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("Quorvel/MIDI Exports");

    juce::ToggleButton melodyToggle{"MELODY ON"};
    juce::ComboBox arpMode, arpRate, arpOctaves, exportSource;
    juce::ComboBox keyBox, scaleBox, harmonyBox, progressionBox, stepsBox, styleBox, registerBox, rangeBox;
    juce::Slider densitySlider, accentsSlider, slidesSlider, gateSlider, swingSlider, tempoSlider;
    juce::TextButton generateButton{"GENERATE"}, newSeedButton{"NEW SEED"}, mutateButton{"MUTATE"},
        saveMidiButton{"SAVE MIDI"};
    DragOutButton dragMidiButton{"DRAG MIDI"};
    juce::ComboBox loopsBox;
    juce::TextButton saveAudioButton{"SAVE AUDIO"};
    DragOutButton dragAudioButton{"DRAG AUDIO"};
    juce::TextEditor seedEditor;
    juce::Label statusLabel, stepLabel;
    juce::Slider degreeSlider;
    juce::ToggleButton restToggle{"Rest"}, accentToggle{"Accent"}, slideToggle{"Slide"}, lockToggle{"Lock step"};
    std::array<juce::Label, 8> comboCaptions;
    std::array<juce::Label, 6> sliderCaptions;
    juce::TextButton* renderingButton = nullptr; // until the render's result has arrived
    juce::String renderingButtonText;
    // After the controls its result touches, so it goes before them: a render
    // still running is stopped while they are all still there.
    LoopAudioJob audioJob;

  private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> arpModeAttachment, arpRateAttachment,
        arpOctavesAttachment;
    std::vector<std::unique_ptr<ChoiceEditRecorder>> arpRecorders; // after the attachments, so they go first

    MelodyArpSettings liveArpSettings() const;
    juce::ComboBox* patternCombos(int index) noexcept;
    juce::Slider* settingsSliders(int index) noexcept;
    juce::String noteName(int degree) const;
    void setStatus(const juce::String& text);
    // The grid column of one step, for the playhead's move.
    void repaintStep(int step);
    // One render at a time; the button shows its progress until it is done.
    bool startAudioRender(juce::TextButton& button, LoopAudioRequest request, const juce::File& target);
    void audioRenderDone(const LoopAudioResult& result);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MelodyPanel)
};

} // namespace quorvel
