#pragma once

#include "EffectUnit.h"
#include "EffectsView.h"

namespace quorvel::fx
{
// Two short modulated delays a quarter turn apart, one a side, mixed in at the send.
class Chorus
{
  public:
    void prepare(double sampleRate) noexcept;
    void setSampleRate(double sampleRate) noexcept;
    void reset() noexcept;
    void process(const ChorusSettings& s, const StereoSpan& span) noexcept;
    bool isQuiet(const ChorusSettings&) const noexcept { return quiet.cleared(); }
    void advance(const ChorusSettings& s, int numSamples) noexcept;

    bool ready() const noexcept { return !line[0].empty(); }
    double phase() const noexcept { return clock; }
    std::size_t quietSamples() const noexcept { return quiet.samples; }

  private:
    void updateIncrement(const ChorusSettings& s) noexcept;

    double sampleRate = 48000.0;
    std::vector<float> line[2]; // empty until prepare
    std::size_t index = 0;
    double clock = 0.0;
    LineQuiet quiet;
    float rateHz = std::numeric_limits<float>::quiet_NaN(); // what increment was worked out for
    double increment = 0.0;
};
} // namespace quorvel::fx
