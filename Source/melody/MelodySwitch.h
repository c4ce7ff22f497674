#pragma once

#include <atomic>
#include <cstdint>

namespace quorvel
{
// "MELODY ON" and the step melody playback stands on. Either thread writes
// either one: the editor's switches, a panic or a load turn playback off, and
// the audio thread turns it off on All Notes Off and publishes each new step.
class MelodySwitch
{
  public:
    bool isOn() const noexcept { return on.load(); }
    void setOn(bool playing) noexcept { on.store(playing); }
    // What a MELODY ON switch does: off also takes the playhead down at once,
    // not only when the next block restarts playback.
    void switchTo(bool playing) noexcept
    {
        on.store(playing);
        if (!playing)
            step.store(-1);
    }

    // The step playing, or -1.
    int playingStep() const noexcept { return step.load(); }
    void showStep(int index) noexcept { step.store(index); }

  private:
    std::atomic<bool> on{false};
    std::atomic<int32_t> step{-1};
};
} // namespace quorvel
