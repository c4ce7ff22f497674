#pragma once

// The stereo chain after the voice sum: chorus, ping-pong echo, room (Cave,
// or Diffuse fed beside it), phaser, output cuts and the output stage. The
// rack holds the chain's order and the one rule for letting a unit sleep: a
// unit whose state is quiet and whose input is silent only advances, and its
// output, being its input, needs no second look by the next unit. Delay lines
// are sized in prepare, so processing never allocates.

#include "CaveRoom.h"
#include "Chorus.h"
#include "DiffuseRoom.h"
#include "Echo.h"
#include "EffectsView.h"
#include "OutputCuts.h"
#include "OutputStage.h"
#include "Phaser.h"

namespace quorvel
{
class EffectsRack
{
  public:
    static constexpr float silenceFloor = fx::silenceFloor;

    // Rate-dependent coefficients only; the lines are left as they are.
    void prepareCoefficients(double sampleRate, float generalSmoothingCoefficient) noexcept;
    // Coefficients plus line sizes; leaves every line and memory cleared.
    void prepare(double sampleRate, float generalSmoothingCoefficient) noexcept;
    // Every line and memory cleared, the output's smoothers at rest on the view.
    void reset(const fx::EffectsView& v) noexcept;
    // The view holds for the whole call; each unit runs over every sample before
    // the next starts, which gives the same output as running the chain sample
    // by sample because no unit reads another's state.
    void process(const fx::EffectsView& v, float* left, float* right, int numSamples) noexcept;
    // The same chain with no unit asleep: what process must match.
    void processAwake(const fx::EffectsView& v, float* left, float* right, int numSamples) noexcept;

    // True when silent input would leave this view's output and state at zero.
    bool isQuiet(const fx::EffectsView& v) const noexcept;

    // The units, for a look at one of them alone.
    fx::Chorus& chorus() noexcept { return chorusUnit; }
    fx::Echo& echo() noexcept { return echoUnit; }
    fx::CaveRoom& cave() noexcept { return caveUnit; }
    fx::DiffuseRoom& diffuse() noexcept { return diffuseUnit; }
    fx::Phaser& phaser() noexcept { return phaserUnit; }
    fx::OutputCuts& cuts() noexcept { return cutsUnit; }
    fx::OutputStage& output() noexcept { return outputUnit; }
    // Where the clock the units snap their memories on stands.
    int snapClock() const noexcept { return clock; }

  private:
    template <bool maySleep> void run(const fx::EffectsView& v, float* left, float* right, int numSamples) noexcept;
    // The room runs with the echo: both come with prepare.
    bool roomReady() const noexcept { return echoUnit.ready() && caveUnit.ready(); }

    fx::Chorus chorusUnit;
    fx::Echo echoUnit;
    fx::CaveRoom caveUnit;
    fx::DiffuseRoom diffuseUnit;
    fx::Phaser phaserUnit;
    fx::OutputCuts cutsUnit;
    fx::OutputStage outputUnit;
    // Samples since memories were last tested against the silence floor,
    // modulo the test's period; process moves it, so the test falls on the
    // same samples whatever the block sizes.
    int clock = 0;
};

} // namespace quorvel
