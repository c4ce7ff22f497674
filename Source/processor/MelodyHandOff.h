#pragma once

#include "../melody/MelodyPattern.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

namespace quorvel
{
// The Melody Lab pattern on its way from the message thread to the audio
// thread. The message thread stores and reads under the lock; the audio thread
// only ever tries it once per block and, when it is busy, keeps playing its
// own copy: it never waits for the user interface.
class MelodyHandOff
{
  public:
    // Starts with the phrase the default settings and seed 1 make.
    MelodyHandOff();

    // Message thread.
    MelodyPattern pattern() const;
    // Refuses an invalid pattern and changes nothing.
    bool publish(const MelodyPattern& pattern);
    // The lock as a store holds it, for as long as the result lives: the
    // audio thread then keeps its copy (tests of that guarantee).
    [[nodiscard]] juce::SpinLock::ScopedLockType holdStore() const noexcept
    {
        return juce::SpinLock::ScopedLockType(lock);
    }

    // Audio thread: at most one try at the lock; a newer pattern is copied once.
    void pickUp() noexcept
    {
        // The lock only when a store was made since: the version is bumped
        // inside it, so one seen unchanged here has nothing new behind it.
        if (version.load(std::memory_order_acquire) == appliedVersion)
            return;
        if (const juce::SpinLock::ScopedTryLockType tryLock(lock); tryLock.isLocked())
        {
            if (const auto v = version.load(); v != appliedVersion)
            {
                playingCopy = shared;
                appliedVersion = v;
            }
        }
    }
    // Audio thread: the pattern playback plays.
    const MelodyPattern& playing() const noexcept { return playingCopy; }

  private:
    juce::SpinLock lock;
    MelodyPattern shared;            // under the lock
    MelodyPattern playingCopy;       // audio thread only
    std::atomic<int32_t> version{0}; // bumped inside the lock by every store
    int32_t appliedVersion = 0;      // audio thread only

    JUCE_DECLARE_NON_COPYABLE(MelodyHandOff)
};
} // namespace quorvel
