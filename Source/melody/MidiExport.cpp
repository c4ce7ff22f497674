/*
 * Builds single-track MIDI data in memory from a melody pattern, with or without the arp, or from
 * the factory sequencer and arp, and writes it to disk. The builders check their settings, open a
 * track with tempo and name, add notes step by step and hand it to finishTrack, which orders and
 * serialises the events. The write functions run a builder first and touch the target file only if
 * it succeeded. Failures return false, with the reason in why when the caller passed one. The
 * describe functions word the same choices as text.
 */
#include "MidiExport.h"

#include "../engine/FactorySequence.h"
#include "../engine/ParameterTable.h"
#include "../engine/PatternRules.h"
#include "../io/FileWriting.h"
#include "../io/MessageText.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <locale>
#include <sstream>

namespace quorvel
{
namespace
{
constexpr int ticksPerQuarter = 960;

// Events sit on whole ticks: a sixteenth is 240, and a note of 0.1625 beat lasts 156.
double ticksOfBeats(double beats) noexcept { return std::round(beats * ticksPerQuarter); }

// The track's opening: tempo, 4/4 and its name, all at tick 0.
juce::MidiMessageSequence openTrack(double tempoBpm, const juce::String& name)
{
    juce::MidiMessageSequence track;
    // The tempo event holds microseconds per quarter note: 145 BPM gives 413793. The builders
    // check their settings before they get here, which keeps the divisor away from zero.
    track.addEvent(juce::MidiMessage::tempoMetaEvent(60000000 / (int) tempoBpm), 0.0);
    track.addEvent(juce::MidiMessage::timeSignatureMetaEvent(4, 4), 0.0);
    track.addEvent(juce::MidiMessage::textMetaEvent(3, name), 0.0);
    return track;
}

void addNote(juce::MidiMessageSequence& track, int note, int velocity, double onTick, double offTick)
{
    // The cast picks JUCE's 0 to 127 velocity overload; the float one expects 0.0 to 1.0.
    track.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) velocity), onTick);
    track.addEvent(juce::MidiMessage::noteOff(1, note, (juce::uint8) 0), offTick);
}

// Returning false lets a caller store the reason and leave in one statement; a null why just drops
// the text.
bool refuse(juce::String* why, const juce::String& reason)
{
    if (why != nullptr)
        *why = reason;
    return false;
}

bool finishTrack(juce::MidiMessageSequence track, double endTick, juce::MemoryBlock& bytes, juce::String* why)
{
    // This relies on the builders adding steps in order: the off of one step is already in the
    // track when the next step's on arrives, so a repeated pitch is not cut off by the earlier
    // note's end.
    track.sort(); // stable: a note-off stays ahead of a note-on at the same tick
    track.updateMatchedPairs();
    // Placed at the pattern's full length rather than at the last note-off, so closing rests and
    // gate gaps still count when the clip is looped.
    track.addEvent(juce::MidiMessage::endOfTrack(), endTick);

    juce::MidiFile file;
    file.setTicksPerQuarterNote(ticksPerQuarter);
    file.addTrack(track);

    juce::MemoryOutputStream out(bytes, false);
    // File type 0 is the format with a single track, which is what was added above.
    if (!file.writeTo(out, 0))
    {
        bytes.reset();
        return refuse(why, "the MIDI data could not be built");
    }
    // The stream may reserve more memory than it fills; flushing trims the block to the bytes
    // written.
    out.flush();
    return true;
}

// Both ends are included; NaN and infinities fail.
bool within(float value, float low, float high) noexcept
{
    return std::isfinite(value) && value >= low && value <= high;
}
} // namespace

bool buildMelodyMidi(const MelodyPattern& pattern, juce::MemoryBlock& bytes, juce::String* why)
{
    // Cleared before any check, so a refused pattern does not leave an earlier export in the
    // block.
    bytes.reset();
    if (!pattern.isValid())
        return refuse(why, "the melody settings are out of range: " + pattern.whyInvalid());
    auto track = openTrack(pattern.tempo, "Quorvel / generated melody");
    const auto length = pattern.length;
    // The steps as playback sounds them, the arpeggiator off: a step that
    // shares a pitch with the next ends every voice there, untied.
    const MelodyArpSettings arpOff{};
    for (int i = 0; i < length; ++i)
    {
        const auto sn = renderStep(pattern, arpOff, i);
        for (int k = 0; k < sn.count; ++k)
            addNote(track, sn.notes[k], sn.velocity, ticksOfBeats(sn.onBeat), ticksOfBeats(sn.offBeat));
    }
    return finishTrack(std::move(track), length * 0.25 * ticksPerQuarter, bytes, why);
}

bool buildMelodyArpMidi(const MelodyPattern& pattern, const MelodyArpSettings& arp, juce::MemoryBlock& bytes,
                        juce::String* why)
{
    bytes.reset();
    if (!pattern.isValid())
        return refuse(why, "the melody settings are out of range: " + pattern.whyInvalid());
    if (!isChoiceInRange(arp.mode) || !isChoiceInRange(arp.rate) || arp.octaves < 1 || arp.octaves > 3 ||
        !within(arp.gate, 0.1f, 0.95f))
        return refuse(why, "the arp settings are out of range");
    // Tested after the ranges, so a gate outside 0.1 to 0.95 refuses the export even with the arp
    // off.
    if (arp.mode == ArpMode::Off)
        return buildMelodyMidi(pattern, bytes, why);

    auto track = openTrack(pattern.tempo, "Quorvel / Melody Lab + ARP");
    for (int i = 0; i < pattern.length; ++i)
    {
        const auto sn = renderStep(pattern, arp, i);
        for (int k = 0; k < sn.count; ++k)
            addNote(track, sn.notes[k], sn.velocity, ticksOfBeats(sn.onBeat), ticksOfBeats(sn.offBeat));
    }
    // The arp changes how long a step lasts, not how many there are: 32 steps at scale 2 end at
    // tick 15360 instead of 7680.
    return finishTrack(std::move(track), arpStepScale(arp) * pattern.length * 0.25 * ticksPerQuarter, bytes, why);
}

bool buildFactorySequenceMidi(const EngineSettings& s, int rootNote, double tempoBpm, juce::MemoryBlock& bytes,
                              juce::String* why)
{
    bytes.reset();
    const auto octaves = s.arpOctaves;
    const auto& tempo = melodyField(&MelodyPattern::tempo);
    // Written as a negated range test so that a NaN tempo is refused too. The limits are the
    // pattern's own, 40 to 240.
    if (rootNote < 0 || rootNote > 127 || !(tempoBpm >= tempo.low && tempoBpm <= tempo.high))
        return refuse(why, "the root note or the tempo is out of range");
    if (s.sequenceMode == SequenceMode::Off && s.arp == ArpMode::Off)
        return refuse(why, "the factory sequencer and the arp are both off");
    if (!isChoiceInRange(s.sequenceMode) || !isChoiceInRange(s.arp) || !isChoiceInRange(s.arpPattern) || octaves < 1 ||
        octaves > 3 || !isChoiceInRange(s.arpRate) || !within(s.arpGate, 0.1f, 0.95f) || !within(s.accent, 0.0f, 1.0f))
        return refuse(why, "the sequencer or arp settings are out of range");

    const auto sequencer = s.sequenceMode != SequenceMode::Off;
    const auto& sequence = factorySequence(s.arpPattern);
    const auto stepTicks = ticksPerQuarter * arpStepBeats(s.arpRate);
    const auto cycle = (int) arpCycleSteps(octaves, s.arp == ArpMode::UpDown);
    // The sequencer wins when both are on. Acid exports one pass of the sequence, the other mode
    // one pass per octave, so 3 octaves give three passes.
    const auto steps =
        sequencer ? (s.sequenceMode == SequenceMode::Acid ? sequenceLength : sequenceLength * octaves) : cycle;

    // The note of step i, or -1 for a rest.
    const auto noteOf = [&](int i)
    {
        if (sequencer)
        {
            const auto offset = sequence.offsets[i % sequenceLength];
            if (offset == restOffset)
                return -1;
            const auto octave = s.sequenceMode == SequenceMode::Melody ? barOctaveShift(i, sequenceLength, octaves) : 0;
            // The clamp keeps high roots in MIDI range, root 120 plus offset 12 giving 127, and
            // keeps low ones from going negative, which would read as a rest.
            return std::clamp(offset + rootNote + octave, 0, 127);
        }
        return arpOctaveNote(rootNote, arpPosition(i, octaves, s.arp == ArpMode::UpDown), 1);
    };

    const auto name =
        sequencer ? juce::String("Quorvel / ") + sequence.name : juce::String("Quorvel / single-root arp");
    auto track = openTrack(tempoBpm, name);
    for (int i = 0; i < steps; ++i)
    {
        const auto note = noteOf(i);
        // A rest adds no events but still takes its time, since the start tick is computed from
        // the step index.
        if (note < 0)
            continue;
        const auto accented = sequencer && sequence.accented(i % sequenceLength);
        const auto slide = sequencer && sequence.slides(i % sequenceLength);
        // Level 1.0 corresponds to velocity 102, which arp notes get unchanged, as they have no
        // accents.
        const auto velocity =
            sequencer ? (int) std::round(sequenceStepLevel(accented ? 1.0f : 0.0f, s.accent) * 102.0f) : 102;
        const auto on = i * stepTicks;
        double off = 0.0;
        if (slide)
        {
            const auto next = i + 1 < steps ? noteOf(i + 1) : -1;
            // A slide into a different note overlaps it by one tick: with 240-tick steps, step 2
            // starts at 480 and ends at 721. Before a rest, the same note or the end, it stops at
            // 720, so a repeated pitch never overlaps itself.
            off = on + stepTicks + (next >= 0 && next != note ? 1.0 : 0.0);
        }
        else
            off = on + (double) s.arpGate * stepTicks;
        addNote(track, note, velocity, std::round(on), std::round(off));
    }
    return finishTrack(std::move(track), steps * stepTicks, bytes, why);
}

bool writeMidiBytes(const juce::MemoryBlock& bytes, const juce::File& target, juce::String* why)
{
    juce::String error;
    if (!replaceFileContents(target, bytes.getData(), bytes.getSize(), error))
        return refuse(why, error);
    return true;
}

bool writeMelodyMidi(const MelodyPattern& pattern, const juce::File& target, juce::String* why)
{
    juce::MemoryBlock bytes;
    // The write is reached only when the build returned true, so a refused pattern leaves the
    // target file as it was.
    return buildMelodyMidi(pattern, bytes, why) && writeMidiBytes(bytes, target, why);
}

bool writeMelodyArpMidi(const MelodyPattern& pattern, const MelodyArpSettings& arp, const juce::File& target,
                        juce::String* why)
{
    juce::MemoryBlock bytes;
    return buildMelodyArpMidi(pattern, arp, bytes, why) && writeMidiBytes(bytes, target, why);
}

bool writeFactorySequenceMidi(const EngineSettings& settings, int rootNote, double tempoBpm, const juce::File& target,
                              juce::String* why)
{
    juce::MemoryBlock bytes;
    return buildFactorySequenceMidi(settings, rootNote, tempoBpm, bytes, why) && writeMidiBytes(bytes, target, why);
}

namespace
{
// The host's label of a choice.
template <typename Choice> juce::String choiceName(const char* id, Choice choice)
{
    const auto& row = parameterCatalogue[(size_t) parameterIndex(id)];
    // The labels are one string split at each bar and picked by the choice's index, so their order
    // has to match the enum's.
    return juce::StringArray::fromTokens(row.choices, "|", "")[indexOf(choice)];
}

} // namespace

juce::String tempoText(double bpm) { return plainNumberText(bpm); }

juce::String describeMelodyExport(const MelodyPattern& pattern, const EngineSettings& settings)
{
    auto text = juce::String("melody");
    if (settings.arp != ArpMode::Off)
        text << " through the arp (" << choiceName("arp", settings.arp) << ")";
    return text << ", " << pattern.length << " steps, " << tempoText(pattern.tempo) << " BPM";
}

juce::String describeFactoryExport(const EngineSettings& settings, int rootNote, double tempoBpm)
{
    // Checks the sequencer first, the same precedence buildFactorySequenceMidi uses, so the text
    // names the source that is exported.
    auto text = settings.sequenceMode != SequenceMode::Off
                    ? "factory sequence (" + choiceName("sequenceMode", settings.sequenceMode) + ")"
                    : "factory arp (" + choiceName("arp", settings.arp) + ")";
    return text << ", root " << rootNote << ", " << tempoText(tempoBpm) << " BPM";
}

} // namespace quorvel
