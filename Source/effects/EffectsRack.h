#pragma once

#include "../engine/EngineSettings.h"

#include <cstddef>
#include <limits>
#include <vector>

namespace quorvel
{
// Echo time in quarter-note beats, indexed by "Delay division":
// 1/8 dotted, 1/4, 1/8, 1/16, 1/8 triplet, 1/2.
inline constexpr double delayDivisionBeats[6]{0.75, 1.0, 0.5, 0.25, 1.0 / 3.0, 2.0};

// Chorus, echo and room send levels after the SPACE macro.
struct SpaceAmounts
{
    float chorus = 0.0f;
    float echo = 0.0f;
    float room = 0.0f;
};

SpaceAmounts spaceAmountsOf(const EngineSettings& s) noexcept;

// Steps a modulation clock `count` times by phase = wrap(phase + increment),
// wrapping into 0..1, and stores each step's phase in `phases` unless it is
// null; the result is bit for bit that of the plain per-sample loop.
void stepPhases(double& phase, double increment, double* phases, int count) noexcept;

// The stereo chain after the voice sum: chorus, ping-pong echo, room, phaser,
// output cuts, gain, width, DC blocker and limit. Plain state owned by the
// engine; delay lines are sized in prepare so processing never allocates.
struct EffectsRack
{
    double sampleRate = 48000.0;
    float generalSmoothing = 0.0f;
    float dcCoefficient = 0.0f;

    // Empty until prepare; the stages that need them are skipped meanwhile.
    std::vector<float> chorusLine[2];
    std::vector<float> echoLine[2];
    std::vector<float> caveLine[2];
    std::vector<float> diffuseLine[4];
    std::size_t chorusIndex = 0;
    std::size_t echoIndex = 0;
    std::size_t caveIndex[2]{};
    std::size_t diffuseIndex[4]{};

    double chorusPhase = 0.0;
    float echoDamp[2]{};
    float caveDamp[2]{};
    float diffuseDamp[4]{};
    double phaserPhase = 0.0;
    float phaserMemory[2][4]{};
    float lowCutMemory[2]{};
    float highCutMemory[2]{};
    float dcPreviousInput[2]{};
    float dcPreviousOutput[2]{};
    float smoothedGain = 0.0f;
    float smoothedWidth = 1.0f;

    // Silence shortcut: a stage whose lines have all been overwritten with zeros
    // and whose memories in use are zero turns silent input into silent output,
    // so only its clocks, indices and smoothers need to move. Recursive memories
    // and fed-back line values below silenceFloor are set to zero, so a tail gets
    // there in a finite time instead of decaying (or stalling) just above it.
    static constexpr float silenceFloor = 1e-8f; // -160 dBFS
    // One group of lines: samples since a non-zero value was last written into
    // any of them, up to the longest line, where they hold nothing but zeros.
    struct LineQuiet
    {
        std::size_t samples = 0;
        std::size_t length = 0;
        // Within one process call: the last sample with a non-zero write, or -1.
        int loudMark = -1;
        bool cleared() const noexcept { return samples >= length; }
    };
    LineQuiet chorusQuiet, echoQuiet, caveQuiet, diffuseQuiet;
    // Samples since memories were last tested against silenceFloor, modulo the
    // test's period; process moves it, so the test falls on the same samples
    // whatever the block sizes.
    int snapClock = 0;

    // Values derived from settings, recomputed only when their inputs change.
    struct Derived
    {
        static constexpr float unset = std::numeric_limits<float>::quiet_NaN();
        float chorusRate = unset, phaserRate = unset, lowCutHz = unset, highCutHz = unset, roomSize = unset;
        float delayMs = unset;
        double tempoBpm = std::numeric_limits<double>::quiet_NaN();
        int delaySync = -1, delayDivision = -1;
        double chorusIncrement = 0.0, phaserIncrement = 0.0;
        float lowCutCoefficient = 0.0f, highCutCoefficient = 0.0f;
        std::size_t echoDelay = 1, echoDelayRight = 1;
        double diffuseDelay[4]{};
    } derived;

    // Rate-dependent coefficients only; the lines are left as they are.
    void prepareCoefficients(double sampleRate, float generalSmoothingCoefficient) noexcept;
    // Coefficients plus line sizes; leaves every line and memory cleared.
    void prepare(double sampleRate, float generalSmoothingCoefficient) noexcept;
    void reset(const EngineSettings& s) noexcept;
    // Settings and tempo hold for the whole run; each stage runs over every
    // sample before the next starts, which gives the same output as running
    // the chain sample by sample because no stage reads another's state.
    void process(const EngineSettings& s, double tempoBpm, float* left, float* right, int numSamples) noexcept;

    // The stages in chain order, as process runs them.
    void processChorus(const EngineSettings& s, float amount, float* left, float* right, int numSamples) noexcept;
    void processEcho(const EngineSettings& s, double tempoBpm, float amount, float* left, float* right,
                     int numSamples) noexcept;
    void processRoom(const EngineSettings& s, float amount, float* left, float* right, int numSamples) noexcept;
    void processPhaser(const EngineSettings& s, float* left, float* right, int numSamples) noexcept;
    void processOutputCuts(const EngineSettings& s, float* left, float* right, int numSamples) noexcept;
    void processOutput(const EngineSettings& s, float* left, float* right, int numSamples) noexcept;

    // True when silent input would leave these settings' output and state at zero.
    bool isQuiet(const EngineSettings& s) const noexcept;

  private:
    void clearState() noexcept;
    void updateEchoDelay(const EngineSettings& s, double tempoBpm) noexcept;
    void updateClockIncrements(const EngineSettings& s) noexcept;
    void processCave(const EngineSettings& s, float amount, float* left, float* right, int numSamples) noexcept;
    void processDiffuse(const EngineSettings& s, float amount, float* left, float* right, int numSamples) noexcept;

    // Whether each stage's state is silent, counting only what these settings use.
    bool echoIsQuiet() const noexcept;
    bool caveIsQuiet() const noexcept;
    bool diffuseIsQuiet() const noexcept;
    bool phaserIsQuiet(const EngineSettings& s) const noexcept;
    bool cutsAreQuiet(const EngineSettings& s) const noexcept;
    bool outputIsQuiet() const noexcept;

    // What a quiet stage does with silent input: only its clocks and indices move.
    void advanceChorus(const EngineSettings& s, int numSamples) noexcept;
    void advancePhaser(const EngineSettings& s, int numSamples) noexcept;
    void advanceOutput(const EngineSettings& s, int numSamples) noexcept;
};

} // namespace quorvel
