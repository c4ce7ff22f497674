#pragma once

// Ways into the engine and the voice run for tests, built on the interfaces
// the processor and the engine use themselves.

#include "effects/EffectsRack.h"
#include "engine/Oscillators.h"
#include "engine/SynthEngine.h"
#include "engine/VoiceRun.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace quorvel::test
{
// The voices of one sample, as a block of one sample. The voices add to left and right.
inline void renderVoices(SynthEngine& engine, float& left, float& right) noexcept
{
    engine.beginOutput(&left, &right);
    engine.advanceSample();
    engine.endOutput();
}

// One output sample: the voices, then the effects over it.
inline void renderSample(SynthEngine& engine, float& left, float& right) noexcept
{
    renderVoices(engine, left, right);
    engine.applyEffects(&left, &right, 1);
}

// One sample of a voice's oscillators over its unison copies, through the
// kernel a run would choose for this frame. Sub and noise are left out: the
// run adds them after the kernel. The voice's increments and band levels are
// the ones updateIncrements left.
inline OscillatorOutput oscillatorSample(Voice& voice, const EngineSettings& s, const OscillatorFrame& frame) noexcept
{
    RunInputs in;
    in.sampleMask = 0;
    in.osc1Shape[0] = waveShapeFor(frame.morph);
    in.osc2Shape[0] = waveShapeFor(1.0f - frame.morph);
    const auto pair = framePairFor(frame.tablePosition);
    in.frame[0] = pair.frame;
    in.nextFrame[0] = pair.nextFrame;
    in.frameWeight[0] = pair.weight;
    in.fmIndex[0] = frame.fmIndex;
    in.bankBlend[0] = frame.bankBlend;
    in.crossfade[0] = frame.familyCrossfade;
    RunConstants k;
    k.c = voiceConstantsFor(s);
    k.family = frame.family;
    k.previousFamily = frame.previousFamily;
    const RunBanks banks{frame.bankBlend > 0.0f, frame.bankBlend < 1.0f, frame.familyCrossfade < 1.0f};

    float mono[16], side[16]; // a kernel has room for a control period whatever the length
    chooseOscillatorKernel(k, banks)(voice, k, in, 0, 1, mono, side);
    return {mono[0], side[0]};
}

// One voice's filter section (filter, comb and drive) over a signal of the
// test's own: the voice run with the oscillators' kernel replaced by one that
// plays the signal. The voice is held at full level in the centre with no
// envelope, glide, bend or modulation, so its filter sits at `cutoff` and its
// comb at one period of the note.
class VoiceFilterProbe
{
  public:
    // The share of each voice in the run's sum, before pan.
    static constexpr float voiceSumScale = 0.17f;

    VoiceFilterProbe(const EngineSettings& s, float cutoff, double sampleRate, int note = 69)
        : scratch(std::make_unique<VoiceScratch>())
    {
        settings = s;
        // The signal stands for the whole oscillator sum.
        settings.sub = 0.0f;
        settings.noise = 0.0f;

        voice.note = note;
        voice.glidePitch = (float) note;
        voice.level = 1.0f;
        voice.filterEnvLegacy = 0.0f;
        voice.pitchEnvLevel = 0.0f;
        voice.ampEnvelope.state = Envelope::Sustain;
        voice.ampEnvelope.level = 1.0f;

        k.c = voiceConstantsFor(settings);
        k.settings = &settings;
        k.pitchBend = noBend;
        k.sampleRate = sampleRate;
        k.sustain = 1.0f;

        in.sampleMask = in.controlMask = 0;
        in.modFilter[0] = in.modPitch[0] = in.pan[0] = 0.0f;
        in.ampMod[0] = 1.0f;
        in.cutoff[0] = cutoff;
    }

    // The filtered mono signal of `mono`, continuing from the calls before.
    std::vector<float> run(const std::vector<float>& mono)
    {
        std::vector<float> out(mono.size());
        for (std::size_t start = 0; start < mono.size(); start += (std::size_t) runCapacity)
        {
            const auto length = (int) std::min<std::size_t>((std::size_t) runCapacity, mono.size() - start);
            float left[runCapacity]{}, right[runCapacity]{};
            Voice* voices[1]{&voice};
            const int lengths[1]{length};
            signal() = mono.data() + start;
            renderVoicesOverRun(voices, lengths, 1, k, in, &playSignal, false, *scratch, left, right);
            signal() = nullptr;
            for (int n = 0; n < length; ++n)
                out[start + (std::size_t) n] = left[n] / voiceSumScale;
        }
        return out;
    }

    Voice voice;

  private:
    EngineSettings settings;
    RunConstants k;
    RunInputs in;
    std::unique_ptr<VoiceScratch> scratch;
    float noBend[numChannels]{};

    static const float*& signal() noexcept
    {
        thread_local const float* current = nullptr;
        return current;
    }
    static void playSignal(Voice&, const RunConstants&, const RunInputs&, int start, int length, float* mono,
                           float* side) noexcept
    {
        for (int n = 0; n < length; ++n)
        {
            mono[n] = signal()[start + n];
            side[n] = 0.0f;
        }
    }
};

} // namespace quorvel::test
