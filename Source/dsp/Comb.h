#pragma once

#include "FastMath.h"

#include <algorithm>
#include <cstdint>

namespace quorvel
{
inline constexpr int combLength = 2048;

// A feedback comb one note period long, its loop softly saturated.
struct CombState
{
    float line[combLength]{};
    uint64_t writeIndex = 0;
    uint64_t delay = 2; // 2..2046 samples
};

// The comb's delay: one period of the note, 2..2046 samples.
inline uint64_t combDelayFor(double frequency, double sampleRate) noexcept
{
    return (uint64_t) std::clamp(sampleRate / frequency, 2.0, 2046.0);
}

// x[n] += amount × the sample one period back, over length samples. A chunk no
// longer than the delay reads only what earlier chunks wrote, so the loop's
// saturation runs over a chunk at once.
inline void combRun(CombState& comb, float amount, float* x, int length) noexcept
{
    constexpr int maxChunk = 16;
    const auto delay = comb.delay;
    auto write = comb.writeIndex;
    for (int n = 0; n < length;)
    {
        const auto chunk = (int) std::min<uint64_t>({delay, (uint64_t) (length - n), (uint64_t) maxChunk});
        float feed[maxChunk]{};
        for (int t = 0; t < chunk; ++t)
        {
            const auto c = comb.line[(write + (uint64_t) t + combLength - delay) % combLength];
            feed[t] = 0.62f * c + x[n + t];
            x[n + t] += amount * c;
        }
        for (int t = 0; t < chunk; t += 4)
            fast::tanh4(feed + t);
        for (int t = 0; t < chunk; ++t)
            comb.line[(write + (uint64_t) t) % combLength] = feed[t];
        write = (write + (uint64_t) chunk) % combLength;
        n += chunk;
    }
    comb.writeIndex = write;
}

} // namespace quorvel
