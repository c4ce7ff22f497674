#pragma once

#include "EffectsSettings.h"
#include "EngineSettings.h"
#include "Modulation.h"
#include "ParameterTable.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace quorvel
{
// The knobs a modulation source moves, so the editor can show where each one
// is moved to. Pan has no knob and is left out.
namespace modtarget
{
enum Index : int
{
    cutoff,       // LFO filter routes, TONE, filter envelope (and accent)
    pitchEnv,     // LFO pitch routes and the pitch envelope, in semitones
    morph,        // LFO morph routes, Classic bank
    wavePosition, // LFO morph routes, Spectral bank
    mix,          // LFO FM routes and BITE, as the FM index of osc 2 "FM"
    drive,        // BITE
    delay,        // SPACE
    chorus,       // SPACE
    space,        // SPACE
    lfoDepth,     // MOTION
    lfo2Depth,    // MOTION
    gain,         // LFO amp routes
    count
};
} // namespace modtarget

// Each target's catalogue row, the knob that shows it.
inline constexpr int modTargetParameter[modtarget::count]{
    param::cutoff, param::pitchEnv, param::morph, param::wavePosition, param::mix,       param::drive,
    param::delay,  param::chorus,   param::space, param::lfoDepth,     param::lfo2Depth, param::gain};

// Source families, one bit each.
namespace modsource
{
inline constexpr uint32_t lfo1 = 1u, lfo2 = 2u, macro = 4u, envelope = 8u;
}

// The four macros, catalogue order of their rows, and the targets each moves.
inline constexpr int macroParameter[4]{param::macroTone, param::macroMotion, param::macroSpace, param::macroBite};
struct MacroTargets
{
    int count;
    int targets[3];
};
inline constexpr MacroTargets macroTargetsOf[4]{{1, {modtarget::cutoff}},
                                                {2, {modtarget::lfoDepth, modtarget::lfo2Depth}},
                                                {3, {modtarget::delay, modtarget::chorus, modtarget::space}},
                                                {2, {modtarget::drive, modtarget::mix}}};

// The settings field of macro 0..3.
inline float& macroAmount(EngineSettings& s, int macro) noexcept
{
    switch (macro)
    {
        case 0: return s.macroTone;
        case 1: return s.macroMotion;
        case 2: return s.macroSpace;
        default: return s.macroBite;
    }
}

// What a target stands at with the macros applied and nothing else moving, in
// the knob's units. The engine applies the same sums; the editor uses this
// for the span a macro covers.
inline float macroOnlyValue(const EngineSettings& s, int target) noexcept
{
    switch (target)
    {
        case modtarget::cutoff: return s.cutoff * std::exp2(macroReach::toneOctaves * s.macroTone);
        case modtarget::mix: return std::clamp(s.mix + macroReach::biteFm * s.macroBite, 0.0f, 1.0f);
        case modtarget::drive: return std::clamp(s.drive + macroReach::biteDrive * s.macroBite, 0.0f, 1.0f);
        case modtarget::delay: return spaceAmountsOf(s).echo;
        case modtarget::chorus: return spaceAmountsOf(s).chorus;
        case modtarget::space: return spaceAmountsOf(s).room;
        case modtarget::lfoDepth: return lfo1DepthWithMotion(s.lfoDepth, s.macroMotion);
        case modtarget::lfo2Depth: return lfo2DepthWithMotion(s.lfo2Depth, s.macroMotion);
        default: return 0.0f;
    }
}

// Whether a macro's target is heard at all with these settings (BITE reaches
// the FM index only with osc 2 on "FM").
inline bool macroTargetHeard(const EngineSettings& s, int target) noexcept
{
    return target != modtarget::mix || s.osc2 == Osc2Mode::FM;
}

// Where every modulated target stands, as the engine saw it at the end of a block.
struct ModulationView
{
    float value[modtarget::count]{};
    uint32_t families[modtarget::count]{};
    bool any = false;
};

// The view handed from the audio thread to the editor: the audio thread stores
// once per block, the editor loads at its tick; relaxed, as each value stands
// alone and a tick that sees a mix of two blocks draws nothing wrong.
struct ModulationDisplay
{
    std::atomic<float> value[modtarget::count]{};
    std::atomic<uint32_t> families[modtarget::count]{};
    std::atomic<bool> any{false};
    // Whether an editor shows the view (message thread sets it). Without one
    // the audio thread works nothing out, and the view it left is cleared, so
    // the next editor never starts from markers of an older sound.
    std::atomic<bool> watched{false};

    bool isWatched() const noexcept { return watched.load(std::memory_order_relaxed); }
    void clear() noexcept
    {
        if (any.load(std::memory_order_relaxed))
            publish(ModulationView{});
    }

    // Nothing is stored while nothing is modulated and the last view said so.
    void publish(const ModulationView& view) noexcept
    {
        if (!view.any && !any.load(std::memory_order_relaxed))
            return;
        for (int t = 0; t < modtarget::count; ++t)
        {
            value[t].store(view.value[t], std::memory_order_relaxed);
            families[t].store(view.families[t], std::memory_order_relaxed);
        }
        any.store(view.any, std::memory_order_relaxed);
    }
};

} // namespace quorvel
