#include "FactoryLibrary.h"

#include <algorithm>

namespace quorvel
{
namespace
{
constexpr int presetsPerCategory = 10;

// The last step for every preset: a little more level, kept in a safe window.
void finishGain(EngineSettings& s) { s.gain = std::clamp(s.gain * 1.12f, 0.72f, 0.98f); }

void addPsyBass(std::vector<FactoryPreset>& out)
{
    static const char* const names[presetsPerCategory]{
        "Root Pressure", "Triplet Engine", "Granite Roller", "Sub Ritual",    "Elastic Pulse",
        "Forest Floor",  "Night Runner",   "Kick Companion", "Liquid Rubber", "Deep Circuit"};
    for (int i = 0; i < presetsPerCategory; ++i)
    {
        const auto t = (float) i / 9.0f;
        EngineSettings s;
        s.morph = 0.08f + 0.83f * t;
        s.mix = 0.2f + 0.5f * t;
        s.detune = 0.04f + 0.32f * t;
        s.sub = 0.45f;
        s.cutoff = 130.0f + 42.0f * (float) i;
        s.resonance = 0.15f + 0.55f * t;
        s.filterEnv = 1.0f + 3.0f * t;
        s.decay = 0.065f + 0.1f * t;
        s.sustain = 0.05f;
        s.release = 0.045f;
        s.lfoRate = (float) (i % 5);
        s.lfoDepth = 0.0f;
        s.lfoShape = i % 3;
        s.osc2 = i % 4;
        s.drive = 0.2f;
        s.delay = 0.0f;
        s.space = 0.0f;
        s.gain = 0.65f;
        finishGain(s);
        out.push_back({names[i], "Psy Bass", s});
    }
}

std::vector<FactoryPreset> build()
{
    std::vector<FactoryPreset> out;
    addPsyBass(out);
    return out;
}
} // namespace

const std::vector<FactoryPreset>& FactoryLibrary::presets()
{
    static const std::vector<FactoryPreset> library = build();
    return library;
}

juce::String FactoryLibrary::categoryName(int category)
{
    const auto& all = presets();
    const auto index = (size_t) category * presetsPerCategory;
    if (category < 0 || index >= all.size())
        return {};
    return all[index].category;
}

} // namespace quorvel
