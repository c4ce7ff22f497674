#include "processor/LoopAudioExport.h"
#include "processor/OfflineHost.h"
#include "processor/QuorvelProcessor.h"
#include "support/ScratchDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace juce
{
// The framework's own message loop step, declared only inside its sources.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace quorvel
{
namespace
{
// Runs the message loop until done() or the seconds are up; false if they were.
template <typename Done> bool pumpMessagesUntil(Done done, double seconds = 60.0)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;
    while (!done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
    }
    return true;
}

void setParameter(QuorvelProcessor& processor, const char* id, float value)
{
    auto* p = processor.parameters.getParameter(id);
    p->setValueNotifyingHost(p->convertTo0to1(value));
}

// A sound with its melody through the arp and an echo, at the slowest tempo
// so that sixteen loops take a while: what the export plays.
juce::MemoryBlock exportedState()
{
    QuorvelProcessor processor;
    setParameter(processor, "arp", 2.0f);
    setParameter(processor, "delay", 0.4f);
    auto pattern = processor.getMelodyPattern();
    pattern.tempo = 40;
    EXPECT_TRUE(processor.setMelodyPattern(pattern));
    juce::MemoryBlock state;
    processor.getStateInformation(state);
    return state;
}

// A host's instance playing a fixed phrase on a thread of its own: a note
// every twenty blocks, each held for ten, through program 7's sound.
std::vector<float> renderLive(QuorvelProcessor& processor, int blocks, const std::function<void()>& started = {})
{
    OfflineHost host(processor, 48000.0, 256);
    std::vector<float> out;
    out.reserve((size_t) blocks * 512);
    std::thread audio(
        [&]
        {
            if (started)
                started();
            juce::AudioBuffer<float> buffer(2, 256);
            juce::MidiBuffer midi;
            for (int b = 0; b < blocks; ++b)
            {
                midi.clear();
                if (b % 20 == 0)
                    midi.addEvent(juce::MidiMessage::noteOn(1, 36 + (b / 20) % 24, (juce::uint8) 100), 17);
                if (b % 20 == 10)
                    midi.addEvent(juce::MidiMessage::noteOff(1, 36 + (b / 20) % 24), 3);
                host.processBlock(buffer, midi);
                for (int ch = 0; ch < 2; ++ch)
                    out.insert(out.end(), buffer.getReadPointer(ch), buffer.getReadPointer(ch) + 256);
            }
        });
    // The message thread stays free meanwhile, as in a host: timers and
    // callbacks go on running.
    std::atomic<bool> finished{false};
    std::thread watcher(
        [&]
        {
            audio.join();
            finished = true;
        });
    EXPECT_TRUE(pumpMessagesUntil([&] { return finished.load(); }));
    watcher.join();
    return out;
}

std::unique_ptr<QuorvelProcessor> liveInstance()
{
    auto processor = std::make_unique<QuorvelProcessor>();
    processor->applyProgram(7);
    return processor;
}

TEST(LoopAudioJob, ABackgroundExportChangesNoSampleOfALiveInstance)
{
    juce::ScopedJuceInitialiser_GUI juce;
    test::ScratchDir scratch;
    constexpr int blocks = 3000; // 16 s of audio
    auto alone = liveInstance();
    const auto reference = renderLive(*alone, blocks);

    LoopAudioRequest request;
    request.state = exportedState();
    request.loops = 16; // over three minutes of audio
    const auto target = scratch.dir.getChildFile("Quorvel Loop.wav");
    std::optional<LoopAudioResult> done;
    LoopAudioJob job;
    ASSERT_TRUE(job.start(request, target, [&](const LoopAudioResult& r) { done = r; }));

    auto live = liveInstance();
    std::atomic<bool> exportRunningAtStart{false};
    const auto during = renderLive(*live, blocks, [&] { exportRunningAtStart = job.running(); });
    EXPECT_TRUE(exportRunningAtStart.load()) << "the export was over before the live render began";
    ASSERT_TRUE(pumpMessagesUntil([&] { return done.has_value(); }));
    ASSERT_TRUE(done->ok) << done->error;
    EXPECT_TRUE(target.existsAsFile());

    ASSERT_EQ(reference.size(), during.size());
    for (size_t i = 0; i < reference.size(); ++i)
        if (reference[i] != during[i])
        {
            FAIL() << "sample " << i % 256 + i / 512 * 256 << " of channel " << i / 256 % 2 << " differs: " << during[i]
                   << " while exporting, " << reference[i] << " without";
        }
}

TEST(LoopAudioJob, RunsOneExportAtATimeAndReportsOnTheMessageThread)
{
    juce::ScopedJuceInitialiser_GUI juce;
    test::ScratchDir scratch;
    LoopAudioRequest request;
    request.state = exportedState();
    request.loops = 2;
    const auto target = scratch.dir.getChildFile("Quorvel Loop.wav");
    const auto filesThere = [&] { return scratch.dir.getNumberOfChildFiles(juce::File::findFilesAndDirectories); };

    auto job = std::make_unique<LoopAudioJob>();
    int calls = 0;
    std::optional<LoopAudioResult> result;
    bool onMessageThread = false;
    const auto onDone = [&](const LoopAudioResult& r)
    {
        ++calls;
        result = r;
        onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
    };

    // To the end: progress climbs to at most 0.99, then 1 with the result.
    ASSERT_TRUE(job->start(request, target, onDone));
    EXPECT_FALSE(job->start(request, target, onDone)) << "a second export started while one ran";
    std::vector<double> seen;
    ASSERT_TRUE(pumpMessagesUntil(
        [&]
        {
            if (job->running())
                seen.push_back(job->progress());
            return result.has_value();
        }));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onMessageThread);
    ASSERT_TRUE(result->ok) << result->error;
    EXPECT_FALSE(job->running());
    EXPECT_EQ(job->progress(), 1.0);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    ASSERT_FALSE(seen.empty());
    EXPECT_LE(seen.back(), 0.99);
    EXPECT_TRUE(target.existsAsFile());
    EXPECT_EQ(filesThere(), 1);

    // Cancelled: stopped and waited for, the earlier file kept, nothing else
    // left; the result still comes, as cancelled.
    const auto earlier = target.getSize();
    result.reset();
    ASSERT_TRUE(job->start(request, target, onDone));
    job->cancel();
    EXPECT_FALSE(job->running());
    EXPECT_EQ(filesThere(), 1);
    EXPECT_EQ(target.getSize(), earlier);
    ASSERT_TRUE(pumpMessagesUntil([&] { return result.has_value(); }));
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(result->cancelled);

    // Destroyed while it runs: stopped, nothing left, and no result afterwards.
    result.reset();
    ASSERT_TRUE(target.deleteFile());
    ASSERT_TRUE(job->start(request, target, onDone));
    job.reset();
    EXPECT_EQ(filesThere(), 0);
    pumpMessagesUntil([] { return false; }, 0.3);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(result.has_value());
}

} // namespace
} // namespace quorvel
