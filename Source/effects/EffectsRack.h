#pragma once

#include "../engine/EngineSettings.h"

namespace quorvel
{
// The stereo chain after the voice sum. Plain state owned by the engine;
// delay lines are sized in prepare so processing never allocates.
struct EffectsRack
{
    double sampleRate = 48000.0;
    float generalSmoothing = 0.0f;
    float dcCoefficient = 0.0f;
    float smoothedGain = 0.0f;
    float smoothedWidth = 1.0f;
    float dcPreviousInput[2]{};
    float dcPreviousOutput[2]{};

    void prepare(double sampleRate, float generalSmoothingCoefficient) noexcept;
    void reset(const EngineSettings& s) noexcept;
    void process(const EngineSettings& s, double tempoBpm, float& left, float& right) noexcept;
};

} // namespace quorvel
