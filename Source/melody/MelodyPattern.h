#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <cstdint>
#include <optional>

namespace quorvel
{
inline constexpr int melodyStepCount = 64;

struct MelodyScale
{
    const char* name;
    int intervals[8]; // semitones above the root; slots from noteCount on are unused
    int noteCount;
};

inline constexpr MelodyScale melodyScales[12]{
    {"Natural minor", {0, 2, 3, 5, 7, 8, 10}, 7}, {"Major / Ionian", {0, 2, 4, 5, 7, 9, 11}, 7},
    {"Dorian", {0, 2, 3, 5, 7, 9, 10}, 7},        {"Phrygian", {0, 1, 3, 5, 7, 8, 10}, 7},
    {"Lydian", {0, 2, 4, 6, 7, 9, 11}, 7},        {"Mixolydian", {0, 2, 4, 5, 7, 9, 10}, 7},
    {"Locrian", {0, 1, 3, 5, 6, 8, 10}, 7},       {"Harmonic minor", {0, 2, 3, 5, 7, 8, 11}, 7},
    {"Melodic minor", {0, 2, 3, 5, 7, 9, 11}, 7}, {"Phrygian dominant", {0, 1, 4, 5, 7, 8, 10}, 7},
    {"Minor pentatonic", {0, 3, 5, 7, 10}, 5},    {"Whole tone", {0, 2, 4, 6, 8, 10}, 6},
};

inline constexpr const char* harmonyNames[8]{"Mono acid",       "Octaves",           "Scale thirds", "Scale fifths",
                                             "Diatonic triads", "Diatonic sevenths", "Sus 2",        "Sus 4"};

// Chord roots of the four quarters of a pattern, as scale-degree offsets.
struct MelodyProgression
{
    const char* name;
    int roots[4];
};

inline constexpr MelodyProgression melodyProgressions[5]{{"Root pedal", {0, 0, 0, 0}},
                                                         {"i - VI - III - VII", {0, 5, 2, 6}},
                                                         {"i - iv - v - i", {0, 3, 4, 0}},
                                                         {"i - VII - VI - VII", {0, 6, 5, 6}},
                                                         {"i - II - v - i", {0, 1, 4, 0}}};

inline constexpr const char* melodyStyleNames[4]{"Acid 303", "Goa walk", "Forest random", "Rising spiral"};
inline constexpr const char* melodyRegisterNames[3]{"Low / C2", "Mid / C3", "High / C4"};
inline constexpr const char* melodyKeyNames[12]{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

struct MelodyStep
{
    int32_t degree = 0;
    bool rest = false;
    bool accent = false;
    bool slide = false;
    bool locked = false;

    bool operator==(const MelodyStep& o) const noexcept
    {
        return degree == o.degree && rest == o.rest && accent == o.accent && slide == o.slide && locked == o.locked;
    }
    bool operator!=(const MelodyStep& o) const noexcept { return !(*this == o); }
};

// Up to four notes of one step, in the order they are played and written.
struct ChordNotes
{
    int notes[4]{};
    int count = 0;
};

// One Melody Lab pattern: its settings and always all 64 steps, also those
// behind `length`, so shortening and lengthening keep them.
struct MelodyPattern
{
    int32_t key = 0;
    int32_t octave = 1;
    int32_t scale = 0;
    int32_t harmony = 0;
    int32_t progression = 0;
    int32_t length = 32;
    int32_t style = 0;
    int32_t range = 2;
    int32_t density = 85;
    int32_t accents = 35;
    int32_t slides = 25;
    int32_t gate = 65;
    int32_t swing = 0;
    int32_t tempo = 145;
    uint32_t seed = 1;
    std::array<MelodyStep, melodyStepCount> steps{};

    bool isValid() const noexcept;
    int noteCount() const noexcept { return melodyScales[scale].noteCount; } // scale must be valid
    int noteForDegree(int degree) const noexcept;
    // How late a step starts in beats: the swing delays every odd step.
    double swingOffset(int step) const noexcept { return step % 2 == 1 ? swing * 0.0025 : 0.0; }
    ChordNotes chordForStep(int step) const noexcept;
    // Pulls every step's degree, hidden steps too, into the current scale and
    // range, as narrowing them needs; scale and range must be valid.
    void clampDegrees() noexcept;

    // The first rule isValid finds broken, as one line ("swing 61 is outside
    // 0 to 60", "step 3: degree 99 is outside 0 to 13"); empty when valid.
    juce::String whyInvalid() const;

    juce::ValueTree toValueTree() const;
    // All or nothing: the target changes only when the whole tree is valid;
    // why, when given, then names the setting or the step that is wrong.
    static bool fromValueTree(const juce::ValueTree& tree, MelodyPattern& target, juce::String* why = nullptr);
    // The stored text form (the state's "melodyXml"), from bytes that may be
    // anything: all or nothing, and why names what is wrong when refused.
    static bool fromXmlText(const char* text, size_t bytes, MelodyPattern& target, juce::String& why);
    static constexpr int maxXmlCharacters = 32768;

    // Rewrites the unlocked steps among the first `length` from the settings
    // and the seed; with `mutate` each one only with a 45 % chance.
    void generate(bool mutate) noexcept;

    bool operator==(const MelodyPattern& o) const noexcept;
    bool operator!=(const MelodyPattern& o) const noexcept { return !(*this == o); }
};

// The step counts a pattern may have.
inline constexpr int32_t melodyLengths[3]{16, 32, 64};

// The pattern's whole-number settings in the order its stored form lists
// them, with the one range the model, the Melody Lab and the renderer keep.
struct MelodyField
{
    const char* name; // its property in the stored tree
    int32_t MelodyPattern::*member;
    int32_t low;
    int32_t high;

    constexpr bool accepts(int32_t value) const noexcept
    {
        if (member == &MelodyPattern::length) // the grid only comes in whole sizes
            return value == melodyLengths[0] || value == melodyLengths[1] || value == melodyLengths[2];
        return value >= low && value <= high;
    }
};

inline constexpr MelodyField melodyFields[14]{
    {"key", &MelodyPattern::key, 0, (int32_t) std::size(melodyKeyNames) - 1},
    {"octave", &MelodyPattern::octave, 0, (int32_t) std::size(melodyRegisterNames) - 1},
    {"scale", &MelodyPattern::scale, 0, (int32_t) std::size(melodyScales) - 1},
    {"harmony", &MelodyPattern::harmony, 0, (int32_t) std::size(harmonyNames) - 1},
    {"progression", &MelodyPattern::progression, 0, (int32_t) std::size(melodyProgressions) - 1},
    {"length", &MelodyPattern::length, melodyLengths[0], melodyLengths[2]},
    {"style", &MelodyPattern::style, 0, (int32_t) std::size(melodyStyleNames) - 1},
    {"range", &MelodyPattern::range, 1, 3},
    {"density", &MelodyPattern::density, 10, 100},
    {"accents", &MelodyPattern::accents, 0, 100},
    {"slides", &MelodyPattern::slides, 0, 100},
    {"gate", &MelodyPattern::gate, 10, 95},
    {"swing", &MelodyPattern::swing, 0, 60},
    {"tempo", &MelodyPattern::tempo, 40, 240},
};

// The table's row of one setting; every setting has one.
constexpr const MelodyField& melodyField(int32_t MelodyPattern::*member) noexcept
{
    for (const auto& field : melodyFields)
        if (field.member == member)
            return field;
    return melodyFields[0];
}

// The seed rules of the Melody Lab's three buttons.
// GENERATE: a typed seed, whole number 1..4294967295 in plain decimal.
std::optional<uint32_t> parseMelodySeed(const juce::String& text);
// NEW SEED: a fresh random value, odd so it is never 0.
uint32_t newMelodySeed();
// MUTATE: the next seed, 4294967295 wrapping to 1.
uint32_t nextMelodySeed(uint32_t seed) noexcept;

} // namespace quorvel
