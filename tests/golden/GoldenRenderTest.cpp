// The engine against the renders committed in tests/golden/data. After a change
// meant to alter the sound, regenerate them with `make golden` and listen first.
#include "GoldenCases.h"

#include "engine/ParameterTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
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
// Follows from 20 * log10(1.0e-5) = -100, with full scale at 1.0.
constexpr double quietRms = 1.0e-5; // -100 dBFS
// Gives 2205 samples at 44100 Hz, 2400 at 48000 and 4800 at 96000.
constexpr double frameSeconds = 0.05;

// Empty when the renders match; otherwise where and how they first differ.
std::string difference(const juce::AudioBuffer<float>& expected, const juce::AudioBuffer<float>& actual,
                       double sampleRate)
{
    // Has to come first: the loops below index both buffers by the expected one's channel and
    // sample counts.
    if (expected.getNumSamples() != actual.getNumSamples() || expected.getNumChannels() != actual.getNumChannels())
        return "length " + std::to_string(actual.getNumSamples()) + " samples, expected " +
               std::to_string(expected.getNumSamples());
    // Findings from both channels gather here, at most one sample and one frame per channel.
    // Nothing written means the renders match.
    std::ostringstream out;
    const auto n = expected.getNumSamples();
    const auto frame = (int) std::lround(frameSeconds * sampleRate);
    for (int ch = 0; ch < expected.getNumChannels(); ++ch)
    {
        const auto* e = expected.getReadPointer(ch);
        const auto* a = actual.getReadPointer(ch);
        // Tracks the largest difference rather than the first one over the limit, so the message
        // shows how far off the channel is.
        double worst = 0.0;
        int worstAt = 0;
        for (int i = 0; i < n; ++i)
            if (const auto d = std::abs((double) a[i] - (double) e[i]); d > worst || std::isnan(d))
            {
                // A NaN compares false with everything, so it would slip past the limit. Stored as
                // infinity it exceeds the limit, and no finite difference can displace it.
                worst = std::isnan(d) ? INFINITY : d;
                worstAt = i;
            }
        // A difference of exactly the limit still passes.
        if (worst > maxAbsoluteDifference)
            out << "channel " << ch << ": sample " << worstAt << " (" << worstAt / sampleRate << " s) is " << a[worstAt]
                << ", expected " << e[worstAt] << " (difference " << worst << "); ";

        // Frames follow each other without overlap. The last may be shorter, so the mean is taken
        // over its real length.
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
            // Both must be quiet to skip. If a sound vanishes or appears, only one side is below
            // the threshold and the frame is still judged. This also keeps 0 / 0 out of the
            // division below.
            if (re < quietRms && ra < quietRms)
                continue;
            const auto db = 20.0 * std::log10(ra / re);
            // Written as a negated comparison so that NaN fails too. A silent actual frame gives
            // minus infinity dB and a silent expected one gives plus infinity; both are beyond the
            // limit.
            if (!(std::abs(db) <= maxFrameDb))
            {
                out << "channel " << ch << ": frame at " << start / sampleRate << " s has RMS " << ra << ", expected "
                    << re << " (" << db << " dB); ";
                // Only this channel's remaining frames are skipped; the next channel is still
                // compared.
                break;
            }
        }
    }
    return out.str();
}

} // namespace

// gtest names a failing case by this rather than by its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

namespace
{
// Carries no state of its own; it exists so that each case runs and is reported as a separate
// test.
class GoldenRender : public ::testing::TestWithParam<Case>
{
};

// The stored file is read before rendering, and the ASSERT leaves the test if that fails, because
// the comparison dereferences the optional.
TEST_P(GoldenRender, MatchesCommittedRender)
{
    const auto& c = GetParam();
    const auto file = juce::File(QUORVEL_GOLDEN_DIR).getChildFile(fileName(c));
    const auto expected = readRaw(file);
    ASSERT_TRUE(expected.has_value()) << "cannot read " << file.getFullPathName() << "; `make golden` writes it";
    const auto actual = render(c);
    const auto why = difference(*expected, actual, c.sampleRate);
    EXPECT_TRUE(why.empty()) << c.name << " (" << c.sampleRate << " Hz, block " << c.blockSize << "): " << why;
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them to be
// unique, so the case names in the table must keep to that.
INSTANTIATE_TEST_SUITE_P(Cases, GoldenRender, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

// The comparison itself: what it lets through and what it reports.
TEST(GoldenCompare, PassesWithinToleranceAndFailsBeyond)
{
    // At this rate a frame is 2400 samples, so the 4800-sample buffer holds exactly two. The rows
    // alter one frame and leave the other as it was.
    constexpr double rate = 48000.0;
    juce::AudioBuffer<float> base(2, 4800);
    for (int i = 0; i < base.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            base.setSample(ch, i, 0.5f * (float) std::sin(0.05 * i + ch));

    using Buffer = juce::AudioBuffer<float>;
    // One alteration to a pair of equal buffers, and whether the comparison should still accept
    // them.
    struct Row
    {
        const char* what;
        std::function<void(Buffer& expected, Buffer& actual)> alter;
        bool passes;
    };
    // A constant level makes the frame's RMS equal to that level. The row using it compares 1.0e-6
    // with 1.0116e-6, about 0.1 dB apart, which is ten times the limit but below the quiet
    // threshold on both sides.
    const auto quietFrame = [](Buffer& b, float level)
    {
        for (int i = 0; i < 2400; ++i)
            for (int ch = 0; ch < 2; ++ch)
                b.setSample(ch, i, level);
    };
    // Quiet, yet above the threshold, with an RMS near 7e-4. A gain of 1.0023 is about 0.02 dB,
    // while no sample moves by more than 2.3e-6, so only the RMS check can reject it.
    const auto softFrame = [](Buffer& b)
    {
        for (int i = 0; i < 2400; ++i)
            b.setSample(0, i, 1.0e-3f * (float) std::sin(0.05 * i));
    };
    // The 5e-5 and 2e-4 rows sit on either side of the sample limit. One sample among 2400 hardly
    // moves the frame's RMS, so the sample check alone decides them.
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
             quietFrame(a, 1.0116e-6f);
         },
         true},
        {"a -60 dBFS frame 0.02 dB louder, each sample within 1e-4",
         [&](Buffer& e, Buffer& a)
         {
             softFrame(e);
             softFrame(a);
             a.applyGain(0, 0, 2400, 1.0023f);
         },
         false},
    };
    for (const auto& row : rows)
    {
        // Fresh copies for each row, so alterations do not add up from one row to the next.
        auto expected = base, actual = base;
        row.alter(expected, actual);
        const auto why = difference(expected, actual, rate);
        EXPECT_EQ(why.empty(), row.passes) << row.what << ": " << why;
    }
    // The short buffer's contents are never read, because the length check returns first.
    EXPECT_NE(difference(base, juce::AudioBuffer<float>(2, 10), rate).find("length"), std::string::npos);
    auto spiked = base;
    // The base signal stays within 0.5, so a sample of 1.0 is at least 0.5 off and is sure to be
    // the worst one reported.
    spiked.setSample(1, 3000, 1.0f);
    EXPECT_NE(difference(base, spiked, rate).find("channel 1: sample 3000"), std::string::npos);
}

// The table keeps passing through every choice of the sound-shaping switches,
// and each rate and block size carries a few cases.
TEST(GoldenCases, CoverEveryChoiceRateAndBlockSize)
{
    // Collects values from the settings and from changes made while playing. What a factory
    // program sets by itself does not count as covered.
    std::map<std::string, std::set<std::string>> used;
    std::map<double, int> rates;
    std::map<int, int> blocks;
    std::set<std::string> names;
    for (const auto& c : cases())
    {
        // Two cases with one name would also share one stored file.
        EXPECT_TRUE(names.insert(c.name).second) << "two cases named " << c.name;
        ++rates[c.sampleRate];
        ++blocks[c.blockSize];
        for (const auto& s : c.settings)
            used[s.id].insert(s.value);
        for (const auto& change : c.changes)
            used[change.setting.id].insert(change.setting.value);
    }
    for (const auto* id : {"osc2", "unison", "waveBank", "waveSet", "filterSelect", "filterMode", "driveMode",
                           "lfoShape", "lfo2Shape", "lfoSync", "lfo2Sync", "delaySync", "roomMode", "filterEnvMode"})
    {
        // The index is used straight away, so an id added to the list above must be a choice
        // parameter in the catalogue.
        const auto& row = parameterCatalogue[(size_t) parameterIndex(id)];
        // Split the same way as when a setting is applied. A choice added to one of these
        // parameters fails here until some case uses it.
        const auto choices = juce::StringArray::fromTokens(row.choices, "|", "");
        for (int i = 0; i < choices.size(); ++i)
            EXPECT_TRUE(used[id].count(choices[i].toStdString())) << id << " never set to " << choices[i];
    }
    // Each rate and each block size has four cases at present, so one can go before these checks
    // fail. A missing key reads as zero and fails as well.
    for (const double rate : {44100.0, 48000.0, 96000.0})
        EXPECT_GE(rates[rate], 3) << rate << " Hz";
    for (const int size : {1, 37, 512})
        EXPECT_GE(blocks[size], 3) << "block " << size;
    EXPECT_TRUE(std::any_of(cases().begin(), cases().end(), [](const Case& c) { return c.melodySeed.has_value(); }));
}

} // namespace
} // namespace quorvel::golden
