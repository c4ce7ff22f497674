#pragma once

#include "EffectUnit.h"
#include "EffectsView.h"

namespace quorvel::fx
{
// The Diffuse room: four lines of 39 to 78 ms (times the size) through a
// sign-inverted Householder mix and a soft saturation, fed from both sides.
class DiffuseRoom
{
  public:
    void prepare(double sampleRate) noexcept;
    void setSampleRate(double sampleRate) noexcept;
    void reset() noexcept;
    void process(const RoomSettings& s, const StereoSpan& span) noexcept;
    bool isQuiet(const RoomSettings&) const noexcept { return quiet.cleared() && !lanes::anyNonZero(damp, 4); }
    void advance(const RoomSettings& s, int numSamples) noexcept;

    std::size_t lineLength(int i) const noexcept { return line[i].size(); }
    std::size_t quietSamples() const noexcept { return quiet.samples; }

  private:
    double sampleRate = 48000.0;
    std::vector<float> line[4]; // empty until prepare
    std::size_t index[4]{};
    float damp[4]{};
    LineQuiet quiet;
    float size = std::numeric_limits<float>::quiet_NaN(); // what delay was worked out for
    double delay[4]{};
};
} // namespace quorvel::fx
