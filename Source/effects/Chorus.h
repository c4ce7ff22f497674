#pragma once

#include "EffectUnit.h"
#include "EffectsView.h"

#include "../dsp/PhaseSteps.h"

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
    double phase() const noexcept { return clock.now(); }
    std::size_t quietSamples() const noexcept { return quiet.samples; }

  private:
    double sampleRate = 48000.0;
    std::vector<float> line[2]; // empty until prepare
    std::size_t index = 0;
    ModulationClock clock;
    LineQuiet quiet;
};
} // namespace quorvel::fx
