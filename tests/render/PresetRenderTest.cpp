// Every factory preset rendered in-process with the phrase the renderer gives
// it, then held to the same level, health and distinctness checks.

#include "PresetPhrase.h"

#include "library/FactoryLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <tuple>
#include <vector>

namespace quorvel::render
{
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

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
    std::vector<double> bandDb; // third-octave band levels, segment by segment
};

// The spectrum is taken in Hann-windowed frames at half overlap.
constexpr int fftOrder = 12, fftSize = 1 << fftOrder;

// An in-place radix-2 transform of one frame.
void fft(std::vector<std::complex<float>>& x)
{
    static const auto twiddles = []
    {
        std::vector<std::complex<float>> w(fftSize / 2);
        for (int k = 0; k < fftSize / 2; ++k)
            w[(size_t) k] = std::polar(1.0f, (float) (-2.0 * juce::MathConstants<double>::pi * k / fftSize));
        return w;
    }();
    for (size_t i = 1, j = 0; i < (size_t) fftSize; ++i)
    {
        auto bit = (size_t) fftSize >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j |= bit;
        if (i < j)
            std::swap(x[i], x[j]);
    }
    for (size_t half = 1; half < (size_t) fftSize; half <<= 1)
    {
        const auto step = (size_t) fftSize / (2 * half);
        for (size_t start = 0; start < (size_t) fftSize; start += 2 * half)
            for (size_t k = 0; k < half; ++k)
            {
                const auto t = twiddles[k * step] * x[start + k + half];
                x[start + k + half] = x[start + k] - t;
                x[start + k] += t;
            }
    }
}

// Which band each FFT bin adds to: one band below 45 Hz, then third-octave
// bands centred on 50 Hz .. 16 kHz (each holds at least one bin), -1 above.
constexpr int numBands = 27;
int bandOf(int bin)
{
    const auto hz = bin * sampleRate / fftSize;
    if (hz < 50.0 * std::pow(2.0, -1.0 / 6.0))
        return 0;
    const auto band = 1 + (int) std::floor(3.0 * std::log2(hz / 50.0) + 0.5);
    return band < numBands ? band : -1;
}

// Band levels in dB, in segments of the render so that two sounds with one
// spectrum but another shape in time still differ.
constexpr int numSegments = 8;
std::vector<double> bandLevels(const juce::AudioBuffer<float>& audio)
{
    static const auto bands = []
    {
        std::array<int, fftSize / 2> b{};
        for (int k = 0; k < fftSize / 2; ++k)
            b[(size_t) k] = bandOf(k);
        return b;
    }();
    static const auto window = []
    {
        std::vector<float> w(fftSize);
        for (int i = 0; i < fftSize; ++i)
            w[(size_t) i] = 0.5f - 0.5f * std::cos(2.0f * juce::MathConstants<float>::pi * (float) i / fftSize);
        return w;
    }();
    const auto length = audio.getNumSamples();
    const auto hop = fftSize / 2;
    const auto frames = std::max(1, (length + hop - 1) / hop);
    std::vector<double> power((size_t) (numSegments * numBands));
    std::vector<int> framesIn(numSegments);
    std::vector<std::complex<float>> x(fftSize);
    const auto* left = audio.getReadPointer(0);
    const auto* right = audio.getReadPointer(1);
    for (int f = 0; f < frames; ++f)
    {
        // Left and right in one complex transform, parted again by symmetry.
        const auto start = f * hop - hop;
        for (int i = 0; i < fftSize; ++i)
        {
            const auto n = start + i;
            x[(size_t) i] = n >= 0 && n < length ? window[(size_t) i] * std::complex<float>(left[n], right[n]) : 0.0f;
        }
        fft(x);
        const auto segment = std::min(numSegments - 1, f * numSegments / frames);
        ++framesIn[(size_t) segment];
        auto* p = power.data() + segment * numBands;
        for (int k = 1; k < fftSize / 2; ++k)
        {
            if (bands[(size_t) k] < 0)
                continue;
            const auto a = x[(size_t) k], b = std::conj(x[(size_t) (fftSize - k)]);
            p[bands[(size_t) k]] += (double) (std::norm(a + b) + std::norm(a - b)) * 0.25;
        }
    }
    // A full-scale sine on one channel reads 0 dB in its band (the Hann
    // window keeps 3/8 of its power); anything below -80 dB counts as
    // silence, so that tails too quiet to hear do not part two sounds.
    constexpr double fullScale = 3.0 * fftSize * fftSize / 32.0;
    for (size_t i = 0; i < power.size(); ++i)
        power[i] =
            std::max(-80.0, 10.0 * std::log10(power[i] / fullScale / std::max(1, framesIn[i / numBands]) + 1.0e-30));
    return power;
}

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

    r.bandDb = bandLevels(audio);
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

// The measure the distinctness check stands on: a sine lands in its own band
// at its level, whichever channel carries it, and the far bands stay silent.
TEST(BandLevels, ASineFillsItsOwnBandOnly)
{
    const struct
    {
        double hz;
        float amplitude;
        int channel, band;
    } sines[]{{1000.0, 1.0f, 0, 14}, {100.0, 0.1f, 1, 4}, {30.0, 0.5f, 0, 0}, {16000.0, 1.0f, 1, 26}};
    for (const auto& s : sines)
    {
        juce::AudioBuffer<float> audio(2, 48000);
        audio.clear();
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample(s.channel, i,
                            s.amplitude *
                                (float) std::sin(2.0 * juce::MathConstants<double>::pi * s.hz * i / sampleRate));
        const auto levels = bandLevels(audio);
        ASSERT_EQ(levels.size(), (size_t) (numSegments * numBands));
        for (int segment = 1; segment < numSegments - 1; ++segment) // the ends hold part frames
            for (int band = 0; band < numBands; ++band)
            {
                const auto level = levels[(size_t) (segment * numBands + band)];
                if (band == s.band)
                {
                    EXPECT_NEAR(level, toDb(s.amplitude), 0.5) << s.hz << " Hz, segment " << segment;
                }
                else if (std::abs(band - s.band) > 3)
                {
                    EXPECT_LT(level, toDb(s.amplitude) - 40.0) << s.hz << " Hz in band " << band;
                }
            }
    }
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

// The RMS of the band levels' differences over every band and segment.
double spectralDistance(const PresetRender& a, const PresetRender& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.bandDb.size(); ++i)
        sum += (a.bandDb[i] - b.bandDb[i]) * (a.bandDb[i] - b.bandDb[i]);
    return std::sqrt(sum / (double) a.bandDb.size());
}

// Two presets whose spectra match this closely sound the same to a listener
// scrolling through the library. The closest two in the library are 1.56 dB
// apart (086 and 087); a copy of a preset with one setting nudged (cutoff 2 %,
// gain 1 %, decay 5 %, detune by 0.01, room mix by 0.02) comes within 0.04 to
// 0.23 dB of it. The floor sits at about half the closest real pair.
TEST(PresetRender, EveryPresetSoundsDifferentFromEveryOther)
{
    constexpr double tooAlike = 0.75;
    const auto& all = renders();
    std::vector<std::tuple<double, size_t, size_t>> pairs;
    for (size_t a = 0; a < all.size(); ++a)
        for (size_t b = a + 1; b < all.size(); ++b)
        {
            const auto d = spectralDistance(all[a], all[b]);
            pairs.emplace_back(d, a, b);
            EXPECT_GE(d, tooAlike) << all[a].label << " and " << all[b].label
                                   << " are too alike: their band levels differ by " << d << " dB RMS";
        }
    // The closest pairs, for choosing the floor again when the library changes.
    std::sort(pairs.begin(), pairs.end());
    for (size_t i = 0; i < std::min<size_t>(5, pairs.size()); ++i)
        std::cout << "closest: " << all[std::get<1>(pairs[i])].label << " and " << all[std::get<2>(pairs[i])].label
                  << " " << std::get<0>(pairs[i]) << " dB\n";
}

} // namespace
} // namespace quorvel::render
