// Checks for the Standalone app's loop drag test:
//   quorvel-loop-check rate WAV               prints the file's sample rate
//   quorvel-loop-check state SETTINGS PATCH   the state the app keeps in its
//                                             settings file is the patch, byte for byte
//   quorvel-loop-check wav GOT EXPECTED       two 24-bit stereo WAVs alike to one
//                                             step in every sample
// Exit status: 0 alike, 1 different (one line says where), 2 unreadable or usage.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>

namespace
{
// Hands the status back so that a caller can report and return in one statement. Messages go to
// stderr, leaving stdout to the results.
int fail(int status, const juce::String& why)
{
    std::cerr << why << '\n';
    return status;
}

// The reader takes over the released stream; passing true also deletes that stream when it holds
// no WAV data, in which case the result is null.
std::unique_ptr<juce::AudioFormatReader> openWav(const juce::File& file)
{
    juce::WavAudioFormat wav;
    return std::unique_ptr<juce::AudioFormatReader>(wav.createReaderFor(file.createInputStream().release(), true));
}

int rate(const juce::File& file)
{
    const auto reader = openWav(file);
    if (reader == nullptr)
        return fail(2, file.getFullPathName() + ": not a readable WAV file");
    // Default stream formatting drops the empty fraction, so 44100.0 comes out as 44100.
    std::cout << reader->sampleRate << '\n';
    return 0;
}

int state(const juce::File& settings, const juce::File& patch)
{
    // PropertiesFile treats a missing file as an empty set of properties, so this test gives that
    // case its own message.
    if (!settings.existsAsFile())
        return fail(2, settings.getFullPathName() + ": no such file");
    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    juce::PropertiesFile properties(settings, options);
    juce::MemoryBlock saved, expected;
    // This is JUCE's own encoding, which puts the byte count before the data, not standard Base64.
    // A missing key fails to decode and ends here too.
    if (!saved.fromBase64Encoding(properties.getValue("filterState")) || saved.isEmpty())
        return fail(2, settings.getFullPathName() + ": no filterState");
    if (!patch.loadFileAsData(expected))
        return fail(2, patch.getFullPathName() + ": unreadable");
    if (saved == expected)
    {
        std::cout << "state: " << saved.getSize() << " bytes, as the patch\n";
        return 0;
    }
    // Stops at the end of the shorter block. If 100 saved bytes are all the start of a 120-byte
    // patch, at ends as 100 and the excerpt below is empty.
    size_t at = 0;
    while (at < saved.getSize() && at < expected.getSize() && saved[at] == expected[at])
        ++at;
    // The excerpt shows at most 60 bytes, from the saved side only.
    return fail(
        1, "state: " + juce::String(saved.getSize()) + " bytes against the patch's " +
               juce::String(expected.getSize()) + ", first different at byte " + juce::String(at) + ": " +
               juce::String(static_cast<const char*>(saved.getData()) + at, std::min<size_t>(60, saved.getSize() - at))
                   .quoted());
}

int wav(const juce::File& got, const juce::File& expected)
{
    const auto a = openWav(got), b = openWav(expected);
    if (a == nullptr || b == nullptr)
        return fail(2, (a == nullptr ? got : expected).getFullPathName() + ": not a readable WAV file");
    // A readable file in another format counts as different, status 1, even if both files share
    // that format.
    for (const auto* r : {a.get(), b.get()})
        if (r->numChannels != 2 || r->bitsPerSample != 24)
            return fail(1, "not 24-bit stereo: " + juce::String(r->numChannels) + " channels, " +
                               juce::String(r->bitsPerSample) + " bits");
    // Equal lengths must be settled first, because the one count n sizes and fills both buffers.
    if (a->sampleRate != b->sampleRate || a->lengthInSamples != b->lengthInSamples)
        return fail(1, juce::String(a->lengthInSamples) + " samples at " + juce::String(a->sampleRate) +
                           " Hz against " + juce::String(b->lengthInSamples) + " at " + juce::String(b->sampleRate));
    const auto n = (int) a->lengthInSamples;
    juce::AudioBuffer<float> x(2, n), y(2, n);
    if (!a->read(&x, 0, n, 0, true, true) || !b->read(&y, 0, n, 0, true, true))
        return fail(2, "the samples cannot be read");
    // One 24-bit step when full scale is 1.0, as 2^23 = 8388608.
    constexpr double step = 1.0 / 8388608.0;
    double worst = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
        {
            const auto d = std::abs((double) x.getSample(ch, i) - (double) y.getSample(ch, i)) / step;
            worst = std::max(worst, d);
            // A difference of one step passes with a little room for float rounding; two steps
            // give about 2.0 and fail.
            if (d > 1.001)
                return fail(1, "channel " + juce::String(ch) + ", sample " + juce::String(i) + ": " +
                                   juce::String(x.getSample(ch, i)) + " against " + juce::String(y.getSample(ch, i)));
        }
    // The peak is that of the first file alone, which lets a silent recording be noticed.
    std::cout << "wav: " << n << " samples at " << a->sampleRate << " Hz, peak "
              << std::max(x.getMagnitude(0, 0, n), x.getMagnitude(1, 0, n)) << ", largest difference " << worst
              << " steps\n";
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    const juce::String mode = argc > 1 ? argv[1] : "";
    // Relative paths resolve against the working directory, absolute ones stay as they are. Call
    // it only after argc is checked, since it indexes argv directly.
    const auto file = [&](int i) { return juce::File::getCurrentWorkingDirectory().getChildFile(argv[i]); };
    if (mode == "rate" && argc == 3)
        return rate(file(2));
    if (mode == "state" && argc == 4)
        return state(file(2), file(3));
    if (mode == "wav" && argc == 4)
        return wav(file(2), file(3));
    // A known mode with the wrong number of paths ends here as well.
    return fail(2, "usage: quorvel-loop-check rate WAV | state SETTINGS PATCH | wav GOT EXPECTED");
}
