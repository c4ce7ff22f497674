// Reading the user's patch folder as the browser does: every file opened,
// read and checked by the loader, 5,000 patches in one folder.

#include "library/FactoryLibrary.h"
#include "processor/QuorvelProcessor.h"
#include "processor/UserLibrary.h"

#include <benchmark/benchmark.h>

namespace
{
// The folder, written once per run: each patch a factory sound with its own cutoff.
struct PatchFolder
{
    juce::File dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                         .getNonexistentChildFile("quorvel-bench-patches", "", false);
    explicit PatchFolder(int count)
    {
        dir.createDirectory();
        quorvel::QuorvelProcessor p;
        for (int i = 0; i < count; ++i)
        {
            p.setCurrentProgram(i % quorvel::factoryPresetCount);
            p.setParameterValue(quorvel::parameterIndex("cutoff"), 200.0f + (float) (i % 5000));
            p.savePatchFile(dir.getChildFile("Patch " + juce::String(i).paddedLeft('0', 5) + ".qvpatch"));
        }
    }
    ~PatchFolder() { dir.deleteRecursively(); }
};

void BM_ScanUserFolder(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const PatchFolder folder((int) state.range(0));
    size_t listed = 0;
    for (auto _ : state)
    {
        const auto patches = quorvel::UserLibrary::scan(folder.dir);
        listed = patches.size();
        benchmark::DoNotOptimize(patches.data());
    }
    state.counters["patches"] = (double) listed;
}
BENCHMARK(BM_ScanUserFolder)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The parts of it: the loader's checks on one blob in memory, 5,000 times.
void BM_CheckBlobOnly(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    quorvel::QuorvelProcessor p;
    p.setCurrentProgram(57);
    juce::MemoryBlock blob;
    p.getStateInformation(blob);
    for (auto _ : state)
        for (int i = 0; i < (int) state.range(0); ++i)
        {
            quorvel::QuorvelProcessor::CheckedState checked;
            benchmark::DoNotOptimize(
                quorvel::QuorvelProcessor::readStateBlob(blob.getData(), (int) blob.getSize(), checked, nullptr));
        }
}
BENCHMARK(BM_CheckBlobOnly)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
} // namespace

BENCHMARK_MAIN();
