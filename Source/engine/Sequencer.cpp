#include "SynthEngine.h"

#include "FactorySequence.h"
#include "PatternRules.h"

#include <algorithm>
#include <cmath>

namespace quorvel
{
void SynthEngine::releasePatternNote() noexcept
{
    if (arpNote >= 0)
        flushVoices();
    if (arpNote >= 0)
        for (auto& v : voices)
            if (v.note == arpNote && v.channel == arpChannel)
            {
                v.gate = false;
                releaseVoice(v);
            }
    arpNote = -1;
    slidePending = false;
}

void SynthEngine::stepPatterns() noexcept
{
    const auto mode = playMode();
    const bool active = mode != PlayMode::Off;

    if (latchWasActive && !latchHolds())
    {
        // Leaving the latch drops the keys that are no longer physically down.
        for (int c = 0; c < numChannels; ++c)
            if (!sustainDown[c])
                for (int n = 0; n < numNotes; ++n)
                    if (keyReleased[c][n])
                        setHeld(c, n, 0.0f);
        if (!anyKeyHeld())
            releasePatternNote();
    }
    latchWasActive = latchHolds();

    if ((int) mode != lastPlayMode)
    {
        for (auto& v : voices)
            releaseVoice(v);
        releasePatternNote();
        lastStep = noStep;
        lastPlayMode = (int) mode;
    }

    if (!active)
        return;

    // The step index comes from the absolute beat position, so patterns stay on the host's bar grid.
    const auto at = gridPositionAt(beatPosition, arpStepBeats(settings.arpRate));
    if (!at.valid)
        return; // stay quiet rather than convert
    const auto step = at.step;

    if (step != lastStep)
    {
        if (mode == PlayMode::ArpUp || mode == PlayMode::ArpUpDown)
        {
            releasePatternNote();
            arpStep(step);
        }
        else if (mode == PlayMode::SeqAcid || mode == PlayMode::SeqMelody)
        {
            sequencerStep(step); // it knows whether the last note slides on
        }
        lastStep = step;
    }

    // Measured from the grid, so a note triggered late in a step is cut short.
    if (!slidePending && at.fraction >= (double) settings.arpGate)
        releasePatternNote();
}

void SynthEngine::arpStep(int64_t step) noexcept
{
    const int64_t keys = heldCount;
    if (keys == 0)
        return;

    const int64_t positions = keys * std::clamp(settings.arpOctaves, 1, 3);
    const auto n = arpPosition(step, positions, playMode() == PlayMode::ArpUpDown);

    int channel = 1, note = 0;
    float velocity = 0.0f;
    if (!heldKeyAt(arpKeyIndex(n, keys), channel, note, velocity))
        return;
    arpChannel = channel;
    arpNote = arpOctaveNote(note, n, keys);
    startVoice(channel, arpNote, velocity);
}

void SynthEngine::sequencerStep(int64_t step) noexcept
{
    flushVoices();
    int channel = 1, root = 0;
    float velocity = 0.0f;
    if (!heldKeyAt(0, channel, root, velocity))
    {
        releasePatternNote();
        return;
    }

    const auto& pattern = factorySequence(settings.arpPattern);
    const auto s = (int) wrapStep(step, sequenceLength);
    if (pattern.isRest(s))
    {
        releasePatternNote(); // also ends a slide into the rest
        return;
    }

    const auto shift = playMode() == PlayMode::SeqMelody
                           ? barOctaveShift(step, sequenceLength, std::clamp(settings.arpOctaves, 1, 3))
                           : 0;
    const int note = std::clamp(root + pattern.offsets[s] + shift, 0, 127);
    const float accent = pattern.accented(s) ? 1.0f : 0.0f;
    const float level = sequenceStepLevel(accent, settings.accent) * velocity;

    Voice* slid = nullptr;
    if (slidePending && channel == arpChannel)
    {
        // The last matching voice, but one still held beats one already fading: retuning
        // a released duplicate would leave the held note sounding with nothing to end it.
        Voice* released = nullptr;
        for (auto& v : voices)
        {
            if (!v.isSounding() || v.note != arpNote || v.channel != channel)
                continue;
            if (v.ampEnvelope.isHeld())
                slid = &v;
            else
                released = &v;
        }
        if (slid == nullptr)
            slid = released;
    }

    if (slid != nullptr)
    {
        // Legato: envelopes run on, glidePitch carries the slide.
        slid->note = note;
        slid->controlCounter = 0;
        slid->accent = accent;
        slid->level = level;
    }
    else
    {
        releasePatternNote();
        startVoice(channel, note, level);
        for (auto& v : voices)
            if (v.age == voiceAgeCounter)
                v.accent = accent;
    }

    arpNote = note;
    arpChannel = channel;
    slidePending = pattern.slides(s);
}

} // namespace quorvel
