// With no editor open and nothing playing, the threads the built VST3 starts
// in its host wait for something to do: none may sit in a sleep it wakes from
// by itself, as JUCE's Linux plug-in message thread did (1 ms at a time, about
// 930 wake-ups a second in every host). What a thread does is read from the
// system call it is in (/proc/self/task/*/syscall), not from a clock; the
// wake-ups themselves are counted by make bench-idle. The LV2 is left to the
// bench: JUCE's LV2 hosting starts a worker thread of its own that sleeps so.

#include "BuiltPlugin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sys/syscall.h>
#endif

namespace quorvel::host
{
namespace
{
#if defined(__linux__)
std::set<std::string> threadIds()
{
    std::set<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(entry.path().filename().string());
    return ids;
}

// The number of the system call the thread is blocked in, or -1 while it runs.
long blockedIn(const std::string& tid)
{
    std::ifstream in("/proc/self/task/" + tid + "/syscall");
    std::string first;
    in >> first;
    return !first.empty() && first != "running" ? std::stol(first) : -1;
}

bool isClockSleep(long call)
{
#ifdef SYS_nanosleep
    if (call == SYS_nanosleep)
        return true;
#endif
    return call == SYS_clock_nanosleep;
}
#endif

TEST(IdleThreads, NoThreadOfTheIdleVst3SleepsByTheClock)
{
#if !defined(__linux__)
    GTEST_SKIP() << "reads /proc";
#else
    juce::ScopedJuceInitialiser_GUI juce;
    const auto before = threadIds();
    BuiltPlugin plugin(Format::vst3);
    ASSERT_NE(plugin.instance, nullptr) << plugin.error.toStdString();
    plugin.instance->prepareToPlay(sampleRate, blockSize);

    std::set<std::string> started;
    for (const auto& tid : threadIds())
        if (before.count(tid) == 0)
            started.insert(tid);
    ASSERT_FALSE(started.empty()) << "the plug-in runs its message thread on Linux";

    // Looked at 100 times: a thread that sleeps 1 ms at a time is caught in
    // almost every look, one that waits on an event in none.
    std::map<std::string, int> caughtSleeping;
    for (int look = 0; look < 100; ++look)
    {
        for (const auto& tid : started)
            if (isClockSleep(blockedIn(tid)))
                ++caughtSleeping[tid];
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    for (const auto& [tid, looks] : caughtSleeping)
    {
        std::ifstream comm("/proc/self/task/" + tid + "/comm");
        std::string name;
        std::getline(comm, name);
        ADD_FAILURE() << "thread " << tid << " (" << name << ") was in a timed sleep in " << looks << " of 100 looks";
    }
    plugin.instance->releaseResources();
#endif
}
} // namespace
} // namespace quorvel::host

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
