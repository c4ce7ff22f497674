/*
 * Holds the table of golden cases and the helpers that turn an entry into something a renderer can
 * play. A render takes a case from cases(), finds its program with programIndex, turns settings
 * and changes into catalogue indices and floats with valueOf, and steps through the lists from
 * noteEvents and changesInOrder. Both lists come back sorted by sample, so one forward pass over
 * the blocks can use them up. writeRaw and readRaw carry the resulting audio to and from disk, and
 * fileName ties each file to its case.
 */
#include "GoldenCases.h"

#include "engine/ParameterTable.h"
#include "library/FactoryLibrary.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <initializer_list>
#include <stdexcept>
#include <string>

namespace quorvel::golden
{
// Between them the cases pass through every oscillator, filter, drive and
// effect path, both LFOs free and synced, the arp, the sequencer and the
// melody, at each of three rates and three block sizes. Notes are in samples
// at the case's own rate.
namespace
{
// A rolling bass: one note a sixteenth at the transport's tempo, 70 % gate,
// three keys in turn, as the benchmarks play it.
std::vector<Note> sixteenthLine(double sampleRate, double seconds)
{
    std::vector<Note> notes;
    // At 48 kHz and 145 BPM a step is 48000 * 60 / 145 / 4 = 4965.5 samples. The fraction is kept
    // and each position is worked out from the step number, so rounding down does not add up along
    // the line.
    const auto samplesPerStep = sampleRate * 60.0 / transportTempo / 4.0;
    // A note is included if it starts before the end, even when its release falls later. One
    // second at 48 kHz gives steps 0 to 9: step 1 holds key 42 from 4965 to 8441, and step 9
    // starts at 44689 with its release at 48165, past the last sample.
    for (int64_t step = 0; (double) step * samplesPerStep < seconds * sampleRate; ++step)
        notes.push_back({(int64_t) ((double) step * samplesPerStep), (int64_t) (((double) step + 0.7) * samplesPerStep),
                         40 + (int) (step % 3) * 2});
    return notes;
}

// A host's automation: for each id a new value at the start of every block,
// along a slow sine between low and high.
struct Sweep
{
    const char* id;
    float low, high;
    // Cycles per second of audio, not per block, so a sweep follows the same curve at any block
    // size.
    double hz;
};

// Returns one change per sweep for each block start, already in sample order. One second at 48 kHz
// with eight sweeps makes 24000 changes at block size 16 and 6000 at 64.
std::vector<Change> everyBlock(double sampleRate, int blockSize, double seconds, std::initializer_list<Sweep> sweeps)
{
    // The changes hold their values as text, which must outlive the table.
    static std::deque<std::string> texts;
    std::vector<Change> changes;
    for (int64_t at = 0; (double) at < seconds * sampleRate; at += blockSize)
        for (const auto& sweep : sweeps)
        {
            const auto phase = sweep.hz * (double) at / sampleRate;
            // Starts at low when the phase is 0 and reaches high at phase 0.5. Cutoff at 0.7 Hz
            // climbs from 300 to 3000 in about 0.71 s, while gain at 0.25 Hz only gets halfway, to
            // 0.65, in a one-second case.
            const auto value = sweep.low + (sweep.high - sweep.low) * 0.5 *
                                               (1.0 - std::cos(2.0 * juce::MathConstants<double>::pi * phase));
            // push_back on a deque leaves the existing strings where they are, so the c_str()
            // pointers already handed out stay valid; a vector would move them as it grew. Nothing
            // empties the store, so each call adds to it.
            texts.push_back(juce::String(value, 4).toStdString());
            changes.push_back({at, {sweep.id, texts.back().c_str()}});
        }
    return changes;
}

// Eight parameters a host might automate at once, each on a sweep of its own.
const std::initializer_list<Sweep> eightSweeps{{"cutoff", 300.0f, 3000.0f, 0.7}, {"resonance", 0.2f, 0.8f, 0.45},
                                               {"filterEnv", 0.5f, 3.0f, 0.3},   {"drive", 0.1f, 0.6f, 0.55},
                                               {"morph", 0.0f, 1.0f, 0.35},      {"detune", 0.05f, 0.4f, 0.6},
                                               {"gain", 0.5f, 0.8f, 0.25},       {"delay", 0.0f, 0.3f, 0.4}};

Case automatedLine(const char* name, int blockSize)
{
    // The length of 1.0 given to the notes and the sweeps has to agree with Case::seconds, which
    // is left at its default here. A longer case would need all three changed together.
    return {name,
            48000.0,
            blockSize,
            "Root Pressure",
            {{"sequenceMode", "Off"}, {"arp", "Off"}},
            sixteenthLine(48000.0, 1.0),
            everyBlock(48000.0, blockSize, 1.0, eightSweeps)};
}

// Uses the same program, rate and notes as automatedLine but has no changes, so the settings hold
// still for the whole render.
Case lfoOnTheFilter(const char* name, int blockSize)
{
    return {name,
            48000.0,
            blockSize,
            "Root Pressure",
            {{"sequenceMode", "Off"},
             {"arp", "Off"},
             {"lfoSync", "Free Hz"},
             {"lfoRate", "2.5"},
             {"lfoShape", "Sine"},
             {"lfoTarget", "Filter"},
             {"lfoDepth", "0.6"},
             {"lfo1Filter", "0.5"}},
            sixteenthLine(48000.0, 1.0)};
}
} // namespace

// The table is built on the first call and lives until the program exits, so references to its
// entries can be kept. Building it runs everyBlock, whose static strings are therefore complete
// before the table is and are destroyed after it.
const std::vector<Case>& cases()
{
    // Fields are filled by position, so an empty {} holds the place of one that is skipped:
    // legacy_acid24_sequencer_glide passes two to reach seconds, and its 1.5 s give 66150 samples,
    // enough to include the release at 60000. Times do not scale with the rate, so a new rate
    // means new note and change positions. Changes need not sit on a block start: the one at 11025
    // in classic_morph_dual waits for the 512-sample block at 11264.
    static const std::vector<Case> table{
        {"classic_morph_dual",
         44100.0,
         512,
         "Root Pressure",
         {{"waveBank", "Classic"}, {"osc2", "Dual"},        {"unison", "Single"},
          {"morph", "0"},          {"mix", "0.5"},          {"detune", "0.3"},
          {"sub", "0.5"},          {"noise", "0"},          {"filterSelect", "LP 24"},
          {"cutoff", "2500"},      {"resonance", "0.4"},    {"driveMode", "Soft"},
          {"drive", "0.4"},        {"sequenceMode", "Off"}, {"arp", "Off"},
          {"lfoDepth", "0"},       {"lfo2Depth", "0"},      {"delay", "0"},
          {"space", "0"},          {"macroTone", "0.3"}},
         {{0, 20000, 45}, {11025, 40000, 52, 80}},
         {{11025, {"morph", "0.5"}}, {22050, {"morph", "1"}}, {33075, {"morph", "0.25"}}}},

        {"octave_triple_noise_hp12_hard",
         48000.0,
         37,
         "Astral Thread",
         {{"waveBank", "Classic"},
          {"osc2", "Octave"},
          {"unison", "Triple"},
          {"detune", "0.5"},
          {"morph", "0.3"},
          {"sub", "0.3"},
          {"noise", "0.3"},
          {"filterSelect", "HP 12"},
          {"cutoff", "400"},
          {"resonance", "0.5"},
          {"driveMode", "Hard"},
          {"drive", "0.6"},
          {"sequenceMode", "Off"},
          {"arp", "Off"},
          {"stereoWidth", "1.4"},
          {"chorus", "0"},
          {"delay", "0"},
          {"space", "0"},
          {"phaserMix", "0"}},
         {{100, 30000, 57}, {100, 30000, 64}, {24000, 46000, 69, 127}}},

        {"fifth_accent_bp12",
         96000.0,
         1,
         "Desert Ray",
         {{"waveBank", "Classic"},
          {"osc2", "Fifth"},
          {"unison", "Single"},
          {"morph", "0.6"},
          {"mix", "0.6"},
          {"sub", "0"},
          {"noise", "0"},
          {"filterSelect", "BP 12"},
          {"cutoff", "1200"},
          {"resonance", "0.7"},
          {"filterEnvMode", "ADSR"},
          {"filterAttack", "0.05"},
          {"filterDecay", "0.3"},
          {"filterSustain", "0.3"},
          {"filterEnv", "3"},
          {"accent", "0.8"},
          {"sequenceMode", "Off"},
          {"arp", "Off"},
          {"macroBite", "0.5"}},
         {{0, 60000, 60}, {40000, 90000, 67, 60}}},

        {"fm_zap_hp24_fold",
         44100.0,
         1,
         "Iron Lotus",
         {{"waveBank", "Classic"},
          {"osc2", "FM"},
          {"unison", "Single"},
          {"mix", "0.7"},
          {"pitchEnv", "24"},
          {"pitchDecay", "0.15"},
          {"filterSelect", "HP 24"},
          {"cutoff", "150"},
          {"resonance", "0.3"},
          {"driveMode", "Fold"},
          {"drive", "0.7"},
          {"sequenceMode", "Off"},
          {"arp", "Off"},
          {"lfoSync", "Free Hz"},
          {"lfoRate", "1.5"},
          {"lfoShape", "Sine"},
          {"lfoTarget", "Amplitude"},
          {"lfoDepth", "0.3"},
          {"lfo2Sync", "Free Hz"},
          {"lfo2Rate", "4"},
          {"lfo2Shape", "Triangle"},
          {"lfo2Target", "FM"},
          {"lfo2Depth", "0.5"}},
         {{0, 15000, 48}, {22050, 38000, 36, 127}}},

        {"spectral_family_bank_blend_bp24",
         48000.0,
         512,
         "Vowel Totem",
         {{"waveBank", "Spectral"},
          {"waveSet", "Original"},
          {"wavePosition", "0.4"},
          {"osc2", "Dual"},
          {"unison", "Single"},
          {"filterSelect", "BP 24"},
          {"cutoff", "1500"},
          {"resonance", "0.3"},
          {"sequenceMode", "Off"},
          {"arp", "Off"},
          {"attack", "0.01"},
          {"sustain", "0.9"},
          {"release", "0.2"}},
         {{0, 44000, 50}, {0, 44000, 57}},
         {{4800, {"waveSet", "Digital"}},
          {9600, {"waveSet", "Vocal"}},
          {19200, {"waveSet", "Hollow"}},
          {24000, {"wavePosition", "0.9"}},
          {28800, {"waveBank", "Classic"}},
          {38400, {"waveBank", "Spectral"}}}},

        {"legacy_lp12_comb",
         96000.0,
         37,
         "Cavern Breath",
         {{"filterSelect", "Legacy"},
          {"filterMode", "LP 12"},
          {"cutoff", "900"},
          {"resonance", "0.6"},
          {"comb", "0.5"},
          {"filterEnvMode", "Legacy decay"},
          {"filterEnv", "2"},
          {"osc2", "Dual"},
          {"sequenceMode", "Off"},
          {"arp", "Off"},
          {"attack", "0.02"},
          {"release", "0.3"}},
         {{0, 70000, 55}, {30000, 80000, 62}}},

        {"legacy_acid24_sequencer_glide",
         44100.0,
         37,
         "Acid Spring",
         {{"filterSelect", "Legacy"},
          {"filterMode", "Acid 24"},
          {"cutoff", "700"},
          {"resonance", "0.8"},
          {"sequenceMode", "Acid"},
          {"arpPattern", "Goa Minor"},
          {"arp", "Off"},
          {"glide", "0.08"},
          {"accent", "0.7"},
          {"osc2", "Dual"},
          {"delay", "0.3"},
          {"delaySync", "Host sync"},
          {"delayDivision", "1/8 dotted"},
          {"delayFeedback", "0.5"}},
         {{0, 60000, 45}},
         {},
         {},
         1.5},

        {"legacy_bandpass_arp",
         48000.0,
         1,
         "Crystal Steps",
         {{"filterSelect", "Legacy"},
          {"filterMode", "Bandpass"},
          {"cutoff", "1800"},
          {"resonance", "0.5"},
          {"sequenceMode", "Off"},
          {"arp", "Up / Down"},
          {"arpRate", "1/16"},
          {"arpOctaves", "2"},
          {"arpGate", "0.5"},
          {"arpLatch", "Off"}},
         {{0, 50000, 60}, {0, 50000, 63}, {0, 50000, 67}}},

        {"lfos_free_routes_lp12",
         96000.0,
         512,
         "Talking Vine",
         {{"filterSelect", "LP 12"}, {"cutoff", "1400"},      {"resonance", "0.5"},   {"osc2", "FM"},
          {"sequenceMode", "Off"},   {"arp", "Off"},          {"lfoSync", "Free Hz"}, {"lfoRate", "3"},
          {"lfoShape", "Triangle"},  {"lfoTarget", "Morph"},  {"lfoDepth", "0.4"},    {"lfo1Filter", "0.6"},
          {"lfo1Pitch", "0.1"},      {"lfo1Morph", "-0.5"},   {"lfo1Amp", "0.3"},     {"lfo1Pan", "0.4"},
          {"lfo1FM", "0.5"},         {"lfo2Sync", "Free Hz"}, {"lfo2Rate", "7"},      {"lfo2Shape", "S & H"},
          {"lfo2Target", "Pan"},     {"lfo2Depth", "0.5"},    {"lfo2Filter", "-0.4"}, {"lfo2Pitch", "0.2"},
          {"lfo2Morph", "0.3"},      {"lfo2Amp", "-0.2"},     {"lfo2Pan", "0.6"},     {"lfo2FM", "0.4"},
          {"macroMotion", "0.4"}},
         {{0, 80000, 52}, {0, 80000, 59}}},

        {"lfos_synced_routes",
         44100.0,
         512,
         "Helical Gate",
         {{"filterSelect", "LP 24"},
          {"cutoff", "1000"},
          {"sequenceMode", "Off"},
          {"arp", "Off"},
          {"lfoSync", "Host sync"},
          {"lfoRate", "3"},
          {"lfoShape", "S & H"},
          {"lfoTarget", "Filter"},
          {"lfoDepth", "0.7"},
          {"lfo1Amp", "0.5"},
          {"lfo1Pitch", "-0.1"},
          {"lfo2Sync", "Host sync"},
          {"lfo2SyncRate", "1/4 beat"},
          {"lfo2Shape", "Sine"},
          {"lfo2Target", "Amplitude"},
          {"lfo2Depth", "0.6"},
          {"lfo2Filter", "0.5"},
          {"lfo2Pan", "-0.7"},
          {"lfo2Morph", "0.4"}},
         {{0, 40000, 48}, {0, 40000, 55}}},

        {"effects_rack",
         48000.0,
         37,
         "Nebula Veil",
         {{"filterSelect", "LP 12"}, {"cutoff", "3000"},       {"sequenceMode", "Off"}, {"arp", "Off"},
          {"delay", "0.4"},          {"delaySync", "Free ms"}, {"delayMs", "120"},      {"delayFeedback", "0.6"},
          {"delayDamp", "0.5"},      {"chorus", "0.5"},        {"chorusRate", "1.2"},   {"chorusDepth", "1.5"},
          {"space", "0.4"},          {"roomMode", "Diffuse"},  {"roomDecay", "0.7"},    {"roomDamp", "0.3"},
          {"roomSize", "0.6"},       {"phaserMix", "0.5"},     {"phaserRate", "2"},     {"phaserDepth", "0.8"},
          {"fxLowCut", "120"},       {"fxHighCut", "9000"},    {"stereoWidth", "1.2"},  {"macroSpace", "0.4"},
          {"attack", "0.005"},       {"decay", "0.1"},         {"sustain", "0.2"},      {"release", "0.05"}},
         {{0, 4800, 60}, {9600, 14400, 67}, {19200, 24000, 72}},
         {{30000, {"roomMode", "Cave"}}, {30000, {"delaySync", "Host sync"}}, {30000, {"delayDivision", "1/16"}}}},

        {"melody_on_glide",
         96000.0,
         1,
         "Goa Minor Drive",
         {{"filterSelect", "LP 24"},
          {"cutoff", "1600"},
          {"resonance", "0.6"},
          {"sequenceMode", "Off"},
          {"arp", "Off"},
          {"glide", "0.05"},
          {"accent", "0.6"}},
         {},
         {},
         12345u},

        // The line in real use: a host automating eight parameters every
        // block, and LFO 1 heard on the filter, at small host blocks.
        automatedLine("line_eight_automated_block16", 16),
        automatedLine("line_eight_automated_block64", 64),
        lfoOnTheFilter("line_lfo1_filter_block16", 16),
        lfoOnTheFilter("line_lfo1_filter_block64", 64),
    };
    return table;
}

int programIndex(const char* name)
{
    // The index is a position in the factory list, found by exact name, and the first match wins.
    // It is looked up on each call, so reordering the presets does no harm to the cases, but
    // renaming one makes its cases throw.
    const auto& presets = FactoryLibrary::presets();
    for (size_t i = 0; i < presets.size(); ++i)
        if (presets[i].name == name)
            return (int) i;
    throw std::runtime_error(std::string("unknown program ") + name);
}

ParameterValue valueOf(const Setting& s)
{
    // A negative index means the id is not in the catalogue. It must be caught before the cast to
    // size_t below, which would turn it into a huge subscript.
    const auto index = parameterIndex(s.id);
    if (index < 0)
        throw std::runtime_error(std::string("unknown parameter ") + s.id);
    const auto& row = parameterCatalogue[(size_t) index];
    // A plain number is neither clamped nor checked against the row's range here, and text that
    // does not begin with a number reads as 0 without a throw.
    if (!row.isChoice())
        return {index, juce::String(s.value).getFloatValue()};
    // Choice names are split at the bar alone, since names such as "LP 24" contain spaces. The
    // match is exact, including case, and the position becomes the value: in a list "A|B|C", "B"
    // gives 1.
    const auto choice = juce::StringArray::fromTokens(row.choices, "|", "").indexOf(s.value);
    if (choice < 0)
        throw std::runtime_error(std::string(s.id) + " has no choice " + s.value);
    return {index, (float) choice};
}

std::vector<NoteEvent> noteEvents(const Case& c)
{
    std::vector<NoteEvent> events;
    for (const auto& n : c.notes)
    {
        // The cast picks the noteOn overload that takes a velocity from 0 to 127; the other one
        // takes a float from 0 to 1. All notes go out on MIDI channel 1.
        events.push_back({n.on, juce::MidiMessage::noteOn(1, n.key, (juce::uint8) n.velocity)});
        events.push_back({n.off, juce::MidiMessage::noteOff(1, n.key)});
    }
    // Offs before ons at the same sample, as a host sends them.
    std::stable_sort(events.begin(), events.end(),
                     [](const NoteEvent& a, const NoteEvent& b)
                     {
                         if (a.sample != b.sample)
                             return a.sample < b.sample;
                         // True only for an off against an on, so two ons or two offs at one
                         // sample count as equal and the stable sort keeps them in the order of
                         // the case's notes. Without this rule, a key released and struck again at
                         // the same sample could have its new note ended by the old release.
                         return a.message.isNoteOff() && !b.message.isNoteOff();
                     });
    return events;
}

std::vector<Change> changesInOrder(const Case& c)
{
    // Works on a copy, as the case is shared and const. The sort is stable so that changes at one
    // sample keep their written order, as with the three at 30000 in effects_rack; if two of them
    // set the same id, the later one wins.
    auto changes = c.changes;
    std::stable_sort(changes.begin(), changes.end(),
                     [](const Change& a, const Change& b) { return a.sample < b.sample; });
    return changes;
}

// gtest finds this through the namespace of Case, so the two have to stay in the same one.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The name doubles as the file name, so it must be unique in the table, and renaming a case means
// renaming its committed file.
std::string fileName(const Case& c) { return std::string(c.name) + ".f32"; }

bool writeRaw(const juce::AudioBuffer<float>& audio, const juce::File& file)
{
    juce::MemoryOutputStream bytes;
    // Channels alternate within each frame, left first, and readRaw must use the same order. The
    // buffer needs at least two channels; any beyond that are not written.
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            bytes.writeFloat(audio.getSample(ch, i)); // little-endian
    return file.replaceWithData(bytes.getData(), bytes.getDataSize());
}

std::optional<juce::AudioBuffer<float>> readRaw(const juce::File& file)
{
    juce::MemoryBlock data;
    // A frame is two 4-byte floats, so a size that is not a multiple of 8 means a cut or foreign
    // file. An empty file passes and gives a buffer of no frames, which the comparison then
    // reports as a wrong length.
    if (!file.loadFileAsData(data) || data.getSize() % 8 != 0)
        return std::nullopt;
    const auto frames = (int) (data.getSize() / 8);
    juce::AudioBuffer<float> audio(2, frames);
    // With false the stream reads straight from data without copying it, so data has to outlive
    // the stream.
    juce::MemoryInputStream in(data, false);
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch)
            audio.setSample(ch, i, in.readFloat());
    return audio;
}

} // namespace quorvel::golden
