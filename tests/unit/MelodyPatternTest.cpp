/*
 * Checks how a melody pattern turns scale degrees into notes and chords, which settings it
 * accepts, how it is stored as a value tree, and what its seeded generator writes. The tests set
 * fields of a MelodyPattern directly, then generate, validate or store it and compare with literal
 * results. Generated phrases are tied to their seed and settings, so changing the order or number
 * of random draws in the generator changes the expected steps here. The tree tests start from a
 * valid default tree and spoil one thing at a time, so the exact reason text shows which rule
 * refused it.
 */
#include "melody/MelodyPattern.h"
#include "dsp/Random.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quorvel
{
namespace
{
// setUp runs before generate because the generator reads the settings it changes. An empty setUp
// is skipped, since calling an empty std::function throws. Passing false asks for a full rewrite
// of the unlocked steps within the length; true would only mutate some of them.
MelodyPattern generated(std::function<void(MelodyPattern&)> setUp = {})
{
    MelodyPattern p;
    if (setUp)
        setUp(p);
    p.generate(false);
    return p;
}

// "4 accent", "5 rest accent slide": a step in the wording of the examples.
std::string describe(const MelodyStep& s)
{
    // The locked flag is left out of the text, so a comparison of descriptions does not notice it.
    auto text = std::to_string(s.degree);
    if (s.rest)
        text += " rest";
    if (s.accent)
        text += " accent";
    if (s.slide)
        text += " slide";
    return text;
}
} // namespace

TEST(MelodyPattern, NotesFollowTheScaleRegisterAndHarmony)
{
    MelodyPattern p;
    EXPECT_TRUE(p.isValid());
    // The lowest note is 36 + 12 * octave + key, here 36 + 12 + 0 = 48. Degree 7 is a full octave
    // up in the seven-note default scale, and degree 9 is the third note of that octave: 48 + 12 +
    // 3 = 63.
    EXPECT_EQ(p.noteForDegree(0), 48);
    EXPECT_EQ(p.noteForDegree(7), 60);
    EXPECT_EQ(p.noteForDegree(9), 63);
    p.octave = 0;
    EXPECT_EQ(p.noteForDegree(0), 36);
    p.octave = 2;
    EXPECT_EQ(p.noteForDegree(0), 60);

    // Chord tones are stacked in scale degrees, not in fixed semitones. In the first case harmony
    // 5 on degree 5 takes degrees 5, 7, 9 and 11, which lie 8, 12, 15 and 19 semitones above 48
    // and give 56, 60, 63 and 67.
    const struct
    {
        int key, octave, harmony, degree;
        std::vector<int> notes;
    } chords[]{
        {0, 1, 5, 5, {56, 60, 63, 67}}, // diatonic sevenths wrap into the next octave
        {11, 2, 1, 0, {71, 83}},        // octaves add 12 semitones, not a degree
        {0, 1, 2, 0, {48, 51}},         {0, 1, 3, 0, {48, 55}},     {0, 1, 4, 0, {48, 51, 55}},
        {0, 1, 6, 0, {48, 50, 55}},     {0, 1, 7, 0, {48, 53, 55}}, {0, 1, 0, 3, {53}},
    };
    for (const auto& c : chords)
    {
        MelodyPattern q;
        q.key = c.key;
        q.octave = c.octave;
        q.harmony = c.harmony;
        q.steps[3].degree = c.degree;
        const auto chord = q.chordForStep(3);
        EXPECT_EQ(std::vector<int>(chord.notes, chord.notes + chord.count), c.notes) << "harmony " << c.harmony;
        // A rest gives an empty chord whatever the harmony, and the degree stays stored in the
        // step.
        q.steps[3].rest = true;
        EXPECT_EQ(q.chordForStep(3).count, 0);
    }
}

TEST(MelodyPattern, ValidityCoversEveryFieldAndAllSixtyFourSteps)
{
    // Each case changes a default pattern, so the named field decides the result. The highest
    // degree depends on the scale: two octaves of seven notes allow 0 to 13, two octaves of the
    // five-note scale 10 allow 0 to 9.
    const struct
    {
        const char* what;
        std::function<void(MelodyPattern&)> change;
        bool valid;
    } cases[]{
        {"defaults", [](auto&) {}, true},
        {"key 12", [](auto& p) { p.key = 12; }, false},
        {"length 48", [](auto& p) { p.length = 48; }, false},
        {"length 64", [](auto& p) { p.length = 64; }, true},
        {"seed 0", [](auto& p) { p.seed = 0; }, false},
        {"seed max", [](auto& p) { p.seed = 4294967295u; }, true},
        {"gate 96", [](auto& p) { p.gate = 96; }, false},
        {"tempo 39", [](auto& p) { p.tempo = 39; }, false},
        {"density 9", [](auto& p) { p.density = 9; }, false},
        {"swing 60", [](auto& p) { p.swing = 60; }, true},
        {"hidden degree 14",
         [](auto& p)
         {
             // Step 50 is not played at length 16 but is still checked, because the pattern keeps
             // it and a greater length would bring it back into play.
             p.length = 16;
             p.steps[50].degree = 14;
         },
         false},
        {"pentatonic degree 9",
         [](auto& p)
         {
             p.scale = 10;
             p.steps[50].degree = 9;
         },
         true},
        {"pentatonic degree 10",
         [](auto& p)
         {
             p.scale = 10;
             p.steps[50].degree = 10;
         },
         false},
        {"negative degree", [](auto& p) { p.steps[0].degree = -1; }, false},
    };
    for (const auto& c : cases)
    {
        MelodyPattern p;
        c.change(p);
        EXPECT_EQ(p.isValid(), c.valid) << c.what;
        // The reason a refusal gives comes from the same rules.
        EXPECT_EQ(p.whyInvalid().isEmpty(), c.valid) << c.what << ": " << p.whyInvalid();
    }
}

TEST(MelodyTree, RoundTripsEveryFieldAndStep)
{
    const auto tree = MelodyPattern{}.toValueTree();
    // The version and 15 settings. A new setting changes this count and needs a line in the round
    // trip below, or its loss would go unnoticed.
    EXPECT_EQ(tree.getNumProperties(), 16);
    EXPECT_EQ(tree.getPropertyName(0).toString(), "version");
    EXPECT_EQ(tree.getPropertyName(1).toString(), "seed");
    EXPECT_EQ(tree.getPropertyName(15).toString(), "tempo");
    EXPECT_EQ(tree.getNumChildren(), 64);
    EXPECT_EQ(tree.getChild(63).getProperty("rest").toString(), "0");
    const auto xml = tree.toXmlString();
    EXPECT_TRUE(xml.contains("seed=\"1\"") && xml.contains("length=\"32\"") && xml.contains("density=\"85\"")) << xml;

    MelodyPattern p;
    p.key = 9;
    p.octave = 2;
    p.scale = 7;
    p.harmony = 5;
    p.progression = 4;
    p.length = 16;
    p.style = 3;
    p.range = 3;
    p.density = 10;
    p.accents = 0;
    p.slides = 100;
    p.gate = 95;
    p.swing = 60;
    p.tempo = 240;
    // The largest seed does not fit a signed 32-bit integer, so a writer or reader that narrows it
    // would fail here.
    p.seed = 4294967295u;
    // 5 and 21 share no factor, so the degrees pass through all of 0 to 20. The flags repeat every
    // 2, 3, 5 and 7 steps, so two flags swapped on the way would compare unequal.
    for (int k = 0; k < 64; ++k)
        p.steps[(size_t) k] = {(k * 5) % 21, k % 2 == 0, k % 3 == 0, k % 5 == 0, k % 7 == 0};

    // Through XML text, as the plug-in state stores it.
    const auto text = p.toValueTree().toXmlString();
    EXPECT_TRUE(text.contains("seed=\"4294967295\""));
    MelodyPattern back;
    ASSERT_TRUE(MelodyPattern::fromValueTree(juce::ValueTree::fromXml(text), back));
    EXPECT_TRUE(back == p);
}

// Each refusal names the setting or the step (counted from 1, as the Melody
// Lab shows them) and what is wrong with it, in one line.
TEST(MelodyTree, RefusedTreesSayWhyAndLeaveTheTargetUntouched)
{
    using Edit = std::function<void(juce::ValueTree&)>;
    // Captures by value, because the returned edit runs after the helper's arguments are gone.
    // getChild returns a handle to the shared node, so setting a property on that temporary does
    // change the tree.
    const auto setStep = [](int k, const char* name, juce::var value)
    { return [=](juce::ValueTree& t) { t.getChild(k).setProperty(name, value, nullptr); }; };
    const auto setTop = [](const char* name, juce::var value)
    { return [=](juce::ValueTree& t) { t.setProperty(name, value, nullptr); }; };
    const auto keepSteps = [](int count)
    {
        return [=](juce::ValueTree& t)
        {
            // Removing at index count moves the later steps down, so the first count steps are the
            // ones kept.
            while (t.getNumChildren() > count)
                t.removeChild(count, nullptr);
        };
    };
    const auto longText = std::string(200, 'x');
    // Reasons are compared in full. A plain whole number outside its range is shown bare, as in
    // "key 12", while text that is not one is quoted, as in "key "012"". A line break inside a
    // value is shown as \n and a very long value is cut, so the reason stays one short line. Step
    // numbers in the text are one above the index passed to setStep.
    const struct
    {
        const char* what;
        Edit edit;
        const char* reason;
    } cases[]{
        {"63 steps", keepSteps(63), "the pattern has 63 steps, not 64 (its length says 32)"},
        {"16 steps of a 32-step pattern", keepSteps(16), "the pattern has 16 steps, not 64 (its length says 32)"},
        {"17 properties", setTop("extra", 1), "unknown setting \"extra\""},
        {"15 properties", [](auto& t) { t.removeProperty("swing", nullptr); }, "swing is missing"},
        {"no seed", [](auto& t) { t.removeProperty("seed", nullptr); }, "seed is missing"},
        {"version 2", setTop("version", 2), "version 2 is newer than this build reads (1)"},
        {"version 0", setTop("version", 0), "version 0 is not one this build reads (1)"},
        {"version as a word", setTop("version", "one"), "version \"one\" is not one this build reads (1)"},
        {"no version", [](auto& t) { t.removeProperty("version", nullptr); }, "the melody has no version"},
        {"wrong type",
         [](auto& t)
         {
             // The type of a ValueTree is fixed when it is made, so a new root takes over the
             // contents. Assigning it through the reference makes the caller's handle point at the
             // new tree.
             juce::ValueTree other("MELODIE");
             other.copyPropertiesAndChildrenFrom(t, nullptr);
             t = other;
         },
         "the root is <MELODIE>, not <MELODY>"},
        {"seed 0", setTop("seed", "0"), "seed 0 is outside 1 to 4294967295"},
        {"seed 4294967296", setTop("seed", "4294967296"), "seed 4294967296 is outside 1 to 4294967295"},
        {"seed -1", setTop("seed", "-1"), "seed -1 is outside 1 to 4294967295"},
        {"seed 012", setTop("seed", "012"), "seed \"012\" is not a plain whole number"},
        {"seed with a forged line", setTop("seed", "1\nWrote song.wav: 1.00 s"),
         "seed \"1\\nWrote song.wav: 1.00 s\" is not a plain whole number"},
        {"key 012", setTop("key", "012"), "key \"012\" is not a plain whole number"},
        {"key +5", setTop("key", "+5"), "key \"+5\" is not a plain whole number"},
        {"key -0", setTop("key", "-0"), "key \"-0\" is not a plain whole number"},
        {"key empty", setTop("key", ""), "key \"\" is not a plain whole number"},
        {"key 1.5", setTop("key", "1.5"), "key \"1.5\" is not a plain whole number"},
        {"key very long", setTop("key", juce::String(longText)),
         "key \""
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
         "...\" is not a plain "
         "whole number"},
        {"key 12", setTop("key", 12), "key 12 is outside 0 to 11"},
        {"swing 61", setTop("swing", 61), "swing 61 is outside 0 to 60"},
        {"gate 9", setTop("gate", 9), "gate 9 is outside 10 to 95"},
        {"length 20", setTop("length", 20), "length 20 is not 16, 32 or 64"},
        {"tempo past any integer", setTop("tempo", "99999999999999999999999"),
         "tempo 99999999999999999999999 is outside 40 to 240"},
        {"rest true", setStep(4, "rest", "true"), "step 5: rest \"true\" is not 0 or 1"},
        {"locked 2", setStep(4, "locked", "2"), "step 5: locked \"2\" is not 0 or 1"},
        {"a step without its slide", [](auto& t) { t.getChild(0).removeProperty("slide", nullptr); },
         "step 1: slide is missing"},
        {"degree with space", setStep(4, "degree", " 3"), "step 5: degree \" 3\" is not a plain whole number"},
        {"degree 99999", setStep(2, "degree", 99999), "step 3: degree 99999 is outside 0 to 13"},
        {"degree -1", setStep(63, "degree", -1), "step 64: degree -1 is outside 0 to 13"},
        {"hidden degree out of range",
         [](auto& t)
         {
             t.setProperty("scale", 10, nullptr);
             t.setProperty("length", 16, nullptr);
             t.getChild(50).setProperty("degree", 10, nullptr);
         },
         "step 51: degree 10 is outside 0 to 9"},
        {"step with a child", [](auto& t) { t.getChild(2).appendChild(juce::ValueTree("X"), nullptr); },
         "step 3 holds elements of its own"},
        {"step of another type",
         [](auto& t)
         {
             // The replacement goes back in at index 2, so the tree still has 64 children and the
             // type is the only thing wrong.
             auto c = t.getChild(2).createCopy();
             t.removeChild(2, nullptr);
             auto s = juce::ValueTree("STEPS");
             s.copyPropertiesFrom(c, nullptr);
             t.addChild(s, 2, nullptr);
         },
         "step 3 is <STEPS>, not <STEP>"},
        {"step with a sixth property", setStep(9, "index", 9), "step 10: unknown setting \"index\""},
    };
    MelodyPattern target;
    // Values unlike the defaults, so a refusal that reset the target or filled it in part would
    // show in the comparison with before.
    target.seed = 77;
    target.steps[5].degree = 3;
    const auto before = target;
    for (const auto& c : cases)
    {
        // A new tree for each case, because the edits change it in place and would otherwise add
        // up.
        auto tree = MelodyPattern{}.toValueTree();
        c.edit(tree);
        juce::String why;
        EXPECT_FALSE(MelodyPattern::fromValueTree(tree, target, &why)) << c.what;
        EXPECT_EQ(why, c.reason) << c.what;
        EXPECT_TRUE(target == before) << c.what;
        EXPECT_FALSE(MelodyPattern::fromValueTree(tree, target)) << c.what << ": the same without a reason asked";
    }
    // The same trees untouched are accepted, so the refusals are the edits'.
    EXPECT_TRUE(MelodyPattern::fromValueTree(MelodyPattern{}.toValueTree(), target));
}

TEST(MelodyGenerator, DefaultPatternFromSeedOne)
{
    // xorshift32 advances state through the reference, so the three calls form one sequence. From
    // 1, the left shift by 13 gives 8193, the right shift by 17 adds nothing, and the left shift
    // by 5 gives 8193 ^ 262176 = 270369. A state of 0 would stay 0 for good, which is why 0 is no
    // use as a seed.
    uint32_t state = 1;
    EXPECT_EQ(xorshift32(state), 270369u);
    EXPECT_EQ(xorshift32(state), 67634689u);
    EXPECT_EQ(xorshift32(state), 2647435461u);

    const auto p = generated();
    // The first 16 of the 32 generated steps. A rest keeps the degree, accent and slide drawn for
    // it, as step 5 shows.
    const char* expected[16]{"0", "4 accent", "2",        "4 accent", "0",  "4 rest accent slide",
                             "2", "9 accent", "0 accent", "2",        "11", "0",
                             "0", "0 accent", "9",        "7"};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(describe(p.steps[(size_t) i]), expected[i]) << "step " << i;
    EXPECT_EQ(p.seed, 1u);
    EXPECT_TRUE(p.isValid());
    EXPECT_TRUE(generated() == p); // the same settings and seed, the same phrase
}

TEST(MelodyGenerator, RisingSpiralClimbsByScaleOctavesOnDownbeats)
{
    const auto p = generated(
        [](auto& q)
        {
            q.style = 3;
            q.length = 16;
        });
    // Off the downbeats the degree is the step number. On a downbeat it is the chord root, here 0,
    // plus 7 for each seven whole steps passed: step 4 adds 7 * (4 / 7) = 0 and step 8 adds 7 * (8
    // / 7) = 7.
    const int degrees[12]{0, 1, 2, 3, 0, 5, 6, 7, 7, 9, 10, 11};
    for (int i = 0; i < 12; ++i)
    {
        EXPECT_EQ(p.steps[(size_t) i].degree, degrees[i]) << "step " << i;
        EXPECT_EQ(p.steps[(size_t) i].rest, i == 1 || i == 5 || i == 7) << "step " << i;
    }
}

TEST(MelodyGenerator, DownbeatsHoldTheChordRootInEveryStyle)
{
    for (int style = 0; style < 4; ++style)
        for (int progression = 0; progression < 5; ++progression)
        {
            const auto p = generated(
                [&](auto& q)
                {
                    q.style = style;
                    q.progression = progression;
                    q.length = 64;
                    q.scale = 10;
                    q.range = 3;
                });
            for (int i = 0; i < 64; i += 4)
            {
                // Each of the four roots holds for a quarter of the phrase: step 20 gives 4 * 20 /
                // 64 = 1, the second root. The remainder by 5 folds a root into the five-note
                // scale.
                const auto chord = melodyProgressions[progression].roots[std::min(3, 4 * i / 64)] % 5;
                // Style 3 lifts the root by whole scale octaves and starts over after three: step
                // 8 adds 5, step 12 adds 10 and step 60 adds 0. The highest result is 4 + 10 = 14,
                // the last degree that range 3 allows in this scale.
                const auto raised = style == 3 ? 5 * ((i / 5) % 3) : 0;
                EXPECT_EQ(p.steps[(size_t) i].degree, chord + raised) << style << " " << progression << " " << i;
            }
            EXPECT_TRUE(p.isValid()) << style;
        }
}

TEST(MelodyGenerator, MutateAndLocksAndHiddenSteps)
{
    const auto base = generated();

    // Mutate with seed 2 rewrites about 45 % of the steps.
    auto mutated = base;
    mutated.seed = 2;
    mutated.generate(true);
    int changed = 0;
    for (int i = 0; i < 32; ++i)
        changed += mutated.steps[(size_t) i] != base.steps[(size_t) i] ? 1 : 0;
    // Counts steps that differ, not steps rewritten, since a rewrite may draw the same content
    // again.
    EXPECT_EQ(changed, 12);
    EXPECT_EQ(describe(mutated.steps[0]), "0 slide");
    EXPECT_EQ(describe(mutated.steps[1]), "9 rest");

    // Locked steps stay bit for bit; with every step locked nothing changes.
    auto locked = base;
    // Includes the first and last steps in play, and step 0 is a downbeat that the generator would
    // otherwise set to the chord root.
    for (const int i : {0, 3, 17, 31})
        locked.steps[(size_t) i] = {13, true, true, true, true};
    auto relocked = locked;
    relocked.seed = 99;
    relocked.generate(false);
    for (const int i : {0, 3, 17, 31})
        EXPECT_EQ(relocked.steps[(size_t) i], locked.steps[(size_t) i]) << i;
    for (auto& s : locked.steps)
        s.locked = true;
    auto all = locked;
    all.seed = 5;
    all.generate(false);
    all.generate(true);
    // Only the steps are compared, because the seed was changed to 5 on purpose.
    EXPECT_TRUE(all.steps == locked.steps);

    // Length 16 writes only steps 0..15.
    MelodyPattern shortOne;
    for (auto& s : shortOne.steps)
        s = {1, true, false, true, false};
    shortOne.length = 16;
    // Taken before generate, so the loop below compares with the untouched filler.
    const auto hidden = shortOne.steps;
    shortOne.generate(false);
    for (int i = 16; i < 64; ++i)
        EXPECT_EQ(shortOne.steps[(size_t) i], hidden[(size_t) i]) << i;

    // Density extremes.
    for (const auto& s : generated(
                             [](auto& q)
                             {
                                 q.density = 100;
                                 q.length = 64;
                             })
                             .steps)
        EXPECT_FALSE(s.rest);
    // Density 10 is the lowest value accepted, yet the opening step still sounds.
    EXPECT_FALSE(generated([](auto& q) { q.density = 10; }).steps[0].rest);
}

TEST(MelodySeed, ButtonRulesForTypedNewAndNextSeeds)
{
    // A typed seed must be a plain decimal from 1 to 4294967295 with nothing before or after it,
    // the same form the tree reader asks for.
    const struct
    {
        const char* text;
        std::optional<uint32_t> seed;
    } typed[]{{"1", 1u},           {"4294967295", 4294967295u}, {"0", std::nullopt},   {"4294967296", std::nullopt},
              {"", std::nullopt},  {"-3", std::nullopt},        {"012", std::nullopt}, {"12a", std::nullopt},
              {" 5", std::nullopt}};
    for (const auto& t : typed)
        EXPECT_EQ(parseMelodySeed(t.text), t.seed) << '"' << t.text << '"';

    // The step after the largest seed wraps to 1 and not to 0, which is not a valid seed.
    EXPECT_EQ(nextMelodySeed(4294967295u), 1u);
    EXPECT_EQ(nextMelodySeed(41u), 42u);
    // New seeds vary from call to call, so the test checks a property they share: the lowest bit
    // is set, which also means none of them is 0.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(newMelodySeed() & 1u, 1u);
}

} // namespace quorvel
