#pragma once

// The Diffuse room's four lines as the four lanes of one register, their
// reads' positions as two pairs of doubles: each lane the same operations in
// the same order as one line, and each sample still reads all four before
// writing any.

#include "ClassicWave.h"
#include "SpanLanes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace quorvel::lanes
{
#if QUORVEL_FAST_SSE2
// Samples start .. start + count - 1 of the room: reads `delays` back (each
// held inside its line) from each line's index, damps, mixes through a
// sign-inverted Householder matrix and writes back, adding the taps to the
// sides at `amount`. Moves the indices and the four damping memories; the
// last sample with a non-zero write goes to loudMark.
inline void diffuseSpan(float* const line[4], const std::size_t lengths[4], const double delays[4],
                        std::size_t index[4], float damps[4], float keep, float decay, float amount, float* left,
                        float* right, int start, int count, int& loudMark) noexcept
{
    auto damp = _mm_loadu_ps(damps);
    const auto keeps = _mm_set1_ps(keep), decays = _mm_set1_ps(decay), half = _mm_set1_ps(0.5f);
    const auto sends = _mm_set1_ps(amount), spread = _mm_set1_ps(0.7f);
    const auto delayLow = _mm_setr_pd(delays[0], delays[1]), delayHigh = _mm_setr_pd(delays[2], delays[3]);
    const auto lengthLow = _mm_setr_pd((double) lengths[0], (double) lengths[1]);
    const auto lengthHigh = _mm_setr_pd((double) lengths[2], (double) lengths[3]);
    const auto slots = _mm_setr_epi32((int) lengths[0], (int) lengths[1], (int) lengths[2], (int) lengths[3]);
    const auto lastSlots = _mm_sub_epi32(slots, _mm_set1_epi32(1));
    const auto zero = _mm_setzero_pd();
    while (count > 0)
    {
        // A piece in which no line's index wraps.
        auto piece = count;
        for (int i = 0; i < 4; ++i)
            piece = (int) std::min<std::size_t>((std::size_t) piece, lengths[i] - index[i]);
        float* at[4];
        for (int i = 0; i < 4; ++i)
            at[i] = line[i] + index[i];
        auto writeLow = _mm_setr_pd((double) index[0], (double) index[1]);
        auto writeHigh = _mm_setr_pd((double) index[2], (double) index[3]);
        for (int k = 0; k < piece; ++k)
        {
            const auto n = start + k;
            auto posLow = _mm_sub_pd(writeLow, delayLow);
            auto posHigh = _mm_sub_pd(writeHigh, delayHigh);
            posLow = lanes::select(_mm_cmplt_pd(posLow, zero), _mm_add_pd(posLow, lengthLow), posLow);
            posHigh = lanes::select(_mm_cmplt_pd(posHigh, zero), _mm_add_pd(posHigh, lengthHigh), posHigh);
            // pos is within 0..length here, where floor is the truncation.
            const auto wholeLow = _mm_cvttpd_epi32(posLow), wholeHigh = _mm_cvttpd_epi32(posHigh);
            const auto fraction = lanes::lowAndHigh(_mm_sub_pd(posLow, _mm_cvtepi32_pd(wholeLow)),
                                                    _mm_sub_pd(posHigh, _mm_cvtepi32_pd(wholeHigh)));
            auto slot = _mm_unpacklo_epi64(wholeLow, wholeHigh);
            slot = _mm_sub_epi32(slot, _mm_and_si128(_mm_cmpgt_epi32(slot, lastSlots), slots));
            auto next = _mm_add_epi32(slot, _mm_set1_epi32(1));
            next = _mm_andnot_si128(_mm_cmpeq_epi32(next, slots), next);
            alignas(16) std::int32_t i[4], j[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(i), slot);
            _mm_store_si128(reinterpret_cast<__m128i*>(j), next);
            const auto here = _mm_setr_ps(line[0][i[0]], line[1][i[1]], line[2][i[2]], line[3][i[3]]);
            const auto there = _mm_setr_ps(line[0][j[0]], line[1][j[1]], line[2][j[2]], line[3][j[3]]);
            const auto read = _mm_add_ps(here, _mm_mul_ps(fraction, _mm_sub_ps(there, here)));
            damp = _mm_add_ps(damp, _mm_mul_ps(_mm_sub_ps(read, damp), keeps));
            const auto tap = damp;
            // Four lines through a sign-inverted Householder mix.
            auto sum = _mm_add_ss(tap, _mm_shuffle_ps(tap, tap, _MM_SHUFFLE(1, 1, 1, 1)));
            sum = _mm_add_ss(sum, _mm_movehl_ps(tap, tap));
            sum = _mm_add_ss(sum, _mm_shuffle_ps(tap, tap, _MM_SHUFFLE(3, 3, 3, 3)));
            sum = _mm_mul_ss(half, sum);
            sum = _mm_shuffle_ps(sum, sum, _MM_SHUFFLE(0, 0, 0, 0));
            const auto sides = _mm_unpacklo_ps(_mm_load_ss(left + n), _mm_load_ss(right + n));
            const auto input = _mm_movelh_ps(sides, sides);
            const auto w =
                snapped4(fast::tanh4(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(sum, tap), decays), _mm_mul_ps(half, input))));
            _mm_store_ss(at[0] + k, w);
            _mm_store_ss(at[1] + k, _mm_shuffle_ps(w, w, _MM_SHUFFLE(1, 1, 1, 1)));
            _mm_store_ss(at[2] + k, _mm_movehl_ps(w, w));
            _mm_store_ss(at[3] + k, _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 3, 3)));
            // [tap0 + tap2, tap1 + tap3] * amount * 0.7
            const auto out =
                _mm_add_ps(sides, _mm_mul_ps(_mm_mul_ps(_mm_add_ps(tap, _mm_movehl_ps(tap, tap)), sends), spread));
            _mm_store_ss(left + n, out);
            _mm_store_ss(right + n, _mm_shuffle_ps(out, out, _MM_SHUFFLE(1, 1, 1, 1)));
            writeLow = _mm_add_pd(writeLow, _mm_set1_pd(1.0));
            writeHigh = _mm_add_pd(writeHigh, _mm_set1_pd(1.0));
        }
        const auto loud = std::max(lastNonZero(at[0], at[1], piece), lastNonZero(at[2], at[3], piece));
        if (loud >= 0)
            loudMark = start + loud;
        for (int i = 0; i < 4; ++i)
            if ((index[i] += (std::size_t) piece) == lengths[i])
                index[i] = 0;
        start += piece;
        count -= piece;
    }
    _mm_storeu_ps(damps, damp);
}
#endif
} // namespace quorvel::lanes
