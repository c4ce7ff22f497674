#pragma once

#include "EffectUnit.h"
#include "EffectsView.h"

namespace quorvel::fx
{
// Four first-order all-passes a side, their corner swept between 300 Hz and
// 1.2 kHz by a sine, the right side 0.15 of a turn on, mixed with the dry signal.
class Phaser
{
  public:
    void setSampleRate(double sampleRate) noexcept;
    void prepare(double rate) noexcept { setSampleRate(rate); }
    void reset() noexcept;
    void process(const PhaserSettings& s, const StereoSpan& span) noexcept;
    bool isQuiet(const PhaserSettings& s) const noexcept;
    void advance(const PhaserSettings& s, int numSamples) noexcept;

    double phase() const noexcept { return clock; }
    const float (&memories() const noexcept)[2][4] { return memory; }

  private:
    void updateIncrement(const PhaserSettings& s) noexcept;

    double sampleRate = 48000.0;
    double clock = 0.0;
    float memory[2][4]{};
    float rateHz = std::numeric_limits<float>::quiet_NaN(); // what increment was worked out for
    double increment = 0.0;
};
} // namespace quorvel::fx
