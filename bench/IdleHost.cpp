// The VST3 side of tools/bench/idle-wakeups.py (the LV2 side is
// IdleLv2Host.cpp): a host process that loads plug-ins with JUCE's hosting
// classes, as a DAW would, opens no editor and leaves them alone. It loads
// LV2s too, but JUCE's LV2 hosting wakes about 1400 times a second of its own
// (its worker thread sleeps 1 ms). With --blocks a thread of its own runs
// silent 512-frame blocks at the pace of 48 kHz, as a DAW's audio thread
// would with the transport stopped. The main thread is the host's message
// thread. It prints "ready" once everything is loaded and quits when its
// standard input closes.
//
// Usage: quorvel-idle-host lv2|vst3 URI-OR-FILE COUNT [--blocks] [--lv2-path DIRS]

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

int fail(const juce::String& message)
{
    std::cerr << "quorvel-idle-host: " << message << "\n";
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return fail("usage: quorvel-idle-host lv2|vst3 URI-OR-FILE COUNT [--blocks] [--lv2-path DIRS]");
    const std::string kind = argv[1];
    const juce::String target = argv[2];
    const int count = std::atoi(argv[3]);
    bool blocks = false;
    juce::String lv2Path = "/usr/lib/lv2";
    for (int i = 4; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--blocks") == 0)
            blocks = true;
        else if (std::strcmp(argv[i], "--lv2-path") == 0 && i + 1 < argc)
            lv2Path = argv[++i];
        else
            return fail("unknown argument " + juce::String(argv[i]));
    }
    if (kind != "lv2" && kind != "vst3")
        return fail("the format is lv2 or vst3, not " + juce::String(kind));
    if (count < 0 || count > 64)
        return fail("COUNT is 0 to 64");

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::OwnedArray<juce::PluginDescription> found;
    if (kind == "vst3")
    {
        format = std::make_unique<juce::VST3PluginFormat>();
        if (count > 0)
            format->findAllTypesForFile(found, target);
    }
    else
    {
        auto lv2 = std::make_unique<juce::LV2PluginFormat>();
        lv2->searchPathsForPlugins(juce::FileSearchPath(lv2Path), false, false);
        if (count > 0)
            lv2->findAllTypesForFile(found, target);
        format = std::move(lv2);
    }
    if (count > 0 && found.size() != 1)
        return fail(juce::String(found.size()) + " plug-ins found for " + target);

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    for (int i = 0; i < count; ++i)
    {
        juce::String error;
        auto instance = format->createInstanceFromDescription(*found[0], sampleRate, blockSize, error);
        if (instance == nullptr)
            return fail("could not load " + target + ": " + error);
        instance->enableAllBuses();
        instance->prepareToPlay(sampleRate, blockSize);
        instances.push_back(std::move(instance));
    }

    std::atomic<bool> stop{false};
    std::thread audio;
    if (blocks)
        audio = std::thread(
            [&]
            {
                std::vector<juce::AudioBuffer<float>> buffers;
                for (auto& p : instances)
                    buffers.emplace_back(std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()),
                                         blockSize);
                juce::MidiBuffer midi;
                const auto period = std::chrono::duration<double>(blockSize / sampleRate);
                auto next = std::chrono::steady_clock::now();
                while (!stop.load())
                {
                    for (size_t i = 0; i < instances.size(); ++i)
                    {
                        buffers[i].clear();
                        midi.clear();
                        instances[i]->processBlock(buffers[i], midi);
                    }
                    next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
                    std::this_thread::sleep_until(next);
                }
            });

    // Standard input closing (the script ending the run) stops the message loop.
    std::thread quitter(
        []
        {
            char c;
            while (std::fread(&c, 1, 1, stdin) == 1)
            {
            }
            juce::MessageManager::getInstance()->stopDispatchLoop();
        });

    std::cout << "ready" << std::endl;
    juce::MessageManager::getInstance()->runDispatchLoop();

    stop = true;
    if (audio.joinable())
        audio.join();
    quitter.join();
    for (auto& p : instances)
        p->releaseResources();
    instances.clear();
    return 0;
}
