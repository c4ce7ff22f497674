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
float fractionalRead(const float* line, std::size_t length, std::size_t writeIndex, double delay) noexcept
{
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

// Work for stages that run a few steps apart, in stack-sized pieces.
constexpr int chunkSize = 64;

// tanh over a run, four at a time where it can.
void tanhRun(float* x, int count) noexcept
{
    int i = 0;
    for (; i + 4 <= count; i += 4)
        fast::tanh4(x + i);
    for (; i < count; ++i)
        x[i] = fast::tanh(x[i]);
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

void EffectsRack::process(const EngineSettings& s, double tempoBpm, float* left, float* right,
                          int numSamples) noexcept
{
    if (numSamples <= 0)
        return;
    if (skipWhenQuiet && !anyNonZero(left, numSamples) && !anyNonZero(right, numSamples) && isQuiet(s))
    {
        advanceQuietly(s, numSamples);
        std::fill(left, left + numSamples, 0.0f); // a negative zero in leaves as zero, as the full chain gives
        std::fill(right, right + numSamples, 0.0f);
        return;
    }

    loudMark = diffuseLoudMark = -1;
    const auto amounts = spaceAmountsOf(s);
    processChorus(s, amounts.chorus, left, right, numSamples);
    processEcho(s, tempoBpm, amounts.echo, left, right, numSamples);
    processRoom(s, amounts.room, left, right, numSamples);
    processPhaser(s, left, right, numSamples);
    processOutputCuts(s, left, right, numSamples);
    processOutput(s, left, right, numSamples);

    // Samples since the last loud write, as if counted one sample at a time.
    const auto count = [numSamples](std::size_t& counter, std::size_t length, int mark)
    {
        counter = mark >= 0 ? (std::size_t) (numSamples - 1 - mark) : counter + (std::size_t) numSamples;
        counter = std::min(counter, length);
    };
    count(quietSamples, quietLength, loudMark);
    if (s.roomMode == 1)
        count(diffuseQuietSamples, diffuseQuietLength, diffuseLoudMark);
}

void EffectsRack::updateClockIncrements(const EngineSettings& s) noexcept
{
    if (s.chorusRate != derived.chorusRate)
    {
        derived.chorusRate = s.chorusRate;
        derived.chorusIncrement = (double) s.chorusRate / sampleRate;
    }
    if (s.phaserRate != derived.phaserRate)
    {
        derived.phaserRate = s.phaserRate;
        derived.phaserIncrement = (double) s.phaserRate / sampleRate;
    }
}

void EffectsRack::processChorus(const EngineSettings& s, float amount, float* left, float* right,
                                int numSamples) noexcept
{
    if (chorusLine[0].empty())
        return;
    updateClockIncrements(s);

    auto* lineL = chorusLine[0].data();
    auto* lineR = chorusLine[1].data();
    const auto length = chorusLine[0].size();
    const auto increment = derived.chorusIncrement;
    const auto depth = (double) s.chorusDepth * 0.004;
    auto index = chorusIndex;
    auto phase = chorusPhase;
    for (int n = 0; n < numSamples; ++n)
    {
        lineL[index] = left[n];
        lineR[index] = right[n];
        if (left[n] != 0.0f || right[n] != 0.0f)
            loudMark = n;
        phase = wrapPhase(phase + increment);

        // A zero send adds nothing, so the taps need not be read.
        if (amount > 0.0f)
        {
            const auto delayR = (fast::sinCycles(phase + 0.25) * depth + 0.017) * sampleRate;
            const auto delayL = (fast::sinCycles(phase) * depth + 0.014) * sampleRate;
            const auto tapR = fractionalRead(lineR, length, index, delayR);
            const auto tapL = fractionalRead(lineL, length, index, delayL);
            left[n] += tapL * amount;
            right[n] += tapR * amount;
        }
        advance(index, length);
    }
    chorusIndex = index;
    chorusPhase = phase;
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

void EffectsRack::processEcho(const EngineSettings& s, double tempoBpm, float amount, float* left, float* right,
                              int numSamples) noexcept
{
    if (echoLine[0].empty())
        return;
    updateEchoDelay(s, tempoBpm);

    auto* lineL = echoLine[0].data();
    auto* lineR = echoLine[1].data();
    const auto length = echoLine[0].size();
    auto index = echoIndex;
    // Both delays are at least one sample, so a read never meets this sample's write.
    auto readL = index + length - derived.echoDelay;
    if (readL >= length)
        readL -= length;
    auto readR = index + length - derived.echoDelayRight;
    if (readR >= length)
        readR -= length;
    const auto keep = 1.0f - s.delayDamp;
    const auto raw = s.delayDamp == 0.0f;
    const auto feedback = s.delayFeedback;
    auto dampL = echoDamp[0];
    auto dampR = echoDamp[1];
    for (int n = 0; n < numSamples; ++n)
    {
        const auto rawL = lineL[readL];
        const auto rawR = lineR[readR];
        dampL += (rawL - dampL) * keep;
        dampR += (rawR - dampR) * keep;
        const auto echoL = raw ? rawL : dampL;
        const auto echoR = raw ? rawR : dampR;

        // Ping-pong: each side feeds the other.
        const auto writeL = echoR * feedback + left[n];
        const auto writeR = echoL * feedback + right[n];
        lineL[index] = writeL;
        lineR[index] = writeR;
        if (writeL != 0.0f || writeR != 0.0f)
            loudMark = n;

        left[n] += echoL * amount;
        right[n] += echoR * amount;
        advance(index, length);
        advance(readL, length);
        advance(readR, length);
    }
    echoIndex = index;
    echoDamp[0] = dampL;
    echoDamp[1] = dampR;
}

void EffectsRack::processRoom(const EngineSettings& s, float amount, float* left, float* right,
                              int numSamples) noexcept
{
    // The room shares the echo's readiness: both come with prepare.
    if (echoLine[0].empty() || caveLine[0].empty())
        return;

    const auto keep = 1.0f - s.roomDamp;
    const auto raw = s.roomDamp == 0.0f;
    const auto decay = s.roomDecay;
    const auto diffuse = s.roomMode == 1;
    if (diffuse && s.roomSize != derived.roomSize)
    {
        derived.roomSize = s.roomSize;
        for (int i = 0; i < 4; ++i)
            derived.diffuseDelay[i] = (0.039 + 0.013 * i) * sampleRate * (double) s.roomSize;
    }

    // Cave: two lines feeding each other crosswise; always running so switching
    // algorithms keeps its tail.
    auto* lineA = caveLine[0].data();
    auto* lineB = caveLine[1].data();
    const auto lengthA = caveLine[0].size();
    const auto lengthB = caveLine[1].size();
    auto indexA = caveIndex[0];
    auto indexB = caveIndex[1];
    auto dampA = caveDamp[0];
    auto dampB = caveDamp[1];
    // Each slot is read and then rewritten one line length later, so a run no
    // longer than the shorter line can read everything before writing anything.
    const auto longestRun = (int) std::min<std::size_t>({(std::size_t) chunkSize, lengthA, lengthB});
    for (int start = 0; start < numSamples; start += longestRun)
    {
        const auto count = std::min(longestRun, numSamples - start);
        float heardA[chunkSize], heardB[chunkSize], writeA[chunkSize], writeB[chunkSize];
        auto readA = indexA, readB = indexB;
        for (int k = 0; k < count; ++k)
        {
            auto a = lineA[readA];
            auto b = lineB[readB];
            dampA += (a - dampA) * keep;
            dampB += (b - dampB) * keep;
            if (!raw)
            {
                a = dampA;
                b = dampB;
            }
            heardA[k] = a;
            heardB[k] = b;
            writeA[k] = b * decay + left[start + k];
            writeB[k] = a * decay + right[start + k];
            advance(readA, lengthA);
            advance(readB, lengthB);
        }
        tanhRun(writeA, count);
        tanhRun(writeB, count);
        for (int k = 0; k < count; ++k)
        {
            lineA[indexA] = writeA[k];
            lineB[indexB] = writeB[k];
            if (writeA[k] != 0.0f || writeB[k] != 0.0f)
                loudMark = start + k;
            advance(indexA, lengthA);
            advance(indexB, lengthB);
        }
        if (!diffuse)
            for (int k = 0; k < count; ++k)
            {
                left[start + k] += heardA[k] * amount;
                right[start + k] += heardB[k] * amount;
            }
    }
    if (diffuse)
        for (int n = 0; n < numSamples; ++n)
        {
            // Diffuse: four lines through a sign-inverted Householder mix.
            float tap[4];
            for (int i = 0; i < 4; ++i)
            {
                const auto read = fractionalRead(diffuseLine[i].data(), diffuseLine[i].size(), diffuseIndex[i],
                                                 derived.diffuseDelay[i]);
                diffuseDamp[i] += (read - diffuseDamp[i]) * keep;
                tap[i] = diffuseDamp[i];
            }
            const auto sum = 0.5f * (tap[0] + tap[1] + tap[2] + tap[3]);
            const float input[4]{left[n], right[n], left[n], right[n]};
            float w[4];
            for (int i = 0; i < 4; ++i)
                w[i] = (sum - tap[i]) * decay + 0.5f * input[i];
            fast::tanh4(w);
            for (int i = 0; i < 4; ++i)
            {
                diffuseLine[i][diffuseIndex[i]] = w[i];
                if (w[i] != 0.0f)
                    diffuseLoudMark = n;
                advance(diffuseIndex[i], diffuseLine[i].size());
            }
            left[n] += (tap[0] + tap[2]) * amount * 0.7f;
            right[n] += (tap[1] + tap[3]) * amount * 0.7f;
        }
    caveIndex[0] = indexA;
    caveIndex[1] = indexB;
    caveDamp[0] = dampA;
    caveDamp[1] = dampB;
}

void EffectsRack::processPhaser(const EngineSettings& s, float* left, float* right, int numSamples) noexcept
{
    updateClockIncrements(s);
    const auto increment = derived.phaserIncrement;
    auto phase = phaserPhase;
    if (!(s.phaserMix > 0.0f))
    {
        for (int n = 0; n < numSamples; ++n)
            phase = wrapPhase(phase + increment);
        phaserPhase = phase;
        return;
    }

    const auto mix = s.phaserMix;
    const auto depth = (double) s.phaserDepth;
    float* channels[2]{left, right};
    for (int n = 0; n < numSamples; ++n)
    {
        phase = wrapPhase(phase + increment);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto fc = (fast::sinCycles(phase + 0.15 * ch) * 400.0 + 450.0) * depth + 300.0;
            const auto t = fast::tanPi(fc / sampleRate); // the corner stays under 1.2 kHz, so below a quarter turn
            const auto a = (float) ((t - 1.0) / (t + 1.0));
            auto& channel = channels[ch][n];
            auto x = channel;
            for (auto& z : phaserMemory[ch])
            {
                const auto y = a * x + z;
                z = x - a * y;
                x = y;
            }
            channel = (1.0f - mix) * channel + mix * x;
        }
    }
    phaserPhase = phase;
}

void EffectsRack::processOutputCuts(const EngineSettings& s, float* left, float* right, int numSamples) noexcept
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
    if (!lowCut && !highCut)
        return;

    float* channels[2]{left, right};
    for (int ch = 0; ch < 2; ++ch)
    {
        auto* x = channels[ch];
        auto low = lowCutMemory[ch];
        auto high = highCutMemory[ch];
        const auto lowCoefficient = derived.lowCutCoefficient;
        const auto highCoefficient = derived.highCutCoefficient;
        for (int n = 0; n < numSamples; ++n)
        {
            if (lowCut)
            {
                low += lowCoefficient * (x[n] - low);
                x[n] = x[n] - low;
            }
            if (highCut)
            {
                high += highCoefficient * (x[n] - high);
                x[n] = high;
            }
        }
        lowCutMemory[ch] = low;
        highCutMemory[ch] = high;
    }
}

namespace
{
// A float chase can stall one rounding step short of its target; landing on it
// keeps "exactly 1" reachable after the width has moved.
float chaseWidth(float width, float target, float coefficient) noexcept
{
    const auto next = width + (target - width) * coefficient;
    return next == width ? target : next;
}
} // namespace

void EffectsRack::processOutput(const EngineSettings& s, float* left, float* right, int numSamples) noexcept
{
    const auto targetGain = s.gain;
    const auto targetWidth = s.stereoWidth;
    const auto smoothing = generalSmoothing;
    auto gain = smoothedGain;
    auto width = smoothedWidth;
    auto inL = dcPreviousInput[0], inR = dcPreviousInput[1];
    auto outL = dcPreviousOutput[0], outR = dcPreviousOutput[1];
    const auto dc = dcCoefficient;
    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const auto count = std::min(chunkSize, numSamples - start);
        auto* l = left + start;
        auto* r = right + start;
        float widths[chunkSize];
        for (int k = 0; k < count; ++k)
        {
            gain += (targetGain - gain) * smoothing;
            width = chaseWidth(width, targetWidth, smoothing);
            widths[k] = width;
            // Output gain with soft saturation: +9 dB into tanh.
            l[k] = gain * l[k] * 2.818383f;
            r[k] = gain * r[k] * 2.818383f;
        }
        tanhRun(l, count);
        tanhRun(r, count);
        for (int k = 0; k < count; ++k)
        {
            auto outLeft = l[k], outRight = r[k];
            if (widths[k] != 1.0f)
            {
                const auto mid = 0.5f * (outLeft + outRight);
                const auto side = 0.5f * (outLeft - outRight) * widths[k];
                outLeft = mid + side;
                outRight = mid - side;
            }
            const auto yL = outLeft - inL + dc * outL;
            const auto yR = outRight - inR + dc * outR;
            inL = outLeft;
            inR = outRight;
            outL = yL;
            outR = yR;
            l[k] = std::clamp(yL, -1.0f, 1.0f);
            r[k] = std::clamp(yR, -1.0f, 1.0f);
        }
    }
    smoothedGain = gain;
    smoothedWidth = width;
    dcPreviousInput[0] = inL;
    dcPreviousInput[1] = inR;
    dcPreviousOutput[0] = outL;
    dcPreviousOutput[1] = outR;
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

void EffectsRack::advanceQuietly(const EngineSettings& s, int numSamples) noexcept
{
    // Everything the full chain would change on silence, and nothing else.
    const auto samples = (std::size_t) numSamples;
    const auto skip = [samples](std::size_t& index, std::size_t length) { index = (index + samples) % length; };
    quietSamples = std::min(quietSamples + samples, quietLength);
    updateClockIncrements(s);
    if (!chorusLine[0].empty())
    {
        for (int n = 0; n < numSamples; ++n)
            chorusPhase = wrapPhase(chorusPhase + derived.chorusIncrement);
        skip(chorusIndex, chorusLine[0].size());
    }
    if (!echoLine[0].empty())
    {
        skip(echoIndex, echoLine[0].size());
        if (!caveLine[0].empty())
        {
            skip(caveIndex[0], caveLine[0].size());
            skip(caveIndex[1], caveLine[1].size());
            if (s.roomMode == 1)
            {
                diffuseQuietSamples = std::min(diffuseQuietSamples + samples, diffuseQuietLength);
                for (int i = 0; i < 4; ++i)
                    skip(diffuseIndex[i], diffuseLine[i].size());
            }
        }
    }
    for (int n = 0; n < numSamples; ++n)
    {
        phaserPhase = wrapPhase(phaserPhase + derived.phaserIncrement);
        smoothedGain += (s.gain - smoothedGain) * generalSmoothing;
        smoothedWidth = chaseWidth(smoothedWidth, s.stereoWidth, generalSmoothing);
    }
}

} // namespace quorvel
