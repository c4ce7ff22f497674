#include "PresetPhrase.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace quorvel::render
{
namespace
{
constexpr int velocity = 100;
constexpr double sixteenth = 0.25;

bool isOneOf(const juce::String& category, std::initializer_list<const char*> names)
{
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return category == n; });
}

void addChord(std::vector<PhraseNote>& out, double start, double length, std::initializer_list<int> chord)
{
    for (const auto note : chord)
        out.push_back({start, length, note, velocity});
}

// Four bars: long enough for a 16-step pattern or an arpeggio to come round
// a few times, and for tempo-synced motion to show.
PresetPhrase held(std::initializer_list<int> keys)
{
    PresetPhrase phrase;
    phrase.beats = 16.0;
    addChord(phrase.notes, 0.0, phrase.beats, keys);
    return phrase;
}

// Two bars of the demo's roll: the kick keeps the first 16th of every beat.
PresetPhrase rollingBass()
{
    constexpr int roots[8]{40, 40, 40, 40, 40, 40, 43, 45};
    PresetPhrase phrase;
    phrase.beats = 8.0;
    for (int beat = 0; beat < 8; ++beat)
        for (int step = 1; step < 4; ++step)
            phrase.notes.push_back({beat + step * sixteenth, 0.7 * sixteenth, roots[beat], velocity});
    return phrase;
}

// About four seconds at 145 BPM, then the release rings out in the tail.
PresetPhrase pad()
{
    PresetPhrase phrase;
    phrase.beats = 10.0;
    addChord(phrase.notes, 0.0, phrase.beats, {57, 60, 64, 69});
    return phrase;
}

// Short chords on the off-eighth of every beat, A minor then G major.
PresetPhrase offbeatChords()
{
    PresetPhrase phrase;
    phrase.beats = 8.0;
    for (int beat = 0; beat < 8; ++beat)
        addChord(phrase.notes, beat + 0.5, 0.3,
                 beat < 6 ? std::initializer_list<int>{57, 60, 64} : std::initializer_list<int>{55, 59, 62});
    return phrase;
}

// One hit per beat, between the kicks, walking round the A minor triad.
PresetPhrase effectHits()
{
    constexpr int notes[4]{57, 64, 60, 62};
    PresetPhrase phrase;
    phrase.beats = 8.0;
    for (int beat = 0; beat < 8; ++beat)
        phrase.notes.push_back({beat + 0.5, 0.4, notes[beat % 4], velocity});
    return phrase;
}

// Two bars in A minor, mostly eighths with a held note in each bar.
PresetPhrase melody()
{
    struct Step
    {
        double start, length;
        int note;
    };
    constexpr Step line[]{{0.0, 0.5, 69}, {0.5, 0.5, 72}, {1.0, 0.5, 76}, {1.5, 0.5, 74}, {2.0, 1.0, 72},
                          {3.0, 0.5, 69}, {3.5, 0.5, 67}, {4.0, 0.5, 69}, {4.5, 0.5, 64}, {5.0, 0.5, 67},
                          {5.5, 0.5, 69}, {6.0, 1.5, 72}, {7.5, 0.5, 71}};
    PresetPhrase phrase;
    phrase.beats = 8.0;
    // A short gap before each next note, so every note is struck afresh.
    for (const auto& s : line)
        phrase.notes.push_back({s.start, s.length * 0.9, s.note, velocity});
    return phrase;
}
} // namespace

PresetPhraseKind phraseKindOf(const FactoryPreset& preset)
{
    if (preset.values.sequenceMode != SequenceMode::Off)
        return PresetPhraseKind::heldKey;
    if (preset.values.arp != ArpMode::Off)
        return PresetPhraseKind::heldChord;

    const auto& category = preset.category;
    if (isOneOf(category, {"Psy Bass", "Psy Rolling Bass", "Dark Psy", "Acid", "Psy Squelch"}))
        return PresetPhraseKind::rollingBass;
    if (isOneOf(category, {"Pad", "Atmospheres", "Evolving Pads"}))
        return PresetPhraseKind::pad;
    if (isOneOf(category, {"Pluck", "Stabs"}))
        return PresetPhraseKind::offbeatChords;
    if (isOneOf(category, {"Zaps", "FX", "Psy FX"}))
        return PresetPhraseKind::effectHits;
    return PresetPhraseKind::melody;
}

PresetPhrase presetPhrase(PresetPhraseKind kind)
{
    switch (kind)
    {
        case PresetPhraseKind::heldKey: return held({45});
        case PresetPhraseKind::heldChord: return held({57, 60, 64});
        case PresetPhraseKind::rollingBass: return rollingBass();
        case PresetPhraseKind::pad: return pad();
        case PresetPhraseKind::offbeatChords: return offbeatChords();
        case PresetPhraseKind::effectHits: return effectHits();
        case PresetPhraseKind::melody: break;
    }
    return melody();
}

RenderInput presetInput(const FactoryPreset& preset, std::optional<double> bpm, double sampleRate)
{
    const auto phrase = presetPhrase(phraseKindOf(preset));
    RenderInput input;
    input.tempo = bpm.value_or(defaultTempo);
    input.events = phraseToTimedMessages(phrase.notes, input.tempo, sampleRate);
    input.musicSeconds = phrase.beats * 60.0 / input.tempo;
    return input;
}

std::string presetFileName(size_t program, const juce::String& name)
{
    auto number = std::to_string(program);
    if (number.size() < 3)
        number.insert(0, 3 - number.size(), '0');

    // Refused by Windows or Linux, control characters included.
    auto safe = name.toStdString();
    for (auto& c : safe)
        if ((unsigned char) c < 0x20 || std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos)
            c = '-';
    return number + " " + safe + ".wav";
}

} // namespace quorvel::render
