#pragma once

#include "EffectUnit.h"
#include "EffectsView.h"

namespace quorvel::fx
{
// A one-pole low cut and high cut after the effects; each is bypassed at its
// open end, where it has no memory to keep.
class OutputCuts
{
  public:
    void setSampleRate(double sampleRate) noexcept;
    void prepare(double rate) noexcept
    {
        setSampleRate(rate);
        reset();
    }
    void reset() noexcept;
    void process(const CutSettings& s, const StereoSpan& span) noexcept;
    bool isQuiet(const CutSettings& s) const noexcept;
    void advance(const CutSettings&, int) noexcept {} // nothing moves without input

  private:
    double sampleRate = 48000.0;
    float lowMemory[2]{};
    float highMemory[2]{};
    // Coefficients, and the corners they were worked out for.
    float lowHz = std::numeric_limits<float>::quiet_NaN(), highHz = std::numeric_limits<float>::quiet_NaN();
    float lowCoefficient = 0.0f, highCoefficient = 0.0f;
};
} // namespace quorvel::fx
