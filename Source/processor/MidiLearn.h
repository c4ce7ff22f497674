#pragma once

#include "../engine/ParameterTable.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel
{
// Which MIDI controller drives which parameter. One controller drives at most
// one parameter and a parameter follows at most one controller. The message
// thread owns the table; the audio thread reads it, and while a parameter is
// learning it claims the first controller change it sees. That claim waits in
// one atomic word until the message thread adopts it (any call below does),
// and the audio thread honours it meanwhile, so the learned controller drives
// its parameter from the change that taught it.
class MidiLearn
{
  public:
    // 120..127 are channel mode messages (all sound off, all notes off...).
    static constexpr int numControllers = 120;

    struct Mapping
    {
        int cc = -1;
        int parameter = -1;
        // What the new mapping took over: the parameter this controller drove
        // before (-1 for none) and the controller this parameter followed before.
        int replacedParameter = -1;
        int previousCc = -1;
    };

    // Message thread. Indices are catalogue indices; anything out of range is ignored.
    void startLearning(int parameterIndex) noexcept;
    void cancelLearning() noexcept;
    bool isLearning() noexcept { return learningParameter().has_value(); }
    std::optional<int> learningParameter() noexcept;
    // Drops the parameter's controller; false when it had none.
    bool forget(int parameterIndex) noexcept;
    std::optional<int> ccFor(int parameterIndex) noexcept;
    std::optional<int> parameterForCc(int cc) noexcept;
    // The parameter that mapping cc to parameterIndex would take the
    // controller from (none when it is free or already drives that parameter).
    std::optional<int> parameterReplacedBy(int cc, int parameterIndex) noexcept;
    // Maps cc to the parameter as learning would; an invalid pair changes nothing.
    Mapping map(int cc, int parameterIndex) noexcept;
    // The mapping the last completed learning made, until the next start.
    std::optional<Mapping> lastLearned() noexcept;
    void clear() noexcept;
    // (cc, parameter) pairs in controller order.
    std::vector<std::pair<int, int>> mappings();
    // Counts every change of the table or of the learning state, learned
    // controllers included once adopted; the editor polls it.
    uint32_t changeCount() noexcept;

    // Audio thread, once per controller change: the parameter it drives, -1
    // for none. While learning, this change is the one learned.
    int parameterForControllerChange(int cc) noexcept;

    // The normalised value a 7-bit controller value gives a parameter: a float
    // over its whole range, a choice by equal bands of the 128 values.
    static float normalisedValue(int parameterIndex, int controllerValue) noexcept;

  private:
    // idle, armed for a parameter, or learned (cc, parameter) waiting for adoption
    static constexpr int32_t armedFlag = 0x10000;
    static constexpr int32_t learnedFlag = 0x20000;
    std::atomic<int32_t> learnState{0};
    // Each controller's parameter plus one, 0 for none, so that zero is empty.
    std::array<std::atomic<int>, numControllers> table{};
    std::atomic<uint32_t> changes{0};
    std::optional<Mapping> learned;

    static bool validParameter(int index) noexcept { return index >= 0 && index < numParameters; }
    static bool validCc(int cc) noexcept { return cc >= 0 && cc < numControllers; }
    void adopt() noexcept;
    Mapping apply(int cc, int parameterIndex) noexcept;
};

} // namespace quorvel
