/*
 * Holds the factory presets to fixed numbers: rules over the whole list, exact values for five
 * programs, a predicate for each category, and the tags, searches and host programs built on the
 * same data. Position carries meaning throughout: ten consecutive programs share a category, so
 * program p belongs to category p / 10 and category c starts at program c * 10. Some checks read
 * the engine fields in preset.values, others the snapshot from toParameterSnapshot, which is
 * indexed like the parameter catalogue. Moving or inserting a preset therefore upsets several
 * tests at once. The last test loads programs into a processor and compares its live values with
 * those snapshots.
 */
#include "library/FactoryLibrary.h"
#include "support/TestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <utility>
#include <vector>

namespace quorvel
{
namespace
{
// Indexing the result with [] is unchecked, so callers have to keep program numbers within the
// list.
const std::vector<FactoryPreset>& library() { return FactoryLibrary::presets(); }

// Failures inside the loops would otherwise show only two numbers; this names the preset they
// belong to.
std::string label(int program)
{
    return std::to_string(program) + " " + library()[(size_t) program].name.toStdString();
}

// Every value the snapshot holds for a parameter not listed is its default.
using Overrides = std::vector<std::pair<const char*, float>>;

// Lays the overrides over a full set of defaults and compares every parameter, so a preset that
// changes something unlisted fails just as one that misses a listed value does.
void expectExactly(int program, const Overrides& overrides)
{
    auto expected = ParameterSnapshot::defaults();
    for (const auto& [id, value] : overrides)
    {
        // An unknown id must stop here, because a negative index would write outside the snapshot.
        // The assertion leaves only this helper; the calling test carries on with its next
        // program.
        const auto index = parameterIndex(id);
        ASSERT_GE(index, 0) << id;
        expected[index] = value;
    }
    const auto actual = toParameterSnapshot(library()[(size_t) program]);
    // The float comparison allows four representable steps, which absorbs rounding but no audible
    // difference in a setting.
    for (int i = 0; i < numParameters; ++i)
        EXPECT_FLOAT_EQ(actual[i], expected[i]) << label(program) << ": " << parameterCatalogue[(size_t) i].id;
}
} // namespace

TEST(FactoryLibrary, EveryPresetKeepsTheLibraryRules)
{
    // Has to be an assertion: the loop below indexes up to 239 with no check of its own.
    ASSERT_EQ(library().size(), 240u);
    std::set<juce::String> names;
    // Used as a boundary: rows with a lower index may be set by a preset, while rows from here on
    // must stay at their defaults, apart from the two wave-bank rows.
    const auto macrosAndNewer = parameterIndex("macroTone");
    for (int p = 0; p < 240; ++p)
    {
        const auto& preset = library()[(size_t) p];
        // insert reports false in second when the name is already in the set, so the later of two
        // equal names is the one reported.
        EXPECT_TRUE(names.insert(preset.name).second) << label(p) << " is not unique";
        // Integer division gives the category: programs 120 to 129 all yield 12, "303 Acid".
        EXPECT_EQ(preset.category, FactoryLibrary::categoryName(p / 10)) << label(p);

        const auto values = toParameterSnapshot(preset);
        const auto defaults = ParameterSnapshot::defaults();
        for (int i = 0; i < numParameters; ++i)
        {
            const auto& row = parameterCatalogue[(size_t) i];
            // Both ends of the range are allowed. A NaN fails as well, since each comparison with
            // it is false.
            EXPECT_TRUE(values[i] >= row.min && values[i] <= row.max) << label(p) << ": " << row.id << " " << values[i];
            if (row.isChoice())
            {
                // A choice is held as a float but means an index, so it has to be a whole number.
                EXPECT_EQ(values[i], std::floor(values[i])) << label(p) << ": " << row.id;
            }
            // Only the first 45 rows and the two wave-bank rows belong to a preset.
            const auto shaped = i < macrosAndNewer || i == param::waveBank || i == param::wavePosition;
            if (!shaped)
            {
                // Compared without tolerance, as a row that no preset touches should be the
                // default itself, not something close to it.
                EXPECT_EQ(values[i], defaults[i]) << label(p) << ": " << row.id;
            }
        }
        // Both limits are reached: the "Pad" presets sit at 0.72 and the "Zaps" at 0.98, so
        // neither can be tightened.
        EXPECT_GE(preset.values.gain, 0.72f) << label(p);
        EXPECT_LE(preset.values.gain, 0.98f) << label(p);
        // Stored as engine fields: the unison and octave counts, not their choice indices.
        EXPECT_TRUE(preset.values.unison == 1 || preset.values.unison == 3) << label(p);
        EXPECT_TRUE(preset.values.arpOctaves >= 1 && preset.values.arpOctaves <= 3) << label(p);
    }
    EXPECT_EQ(FactoryLibrary::categoryName(23), "Psy Goa Lines");
    // There are 24 categories, numbered 0 to 23. One step past either end gives an empty name
    // instead of an out-of-range read.
    EXPECT_EQ(FactoryLibrary::categoryName(24), "");
    EXPECT_EQ(FactoryLibrary::categoryName(-1), "");
}

TEST(FactoryLibrary, StartUpSoundAndTellingRowsAreExact)
{
    // Parameters left out of these lists are claims too. Attack is missing here, for example, so
    // program 0 must keep the default attack.
    expectExactly(0, {{"morph", 0.08f},
                      {"mix", 0.2f},
                      {"detune", 0.04f},
                      {"sub", 0.45f},
                      {"cutoff", 130.0f},
                      {"resonance", 0.15f},
                      {"filterEnv", 1.0f},
                      {"decay", 0.065f},
                      {"sustain", 0.05f},
                      {"release", 0.045f},
                      {"lfoRate", 0.0f},
                      {"lfoDepth", 0.0f},
                      {"drive", 0.2f},
                      {"delay", 0.0f},
                      {"space", 0.0f},
                      {"gain", 0.728f}});
    expectExactly(100, {{"morph", 1.0f},       {"mix", 0.02f},       {"detune", 0.0f},       {"sub", 0.0f},
                        {"cutoff", 13000.0f},  {"resonance", 0.12f}, {"filterEnv", 0.0f},    {"attack", 0.001f},
                        {"decay", 0.115f},     {"sustain", 0.0f},    {"release", 0.025f},    {"lfoDepth", 0.0f},
                        {"drive", 0.05f},      {"delay", 0.0f},      {"space", 0.055f},      {"gain", 0.98f},
                        {"osc2", 3.0f},        {"pitchEnv", 48.0f},  {"pitchDecay", 0.028f}, {"delayFeedback", 0.25f},
                        {"filterSelect", 1.0f}});
    // Choices appear as indices. The "303 Acid" rule further down asks for the Acid sequencer and
    // the Acid24 filter, and both are written as 1.0 here.
    expectExactly(120, {{"morph", 0.01f},   {"mix", 0.05f},       {"detune", 0.0f},       {"sub", 0.12f},
                        {"cutoff", 160.0f}, {"resonance", 0.72f}, {"filterEnv", 1.2f},    {"decay", 0.08f},
                        {"sustain", 0.3f},  {"release", 0.04f},   {"lfoRate", 0.0f},      {"lfoDepth", 0.06f},
                        {"drive", 0.25f},   {"delay", 0.16f},     {"space", 0.06f},       {"gain", 0.728f},
                        {"arpGate", 0.25f}, {"lfo2Rate", 0.13f},  {"lfo2Target", 2.0f},   {"glide", 0.035f},
                        {"accent", 0.45f},  {"filterMode", 1.0f}, {"sequenceMode", 1.0f}, {"filterSelect", 2.0f}});
    // Unison 1.0 is a choice index, not a voice count: the engine field of this same preset is
    // checked as 3 at the end of the test.
    expectExactly(180, {{"morph", 1.0f},        {"mix", 0.36f},       {"detune", 0.28f},    {"sub", 0.0f},
                        {"cutoff", 1100.0f},    {"resonance", 0.45f}, {"filterEnv", 0.8f},  {"attack", 0.6f},
                        {"decay", 2.0f},        {"sustain", 0.85f},   {"release", 2.8f},    {"lfoRate", 0.045f},
                        {"lfoDepth", 0.3f},     {"delay", 0.22f},     {"space", 0.4f},      {"gain", 0.8736f},
                        {"unison", 1.0f},       {"lfoSync", 0.0f},    {"pitchDecay", 0.8f}, {"lfoTarget", 2.0f},
                        {"lfo2Rate", 0.09f},    {"lfo2Depth", 0.22f}, {"lfo2Target", 0.0f}, {"chorus", 0.38f},
                        {"filterSelect", 2.0f}, {"waveBank", 1.0f}});
    expectExactly(200, {{"morph", 0.01f},
                        {"mix", 0.1f},
                        {"detune", 0.0f},
                        {"sub", 0.16f},
                        {"cutoff", 145.0f},
                        {"resonance", 0.16f},
                        {"filterEnv", 2.4f},
                        {"attack", 0.0015f},
                        {"decay", 0.075f},
                        {"sustain", 0.0f},
                        {"release", 0.018f},
                        {"lfoDepth", 0.0f},
                        {"drive", 0.12f},
                        {"delay", 0.0f},
                        {"space", 0.0f},
                        {"gain", 0.98f},
                        {"pitchDecay", 0.012f},
                        {"filterSelect", 2.0f},
                        {"stereoWidth", 0.0f}});
    // Stored as the engine holds it: "Triple" is three voices.
    EXPECT_EQ(library()[180].values.unison, 3);
}

TEST(FactoryLibrary, EachCategoryKeepsItsCharacter)
{
    using Rule = std::function<bool(const EngineSettings&)>;
    // The order of the rows matters, because a row's position is its category number. The rule
    // text is only printed on failure; the lambda is what decides.
    const struct
    {
        const char* category;
        const char* rule;
        Rule holds;
    } cases[]{
        {"Psy Bass", "sustain 0.05, no effects",
         [](auto& v) { return v.sustain == 0.05f && v.delay == 0 && v.space == 0; }},
        {"Goa Lead", "Triple, free LFO 1 on Morph, gain 0.98",
         [](auto& v)
         {
             // Exact float comparison works here because each side is the same float literal, not
             // the outcome of a calculation.
             return v.unison == 3 && v.lfoSync == LfoClock::Free && v.lfoTarget == LfoTarget::Morph &&
                    v.lfoDepth == 0.12f && v.gain == 0.98f;
         }},
        {"Acid", "resonant, drive 0.25",
         [](auto& v) { return v.resonance >= 0.65f && v.resonance <= 0.88f && v.drive == 0.25f; }},
        {"Arp", "arp Up, LP 12 or BP 12",
         [](auto& v) {
             return v.arp == ArpMode::Up && (v.filterSelect == FilterType::LP12 || v.filterSelect == FilterType::BP12);
         }},
        {"Sequence", "a sequencer engine",
         [](auto& v) { return v.sequenceMode == SequenceMode::Acid || v.sequenceMode == SequenceMode::Melody; }},
        {"Pluck", "Triple, no sustain", [](auto& v) { return v.unison == 3 && v.sustain == 0 && v.attack == 0.002f; }},
        {"Pad", "Triple, slow, gain 0.72",
         [](auto& v) { return v.unison == 3 && v.attack >= 0.6f && v.gain == 0.72f; }},
        {"FX", "FM", [](auto& v) { return v.osc2 == Osc2Mode::FM && v.noise >= 0.12f; }},
        {"FM / Metallic", "FM, instant attack", [](auto& v) { return v.osc2 == Osc2Mode::FM && v.attack == 0.001f; }},
        {"Dark Psy", "drive 0.5, LFO on the filter",
         [](auto& v) { return v.drive == 0.5f && v.lfoTarget == LfoTarget::Filter && v.lfoDepth >= 0.65f; }},
        {"Zaps", "no sustain, fast attack, gain 0.98",
         [](auto& v) { return v.sustain == 0 && v.attack <= 0.035f && v.gain == 0.98f && std::abs(v.pitchEnv) > 3; }},
        {"LFO Rhythms", "Triple, deep LFO",
         [](auto& v) { return v.unison == 3 && v.lfoDepth >= 0.55f && v.sustain == 0.8f; }},
        {"303 Acid", "Acid sequence through Acid 24",
         [](auto& v)
         {
             return v.sequenceMode == SequenceMode::Acid && v.filterMode == LegacyFilter::Acid24 &&
                    (v.arpRate == ArpRate::Sixteenth || v.arpRate == ArpRate::SixteenthTriplet);
         }},
        {"Melodic Arps", "Melody sequence, Triple",
         [](auto& v) { return v.sequenceMode == SequenceMode::Melody && v.unison == 3; }},
        {"Atmospheres", "long release, slow free LFO",
         [](auto& v) { return v.release >= 2.1f && v.lfoSync == LfoClock::Free && v.lfoRate <= 0.27f; }},
        {"Stabs", "short, gain 0.98",
         [](auto& v) { return v.sustain <= 0.12f && v.release <= 0.2f && v.gain == 0.98f; }},
        {"Psy FX", "FM, LFO 2 on the filter",
         [](auto& v) { return v.osc2 == Osc2Mode::FM && v.lfo2Target == LfoTarget::Filter && v.lfo2Depth == 0.6f; }},
        {"Formant", "FM through the legacy band-pass",
         [](auto& v) {
             // With filterSelect on Legacy the filter type comes from filterMode, so both fields
             // have to be checked to know that the band-pass is heard.
             return v.osc2 == Osc2Mode::FM && v.filterMode == LegacyFilter::Bandpass &&
                    v.filterSelect == FilterType::Legacy;
         }},
        {"Evolving Pads", "Spectral, Triple",
         [](auto& v) { return v.waveBank == WaveBank::Spectral && v.unison == 3 && v.chorus == 0.38f; }},
        {"Psy Lead II", "no chorus, gain 0.98", [](auto& v) { return v.chorus == 0 && v.gain == 0.98f; }},
        {"Psy Rolling Bass", "mono, no effects",
         [](auto& v) { return v.stereoWidth == 0 && v.delay == 0 && v.space == 0 && v.gain == 0.98f; }},
        {"Psy Squelch", "Acid 24 or Bandpass, no sustain",
         [](auto& v) {
             return (v.filterMode == LegacyFilter::Acid24 || v.filterMode == LegacyFilter::Bandpass) && v.sustain == 0;
         }},
        {"Psy FM Motion", "FM", [](auto& v) { return v.osc2 == Osc2Mode::FM && v.cutoff >= 700 && v.cutoff <= 4100; }},
        {"Psy Goa Lines", "a sequencer with Acid 24 stored",
         [](auto& v) { return v.sequenceMode != SequenceMode::Off && v.filterMode == LegacyFilter::Acid24; }},
    };
    // The loop reads cases[c] for 24 categories, so a missing row must end the test before that.
    ASSERT_EQ(std::size(cases), 24u);
    for (int c = 0; c < 24; ++c)
    {
        // Stops at the first name out of place, since from there on each rule would be applied to
        // the wrong ten presets.
        ASSERT_EQ(FactoryLibrary::categoryName(c), cases[c].category);
        for (int p = c * 10; p < c * 10 + 10; ++p)
            EXPECT_TRUE(cases[c].holds(library()[(size_t) p].values)) << label(p) << ": " << cases[c].rule;
    }

    // Counts over a category rather than every entry.
    const auto count = [](int category, const Rule& rule)
    {
        // Each category has ten programs, so the result runs from 0 to 10.
        int n = 0;
        for (int p = category * 10; p < category * 10 + 10; ++p)
            n += rule(library()[(size_t) p].values) ? 1 : 0;
        return n;
    };
    // Together with the "Sequence" rule, which allows only Acid or Melody, five Acid presets mean
    // that the other five are Melody.
    EXPECT_EQ(count(4, [](auto& v) { return v.sequenceMode == SequenceMode::Acid; }), 5);
    EXPECT_EQ(count(23, [](auto& v) { return v.sequenceMode == SequenceMode::Acid; }), 5);
    EXPECT_EQ(count(9, [](auto& v) { return v.arp == ArpMode::UpDown && v.arpRate == ArpRate::ThirtySecond; }), 4);
    EXPECT_EQ(count(9, [](auto& v) { return v.sequenceMode == SequenceMode::Acid; }), 1);
    // The library allows one or three voices, so six single-voice presets leave four with three.
    EXPECT_EQ(count(19, [](auto& v) { return v.unison == 1; }), 6);
    // The "Psy Squelch" rule allows Acid24 or Bandpass, so the remaining two are Bandpass.
    EXPECT_EQ(count(21, [](auto& v) { return v.filterMode == LegacyFilter::Acid24; }), 8);
    EXPECT_EQ(count(14, [](auto& v) { return v.waveBank == WaveBank::Spectral; }), 6);
    for (const int category : {1, 4, 19})
        EXPECT_EQ(count(category, [](auto& v) { return v.waveBank == WaveBank::Spectral; }), 3) << category;
    // Each of the filter types 1 to 6 must occur at least once. Six of a category's ten presets
    // are enough for that, and the other four are free; type 0 is not asked for.
    for (const int category : {1, 8, 19})
        for (int type = 1; type <= 6; ++type)
            EXPECT_GE(count(category, [type](auto& v) { return indexOf(v.filterSelect) == type; }), 1)
                << category << " " << type;
    // The set drops repeats, so ten sequences must use eight different patterns between them.
    std::set<int> patterns;
    for (int p = 40; p < 50; ++p)
        patterns.insert(indexOf(library()[(size_t) p].values.arpPattern));
    EXPECT_EQ(patterns.size(), 8u);
}

TEST(FactoryLibrary, CharacterTextAndSearchFindWhatTheBrowserPromises)
{
    // The tags come from the engine settings alone. No name or category is passed in, so changing
    // a setting can change a preset's tags.
    const struct
    {
        int program;
        const char* tags;
    } examples[]{{0, "Classic / Sustain"},
                 {100, "FM / Percussive / Zap"},
                 {200, "Classic / Percussive / Mono"},
                 {239, "Spectral / Sequence / Band-pass"}};
    for (const auto& e : examples)
        EXPECT_EQ(characterTags(library()[(size_t) e.program].values), e.tags) << label(e.program);

    // Runs the query against every program and returns the matching numbers in ascending order,
    // which lets the checks below look at both how many matched and which.
    const auto found = [](const juce::String& query)
    {
        std::vector<int> hits;
        for (int p = 0; p < 240; ++p)
            if (matchesSearch(library()[(size_t) p], query))
                hits.push_back(p);
        return hits;
    };
    const auto categoryOf = [](int p) { return p / 10; };
    // The second row of queries varies the first: upper case, outer spaces and doubled inner
    // spaces must not change the count. An empty query matches all 240 programs, and an unknown
    // word none.
    const struct
    {
        const char* query;
        size_t count;
    } searches[]{{"acid", 25}, {"slow pad", 20}, {"mono", 10},      {"band-pass", 40},
                 {"", 240},    {"  ACID ", 25},  {"slow  pad", 20}, {"zzz", 0}};
    for (const auto& s : searches)
        EXPECT_EQ(found(s.query).size(), s.count) << '"' << s.query << '"';

    // Categories 6 and 18 hold 20 programs between them. With 20 hits required above and none
    // allowed elsewhere, every one of those presets has to match.
    for (const auto p : found("slow pad"))
        EXPECT_TRUE(categoryOf(p) == 6 || categoryOf(p) == 18) << label(p);
    // The same reasoning applies here: ten hits confined to category 20 means the whole category.
    for (const auto p : found("mono"))
        EXPECT_EQ(categoryOf(p), 20) << label(p);
    // Two categories supply at most 20 of the 25 hits, so at least five must come from other
    // categories through their names.
    for (const auto p : found("acid"))
        EXPECT_TRUE(categoryOf(p) == 2 || categoryOf(p) == 12 || library()[(size_t) p].name.contains("Acid"))
            << label(p);
}

TEST(FactoryLibrary, ProgramsAreTheHostsProgramList)
{
    test::TestHost h;
    auto& p = h.processor;
    EXPECT_EQ(p.getNumPrograms(), 240);
    EXPECT_EQ(p.getProgramName(0), "Root Pressure");
    EXPECT_EQ(p.getProgramName(239), "Goa Dawn Reply");
    // The processor answers a program number just outside the list, on either side, with an empty
    // name.
    EXPECT_EQ(p.getProgramName(240), "");
    EXPECT_EQ(p.getProgramName(-1), "");

    // Applying a program sets every parameter to the preset's value.
    for (const int program : {100, 180, 239})
    {
        // The three programs are applied to one processor in turn, so a value left over from the
        // previous program would show up as a mismatch.
        p.setCurrentProgram(program);
        EXPECT_EQ(p.getCurrentProgram(), program);
        // The tolerance in the loop scales with each parameter's range: 1e-5 for a row from 0 to
        // 1, and 0.01 for one that spans 1000.
        const auto expected = toParameterSnapshot(library()[(size_t) program]);
        for (int i = 0; i < numParameters; ++i)
            EXPECT_NEAR(p.rawValues[(size_t) i]->load(), expected[i],
                        1e-5f * (parameterCatalogue[(size_t) i].max - parameterCatalogue[(size_t) i].min))
                << label(program) << ": " << parameterCatalogue[(size_t) i].id;
    }
    // Program 239 is still loaded. These two use literal numbers, so a wrong default shared by the
    // snapshot and the processor would be noticed here.
    EXPECT_EQ(p.rawValues[param::roomSize]->load(), 1.0f);
    EXPECT_EQ(p.rawValues[param::fxHighCut]->load(), 20000.0f);
}

} // namespace quorvel
