/*
 * Pins the processor's parameters to a hand-written table of ids, names, ranges, defaults and
 * texts, so an unintended change to the list fails here. Values mostly travel the way a host sends
 * them, as a normalised 0..1 position that is converted back to the parameter's own units. The
 * later tests turn to takeSnapshot, which reads raw atomics through an array of pointers, clamps
 * finite values and falls back on a held snapshot for the others. One row number addresses the
 * table, the processor's list, the catalogue and the snapshot alike, so their order must agree.
 */
#include "support/TestHost.h"

#include "engine/EngineSettings.h"
#include "processor/ParameterCatalogue.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace quorvel
{
namespace
{
struct ExpectedRow
{
    // The key for every lookup by id. It is matched exactly, including case and spaces.
    const char* id;
    const char* name;
    // Given in the parameter's own units; for a choice row they are indices, so a default of 4 in
    // lfo2Target means "Pan". A skew below 1 gives low values more of the 0..1 travel: cutoff at
    // 0.3 reads about 25 + 0.5^(1/0.3) * 17975 = 1808 Hz at the halfway position.
    float min, max, defaultValue, skew;
    int decimals; // -1 for a choice row
    // Empty for a float row. In a choice row the position of a text is the value that selects it,
    // so reordering the texts changes what a stored number means.
    std::vector<std::string> choices;
};

// The host-facing parameter list exactly as hosts and saved sessions know it.
const std::vector<ExpectedRow> expectedRows{
    {"morph", "Wave morph", 0.0f, 1.0f, 0.15f, 1.0f, 2, {}},
    {"mix", "Osc balance", 0.0f, 1.0f, 0.35f, 1.0f, 2, {}},
    {"detune", "Detune", 0.0f, 1.0f, 0.12f, 1.0f, 2, {}},
    {"sub", "Sub", 0.0f, 1.0f, 0.2f, 1.0f, 2, {}},
    {"noise", "Noise", 0.0f, 0.5f, 0.0f, 1.0f, 2, {}},
    {"cutoff", "Cutoff Hz", 25.0f, 18000.0f, 1800.0f, 0.3f, 0, {}},
    {"resonance", "Resonance", 0.0f, 0.95f, 0.25f, 1.0f, 2, {}},
    {"filterEnv", "Env octaves", -5.0f, 5.0f, 2.0f, 1.0f, 2, {}},
    {"attack", "Attack s", 0.001f, 4.0f, 0.005f, 0.3f, 3, {}},
    {"decay", "Decay s", 0.01f, 4.0f, 0.18f, 0.4f, 3, {}},
    {"sustain", "Sustain", 0.0f, 1.0f, 0.5f, 1.0f, 2, {}},
    {"release", "Release s", 0.01f, 6.0f, 0.12f, 0.35f, 3, {}},
    {"lfoRate", "LFO rate", 0.0f, 4.0f, 2.0f, 1.0f, 2, {}},
    {"lfoDepth", "LFO depth", 0.0f, 1.0f, 0.15f, 1.0f, 2, {}},
    {"drive", "Drive", 0.0f, 1.0f, 0.1f, 1.0f, 2, {}},
    {"delay", "Dotted delay", 0.0f, 0.65f, 0.15f, 1.0f, 2, {}},
    {"space", "Cave space", 0.0f, 0.65f, 0.1f, 1.0f, 2, {}},
    {"gain", "Output", 0.0f, 1.0f, 0.65f, 1.0f, 2, {}},
    {"arpGate", "Gate", 0.1f, 0.95f, 0.65f, 1.0f, 2, {}},
    {"osc2", "Osc 2", 0.0f, 3.0f, 0.0f, 1.0f, -1, {"Dual", "Octave", "Fifth", "FM"}},
    {"unison", "Unison", 0.0f, 1.0f, 0.0f, 1.0f, -1, {"Single", "Triple"}},
    {"lfoShape", "LFO shape", 0.0f, 2.0f, 0.0f, 1.0f, -1, {"Sine", "Triangle", "S & H"}},
    {"lfoSync", "LFO clock", 0.0f, 1.0f, 1.0f, 1.0f, -1, {"Free Hz", "Host sync"}},
    {"arp", "Arp mode", 0.0f, 2.0f, 0.0f, 1.0f, -1, {"Off", "Up", "Up / Down"}},
    {"arpRate", "Arp rate", 0.0f, 3.0f, 2.0f, 1.0f, -1, {"1/8", "1/16", "1/16 T", "1/32"}},
    {"arpOctaves", "Octaves", 0.0f, 2.0f, 0.0f, 1.0f, -1, {"1", "2", "3"}},
    {"pitchEnv", "Zap semitones", -48.0f, 48.0f, 0.0f, 1.0f, 2, {}},
    {"pitchDecay", "Zap decay s", 0.01f, 1.0f, 0.1f, 0.4f, 3, {}},
    {"lfoTarget", "LFO 1 target", 0.0f, 5.0f, 0.0f, 1.0f, -1, {"Filter", "Pitch", "Morph", "Amplitude", "Pan", "FM"}},
    {"lfo2Rate", "LFO 2 Hz", 0.05f, 20.0f, 1.0f, 0.4f, 2, {}},
    {"lfo2Depth", "LFO 2 depth", 0.0f, 1.0f, 0.0f, 1.0f, 2, {}},
    {"lfo2Target", "LFO 2 target", 0.0f, 5.0f, 4.0f, 1.0f, -1, {"Filter", "Pitch", "Morph", "Amplitude", "Pan", "FM"}},
    {"glide", "Slide s", 0.0f, 0.3f, 0.0f, 0.5f, 3, {}},
    {"accent", "Accent", 0.0f, 1.0f, 0.0f, 1.0f, 2, {}},
    {"arpPattern",
     "Sequence",
     0.0f,
     7.0f,
     0.0f,
     1.0f,
     -1,
     {"Acid Coil", "Goa Minor", "Forest Gaps", "Lotus Rise", "Rubber Steps", "Eastern Spiral", "Triplet Pulse",
      "Night Circuit"}},
    {"filterMode", "Legacy filter", 0.0f, 2.0f, 0.0f, 1.0f, -1, {"LP 12", "Acid 24", "Bandpass"}},
    {"comb", "Comb color", 0.0f, 0.7f, 0.0f, 1.0f, 2, {}},
    {"chorus", "Stereo chorus", 0.0f, 0.7f, 0.0f, 1.0f, 2, {}},
    {"delayFeedback", "Echo feedback", 0.05f, 0.7f, 0.38f, 1.0f, 2, {}},
    {"lfo2Shape", "LFO 2 shape", 0.0f, 2.0f, 0.0f, 1.0f, -1, {"Sine", "Triangle", "S & H"}},
    {"sequenceMode", "Seq engine", 0.0f, 2.0f, 0.0f, 1.0f, -1, {"Off", "Acid", "Melody"}},
    {"filterSelect",
     "Filter",
     0.0f,
     6.0f,
     0.0f,
     1.0f,
     -1,
     {"Legacy", "LP 12", "LP 24", "HP 12", "HP 24", "BP 12", "BP 24"}},
    {"stereoWidth", "Stereo width", 0.0f, 1.5f, 1.0f, 1.0f, 2, {}},
    {"lfo2Sync", "LFO 2 clock", 0.0f, 1.0f, 0.0f, 1.0f, -1, {"Free Hz", "Host sync"}},
    {"lfo2SyncRate",
     "LFO 2 division",
     0.0f,
     4.0f,
     2.0f,
     1.0f,
     -1,
     {"4 beats", "2 beats", "1 beat", "1/2 beat", "1/4 beat"}},
    {"macroTone", "TONE", 0.0f, 1.0f, 0.0f, 1.0f, 2, {}},
    {"macroMotion", "MOTION", 0.0f, 1.0f, 0.0f, 1.0f, 2, {}},
    {"macroSpace", "SPACE", 0.0f, 1.0f, 0.0f, 1.0f, 2, {}},
    {"macroBite", "BITE", 0.0f, 1.0f, 0.0f, 1.0f, 2, {}},
    {"waveBank", "Wave bank", 0.0f, 1.0f, 0.0f, 1.0f, -1, {"Classic", "Spectral"}},
    {"wavePosition", "WT position", 0.0f, 1.0f, 0.0f, 1.0f, 2, {}},
    {"waveSet", "WT family", 0.0f, 3.0f, 0.0f, 1.0f, -1, {"Original", "Digital", "Vocal", "Hollow"}},
    {"filterEnvMode", "Filter envelope", 0.0f, 1.0f, 0.0f, 1.0f, -1, {"Legacy decay", "ADSR"}},
    {"filterAttack", "Filter attack s", 0.001f, 4.0f, 0.005f, 0.3f, 3, {}},
    {"filterDecay", "Filter decay s", 0.01f, 4.0f, 0.18f, 0.4f, 3, {}},
    {"filterSustain", "Filter sustain", 0.0f, 1.0f, 0.0f, 1.0f, 2, {}},
    {"filterRelease", "Filter release s", 0.01f, 6.0f, 0.12f, 0.35f, 3, {}},
    {"arpLatch", "Arp latch", 0.0f, 1.0f, 0.0f, 1.0f, -1, {"Off", "On"}},
    {"driveMode", "Drive shape", 0.0f, 2.0f, 0.0f, 1.0f, -1, {"Soft", "Hard", "Fold"}},
    {"delaySync", "Delay clock", 0.0f, 1.0f, 1.0f, 1.0f, -1, {"Free ms", "Host sync"}},
    {"delayDivision",
     "Delay division",
     0.0f,
     5.0f,
     0.0f,
     1.0f,
     -1,
     {"1/8 dotted", "1/4", "1/8", "1/16", "1/8 triplet", "1/2"}},
    {"delayMs", "Delay ms", 10.0f, 1900.0f, 375.0f, 0.4f, 0, {}},
    {"delayDamp", "Echo damping", 0.0f, 0.95f, 0.0f, 1.0f, 2, {}},
    {"chorusRate", "Chorus Hz", 0.05f, 5.0f, 0.23f, 0.4f, 2, {}},
    {"chorusDepth", "Chorus depth", 0.0f, 2.0f, 1.0f, 1.0f, 2, {}},
    {"roomDecay", "Room feedback", 0.1f, 0.9f, 0.62f, 1.0f, 2, {}},
    {"roomDamp", "Room damping", 0.0f, 0.95f, 0.0f, 1.0f, 2, {}},
    {"roomMode", "Room algorithm", 0.0f, 1.0f, 0.0f, 1.0f, -1, {"Cave", "Diffuse"}},
    {"roomSize", "Room size", 0.25f, 2.0f, 1.0f, 1.0f, 2, {}},
    {"phaserMix", "Phaser mix", 0.0f, 0.7f, 0.0f, 1.0f, 2, {}},
    {"phaserRate", "Phaser Hz", 0.05f, 5.0f, 0.35f, 0.4f, 2, {}},
    {"phaserDepth", "Phaser depth", 0.0f, 1.0f, 0.6f, 1.0f, 2, {}},
    {"fxLowCut", "Output low cut", 20.0f, 1000.0f, 20.0f, 0.4f, 0, {}},
    {"fxHighCut", "Output high cut", 1000.0f, 20000.0f, 20000.0f, 0.4f, 0, {}},
    {"lfo1Filter", "L1 > Filter", -1.0f, 1.0f, 0.0f, 1.0f, 2, {}},
    {"lfo1Pitch", "L1 > Pitch", -1.0f, 1.0f, 0.0f, 1.0f, 2, {}},
    {"lfo1Morph", "L1 > Wave", -1.0f, 1.0f, 0.0f, 1.0f, 2, {}},
    {"lfo1Amp", "L1 > Amp", -1.0f, 1.0f, 0.0f, 1.0f, 2, {}},
    {"lfo1Pan", "L1 > Pan", -1.0f, 1.0f, 0.0f, 1.0f, 2, {}},
    {"lfo1FM", "L1 > FM", -1.0f, 1.0f, 0.0f, 1.0f, 2, {}},
    {"lfo2Filter", "L2 > Filter", -1.0f, 1.0f, 0.0f, 1.0f, 2, {}},
    {"lfo2Pitch", "L2 > Pitch", -1.0f, 1.0f, 0.0f, 1.0f, 2, {}},
    {"lfo2Morph", "L2 > Wave", -1.0f, 1.0f, 0.0f, 1.0f, 2, {}},
    {"lfo2Amp", "L2 > Amp", -1.0f, 1.0f, 0.0f, 1.0f, 2, {}},
    {"lfo2Pan", "L2 > Pan", -1.0f, 1.0f, 0.0f, 1.0f, 2, {}},
    {"lfo2FM", "L2 > FM", -1.0f, 1.0f, 0.0f, 1.0f, 2, {}},
};

// Builds the expected text without calling the formatter under test. It is meant for float rows
// only: printf ignores a negative precision and would print six decimals for a choice row's -1.
std::string fixed(float value, int decimals)
{
    // lround takes halves away from zero, so 1800.5 gives 1801, where printf with no decimals
    // would normally round to the even 1800.
    if (decimals == 0)
        return std::to_string(std::lround(value));
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, (double) value);
    return text;
}

// GoogleTest builds a new fixture for each test, so a parameter changed in one test cannot carry
// over into the next.
class ParameterCatalogueTest : public ::testing::Test
{
  protected:
    // Must stay above the processor. Members are built in order and destroyed in reverse, so JUCE
    // is up before the processor is created and stays up until it is gone.
    juce::ScopedJuceInitialiser_GUI juce;
    QuorvelProcessor processor;

    // Returns null for an id the processor doesn't have, and the callers use the result without a
    // check, so pass only ids from the table.
    juce::RangedAudioParameter* parameter(const char* id) { return processor.parameters.getParameter(id); }
    // Takes a value in the parameter's own units and asks for its text as a host would, through
    // the 0..1 position. A skewed row can come back slightly off after that trip, which matters
    // for values that sit on a rounding boundary.
    juce::String textAt(const char* id, float value)
    {
        auto* p = parameter(id);
        return p->getText(p->convertTo0to1(value), 0);
    }
};
} // namespace

// Walks the table and the processor's list side by side, so an inserted, removed or swapped row
// fails as surely as a changed one. Defaults are read from getDefaultValue and not from the
// current value, because a fresh processor holds the values of its first program.
TEST_F(ParameterCatalogueTest, HostSeesEveryRowInOrderWithItsRangeDefaultAndTexts)
{
    const auto& params = processor.getParameters();
    // Both sizes are asserted, not just expected, because the loop below indexes both lists up to
    // 85.
    ASSERT_EQ(params.size(), 86);
    ASSERT_EQ(expectedRows.size(), 86u);

    int floats = 0, choices = 0;
    for (int i = 0; i < 86; ++i)
    {
        const auto& row = expectedRows[(size_t) i];
        // Adds the row's id to each failure reported during this pass, which the bare comparisons
        // below would not show.
        SCOPED_TRACE(row.id);
        // JUCE's float and choice classes override getDefaultValue and getText privately, so those
        // calls have to go through a base class pointer.
        const juce::AudioProcessorParameter* base = params[i];
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(params[i]);
        ASSERT_NE(withId, nullptr);
        EXPECT_EQ(withId->paramID, row.id);
        EXPECT_EQ(withId->getVersionHint(), 1);
        EXPECT_EQ(withId->getName(100), row.name);
        // The lookup must lead back to this same position. A duplicated id would fail too, since
        // one id can give only one index.
        EXPECT_EQ(parameterIndex(row.id), i);

        if (row.decimals >= 0)
        {
            ++floats;
            auto* p = dynamic_cast<juce::AudioParameterFloat*>(params[i]);
            ASSERT_NE(p, nullptr);
            EXPECT_FLOAT_EQ(p->range.start, row.min);
            EXPECT_FLOAT_EQ(p->range.end, row.max);
            EXPECT_FLOAT_EQ(p->range.skew, row.skew);
            // An interval of zero means the range does not snap, so automation moves the value
            // continuously.
            EXPECT_EQ(p->range.interval, 0.0f);
            // The default is stored as a 0..1 position and comes back through the skew's power
            // function, so it is rarely exact. The tolerance follows the width of the range: about
            // 0.18 Hz for cutoff, 0.00001 for a 0..1 row.
            EXPECT_NEAR(p->convertFrom0to1(base->getDefaultValue()), row.defaultValue, 1e-5f * (row.max - row.min));
            EXPECT_EQ(base->getText(base->getDefaultValue(), 0).toStdString(), fixed(row.defaultValue, row.decimals));
            // The top of the travel must read as the maximum itself, such as "18000" for cutoff.
            EXPECT_EQ(base->getText(1.0f, 0).toStdString(), fixed(row.max, row.decimals));
        }
        else
        {
            ++choices;
            auto* p = dynamic_cast<juce::AudioParameterChoice*>(params[i]);
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(p->choices.size(), (int) row.choices.size());
            // Checks the table against itself: the maximum is the last index, so the four osc2
            // texts need a maximum of 3.
            EXPECT_FLOAT_EQ(row.max, (float) row.choices.size() - 1.0f);
            for (int c = 0; c < p->choices.size(); ++c)
            {
                EXPECT_EQ(p->choices[c].toStdString(), row.choices[(size_t) c]);
                // Sends each index to 0..1 and back to a text. For the three LFO shapes, index 1
                // becomes 0.5 and must still read "Triangle".
                EXPECT_EQ(base->getText(p->convertTo0to1((float) c), 0).toStdString(), row.choices[(size_t) c]);
            }
            // Compared exactly, unlike the float rows, because a choice's value is snapped to a
            // whole index on the way back.
            EXPECT_EQ(p->convertFrom0to1(base->getDefaultValue()), row.defaultValue);
        }
    }
    // The two counts add up to the 86 rows; adding a parameter means changing one of them along
    // with the sizes at the top.
    EXPECT_EQ(floats, 62);
    EXPECT_EQ(choices, 24);
}

// Each version has more rows than the one before, from 26 up to the full 86, so the number of
// saved rows is enough to tell the versions apart.
TEST(ParameterSchemas, EachVersionHoldsTheRowsItsSavedStatesHave)
{
    // The PARAM children of a saved state of each version: older sessions are
    // recognised and migrated by these counts, so they never change.
    const struct
    {
        int version;
        int parameters;
    } schemas[]{{1, 26}, {2, 41}, {3, 45}, {4, 51}, {5, 86}};
    for (const auto& s : schemas)
        EXPECT_EQ(parametersInSchema(s.version), s.parameters) << "schema version " << s.version;
    // The catalogue and the processor each carry a version constant, and raising only one of them
    // fails here.
    EXPECT_EQ(latestSchemaVersion, QuorvelProcessor::parameterSchemaVersion);
    // The controller's schema version is a separate constant, which must also cover the whole
    // list.
    EXPECT_EQ(parametersInSchema(QuorvelProcessor::controllerSchemaVersion), 86);
}

// Checks the formatter directly and again through the host's path, with negative values, range
// ends and trailing zeros among the cases.
TEST_F(ParameterCatalogueTest, ValueTextsFollowTheDecimalRule)
{
    const struct
    {
        const char* id;
        float value;
        const char* text;
    } cases[]{
        {"cutoff", 1799.5f, "1800"},
        {"fxHighCut", 20000.0f, "20000"},
        {"attack", 0.005f, "0.005"},
        {"decay", 0.18f, "0.180"},
        {"sustain", 0.5f, "0.50"},
        {"filterEnv", -5.0f, "-5.00"},
        {"pitchEnv", 48.0f, "48.00"},
        {"delayMs", 375.0f, "375"},
        {"glide", 0.3f, "0.300"},
        {"arpRate", 2.0f, "1/16 T"},
        {"delayDivision", 4.0f, "1/8 triplet"},
        {"lfo2Target", 4.0f, "Pan"},
        {"lfo2SyncRate", 2.0f, "1 beat"},
    };
    for (const auto& c : cases)
    {
        // The index is used unchecked on the next line, where -1 would turn into a huge array
        // position. Cases may only name ids that exist.
        const auto index = parameterIndex(c.id);
        const auto& entry = parameterCatalogue[(size_t) index];
        // The float text function sees the exact value; the host's path goes through 0..1 first.
        if (!entry.isChoice())
        {
            EXPECT_EQ(formatParameterValue(index, c.value), c.text) << c.id << " at " << c.value;
        }
        // 1799.5 lies exactly between two whole numbers. After the trip through 0..1 it may come
        // back a little lower and print as 1799, so it is tested on the direct path only.
        if (c.value != 1799.5f)
        {
            EXPECT_EQ(textAt(c.id, c.value), c.text) << c.id << " at " << c.value << " through the host";
        }
    }

    // The host's reset-to-default lands on these choices.
    EXPECT_EQ(parameter("lfo2Target")->getText(parameter("lfo2Target")->getDefaultValue(), 0), "Pan");
    // getDefaultValue is already a 0..1 position, so it goes straight into getText without the
    // conversion that textAt makes.
    EXPECT_EQ(parameter("lfoSync")->getText(parameter("lfoSync")->getDefaultValue(), 0), "Host sync");
    EXPECT_EQ(parameter("delaySync")->getText(parameter("delaySync")->getDefaultValue(), 0), "Host sync");
    EXPECT_EQ(parameter("lfo2SyncRate")->getText(parameter("lfo2SyncRate")->getDefaultValue(), 0), "1 beat");
}

// getValueForText returns a 0..1 position, so each result is converted back to Hz before it is
// compared. A trailing unit is ignored, and numbers outside the range land on the nearer end:
// 99999 on 18000 and -3 on 25.
TEST_F(ParameterCatalogueTest, TypedTextIsReadBackAndLimitedToTheRange)
{
    auto* cutoff = parameter("cutoff");
    EXPECT_NEAR(cutoff->convertFrom0to1(cutoff->getValueForText("900 Hz")), 900.0f, 0.01f);
    EXPECT_FLOAT_EQ(cutoff->convertFrom0to1(cutoff->getValueForText("99999")), 18000.0f);
    EXPECT_FLOAT_EQ(cutoff->convertFrom0to1(cutoff->getValueForText("-3")), 25.0f);
}

// Only an exact match counts: wrong case, a trailing space and an empty id all give -1. Callers
// have to test for that before they use the result as an index.
TEST_F(ParameterCatalogueTest, UnknownIdsAreNotFound)
{
    for (auto id : {"", "Cutoff", "cutoff ", "lfo3Rate"})
        EXPECT_EQ(parameterIndex(id), -1) << id;
}

// The expected state is the catalogue's defaults with sixteen rows replaced by those of program 0.
// Cutoff, for example, must read 130 and not its default 1800, while attack, which is not listed,
// must stay at 0.005.
TEST_F(ParameterCatalogueTest, FreshInstanceStartsAsRootPressureNotTheDefaults)
{
    // The slots point at atomics owned by the processor, so they follow its live values and must
    // not outlive it. All of them are filled before the snapshot is taken.
    RawParameterValues raw{};
    for (int i = 0; i < numParameters; ++i)
        raw[(size_t) i] = processor.parameters.getRawParameterValue(parameterCatalogue[(size_t) i].id);
    const auto snapshot = takeSnapshot(raw);

    auto expected = ParameterSnapshot::defaults();
    const struct
    {
        // Used directly as a row number into the snapshot, so these constants have to follow the
        // catalogue's order.
        param::Index index;
        float value;
    } rootPressure[]{
        {param::morph, 0.08f},   {param::mix, 0.2f},        {param::detune, 0.04f},   {param::sub, 0.45f},
        {param::cutoff, 130.0f}, {param::resonance, 0.15f}, {param::filterEnv, 1.0f}, {param::decay, 0.065f},
        {param::sustain, 0.05f}, {param::release, 0.045f},  {param::lfoRate, 0.0f},   {param::lfoDepth, 0.0f},
        {param::drive, 0.2f},    {param::delay, 0.0f},      {param::space, 0.0f},     {param::gain, 0.728f}};
    for (const auto& r : rootPressure)
        expected[r.index] = r.value;

    for (int i = 0; i < numParameters; ++i)
    {
        const auto& entry = parameterCatalogue[(size_t) i];
        // The tolerance scales with the range, about 1.8 Hz for cutoff and 0.0001 for a 0..1 row.
        EXPECT_NEAR(snapshot[i], expected[i], 1e-4f * (entry.max - entry.min)) << entry.id;
    }
    EXPECT_EQ(processor.getCurrentProgram(), 0);
    EXPECT_EQ(processor.getProgramName(0), "Root Pressure");
}

// A host can set a parameter to NaN or infinity through a wrapper; the audio
// thread's snapshot keeps each row's last finite value and clamps the rest.
TEST_F(ParameterCatalogueTest, SnapshotKeepsTheLastFiniteValueOfEachRow)
{
    // Local atomics stand where the processor's own values would be, so NaN and infinity reach
    // takeSnapshot without passing through JUCE's range handling.
    std::array<std::atomic<float>, numParameters> values{};
    RawParameterValues raw{};
    for (int i = 0; i < numParameters; ++i)
    {
        values[(size_t) i] = parameterCatalogue[(size_t) i].defaultValue;
        raw[(size_t) i] = &values[(size_t) i];
    }
    const auto width = parameterIndex("stereoWidth");
    // Both an input and an output: takeSnapshot writes the values it accepts back into it, so the
    // same object has to be passed on from call to call.
    auto held = ParameterSnapshot::defaults();
    values[(size_t) width] = 0.5f;
    // This call has to come first, because it stores 0.5 in the held snapshot. Without it the bad
    // values below would fall back on the default 1.0.
    EXPECT_EQ(takeSnapshot(raw, held)[width], 0.5f);
    for (const auto bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity()})
    {
        values[(size_t) width] = bad;
        EXPECT_EQ(takeSnapshot(raw, held)[width], 0.5f) << bad;
        // With no held snapshot to fall back on, a value that is not finite gives the row's
        // default.
        EXPECT_EQ(takeSnapshot(raw)[width], parameterCatalogue[(size_t) width].defaultValue) << bad;
    }
    values[(size_t) width] = 7.0f;
    // 7 is out of range but finite, so it is clamped to 1.5 and the held value is not used.
    EXPECT_EQ(takeSnapshot(raw, held)[width], parameterCatalogue[(size_t) width].max);
}

// Every row on its own, the others at their defaults: a value in range is
// taken, one outside clamped to the near end, one not finite leaves the row
// as it was held, and no other row moves.
TEST_F(ParameterCatalogueTest, SnapshotTakesClampsAndHoldsEveryRow)
{
    std::array<std::atomic<float>, numParameters> values{};
    RawParameterValues raw{};
    for (int i = 0; i < numParameters; ++i)
    {
        values[(size_t) i] = parameterCatalogue[(size_t) i].defaultValue;
        raw[(size_t) i] = &values[(size_t) i];
    }
    enum class Expect
    {
        Value,
        Min,
        Max,
        // The row keeps whatever the held snapshot contained before the call.
        Held
    };
    const struct
    {
        const char* name;
        // Computed from the row so that one input list suits every range. "Below" and "above" step
        // out by one plus the size of the limit: cutoff gets -1 and 36001, pitchEnv gets -97 and
        // 97. The extreme floats are still finite, so they are clamped, while NaN and the
        // infinities are held.
        float (*value)(const ParameterRow&);
        Expect expect;
    } inputs[]{
        {"inside", [](const ParameterRow& r) { return r.min + 0.37f * (r.max - r.min); }, Expect::Value},
        {"the minimum", [](const ParameterRow& r) { return r.min; }, Expect::Value},
        {"the maximum", [](const ParameterRow& r) { return r.max; }, Expect::Value},
        {"below", [](const ParameterRow& r) { return r.min - 1.0f - std::abs(r.min); }, Expect::Min},
        {"above", [](const ParameterRow& r) { return r.max + 1.0f + std::abs(r.max); }, Expect::Max},
        {"the lowest float", [](const ParameterRow&) { return std::numeric_limits<float>::lowest(); }, Expect::Min},
        {"the largest float", [](const ParameterRow&) { return std::numeric_limits<float>::max(); }, Expect::Max},
        {"NaN", [](const ParameterRow&) { return std::numeric_limits<float>::quiet_NaN(); }, Expect::Held},
        {"infinity", [](const ParameterRow&) { return std::numeric_limits<float>::infinity(); }, Expect::Held},
        {"minus infinity", [](const ParameterRow&) { return -std::numeric_limits<float>::infinity(); }, Expect::Held},
    };
    // Kept unchanged as the reference for the rows that must not move; each pass works on its own
    // copy.
    const auto defaults = ParameterSnapshot::defaults();
    for (int row = 0; row < numParameters; ++row)
        for (const auto& input : inputs)
        {
            const auto& entry = parameterCatalogue[(size_t) row];
            auto held = defaults;
            held[row] = entry.min + 0.81f * (entry.max - entry.min); // last finite value, not the default
            // Has to be read before the call, which overwrites the held row. At 0.81 of the range
            // it also differs from the "inside" input at 0.37: for stereoWidth, 1.215 against
            // 0.555.
            const auto before = held[row];
            values[(size_t) row] = input.value(entry);
            const auto snapshot = takeSnapshot(raw, held);
            const auto expected = input.expect == Expect::Value ? input.value(entry)
                                  : input.expect == Expect::Min ? entry.min
                                  : input.expect == Expect::Max ? entry.max
                                                                : before;
            // An exact comparison, so a value in range must pass through bit for bit. Choice rows
            // are not rounded here either: "inside" gives osc2 about 1.11, and that is what must
            // come out.
            EXPECT_EQ(snapshot[row], expected) << entry.id << ", " << input.name;
            // The held copy has to take the new value too, since the next call falls back on it.
            EXPECT_EQ(held[row], expected) << entry.id << ", " << input.name << " (held)";
            for (int other = 0; other < numParameters; ++other)
                if (other != row && snapshot[other] != defaults[other])
                {
                    ADD_FAILURE() << entry.id << ", " << input.name << ": " << parameterCatalogue[(size_t) other].id
                                  << " moved";
                    // One moved row is enough to report; going on could print dozens of lines for
                    // a single cause.
                    break;
                }
            // Puts the row back before the next pass. Otherwise the check on the other rows would
            // see this one as moved as soon as the outer loop advances.
            values[(size_t) row] = entry.defaultValue;
        }
}

} // namespace quorvel
