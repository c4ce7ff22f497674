/*
 * Plays the engine's arpeggiator and step sequences one sample at a time and checks which voices
 * start, slide or end on which step. A shared fixture owns the engine and a list of recorded voice
 * starts. A typical test picks a mode, restarts, presses keys, then places the clock or renders on
 * to a step before it looks at the recorded starts and the voices still held. Settings are kept
 * across a restart, so loops over cases change only what differs. The table tests at the top read
 * the pattern data directly and need no engine.
 */
#include "engine/FactorySequence.h"
#include "engine/SynthEngine.h"
#include "support/EngineProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <vector>

namespace quorvel
{
namespace
{
// One recorded voice start. The step is the one the clock stood on before the sample was rendered;
// the other fields are read from the voice just after it. Some tests also fill it with expected
// values.
struct Start
{
    int64_t step;
    int channel;
    int note;
    float level;
    float accent;
};

// Drives the engine sample by sample and notes which voice started on which step.
class PatternEngine : public ::testing::Test
{
  protected:
    static constexpr double sampleRate = 48000.0;
    SynthEngine engine;
    std::vector<Start> starts;

    void SetUp() override
    {
        engine.prepare(sampleRate);
        engine.setTempo(120.0);                       // 24000 samples per beat
        engine.settings.arpRate = ArpRate::Sixteenth; // "1/16": 6000 samples per step
    }

    // Splits one play mode into the engine's two separate settings so that at most one of them is
    // away from index 0. An arpeggiator mode keeps its number as the ArpMode index, while a
    // sequence mode is shifted down by 2, so the mode numbered 3 becomes SequenceMode index 1.
    // Reordering PlayMode would break both casts.
    void use(PlayMode mode, int octaves = 1)
    {
        const bool arp = mode == PlayMode::ArpUp || mode == PlayMode::ArpUpDown;
        engine.settings.arp = choiceAt<ArpMode>(arp ? (int) mode : 0);
        engine.settings.sequenceMode = choiceAt<SequenceMode>(arp || mode == PlayMode::Off ? 0 : (int) mode - 2);
        engine.settings.arpOctaves = octaves;
    }

    // Clears the recorded starts together with the engine, so a case in a loop never counts voices
    // from the case before it. It leaves the settings as they are.
    void restart()
    {
        engine.reset();
        starts.clear();
    }

    double stepBeats() const { return arpStepBeats(engine.settings.arpRate); }
    // With the fixture's defaults this is 0.25 beats * 60 / 120 * 48000 = 6000 samples. It reads
    // the current rate, so it must be called after a test has changed arpRate.
    double samplesPerStep() const { return stepBeats() * 60.0 / engine.tempo() * sampleRate; }
    // Floor, not a plain cast, keeps steps before beat zero apart from step 0: beat -0.1 at 0.25
    // beats per step gives -0.4, which floors to -1 but would be cast to 0.
    int64_t stepAt(double beat) const { return (int64_t) std::floor(beat / stepBeats()); }

    void render()
    {
        // Both values must be read before rendering, because the sample moves the clock and may
        // start voices. Read afterwards, a start on the last sample of a step would be booked to
        // the next one.
        const auto step = stepAt(engine.position());
        const auto before = engine.voicesStarted();
        float l = 0.0f, r = 0.0f;
        test::renderSample(engine, l, r);
        // A voice whose age is above the earlier start count began in this very sample. A slid
        // voice keeps its age and so adds no entry, while a voice that starts and is released
        // within one sample is still recorded, since its envelope is not looked at.
        for (const auto& v : engine.allVoices())
            if (v.age > before)
                starts.push_back({step, v.channel, v.note, v.level, v.accent});
    }

    // Renders up to and including the first sample of step s.
    void renderInto(int64_t s)
    {
        // The loop stops with the clock standing on step s but that sample not yet played; the
        // extra render plays it. If the clock is already at s or beyond, exactly one sample is
        // rendered.
        while (stepAt(engine.position()) < s)
            render();
        render();
    }

    // Renders the rest of the current step, stopping before the next one.
    void finishStep()
    {
        // The step number is taken once and held fixed while the clock moves. Afterwards the next
        // render() plays the first sample of the following step, which lets tests look at both
        // sides of the boundary.
        const auto s = stepAt(engine.position());
        while (stepAt(engine.position()) == s)
            render();
    }

    // Puts the clock at a beat as a host's transport does, never counted as a jump.
    void placeAt(double beat) { engine.followHostPosition(beat, std::numeric_limits<double>::infinity()); }

    // Moves to the start of step s the way a host relocation does and renders one sample.
    void jumpTo(int64_t s)
    {
        // The rest of the current step is skipped, its gate point included, so a note that is
        // still sounding meets the new step while held.
        placeAt((double) s * stepBeats());
        render();
    }

    // Counts voices that have not yet been released. A voice fading out in its release is left
    // out, so zero does not mean silence.
    int heldVoices() const
    {
        int n = 0;
        for (const auto& v : engine.allVoices())
            n += v.ampEnvelope.isHeld() ? 1 : 0;
        return n;
    }

    // Finds a held voice by its present note, so a voice that has slid is found under its new
    // note. The pointer leads to the engine's own voice, and a test can keep it to watch that
    // voice change as rendering goes on.
    const Voice* heldVoiceOf(int note) const
    {
        for (const auto& v : engine.allVoices())
            if (v.ampEnvelope.isHeld() && v.note == note)
                return &v;
        return nullptr;
    }

    // Steps count from 0 here, while many comments and case names count from 1: startedOn(4) asks
    // about step 5.
    bool startedOn(int64_t step) const
    {
        for (const auto& s : starts)
            if (s.step == step)
                return true;
        return false;
    }
};

// TEST_F takes its suite name from the fixture class, so these empty subclasses give the same
// setup under three suite names.
class Arpeggiator : public PatternEngine
{
};
class SequencerSteps : public PatternEngine
{
};
class SequencerClock : public PatternEngine
{
};
} // namespace

TEST(SequencerTable, MasksAndRestsAgreeWithTheStepLists)
{
    struct Row
    {
        const char* name;
        std::vector<int> accents, slides, rests; // steps 1..16
    };
    // Rows stand in the order of the factory table, because they are compared by index. The array
    // is sized by numFactorySequences, so a pattern added without a row here is compared with a
    // null name and fails.
    const Row rows[numFactorySequences]{
        {"Acid Coil", {1, 3, 6, 9, 13}, {4, 7, 10, 14}, {}},
        {"Goa Minor", {1, 5, 9, 13}, {3, 8, 14}, {}},
        {"Forest Gaps", {1, 3, 5, 10, 13}, {7, 12}, {2, 6, 11, 15}},
        {"Lotus Rise", {1, 7, 9, 15}, {2, 6, 10, 14}, {}},
        {"Rubber Steps", {1, 4, 9, 11}, {4, 7, 11}, {3, 8, 14}},
        {"Eastern Spiral", {1, 5, 9, 13}, {2, 8, 14}, {}},
        {"Triplet Pulse", {1, 4, 7, 10, 13}, {2, 5, 8, 11, 14}, {16}},
        {"Night Circuit", {1, 3, 5, 9, 15}, {4, 7, 10, 13}, {2, 7, 12}},
    };
    const auto mask = [](const std::vector<int>& steps)
    {
        // Step 1 goes to bit 0, hence the s - 1. The accents 1, 3, 6, 9 and 13 set bits 0, 2, 5, 8
        // and 12, which is 1 + 4 + 32 + 256 + 4096 = 4389.
        unsigned m = 0;
        for (auto s : steps)
            m |= 1u << (s - 1);
        return m;
    };
    for (int i = 0; i < numFactorySequences; ++i)
    {
        const auto& row = rows[i];
        const auto& p = factorySequences[i];
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(p.name, row.name);
        EXPECT_EQ((unsigned) p.accentMask, mask(row.accents));
        EXPECT_EQ((unsigned) p.slideMask, mask(row.slides));
        // Rests are asked for step by step with a 0-based index, so a listed rest on step 2 must
        // answer at s = 1. Shifting the mask right by s brings that step's bit to the bottom.
        for (int s = 0; s < sequenceLength; ++s)
            EXPECT_EQ(p.isRest(s), ((mask(row.rests) >> s) & 1u) != 0) << "step " << s + 1;
    }
}

TEST(SequencerTable, StepLengthsAndLookupsClampTheirIndex)
{
    static_assert(factorySequence(0).offsets[2] == 12, "usable at compile time, without an engine");
    // Beats per step for rate indexes 0 to 3. The third, a sixth of a beat, fits six steps into
    // one beat.
    const double beats[]{0.5, 0.25, 1.0 / 6.0, 0.125};
    for (int rate = 0; rate < numArpRates; ++rate)
        EXPECT_DOUBLE_EQ(arpStepBeats(rate), beats[rate]);
    // An index out of range gets the nearest valid entry: below zero the first, past the end the
    // last. The pattern lookups below follow the same rule.
    EXPECT_DOUBLE_EQ(arpStepBeats(-1), 0.5);
    EXPECT_DOUBLE_EQ(arpStepBeats(9), 0.125);
    EXPECT_STREQ(factorySequence(-2).name, "Acid Coil");
    EXPECT_STREQ(factorySequence(12).name, "Night Circuit");
}

TEST_F(Arpeggiator, WalksHeldKeysOverOctaves)
{
    struct Case
    {
        const char* name;
        PlayMode mode;
        std::vector<int> keys;
        int octaves;
        int64_t firstStep;
        std::vector<int> notes;
    };
    // Up/down does not repeat its end notes, so three keys make a cycle of 4: 60, 64, 67, 64. The
    // position comes from the step number and must wrap upwards below zero: step -2 over three
    // keys is position 1, which is 64, whereas C++'s % would give -2. At the top of the range, 120
    // plus an octave is 132 and is held at 127.
    const Case cases[]{
        {"up/down, three keys", PlayMode::ArpUpDown, {60, 64, 67}, 1, 0, {60, 64, 67, 64, 60, 64, 67, 64}},
        {"up/down, one key repeats", PlayMode::ArpUpDown, {60}, 1, 0, {60, 60, 60, 60}},
        {"up/down, one key, three octaves", PlayMode::ArpUpDown, {60}, 3, 0, {60, 72, 84, 72, 60, 72}},
        {"up, keys sorted, three octaves", PlayMode::ArpUp, {64, 60}, 3, 0, {60, 64, 72, 76, 84, 88, 60}},
        {"up, octave shift stops at 127", PlayMode::ArpUp, {120, 110}, 2, 0, {110, 120, 122, 127, 110}},
        {"up, before the host's zero", PlayMode::ArpUp, {60, 64, 67}, 1, -2, {64, 67, 60, 64}},
        {"up/down, before the host's zero", PlayMode::ArpUpDown, {60, 64, 67}, 1, -3, {64, 67, 64, 60, 64}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        use(c.mode, c.octaves);
        restart();
        for (auto k : c.keys)
            engine.noteOn(1, k, 0.75f);
        // The keys go down before any sample is rendered, so the first step already sees the whole
        // chord, whatever order the keys were pressed in.
        placeAt((double) c.firstStep * stepBeats());
        // Four notes from step -2 end on step -2 + 4 - 1 = 1. Only the first sample of that last
        // step is rendered, so its note is still the current pattern note when it is checked
        // below.
        const auto last = c.firstStep + (int64_t) c.notes.size() - 1;
        renderInto(last);

        ASSERT_EQ(starts.size(), c.notes.size());
        for (size_t i = 0; i < starts.size(); ++i)
        {
            EXPECT_EQ(starts[i].step, c.firstStep + (int64_t) i);
            EXPECT_EQ(starts[i].note, c.notes[i]) << "step " << starts[i].step;
            EXPECT_FLOAT_EQ(starts[i].level, 0.75f);
        }
        EXPECT_EQ(engine.patternNote(), c.notes.back());
    }
}

// The keys the arpeggiator walks follow every way a key joins or leaves the
// held table: a key up, the pedal up, a channel released, a new latched chord.
TEST_F(Arpeggiator, WalksOnlyTheKeysStillHeldWhicheverWayOthersLeft)
{
    enum class Way
    {
        KeyUp,
        PedalUp,
        ChannelReleased,
        NewLatchedChord,
        LatchOff
    };
    struct Case
    {
        const char* name;
        Way way;
        std::vector<int> notes; // steps 3 on, the change made in step 2
    };
    // Steps 0 to 2 walk 60, 64, 67. Once 64 has gone the list is 60, 67 and the place in it is the
    // step number modulo 2, so step 3 plays 67, step 4 plays 60 and step 5 plays 67. The walk does
    // not carry on from the key played last.
    const Case cases[]{
        {"a key up", Way::KeyUp, {67, 60, 67}},
        {"the pedal up after its key", Way::PedalUp, {67, 60, 67}},
        {"channel 2 released", Way::ChannelReleased, {67, 60, 67}},
        {"a key starting a new latched chord", Way::NewLatchedChord, {62, 62}},
        {"the latch off with one key down", Way::LatchOff, {67, 67}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        use(PlayMode::ArpUp);
        engine.settings.arpLatch =
            c.way == Way::NewLatchedChord || c.way == Way::LatchOff ? ArpLatch::On : ArpLatch::Off;
        restart();
        // The pedal goes down before the keys, so that 64 is let go while it is still held down.
        if (c.way == Way::PedalUp)
            engine.setSustain(1, true);
        engine.noteOn(1, 60, 0.5f);
        // Putting 64 alone on channel 2 means releasing that channel takes away this key and
        // leaves the other two.
        engine.noteOn(c.way == Way::ChannelReleased ? 2 : 1, 64, 0.5f);
        engine.noteOn(1, 67, 0.5f);
        placeAt(0.0);
        renderInto(2);
        ASSERT_EQ(starts.size(), 3u);

        switch (c.way)
        {
            case Way::KeyUp: engine.noteOff(1, 64); break;
            // The key goes up under the pedal, and the pedal follows before the next sample, so by
            // step 3 the key must be gone from the walk.
            case Way::PedalUp:
                engine.noteOff(1, 64);
                engine.setSustain(1, false);
                break;
            case Way::ChannelReleased: engine.releaseChannel(2, false); break;
            // With the latch on, letting go of all three keys keeps the chord. The next key
            // pressed must replace it rather than join it, so 62 is the only note left.
            case Way::NewLatchedChord:
                for (int k : {60, 64, 67})
                    engine.noteOff(1, k);
                engine.noteOn(1, 62, 0.5f);
                break;
            // Two keys go up while latched and 67 stays down. Switching the latch off must drop
            // the two and keep the one that is still pressed.
            case Way::LatchOff:
                engine.noteOff(1, 60);
                engine.noteOff(1, 64);
                engine.settings.arpLatch = ArpLatch::Off;
                break;
        }
        EXPECT_TRUE(engine.anyKeyHeld());
        renderInto(2 + (int64_t) c.notes.size());
        std::vector<int> notes;
        for (const auto& s : starts)
            if (s.step >= 3)
                notes.push_back(s.note);
        EXPECT_EQ(notes, c.notes);
    }
}

TEST_F(Arpeggiator, SameNoteOnTwoChannelsCountsTwiceInChannelOrder)
{
    use(PlayMode::ArpUp);
    restart();
    engine.noteOn(2, 60, 0.5f);
    engine.noteOn(1, 64, 0.9f);
    engine.noteOn(1, 60, 0.25f);

    // The keys sort by note and then by channel, not by the order pressed: 60 on channel 1, 60 on
    // channel 2, 64 on channel 1. Each start carries its own key's velocity, and step 3 wraps back
    // to the first entry.
    const Start expected[]{
        {0, 1, 60, 0.25f, 0.0f}, {1, 2, 60, 0.5f, 0.0f}, {2, 1, 64, 0.9f, 0.0f}, {3, 1, 60, 0.25f, 0.0f}};
    for (const auto& e : expected)
    {
        // Jumping in before the gate point: the step itself must end the last note.
        jumpTo(e.step);
        ASSERT_EQ(starts.size(), (size_t) e.step + 1);
        EXPECT_EQ(starts.back().channel, e.channel) << "step " << e.step;
        EXPECT_EQ(starts.back().note, e.note) << "step " << e.step;
        EXPECT_FLOAT_EQ(starts.back().level, e.level) << "step " << e.step;
        EXPECT_EQ(heldVoices(), 1) << "step " << e.step;
    }
}

TEST_F(SequencerSteps, AcidCoilAccentsAndSlidesWithoutANewAttack)
{
    use(PlayMode::SeqAcid);
    engine.settings.arpPattern = SequencePattern::AcidCoil;
    engine.settings.accent = 0.5f;
    engine.settings.glide = 0.05f;
    restart();
    engine.noteOn(1, 48, 1.0f);

    renderInto(3);
    // At full velocity a plain step has level 0.8, and an accented one adds 0.2 times the accent
    // setting: 0.8 + 0.2 * 0.5 = 0.9. Step 3 sits an octave above the key, 48 + 12 = 60.
    const Start expected[]{
        {0, 1, 48, 0.9f, 1.0f}, {1, 1, 48, 0.8f, 0.0f}, {2, 1, 60, 0.9f, 1.0f}, {3, 1, 48, 0.8f, 0.0f}};
    ASSERT_EQ(starts.size(), std::size(expected));
    for (size_t i = 0; i < starts.size(); ++i)
    {
        EXPECT_EQ(starts[i].note, expected[i].note) << "step " << i + 1;
        EXPECT_FLOAT_EQ(starts[i].level, expected[i].level) << "step " << i + 1;
        EXPECT_EQ(starts[i].accent, expected[i].accent) << "step " << i + 1;
    }

    // Step 4 slides: its gate point passes without a release.
    finishStep();
    const auto* sliding = heldVoiceOf(48);
    ASSERT_NE(sliding, nullptr);
    // The age is kept to prove that the slide reuses this voice; a fresh start would show as a
    // changed age or an entry in the recorded starts.
    const auto age = sliding->age;

    render(); // first sample of step 5
    EXPECT_FALSE(startedOn(4));
    EXPECT_EQ(sliding->age, age);
    EXPECT_EQ(sliding->note, 55);
    EXPECT_TRUE(sliding->ampEnvelope.isHeld());
    EXPECT_FLOAT_EQ(sliding->level, 0.8f);
    EXPECT_EQ(sliding->accent, 0.0f);
    EXPECT_EQ(heldVoices(), 1);

    // Together with the first sample of step 5 this is 401 samples, about 8.4 ms. By then the
    // glide must have left 48 and still be climbing, but not yet have reached 55.
    for (int i = 0; i < 200; ++i)
        render();
    const auto early = sliding->glidePitch;
    for (int i = 0; i < 200; ++i)
        render();
    EXPECT_GT(early, 48.0f);
    EXPECT_GT(sliding->glidePitch, early);
    EXPECT_LT(sliding->glidePitch, 55.0f);

    // Step 5 has no slide bit, so its own gate ends the note.
    finishStep();
    EXPECT_EQ(heldVoices(), 0);
}

TEST_F(SequencerSteps, EveryPatternPlaysItsTableFromTheLowestKey)
{
    use(PlayMode::SeqAcid);
    engine.settings.accent = 1.0f;
    for (int p = 0; p < numFactorySequences; ++p)
    {
        const auto& pattern = factorySequences[p];
        SCOPED_TRACE(pattern.name);
        engine.settings.arpPattern = choiceAt<SequencePattern>(p);
        restart();
        engine.noteOn(1, 55, 0.5f);
        // The lowest key is pressed last and on the higher channel, so neither press order nor
        // channel order can make the root come out as 48 by luck.
        engine.noteOn(2, 48, 0.5f); // the root, on its own channel
        bool slideIn = false;
        // Runs one step past the end, so step 16 is checked against the table's first step again.
        for (int64_t step = 0; step <= sequenceLength; ++step)
        {
            const auto s = (int) (step % sequenceLength);
            jumpTo(step);
            if (pattern.isRest(s))
            {
                EXPECT_EQ(engine.patternNote(), -1) << "step " << step;
                EXPECT_EQ(heldVoices(), 0) << "step " << step;
                EXPECT_FALSE(startedOn(step)) << "step " << step;
                // A rest ends the chain even if its own slide bit is set. Night Circuit's step 7
                // is both a rest and a slide, so step 8 must start a new voice.
                slideIn = false;
                continue;
            }
            const auto* v = heldVoiceOf(48 + pattern.offsets[s]);
            ASSERT_NE(v, nullptr) << "step " << step;
            EXPECT_EQ(v->channel, 2);
            EXPECT_EQ(engine.patternNote(), v->note);
            EXPECT_EQ(heldVoices(), 1) << "step " << step;
            EXPECT_EQ(v->accent, pattern.accented(s) ? 1.0f : 0.0f) << "step " << step;
            // At velocity 0.5 the levels are 0.5 * 0.8 = 0.4, or 0.5 * 1.0 = 0.5 with full accent.
            // This also holds for slid steps: in Goa Minor step 8 slides into the accented step 9,
            // so the held voice must take on the accent without a new start.
            EXPECT_FLOAT_EQ(v->level, pattern.accented(s) ? 0.5f : 0.4f) << "step " << step;
            EXPECT_EQ(startedOn(step), !slideIn) << "step " << step;
            slideIn = pattern.slides(s);
        }
    }
}

TEST_F(SequencerSteps, RestStartsNothingAndEndsASlideIntoIt)
{
    struct Case
    {
        const char* name;
        int pattern;
        int64_t rest; // 0-based
        bool slidIn;
    };
    const Case cases[]{
        {"Forest Gaps step 2", 2, 1, false},
        {"Rubber Steps step 8, after the slide of step 7", 4, 7, true},
    };
    use(PlayMode::SeqAcid);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        engine.settings.arpPattern = choiceAt<SequencePattern>(c.pattern);
        restart();
        engine.noteOn(1, 48, 1.0f);
        renderInto(c.rest - 1);
        // The clock now stands on the rest with nothing of it rendered. After a plain step the
        // gate has already ended the note; after a sliding one the voice is still held and the
        // rest itself must release it.
        finishStep();
        EXPECT_EQ(heldVoices(), c.slidIn ? 1 : 0);

        render();
        EXPECT_EQ(engine.patternNote(), -1);
        EXPECT_FALSE(engine.patternSlidePending());
        EXPECT_EQ(heldVoices(), 0);
        finishStep();
        EXPECT_FALSE(startedOn(c.rest));

        render();
        // The step after the rest must be a true start, which also shows that no slide was carried
        // across the rest.
        EXPECT_TRUE(startedOn(c.rest + 1));
    }
}

TEST_F(SequencerSteps, MelodyClimbsAnOctavePerBarAndWraps)
{
    struct Case
    {
        PlayMode mode;
        int octaves;
        int64_t bar;
        int64_t stepInBar;
        int note;
    };
    // The octave is the bar number modulo the octave count, wrapped upwards for negative bars.
    // With two octaves bar 1 adds 12, so 48 becomes 60, bar 2 is back at 48 and bar -1 counts as
    // odd. The last case shows that SeqAcid takes no notice of the octave setting.
    const Case cases[]{
        {PlayMode::SeqMelody, 2, 0, 0, 48},   {PlayMode::SeqMelody, 2, 1, 0, 60},
        {PlayMode::SeqMelody, 2, 1, 2, 72},   {PlayMode::SeqMelody, 2, 2, 0, 48},
        {PlayMode::SeqMelody, 2, 3, 0, 60},   {PlayMode::SeqMelody, 3, 2, 0, 72},
        {PlayMode::SeqMelody, 3, 3, 0, 48},   {PlayMode::SeqMelody, 1, 1, 0, 48},
        {PlayMode::SeqMelody, 2, -1, 0, 60}, // the whole pre-roll bar is the odd one
        {PlayMode::SeqMelody, 2, -1, 15, 72}, {PlayMode::SeqAcid, 3, 1, 0, 48},
    };
    engine.settings.arpPattern = SequencePattern::AcidCoil;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "mode " << (int) c.mode << ", octaves " << c.octaves << ", bar " << c.bar
                                          << ", step " << c.stepInBar + 1);
        use(c.mode, c.octaves);
        restart();
        engine.noteOn(1, 48, 1.0f);
        // Bar -1 with step index 15 gives -16 + 15 = -1, the last step before beat zero.
        jumpTo(c.bar * sequenceLength + c.stepInBar);
        EXPECT_EQ(engine.patternNote(), c.note);
        EXPECT_NE(heldVoiceOf(c.note), nullptr);
    }
}

TEST_F(SequencerSteps, AccentRaisesTheLevelOfAccentedStepsOnly)
{
    struct Case
    {
        float accent, velocity;
        int64_t step; // Acid Coil: steps 1 and 3 accented, 2 not
        float level, voiceAccent;
    };
    // An accented level is velocity * (0.8 + 0.2 * accent), for example 0.8 * 0.85 = 0.68; a plain
    // one is velocity * 0.8. The voice's accent flag follows the pattern alone and stays 1 even
    // when the accent setting is 0.
    const Case cases[]{
        {0.0f, 1.0f, 0, 0.8f, 1.0f},   {1.0f, 1.0f, 0, 1.0f, 1.0f}, {0.5f, 0.5f, 2, 0.45f, 1.0f},
        {0.25f, 0.8f, 0, 0.68f, 1.0f}, {1.0f, 0.5f, 1, 0.4f, 0.0f},
    };
    use(PlayMode::SeqAcid);
    engine.settings.arpPattern = SequencePattern::AcidCoil;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message()
                     << "accent " << c.accent << ", velocity " << c.velocity << ", step " << c.step + 1);
        engine.settings.accent = c.accent;
        restart();
        engine.noteOn(1, 48, c.velocity);
        jumpTo(c.step);
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_NEAR(starts[0].level, c.level, 1e-6f);
        EXPECT_EQ(starts[0].accent, c.voiceAccent);
    }
}

TEST_F(SequencerSteps, SlideRetunesTheHeldVoiceRatherThanAFadingDuplicate)
{
    use(PlayMode::SeqAcid);
    engine.settings.arpPattern = SequencePattern::AcidCoil;
    // The long release keeps the second voice fading on 48 while the slide takes place.
    engine.settings.release = 6.0f;
    restart();
    engine.noteOn(1, 48, 1.0f);
    jumpTo(3); // step 4: 48, slides on
    ASSERT_EQ(engine.voice(0).note, 48);

    // A released 48 later in voice order, as left behind by an earlier step.
    engine.startVoice(1, 48, 0.3f);
    engine.releaseVoiceAt(1);
    ASSERT_EQ(engine.voice(1).ampEnvelope.state, Envelope::Release);

    // Two voices now have note 48, and a search by note alone that kept the last match would
    // retune the fading one. The slide has to pick the held voice and leave the other on 48.
    jumpTo(4);
    EXPECT_EQ(engine.voice(0).note, 55);
    EXPECT_TRUE(engine.voice(0).ampEnvelope.isHeld());
    EXPECT_EQ(engine.voice(1).note, 48);
    EXPECT_EQ(heldVoiceOf(48), nullptr);
}

TEST_F(SequencerClock, KeyWithNothingSoundingStartsAtOnceAndTheGateKeepsToTheGrid)
{
    struct Case
    {
        int rate;
        float gate;
        double pressedAt; // fraction of the current step
    };
    const Case cases[]{
        {1, 0.65f, 0.0}, {1, 0.1f, 0.0},   {0, 0.95f, 0.0},
        {3, 0.5f, 0.0},  {2, 0.65f, 0.25}, {1, 0.65f, 0.3}, // starts late, still ends at 0.65 of the step
        {1, 0.65f, 0.8}, {2, 0.3f, 0.5},                    // past the gate point: started and ended in one sample
    };
    use(PlayMode::ArpUp);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message()
                     << "rate " << c.rate << ", gate " << c.gate << ", pressed at " << c.pressedAt);
        engine.settings.arpRate = choiceAt<ArpRate>(c.rate);
        engine.settings.arpGate = c.gate;
        restart();
        placeAt((10.0 + c.pressedAt) * stepBeats());
        // Entering step 10 without keys uses up the step change, so the start that follows can
        // only come from the key press.
        render(); // the clock has seen step 10 with no key held
        ASSERT_TRUE(starts.empty());

        engine.noteOn(1, 60, 1.0f);
        render();
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts[0].step, 10);

        // Counts the samples after the one that started the note, until the gate ends it. When the
        // press is past the gate point, the note is gone before the loop and the count stays 0.
        int released = 0;
        while (engine.patternNote() != -1)
        {
            render();
            ++released;
        }
        EXPECT_EQ(heldVoices(), 0);
        // The key went down one sample after the press position.
        const auto expected = std::max(0.0, (c.gate - c.pressedAt) * samplesPerStep() - 1.0);
        if (expected == 0.0)
            EXPECT_EQ(released, 0);
        else
            EXPECT_NEAR(released, expected, 1.0);

        finishStep();
        render();
        ASSERT_EQ(starts.size(), 2u);
        // However late the key came, the next note falls on the grid at step 11.
        EXPECT_EQ(starts[1].step, 11);
    }
}

TEST_F(SequencerClock, KeyAddedWhileANoteSoundsWaitsForTheNextStep)
{
    use(PlayMode::ArpUp);
    restart();
    engine.noteOn(1, 64, 1.0f);
    for (int i = 0; i < 100; ++i)
        render();
    engine.noteOn(1, 60, 1.0f);
    finishStep();
    ASSERT_EQ(starts.size(), 1u);

    render();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1].step, 1);
    EXPECT_EQ(starts[1].note, 64); // position 1 of the sorted pair
}

} // namespace quorvel
