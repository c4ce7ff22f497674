/*
 * Validates, stores, reads back, generates and voices a step melody whose random choices unfold
 * from one 32-bit seed. Text enters through fromXmlText, which checks bytes and size and hands the
 * parsed tree to fromValueTree; that fills a scratch pattern and copies it out after the last
 * check. The table melodyFields drives validating, writing, reading and comparing alike. Settings
 * are judged before steps, because range times the scale's note count bounds a degree. generate
 * fills the steps, and chordForStep turns one into notes through noteForDegree.
 */
#include "MelodyPattern.h"

#include "../dsp/Random.h"
#include "../io/MessageText.h"
#include "../io/StrictXml.h"
#include "StrictXmlTree.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace quorvel
{
namespace
{
// The order is tied to the pointer array in fromValueTree: entry f names the member that flags[f]
// points to.
constexpr const char* flagNames[4]{"rest", "accent", "slide", "locked"};
constexpr int melodyVersion = 1; // what this build writes and reads

// A whole number as the stored form writes it: its own decimal text, no
// sign but a minus, no spaces, zeros in front or point. A number far past
// the 32-bit range saturates, so its range check says what is wrong with it.
std::optional<int64_t> plainInteger(const juce::String& text)
{
    const auto* s = text.toRawUTF8();
    const auto negative = *s == '-';
    const auto* digits = negative ? s + 1 : s;
    // Refuses "", "-", "007" and "-0"; a lone "0" passes.
    if (*digits == 0 || (digits[0] == '0' && (digits[1] != 0 || negative)))
        return std::nullopt;
    int64_t value = 0;
    for (const auto* d = digits; *d != 0; ++d)
    {
        if (*d < '0' || *d > '9')
            return std::nullopt;
        // Capping at 2^40 on every digit keeps the next value * 10 + 9 well inside 64 bits, while
        // the loop still inspects the remaining characters.
        value = std::min<int64_t>(value * 10 + (*d - '0'), (int64_t) 1 << 40);
    }
    return negative ? -value : value;
}

juce::String notPlain(const char* name, const juce::String& text)
{
    return juce::String(name) + " " + quotedText(text) + " is not a plain whole number";
}

// "length 20 is not 16, 32 or 64", "swing 61 is outside 0 to 60"; the value
// as the document wrote it.
juce::String outsideOf(const MelodyField& field, const juce::String& value)
{
    auto text = juce::String(field.name) + " " + printableText(value);
    // Length is a choice among three values, so a low-to-high message would mislead: 20 lies
    // between 16 and 64 and is still refused.
    if (field.member == &MelodyPattern::length)
        return text + " is not " + juce::String(melodyLengths[0]) + ", " + juce::String(melodyLengths[1]) + " or " +
               juce::String(melodyLengths[2]);
    return text + " is outside " + juce::String(field.low) + " to " + juce::String(field.high);
}

bool refuse(juce::String* why, const juce::String& reason)
{
    // A null `why` means the caller wants only the verdict. The false result lets each check
    // report and leave in one return statement.
    if (why != nullptr)
        *why = reason;
    return false;
}

// The first property of `tree` that `known` does not take, as a message shows it.
template <typename Known> std::optional<juce::String> unknownProperty(const juce::ValueTree& tree, Known known)
{
    for (int i = 0; i < tree.getNumProperties(); ++i)
        if (const auto name = tree.getPropertyName(i); !known(name))
            return quotedText(name.toString());
    return std::nullopt;
}
} // namespace

namespace
{
// Harmony voices as degree offsets from the step's degree; "Octaves" adds 12 semitones instead.
constexpr int harmonyOffsets[8][4]{{0}, {0}, {0, 2}, {0, 4}, {0, 2, 4}, {0, 2, 4, 6}, {0, 1, 4}, {0, 3, 4}};
// How many entries of the matching harmonyOffsets row are voices; the zeros that pad a row beyond
// this count are not read. Row 1 has two voices but one written offset, as chordForStep sets its
// second note itself.
constexpr int harmonyCounts[8]{1, 2, 2, 2, 3, 4, 3, 3};
} // namespace

bool MelodyPattern::isValid() const noexcept
{
    // Zero is kept out because a xorshift state of zero yields nothing but zeros, and generate
    // starts its state from the seed.
    if (seed == 0)
        return false;
    for (const auto& field : melodyFields)
        if (!field.accepts(this->*field.member))
            return false;
    // Computed only after the fields passed, since it depends on range and scale. Every stored
    // step is held to it, including those beyond the current length.
    const auto degrees = range * noteCount();
    return std::all_of(steps.begin(), steps.end(),
                       [degrees](const MelodyStep& s) { return s.degree >= 0 && s.degree < degrees; });
}

// Makes the same tests in the same order as isValid, but words the first failure; an empty string
// means valid. A rule changed in one has to change in the other.
juce::String MelodyPattern::whyInvalid() const
{
    if (seed == 0)
        return "seed 0 is outside 1 to 4294967295";
    for (const auto& field : melodyFields)
        if (!field.accepts(this->*field.member))
            return outsideOf(field, juce::String(this->*field.member));
    const auto degrees = range * noteCount();
    for (int k = 0; k < melodyStepCount; ++k)
        if (const auto degree = steps[(size_t) k].degree; degree < 0 || degree >= degrees)
            return "step " + juce::String(k + 1) + ": degree " + juce::String(degree) + " is outside 0 to " +
                   juce::String(degrees - 1);
    return {};
}

int MelodyPattern::noteForDegree(int degree) const noexcept
{
    const auto& s = melodyScales[scale];
    // Whole turns through the scale become octaves and the remainder picks the interval: in a
    // seven-note scale, degree 9 is 12 semitones plus intervals[2]. A degree must not be negative,
    // or the remainder would index before the table.
    return 36 + 12 * octave + key + 12 * (degree / s.noteCount) + s.intervals[degree % s.noteCount];
}

void MelodyPattern::clampDegrees() noexcept
{
    // Needed after range or scale shrinks: two octaves of seven notes leave 13 as the top degree.
    // Locked steps are clamped as well.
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
    // Offsets count scale degrees, not semitones, so chords stay in the scale: harmony 4 on degree
    // 5 sounds degrees 5, 7 and 9. Upper voices may pass the pattern's range, and noteForDegree
    // carries them into the next octave.
    for (int k = 0; k < chord.count; ++k)
        chord.notes[k] = noteForDegree(s.degree + harmonyOffsets[harmony][k]);
    // The loop gave both voices the same note, because the offset here is 0; the second is now
    // raised an octave.
    if (harmony == 1)
        chord.notes[1] = chord.notes[0] + 12;
    return chord;
}

juce::ValueTree MelodyPattern::toValueTree() const
{
    juce::ValueTree tree("MELODY");
    tree.setProperty("version", melodyVersion, nullptr);
    // Widened to 64 bits because seeds above 2147483647 do not fit a signed 32-bit property.
    tree.setProperty("seed", (juce::int64) seed, nullptr);
    for (const auto& field : melodyFields)
        tree.setProperty(field.name, this->*field.member, nullptr);
    // All steps are written whatever the length, as fromValueTree insists on the full count.
    for (const auto& s : steps)
    {
        juce::ValueTree step("STEP");
        step.setProperty("degree", s.degree, nullptr);
        // A bool property turns into the text "1" or "0", the two spellings fromValueTree accepts
        // for a flag.
        step.setProperty("rest", s.rest, nullptr);
        step.setProperty("accent", s.accent, nullptr);
        step.setProperty("slide", s.slide, nullptr);
        step.setProperty("locked", s.locked, nullptr);
        tree.appendChild(step, nullptr);
    }
    return tree;
}

// Checks run from the outside in and stop at the first failure, leaving `target` as it was. `why`
// may be null.
bool MelodyPattern::fromValueTree(const juce::ValueTree& tree, MelodyPattern& target, juce::String* why)
{
    if (!tree.hasType("MELODY"))
        return refuse(why, "the root is <" + printableText(tree.getType().toString()) + ">, not <MELODY>");
    // The version first: a later build's pattern may differ in everything else.
    if (!tree.hasProperty("version"))
        return refuse(why, "the melody has no version");
    // Read as it always was (the framework's leading number), so every
    // pattern that loaded before still does.
    const auto versionText = tree.getProperty("version").toString();
    // Only the leading number counts, so "1.5" passes as version 1, while text without one reads
    // as 0 and is refused.
    if (const auto version = versionText.getIntValue(); version != melodyVersion)
    {
        const auto shown = plainInteger(versionText) ? versionText : quotedText(versionText);
        return refuse(why, "version " + shown +
                               (version > melodyVersion ? " is newer than this build reads ("
                                                        : " is not one this build reads (") +
                               juce::String(melodyVersion) + ")");
    }

    if (tree.getNumChildren() != melodyStepCount)
    {
        auto reason =
            "the pattern has " + juce::String(tree.getNumChildren()) + " steps, not " + juce::String(melodyStepCount);
        // The length is only a hint here, not yet checked itself; if absent or not a plain number
        // it is left out of the message.
        if (const auto length = tree.getProperty("length").toString(); plainInteger(length))
            reason << " (its length says " << printableText(length) << ")";
        return refuse(why, reason);
    }
    // Names are unique, so with nothing unknown and nothing missing the count is right.
    const auto isSetting = [](const juce::Identifier& name)
    {
        return name == juce::Identifier("version") || name == juce::Identifier("seed") ||
               std::any_of(std::begin(melodyFields), std::end(melodyFields),
                           [&](const MelodyField& f) { return name == juce::Identifier(f.name); });
    };
    // Runs before the search for missing settings, so a misspelt name is reported as unknown
    // rather than as the absence of the right one.
    if (const auto unknown = unknownProperty(tree, isSetting))
        return refuse(why, "unknown setting " + *unknown);

    MelodyPattern scratch;
    for (const auto& field : melodyFields)
    {
        if (!tree.hasProperty(field.name))
            return refuse(why, juce::String(field.name) + " is missing");
        const auto text = tree.getProperty(field.name).toString();
        const auto value = plainInteger(text);
        if (!value)
            return refuse(why, notPlain(field.name, text));
        // The 32-bit test has to come before the cast: 4294967312 would otherwise wrap to 16 and
        // pass as a length.
        if (*value < INT32_MIN || *value > INT32_MAX || !field.accepts((int32_t) *value))
            return refuse(why, outsideOf(field, text));
        scratch.*field.member = (int32_t) *value;
    }

    if (!tree.hasProperty("seed"))
        return refuse(why, "seed is missing");
    const auto seedText = tree.getProperty("seed").toString();
    const auto seed = plainInteger(seedText);
    if (!seed)
        return refuse(why, notPlain("seed", seedText));
    // Handled apart from melodyFields because the upper half of the seed's range does not fit the
    // int32_t used for those fields.
    if (*seed < 1 || *seed > 4294967295LL)
        return refuse(why, "seed " + printableText(seedText) + " is outside 1 to 4294967295");
    scratch.seed = (uint32_t) *seed;

    // Uses the scale and range just read, which is why the settings loop comes before the steps.
    const auto degrees = scratch.range * scratch.noteCount();
    // Made once: each name made from its text is a look-up in the shared pool
    // under its lock, and a patch folder's scan reads thousands of steps.
    struct StepNames
    {
        juce::Identifier step{"STEP"}, degree{"degree"};
        std::array<juce::Identifier, 4> flags{juce::Identifier(flagNames[0]), juce::Identifier(flagNames[1]),
                                              juce::Identifier(flagNames[2]), juce::Identifier(flagNames[3])};
    };
    // Being static, it is built once, under the language's thread-safe initialisation, and the
    // lambda below can use it without a capture.
    static const StepNames names;
    const auto isStepSetting = [](const juce::Identifier& name)
    { return name == names.degree || std::find(names.flags.begin(), names.flags.end(), name) != names.flags.end(); };
    for (int k = 0; k < melodyStepCount; ++k)
    {
        const auto child = tree.getChild(k);
        const auto step = juce::String("step ") + juce::String(k + 1);
        if (!child.hasType(names.step))
            return refuse(why, step + " is <" + printableText(child.getType().toString()) + ">, not <STEP>");
        if (child.getNumChildren() != 0)
            return refuse(why, step + " holds elements of its own");
        if (const auto unknown = unknownProperty(child, isStepSetting))
            return refuse(why, step + ": unknown setting " + *unknown);
        if (!child.hasProperty(names.degree))
            return refuse(why, step + ": degree is missing");
        const auto degreeText = child.getProperty(names.degree).toString();
        const auto degree = plainInteger(degreeText);
        if (!degree)
            return refuse(why, step + ": " + notPlain("degree", degreeText));
        if (*degree < 0 || *degree >= degrees)
            return refuse(why, step + ": degree " + printableText(degreeText) + " is outside 0 to " +
                                   juce::String(degrees - 1));
        auto& s = scratch.steps[(size_t) k];
        s.degree = (int32_t) *degree;
        // Same order as flagNames, so index f means one flag in both.
        bool* flags[4]{&s.rest, &s.accent, &s.slide, &s.locked};
        for (int f = 0; f < 4; ++f)
        {
            if (!child.hasProperty(names.flags[(size_t) f]))
                return refuse(why, step + ": " + flagNames[f] + " is missing");
            const auto text = child.getProperty(names.flags[(size_t) f]).toString();
            if (text != "0" && text != "1")
                return refuse(why, step + ": " + flagNames[f] + " " + quotedText(text) + " is not 0 or 1");
            *flags[f] = text == "1";
        }
    }

    // Every rule above is one of isValid's; this keeps the two from parting.
    if (const auto invalid = scratch.whyInvalid(); invalid.isNotEmpty())
        return refuse(why, invalid);
    // The only write to `target`, reached once everything has passed.
    target = scratch;
    return true;
}

bool MelodyPattern::fromXmlText(const char* text, size_t bytes, MelodyPattern& target, juce::String& why)
{
    // A result equal to `bytes` means no fault was found. This comes first because the character
    // count below relies on well-formed sequences.
    if (const auto bad = firstInvalidUtf8(text, bytes); bad != bytes)
    {
        why = "damaged melody: invalid UTF-8 at byte " + juce::String((juce::int64) bad);
        return false;
    }
    size_t characters = 0;
    // Counts every byte except UTF-8 continuation bytes (binary 10xxxxxx), so a two-byte letter
    // adds one.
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
    juce::String reason;
    if (!fromValueTree(tree, target, &reason))
    {
        why = "the melody is not a valid Melody Lab pattern: " + reason;
        return false;
    }
    return true;
}

// Rewrites the first `length` steps and leaves the rest alone. The sequence of draws is part of
// the result: adding, dropping or reordering one changes what an existing seed produces.
void MelodyPattern::generate(bool mutate) noexcept
{
    const auto c = noteCount();
    const auto n = range * c;
    const auto count = length;
    auto state = seed;
    const auto draw = [&state]() noexcept { return xorshift32(state); };
    int previous = 0;

    for (int i = 0; i < count; ++i)
    {
        // Splits the pattern into four equal parts, one root each: at length 32, step 8 starts the
        // second. The remainder keeps the root within one octave of the scale.
        const auto chord = melodyProgressions[progression].roots[std::min(3, (4 * i) / count)] % c;
        int m = 0;
        switch (style)
        {
            case 0: // Acid 303: root, third or fifth of the chord, now and then an octave up
            {
                auto base = chord;
                // Adds 0, 2 or 4 degrees. Steps on a multiple of four skip this draw but still
                // take the octave draw below.
                if (i % 4 != 0)
                    base = chord + 2 * (int) (draw() % 3u);
                m = draw() % 5u == 0 ? base + c : base;
                break;
            }
            case 1: // Goa walk: up to two degrees either way
                // The cast comes before the subtraction; in unsigned arithmetic 0 - 2 would wrap
                // to a huge number.
                m = std::clamp(previous + (int) (draw() % 5u) - 2, 0, n - 1);
                break;
            case 2: // Forest random
                m = (int) (draw() % (uint32_t) n);
                break;
            default: // Rising spiral
                // Climbs one degree per step and wraps at the top: with n = 14 and chord 4, step
                // 11 gives 15 % 14 = 1.
                m = (chord + i % n) % n;
                break;
        }
        // Every fourth step is anchored to the chord root, replacing what the style chose, though
        // its draws are already spent. The spiral also lifts the anchor by octaves: with seven
        // notes and range 2, step 8 gets chord + 7 and step 16 is back at chord.
        if (i % 4 == 0)
            m = chord + (style == 3 ? c * ((i / c) % range) : 0);
        // The octave jump can overshoot: with n = 7, chord 4 plus 4 plus 7 gives 15, held to 6.
        const auto degree = std::clamp(m, 0, n - 1);
        // The first step is never a rest, but its draw is taken all the same, since it stands
        // before the && test. At density 100 no draw, being at most 99, can cause a rest.
        const auto rest = draw() % 100u >= (uint32_t) density && i != 0;
        const auto accent = draw() % 100u < (uint32_t) accents;
        const auto slide = draw() % 100u < (uint32_t) slides;

        auto& step = steps[(size_t) i];
        // A mutating run replaces an unlocked step with a 45 percent chance. Locked steps skip
        // that draw, so there the locks also shift the random numbers of later steps. Kept steps
        // are not clamped here; clampDegrees does that.
        if (!step.locked && (!mutate || draw() % 100u < 45u))
            step = {degree, rest, accent, slide, false};
        // Taken from the stored step, not from `degree`, so the walk continues from a locked or
        // kept step's real position.
        previous = step.degree;
    }
}

bool MelodyPattern::operator==(const MelodyPattern& o) const noexcept
{
    for (const auto& field : melodyFields)
        if (this->*field.member != o.*field.member)
            return false;
    // Steps beyond the current length count too, so patterns that differ only there are unequal.
    return seed == o.seed && steps == o.steps;
}

std::optional<uint32_t> parseMelodySeed(const juce::String& text)
{
    const auto value = text.getLargeIntValue();
    // Comparing with the number's own text rejects whatever the lenient parse skipped: " 12",
    // "+5", "007" and "12x" all fail.
    if (value < 1 || value > 4294967295LL || text != juce::String(value))
        return std::nullopt;
    return (uint32_t) value;
}

// Setting the lowest bit rules out seed 0, at the price of giving odd seeds only.
uint32_t newMelodySeed() { return (uint32_t) juce::Random::getSystemRandom().nextInt() | 1u; }

// Steps from the largest seed back to 1, passing over the invalid 0.
uint32_t nextMelodySeed(uint32_t seed) noexcept { return seed == 4294967295u ? 1u : seed + 1u; }

} // namespace quorvel
