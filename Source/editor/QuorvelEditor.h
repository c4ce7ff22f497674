#pragma once

#include "../processor/QuorvelProcessor.h"
#include "CaveLook.h"
#include "CaveTooltip.h"
#include "ControlMenu.h"
#include "EditorPage.h"
#include "MelodyPanel.h"
#include "ModulationMarkers.h"
#include "PresetBrowser.h"
#include "Previews.h"
#include "WaveEditor.h"
#include "XEventQueueDrain.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace quorvel
{
// A rotary knob whose value text has a fixed number of decimals and no suffix.
// A double-click returns it to its double-click value. A press only starts a drag
// once it moves, so the host sees the whole double-click as one gesture.
class ReadableSlider : public juce::Slider, public MarkedKnob
{
  public:
    int decimals = 2; // 0, 2 or 3
    // A right-click (the control menu); without it the slider's own handling.
    std::function<void()> onMenu;
    juce::String getTextFromValue(double value) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;

  private:
    enum class Press
    {
        none,
        still,    // down, not moved yet: no drag begun
        dragging, // handed to the slider
        reset,    // the second press of a double-click, already applied
        menu      // a right-click that opened the control menu
    };
    Press press = Press::none;
    std::optional<juce::MouseEvent> stillDown;
};

// The on-screen keyboard, its keys sized so the available range fills its width.
class FittedKeyboard : public juce::MidiKeyboardComponent, public juce::TooltipClient
{
  public:
    using juce::MidiKeyboardComponent::MidiKeyboardComponent;
    void resized() override;
    juce::String getTooltip() override
    {
        return "Plays the sound from C0 to C6; the lower on a key you click, the louder the note";
    }
};

// The plug-in window: one 1120 x 880 design surface shown at a uniform scale.
class QuorvelEditor : public juce::AudioProcessorEditor, private juce::Timer
{
  public:
    static constexpr int designWidth = 1120;
    static constexpr int designHeight = 880;

    explicit QuorvelEditor(QuorvelProcessor& processor);
    ~QuorvelEditor() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    void showPage(EditorPage page);
    void fitToScreen();
    // The window size for a display user area (none: the default 75 %).
    static juce::Point<int> fittedSize(const juce::Rectangle<int>* userArea);
    // The size a new window opens at: the last chosen one when it fits the user
    // area (or there is no display to judge), else the fitted size.
    static juce::Point<int> openingSize(juce::Point<int> chosen, const juce::Rectangle<int>* userArea);
    void refreshPresetList();
    void stepPreset(int delta);
    // Empties the status line once another action follows the one it reported.
    void clearStatus();
    void showFamilyMenu();
    // The family menu's result: 1 classic, 2..5 a spectral family, 0 nothing.
    void applyFamilyChoice(int result);
    void openPatchChooser(bool save);
    // The dialog's result (an empty file when cancelled).
    void patchChooserFinished(const juce::File& result, bool save);
    void timerCallback() override;
    bool keyPressed(const juce::KeyPress&) override;

    // Undo (forward false) or redo of the processor's history, the status line
    // saying what; the panels follow the restored state.
    bool stepHistory(bool forward);
    // The control menu's context, and its value entry over the control.
    ControlMenuContext menuContext();
    void openValueEntry(int index);
    void commitValueEntry();
    void closeValueEntry();
    // The knob or choice box of a catalogue row.
    juce::Component* controlFor(int index) const noexcept;
    // Where the header shows the loaded sound's name and its edited mark.
    static juce::Rectangle<float> soundNameArea() noexcept { return {200.0f, 27.0f, 360.0f, 20.0f}; }

    float scale() const noexcept;
    EditorPage page() const noexcept { return currentPage; }

    QuorvelProcessor& processor;
    CaveLook caveLook;
    std::unique_ptr<WaveEditor> waveEditor;
    juce::RangedAudioParameter* gestureParameter = nullptr;
    juce::TextButton modEnvTab{"MOD / ENV"}, effectsTab{"EFFECTS"};
    juce::ComboBox categoryBox, presetBox, sizeBox;
    std::vector<juce::Component*> scaledComponents;
    juce::TextButton previousButton{"<"}, nextButton{">"}, panicButton{"PANIC"};
    FittedKeyboard keyboard;
    juce::TextButton soundTab{"SOUND"}, arpMotionTab{"ARP / MOTION"}, designTab{"DESIGN"}, melodyLabTab{"MELODY LAB"};
    juce::ToggleButton melodyToggle{"MELODY ON"};
    std::unique_ptr<MelodyPanel> melodyPanel;
    juce::TextButton browserTab{"BROWSER"};
    std::unique_ptr<PresetBrowser> presetBrowser;
    juce::TextButton savePatchButton{"SAVE PATCH"}, loadPatchButton{"LOAD PATCH"};
    juce::Label statusLabel;
    std::unique_ptr<juce::FileChooser> patchChooser;
    // Where the patch dialogs start; a test may move it.
    juce::File patchFolder =
        juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getChildFile("Quorvel Patches");
    EditorPage currentPage = EditorPage::Sound;
    juce::Image logoImage;
    juce::Rectangle<int> logoBounds;
    std::array<juce::Label, numParameters> paramLabels;
    std::array<std::unique_ptr<ReadableSlider>, numParameters> paramSliders;
    std::array<std::unique_ptr<juce::ComboBox>, numParameters> paramCombos;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> sliderAttachments;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment>> comboAttachments;
    // After the boxes and their attachments, so they go first.
    std::vector<std::unique_ptr<ChoiceEditRecorder>> choiceRecorders;
    std::vector<std::unique_ptr<ControlMenuTrigger>> menuTriggers;
    std::unique_ptr<juce::TextEditor> valueEntry;
    int valueEntryIndex = -1;
    juce::String shownSoundName;
    bool shownSoundEdited = false;
    float meterLevel = 0.0f;
    // The preview values paint draws: taken by the timer, so a repaint of any
    // other area never shows newer values than the timer has compared.
    PreviewValues shownPreviews;
    int lastProgram = -1;
    bool wasLearning = false;
    uint32_t shownLearnCount = 0;
    CaveTooltipWindow tooltipWindow{this};
    juce::Point<int> laidOutSize;
    bool remembersSize = false; // off while building and while fitting to the screen
    // Where LFOs, macros and envelopes move the knobs, taken at each tick.
    ModulationMarkers modulationMarkers{[this](int row) -> juce::Slider* { return paramSliders[(size_t) row].get(); },
                                        [this] { return toEngineSettings(processor.parameterSnapshot()); }};
    XEventQueueDrain xEventQueueDrain; // what a closed popup uncovers is drawn at once on X11

    // The tab that shows each page, in page order.
    juce::TextButton* tabFor(EditorPage page) noexcept;

  private:
    juce::RangedAudioParameter* scannedParameter() const;
    void placeControls();
    // Takes the meter and preview values and repaints the regions that show them where they moved.
    void repaintChangedRegions(float newMeterLevel);
    void repaintDesignArea(juce::Rectangle<float> area);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuorvelEditor)
};

// The control pages' section grids: six sections of six slots, each slot a
// catalogue index or -1.
struct PageLayout
{
    const char* titles[6];
    int slots[6][6];
};
const PageLayout* pageLayoutFor(EditorPage page) noexcept; // null for the two panel pages

} // namespace quorvel
