#pragma once

#include "DemoPhrase.h"
#include "RenderJob.h"

#include "library/FactoryLibrary.h"

#include <optional>
#include <string>
#include <vector>

namespace quorvel::render
{
// What a factory sound is shown with when it is rendered on its own.
enum class PresetPhraseKind
{
    heldKey,   // the sequencer plays its pattern from one key
    heldChord, // the arpeggiator walks a minor triad
    rollingBass,
    pad,
    offbeatChords,
    effectHits,
    melody
};

// The preset's own play mode decides first, then its category.
PresetPhraseKind phraseKindOf(const FactoryPreset& preset);

struct PresetPhrase
{
    std::vector<PhraseNote> notes;
    double beats = 0.0; // the phrase's length, up to its last note-off
};

PresetPhrase presetPhrase(PresetPhraseKind kind);

// The phrase as a render input at the tempo (145 BPM unless given).
RenderInput presetInput(const FactoryPreset& preset, std::optional<double> bpm, double sampleRate);

// "NNN Name.wav", with anything a file system would refuse in a name replaced by '-'.
std::string presetFileName(size_t program, const juce::String& name);

} // namespace quorvel::render
