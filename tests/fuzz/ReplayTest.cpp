// Every seed and every input a fuzzer once failed on, replayed through the
// same checks in a plain build, so a fault found once stays fixed.

#include "FuzzChecks.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace quorvel::fuzz
{
namespace
{
using Check = std::string (*)(const uint8_t*, size_t);

const struct
{
    const char* target;
    Check check;
} targets[]{
    {"state", checkStateBlob},
    {"melody", checkMelodyText},
    {"patch", checkPatchFile},
    {"midi", checkMidiFile},
};

int replayAll(const char* folder, const char* target, Check check)
{
    const auto dir = juce::File(QUORVEL_FUZZ_DIR).getChildFile(folder).getChildFile(target);
    int replayed = 0;
    for (const auto& file : dir.findChildFiles(juce::File::findFiles, false))
    {
        juce::MemoryBlock bytes;
        EXPECT_TRUE(file.loadFileAsData(bytes)) << file.getFullPathName();
        EXPECT_EQ(check(static_cast<const uint8_t*>(bytes.getData()), bytes.getSize()), "")
            << target << ": " << file.getFileName();
        ++replayed;
    }
    return replayed;
}
} // namespace

TEST(FuzzReplay, SeedsAndRegressionsPassEveryCheck)
{
    for (const auto& t : targets)
    {
        EXPECT_GT(replayAll("corpus", t.target, t.check), 0) << t.target << " has no seeds";
        replayAll("regressions", t.target, t.check);
    }
}

} // namespace quorvel::fuzz
