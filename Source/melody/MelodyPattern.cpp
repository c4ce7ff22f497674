/*
 * Models a melody pattern: it maps scale degrees to MIDI notes and chords, fills steps from a
 * seeded random sequence, and saves and reloads the whole as a tree. Settings are checked, stored,
 * loaded and compared through the melodyFields table, so a new row reaches these four paths
 * together. Loading goes from bytes to tree to scratch pattern, and only a scratch that passes
 * isValid replaces the target. The note lookups and generate index fixed tables unchecked, so the
 * settings must be in range first.
 */
#include "MelodyPattern.h"

#include "../dsp/Random.h"
#include "../processor/StrictXml.h"

#include <algorithm>

namespace quorvel
{
namespace
{
constexpr const char* flagNames[4]{"rest", "accent", "slide", "locked"};

// The text must be the integer's own decimal form: no sign, spaces, zeros or point.
std::optional<int> exactInteger(const juce::var& value)
{
    const auto text = value.toString();
    const auto number = text.getIntValue();
    // Printing the number back must give the same text: "007" prints as "7" and is refused, as are
    // empty text and values too large for an int.
    if (text != juce::String(number))
        return std::nullopt;
    return number;
}

// Harmony voices as degree offsets from the step's degree; "Octaves" adds 12 semitones instead.
constexpr int harmonyOffsets[8][4]{{0}, {0}, {0, 2}, {0, 4}, {0, 2, 4}, {0, 2, 4, 6}, {0, 1, 4}, {0, 3, 4}};
// Needed because the padding zeros in harmonyOffsets look like real offsets; row 1 has two voices,
// and chordForStep raises the second.
constexpr int harmonyCounts[8]{1, 2, 2, 2, 3, 4, 3, 3};
} // namespace

bool MelodyPattern::isValid() const noexcept
{
    // Zero is the one state xorshift never leaves, so every draw would be 0.
    if (seed == 0)
        return false;
    for (const auto& field : melodyFields)
        if (!field.accepts(this->*field.member))
            return false;
    // Only after the field checks is scale a legal index for noteCount. Range 2 in a 7-note scale
    // allows degrees 0 to 13.
    const auto degrees = range * noteCount();
    return std::all_of(steps.begin(), steps.end(),
                       [degrees](const MelodyStep& s) { return s.degree >= 0 && s.degree < degrees; });
}

// Whole turns of the scale become octaves and the remainder picks the interval: degree 9 in
// natural minor, key 0, octave 1, gives 36 + 12 + 0 + 12 + 3 = 63. Negative degrees are not
// allowed.
int MelodyPattern::noteForDegree(int degree) const noexcept
{
    const auto& s = melodyScales[scale];
    return 36 + 12 * octave + key + 12 * (degree / s.noteCount) + s.intervals[degree % s.noteCount];
}

void MelodyPattern::clampDegrees() noexcept
{
    const auto top = range * noteCount() - 1;
    for (auto& step : steps)
        step.degree = std::clamp(step.degree, 0, top);
}

ChordNotes MelodyPattern::chordForStep(int step) const noexcept
{
    ChordNotes chord;
    const auto& s = steps[(size_t) step];
    if (s.rest)
        return chord;
    chord.count = harmonyCounts[harmony];
    for (int k = 0; k < chord.count; ++k)
        chord.notes[k] = noteForDegree(s.degree + harmonyOffsets[harmony][k]);
    if (harmony == 1)
        chord.notes[1] = chord.notes[0] + 12;
    return chord;
}

juce::ValueTree MelodyPattern::toValueTree() const
{
    juce::ValueTree tree("MELODY");
    tree.setProperty("version", 1, nullptr);
    // Widened to 64 bits because a seed above 2147483647 would turn negative as an int and be
    // refused on loading.
    tree.setProperty("seed", (juce::int64) seed, nullptr);
    for (const auto& field : melodyFields)
        tree.setProperty(field.name, this->*field.member, nullptr);
    for (const auto& s : steps)
    {
        juce::ValueTree step("STEP");
        step.setProperty("degree", s.degree, nullptr);
        step.setProperty("rest", s.rest, nullptr);
        step.setProperty("accent", s.accent, nullptr);
        step.setProperty("slide", s.slide, nullptr);
        step.setProperty("locked", s.locked, nullptr);
        tree.appendChild(step, nullptr);
    }
    return tree;
}

bool MelodyPattern::fromValueTree(const juce::ValueTree& tree, MelodyPattern& target)
{
    // The exact count, with each expected name required below, shuts out unknown properties: 14
    // settings plus version and seed make 16.
    if (!tree.hasType("MELODY") || tree.getNumChildren() != melodyStepCount ||
        tree.getNumProperties() != (int) std::size(melodyFields) + 2 || (int) tree.getProperty("version", 0) != 1)
        return false;

    MelodyPattern scratch;
    for (const auto& field : melodyFields)
    {
        if (!tree.hasProperty(field.name))
            return false;
        const auto value = exactInteger(tree.getProperty(field.name));
        if (!value)
            return false;
        scratch.*field.member = *value;
    }

    const auto seedText = tree.getProperty("seed").toString();
    const auto seed = seedText.getLargeIntValue();
    if (seed < 1 || seed > 4294967295LL || seedText != juce::String(seed))
        return false;
    scratch.seed = (uint32_t) seed;

    for (int k = 0; k < melodyStepCount; ++k)
    {
        const auto child = tree.getChild(k);
        if (!child.hasType("STEP") || child.getNumChildren() != 0 || child.getNumProperties() != 5)
            return false;
        const auto degree = exactInteger(child.getProperty("degree"));
        if (!child.hasProperty("degree") || !degree)
            return false;
        auto& step = scratch.steps[(size_t) k];
        step.degree = *degree;
        bool* flags[4]{&step.rest, &step.accent, &step.slide, &step.locked};
        for (int f = 0; f < 4; ++f)
        {
            if (!child.hasProperty(flagNames[f]))
                return false;
            const auto text = child.getProperty(flagNames[f]).toString();
            if (text != "0" && text != "1")
                return false;
            *flags[f] = text == "1";
        }
    }

    if (!scratch.isValid())
        return false;
    target = scratch;
    return true;
}

bool MelodyPattern::fromXmlText(const char* text, size_t bytes, MelodyPattern& target, juce::String& why)
{
    if (const auto bad = firstInvalidUtf8(text, bytes); bad != bytes)
    {
        why = "damaged melody: invalid UTF-8 at byte " + juce::String((juce::int64) bad);
        return false;
    }
    // Continuation bytes, whose top bits are 10, are skipped, so a three-byte character counts
    // once. This relies on the UTF-8 check above.
    size_t characters = 0;
    for (size_t i = 0; i < bytes; ++i)
        characters += ((unsigned char) text[i] & 0xC0) != 0x80;
    if (characters > (size_t) maxXmlCharacters)
    {
        why = "melody too long: " + juce::String((juce::int64) characters) + " characters (at most " +
              juce::String(maxXmlCharacters) + ")";
        return false;
    }
    // A MELODY root and its 64 steps, nothing deeper.
    constexpr XmlShape shape{2, 1 + melodyStepCount, 32};
    const auto tree = readStrictXml(text, bytes, shape, why);
    if (!tree.isValid())
    {
        why = "damaged melody: " + why;
        return false;
    }
    if (!fromValueTree(tree, target))
    {
        why = "the melody is not a valid Melody Lab pattern";
        return false;
    }
    return true;
}

void MelodyPattern::generate(bool mutate) noexcept
{
    const auto c = noteCount();
    const auto n = range * c;
    const auto count = length;
    auto state = seed;
    // Draws advance a copy of the seed, which itself stays unchanged. Adding, dropping or
    // reordering a draw changes the melody that existing seeds give.
    const auto draw = [&state]() noexcept { return xorshift32(state); };
    int previous = 0;

    for (int i = 0; i < count; ++i)
    {
        // Picks the root by quarter: with 16 steps, step 5 gives 20 / 16 = 1, the second root. In
        // a 5-note scale the remainder turns root 6 into 1.
        const auto chord = melodyProgressions[progression].roots[std::min(3, (4 * i) / count)] % c;
        int m = 0;
        switch (style)
        {
            case 0: // Acid 303: root, third or fifth of the chord, now and then an octave up
            {
                auto base = chord;
                if (i % 4 != 0)
                    base = chord + 2 * (int) (draw() % 3u);
                m = draw() % 5u == 0 ? base + c : base;
                break;
            }
            case 1: // Goa walk: up to two degrees either way
                m = std::clamp(previous + (int) (draw() % 5u) - 2, 0, n - 1);
                break;
            case 2: // Forest random
                m = (int) (draw() % (uint32_t) n);
                break;
            default: // Rising spiral
                m = (chord + i % n) % n;
                break;
        }
        // Every fourth step returns to the chord root; the spiral also climbs, so step 8 in a
        // 7-note scale with range 2 sits an octave higher.
        if (i % 4 == 0)
            m = chord + (style == 3 ? c * ((i / c) % range) : 0);
        const auto degree = std::clamp(m, 0, n - 1);
        // Density 85 rests on draws 85 to 99. Step 0 never rests, but its number is still drawn,
        // as the comparison comes first.
        const auto rest = draw() % 100u >= (uint32_t) density && i != 0;
        const auto accent = draw() % 100u < (uint32_t) accents;
        const auto slide = draw() % 100u < (uint32_t) slides;

        auto& step = steps[(size_t) i];
        // A locked step takes no mutate draw, so locking one shifts the random numbers that later
        // steps get in a mutation.
        if (!step.locked && (!mutate || draw() % 100u < 45u))
            step = {degree, rest, accent, slide, false};
        // The walk continues from the degree the step really holds, which may be a kept one.
        previous = step.degree;
    }
}

bool MelodyPattern::operator==(const MelodyPattern& o) const noexcept
{
    for (const auto& field : melodyFields)
        if (this->*field.member != o.*field.member)
            return false;
    return seed == o.seed && steps == o.steps;
}

std::optional<uint32_t> parseMelodySeed(const juce::String& text)
{
    const auto value = text.getLargeIntValue();
    if (value < 1 || value > 4294967295LL || text != juce::String(value))
        return std::nullopt;
    return (uint32_t) value;
}

// The cast carries negative draws into the upper half of the unsigned range.
uint32_t newMelodySeed() { return (uint32_t) juce::Random::getSystemRandom().nextInt() | 1u; }

uint32_t nextMelodySeed(uint32_t seed) noexcept { return seed == 4294967295u ? 1u : seed + 1u; }

} // namespace quorvel
