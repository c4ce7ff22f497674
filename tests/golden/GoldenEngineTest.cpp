// The engine alone against the same committed renders, by the same rule: the
// check a build without the plug-in framework (another architecture's) runs.
#include "GoldenCases.h"
#include "GoldenCompare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quorvel::golden
{
namespace
{
std::vector<Case> engineCases()
{
    std::vector<Case> chosen;
    std::copy_if(cases().begin(), cases().end(), std::back_inserter(chosen), rendersThroughEngine);
    return chosen;
}

class GoldenEngineRender : public ::testing::TestWithParam<Case>
{
};

TEST_P(GoldenEngineRender, MatchesCommittedRender)
{
    const auto& c = GetParam();
    const auto file = juce::File(QUORVEL_GOLDEN_DIR).getChildFile(fileName(c));
    const auto expected = readRaw(file);
    ASSERT_TRUE(expected.has_value()) << "cannot read " << file.getFullPathName();
    const auto actual = renderThroughEngine(c);
    const auto why = difference(*expected, actual, c.sampleRate);
    EXPECT_TRUE(why.empty()) << c.name << " (" << c.sampleRate << " Hz, block " << c.blockSize << "): " << why;
}

INSTANTIATE_TEST_SUITE_P(Cases, GoldenEngineRender, ::testing::ValuesIn(engineCases()),
                         [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

// Only the melody is the processor's alone: every other case is played here.
TEST(GoldenEngineCases, LeaveOutOnlyTheMelody)
{
    EXPECT_EQ(engineCases().size() + 1, cases().size());
    EXPECT_THROW(renderThroughEngine(*std::find_if(cases().begin(), cases().end(),
                                                   [](const Case& c) { return c.melodySeed.has_value(); })),
                 std::runtime_error);
}

} // namespace
} // namespace quorvel::golden
