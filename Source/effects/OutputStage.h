#pragma once

#include "EffectUnit.h"
#include "EffectsView.h"

#include "../dsp/ClosedSmoother.h"
#include "../dsp/FeedbackLanes.h"
#include "../dsp/OutputLanes.h"

#include <cstdint>
#include <cstring>

namespace quorvel::fx
{
// The last stage: smoothed gain into a soft saturation, stereo width, a 10 Hz
// DC blocker and the limit to ±1. Both smoothers are in closed form
// (dsp/ClosedSmoother.h), so a gain automated every block is worked out with
// no chain of steps, and one that stops lands on its target.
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
        return !lanes::anyNonZero(blocker.values, lanes::DcMemories::count);
    }
    // Quiet means at rest: only the smoothers move, until they stop.
    void advance(const OutputSettings& s, int numSamples) noexcept;

    // At rest on these settings, in a call that meets no snap before its end:
    // such a call is the pass alone.
    bool restsFor(const OutputSettings& s, const StereoSpan& span) const noexcept
    {
        return atRest && sameBits(s.gain, restGain) && sameBits(s.width, restWidth) && span.length > 0 &&
               span.length <= spanLength - span.snapClock;
    }
#if QUORVEL_WIDE_LANES
    // process for a call restsFor takes, a whole number of groups of eight long
    // on wide lanes, with the Cave's run over the same span in the same loop.
    void processAfterCave(const OutputSettings& s, const StereoSpan& span, const lanes::CaveStep& cave) noexcept;
    // A call at rest that meets snaps, taken piece by piece after the Cave's
    // pieces: what process gives, with each piece's Cave run in the same loop
    // where it is a whole number of groups of eight.
    bool restsThrough(const OutputSettings& s) const noexcept
    {
        return atRest && sameBits(s.gain, restGain) && sameBits(s.width, restWidth);
    }
    void pieceAfterCave(const lanes::CaveStep& cave, float* l, float* r, int count) noexcept;
    void snapPieces() noexcept { snapOutputs(blocker); }
    void endPieces(const OutputSettings& s) noexcept
    {
        keepState(smoothedGain, smoothedWidth, blocker, true, s.gain, s.width);
    }
#endif

    float gain() const noexcept { return smoothedGain; }
    float width() const noexcept { return smoothedWidth; }

  private:
    static constexpr float drive = 2.818383f; // +9 dB into the saturation
    static bool sameBits(float a, float b) noexcept
    {
        std::uint32_t x, y;
        std::memcpy(&x, &a, sizeof x);
        std::memcpy(&y, &b, sizeof y);
        return x == y;
    }
    // The blocker's outputs decay into the silence floor; its steps of a
    // silent input are exactly zero already.
    static void snapOutputs(lanes::DcMemories& m) noexcept
    {
        for (int side = 0; side < 2; ++side)
            for (int i = 0; i < 4; ++i)
                m.outputs(side)[i] = lanes::snapped(m.outputs(side)[i]);
    }
    void passAtRest(const OutputSettings& s, const StereoSpan& span) noexcept;
    // After a call at rest: the snap if it falls at the end, and the state kept.
    void endAtRest(const OutputSettings& s, const StereoSpan& span, lanes::DcMemories& m) noexcept;
    // The call's end state kept, unless not a number.
    void keepState(float gain, float width, const lanes::DcMemories& m, bool rested, float targetGain,
                   float targetWidth) noexcept;

    static constexpr auto stop = smoothing::Stop::onTarget;
    smoothing::Powers powers{};
    smoothing::Smoother gainSmoother, widthSmoother = smoothing::restingOn(1.0f);
    lanes::DcPowers dcPowers;
    lanes::DcMemories blocker;
    float smoothedGain = 0.0f;
    float smoothedWidth = 1.0f;
    // Both smoothers found at rest on these targets by the last call: with the
    // same targets they still are, and no step need be tried.
    bool atRest = false;
    float restGain = 0.0f;
    float restWidth = 1.0f;
};
} // namespace quorvel::fx
