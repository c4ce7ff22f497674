/*
 * Keeps the table of controllers and parameters, and lets the audio thread teach it a pair without
 * a lock. Learning passes through one atomic word: startLearning arms it, the first valid
 * controller change swaps in the learned pair, and adopt moves that pair into the table and clears
 * the word. The message-thread calls adopt before they read or change the table, so they work with
 * a mapping the audio thread has just made.
 */
#include "MidiLearn.h"

#include <algorithm>

namespace quorvel
{
namespace
{
constexpr int32_t payloadMask = 0xffff;
// Both numbers must fit in eight bits: controller 74 and parameter 5 pack into 0x24a05.
int32_t learnedWord(int cc, int parameter) noexcept { return 0x20000 | (cc << 8) | parameter; }
int learnedCc(int32_t word) noexcept { return (word >> 8) & 0xff; }
int learnedParameter(int32_t word) noexcept { return word & 0xff; }
} // namespace

void MidiLearn::adopt() noexcept
{
    auto word = learnState.load(std::memory_order_acquire);
    if ((word & learnedFlag) == 0)
        return;
    // The table first: until the word is cleared the audio thread honours it,
    // so neither order of its reads sees the learned controller unmapped.
    learned = apply(learnedCc(word), learnedParameter(word));
    learnState.compare_exchange_strong(word, 0, std::memory_order_acq_rel);
}

// Keeps the pairing one to one. If controller 7 drives parameter 2 and controller 10 drives 5,
// apply(7, 5) empties entry 10, reports previousCc 10 and replacedParameter 2, and leaves 7
// driving 5. Both arguments must already be in range, as cc indexes the table directly.
MidiLearn::Mapping MidiLearn::apply(int cc, int parameterIndex) noexcept
{
    Mapping m{cc, parameterIndex, -1, -1};
    for (int c = 0; c < numControllers; ++c)
        if (c != cc && table[(size_t) c].load(std::memory_order_relaxed) == parameterIndex + 1)
        {
            m.previousCc = c;
            table[(size_t) c].store(0, std::memory_order_relaxed);
        }
    const auto before = table[(size_t) cc].exchange(parameterIndex + 1, std::memory_order_acq_rel) - 1;
    if (before != parameterIndex)
        m.replacedParameter = before;
    changes.fetch_add(1, std::memory_order_relaxed);
    return m;
}

void MidiLearn::startLearning(int parameterIndex) noexcept
{
    if (!validParameter(parameterIndex))
        return;
    adopt();
    // adopt may just have filled this in, so it is emptied afterwards.
    learned.reset();
    learnState.store(armedFlag | parameterIndex, std::memory_order_release);
    changes.fetch_add(1, std::memory_order_relaxed);
}

void MidiLearn::cancelLearning() noexcept
{
    auto word = learnState.load(std::memory_order_acquire);
    // The swap fails if the audio thread has claimed a controller since the load.
    if ((word & armedFlag) != 0 && learnState.compare_exchange_strong(word, 0, std::memory_order_acq_rel))
        changes.fetch_add(1, std::memory_order_relaxed);
    adopt(); // a controller that came first stays learned
}

std::optional<int> MidiLearn::learningParameter() noexcept
{
    adopt();
    const auto word = learnState.load(std::memory_order_acquire);
    if ((word & armedFlag) != 0)
        return word & payloadMask & 0xff;
    return std::nullopt;
}

bool MidiLearn::forget(int parameterIndex) noexcept
{
    adopt();
    bool had = false;
    if (validParameter(parameterIndex))
        for (auto& entry : table)
            if (entry.load(std::memory_order_relaxed) == parameterIndex + 1)
            {
                entry.store(0, std::memory_order_relaxed);
                had = true;
            }
    if (had)
        changes.fetch_add(1, std::memory_order_relaxed);
    return had;
}

std::optional<int> MidiLearn::ccFor(int parameterIndex) noexcept
{
    adopt();
    if (validParameter(parameterIndex))
        for (int c = 0; c < numControllers; ++c)
            if (table[(size_t) c].load(std::memory_order_relaxed) == parameterIndex + 1)
                return c;
    return std::nullopt;
}

std::optional<int> MidiLearn::parameterForCc(int cc) noexcept
{
    adopt();
    if (validCc(cc))
        if (const auto p = table[(size_t) cc].load(std::memory_order_relaxed) - 1; p >= 0)
            return p;
    return std::nullopt;
}

std::optional<int> MidiLearn::parameterReplacedBy(int cc, int parameterIndex) noexcept
{
    const auto current = parameterForCc(cc);
    if (current && *current != parameterIndex)
        return current;
    return std::nullopt;
}

MidiLearn::Mapping MidiLearn::map(int cc, int parameterIndex) noexcept
{
    adopt();
    if (!validCc(cc) || !validParameter(parameterIndex))
        return {};
    return apply(cc, parameterIndex);
}

std::optional<MidiLearn::Mapping> MidiLearn::lastLearned() noexcept
{
    adopt();
    return learned;
}

void MidiLearn::clear() noexcept
{
    // A learned pair still waiting has to go into the table before the wipe, or a later adopt
    // would bring it back.
    adopt();
    for (auto& entry : table)
        entry.store(0, std::memory_order_relaxed);
    changes.fetch_add(1, std::memory_order_relaxed);
}

std::vector<std::pair<int, int>> MidiLearn::mappings()
{
    adopt();
    std::vector<std::pair<int, int>> pairs;
    for (int c = 0; c < numControllers; ++c)
        if (const auto p = table[(size_t) c].load(std::memory_order_relaxed) - 1; p >= 0)
            pairs.emplace_back(c, p);
    return pairs;
}

uint32_t MidiLearn::changeCount() noexcept
{
    adopt();
    return changes.load(std::memory_order_relaxed);
}

int MidiLearn::parameterForControllerChange(int cc) noexcept
{
    if (!validCc(cc))
        return -1;
    auto word = learnState.load(std::memory_order_acquire);
    if ((word & armedFlag) != 0)
    {
        const auto claimed = learnedWord(cc, word & 0xff);
        // If the message thread cancelled or rearmed meanwhile, the swap fails and loads the
        // current state into word, so the tests below judge that state and this change is not
        // learned.
        if (learnState.compare_exchange_strong(word, claimed, std::memory_order_acq_rel))
            word = claimed;
    }
    const auto mapped = table[(size_t) cc].load(std::memory_order_acquire) - 1;
    if ((word & learnedFlag) != 0)
    {
        // Not adopted yet: the learned pair wins over what the table says.
        if (learnedCc(word) == cc)
            return learnedParameter(word);
        // The learned parameter's old controller is silenced at once, as apply will do. With
        // controller 10 on parameter 5 and 7 just learned for it, a change on 10 gives -1.
        if (mapped == learnedParameter(word))
            return -1;
    }
    return mapped;
}

float MidiLearn::normalisedValue(int parameterIndex, int controllerValue) noexcept
{
    if (!validParameter(parameterIndex))
        return 0.0f;
    const auto v = std::clamp(controllerValue, 0, 127);
    const auto& row = parameterCatalogue[(size_t) parameterIndex];
    if (!row.isChoice())
        return (float) v / 127.0f;
    const auto steps = (int) (row.max - row.min) + 1;
    // A single choice would divide by zero below.
    if (steps < 2)
        return 0.0f;
    // With four choices, values 0 to 31 give index 0, 32 gives 32 * 4 / 128 = 1, returned as 1 /
    // 3, and 127 gives 3, returned as 1.
    const auto index = std::min(steps - 1, v * steps / 128);
    return (float) index / (float) (steps - 1);
}

} // namespace quorvel
