#pragma once

#include "Drive.h"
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
        int vectored = 0; // samples done four at a time, their tanh already in feed
#if QUORVEL_FAST_SSE2
        // Where neither the reads nor the writes wrap, four at a time.
        const auto read = (write + combLength - delay) % combLength;
        if (read + (uint64_t) chunk <= combLength && write + (uint64_t) chunk <= combLength)
        {
            const auto* line = comb.line + read;
            const auto keep = _mm_set1_ps(0.62f), add = _mm_set1_ps(amount);
            for (; vectored + 4 <= chunk; vectored += 4)
            {
                const auto c = _mm_loadu_ps(line + vectored), in = _mm_loadu_ps(x + n + vectored);
                _mm_storeu_ps(feed + vectored, tanh4FromTable(_mm_add_ps(_mm_mul_ps(keep, c), in)));
                _mm_storeu_ps(x + n + vectored, _mm_add_ps(in, _mm_mul_ps(add, c)));
            }
        }
#endif
        for (int t = vectored; t < chunk; ++t)
        {
            const auto c = comb.line[(write + (uint64_t) t + combLength - delay) % combLength];
            feed[t] = 0.62f * c + x[n + t];
            x[n + t] += amount * c;
        }
        for (int t = vectored; t < chunk; t += 4)
#if QUORVEL_FAST_SSE2
            _mm_storeu_ps(feed + t, tanh4FromTable(_mm_loadu_ps(feed + t)));
#else
            fast::tanh4(feed + t);
#endif
        for (int t = 0; t < chunk; ++t)
            comb.line[(write + (uint64_t) t) % combLength] = feed[t];
        write = (write + (uint64_t) chunk) % combLength;
        n += chunk;
    }
    comb.writeIndex = write;
}

} // namespace quorvel
