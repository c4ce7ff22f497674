#pragma once

#include "EffectUnit.h"
#include "EffectsView.h"

namespace quorvel::fx
{
// A ping-pong echo: two lines, each side feeding the other, the right one 9 ms
// longer, with a one-pole damping on the taps.
class Echo
{
  public:
    void prepare(double sampleRate) noexcept;
    void setSampleRate(double sampleRate) noexcept;
    void reset() noexcept;
    void process(const EchoSettings& s, const StereoSpan& span) noexcept;
    bool isQuiet(const EchoSettings&) const noexcept { return quiet.cleared() && !lanes::anyNonZero(damp, 2); }
    void advance(const EchoSettings& s, int numSamples) noexcept;

    bool ready() const noexcept { return !line[0].empty(); }
    std::size_t quietSamples() const noexcept { return quiet.samples; }

  private:
    // Any call the one-piece path in process does not take; the reads start where given.
    void processPieces(const EchoSettings& s, const StereoSpan& span, std::size_t readL, std::size_t readR) noexcept;
    // The delays change only with the view, so most calls stop at the compare.
    void updateDelay(const EchoSettings& s) noexcept
    {
        const auto& d = derived;
        // NaN never equals itself, so a fresh Derived always works the delays out.
        if (!(s.sync == d.sync && s.beats == d.beats && s.delayMs == d.delayMs && s.tempoBpm == d.tempoBpm))
            deriveDelay(s);
    }
    void deriveDelay(const EchoSettings& s) noexcept;

    double sampleRate = 48000.0;
    std::vector<float> line[2]; // empty until prepare
    std::size_t index = 0;
    float damp[2]{};
    LineQuiet quiet;

    // The delays in samples, and what they were worked out for.
    struct Derived
    {
        bool sync = false;
        double beats = std::numeric_limits<double>::quiet_NaN();
        float delayMs = std::numeric_limits<float>::quiet_NaN();
        double tempoBpm = std::numeric_limits<double>::quiet_NaN();
        std::size_t left = 1, right = 1;
        // The longest span whose taps can all be read before its writes.
        int longestRun = 1;
    } derived;
};
} // namespace quorvel::fx
