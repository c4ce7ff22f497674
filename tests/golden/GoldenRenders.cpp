// quorvel_golden --write DIR: renders every golden case into DIR (`make golden`
// writes tests/golden/data). Run it only when a change of sound is meant.
#include "GoldenCases.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

// Returns 0 when every case was written, 1 when a folder, render or file failed, and 2 for wrong
// arguments.
int main(int argc, char** argv)
{
    if (argc != 3 || std::strcmp(argv[1], "--write") != 0)
    {
        std::fprintf(stderr, "usage: %s --write DIR\n", argv[0]);
        return 2;
    }
    // A relative DIR counts from the current folder; an absolute one is taken as it is.
    const auto dir = juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]);
    // Also succeeds when the folder already exists.
    if (!dir.createDirectory())
    {
        std::fprintf(stderr, "cannot create %s\n", dir.getFullPathName().toRawUTF8());
        return 1;
    }
    try
    {
        for (const auto& c : quorvel::golden::cases())
        {
            const auto audio = quorvel::golden::render(c);
            const auto file = dir.getChildFile(quorvel::golden::fileName(c));
            // Stops at the first failure, so files written earlier in the run stay replaced while
            // later ones keep their old contents.
            if (!quorvel::golden::writeRaw(audio, file))
            {
                std::fprintf(stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
                return 1;
            }
            const auto n = audio.getNumSamples();
            // The peak covers both channels together; RMS is shown for each channel.
            std::printf("%-34s %6.0f Hz block %3d  %7d samples  peak %.3f  rms L %.4f R %.4f\n", c.name, c.sampleRate,
                        c.blockSize, n, audio.getMagnitude(0, n), audio.getRMSLevel(0, 0, n),
                        audio.getRMSLevel(1, 0, n));
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
