/*
 * Copies parameter values, melody, program, pending reset and controller mappings out of a live
 * processor, so later changes to it leave the snapshot alone.
 */
#pragma once

#include "processor/QuorvelProcessor.h"

#include <vector>

namespace quorvel::test
{
// Everything a state load may change, to compare before and after one.
struct Observed
{
    std::vector<float> values;
    MelodyPattern melody;
    int program = 0;
    bool melodyOn = false, resetRequested = false;
    std::vector<std::pair<int, int>> controllers;

    static Observed of(QuorvelProcessor& p)
    {
        Observed o;
        for (auto* raw : p.rawValues)
            o.values.push_back(raw->load());
        o.melody = p.getMelodyPattern();
        o.program = p.getCurrentProgram();
        o.melodyOn = p.melodySwitch().isOn();
        o.resetRequested = p.engineResetPending();
        o.controllers = p.midiLearn.mappings();
        return o;
    }
    bool operator==(const Observed& b) const
    {
        // Floats must match exactly, with no tolerance, and mappings must come in the same order.
        // A member added above needs its own term here, or its changes go unnoticed.
        return values == b.values && melody == b.melody && program == b.program && melodyOn == b.melodyOn &&
               resetRequested == b.resetRequested && controllers == b.controllers;
    }
};

} // namespace quorvel::test
