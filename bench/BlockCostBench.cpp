// The fixed cost of a block: instructions, counted by callgrind, of blocks in
// which nothing changed, through QuorvelProcessor::processBlock, the LV2
// plug-in's run() and the VST3's IAudioProcessor::process, silent and with one
// held note, at several block lengths. Only the blocks themselves are counted
// (CALLGRIND_TOGGLE_COLLECT around them); each length's count is dumped on its
// own for tools/bench/block-cost.py to read. Outside callgrind it just runs.
// 48 kHz, program 0, no transport playing.
//
// Usage: quorvel-block-bench processor|lv2|vst3 [MODULE], the build's own module by default

#include "BlockCost.h"
#include "processor/OfflineHost.h"
#include "processor/QuorvelProcessor.h"

#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
using quorvel::bench::BlockTarget;

class ProcessorTarget final : public BlockTarget
{
  public:
    ProcessorTarget()
    {
        host.playHead.playing = false;
        midi.ensureSize(4096);
    }

    void setBlockSize(int n) override
    {
        float* channels[] = {storage.getWritePointer(0), storage.getWritePointer(1)};
        view.setDataToReferTo(channels, 2, n);
    }

    void block(bool noteOn) override
    {
        if (noteOn)
            midi.addEvent(juce::MidiMessage::noteOn(1, quorvel::bench::blockCostNote, (juce::uint8) 100), 0);
        processor.processBlock(view, midi);
    }

    float peak() const override { return view.getMagnitude(0, 0, view.getNumSamples()); }

  private:
    juce::ScopedJuceInitialiser_GUI juce;
    quorvel::QuorvelProcessor processor;
    quorvel::OfflineHost host{processor, quorvel::bench::blockCostSampleRate, quorvel::bench::blockCostMaxBlock};
    juce::AudioBuffer<float> storage{2, quorvel::bench::blockCostMaxBlock};
    juce::AudioBuffer<float> view;
    juce::MidiBuffer midi;
};

constexpr int warmBlocks = 100;    // of maxBlock: a held note has reached its sustain
constexpr int settleBlocks = 32;   // at each new length, uncounted
constexpr int countedBlocks = 200; // at each length, counted

int run(const std::string& name, const char* module)
{
    for (const auto* scenario : {"idle", "note"})
    {
        std::string error;
        std::unique_ptr<BlockTarget> target;
        if (name == "processor")
            target = std::make_unique<ProcessorTarget>();
#if QUORVEL_BLOCK_BENCH_PLUGINS
        else if (name == "lv2")
            target = quorvel::bench::makeLv2Target(module != nullptr ? module : QUORVEL_LV2_MODULE, error);
        else if (name == "vst3")
            target = quorvel::bench::makeVst3Target(module != nullptr ? module : QUORVEL_VST3_MODULE, error);
#endif
        else
            error = "unknown target " + name + " (processor, lv2 or vst3)";
        if (target == nullptr)
        {
            std::fprintf(stderr, "quorvel-block-bench: %s\n", error.c_str());
            return 1;
        }
        const bool note = std::strcmp(scenario, "note") == 0;
        target->setBlockSize(quorvel::bench::blockCostMaxBlock);
        for (int i = 0; i < warmBlocks; ++i)
            target->block(note && i == 0);
        for (const int size : {16, 64, 256})
        {
            target->setBlockSize(size);
            for (int i = 0; i < settleBlocks; ++i)
                target->block(false);
            CALLGRIND_TOGGLE_COLLECT;
            for (int i = 0; i < countedBlocks; ++i)
                target->block(false);
            CALLGRIND_TOGGLE_COLLECT;
            const auto label = name + " " + scenario + " " + std::to_string(size) + " " + std::to_string(countedBlocks);
            CALLGRIND_DUMP_STATS_AT(label.c_str());
            std::printf("%s: peak %.3f\n", label.c_str(), (double) target->peak());
        }
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: quorvel-block-bench processor|lv2|vst3 [MODULE]\n");
        return 2;
    }
    return run(argv[1], argc > 2 ? argv[2] : nullptr);
}
