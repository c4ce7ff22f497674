#pragma once

#include "EffectUnit.h"
#include "EffectsView.h"

namespace quorvel::fx
{
// The last stage: smoothed gain into a soft saturation, stereo width, a 10 Hz
// DC blocker and the limit to ±1.
class OutputStage
{
  public:
    // The smoothing coefficient is the engine's one for every smoothed setting.
    void setSampleRate(double sampleRate, float smoothing) noexcept;
    // Coefficients, and the DC blocker's memories cleared; the smoothers stay.
    void prepare(double sampleRate, float smoothing) noexcept;
    // Memories cleared, smoothers at rest on the settings.
    void reset(const OutputSettings& s) noexcept;
    void process(const OutputSettings& s, const StereoSpan& span) noexcept;
    bool isQuiet(const OutputSettings&) const noexcept
    {
        return !lanes::anyNonZero(dcInput, 2) && !lanes::anyNonZero(dcOutput, 2);
    }
    // Quiet means at rest: only the smoothers move, until they stop.
    void advance(const OutputSettings& s, int numSamples) noexcept;

    float gain() const noexcept { return smoothedGain; }
    float width() const noexcept { return smoothedWidth; }

  private:
    void passAtRest(const OutputSettings& s, const StereoSpan& span, bool snapsAtEnd) noexcept;
    // The call's end state kept, unless not a number.
    void keepState(float gain, float width, float inL, float inR, float outL, float outR, bool rested, float targetGain,
                   float targetWidth) noexcept;

    float smoothingCoefficient = 0.0f;
    float dcCoefficient = 0.0f;
    float dcInput[2]{};
    float dcOutput[2]{};
    float smoothedGain = 0.0f;
    float smoothedWidth = 1.0f;
    // Both smoothers found at rest on these targets by the last call: with the
    // same targets they still are, and no step need be tried.
    bool atRest = false;
    float restGain = 0.0f;
    float restWidth = 1.0f;
};
} // namespace quorvel::fx
