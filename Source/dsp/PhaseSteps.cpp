#include "PhaseSteps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace quorvel
{
namespace
{
// How many of the steps after one from `before` to `after` provably add the
// same difference d = after - before, exactly. In a binade [2^e, 2^(e+1))
// every double is a whole number of ulps, so a sum that stays below the top
// rounds to the same whole number of ulps on from every phase, unless the
// increment lies exactly halfway (a tie goes to the even neighbour, which
// depends on the phase). The top is where the spacing doubles, and 1 is also
// where the phase wraps, so the count stops two steps short of it.
int evenSteps(double before, double after, double increment, int limit, double& d) noexcept
{
    if (!(before >= std::numeric_limits<double>::min() && after > before))
        return 0;
    std::uint64_t bits;
    std::memcpy(&bits, &before, sizeof bits);
    bits &= 0x7ff0000000000000u;
    double low;
    std::memcpy(&low, &bits, sizeof low);
    const auto top = 2.0 * low;
    if (!(after < top))
        return 0;
    // Both exact: after and before share a binade, and increment is within
    // half an ulp of d, which is at least one ulp.
    d = after - before;
    if (std::abs(increment - d) == low * 0x1p-53)
        return 0;
    // Step j adds d while after + (j - 1) * d + increment < top; increment is
    // under 2 * d, and the quotient's rounding costs one more.
    const auto room = (top - after) / d;
    if (room >= (double) limit + 2.0)
        return limit;
    return std::max(0, (int) room - 2);
}
} // namespace

// One step at a time where a step may wrap or cross a binade, and elsewhere
// the steps evenSteps vouches for all at once, which need not wait on each
// other. From a phase and an increment that are both at least zero (NaN aside)
// the sum is too, and stays so after a wrap, so whether to wrap is the one
// compare with 1.
void stepPhases(double& phase, double increment, double* phases, int count) noexcept
{
    auto p = phase;
    if (p >= 0.0 && increment >= 0.0)
    {
        for (int k = 0; k < count;)
        {
            const auto before = p;
            p += increment;
            if (p >= 1.0)
                p = wrapPhase(p);
            if (phases != nullptr)
                phases[k] = p;
            ++k;
            double d;
            const auto n = evenSteps(before, p, increment, count - k, d);
            if (n > 0)
            {
                if (phases != nullptr)
                    for (int j = 1; j <= n; ++j)
                        phases[k + j - 1] = p + (double) j * d;
                p += (double) n * d;
                k += n;
            }
        }
    }
    else
        for (int k = 0; k < count; ++k)
        {
            p = wrapPhase(p + increment);
            if (phases != nullptr)
                phases[k] = p;
        }
    phase = p;
}

} // namespace quorvel
