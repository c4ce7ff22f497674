/*
 * Converts between the host's parameter values, held as floats in catalogue order, and the
 * engine's typed settings. Each row's kind picks one of the small converter structs by token
 * pasting, so both directions expand from the same row list and a new kind needs a converter named
 * after it. Both constructors and toEngineSettings end in assignFrom, and toParameterSnapshot runs
 * the inverse conversions.
 */
#include "EngineSettings.h"

namespace quorvel
{
namespace
{
struct FloatField
{
    static constexpr bool choice = false;
    template <typename> static float fromParameter(float v) noexcept { return v; }
    static float toParameter(float f) noexcept { return f; }
};

struct ChoiceField
{
    static constexpr bool choice = true;
    template <typename Choice> static Choice fromParameter(float v) noexcept { return choiceFromValue<Choice>(v); }
    template <typename Choice> static float toParameter(Choice f) noexcept { return choiceValue(f); }
};

struct UnisonCountField
{
    static constexpr bool choice = true;
    template <typename> static int32_t fromParameter(float v) noexcept
    {
        // Splits at 0.5 instead of truncating as a Choice does: 0.6 gives 3 copies, while 0.5 and
        // NaN give 1.
        return unisonCopies(v > 0.5f ? Unison::Triple : Unison::Single);
    }
    static float toParameter(int32_t f) noexcept
    {
        return choiceValue(f == unisonCopies(Unison::Triple) ? Unison::Triple : Unison::Single);
    }
};

struct OctaveCountField
{
    static constexpr bool choice = true;
    // Truncation comes before the added one, so 1.9 gives 2 octaves and 2.0 gives 3. Nothing is
    // clamped: 5.0 would give 6.
    template <typename> static int32_t fromParameter(float v) noexcept { return static_cast<int32_t>(v) + 1; }
    static float toParameter(int32_t f) noexcept { return static_cast<float>(f - 1); }
};

#define QUORVEL_CHECK_KIND(name, place, since, kind, ...)                                                              \
    static_assert(kind##Field::choice == parameterCatalogue[param::name].isChoice(),                                   \
                  #name ": a choice row needs an integer field, a float row a Float one");
QUORVEL_PARAMETERS(QUORVEL_CHECK_KIND)
#undef QUORVEL_CHECK_KIND

void assignFrom(EngineSettings& s, const ParameterSnapshot& p) noexcept
{
// decltype hands ChoiceField the enum to convert to; the other converters ignore it.
#define QUORVEL_FROM_PARAMETER(name, place, since, kind, ...)                                                          \
    s.name = kind##Field::fromParameter<decltype(s.name)>(p[param::name]);
    QUORVEL_PARAMETERS(QUORVEL_FROM_PARAMETER)
#undef QUORVEL_FROM_PARAMETER
}
} // namespace

EngineSettings::EngineSettings() noexcept : EngineSettings(ParameterSnapshot::defaults()) {}

EngineSettings::EngineSettings(const ParameterSnapshot& snapshot) noexcept { assignFrom(*this, snapshot); }

EngineSettings toEngineSettings(const ParameterSnapshot& snapshot) noexcept { return EngineSettings(snapshot); }

ParameterSnapshot toParameterSnapshot(const EngineSettings& s) noexcept
{
    ParameterSnapshot p{};
#define QUORVEL_TO_PARAMETER(name, place, since, kind, ...) p[param::name] = kind##Field::toParameter(s.name);
    QUORVEL_PARAMETERS(QUORVEL_TO_PARAMETER)
#undef QUORVEL_TO_PARAMETER
    return p;
}

} // namespace quorvel
