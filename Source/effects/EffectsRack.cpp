#include "EffectsRack.h"

#include <algorithm>
#include <cmath>

namespace quorvel
{
void EffectsRack::prepare(double sr, float generalSmoothingCoefficient) noexcept
{
    sampleRate = sr;
    generalSmoothing = generalSmoothingCoefficient;
    dcCoefficient = (float) std::exp(-6.283185307179586 * 10.0 / sr);
}

void EffectsRack::reset(const EngineSettings& s) noexcept
{
    smoothedGain = s.gain;
    smoothedWidth = s.stereoWidth;
    for (int ch = 0; ch < 2; ++ch)
        dcPreviousInput[ch] = dcPreviousOutput[ch] = 0.0f;
}

void EffectsRack::process(const EngineSettings& s, double, float& left, float& right) noexcept
{
    // Output gain with soft saturation: +9 dB into tanh.
    smoothedGain += (s.gain - smoothedGain) * generalSmoothing;
    left = std::tanh(smoothedGain * left * 2.818383f);
    right = std::tanh(smoothedGain * right * 2.818383f);

    smoothedWidth += (s.stereoWidth - smoothedWidth) * generalSmoothing;
    if (smoothedWidth != 1.0f)
    {
        const auto mid = 0.5f * (left + right);
        const auto side = 0.5f * (left - right) * smoothedWidth;
        left = mid + side;
        right = mid - side;
    }

    float* channels[2]{&left, &right};
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& x = *channels[ch];
        const auto y = x - dcPreviousInput[ch] + dcCoefficient * dcPreviousOutput[ch];
        dcPreviousInput[ch] = x;
        dcPreviousOutput[ch] = y;
        x = std::clamp(y, -1.0f, 1.0f);
    }
}

} // namespace quorvel
