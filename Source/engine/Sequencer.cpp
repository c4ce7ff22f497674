#include "SynthEngine.h"

namespace quorvel
{
void SynthEngine::releasePatternNote() noexcept
{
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

    if (latchWasActive && (settings.arpLatch == 0 || !active))
    {
        // Leaving the latch drops the keys that are no longer physically down.
        for (int c = 0; c < numChannels; ++c)
            if (!sustainDown[c])
                for (int n = 0; n < numNotes; ++n)
                    if (keyReleased[c][n])
                        heldVelocity[c][n] = 0.0f;
        if (!anyKeyHeld())
            releasePatternNote();
    }
    latchWasActive = settings.arpLatch != 0 && active;

    if ((int) mode != lastPlayMode)
    {
        for (auto& v : voices)
            releaseVoice(v);
        releasePatternNote();
        lastStep = noStep;
        lastPlayMode = (int) mode;
    }

    // The step clock (arpeggio walk and factory sequences) is not wired in yet.
}

} // namespace quorvel
