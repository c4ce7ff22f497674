#pragma once

#include <cstdint>

namespace quorvel
{
// xorshift32: cheap, and seeded by rule so every render can be reproduced.
inline uint32_t xorshift32(uint32_t& x) noexcept
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// -1..+1 from the next generator state.
inline float nextBipolarRandom(uint32_t& x) noexcept
{
    return (float) xorshift32(x) * 4.656612873077392578125e-10f - 1.0f;
}

// The generator advanced by any number of steps at once. xorshift32 is linear
// over bits, so a step is a 32 x 32 bit matrix and 2^k steps are its powers.
namespace detail
{
struct XorshiftPowers
{
    uint32_t columns[48][32]{}; // columns[k][i]: 2^k steps applied to bit i alone
};

constexpr uint32_t applyColumns(const uint32_t (&columns)[32], uint32_t x) noexcept
{
    uint32_t y = 0;
    for (int i = 0; i < 32; ++i)
        if ((x >> i) & 1u)
            y ^= columns[i];
    return y;
}

constexpr XorshiftPowers makeXorshiftPowers() noexcept
{
    XorshiftPowers p;
    for (int i = 0; i < 32; ++i)
    {
        auto x = uint32_t{1} << i;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p.columns[0][i] = x;
    }
    for (int k = 1; k < 48; ++k)
        for (int i = 0; i < 32; ++i)
            p.columns[k][i] = applyColumns(p.columns[k - 1], p.columns[k - 1][i]);
    return p;
}

inline constexpr XorshiftPowers xorshiftPowers = makeXorshiftPowers();
} // namespace detail

inline uint32_t xorshift32Advance(uint32_t x, uint64_t steps) noexcept
{
    for (int k = 0; steps != 0 && k < 48; ++k, steps >>= 1)
        if (steps & 1u)
            x = detail::applyColumns(detail::xorshiftPowers.columns[k], x);
    return x;
}

} // namespace quorvel
