#pragma once

#include <juce_core/juce_core.h>

namespace quorvel::test
{
// A fresh temporary folder, removed again at the end of the test. The random
// name keeps ctest's parallel processes out of each other's way.
struct ScratchDir
{
    juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                         .getNonexistentChildFile(
                             "quorvel-test-" + juce::String::toHexString(juce::Random().nextInt64()), "", false);
    ScratchDir() { dir.createDirectory(); }
    ~ScratchDir() { dir.deleteRecursively(); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

} // namespace quorvel::test
