#pragma once

#include <cmath>
#include <cstdint>

namespace quorvel
{
// Linear ADSR. The release ramp always lasts the release time, from wherever
// the envelope stood when the key went up.
struct Envelope
{
    enum State : int32_t
    {
        Idle = 0,
        Attack = 1,
        Decay = 2,
        Sustain = 3,
        Release = 4
    };

    int32_t state = Idle;
    float level = 0.0f;
    float releaseStep = 0.0f;
    int32_t releaseSamplesLeft = 0;

    bool isIdle() const noexcept { return state == Idle; }
    bool isHeld() const noexcept { return state == Attack || state == Decay || state == Sustain; }

    void start() noexcept
    {
        state = Attack;
        level = 0.0f;
    }

    // Only a held envelope (attack, decay or sustain) can enter the release.
    void release(float releaseSeconds, double sampleRate) noexcept
    {
        if (!isHeld())
            return;
        const auto n = (int32_t) std::ceil(std::fmax((double) releaseSeconds * sampleRate, 1.0));
        state = Release;
        releaseSamplesLeft = n;
        releaseStep = level / (float) n;
    }

    // Per-sample level changes of the attack and decay segments.
    static float attackStepFor(float attackSeconds, double sampleRate) noexcept
    {
        return (float) (1.0 / std::fmax((double) attackSeconds * sampleRate, 1.0));
    }
    static float decayStepFor(float decaySeconds, float sustainLevel, double sampleRate) noexcept
    {
        return (float) ((1.0 - (double) sustainLevel) / std::fmax((double) decaySeconds * sampleRate, 1.0));
    }

    // One step, with the segment increments worked out once by the caller.
    float stepWith(float attackStep, float decayStep, float sustainLevel) noexcept
    {
        switch (state)
        {
            case Attack:
                level += attackStep;
                if (level >= 1.0f)
                {
                    level = 1.0f;
                    state = Decay;
                }
                return level;
            case Decay:
                level -= decayStep;
                if (level <= sustainLevel)
                {
                    level = sustainLevel;
                    state = Sustain;
                }
                return level;
            case Sustain: level = sustainLevel; return level;
            case Release:
                level -= releaseStep;
                releaseSamplesLeft -= 1;
                if (releaseSamplesLeft <= 0 || level <= 0.0f)
                {
                    state = Idle;
                    level = 0.0f;
                    return 0.0f;
                }
                return level;
            default: return 0.0f;
        }
    }

    // count steps of stepWith, write(n, level) after step n: the same
    // arithmetic with one tight loop per segment instead of a switch a sample.
    // The state lives in locals: write's target may alias this envelope, and
    // a level kept in memory would put a store and reload on every step.
    template <typename Write>
    void stepRun(float attackStep, float decayStep, float sustainLevel, int count, Write&& given) noexcept
    {
        // A copy of write whose captures stay in registers across its stores.
        auto write = given;
        auto s = state;
        auto x = level;
        auto left = releaseSamplesLeft;
        const auto fall = releaseStep;
        int n = 0;
        // Whether a ramp of the steps left, from x within 0..1, stays clear of
        // its end whatever the rounding: each step rounds by less than 1e-7
        // there. NaN takes the checked steps.
        const auto clear = [&](float distance, float step)
        { return x >= 0.0f && x <= 1.0f && distance > (float) (count - n) * (1.001f * step + 1.0e-7f); };
        while (n < count)
            switch (s)
            {
                case Attack:
                    if (clear(1.0f - x, attackStep))
                    {
                        for (; n < count; ++n)
                        {
                            x += attackStep;
                            write(n, x);
                        }
                        break;
                    }
                    for (; n < count; ++n)
                    {
                        x += attackStep;
                        if (x >= 1.0f)
                        {
                            x = 1.0f;
                            s = Decay;
                            write(n++, x);
                            break;
                        }
                        write(n, x);
                    }
                    break;
                case Decay:
                    if (clear(x - sustainLevel, decayStep))
                    {
                        for (; n < count; ++n)
                        {
                            x -= decayStep;
                            write(n, x);
                        }
                        break;
                    }
                    for (; n < count; ++n)
                    {
                        x -= decayStep;
                        if (x <= sustainLevel)
                        {
                            x = sustainLevel;
                            s = Sustain;
                            write(n++, x);
                            break;
                        }
                        write(n, x);
                    }
                    break;
                case Sustain:
                    x = sustainLevel;
                    for (; n < count; ++n)
                        write(n, x);
                    break;
                case Release:
                    if (left > count - n && clear(x, fall))
                    {
                        left -= count - n;
                        for (; n < count; ++n)
                        {
                            x -= fall;
                            write(n, x);
                        }
                        break;
                    }
                    for (; n < count; ++n)
                    {
                        x -= fall;
                        left -= 1;
                        if (left <= 0 || x <= 0.0f)
                        {
                            s = Idle;
                            x = 0.0f;
                            write(n++, 0.0f);
                            break;
                        }
                        write(n, x);
                    }
                    break;
                default:
                    for (; n < count; ++n)
                        write(n, 0.0f);
            }
        state = s;
        level = x;
        releaseSamplesLeft = left;
    }

    // Steps until a release ends within the next count, counting the step it
    // ends on, or count if it does not end there.
    int releaseStepsWithin(int count) const noexcept
    {
        if (state != Release)
            return isIdle() ? 0 : count;
        // Far from both ends, the level cannot reach zero in count steps
        // whatever the rounding of its subtractions.
        if (releaseSamplesLeft > count && level > 1.001f * (float) count * releaseStep + 1.0e-30f)
            return count;
        auto e = *this;
        for (int n = 0; n < count; ++n)
            if (e.stepWith(0.0f, 0.0f, 0.0f), e.isIdle())
                return n + 1;
        return count;
    }
};

} // namespace quorvel
