/*
 * Makes the factory presets by formula. A table row joins a category's title and preset names to a
 * function that fills an EngineSettings from an entry's index i and its ramp t; the table is
 * walked once, on first use, and the finished list is kept. A builder sets only some fields, and
 * the others keep the defaults of a fresh EngineSettings. Names and sounds meet by position alone,
 * so moving a name gives it another sound. The closing functions describe a preset in short tags
 * and match search words against its name, category and tags.
 */
#include "FactoryLibrary.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>

namespace quorvel
{
namespace
{
// Position within the category: entry i and its ramp parameter t = i / 9.
struct Entry
{
    // With i from 0 to 9, t goes from 0 to 1, so a formula a + b * t starts at a for the first
    // preset and reaches a + b at the last.
    int i;
    float t;
    // Entries count from 0: in({3, 7}) means the fourth and the eighth names in the category's
    // list.
    bool in(std::initializer_list<int> entries) const
    {
        return std::find(entries.begin(), entries.end(), i) != entries.end();
    }
};

// A cutoff that suits each of the six selectable filter types, so a high-pass
// lead is not cut to nothing nor a low-pass one muffled.
float cutoffForType(FilterType type, float lowPass, float highPass, float bandPass)
{
    if (type == FilterType::HP12 || type == FilterType::HP24)
        return highPass;
    if (type == FilterType::BP12 || type == FilterType::BP24)
        return bandPass;
    // Also the answer for a type that is in neither group above, Legacy included.
    return lowPass;
}

// Ten steps from dark to bright: the cutoff climbs from 130 to 508 while resonance, filter
// envelope and decay grow with it. Delay and space stay at zero throughout.
void psyBass(EngineSettings& s, Entry e)
{
    const auto t = e.t;
    s.morph = 0.08f + 0.83f * t;
    s.mix = 0.2f + 0.5f * t;
    s.detune = 0.04f + 0.32f * t;
    s.sub = 0.45f;
    s.cutoff = 130.0f + 42.0f * (float) e.i;
    s.resonance = 0.15f + 0.55f * t;
    s.filterEnv = 1.0f + 3.0f * t;
    s.decay = 0.065f + 0.1f * t;
    s.sustain = 0.05f;
    s.release = 0.045f;
    // Runs 0 to 4 and starts again at entry 5. The shape repeats after 3 entries and osc2 after 4,
    // so no two of the ten presets share the same trio.
    s.lfoRate = (float) (e.i % 5);
    s.lfoDepth = 0.0f;
    s.lfoShape = choiceAt<LfoShape>(e.i % 3);
    s.osc2 = choiceAt<Osc2Mode>(e.i % 4);
    s.drive = 0.2f;
    s.delay = 0.0f;
    s.space = 0.0f;
    s.gain = 0.65f;
}

// Shared by both lead categories: six filter types, cutoffs chosen per type.
void leadFilter(EngineSettings& s, Entry e)
{
    static constexpr FilterType types[presetsPerCategory]{
        FilterType::LP12, FilterType::LP24, FilterType::HP12, FilterType::HP24, FilterType::BP12,
        FilterType::BP24, FilterType::LP12, FilterType::LP24, FilterType::HP12, FilterType::LP24};
    // The three cutoff tables are read at the same index as types, and a 0 marks a place where the
    // type uses another table. Entry 2 is HP12, so its 400 comes from highPass. Changing a type
    // means filling in the matching table, or the cutoff becomes 0.
    static constexpr float lowPass[presetsPerCategory]{3200, 5400, 0, 0, 0, 0, 13120, 7600, 0, 9800};
    static constexpr float highPass[presetsPerCategory]{0, 0, 400, 520, 0, 0, 0, 0, 650, 0};
    static constexpr float bandPass[presetsPerCategory]{0, 0, 0, 0, 1800, 2400, 0, 0, 0, 0};
    // Stored first because the next line reads it back to choose the table.
    s.filterSelect = types[e.i];
    s.cutoff = cutoffForType(s.filterSelect, lowPass[e.i], highPass[e.i], bandPass[e.i]);
}

// Three detuned voices with a slow free-running LFO on the morph. Brightness comes from the shared
// lead filter, while resonance, morph, mix and detune rise with t.
void goaLead(EngineSettings& s, Entry e)
{
    const auto t = e.t;
    s.unison = unisonCopies(Unison::Triple);
    s.lfoSync = LfoClock::Free;
    s.lfoRate = 0.17f + 0.72f * t;
    s.lfoTarget = LfoTarget::Morph;
    s.lfoDepth = 0.12f;
    leadFilter(s, e);
    s.resonance = 0.12f + 0.66f * t;
    // Negative, as in psyLead2; the other builders that set this field use zero or more.
    s.filterEnv = -0.5f;
    s.morph = 0.45f + 0.5f * t;
    s.mix = 0.3f + 0.35f * t;
    s.detune = 0.14f + 0.2f * t;
    s.osc2 = choiceAt<Osc2Mode>(e.i % 4);
    s.sub = 0.0f;
    s.attack = 0.004f;
    s.decay = 0.35f;
    s.sustain = 0.75f;
    s.release = 0.22f;
    s.glide = e.in({1, 6}) ? 0.03f : 0.0f;
    s.delay = 0.26f;
    s.space = 0.18f;
    s.chorus = 0.2f;
    // Three of the ten get the other wave bank, with a position that follows the ramp: about 0.33,
    // 0.53 and 0.73. The position is set only along with the bank.
    if (e.in({2, 5, 8}))
    {
        s.waveBank = WaveBank::Spectral;
        s.wavePosition = 0.2f + 0.6f * t;
    }
    s.gain = 0.9f;
}

void acid(EngineSettings& s, Entry e)
{
    const auto t = e.t;
    // The bass ramps and cycles, with a resonant, squelchier filter.
    s.morph = 0.08f + 0.83f * t;
    // These ramps and cycles are copies of the formulas in psyBass, not a call to it, so a change
    // there does not reach this category.
    s.mix = 0.2f + 0.5f * t;
    s.detune = 0.04f + 0.32f * t;
    s.osc2 = choiceAt<Osc2Mode>(e.i % 4);
    s.filterEnv = 1.0f + 3.0f * t;
    s.lfoRate = (float) (e.i % 5);
    s.lfoShape = choiceAt<LfoShape>(e.i % 3);
    // Runs from 0.65 to 0.88, where psyBass starts at 0.15 and ends at 0.7.
    s.resonance = 0.65f + 0.23f * t;
    s.cutoff = 220.0f + 95.0f * (float) e.i;
    s.decay = 0.12f;
    s.sustain = 0.2f;
    s.release = 0.07f;
    s.drive = 0.25f;
    s.sub = 0.15f;
    s.lfoDepth = 0.08f;
    // Even entries choose their filter through filterMode and leave filterSelect at its default;
    // odd entries do it through filterSelect.
    if (e.i % 2 == 0)
        s.filterMode = LegacyFilter::Acid24;
    else
        s.filterSelect = FilterType::LP24;
    s.delay = 0.1f;
    s.space = 0.05f;
}

void arp(EngineSettings& s, Entry e)
{
    const auto t = e.t;
    s.arp = ArpMode::Up;
    // Four rates against three octave ranges: the pair first repeats after twelve entries, so each
    // of the ten presets has its own. The octaves go 1, 2, 3 and round again.
    s.arpRate = choiceAt<ArpRate>(e.i % 4);
    s.arpOctaves = 1 + e.i % 3;
    s.arpGate = 0.2f + 0.54f * t;
    s.lfoDepth = 0.4f;
    s.lfoRate = (float) (e.i % 3); // a slow synced filter sweep over the run
    s.filterSelect = e.i % 3 == 2 ? FilterType::BP12 : FilterType::LP12;
    // Depends on the type chosen just above, so the two lines must stay in this order. Entry 2 is
    // a band-pass at 1900, entry 3 a low-pass at 3100.
    s.cutoff = s.filterSelect == FilterType::BP12 ? 1600.0f + 150.0f * (float) e.i : 2200.0f + 300.0f * (float) e.i;
    s.resonance = 0.25f + 0.3f * t;
    s.filterEnv = 1.5f;
    s.morph = 0.3f + 0.5f * t;
    s.mix = 0.3f;
    s.osc2 = choiceAt<Osc2Mode>((e.i + 1) % 3);
    s.sub = 0.0f;
    s.attack = 0.002f;
    s.decay = 0.22f;
    s.sustain = 0.35f;
    s.release = 0.12f;
    s.delay = 0.22f;
    s.space = 0.15f;
}

// Alternates between the two sequence modes, even entries Acid and odd ones Melody, while glide,
// accent and resonance rise across the category.
void sequence(EngineSettings& s, Entry e)
{
    const auto t = e.t;
    s.sequenceMode = e.i % 2 == 0 ? SequenceMode::Acid : SequenceMode::Melody;
    // Entries 8 and 9 return to the patterns of 0 and 1, and to the same modes since 8 is even.
    // What sets them apart is the triplet rate on entry 8, the low-pass in place of a band-pass on
    // entry 9, and the ramps.
    s.arpPattern = choiceAt<SequencePattern>(e.i % 8);
    s.arpRate = e.in({3, 8}) ? ArpRate::SixteenthTriplet : ArpRate::Sixteenth;
    s.glide = 0.012f + 0.09f * t;
    s.accent = 0.25f + 0.5f * t;
    s.filterSelect = e.i % 3 == 1 ? FilterType::BP12 : FilterType::LP24;
    // A band-pass sits near the held key's register, or it thins the line to nothing.
    s.cutoff = s.filterSelect == FilterType::BP12 ? 600.0f + 60.0f * (float) e.i : 500.0f + 110.0f * (float) e.i;
    s.resonance = 0.5f + 0.2f * t;
    s.filterEnv = 2.0f;
    s.morph = 0.1f + 0.7f * t;
    s.mix = 0.25f;
    s.sub = 0.2f;
    s.decay = 0.15f;
    s.sustain = 0.3f;
    s.release = 0.06f;
    s.drive = 0.3f;
    s.lfoDepth = 0.1f;
    if (e.in({2, 5, 8}))
    {
        s.waveBank = WaveBank::Spectral;
        s.wavePosition = 0.15f + 0.7f * t;
    }
    s.delay = 0.12f;
    s.space = 0.08f;
}

void pluck(EngineSettings& s, Entry e)
{
    const auto t = e.t;
    s.unison = unisonCopies(Unison::Triple);
    s.attack = 0.002f;
    // With no sustain level the decay alone sets how long a held note sounds, from 0.12 to 0.52
    // over the category. It also earns the "Percussive" tag.
    s.sustain = 0.0f;
    s.decay = 0.12f + 0.4f * t;
    s.release = 0.15f;
    s.space = 0.3f;
    s.delay = 0.18f;
    // Entries 3 and 7 are tested first. Without that they would be LP24 like the other odd ones.
    s.filterSelect = e.in({3, 7}) ? FilterType::BP12 : (e.i % 2 == 0 ? FilterType::LP12 : FilterType::LP24);
    s.cutoff = s.filterSelect == FilterType::BP12 ? 900.0f : 1500.0f + 400.0f * (float) e.i;
    s.filterEnv = 2.5f;
    s.resonance = 0.2f + 0.3f * t;
    s.morph = 0.2f + 0.6f * t;
    s.osc2 = choiceAt<Osc2Mode>(e.i % 3);
    s.detune = 0.1f + 0.1f * t;
    s.sub = 0.0f;
    s.lfoDepth = 0.0f;
    // Reads the filter chosen above, so it must follow it. 0.85 becomes 0.952 in finishGain, while
    // the other eight entries go through that step with the default gain.
    if (s.filterSelect == FilterType::BP12)
        s.gain = 0.85f;
}

// Attack grows from 0.6 to 2.4 and release from 2 to 4. Every attack is past the 0.3 limit in
// characterTags, which gives the "Slow" tag unless a sequence or an arp is on.
void pad(EngineSettings& s, Entry e)
{
    const auto t = e.t;
    s.unison = unisonCopies(Unison::Triple);
    s.attack = 0.6f + 1.8f * t;
    s.decay = 1.3f;
    s.sustain = 0.8f;
    s.release = 2.0f + 2.0f * t;
    s.detune = 0.3f;
    s.lfoDepth = 0.3f;
    s.lfoSync = LfoClock::Free;
    s.lfoRate = 0.1f + 0.3f * t;
    // Alternates by entry while the filter slope changes every third one, so neighbouring pads
    // differ in more than their ramps.
    s.lfoTarget = e.i % 2 == 0 ? LfoTarget::Filter : LfoTarget::Morph;
    s.space = 0.5f;
    s.delay = 0.1f;
    s.chorus = 0.3f;
    s.filterSelect = e.i % 3 == 0 ? FilterType::LP24 : FilterType::LP12;
    s.cutoff = 900.0f + 250.0f * (float) e.i;
    s.resonance = 0.2f;
    s.filterEnv = 0.5f;
    s.morph = 0.4f + 0.5f * t;
    s.mix = 0.4f;
    s.osc2 = choiceAt<Osc2Mode>(e.i % 3);
    s.sub = 0.0f;
    // Too low to survive as it is: 0.6 * 1.12 is 0.672, which finishGain lifts to 0.72.
    s.gain = 0.6f;
}

void fx(EngineSettings& s, Entry e)
{
    const auto t = e.t;
    static constexpr float zap[presetsPerCategory]{24, -36, 12, -24, 36, -12, -36, 18, -30, 30};
    // Five targets, two entries each. The table is indexed by entry like zap above it, so together
    // they decide how each preset moves.
    static constexpr LfoTarget targets[presetsPerCategory]{
        LfoTarget::Pitch, LfoTarget::Filter, LfoTarget::Pan, LfoTarget::FM,     LfoTarget::Morph,
        LfoTarget::Pitch, LfoTarget::FM,     LfoTarget::Pan, LfoTarget::Filter, LfoTarget::Morph};
    s.osc2 = Osc2Mode::FM;
    s.noise = 0.12f + 0.26f * t;
    // Sweeps go both ways, and the smallest is 12 in size, so every entry here passes the limit
    // for the "Zap" tag.
    s.pitchEnv = zap[e.i];
    s.pitchDecay = 0.3f + 0.6f * t;
    s.lfoDepth = 0.3f + 0.5f * t;
    s.lfoSync = LfoClock::Free;
    // Four speeds in turn: 0.3, 0.7, 1.1 and 1.5, then 0.3 again at entry 4.
    s.lfoRate = 0.3f + 0.4f * (float) (e.i % 4);
    s.lfoTarget = targets[e.i];
    s.delay = 0.25f + 0.15f * t;
    s.space = 0.35f + 0.1f * t;
    s.mix = 0.35f + 0.4f * t;
    s.morph = 0.6f;
    s.attack = 0.01f;
    s.decay = 0.8f;
    s.sustain = 0.5f;
    s.release = 1.0f;
    s.filterSelect = e.i % 3 == 0 ? FilterType::BP12 : FilterType::LP12;
    s.cutoff = s.filterSelect == FilterType::BP12 ? 1800.0f + 300.0f * (float) e.i : 3000.0f + 600.0f * (float) e.i;
    s.resonance = 0.35f;
    s.filterEnv = 1.0f;
    s.sub = 0.0f;
}

void fmMetallic(EngineSettings& s, Entry e)
{
    const auto t = e.t;
    // Laid out for the plain cycle of six types used below, in which entries 8 and 9 are
    // high-pass. In leadFilter entry 9 is low-pass, so the two sets of tables cannot be swapped.
    static constexpr float lowPass[presetsPerCategory]{6000, 8000, 0, 0, 0, 0, 9000, 5000, 0, 0};
    static constexpr float highPass[presetsPerCategory]{0, 0, 300, 420, 0, 0, 0, 0, 500, 600};
    static constexpr float bandPass[presetsPerCategory]{0, 0, 0, 0, 2200, 3000, 0, 0, 0, 0};
    s.osc2 = Osc2Mode::FM;
    s.attack = 0.001f;
    s.decay = 0.055f + 1.045f * t;
    s.sustain = 0.15f;
    s.release = 0.3f + 0.4f * t;
    s.comb = 0.52f * t;
    // Crosses zero at entry 3, since -12 + 36 / 3 = 0. Entries 2 and 4 come to about -4 and 4,
    // just enough for the "Zap" tag that entry 3 misses.
    s.pitchEnv = -12.0f + 36.0f * t;
    s.pitchDecay = 0.03f;
    s.mix = 0.35f + 0.55f * t;
    s.morph = 0.7f;
    // Counts on from LP12, so it needs the six types to stand next to each other in the enum, in
    // the order the tables assume: two low-pass, two high-pass, two band-pass. Entry 7 gives LP24
    // and takes lowPass[7], 5000.
    s.filterSelect = choiceAt<FilterType>(indexOf(FilterType::LP12) + e.i % 6);
    s.cutoff = cutoffForType(s.filterSelect, lowPass[e.i], highPass[e.i], bandPass[e.i]);
    s.resonance = 0.2f + 0.2f * t;
    s.filterEnv = 1.0f;
    s.lfoDepth = 0.0f;
    s.sub = 0.0f;
    s.space = 0.2f;
}

void darkPsy(EngineSettings& s, Entry e)
{
    const auto t = e.t;
    s.osc2 = e.in({3, 7}) ? Osc2Mode::Dual : Osc2Mode::Fifth;
    s.drive = 0.5f;
    // Past 0.35 at every entry, so the whole category carries the "Motion" tag.
    s.lfoDepth = 0.65f + 0.05f * t;
    s.lfoTarget = LfoTarget::Filter;
    s.lfoRate = (float) (e.i % 5);
    // Four entries run an arp, and entry 9, which is not among them, runs a sequence instead. No
    // entry turns on both here; the others leave the two fields at their defaults.
    if (e.in({2, 4, 6, 8}))
    {
        s.arp = ArpMode::UpDown;
        s.arpRate = ArpRate::ThirtySecond;
        s.arpGate = 0.5f;
    }
    if (e.i == 9)
        s.sequenceMode = SequenceMode::Acid;
    s.cutoff = 180.0f + 40.0f * (float) e.i;
    s.resonance = 0.4f + 0.3f * t;
    s.filterEnv = 2.0f + 1.0f * t;
    s.decay = 0.12f;
    s.sustain = 0.1f;
    s.release = 0.05f;
    s.sub = 0.3f;
    s.morph = 0.5f + 0.4f * t;
    s.mix = 0.35f;
    s.detune = 0.1f;
    s.delay = 0.0f;
    s.space = 0.06f;
}

void zaps(EngineSettings& s, Entry e)
{
    const auto t = e.t;
    // Entry 0 is "Photon Zap" exactly; the rest vary the sweep and the body.
    static constexpr float zap[presetsPerCategory]{48, 36, -36, 24, 40, -24, 30, -30, 44, 18};
    // At t = 0 only the first term of each formula counts. To keep entry 0 as it is, leave those
    // terms alone and change only what is multiplied by t.
    s.morph = 1.0f - 0.6f * t;
    s.mix = 0.02f + 0.4f * t;
    s.detune = 0.0f;
    s.sub = 0.0f;
    s.cutoff = 13000.0f - 6000.0f * t;
    s.resonance = 0.12f + 0.3f * t;
    s.filterEnv = 0.0f;
    // Squaring t holds the early entries close to the sharp start: entry 3 has an attack of about
    // 0.005, and only the last one reaches 0.035.
    s.attack = 0.001f + 0.034f * t * t;
    s.decay = 0.115f + 0.12f * t;
    s.sustain = 0.0f;
    s.release = 0.025f + 0.05f * t;
    s.lfoDepth = 0.0f;
    s.drive = 0.05f + 0.2f * t;
    s.delay = e.i == 0 ? 0.0f : 0.1f;
    s.space = 0.055f;
    s.osc2 = e.i % 3 == 1 ? Osc2Mode::Octave : Osc2Mode::FM;
    s.pitchEnv = zap[e.i];
    // The squared part outweighs the small fall as t grows: about 0.03 at entry 1, but 0.276 at
    // entry 9, so the late presets sweep far more slowly.
    s.pitchDecay = 0.028f - 0.014f * t + (e.i == 0 ? 0.0f : 0.262f * t * t);
    s.delayFeedback = 0.25f;
    s.filterSelect = e.in({4, 7}) ? FilterType::BP12 : FilterType::LP12;
    // Replaces the ramp set earlier and must stay after it. Entry 4 would otherwise put its band
    // at about 10333.
    if (s.filterSelect == FilterType::BP12)
        s.cutoff = 2600.0f;
    s.gain = 0.9f;
}

// Two LFOs carry the rhythm, the first going deeper with t, from 0.55 to 0.95.
void lfoRhythms(EngineSettings& s, Entry e)
{
    const auto t = e.t;
    s.unison = unisonCopies(Unison::Triple);
    s.lfoDepth = 0.55f + 0.4f * t;
    s.lfoTarget = choiceAt<LfoTarget>(e.i % 6);
    s.lfoRate = (float) (2 + e.i % 3); // one, two or four cycles a beat
    s.lfoShape = choiceAt<LfoShape>(e.i % 3);
    // Three places on from the first LFO's target in a cycle of six, so the two never move the
    // same thing: entry 4 pairs targets 4 and 1.
    s.lfo2Target = choiceAt<LfoTarget>((e.i + 3) % 6);
    s.lfo2Depth = 0.3f + 0.2f * t;
    // In synced mode the second LFO takes its speed from lfo2SyncRate. The builders that set
    // lfo2Rate instead do not ask for HostSync.
    s.lfo2Sync = LfoClock::HostSync;
    s.lfo2SyncRate = choiceAt<LfoDivision>(e.i % 5);
    // One place ahead of the first LFO's shape, so the two shapes always differ.
    s.lfo2Shape = choiceAt<LfoShape>((e.i + 1) % 3);
    s.sustain = 0.8f;
    s.chorus = 0.25f;
    s.comb = 0.12f;
    s.attack = 0.005f;
    s.decay = 0.3f;
    s.release = 0.2f;
    s.filterSelect = e.in({1, 5, 9}) ? FilterType::BP12 : FilterType::LP12;
    s.cutoff = s.filterSelect == FilterType::BP12 ? 1500.0f + 100.0f * (float) e.i : 1200.0f + 200.0f * (float) e.i;
    s.resonance = 0.3f + 0.2f * t;
    s.filterEnv = 0.5f;
    s.morph = 0.3f + 0.5f * t;
    s.osc2 = choiceAt<Osc2Mode>(e.i % 3);
    s.sub = 0.1f;
    s.space = 0.15f;
}

void acid303(EngineSettings& s, Entry e)
{
    const auto t = e.t;
    // Entry 0 is "Acid Anaconda" exactly.
    s.morph = 0.01f + 0.5f * t;
    s.mix = 0.05f + 0.25f * t;
    s.detune = 0.0f;
    s.sub = 0.12f;
    // Opens from 160 to 780 as resonance rises from 0.72 to 0.92 and drive from 0.25 to 0.65.
    s.cutoff = 160.0f + 620.0f * t;
    s.resonance = 0.72f + 0.2f * t;
    s.filterEnv = 1.2f + 1.5f * t;
    s.decay = 0.08f + 0.1f * t;
    s.sustain = 0.3f;
    s.release = 0.04f;
    s.lfoRate = 0.0f;
    s.lfoDepth = 0.06f;
    s.drive = 0.25f + 0.4f * t;
    s.delay = 0.16f;
    s.space = 0.06f;
    s.arpGate = 0.25f + 0.35f * t;
    s.lfo2Rate = 0.13f;
    s.lfo2Target = LfoTarget::Morph;
    s.glide = 0.035f + 0.1f * t;
    s.accent = 0.45f + 0.5f * t;
    s.filterMode = LegacyFilter::Acid24;
    s.sequenceMode = SequenceMode::Acid;
    s.filterSelect = FilterType::LP24;
    // Entry 8 comes back to pattern 0 and, at the triplet rate, plays just as entry 0 does. Its
    // Octave setting for osc2 and the ramps tell them apart.
    s.arpPattern = choiceAt<SequencePattern>(e.i % 8);
    s.arpRate = e.i % 3 == 1 ? ArpRate::Sixteenth : ArpRate::SixteenthTriplet;
    if (e.in({4, 8}))
        s.osc2 = Osc2Mode::Octave;
}

void melodicArps(EngineSettings& s, Entry e)
{
    const auto t = e.t;
    // The notes come from the sequence mode, not from the arp field, so these presets are tagged
    // "Sequence" and a search for the tag "Arp" finds them by the category title instead.
    s.sequenceMode = SequenceMode::Melody;
    s.unison = unisonCopies(Unison::Triple);
    s.glide = 0.025f;
    s.accent = 0.3f;
    s.delay = 0.3f;
    s.chorus = 0.2f;
    s.arpPattern = choiceAt<SequencePattern>(e.i % 8);
    s.arpRate = e.in({3, 8}) ? ArpRate::SixteenthTriplet : ArpRate::Sixteenth;
    s.filterSelect = e.in({2, 6}) ? FilterType::BP12 : FilterType::LP12;
    // The two band-pass entries get a fixed cutoff, resonance and gain, while the low-pass ones
    // climb from 1500 to 4020.
    s.cutoff = s.filterSelect == FilterType::BP12 ? 520.0f : 1500.0f + 280.0f * (float) e.i;
    s.resonance = s.filterSelect == FilterType::BP12 ? 0.45f : 0.3f;
    s.filterEnv = 1.5f;
    s.morph = 0.2f + 0.6f * t;
    s.mix = 0.3f;
    s.osc2 = choiceAt<Osc2Mode>(e.i % 3);
    s.sub = 0.0f;
    s.decay = 0.25f;
    s.sustain = 0.4f;
    s.release = 0.15f;
    s.space = 0.15f;
    s.lfoDepth = 0.1f;
    if (s.filterSelect == FilterType::BP12)
        s.gain = 0.9f;
}

// Long fades, with attack from 0.4 to 1.5 and release from 2.1 to 5.4. Both LFO depths stay at or
// under 0.3, so nothing here is tagged "Motion".
void atmospheres(EngineSettings& s, Entry e)
{
    const auto t = e.t;
    if (!e.in({3, 7}))
        s.unison = unisonCopies(Unison::Triple);
    s.release = 2.1f + 3.3f * t;
    s.lfoSync = LfoClock::Free;
    s.lfoRate = 0.06f + 0.21f * t;
    s.lfoDepth = 0.3f;
    s.lfoTarget = e.i % 2 == 0 ? LfoTarget::Morph : LfoTarget::Filter;
    s.lfo2Rate = 0.07f + 0.1f * t;
    s.lfo2Depth = 0.2f;
    s.lfo2Target = LfoTarget::Pan;
    s.noise = 0.02f + 0.16f * t;
    // Chosen independently of the band-pass list below: entries 5 and 8 are in both, entry 2 only
    // in the other.
    if (e.in({0, 1, 3, 5, 6, 8}))
    {
        s.waveBank = WaveBank::Spectral;
        s.wavePosition = 0.1f + 0.8f * t;
    }
    s.attack = 0.4f + 1.1f * t;
    s.decay = 1.5f;
    s.sustain = 0.8f;
    s.filterSelect = e.in({2, 5, 8}) ? FilterType::BP12 : FilterType::LP12;
    s.cutoff = s.filterSelect == FilterType::BP12 ? 1400.0f : 1400.0f + 300.0f * (float) e.i;
    s.resonance = 0.3f;
    s.filterEnv = 0.3f;
    s.morph = 0.5f + 0.4f * t;
    s.detune = 0.25f;
    s.sub = 0.0f;
    s.space = 0.5f;
    s.delay = 0.3f;
    s.chorus = 0.25f;
    s.gain = 0.7f;
}

void stabs(EngineSettings& s, Entry e)
{
    const auto t = e.t;
    static constexpr float zap[presetsPerCategory]{0, 12, 0, 24, 7, 0, 12, 5, 0, 19};
    // Passes the 0.05 limit of the "Percussive" tag part way through: entry 3 has 0.04, entry 4
    // about 0.053 and is tagged "Sustain".
    s.sustain = 0.12f * t;
    s.release = 0.08f + 0.12f * t;
    s.drive = 0.12f + 0.38f * t;
    // Four entries have no pitch sweep. Every other value is at least 5, enough for the "Zap" tag.
    s.pitchEnv = zap[e.i];
    s.pitchDecay = 0.02f;
    s.attack = 0.001f;
    s.decay = 0.18f + 0.17f * t;
    if (e.i % 2 == 1)
        s.unison = unisonCopies(Unison::Triple);
    s.filterSelect = e.in({5, 9}) ? FilterType::BP12 : FilterType::LP24;
    s.cutoff = s.filterSelect == FilterType::BP12 ? 2200.0f : 1800.0f + 300.0f * (float) e.i;
    s.filterEnv = 2.5f;
    s.resonance = 0.3f;
    s.morph = 0.3f + 0.6f * t;
    s.osc2 = choiceAt<Osc2Mode>(e.i % 4);
    s.sub = 0.1f;
    s.lfoDepth = 0.0f;
    s.delay = 0.15f;
    s.space = 0.2f;
    s.gain = 0.9f;
}

void psyFx(EngineSettings& s, Entry e)
{
    const auto t = e.t;
    s.osc2 = Osc2Mode::FM;
    // Goes with the depth chosen below by the same even and odd test: 0.3 for pitch, 0.6 for FM.
    // Change one and the other has to follow.
    s.lfoTarget = e.i % 2 == 0 ? LfoTarget::Pitch : LfoTarget::FM;
    s.lfoSync = LfoClock::Free;
    s.lfoRate = 0.5f + 3.5f * t;
    s.lfoDepth = e.i % 2 == 0 ? 0.3f : 0.6f;
    s.lfo2Target = LfoTarget::Filter;
    s.lfo2Depth = 0.6f;
    s.lfo2Rate = 0.2f + 2.8f * t;
    // Falls in the early entries and rises in the later ones. Entries 4 and 5 come to about -2.7
    // and 2.7, too little for the "Zap" tag.
    s.pitchEnv = -24.0f + 48.0f * t;
    s.pitchDecay = 0.5f;
    s.delayFeedback = 0.55f;
    s.space = 0.45f;
    s.delay = 0.3f;
    s.noise = 0.05f;
    s.attack = 0.01f;
    s.sustain = 0.6f;
    s.release = 0.8f;
    s.filterSelect = e.in({1, 4, 7}) ? FilterType::BP12 : FilterType::LP12;
    s.cutoff = s.filterSelect == FilterType::BP12 ? 1800.0f : 2500.0f + 400.0f * (float) e.i;
    s.resonance = 0.4f;
    s.mix = 0.4f + 0.4f * t;
    s.morph = 0.5f;
    s.sub = 0.0f;
}

void formant(EngineSettings& s, Entry e)
{
    const auto t = e.t;
    static constexpr float vowels[presetsPerCategory]{700, 1100, 500, 1800, 850, 2400, 1300, 600, 1500, 950};
    s.osc2 = Osc2Mode::FM;
    s.filterMode = LegacyFilter::Bandpass;
    s.resonance = 0.65f + 0.25f * t;
    s.lfo2Target = LfoTarget::FM;
    // Exactly the limit in characterTags, which asks for more than 0.35, so this category is not
    // tagged "Motion". The slightest increase would tag all ten.
    s.lfo2Depth = 0.35f;
    s.lfo2Rate = 0.3f + 3.7f * t;
    // Read from a table rather than a ramp, so neighbouring presets jump about between 500 and
    // 2400. The band-pass itself is chosen through filterMode; filterSelect is left alone.
    s.cutoff = vowels[e.i];
    s.lfoDepth = 0.2f;
    s.lfoSync = LfoClock::Free;
    s.lfoRate = 0.4f + 0.3f * (float) (e.i % 3);
    s.mix = 0.3f + 0.4f * t;
    s.morph = 0.6f + 0.3f * t;
    s.attack = 0.01f;
    s.sustain = 0.7f;
    s.release = 0.3f;
    s.filterEnv = 0.8f;
    s.sub = 0.0f;
    s.drive = 0.25f;
    s.space = 0.2f;
    s.gain = 0.85f;
}

void evolvingPads(EngineSettings& s, Entry e)
{
    const auto t = e.t;
    // Entry 0 is "Slow Metamorphosis" exactly.
    s.morph = 1.0f - 0.5f * t;
    s.mix = 0.36f;
    s.detune = 0.28f;
    s.sub = 0.0f;
    s.cutoff = 1100.0f + 150.0f * (float) e.i;
    // Falls from 0.45 to 0.25 as the cutoff climbs from 1100 to 2450, the reverse of most ramps
    // here.
    s.resonance = 0.45f - 0.2f * t;
    s.filterEnv = 0.8f;
    s.attack = 0.6f + 1.8f * t;
    s.decay = 2.0f;
    s.sustain = 0.85f;
    s.release = 2.8f + 1.2f * t;
    s.lfoRate = 0.045f + 0.1f * t;
    s.lfoDepth = 0.3f;
    s.delay = 0.22f;
    s.space = 0.4f;
    s.gain = 0.78f;
    s.unison = unisonCopies(Unison::Triple);
    s.lfoSync = LfoClock::Free;
    s.pitchDecay = 0.8f;
    s.lfoTarget = LfoTarget::Morph;
    s.lfo2Rate = 0.09f + 0.1f * t;
    s.lfo2Depth = 0.22f;
    s.lfo2Target = LfoTarget::Filter;
    s.chorus = 0.38f;
    s.filterSelect = e.i % 3 == 2 ? FilterType::LP12 : FilterType::LP24;
    // Unlike the lead and atmosphere builders, this one uses the bank for all its entries, from
    // position 0 up to 0.8.
    s.waveBank = WaveBank::Spectral;
    s.wavePosition = 0.8f * t;
    s.osc2 = choiceAt<Osc2Mode>(e.i % 3);
}

void psyLead2(EngineSettings& s, Entry e)
{
    const auto t = e.t;
    // The list names those left at the default, so the three voices go to entries 1, 3, 5 and 8.
    if (!e.in({0, 2, 4, 6, 7, 9}))
        s.unison = unisonCopies(Unison::Triple);
    s.lfoSync = LfoClock::Free;
    s.lfoRate = 0.25f + 0.6f * t;
    s.lfoTarget = LfoTarget::Morph;
    s.lfoDepth = 0.12f;
    // The same helper as in goaLead, so entry i has the same filter type and cutoff in both
    // categories, and an edit there changes twenty presets.
    leadFilter(s, e);
    s.resonance = 0.15f + 0.6f * t;
    s.filterEnv = -0.5f;
    s.morph = 0.5f + 0.45f * t;
    s.mix = 0.25f + 0.4f * t;
    s.detune = 0.1f + 0.2f * t;
    // Two steps ahead of goaLead's cycle of four, so presets with the same index, which share a
    // filter, still differ in osc2.
    s.osc2 = choiceAt<Osc2Mode>((e.i + 2) % 4);
    s.sub = 0.0f;
    s.attack = 0.001f + 0.024f * t;
    s.decay = 0.3f;
    s.sustain = 0.7f;
    s.release = 0.18f;
    s.glide = e.in({3, 8}) ? 0.04f : 0.0f;
    s.delay = 0.13f + 0.11f * t;
    s.space = 0.09f;
    s.chorus = 0.0f;
    if (e.in({1, 4, 7}))
    {
        s.waveBank = WaveBank::Spectral;
        s.wavePosition = 0.3f + 0.5f * t;
    }
    s.gain = 0.9f;
}

void psyRollingBass(EngineSettings& s, Entry e)
{
    const auto t = e.t;
    // Entry 0 is "Dry Sixteenth" exactly.
    static constexpr float cutoffs[presetsPerCategory]{145, 70, 220, 320, 180, 110, 260, 480, 700, 1100};
    s.morph = 0.01f + 0.6f * t;
    s.mix = 0.1f + 0.3f * t;
    s.detune = 0.0f;
    s.sub = 0.16f + 0.2f * t;
    // Listed by hand and not in order: 145 for the first, 70 for the second, then up and down
    // until 1100 at the end. The filter envelope shrinks from 2.4 to 1.5 meanwhile.
    s.cutoff = cutoffs[e.i];
    s.resonance = 0.16f + 0.3f * t;
    s.filterEnv = 2.4f - 0.9f * t;
    s.attack = 0.0015f;
    s.decay = 0.075f + 0.06f * t;
    s.sustain = 0.0f;
    s.release = 0.018f;
    s.lfoDepth = 0.0f;
    s.drive = 0.12f + 0.2f * t;
    s.delay = 0.0f;
    s.space = 0.0f;
    s.gain = 0.9f;
    s.pitchDecay = 0.012f;
    s.filterSelect = e.in({3, 7}) ? FilterType::LP12 : FilterType::LP24;
    // Must be exactly zero: characterTags compares with 0.0 to add "Mono", and no other builder
    // here sets the width.
    s.stereoWidth = 0.0f;
    s.osc2 = choiceAt<Osc2Mode>(e.i % 3);
}

void psySquelch(EngineSettings& s, Entry e)
{
    const auto t = e.t;
    static constexpr float zap[presetsPerCategory]{-7, 0, 12, 5, 18, -3, 7, 0, 12, -5};
    // These band-pass entries do not get the "Band-pass" tag from this field, because
    // characterTags looks at filterSelect alone.
    s.filterMode = e.in({4, 8}) ? LegacyFilter::Bandpass : LegacyFilter::Acid24;
    s.resonance = 0.72f + 0.15f * t;
    s.sustain = 0.0f;
    // Small steps of both signs. Entry 5 is -3, and the tag needs more than 3 in size, so it is
    // not a "Zap" while entry 3 with 5 is.
    s.pitchEnv = zap[e.i];
    s.pitchDecay = 0.03f + 0.07f * t;
    s.cutoff = 300.0f + 100.0f * (float) e.i;
    s.filterEnv = 2.5f + 1.5f * t;
    s.decay = 0.1f + 0.15f * t;
    s.release = 0.05f;
    s.drive = 0.3f;
    s.morph = 0.15f + 0.6f * t;
    s.mix = 0.2f + 0.3f * t;
    s.osc2 = choiceAt<Osc2Mode>(e.i % 4);
    s.sub = 0.1f;
    s.lfoDepth = 0.1f;
    s.delay = 0.08f;
    s.space = 0.05f;
}

void psyFmMotion(EngineSettings& s, Entry e)
{
    const auto t = e.t;
    s.osc2 = Osc2Mode::FM;
    s.lfoTarget = choiceAt<LfoTarget>(e.i % 6);
    // Two places on in the same cycle of six, so it never meets the first LFO's target.
    s.lfo2Target = choiceAt<LfoTarget>((e.i + 2) % 6);
    // Entry 2 reaches about 0.33 and entry 3 has 0.4, so the "Motion" tag starts at the fourth
    // preset.
    s.lfoDepth = 0.2f + 0.6f * t;
    s.lfoRate = (float) (1 + e.i % 4);
    s.lfo2Depth = 0.3f;
    s.lfo2Sync = LfoClock::HostSync;
    s.lfo2SyncRate = choiceAt<LfoDivision>(e.i % 5);
    s.cutoff = 700.0f + 3400.0f * t;
    s.filterSelect = e.in({1, 3, 6, 8}) ? FilterType::BP12 : FilterType::LP12;
    s.resonance = 0.3f;
    s.filterEnv = 1.0f;
    s.mix = 0.4f + 0.4f * t;
    s.morph = 0.4f;
    s.decay = 0.2f;
    s.sustain = 0.3f;
    s.release = 0.1f;
    s.sub = 0.1f;
    s.delay = 0.15f;
    s.space = 0.1f;
}

void psyGoaLines(EngineSettings& s, Entry e)
{
    const auto t = e.t;
    s.sequenceMode = e.i % 2 == 0 ? SequenceMode::Acid : SequenceMode::Melody;
    s.filterMode = LegacyFilter::Acid24;
    s.resonance = 0.74f + 0.11f * t;
    s.glide = 0.035f + 0.036f * t;
    s.accent = 0.25f + 0.6f * t;
    s.arpPattern = choiceAt<SequencePattern>(e.i % 8);
    s.arpRate = e.i == 8 ? ArpRate::SixteenthTriplet : ArpRate::Sixteenth;
    // Only these three entries are given a filterSelect. The others rely on the Acid24 mode set
    // above.
    if (e.in({3, 6, 9}))
        s.filterSelect = e.i == 9 ? FilterType::BP24 : FilterType::BP12;
    if (e.in({4, 9}))
    {
        s.waveBank = WaveBank::Spectral;
        s.wavePosition = 0.3f + 0.4f * t;
    }
    // Must follow the choice above, and counts on an untouched filterSelect being Legacy. Such
    // entries climb from 400 to 1200 at entry 8, while 3, 6 and 9 all sit at 1500.
    s.cutoff = s.filterSelect != FilterType::Legacy ? 1500.0f : 400.0f + 100.0f * (float) e.i;
    s.filterEnv = 2.0f;
    s.drive = 0.3f;
    s.decay = 0.15f;
    s.sustain = 0.2f;
    s.release = 0.06f;
    s.morph = 0.1f + 0.7f * t;
    s.mix = 0.25f;
    s.sub = 0.15f;
    s.lfoDepth = 0.1f;
    s.delay = 0.2f;
    s.space = 0.12f;
}

// A list with too few names would still compile and leave null pointers at its end, since the
// assertion after the table counts rows and not names.
struct Category
{
    const char* name;
    void (*build)(EngineSettings&, Entry);
    const char* names[presetsPerCategory];
};

// Row order is the category number: categoryName finds a row by multiplying, so inserting one in
// the middle renumbers all that follow.
const Category categories[]{
    {"Psy Bass",
     psyBass,
     {"Root Pressure", "Triplet Engine", "Granite Roller", "Sub Ritual", "Elastic Pulse", "Forest Floor",
      "Night Runner", "Kick Companion", "Liquid Rubber", "Deep Circuit"}},
    {"Goa Lead",
     goaLead,
     {"Astral Thread", "Sun Temple", "Lotus Spiral", "Mandala Flight", "Desert Ray", "Golden Serpent",
      "Eastern Horizon", "Karma Current", "Solar Memory", "Third Eye"}},
    {"Acid",
     acid,
     {"Acid Spring", "Chrome Coil", "Phosphor Bite", "Resonant Fossil", "Lime Tunnel", "Liquid Stone", "Copper Tongue",
      "Spore Line", "Neon Alchemy", "Melted Quartz"}},
    {"Arp",
     arp,
     {"Crystal Steps", "Fractal Ladder", "Orbit Runner", "Prism Cascade", "Cave Constellation", "Lotus Clock",
      "Photon Trail", "Spiral Code", "Moonlit Relay", "Infinite Stair"}},
    {"Sequence",
     sequence,
     {"Jungle Clock", "Binary Totem", "Tribal Current", "Ritual Machine", "Quantum March", "Bamboo Voltage",
      "Ghost Grid", "Permutation", "Forest Relay", "Circuit Prayer"}},
    {"Pluck",
     pluck,
     {"Amber Drop", "Glass Seed", "Bamboo Spark", "Tiny Galaxy", "Moon Pebble", "Silica Bell", "Water Temple",
      "Opal Rain", "Dew Signal", "Quartz String"}},
    {"Pad",
     pad,
     {"Cavern Breath", "Nebula Veil", "Blue Mycelium", "Distant Ceremony", "Mineral Cloud", "Dawn Portal",
      "Ancient Air", "Luminous Moss", "Slow Eclipse", "Ocean Within"}},
    {"FX",
     fx,
     {"Portal Rise", "Alien Echo", "Meteor Dust", "Stalactite Call", "Cave Transmission", "Spore Burst", "Gravity Well",
      "Shimmer Field", "Tunnel Whisper", "Warp Beacon"}},
    {"FM / Metallic",
     fmMetallic,
     {"Iron Lotus", "Cyber Cricket", "Bronze Gong", "Electric Insect", "Prism Teeth", "Magnetic Temple",
      "Silver Mantis", "Copper Star", "Plasma Chime", "Glass Reactor"}},
    {"Dark Psy",
     darkPsy,
     {"Shadow Root", "Black Mycelium", "Underworld Pulse", "Night Fungus", "Obsidian Tongue", "Deep Shaman",
      "Hidden Network", "Void Spiral", "Twilight Fang", "Basalt Ritual"}},
    {"Zaps",
     zaps,
     {"Photon Zap", "Laser Scorpion", "Bubble Strike", "Elastic Alien", "Quantum Pew", "Ion Whip", "Descending Comet",
      "Bionic Droplet", "Vacuum Ping", "Reverse Sting"}},
    {"LFO Rhythms",
     lfoRhythms,
     {"Talking Vine", "Helical Gate", "Panorama Pulse", "Morphing Moth", "Binary Wobble", "Octave Tremor",
      "Rolling Prism", "Liquid PWM", "Stutter Moss", "Phase Ritual"}},
    {"303 Acid",
     acid303,
     {"Acid Anaconda", "Silver Slide", "Copper Accent", "Resonant Steps", "Midnight 303", "Rubber Temple",
      "Forest Acid", "Spiral Voltage", "Eastern Acid", "Squelch Ceremony"}},
    {"Melodic Arps",
     melodicArps,
     {"Lotus Melody", "Goa Navigator", "Minor Constellation", "Eastern Lantern", "Dancing Geometry", "Astral Sequencer",
      "Fractal Story", "Sunrise Circuit", "Triplet Oracle", "Kaleidoscope"}},
    {"Atmospheres",
     atmospheres,
     {"Cave Ecosystem", "Interstellar Fog", "Alien Monastery", "Submerged Garden", "Glacial Breath", "Bioluminescence",
      "Distant Beacon", "Suspended Matter", "Mycelium Sky", "Dream Excavation"}},
    {"Stabs",
     stabs,
     {"Ritual Chord", "Chrome Stab", "Prism Brass", "Forest Knock", "Acid Chord", "Electric Clav", "Crystal Punch",
      "Temple Hit", "Plasma Stack", "Tribal Spark"}},
    {"Psy FX",
     psyFx,
     {"UFO Flyby", "Spore Telemetry", "Gravity Dive", "Insect Swarm", "Neural Transmission", "Stellar Sweep",
      "Liquid Creature", "Wormhole Return", "Machine Whisper", "Broken Satellite"}},
    {"Formant",
     formant,
     {"Vowel Totem", "Talking Quartz", "Alien Throat", "Ceramic Resonator", "Forest Mouth", "Spectral Bamboo",
      "Glass Vocal", "Mantis Speech", "Liquid Reed", "Bronze Breath"}},
    {"Evolving Pads",
     evolvingPads,
     {"Slow Metamorphosis", "Orbiting Temple", "Aurora Canopy", "Ancient Hologram", "Ocean Nebula", "Lunar Mycelium",
      "Shifting Horizon", "Sacred Vapour", "Infinite Cavern", "Solar Bloom"}},
    {"Psy Lead II",
     psyLead2,
     {"Goa Supernova", "Acid Falcon", "FM Firefly", "Synaptic Lead", "Laser Lotus", "Galactic Serpent",
      "Electric Mandala", "Forest Resonance", "Plasma Voice", "Orbit Rider"}},
    {"Psy Rolling Bass",
     psyRollingBass,
     {"Dry Sixteenth", "Round Offbeat", "Rubber Gallop", "Tight Saw Roller", "Pulse Runner", "Low Forest Roll",
      "Clickless Anchor", "Biting Midbass", "Compact Subline", "Night Gallop"}},
    {"Psy Squelch",
     psySquelch,
     {"Wet Acid Tongue", "Resin Squelch", "Organic Chirp", "Nasal Serpent", "Liquid Jaw", "Forest Bubble",
      "Resonant Bark", "Metallic Croak", "Twisted Reed", "Acid Reply"}},
    {"Psy FM Motion",
     psyFmMotion,
     {"FM Tick Talk", "Clockwork Mantis", "Stereo Tendril", "Syncopated Machine", "Binary Insect", "Morphing Circuit",
      "Tribal Tremolo", "Rubber Robot", "Alien Morse", "Helix Conversation"}},
    {"Psy Goa Lines",
     psyGoaLines,
     {"Goa Minor Drive", "Acid Caravan", "Forest Stepper", "Eastern Pulse", "Lotus Sixteenths", "Rubber Spiral",
      "Night Circuitry", "Sun Temple Run", "Triplet Shaman", "Goa Dawn Reply"}},
};
static_assert(std::size(categories) == factoryCategoryCount);

// The last step for every preset: a little more level, kept in a safe window.
void finishGain(EngineSettings& s) { s.gain = std::clamp(s.gain * 1.12f, 0.72f, 0.98f); }

std::vector<FactoryPreset> build()
{
    std::vector<FactoryPreset> out;
    out.reserve(factoryPresetCount);
    for (const auto& category : categories)
        for (int i = 0; i < presetsPerCategory; ++i)
        {
            // Made anew for each entry, so nothing one preset sets can leak into the next.
            EngineSettings s;
            // The divisor is one less than the ten entries of a category and has to change with
            // presetsPerCategory, or t no longer ends at 1.
            category.build(s, {i, (float) i / 9.0f});
            // Runs after the builder, which may or may not have set a gain. A 0.65 becomes 0.728,
            // a 0.6 is raised to 0.72, and a 0.9 is held at 0.98.
            finishGain(s);
            out.push_back({category.names[i], category.name, s});
        }
    return out;
}
} // namespace

const std::vector<FactoryPreset>& FactoryLibrary::presets()
{
    // Built on the first call and once only, even if threads arrive together. The list is never
    // changed afterwards, so references into it stay good until the program shuts down.
    static const std::vector<FactoryPreset> library = build();
    return library;
}

juce::String FactoryLibrary::categoryName(int category)
{
    const auto& all = presets();
    const auto index = (size_t) category * presetsPerCategory;
    // A negative number has already wrapped to a meaningless index by now, so the sign is tested
    // first and the list is not touched. With ten to a category, 2 leads to preset 20 and gives
    // "Acid".
    if (category < 0 || index >= all.size())
        return {};
    return all[index].category;
}

juce::String characterTags(const EngineSettings& v)
{
    juce::StringArray parts;
    // The wave bank outranks osc2: a preset with both a non-Classic bank and FM is tagged
    // "Spectral" alone.
    parts.add(v.waveBank != WaveBank::Classic ? "Spectral" : (v.osc2 == Osc2Mode::FM ? "FM" : "Classic"));
    // One tag from this chain, first match wins, so a sequence hides an arp and either hides the
    // envelope. A slow attack is likewise named before a low sustain.
    if (v.sequenceMode != SequenceMode::Off)
        parts.add("Sequence");
    else if (v.arp != ArpMode::Off)
        parts.add("Arp");
    else if (v.attack > 0.3f)
        parts.add("Slow");
    else if (v.sustain < 0.05f)
        parts.add("Percussive");
    else
        parts.add("Sustain");
    if (std::abs(v.pitchEnv) > 3.0f)
        parts.add("Zap");
    if (v.lfoDepth > 0.35f || v.lfo2Depth > 0.35f)
        parts.add("Motion");
    if (v.filterSelect == FilterType::HP12 || v.filterSelect == FilterType::HP24)
        parts.add("High-pass");
    else if (v.filterSelect == FilterType::BP12 || v.filterSelect == FilterType::BP24)
        parts.add("Band-pass");
    if (v.stereoWidth == 0.0f)
        parts.add("Mono");
    return parts.joinIntoString(" / ");
}

bool matchesSearch(const FactoryPreset& preset, const juce::String& query)
{
    // The tags are worked out afresh from the settings, so a search for "mono" or "zap" finds
    // presets whose name and category say neither.
    return matchesSearch(preset.name, preset.category, characterTags(preset.values), query);
}

// Every word of the query must occur somewhere, in any order and as part of a longer word: "bass
// roll" finds a preset in "Psy Rolling Bass". An empty query matches everything.
bool matchesSearch(const juce::String& name, const juce::String& category, const juce::String& character,
                   const juce::String& query)
{
    const auto text = query.trim().toLowerCase();
    if (text.isEmpty())
        return true;
    // The spaces between the three keep a search word, which has no space in it, from matching
    // across the end of one and the start of the next.
    const auto haystack = (name + " " + category + " " + character).toLowerCase();
    // Split by hand: two spaces in a row give an empty piece, which matches anything.
    for (int start = 0;;)
    {
        // A negative result means no space is left, so the last word runs to the end of the text
        // and the loop finishes after testing it.
        const auto space = text.indexOfChar(start, ' ');
        const auto token = text.substring(start, space < 0 ? text.length() : space);
        if (!haystack.contains(token))
            return false;
        if (space < 0)
            return true;
        start = space + 1;
    }
}

} // namespace quorvel
