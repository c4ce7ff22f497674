#include "EffectsRack.h"

#include "../engine/FastMath.h"

#include <algorithm>
#include <cmath>

namespace quorvel
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;

std::size_t samplesOf(double seconds, double sampleRate) noexcept { return (std::size_t)(seconds * sampleRate); }

void resizeLine(std::vector<float>& line, std::size_t length) { line.assign(length, 0.0f); }

void clearLine(std::vector<float>& line) noexcept { std::fill(line.begin(), line.end(), 0.0f); }

// Increments here are small and positive, so one subtraction is the usual wrap.
double wrapPhase(double phase) noexcept
{
    if (phase >= 1.0)
        phase -= 1.0;
    if (phase >= 1.0 || phase < 0.0)
        phase -= std::floor(phase);
    return phase;
}

void advance(std::size_t& index, std::size_t length) noexcept
{
    if (++index == length)
        index = 0;
}

// Linear interpolation between the two samples around `delay` samples back.
// The delay is held inside the line, so one wrap of the position is enough.
float fractionalRead(const std::vector<float>& line, std::size_t writeIndex, double delay) noexcept
{
    const auto length = line.size();
    const auto longest = (double) (length - 1);
    delay = delay > 0.0 ? (delay < longest ? delay : longest) : 0.0;
    auto pos = (double) writeIndex - delay;
    if (pos < 0.0)
        pos += (double) length;
    const auto whole = fast::floor(pos);
    auto i = (std::size_t) whole;
    if (i >= length)
        i -= length;
    const auto next = i + 1 == length ? 0 : i + 1;
    const auto f = (float) (pos - whole);
    return line[i] + f * (line[next] - line[i]);
}

float onePoleCoefficient(float hz, double sampleRate) noexcept
{
    return (float) (1.0 - std::exp(-twoPi * (double) hz / sampleRate));
}

bool anyNonZero(const float* values, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        if (values[i] != 0.0f)
            return true;
    return false;
}
} // namespace

SpaceAmounts spaceAmountsOf(const EngineSettings& s) noexcept
{
    const auto macro = 0.3f * s.macroSpace;
    return {std::clamp(s.chorus + macro, 0.0f, 0.7f), std::clamp(s.delay + macro, 0.0f, 0.65f),
            std::clamp(s.space + macro, 0.0f, 0.65f)};
}

void EffectsRack::prepareCoefficients(double sr, float generalSmoothingCoefficient) noexcept
{
    sampleRate = sr;
    generalSmoothing = generalSmoothingCoefficient;
    dcCoefficient = (float) std::exp(-twoPi * 10.0 / sr);
    derived = Derived{};
}

void EffectsRack::prepare(double sr, float generalSmoothingCoefficient) noexcept
{
    prepareCoefficients(sr, generalSmoothingCoefficient);

    for (auto& line : chorusLine)
        resizeLine(line, samplesOf(0.05, sr) + 4);
    for (auto& line : echoLine)
        resizeLine(line, samplesOf(2.1, sr));
    resizeLine(caveLine[0], samplesOf(0.149, sr));
    resizeLine(caveLine[1], samplesOf(0.173, sr));
    for (int i = 0; i < 4; ++i)
        resizeLine(diffuseLine[i], samplesOf((0.039 + 0.013 * i) * 2.0, sr) + 4);

    clearState();
}

void EffectsRack::reset(const EngineSettings& s) noexcept
{
    for (auto* group : {chorusLine, echoLine, caveLine})
        for (int i = 0; i < 2; ++i)
            clearLine(group[i]);
    for (auto& line : diffuseLine)
        clearLine(line);
    clearState();
    smoothedGain = s.gain;
    smoothedWidth = s.stereoWidth;
}

void EffectsRack::clearState() noexcept
{
    chorusIndex = echoIndex = 0;
    std::fill(std::begin(caveIndex), std::end(caveIndex), std::size_t{0});
    std::fill(std::begin(diffuseIndex), std::end(diffuseIndex), std::size_t{0});
    chorusPhase = phaserPhase = 0.0;
    for (auto* memory : {echoDamp, caveDamp, lowCutMemory, highCutMemory, dcPreviousInput, dcPreviousOutput})
        memory[0] = memory[1] = 0.0f;
    std::fill(std::begin(diffuseDamp), std::end(diffuseDamp), 0.0f);
    for (auto& channel : phaserMemory)
        std::fill(std::begin(channel), std::end(channel), 0.0f);

    // Lines are all zeros now, which is as quiet as they get.
    quietLength = std::max({chorusLine[0].size(), echoLine[0].size(), caveLine[0].size(), caveLine[1].size()});
    diffuseQuietLength = 0;
    for (const auto& line : diffuseLine)
        diffuseQuietLength = std::max(diffuseQuietLength, line.size());
    quietSamples = quietLength;
    diffuseQuietSamples = diffuseQuietLength;
}

void EffectsRack::process(const EngineSettings& s, double tempoBpm, float& left, float& right) noexcept
{
    if (skipWhenQuiet && left == 0.0f && right == 0.0f && isQuiet(s))
    {
        advanceQuietly(s);
        left = right = 0.0f;
        return;
    }

    // Stages that write a non-zero value into a line set these back to zero.
    if (quietSamples < quietLength)
        ++quietSamples;
    if (s.roomMode == 1 && diffuseQuietSamples < diffuseQuietLength)
        ++diffuseQuietSamples;

    const auto amounts = spaceAmountsOf(s);
    processChorus(s, amounts.chorus, left, right);
    processEcho(s, tempoBpm, amounts.echo, left, right);
    processRoom(s, amounts.room, left, right);
    processPhaser(s, left, right);
    processOutputCuts(s, left, right);
    processOutput(s, left, right);
}

void EffectsRack::advanceChorusClock(const EngineSettings& s) noexcept
{
    if (s.chorusRate != derived.chorusRate)
    {
        derived.chorusRate = s.chorusRate;
        derived.chorusIncrement = (double) s.chorusRate / sampleRate;
    }
    chorusPhase = wrapPhase(chorusPhase + derived.chorusIncrement);
}

void EffectsRack::advancePhaserClock(const EngineSettings& s) noexcept
{
    if (s.phaserRate != derived.phaserRate)
    {
        derived.phaserRate = s.phaserRate;
        derived.phaserIncrement = (double) s.phaserRate / sampleRate;
    }
    phaserPhase = wrapPhase(phaserPhase + derived.phaserIncrement);
}

void EffectsRack::processChorus(const EngineSettings& s, float amount, float& left, float& right) noexcept
{
    auto& lineL = chorusLine[0];
    auto& lineR = chorusLine[1];
    if (lineL.empty())
        return;

    lineL[chorusIndex] = left;
    lineR[chorusIndex] = right;
    if (left != 0.0f || right != 0.0f)
        quietSamples = 0;

    advanceChorusClock(s);

    // A zero send adds nothing, so the taps need not be read.
    if (amount > 0.0f)
    {
        const auto depth = (double) s.chorusDepth * 0.004;
        const auto delayR = (fast::sinCycles(chorusPhase + 0.25) * depth + 0.017) * sampleRate;
        const auto delayL = (fast::sinCycles(chorusPhase) * depth + 0.014) * sampleRate;
        const auto tapR = fractionalRead(lineR, chorusIndex, delayR);
        const auto tapL = fractionalRead(lineL, chorusIndex, delayL);
        left += tapL * amount;
        right += tapR * amount;
    }
    advance(chorusIndex, lineL.size());
}

void EffectsRack::updateEchoDelay(const EngineSettings& s, double tempoBpm) noexcept
{
    auto& d = derived;
    if (s.delaySync == d.delaySync && s.delayDivision == d.delayDivision && s.delayMs == d.delayMs &&
        tempoBpm == d.tempoBpm)
        return;
    d.delaySync = s.delaySync;
    d.delayDivision = s.delayDivision;
    d.delayMs = s.delayMs;
    d.tempoBpm = tempoBpm;

    auto samples = s.delaySync != 0
                       ? sampleRate * 60.0 / tempoBpm * delayDivisionBeats[std::clamp(s.delayDivision, 0, 5)]
                       : (double) s.delayMs * sampleRate * 0.001;
    const auto ceiling = 1.9 * sampleRate;
    // Written so that a tempo of 0 (infinite) or NaN still lands inside the range.
    samples = samples >= 1.0 ? (samples <= ceiling ? samples : ceiling) : 1.0;
    const auto length = echoLine[0].size();
    d.echoDelay = std::min((std::size_t) samples, length - 1);
    d.echoDelayRight = std::min(d.echoDelay + samplesOf(0.009, sampleRate), echoLine[1].size() - 1);
}

void EffectsRack::processEcho(const EngineSettings& s, double tempoBpm, float amount, float& left,
                              float& right) noexcept
{
    auto& lineL = echoLine[0];
    auto& lineR = echoLine[1];
    if (lineL.empty())
        return;

    updateEchoDelay(s, tempoBpm);
    const auto length = lineL.size();
    auto readL = echoIndex + length - derived.echoDelay;
    if (readL >= length)
        readL -= length;
    auto readR = echoIndex + length - derived.echoDelayRight;
    if (readR >= length)
        readR -= length;
    const auto rawL = lineL[readL];
    const auto rawR = lineR[readR];

    const auto keep = 1.0f - s.delayDamp;
    echoDamp[0] += (rawL - echoDamp[0]) * keep;
    echoDamp[1] += (rawR - echoDamp[1]) * keep;
    const auto raw = s.delayDamp == 0.0f;
    const auto echoL = raw ? rawL : echoDamp[0];
    const auto echoR = raw ? rawR : echoDamp[1];

    // Ping-pong: each side feeds the other.
    const auto writeL = echoR * s.delayFeedback + left;
    const auto writeR = echoL * s.delayFeedback + right;
    lineL[echoIndex] = writeL;
    lineR[echoIndex] = writeR;
    if (writeL != 0.0f || writeR != 0.0f)
        quietSamples = 0;

    left += echoL * amount;
    right += echoR * amount;
    advance(echoIndex, length);
}

void EffectsRack::processRoom(const EngineSettings& s, float amount, float& left, float& right) noexcept
{
    // The room shares the echo's readiness: both come with prepare.
    if (echoLine[0].empty() || caveLine[0].empty())
        return;

    const auto keep = 1.0f - s.roomDamp;
    const auto raw = s.roomDamp == 0.0f;

    // Cave: two lines feeding each other crosswise; always running so switching
    // algorithms keeps its tail.
    auto& lineA = caveLine[0];
    auto& lineB = caveLine[1];
    auto a = lineA[caveIndex[0]];
    auto b = lineB[caveIndex[1]];
    caveDamp[0] += (a - caveDamp[0]) * keep;
    caveDamp[1] += (b - caveDamp[1]) * keep;
    if (!raw)
    {
        a = caveDamp[0];
        b = caveDamp[1];
    }
    const auto writeA = fast::tanh(b * s.roomDecay + left);
    const auto writeB = fast::tanh(a * s.roomDecay + right);
    lineA[caveIndex[0]] = writeA;
    lineB[caveIndex[1]] = writeB;
    if (writeA != 0.0f || writeB != 0.0f)
        quietSamples = 0;
    advance(caveIndex[0], lineA.size());
    advance(caveIndex[1], lineB.size());

    if (s.roomMode != 1)
    {
        left += a * amount;
        right += b * amount;
        return;
    }

    // Diffuse: four lines through a sign-inverted Householder mix.
    if (s.roomSize != derived.roomSize)
    {
        derived.roomSize = s.roomSize;
        for (int i = 0; i < 4; ++i)
            derived.diffuseDelay[i] = (0.039 + 0.013 * i) * sampleRate * (double) s.roomSize;
    }
    float tap[4];
    for (int i = 0; i < 4; ++i)
    {
        const auto read = fractionalRead(diffuseLine[i], diffuseIndex[i], derived.diffuseDelay[i]);
        diffuseDamp[i] += (read - diffuseDamp[i]) * keep;
        tap[i] = diffuseDamp[i];
    }
    const auto sum = 0.5f * (tap[0] + tap[1] + tap[2] + tap[3]);
    const float input[4]{left, right, left, right};
    bool wrote = false;
    for (int i = 0; i < 4; ++i)
    {
        const auto w = fast::tanh((sum - tap[i]) * s.roomDecay + 0.5f * input[i]);
        diffuseLine[i][diffuseIndex[i]] = w;
        wrote = wrote || w != 0.0f;
        advance(diffuseIndex[i], diffuseLine[i].size());
    }
    if (wrote)
        diffuseQuietSamples = 0;

    left += (tap[0] + tap[2]) * amount * 0.7f;
    right += (tap[1] + tap[3]) * amount * 0.7f;
}

void EffectsRack::processPhaser(const EngineSettings& s, float& left, float& right) noexcept
{
    advancePhaserClock(s);
    if (!(s.phaserMix > 0.0f))
        return;

    float* channels[2]{&left, &right};
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto fc = (fast::sinCycles(phaserPhase + 0.15 * ch) * 400.0 + 450.0) * (double) s.phaserDepth + 300.0;
        const auto t = fast::tanPi(fc / sampleRate); // the corner stays under 1.2 kHz, so below a quarter turn
        const auto a = (float) ((t - 1.0) / (t + 1.0));
        auto& channel = *channels[ch];
        auto x = channel;
        for (auto& z : phaserMemory[ch])
        {
            const auto y = a * x + z;
            z = x - a * y;
            x = y;
        }
        channel = (1.0f - s.phaserMix) * channel + s.phaserMix * x;
    }
}

void EffectsRack::processOutputCuts(const EngineSettings& s, float& left, float& right) noexcept
{
    const auto lowCut = s.fxLowCut > 20.0f;
    const auto highCut = s.fxHighCut < 20000.0f;
    if (lowCut && s.fxLowCut != derived.lowCutHz)
    {
        derived.lowCutHz = s.fxLowCut;
        derived.lowCutCoefficient = onePoleCoefficient(s.fxLowCut, sampleRate);
    }
    if (highCut && s.fxHighCut != derived.highCutHz)
    {
        derived.highCutHz = s.fxHighCut;
        derived.highCutCoefficient = onePoleCoefficient(s.fxHighCut, sampleRate);
    }

    float* channels[2]{&left, &right};
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& x = *channels[ch];
        if (lowCut)
        {
            lowCutMemory[ch] += derived.lowCutCoefficient * (x - lowCutMemory[ch]);
            x = x - lowCutMemory[ch];
        }
        if (highCut)
        {
            highCutMemory[ch] += derived.highCutCoefficient * (x - highCutMemory[ch]);
            x = highCutMemory[ch];
        }
    }
}

void EffectsRack::advanceSmoothers(const EngineSettings& s) noexcept
{
    smoothedGain += (s.gain - smoothedGain) * generalSmoothing;
    // A float chase can stall one rounding step short of its target; landing on it
    // keeps "exactly 1" reachable after the width has moved.
    const auto width = smoothedWidth + (s.stereoWidth - smoothedWidth) * generalSmoothing;
    smoothedWidth = width == smoothedWidth ? s.stereoWidth : width;
}

void EffectsRack::processOutput(const EngineSettings& s, float& left, float& right) noexcept
{
    advanceSmoothers(s);

    // Output gain with soft saturation: +9 dB into tanh.
    left = fast::tanh(smoothedGain * left * 2.818383f);
    right = fast::tanh(smoothedGain * right * 2.818383f);

    if (smoothedWidth != 1.0f)
    {
        const auto mid = 0.5f * (left + right);
        const auto side = 0.5f * (left - right) * smoothedWidth;
        left = mid + side;
        right = mid - side;
    }

    float* channels[2]{&left, &right};
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& x = *channels[ch];
        const auto y = x - dcPreviousInput[ch] + dcCoefficient * dcPreviousOutput[ch];
        dcPreviousInput[ch] = x;
        dcPreviousOutput[ch] = y;
        x = std::clamp(y, -1.0f, 1.0f);
    }
}

bool EffectsRack::isQuiet(const EngineSettings& s) const noexcept
{
    // Only state the chain would actually touch for these settings counts.
    const auto roomRuns = !echoLine[0].empty() && !caveLine[0].empty();
    const auto diffuse = roomRuns && s.roomMode == 1;
    if (quietSamples < quietLength || (diffuse && diffuseQuietSamples < diffuseQuietLength))
        return false;
    if (anyNonZero(dcPreviousInput, 2) || anyNonZero(dcPreviousOutput, 2))
        return false;
    if (!echoLine[0].empty() && anyNonZero(echoDamp, 2))
        return false;
    if (roomRuns && anyNonZero(caveDamp, 2))
        return false;
    if (diffuse && anyNonZero(diffuseDamp, 4))
        return false;
    if (s.phaserMix > 0.0f && (anyNonZero(phaserMemory[0], 4) || anyNonZero(phaserMemory[1], 4)))
        return false;
    if (s.fxLowCut > 20.0f && anyNonZero(lowCutMemory, 2))
        return false;
    if (s.fxHighCut < 20000.0f && anyNonZero(highCutMemory, 2))
        return false;
    return true;
}

void EffectsRack::advanceQuietly(const EngineSettings& s) noexcept
{
    // Everything the full chain would change on silence, and nothing else.
    if (quietSamples < quietLength)
        ++quietSamples;
    if (!chorusLine[0].empty())
    {
        advanceChorusClock(s);
        advance(chorusIndex, chorusLine[0].size());
    }
    if (!echoLine[0].empty())
    {
        advance(echoIndex, echoLine[0].size());
        if (!caveLine[0].empty())
        {
            advance(caveIndex[0], caveLine[0].size());
            advance(caveIndex[1], caveLine[1].size());
            if (s.roomMode == 1)
            {
                if (diffuseQuietSamples < diffuseQuietLength)
                    ++diffuseQuietSamples;
                for (int i = 0; i < 4; ++i)
                    advance(diffuseIndex[i], diffuseLine[i].size());
            }
        }
    }
    advancePhaserClock(s);
    advanceSmoothers(s);
}

} // namespace quorvel
