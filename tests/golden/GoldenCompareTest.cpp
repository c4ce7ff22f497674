// The comparison the golden tests share, on buffers made to sit just inside
// and just outside its tolerance.
#include "GoldenCompare.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace quorvel::golden
{
namespace
{
// The comparison itself: what it lets through and what it reports.
TEST(GoldenCompare, PassesWithinToleranceAndFailsBeyond)
{
    constexpr double rate = 48000.0;
    // 4800 samples at 48 kHz make two 50 ms frames; the helpers below rewrite the first, samples 0
    // to 2399.
    juce::AudioBuffer<float> base(2, 4800);
    for (int i = 0; i < base.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            base.setSample(ch, i, 0.5f * (float) std::sin(0.05 * i + ch));

    using Buffer = juce::AudioBuffer<float>;
    struct Row
    {
        const char* what;
        // A std::function, as some rows capture the helpers below.
        std::function<void(Buffer& expected, Buffer& actual)> alter;
        bool passes;
    };
    const auto quietFrame = [](Buffer& b, float level)
    {
        for (int i = 0; i < 2400; ++i)
            for (int ch = 0; ch < 2; ++ch)
                b.setSample(ch, i, level);
    };
    const auto softFrame = [](Buffer& b)
    {
        // Amplitude 1e-3 gives an RMS near 7.1e-4, well above the quiet limit.
        for (int i = 0; i < 2400; ++i)
            b.setSample(0, i, 1.0e-3f * (float) std::sin(0.05 * i));
    };
    const Row rows[]{
        {"identical", [](Buffer&, Buffer&) {}, true},
        {"one sample off by 5e-5", [](Buffer&, Buffer& a) { a.setSample(1, 100, a.getSample(1, 100) + 5.0e-5f); },
         true},
        {"one sample off by 2e-4", [](Buffer&, Buffer& a) { a.setSample(1, 3000, a.getSample(1, 3000) + 2.0e-4f); },
         false},
        {"a frame below -100 dBFS 0.1 dB louder",
         [&](Buffer& e, Buffer& a)
         {
             quietFrame(e, 1.0e-6f);
             // 20 * log10(1.0116) is 0.1 dB, ten times the frame tolerance, but both levels are
             // under 1e-5, so the frame is skipped.
             quietFrame(a, 1.0116e-6f);
         },
         true},
        {"a -60 dBFS frame 0.02 dB louder, each sample within 1e-4",
         [&](Buffer& e, Buffer& a)
         {
             softFrame(e);
             softFrame(a);
             // A gain of 1.0023 is 0.02 dB, while no sample moves by more than about 2.3e-6, so
             // only the frame rule can fail this row.
             a.applyGain(0, 0, 2400, 1.0023f);
         },
         false},
    };
    for (const auto& row : rows)
    {
        // Fresh copies keep one row's changes out of the next.
        auto expected = base, actual = base;
        row.alter(expected, actual);
        const auto why = difference(expected, actual, rate);
        EXPECT_EQ(why.empty(), row.passes) << row.what << ": " << why;
    }
    EXPECT_NE(difference(base, juce::AudioBuffer<float>(2, 10), rate).find("length"), std::string::npos);
    auto spiked = base;
    // The base stays within 0.5, so this sample is off by at least 0.5 and must be named as the
    // worst.
    spiked.setSample(1, 3000, 1.0f);
    EXPECT_NE(difference(base, spiked, rate).find("channel 1: sample 3000"), std::string::npos);
}

} // namespace
} // namespace quorvel::golden
