// Every seed and every input a fuzzer once failed on, replayed through the
// same checks in a plain build, so a fault found once stays fixed. One test
// per target, so a crash in one names it and leaves the others their answer.

#include "FuzzChecks.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace quorvel::fuzz
{
namespace
{
using Check = std::string (*)(const uint8_t*, size_t);

struct Target
{
    const char* name;
    Check check;
    bool throughPlugin = false;
};

void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

// A size or count bomb the plug-in's wrapper lets through must fail this
// test, not take the machine's memory first. Sanitizers reserve far more
// address space than this for themselves, so their builds keep their own.
void limitAddressSpace()
{
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    constexpr rlim_t limit = rlim_t(4) << 30;
    rlimit now{};
    if (getrlimit(RLIMIT_AS, &now) == 0 && (now.rlim_cur == RLIM_INFINITY || now.rlim_cur > limit))
    {
        now.rlim_cur = limit;
        setrlimit(RLIMIT_AS, &now);
    }
#endif
}

const Target targets[]
{
    {"state", checkStateBlob}, {"melody", checkMelodyText}, {"patch", checkPatchFile}, {"midi", checkMidiFile},
// Through the built plug-in's modules: only where the build makes them.
#if QUORVEL_PLUGIN_STATE_CHECKS
        {"vst3", checkVst3State, true}, {"lv2", checkLv2State, true},
#endif
};

int replayAll(const char* folder, const Target& t)
{
    const auto dir = juce::File(QUORVEL_FUZZ_DIR).getChildFile(folder).getChildFile(t.name);
    auto files = dir.findChildFiles(juce::File::findFiles, false);
    files.sort();
    int replayed = 0;
    for (const auto& file : files)
    {
        juce::MemoryBlock bytes;
        EXPECT_TRUE(file.loadFileAsData(bytes)) << file.getFullPathName();
        EXPECT_EQ(t.check(static_cast<const uint8_t*>(bytes.getData()), bytes.getSize()), "")
            << t.name << ": " << folder << "/" << file.getFileName();
        ++replayed;
    }
    return replayed;
}

class FuzzReplay : public testing::TestWithParam<Target>
{
};

TEST_P(FuzzReplay, SeedsAndRegressionsPassEveryCheck)
{
    if (GetParam().throughPlugin)
        limitAddressSpace();
    EXPECT_GT(replayAll("corpus", GetParam()), 0) << GetParam().name << " has no seeds";
    replayAll("regressions", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, testing::ValuesIn(targets),
                         [](const testing::TestParamInfo<Target>& param) { return std::string(param.param.name); });
} // namespace

} // namespace quorvel::fuzz
