#pragma once

#include "../engine/SynthEngine.h"
#include "../melody/MelodyPattern.h"
#include "../melody/MelodyPlayback.h"
#include "../melody/MelodySwitch.h"
#include "KeyboardBridge.h"
#include "MelodyHandOff.h"
#include "MidiLearn.h"
#include "ParameterCatalogue.h"
#include "StateLimits.h"
#include "UndoHistory.h"
#include "Vst3StateTrailer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

namespace quorvel
{
// The plug-in instance a host talks to: parameters, audio callback, programs.
class QuorvelProcessor : public juce::AudioProcessor, public StateDocumentTaker
{
  public:
    // The editor lives outside the core library; the plug-in installs its
    // factory before the first instance is made. Without one there is no editor.
    using EditorFactory = juce::AudioProcessorEditor* (*) (QuorvelProcessor&);
    static void setEditorFactory(EditorFactory factory) noexcept;

    QuorvelProcessor();
    ~QuorvelProcessor() override;

    const juce::String getName() const override { return "Quorvel"; }
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlock;

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 12.0; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override;
    int getCurrentProgram() override { return currentProgram.load(); }
    void setCurrentProgram(int index) override { applyProgram(index); }
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // The whole state document: every check runs before anything changes, and
    // a rejected document leaves the instance exactly as it was. whyRefused,
    // when given, gets one line saying what is wrong.
    bool loadStateBlob(const void* data, int sizeInBytes, juce::String* whyRefused = nullptr);
    // The same for the VST3 wrapper, which tells the host when it is refused.
    bool takeStateDocument(const void* data, size_t size, std::string& whyRefused) override;
    // A patch file is the state blob byte for byte, written through a temporary
    // file that replaces the target only once it is complete and checked. A
    // patch is a sound: it is saved without learned controllers, and loading
    // one keeps the instance's own (those it holds are checked, not taken).
    bool savePatchFile(const juce::File& file, juce::String* whyFailed = nullptr);
    bool loadPatchFile(const juce::File& file, juce::String* whyRefused = nullptr);
    static constexpr int64_t maxPatchFileBytes = maxStateBlobBytes;

    // A state document that passed every check of the loader, not yet applied.
    struct CheckedState
    {
        juce::ValueTree tree;
        MelodyPattern melody;
        int program = 0;
        std::array<int, MidiLearn::numControllers> controllers{}; // parameter per controller, -1 for none
        // The parameter values it sets, in catalogue order.
        ParameterSnapshot values() const;
    };
    // The loader's checks alone, touching no instance, so a library scan can
    // run them on any thread but the audio thread. The file is read only when
    // it is a regular file within the size limit.
    static bool readStateBlob(const void* data, int sizeInBytes, CheckedState& out, juce::String* whyRefused);
    static bool readPatchFile(const juce::File& file, CheckedState& out, juce::String* whyRefused);
    // A document of every parameter at its default, with the default melody
    // and program 0: the starting sound a patch can be built from.
    static juce::MemoryBlock initStateBlob();
    // No state this plug-in writes comes near it (about 12 KB).
    static constexpr int maxStateBytes = (int) maxPatchFileBytes;
    // A state is saved in the schema of the newest parameter rows, unless it
    // carries learned controllers: those came with schema 6, which added no
    // parameters. So a state without them still loads in builds before it.
    static constexpr int parameterSchemaVersion = latestSchemaVersion;
    static constexpr int controllerSchemaVersion = 6;
    static constexpr int stateSchemaVersion = controllerSchemaVersion;
    static_assert(controllerSchemaVersion > parameterSchemaVersion, "new parameter rows need a schema after 6");

    // The same checks, then only what differs changes: each parameter that
    // moves as one host gesture, the melody when it differs, the program
    // number. The engine is not reset and melody playback stays as it is; the
    // next save gives the blob's own bytes. Undo and redo restore this way.
    bool restoreStateBlob(const void* data, int sizeInBytes, juce::String* whyRefused = nullptr);

    // User edits (message thread). A step runs from begin to the matching end
    // (nested ones join the outer one) and is kept as the states before and
    // after. Only the editor's controls record; host automation, MIDI and
    // other callers of setParameterValue are not edits.
    UndoHistory undoHistory;
    void beginUserEdit(const juce::String& name);
    void endUserEdit();
    void recordUserEdit(const juce::String& name, const std::function<void()>& change);
    bool isUserEditOpen() const noexcept { return editDepth > 0; }
    // Ends whatever is open (an editor closing in the middle of a gesture).
    void endAllUserEdits();
    // False with why when there is nothing, a step is open or the restore is refused.
    bool undo(juce::String* why = nullptr) { return stepHistory(false, why); }
    bool redo(juce::String* why = nullptr) { return stepHistory(true, why); }

    // The loaded sound's name (a factory program's, or a patch file's without
    // its extension) and whether it has been edited since it was loaded or
    // saved (message thread). A program change or a state load from any
    // thread names the factory program at the next look; whoever loads a
    // sound from elsewhere (a user patch) names it here, which also makes the
    // current state its saved point.
    void noteSoundLoaded(const juce::String& name);
    juce::String soundName();
    bool soundEdited();

    // Sets all 86 parameters from a factory preset, one host gesture each,
    // and asks the next block to reset the engine. Out of range: no change.
    void applyProgram(int index);
    // Sets one parameter (catalogue index) to a value in its own units, as a
    // host does: one gesture, listeners told.
    void setParameterValue(int index, float value);

    juce::AudioProcessorValueTreeState parameters;
    juce::MidiKeyboardState keyboardState;
    // Where the modulated knobs stand, published once per block while an editor
    // is open (setEditorOpen), for that editor.
    ModulationDisplay modulationDisplay;
    RawParameterValues rawValues{};
    // Every parameter as it stands now (any thread).
    ParameterSnapshot parameterSnapshot() const noexcept { return takeSnapshot(rawValues); }
    std::array<juce::RangedAudioParameter*, numParameters> hostParameters{};
    // Controllers learned for parameters; saved with the state, not with patches.
    MidiLearn midiLearn;
    // The window size the user last chose, so the next editor of this instance
    // opens at it; (0, 0) while the window fits itself to the screen. Memory
    // only: the saved state holds the sound, not a window.
    juce::Point<int> chosenEditorSize; // message thread

    // The panic button: every key up, melody playback off, and the next block
    // resets the engine.
    void panic();
    // The engine-reset request that program changes, loads and panic make; the
    // next block takes it, once.
    void requestEngineReset() noexcept { programChanged.store(true); }
    bool engineResetPending() const noexcept { return programChanged.load(); }
    // A plain look first: most blocks have nothing to take and no locked exchange to pay.
    bool takeEngineReset() noexcept { return programChanged.load() && programChanged.exchange(false); }

    // The largest sample of the last block, for the level meter.
    float outputPeak() const noexcept { return lastPeak.load(); }
    void publishOutputPeak(float peak) noexcept { lastPeak.store(peak, std::memory_order_relaxed); }

    // The editor's timer: the on-screen keyboard shows the host's notes.
    void updateKeyboardDisplay() { keyboardBridge.updateDisplay(); }

    // "MELODY ON" and the playing step.
    MelodySwitch& melodySwitch() noexcept { return melodyToggle; }
    const MelodySwitch& melodySwitch() const noexcept { return melodyToggle; }
    // The pattern hand-off, read-only: what is stored, what the audio thread plays.
    const MelodyHandOff& melodyHandOff() const noexcept { return melodyPatterns; }
    const MelodyPlaybackState& melodyPlayback() const noexcept { return melodyState; }
    // What the engine did last (audio thread's, read after it has run).
    const SynthEngine& synthEngine() const noexcept { return engine; }

    MelodyPattern getMelodyPattern() const;
    // Refuses an invalid pattern and changes nothing.
    bool setMelodyPattern(const MelodyPattern& pattern);

    // MIDI export of the current pattern as the arpeggiator plays it, and of
    // the factory sequencer or arp on one root note (message thread). why,
    // when given, gets one line saying what was refused or which write failed.
    bool exportMelodyMidi(const juce::File& target, juce::String* why = nullptr) const;
    bool exportFactorySequenceMidi(const juce::File& target, int rootNote, double tempoBpm,
                                   juce::String* why = nullptr) const;
    // The same files in memory, byte for byte, for what plays them instead
    // (the loop's audio export); refused as the exports refuse.
    bool melodyMidiBytes(juce::MemoryBlock& bytes, juce::String* why = nullptr) const;
    bool factorySequenceMidiBytes(juce::MemoryBlock& bytes, int rootNote, double tempoBpm,
                                  juce::String* why = nullptr) const;

    // JUCE's parameter tree copies the parameters into its ValueTree on a
    // timer of its own, 2 to 50 times a second per instance, which wakes the
    // host while nothing plays. Only copyState reads that tree here, and it
    // copies the values itself, so the timer runs only while an editor is open.
    // The editor calls this as it opens and closes (message thread).
    void setEditorOpen(bool open);
    bool parameterTreeTimerRunning() const;

  private:
    int openEditors = 0;
    // Counts parameter changes. The processor's own listeners hear a change
    // after the value tree's raw value holds it, so a block that finds the
    // count where it was can keep the settings it took last.
    struct ParameterChangeCount final : juce::AudioProcessorListener
    {
        std::atomic<uint32_t> count{0};
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override
        {
            count.fetch_add(1, std::memory_order_release);
        }
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
    };
    ParameterChangeCount parameterChanges;
    uint32_t settingsTakenAt = 0;   // audio thread: the count the settings were taken at
    bool settingsUntaken = true;    // audio thread: none taken yet
    bool settingsForMelody = false; // audio thread: engine.settings has the melody's override
    EngineSettings hostSettings;    // audio thread: the parameters as the host set them
    // The engine's settings for the block: the parameters (taken again only
    // when one changed), with the melody's override when it plays. False when
    // engine.settings was left as it was.
    bool takeSettings(bool melodyOn) noexcept;

    KeyboardBridge keyboardBridge{keyboardState};
    std::atomic<float> lastPeak{0.0f};
    // Each row's last finite value, which the audio thread plays when a host sets one to NaN.
    ParameterSnapshot heldParameters = ParameterSnapshot::defaults();
    SynthEngine engine;
    std::atomic<int32_t> currentProgram{0};
    std::atomic<bool> programChanged{false};

    MelodyHandOff melodyPatterns;
    MelodySwitch melodyToggle;
    MelodyPlaybackState melodyState; // audio thread only
    MelodyArpSettings melodyArp;     // audio thread only

    bool stepHistory(bool forward, juce::String* why);
    UndoSnapshot undoSnapshot();
    void settleSoundName();

    int editDepth = 0;
    bool restoring = false;
    juce::String editName;
    UndoSnapshot editBefore;
    std::atomic<bool> soundLoadPending{true};
    juce::String loadedSoundName;
    juce::MemoryBlock cleanState;
    bool edited = false;
    void writeStateBlob(juce::MemoryBlock& destination, bool withControllers);
    bool loadDocument(const void* data, int sizeInBytes, juce::String* whyRefused, bool takeControllers);
    void applyCheckedState(const CheckedState& state, bool takeControllers);

    struct HostTransport
    {
        double tempo = defaultTempo;
        bool tempoValid = false;
        double position = 0.0;
        bool positionValid = false;
        bool playing = false;
    };
    HostTransport readHostTransport() const;
    void followHostTransport(const HostTransport& transport) noexcept;
    void runMelodyTransport(HostTransport& transport) noexcept;
    // Melody playback stops and starts again from the loop's beginning.
    void restartMelody() noexcept;
    // The audio thread's MIDI while the melody plays; false ends stepping for the block.
    bool handleMelodyMidi(const juce::MidiMessage& message) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(QuorvelProcessor)
};

// One user edit for the scope's lifetime.
class ScopedUserEdit
{
  public:
    ScopedUserEdit(QuorvelProcessor& p, const juce::String& name) : processor(p) { processor.beginUserEdit(name); }
    ~ScopedUserEdit() { processor.endUserEdit(); }

  private:
    QuorvelProcessor& processor;
    JUCE_DECLARE_NON_COPYABLE(ScopedUserEdit)
};

} // namespace quorvel
