#include "Filters.h"

#include "../dsp/FastMath.h"
#include "Modulation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quorvel
{
namespace
{
constexpr double pi = 3.14159265358979323846;
} // namespace

FilterCoefficients filterCoefficientsFor(const EngineSettings& s, float accent, float smoothedCutoff, float envelope,
                                         float filterMod, double sampleRate) noexcept
{
    const auto octaves =
        envelope * s.filterEnv + 3.0f * filterMod + 2.0f * s.accent * accent + macroReach::toneOctaves * s.macroTone;
    // The clamp in this order takes a NaN cutoff to the bottom of the range.
    const auto fc =
        std::max(25.0f, std::min(smoothedCutoff * (float) fast::exp2Float(octaves), (float) (0.4 * sampleRate)));
    const auto tan = fast::tanFraction((double) fc * (pi / sampleRate));
    // h = 1 / (1 + g (g + k)) from the fraction's parts, so its division runs
    // beside g's rather than after it: the next stretch's filter waits on both.
    const auto k = (double) resonanceDamping(s.resonance);
    const auto den2 = tan.den * tan.den;
    return {(float) (tan.num / tan.den), (float) (den2 / (den2 + tan.num * (tan.num + k * tan.den)))};
}

void filterCoefficientsFor(const EngineSettings& s, float accent, const float* smoothedCutoff, const float* envelope,
                           const float* filterMod, int count, double sampleRate, float* g, float* h) noexcept
{
    int i = 0;
#if QUORVEL_FAST_SSE2
    // The arithmetic of the one-at-a-time form, operation by operation in
    // the same order; its clamps are the library's min and max, whose
    // operands the SSE forms take the other way round.
    const auto accentOctaves = 2.0f * s.accent * accent, toneOctaves = macroReach::toneOctaves * s.macroTone;
    const auto topHz = (float) (0.4 * sampleRate);
    const auto radiansPerHz = _mm_set1_pd(pi / sampleRate);
    const auto k = _mm_set1_pd((double) resonanceDamping(s.resonance));
    constexpr double shift = 105553116266496.0;
    uint64_t shiftBits;
    std::memcpy(&shiftBits, &shift, sizeof shiftBits);
    for (; i + 2 <= count; i += 2)
    {
        const auto pair = [](const float* x) { return _mm_setr_ps(x[0], x[1], 0.0f, 0.0f); };
        auto octaves = _mm_add_ps(_mm_mul_ps(pair(envelope + i), _mm_set1_ps(s.filterEnv)),
                                  _mm_mul_ps(_mm_set1_ps(3.0f), pair(filterMod + i)));
        octaves = _mm_add_ps(_mm_add_ps(octaves, _mm_set1_ps(accentOctaves)), _mm_set1_ps(toneOctaves));

        // fast::exp2Float
        const auto x = _mm_cvtps_pd(_mm_max_ps(_mm_min_ps(_mm_set1_ps(126.0f), octaves), _mm_set1_ps(-126.0f)));
        const auto shifted = _mm_add_pd(x, _mm_set1_pd(shift));
        const auto r = _mm_sub_pd(x, _mm_sub_pd(shifted, _mm_set1_pd(shift)));
        const auto n = _mm_sub_epi64(_mm_castpd_si128(shifted), _mm_set1_epi64x((int64_t) shiftBits));
        const auto scaleOf = [](int64_t m)
        {
            uint64_t entry;
            std::memcpy(&entry, &fast::exp2Sixtyfourths[m & 63], sizeof entry);
            entry += (uint64_t) (m >> 6) << 52;
            double scale;
            std::memcpy(&scale, &entry, sizeof scale);
            return scale;
        };
        const auto scale =
            _mm_setr_pd(scaleOf(_mm_cvtsi128_si64(n)), scaleOf(_mm_cvtsi128_si64(_mm_unpackhi_epi64(n, n))));
        const auto series =
            _mm_add_pd(_mm_add_pd(_mm_set1_pd(1.0), _mm_mul_pd(_mm_set1_pd(0.69314718055994529), r)),
                       _mm_mul_pd(_mm_mul_pd(r, r), _mm_add_pd(_mm_set1_pd(0.24022650695910069),
                                                               _mm_mul_pd(_mm_set1_pd(0.055504108664821576), r))));
        const auto power = _mm_cvtpd_ps(_mm_mul_pd(series, scale));

        const auto fc =
            _mm_max_ps(_mm_min_ps(_mm_set1_ps(topHz), _mm_mul_ps(pair(smoothedCutoff + i), power)), _mm_set1_ps(25.0f));
        const auto t = _mm_mul_pd(_mm_cvtps_pd(fc), radiansPerHz);

        // fast::tanFraction
        const auto z = _mm_mul_pd(t, t), z2 = _mm_mul_pd(z, z);
        const auto num =
            _mm_mul_pd(t, _mm_add_pd(_mm_sub_pd(_mm_set1_pd(135135.0), _mm_mul_pd(_mm_set1_pd(17325.0), z)),
                                     _mm_mul_pd(z2, _mm_sub_pd(_mm_set1_pd(378.0), z))));
        const auto den = _mm_add_pd(_mm_sub_pd(_mm_set1_pd(135135.0), _mm_mul_pd(_mm_set1_pd(62370.0), z)),
                                    _mm_mul_pd(z2, _mm_sub_pd(_mm_set1_pd(3150.0), _mm_mul_pd(_mm_set1_pd(28.0), z))));

        const auto den2 = _mm_mul_pd(den, den);
        const auto gs = _mm_cvtpd_ps(_mm_div_pd(num, den));
        const auto hs =
            _mm_cvtpd_ps(_mm_div_pd(den2, _mm_add_pd(den2, _mm_mul_pd(num, _mm_add_pd(num, _mm_mul_pd(k, den))))));
        _mm_storel_pi((__m64*) (g + i), gs);
        _mm_storel_pi((__m64*) (h + i), hs);
    }
#endif
    for (; i < count; ++i)
    {
        const auto f = filterCoefficientsFor(s, accent, smoothedCutoff[i], envelope[i], filterMod[i], sampleRate);
        g[i] = f.g;
        h[i] = f.h;
    }
}

} // namespace quorvel
