// The engine against the renders committed in tests/golden/data. After a change
// meant to alter the sound, regenerate them with `make golden` and listen first.
#include "GoldenCases.h"
#include "GoldenCompare.h"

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
// Holds no state of its own: it only carries the Case parameter, so each row of the table becomes
// a separate test that passes or fails alone.
class GoldenRender : public ::testing::TestWithParam<Case>
{
};

TEST_P(GoldenRender, MatchesCommittedRender)
{
    const auto& c = GetParam();
    const auto file = juce::File(QUORVEL_GOLDEN_DIR).getChildFile(fileName(c));
    const auto expected = readRaw(file);
    // Has to be an ASSERT: it leaves the test here when the file can't be read, before *expected
    // is dereferenced below.
    ASSERT_TRUE(expected.has_value()) << "cannot read " << file.getFullPathName() << "; `make golden` writes it";
    // Each call builds its own processor, so no parameter or voice carries over from one case to
    // the next.
    const auto actual = render(c);
    // The result is a description of the mismatch, and an empty one means the render passes.
    const auto why = difference(*expected, actual, c.sampleRate);
    EXPECT_TRUE(why.empty()) << c.name << " (" << c.sampleRate << " Hz, block " << c.blockSize << "): " << why;
}

// gtest needs these suffixes unique and made of letters, digits and underscores, which binds every
// case name.
INSTANTIATE_TEST_SUITE_P(Cases, GoldenRender, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

// The table keeps passing through every choice of the sound-shaping switches,
// and each rate and block size carries a few cases.
TEST(GoldenCases, CoverEveryChoiceRateAndBlockSize)
{
    std::map<std::string, std::set<std::string>> used;
    std::map<double, int> rates;
    std::map<int, int> blocks;
    std::set<std::string> names;
    for (const auto& c : cases())
    {
        EXPECT_TRUE(names.insert(c.name).second) << "two cases named " << c.name;
        ++rates[c.sampleRate];
        ++blocks[c.blockSize];
        // Starting settings and mid-render changes count alike, so a choice reached only by a
        // change is still covered.
        for (const auto& s : c.settings)
            used[s.id].insert(s.value);
        for (const auto& change : c.changes)
            used[change.setting.id].insert(change.setting.value);
    }
    for (const auto* id : {"osc2", "unison", "waveBank", "waveSet", "filterSelect", "filterMode", "driveMode",
                           "lfoShape", "lfo2Shape", "lfoSync", "lfo2Sync", "delaySync", "roomMode", "filterEnvMode"})
    {
        const auto& row = parameterCatalogue[(size_t) parameterIndex(id)];
        // Splits on the bar with no quote characters, so "a|b" gives "a" and "b"; case values must
        // match these texts exactly.
        const auto choices = juce::StringArray::fromTokens(row.choices, "|", "");
        for (int i = 0; i < choices.size(); ++i)
            EXPECT_TRUE(used[id].count(choices[i].toStdString())) << id << " never set to " << choices[i];
    }
    // A rate that no case uses is inserted as 0 by operator[], so it fails the check.
    for (const double rate : {44100.0, 48000.0, 96000.0})
        EXPECT_GE(rates[rate], 3) << rate << " Hz";
    for (const int size : {1, 37, 512})
        EXPECT_GE(blocks[size], 3) << "block " << size;
    // LeaveOutOnlyTheMelody dereferences its search for such a case, so the table must keep one.
    EXPECT_TRUE(std::any_of(cases().begin(), cases().end(), [](const Case& c) { return c.melodySeed.has_value(); }));
}

} // namespace
} // namespace quorvel::golden
