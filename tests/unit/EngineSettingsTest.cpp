/*
 * Checks that a flat snapshot of float parameters and the typed settings record convert into each
 * other without mixing up fields or rounding differently. One direction is tested value by value,
 * and the other by converting back and comparing with the catalogue's defaults or with generated
 * values. Two further tests pin the record's byte layout and the rule that derives one play mode
 * from two separate fields. Most cases sit in local tables, and a failing row prints the
 * parameter, position or modes it came from.
 */
#include "engine/EngineSettings.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace quorvel
{
namespace
{
// Each field as the number it holds: a count, or a choice's index.
int32_t unison(const EngineSettings& s) { return s.unison; }
int32_t arpOctaves(const EngineSettings& s) { return s.arpOctaves; }
// Choice fields are enums, so indexOf turns them into the same integer type as the counts and lets
// one function pointer type serve the whole table.
int32_t osc2(const EngineSettings& s) { return indexOf(s.osc2); }
int32_t filterSelect(const EngineSettings& s) { return indexOf(s.filterSelect); }
int32_t delayDivision(const EngineSettings& s) { return indexOf(s.delayDivision); }
int32_t roomMode(const EngineSettings& s) { return indexOf(s.roomMode); }
} // namespace

TEST(EngineSettings, CountsAndTruncationFromTheSnapshot)
{
    // Unison switches from 1 to 3 just above 0.5, with 0.5 itself still giving 1. The other rows
    // drop the fraction instead of rounding: arpOctaves 1.99 becomes 1, and its count starts at
    // one, so the field holds 2.
    const struct
    {
        param::Index index;
        float value;
        int32_t (*field)(const EngineSettings&);
        int32_t expected;
    } cases[]{
        {param::unison, 0.0f, unison, 1},
        {param::unison, 0.5f, unison, 1},
        {param::unison, 0.51f, unison, 3},
        {param::unison, 1.0f, unison, 3},
        {param::arpOctaves, 0.0f, arpOctaves, 1},
        {param::arpOctaves, 1.0f, arpOctaves, 2},
        {param::arpOctaves, 2.0f, arpOctaves, 3},
        {param::arpOctaves, 1.99f, arpOctaves, 2},
        {param::osc2, 2.9f, osc2, 2},
        {param::filterSelect, 6.0f, filterSelect, 6},
        {param::delayDivision, 4.5f, delayDivision, 4},
        {param::roomMode, 0.99f, roomMode, 0},
    };
    for (const auto& c : cases)
    {
        // Each row starts again from the defaults, so a value set by an earlier row cannot affect
        // this one.
        auto snapshot = ParameterSnapshot::defaults();
        snapshot[c.index] = c.value;
        EXPECT_EQ(c.field(toEngineSettings(snapshot)), c.expected)
            << parameterCatalogue[(size_t) c.index].id << " = " << c.value;
    }
}

TEST(EngineSettings, DefaultRecordHoldsTheCatalogueDefaults)
{
    const EngineSettings s;
    EXPECT_FLOAT_EQ(s.cutoff, 1800.0f);
    EXPECT_FLOAT_EQ(s.gain, 0.65f);
    EXPECT_EQ(s.unison, 1);
    EXPECT_EQ(s.arpOctaves, 1);
    EXPECT_EQ(s.lfoSync, LfoClock::HostSync);
    EXPECT_EQ(s.lfo2Target, LfoTarget::Pan);
    EXPECT_EQ(s.lfo2SyncRate, LfoDivision::OneBeat);
    EXPECT_EQ(s.delaySync, DelayClock::HostSync);
    EXPECT_FLOAT_EQ(s.fxHighCut, 20000.0f);

    // The literals above pin a few fields by hand; converting back extends the check to every
    // catalogue row.
    const auto back = toParameterSnapshot(s);
    const auto defaults = ParameterSnapshot::defaults();
    for (int i = 0; i < numParameters; ++i)
        EXPECT_FLOAT_EQ(back[i], defaults[i]) << parameterCatalogue[(size_t) i].id;
}

TEST(EngineSettings, ConversionBackGivesEveryParameterItsOwnValue)
{
    // Distinct in-range values per row, so a field wired to the wrong row shows.
    ParameterSnapshot p{};
    for (int i = 0; i < numParameters; ++i)
    {
        const auto& entry = parameterCatalogue[(size_t) i];
        // A choice gets a whole index from 0 to max, which survives truncation: row 10 with max 3
        // gives 10 % 4 = 2. Other rows get a fraction between 1/99 and 97/99 of their range, so
        // never an end point: row 3 gives 111 % 97 + 1 = 15, or 15/99.
        p[i] = entry.isChoice() ? (float) (i % ((int) entry.max + 1))
                                : entry.min + (entry.max - entry.min) * (float) ((i * 37) % 97 + 1) / 99.0f;
    }
    const auto back = toParameterSnapshot(toEngineSettings(p));
    for (int i = 0; i < numParameters; ++i)
        EXPECT_FLOAT_EQ(back[i], p[i]) << parameterCatalogue[(size_t) i].id;
}

TEST(EngineSettings, FieldOrderGroupsFloatsAndIntegers)
{
    // Factory sounds are stored in this layout, so the order is fixed.
    const struct
    {
        size_t offset;
        int position;
    } cases[]{
        {offsetof(EngineSettings, morph), 0},          {offsetof(EngineSettings, arpGate), 18},
        {offsetof(EngineSettings, osc2), 19},          {offsetof(EngineSettings, unison), 20},
        {offsetof(EngineSettings, arpOctaves), 25},    {offsetof(EngineSettings, pitchEnv), 26},
        {offsetof(EngineSettings, delayFeedback), 34}, {offsetof(EngineSettings, lfoTarget), 35},
        {offsetof(EngineSettings, lfo2SyncRate), 43},  {offsetof(EngineSettings, stereoWidth), 44},
        {offsetof(EngineSettings, wavePosition), 49},  {offsetof(EngineSettings, waveBank), 50},
        {offsetof(EngineSettings, roomMode), 57},      {offsetof(EngineSettings, filterAttack), 58},
        {offsetof(EngineSettings, fxHighCut), 73},     {offsetof(EngineSettings, lfo1Filter), 74},
        {offsetof(EngineSettings, lfo2FM), 85},
    };
    // Every position counts four-byte slots without padding, so position 85 must start at byte
    // 340.
    for (const auto& c : cases)
        EXPECT_EQ(c.offset, (size_t) c.position * 4) << "field at position " << c.position;
}

TEST(EngineSettings, PlayModeComesFromSequencerThenArp)
{
    // A running sequencer wins over the arpeggiator: Acid with UpDown still gives SeqAcid. The arp
    // setting decides only when the sequence mode is Off.
    const struct
    {
        SequenceMode sequenceMode;
        ArpMode arp;
        PlayMode expected;
    } cases[]{
        {SequenceMode::Off, ArpMode::Off, PlayMode::Off},
        {SequenceMode::Off, ArpMode::Up, PlayMode::ArpUp},
        {SequenceMode::Off, ArpMode::UpDown, PlayMode::ArpUpDown},
        {SequenceMode::Acid, ArpMode::Off, PlayMode::SeqAcid},
        {SequenceMode::Acid, ArpMode::UpDown, PlayMode::SeqAcid},
        {SequenceMode::Melody, ArpMode::Up, PlayMode::SeqMelody},
    };
    for (const auto& c : cases)
    {
        EngineSettings s;
        s.sequenceMode = c.sequenceMode;
        s.arp = c.arp;
        EXPECT_EQ(playModeOf(s), c.expected) << indexOf(c.sequenceMode) << "/" << indexOf(c.arp);
    }
}

} // namespace quorvel
