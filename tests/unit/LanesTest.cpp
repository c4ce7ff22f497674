// The four-at-a-time Classic waves against the one-sample wave they stand in
// for: every lane must give the very same float, or the golden renders drift.
// And the other lane helpers against what one sample at a time gives.
#include "dsp/ClassicWave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace quorvel
{
namespace
{
#if QUORVEL_FAST_SSE2
// Phases across a cycle, crowded where the corrections act (near 0, 0.5 and 1).
std::vector<double> phasesFor(double increment)
{
    std::vector<double> p;
    for (int i = 0; i < 400; ++i)
        p.push_back(i / 400.0);
    for (const auto edge : {0.0, 0.5, 1.0})
        for (int i = -20; i <= 20; ++i)
            if (const auto x = edge + i * increment / 10.0; x >= 0.0 && x < 1.0)
                p.push_back(x);
    while (p.size() % 4 != 0)
        p.push_back(0.25);
    return p;
}

TEST(ClassicWaveLanes, FourAtATimeGiveWhatOneAtATimeGives)
{
    for (const auto increment : {0.0005, 0.004, 0.03, 0.2})
        for (const auto shape : {0.0f, 0.1f, 0.4999f, 0.5f, 0.73f, 0.99f, 1.0f})
        {
            const auto s = waveShapeFor(shape);
            const auto phases = phasesFor(increment);
            const float weight[4]{s.weight, s.weight, s.weight, s.weight};
            for (size_t n = 0; n < phases.size(); n += 4)
            {
                float narrow[4], wide[4];
                _mm_storeu_ps(narrow, classicWave4(&phases[n], increment, (WaveShape::Kind) s.kind, weight));
#if QUORVEL_WIDE_LANES
                if (lanes::wide)
                {
                    float sine[4];
                    sinPhasesWide(&phases[n], 4, sine);
                    _mm_storeu_ps(wide,
                                  classicWave4Wide(&phases[n], increment, (WaveShape::Kind) s.kind, weight, sine));
                }
                else
                    std::memcpy(wide, narrow, sizeof wide);
#else
                std::memcpy(wide, narrow, sizeof wide);
#endif
                for (int i = 0; i < 4; ++i)
                {
                    const auto one = classicWave(phases[n + i], increment, s);
                    ASSERT_EQ(narrow[i], one) << "two-wide, phase " << phases[n + i] << " shape " << shape;
                    ASSERT_EQ(wide[i], one) << "four-wide, phase " << phases[n + i] << " shape " << shape;
                }
            }
        }
}

// The sines of a stretch (the sub's, and the Classic waves' where they have
// one) eight, four and one at a time: every length, as a stretch's tail
// takes each width, gives the one-at-a-time float.
TEST(ClassicWaveLanes, SinesOfAStretchGiveWhatOneAtATimeGives)
{
    const auto phases = phasesFor(0.01);
    for (const int length : {0, 1, 3, 4, 7, 8, 12, 15, 16, (int) phases.size()})
    {
        std::vector<float> out(phases.size(), -2.0f);
        sinPhases(phases.data(), length, out.data());
        for (int n = 0; n < length; ++n)
            ASSERT_EQ(out[n], fast::sinPhase(phases[n])) << "phase " << phases[n] << ", length " << length;
        for (int n = length; n < (int) out.size(); ++n)
            ASSERT_EQ(out[n], -2.0f) << "wrote past the length " << length;
    }
}

// The stretches the oscillators hand over: shapes per sample or one for all,
// kinds changing within four samples or holding for eight and more, lengths
// that leave tails, increments from a low bass to the highest the
// oscillators step by, with the phases crowded at their edges. Each call
// reads other phases, so sines left over from the one before cannot pass.
TEST(ClassicWaveLanes, StretchesGiveWhatOneAtATimeGives)
{
    for (const auto increment : {0.0005, 0.004, 0.03, 0.2})
        for (const int hold : {5, 11})
        {
            const auto all = phasesFor(increment);
            std::vector<WaveShape> shapes;
            for (size_t n = 0; n < all.size(); ++n) // every kind, a run of hold samples each
                shapes.push_back(waveShapeFor((float) ((n / (size_t) hold * 7) % 23) / 22.0f));
            size_t turn = 0;
            for (const int32_t mask : {0, -1})
                for (const int length : {1, 4, 5, 8, 13, 16, 19, (int) all.size() - 3})
                    for (const int start : {0, 3})
                    {
                        auto phases = all;
                        std::rotate(phases.begin(), phases.begin() + (long) (++turn * 37 % all.size()), phases.end());
                        std::vector<float> out(phases.size(), -2.0f);
                        classicWaves(phases.data(), increment, shapes.data(), start, mask, length, out.data());
                        for (int n = 0; n < length; ++n)
                            ASSERT_EQ(out[n], classicWave(phases[n], increment, shapes[(size_t) ((start + n) & mask)]))
                                << "phase " << phases[n] << ", increment " << increment << ", hold " << hold
                                << ", mask " << mask << ", length " << length;
                        for (int n = length; n < (int) out.size(); ++n)
                            ASSERT_EQ(out[n], -2.0f) << "wrote past the length " << length;
                    }
        }
}

// A control period cut anywhere by a block: every stretch length up to a
// period at every offset into the run, so each tail length meets shapes that
// change kind inside it, right after it or not at all, and phases near an
// edge in its last lanes. Nothing past the stretch may be written.
TEST(ClassicWaveLanes, EveryTailAtEveryOffsetGivesWhatOneAtATimeGives)
{
    for (const auto increment : {0.004, 0.2})
    {
        const auto all = phasesFor(increment);
        std::vector<WaveShape> shapes;
        for (size_t n = 0; n < 64; ++n)
            shapes.push_back(waveShapeFor((float) ((n / 3 * 5) % 11) / 10.0f));
        for (const int32_t mask : {0, -1})
            for (int length = 1; length <= 16; ++length)
                for (int start = 0; start + length <= 64; ++start)
                {
                    const std::vector<double> phases(all.begin() + start * 7, all.begin() + start * 7 + length);
                    std::vector<float> waves(32, -2.0f), sines(32, -2.0f);
                    classicWaves(phases.data(), increment, shapes.data(), start, mask, length, waves.data());
                    sinPhases(phases.data(), length, sines.data());
                    for (int n = 0; n < 32; ++n)
                    {
                        const auto inside = n < length;
                        ASSERT_EQ(waves[(size_t) n], inside ? classicWave(phases[(size_t) n], increment,
                                                                          shapes[(size_t) ((start + n) & mask)])
                                                            : -2.0f)
                            << "sample " << n << ", length " << length << ", start " << start << ", mask " << mask;
                        ASSERT_EQ(sines[(size_t) n], inside ? fast::sinPhase(phases[(size_t) n]) : -2.0f)
                            << "sample " << n << ", length " << length;
                    }
                }
    }
}

#if QUORVEL_WIDE_LANES
// The oscillators' phases stepped one copy to a lane: each copy's phases, and
// where it stands after the stretch, as fast::wrapStep gives them one at a
// time, for every length a stretch takes (tails of 1 to 3 included), phases
// that wrap at the first, a middle or the last step, and nothing written
// past the copies or the length.
template <int copies> void checkPhaseSteps()
{
    constexpr int stride = 16;
    // Lane by lane: starts and increments for osc 1, then for osc 2. Some
    // wrap, some cross a half or a quarter, some run inside one binade (a
    // tie on every step, landing first on an odd value, among them), so that
    // stretches with no chain of sums and those stepped one at a time both
    // come up, alone and side by side.
    const auto u = std::numeric_limits<double>::epsilon() / 2.0;
    const auto tie = (std::round(0.0078 / u) + 0.5) * u;
    const struct
    {
        double start1[4], step1[4], start2[4], step2[4];
    } rows[]{
        {{0.0, 0.5, 0.99, 0.25},
         {0.2, 0.0137, 1.0 / 3.0 * 0.01, 0.0},
         {0.5, 0.99, 0.25, 0.0},
         {0.0025, 0.0, 0.15, 0.01}},
        {{0.85, 0.9999, 0.1, 0.7},
         {0.2, 0.0137, 1.0 / 3.0 * 0.01, 0.0},
         {0.9999, 0.1, 0.7, 0.85},
         {0.0025, 0.0, 0.15, 0.01}},
        {{0.999999, 0.0, 0.93, 0.999},
         {0.2, 0.0137, 1.0 / 3.0 * 0.01, 0.0},
         {0.0, 0.93, 0.999, 0.999999},
         {0.0025, 0.0, 0.15, 0.01}},
        {{0.62, 0.51, 0.3, 0.7},
         {0.0234, 0.0078, 0.0031, 1.0e-12},
         {0.875, 0.26, 0.55, 0.6},
         {0.0078, 0.0027, 0.0, 0.0201}},
        {{0.5 + u - tie, 0.62, 0.5 + 3.0 * u - tie, 0.3},
         {tie, 0.0234, tie, 0.0005},
         {0.56, 0.5 + u - tie, 0.81, 0.4},
         {0.0201, tie, 0.0078, tie}},
        {{0.62, 0.49, 0.3, 0.7},
         {0.0234, 0.0009, 0.0031, 0.0},
         {0.875, 0.26, 0.2455, 0.6},
         {0.0078, 0.0027, 0.0007, 0.0201}},
    };
    for (int length = 0; length <= stride; ++length)
        for (const auto& row : rows)
        {
            double first[4], second[4], firstStep[4], secondStep[4];
            std::copy(row.start1, row.start1 + 4, first);
            std::copy(row.start2, row.start2 + 4, second);
            std::copy(row.step1, row.step1 + 4, firstStep);
            std::copy(row.step2, row.step2 + 4, secondStep);
            double a[4], b[4];
            std::copy(first, first + 4, a);
            std::copy(second, second + 4, b);
            std::vector<double> firstOut(4 * stride, -1.0), secondOut(4 * stride, -1.0);
            lanes::stepPhasesWide<copies>(first, firstStep, second, secondStep, length, firstOut.data(),
                                          secondOut.data(), stride);
            for (int i = 0; i < 4; ++i)
                for (int n = 0; n < stride; ++n)
                {
                    const bool written = i < copies && n < length;
                    ASSERT_EQ(firstOut[(size_t) (i * stride + n)], written ? a[i] : -1.0)
                        << copies << " copies, copy " << i << ", sample " << n << ", length " << length;
                    ASSERT_EQ(secondOut[(size_t) (i * stride + n)], written ? b[i] : -1.0)
                        << copies << " copies, copy " << i << ", sample " << n << ", length " << length;
                    if (written)
                    {
                        a[i] = fast::wrapStep(a[i] + firstStep[i]);
                        b[i] = fast::wrapStep(b[i] + secondStep[i]);
                    }
                }
            for (int i = 0; i < 4; ++i)
            {
                EXPECT_EQ(first[i], i < copies ? a[i] : row.start1[i]) << copies << " copies, copy " << i;
                EXPECT_EQ(second[i], i < copies ? b[i] : row.start2[i]) << copies << " copies, copy " << i;
            }
        }
}

TEST(PhaseLanes, CopiesSteppedSideBySideGiveWhatOneAtATimeGives)
{
    if (!lanes::wide)
        GTEST_SKIP() << "no AVX2 here";
    checkPhaseSteps<1>();
    checkPhaseSteps<2>();
    checkPhaseSteps<3>();
    checkPhaseSteps<4>();
}

// The lone copy's osc 1 and osc 2 mixed, and the sub, in one pass each:
// every stretch length, phases that wrap at the first, a middle or the last
// step (and one that does not wrap but runs near an edge), each wave kind for
// either oscillator with weights held or moving sample by sample, against the phases stepped, waved, mixed and summed
// one sample at a time; zeros past the stretch in the mix, the sub leaving them as they were.
TEST(ClassicWaveLanes, OnePassPairAndSubGiveWhatOneAtATimeGives)
{
    if (!lanes::wide)
        GTEST_SKIP() << "no AVX2 here";
    struct Case
    {
        double phase1, phase2, inc1, inc2;
    };
    const auto midway = [](double x)
    {
        const auto below = (double) (float) x;
        return below + 0.5 * ((double) std::nextafter((float) below, 1.0f) - below);
    };
    // Increments whose every step ties in 0.5 .. 1 and 0.25 .. 0.5, each
    // from a start whose first step lands on an odd value there.
    const auto u = std::numeric_limits<double>::epsilon() / 2.0;
    const auto tie1 = (std::round(0.0078 / u) + 0.5) * u, tie2 = (std::round(0.0113 / u) + 0.5) * u * 0.5;
    const Case cases[]{{0.81, 0.5, 0.2, 0.2},
                       {0.0, 0.9999, 0.0137, 0.0205},
                       {0.995, 0.1, 0.004, 0.05},
                       {0.49, 0.25, 0.0009, 0.0027},
                       {0.999999, 0.3, 0.03, 0.0},
                       {0.62, 0.875, 0.0234, 0.0078},
                       {0.2455, 0.4977, 0.0007, 0.0003},
                       {0.5 + u - tie1, 0.25 + 0.5 * u - tie2, tie1, tie2},
                       {0.5 + 3.0 * u - tie1, 0.3, tie1, tie2},
                       {0.7, 0.3, 1.0e-12, 5.0 * std::numeric_limits<double>::denorm_min()},
                       // Starts a least step off halfway between two floats,
                       // just below a half, whose first steps land in the
                       // binade above: a start worked out from the steps
                       // there would round to the other float.
                       {midway(0.486502) + 0.5 * u, midway(0.4865) - 0.5 * u, 0.0137, 0.0205}};
    for (const auto& c : cases)
        for (const auto morph : {0.0f, 0.3f, 0.5f, 0.8f, 1.0f})
            for (const auto mix : {0.0f, 0.35f})
                for (int length = 1; length <= 16; ++length)
                {
                    const auto s1 = waveShapeFor(morph), s2 = waveShapeFor(1.0f - morph);
                    const auto gain = 0.75f;
                    // Weights moving sample by sample, as a moving morph gives
                    // them (mask -1), or the first held (mask 0).
                    WaveShape shapes1[16], shapes2[16];
                    for (int n = 0; n < 16; ++n)
                    {
                        shapes1[n] = {s1.kind, s1.weight + 0.01f * (float) n};
                        shapes2[n] = {s2.kind, s2.weight * (1.0f - 0.02f * (float) n)};
                    }
                    for (const int32_t mask : {0, -1})
                    {
                        double p1 = c.phase1, p2 = c.phase2, a = c.phase1, b = c.phase2;
                        float out[16];
                        std::fill_n(out, 16, -2.0f);
                        ASSERT_TRUE(mixedPair(p1, p2, c.inc1, c.inc2, shapes1, shapes2, mask, mix, gain, length, out));
                        for (int n = 0; n < 16; ++n)
                        {
                            auto expected = 0.0f;
                            if (n < length)
                            {
                                const auto o = (1.0f - mix) * classicWave(a, c.inc1, shapes1[n & mask]) +
                                               mix * classicWave(b, c.inc2, shapes2[n & mask]);
                                expected += o * gain;
                                a = fast::wrapStep(a + c.inc1);
                                b = fast::wrapStep(b + c.inc2);
                            }
                            ASSERT_EQ(out[n], expected)
                                << "pair from " << c.phase1 << ", " << c.phase2 << ", morph " << morph << ", mask "
                                << mask << ", length " << length << ", sample " << n;
                        }
                        ASSERT_EQ(p1, a) << "osc 1 from " << c.phase1 << ", length " << length;
                        ASSERT_EQ(p2, b) << "osc 2 from " << c.phase2 << ", length " << length;
                    }
                    // A kind that changes at the stretch's last sample, or from
                    // its middle on, is left to the general path, with nothing written.
                    for (const int from : {length - 1, length / 2})
                    {
                        if (from < 1)
                            continue;
                        auto changed = shapes2[0];
                        changed.kind = s2.kind == WaveShape::Sine ? WaveShape::SawToSquare : WaveShape::Sine;
                        WaveShape moved[16];
                        for (int n = 0; n < 16; ++n)
                            moved[n] = n >= from ? changed : shapes2[n];
                        for (const bool second : {false, true})
                        {
                            double p1 = c.phase1, p2 = c.phase2;
                            float out[16];
                            std::fill_n(out, 16, -2.0f);
                            ASSERT_FALSE(mixedPair(p1, p2, c.inc1, c.inc2, second ? shapes1 : moved,
                                                   second ? moved : shapes1, -1, mix, gain, length, out))
                                << "a kind changing at sample " << from << " of " << length;
                            ASSERT_EQ(p1, c.phase1);
                            ASSERT_EQ(p2, c.phase2);
                            for (int n = 0; n < 16; ++n)
                                ASSERT_EQ(out[n], -2.0f) << "sample " << n << " written";
                        }
                    }

                    double sub = c.phase1, q = c.phase1;
                    float out[16];
                    for (int n = 0; n < 16; ++n)
                        out[n] = 0.125f * (float) n - 1.0f;
                    if (length <= 8)
                        addSinesStretch<1>(sub, c.inc1, 0.6f, length, out);
                    else
                        addSinesStretch<2>(sub, c.inc1, 0.6f, length, out);
                    for (int n = 0; n < 16; ++n)
                    {
                        auto expected = 0.125f * (float) n - 1.0f;
                        if (n < length)
                        {
                            expected += 0.6f * fast::sinPhase(q);
                            q = fast::wrapStep(q + c.inc1);
                        }
                        ASSERT_EQ(out[n], expected)
                            << "sub from " << c.phase1 << ", length " << length << ", sample " << n;
                    }
                    ASSERT_EQ(sub, q) << "sub from " << c.phase1 << ", length " << length;
                }
}
#endif
#endif

// Phases stepped with no chain of sums: wherever the rule says it holds,
// every value up to the count is the one one step at a time gives, bit for
// bit; and it holds in the plain stretches, so the kernels take it there.
// Stretches that cross a power of two (a tie on the first value after it
// included), wrap, end on 1, or step by nothing, a subnormal or a fifth.
TEST(PhaseLanes, SteadyStretchesGiveWhatOneStepAtATimeGives)
{
    const auto u = std::numeric_limits<double>::epsilon() / 2.0; // the float step of 0.5 .. 1
    const auto tiny = std::numeric_limits<double>::denorm_min();
    const struct
    {
        const char* name;
        double start, step;
        int count;
        bool steady;
    } cases[]{
        {"inside a binade", 0.62, 0.0234, 16, true},
        {"from a phase on a power of two", 0.5, 0.0031, 16, true},
        {"a first step onto a power of two", 0.5 - 0.0031, 0.0031, 16, true},
        {"across a half", 0.49, 0.0009, 16, false},
        {"across a quarter", 0.245, 0.0007, 16, false},
        {"through several binades after a wrap", 1.0e-6, 0.004, 16, false},
        {"a wrap", 0.995, 0.004, 16, false},
        {"up to 1 and no further", 1.0 - 15.0 * 0.0625, 0.0625, 16, false},
        {"a tie past a half, onto an odd value", 0.5 + u - 1.5 * u, 1.5 * u, 16, true},
        {"a tie on a whole step and a half", 0.5 + u - 1024.5 * u, 1024.5 * u, 16, true},
        {"a tie inside a quarter", 0.3, 0.75 * u, 16, true},
        {"a standing phase", 0.7, 0.0, 16, true},
        {"a standing phase at zero", 0.0, 0.0, 16, false},
        {"a subnormal step", 0.7, 3.0 * tiny, 16, true},
        {"among the subnormals", 2.0 * tiny, 3.0 * tiny, 16, true},
        {"the largest increment", 0.01, 0.2, 16, false},
        {"three steps", 0.8, 0.05, 3, true},
        {"two steps", 0.8, 0.05, 2, false},
    };
    for (const auto& c : cases)
    {
        double out[65];
        std::fill_n(out, 65, -1.0);
        const bool steady = lanes::steadyPhases(c.start, c.step, c.count, 64, out);
        EXPECT_EQ(steady, c.steady) << c.name;
        auto x = c.start;
        for (int k = 0; steady && k <= c.count; ++k)
        {
            ASSERT_EQ(out[k], x) << c.name << ", step " << k;
            x = fast::wrapStep(x + c.step);
        }
    }
}

// The output meter's peak: every length (the lane tail included), a peak in
// either channel at any position, and a NaN that must not hide or become it.
TEST(PeakLanes, TheLoudestSampleOfEitherSideAtAnyPlace)
{
    for (int length = 0; length <= 11; ++length)
        for (int at = 0; at < length; ++at)
            for (const bool right : {false, true})
            {
                std::vector<float> l(length, 0.25f), r(length, -0.5f);
                (right ? r : l)[at] = -0.9f;
                if (length > 1)
                    l[(at + 1) % length] = std::numeric_limits<float>::quiet_NaN();
                ASSERT_EQ(lanes::peakOf(l.data(), r.data(), length), 0.9f)
                    << "length " << length << ", peak at " << at << (right ? " right" : " left");
            }
    EXPECT_EQ(lanes::peakOf(nullptr, nullptr, 0), 0.0f);
}
} // namespace
} // namespace quorvel
