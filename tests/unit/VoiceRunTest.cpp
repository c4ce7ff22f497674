// Voices rendered in runs between events against the same engine stepped one
// sample at a time, where every run is a single sample: any change a run
// fails to end at (a note, a bend, a release that ends, a new held LFO value
// drawn from the noise generator, a family switch) shows as a difference.
#include "engine/SynthEngine.h"
#include "support/EngineProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace quorvel
{
namespace
{
// The sample counts from the start of the whole render, not from the start of a block. An event is
// applied before that sample is rendered, so a note at 0 is already present in the first one.
struct Event
{
    int sample;
    std::function<void(SynthEngine&)> apply;
};

// Each of the two lists must be sorted by sample, because render() walks it once with an index
// that only moves forward. The length is in stereo frames, so the output holds twice as many
// floats.
struct Case
{
    const char* name;
    int blockSize;
    int samples;
    std::function<void(EngineSettings&)> setup;
    std::vector<Event> events;
    // Settings changed at the start of the first block at or after the sample.
    std::vector<std::pair<int, std::function<void(EngineSettings&)>>> changes;
};

// The arguments are captured by value, so the event can be stored in a Case and applied long after
// this call. The same goes for off() and bend().
Event on(int sample, int note, float velocity = 0.8f, int channel = 1)
{
    return {sample, [=](SynthEngine& e) { e.noteOn(channel, note, velocity); }};
}

Event off(int sample, int note, int channel = 1)
{
    return {sample, [=](SynthEngine& e) { e.noteOff(channel, note); }};
}

Event bend(int sample, float semitones)
{
    return {sample, [=](SynthEngine& e) { e.setPitchBend(1, semitones); }};
}

Event call(int sample, std::function<void(SynthEngine&)> f) { return {sample, std::move(f)}; }

enum class Path
{
    OneSample, // one sample per call
    Runs,      // the block path, advanceSample per sample
    Stretches  // the block path, advanceSamples up to each event, as the processor moves
};

// Plays a case on a new engine and returns the interleaved stereo output. The paths differ only in
// how the engine is moved forward; events and changes are applied at the same samples in each, so
// the results can be compared directly.
std::vector<float> render(const Case& c, Path path)
{
    const auto inRuns = path != Path::OneSample;
    auto engine = std::make_unique<SynthEngine>();
    engine->prepare(48000.0);
    c.setup(engine->settings);
    engine->reset();

    std::vector<float> out((size_t) c.samples * 2, 0.0f);
    // Both indices live outside the block loop, so an event or a change is applied once and the
    // next block goes on from there.
    size_t nextEvent = 0, nextChange = 0;
    for (int start = 0; start < c.samples; start += c.blockSize)
    {
        const auto n = std::min(c.blockSize, c.samples - start);
        // Settings change only between blocks, so the effective sample depends on the block size.
        // With blocks of 512 a change listed at 6000 takes effect at 6144; with blocks of 37 one
        // listed at 3000 takes effect at 3034.
        for (; nextChange < c.changes.size() && c.changes[nextChange].first <= start; ++nextChange)
            c.changes[nextChange].second(engine->settings);

        std::vector<float> left((size_t) n), right((size_t) n);
        if (inRuns)
        {
            // The engine is given the addresses of both buffers here, so they must keep their
            // place and size until endOutput().
            engine->beginBlock();
            engine->beginOutput(left.data(), right.data());
        }
        // The header has no step of its own because one pass can cover a single sample or a whole
        // stretch.
        for (int i = 0; i < n;)
        {
            // Events due at this sample are applied in list order before it is rendered.
            // Afterwards the next event, if there is one, lies at least one sample ahead.
            for (; nextEvent < c.events.size() && c.events[nextEvent].sample <= start + i; ++nextEvent)
                c.events[nextEvent].apply(*engine);
            if (path == Path::Stretches)
            {
                // The distance to the next event, counted from the start of the block. In a block
                // starting at 512 with the next event at 600 it is 88, so 88 samples are rendered
                // in one call before the event is applied.
                const auto until = nextEvent < c.events.size() ? c.events[nextEvent].sample - start : n;
                // An event in a later block is cut to the end of this one. The lower bound of i +
                // 1 keeps the loop moving, and it cannot pass n because i is below n here.
                const auto next = std::clamp(until, i + 1, n);
                engine->advanceSamples(next - i);
                i = next;
                continue;
            }
            if (inRuns)
                engine->advanceSample();
            else
                test::renderVoices(*engine, left[(size_t) i], right[(size_t) i]);
            ++i;
        }
        if (inRuns)
        {
            // The buffers are read only after the output has been closed, and the block is closed
            // last, in the reverse of the opening order.
            engine->endOutput();
            engine->endBlock();
        }
        for (int i = 0; i < n; ++i)
        {
            // Frame f goes to positions 2f and 2f + 1, left before right.
            out[2 * (size_t) (start + i)] = left[(size_t) i];
            out[2 * (size_t) (start + i) + 1] = right[(size_t) i];
        }
    }
    return out;
}

std::vector<Case> cases()
{
    std::vector<Case> list;
    list.push_back({"noise with releases ending mid-run and sample-and-hold LFO 1",
                    37,
                    24000,
                    [](EngineSettings& s)
                    {
                        s.noise = 0.4f;
                        s.sub = 0.3f;
                        s.release = 0.011f; // releases end at odd samples
                        s.lfoShape = LfoShape::SampleHold;
                        s.lfoRate = 37.0f; // many wraps, each a draw between voices' draws
                        s.lfoDepth = 0.5f;
                        s.lfoTarget = LfoTarget::Filter;
                        s.lfo1Pan = 0.4f;
                    },
                    {on(0, 48), on(3, 55), on(70, 60), off(500, 55), off(700, 48), on(900, 62), off(1400, 60),
                     on(2000, 50), off(2600, 62), off(3000, 50), on(9000, 45), off(9500, 45)},
                    {}});
    list.push_back({"a settled engine: noise, an unheard sample-and-hold LFO 1 drawing from its generator",
                    512,
                    24000,
                    [](EngineSettings& s)
                    {
                        s.noise = 0.5f;
                        s.release = 0.013f;
                        s.lfoShape = LfoShape::SampleHold;
                        s.lfoRate = 41.0f; // wraps in the middle of stretches
                        s.lfoDepth = 0.0f;
                    },
                    {on(0, 50), on(600, 57), off(1500, 50), off(2100, 57), on(7000, 43), on(7001, 62), off(9000, 43),
                     off(15000, 62)},
                    // Unheard, the voices' draws wait and must be made before the LFO's,
                    // whose held value is heard once its route opens.
                    {{6000, [](EngineSettings& s) { s.noise = 0.0f; }},
                     {12000, [](EngineSettings& s)
                      {
                          s.noise = 0.5f;
                          s.lfoDepth = 0.6f;
                          s.lfoTarget = LfoTarget::Pan;
                      }}}});
    // One voice at a time, so each renders alone: its attack and decay steps
    // each scaled by a moving amp route's gain, through a hard and a folding drive.
    for (const auto shape : {DriveShape::Hard, DriveShape::Fold})
        list.push_back({shape == DriveShape::Hard ? "a lone voice's attack and decay under an amp LFO, hard drive"
                                                  : "a lone voice's attack and decay under an amp LFO, fold drive",
                        37,
                        20000,
                        [shape](EngineSettings& s)
                        {
                            s.attack = 0.05f;
                            s.decay = 0.1f;
                            s.sustain = 0.4f;
                            s.lfoShape = LfoShape::Triangle;
                            s.lfoRate = 3.5f;
                            s.lfoDepth = 0.7f;
                            s.lfoTarget = LfoTarget::Amplitude;
                            s.driveMode = shape;
                            s.drive = 0.6f;
                        },
                        {on(0, 45), off(9000, 45), on(11003, 52), off(19000, 52)},
                        {}});
    // A bass line in blocks of 16 whose notes start off the block grid, so a
    // voice's control periods are cut by the blocks into stretches of every
    // length from 1 to 16, each wave, sine, drive and sum ending in a tail.
    {
        std::vector<Event> line;
        for (int k = 0; k < 16; ++k)
        {
            const auto at = 1500 * k + k; // one sample later into a block each note
            line.push_back(on(at, 36 + (k * 5) % 13));
            line.push_back(off(at + 1100 + 7 * k, 36 + (k * 5) % 13));
        }
        list.push_back({"a bass line in blocks of 16, its notes at every offset into a block",
                        16,
                        25000,
                        [](EngineSettings& s)
                        {
                            s.mix = 0.4f;
                            s.sub = 0.45f;
                            s.morph = 0.1f;
                            s.cutoff = 300.0f;
                            s.drive = 0.2f;
                        },
                        line,
                        {{12000, [](EngineSettings& s) { s.morph = 0.62f; }}}});
    }
    list.push_back({"bends, glide and pitch routes with the Spectral bank switching families",
                    512,
                    30000,
                    [](EngineSettings& s)
                    {
                        s.waveBank = WaveBank::Spectral;
                        s.glide = 0.03f;
                        s.lfo2Pitch = 0.2f;
                        s.lfo2Rate = 3.0f;
                        s.lfo1Morph = 0.3f;
                        s.unison = 3;
                        s.detune = 0.6f;
                    },
                    {on(0, 40), bend(333, 1.5f), on(1000, 52), bend(1777, -0.7f), off(4000, 40), on(6000, 47),
                     bend(6001, 0.0f), off(20000, 52), off(20001, 47)},
                    {{5000, [](EngineSettings& s) { s.waveSet = WaveFamily::Vocal; }},
                     {12000, [](EngineSettings& s) { s.waveBank = WaveBank::Classic; }},
                     {18000, [](EngineSettings& s) { s.waveSet = WaveFamily::Hollow; }}}});
    // One voice at a time whose pitch moves every control period (a zap, a
    // slide, LFO 1 on the pitch, a bend) under a comb that follows it and a
    // filter envelope moving the cutoff: each stretch of a run must play
    // with its own increments, delay and coefficients.
    list.push_back({"a lone voice zapped, sliding and wobbling in pitch under a comb",
                    512,
                    24000,
                    [](EngineSettings& s)
                    {
                        s.pitchEnv = 19.0f;
                        s.pitchDecay = 0.08f;
                        s.glide = 0.05f;
                        s.lfoShape = LfoShape::Triangle;
                        s.lfoTarget = LfoTarget::Pitch;
                        s.lfoRate = 9.0f;
                        s.lfoDepth = 0.4f;
                        s.comb = 0.6f;
                        s.filterEnv = 3.0f;
                        s.resonance = 0.7f;
                        s.cutoff = 700.0f;
                        s.mix = 0.3f;
                        s.sub = 0.3f;
                    },
                    {on(3, 45), off(4100, 45), on(4000, 57), bend(7777, 2.0f), off(11000, 57), on(11500, 40),
                     bend(15003, -1.0f), off(20000, 40)},
                    {}});
    list.push_back({"the arpeggiator and the sequencer starting notes and slides inside runs",
                    37,
                    48000,
                    [](EngineSettings& s)
                    {
                        s.arp = ArpMode::UpDown;
                        s.arpRate = ArpRate::Sixteenth;
                        s.arpOctaves = 2;
                        s.arpGate = 0.63f;
                    },
                    {on(10, 45), on(11, 52), on(12, 57), off(30000, 45), off(30000, 52), off(30000, 57)},
                    {{20000, [](EngineSettings& s)
                      {
                          s.arp = ArpMode::Off;
                          s.sequenceMode = SequenceMode::Acid;
                          s.arpPattern = SequencePattern::LotusRise;
                      }}}});
    list.push_back({"decay, filter and drive changed between blocks of 37",
                    37,
                    20000,
                    [](EngineSettings& s)
                    {
                        s.filterSelect = FilterType::HP24;
                        s.filterEnvMode = FilterEnvelopeMode::LegacyDecay;
                        s.comb = 0.7f;
                        s.driveMode = DriveShape::Fold;
                        s.drive = 0.6f;
                        s.unison = 3;
                    },
                    {on(0, 96), on(5, 100), on(19, 36), off(15000, 96), off(15000, 100), off(15000, 36)},
                    {{3000, [](EngineSettings& s) { s.decay = 0.07f; }},
                     {6000, [](EngineSettings& s) { s.pitchDecay = 0.02f; }},
                     {9000, [](EngineSettings& s)
                      {
                          s.filterSelect = FilterType::Legacy;
                          s.filterMode = LegacyFilter::Acid24;
                          s.glide = 0.1f;
                      }}}});
    list.push_back({"sustain pedal, all notes off and all sound off in mid-block",
                    512,
                    20000,
                    [](EngineSettings& s) { s.release = 0.2f; },
                    {on(0, 60), call(100, [](SynthEngine& e) { e.setSustain(1, true); }), off(200, 60), on(300, 64),
                     off(400, 64), call(2500, [](SynthEngine& e) { e.setSustain(1, false); }), on(3000, 67),
                     on(3001, 71), call(5000, [](SynthEngine& e) { e.releaseChannel(0, false); }), on(9000, 72),
                     call(9100, [](SynthEngine& e) { e.releaseChannel(1, true); }), on(12000, 74),
                     call(12345, [](SynthEngine& e) { e.reset(); }), on(13000, 76)},
                    {}});
    // The smoothers (cutoff, morph, wave position) moving and coming to rest
    // under blocks of every size, with voices starting mid-way, the LFOs
    // reaching the filter only, then the values too.
    for (const auto blockSize : {1, 37, 512})
    {
        static const char* const names[]{"smoothers moving across blocks of 1", "smoothers moving across blocks of 37",
                                         "smoothers moving across blocks of 512"};
        Case c{names[blockSize == 1 ? 0 : (blockSize == 37 ? 1 : 2)],
               blockSize,
               44000,
               [](EngineSettings& s)
               {
                   s.mix = 0.5f;
                   s.cutoff = 1200.0f;
                   s.resonance = 0.5f;
                   s.lfoShape = LfoShape::Triangle;
                   s.lfoRate = 3.0f;
               },
               {on(0, 45), on(500, 57), off(9000, 45), on(13001, 50), off(18000, 57), on(21111, 62), on(27777, 55),
                off(40000, 50), off(40000, 62), off(40000, 55)},
               {}};
        // Far enough apart to come to rest, then a host moving one every few blocks.
        c.changes.push_back({1000, [](EngineSettings& s)
                             {
                                 s.cutoff = 400.0f;
                                 s.morph = 0.6f;
                             }});
        c.changes.push_back({11000, [](EngineSettings& s)
                             {
                                 s.cutoff = 2500.0f;
                                 s.lfoDepth = 0.5f;
                                 s.lfoTarget = LfoTarget::Filter;
                             }});
        c.changes.push_back({13000, [](EngineSettings& s)
                             {
                                 s.morph = 0.3f;
                                 s.lfo1Pan = 0.4f;
                             }});
        // Down to where osc 2's mirror of the morph rounds to the top.
        c.changes.push_back({15000, [](EngineSettings& s)
                             {
                                 s.morph = 0.0f;
                                 s.lfoDepth = 0.0f;
                                 s.lfo1Pan = 0.0f;
                             }});
        c.changes.push_back({24000, [](EngineSettings& s) { s.waveBank = WaveBank::Spectral; }});
        for (int k = 0; k < 80; ++k)
            c.changes.push_back(
                {30000 + 50 * k, [k](EngineSettings& s) { s.wavePosition = 0.2f + 0.009f * (float) k; }});
        c.changes.push_back({37000, [](EngineSettings& s) { s.cutoff = 900.0f; }});
        list.push_back(std::move(c));
    }
    {
        // A host moving the cutoff and the morph while the arpeggiator plays:
        // the stretches end where a step starts or a gate closes.
        Case c{"the arpeggiator under a moving cutoff and morph",
               64,
               30000,
               [](EngineSettings& s)
               {
                   s.arp = ArpMode::Up;
                   s.arpRate = ArpRate::Sixteenth;
                   s.arpGate = 0.41f;
                   s.lfoDepth = 0.3f;
                   s.lfoTarget = LfoTarget::Filter;
               },
               {on(5, 48), on(6, 55), off(25000, 48), off(25000, 55)},
               {}};
        for (int k = 0; k < 100; ++k)
            c.changes.push_back({200 * k, [k](EngineSettings& s)
                                 {
                                     s.cutoff = 500.0f + 13.0f * (float) k;
                                     s.morph = 0.3f + 0.004f * (float) k;
                                 }});
        list.push_back(std::move(c));
    }
    {
        // A host moving the morph and the FM amount every block, and writing
        // the amount and the bank mid-block too: a run whose morph alone moves
        // leaves its FM index, blend and frames for the kernel that reads them,
        // and a bank switched later in the same run changes which kernel that is.
        Case c{"FM under a moving morph, its amount and the bank written mid-block",
               100,
               24000,
               [](EngineSettings& s)
               {
                   s.osc2 = Osc2Mode::FM;
                   s.mix = 0.2f;
                   s.cutoff = 3000.0f;
               },
               {on(3, 45), off(11000, 45), on(11500, 52), off(23000, 52)},
               {}};
        for (int k = 0; k < 240; ++k)
            c.changes.push_back({100 * k, [k](EngineSettings& s)
                                 {
                                     s.morph = 0.1f + 0.0035f * (float) k;
                                     s.mix = 0.2f + 0.003f * (float) (k % 50);
                                 }});
        for (int k = 0; k < 40; ++k)
            c.events.push_back(
                call(300 * k + 137, [k](SynthEngine& e) { e.settings.mix = 0.05f + 0.02f * (float) k; }));
        c.events.push_back(call(9013, [](SynthEngine& e) { e.settings.waveBank = WaveBank::Spectral; }));
        c.events.push_back(call(15029, [](SynthEngine& e) { e.settings.waveBank = WaveBank::Classic; }));
        std::sort(c.events.begin(), c.events.end(), [](const Event& a, const Event& b) { return a.sample < b.sample; });
        list.push_back(std::move(c));
    }
    return list;
}

TEST(VoiceRuns, GiveTheSamplesOfOneSampleAtATime)
{
    for (const auto& c : cases())
    {
        const auto expected = render(c, Path::OneSample);
        for (const auto path : {Path::Runs, Path::Stretches})
        {
            const auto actual = render(c, path);
            ASSERT_EQ(expected.size(), actual.size());
            size_t firstDifference = expected.size();
            for (size_t i = 0; i < expected.size() && firstDifference == expected.size(); ++i)
                if (expected[i] != actual[i])
                    firstDifference = i;
            EXPECT_EQ(firstDifference, expected.size())
                << c.name << (path == Path::Runs ? " (sample by sample)" : " (up to each event)") << ": sample "
                << firstDifference / 2 << " is " << actual[firstDifference] << ", expected "
                << expected[firstDifference];
        }

        float peak = 0.0f;
        for (auto x : expected)
            peak = std::max(peak, std::abs(x));
        EXPECT_GT(peak, 0.01f) << c.name << " plays nothing";
    }
}
// A voice alone in its group of four filters on its own; in a group its
// lanes share each instruction with the others', piece by piece over the
// stretches in which no voice's coefficients change. Each voice must sound
// the same either way: with nothing shared between them (no noise, no
// random LFO), the notes played together give, sample for sample, the sum of
// each note played alone, added in voice order as the run adds them.
TEST(VoiceRuns, SoundTheSameAloneAsInAGroup)
{
    struct Sound
    {
        const char* name;
        std::function<void(EngineSettings&)> setup;
        std::vector<std::pair<int, std::function<void(EngineSettings&)>>> changes{};
    };
    const Sound sounds[]{{"legacy low pass, one copy", [](EngineSettings& s) { s.sub = 0.45f; }},
                         {"low pass 24 on three copies, comb, fold",
                          [](EngineSettings& s)
                          {
                              s.unison = 3;
                              s.detune = 0.4f;
                              s.filterSelect = FilterType::LP24;
                              s.comb = 0.3f;
                              s.driveMode = DriveShape::Fold;
                              s.drive = 0.4f;
                          }},
                         {"high pass 12 on three copies, hard drive",
                          [](EngineSettings& s)
                          {
                              s.unison = 3;
                              s.filterSelect = FilterType::HP12;
                              s.resonance = 0.7f;
                              s.driveMode = DriveShape::Hard;
                              s.drive = 0.8f;
                          }},
                         {"band pass 24, comb",
                          [](EngineSettings& s)
                          {
                              s.filterSelect = FilterType::BP24;
                              s.comb = 0.6f;
                          }},
                         {"Acid 24 on three copies, pan moving",
                          [](EngineSettings& s)
                          {
                              s.unison = 3;
                              s.filterSelect = FilterType::Legacy;
                              s.filterMode = LegacyFilter::Acid24;
                              s.drive = 0.5f;
                              s.lfo1Pan = 0.5f;
                              s.lfoRate = 5.0f;
                          }},
                         {"legacy band pass, the filter envelope",
                          [](EngineSettings& s)
                          {
                              s.filterSelect = FilterType::Legacy;
                              s.filterMode = LegacyFilter::Bandpass;
                              s.filterEnvMode = FilterEnvelopeMode::Adsr;
                              s.filterEnv = 0.6f;
                          }},
                         // Each voice's side rings on through its filter after the copies drop to one.
                         {"low pass 24, three copies dropped to one",
                          [](EngineSettings& s)
                          {
                              s.unison = 3;
                              s.detune = 0.5f;
                              s.filterSelect = FilterType::LP24;
                              s.resonance = 0.8f;
                          },
                          {{3000, [](EngineSettings& s) { s.unison = 1; }}}}};
    // Five notes, so four share a group and the fifth is alone in the next,
    // started apart so their control periods do not line up, and released
    // so that the groups change as voices end.
    const std::vector<Event> notes[]{{on(0, 48), off(5000, 48)},
                                     {on(7, 55), off(5003, 55)},
                                     {on(301, 60), off(7000, 60)},
                                     {on(1001, 64), off(6100, 64)},
                                     {on(1500, 67), off(8000, 67)}};
    for (const auto& sound : sounds)
        for (const int blockSize : {37, 512})
        {
            Case together{sound.name,
                          blockSize,
                          14000,
                          [&](EngineSettings& s)
                          {
                              sound.setup(s);
                              s.release = 0.02f;
                          },
                          {},
                          sound.changes};
            for (const auto& note : notes)
                together.events.insert(together.events.end(), note.begin(), note.end());
            std::sort(together.events.begin(), together.events.end(),
                      [](const Event& a, const Event& b) { return a.sample < b.sample; });
            const auto expectedTogether = render(together, Path::Stretches);

            std::vector<float> sum(expectedTogether.size(), 0.0f);
            for (const auto& note : notes)
            {
                auto alone = together;
                alone.events = note;
                const auto one = render(alone, Path::Stretches);
                for (size_t i = 0; i < sum.size(); ++i)
                    sum[i] += one[i];
            }
            size_t firstDifference = sum.size();
            for (size_t i = 0; i < sum.size() && firstDifference == sum.size(); ++i)
                if (sum[i] != expectedTogether[i])
                    firstDifference = i;
            EXPECT_EQ(firstDifference, sum.size())
                << sound.name << ", blocks of " << blockSize << ": sample " << firstDifference / 2 << " is "
                << expectedTogether[firstDifference] << " together, " << sum[firstDifference] << " alone";
            float peak = 0.0f;
            for (auto x : sum)
                peak = std::max(peak, std::abs(x));
            EXPECT_GT(peak, 0.01f) << sound.name << " plays nothing";
        }
}
// A control tick keeps a voice's frequency and increments while what they
// follow from stays the same; a setting they follow from, changed under a held
// note whose pitch does not move, must still reach them at the next tick.
TEST(VoiceRuns, WorkOutTheIncrementsAgainWhenTheirSettingsChange)
{
    struct Change
    {
        const char* name;
        std::function<void(EngineSettings&)> apply;
    };
    const Change changes[]{{"detune", [](EngineSettings& s) { s.detune = 0.9f; }},
                           {"osc 2 interval", [](EngineSettings& s) { s.osc2 = Osc2Mode::Fifth; }},
                           {"unison count", [](EngineSettings& s) { s.unison = 1; }}};
    for (const auto& change : changes)
    {
        auto engine = std::make_unique<SynthEngine>();
        engine->prepare(48000.0);
        engine->settings.unison = 3;
        engine->settings.detune = 0.2f;
        engine->settings.mix = 0.5f;
        engine->reset();
        engine->noteOn(1, 57, 0.8f);
        const auto play = [&](int samples)
        {
            std::vector<float> left((size_t) samples), right((size_t) samples);
            engine->beginBlock();
            engine->beginOutput(left.data(), right.data());
            engine->advanceSamples(samples);
            engine->endOutput();
            engine->endBlock();
        };
        play(500);
        change.apply(engine->settings);
        play(500);

        const auto& voice = engine->voice(0);
        ASSERT_TRUE(voice.isSounding()) << change.name;
        auto expected = std::make_unique<Voice>(voice);
        updateIncrements(*expected, voiceConstantsFor(engine->settings), 48000.0);
        for (int i = 0; i < voiceConstantsFor(engine->settings).unison; ++i)
        {
            EXPECT_EQ(voice.osc1Increment[i], expected->osc1Increment[i]) << change.name << ", copy " << i;
            EXPECT_EQ(voice.osc2Increment[i], expected->osc2Increment[i]) << change.name << ", copy " << i;
        }
    }
}

// A settled engine keeps what its runs' first samples record while it stays
// settled. A change made while no voice sounds must still reach the next
// voice: it sounds as it does in an engine that had the new settings from the
// start (nothing else that voice reads differs between the two).
TEST(VoiceRuns, AChangeWhileNothingSoundsReachesTheNextVoice)
{
    const auto setup = [](float mix)
    {
        return [mix](EngineSettings& s)
        {
            s.osc2 = Osc2Mode::FM; // the FM index follows the mix, unsmoothed
            s.mix = mix;
            s.noise = 0.0f;
            s.lfoDepth = s.lfo2Depth = 0.0f;
            s.release = 0.01f;
        };
    };
    constexpr int later = 20000, samples = 26000;
    const Case changed{"the mix changed while nothing sounds",
                       64,
                       samples,
                       setup(0.2f),
                       {on(0, 45), off(2000, 45), on(later, 45)},
                       {{12032, [](EngineSettings& s) { s.mix = 0.7f; }}}};
    const Case fromTheStart{"the mix from the start", 64, samples, setup(0.7f), {on(later, 45)}, {}};
    for (const auto path : {Path::OneSample, Path::Runs, Path::Stretches})
    {
        const auto heard = render(changed, path), expected = render(fromTheStart, path);
        const std::vector<float> tail(heard.begin() + 2 * later, heard.end());
        const std::vector<float> expectedTail(expected.begin() + 2 * later, expected.end());
        EXPECT_TRUE(tail == expectedTail) << "path " << (int) path;
        EXPECT_GT(*std::max_element(tail.begin(), tail.end()), 0.01f) << "the later note sounds";
    }
}
} // namespace
} // namespace quorvel
