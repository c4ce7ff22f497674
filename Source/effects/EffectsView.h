#pragma once

// What the effects read of a block's settings, in their own terms: the engine
// builds it from its settings and the tempo, so the effects know nothing of
// parameters, choices or macros. A default view is silent and dry.
namespace quorvel::fx
{
struct ChorusSettings
{
    float send = 0.0f; // 0 = dry, the clock still runs
    float rateHz = 0.0f;
    float depth = 0.0f; // times 4 ms of sweep
};

struct EchoSettings
{
    float send = 0.0f;
    bool sync = false;  // on the host's tempo, else delayMs
    double beats = 1.0; // quarter notes, when synced
    float delayMs = 0.0f;
    double tempoBpm = 120.0;
    float feedback = 0.0f;
    float damp = 0.0f;
};

struct RoomSettings
{
    float send = 0.0f;
    bool diffuse = false; // the four-line room, else the Cave pair
    float decay = 0.0f;
    float damp = 0.0f;
    float size = 1.0f; // the Diffuse lines' lengths, times
};

struct PhaserSettings
{
    float mix = 0.0f; // 0 = off, the clock still runs
    float rateHz = 0.0f;
    float depth = 0.0f;
};

struct CutSettings
{
    float lowHz = 20.0f;     // 20 = open
    float highHz = 20000.0f; // 20000 = open

    bool lowOn() const noexcept { return lowHz > 20.0f; }
    bool highOn() const noexcept { return highHz < 20000.0f; }
};

struct OutputSettings
{
    float gain = 0.0f;
    float width = 1.0f;
};

struct EffectsView
{
    ChorusSettings chorus;
    EchoSettings echo;
    RoomSettings room;
    PhaserSettings phaser;
    CutSettings cuts;
    OutputSettings output;
};
} // namespace quorvel::fx
