// Every factory preset rendered in-process with the phrase the renderer gives
// it, then held to the same level, health and distinctness checks.

#include "PresetPhrase.h"

#include "library/FactoryLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

namespace quorvel::render
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int frameSamples = 2400; // 50 ms

double toDb(double x) { return x > 0.0 ? 20.0 * std::log10(x) : -999.0; }

std::string oneDecimal(double x)
{
    std::ostringstream out;
    out << std::fixed << std::setprecision(1) << x;
    return out.str();
}

// What the checks need from one render; the audio itself is not kept.
struct PresetRender
{
    std::string label; // "042 Ritual Machine"
    int64_t firstNonFinite = -1;
    float peak = 0.0f;
    double playingRmsDb = 0.0;
    double mean[2]{};
    std::vector<float> frameRms; // per 50 ms frame, left and right interleaved
};

PresetRender analyse(size_t program)
{
    const auto& preset = FactoryLibrary::presets()[program];
    RenderOptions options;
    options.program = (int) program;
    options.sampleRate = sampleRate;
    options.blockSize = blockSize;
    const auto input = presetInput(preset, std::nullopt, sampleRate);
    const auto audio = renderToBuffer(options, input);
    const auto length = audio.getNumSamples();

    PresetRender r;
    r.label = presetFileName(program, preset.name);
    r.label.resize(r.label.size() - 4); // without ".wav"

    // The level is taken from the first note-on to the last note-off, both
    // channels together: the span where the phrase plays, without the tail.
    int64_t from = length, to = 0;
    for (const auto& e : input.events)
    {
        if (e.message.isNoteOn())
            from = std::min(from, e.sample);
        else
            to = std::max(to, e.sample);
    }
    to = std::min<int64_t>(to, length);

    double sumSquares = 0.0;
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto* x = audio.getReadPointer(ch);
        double sum = 0.0;
        for (int i = 0; i < length; ++i)
        {
            if (!std::isfinite(x[i]))
            {
                if (r.firstNonFinite < 0 || i < r.firstNonFinite)
                    r.firstNonFinite = i;
                continue;
            }
            sum += x[i];
            r.peak = std::max(r.peak, std::abs(x[i]));
            if (i >= from && i < to)
                sumSquares += (double) x[i] * x[i];
        }
        r.mean[ch] = sum / length;
    }
    r.playingRmsDb = to > from ? toDb(std::sqrt(sumSquares / (2.0 * (double) (to - from)))) : -999.0;

    for (int start = 0; start < length; start += frameSamples)
        for (int ch = 0; ch < 2; ++ch)
            r.frameRms.push_back(audio.getRMSLevel(ch, start, std::min(frameSamples, length - start)));
    return r;
}

// Rendered once and shared by every check below.
const std::vector<PresetRender>& renders()
{
    static const auto all = []
    {
        std::vector<PresetRender> out;
        for (size_t i = 0; i < FactoryLibrary::presets().size(); ++i)
            out.push_back(analyse(i));
        return out;
    }();
    return all;
}

TEST(PresetRender, EverySampleIsFinite)
{
    for (const auto& r : renders())
        EXPECT_EQ(-1, r.firstNonFinite) << r.label << ": first non-finite sample at " << r.firstNonFinite;
}

TEST(PresetRender, NoPresetIsSilent)
{
    for (const auto& r : renders())
        EXPECT_GT(r.peak, 0.001f) << r.label << ": peak " << oneDecimal(toDb(r.peak)) << " dBFS";
}

TEST(PresetRender, PeakStaysWithinFullScale)
{
    for (const auto& r : renders())
        EXPECT_LE(r.peak, 1.0f) << r.label << ": peak " << oneDecimal(toDb(r.peak)) << " dBFS";
}

TEST(PresetRender, LevelWhileNotesPlayIsBetweenMinus36AndMinus6Dbfs)
{
    for (const auto& r : renders())
    {
        EXPECT_GE(r.playingRmsDb, -36.0) << r.label << ": RMS " << oneDecimal(r.playingRmsDb) << " dBFS below -36";
        EXPECT_LE(r.playingRmsDb, -6.0) << r.label << ": RMS " << oneDecimal(r.playingRmsDb) << " dBFS above -6";
    }
}

TEST(PresetRender, NoChannelCarriesDc)
{
    for (const auto& r : renders())
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_LT(std::abs(r.mean[ch]), 0.01) << r.label << ": mean " << r.mean[ch] << " on channel " << ch;
}

// Two presets whose 50 ms loudness contours match this closely sound the
// same to a listener scrolling through the library.
TEST(PresetRender, EveryPresetSoundsDifferentFromEveryOther)
{
    constexpr double tooAlike = 1.0e-4;
    const auto& all = renders();
    for (size_t a = 0; a < all.size(); ++a)
        for (size_t b = a + 1; b < all.size(); ++b)
        {
            const auto& fa = all[a].frameRms;
            const auto& fb = all[b].frameRms;
            double largest = 0.0; // a frame one render lacks counts as silence there
            for (size_t i = 0; i < std::max(fa.size(), fb.size()); ++i)
                largest = std::max(largest, std::abs((double) (i < fa.size() ? fa[i] : 0.0f) -
                                                     (double) (i < fb.size() ? fb[i] : 0.0f)));
            EXPECT_GE(largest, tooAlike) << all[a].label << " and " << all[b].label
                                         << " are too alike: frame RMS differs by at most " << largest;
        }
}

} // namespace
} // namespace quorvel::render
