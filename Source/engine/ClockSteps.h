#pragma once

#include "../dsp/Lanes.h"

#include <cstdint>
#include <limits>

namespace quorvel
{
// A clock (a beat position or an LFO phase) stepped count times (at most
// 64) from start, one double addition a sample: sample i's value after its
// step goes to out[i] at least where bit i of wanted is set, and the last is
// returned, bit for bit as the additions one at a time give them. Past the
// first step, while the clock stays positive and within one binade, every
// addition rounds by the same rule to a multiple of the binade's float step,
// so each value is the second's plus a whole number of one increment,
// exactly: no chain of sums for the samples to wait on. A tie is settled to
// the even multiple, and every value from the second on is the result of one
// inside the binade, so even: their increments are all alike. The first may
// come from below the binade and be odd, so the increment is taken between
// the second and the third.
inline double stepClock(double start, double step, int count, double* out, uint64_t wanted) noexcept
{
    if (count <= 0)
        return start;
    const auto first = start + step;
    if (count >= 3 && step >= 0.0 && first >= std::numeric_limits<double>::min() &&
        first <= std::numeric_limits<double>::max())
    {
        // Exact while the first and the last lie in one binade; if the third
        // does not, neither does the last.
        const auto second = first + step;
        const auto increment = (second + step) - second;
        const auto last = second + (double) (count - 2) * increment;
        if (lanes::exponentBits(first) == lanes::exponentBits(last))
        {
            const auto all = count < 64 ? (uint64_t{1} << count) - 1 : ~uint64_t{0};
            if (out != nullptr && (wanted & all) == all)
            {
                out[0] = first;
                for (int i = 1; i < count; ++i)
                    out[i] = second + (double) (i - 1) * increment;
            }
            else if (out != nullptr)
                for (auto bits = wanted & all; bits != 0; bits &= bits - 1)
                {
                    const auto i = lanes::lowestBit(bits);
                    out[i] = i == 0 ? first : second + (double) (i - 1) * increment;
                }
            return last;
        }
    }
    auto value = start;
    if (out == nullptr || wanted == 0)
        for (int i = 0; i < count; ++i)
            value += step;
    else
        for (int i = 0; i < count; ++i)
            out[i] = value += step;
    return value;
}

} // namespace quorvel
