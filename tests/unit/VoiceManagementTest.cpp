/*
 * Plays notes, pedals, wheel moves and pattern steps into a bare SynthEngine and checks which
 * voice takes each one, when it lets go and what each channel still holds. Input goes in either as
 * MIDI messages or as direct engine calls, and the results are read back from the voices and the
 * held-key table. Each test has its own engine, so its first note lands in voice 0 and later
 * checks can name voices by index. Envelopes, glides and changes of the arp settings move on only
 * while samples are rendered, so the render calls between events are part of each scenario.
 */
#include "engine/SynthEngine.h"
#include "support/EngineProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quorvel
{
namespace
{
// Holds one engine per test, as gtest builds a new fixture object for each TEST_F. Nothing carries
// over between tests, but loops inside one test share the engine.
class VoiceManagement : public ::testing::Test
{
  protected:
    SynthEngine engine;

    void SetUp() override { engine.prepare(48000.0); }

    // Steps the engine one sample at a time and throws the audio away; these tests look only at
    // the state it leaves behind.
    void render(int samples)
    {
        float l = 0.0f, r = 0.0f;
        for (int i = 0; i < samples; ++i)
            test::renderSample(engine, l, r);
    }

    void midi(const juce::MidiMessage& m) { engine.handleMidiMessage(m); }

    // Counts voices still ringing out after their note-off as well as held ones, since a voice in
    // Release is still sounding.
    int sounding() const
    {
        int n = 0;
        for (const auto& v : engine.allVoices())
            n += v.isSounding() ? 1 : 0;
        return n;
    }

    // Returns the first match in voice order, so a key played twice yields the lower-numbered
    // voice. The pointer is into the engine's own voices: a later note can change what it shows.
    // Gives nullptr when no such voice sounds.
    const Voice* voiceFor(int channel, int note) const
    {
        for (const auto& v : engine.allVoices())
            if (v.isSounding() && v.channel == channel && v.note == note)
                return &v;
        return nullptr;
    }

    // Rounded up to whole samples: a release of 0.25 s gives 12000. It reads the current setting,
    // so call it after any change to the release.
    int releaseSamples() const { return (int) std::ceil(engine.settings.release * 48000.0); }
};
} // namespace

TEST_F(VoiceManagement, NotesTakeIdleVoicesInOrderAndRepeatedKeysTakeAnother)
{
    midi(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 100));
    midi(juce::MidiMessage::noteOn(1, 64, (juce::uint8) 100));
    // The same key again without a note-off: it starts voice 2 and leaves voice 0 playing.
    midi(juce::MidiMessage::noteOn(1, 60, (juce::uint8) 50));
    EXPECT_EQ(engine.voice(0).note, 60);
    EXPECT_EQ(engine.voice(1).note, 64);
    EXPECT_EQ(engine.voice(2).note, 60);
    EXPECT_NEAR(engine.voice(2).level, 50.0f / 127.0f, 1e-6f);
    EXPECT_EQ(sounding(), 3);
    // Age grows with each note started, so the smallest age marks the oldest voice, the one
    // stealing looks for.
    EXPECT_LT(engine.voice(0).age, engine.voice(1).age);
    EXPECT_LT(engine.voice(1).age, engine.voice(2).age);
}

TEST_F(VoiceManagement, SeventeenthNoteStealsTheOldestAtOnce)
{
    for (int i = 0; i < 16; ++i)
        engine.noteOn(1, 40 + i, 0.8f);
    // Lets the envelopes rise off zero, so that the zero level checked below can only come from a
    // restart.
    render(100);
    engine.noteOn(1, 80, 0.8f);
    EXPECT_EQ(engine.voice(0).note, 80);
    EXPECT_EQ(voiceFor(1, 40), nullptr);
    EXPECT_EQ(engine.voice(0).ampEnvelope.state, Envelope::Attack);
    EXPECT_EQ(engine.voice(0).ampEnvelope.level, 0.0f); // restarted, no fade-out
    // Voice 0 now holds the newest note, which makes voice 1 the oldest and the next to be taken.
    engine.noteOn(1, 81, 0.8f);
    EXPECT_EQ(engine.voice(1).note, 81);
    EXPECT_EQ(sounding(), 16);
}

TEST_F(VoiceManagement, AnIdleVoiceIsPreferredOverStealing)
{
    for (int i = 0; i < 16; ++i)
        engine.noteOn(1, 40 + i, 0.8f);
    midi(juce::MidiMessage::allSoundOff(1));
    engine.noteOn(2, 70, 0.8f);
    EXPECT_EQ(engine.voice(0).note, 70);
    EXPECT_EQ(engine.voice(0).channel, 2);
}

TEST_F(VoiceManagement, NoteOffRingsOutForTheReleaseTime)
{
    engine.noteOn(1, 48, 1.0f);
    render(2000);
    midi(juce::MidiMessage::noteOff(1, 48));
    const auto* v = &engine.voice(0);
    EXPECT_FALSE(v->gate);
    EXPECT_EQ(v->ampEnvelope.state, Envelope::Release);
    // Brackets the end of the release: still sounding two samples short of the full time, silent
    // once those two have been rendered.
    render(releaseSamples() - 2);
    EXPECT_TRUE(v->isSounding());
    render(2);
    EXPECT_FALSE(v->isSounding());
}

TEST_F(VoiceManagement, VelocityZeroNoteOnIsANoteOff)
{
    midi(juce::MidiMessage::noteOn(1, 48, (juce::uint8) 90));
    render(10);
    midi(juce::MidiMessage::noteOn(1, 48, (juce::uint8) 0));
    EXPECT_EQ(engine.voice(0).ampEnvelope.state, Envelope::Release);
    EXPECT_EQ(engine.heldKeyVelocity(1, 48), 0.0f);
}

TEST_F(VoiceManagement, SustainHoldsOnlyItsOwnChannel)
{
    midi(juce::MidiMessage::controllerEvent(1, 64, 127));
    engine.noteOn(1, 50, 1.0f);
    engine.noteOn(2, 52, 1.0f);
    render(50);
    midi(juce::MidiMessage::noteOff(1, 50));
    midi(juce::MidiMessage::noteOff(2, 52));
    const auto* held = &engine.voice(0);
    const auto* free = &engine.voice(1);
    // The gate follows the key alone, while the envelope stays held as long as either the key or
    // the pedal holds it.
    EXPECT_FALSE(held->gate);
    EXPECT_TRUE(held->ampEnvelope.isHeld());
    EXPECT_EQ(free->ampEnvelope.state, Envelope::Release);
    EXPECT_GT(engine.heldKeyVelocity(1, 50), 0.0f); // kept by the pedal

    midi(juce::MidiMessage::controllerEvent(2, 64, 0)); // another channel's pedal
    EXPECT_TRUE(held->ampEnvelope.isHeld());

    midi(juce::MidiMessage::controllerEvent(1, 64, 63)); // below 64 counts as up
    EXPECT_EQ(held->ampEnvelope.state, Envelope::Release);
    EXPECT_EQ(engine.heldKeyVelocity(1, 50), 0.0f);
}

TEST_F(VoiceManagement, PedalUpKeepsVoicesWhoseKeyIsStillDown)
{
    midi(juce::MidiMessage::controllerEvent(1, 64, 100));
    engine.noteOn(1, 50, 1.0f);
    engine.noteOn(1, 55, 1.0f);
    midi(juce::MidiMessage::noteOff(1, 50));
    // Only note 50 was waiting on the pedal; 55 still has its key down and must not be released
    // with it.
    midi(juce::MidiMessage::controllerEvent(1, 64, 0));
    EXPECT_EQ(engine.voice(0).ampEnvelope.state, Envelope::Release);
    EXPECT_TRUE(engine.voice(1).ampEnvelope.isHeld());
    EXPECT_GT(engine.heldKeyVelocity(1, 55), 0.0f);
}

TEST_F(VoiceManagement, PitchWheelBendsItsChannelByTwoSemitones)
{
    const struct
    {
        int wheel;
        // Semitones are 2 * (wheel - 8192) / 8192: 4096 gives -1, and the top value 16383 gives 2
        // * 8191 / 8192, just short of 2.
        float semitones;
    } cases[]{{0, -2.0f}, {8192, 0.0f}, {16383, 2.0f * 8191.0f / 8192.0f}, {4096, -1.0f}};
    for (const auto& c : cases)
    {
        midi(juce::MidiMessage::pitchWheel(3, c.wheel));
        EXPECT_FLOAT_EQ(engine.channelPitchBend(3), c.semitones) << c.wheel;
    }

    // The same key on two channels, bent after both have started: the bend must reach a voice
    // already sounding, and only on channel 3.
    engine.noteOn(3, 69, 1.0f);
    engine.noteOn(4, 69, 1.0f);
    midi(juce::MidiMessage::pitchWheel(3, 16383));
    render(1);
    EXPECT_NEAR(engine.voice(0).frequency, 440.0 * std::exp2(2.0 * 8191.0 / 8192.0 / 12.0), 1e-3);
    EXPECT_NEAR(engine.voice(1).frequency, 440.0, 1e-6);

    // The direct call takes semitones and clamps them to the wheel's own range of 2 either way.
    engine.setPitchBend(4, 7.5f);
    EXPECT_EQ(engine.channelPitchBend(4), 2.0f);
    engine.setPitchBend(4, -9.0f);
    EXPECT_EQ(engine.channelPitchBend(4), -2.0f);
}

TEST_F(VoiceManagement, AllSoundOffSilencesAtOnceAllNotesOffReleases)
{
    engine.noteOn(1, 50, 1.0f);
    engine.noteOn(2, 52, 1.0f);
    engine.noteOn(3, 54, 1.0f);
    render(100);

    midi(juce::MidiMessage::allSoundOff(1));
    EXPECT_FALSE(engine.voice(0).isSounding());
    EXPECT_EQ(engine.voice(0).note, -1); // back to the idle template

    midi(juce::MidiMessage::allNotesOff(2));
    EXPECT_EQ(engine.voice(1).ampEnvelope.state, Envelope::Release);
    EXPECT_TRUE(engine.voice(2).ampEnvelope.isHeld());
    EXPECT_EQ(engine.heldKeyVelocity(2, 52), 0.0f);
    EXPECT_GT(engine.heldKeyVelocity(3, 54), 0.0f);

    // Channel 0 is no MIDI channel; here it reaches the voice on channel 3. With false the voice
    // goes into its release instead of being cut.
    engine.releaseChannel(0, false);
    EXPECT_EQ(engine.voice(2).ampEnvelope.state, Envelope::Release);
    EXPECT_EQ(engine.heldKeyVelocity(3, 54), 0.0f);
}

TEST_F(VoiceManagement, ReleaseChannelClearsPedalAndPatternNote)
{
    engine.settings.arp = ArpMode::Up;
    render(1); // the mode change is noticed inside the render
    midi(juce::MidiMessage::controllerEvent(5, 64, 127));
    engine.noteOn(5, 60, 1.0f);
    render(1); // with nothing sounding the key's step plays at once
    // Must stop the test on failure: without a pattern note playing, the -1 expected after the
    // release would prove nothing.
    ASSERT_EQ(engine.patternNote(), 60);
    engine.releaseChannel(5, false);
    EXPECT_FALSE(engine.sustainPedalDown(5));
    EXPECT_EQ(engine.patternNote(), -1);

    engine.noteOn(5, 60, 1.0f);
    render(1);
    ASSERT_EQ(engine.patternNote(), 60);
    engine.releaseChannel(6, false);
    EXPECT_EQ(engine.patternNote(), 60); // another channel's pattern note stays
}

TEST_F(VoiceManagement, OutOfRangeValuesAreIgnored)
{
    engine.noteOn(0, 60, 1.0f);
    engine.noteOn(17, 60, 1.0f);
    engine.noteOn(1, 128, 1.0f);
    engine.noteOn(1, -1, 1.0f);
    EXPECT_EQ(sounding(), 0);

    engine.noteOn(1, 60, 7.0f); // velocity is clamped, not refused
    EXPECT_EQ(engine.voice(0).level, 1.0f);

    // None of these calls may disturb the note held on channel 1 or spill into a real channel's
    // pedal or bend. Channel 0 is left out of the releaseChannel calls because it is a valid
    // argument there.
    engine.noteOff(17, 60);
    engine.noteOff(1, 200);
    engine.setSustain(0, true);
    engine.setSustain(17, true);
    engine.setPitchBend(0, 1.0f);
    engine.setPitchBend(17, 1.0f);
    engine.releaseChannel(17, true);
    engine.releaseChannel(-1, true);
    EXPECT_TRUE(engine.voice(0).ampEnvelope.isHeld());
    for (int c = 1; c <= numChannels; ++c)
    {
        EXPECT_FALSE(engine.sustainPedalDown(c));
        EXPECT_EQ(engine.channelPitchBend(c), 0.0f);
    }
}

TEST_F(VoiceManagement, ActiveModeFillsTheHeldTableInsteadOfStartingVoices)
{
    engine.settings.arp = ArpMode::Up;
    render(1); // the mode change is noticed inside the render
    engine.noteOn(1, 60, 0.9f);
    // The key only enters the held table; no voice starts and no step is reached until samples are
    // rendered.
    EXPECT_EQ(sounding(), 0);
    EXPECT_FLOAT_EQ(engine.heldKeyVelocity(1, 60), 0.9f);
    EXPECT_EQ(engine.patternStep(), noStep);
}

TEST_F(VoiceManagement, LatchKeepsTheChordUntilAFreshKeyReplacesIt)
{
    engine.settings.arp = ArpMode::Up;
    engine.settings.arpLatch = ArpLatch::On;
    render(1);
    engine.noteOn(1, 60, 0.8f);
    engine.noteOn(1, 64, 0.8f);
    // With the latch on, a key let go stays in the chord, so 60 is still held when 67 joins.
    engine.noteOff(1, 60);
    engine.noteOn(1, 67, 0.8f); // 64 still down: joins the chord
    EXPECT_GT(engine.heldKeyVelocity(1, 60), 0.0f);
    EXPECT_GT(engine.heldKeyVelocity(1, 64), 0.0f);
    EXPECT_GT(engine.heldKeyVelocity(1, 67), 0.0f);

    engine.noteOff(1, 64);
    engine.noteOff(1, 67);
    EXPECT_GT(engine.heldKeyVelocity(1, 64), 0.0f); // latched

    engine.noteOn(1, 72, 0.8f); // nothing physically down: replaces the chord
    EXPECT_EQ(engine.heldKeyVelocity(1, 60), 0.0f);
    EXPECT_EQ(engine.heldKeyVelocity(1, 64), 0.0f);
    EXPECT_EQ(engine.heldKeyVelocity(1, 67), 0.0f);
    EXPECT_GT(engine.heldKeyVelocity(1, 72), 0.0f);

    // Leaving the latch drops the keys that are up.
    engine.noteOff(1, 72);
    // Like the mode, the latch setting is noticed inside a render, hence the single sample before
    // the check.
    engine.settings.arpLatch = ArpLatch::Off;
    render(1);
    EXPECT_EQ(engine.heldKeyVelocity(1, 72), 0.0f);
}

TEST_F(VoiceManagement, MelodyStepsRetuneLegatoAndReleaseOnEmptyStep)
{
    engine.settings.glide = 0.05f;
    const int chord[]{60, 64};
    // Returns false for a chord that starts new voices; the legato step below returns true because
    // it moves voices already playing. Melody notes sound on channel 16.
    EXPECT_FALSE(engine.playMelodyStep(chord, 2, 0.7f, false, 1.0f));
    ASSERT_NE(voiceFor(16, 60), nullptr);
    // Copied by value, because the step below retunes this very voice and its age is compared
    // afterwards.
    const auto ageOf60 = voiceFor(16, 60)->age;
    EXPECT_EQ(voiceFor(16, 60)->accent, 1.0f);
    render(480);

    const int next[]{62, 65};
    EXPECT_TRUE(engine.playMelodyStep(next, 2, 0.6f, true, 0.0f));
    const auto& retuned = engine.voice(0);
    EXPECT_EQ(retuned.note, 62);
    EXPECT_EQ(retuned.age, ageOf60); // same voice, no new attack
    EXPECT_EQ(retuned.accent, 0.0f);
    EXPECT_FLOAT_EQ(retuned.level, 0.6f);
    EXPECT_EQ(sounding(), 2);
    render(240); // 5 ms of a 50 ms glide: under way, not there
    EXPECT_GT(retuned.glidePitch, 60.0f);
    EXPECT_LT(retuned.glidePitch, 61.5f);

    engine.noteOn(1, 40, 1.0f); // a channel-1 voice is not the melody's
    // A step with no notes releases the melody's voices.
    engine.playMelodyStep(nullptr, 0, 0.0f, false, 0.0f);
    for (const auto& v : engine.allVoices())
    {
        if (v.channel == 16 && v.isSounding())
        {
            EXPECT_EQ(v.ampEnvelope.state, Envelope::Release);
        }
    }
    ASSERT_NE(voiceFor(1, 40), nullptr);
    EXPECT_TRUE(voiceFor(1, 40)->ampEnvelope.isHeld());
}

// A voice taken for a new note starts with its comb's line silent, however it
// got there, once a comb has written into that line.
TEST_F(VoiceManagement, ANewNoteStartsWithASilentCombLine)
{
    enum class Way
    {
        ReusedOnceIdle,
        Stolen,
        CombOffBeforeTheRelease,
        AfterAllSoundOff,
        AfterReset
    };
    const struct
    {
        const char* name;
        Way way;
    } cases[]{{"reused once idle", Way::ReusedOnceIdle},
              {"stolen while sounding", Way::Stolen},
              {"comb turned off before the release", Way::CombOffBeforeTheRelease},
              {"after all sound off", Way::AfterAllSoundOff},
              {"after a reset", Way::AfterReset}};
    const auto lineIsSilent = [](const Voice& v)
    { return std::all_of(std::begin(v.comb.line), std::end(v.comb.line), [](float x) { return x == 0.0f; }); };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Brings every case back to an idle voice 0. The comb is then set again because one case
        // leaves it at zero.
        engine.reset();
        engine.settings.comb = 0.5f;
        engine.noteOn(1, 60, 1.0f);
        render(3000);
        // Guards the final check: a line that was never written would be silent whatever the new
        // note did.
        ASSERT_FALSE(lineIsSilent(engine.voice(0))); // the comb wrote into it

        switch (c.way)
        {
            case Way::ReusedOnceIdle:
                engine.noteOff(1, 60);
                // The extra 64 samples carry the voice clearly past the end of its release.
                render(releaseSamples() + 64);
                ASSERT_FALSE(engine.voice(0).isSounding());
                break;
            case Way::Stolen:
                // Fills the remaining voices, so the next note finds none idle and has to steal
                // voice 0, the oldest.
                for (int i = 1; i < numVoices; ++i)
                    engine.noteOn(1, 60 + i, 1.0f);
                render(10);
                break;
            case Way::CombOffBeforeTheRelease:
                engine.settings.comb = 0.0f;
                render(100);
                engine.noteOff(1, 60);
                render(releaseSamples() + 64);
                ASSERT_FALSE(engine.voice(0).isSounding());
                break;
            case Way::AfterAllSoundOff: midi(juce::MidiMessage::allSoundOff(1)); break;
            case Way::AfterReset: engine.reset(); break;
        }
        // Key 40 is used nowhere else in the case, so finding it in voice 0 proves that voice was
        // taken. Nothing is rendered before the checks, so they see the comb just as the note
        // start left it.
        engine.noteOn(1, 40, 1.0f);
        ASSERT_EQ(engine.voice(0).note, 40);
        EXPECT_TRUE(lineIsSilent(engine.voice(0)));
        EXPECT_EQ(engine.voice(0).comb.writeIndex, CombState{}.writeIndex);
        EXPECT_EQ(engine.voice(0).comb.delay, CombState{}.delay);
    }
}

TEST_F(VoiceManagement, ResetReturnsEverythingToIdle)
{
    midi(juce::MidiMessage::controllerEvent(2, 64, 127));
    // Wheel 0 is the full bend down, -2 semitones, so the zero expected after the reset is a real
    // change.
    midi(juce::MidiMessage::pitchWheel(2, 0));
    engine.noteOn(2, 60, 1.0f);
    render(10);
    engine.reset();
    EXPECT_EQ(sounding(), 0);
    EXPECT_FALSE(engine.sustainPedalDown(2));
    EXPECT_EQ(engine.channelPitchBend(2), 0.0f);
    EXPECT_EQ(engine.heldKeyVelocity(2, 60), 0.0f);
    EXPECT_EQ(engine.samplesRendered(), 0u);
    EXPECT_EQ(engine.voicesStarted(), 0u);
    // Both random generators go back to their seeds, so their draws after a reset repeat from the
    // same point.
    EXPECT_EQ(engine.lfo1State().random, lfo1Seed);
    EXPECT_EQ(engine.lfo2State().random, lfo2Seed);
}

} // namespace quorvel
