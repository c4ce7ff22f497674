#pragma once

#include "EffectUnit.h"
#include "EffectsView.h"

#include "../dsp/PhaseSteps.h"

namespace quorvel::fx
{
// Four first-order all-passes a side, their corner swept between 300 Hz and
// 1.2 kHz by a sine, the right side 0.15 of a turn on, mixed with the dry signal.
class Phaser
{
  public:
    void setSampleRate(double sampleRate) noexcept;
    void prepare(double rate) noexcept
    {
        setSampleRate(rate);
        reset();
    }
    void reset() noexcept;
    void process(const PhaserSettings& s, const StereoSpan& span) noexcept;
    bool isQuiet(const PhaserSettings& s) const noexcept;
    // Inline: an unmixed phaser does only this, every block.
    void advance(const PhaserSettings& s, int numSamples) noexcept
    {
        clock.setRate(s.rateHz, sampleRate);
        clock.skip(numSamples);
    }

    double phase() const noexcept { return clock.now(); }
    const float (&memories() const noexcept)[2][4] { return memory; }

  private:
    double sampleRate = 48000.0;
    ModulationClock clock;
    float memory[2][4]{};
};
} // namespace quorvel::fx
