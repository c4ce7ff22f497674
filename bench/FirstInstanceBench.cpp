// The wait a host sees when it creates Quorvel: the first instance of a fresh
// process (construction + prepareToPlay at 48 kHz, 512 samples), which pays
// for everything built once per process, and a later one in the same process.
// Each run is a new process: the program starts itself again with --child,
// which creates the instances and prints its times on one line.
#include "processor/QuorvelProcessor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int defaultRuns = 21;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct InstanceTimes
{
    double construct = 0.0, prepare = 0.0;
    double total() const { return construct + prepare; }
};

// Creates and prepares one instance as a host does; it lives until kept is destroyed.
InstanceTimes createOne(std::unique_ptr<quorvel::QuorvelProcessor>& kept)
{
    InstanceTimes t;
    const auto start = Clock::now();
    kept = std::make_unique<quorvel::QuorvelProcessor>();
    t.construct = msSince(start);
    const auto prepared = Clock::now();
    kept->setPlayConfigDetails(0, 2, sampleRate, blockSize);
    kept->prepareToPlay(sampleRate, blockSize);
    t.prepare = msSince(prepared);
    return t;
}

int runChild()
{
    // The host has its message thread before any instance exists; not counted.
    const auto start = Clock::now();
    juce::ScopedJuceInitialiser_GUI juce;
    const auto framework = msSince(start);

    std::unique_ptr<quorvel::QuorvelProcessor> first, later;
    const auto a = createOne(first);
    const auto b = createOne(later); // the first one still alive, as with two tracks
    std::printf("%.4f %.4f %.4f %.4f %.4f\n", framework, a.construct, a.prepare, b.construct, b.prepare);
    return 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const auto n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

int runParent(int runs)
{
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    std::vector<double> framework, firstConstruct, firstPrepare, firstTotal, laterTotal;
    for (int i = 0; i < runs; ++i)
    {
        juce::ChildProcess child;
        if (!child.start(juce::StringArray{self, "--child"}, juce::ChildProcess::wantStdOut))
        {
            std::fprintf(stderr, "could not start %s --child\n", self.toRawUTF8());
            return 1;
        }
        const auto out = child.readAllProcessOutput();
        double f = 0, ac = 0, ap = 0, bc = 0, bp = 0;
        if (std::sscanf(out.toRawUTF8(), "%lf %lf %lf %lf %lf", &f, &ac, &ap, &bc, &bp) != 5)
        {
            std::fprintf(stderr, "child printed no times: %s\n", out.toRawUTF8());
            return 1;
        }
        framework.push_back(f);
        firstConstruct.push_back(ac);
        firstPrepare.push_back(ap);
        firstTotal.push_back(ac + ap);
        laterTotal.push_back(bc + bp);
    }
    std::printf("First instance, %d fresh processes, medians (ms), %.0f Hz, %d samples:\n", runs, sampleRate,
                blockSize);
    std::printf("  first instance   %8.3f  (construct %.3f, prepareToPlay %.3f)\n", median(firstTotal),
                median(firstConstruct), median(firstPrepare));
    std::printf("  later instance   %8.3f\n", median(laterTotal));
    std::printf("  framework start  %8.3f  (not counted: the host's message thread)\n", median(framework));
    std::printf("  first instance min %.3f, max %.3f\n", *std::min_element(firstTotal.begin(), firstTotal.end()),
                *std::max_element(firstTotal.begin(), firstTotal.end()));
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && juce::String(argv[1]) == "--child")
        return runChild();
    const auto runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : defaultRuns;
    return runParent(runs);
}
