/*
 * Keeps the shared pattern under the lock and raises a version number with each accepted one,
 * which tells the audio thread to copy it.
 */
#include "MelodyHandOff.h"

namespace quorvel
{
MelodyHandOff::MelodyHandOff()
{
    shared.generate(false);
    playingCopy = shared;
}

MelodyPattern MelodyHandOff::pattern() const
{
    const juce::SpinLock::ScopedLockType hold(lock);
    return shared;
}

bool MelodyHandOff::publish(const MelodyPattern& pattern)
{
    if (!pattern.isValid())
        return false;
    const juce::SpinLock::ScopedLockType hold(lock);
    shared = pattern;
    ++version;
    return true;
}
} // namespace quorvel
