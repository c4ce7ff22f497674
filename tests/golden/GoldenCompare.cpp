/*
 * Compares two renders channel by channel in two ways: by the largest difference between single
 * samples, and by the level of each short frame. The first catches a click, the second a small
 * change of level spread over many samples. Failures are gathered as text in one report.
 */
#include "GoldenCompare.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace quorvel::golden
{
namespace
{
// Tolerance: largest absolute sample difference 1e-4, and each 50 ms frame's
// RMS within 0.01 dB, except frames quieter than -100 dBFS in both renders,
// which only the absolute difference judges.
constexpr double maxAbsoluteDifference = 1.0e-4;
constexpr double maxFrameDb = 0.01;
constexpr double quietRms = 1.0e-5; // -100 dBFS
constexpr double frameSeconds = 0.05;
} // namespace

std::string difference(const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& actual,
                       double sampleRate)
{
    // The loops below index both buffers with the counts of expected, so unequal shapes must leave
    // here.
    if (expected.getNumSamples() != actual.getNumSamples() || expected.getNumChannels() != actual.getNumChannels())
        return "length " + std::to_string(actual.getNumSamples()) + " samples, expected " +
               std::to_string(expected.getNumSamples());
    std::ostringstream out;
    const auto n = expected.getNumSamples();
    const auto frame = (int) std::lround(frameSeconds * sampleRate);
    for (int ch = 0; ch < expected.getNumChannels(); ++ch)
    {
        const auto* e = expected.getReadPointer(ch);
        const auto* a = actual.getReadPointer(ch);
        double worst = 0.0;
        int worstAt = 0;
        // NaN fails every > test, so it is caught by isnan and stored as infinity, which no later
        // number can beat.
        for (int i = 0; i < n; ++i)
            if (const auto d = std::abs((double) a[i] - (double) e[i]); d > worst || std::isnan(d))
            {
                worst = std::isnan(d) ? INFINITY : d;
                worstAt = i;
            }
        if (worst > maxAbsoluteDifference)
            out << "channel " << ch << ": sample " << worstAt << " (" << worstAt / sampleRate << " s) is " << a[worstAt]
                << ", expected " << e[worstAt] << " (difference " << worst << "); ";

        for (int start = 0; start < n; start += frame)
        {
            const auto len = std::min(frame, n - start);
            double se = 0.0, sa = 0.0;
            for (int i = start; i < start + len; ++i)
            {
                se += (double) e[i] * e[i];
                sa += (double) a[i] * a[i];
            }
            const auto re = std::sqrt(se / len), ra = std::sqrt(sa / len);
            // A frame quiet in only one render goes on; silence against sound gives an infinite dB
            // value and fails.
            if (re < quietRms && ra < quietRms)
                continue;
            const auto db = 20.0 * std::log10(ra / re);
            // Negated so that a NaN level fails too.
            if (!(std::abs(db) <= maxFrameDb))
            {
                out << "channel " << ch << ": frame at " << start / sampleRate << " s has RMS " << ra << ", expected "
                    << re << " (" << db << " dB); ";
                // One frame per channel is enough; a steady level error would list them all.
                break;
            }
        }
    }
    return out.str();
}

} // namespace quorvel::golden
