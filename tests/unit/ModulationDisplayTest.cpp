#include "support/TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace quorvel
{
using test::TestHost;

namespace
{
// Every parameter at its catalogue default but LFO 1's depth and the filter
// envelope at zero: nothing moves any knob. An editor is open, as the display
// is published only for one.
struct StillHost : TestHost
{
    StillHost()
    {
        processor.setEditorOpen(true);
        for (const auto& row : parameterCatalogue)
            setParameter(row.id, row.defaultValue);
        setParameter("lfoDepth", 0.0f);
        setParameter("filterEnv", 0.0f);
        runFor(4800); // the start-up reset and the cutoff smoother behind it
    }
    uint32_t families(int target) const { return processor.modulationDisplay.families[target].load(); }
    float value(int target) const { return processor.modulationDisplay.value[target].load(); }
};

float lfoOutput(const LfoState& lfo, LfoShape shape)
{
    if (shape == LfoShape::Triangle)
        return (float) (1.0 - 4.0 * std::abs(lfo.phase - 0.5));
    return (float) std::sin(2.0 * juce::MathConstants<double>::pi * lfo.phase);
}
} // namespace

// Each source, set alone on the default sound, marks the knobs it moves with
// its family and publishes where it moves them; every other knob stays unmarked.
TEST(ModulationDisplay, EachSourceMarksTheKnobsItMoves)
{
    using namespace modtarget;
    const auto cutoffTimes = [](float octaves) { return 1800.0f * std::exp2(octaves); };
    const struct
    {
        const char* name;
        std::vector<std::pair<const char*, float>> settings;
        int target;
        uint32_t family;
        float expected;
        std::vector<int> alsoMarked;
    } cases[]{
        {"TONE", {{"macroTone", 1.0f}}, cutoff, modsource::macro, cutoffTimes(2.5f), {}},
        {"TONE half", {{"macroTone", 0.5f}}, cutoff, modsource::macro, cutoffTimes(1.25f), {}},
        {"MOTION",
         {{"macroMotion", 1.0f}, {"lfo2Depth", 0.2f}},
         lfoDepth,
         modsource::macro,
         0.5f,
         // MOTION opens both depths, so both LFOs now reach their targets.
         {lfo2Depth, cutoff}},
        {"SPACE echo", {{"macroSpace", 1.0f}}, delay, modsource::macro, 0.45f, {chorus, space}},
        {"SPACE room clamped",
         {{"macroSpace", 1.0f}, {"space", 0.5f}},
         space,
         modsource::macro,
         0.65f,
         {delay, chorus}},
        {"BITE drive", {{"macroBite", 0.6f}}, drive, modsource::macro, 0.4f, {}},
        {"BITE FM index", {{"macroBite", 1.0f}, {"osc2", 3.0f}}, mix, modsource::macro, 0.7f, {drive}},
    };
    for (const auto& c : cases)
    {
        StillHost h;
        for (const auto& [id, v] : c.settings)
            h.setParameter(id, v);
        h.runFor(4800);
        const auto& display = h.processor.modulationDisplay;
        EXPECT_TRUE(display.any.load()) << c.name;
        EXPECT_EQ(h.families(c.target), c.family) << c.name;
        EXPECT_NEAR(h.value(c.target), c.expected, c.expected * 1.0e-3f) << c.name;
        for (int t = 0; t < count; ++t)
        {
            const auto marked =
                t == c.target || std::find(c.alsoMarked.begin(), c.alsoMarked.end(), t) != c.alsoMarked.end();
            EXPECT_EQ(h.families(t) != 0, marked) << c.name << " target " << t;
        }
    }
}

TEST(ModulationDisplay, NothingModulatedPublishesNothing)
{
    StillHost h;
    EXPECT_FALSE(h.processor.modulationDisplay.any.load());
    for (int t = 0; t < modtarget::count; ++t)
        EXPECT_EQ(h.families(t), 0u) << t;

    // BITE reaches the FM index only when osc 2 is FM.
    h.setParameter("macroBite", 1.0f);
    h.runFor(64);
    EXPECT_EQ(h.families(modtarget::mix), 0u);

    // Taken away again, the display says so at the next block.
    h.setParameter("macroBite", 0.0f);
    h.runFor(64);
    EXPECT_FALSE(h.processor.modulationDisplay.any.load());
    EXPECT_EQ(h.families(modtarget::drive), 0u);
}

// With no editor open nothing is published, and a view left by a closed
// editor is taken away, so the next editor starts from nothing marked and
// then shows the sound as it is.
TEST(ModulationDisplay, OnlyAnOpenEditorGetsTheView)
{
    StillHost h;
    h.setParameter("macroTone", 1.0f);
    h.runFor(4800);
    ASSERT_EQ(h.families(modtarget::cutoff), modsource::macro);

    h.processor.setEditorOpen(false);
    h.run(64);
    EXPECT_FALSE(h.processor.modulationDisplay.any.load());
    for (int t = 0; t < modtarget::count; ++t)
        EXPECT_EQ(h.families(t), 0u) << t;

    // Another sound while closed: the next editor sees that one, not the last.
    h.setParameter("macroTone", 0.0f);
    h.setParameter("macroBite", 0.6f);
    h.runFor(4800);
    EXPECT_FALSE(h.processor.modulationDisplay.any.load());
    h.processor.setEditorOpen(true);
    h.run(64);
    EXPECT_EQ(h.families(modtarget::cutoff), 0u);
    EXPECT_EQ(h.families(modtarget::drive), modsource::macro);
    EXPECT_NEAR(h.value(modtarget::drive), 0.4f, 1.0e-3f);

    // Two editors at once (a host builds the next before it deletes the
    // last): closing one leaves the other its view.
    h.processor.setEditorOpen(true);
    h.processor.setEditorOpen(false);
    h.run(64);
    EXPECT_EQ(h.families(modtarget::drive), modsource::macro);
}

// The published cutoff follows an LFO route block by block, in the LFO's own
// family: LFO 1 through its parallel route, LFO 2 through its legacy target.
TEST(ModulationDisplay, CutoffFollowsTheLfoRoutes)
{
    const struct
    {
        const char* name;
        std::vector<std::pair<const char*, float>> settings;
        int lfo;
        float amount;
        uint32_t family;
    } cases[]{
        {"LFO 1 parallel",
         {{"lfo1Filter", 0.5f}, {"lfoShape", 1.0f}, {"lfoSync", 0.0f}, {"lfoRate", 3.0f}},
         1,
         0.5f,
         modsource::lfo1},
        {"LFO 1 legacy",
         {{"lfoDepth", 0.4f}, {"lfoTarget", 0.0f}, {"lfoShape", 0.0f}, {"lfoSync", 0.0f}, {"lfoRate", 2.0f}},
         1,
         0.4f,
         modsource::lfo1},
        {"LFO 2 legacy", {{"lfo2Depth", 0.3f}, {"lfo2Target", 0.0f}, {"lfo2Rate", 4.0f}}, 2, 0.3f, modsource::lfo2},
    };
    for (const auto& c : cases)
    {
        StillHost h;
        for (const auto& [id, v] : c.settings)
            h.setParameter(id, v);
        float lowest = 1.0e9f, highest = 0.0f;
        for (int block = 0; block < 400; ++block)
        {
            h.run(64);
            const auto& e = h.processor.synthEngine();
            const auto lfo = c.lfo == 1 ? e.lfo1State() : e.lfo2State();
            const auto shape = c.lfo == 1 ? e.settings.lfoShape : e.settings.lfo2Shape;
            const auto expected = 1800.0f * std::exp2(3.0f * c.amount * lfoOutput(lfo, shape));
            ASSERT_EQ(h.families(modtarget::cutoff), c.family) << c.name;
            ASSERT_NEAR(h.value(modtarget::cutoff), expected, expected * 1.0e-3f) << c.name << " block " << block;
            lowest = std::min(lowest, h.value(modtarget::cutoff));
            highest = std::max(highest, h.value(modtarget::cutoff));
        }
        EXPECT_GT(highest / lowest, 2.0f) << c.name << ": the value moves with the LFO";
    }
}

// A held note's envelopes move cutoff and pitch; the voice started last is the one shown.
TEST(ModulationDisplay, EnvelopesFollowTheLatestVoice)
{
    StillHost h;
    h.setParameter("filterEnv", 2.0f);
    h.setParameter("pitchEnv", 12.0f);
    h.setParameter("macroTone", 0.4f);
    h.noteOn(1, 48, 100);
    h.run(64);
    h.runFor(24000);
    h.noteOn(1, 60, 100);
    h.run(64);

    const Voice* latest = nullptr;
    for (const auto& v : h.processor.synthEngine().allVoices())
        if (v.isSounding() && (latest == nullptr || v.age > latest->age))
            latest = &v;
    ASSERT_NE(latest, nullptr);
    ASSERT_EQ(latest->note, 60);
    EXPECT_EQ(h.families(modtarget::cutoff), modsource::macro | modsource::envelope);
    const auto cutoff = 1800.0f * std::exp2(1.0f + 2.0f * latest->filterEnvLegacy);
    EXPECT_NEAR(h.value(modtarget::cutoff), cutoff, cutoff * 1.0e-3f);
    EXPECT_EQ(h.families(modtarget::pitchEnv), modsource::envelope);
    EXPECT_NEAR(h.value(modtarget::pitchEnv), 12.0f * latest->pitchEnvLevel, 1.0e-3f);
    EXPECT_GT(h.value(modtarget::pitchEnv), 10.0f); // the new note's zap, not the old one's

    // Once nothing sounds, only TONE is left on the cutoff.
    h.processor.keyboardState.allNotesOff(0);
    h.midi.addEvent(juce::MidiMessage::allSoundOff(1), 0);
    h.run(64);
    EXPECT_EQ(h.families(modtarget::cutoff), modsource::macro);
    EXPECT_EQ(h.families(modtarget::pitchEnv), 0u);
}

} // namespace quorvel
