#include "ParameterTable.h"

#include <initializer_list>

namespace quorvel
{
const std::array<ParameterRow, numParameters> parameterCatalogue{{
    {"morph", "Wave morph", 0.0f, 1.0f, 0.15f, 1.0f, "", 1},
    {"mix", "Osc balance", 0.0f, 1.0f, 0.35f, 1.0f, "", 1},
    {"detune", "Detune", 0.0f, 1.0f, 0.12f, 1.0f, "", 1},
    {"sub", "Sub", 0.0f, 1.0f, 0.2f, 1.0f, "", 1},
    {"noise", "Noise", 0.0f, 0.5f, 0.0f, 1.0f, "", 1},
    {"cutoff", "Cutoff Hz", 25.0f, 18000.0f, 1800.0f, 0.3f, "", 1},
    {"resonance", "Resonance", 0.0f, 0.95f, 0.25f, 1.0f, "", 1},
    {"filterEnv", "Env octaves", -5.0f, 5.0f, 2.0f, 1.0f, "", 1},
    {"attack", "Attack s", 0.001f, 4.0f, 0.005f, 0.3f, "", 1},
    {"decay", "Decay s", 0.01f, 4.0f, 0.18f, 0.4f, "", 1},
    {"sustain", "Sustain", 0.0f, 1.0f, 0.5f, 1.0f, "", 1},
    {"release", "Release s", 0.01f, 6.0f, 0.12f, 0.35f, "", 1},
    {"lfoRate", "LFO rate", 0.0f, 4.0f, 2.0f, 1.0f, "", 1},
    {"lfoDepth", "LFO depth", 0.0f, 1.0f, 0.15f, 1.0f, "", 1},
    {"drive", "Drive", 0.0f, 1.0f, 0.1f, 1.0f, "", 1},
    {"delay", "Dotted delay", 0.0f, 0.65f, 0.15f, 1.0f, "", 1},
    {"space", "Cave space", 0.0f, 0.65f, 0.1f, 1.0f, "", 1},
    {"gain", "Output", 0.0f, 1.0f, 0.65f, 1.0f, "", 1},
    {"arpGate", "Gate", 0.1f, 0.95f, 0.65f, 1.0f, "", 1},
    {"osc2", "Osc 2", 0.0f, 3.0f, 0.0f, 1.0f, "Dual|Octave|Fifth|FM", 1},
    {"unison", "Unison", 0.0f, 1.0f, 0.0f, 1.0f, "Single|Triple", 1},
    {"lfoShape", "LFO shape", 0.0f, 2.0f, 0.0f, 1.0f, "Sine|Triangle|S & H", 1},
    {"lfoSync", "LFO clock", 0.0f, 1.0f, 1.0f, 1.0f, "Free Hz|Host sync", 1},
    {"arp", "Arp mode", 0.0f, 2.0f, 0.0f, 1.0f, "Off|Up|Up / Down", 1},
    {"arpRate", "Arp rate", 0.0f, 3.0f, 2.0f, 1.0f, "1/8|1/16|1/16 T|1/32", 1},
    {"arpOctaves", "Octaves", 0.0f, 2.0f, 0.0f, 1.0f, "1|2|3", 1},
    {"pitchEnv", "Zap semitones", -48.0f, 48.0f, 0.0f, 1.0f, "", 2},
    {"pitchDecay", "Zap decay s", 0.01f, 1.0f, 0.1f, 0.4f, "", 2},
    {"lfoTarget", "LFO 1 target", 0.0f, 5.0f, 0.0f, 1.0f, "Filter|Pitch|Morph|Amplitude|Pan|FM", 2},
    {"lfo2Rate", "LFO 2 Hz", 0.05f, 20.0f, 1.0f, 0.4f, "", 2},
    {"lfo2Depth", "LFO 2 depth", 0.0f, 1.0f, 0.0f, 1.0f, "", 2},
    {"lfo2Target", "LFO 2 target", 0.0f, 5.0f, 4.0f, 1.0f, "Filter|Pitch|Morph|Amplitude|Pan|FM", 2},
    {"glide", "Slide s", 0.0f, 0.3f, 0.0f, 0.5f, "", 2},
    {"accent", "Accent", 0.0f, 1.0f, 0.0f, 1.0f, "", 2},
    {"arpPattern", "Sequence", 0.0f, 7.0f, 0.0f, 1.0f,
     "Acid Coil|Goa Minor|Forest Gaps|Lotus Rise|Rubber Steps|Eastern Spiral|Triplet Pulse|Night Circuit", 2},
    {"filterMode", "Legacy filter", 0.0f, 2.0f, 0.0f, 1.0f, "LP 12|Acid 24|Bandpass", 2},
    {"comb", "Comb color", 0.0f, 0.7f, 0.0f, 1.0f, "", 2},
    {"chorus", "Stereo chorus", 0.0f, 0.7f, 0.0f, 1.0f, "", 2},
    {"delayFeedback", "Echo feedback", 0.05f, 0.7f, 0.38f, 1.0f, "", 2},
    {"lfo2Shape", "LFO 2 shape", 0.0f, 2.0f, 0.0f, 1.0f, "Sine|Triangle|S & H", 2},
    {"sequenceMode", "Seq engine", 0.0f, 2.0f, 0.0f, 1.0f, "Off|Acid|Melody", 2},
    {"filterSelect", "Filter", 0.0f, 6.0f, 0.0f, 1.0f, "Legacy|LP 12|LP 24|HP 12|HP 24|BP 12|BP 24", 3},
    {"stereoWidth", "Stereo width", 0.0f, 1.5f, 1.0f, 1.0f, "", 3},
    {"lfo2Sync", "LFO 2 clock", 0.0f, 1.0f, 0.0f, 1.0f, "Free Hz|Host sync", 3},
    {"lfo2SyncRate", "LFO 2 division", 0.0f, 4.0f, 2.0f, 1.0f, "4 beats|2 beats|1 beat|1/2 beat|1/4 beat", 3},
    {"macroTone", "TONE", 0.0f, 1.0f, 0.0f, 1.0f, "", 4},
    {"macroMotion", "MOTION", 0.0f, 1.0f, 0.0f, 1.0f, "", 4},
    {"macroSpace", "SPACE", 0.0f, 1.0f, 0.0f, 1.0f, "", 4},
    {"macroBite", "BITE", 0.0f, 1.0f, 0.0f, 1.0f, "", 4},
    {"waveBank", "Wave bank", 0.0f, 1.0f, 0.0f, 1.0f, "Classic|Spectral", 4},
    {"wavePosition", "WT position", 0.0f, 1.0f, 0.0f, 1.0f, "", 4},
    {"waveSet", "WT family", 0.0f, 3.0f, 0.0f, 1.0f, "Original|Digital|Vocal|Hollow", 5},
    {"filterEnvMode", "Filter envelope", 0.0f, 1.0f, 0.0f, 1.0f, "Legacy decay|ADSR", 5},
    {"filterAttack", "Filter attack s", 0.001f, 4.0f, 0.005f, 0.3f, "", 5},
    {"filterDecay", "Filter decay s", 0.01f, 4.0f, 0.18f, 0.4f, "", 5},
    {"filterSustain", "Filter sustain", 0.0f, 1.0f, 0.0f, 1.0f, "", 5},
    {"filterRelease", "Filter release s", 0.01f, 6.0f, 0.12f, 0.35f, "", 5},
    {"arpLatch", "Arp latch", 0.0f, 1.0f, 0.0f, 1.0f, "Off|On", 5},
    {"driveMode", "Drive shape", 0.0f, 2.0f, 0.0f, 1.0f, "Soft|Hard|Fold", 5},
    {"delaySync", "Delay clock", 0.0f, 1.0f, 1.0f, 1.0f, "Free ms|Host sync", 5},
    {"delayDivision", "Delay division", 0.0f, 5.0f, 0.0f, 1.0f, "1/8 dotted|1/4|1/8|1/16|1/8 triplet|1/2", 5},
    {"delayMs", "Delay ms", 10.0f, 1900.0f, 375.0f, 0.4f, "", 5},
    {"delayDamp", "Echo damping", 0.0f, 0.95f, 0.0f, 1.0f, "", 5},
    {"chorusRate", "Chorus Hz", 0.05f, 5.0f, 0.23f, 0.4f, "", 5},
    {"chorusDepth", "Chorus depth", 0.0f, 2.0f, 1.0f, 1.0f, "", 5},
    {"roomDecay", "Room feedback", 0.1f, 0.9f, 0.62f, 1.0f, "", 5},
    {"roomDamp", "Room damping", 0.0f, 0.95f, 0.0f, 1.0f, "", 5},
    {"roomMode", "Room algorithm", 0.0f, 1.0f, 0.0f, 1.0f, "Cave|Diffuse", 5},
    {"roomSize", "Room size", 0.25f, 2.0f, 1.0f, 1.0f, "", 5},
    {"phaserMix", "Phaser mix", 0.0f, 0.7f, 0.0f, 1.0f, "", 5},
    {"phaserRate", "Phaser Hz", 0.05f, 5.0f, 0.35f, 0.4f, "", 5},
    {"phaserDepth", "Phaser depth", 0.0f, 1.0f, 0.6f, 1.0f, "", 5},
    {"fxLowCut", "Output low cut", 20.0f, 1000.0f, 20.0f, 0.4f, "", 5},
    {"fxHighCut", "Output high cut", 1000.0f, 20000.0f, 20000.0f, 0.4f, "", 5},
    {"lfo1Filter", "L1 > Filter", -1.0f, 1.0f, 0.0f, 1.0f, "", 5},
    {"lfo1Pitch", "L1 > Pitch", -1.0f, 1.0f, 0.0f, 1.0f, "", 5},
    {"lfo1Morph", "L1 > Wave", -1.0f, 1.0f, 0.0f, 1.0f, "", 5},
    {"lfo1Amp", "L1 > Amp", -1.0f, 1.0f, 0.0f, 1.0f, "", 5},
    {"lfo1Pan", "L1 > Pan", -1.0f, 1.0f, 0.0f, 1.0f, "", 5},
    {"lfo1FM", "L1 > FM", -1.0f, 1.0f, 0.0f, 1.0f, "", 5},
    {"lfo2Filter", "L2 > Filter", -1.0f, 1.0f, 0.0f, 1.0f, "", 5},
    {"lfo2Pitch", "L2 > Pitch", -1.0f, 1.0f, 0.0f, 1.0f, "", 5},
    {"lfo2Morph", "L2 > Wave", -1.0f, 1.0f, 0.0f, 1.0f, "", 5},
    {"lfo2Amp", "L2 > Amp", -1.0f, 1.0f, 0.0f, 1.0f, "", 5},
    {"lfo2Pan", "L2 > Pan", -1.0f, 1.0f, 0.0f, 1.0f, "", 5},
    {"lfo2FM", "L2 > FM", -1.0f, 1.0f, 0.0f, 1.0f, "", 5},
}};

int parameterIndex(std::string_view id) noexcept
{
    for (int i = 0; i < numParameters; ++i)
        if (id == parameterCatalogue[(size_t) i].id)
            return i;
    return -1;
}

int valueToTextDecimals(std::string_view id) noexcept
{
    for (auto whole : {"cutoff", "delayMs", "fxLowCut", "fxHighCut"})
        if (id == whole)
            return 0;
    for (auto seconds :
         {"attack", "decay", "release", "pitchDecay", "glide", "filterAttack", "filterDecay", "filterRelease"})
        if (id == seconds)
            return 3;
    return 2;
}

ParameterSnapshot ParameterSnapshot::defaults() noexcept
{
    ParameterSnapshot s{};
    for (int i = 0; i < numParameters; ++i)
        s[i] = parameterCatalogue[(size_t) i].defaultValue;
    return s;
}

} // namespace quorvel
