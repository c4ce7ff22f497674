#pragma once

// One target of the fixed-cost measurement: an instance made ready to play,
// then blocks of a set length up to maxBlock, with or without a note starting
// at the block's first sample.
#include <memory>
#include <string>

namespace quorvel::bench
{
inline constexpr double blockCostSampleRate = 48000.0;
inline constexpr int blockCostMaxBlock = 512;
inline constexpr int blockCostNote = 48;

struct BlockTarget
{
    virtual ~BlockTarget() = default;
    // Outside the counted blocks: whatever a host sets up once per length.
    virtual void setBlockSize(int numSamples) = 0;
    virtual void block(bool noteOn) = 0;
    virtual float peak() const = 0; // of the last block's left channel, to show a note sounds
};

// Null with `error` set when the module cannot be loaded.
std::unique_ptr<BlockTarget> makeLv2Target(const char* module, std::string& error);
std::unique_ptr<BlockTarget> makeVst3Target(const char* module, std::string& error);
} // namespace quorvel::bench
